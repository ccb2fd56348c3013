// The office pop-ups as the main window opens them by its own buttons: the weather pop-up that
// every weather refresh fills, placed beside the window; one connection status box however often
// it is asked for; the hidden user search balloon.

#include "core/qn_utility_text.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/periodic_jobs.h"
#include "platform/codepage.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tests/mainwnd/main_window_fixture.h"
#include "tools/dlg_im_link_box.h"
#include "tools/dlg_search_user.h"
#include "tools/dlg_weather.h"

#include <QGuiApplication>
#include <QScreen>
#include <mutex>
#include <string>

using mwtest::MainWindowTest;
using testsupport::waitUntil;

namespace {

// open() registers the weather reply under this path, so only a request to exactly this path gets
// the XML.
const std::string kPopupWeather = "/vantrel/api/weather";

// A test sets the reply with serveWeather(), opens the window on the fake server with open(), then
// drives it by timer calls, commands or clicks and reads the pop-ups back through the window's
// accessors.
class MainWindowPopups : public MainWindowTest {
protected:
    // The server address and the weather switch are set before make(), so the window finds them
    // from its first moment. Without an earlier serveWeather() the reply has an empty body.
    CVantrelProDlg& open() {
        app->m_setup.m_oaServer = server.baseUrl();
        app->m_setup.m_showWeather = 1;
        // The reply is read at each request: a later refresh gets the weather served then.
        server.onGet(kPopupWeather, [this](const httplib::Request&, httplib::Response& response) {
            // The server may answer on another thread than the test's, so the text is read and
            // replaced under one lock.
            std::lock_guard<std::mutex> lock(weatherLock);
            response.set_content(weather, "text/xml; charset=gbk");
        });
        CVantrelProDlg& d = make();
        d.show();
        d.ShowView(2);
        return d;
    }
    // Builds four days; only day 0 carries firstDate. For i = 2 the date is D2, the temperature
    // 22℃ and both images 2. firstDate must hold no percent sign with a digit, as the second arg()
    // would fill it.
    void serveWeather(const QString& city, const QString& firstDate) {
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<city name=\"%1\">").arg(city);
        for (int i = 0; i < 4; ++i)
            xml += QStringLiteral("\n <weather date=\"%1\" weather=\"晴\" temperature=\"2%2℃\" wind=\"微风\" "
                                  "img1=\"%2\" img2=\"%2\"/>")
                       .arg(i ? QStringLiteral("D%1").arg(i) : firstDate)
                       .arg(i);
        std::lock_guard<std::mutex> lock(weatherLock);
        weather = platform::encodeText(xml + QStringLiteral("\n</city>"), platform::Codepage::GB18030).toStdString();
    }
    // ASSERT_NE needs a void function and leaves only this helper; the calling test runs on after
    // a missing button.
    void clickButton(CVantrelProDlg& d, int id) {
        auto* button = qobject_cast<QAbstractButton*>(platform::DlgItem(&d, id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    testsupport::FakeWebServer server;
    std::mutex weatherLock;
    std::string weather;
};

TEST_F(MainWindowPopups, WeatherRefreshesBeforeAndAfterTheButtonFillTheOnePopupBesideTheWindow) {
    serveWeather(QStringLiteral("上海"), QStringLiteral("周一"));
    CVantrelProDlg& d = open();
    // Calling the timer handler directly spares the wait for the interval. The checks follow
    // without waiting, so the refresh has to be complete on return.
    d.OnTimer(CPeriodicJobs::kWeatherTimer);
    CDlgWeather* popup = d.WeatherPopup();
    ASSERT_NE(popup, nullptr) << "a refresh makes the pop-up";
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->City(), QStringLiteral("上海"));
    EXPECT_EQ(popup->Day(0).strDate, QStringLiteral("周一"));
    EXPECT_FALSE(popup->DayImage(0).isNull());

    // Room on the right: it stands there, tops aligned.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    d.move(area.topLeft());
    clickButton(d, CVantrelProDlg::IDC_WEATHER);
    EXPECT_EQ(d.WeatherPopup(), popup);
    EXPECT_TRUE(popup->isVisible());
    // QRect::right() is the last column inside: a frame at 0, 300 wide, ends at 299, so the pop-up
    // starts at 300.
    EXPECT_EQ(popup->pos(), QPoint(d.frameGeometry().right() + 1, d.frameGeometry().top()));

    // The pop-up is still open here, so this refresh has to change its contents while it is shown.
    serveWeather(QStringLiteral("杭州"), QStringLiteral("周二"));
    d.OnTimer(CPeriodicJobs::kWeatherTimer);
    EXPECT_EQ(d.WeatherPopup(), popup) << "one pop-up for every refresh";
    EXPECT_EQ(popup->City(), QStringLiteral("杭州"));
    EXPECT_EQ(popup->Day(0).strDate, QStringLiteral("周二"));

    // At the screen's right edge it goes to the left.
    popup->hide();
    // Puts the frame's last column on the area's last one: with columns 0 to 1919 and a width of
    // 300, x is 1620.
    d.move(area.right() + 1 - d.frameGeometry().width(), area.top() + 20);
    clickButton(d, CVantrelProDlg::IDC_WEATHER);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), QPoint(d.frameGeometry().left() - popup->width(), d.frameGeometry().top()));
}

TEST_F(MainWindowPopups, WeatherButtonBeforeAnyWeatherShowsTheEmptyPopup) {
    CVantrelProDlg& d = open();
    EXPECT_EQ(d.WeatherPopup(), nullptr);
    // No refresh has run, so the command itself has to create the pop-up.
    d.OnCommand(MainCommands::ID_WEATHER);
    ASSERT_NE(d.WeatherPopup(), nullptr);
    EXPECT_TRUE(d.WeatherPopup()->isVisible());
    EXPECT_TRUE(d.WeatherPopup()->City().isEmpty());
}

TEST_F(MainWindowPopups, TheConnectionButtonTwiceGivesOneStatusBox) {
    CVantrelProDlg& d = open();
    clickButton(d, CVantrelProDlg::IDC_CONNECTION);
    // QPointer turns null when the box is destroyed, which the wait after DoClose() relies on; a
    // box merely hidden would fail there.
    QPointer<CDlgImLinkBox> box = d.ConnectionBox();
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->Lines().value(0), d.ConnectionText());
    EXPECT_FALSE(panelCalls.contains(QStringLiteral("ShowImPanel"))) << "the status box, not the OA page";
    clickButton(d, CVantrelProDlg::IDC_CONNECTION);
    EXPECT_EQ(d.ConnectionBox(), box.data());
    int boxes = 0;
    // Counting the application's top-level widgets also finds a second box that ConnectionBox()
    // would not return.
    for (QWidget* w : QApplication::topLevelWidgets())
        boxes += qobject_cast<CDlgImLinkBox*>(w) ? 1 : 0;
    EXPECT_EQ(boxes, 1);

    // Closed, it is gone; the button makes a new one.
    box->DoClose();
    ASSERT_TRUE(waitUntil([&] { return box.isNull(); }));
    clickButton(d, CVantrelProDlg::IDC_CONNECTION);
    ASSERT_NE(d.ConnectionBox(), nullptr);
    EXPECT_TRUE(d.ConnectionBox()->isVisible());
}

TEST_F(MainWindowPopups, TheSearchBalloonIsMadeHiddenWithTheWindow) {
    CVantrelProDlg& d = open();
    // No command was given, so the balloon must come with the window, and showing the window must
    // not show it.
    ASSERT_NE(d.SearchUserBox(), nullptr);
    EXPECT_FALSE(d.SearchUserBox()->isVisible());
}

} // namespace
