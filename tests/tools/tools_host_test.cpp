// The office tools against a fake of their host, without the application: the reminder pop-ups
// move through the host's stack and post to its main window, the notes reach the host's page and
// main window, and the history export tool exports from the host's database under its names.

#include "chat/sms_tool_dlg.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/history_export.h"
#include "core/log_file.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "core/setup_data.h"
#include "directory/org_xml_data.h"
#include "platform/messages.h"
#include "skin/top_button.h"
#include "support/conversation_fixture.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "tools/dlg_note.h"
#include "tools/float_wnd.h"
#include "tools/tools_host.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// Real records where the tools read them, recorded calls where they ask for something.
struct FakeToolsHost : ToolsHost {
    // Installs itself as the one host the tools ask, so building the fixture is enough and no test
    // has to register it.
    FakeToolsHost() { SetToolsHost(this); }
    ~FakeToolsHost() override {
        // Unregistered before anything else, so that no tool can reach a host whose records are
        // already being emptied.
        SetToolsHost(nullptr);
        users.DeleteAll();
        departments.DeleteAll();
    }

    CClientInfo& GetClientData() override { return client; }
    CLogFile& GetLog() override { return log; }
    CSetupData& Setup() override { return setup; }
    QString DataFolder() const override { return dataFolder; }
    QString StartTime() const override { return QString(); }
    COrgXmlData& GetOrgData() override { return org; }
    CUserRecordArray& GetUsers() override { return users; }
    CDepartmentRecordArray& GetDepartments() override { return departments; }
    int UnitId() const override { return unitId; }
    CppSQLite3DB& GetDatabase() override { return db; }
    bool IsDatabaseOpen() const override { return db.IsOpen(); }
    void SaveNotePlace(const CNoteRecord&) override { calls << QStringLiteral("savePlace"); }
    QImage SharedImage(int) const override { return QImage(); }
    int ReminderHeight() const override { return 39; }
    // Counted from the stack itself, so the number and the list cannot disagree.
    int ReminderCount() const override { return int(stack.size()); }
    QList<QPointer<CFloatWnd2>>& ReminderStack() override { return stack; }
    // Marks the pop-up as shown without putting it on the screen. The recorded text ends in the
    // pop-up's type, which is how a reminder pop-up comes out as show:106.
    void ShowReminderPopup(CFloatWnd2* popup) override {
        popup->m_bShown = true;
        calls << QStringLiteral("show:%1").arg(popup->m_nType);
    }
    // Only the request is recorded; the stack stays as the test filled it.
    void LeaveReminderStack(CFloatWnd2* popup) override { calls << QStringLiteral("leave:%1").arg(popup->m_nType); }
    void ArrangeReminderPopups(CFloatWnd2*) override {}
    MainWindowLink* GetMainWindow() const override { return mainWindow; }
    bool HasMainPage() const override { return page; }
    // Without a page the call is refused and not recorded. With one, the arguments are kept and
    // the callback is dropped, so a caller that waited for an answer would get none here.
    bool CallMainPage(const QStringList& args, std::function<void(int, const QVariant&)>) override {
        if (!page)
            return false;
        pageCalls << args;
        return true;
    }
    bool HasMailPrivilege() const override { return false; }

    CClientInfo client;
    CLogFile log;
    CSetupData setup;
    QString dataFolder;
    COrgXmlData org;
    CUserRecordArray users;
    CDepartmentRecordArray departments;
    int unitId = 0;
    CppSQLite3DB db;
    // The entries are QPointers, which turn null when their pop-up is destroyed, so pop-ups local
    // to a test leave no dangling pointers behind in the host.
    QList<QPointer<CFloatWnd2>> stack;
    MainWindowLink* mainWindow = nullptr;
    bool page = false;
    QStringList calls;
    QList<QStringList> pageCalls;
};

struct ToolsHostTest : ::testing::Test {
    // Declared before the host and so destroyed after it: the host's database is gone before the
    // folder its file lies in.
    testsupport::TempProgramFolder folder;
    FakeToolsHost host;
    testsupport::RecordingMainWindow main;
    QList<uintptr_t> posted;

    void SetUp() override {
        // Keeps the first parameter of each application event that reaches the window; other
        // messages are ignored, so posted holds nothing but what the tools sent.
        main.target.onEvent = [this](platform::Message& m) {
            if (m.msg == WM_APP_EVENT)
                posted << m.wParam;
        };
    }
};

} // namespace

TEST_F(ToolsHostTest, PopupsMoveThroughTheHostsStackAndTheSpaceBarOpensTheNewestThere) {
    // The notification mode is the host's: with neither pop-ups nor the floating window (2) a
    // pop-up never asks for a place.
    const struct {
        int style;
        QStringList calls;
    } cases[] = {
        {0, {"show:106", "leave:106"}},
        {2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        host.setup.m_reminderStyle = c.style;
        // The host lives through all the cases, so the calls of the previous one have to go before
        // the next is compared.
        host.calls.clear();
        CFloatWnd2 popup(CFloatWnd2::TypeReminders, nullptr);
        // Going from 0 to 1 item makes the pop-up ask to be shown, and going back to 0 makes it
        // ask to leave. In style 0 this gives show:106 and then leave:106; in style 2 neither
        // request is made.
        popup.SetItemCount(1);
        popup.SetItemCount(0);
        EXPECT_EQ(host.calls, c.calls);
    }

    // The last case left the style at 2, in which pop-ups do not ask for a place.
    host.setup.m_reminderStyle = 0;
    host.mainWindow = &main;
    CFloatWnd2 older(CFloatWnd2::TypeSummary, nullptr);
    CFloatWnd2 newest(CFloatWnd2::TypeReminders, nullptr);
    // The newest pop-up stands last. The key goes to the older one on purpose, so the expected
    // code can only come from looking at the stack.
    host.stack = {&older, &newest};
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&older, &space);
    // The event arrives through the message loop and not during sendEvent, so it has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QList<uintptr_t>{uintptr_t(newest.ClickCode())});
    // If both pop-ups had the same code, the comparison above could not tell which one was opened.
    EXPECT_NE(newest.ClickCode(), older.ClickCode());
}

TEST_F(ToolsHostTest, NoteServicesReachTheHostsPageMainWindowAndServer) {
    host.setup.m_oaServer = QStringLiteral("http://oa.test");
    // Made once, while the host has neither window nor page; the later answers differ only because
    // the services ask the host again.
    const NoteServices services = NoteServices::Program();
    EXPECT_EQ(services.oaServer(), host.setup.GetOAServerUrl());
    EXPECT_EQ(services.mainWindow(), nullptr);
    EXPECT_FALSE(services.hasPage());
    EXPECT_FALSE(services.callPage({QStringLiteral("save_note")}));
    EXPECT_TRUE(host.pageCalls.isEmpty());

    host.mainWindow = &main;
    host.page = true;
    EXPECT_EQ(services.mainWindow(), main.EventTarget());
    EXPECT_TRUE(services.hasPage());
    EXPECT_TRUE(services.callPage({QStringLiteral("update_note_color"), QStringLiteral("5")}));
    EXPECT_EQ(host.pageCalls, (QList<QStringList>{{"update_note_color", "5"}}));
}

TEST_F(ToolsHostTest, HistoryExportToolReadsTheHostsDatabaseAndWritesUnderTheHostsNames) {
    QTemporaryDir out;
    // Ends in a slash because the database's file name is appended to it directly.
    host.dataFolder = folder.root() + QStringLiteral("/data/");
    QDir().mkpath(host.dataFolder);
    host.setup.m_fileFolder = folder.root() + QStringLiteral("/received");
    CQNSQLite::Open(host.dataFolder + QStringLiteral("vantrelPro1.db"), &host.db);
    ASSERT_TRUE(host.db.IsOpen());
    host.client.SetUid(1);
    host.client.SetUserName(QStringLiteral("王五"));
    host.client.SetSessionReady(1);
    host.unitId = 100;

    // Filled apart from the host's own arrays, which stay empty, so the peer's name has to be read
    // from the database.
    CDepartmentRecordArray depts;
    auto* dept = new CDepartmentRecord;
    dept->SetId(1);
    dept->SetName(QStringLiteral("研发部"));
    dept->SetParentId(host.unitId);
    depts.Add(dept);
    CUserRecordArray list;
    auto* peer = new CUserRecord;
    peer->SetUid(10);
    peer->SetName(QStringLiteral("张三"));
    peer->SetDeptId(1);
    list.Add(peer);
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, list, &host.db));
    depts.DeleteAll();
    list.DeleteAll();
    CQNSQLite::AddHistory(10, 1, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("早上好"), &host.db);

    const CSmsToolDlg::FolderChooserFn saved = CSmsToolDlg::FolderChooser();
    QString start;
    CSmsToolDlg::FolderChooser() = [&](QWidget*, const QString&, const QString& from) {
        start = from;
        return out.path();
    };
    QStringList errors;
    // The sink is shared by the whole program and refers to the local errors, which is why it is
    // cleared again after the export.
    SetExportErrorSink([&](const QString& text) { errors << text; });
    {
        // Made with no services of its own, so the database, the names and the folders come from
        // the host the fixture installed.
        CSmsToolDlg tool(nullptr);
        tool.m_showMessage = [](const QString&) {};
        tool.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool));
        QTest::mouseClick(tool.ExportButton(), Qt::LeftButton);
    }
    CSmsToolDlg::FolderChooser() = saved;
    SetExportErrorSink(nullptr);

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The question starts at the host's folder for received files, while the archive is looked for
    // in the folder the chooser returned.
    EXPECT_EQ(start, host.setup.m_fileFolder);
    QFile archive(out.filePath(QStringLiteral("张三.mht")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    QList<MhtmlPart> parts;
    ASSERT_TRUE(ParseMhtml(archive.readAll(), parts));
    ASSERT_FALSE(parts.isEmpty());
    const QString page = QString::fromUtf8(parts[0].bytes);
    EXPECT_TRUE(page.contains(QStringLiteral(" 王五  2026-03-01 10:00:00 早上好"))) << page.toStdString();
}
