/*
 * Holds one decoded image, where a null m_image means no picture. All loaders end in
 * LoadFromStream, which releases the old image before decoding. LoadHtmlResource and LoadFile
 * return earlier when there is no file to open, so the old picture survives that, but not a failed
 * decode.
 */
#include "core/picture.h"

#include "core/qn_utility_drawing.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

void CPicture::Release() {
    m_image = QImage();
}

bool CPicture::LoadHtmlResource(int id) {
    const QString path = CQNUtility::ResourcePath(id, QStringLiteral("HTML"));
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LoadFromStream(file);
}

bool CPicture::LoadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LoadFromFile(file);
}

bool CPicture::LoadFromFile(QFile& file) {
    return LoadFromStream(file);
}

bool CPicture::LoadFromStream(QIODevice& stream) {
    Release();
    // Read the whole stream first so a sequential device works as well as a file.
    QByteArray bytes = stream.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader finds the format from the content. A single read takes one frame, so an animated
    // GIF becomes a still picture.
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    m_image = std::move(image);
    return true;
}

QSize CPicture::GetSizeInPixels(const QPainter* /*painter*/) const {
    return m_image.isNull() ? QSize(0, 0) : m_image.size();
}

bool CPicture::Render(QPainter& painter, QRect rect, const QRect* /*metafileBounds*/) const {
    if (m_image.isNull())
        return false;
    // Only the size changes, so the top-left corner stays where the caller put it.
    if (rect.isEmpty())
        rect.setSize(m_image.size());
    CQNUtility::DrawImage(painter, rect, &m_image);
    return true;
}
