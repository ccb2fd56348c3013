#include "core/picture.h"
#include "core/qn_utility_drawing.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QImage testPattern(int w, int h, QImage::Format format) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256));
    return img.convertToFormat(format);
}

int regionArea(const QRegion& r) {
    int area = 0;
    for (const QRect& rect : r)
        area += rect.width() * rect.height();
    return area;
}

uint32_t readU32(const QByteArray& b, int at) {
    return qFromLittleEndian<uint32_t>(b.constData() + at);
}

} // namespace

TEST(Drawing, EncodersAreFoundByMimeType) {
    QByteArray format;
    EXPECT_GE(CQNUtility::FindImageEncoder("image/png", &format), 0);
    EXPECT_EQ(format, "png");
    EXPECT_EQ(CQNUtility::FindImageEncoder("image/x-nothing"), -1);
    EXPECT_GE(CQNUtility::FindImageEncoder("image/gif", &format), 0);
    EXPECT_EQ(format, "gif");
    EXPECT_EQ(CQNUtility::GetEncoderClsid("image/jpeg", format), 1);
    EXPECT_EQ(CQNUtility::GetEncoderClsid("image/x-nothing", format), 0);
}

TEST(Drawing, BitmapFilesCarryTheHeaderPaletteAndBottomUpRows) {
    QTemporaryDir dir;
    const struct {
        QImage::Format format;
        int bits;
        uint32_t offset;
    } cases[] = {
        {QImage::Format_RGB888, 24, 54},
        {QImage::Format_RGB32, 32, 54},             // 32-bit bitmaps use no palette either
        {QImage::Format_Indexed8, 8, 54 + 4 * 256}, // palette of 2^8 entries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const QImage image = testPattern(5, 3, c.format);
        CQNUtility::BitmapInfo info;
        ASSERT_EQ(CQNUtility::CreateBitmapInfo(image, info), 1);
        EXPECT_EQ(info.bitCount, c.bits);
        EXPECT_EQ(info.imageSize, uint32_t(((c.bits * 5 + 31) & ~31) / 8 * 3));
        const QString path = dir.filePath(QStringLiteral("b%1.bmp").arg(c.bits));
        ASSERT_EQ(CQNUtility::WriteBitmapFile(path, info, image), 1);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(bytes.left(2), "BM");
        EXPECT_EQ(readU32(bytes, 2), uint32_t(bytes.size()));
        EXPECT_EQ(readU32(bytes, 10), c.offset);
        EXPECT_EQ(readU32(bytes, 14), 40u);
        const QImage back(path);
        ASSERT_FALSE(back.isNull());
        if (c.bits >= 24) {
            EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
        }
    }
    CQNUtility::BitmapInfo info;
    EXPECT_EQ(CQNUtility::CreateBitmapInfo(QImage(), info), 0);
    EXPECT_EQ(CQNUtility::WriteBitmapFile(dir.filePath("none/x.bmp"), info, testPattern(2, 2, QImage::Format_RGB32)),
              0);
}

TEST(Drawing, SavingReportsWhetherTheFileWasWritten) {
    QTemporaryDir dir;
    const QImage image = testPattern(8, 8, QImage::Format_RGB32);
    EXPECT_EQ(CQNUtility::SaveBitmapAsPng(image, dir.filePath("a.png")), 1);
    EXPECT_EQ(QImage(dir.filePath("a.png")).size(), QSize(8, 8));
    EXPECT_EQ(CQNUtility::SaveBitmapAsJpeg(image, dir.filePath("a.jpg")), 1);
    EXPECT_FALSE(QImage(dir.filePath("a.jpg")).isNull());
    // A folder that does not exist, and an empty picture: failures, not success.
    EXPECT_EQ(CQNUtility::SaveBitmapAsPng(image, dir.filePath("missing/a.png")), 0);
    EXPECT_EQ(CQNUtility::SaveBitmapAsJpeg(image, dir.filePath("missing/a.jpg")), 0);
    EXPECT_EQ(CQNUtility::SaveBitmapAsPng(QImage(), dir.filePath("b.png")), 0);
    // Long names are no longer cut at 99 characters.
    const QString longName = dir.filePath(QString(150, QLatin1Char('n')) + ".png");
    EXPECT_EQ(CQNUtility::SaveBitmapAsPng(image, longName), 1);
    EXPECT_TRUE(QFile::exists(longName));
}

TEST(Drawing, ThumbnailIsWrittenBesideItsPictureOnce) {
    QTemporaryDir dir;
    // A folder whose name contains the picture's extension must not be cut.
    ASSERT_TRUE(QDir(dir.path()).mkpath("trip.JPG_files"));
    const QString source = dir.filePath("trip.JPG_files/photo.JPG");
    ASSERT_TRUE(testPattern(40, 30, QImage::Format_RGB32).save(source, "JPG"));

    QString target;
    EXPECT_EQ(CQNUtility::CreateThumbnail(source, ".png", target, 24, 24), 1);
    EXPECT_EQ(target, dir.filePath("trip.JPG_files/photoSize24x24.png"));
    EXPECT_EQ(QImage(target).size(), QSize(24, 24));
    EXPECT_EQ(CQNUtility::CreateThumbnail(source, ".png", target, 24, 24), 0) << "never overwrites";

    EXPECT_EQ(CQNUtility::CreateThumbnail(source, ".bmp", target, 34, 20), 1);
    EXPECT_EQ(target, dir.filePath("trip.JPG_files/photoSize34x20.bmp"));
    EXPECT_EQ(CQNUtility::CreateThumbnail(source, ".xyz", target, 10, 10), 1);
    EXPECT_TRUE(target.endsWith("photoSize10x10.jpeg"));
    EXPECT_EQ(CQNUtility::CreateThumbnail(source, ".gif", target, 20, 15), 1);
    EXPECT_EQ(target, dir.filePath("trip.JPG_files/photoSize20x15.gif"));
    EXPECT_EQ(QImage(target).size(), QSize(20, 15)) << "readable as a GIF";

    // Missing source: 0; unreadable source: 0, with the target path handed back.
    EXPECT_EQ(CQNUtility::CreateThumbnail(dir.filePath("none.png"), ".png", target, 24, 24), 0);
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    target.clear();
    EXPECT_EQ(CQNUtility::CreateThumbnail(junk.fileName(), ".png", target, 24, 24), 0);
    EXPECT_EQ(target, dir.filePath("junkSize24x24.png"));
    EXPECT_FALSE(QFile::exists(target));
}

TEST(Drawing, RoundedRegionCutsFivePixelsPerCorner) {
    EXPECT_EQ(regionArea(CQNUtility::BuildRoundedRegion(QSize(10, 10), true, true, true, true)), 80);
    const QRegion topLeft = CQNUtility::BuildRoundedRegion(QSize(10, 10), true, false, false, false);
    EXPECT_EQ(regionArea(topLeft), 95);
    for (QPoint p : {QPoint(0, 0), QPoint(0, 2), QPoint(2, 0)})
        EXPECT_FALSE(topLeft.contains(p)) << p.x() << "," << p.y();
    EXPECT_TRUE(topLeft.contains(QPoint(1, 1)));
    EXPECT_TRUE(topLeft.contains(QPoint(0, 3)));
    const QRegion bottomRight = CQNUtility::BuildRoundedRegion(QSize(10, 10), false, false, false, true);
    for (QPoint p : {QPoint(9, 9), QPoint(7, 9), QPoint(9, 7)})
        EXPECT_FALSE(bottomRight.contains(p));
    EXPECT_TRUE(bottomRight.contains(QPoint(8, 8)));
}

TEST(Drawing, ResourcesLoadByIdAndAMissingOneLeavesTheImage) {
    QImage image;
    ASSERT_EQ(CQNUtility::LoadImageResource(459, "PNG", image), 1);
    EXPECT_EQ(image.size(), QSize(42, 20));
    ASSERT_EQ(CQNUtility::LoadImageResource(460, "PNG", image), 1);
    EXPECT_EQ(image.size(), QSize(29, 20));
    EXPECT_EQ(CQNUtility::LoadImageResource(99999, "PNG", image), 0);
    EXPECT_EQ(image.size(), QSize(29, 20));
    ASSERT_EQ(CQNUtility::LoadImageResource(131, "BMP", image), 1);
    EXPECT_FALSE(CQNUtility::LoadIconResource(5).isNull());
    EXPECT_FALSE(CQNUtility::LoadCursorResource(151).pixmap().isNull());
}

// A picture decoded ahead is the one the next load gives, and only that load: the table must
// not keep its pixels beside the window that took them.
TEST(Drawing, PreparedPictureIsHandedOverOnceAndNotKeptBesideIt) {
    QImage fresh;
    ASSERT_EQ(CQNUtility::LoadImageResource(834, "PNG", fresh), 1);
    CQNUtility::PreparePngResources({834, 605, 99999});
    QImage taken;
    ASSERT_EQ(CQNUtility::LoadImageResource(834, "PNG", taken), 1);
    EXPECT_EQ(taken, fresh);
    EXPECT_TRUE(taken.isDetached());
    QImage again;
    ASSERT_EQ(CQNUtility::LoadImageResource(834, "PNG", again), 1);
    EXPECT_EQ(again, fresh);
    EXPECT_NE(again.cacheKey(), taken.cacheKey()) << "a second load decodes its own";
    // One never taken is let go of; loading it afterwards still works.
    CQNUtility::DropPreparedResources();
    QImage logo;
    ASSERT_EQ(CQNUtility::LoadImageResource(605, "PNG", logo), 1);
    EXPECT_EQ(logo.size(), QSize(250, 142));
    EXPECT_TRUE(logo.isDetached());
}

// A picture file read by its path comes out as Qt's own reader gives it, whatever its name says:
// honest names, no suffix, lying names (read by their content) and what is no picture or only the
// first bytes of one.
TEST(Drawing, PictureFilesReadAsQtReadsThemWhateverTheirNames) {
    CQNUtility::EnsureResources();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto resource = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray png = resource(":/png/459.png"), bmp = resource(":/bmp/131.bmp"), gif = resource(":/gif/543.gif");
    ASSERT_FALSE(png.isEmpty() || bmp.isEmpty() || gif.isEmpty());
    const struct {
        QByteArray bytes;
        const char* name;
        bool decodes;
    } rows[] = {
        {png, "a.png", true},
        {png, "b.PNG", true},
        {bmp, "c.bmp", true},
        {gif, "d.gif", true},
        {png, "e", true},
        {gif, "f.png", true},
        {png, "g.bmp", true},
        {bmp, "h.png", true},
        {png, "i.gif", true},
        {bmp, "j.xpm", true},
        {png.left(40), "k.png", false},
        {"BM, not a picture", "l.bmp", false},
        {"no picture", "m.png", false},
    };
    for (const auto& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(row.bytes) == row.bytes.size()) << row.name;
        file.close();
        const QImage qts(path);
        const QImage ours = CQNUtility::ReadImageFile(path);
        EXPECT_EQ(!ours.isNull(), row.decodes) << row.name;
        EXPECT_EQ(ours, qts) << row.name;
        QImage loaded(1, 1, QImage::Format_RGB32);
        EXPECT_EQ(CQNUtility::LoadImageFile(path, loaded), row.decodes ? 1 : 0) << row.name;
        QImage profileless = qts;
        profileless.setColorSpace(QColorSpace());
        if (row.decodes) {
            EXPECT_EQ(loaded, profileless) << row.name;
        }
    }
}

// Which of the image plug-ins the process has loaded, by file name.
QStringList loadedImagePlugIns() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList names;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps)")};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf("/imageformats/");
        const QString name = QString::fromLocal8Bit(line.mid(at + 14));
        if (at >= 0 && !names.contains(name))
            names << name;
    }
    return names;
}

// Reads a PNG and a BMP under their own names, then a GIF; tells on stderr which image plug-ins
// were loaded after each and answers 0 when none was after the first two and the GIF's alone
// after the third (which shows that the check sees plug-ins).
int probeImagePlugIns() {
    CQNUtility::EnsureResources();
    const QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("a.png"));
    const QString bmp = dir.filePath(QStringLiteral("b.bmp"));
    const QString gif = dir.filePath(QStringLiteral("c.gif"));
    bool ok = QFile::copy(QStringLiteral(":/png/459.png"), png) && QFile::copy(QStringLiteral(":/bmp/131.bmp"), bmp) &&
              QFile::copy(QStringLiteral(":/gif/543.gif"), gif);
    QImage picture;
    ok = ok && !CQNUtility::ReadImageFile(png).isNull() && CQNUtility::LoadImageFile(bmp, picture) == 1;
    const QStringList afterOwn = loadedImagePlugIns();
    ok = ok && !CQNUtility::ReadImageFile(gif).isNull();
    const QStringList afterGif = loadedImagePlugIns();
    std::fprintf(stderr, "after png and bmp: [%s]; after gif: [%s]\n", qPrintable(afterOwn.join(QLatin1Char(' '))),
                 qPrintable(afterGif.join(QLatin1Char(' '))));
    return ok && afterOwn.isEmpty() && afterGif == QStringList{QStringLiteral("libqgif.so")} ? 0 : 1;
}

// Qt's reader would load every image plug-in of the system to ask each about a ".png" or ".bmp"
// file before reading it itself. Run in a process of its own, started afresh: the suite's other
// tests load plug-ins.
TEST(DrawingFreshProcess, PicturesInQtsOwnFormatsLoadNoImagePlugIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(probeImagePlugIns()), testing::ExitedWithCode(0),
                "after png and bmp: \\[\\]; after gif: \\[libqgif.so\\]");
}

// Icons are read when first drawn; what they draw is the resource's own picture.
TEST(Drawing, IconsGiveTheirResourcePictureAtNaturalOrFittedSize) {
    QImage picture;
    ASSERT_EQ(CQNUtility::LoadImageResource(5, "ICON", picture), 1);
    const QIcon icon = CQNUtility::LoadIconResource(5);
    ASSERT_EQ(icon.availableSizes(), QList<QSize>{picture.size()});
    const QSize big = picture.size() * 2, small = picture.size() / 2;
    EXPECT_EQ(icon.actualSize(big), picture.size()) << "never enlarged";
    EXPECT_EQ(icon.pixmap(big).toImage().convertToFormat(QImage::Format_ARGB32),
              picture.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(icon.pixmap(small).size(), small);
    const QIcon copy = icon;
    EXPECT_EQ(copy.pixmap(big).size(), picture.size());

    EXPECT_TRUE(CQNUtility::LoadIconResource(99999).isNull());
}

TEST(Drawing, TextWithShadowDrawsShadowThenText) {
    QImage canvas(60, 30, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        p.setFont(CQNUtility::MakeFont(20, 900));
        CQNUtility::DrawTextWithShadow(p, QStringLiteral("I"), QRect(10, 0, 40, 30), 3, 0, QColor(0, 0, 255),
                                       QColor(255, 255, 255), Qt::AlignLeft | Qt::AlignVCenter);
    }
    bool white = false, blue = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb c = canvas.pixel(x, y);
            white |= c == qRgb(255, 255, 255);
            blue |= c == qRgb(0, 0, 255);
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(blue) << "the shadow shows beside the text";
}

// The inked part of text drawn black on white: where it sits depends on the primary face's
// ascent, what it looks like only on the faces that drew it.
QImage inked(const QString& text, const QFont& font) {
    QImage canvas(200, 60, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(canvas.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    QRect ink;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) != qRgb(255, 255, 255))
                ink |= QRect(x, y, 1, 1);
    return canvas.copy(ink);
}

TEST(Drawing, ChineseInTheDefaultFontTakesTheFormsOfTheNamedChineseFace) {
    const QFont before = QGuiApplication::font();
    CQNUtility::UseChineseFallbackFace();
    CQNUtility::UseChineseFallbackFace();
    EXPECT_EQ(QGuiApplication::font().families().count(QStringLiteral("Noto Sans CJK SC")), 1)
        << "a second call adds nothing";
    // Characters whose Japanese forms differ from the Chinese ones.
    const QString text = QStringLiteral("直骨角");
    QFont plain = QGuiApplication::font();
    plain.setPixelSize(32);
    QFont named = CQNUtility::MakeFont(32, 400);
    const QImage fromDefault = inked(text, plain);
    EXPECT_FALSE(fromDefault.isNull());
    EXPECT_EQ(fromDefault, inked(text, named));
    QGuiApplication::setFont(before);
}

TEST(Picture, StreamWithoutAPictureReportsFailure) {
    CPicture picture;
    QByteArray junk("no picture here");
    QBuffer buffer(&junk);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(picture.LoadFromStream(buffer));
    EXPECT_EQ(picture.GetSizeInPixels(), QSize(0, 0));

    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    testPattern(7, 4, QImage::Format_RGB32).save(&out, "PNG");
    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    EXPECT_TRUE(picture.LoadFromStream(in));
    EXPECT_EQ(picture.GetSizeInPixels(), QSize(7, 4));

    // A missing resource keeps the earlier picture.
    EXPECT_FALSE(picture.LoadHtmlResource(987654));
    EXPECT_EQ(picture.GetSizeInPixels(), QSize(7, 4));
    EXPECT_FALSE(picture.LoadFile("/nonexistent/picture.gif"));
}

TEST(Picture, EmptyRectangleRendersAtNaturalSize) {
    CPicture picture;
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    EXPECT_FALSE(picture.Render(p, QRect(0, 0, 10, 10))) << "nothing loaded";

    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    red.save(&out, "BMP");
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(picture.LoadFromStream(in));
    EXPECT_TRUE(picture.Render(p, QRect(5, 6, 0, 0)));
    p.end();
    EXPECT_EQ(canvas.pixel(5, 6), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(7, 7), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(8, 6), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(5, 8), qRgb(0, 0, 0));
}
