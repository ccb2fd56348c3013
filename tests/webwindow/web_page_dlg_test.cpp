// The navigation web window: its sizes, reading mode, dragging, title, share toolbar and closing,
// with screens the tests choose and real pages from the fake OA web server.

#include "app/app.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_web_page.h"
#include "core/view_messages.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "support/web_page_windows.h"
#include "tests/webview/browser_test_util.h"
#include "webview/web_html_view.h"
#include "webwindow/web_page_dlg.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// A window on a screen of the test's choosing.
class ScreenedDlg : public CWebPageDlg {
public:
    explicit ScreenedDlg(WebPageServices services) : CWebPageDlg(std::move(services)) {}
    // A full HD screen with 40 pixels at the bottom taken by a panel. Tests that need other values
    // assign them before Create(), so the first layout already uses them.
    QRect screen{0, 0, 1920, 1080};
    QRect work{0, 0, 1920, 1040};
    QRect ScreenRect() const override { return screen; }
    QRect WorkArea() const override { return work; }
};

// Plays the main window and records each message together with its text payload, since the share
// commands carry the text to be shared.
class PageLink : public MainWindowLink {
public:
    struct Sent {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
        QString text;
    };
    class Target : public platform::MessageObject {
    public:
        explicit Target(PageLink* o) : owner(o) {}
        intptr_t onMessage(platform::Message& m) override {
            // The pointer is null when a message carries no string, which is stored as an empty
            // text. Otherwise the string is copied, so that the record does not depend on the
            // message's lifetime.
            const QString* t = m.valueAs<QString>();
            owner->sent.append({m.msg, m.wParam, m.lParam, t ? *t : QString()});
            return 0;
        }
        PageLink* owner;
    };
    QObject* EventTarget() override { return &target; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return nullptr; }
    Target target{this};
    QList<Sent> sent;
    // Looks at message and wParam together, because different notifications share WM_APP_EVENT and
    // differ only in wParam.
    int count(uint32_t msg, uintptr_t w) const {
        int n = 0;
        for (const Sent& s : sent)
            n += s.msg == msg && s.w == w ? 1 : 0;
        return n;
    }
};

// Gives each test its own program object and recording link. The link is declared last and so
// destroyed first, which is why TearDown() has to detach it.
struct WebPageDlg : ::testing::Test {
    testsupport::TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app;
    PageLink link;
    static void SetUpTestSuite() {
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_eng.ini");
        g_arrIniLines.clear();
    }
    void SetUp() override {
        app = std::make_unique<CvantrelProApp>();
        app->SetMainWindow(&link);
    }
    // The main window is detached first, so windows that die here can no longer reach the link.
    // Pending deletions then run while the program object, whose services those windows use, still
    // exists.
    void TearDown() override {
        app->SetMainWindow(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Delivers posted messages and other waiting events. It does not stand for deferred deletion,
    // which the tests trigger separately with sendPostedEvents().
    static void settle() { QCoreApplication::processEvents(); }
    // The application's, as the program's start gives them.
    WebPageServices services() { return WebPageServicesOf(*app); }
};

} // namespace

TEST_F(WebPageDlg, StartsAt950By700OrAsLargeAsASmallScreen) {
    // Width and height both decide. 900 by 640 still gets the standard 950 by 700, 899 by 800 is
    // too narrow, and 1024 by 600 is too low. The last two get a window exactly as large as the
    // screen.
    const struct {
        QRect screen;
        QSize size;
    } cases[] = {
        {{0, 0, 1920, 1080}, {950, 700}},
        {{0, 0, 900, 640}, {950, 700}},
        {{0, 0, 1024, 600}, {1024, 600}},
        {{0, 0, 899, 800}, {899, 800}},
    };
    for (const auto& c : cases) {
        ScreenedDlg dlg(services());
        // Both rectangles must be in place before Create(), which picks the starting size.
        dlg.screen = c.screen;
        dlg.work = c.screen;
        dlg.Create();
        EXPECT_EQ(dlg.size(), c.size) << c.screen.width() << "x" << c.screen.height();
        EXPECT_EQ(dlg.Caption(), CQNUtility::GetLangString("WEBPAGE_CAPTION", "Not found"));
        EXPECT_FALSE(dlg.ShareToolbarShown());
    }
}

// Follows one window through a page's resize request in its normal state, with a fixed size
// stored, and while maximised.
TEST_F(WebPageDlg, ResizeKeepsTheCornerIsIgnoredWhileMaximisedAndTheFixedSizeWins) {
    ScreenedDlg dlg(services());
    dlg.Create();
    dlg.move(30, 40);
    // The numbers are the size wanted for the page. The window adds 50 to the width and 60 to the
    // height, so 500 by 300 becomes 550 by 360, and the top left corner stays.
    platform::sendMessage(&dlg, WM_WEBPAGE_RESIZE, 500, 300);
    EXPECT_EQ(dlg.geometry(), QRect(30, 40, 550, 360));

    // With this flag set the request only triggers the resize. Its 500 by 300 is dropped and the
    // stored 640 by 480 gives 690 by 540.
    dlg.m_customSize = 1;
    dlg.m_width = 640;
    dlg.m_height = 480;
    platform::sendMessage(&dlg, WM_WEBPAGE_RESIZE, 500, 300);
    EXPECT_EQ(dlg.geometry(), QRect(30, 40, 690, 540)) << "the stored size replaces the page's";

    dlg.show();
    dlg.OnMaximize();
    ASSERT_TRUE(dlg.m_maximised);
    const QRect maximised = dlg.geometry();
    // The ignored request must leave no trace in the normal rectangle either, which the restore
    // below confirms.
    platform::sendMessage(&dlg, WM_WEBPAGE_RESIZE, 200, 200);
    EXPECT_EQ(dlg.geometry(), maximised);
    // OnMaximize() is a toggle, so this second call restores the window.
    dlg.OnMaximize();
    EXPECT_EQ(dlg.geometry(), QRect(30, 40, 690, 540));
}

TEST_F(WebPageDlg, ShareRowIsCentredOrStartsAt20) {
    ScreenedDlg dlg(services());
    dlg.Create();
    // The widths add up to 627, the number used for centring below.
    const int widths[7] = {91, 89, 89, 89, 89, 89, 91};
    for (int w : {950, 627, 600}) {
        dlg.resize(w, 500);
        // Qt holds back resize events for a hidden widget, so the layout is called directly.
        dlg.LayoutContent();
        // A window 950 wide gives (950 - 627) / 2 = 161. At exactly 627 the margin is 0 and at 600
        // it is negative, and both fall back to 20.
        int x = (w - 627) / 2 > 0 ? (w - 627) / 2 : 20;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(dlg.ShareButton(i)->geometry(), QRect(x, 0, widths[i], 29)) << w << " " << i;
            x += widths[i];
        }
    }
}

// Reading mode takes top and height from the work area but keeps the window's width. A second
// toggle must bring back the exact rectangle.
TEST_F(WebPageDlg, ReadingModeFillsTheWorkAreaHeightAndTogglesBack) {
    const struct {
        QRect work;
        int y, h;
    } cases[] = {
        {{0, 0, 1920, 1040}, 0, 1040},   // panel at the bottom
        {{0, 40, 1920, 1040}, 40, 1040}, // panel at the top
        {{60, 0, 1860, 1080}, 0, 1080},  // panel at the left
        {{0, 0, 1920, 1080}, 0, 1080},   // no panel
    };
    for (const auto& c : cases) {
        ScreenedDlg dlg(services());
        dlg.work = c.work;
        dlg.Create();
        // Differs from the reading position in left, top and height, so a restore that missed one
        // of these would show.
        dlg.setGeometry(100, 120, 950, 700);
        dlg.ToggleReadingMode();
        EXPECT_TRUE(dlg.ReadingMode());
        // The window is centred on the screen and not on the work area. With a panel at the left,
        // x is still (1920 - 950) / 2 = 485.
        EXPECT_EQ(dlg.geometry(), QRect((1920 - 950) / 2, c.y, 950, c.h)) << c.work.top() << " " << c.work.left();
        dlg.ToggleReadingMode();
        EXPECT_FALSE(dlg.ReadingMode());
        EXPECT_EQ(dlg.geometry(), QRect(100, 120, 950, 700));
    }
}

// Reading mode and maximised state must never hold together, and both must lead back to one normal
// rectangle. Each way of maximising is tried from reading mode, then the reverse order.
TEST_F(WebPageDlg, MaximisingInReadingModeRestoresFirst) {
    ScreenedDlg dlg(services());
    dlg.Create();
    dlg.show();
    dlg.setGeometry(100, 120, 950, 700);
    dlg.ToggleReadingMode();
    // Command 11200 toggles like the button: sent once it maximises, sent again it restores.
    platform::sendMessage(&dlg, platform::WM_COMMAND, 11200);
    EXPECT_TRUE(dlg.m_maximised);
    EXPECT_FALSE(dlg.ReadingMode());
    platform::sendMessage(&dlg, platform::WM_COMMAND, 11200);
    EXPECT_FALSE(dlg.m_maximised);
    // The place before reading mode has to survive. If maximising had stored the reading
    // rectangle, the window would come back tall and centred.
    EXPECT_EQ(dlg.geometry(), QRect(100, 120, 950, 700)) << "back to the place before reading mode";

    // The caption's maximise button and a double click on the caption restore first as well.
    for (bool doubleClick : {false, true}) {
        dlg.ToggleReadingMode();
        ASSERT_TRUE(dlg.ReadingMode());
        // A few pixels inside the maximise button, found through CaptionButtonX() so that the test
        // follows the button's real position.
        const QPoint maxButton(dlg.CaptionButtonX(1) + 5, 5);
        if (doubleClick) {
            QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(300, 10));
        } else {
            QTest::mousePress(&dlg, Qt::LeftButton, {}, maxButton);
            QTest::mouseRelease(&dlg, Qt::LeftButton, {}, maxButton);
        }
        EXPECT_TRUE(dlg.m_maximised) << doubleClick;
        EXPECT_FALSE(dlg.ReadingMode()) << doubleClick;
        // Restores the window so that the next pass, and the part after the loop, start from the
        // same normal rectangle.
        dlg.OnMaximize();
        EXPECT_EQ(dlg.geometry(), QRect(100, 120, 950, 700)) << doubleClick;
    }

    // Reading mode from the maximised state leaves it first and keeps the normal rectangle.
    dlg.OnMaximize();
    dlg.ToggleReadingMode();
    EXPECT_FALSE(dlg.m_maximised);
    // The saved rectangle must be the normal one and not the maximised one, or leaving reading
    // mode would end in a window of screen size.
    EXPECT_EQ(dlg.SavedRect(), QRect(100, 120, 950, 700));
}

// With the flag at 0 the whole window acts as caption, except a block 187 wide and 20 high at the
// top right. The test checks the answer for single points and then the effect on real mouse
// presses.
TEST_F(WebPageDlg, HitTestFlagZeroDragsFromOutsideTheTopRightCorner) {
    ScreenedDlg dlg(services());
    dlg.Create();
    dlg.setGeometry(100, 100, 950, 700);
    const int W = 950;
    // For a width of 950 the block starts at x 763, so 763 is excluded and 762 drags. Row 19 is
    // its last row, and row 20 drags again.
    const struct {
        QPoint p;
        int flag0;
    } points[] = {
        {{W - 187, 0}, 0},        {{W - 1, 19}, 0},      {{W - 188, 0}, HTCAPTION},
        {{W - 1, 20}, HTCAPTION}, {{1, 300}, HTCAPTION}, {{500, 699}, HTCAPTION},
    };
    for (const auto& pt : points) {
        dlg.SetNormalHitTest(1);
        // With the flag at 1 all these points give 0, so none of them drags the window.
        EXPECT_EQ(dlg.OnNcHitTest(pt.p), 0) << pt.p.x() << "," << pt.p.y();
        dlg.SetNormalHitTest(0);
        EXPECT_EQ(dlg.OnNcHitTest(pt.p), pt.flag0) << pt.p.x() << "," << pt.p.y();
    }
    // On the left edge a press normally starts resizing; with the flag at 0 it moves the window.
    dlg.show();
    dlg.SetNormalHitTest(1);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(1, 300));
    // Timer 4 runs while an edge is being dragged to resize, which makes it the sign that resizing
    // has begun.
    EXPECT_TRUE(dlg.IsTimerRunning(4));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(1, 300));
    EXPECT_FALSE(dlg.IsTimerRunning(4));
    dlg.SetNormalHitTest(0);
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(1, 300));
    EXPECT_FALSE(dlg.IsTimerRunning(4));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(1, 300));
}

// Uses the real server so that clicks in the title bar and typed addresses end in navigations that
// can be observed.
TEST_F(WebPageDlg, TitleBarButtonsHoverAndLeadToTheOaMainPageAndReadingMode) {
    testsupport::FakeWebServer oa;
    oa.serve("/theme/classic", 200, "<html><body>main</body></html>", "text/html");
    // The extra slash checks that the main page address is joined without doubling it, as the
    // expected address has just one.
    app->m_setup.m_oaServer = oa.baseUrl() + "/";
    ScreenedDlg dlg(services());
    dlg.Create();
    dlg.setGeometry(100, 120, 950, 700);
    dlg.show();
    // The two buttons touch: the main page button covers x 792 to 820 and the reading button
    // starts at 821.
    ASSERT_EQ(dlg.ReadingButtonRect(), QRect(950 - 129, 0, 29, 20));
    ASSERT_EQ(dlg.MainPageButtonRect(), QRect(950 - 158, 0, 29, 20));

    const QPoint reading = dlg.ReadingButtonRect().center();
    // The real cursor is placed as well as sending the event, so that a check of the actual
    // pointer position agrees with the hover.
    QCursor::setPos(dlg.mapToGlobal(reading));
    QMouseEvent move(QEvent::MouseMove, QPointF(reading), QPointF(dlg.mapToGlobal(reading)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dlg, &move);
    EXPECT_TRUE(dlg.ReadingHover());
    EXPECT_FALSE(dlg.MainPageHover());
    // Only the cursor is moved and the test sends no event of its own, so the end of the hover is
    // awaited.
    QCursor::setPos(dlg.mapToGlobal(QPoint(400, 300)));
    EXPECT_TRUE(waitUntil([&] { return !dlg.ReadingHover(); }));

    QTest::mouseClick(&dlg, Qt::LeftButton, {}, reading);
    EXPECT_TRUE(dlg.ReadingMode());
    // The rectangle is read again, because reading mode has changed the window in the meantime.
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, dlg.ReadingButtonRect().center());
    EXPECT_FALSE(dlg.ReadingMode());

    // The first document has to be complete, so that its late arrival cannot get mixed up with the
    // navigation started next.
    ASSERT_TRUE(waitUntil([&] { return dlg.PageView()->HasCompletedDocument(); }, 30000));
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, dlg.MainPageButtonRect().center());
    EXPECT_TRUE(waitUntil([&] { return dlg.GetLocationURL() == oa.url("/theme/classic"); }, 30000))
        << dlg.GetLocationURL().toStdString();

    // The address box starts with the page's address and goes where the user typed.
    QString shown;
    // The box is one shared function for all windows. It is replaced so that no modal dialog
    // blocks the test, and restored at the end.
    const CWebPageDlg::TextAsker savedBox = CWebPageDlg::UrlBox();
    oa.serve("/typed.html", 200, "<html><body>typed</body></html>", "text/html");
    // The text goes both ways: on entry it holds the current address, on return the one to open.
    // Returning true accepts it and false cancels.
    CWebPageDlg::UrlBox() = [&](QWidget*, QString& text) {
        shown = text;
        text = oa.url("/typed.html");
        return true;
    };
    platform::sendMessage(&dlg, platform::WM_COMMAND, CWebPageDlg::ID_JUMP_TO_ADDRESS);
    EXPECT_EQ(shown, oa.url("/theme/classic"));
    EXPECT_TRUE(waitUntil([&] { return dlg.GetLocationURL() == oa.url("/typed.html"); }, 30000));
    CWebPageDlg::UrlBox() = [](QWidget*, QString&) { return false; };
    platform::sendMessage(&dlg, platform::WM_COMMAND, CWebPageDlg::ID_JUMP_TO_ADDRESS);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.GetLocationURL(), oa.url("/typed.html")) << "cancel changes nothing";
    CWebPageDlg::UrlBox() = savedBox;
}

// Blanks become plus signs, so a typed plus has to be escaped as %2B to stay distinct. Characters
// with a meaning in a query, such as & and #, are escaped too, and line breaks vanish without
// leaving a blank.
TEST_F(WebPageDlg, WebSearchEscapesTheTextAsUtf8WithBlanksAsPlus) {
    const QString base = QString::fromLatin1(CWebPageDlg::kWebSearch);
    const struct {
        QString text, query;
    } cases[] = {
        {"two words", "two+words"},   {"a&b=c#d", "a%26b%3Dc%23d"},
        {"1+1 ?", "1%2B1+%3F"},       {"中文 词", "%E4%B8%AD%E6%96%87+%E8%AF%8D"},
        {"line\r\nnext", "linenext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWebPageDlg::WebSearchUrl(c.text), base + c.query) << c.text.toStdString();
}

// Goes through the toolbar's life: shown for an address, hidden by a click in the page, shown for
// plain text, and then its buttons.
TEST_F(WebPageDlg, ShareToolbarShowsForATextAndItsButtonsReachTheMainWindow) {
    ScreenedDlg dlg(services());
    dlg.Create();
    // Posted instead of sent, so the text must survive in the payload until settle() delivers it.
    platform::postMessage(&dlg, WM_WEBPAGE_SHARE, 0, 0, platform::makePayload(QStringLiteral("http://a.test/x")));
    settle();
    EXPECT_TRUE(dlg.ShareToolbarShown());
    // An address sets the link flag, and the second button then has a different caption than for
    // ordinary text.
    EXPECT_EQ(dlg.LinkFlag(), 1);
    EXPECT_EQ(dlg.ShareButton(1)->text(), CQNUtility::GetLangString("SHARE_TOOLBAR2_URL", "Not found"));
    platform::sendMessage(&dlg, WM_WEBPAGE_CLICKED);
    EXPECT_FALSE(dlg.ShareToolbarShown());

    platform::sendMessage(&dlg, WM_WEBPAGE_SHARE, 0, 0, platform::makePayload(QStringLiteral("a & b")));
    EXPECT_EQ(dlg.LinkFlag(), 0);
    EXPECT_EQ(dlg.ShareButton(1)->text(), CQNUtility::GetLangString("SHARE_TOOLBAR2", "Not found"));
    // The text is also kept in the program object, so it is available beyond this window.
    EXPECT_EQ(app->m_forwardText, "a & b");

    // Button 2 opens the search in a window that tells the main window when it closes.
    struct Opened {
        QString url;
        int notify, w, h;
    };
    QList<Opened> opened;
    // Creates no real window. It only notes the address together with the fields set on it by the
    // time Navigate() is called.
    struct Rec : IWebPageWindow {
        QList<Opened>* list;
        QString url;
        void Create() override {}
        void DestroyWindow() override {}
        QString GetLocationURL() const override { return url; }
        void Relayout(int, int) override {}
        void BringToForeground() override {}
        void ShowWindow(int) override {}
        void Restore() override {}
        void Navigate(const QString& u) override { list->append({u, m_notifyOnClose, m_width, m_height}); }
        void Maximise() override {}
    };
    // Owns the windows, as the factory hands out plain pointers. It has to live as long as anyone
    // may use them.
    std::vector<std::unique_ptr<Rec>> made;
    CQNUtility::SetWebPageWindowFactory([&] {
        made.push_back(std::make_unique<Rec>());
        made.back()->list = &opened;
        return made.back().get();
    });
    QTest::mouseClick(dlg.ShareButton(1), Qt::LeftButton);
    // The factory refers to local variables of this test, so it must not stay registered after
    // they are gone.
    CQNUtility::SetWebPageWindowFactory(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].url, CWebPageDlg::WebSearchUrl("a & b"));
    EXPECT_EQ(opened[0].notify, 1);

    // Button 3 is left for last because it opens the share box, which has to be replaced first.
    for (int i : {2, 4, 5, 6})
        QTest::mouseClick(dlg.ShareButton(i), Qt::LeftButton);
    const CWebPageDlg::TextAsker savedBox = CWebPageDlg::ShareBox();
    CWebPageDlg::ShareBox() = [](QWidget*, QString& text) {
        text += QStringLiteral(" edited");
        return true;
    };
    QTest::mouseClick(dlg.ShareButton(3), Qt::LeftButton);
    CWebPageDlg::ShareBox() = savedBox;
    settle();
    // Five messages for five clicks: the search button opened its window without sending anything
    // to the main window.
    ASSERT_EQ(link.sent.size(), 5);
    // In order of clicking, not of position: buttons 2, 4, 5 and 6 give 20068 to 20071, and button
    // 3 gives 20072.
    const uintptr_t order[] = {20068, 20069, 20070, 20071, 20072};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(link.sent[i].msg, WM_TOPMENU_CMD);
        EXPECT_EQ(link.sent[i].w, order[i]);
    }
    // What the user changed in the box is what gets sent, not the text the toolbar was opened
    // with.
    EXPECT_EQ(link.sent[4].text, "a & b edited");
}

// Closes the same window in three ways at once. However many requests arrive, it may report at
// most once, and only when asked to.
TEST_F(WebPageDlg, ClosingTellsTheMainWindowOnceAndDeletesTheWindow) {
    for (int notify : {0, 1}) {
        link.sent.clear();
        QPointer<ScreenedDlg> dlg = new ScreenedDlg(services());
        dlg->m_notifyOnClose = notify;
        dlg->Create();
        dlg->show();
        // Taken while the window is alive, because the QPointer is null by the time the number is
        // compared.
        const intptr_t id = reinterpret_cast<intptr_t>(static_cast<CWebPageDlg*>(dlg.data()));
        // This message is still waiting in the queue when the two direct calls close the window,
        // so settle() delivers it to a window that is already closed.
        platform::postMessage(dlg.data(), WM_CLOSE);
        dlg->close();
        dlg->OnCloseWindow();
        settle();
        // Closing only schedules the deletion. It is carried out here, so that the pointer can be
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dlg.isNull());
        // The flag doubles as the expected count: 0 means silent, 1 means a single report.
        EXPECT_EQ(link.count(WM_APP_EVENT, NOTIFY_WEB_PAGE_CLOSED), notify);
        if (notify) {
            EXPECT_EQ(link.sent[0].l, id);
        }
    }
    EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 0u);
}

// The shortcut must work wherever the keyboard focus is. Keys typed into the page go to the web
// view's inner widget and have to find their way to the window.
TEST_F(WebPageDlg, ControlWClosesFromTheWindowAndFromThePage) {
    for (bool fromPage : {false, true}) {
        QPointer<ScreenedDlg> dlg = new ScreenedDlg(services());
        dlg->Create();
        dlg->show();
        QWidget* target = dlg.data();
        if (fromPage) {
            ASSERT_TRUE(waitUntil([&] { return dlg->PageView()->HasCompletedDocument(); }, 30000));
            // The focus proxy is the widget that really receives the keys. The view itself is used
            // only when it has none.
            target = dlg->PageView()->WebView()->focusProxy() ? dlg->PageView()->WebView()->focusProxy()
                                                              : dlg->PageView()->WebView();
        }
        QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] {
            // Deletion is forced inside the condition, because the window may close only after
            // some rounds of waiting.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dlg.isNull();
        })) << fromPage;
    }
}

// Follows a window made by the normal opener from its creation through the page title to its
// closing report.
TEST_F(WebPageDlg, OpenerMakesARealWindowThatTakesThePageTitleAsPlainText) {
    testsupport::FakeWebServer oa;
    // HTML turns &amp;amp; into a plain ampersand but keeps tags in a title as text, so the
    // caption must show the <b> literally and not as formatting.
    const std::string title = "<b>Report</b> &amp; list";
    oa.serve("/page.html", 200, "<html><head><title>" + title + "</title></head><body>x</body></html>", "text/html");
    app->m_setup.m_oaServer = oa.baseUrl();
    IWebPageWindow* w = nullptr;
    {
        // The helper is needed only while the opener creates the window. The window itself lives
        // on after this block.
        testsupport::WebPageWindows windows(WebPageDlgMaker(services()));
        w = CQNUtility::OpenWebPageWindow(oa.url("/page.html"), 1, 0, 900, 640, 1, 1);
    }
    auto* dlg = dynamic_cast<CWebPageDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    // The window deletes itself after closing, so this guard is what the wait below checks instead
    // of the plain pointer.
    QPointer<CWebPageDlg> guard(dlg);
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_TRUE(waitUntil([&] { return dlg->Caption() == "<b>Report</b> & list"; }, 30000))
        << dlg->Caption().toStdString();
    EXPECT_EQ(dlg->windowTitle(), "<b>Report</b> & list");
    EXPECT_EQ(dlg->GetLocationURL(), oa.url("/page.html"));
    platform::postMessage(dlg, WM_CLOSE);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    }));
    settle();
    EXPECT_EQ(link.count(WM_APP_EVENT, NOTIFY_WEB_PAGE_CLOSED), 1);
    EXPECT_EQ(CQNUtility::ReusableWebPageWindowCount(), 0u) << "a closed window is never offered for reuse";
}
