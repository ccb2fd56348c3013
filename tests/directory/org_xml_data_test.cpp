/*
 * Follows an organisation file from disk to the places that use it: the element tree, the user and
 * department records, the search box and the answers given to pages. Load reads the file,
 * BuildTree makes the elements and passes them to a sink, and the application's ReloadOrganisation
 * runs the whole chain, including the hand-over to the search box. The tests work in a temporary
 * program folder with a recording search box behind a minimal main window. Order matters
 * throughout: the file has to be written before loading, and the viewer's id set before a reload.
 */
#include "core/qn_utility_folders.h"
#include "core/xml_document.h"
#include "directory/org_xml_data.h"
#include "app/app.h"
#include "core/main_window_link.h"
#include "skin/message_box.h"
#include "support/org_xml_fixture.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

namespace {

// Stands in for the search box.
struct RecordingBox : SearchEntrySink {
    QStringList entries; // "uid name pinyin work mobile qq email"
    int clears = 0;
    void AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                  const QString& qq, const QString& email, int32_t uid) override {
        // The second arg call fills its six places in one pass, so a percent sign in a name is not
        // taken for a placeholder.
        entries << QStringLiteral("%1 %2 %3 %4 %5 %6 %7").arg(uid).arg(name, pinyin, workPhone, mobile, qq, email);
    }
    void ClearEntries() override {
        entries.clear();
        ++clears;
    }
    void HidePopups() override { ++hides; }
    int hides = 0;
    // Reads the id from the text before the first blank, so blanks inside names do not matter.
    QList<int> uids() const {
        QList<int> out;
        for (const QString& e : entries)
            out << e.section(QLatin1Char(' '), 0, 0).toInt();
        return out;
    }
};

// A main window whose search box is the recording one, or that has none with its window yet.
class BoxWindow : public MainWindowLink {
public:
    explicit BoxWindow(SearchEntrySink* box) : m_box(box) {}
    QObject* EventTarget() override { return nullptr; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return nullptr; }
    // Decided at each call, so a test can take the box away and give it back while the application
    // runs.
    SearchEntrySink* SearchBox() override { return boxHasWindow ? m_box : nullptr; }
    bool boxHasWindow = true;

private:
    SearchEntrySink* m_box;
};

class OrgData : public ::testing::Test {
protected:
    void SetUp() override {
        // Made here, when the temporary folder already exists, so that the application finds its
        // files there.
        app = std::make_unique<CvantrelProApp>();
        // Collects load errors, which would otherwise open a modal box and stall the test.
        app->GetOrgData().m_reportLoadError = [this](const QString& reason) { reported << reason; };
        app->SetMainWindow(&window);
    }
    // The application goes first, while the window it points to and the folder still exist.
    void TearDown() override { app.reset(); }

    void writeOrg(const QByteArray& bytes) {
        TempProgramFolder::writeFile(CQNUtility::GetUserFilePath(QStringLiteral("org.xml")), bytes);
    }
    QList<int> recordUids() const {
        QList<int> out;
        for (const CUserRecord* r : app->GetUsers().Records())
            out << r->GetUid();
        return out;
    }

    TempProgramFolder folder;
    RecordingBox box;
    BoxWindow window{&box};
    std::unique_ptr<CvantrelProApp> app;
    QStringList reported;
};

// Users 1 to 4 are visible and come in document order, at different depths. User 5 has o="1" and
// is hidden, so lists taken from this file hold four users.
const QByteArray kSmallOrgFile =
    "<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"1\" b=\"U\">"
    "<d a=\"10\" b=\"A\"><u a=\"1\" b=\"one\" c=\"1\"/>"
    "<d a=\"11\" b=\"A1\"><u a=\"2\" b=\"two\" c=\"2\" d=\"0\"/><u a=\"5\" o=\"1\"/></d></d>"
    "<d a=\"20\" b=\"B\" c=\"0\"><u a=\"3\" b=\"three\" c=\"3\"/></d>"
    "<u a=\"4\" b=\"four\" c=\"4\"/></org>";

} // namespace

TEST_F(OrgData, AnswersThePagesRequests) {
    writeOrg(kSmallOrgFile);
    COrgXmlData& data = app->GetOrgData();
    ASSERT_EQ(data.Load(), 1);
    // The answers come from the tree, so loading alone is not enough here.
    data.BuildTree(nullptr);

    const QString declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>");
    // Written before any request has set online flags, yet compared with answers given afterwards:
    // the flag does not show in a user's XML.
    const QString one = data.GetUnit().FindUserById(1)->WriteXml();
    const QString three = data.GetUnit().FindUserById(3)->WriteXml();
    // The argument is a bare list such as "3" or "1,2", without the outer commas that
    // WriteListedXml takes. An unknown request, an unknown id and a hidden user all give an empty
    // answer, while an empty online list still gives the unit's header.
    struct Row {
        const char* request;
        const char* argument;
        QString answer;
    } rows[] = {
        {"GET_ONLINE_TREE", "3",
         declaration + QStringLiteral("<org a=\"0\" b=\"U\"><d a=\"20\" b=\"B\" c=\"0\">") + three +
             QStringLiteral("</d></org>")},
        {"GET_ONLINE_TREE", "", declaration + QStringLiteral("<org a=\"0\" b=\"U\"></org>")},
        {"GET_ORG_TREE", "10",
         declaration + QStringLiteral("<org>") + one + QStringLiteral("<d a=\"11\" b=\"A1\" c=\"1\"></d></org>")},
        {"GET_ORG_TREE", "99", QString()},
        {"GET_USER", "3", three},
        {"GET_USER", "5", QString()}, // hidden
        {"GET_USER", "77", QString()},
        {"GET_SOMETHING", "3", QString()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(data.AnswerRequest(QLatin1String(r.request), QLatin1String(r.argument)), r.answer)
            << r.request << " " << r.argument;
    // The online tree sets every user's online flag by its list.
    data.AnswerRequest(QStringLiteral("GET_ONLINE_TREE"), QStringLiteral("1,2"));
    EXPECT_EQ(data.GetUnit().FindUserById(1)->GetOnline(), 1);
    EXPECT_EQ(data.GetUnit().FindUserById(3)->GetOnline(), 0);
}

TEST_F(OrgData, FindUserTakesTheFirstAndKeepsTheViewerWhenNoneMatches) {
    writeOrg("<org><u a=\"9\" b=\"first\" c=\"1\"/><u a=\"9\" b=\"second\" c=\"2\"/><u a=\"8\" b=\"other\"/></org>");
    COrgXmlData& data = app->GetOrgData();
    ASSERT_EQ(data.Load(), 1);
    // 0 means found and 1 not found, the reverse of Load, where 1 is success. No BuildTree has
    // run, so the search works on the loaded file itself.
    EXPECT_EQ(data.FindUser(9), 0);
    EXPECT_EQ(data.GetViewer().GetName(), QStringLiteral("first"));
    EXPECT_EQ(data.FindUser(10), 1);
    EXPECT_EQ(data.GetViewer().GetName(), QStringLiteral("first"));
}

TEST_F(OrgData, MalformedFileIsReportedOnceAndTriedAgainNextTime) {
    // The department is not closed, which makes the whole file unreadable.
    writeOrg("<org a=\"1\"><d a=\"10\"></org>");
    app->ReloadOrganisation();
    EXPECT_EQ(app->GetOrgData().IsLoaded(), 0);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(reported[0].isEmpty());
    // The steps after the failed load still ran and left an empty unit.
    EXPECT_EQ(app->GetOrgData().GetUnit().GetChildren().size(), 0);
    EXPECT_TRUE(box.entries.isEmpty());

    writeOrg(kSmallOrgFile);
    // The failed load left the loaded flag at 0, so this call reads the file again instead of
    // returning early.
    app->ReloadOrganisation();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(app->GetOrgData().IsLoaded(), 1);
    EXPECT_EQ(box.uids(), (QList<int>{1, 2, 3, 4}));

    // Loaded: the next report leaves everything as it is.
    app->ReloadOrganisation();
    // One clearing from the failed reload and one from the successful one; the third call did
    // nothing.
    EXPECT_EQ(box.clears, 2);
}

TEST_F(OrgData, ReloadHidesAndEmptiesTheBoxBeforeItFillsIt) {
    writeOrg(kSmallOrgFile);
    // An entry from before the reload: it would show up in the ids below if the box were filled
    // without being emptied first.
    box.AddEntry("stale", "S", "", "", "", "", 99);
    app->ReloadOrganisation();
    EXPECT_EQ(box.hides, 1);
    EXPECT_EQ(box.clears, 1);
    EXPECT_EQ(box.uids(), (QList<int>{1, 2, 3, 4}));
}

// The queue empties at every flush; only a main window whose search box has its window gets it.
TEST_F(OrgData, FlushGivesTheQueueOnlyToASearchBoxWithItsWindow) {
    writeOrg(kSmallOrgFile);
    COrgXmlData& data = app->GetOrgData();
    ASSERT_EQ(data.Load(), 1);
    const struct {
        const char* name;
        bool mainWindow, boxHasWindow;
        QList<int> entries;
    } rows[] = {
        {"no main window", false, false, {}},
        {"a box without its window", true, false, {}},
        {"a box with its window", true, true, {1, 2, 3, 4}},
    };
    for (const auto& row : rows) {
        // Removes what the previous row put in the box, so each row's entries are its own.
        box.ClearEntries();
        window.boxHasWindow = row.boxHasWindow;
        app->SetMainWindow(row.mainWindow ? &window : nullptr);
        // Builds again from the one load. The count of 4 in every row shows that the queue starts
        // afresh each time and leaves out the hidden user.
        data.BuildTree(&app->Directory());
        EXPECT_EQ(app->Directory().SearchCandidates().size(), 4) << row.name;
        app->FlushSearchCandidates();
        EXPECT_TRUE(app->Directory().SearchCandidates().isEmpty()) << row.name;
        EXPECT_EQ(box.uids(), row.entries) << row.name;
        // What was dropped stays dropped: a later flush has nothing to give.
        window.boxHasWindow = true;
        app->SetMainWindow(&window);
        app->FlushSearchCandidates();
        EXPECT_EQ(box.uids(), row.entries) << row.name;
    }
}

TEST_F(OrgData, MissingFileCountsAsAnEmptyOrganisation) {
    app->ReloadOrganisation();
    // A missing file counts as loaded, unlike a malformed one, so no error is reported and the
    // unit is simply empty.
    EXPECT_EQ(app->GetOrgData().IsLoaded(), 1);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(app->GetOrgData().GetUnit().GetId(), 0);
    EXPECT_EQ(app->GetOrgData().GetUnit().GetName(), QString());
    EXPECT_TRUE(box.entries.isEmpty());
}

TEST_F(OrgData, BuildingFillsTheRecordsAndTheSearchList) {
    writeOrg(QByteArray(testsupport::kOrgXmlGbk));
    // The viewer is picked by this id during the reload, and the search list is filtered for him.
    app->GetClientData().SetUid(111);
    app->ReloadOrganisation();

    EXPECT_EQ(app->Directory().UnitId(), 7);
    EXPECT_EQ(app->GetDepartments().GetUnitName(), QStringLiteral("沃澜集团"));
    // One record per id: the second user 101 of the file updates the first one's record.
    EXPECT_EQ(recordUids(), (QList<int>{101, 111, 121, 1}));
    const CUserRecord* ji = app->GetUsers().FindByUid(111);
    EXPECT_EQ(ji->GetName(), QString::fromUtf8("吉\xF0\xA0\xAE\xB7"));
    EXPECT_EQ(ji->GetDeptId(), 11);
    EXPECT_EQ(ji->GetSex(), 0) << "d=\"0\": the element's sex value is 1, the record stores the reverse";
    EXPECT_EQ(ji->GetTState(), 2);
    EXPECT_EQ(app->GetUsers().FindByUid(1)->GetDeptId(), 7) << "under the unit";
    const CDepartmentRecord* rd = app->GetDepartments().FindById(11);
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->GetParentId(), 10);
    EXPECT_EQ(app->GetDepartments().FindById(10)->GetParentId(), 7);

    // Viewer 111 (level 5) sees everybody; the entry carries the contact fields and initials.
    EXPECT_EQ(box.uids(), (QList<int>{101, 111, 121, 1, 101}));
    EXPECT_EQ(box.entries[1], QString::fromUtf8("111 吉\xF0\xA0\xAE\xB7 J 021-5555 13900002222 200002 ji@corp.com"));
    EXPECT_TRUE(app->Directory().SearchCandidates().isEmpty()) << "the kept users are let go after the rebuild";
}

TEST_F(OrgData, SearchListHoldsOnlyUsersTheViewerMaySeeAndHasInScope) {
    writeOrg("<org a=\"1\" b=\"U\"><d a=\"10\" b=\"A\"><d a=\"11\" b=\"A1\"/></d><d a=\"20\" b=\"B\"/>"
             "<u a=\"1\" b=\"me\" c=\"5\" h=\"hm\" i=\"10\" m5=\"10\" m7=\"1\"/>"
             "<u a=\"2\" b=\"below\" c=\"6\" i=\"11\"/>"
             "<u a=\"3\" b=\"outside\" c=\"6\" i=\"20\"/>"
             "<u a=\"4\" b=\"lower\" c=\"4\" i=\"10\"/>"
             "<u a=\"5\" b=\"not for me\" c=\"6\" i=\"10\" g=\"9\"/>"
             "<u a=\"6\" b=\"for me\" c=\"6\" i=\"10\" g1=\"hx,hm\"/></org>");
    // The viewer has c=5, h=hm, i=10, and a scope of department 10 with c of at least 5. User 2
    // passes, as 11 lies under 10 and 6 is enough. User 3 is in 20, user 4 has only c=4, and user
    // 5 admits only 9. User 6 admits hm, and the viewer meets his own rules.
    app->GetClientData().SetUid(1);
    app->ReloadOrganisation();
    EXPECT_EQ(box.uids(), (QList<int>{1, 2, 6}));
}

TEST_F(OrgData, LoadFailureShowsTheParsersReasonInTheProgramsBox) {
    writeOrg("<org><u a=\"1\"></org>");
    COrgXmlData data; // reports the way the program does
    QStringList shown;
    // Load does not return while the box is open. The timer keeps firing inside the box's own
    // event loop, notes the text and closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->m_text;
            box->reject();
        }
    });
    closer.start(5);
    EXPECT_EQ(data.Load(), 0);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown[0].isEmpty());
    EXPECT_EQ(data.IsLoaded(), 0);
}

TEST_F(OrgData, SecondBuildWithoutLoadGivesTheSameTree) {
    writeOrg(kSmallOrgFile);
    COrgXmlData& data = app->GetOrgData();
    ASSERT_EQ(data.Load(), 1);
    data.BuildTree(nullptr);
    QString first, second;
    data.GetUnit().WriteListedXml(QStringLiteral(",1,2,3,4,"), first);
    // A build that added to the existing tree would write every department twice in the second
    // text.
    data.BuildTree(nullptr);
    data.GetUnit().WriteListedXml(QStringLiteral(",1,2,3,4,"), second);
    EXPECT_EQ(first, second);
    // The quick lookup has to point into the tree of the latest build, to the same element that a
    // search finds.
    EXPECT_EQ(data.UserById(2), data.GetUnit().FindUserById(2));
    EXPECT_EQ(data.UserById(5), nullptr) << "hidden";
}
