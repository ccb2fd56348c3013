#pragma once

// What the remote-assistance tests share: a fake screen a JPEG keeps recognisable, and the open
// TCP sockets of this process on a port, read from the kernel's tables rather than any flag.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace testsupport {

// Four quadrants of plain colours: red, green below it, blue, white below that.
inline QImage quadrantScreen(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    const int midX = size.width() / 2, midY = size.height() / 2;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           x < midX ? (y < midY ? 0xFFFF0000 : 0xFF00FF00) : (y < midY ? 0xFF0000FF : 0xFFFFFFFF));
    return image;
}

// True when image has the size and, near each quadrant's middle, the colours of quadrantScreen.
inline bool looksLikeQuadrantScreen(const QImage& image, QSize size) {
    if (image.size() != size)
        return false;
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
               std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    const QImage reference = quadrantScreen(size);
    const int w = size.width(), h = size.height();
    for (QPoint p :
         {QPoint(w / 5, h / 5), QPoint(w / 5, h * 4 / 5), QPoint(w * 4 / 5, h / 5), QPoint(w * 4 / 5, h * 4 / 5)})
        if (!near(image.pixel(p), reference.pixel(p)))
            return false;
    return true;
}

// Open TCP sockets of this process with the given local port, listening or connected: the
// kernel's table entries whose socket is one of our file descriptors (a connection in TIME_WAIT
// has none left).
inline int openSocketsOnPort(uint16_t port, QStringList* described = nullptr) {
    QSet<QByteArray> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        const qsizetype open = target.indexOf(QLatin1String("socket:["));
        if (open >= 0)
            ours.insert(target.mid(open + 8).chopped(1).toLatin1());
    }
    int count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> columns = lines[i].simplified().split(' ');
            if (columns.size() > 9 && columns[1].split(':').value(1).toUInt(nullptr, 16) == port &&
                ours.contains(columns[9])) {
                ++count;
                // Local and remote address (hex, as the kernel gives them) and the state (0A: listening).
                if (described)
                    *described << QString::fromLatin1(columns[1] + " " + columns[2] + " state " + columns[3]);
            }
        }
    }
    return count;
}

} // namespace testsupport
