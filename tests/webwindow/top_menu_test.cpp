// The top function menu, the version notice and the skin chooser's view, against real pages of
// the fake OA web server and the built-in skin page.

#include "app/app.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/qn_utility_language.h"
#include "core/view_messages.h"
#include "platform/ui.h"
#include "settings/html_select_skin.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "support/fake_web_server.h"
#include "support/screenshot.h"
#include "support/temp_program_folder.h"
#include "support/view_server.h"
#include "support/web_page_windows.h"
#include "tests/webview/browser_test_util.h"
#include "webwindow/top_menu_dlg.h"
#include "webwindow/top_menu_view.h"
#include "webwindow/version_err.h"
#include "webwindow/web_page_dlg.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// Plays the main window for these tests. Whatever is sent or posted to EventTarget() is appended
// to sent in order of arrival, so a test can count messages and check their parameters. The other
// overrides do nothing, because only the message path matters here.
class RecordingLink : public MainWindowLink {
public:
    struct Sent {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
    };
    class Target : public platform::MessageObject {
    public:
        explicit Target(RecordingLink* o) : owner(o) {}
        intptr_t onMessage(platform::Message& m) override {
            // The parameters are kept as plain numbers. An lParam that carries an address can be
            // compared later, but it does not keep the object behind it alive.
            owner->sent.append({m.msg, m.wParam, m.lParam});
            return 0;
        }
        RecordingLink* owner;
    };
    QObject* EventTarget() override { return &target; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return nullptr; }
    // The target stores only the address of its owner while being constructed. That matters
    // because sent is declared after it and does not exist yet at that moment.
    Target target{this};
    QList<Sent> sent;
};

// Gives each test a new program object with the recording link as its main window. Members are
// destroyed in reverse order, link first, then app, then folder, so the program object still has
// its folder while it is being destroyed.
struct Popups : ::testing::Test {
    testsupport::TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app;
    RecordingLink link;
    static void SetUpTestSuite() {
        // Path and loaded lines are changed together. Without the clear, texts read earlier from
        // another language file could still answer the lookups of this suite.
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
        g_arrIniLines.clear();
    }
    static void TearDownTestSuite() { g_arrIniLines.clear(); }
    void SetUp() override {
        // Created here and not in the declaration, so the temporary folder already exists when the
        // program object starts.
        app = std::make_unique<CvantrelProApp>();
        app->SetMainWindow(&link);
    }
    // The link is destroyed before the program object, so it has to be detached here or app would
    // be left holding a dangling pointer.
    void TearDown() override { app->SetMainWindow(nullptr); }
};

} // namespace

// Checks the placement first and then the window shape, pixel by pixel, on both sides of each
// edge.
TEST_F(Popups, TopMenuIsABubbleWithCutCornersAnchoredAtItsTopRight) {
    CTopMenuDlg dlg(testsupport::ViewServer());
    // The anchor is set before OnInitDialog(), because the geometry is checked straight after that
    // call.
    dlg.SetAnchor(QPoint(1000, 100));
    dlg.OnInitDialog();
    ASSERT_EQ(dlg.size(), QSize(300, 360)) << "the size of its picture";
    // The anchor is the top right corner: left is 1000 - 300 = 700, and top stays 100.
    EXPECT_EQ(dlg.geometry(), QRect(700, 100, 300, 360));
    // The page sits inside margins of 23 left, 23 top, 34 right and 27 bottom, which leaves 243 by
    // 310 pixels.
    EXPECT_EQ(dlg.View()->geometry(), QRect(23, 23, 300 - 23 - 34, 360 - 23 - 27));

    // Width and height of the window, so the last pixel column is R - 1 and the last row is B - 1.
    const int R = 300, B = 360;
    // Most entries come in neighbouring pairs, one inside and one outside. Away from the pointer
    // the body covers x 8 to 281 and y 7 to 352. At a cut corner the top row starts at x 8 + 3 =
    // 11 and the left column at y 7 + 3 = 10. The diagonal is not a plain distance rule: (9, 8) is
    // inside while (10, 7) is outside, though both are two steps from the corner.
    const struct {
        QPoint p;
        bool in;
    } pixels[] = {
        // The bubble's body and its edges (right and bottom edges are outside).
        {{8, 20}, true},
        {{7, 20}, false},
        {{R - 19, 20}, true},
        {{R - 18, 20}, false},
        {{100, 7}, true},
        {{100, 6}, false},
        {{100, B - 8}, true},
        {{100, B - 7}, false},
        // The pointer between y 35 and 55 reaches x R-5 at y 45.
        {{R - 7, 45}, true},
        {{R - 5, 45}, false},
        {{R - 17, 30}, false},
        {{R - 17, 58}, false},
        {{R - 17, 44}, true},
        // Cut corners, c = 3.
        {{8, 7}, false},
        {{8, 9}, false},
        {{8, 10}, true},
        {{10, 7}, false},
        {{11, 7}, true},
        {{9, 8}, true},
        {{R - 21, 7}, false},
        {{R - 22, 7}, true},
        {{R - 19, 9}, false},
        {{R - 19, 10}, true},
        {{8, B - 10}, false},
        {{8, B - 11}, true},
        {{10, B - 8}, false},
        {{11, B - 8}, true},
        {{R - 21, B - 8}, false},
        {{R - 22, B - 8}, true},
        {{R - 19, B - 10}, false},
        {{R - 19, B - 11}, true},
    };
    // The window's own mask is compared with the computed region first, so the probes below hold
    // for the real window as well.
    const QRegion mask = CTopMenuDlg::BubbleRegion(dlg.rect());
    EXPECT_EQ(dlg.mask(), mask);
    for (const auto& px : pixels)
        EXPECT_EQ(mask.contains(px.p), px.in) << px.p.x() << "," << px.p.y();
}

// Losing activation must hide the menu without deleting it, since the same object is shown again
// afterwards.
TEST_F(Popups, TopMenuHidesWhenItLosesActivationAndTheSameWindowShowsAgain) {
    // The QPointer turns null if the window deletes itself, which is how the test tells hidden
    // from destroyed.
    QPointer<CTopMenuDlg> dlg = new CTopMenuDlg(testsupport::ViewServer());
    dlg->SetAnchor(QPoint(600, 20));
    dlg->show();
    dlg->activateWindow();
    // The menu has to be active first, otherwise there would be no loss of activation to react to.
    ASSERT_TRUE(waitUntil([&] { return dlg->isActiveWindow(); }));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    // Activation changes arrive through the event loop, so the result is awaited and not checked
    // at once.
    EXPECT_TRUE(waitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_FALSE(dlg.isNull()) << "hidden, not destroyed";
    dlg->show();
    EXPECT_TRUE(dlg->isVisible());
    // Hiding leaves the window with the test, which therefore deletes it.
    delete dlg.data();
}

// The view counts completed pages and hands over the text on every second one. The placeholder is
// the first, the menu page the second (text sent, counter back to 0), the next load the third
// (counter 1) and the last the fourth (sent again, counter 0).
TEST_F(Popups, RecentFunctionsReachTheMenuPageAfterTheSecondAndFourthCompletedPage) {
    testsupport::FakeWebServer oa;
    // The page scripts report back by requesting images from these two addresses. The replies are
    // empty because only the fact and the target of the request count.
    oa.serve("/got", 200, "", "image/gif");
    oa.serve("/loaded", 200, "", "image/gif");
    oa.serve("/menu.html", 200,
             "<html><body>menu<script>function set_recent_funcs(t) { new Image().src = '/got?t=' + "
             "encodeURIComponent(t); return 'ok'; }"
             "window.addEventListener('load', function () { new Image().src = '/loaded?' + Math.random(); });"
             "</script></body></html>",
             "text/html");
    CTopMenuDlg dlg(testsupport::ViewServer(oa.baseUrl()));
    dlg.SetAnchor(QPoint(700, 10));
    dlg.show();
    CTopMenuView* view = dlg.View();
    // The placeholder has to complete before the next navigation. If it were replaced while
    // loading, it might not count and every later step would be off by one.
    ASSERT_TRUE(waitUntil([&] { return view->HasCompletedDocument(); }, 30000)) << "the placeholder page";
    EXPECT_EQ(view->GetContextMenuMode(), 0);
    view->Navigate2(oa.url("/menu.html"));
    // Set once, after the navigation has been started. The fourth page receives a text too without
    // another call, so the view must keep it after the first delivery.
    view->SetRecentFuncs(QStringLiteral("通知,流程&审批"));
    ASSERT_TRUE(waitUntil([&] { return oa.countFor("/got") == 1; }, 30000));
    // The comma and the ampersand become %2C and %26 and the Chinese characters become UTF-8
    // escapes. An exact match shows that the text came through the script call unchanged.
    const QString expected = QStringLiteral("/got?t=") + QUrl::toPercentEncoding(QStringLiteral("通知,流程&审批"));
    bool found = false;
    for (const auto& r : oa.requests())
        found = found || QString::fromStdString(r.target) == expected;
    EXPECT_TRUE(found) << expected.toStdString();

    view->Navigate2(oa.url("/menu.html"));
    // The counter is the signal that the third page has completed, because that page makes no /got
    // request to wait for.
    ASSERT_TRUE(waitUntil([&] { return view->PageCounter() == 1; }, 30000));
    EXPECT_EQ(oa.countFor("/got"), 1) << "nothing after the third page";
    view->Navigate2(oa.url("/menu.html"));
    EXPECT_TRUE(waitUntil([&] { return oa.countFor("/got") == 2; }, 30000));
    EXPECT_EQ(view->PageCounter(), 0);
}

// Numbers go from the page's text through OnSelectSkin() into m_skin, and a positive one also
// makes the choice post a message to the main window.
TEST_F(Popups, SkinChoiceKeepsTheNumberAndReportsOnlyARealSkin) {
    SkinChoice choice(link.EventTarget());
    CHtmlSelectSkin view(testsupport::ViewServer(), nullptr, &choice);
    const struct {
        QString text;
        int kept;
        // A running total over the table, not a count per case: after "-3" it is still 1 from
        // "12", and "32" raises it to 2.
        int posts;
    } cases[] = {{"0", 0, 0}, {"x", 0, 0}, {"", 0, 0}, {"12", 12, 1}, {"-3", 0, 1}, {"32", 32, 2}};
    // One choice object serves all cases, so "-3" after "12" also shows that an unusable number
    // resets the kept one to 0.
    for (const auto& c : cases) {
        view.OnSelectSkin(c.text);
        // The report is posted, so the queue has to run before the link can have recorded it.
        QCoreApplication::processEvents();
        EXPECT_EQ(choice.m_skin, c.kept) << c.text.toStdString();
        EXPECT_EQ(link.sent.size(), c.posts) << c.text.toStdString();
    }
    ASSERT_EQ(link.sent.size(), 2);
    EXPECT_EQ(link.sent[0].msg, WM_APP_EVENT);
    EXPECT_EQ(link.sent[0].w, NOTIFY_SKIN_CHOSEN);
    // The message carries the address of the choice, not the skin number. The receiver has to read
    // the number from the object, which must therefore still exist by then.
    EXPECT_EQ(link.sent[0].l, reinterpret_cast<intptr_t>(&choice));
}

TEST_F(Popups, SkinViewTellsItsPopupWhenThePageLosesTheFocus) {
    // Counts the focus reports only. The skin number plays no part in this test.
    struct Chooser : SkinChooser {
        int lost = 0;
        void OnSkinChosen(int) override {}
        void OnViewFocusLost() override { ++lost; }
    } chooser;
    QWidget host;
    host.resize(330, 240);
    // CreateFromStatic() finds this label by its id 1001 and uses it as the place for the view, so
    // the label needs its geometry and id beforehand.
    auto* place = new QLabel(&host);
    place->setGeometry(0, 0, 330, 200);
    platform::SetDlgItemId(place, 1001);
    auto* view = new CHtmlSelectSkin(testsupport::ViewServer(), &host, &chooser);
    ASSERT_TRUE(view->CreateFromStatic(1001, &host));
    auto* other = new QLineEdit(&host);
    other->setGeometry(0, 205, 330, 30);
    host.show();
    host.activateWindow();
    // Qt gives keyboard focus only to widgets of the active window, so the focus steps below
    // depend on this.
    ASSERT_TRUE(waitUntil([&] { return host.isActiveWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return view->HasCompletedDocument(); }, 30000));
    // A web view normally hands its focus to an inner widget. That widget must be used where it
    // exists, because hasFocus() is true only for the widget that really holds the focus.
    QWidget* page = view->WebView()->focusProxy() ? view->WebView()->focusProxy() : view->WebView();
    page->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->hasFocus(); }));
    // Gaining the focus must not be reported, which makes 0 the starting point for the check
    // below.
    EXPECT_EQ(chooser.lost, 0);
    other->setFocus();
    EXPECT_TRUE(waitUntil([&] { return chooser.lost == 1; }));
}

// Loads the built-in skin page in a real view and clicks its elements by script, so the whole way
// from page to SkinChoice is covered.
TEST_F(Popups, SkinPageShowsEightPicturesAndTwentyFourColoursThatReportTheirNumber) {
    SkinChoice choice(link.EventTarget());
    QWidget host;
    host.resize(330, 200);
    auto* place = new QLabel(&host);
    place->setGeometry(0, 0, 330, 200);
    platform::SetDlgItemId(place, 1001);
    auto* view = new CHtmlSelectSkin(testsupport::ViewServer(), &host, &choice);
    ASSERT_TRUE(view->CreateFromStatic(1001, &host));
    host.show();
    ASSERT_TRUE(waitUntil([&] { return view->HasCompletedDocument(); }, 30000));
    EXPECT_EQ(view->GetContextMenuMode(), 0);
    EXPECT_TRUE(waitUntil([&] {
        // An image that failed to load can also count as complete, so the natural width of 64 is
        // what proves that the picture arrived.
        return evalJs(view, "Array.from(document.images).filter(i => i.complete && i.naturalWidth == 64).length")
                   .toInt() == 8;
    }));
    EXPECT_EQ(evalJs(view, "document.querySelectorAll('.swatch').length").toInt(), 24);
    EXPECT_EQ(evalJs(view, "document.querySelectorAll('.pair').length").toInt(), 12);
    // The trailing 1 gives the script a plain result to return, because click() itself yields
    // undefined.
    evalJs(view, "document.querySelector('[data-skin=\"12\"]').click(); 1");
    EXPECT_TRUE(waitUntil([&] { return choice.m_skin == 12; }));
    // The click lands on the picture inside the element that carries the number, so it has to
    // bubble up to be understood.
    evalJs(view, "document.querySelector('[data-skin=\"3\"] img').click(); 1");
    EXPECT_TRUE(waitUntil([&] { return choice.m_skin == 3; }));
}

// The dialog blocks in exec(), so its checks and clicks run from a timer inside that loop. What
// the link opened is examined afterwards.
TEST_F(Popups, VersionNoticeShowsItsTextsAndTheServersDownloadLink) {
    QStringList opened;
    auto savedOpener = CHyperlink::Opener();
    // The opener is shared by all hyperlinks. Replacing it records the target and keeps a real
    // browser from starting, and the saved one is put back at the end.
    CHyperlink::Opener() = [&](const QString& target) {
        opened << target;
        return true;
    };
    CVersionErr dlg(QStringLiteral("http://oa.example:8080/"));
    // Queued before exec() with no delay, so it fires as soon as the dialog's loop runs. Using the
    // dialog as context drops the call if the dialog is gone.
    QTimer::singleShot(0, &dlg, [&] {
        const int W = dlg.width(), H = dlg.height();
        EXPECT_EQ(dlg.m_title, CQNUtility::GetLangString("VERSIONERR_TITLE", "Not found"));
        // The fixed text proves that the language file was really read. Without the file both
        // sides of the check above would be "Not found" and still agree.
        EXPECT_EQ(dlg.m_title, QStringLiteral("错误提示"));
        const struct {
            int id;
            const char* key;
        } texts[] = {{CVersionErr::kTextId1, "VERSIONERR_TEXT1"},
                     {CVersionErr::kTextId2, "VERSIONERR_TEXT2"},
                     {CVersionErr::kTextId3, "VERSIONERR_DOWNLOAD"}};
        for (const auto& t : texts) {
            auto* label = qobject_cast<QLabel*>(platform::DlgItem(&dlg, t.id));
            ASSERT_NE(label, nullptr) << t.key;
            EXPECT_EQ(label->text(), CQNUtility::GetLangString(t.key, "Not found"));
        }
        EXPECT_EQ(static_cast<QLabel*>(platform::DlgItem(&dlg, CVersionErr::kTextId3))->text(),
                  QStringLiteral("即时通讯服务端最新版本下载页面："));
        // The server address ends in a slash and the link must contain just one at the join.
        EXPECT_EQ(dlg.Link()->text(), "http://oa.example:8080/vantrel/download/imserver");
        EXPECT_EQ(dlg.OkButton()->geometry(), QRect(W - 90, H - 27, 69, 21));
        EXPECT_EQ(dlg.OkButton()->text(), QStringLiteral("确定"));
        EXPECT_EQ(dlg.CaptionButtonX(1), -1) << "no maximise button";
        // The link is clicked first, because the OK button ends the dialog.
        QTest::mouseClick(dlg.Link(), Qt::LeftButton);
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), IDOK);
    EXPECT_EQ(opened, QStringList({"http://oa.example:8080/vantrel/download/imserver"}));
    CHyperlink::Opener() = savedOpener;
}

// Pictures for a person to look at: the navigation window (share toolbar shown), the top menu
// and the version notice, in both languages. Only with VANTREL_SCREENSHOTS=<folder>, best under
// xvfb-run with QT_QPA_PLATFORM=xcb.
TEST_F(Popups, Screenshots) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    testsupport::FakeWebServer oa;
    oa.serve("/page.html", 200,
             "<html><head><meta charset=\"utf-8\"><title>通知公告 - 办公平台</title></head>"
             "<body style=\"font-family:sans-serif;margin:24px\"><h2>通知公告</h2><p>关于年终总结会议的通知：请各部门"
             "于周五前提交材料。</p><p>Meeting notes are in the shared folder.</p></body></html>",
             "text/html; charset=utf-8");
    oa.serve("/menu.html", 200,
             "<html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;font:13px sans-serif;"
             "background:transparent\"><div style=\"padding:8px;color:#1f5fa8\"><b>常用功能</b>"
             "<ul id=\"r\" style=\"padding-left:18px;line-height:22px\"></ul><b>全部功能</b><ul "
             "style=\"padding-left:18px;line-height:22px\"><li>公文流转</li><li>日程安排</li><li>工作日志</li>"
             "<li>任务中心</li></ul></div><script>function set_recent_funcs(t){var u=document.getElementById('r');"
             "u.innerHTML='';t.split(',').forEach(function(x){var li=document.createElement('li');li.textContent=x;"
             "u.appendChild(li);});}</script></body></html>",
             "text/html; charset=utf-8");
    app->m_setup.m_oaServer = oa.baseUrl();
    // Makes OpenWebPageWindow() below create real navigation windows with this program object's
    // services.
    testsupport::WebPageWindows windows(WebPageDlgMaker(WebPageServicesOf(*app)));
    auto save = [&](QWidget* w, const QString& name) {
        const QPixmap shot = testsupport::ScreenShotOf(w, 300);
        EXPECT_TRUE(shot.save(out + "/" + name));
    };
    // Each pass switches the language file and drops the loaded lines, so windows created inside
    // it take their texts from the new file.
    for (const QString& lang : {QStringLiteral("chs"), QStringLiteral("eng")}) {
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_%1.ini").arg(lang);
        g_arrIniLines.clear();
        {
            // The window deletes itself after closing, so it is held by a QPointer and not owned
            // here.
            QPointer<CWebPageDlg> nav =
                dynamic_cast<CWebPageDlg*>(CQNUtility::OpenWebPageWindow(oa.url("/page.html"), 1, 0, 900, 640, 0, 1));
            ASSERT_TRUE(nav);
            nav->move(40, 40);
            ASSERT_TRUE(waitUntil([&] { return nav->Caption().startsWith(QStringLiteral("通知")); }, 30000));
            save(nav, QStringLiteral("navigation_%1.png").arg(lang));
            platform::sendMessage(nav, WM_WEBPAGE_SHARE, 0, 0, platform::makePayload(QStringLiteral("年终 总结")));
            save(nav, QStringLiteral("navigation_share_%1.png").arg(lang));
            nav->OnCloseWindow();
            // Deferred deletion normally waits for an event loop to take over. Forcing it here
            // removes the window before the next pass changes the language.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        {
            CTopMenuDlg menu(app->Views());
            menu.SetAnchor(QPoint(500, 40));
            menu.show();
            ASSERT_TRUE(waitUntil([&] { return menu.View()->HasCompletedDocument(); }, 30000));
            // The placeholder was the first completed page, so this one is the second and receives
            // the recent functions.
            menu.View()->Navigate2(oa.url("/menu.html"));
            menu.View()->SetRecentFuncs(QStringLiteral("通知公告,邮件,审批"));
            ASSERT_TRUE(waitUntil(
                [&] {
                    // The list does not exist until the menu page has replaced the placeholder,
                    // hence the fallback to 0. Three entries match the three names separated by
                    // commas above.
                    return evalJs(menu.View(),
                                  "document.getElementById('r') ? document.getElementById('r').children.length : 0")
                               .toInt() == 3;
                },
                30000));
            save(&menu, QStringLiteral("top_menu_%1.png").arg(lang));
        }
        {
            CVersionErr dlg(QStringLiteral("http://oa.example:8080/"));
            // The picture has to be taken while exec() is running, and done() then lets the loop
            // move on.
            QTimer::singleShot(0, &dlg, [&] {
                save(&dlg, QStringLiteral("version_notice_%1.png").arg(lang));
                dlg.done(IDOK);
            });
            dlg.exec();
        }
    }
    // The suite sets its language only once, so the English file of the last pass must not stay
    // behind for tests that run later.
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    g_arrIniLines.clear();
}
