// The controls of the message editor and of the windows around it, reached as a person reaches
// them: a clickControl on the control found by its id, then the effect the control is for (a dialog, a
// menu, a panel, the settings, the page of the editor).

#include "chat/chat.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/group_chat.h"
#include "chat/group_panels.h"
#include "chat/history.h"
#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "media/screen_dlg.h"
#include "platform/screen_snapshot.h"
#include "platform/ui.h"
#include "protocol/pack_types.h"
#include "settings/setup.h"
#include "skin/draw_button.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QCursor>
#include <QDeadlineTimer>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::evalJs;

using testsupport::hoverFromAway;
using testsupport::waitUntil;
using F = testsupport::ConversationFixture;

// A language file for the time of a test, so that every text is its own.
class Texts {
public:
    // m_old is filled before the body runs, so it holds the path in force before this object. The
    // destructor goes back to it even if use() has switched files several times in between.
    explicit Texts(const char* file) : m_old(g_strLangFile) { use(file); }
    ~Texts() { use(nullptr); }
    // A null file means the path saved at construction, which is how the destructor undoes the
    // switch. Any other name is looked up in the language directory of the tests.
    void use(const char* file) {
        g_strLangFile = file ? QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/") + QLatin1String(file) : m_old;
        // The lines held so far belong to the previous file, so they are dropped with each change
        // of path; otherwise texts of two languages could mix.
        g_arrIniLines.clear();
    }

private:
    QString m_old;
};

// Overload for the editor's and the history's view, next to the one brought in from testsupport:
// it passes the script on to the web view inside.
QVariant evalJs(CDropHtmlView* view, const QString& script) {
    return testsupport::evalJs(view->WebView(), script);
}

// Runs act on the first widget find gives, as soon as there is one: modal dialogs and menus run
// their own event loop, so the test acts from inside it. Declared after what act uses, so it
// stops first.
class WhenUp {
public:
    // The timer looks every 10 ms from the event loop, including the nested loop of a modal dialog
    // or menu. The object must therefore exist before the click that opens the widget. act runs
    // once at most, and not at all if nothing turns up in time, so a test needs its own flag or
    // result to tell that act ran.
    WhenUp(std::function<QWidget*()> find, std::function<void(QWidget*)> act) {
        QObject::connect(&m_poll, &QTimer::timeout, [this, find, act] {
            QWidget* w = find();
            if (!w && !m_deadline.hasExpired())
                return;
            // Stopped before act, since act may run an event loop of its own, and a timer still
            // running would then call act again on the same widget.
            m_poll.stop();
            if (w)
                act(w);
        });
        m_poll.start(10);
    }

private:
    QTimer m_poll;
    // Counted from the construction of the object, not from the click that follows, so slow steps
    // between the two use up part of the 20 seconds.
    QDeadlineTimer m_deadline{20000};
};

// Gives null while there is no modal widget or while it is of another type, so WhenUp keeps
// waiting for the right one. dynamic_cast works without T having its own Q_OBJECT.
template <typename T> std::function<QWidget*()> modal() {
    return [] { return dynamic_cast<T*>(QApplication::activeModalWidget()); };
}

// Null while no popup is open or the open one is not a menu, which keeps WhenUp polling.
std::function<QWidget*()> popupMenu() {
    return [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
}

// Takes the first action whose text is exactly equal, so the text must come from the language file
// in force. Null if there is none; clickAction reports that as a failure.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Sends a real click to the middle of the item, in the menu's own coordinates, so the menu closes
// and acts as it does for a person. A failed ASSERT leaves only this helper: the calling test runs
// on and has to notice the missing effect itself.
void clickAction(QMenu* menu, QAction* action) {
    ASSERT_TRUE(action);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

// A hidden control counts as a failure, because a person could not click it, though QTest would
// deliver the event anyway. As in clickAction, the ASSERTs return from the helper and not from the
// test. The click may not return until a dialog or menu it opens has closed.
void clickControl(QWidget* parent, int id) {
    QWidget* control = platform::DlgItem(parent, id);
    ASSERT_TRUE(control) << id;
    ASSERT_TRUE(control->isVisible()) << id;
    QTest::mouseClick(control, Qt::LeftButton);
}

// Reads the live content of the page at the moment of the call; callers that expect a change poll
// it through waitUntil.
QString editorHtml(CChatWrite* write) {
    return evalJs(write->View(), QStringLiteral("document.getElementById('TEXT').innerHTML")).toString();
}

// Two waits in order: the view must exist and have loaded its document before a script can be run
// in it, and then the page's own script must have defined its functions. The && keeps the second
// wait from touching a view that never came up.
bool editorReady(CChatWrite* write) {
    return waitUntil([&] { return write->View() && write->View()->HasCompletedDocument(); }, 30000) &&
           waitUntil([&] { return evalJs(write->View(), QStringLiteral("typeof AddCaptureElement")) == "function"; });
}

struct ChatWindow {
    std::unique_ptr<CChat> chat;
    // Shown at the end because clickControl accepts visible controls only. The window uses the app
    // by reference, so the fixture that owns the app has to be declared before it.
    explicit ChatWindow(CvantrelProApp& app)
        : chat(std::make_unique<CChat>(app, app, app.Services(), app.Directory(), app.m_notices.WindowQueues(),
                                       app.Settings(), app.m_chatShared)) {
        chat->m_peerUid = F::kAlice;
        chat->m_peerName = QStringLiteral("Alice");
        chat->m_tell = [](const QString&) {};
        chat->show();
    }
    CChatWrite* write() const { return chat->Write(); }
};

struct GroupWindow {
    // Declared before the window and so destroyed after it: the pages the window loads have a
    // server for as long as the window lives.
    testsupport::FakeWebServer web;
    QPointer<CGroupChat> group;
    // The server address goes into the settings before show(), so that the window's web pages come
    // from the local server, which answers every GET path with the same small page.
    explicit GroupWindow(CvantrelProApp& app)
        : group(new CGroupChat(app, app.Services(), app.m_notices.WindowQueues(), app.Settings(), app.m_chatShared)) {
        web.onGet(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>page</body></html>", "text/html");
        });
        group->m_groupId = F::kGroup;
        group->m_name = QStringLiteral("Team");
        app.m_setup.m_oaServer = web.baseUrl();
        group->m_tell = [](const QString&) {};
        group->show();
    }
    // The QPointer turns null if the window has been deleted already, and deleting null does
    // nothing.
    ~GroupWindow() { delete group.data(); }
    CChatWrite* write() const { return group->Editor(); }
};

TEST(EditorControls, ColourButtonOpensTheColourDialogAndAnAcceptedColourIsKept) {
    F f;
    ChatWindow w(*f.app);
    ASSERT_TRUE(editorReady(w.write()));
    struct Case {
        const char* name;
        bool accept; // else Esc: it closes the dialog only, not the chat window around it
        // The stored colour has red in its lowest byte: Qt::red, (255, 0, 0), becomes 0x0000FF,
        // not 0xFF0000.
        uint32_t expected;
    } cases[] = {{"closed with Esc", false, 0}, {"accepted", true, 0x0000FF}};
    // The order of the cases counts, as they share one window and its settings: after an accepted
    // red, closing with Esc would leave 0x0000FF and not the 0 that case expects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        WhenUp up(modal<QColorDialog>(), [&](QWidget* d) {
            auto* dialog = static_cast<QColorDialog*>(d);
            // Set before the dialog is closed, so the wait after the click can tell a dialog that
            // has come and gone from one that has not opened yet.
            shown = true;
            EXPECT_EQ(dialog->currentColor(), QColor(Qt::black)) << "opened on black";
            dialog->setCurrentColor(Qt::red);
            c.accept ? dialog->accept() : QTest::keyClick(dialog, Qt::Key_Escape);
        });
        clickControl(w.write(), 12700);
        ASSERT_TRUE(waitUntil([&] { return shown && !QApplication::activeModalWidget(); }, 20000));
        f.settle();
        EXPECT_TRUE(w.chat->isVisible());
        // Both copies of the settings are compared, the live one and the one of the settings
        // pages, since the editor's choice has to reach each of them.
        EXPECT_EQ(uint32_t(f.app->m_setup.m_fontColor), c.expected);
        EXPECT_EQ(uint32_t(f.app->m_setupPages.m_fontColor), c.expected);
    }
    // The browser reports an inline colour in its normalised form, so red reads back as rgb(255,
    // 0, 0) however it was set.
    EXPECT_TRUE(waitUntil([&] {
        return evalJs(w.write()->View(), QStringLiteral("document.getElementById('TEXT').style.color")) ==
               QStringLiteral("rgb(255, 0, 0)");
    }));
}

TEST(EditorControls, TipsOfEveryToolAndTheirRelabellingOnALanguageChange) {
    F f;
    Texts texts("Multi_eng.ini");
    ChatWindow chat(*f.app);
    GroupWindow group(*f.app);
    const struct {
        int id;
        const char* key;
        // False for tips that keep their first text when the language changes; they are then
        // compared with the English list and not with the new file.
        bool relabelled;
    } tips[] = {{12800, "CHATWRITE_TIP1", true},     {12600, "CHATWRITE_TIP2", true}, {12900, "CHATWRITE_TIP3", true},
                {12700, "CHATWRITE_TIP4", true},     {1034, "CHATWRITE_TIP5", true},  {1035, "CHATWRITE_TIP6", true},
                {13630, "CHATWRITE_TIP7", false},    {13640, "CHATWRITE_TIP8", true}, {12400, "CHATWRITE_TIP9", true},
                {13000, "CHAT_BTN_SHAKE_TIP", false}};
    auto tipOf = [](CChatWrite* write, int id) {
        QWidget* control = platform::DlgItem(write, id);
        const CToolTipCtrlEx::Tool* tool = control ? write->m_tooltip.FindTool(control, id) : nullptr;
        return tool ? tool->text : QStringLiteral("<none>");
    };
    auto expected = [](const char* key, int id) {
        // The capture tip ends with the capture hot key's character.
        return id == 13640 ? CQNUtility::GetLangString(key) + QStringLiteral("A") : CQNUtility::GetLangString(key);
    };
    // Kept in the order of the table, because once the file is switched GetLangString no longer
    // gives the English texts.
    QStringList english;
    for (const auto& t : tips) {
        SCOPED_TRACE(t.key);
        english << expected(t.key, t.id);
        EXPECT_EQ(tipOf(chat.write(), t.id), english.last());
        // A group's editor has no shake button.
        EXPECT_EQ(tipOf(group.write(), t.id), t.id == 13000 ? QStringLiteral("<none>") : english.last());
    }
    EXPECT_EQ(chat.chat->ToolTip().FindTool(platform::DlgItem(chat.chat.get(), 12500), 12500)->text,
              CQNUtility::GetLangString("CHAT_BTN_SEND_TIP"));

    // A tip shows when the pointer rests on its button.
    hoverFromAway(platform::DlgItem(chat.write(), 12600), QPoint(8, 8));
    EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    // The tip is shown as rich text that does not wrap, so the plain text from the language file
    // goes through the same conversion before the comparison.
    EXPECT_EQ(QToolTip::text(),
              Qt::convertFromPlainText(CQNUtility::GetLangString("CHATWRITE_TIP2"), Qt::WhiteSpaceNoWrap));
    QToolTip::hideText();

    // Switching the file alone leaves the texts already on the buttons as they are; the message
    // makes the window fetch them again. Only the chat window gets it, so only its tips are
    // compared below.
    texts.use("Multi_chs.ini");
    platform::sendMessage(chat.chat.get(), WM_LANGUAGE_CHANGED);
    f.settle();
    int i = 0;
    for (const auto& t : tips) {
        SCOPED_TRACE(t.key);
        const QString now = t.relabelled ? expected(t.key, t.id) : english.at(i);
        EXPECT_EQ(tipOf(chat.write(), t.id), now);
        ++i;
    }
    // Guards the checks above: with equal texts in both files, they would pass without any
    // relabelling. Index 1 is the second row of the table, CHATWRITE_TIP2.
    EXPECT_NE(CQNUtility::GetLangString("CHATWRITE_TIP2"), english.at(1)) << "the two files differ";
    EXPECT_EQ(static_cast<QPushButton*>(platform::DlgItem(chat.write(), 12400))->text(),
              CQNUtility::GetLangString("CHATWRITE_BTN_HIST"));
    EXPECT_EQ(chat.chat->ToolTip().FindTool(platform::DlgItem(chat.chat.get(), 12500), 12500)->text,
              CQNUtility::GetLangString("CHAT_BTN_SEND_TIP"));
}

TEST(EditorControls, HistoryAndCaptureButtonsWorkInTheGroupWindow) {
    F f;
    GroupWindow w(*f.app);
    CChatWrite* write = w.write();
    ASSERT_TRUE(editorReady(write));
    ASSERT_EQ(w.group->CurrentSidePanel(), 0);

    clickControl(write, 12400);
    ASSERT_TRUE(waitUntil([&] { return w.group->CurrentSidePanel() == 1; }));
    EXPECT_TRUE(w.group->HistoryPanel()->isVisible());
    EXPECT_EQ(static_cast<CDrawButton*>(platform::DlgItem(write, 12400))->m_toggle, 0)
        << "the group window never shows its history button selected";
    // The history panel's close notice closes it through the editor, as the button would.
    platform::sendMessage(w.group.data(), WM_APP_EVENT, 20018);
    ASSERT_TRUE(waitUntil([&] { return w.group->CurrentSidePanel() == 0; }));
    EXPECT_FALSE(w.group->HistoryPanel()->isVisible());

    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // A screen to capture, whatever the platform plugin can grab.
    struct FixedScreen : platform::ScreenSnapshot {
        QImage GrabPrimaryScreen() override {
            QImage screen(320, 200, QImage::Format_RGB32);
            screen.fill(Qt::gray);
            return screen;
        }
    };
    // Put in place before the click, so that the capture works on the grey 320 by 200 picture and
    // not on a real screen.
    write->m_captureSnapshot = [] { return std::make_unique<FixedScreen>(); };
    bool overlay = false;
    // The overlay covers the screen on top of everything, not always as the active modal widget.
    const auto shownOverlay = [] {
        // The list of top-level widgets includes hidden ones, hence the test for visibility. The
        // casts give both returns one type, which the lambda's deduced return type requires.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CScreenDlg*>(w); d && d->isVisible())
                return static_cast<QWidget*>(d);
        return static_cast<QWidget*>(nullptr);
    };
    // Stands for a person marking an area: the picture is on the clipboard before the overlay is
    // accepted, because what follows the acceptance takes it from there.
    WhenUp up(shownOverlay, [&](QWidget* d) {
        overlay = true;
        QApplication::clipboard()->setImage(picture);
        static_cast<QDialog*>(d)->accept();
    });
    clickControl(write, 13640);
    ASSERT_TRUE(waitUntil([&] { return overlay; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return editorHtml(write).contains(QStringLiteral("<img")); }));
}

TEST(EditorControls, HistoryButtonAndTheHistoryPanelsCloseInTheChatWindow) {
    F f;
    ChatWindow w(*f.app);
    CChatWrite* write = w.write();
    ASSERT_TRUE(editorReady(write));
    auto* history = qobject_cast<CHistory*>(w.chat->SidePanelWidget(CChat::PanelHistory));
    ASSERT_TRUE(history);

    clickControl(write, 12400);
    ASSERT_TRUE(waitUntil([&] { return w.chat->OpenSidePanel() == CChat::PanelHistory; }));
    EXPECT_TRUE(history->isVisible());
    // A side panel, not a mode of the editor: the button is not left pressed, whichever way the
    // panel closes later (its strip, a call panel in its place).
    EXPECT_EQ(static_cast<CDrawButton*>(platform::DlgItem(write, 12400))->m_toggle, 0);
    // The panel's document must be complete before anything is sent, or the message would have no
    // HISTORY element to appear in.
    ASSERT_TRUE(
        waitUntil([&] { return history->Child()->View() && history->Child()->View()->HasCompletedDocument(); }, 30000));
    // What is sent while the panel is open shows in it at once.
    evalJs(write->View(), QStringLiteral("document.getElementById('TEXT').innerHTML = 'kept'; 1"));
    clickControl(w.chat.get(), 12500);
    ASSERT_TRUE(f.waitForServer(PT_TEXT));
    EXPECT_TRUE(waitUntil([&] {
        return evalJs(history->Child()->View(), QStringLiteral("document.getElementById('HISTORY').innerText"))
            .toString()
            .contains(QStringLiteral("kept"));
    }));

    // The panel's own close goes through the editor's history button.
    history->DoClose();
    // Asks only that history is no longer the open panel, whatever value the window reports
    // instead.
    ASSERT_TRUE(waitUntil([&] { return w.chat->OpenSidePanel() != CChat::PanelHistory; }));
    EXPECT_FALSE(history->isVisible());
    EXPECT_EQ(static_cast<CDrawButton*>(platform::DlgItem(write, 12400))->m_toggle, 0);
}

TEST(EditorControls, EmptySendOffersQuickRepliesWhoseSettingsItemOpensTheirSettingsPage) {
    F f;
    Texts texts("Multi_eng.ini");
    f.app->m_setup.m_quickReplies = {QStringLiteral("On my way"), QStringLiteral("Call me later")};
    ChatWindow w(*f.app);
    ASSERT_TRUE(editorReady(w.write()));

    // A phrase is appended to what the editor holds and sent at once.
    evalJs(w.write()->View(), QStringLiteral("document.getElementById('TEXT').innerHTML = ''; 1"));
    clickControl(w.chat.get(), 12500);
    // This menu does not block the click that opens it, so the test can wait for it and act on it
    // directly, without a WhenUp.
    ASSERT_TRUE(waitUntil([&] { return w.write()->QuickReplyMenu()->isVisible(); }));
    clickAction(w.write()->QuickReplyMenu(), actionNamed(w.write()->QuickReplyMenu(), QStringLiteral("Call me later")));
    ASSERT_TRUE(f.waitForServer(PT_TEXT));

    // 0 stands for no page found; the loop below compares the current page with pages 1 to 6 to
    // turn it into a number.
    int page = 0;
    // Made before the click on the menu item, since the settings dialog is modal and the click
    // would wait inside its loop. OnCancel ends that loop and lets the test go on.
    WhenUp up(modal<CSetup>(), [&](QWidget* d) {
        auto* setup = static_cast<CSetup*>(d);
        for (int n = 1; n <= 6; ++n)
            if (setup->CurrentPage() == setup->Page(n))
                page = n;
        setup->OnCancel();
    });
    // The first menu must be gone, or the wait after the next click would be met by the old menu
    // instead of a new one.
    ASSERT_TRUE(waitUntil([&] { return !w.write()->QuickReplyMenu()->isVisible(); }));
    clickControl(w.chat.get(), 12500);
    ASSERT_TRUE(waitUntil([&] { return w.write()->QuickReplyMenu()->isVisible(); }));
    clickAction(w.write()->QuickReplyMenu(),
                actionNamed(w.write()->QuickReplyMenu(), CQNUtility::GetLangString("CHATWRITE_TEXT1")));
    ASSERT_TRUE(waitUntil([&] { return page != 0; }, 20000));
    EXPECT_EQ(page, 4) << "the page of quick and automatic replies";
    // One message only, the chosen phrase: the two clicks on send with an empty editor and the
    // settings item sent nothing themselves.
    EXPECT_EQ(f.server.countOfType(PT_TEXT), 1);
}

// After a format button (bold, italic, underline) the keyboard is back in the text: typing goes on
// there without a click into the editor.
TEST(EditorControls, FormatButtonsHandTheKeyboardBackToTheText) {
    F f;
    ChatWindow w(*f.app);
    ASSERT_TRUE(editorReady(w.write()));
    QWidget* browser = w.write()->View()->BrowserWidget();
    ASSERT_TRUE(browser);
    for (int id : {12600, 12800, 12900}) {
        SCOPED_TRACE(id);
        clickControl(w.chat.get(), id);
        // The web view may give the focus to a child widget that takes the keys, so a descendant
        // of the browser counts too. The window's own focusWidget() is asked, which does not
        // depend on the window being the active one.
        EXPECT_TRUE(waitUntil([&] {
            QWidget* focus = w.chat->focusWidget();
            return focus && (focus == browser || browser->isAncestorOf(focus));
        })) << (w.chat->focusWidget() ? w.chat->focusWidget()->metaObject()->className() : "no focus");
    }
}

TEST(EditorControls, SendKeyMenuOfBothWindowsChecksTheCurrentKeyAndStoresTheChosenOne) {
    F f;
    Texts texts("Multi_eng.ini");
    ChatWindow chat(*f.app);
    GroupWindow group(*f.app);
    for (QWidget* window : {static_cast<QWidget*>(chat.chat.get()), static_cast<QWidget*>(group.group.data())}) {
        SCOPED_TRACE(window->metaObject()->className());
        // The editor sends by the pages' copy; the live copy says something else here.
        f.app->m_setup.m_sendKey = CSetupData::kSendEnter;
        f.app->m_setupPages.m_sendKey = CSetupData::kSendCtrlEnter;
        // Esc closes the menu only, not the window it belongs to.
        bool dismissed = false;
        {
            // The block ends this WhenUp before the second one below is made. dismissed is set
            // ahead of the key press, so the wait cannot pass before the menu has been up.
            WhenUp up(popupMenu(), [&](QWidget* m) {
                dismissed = true;
                QTest::keyClick(m, Qt::Key_Escape);
            });
            clickControl(window, 12501);
            ASSERT_TRUE(waitUntil([&] { return dismissed && !QApplication::activePopupWidget(); }, 20000));
        }
        f.settle();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(f.app->m_setupPages.m_sendKey, CSetupData::kSendCtrlEnter);
        QStringList checked;
        WhenUp up(popupMenu(), [&](QWidget* m) {
            auto* menu = static_cast<QMenu*>(m);
            // The check marks are collected before the click, while they still show the key that
            // was in force when the menu opened.
            for (QAction* a : menu->actions())
                if (a->isChecked())
                    checked << a->text();
            clickAction(menu, actionNamed(menu, CQNUtility::GetLangString("MENU_SEND_ENTER")));
        });
        clickControl(window, 12501);
        ASSERT_TRUE(waitUntil([&] { return f.app->m_setupPages.m_sendKey == CSetupData::kSendEnter; }));
        // The whole list is compared, so no mark, a second mark or a mark taken from the live
        // copy, which says Enter, would each fail.
        EXPECT_EQ(checked, QStringList{CQNUtility::GetLangString("MENU_SEND_CTRL_ENTER")});
        // A fresh object read from the settings file shows that the choice was written to disk and
        // not only changed in memory.
        CSetupData saved;
        ASSERT_EQ(saved.Load(CvantrelProApp::GetSettingsFilePath()), 1);
        EXPECT_EQ(saved.m_sendKey, CSetupData::kSendEnter);
    }
}

TEST(EditorControls, PastingTextWithAPictureAsksWhichToTake) {
    F f;
    ChatWindow w(*f.app);
    CChatWrite* write = w.write();
    ASSERT_TRUE(editorReady(write));
    QImage picture(20, 12, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const struct {
        const char* choice; // empty: the menu is dismissed
        bool text;
        bool picture;
    } cases[] = {{"纯文本", true, false}, {"图形模式", false, true}, {"文本与图形模式", true, true}, {"", true, false}};
    QWebEngineView* view = write->View()->WebView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        // Emptied for each case, or the words and pictures of the case before would count in the
        // check at the end.
        evalJs(write->View(), QStringLiteral("document.getElementById('TEXT').innerHTML = ''; 1"));
        // The clipboard takes ownership of the data, so each round makes a new object and does not
        // delete it.
        auto* data = new QMimeData;
        data->setText(QStringLiteral("pasted words"));
        data->setImageData(picture);
        QApplication::clipboard()->setMimeData(data);
        QStringList offered;
        WhenUp up(popupMenu(), [&](QWidget* m) {
            auto* menu = static_cast<QMenu*>(m);
            for (QAction* a : menu->actions())
                offered << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
            if (*c.choice)
                clickAction(menu, actionNamed(menu, QString::fromUtf8(c.choice)));
            else
                menu->close();
        });
        view->setFocus();
        // The web view hands its keyboard input to a focus proxy, so the key goes there; the view
        // itself is used only if it has none.
        QWidget* proxy = view->focusProxy() ? view->focusProxy() : view;
        QTest::keyClick(proxy, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return !offered.isEmpty(); }, 20000));
        EXPECT_EQ(offered, (QStringList{QStringLiteral("纯文本*"), QStringLiteral("图形模式"),
                                        QStringLiteral("文本与图形模式")}));
        ASSERT_TRUE(waitUntil([&] {
            const QString html = editorHtml(write);
            return html.contains(QStringLiteral("pasted words")) == c.text &&
                   html.contains(QStringLiteral("<img")) == c.picture;
        })) << editorHtml(write).toStdString();
    }
}

TEST(EditorControls, ToolbarStripSeparatorAndSidePanelStripsArePaintedFromTheirPictures) {
    F f;
    // Set before the windows are made, so that the chat window starts with no side panel open, as
    // the check of its closed strip needs.
    f.app->m_setup.m_showSidebar = 0;
    ChatWindow chat(*f.app);
    GroupWindow group(*f.app);
    CChatWrite* write = chat.write();
    QWidget* faces = platform::DlgItem(write, 13630);
    ASSERT_TRUE(faces);
    const QImage panel = write->grab().toImage();
    const QImage separator(QStringLiteral(":/png/492.png"));
    const QImage strip(QStringLiteral(":/png/482.png"));
    ASSERT_FALSE(separator.isNull());
    // The separator is two pixels wide and ends right at the button's left edge: with the button
    // at x = 100, its columns 0 and 1 are at 98 and 99. Row 10 is compared.
    EXPECT_EQ(panel.pixel(faces->x() - 2, faces->y() + 10), separator.pixel(0, 10));
    EXPECT_EQ(panel.pixel(faces->x() - 1, faces->y() + 10), separator.pixel(1, 10));
    EXPECT_EQ(panel.pixel(1, strip.height() - 1), strip.pixel(0, strip.height() - 1));

    // The chat window's strip shows its closed picture while no panel is open, and nothing of it at
    // rest while one is.
    QWidget* toggle = platform::DlgItem(chat.chat.get(), 32817);
    ASSERT_TRUE(toggle);
    const QImage closed(QStringLiteral(":/png/534.png"));
    EXPECT_EQ(toggle->grab().toImage().pixel(3, 40), closed.pixel(3, 40));
    clickControl(chat.chat.get(), 32817);
    ASSERT_TRUE(waitUntil([&] { return chat.chat->OpenSidePanel() == CChat::PanelMember; }));
    // With the pointer over the strip it would be drawn as hovered; it is moved off every window,
    // and the strip must have noticed before it is grabbed.
    QCursor::setPos(QPoint(-500, -500));
    ASSERT_TRUE(waitUntil([&] { return !static_cast<COwnerDrawButton*>(toggle)->Hovering(); }));
    EXPECT_NE(toggle->grab().toImage().pixel(3, 40), closed.pixel(3, 40));

    // The group window's strip: bitmap 363 at rest, 320 with the arrow under the pointer (the chat
    // window goes, so that the pointer's moves reach the group window).
    chat.chat->hide();
    QWidget* groupToggle = platform::DlgItem(group.group.data(), 32817);
    ASSERT_TRUE(groupToggle);
    QImage rest, lit;
    ASSERT_TRUE(rest.load(QStringLiteral(":/bmp/363.bmp")));
    ASSERT_TRUE(lit.load(QStringLiteral(":/bmp/320.bmp")));
    // pixel() gives the colour as ARGB whatever the image's format, so a grabbed widget and a
    // loaded bitmap can be compared directly.
    EXPECT_EQ(groupToggle->grab().toImage().pixel(3, 20), rest.pixel(3, 20));
    hoverFromAway(groupToggle, QPoint(3, 20));
    // The hover state follows from events that arrive later, so the strip is grabbed only once it
    // reports the pointer.
    ASSERT_TRUE(waitUntil([&] { return static_cast<COwnerDrawButton*>(groupToggle)->Hovering(); }));
    EXPECT_NE(groupToggle->grab().toImage().pixel(3, 20), rest.pixel(3, 20));
}

} // namespace
