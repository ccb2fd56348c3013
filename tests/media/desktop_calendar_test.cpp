/*
 * Tests a composer that lays a picture on a canvas the size of the screen, takes annotations,
 * writes the result as a bitmap and makes it the wallpaper. The placement arithmetic is checked
 * without a window. The fixture opens the real dialog on a fake 640 × 400 screen and a fake
 * wallpaper, and collects messages to the user in a list. Starting picture and availability must
 * be set before open(), because the fake copies them. Tests then click, drag, and read back
 * pixels, files and recorded paths. The separate tool bar posts its commands to a parent, which is
 * a recorder or the composer.
 */
#include "media/desktop_calendar.h"

#include "core/qn_utility_language.h"
#include "platform/messages.h"
#include "platform/screen_snapshot.h"
#include "platform/ui.h"
#include "platform/wallpaper.h"
#include "skin/skin_btn.h"
#include "support/english_texts.h"
#include "support/screenshot.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

namespace {

// --- where the picture goes -----------------------------------------------------------------------

TEST(WallpaperPlaces, EachPositionPlacesLargerSmallerAndOtherShapedPictures) {
    const QSize display(800, 600);
    using P = CQNDesktopCalendar;
    struct Row {
        const char* name;
        QSize picture;
        int position;
        QList<QRect> places;
    } rows[] = {
        {"centre, larger: cut on every side", {1000, 700}, P::kCentre, {{-100, -50, 1000, 700}}},
        {"centre, smaller", {200, 100}, P::kCentre, {{300, 250, 200, 100}}},
        {"stretch, other shape", {100, 400}, P::kStretch, {{0, 0, 800, 600}}},
        {"fit, wider: full width", {1600, 600}, P::kFit, {{0, 150, 800, 300}}},
        {"fit, taller: full height", {400, 600}, P::kFit, {{200, 0, 400, 600}}},
        {"fit, smaller: grows", {200, 100}, P::kFit, {{0, 100, 800, 400}}},
        {"fill, wider: sides cut", {1600, 600}, P::kFill, {{-400, 0, 1600, 600}}},
        {"fill, taller: top and bottom cut", {400, 600}, P::kFill, {{0, -300, 800, 1200}}},
        {"fill, same shape", {400, 300}, P::kFill, {{0, 0, 800, 600}}},
        {"tile, larger: one copy, cut", {1000, 700}, P::kTile, {{0, 0, 1000, 700}}},
        {"nothing to place", {0, 0}, P::kCentre, {}},
    };
    // Centre gives (800 - 1000) / 2 = -100 and (600 - 700) / 2 = -50. Fit takes the smaller scale:
    // 1600 × 600 halves to 800 × 300, with 150 left above. Fill takes the larger: 400 × 600
    // doubles to 800 × 1200 and starts at -300.
    for (const Row& row : rows)
        EXPECT_EQ(P::PicturePlaces(display, row.picture, row.position), row.places) << row.name;

    // Tiles: whole copies from the top-left corner, the last row and column cut at the edge.
    const QList<QRect> tiles = P::PicturePlaces(display, QSize(300, 250), P::kTile);
    // 800 / 300 and 600 / 250 both round up to 3, hence 3 × 3 tiles. ASSERT, because first() and
    // last() need a list that is not empty.
    ASSERT_EQ(tiles.size(), 9);
    EXPECT_EQ(tiles.first(), QRect(0, 0, 300, 250));
    EXPECT_EQ(tiles.last(), QRect(600, 500, 300, 250));
    EXPECT_EQ(P::PicturePlaces(display, QSize(200, 200), P::kTile).size(), 4 * 3) << "exact fit: no extra row";
}

// --- the composer ---------------------------------------------------------------------------------

class FakeSnapshot : public platform::ScreenSnapshot {
public:
    // The size returned here becomes the composer's geometry, so every coordinate in the tests
    // below depends on 640 × 400. The grey matches no expected colour and would show if the screen
    // came through.
    QImage GrabPrimaryScreen() override {
        QImage screen(640, 400, QImage::Format_RGB32);
        screen.fill(Qt::darkGray);
        return screen;
    }
};

struct FakeWallpaper final : platform::Wallpaper {
    bool available = true;
    QString current;
    QStringList set;
    bool Available() override { return available; }
    QString CurrentPicture() override { return available ? current : QString(); }
    // The path is recorded even when the wallpaper is unavailable, so an empty list proves that
    // SetPicture was never called, not just that it failed.
    bool SetPicture(const QString& path) override {
        set << path;
        return available;
    }
};

QString writeJpeg(const QString& path, QSize size, QColor colour) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    // EXPECT and not ASSERT, which can only be used in a function returning void.
    EXPECT_TRUE(picture.save(path, "JPG", 95));
    return path;
}

// JPEG is lossy, so a plain blue may come back slightly changed; each channel may be off by up to
// 11. Colours that never went through a JPEG are compared exactly.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

class DesktopCalendarTest : public ::testing::Test {
protected:
    void SetUp() override {
        blue = writeJpeg(pictures.filePath(QStringLiteral("blue.jpg")), {100, 80}, QColor(0, 0, 255));
        green = writeJpeg(pictures.filePath(QStringLiteral("green.jpg")), {64, 64}, QColor(0, 200, 0));
        current = blue;
    }
    // Closes the composer while the rest of the fixture is alive. told is declared after calendar
    // and would otherwise be destroyed before it, although m_tellUser writes to it.
    void TearDown() override { calendar.reset(); }

    void open() {
        calendar = std::make_unique<CQNDesktopCalendar>(
            nullptr, [] { return std::make_unique<FakeSnapshot>(); },
            [this] {
                auto fake = std::make_unique<FakeWallpaper>();
                fake->available = available;
                fake->current = current;
                // For looking only: ownership goes to the composer with the return, so the pointer
                // must not be used once calendar is reset.
                wallpaper = fake.get();
                return fake;
            });
        // Replaced after construction and before the window is shown, so whatever is said from
        // here on lands in told.
        calendar->m_tellUser = [this](const QString& text) { told << text; };
        calendar->RedrawOverlay();
        calendar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(calendar.get()));
    }
    // Reads the composed picture alone, while shownAt renders the window with what lies on it. A
    // change can reach the first without the second, so some tests check both.
    QColor canvasAt(int x, int y) const { return calendar->Canvas().pixelColor(x, y); }
    QColor shownAt(int x, int y) { return calendar->grab().toImage().pixelColor(x, y); }
    void click(int id) {
        auto* button = qobject_cast<QWidget*>(platform::DlgItem(calendar.get(), id));
        ASSERT_TRUE(button && button->isVisible()) << id;
        // (10, 10) is the middle of a 20 × 20 button such as kFinish.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    }
    // Moves through the midpoint, as a hand would, so the composer sees movement with the button
    // down before the end point: (100, 100) to (200, 150) passes (150, 125).
    void drag(QPoint from, QPoint to) {
        QTest::mouseMove(calendar.get(), from);
        QTest::mousePress(calendar.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(calendar.get(), (from + to) / 2);
        QTest::mouseMove(calendar.get(), to);
        QTest::mouseRelease(calendar.get(), Qt::LeftButton, {}, to);
    }
    // A missing key gives "Not found" for every key, so two missing texts would compare equal; the
    // test of unreadable pictures rules that out for its own key.
    static QString text(const char* key) {
        return CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found"));
    }

    testsupport::TempProgramFolder folder;
    testsupport::EnglishTexts english{QStringLiteral(VANTREL_TEST_LANGUAGE_DIR)};
    QTemporaryDir pictures;
    QString blue, green, current;
    bool available = true;
    FakeWallpaper* wallpaper = nullptr;
    std::unique_ptr<CQNDesktopCalendar> calendar;
    QStringList told;
};

TEST_F(DesktopCalendarTest, OpensOnTheCurrentWallpaperCentredUnderTheToolBar) {
    open();
    EXPECT_EQ(calendar->geometry(), QRect(0, 0, 640, 400));
    EXPECT_EQ(calendar->PicturePath(), blue);
    // The 100 × 80 picture in the middle, a white field with a black edge around it.
    EXPECT_TRUE(near(canvasAt(320, 200), Qt::blue));
    // The picture begins at (640 - 100) / 2 = 270 and (400 - 80) / 2 = 160, so this point lies
    // five pixels inside its corner and x = 265 below lies five pixels to its left.
    EXPECT_TRUE(near(canvasAt(275, 165), Qt::blue));
    EXPECT_EQ(canvasAt(265, 200), QColor(Qt::white));
    EXPECT_EQ(canvasAt(0, 0), QColor(Qt::black));
    EXPECT_EQ(canvasAt(10, 390), QColor(Qt::white));
    // The position box starts on centre, with the five placements.
    auto* box = qobject_cast<QComboBox*>(platform::DlgItem(calendar.get(), CQNDesktopCalendar::kPositionBox));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 5);
    EXPECT_EQ(box->itemText(0), QStringLiteral("居中"));
    EXPECT_EQ(box->itemText(4), QStringLiteral("填充"));
    EXPECT_EQ(box->currentIndex(), 0);
    // The strip centred at the top, the buttons on it from 24 pixels left of its right end.
    const QImage strip = CScreenDlg::ToolbarStrip();
    const int stripLeft = (640 - strip.width()) / 2;
    EXPECT_EQ(platform::DlgItem(calendar.get(), CScreenDlg::kFinish)->geometry(),
              QRect(stripLeft + strip.width() - 24, 3, 20, 20));
    // The buttons stand 30 pixels apart, and the rectangle is seven steps left of finish: 24 + 210
    // = 234 pixels from the strip's right end.
    EXPECT_EQ(platform::DlgItem(calendar.get(), CScreenDlg::kRectangle)->pos(),
              QPoint(stripLeft + strip.width() - 24 - 7 * 30, 3));
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(DesktopCalendarTest, PositionBoxRecomposesTheCanvas) {
    open();
    auto* box = qobject_cast<QComboBox*>(platform::DlgItem(calendar.get(), CQNDesktopCalendar::kPositionBox));
    ASSERT_NE(box, nullptr);
    // The box's index is used directly as the position, so the order of its entries must match the
    // position constants.
    box->setCurrentIndex(CQNDesktopCalendar::kStretch);
    EXPECT_EQ(calendar->Position(), CQNDesktopCalendar::kStretch);
    EXPECT_TRUE(near(canvasAt(10, 390), Qt::blue)) << "the picture covers the display";
    EXPECT_TRUE(near(shownAt(10, 390), Qt::blue)) << "and the window shows it";
    box->setCurrentIndex(CQNDesktopCalendar::kTile);
    // 100 × 80 tiles: seven columns, the last cut at 640.
    EXPECT_TRUE(near(canvasAt(639, 399), Qt::blue));
    // White again where the tiles were: the canvas is built anew for each position, not painted
    // over the last one.
    box->setCurrentIndex(CQNDesktopCalendar::kCentre);
    EXPECT_EQ(canvasAt(10, 390), QColor(Qt::white));
}

TEST_F(DesktopCalendarTest, OpenTakesAJpegAndAnUnreadableOneKeepsTheOldPicture) {
    open();
    const QString corrupt = pictures.filePath(QStringLiteral("broken.jpg"));
    testsupport::TempProgramFolder::writeFile(corrupt, QByteArray::fromHex("FFD8FFE0") + "not really a picture");
    // The rows run in order on one composer: the first opens the green picture, and the others
    // expect it to survive an unreadable file, a missing file and a dismissed dialog. Only the
    // dismissed dialog stays without a message.
    struct Row {
        QString path;
        QString expectedPath;
        QColor middle;
        QStringList told;
    } rows[] = {
        {green, green, QColor(0, 200, 0), {}},
        {corrupt, green, QColor(0, 200, 0), {text("DESKTOP_PICTURE_UNREADABLE")}},
        {pictures.filePath(QStringLiteral("missing.jpg")),
         green,
         QColor(0, 200, 0),
         {text("DESKTOP_PICTURE_UNREADABLE")}},
        {QString(), green, QColor(0, 200, 0), {}}, // the file dialog dismissed
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        told.clear();
        // Stands in for the file dialog. It holds row by reference, which is enough because the
        // click below asks for the path within the same round.
        calendar->m_askPicturePath = [&row] { return row.path; };
        click(CScreenDlg::kSave);
        EXPECT_EQ(calendar->PicturePath(), row.expectedPath);
        EXPECT_TRUE(near(canvasAt(320, 200), row.middle));
        EXPECT_TRUE(near(shownAt(320, 200), row.middle));
        EXPECT_EQ(told, row.told);
        EXPECT_TRUE(calendar->isVisible()) << "opening a picture never ends the composer";
    }
    EXPECT_NE(text("DESKTOP_PICTURE_UNREADABLE"), QStringLiteral("Not found"));
}

TEST_F(DesktopCalendarTest, OkWritesDesktopBmpWithTheAnnotationsAndMakesItTheWallpaper) {
    open();
    click(CScreenDlg::kRectangle);
    drag({100, 100}, {200, 150});
    ASSERT_EQ(calendar->m_arrShapes.size(), 1);
    // Undo takes the shape away and keeps the composer open; a new one goes in its place.
    click(CScreenDlg::kUndo);
    EXPECT_TRUE(calendar->m_arrShapes.isEmpty());
    EXPECT_TRUE(calendar->isVisible());
    // The rectangle is not chosen again: the tool stays selected after an undo.
    drag({100, 100}, {200, 150});
    ASSERT_EQ(calendar->m_arrShapes.size(), 1);
    click(CScreenDlg::kFinish);
    EXPECT_EQ(calendar->result(), QDialog::Accepted);

    const QString path = CQNDesktopCalendar::DesktopBitmapPath();
    EXPECT_TRUE(path.startsWith(folder.programFolder())) << path.toStdString();
    const QByteArray bytes = testsupport::TempProgramFolder::readFile(path);
    // A BMP begins with a 14-byte file header and a 40-byte info header. The file size is at
    // offset 2, the width at 18 and the height at 22, all little-endian, so these reads need at
    // least 54 bytes.
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 2), quint32(bytes.size()));
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 18), 640);
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 22), 400);
    const QImage written(path);
    ASSERT_EQ(written.size(), QSize(640, 400));
    // Halfway along the top edge of the rectangle from (100, 100) to (200, 150); the next check
    // takes its left edge. The bitmap is lossless, so the red must be exact.
    EXPECT_EQ(written.pixelColor(150, 100), QColor(255, 0, 0)) << "the rectangle's edge";
    EXPECT_EQ(written.pixelColor(100, 125), QColor(255, 0, 0));
    EXPECT_TRUE(near(written.pixelColor(320, 200), Qt::blue)) << "the picture under it";
    EXPECT_EQ(written.pixelColor(10, 390), QColor(Qt::white));
    EXPECT_EQ(written.pixelColor(320, 10), QColor(Qt::white)) << "the tool bar is not part of the wallpaper";
    // Equality with a one-entry list also shows that the wallpaper was set only once.
    EXPECT_EQ(wallpaper->set, QStringList{path});
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(DesktopCalendarTest, UnavailableWallpaperIsSaidOnceAndTheFileIsStillWritten) {
    available = false;
    open();
    EXPECT_TRUE(told.isEmpty()) << "opening says nothing";
    // The fixture still names the blue picture, but the fake gives an empty path while
    // unavailable.
    EXPECT_EQ(canvasAt(320, 200), QColor(Qt::white)) << "no wallpaper to read: a blank canvas";
    click(CScreenDlg::kFinish);
    EXPECT_EQ(calendar->result(), QDialog::Accepted);
    EXPECT_EQ(told, QStringList{text("DESKTOP_WALLPAPER_UNAVAILABLE")});
    EXPECT_TRUE(QFile::exists(CQNDesktopCalendar::DesktopBitmapPath()));
    // The fake would have recorded even a failing call, so the composer must have found the
    // wallpaper unavailable without trying to set it.
    EXPECT_TRUE(wallpaper->set.isEmpty());
}

TEST_F(DesktopCalendarTest, FailedSaveKeepsTheComposerOpenWithItsAnnotations) {
    // A folder where the file should go: nothing can be written there.
    QDir().mkpath(CQNDesktopCalendar::DesktopBitmapPath());
    open();
    click(CScreenDlg::kEllipse);
    drag({100, 100}, {200, 150});
    click(CScreenDlg::kFinish);
    // A failed save must not end the dialog as finish otherwise does, or the annotation checked
    // next would be lost with it.
    EXPECT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->m_arrShapes.size(), 1);
    EXPECT_EQ(told, QStringList{text("DESKTOP_SAVE_FAILED")});
    EXPECT_TRUE(wallpaper->set.isEmpty());
}

// --- the tool bar that stands apart ---------------------------------------------------------------

class CommandRecorder : public platform::MessageReceiver<QWidget> {
public:
    QList<uintptr_t> commands;
    intptr_t onMessage(platform::Message& m) override {
        // The whole wParam is kept, so a command carrying anything besides its id would not match
        // the expected list.
        if (m.msg == platform::WM_COMMAND)
            commands.append(m.wParam);
        return 0;
    }
};

TEST(DesktopToolbar, PostsEachCommandUnderItsOwnId) {
    CommandRecorder parent;
    auto* toolbar = new CQNDesktopToolbar(&parent);
    toolbar->show();
    const QImage strip = CScreenDlg::ToolbarStrip();
    EXPECT_EQ(toolbar->size(), strip.size());
    const QList<uintptr_t> ids{13800, 13801, 13802, 13803, 13804, 13805, 13806, 13807};
    for (uintptr_t id : ids) {
        auto* button = qobject_cast<CSkinBtn*>(platform::DlgItem(toolbar, int(id)));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->y(), 3);
        button->click();
    }
    // The commands are posted, not delivered inside click(), so the event loop has to run before
    // they arrive. Comparing the lists afterwards also checks their order.
    ASSERT_TRUE(testsupport::waitUntil([&] { return parent.commands.size() == ids.size(); }, 20000));
    EXPECT_EQ(parent.commands, ids) << "open and undo are not the finish command";
    EXPECT_EQ(platform::DlgItem(toolbar, 13800)->x(), strip.width() - 24);
}

TEST_F(DesktopCalendarTest, CommandsFromTheSeparateToolBarReachTheComposer) {
    open();
    click(CScreenDlg::kArrow);
    drag({100, 100}, {200, 150});
    ASSERT_EQ(calendar->m_arrShapes.size(), 1);
    auto* toolbar = new CQNDesktopToolbar(calendar.get());
    // The tool bar is never shown here; click() works on a hidden button as long as it is enabled.
    qobject_cast<QPushButton*>(platform::DlgItem(toolbar, CScreenDlg::kUndo))->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return calendar->m_arrShapes.isEmpty(); }, 20000));
    EXPECT_TRUE(calendar->isVisible()) << "undo does not finish";
    EXPECT_TRUE(wallpaper->set.isEmpty());
}

// Runs only with VANTREL_SCREENSHOTS=<folder>, best under xvfb-run with QT_QPA_PLATFORM=xcb.
TEST_F(DesktopCalendarTest, Screenshots) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    const QString oldLanguage = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    // Emptied with each change of g_strLangFile, here and at the end, so lines of one language are
    // not used with the other.
    g_arrIniLines.clear();
    // A landscape with a sky, so the composed picture reads as a wallpaper.
    QImage landscape(400, 260, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is saved below. The hills reach past
        // the picture's edges and are clipped.
        QPainter painter(&landscape);
        QLinearGradient sky(0, 0, 0, 180);
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(200, 225, 245));
        painter.fillRect(landscape.rect(), sky);
        painter.setBrush(QColor(80, 150, 80));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(-100, 170, 400, 200));
        painter.setBrush(QColor(60, 120, 60));
        painter.drawEllipse(QRect(150, 180, 400, 200));
    }
    // Set before open(), which hands it to the fake wallpaper as the current picture. Filling 640
    // × 400 from 400 × 260 takes the larger scale, 1.6, giving 640 × 416 with 8 pixels cut at top
    // and bottom.
    current = pictures.filePath(QStringLiteral("landscape.jpg"));
    ASSERT_TRUE(landscape.save(current, "JPG", 95));
    open();
    qobject_cast<QComboBox*>(platform::DlgItem(calendar.get(), CQNDesktopCalendar::kPositionBox))
        ->setCurrentIndex(CQNDesktopCalendar::kFill);
    click(CScreenDlg::kRectangle);
    drag({200, 120}, {440, 260});
    click(CScreenDlg::kArrow);
    drag({120, 330}, {195, 265});
    click(CScreenDlg::kText);
    // The drag has to come first: it opens the text field that the next line types into.
    drag({450, 150}, {600, 180});
    calendar->m_editText->insertPlainText(QStringLiteral("周五下午三点 团队活动"));
    EXPECT_TRUE(testsupport::ScreenShotOf(calendar.get()).save(out + QStringLiteral("/desktop_calendar.png")));

    CommandRecorder parent;
    parent.resize(300, 60);
    parent.show();
    auto* toolbar = new CQNDesktopToolbar(&parent);
    toolbar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar));
    EXPECT_TRUE(testsupport::ScreenShotOf(toolbar).save(out + QStringLiteral("/desktop_toolbar.png")));
    // These globals outlive the test, so the former language file is put back for whatever runs
    // next.
    g_strLangFile = oldLanguage;
    g_arrIniLines.clear();
}

} // namespace
