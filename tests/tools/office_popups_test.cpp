// The office pop-ups on their own: the weather pop-up's pictures, texts and lunar date, the
// connection status box on the real traffic counters, and the user search balloon's place and shape.

#include "chinese_texts.h"
#include "core/qn_utility_drawing.h"
#include "platform/ui.h"
#include "session/message.h"
#include "support/screenshot.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "tools/dlg_im_link_box.h"
#include "tools/dlg_search_user.h"
#include "tools/dlg_weather.h"
#include "transport/qn_socket.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimeZone>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// A record with every text set and pictures by code.
CWeatherRecord day(const QString& date, int image) {
    // Weather, temperature and wind are the same for all days, so just the date and the picture
    // code can make two records draw differently.
    CWeatherRecord r;
    r.strDate = date;
    r.nImage1 = image;
    r.strWeather = QStringLiteral("多云");
    r.strTemperature = QStringLiteral("20℃");
    r.strWind = QStringLiteral("北风");
    return r;
}

// Without the environment variable nothing is written, so an ordinary run leaves no files behind.
void saveShot(QWidget* window, const QString& name) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (!folder.isEmpty())
        testsupport::ScreenShotOf(window).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Whether any pixel of the area is near white: the white texts were drawn there.
bool hasWhite(const QImage& shot, const QRect& area) {
    // bottom() and right() of a QRect are the last row and column inside it, hence <=. QRect(130,
    // 44, 160, 24) covers rows 44 to 67.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 230 && c.green() > 230 && c.blue() > 230)
                return true;
        }
    return false;
}

TEST(WeatherPopup, PicturesByIdTextsAlwaysAndOnlyTheFrameBeforeTheFirstWeather) {
    CDlgWeather popup;
    popup.show();
    // Taken before any weather is set, this picture is the reference for the comparisons further
    // down.
    const QImage bare = popup.grab().toImage();
    QImage frame;
    ASSERT_EQ(CQNUtility::LoadImageResource(CDlgWeather::kFrameId, QStringLiteral("PNG"), frame), 1);
    // The pop-up takes its size from the frame picture, so a new frame resizes the window. The
    // pixel areas below are tied to the present one.
    EXPECT_EQ(popup.size(), frame.size());
    // Before any weather: no picture and no text where today's temperature goes.
    EXPECT_FALSE(hasWhite(bare, QRect(130, 44, 160, 24)));
    EXPECT_TRUE(popup.DayImage(0).isNull());

    // Today sunny, day 1 without a picture (-1), day 2 keeps its earlier one (0), day 3 haze.
    popup.SetWeather(QStringLiteral("北京"), {day("今天", 911), day("明天", 912), day("后天", 913), day("周日", 964)});
    // The second call needs the first: day 1 must have a picture for -1 to remove, and day 2 one
    // for 0 to keep.
    popup.SetWeather(QStringLiteral("北京"), {day("今天", 911), day("明天", -1), day("后天", 0), day("周日", 964)});
    EXPECT_FALSE(popup.DayImage(0).isNull());
    EXPECT_TRUE(popup.DayImage(1).isNull()) << "-1 leaves the picture empty";
    EXPECT_FALSE(popup.DayImage(2).isNull()) << "0 keeps the picture it had";
    EXPECT_FALSE(popup.DayImage(3).isNull());
    popup.update();
    const QImage shot = popup.grab().toImage();
    EXPECT_NE(shot.copy(15, 60, 60, 60), bare.copy(15, 60, 60, 60)) << "today's picture is drawn";
    // The same area as in the bare pop-up, pixel for pixel, so neither day 1's old picture nor a
    // part of it is left.
    EXPECT_EQ(shot.copy(0, 136, 43, 43), bare.copy(0, 136, 43, 43)) << "day 1 has no picture";
    EXPECT_TRUE(hasWhite(shot, QRect(130, 44, 160, 24))) << "today's temperature";
    EXPECT_TRUE(hasWhite(shot, QRect(47, 152, 70, 20))) << "day 1's date is drawn without its picture";
    EXPECT_TRUE(hasWhite(shot, QRect(0, 210, 300, 20))) << "the closing line";
    // Hidden, it lets go of its pictures; shown again, it draws them as before.
    popup.hide();
    popup.show();
    EXPECT_EQ(popup.grab().toImage(), shot) << "the same pictures after a hide and a show";
    saveShot(&popup, QStringLiteral("weather-popup"));
}

TEST(WeatherPopup, TheLunarDateIsTheLocalDays) {
    CDlgWeather popup;
    // 01:00 local time in UTC+8 is still the day before in UTC: the local day is the new year.
    popup.SetClock([] { return QDateTime(QDate(2024, 2, 10), QTime(1, 0), QTimeZone(8 * 3600)); });
    EXPECT_EQ(popup.LunarText(), QStringLiteral("甲辰龙年正月初一"));
    // 1 January 1900 lies before the lunar new year of 31 January 1900 and so still belongs to the
    // lunar year 1899. The result has to be an empty string, not a wrong date.
    popup.SetClock([] { return QDateTime(QDate(1900, 1, 1), QTime(12, 0), QTimeZone(0)); });
    EXPECT_EQ(popup.LunarText(), QString()) << "outside the calendar's years the title has no lunar date";
}

TEST(WeatherPopup, TitledInTheLanguageNotByItsClass) {
    ChineseTexts texts;
    CDlgWeather popup;
    popup.show();
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("天气"));
}

TEST(WeatherPopup, HidesWhenAnotherWindowTakesTheActivation) {
    CDlgWeather popup;
    QWidget other;
    other.resize(100, 100);
    other.show();
    popup.show();
    popup.activateWindow();
    // The pop-up must have the activation before it can lose it. Activating the other window too
    // early would leave nothing to react to.
    ASSERT_TRUE(waitUntil([&] { return popup.isActiveWindow(); }));
    other.activateWindow();
    EXPECT_TRUE(waitUntil([&] { return !popup.isVisible(); }));
}

class ConnectionBox : public ::testing::Test {
protected:
    // The link as the box's creator reports it.
    ImLinkStatistics link{0, 0, 0, 0, QStringLiteral("2024-03-01  09:00:00"), QStringLiteral("2024-03-01  08:59:30")};
    // Returns a copy of link as it stands at the call, so a test changes the fields and the box
    // sees the new numbers at its next reading.
    std::function<ImLinkStatistics()> statistics = [this] { return link; };
};

TEST_F(ConnectionBox, SpeedsAreWhatMovedInOneTickTotalsAreTheCounters) {
    // 5 << 32 is 21474836480 bytes, or 20480 MB. The low 32 bits are all 0, so a counter cut to 32
    // bits would show 0.00B.
    link.bytesSent = 5ull << 32; // past 4 GiB before the box opens
    link.bytesReceived = 100;
    CDlgImLinkBox box(statistics);
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("即时通讯状态"));
    EXPECT_TRUE(box.Lines().value(0).isEmpty()) << "the first row stays empty";
    // The speed is 0 although the counters are not: what had moved before the box opened counts
    // towards the totals alone.
    EXPECT_EQ(box.Lines().value(4), QStringLiteral("上传速度：0.00B/s 下载速度：0.00B/s"));
    EXPECT_EQ(box.Lines().value(5), QStringLiteral("上传流量：20480.00MB 下载流量：100.00B"));

    link.keepAlivesSent = 12;
    link.keepAlivesLost = 1;
    // 1536 bytes in one tick are 1.50KB. The same bytes add about 0.0015 MB to the total, too
    // little to change its two decimals.
    link.bytesSent += 1536;
    // Calling the handler directly gives exactly one tick at a known moment, with no waiting for
    // the real timer.
    box.OnTimer(CDlgImLinkBox::kTimer);
    EXPECT_EQ(box.Lines().value(4), QStringLiteral("上传速度：1.50KB/s 下载速度：0.00B/s"));
    EXPECT_EQ(box.Lines().value(5), QStringLiteral("上传流量：20480.00MB 下载流量：100.00B"));
    EXPECT_EQ(box.Lines().value(2), QStringLiteral("登录时间：2024-03-01  09:00:00"));
    EXPECT_EQ(box.Lines().value(3), QStringLiteral("共发送12个心跳包，丢失1个"));
    EXPECT_EQ(box.Lines().value(1), QStringLiteral("软件启动时间：2024-03-01  08:59:30"));
    // With unchanged counters the speed falls back to 0, so each tick has to measure from the one
    // before and not from the opening.
    box.OnTimer(CDlgImLinkBox::kTimer);
    EXPECT_EQ(box.Lines().value(4), QStringLiteral("上传速度：0.00B/s 下载速度：0.00B/s")) << "no traffic since";
    EXPECT_TRUE(box.IsTimerRunning(CDlgImLinkBox::kTimer));

    const QImage shot = box.grab().toImage();
    EXPECT_EQ(shot.pixel(10, 70), qRgb(232, 234, 242)) << "the content area's fill";
    saveShot(&box, QStringLiteral("connection-status-box"));
}

TEST_F(ConnectionBox, ItsCloseButtonEndsIt) {
    // The box deletes itself after closing, so it lives on the heap. The QPointer turns null at
    // that moment, which is what the last line waits for.
    QPointer<CDlgImLinkBox> box = new CDlgImLinkBox(statistics);
    box->show();
    auto* close = qobject_cast<QAbstractButton*>(platform::DlgItem(box, 2));
    ASSERT_NE(close, nullptr);
    // The button is 29 high and starts 35 above the bottom edge, which leaves 6 pixels below it.
    EXPECT_EQ(close->geometry(), QRect(140, box->height() - 35, 80, 29));
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return box.isNull(); })) << "a closed box is gone";
}

TEST(SearchUserBox, PlacedAboveItsAnchorWithAPointerInTheMiddle) {
    // The anchor is where the pointer's tip goes: left is x - w / 2 and top is y - h, so (200,
    // 300) with 180 x 40 gives (110, 260). For width 101 the half is 50, and two halves make a
    // window 100 wide.
    const struct {
        QPoint anchor;
        QSize size;
        QRect window;
    } places[] = {
        {{200, 300}, {180, 40}, QRect(110, 260, 180, 40)},
        {{91, 41}, {180, 40}, QRect(1, 1, 180, 40)},
        {{50, 50}, {101, 31}, QRect(0, 19, 100, 31)}, // an odd width loses its last column, as w / 2 does
    };
    for (const auto& c : places)
        EXPECT_EQ(CDlgSearchUser::PlaceFor(c.anchor, c.size), c.window) << c.anchor.x() << "," << c.anchor.y();

    // The body ends at 35 and the last 5 pixels belong to the pointer, 6 wide at its base from 87
    // to 93 with the tip at 90. The first point is repeated at the end to close the shape.
    const QPolygon outline = CDlgSearchUser::Outline(QRect(0, 0, 180, 40));
    const QPolygon expected({{0, 0}, {0, 35}, {87, 35}, {90, 40}, {93, 35}, {180, 35}, {180, 0}, {0, 0}});
    EXPECT_EQ(outline, expected);

    // The user lookup finds nobody, which is enough for place, shape and focus.
    CDlgSearchUser box([](int32_t) -> const CElementUser* { return nullptr; }, testsupport::ViewServer());
    box.SetAnchor(QPoint(300, 300));
    box.show();
    EXPECT_EQ(box.geometry(), QRect(210, 260, 180, 40));
    ASSERT_NE(box.Edit(), nullptr);
    EXPECT_EQ(platform::DlgItem(&box, CDlgSearchUser::kEditId), box.Edit());
    // A QRect made from two points includes both, so the edit is 174 wide and 23 high.
    EXPECT_EQ(box.Edit()->geometry(), QRect(QPoint(4, 10), QPoint(177, 32)));
    // The mask is what cuts the window to the outline. Row 37 lies below the body, so only the
    // pointer may be part of the window there.
    const QRegion shape = box.mask();
    EXPECT_TRUE(shape.contains(QPoint(90, 37))) << "the pointer";
    EXPECT_FALSE(shape.contains(QPoint(20, 37))) << "beside the pointer";
    saveShot(&box, QStringLiteral("search-user-box"));
}

TEST(SearchUserBox, TheEditLosingTheFocusHidesIt) {
    CDlgSearchUser box([](int32_t) -> const CElementUser* { return nullptr; }, testsupport::ViewServer());
    QLineEdit elsewhere;
    elsewhere.show();
    box.SetAnchor(QPoint(300, 300));
    box.show();
    box.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return box.isActiveWindow(); }));
    // The edit must have the focus first, so that the event below stands for a real loss.
    EXPECT_TRUE(waitUntil([&] { return box.Edit()->hasFocus(); })) << "the edit has the focus";
    // Sent straight to the edit while the box is still the active window, so the hiding must come
    // from the edit's event and not from a change of activation. It has to happen at once, as
    // nothing waits afterwards.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(box.Edit(), &out);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
