#include "core/qn_utility_drawing.h"

#include "platform/atomic_file.h"
#include "platform/gif_writer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QImageWriter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Outside the namespace: the resource initialiser is a global function.
static void initClientResources() {
    Q_INIT_RESOURCE(vantrel);
}

namespace CQNUtility {

QColor FromColorRef(uint32_t colorRef, int alpha) {
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF), alpha);
}

void EnsureResources() {
    static const bool done = [] {
        initClientResources();
        return true;
    }();
    (void)done;
}

QString ResourcePath(int id, const QString& type) {
    EnsureResources();
    const QString t = type.toLower();
    QStringList candidates;
    if (t == QLatin1String("png"))
        candidates << QStringLiteral(":/png/%1.png");
    else if (t == QLatin1String("bmp") || t == QLatin1String("bitmap"))
        candidates << QStringLiteral(":/bmp/%1.bmp");
    else if (t == QLatin1String("icon") || t == QLatin1String("ico"))
        candidates << QStringLiteral(":/icon/%1.png");
    else if (t == QLatin1String("cursor"))
        candidates << QStringLiteral(":/cursor/%1.png");
    else
        candidates << QStringLiteral(":/%2/%1").arg(QStringLiteral("%1"), t);
    for (const QString& pattern : candidates) {
        const QString path = pattern.arg(id);
        if (QFile::exists(path))
            return path;
    }
    // Built-in pages keep their pictures under their own extensions (":/html/<id>.gif").
    const QDir dir(QStringLiteral(":/%1").arg(t));
    const QStringList matches = dir.entryList({QStringLiteral("%1.*").arg(id)}, QDir::Files);
    if (!matches.isEmpty())
        return dir.filePath(matches.first());
    return {};
}

namespace {

// For a file named after a format Qt reads itself, Qt's reader first loads every image plug-in of
// the system to ask each whether it reads that format (one reads any file that holds its own
// format, whatever the name), and only then takes its own reader. A PNG or BMP file whose first
// bytes say so goes to Qt's reader at once: no plug-in would have claimed it. Anything else goes
// through Qt's whole search, as before.
std::unique_ptr<QImageReader> imageFileReader(const QString& path) {
    static const std::array<std::pair<QByteArray, QByteArray>, 2> qtOwn = {{
        {"png", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"bmp", "BM"},
    }};
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    for (const auto& [format, signature] : qtOwn) {
        if (suffix != format)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(signature.size()) != signature)
            break;
        auto reader = std::make_unique<QImageReader>(path, format);
        reader->setAutoDetectImageFormat(false);
        return reader;
    }
    return std::make_unique<QImageReader>(path);
}

} // namespace

QImage ReadImageFile(const QString& path, bool autoTransform) {
    const std::unique_ptr<QImageReader> reader = imageFileReader(path);
    if (autoTransform)
        reader->setAutoTransform(true);
    return reader->read();
}

int LoadImageFile(const QString& path, QImage& image) {
    const std::unique_ptr<QImageReader> reader = imageFileReader(path);
    reader->setAutoTransform(false);
    QImage loaded = reader->read();
    if (loaded.isNull())
        return 0;
    // Embedded colour profiles are ignored, as the pictures are drawn as stored.
    loaded.setColorSpace(QColorSpace());
    image = std::move(loaded);
    return 1;
}

namespace {

// Our own resources are what their names say: read in that format alone. Asking the content
// instead would load every image plug-in of the system to ask each in turn.
std::unique_ptr<QImageReader> resourceImageReader(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto reader =
        std::make_unique<QImageReader>(path, suffix == QLatin1String("jpg") ? QByteArray("jpeg") : suffix.toLatin1());
    reader->setDecideFormatFromContent(false);
    reader->setAutoDetectImageFormat(false);
    reader->setAutoTransform(false);
    return reader;
}

QImage readResourceImage(const QString& path) {
    return resourceImageReader(path)->read();
}

// An icon read when something first draws or measures it: the windows that only carry the
// program icon and are never shown decode nothing.
class ResourceIconEngine final : public QIconEngine {
public:
    explicit ResourceIconEngine(QString path) : m_path(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const QPixmap face = pixmap(rect.size(), mode, state);
        if (face.isNull())
            return;
        // Centred in the rectangle at its fitted size, as Qt's own icons are drawn.
        QRect target(QPoint(0, 0), face.size().scaled(rect.size(), Qt::KeepAspectRatio).boundedTo(face.size()));
        target.moveCenter(rect.center());
        painter->drawPixmap(target, face);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize natural = naturalSize();
        return natural.isEmpty() || natural.boundedTo(size) == natural ? natural
                                                                       : natural.scaled(size, Qt::KeepAspectRatio);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QImage& face = picture();
        if (face.isNull())
            return {};
        const QSize fitted = actualSize(size, QIcon::Normal, QIcon::Off);
        return QPixmap::fromImage(
            fitted == face.size() ? face : face.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        const QSize natural = naturalSize();
        return natural.isEmpty() ? QList<QSize>() : QList<QSize>{natural};
    }
    // Setting a window's icon asks this of every window: answered from the file's header.
    bool isNull() override { return naturalSize().isEmpty(); }
    QIconEngine* clone() const override { return new ResourceIconEngine(*this); }
    QString key() const override { return QStringLiteral("ResourceIconEngine"); }

private:
    const QImage& picture() {
        if (!m_read) {
            m_read = true;
            m_picture = readResourceImage(m_path);
            m_size = m_picture.size();
        }
        return m_picture;
    }
    // The stated size until the picture is read, then the picture's own (empty when it could
    // not be read, whatever its header said).
    QSize naturalSize() {
        if (!m_read && !m_size)
            m_size = resourceImageReader(m_path)->size();
        return m_read ? m_picture.size() : *m_size;
    }

    QString m_path;
    QImage m_picture;
    std::optional<QSize> m_size;
    bool m_read = false;
};

} // namespace

namespace {

// Pictures decoded ahead of their first use, by resource path; each is taken out when used, so
// the table never keeps a picture alive beside its user.
struct PreparedPictures {
    std::mutex lock;
    QHash<QString, QImage> pictures;
};

PreparedPictures& prepared() {
    static PreparedPictures table;
    return table;
}

QImage takePrepared(const QString& path) {
    PreparedPictures& table = prepared();
    const std::lock_guard<std::mutex> hold(table.lock);
    return table.pictures.isEmpty() ? QImage() : table.pictures.take(path);
}

} // namespace

void PreparePngResources(const std::vector<int>& ids) {
    for (int id : ids) {
        const QString path = ResourcePath(id, QStringLiteral("PNG"));
        if (path.isEmpty())
            continue;
        QImage picture = readResourceImage(path);
        if (picture.isNull())
            continue;
        PreparedPictures& table = prepared();
        const std::lock_guard<std::mutex> hold(table.lock);
        table.pictures.insert(path, std::move(picture));
    }
}

void DropPreparedResources() {
    PreparedPictures& table = prepared();
    const std::lock_guard<std::mutex> hold(table.lock);
    table.pictures.clear();
}

int LoadImageResource(int id, const QString& type, QImage& image) {
    const QString path = ResourcePath(id, type);
    if (path.isEmpty())
        return 0;
    QImage loaded = takePrepared(path);
    if (loaded.isNull())
        loaded = readResourceImage(path);
    if (loaded.isNull())
        return 0;
    image = std::move(loaded);
    return 1;
}

QSize ImageResourceSize(int id, const QString& type) {
    const QString path = ResourcePath(id, type);
    return path.isEmpty() ? QSize() : resourceImageReader(path)->size();
}

QIcon LoadIconResource(int id) {
    const QString path = ResourcePath(id, QStringLiteral("ICON"));
    return path.isEmpty() ? QIcon() : QIcon(new ResourceIconEngine(path));
}

QCursor LoadCursorResource(int id) {
    // Read once and shared by every control that shows it. Kept for the process's life: pixmaps
    // must not be destroyed after the application object.
    static auto* const loaded = new QHash<int, QCursor>;
    if (const auto found = loaded->constFind(id); found != loaded->constEnd())
        return *found;
    const QString path = ResourcePath(id, QStringLiteral("CURSOR"));
    if (path.isEmpty())
        return QCursor(Qt::ArrowCursor);
    // The hand's finger tip is its hot spot; other cursors point from their top-left corner.
    const QPoint hotSpot = id == 151 ? QPoint(10, 1) : QPoint(0, 0);
    const QCursor cursor(QPixmap::fromImage(readResourceImage(path)), hotSpot.x(), hotSpot.y());
    loaded->insert(id, cursor);
    return cursor;
}

int FindImageEncoder(const QString& mimeType, QByteArray* format) {
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    const int index = int(types.indexOf(mimeType.toLatin1()));
    if (index < 0) {
        // Qt has no GIF writer; ours comes after Qt's encoders.
        if (mimeType != QLatin1String("image/gif"))
            return -1;
        if (format)
            *format = "gif";
        return int(types.size());
    }
    if (format) {
        const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(types[index]);
        *format = formats.isEmpty() ? QByteArray() : formats.first();
    }
    return index;
}

int GetEncoderClsid(const QString& mimeType, QByteArray& format) {
    return FindImageEncoder(mimeType, &format) >= 0 ? 1 : 0;
}

namespace {

bool writeImage(const QImage& image, QIODevice* device, const QByteArray& format) {
    if (format == "gif")
        return platform::writeGif(image, device);
    QImageWriter writer(device, format);
    return writer.write(image);
}

int saveWithMime(const QImage& bitmap, const QString& fileName, const char* mime) {
    QByteArray format;
    if (bitmap.isNull() || FindImageEncoder(QString::fromLatin1(mime), &format) < 0)
        return 0;
    // Written whole or not at all, and a failed write is reported.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!writeImage(bitmap.convertToFormat(QImage::Format_RGB32), &buffer, format))
        return 0;
    return platform::writeFileAtomically(fileName, encoded) ? 1 : 0;
}

void putU16(QByteArray& out, uint16_t v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void putU32(QByteArray& out, uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

int SaveBitmapAsPng(const QImage& bitmap, const QString& fileName) {
    return saveWithMime(bitmap, fileName, "image/png");
}

int SaveBitmapAsJpeg(const QImage& bitmap, const QString& fileName) {
    return saveWithMime(bitmap, fileName, "image/jpeg");
}

int CreateBitmapInfo(const QImage& bitmap, BitmapInfo& info) {
    if (bitmap.isNull())
        return 0;
    const int depth = bitmap.depth();
    int bits;
    if (depth <= 1)
        bits = 1;
    else if (depth <= 4)
        bits = 4;
    else if (depth <= 8)
        bits = 8;
    else if (depth <= 16)
        bits = 16;
    else if (depth <= 24)
        bits = 24;
    else
        bits = 32;
    info = BitmapInfo();
    info.width = bitmap.width();
    info.height = bitmap.height();
    info.planes = 1;
    info.bitCount = uint16_t(bits);
    info.compression = 0;
    info.imageSize = uint32_t(((bits * info.width + 31) & ~31) / 8 * info.height);
    info.colorsUsed = bits < 24 ? (1u << bits) : 0;
    info.colorsImportant = 0;
    info.palette.assign(info.colorsUsed, 0);
    if (bits <= 8) {
        const QVector<QRgb> table = bitmap.colorTable();
        for (int i = 0; i < table.size() && i < int(info.palette.size()); ++i)
            info.palette[size_t(i)] = table[i] & 0xFFFFFF;
    }
    return 1;
}

int WriteBitmapFile(const QString& path, const BitmapInfo& info, const QImage& bitmap) {
    if (bitmap.isNull() || info.width != bitmap.width() || info.height != bitmap.height())
        return 0;
    const int bits = info.bitCount;
    const int stride = ((bits * info.width + 31) & ~31) / 8;
    QByteArray pixels(qsizetype(stride) * info.height, '\0');
    // Rows are stored bottom-up.
    QImage source;
    switch (bits) {
    case 1:
        source = bitmap.convertToFormat(QImage::Format_Mono);
        break;
    case 4:
    case 8:
        source = bitmap.convertToFormat(QImage::Format_Indexed8);
        break;
    case 16:
        source = bitmap.convertToFormat(QImage::Format_RGB555);
        break;
    case 24:
        source = bitmap.convertToFormat(QImage::Format_BGR888);
        break;
    default:
        source = bitmap.convertToFormat(QImage::Format_RGB32);
        break;
    }
    if (source.isNull())
        return 0;
    for (int y = 0; y < info.height; ++y) {
        char* dst = pixels.data() + qsizetype(stride) * (info.height - 1 - y);
        const uchar* src = source.constScanLine(y);
        if (bits == 4) {
            for (int x = 0; x < info.width; ++x) {
                const uchar v = src[x] & 0x0F;
                dst[x / 2] = char(dst[x / 2] | (x % 2 ? v : uchar(v << 4)));
            }
        } else if (bits == 32) {
            for (int x = 0; x < info.width; ++x)
                qToLittleEndian(reinterpret_cast<const QRgb*>(src)[x], dst + 4 * x);
        } else if (bits == 16) {
            for (int x = 0; x < info.width; ++x)
                qToLittleEndian(reinterpret_cast<const uint16_t*>(src)[x], dst + 2 * x);
        } else {
            std::memcpy(dst, src, size_t(std::min<qsizetype>(stride, source.bytesPerLine())));
        }
    }
    const uint32_t paletteBytes = 4 * info.colorsUsed;
    const uint32_t offset = info.headerSize + paletteBytes + 14;
    QByteArray out;
    out.reserve(qsizetype(offset) + pixels.size());
    putU16(out, 19778); // "BM"
    putU32(out, info.headerSize + paletteBytes + info.imageSize + 14);
    putU16(out, 0);
    putU16(out, 0);
    putU32(out, offset);
    putU32(out, info.headerSize);
    putU32(out, uint32_t(info.width));
    putU32(out, uint32_t(info.height));
    putU16(out, info.planes);
    putU16(out, info.bitCount);
    putU32(out, info.compression);
    putU32(out, info.imageSize);
    putU32(out, uint32_t(info.xPelsPerMeter));
    putU32(out, uint32_t(info.yPelsPerMeter));
    putU32(out, info.colorsUsed);
    putU32(out, info.colorsImportant);
    for (uint32_t i = 0; i < info.colorsUsed; ++i)
        putU32(out, i < info.palette.size() ? info.palette[i] : 0);
    out.append(pixels.left(qsizetype(info.imageSize)));
    return platform::writeFileAtomically(path, out) ? 1 : 0;
}

QSize GetBitmapSize(const QImage& bitmap) {
    return bitmap.size();
}

int CreateThumbnail(const QString& sourcePath, const QString& targetType, QString& targetPath, int width, int height) {
    if (!QFileInfo::exists(sourcePath))
        return 0;
    const QChar letter = targetType.size() > 1 ? targetType.at(1).toUpper() : QChar();
    const char* mime = "image/jpeg";
    QString ext = QStringLiteral(".jpeg");
    if (letter == QLatin1Char('B')) {
        mime = "image/bmp";
        ext = QStringLiteral(".bmp");
    } else if (letter == QLatin1Char('G')) {
        mime = "image/gif";
        ext = QStringLiteral(".gif");
    } else if (letter == QLatin1Char('P')) {
        mime = "image/png";
        ext = QStringLiteral(".png");
    } else if (letter == QLatin1Char('T')) {
        mime = "image/tiff";
        ext = QStringLiteral(".tiff");
    }
    // Cut at the file's own extension, the last one: a folder named "x.jpg_files" must not be
    // taken for it, or the thumbnail would land outside the picture's folder.
    const QFileInfo fi(sourcePath);
    const QString suffix = fi.suffix();
    QString stem = sourcePath;
    const int fileStart = int(sourcePath.size() - fi.fileName().size());
    if (!suffix.isEmpty()) {
        const int at = int(sourcePath.lastIndexOf(QLatin1Char('.') + suffix));
        if (at >= fileStart)
            stem = sourcePath.left(at);
    }
    targetPath = stem + QStringLiteral("Size%1x%2").arg(width).arg(height) + ext;
    if (QFileInfo::exists(targetPath))
        return 0;
    QImage source;
    if (!LoadImageFile(sourcePath, source) || width <= 0 || height <= 0)
        return 0;
    QImage thumb(width, height, QImage::Format_ARGB32);
    thumb.fill(Qt::transparent);
    {
        QPainter p(&thumb);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRect(0, 0, width, height), source, source.rect());
    }
    QByteArray format;
    if (FindImageEncoder(QString::fromLatin1(mime), &format) < 0)
        return 0;
    const bool keepsAlpha = format == "png" || format == "tiff" || format == "gif";
    const QImage out = keepsAlpha ? thumb : thumb.convertToFormat(QImage::Format_RGB32);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!writeImage(out, &buffer, format))
        return 0;
    return platform::writeFileAtomically(targetPath, encoded) ? 1 : 0;
}

void DrawImage(QPainter& painter, const QRect& rect, const QImage* image) {
    if (!image || image->isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(rect, *image, image->rect());
    painter.restore();
}

void DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y) {
    if (bitmap.isNull())
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), bitmap);
    painter.restore();
}

void DrawTextTransparent(QPainter& painter, int x, int y, const QString& text, const QFont* font,
                         const QColor& colour) {
    painter.save();
    if (font)
        painter.setFont(*font);
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(QRect(x, y, 1 << 15, 1 << 15), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    painter.restore();
}

void DrawSectionTitle(QPainter& painter, const QFont& font, int x, int y, const QString& text, const QColor& colour,
                      int /*width*/) {
    DrawTextTransparent(painter, x, y - 25, text, &font, colour);
}

void DrawTextWithShadow(QPainter& painter, const QString& text, const QRect& rect, int dx, int dy,
                        const QColor& shadowColour, const QColor& textColour, int flags) {
    painter.save();
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(shadowColour);
    painter.drawText(rect.translated(dx, dy), flags, text);
    painter.setPen(textColour);
    painter.drawText(rect, flags, text);
    painter.restore();
}

namespace {

QPainterPath cutCornerPath(const QRect& rect, int c) {
    // Inclusive right/bottom, as the frame is drawn on the rectangle's edge pixels.
    const qreal l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
    QPainterPath path;
    path.moveTo(l, t + c);
    path.lineTo(l + 1, t + 1);
    path.lineTo(l + c, t);
    path.lineTo(r - c, t);
    path.lineTo(r - 1, t + 1);
    path.lineTo(r, t + c);
    path.lineTo(r, b - c);
    path.lineTo(r - 1, b - 1);
    path.lineTo(r - c, b);
    path.lineTo(l + c, b);
    path.lineTo(l + 1, b - 1);
    path.lineTo(l, b - c);
    path.closeSubpath();
    return path;
}

} // namespace

void DrawGlowFrame(QPainter& painter, const QRect& rect, const QColor& colour, int alpha, bool fill, int cornerCut) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath path = cutCornerPath(rect, cornerCut);
    QColor c = colour;
    c.setAlpha(std::clamp(alpha, 0, 255));
    QPen pen(c, 1);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    painter.drawPath(path);
    c.setAlpha(std::clamp(alpha / 2, 0, 255));
    pen.setColor(c);
    pen.setWidth(2);
    painter.setPen(pen);
    painter.drawPath(path);
    if (fill) {
        c.setAlpha(std::clamp(alpha / 3, 0, 255));
        painter.fillPath(path, c);
    }
    painter.restore();
}

void DrawGradientButton(QPainter& painter, const QRect& rect, const QColor& colour, int /*unused*/, bool face,
                        bool plain) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto withAlpha = [&](int a) {
        QColor c = colour;
        c.setAlpha(a);
        return c;
    };
    if (face) {
        const QRect fillRect =
            plain ? rect : QRect(rect.left() + 1, rect.top() + 1, rect.width() - 2, rect.height() * 2 / 5);
        QLinearGradient g(fillRect.topLeft(), fillRect.bottomLeft());
        g.setColorAt(0, withAlpha(200));
        g.setColorAt(1, withAlpha(50));
        painter.fillRect(fillRect, g);
        const QRect frame(rect.left() + 1, rect.top() + 1, rect.width() - 3, rect.height() - 3);
        DrawGlowFrame(painter, frame, FromColorRef(0xF0F0F0), 200, false, 1);
        if (!plain) {
            painter.setPen(QPen(QColor(64, 64, 64, 100), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(cutCornerPath(rect.adjusted(0, 0, -1, -1), 1));
        }
    } else {
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setColorAt(0, withAlpha(100));
        g.setColorAt(1, withAlpha(150));
        painter.setPen(Qt::NoPen);
        painter.setBrush(g);
        painter.drawPath(cutCornerPath(rect.adjusted(0, 0, -1, -1), 1));
    }
    painter.restore();
}

QRegion BuildRoundedRegion(const QSize& size, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight) {
    const int w = size.width(), h = size.height();
    QRegion region(0, 0, w, h);
    // Rectangles given as left, top, right, bottom with right and bottom exclusive.
    auto cut = [&](int l, int t, int r, int b) { region -= QRegion(l, t, r - l, b - t); };
    if (topLeft) {
        cut(0, 0, 1, 3);
        cut(1, 0, 3, 1);
    }
    if (topRight) {
        cut(w - 3, 0, w, 1);
        cut(w - 1, 1, w, 3);
    }
    if (bottomLeft) {
        cut(0, h - 3, 1, h);
        cut(1, h - 1, 3, h);
    }
    if (bottomRight) {
        cut(w - 3, h - 1, w, h);
        cut(w - 1, h - 3, w, h - 1);
    }
    return region;
}

int BuildRoundedRegion(const QWidget* window, QRegion& region, bool topLeft, bool topRight, bool bottomLeft,
                       bool bottomRight) {
    if (!window)
        return 0;
    region = BuildRoundedRegion(window->size(), topLeft, topRight, bottomLeft, bottomRight);
    return 1;
}

void SetRoundedWindowRegion(QWidget* window, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight) {
    QRegion region;
    if (BuildRoundedRegion(window, region, topLeft, topRight, bottomLeft, bottomRight)) {
        window->setMask(region);
        window->update();
    }
}

namespace {
const QString kChineseFace = QStringLiteral("Noto Sans CJK SC");
} // namespace

QFont MakeFont(int height, int weight, const QString& face) {
    // The Windows faces the windows name are served by a CJK face present on the desktop.
    static const QStringList servedBy = {kChineseFace, QStringLiteral("Noto Sans CJK"), QStringLiteral("DejaVu Sans")};
    static const QStringList windowsFaces = [] {
        const QStringList names = {QStringLiteral("宋体"), QStringLiteral("微软雅黑"), QStringLiteral("SimSun"),
                                   QStringLiteral("Microsoft YaHei")};
        for (const QString& name : names)
            QFont::insertSubstitutions(name, servedBy);
        return names;
    }();
    // A font of these names is made with the face that serves them: asked for by a name the
    // desktop lacks, Qt sorts every face of the desktop for a stand-in first, for each style and
    // script, before it comes to the substitutes; and a font of several faces has that sort made
    // for it at once, not when a character is missing. Both together cost the login window's
    // first paint 6 of its 150 million instructions.
    QFont font(windowsFaces.contains(face) ? kChineseFace : face);
    font.setPixelSize(std::max(1, height));
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    return font;
}

void UseChineseFallbackFace() {
    QFont font = QGuiApplication::font();
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    if (families.contains(kChineseFace))
        return;
    font.setFamilies(families << kChineseFace);
    QGuiApplication::setFont(font);
}

} // namespace CQNUtility
