// The whole sign-in in one process: the real main window, the OA portal's browser view and the
// session window against the fakes of fake_oa_server, from the login form to the main view with
// the messaging session signed in. With VANTREL_SCREENSHOTS set, the three stages are saved there.

#include "app/app.h"
#include "app/frame_dlg.h"
#include "core/qn_utility_language.h"
#include "core/record_arrays.h"
#include "directory/ac_edit.h"
#include "directory/element.h"
#include "directory/search_result_dlg.h"
#include "mainwnd/vantrel_pro_dlg.h"
#include "platform/keyring.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "session/client_loading.h"
#include "session/client_login.h"
#include "session/message.h"
#include "skin/png_button.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "tools/dlg_im_link_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QWebEngineView>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>

using testsupport::waitUntil;

namespace {

QString toolPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/fake_oa_server");
}

void shoot(QWidget* w, const char* name) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
}

TEST(MainWindowSignIn, LoginFormToTheSignedInMainView) {
    if (!QFile::exists(toolPath()))
        GTEST_SKIP() << "fake_oa_server is not built";
    testsupport::TempProgramFolder folder;
    // The program's language files, so the windows show real texts.
    const QString languages = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/Language/");
    QDir().mkpath(folder.programFolder() + "Language");
    for (const QString& f : QDir(languages).entryList({"*.ini"}))
        QFile::copy(languages + f, folder.programFolder() + "Language/" + f);

    QProcess tool;
    tool.setProgram(toolPath());
    tool.setArguments({QStringLiteral("--program-folder"), folder.programFolder(), QStringLiteral("--log"),
                       folder.root() + QStringLiteral("/fake.log")});
    // Should this process die half-way, the server goes with it instead of holding the test
    // runner's output open until its time-out.
    tool.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(20000));
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += tool.readAllStandardOutput();
            return out.contains("ready");
        },
        30000));

    platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
    testsupport::FakeTrayIcon::State tray;
    MainWindowParts parts = MainWindowParts::Program();
    parts.tray = [&] { return std::make_unique<testsupport::FakeTrayIcon>(&tray); };
    {
        auto app = std::make_unique<CvantrelProApp>();
        app->m_updateCheck = [](const QString&, double) { return 0; };
        ASSERT_TRUE(app->StartUp({"vantrelPro"}));
        auto dlg = std::make_unique<CVantrelProDlg>(*app, parts);
        dlg->show();
        ASSERT_TRUE(waitUntil([&] { return dlg->isVisible(); }));
        QCoreApplication::processEvents();
        shoot(dlg.get(), "login-window.png");
        // The login window starts no browser: the panel's page comes with the sign-in, the search
        // popup's with the first search.
        EXPECT_TRUE(dlg->findChildren<QWebEngineView*>().isEmpty());

        CClientLogin* login = dlg->LoginForm();
        login->m_userName = QStringLiteral("demo");
        login->m_password = QStringLiteral("demo123");
        login->m_userFieldActive = 0;
        login->m_passwordFieldActive = 0;
        login->m_serverAddress = app->m_setup.GetOAServerUrl();
        const int64_t beforeSignIn = QDateTime::currentSecsSinceEpoch();
        login->OnLogin();
        ASSERT_TRUE(waitUntil([&] { return dlg->ViewState() == 1; }, 10000));
        EXPECT_EQ(dlg->findChildren<QWebEngineView*>().size(), 1) << "the panel's, for the OA login page";
        QCoreApplication::processEvents();
        shoot(dlg.get(), "logging-in.png");

        // The page's AutoLogin signs in, "NAME" opens the main view, then the messaging login.
        ASSERT_TRUE(waitUntil([&] { return dlg->ViewState() == 2; }, 60000)) << out.toStdString();
        EXPECT_EQ(app->m_oaSignedIn, 1);
        // The page's report opens the session's ten seconds of gathered events.
        EXPECT_GE(app->EarlyEventStart, beforeSignIn);
        EXPECT_LE(app->EarlyEventStart, QDateTime::currentSecsSinceEpoch());
        ASSERT_TRUE(waitUntil([&] { return app->m_imOnline == 1; }, 30000));
        EXPECT_EQ(dlg->ConnectionText(), QString::fromUtf8("即时通讯已成功登录"));
        EXPECT_EQ(dlg->Button(CVantrelProDlg::IDC_CONNECTION)->ImageId(0), 557);
        // The connection box shows this run: the sign-in the session noted and the traffic the
        // run's sockets counted.
        QTest::mouseClick(dlg->Button(CVantrelProDlg::IDC_CONNECTION), Qt::LeftButton);
        CDlgImLinkBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<CDlgImLinkBox*>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        box->Update();
        const QString signedInAt = app->GetMainDlgMember2()->Statistics().LoginTimeText;
        EXPECT_FALSE(signedInAt.isEmpty());
        EXPECT_EQ(box->Lines().value(2), QString::fromUtf8("登录时间：") + signedInAt);
        EXPECT_GT(app->Traffic().BytesSent.load(), 0u);
        EXPECT_GT(app->Traffic().BytesReceived.load(), 0u);
        EXPECT_NE(box->Lines().value(5), QString::fromUtf8("上传流量：0.00B 下载流量：0.00B"));
        box->close();
        EXPECT_FALSE(tray.tip.isEmpty());
        EXPECT_FALSE(app->GetUsers().Records().isEmpty()) << "the organisation reached the live arrays";
        // After the online users, tree and records agree: every user of the tree has its record
        // (taken over at the accepted login) and the tree shows the record's online state.
        // The demo messaging server answers no online-user pages: the session's step after them
        // is run here with the own user marked online, as a page would mark it.
        for (CUserRecord* r : app->GetUsers().Records())
            r->SetOnlineState(r->GetUid() == app->GetClientData().GetUid() ? 1 : 0);
        app->Directory().MergeOnlineUsers();
        int treeUsers = 0;
        std::function<void(const CElement&)> walk = [&](const CElement& e) {
            for (const CElement* child : e.GetChildren()) {
                if (child->GetKind() == CElement::KindUser) {
                    const auto* user = static_cast<const CElementUser*>(child);
                    const CUserRecord* record = app->GetUsers().FindByUid(user->GetId());
                    ++treeUsers;
                    ASSERT_NE(record, nullptr) << user->GetId();
                    EXPECT_EQ(record->GetName(), user->GetName());
                    EXPECT_EQ(user->GetOnline() != 0, record->GetOnlineState() != 0) << user->GetId();
                }
                walk(*child);
            }
        };
        walk(app->GetOrgData().GetUnit());
        EXPECT_GT(treeUsers, 1);
        // The organisation the page's report loaded is what the search box finds.
        QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(100, 130));
        QTest::keyClicks(dlg->SearchEdit(), QStringLiteral("zs"));
        CSearchResultDlg* found = static_cast<CACEdit*>(dlg->SearchBox())->Popup();
        ASSERT_TRUE(waitUntil([&] { return found->Data().GetResultCount() > 0; }, 5000));
        EXPECT_TRUE(found->isVisible());
        bool zhangSan = false;
        for (int i = 0; i < found->Data().GetResultCount(); ++i)
            zhangSan = zhangSan || found->Data().GetResult(i).m_name == QString::fromUtf8("张三");
        EXPECT_TRUE(zhangSan);
        QTest::keyClick(dlg->SearchEdit(), Qt::Key_Escape);
        if (!qEnvironmentVariableIsEmpty("VANTREL_SCREENSHOTS")) {
            // Only for the picture: the portal page draws its tree after it reported the user.
            waitUntil([] { return false; }, 3000);
            shoot(dlg.get(), "main-window.png");
        }
        dlg.reset();
        app->ShutDown();
    }
    platform::setKeyring(nullptr);
    tool.terminate();
    tool.waitForFinished(5000);
    const QByteArray log = tool.readAllStandardOutput();
    Q_UNUSED(log);
}

} // namespace
