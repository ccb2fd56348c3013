// The main window's controls reach what they open: the notification centre from the message
// counter and the page, the own avatar through the window's cache, the page's function menu and
// its end on an OA reconnect, the failed-sign-in box with its reset link, the status button on the
// avatar's corner, dialogs kept on the screen, Enter and Escape in the dialogs the window owns, and
// the recent contacts saved on exit.

#include "support/web_page_windows.h"
#include "tests/mainwnd/main_window_fixture.h"

#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_web_page.h"
#include "directory/cache_thread.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_menu.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "settings/dlg_select_skin.h"
#include "settings/setup.h"
#include "skin/menu_resource.h"
#include "skin/message_box.h"
#include "skin/small_controls.h"
#include "skin/top_button.h"
#include "support/fake_web_server.h"
#include "support/file_bytes.h"
#include "support/wait.h"
#include "webwindow/top_menu_dlg.h"
#include "webwindow/version_err.h"
#include "webwindow/web_page_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <csignal>

using mwtest::MainWindowTest;
using testsupport::waitUntil;

namespace {

// A language file as the program ships them: UTF-16LE with its byte-order mark.
QByteArray wiringLanguageFile(const QString& name, const QString& strings) {
    const QString text = QStringLiteral("[Setting]\r\nLanguage=%1\r\n\r\n[String]\r\n%2").arg(name, strings);
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

class MainWindowWiring : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        app->m_setup.m_oaServer = server.baseUrl();
        app->m_dataFolder = CQNUtility::GetDataFolder();
        // No autostart question at exit.
        app->m_setup.m_autoStart = 1;
    }
    CVantrelProDlg& makeWindow() {
        CVantrelProDlg& d = make();
        d.m_messageBox = [this](const QString& text) { boxes << text; };
        return d;
    }

    testsupport::FakeWebServer server;
    QStringList boxes;
};

// The real main panel's browser view, for the page's commands.
class MainWindowWiringWithPage : public MainWindowWiring {
protected:
    void SetUp() override {
        MainWindowWiring::SetUp();
        parts.panel = CVantrel::BrowserPanel();
    }
    void TearDown() override { MainWindowWiring::TearDown(); }
    CVantrelView* view() { return dlg->Host()->Panel()->View(); }
};

// Runs `act`, which opens a modal dialog; `onDialog` gets the dialog once it is up. When the
// dialog is still open after the deadline it is rejected, and the result says so.
bool whileModal(const std::function<void()>& act, const std::function<void(QWidget*)>& onDialog) {
    bool handled = false;
    bool forced = false;
    QTimer watcher;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (!handled) {
            handled = true;
            onDialog(modal);
        } else if (clock.elapsed() > 10000) {
            forced = true;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    watcher.start(10);
    act();
    watcher.stop();
    return handled && !forced;
}

} // namespace

TEST_F(MainWindowWiring, MessageCounterAndThePagesCommandOpenTheNotificationCentre) {
    CVantrelProDlg& d = makeWindow();
    d.ShowView(2);
    const QString url = server.baseUrl() + QStringLiteral("/vantrel/default/notification");
    const QString opened = QStringLiteral("ShowNotificationWindow %1 452x410").arg(url);
    struct Row {
        const char* name;
        int mode;
        bool byClick;
        QStringList calls;
    };
    const Row rows[] = {
        {"counter B clicked", 0, true, {opened, "SetNoSms"}},
        {"page's OPEN_NOC", 0, false, {opened, "SetNoSms"}},
        {"messaging only: no reminder mark to clear", 2, true, {opened}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        panelCalls.clear();
        app->m_setup.m_serviceMode = row.mode;
        if (row.byClick) {
            // Counter B is drawn by the window at (62, 85); press and release on it.
            QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(85, 99));
            QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(85, 99));
        } else {
            // What the page's "OPEN_NOC" posts.
            platform::postMessage(&d, oamsg::kCommand, oamsg::kOpenNotificationCentre, 0);
            ASSERT_TRUE(waitUntil([&] { return !panelCalls.isEmpty(); }));
        }
        EXPECT_EQ(panelCalls, row.calls);
    }
}

TEST_F(MainWindowWiring, MainViewAndStateChangesFetchTheAvatarIntoTheWindow) {
    server.serve("/vantrel/api/photo/UID/1000/KEY/Avatar/MD5/", 200,
                 testsupport::encodedPicture(QSize(6, 6), Qt::red).toStdString(), "image/png");
    server.serve("/vantrel/api/photo/UID/1002/KEY/Avatar/MD5/", 200, "+OK", "text/plain");
    // The first sign-in: neither the directory nor the messaging login knows the user yet; the
    // page's "NAME" has named it.
    app->GetClientData().SetServerText(QStringLiteral("1000"));
    CVantrelProDlg& d = makeWindow();
    ASSERT_NE(d.CacheThread(), nullptr);
    EXPECT_TRUE(d.OwnAvatar().isNull());
    // The page reported the user: the main view opens and the avatar is asked for.
    platform::postMessage(&d, WM_APP_EVENT, NOTIFY_OA_SIGNED_IN, 0);
    ASSERT_TRUE(waitUntil([&] { return !d.OwnAvatar().isNull(); }, 20000))
        << server.countFor("/vantrel/api/photo/UID/1000/KEY/Avatar/MD5/");
    EXPECT_EQ(d.OwnAvatar().size(), QSize(6, 6));
    // A state change names the user whose picture may be new.
    platform::postMessage(&d, WM_APP_EVENT, NOTIFY_STATE_CHANGED, 1002);
    EXPECT_TRUE(waitUntil([&] { return server.countFor("/vantrel/api/photo/UID/1002/KEY/Avatar/MD5/") == 1; }));
}

TEST_F(MainWindowWiring, StatusButtonOnTheAvatarsCornerTakesTheClick) {
    CVantrelProDlg& d = makeWindow();
    d.show();
    d.ShowView(2);
    int shown = 0;
    d.m_statusMenuTracker = [&](QMenu*, const QPoint&) -> QAction* {
        ++shown;
        return nullptr;
    };
    // Inside both the status button (53, 68, 18 x 18) and the avatar button (8, 28, 56 x 56).
    QWidget* hit = d.childAt(QPoint(60, 76));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(platform::DlgItemId(hit), CVantrelProDlg::IDC_STATUS);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&d, QPoint(60, 76)));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(panelCalls.contains(QStringLiteral("ShowModule person_info")));
}

TEST_F(MainWindowWiring, SettingsDialogOpensInsideTheScreen) {
    CVantrelProDlg& d = makeWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    d.show();
    for (const int x : {area.left(), area.right() + 1 - d.width()}) {
        SCOPED_TRACE(x);
        d.move(x, area.top());
        QRect placed;
        d.m_runModal = [&](QDialog& dialog) {
            dialog.show();
            placed = dialog.frameGeometry();
            dialog.hide();
            return int(QDialog::Rejected);
        };
        d.OnCommand(MainCommands::ID_SETUP);
        ASSERT_FALSE(placed.isEmpty());
        EXPECT_TRUE(area.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    }
}

TEST_F(MainWindowWiring, SkinPopupOpensOnTheScreenAndGoesWhenTheFocusLeavesItTheFirstTimeToo) {
    CVantrelProDlg& d = makeWindow();
    d.show();
    d.ShowView(2);
    // The window at the screen's left edge: the pop-up, right-aligned under the skin button, would
    // start left of the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    d.move(area.topLeft());
    d.OnCommand(MainCommands::ID_SKIN);
    QPointer<CDlgSelectSkin> popup = d.SkinPopup();
    ASSERT_FALSE(popup.isNull());
    EXPECT_TRUE(area.contains(popup->frameGeometry()))
        << popup->frameGeometry().x() << "," << popup->frameGeometry().y();
    ASSERT_TRUE(waitUntil([&] { return popup->isActiveWindow(); }));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    EXPECT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
}

TEST_F(MainWindowWiring, SignatureEditorBreaksLinesOnEnterAndEndsOnEscapeOrOk) {
    CVantrelProDlg& d = makeWindow();
    d.show();
    d.ShowView(2);
    struct Row {
        bool ok;
        bool sent;
    };
    for (const Row& row : {Row{false, false}, Row{true, true}}) {
        SCOPED_TRACE(row.ok);
        session->sent.clear();
        bool stayedOnEnter = false;
        const bool ended = whileModal([&] { QTest::mouseClick(d.SignLabel(), Qt::LeftButton); },
                                      [&](QWidget* dialog) {
                                          auto* edit = dialog->findChild<QPlainTextEdit*>();
                                          ASSERT_NE(edit, nullptr);
                                          edit->setPlainText(QStringLiteral("今天在外地"));
                                          edit->moveCursor(QTextCursor::End);
                                          QTest::keyClick(edit, Qt::Key_Return);
                                          stayedOnEnter = dialog->isVisible();
                                          if (!row.ok) {
                                              QTest::keyClick(edit, Qt::Key_Escape);
                                              return;
                                          }
                                          auto* ok = qobject_cast<QAbstractButton*>(platform::DlgItem(dialog, 1));
                                          ASSERT_NE(ok, nullptr);
                                          ok->click();
                                      });
        EXPECT_TRUE(ended) << "the editor did not end";
        EXPECT_TRUE(stayedOnEnter) << "Enter ended the editor";
        EXPECT_EQ(session->sent.size(), row.sent ? 1 : 0);
        EXPECT_EQ(d.SignLabel()->text() == QStringLiteral("今天在外地"), row.sent);
    }
}

TEST_F(MainWindowWiring, TrayMenuIsLabelledInTheCurrentLanguageAndOffersTheLanguages) {
    const QString languages = folder.programFolder() + QStringLiteral("Language/");
    testsupport::TempProgramFolder::writeFile(languages + QStringLiteral("Multi_eng.ini"),
                                              wiringLanguageFile(QStringLiteral("English"), "MENU_EXIT=Quit now\r\n"));
    testsupport::TempProgramFolder::writeFile(languages + QStringLiteral("Multi_chs.ini"),
                                              wiringLanguageFile(QStringLiteral("简体中文"), "MENU_EXIT=退出\r\n"));
    testsupport::TempProgramFolder::writeFile(folder.programFolder() + QStringLiteral("setting.ini"),
                                              "[Setting]\r\nLanguage=English\r\n");
    app->SelectLanguage(QString());
    CVantrelProDlg& d = makeWindow();
    QString exitLabel;
    QStringList offered;
    d.m_trayMenuRunner = [&](QMenu* popup, const QPoint&) -> QAction* {
        for (QAction* item : popup->actions())
            if (MenuCommandId(item) == MainCommands::ID_EXIT)
                exitLabel = item->text();
        QMenu* submenu = mainmenu::LanguageSubmenu(popup);
        if (!submenu)
            return nullptr;
        QAction* chinese = nullptr;
        for (QAction* item : submenu->actions()) {
            offered << item->text();
            if (item->text() == QStringLiteral("简体中文"))
                chinese = item;
        }
        return chinese;
    };
    // A right click on the tray icon, as the desktop reports it.
    platform::sendMessage(&d, WM_TRAY_NOTIFY, CVantrelProDlg::kTrayIconId, platform::WM_RBUTTONUP);
    EXPECT_EQ(exitLabel, QStringLiteral("Quit now"));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("简体中文"), QStringLiteral("English")}));
    EXPECT_EQ(app->m_languageName, QStringLiteral("简体中文"));
}

TEST_F(MainWindowWiring, ExitSavesTheRecentContacts) {
    app->GetClientData().SetUid(1000);
    CVantrelProDlg& d = makeWindow();
    app->m_notices.RecentContacts() = {5, 7};
    d.OnCommand(MainCommands::ID_EXIT);
    ASSERT_TRUE(waitUntil([&] { return d.result() == IDOK; }));
    QList<int> stored;
    CQNSQLite::LoadRecent(stored, &app->GetDatabase());
    EXPECT_EQ(stored, (QList<int>{5, 7}));
}

TEST_F(MainWindowWiringWithPage, PagesFunctionMenuOpensOnTheScreenAndGoesWithAnOaReconnect) {
    server.serve("/general/fav.php", 200, "<html><body>menu</body></html>", "text/html");
    CVantrelProDlg& d = makeWindow();
    d.show();
    d.move(0, 0);
    view()->Commands().Call(QStringLiteral("/general/fav.php?ids="), QString(), QStringLiteral("MY_FAV"));
    QPointer<CTopMenuDlg> menu = d.FunctionMenu();
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(menu->isVisible());
    // Anchored left of the window, which stands at the screen's left edge: kept on the screen.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(menu->frameGeometry()));
    // With no counts yet the menu page gets "1" as its ids.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& r : server.requests())
                if (r.target == "/general/fav.php?ids=1")
                    return true;
            return false;
        },
        30000));
    // Opening it again shows the same window.
    view()->Commands().Call(QStringLiteral("/general/fav.php?ids="), QString(), QStringLiteral("MY_FAV"));
    EXPECT_EQ(d.FunctionMenu(), menu.data());
    app->m_setup.m_serviceMode = 0;
    d.OnCommand(MainCommands::ID_LINK_OA);
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(d.FunctionMenu(), nullptr);
}

TEST_F(MainWindowWiringWithPage, FailedSignInShowsTheBoxWithTheResetLink) {
    server.onGet("/vantrel/retrieve_pwd.php",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("mail sent", "text/plain"); });
    app->m_setup.m_userName = QStringLiteral("zhang");
    CVantrelProDlg& d = makeWindow();
    // Signing in: the busy view goes before the box comes, not once it is closed.
    d.ShowView(1);
    int viewUnderBox = -1;
    QString kind;
    QWidget* owner = nullptr;
    const bool shown = whileModal(
        [&] { view()->Commands().Call(QStringLiteral("用户名或密码错误"), QString(), QStringLiteral("LOGIN_FAILED")); },
        [&](QWidget* dialog) {
            viewUnderBox = d.ViewState();
            kind = QString::fromLatin1(dialog->metaObject()->className());
            owner = dialog->parentWidget();
            auto* box = qobject_cast<CMessageBoxOk*>(dialog);
            if (!box)
                return;
            qobject_cast<QLineEdit*>(platform::DlgItem(box, 1124))->setText(QStringLiteral("z@x.org"));
            const QPoint onLink = box->LinkRect().center();
            QTest::mousePress(box, Qt::LeftButton, {}, onLink);
            QTest::mouseRelease(box, Qt::LeftButton, {}, onLink);
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(viewUnderBox, 0);
    EXPECT_EQ(kind, QStringLiteral("CMessageBoxOk"));
    EXPECT_EQ(owner, &d) << "the box belongs to the main window, over its login form";
    ASSERT_EQ(server.countFor("/vantrel/retrieve_pwd.php"), 1);
    EXPECT_EQ(server.requests().last().target, "/vantrel/retrieve_pwd.php?username=zhang&email=z%40x.org");
    EXPECT_EQ(boxes, QStringList{QStringLiteral("mail sent")});
}

// A signal while the failed-sign-in box waits (a logout, a closed terminal): the box goes and the
// program ends as its Exit does. What the failure then asks of the window, a new sign-in, turns no
// auto-login off and starts no new instance, and the page asking to sign in again loads nothing.
TEST_F(MainWindowWiringWithPage, ASignalWhileTheFailedSignInBoxWaitsOnlyEndsTheProgram) {
    // What a start of the program would find: a program that ends at once.
    testsupport::TempProgramFolder::writeFile(folder.programPath(), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(folder.programPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app->m_setup.m_userName = QStringLiteral("zhang");
    app->m_setup.m_autoLogin = app->m_setupPages.m_autoLogin = 1;
    ASSERT_TRUE(app->m_signInLock.TryAcquire(server.baseUrl(), QStringLiteral("zhang")));
    CVantrelProDlg& d = makeWindow();
    d.ShowView(1);
    QString kind;
    const bool closed = whileModal(
        [&] { view()->Commands().Call(QStringLiteral("用户名或密码错误"), QString(), QStringLiteral("LOGIN_FAILED")); },
        [&](QWidget* dialog) {
            kind = QString::fromLatin1(dialog->metaObject()->className());
            app->OnTerminationSignal(SIGTERM);
        });
    EXPECT_TRUE(closed) << "the signal left the box open";
    EXPECT_EQ(kind, QStringLiteral("CMessageBoxOk"));
    // The exit signs out at the OA server. The failure's own event, posted after the exit's
    // command, has reached the window once nothing posted is left.
    EXPECT_TRUE(waitUntil([&] { return server.countFor("/general/relogin.php") == 1; }, 30000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(app->m_setup.m_autoLogin, 1);
    EXPECT_EQ(app->m_setupPages.m_autoLogin, 1) << "auto-login was turned off for a new sign-in";
    EXPECT_TRUE(app->m_signInLock.IsHeld()) << "the sign-in was let go for a new instance";

    view()->Commands().Call(QString(), QString(), QStringLiteral("RELOGIN"));
    EXPECT_FALSE(view()->IsAutoLoginPending());
    EXPECT_FALSE(view()->IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
}

// The server's "this client is newer" notice links to the download page of the OA server the
// settings name.
TEST_F(MainWindowWiring, VersionNoticeLinksToTheSettingsOaServer) {
    CVantrelProDlg& d = makeWindow();
    QString link;
    const bool shown = whileModal([&] { d.ShowVersionNotice(); },
                                  [&](QWidget* dialog) {
                                      if (auto* notice = qobject_cast<CVersionErr*>(dialog))
                                          link = notice->Link()->text();
                                      qobject_cast<QDialog*>(dialog)->done(IDOK);
                                  });
    EXPECT_TRUE(shown);
    EXPECT_EQ(link, CVersionErr::DownloadUrl(server.baseUrl()));
    EXPECT_TRUE(link.startsWith(server.baseUrl())) << link.toStdString();
}

// The cards and notes reach the panel's page through the application: the window hands it over
// when it is made and takes it back when it goes.
TEST_F(MainWindowWiringWithPage, TheApplicationReachesThePanelsPageWhileTheWindowLives) {
    EXPECT_FALSE(app->HasMainPage());
    makeWindow();
    EXPECT_EQ(app->GetMainPage(), static_cast<MainPage*>(view()));
    EXPECT_FALSE(app->HasMailPrivilege());
    view()->Commands().Call(QStringLiteral("PRIV_ID_STR"), QStringLiteral("3,1,5"), QStringLiteral("INIT"));
    EXPECT_TRUE(app->HasMailPrivilege());
    dlg.reset();
    EXPECT_FALSE(app->HasMainPage());
    EXPECT_FALSE(app->HasMailPrivilege());
}

TEST_F(MainWindowWiringWithPage, NotificationCentreIsOneWindowOpenedAgain) {
    server.serve("/vantrel/default/notification", 200, "<html><body>通知</body></html>", "text/html");
    CVantrelProDlg& d = makeWindow();
    // The program's web windows, as its start makes them.
    testsupport::WebPageWindows windows(WebPageDlgMaker(WebPageServicesOf(*app)));
    const size_t before = CQNUtility::OpenWebPageWindowCount();
    d.OnCommand(CVantrelProDlg::ID_OPEN_NOTICES);
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return server.countFor("/vantrel/default/notification") == 1; }, 30000));
    // The second time the same window comes back.
    d.OnCommand(CVantrelProDlg::ID_OPEN_NOTICES);
    EXPECT_EQ(CQNUtility::OpenWebPageWindowCount(), before + 1);
    CQNUtility::CloseWebPageWindows();
}
