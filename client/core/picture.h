#pragma once

// A GIF, JPEG or BMP picture loaded from a resource, a file or a stream and drawn stretched
// into a rectangle. Copyable by value, as arrays of pictures hold it.

#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>

class QFile;

class CPicture {
public:
    CPicture() = default;

    void Release();
    bool IsLoaded() const { return !m_image.isNull(); }

    // From the built-in pages' resources (":/html/<id>.<ext>"). A missing id keeps any
    // earlier picture.
    bool LoadHtmlResource(int id);
    bool LoadFile(const QString& path);
    bool LoadFromFile(QFile& file);
    // Replaces the picture with the one the stream holds; false when it holds none (the picture
    // is then released).
    bool LoadFromStream(QIODevice& stream);

    // (0, 0) without a picture.
    QSize GetSizeInPixels(const QPainter* painter = nullptr) const;
    // Stretched into the rectangle; an empty rectangle draws at natural size from its top-left.
    // false without a picture.
    bool Render(QPainter& painter, QRect rect, const QRect* metafileBounds = nullptr) const;

    const QImage& Image() const { return m_image; }

private:
    QImage m_image;
};
