// The office tools with the services they are made with: the application's note services reach
// its page, main window, server and database, and the history export tool exports from the
// database it is given under the names it is given, without the application.

#include "app/app.h"
#include "app/main_page.h"
#include "chat/sms_tool_dlg.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/history_export.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "skin/top_button.h"
#include "support/conversation_fixture.h"
#include "support/temp_program_folder.h"
#include "support/view_server.h"
#include "tools/dlg_card.h"
#include "tools/dlg_note.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

// Checks the small sets of callable services that the application and the tests hand to the office
// tools. The note and card services are taken from the application once, before it has a window or
// a page, and are then called again as a server setting, the main window and the main page change
// underneath them, so each answer shows what they look up at the time of the call. The export test
// builds its services by hand over a database it fills itself, clicks the tool's button and reads
// back the archive that was written.
TEST(ToolServices, TheApplicationsNoteServicesReachItsMainWindowServerAndDatabase) {
    testsupport::TempProgramFolder folder;
    CvantrelProApp app;
    testsupport::RecordingMainWindow main;
    app.m_setup.m_oaServer = QStringLiteral("http://oa.test");
    const NoteServices services = app.NoteContext();
    EXPECT_EQ(services.oaServer.Url(), QStringLiteral("http://oa.test"));
    app.m_setup.m_oaServer = QStringLiteral("http://oa2.test/");
    EXPECT_EQ(services.oaServer.Url(), QStringLiteral("http://oa2.test"))
        << "a changed setting holds from the next request";
    EXPECT_EQ(services.mainWindow(), nullptr);
    EXPECT_FALSE(services.hasPage()) << "no main window, no page";
    EXPECT_FALSE(services.callPage({QStringLiteral("save_note")}));
    app.SetMainWindow(&main);
    EXPECT_EQ(services.mainWindow(), main.EventTarget());

    // A place is kept only while the user's database is open.
    CNoteRecord note;
    note.m_noteId = 7;
    note.m_left = 10;
    // If a database were open already, the check after savePlace would prove nothing, so the test
    // stops here in that case.
    ASSERT_FALSE(app.IsDatabaseOpen());
    services.savePlace(note);
    EXPECT_FALSE(app.IsDatabaseOpen()) << "saving a place opens no database";
    // main is declared after app and is destroyed before it, so the application has to let go of
    // the pointer first.
    app.SetMainWindow(nullptr);
}

namespace {

class RecordingPage : public MainPage {
public:
    // The answer is given before the call returns, so a test can check what its callback received
    // on the next line without waiting.
    void CallVantrelJs(const QStringList& args, std::function<void(int, const QVariant&)> done) override {
        calls << args.join(QLatin1Char('|'));
        if (done)
            done(1, QStringLiteral("answer"));
    }
    bool HasMailPrivilege() const override { return mail; }
    QStringList calls;
    bool mail = false;
};

} // namespace

// The notes and the cards reach the main panel's page the main window handed the application,
// only while it is handed.
TEST(ToolServices, NotesAndCardsReachThePageTheMainWindowHandsTheApplication) {
    testsupport::TempProgramFolder folder;
    CvantrelProApp app;
    RecordingPage page;
    page.mail = true;
    const NoteServices notes = app.NoteContext();
    const CardServices cards = app.CardContext();
    EXPECT_FALSE(cards.mailPrivilege()) << "no page, no privilege";
    EXPECT_FALSE(cards.callPage({QStringLiteral("open_card")}, {}));

    app.SetMainPage(&page);
    EXPECT_TRUE(notes.hasPage());
    EXPECT_TRUE(notes.callPage({QStringLiteral("save_note"), QStringLiteral("7")}));
    QVariant answer;
    EXPECT_TRUE(cards.callPage({QStringLiteral("open_card"), QStringLiteral("9")},
                               [&](int ok, const QVariant& result) { answer = ok ? result : QVariant(); }));
    EXPECT_EQ(page.calls, (QStringList{"save_note|7", "open_card|9"}));
    EXPECT_EQ(answer.toString(), QStringLiteral("answer"));
    EXPECT_TRUE(cards.mailPrivilege());
    page.mail = false;
    EXPECT_FALSE(cards.mailPrivilege()) << "read from the page at each ask";

    app.SetMainPage(nullptr);
    EXPECT_FALSE(notes.hasPage());
    EXPECT_FALSE(notes.callPage({QStringLiteral("save_note")}));
    // Still the two calls made while the page was handed over; the one after it was withdrawn
    // never got to the page.
    EXPECT_EQ(page.calls.size(), 2);
}

TEST(ToolServices, HistoryExportToolReadsTheGivenDatabaseAndWritesUnderTheGivenNames) {
    testsupport::TempProgramFolder folder;
    QTemporaryDir out;
    const QString dataFolder = folder.root() + QStringLiteral("/data/");
    QDir().mkpath(dataFolder);
    const QString received = folder.root() + QStringLiteral("/received");
    CppSQLite3DB db;
    CQNSQLite::Open(dataFolder + QStringLiteral("vantrelPro1.db"), &db);
    ASSERT_TRUE(db.IsOpen());
    constexpr int32_t kUnit = 100;

    // One department of the unit with one user, and one message sent to that user.
    CDepartmentRecordArray depts;
    CUserRecordArray users;
    depts.Add(new CDepartmentRecord);
    users.Add(new CUserRecord);
    depts.GetAt(0)->SetId(1);
    depts.GetAt(0)->SetName(QStringLiteral("研发部"));
    // The department's parent is the unit's own id, 100, the same number the services give the
    // tool further down.
    depts.GetAt(0)->SetParentId(kUnit);
    users.GetAt(0)->SetUid(10);
    users.GetAt(0)->SetName(QStringLiteral("张三"));
    users.GetAt(0)->SetDeptId(1);
    ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, users, &db));
    // The arrays are not handed to the tool, so the names in the export have to come from the
    // saved database.
    depts.DeleteAll();
    users.DeleteAll();
    CQNSQLite::AddHistory(10, 1, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("早上好"), &db);

    QStringList errors;
    // Filled in by position, so the order here must follow the members of SmsToolServices. Several
    // of the functions hold references to locals of this test, which therefore have to outlive the
    // tool.
    SmsToolServices services{[] { return true; },
                             [] { return int32_t(1); },
                             [] { return kUnit; },
                             [] { return QStringLiteral("聿川科技"); },
                             [&db] { return &db; },
                             [&] {
                                 HistoryExportContext context;
                                 context.db = &db;
                                 context.ownName = QStringLiteral("王五");
                                 context.dataFolder = dataFolder;
                                 context.showError = [&](const QString& text) { errors << text; };
                                 return context;
                             },
                             [&] { return received; },
                             {{}, {}, nullptr, testsupport::ViewServer()}};

    // The chooser is one function shared by the whole program, so the present one is kept to be
    // put back afterwards.
    const CSmsToolDlg::FolderChooserFn saved = CSmsToolDlg::FolderChooser();
    QString start;
    CSmsToolDlg::FolderChooser() = [&](QWidget*, const QString&, const QString& from) {
        start = from;
        return out.path();
    };
    {
        CSmsToolDlg tool(services);
        tool.m_showMessage = [](const QString&) {};
        tool.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool));
        // Nothing waits after the click: the test relies on the archive being complete by the time
        // the block ends and the tool is gone.
        QTest::mouseClick(tool.ExportButton(), Qt::LeftButton);
    }
    // The replacement refers to start and out, which end with this test, so it must not stay
    // installed.
    CSmsToolDlg::FolderChooser() = saved;

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The folder question opens at the received files' folder, while the archive goes to the
    // folder that was answered.
    EXPECT_EQ(start, received);
    QFile archive(out.filePath(QStringLiteral("张三.mht")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    QList<MhtmlPart> parts;
    ASSERT_TRUE(ParseMhtml(archive.readAll(), parts));
    ASSERT_FALSE(parts.isEmpty());
    const QString page = QString::fromUtf8(parts[0].bytes);
    // The message was sent by the user of the tool, so the line carries ownName from the export
    // context and not the name of the peer after whom the archive is named.
    EXPECT_TRUE(page.contains(QStringLiteral(" 王五  2026-03-01 10:00:00 早上好"))) << page.toStdString();
}
