// The directory model on its own: a paged download taken over by the live arrays, the live arrays
// rebuilt from a real user database, and the organisation tree taken into the records and given
// their online states. No application object and no session exist in these tests.

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "directory/directory_model.h"
#include "support/temp_program_folder.h"

#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

namespace {

// Users 1 to 4 are visible: 1 in department 10, 2 in 11 (nested in 10), 3 in 20, and 4 directly
// under the unit. User 5 has o="1" and must get no record. The text is plain ASCII, so its bytes
// are the same in the declared gbk encoding.
const QByteArray kSmallOrg = "<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"1\" b=\"U\">"
                             "<d a=\"10\" b=\"A\"><u a=\"1\" b=\"one\" c=\"1\"/>"
                             "<d a=\"11\" b=\"A1\"><u a=\"2\" b=\"two\" c=\"2\" d=\"0\"/><u a=\"5\" o=\"1\"/></d></d>"
                             "<d a=\"20\" b=\"B\" c=\"0\"><u a=\"3\" b=\"three\" c=\"3\"/></d>"
                             "<u a=\"4\" b=\"four\" c=\"4\"/></org>";

// The record is on the heap and belongs to whichever array it is added to, until that array's
// DeleteAll.
CUserRecord* newUser(int32_t uid, const QString& name) {
    auto* u = new CUserRecord;
    u->SetUid(uid);
    u->SetName(name);
    return u;
}

// Parent 0 is for a department with no other department above it.
CDepartmentRecord* newDepartment(int32_t id, const QString& name, int32_t parent = 0) {
    auto* d = new CDepartmentRecord;
    d->SetId(id);
    d->SetName(name);
    d->SetParentId(parent);
    return d;
}

class DirectoryModelTest : public ::testing::Test {
protected:
    // Loads the file into the model's tree and builds it with the model as the sink.
    void loadOrg(const QByteArray& bytes) {
        const QString path = folder.root() + QStringLiteral("/org.xml");
        TempProgramFolder::writeFile(path, bytes);
        COrgXmlData& data = model.GetOrgData();
        // Cleared before each load, since a test may call this helper again with other bytes for
        // the same tree.
        data.SetLoaded(0);
        ASSERT_EQ(data.Load(path), 1);
        // The model is filled during this call: tests look up user records right after loadOrg,
        // with no further step.
        data.BuildTree(&model);
    }

    // Declared before the model, so the folder is removed only after the model is gone.
    TempProgramFolder folder;
    DirectoryModel model;
};

// The live users before the download, all online, and the uids the download brings. `reused` is,
// per downloaded user, the index of the live record it must be, or -1 for a new record.
struct TakeOverCase {
    // Becomes the test's name in gtest, so it must be unique and made of letters and digits.
    const char* name;
    QList<int32_t> live;
    QList<int32_t> downloaded;
    // Runs parallel to `downloaded`. In the first row {3, 1, 4} gives {2, 0, -1}: uid 3 was live
    // at index 2, uid 1 at index 0, and uid 4 is new.
    QList<int> reused;
};

// The row type is added to the fixture, so every row starts with a fresh model and folder.
class PagedDownload : public DirectoryModelTest, public ::testing::WithParamInterface<TakeOverCase> {};

TEST_P(PagedDownload, KeepsTheRecordsStillThereAndTheirPresenceInTheDownloadsOrder) {
    const TakeOverCase& c = GetParam();
    // Kept for comparing addresses only. The record of a uid missing from the download may be gone
    // after the takeover, so these pointers must not be followed.
    QList<CUserRecord*> before;
    for (int32_t uid : c.live) {
        CUserRecord* u = newUser(uid, QStringLiteral("old"));
        u->SetOnlineState(1);
        model.GetUsers().Add(u);
        before.append(u);
    }
    // Name and status text differ from the live ones, so finding "new3" on a kept record proves
    // the values were carried over. No online state is set here, as a kept record must retain its
    // own.
    for (int32_t uid : c.downloaded) {
        CUserRecord* u = newUser(uid, QStringLiteral("new%1").arg(uid));
        u->SetStatusText(QStringLiteral("sign%1").arg(uid));
        model.GetUsers3().Add(u);
    }

    // Takes what lies in GetUsers3() and makes the live array match it in content and order.
    model.ApplyPagedOrganisation();

    const CUserRecordArray& users = model.GetUsers();
    ASSERT_EQ(users.GetSize(), c.downloaded.size());
    for (qsizetype i = 0; i < c.downloaded.size(); ++i) {
        SCOPED_TRACE(i);
        // Index i on both sides: the live array must follow the download's order, not the order
        // the records had before.
        const CUserRecord* u = users.GetAt(i);
        EXPECT_EQ(u->GetUid(), c.downloaded[i]);
        EXPECT_EQ(u->GetName(), QStringLiteral("new%1").arg(c.downloaded[i]));
        EXPECT_EQ(u->GetStatusText(), QStringLiteral("sign%1").arg(c.downloaded[i]));
        if (c.reused[i] >= 0) {
            EXPECT_EQ(u, before[c.reused[i]]) << "the windows may point at it";
            EXPECT_EQ(u->GetOnlineState(), 1) << "the download carries no presence";
        } else {
            EXPECT_EQ(u->GetOnlineState(), 0);
        }
        // The cast is only there because contains() takes the array's non-const pointer type;
        // nothing is written. A record held by both arrays would be left dangling in one of them
        // as soon as the other deleted its records.
        EXPECT_FALSE(model.GetUsers3().Records().contains(const_cast<CUserRecord*>(u)))
            << "the live array owns records of its own";
    }
}

// In the last row uid 1 comes twice: the first takes the live record with its presence, the second
// gets a new record in state 0. In the empty row the size check does all the work, since the loop
// has nothing to visit.
INSTANTIATE_TEST_SUITE_P(Rows, PagedDownload,
                         ::testing::Values(TakeOverCase{"KeptMovedGoneAndNew", {1, 2, 3}, {3, 1, 4}, {2, 0, -1}},
                                           TakeOverCase{"EmptyDownloadEmptiesTheDirectory", {1, 2}, {}, {}},
                                           TakeOverCase{"FirstDownloadMakesEveryRecord", {}, {7, 8}, {-1, -1}},
                                           TakeOverCase{
                                               "UidTwiceInTheDownloadGetsASecondRecord", {1}, {1, 1}, {0, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Live departments 1 and 2 meet a download of 3 and 2. Department 1 goes, 3 is made, and 2 keeps
// its record but takes the new name and moves behind 3. The child 3 stands before its parent 2, so
// the takeover must not rely on parents coming first.
TEST_F(DirectoryModelTest, PagedDownloadBringsTheDepartmentsAndTheUnit) {
    CDepartmentRecord* kept = newDepartment(2, QStringLiteral("Old"));
    model.GetDepartments().Add(newDepartment(1, QStringLiteral("Gone")));
    model.GetDepartments().Add(kept);
    model.GetDepartments().SetUnitName(QStringLiteral("Old unit"));
    model.GetDepartments2().Add(newDepartment(3, QStringLiteral("New"), 2));
    model.GetDepartments2().Add(newDepartment(2, QStringLiteral("Renamed")));
    model.GetDepartments2().SetUnitName(QStringLiteral("Unit"));
    model.GetDepartments2().SetUpdateTime(QStringLiteral("2024-05-01 10:00:00"));

    model.ApplyPagedOrganisation();

    const CDepartmentRecordArray& departments = model.GetDepartments();
    ASSERT_EQ(departments.GetSize(), 2);
    EXPECT_EQ(departments.GetAt(0)->GetId(), 3);
    EXPECT_EQ(departments.GetAt(0)->GetParentId(), 2);
    EXPECT_EQ(departments.GetAt(1), kept);
    EXPECT_EQ(kept->GetName(), QStringLiteral("Renamed"));
    EXPECT_EQ(departments.GetUnitName(), QStringLiteral("Unit"));
    EXPECT_EQ(departments.GetUpdateTime(), QStringLiteral("2024-05-01 10:00:00"));
}

TEST_F(DirectoryModelTest, RebuildReadsTheUsersDatabaseAndKeepsTheRecordsAlreadyThere) {
    CppSQLite3DB db;
    CQNSQLite::Open(folder.root() + QStringLiteral("/user.db"), &db);
    ASSERT_TRUE(db.IsOpen());
    {
        // These arrays only serve to write the database. They are emptied before the rebuild, so
        // whatever the model shows afterwards was read from the file.
        CDepartmentRecordArray departments;
        departments.Add(newDepartment(10, QStringLiteral("A")));
        departments.Add(newDepartment(11, QStringLiteral("A1"), 10));
        CUserRecordArray users;
        users.Add(newUser(1000, QStringLiteral("Me")));
        users.Add(newUser(1001, QStringLiteral("Stored name")));
        users.Add(newUser(1002, QStringLiteral("Wang")));
        ASSERT_TRUE(CQNSQLite::SaveOrganisation(departments, users, &db));
        // The unit's name and time are saved apart from the departments and users, yet the rebuild
        // must put them back on the department array.
        CQNSQLite::SaveUnit(QStringLiteral("Unit"), QStringLiteral("2024-05-01 10:00:00"), 0, 0, &db);
        departments.DeleteAll();
        users.DeleteAll();
    }
    // A record the session already made (a presence notice came first) stays the one the
    // windows know, with its state.
    CUserRecord* li = newUser(1001, QStringLiteral("Li"));
    li->SetOnlineState(1);
    model.GetUsers().Add(li);

    // 1000 is the own user's uid. It is among the stored users, and a record must be made for it
    // like for the others.
    model.RebuildOrgArrays(db, 1000);

    const CDepartmentRecordArray& departments = model.GetDepartments();
    EXPECT_EQ(departments.GetUnitName(), QStringLiteral("Unit"));
    EXPECT_EQ(departments.GetUpdateTime(), QStringLiteral("2024-05-01 10:00:00"));
    ASSERT_EQ(departments.GetSize(), 2);
    EXPECT_EQ(departments.FindById(11)->GetParentId(), 10);
    const CUserRecordArray& users = model.GetUsers();
    // Three, not four: the stored uid 1001 is matched to the record already there, and only 1000
    // and 1002 are added.
    EXPECT_EQ(users.GetSize(), 3);
    EXPECT_EQ(users.FindByUid(1001), li);
    EXPECT_EQ(li->GetName(), QStringLiteral("Li"));
    EXPECT_EQ(li->GetOnlineState(), 1);
    ASSERT_NE(users.FindByUid(1000), nullptr) << "the own user has a record too";
    EXPECT_EQ(users.FindByUid(1002)->GetName(), QStringLiteral("Wang"));

    // A second rebuild adds nothing.
    model.RebuildOrgArrays(db, 1000);
    // Both names are references to the live arrays, so they show the state after the second
    // rebuild.
    EXPECT_EQ(departments.GetSize(), 2);
    EXPECT_EQ(users.GetSize(), 3);
}

TEST_F(DirectoryModelTest, RebuildUpdatesRecordsInPlaceAndLeavesNoStaleSearchUsers) {
    loadOrg(kSmallOrg);
    // Empties the list left by the first build, so the later counts concern the second file alone.
    model.TakeSearchCandidates();
    CUserRecord* two = model.GetUsers().FindByUid(2);
    ASSERT_NE(two, nullptr);
    // The organisation file holds none of these three values, so a rebuild that made a new record
    // or reset the old one would lose them.
    two->SetOnlineState(1);
    two->SetStatusText(QStringLiteral("busy today"));
    two->SetAvatar(QStringLiteral("av2"));
    const qsizetype users = model.GetUsers().GetSize();
    const qsizetype departments = model.GetDepartments().GetSize();

    // A new file: user 2 renamed and moved, user 6 new.
    loadOrg(QByteArray(kSmallOrg).replace("b=\"two\"", "b=\"TWO\"").replace("</org>", "<u a=\"6\" b=\"six\"/></org>"));
    // A second build with nothing in between: the kept users are those of the new tree only.
    COrgXmlData& data = model.GetOrgData();
    // With loadOrg's own build this is the second in a row. The candidates must be replaced, not
    // appended: users 1, 2, 3, 4 and 6 make five, where adding up would give ten.
    data.BuildTree(&model);
    EXPECT_EQ(model.SearchCandidates().size(), 5);
    // Compares addresses, so a candidate left from an earlier tree fails even if its uid is right.
    for (CElementUser* u : model.SearchCandidates())
        EXPECT_EQ(data.GetUnit().FindUserById(u->GetId()), u);
    model.ApplyOrgToUsers();
    EXPECT_EQ(model.SearchCandidates().size(), 5) << "taking the tree over again is no new parse";
    // Taking hands the list over and leaves it empty, as the next check shows.
    EXPECT_EQ(model.TakeSearchCandidates().size(), 5);
    EXPECT_TRUE(model.SearchCandidates().isEmpty());

    // User 6 is the one addition; user 5 stays hidden in both files.
    EXPECT_EQ(model.GetUsers().GetSize(), users + 1);
    EXPECT_EQ(model.GetDepartments().GetSize(), departments);
    EXPECT_EQ(model.GetUsers().FindByUid(2), two) << "the same record, not a copy";
    EXPECT_EQ(two->GetName(), QStringLiteral("TWO"));
    EXPECT_EQ(two->GetOnlineState(), 1);
    EXPECT_EQ(two->GetStatusText(), QStringLiteral("busy today"));
    EXPECT_EQ(two->GetAvatar(), QStringLiteral("av2"));
    EXPECT_EQ(model.GetUsers().FindByUid(5), nullptr) << "hidden";
    EXPECT_EQ(model.UnitId(), 1);
    EXPECT_EQ(model.GetDepartments().GetUnitName(), QStringLiteral("U"));
}

TEST_F(DirectoryModelTest, OnlineStatesOfTheRecordsGoOntoTheTree) {
    loadOrg(kSmallOrg);
    model.GetUsers().FindByUid(2)->SetOnlineState(1);
    model.GetUsers().FindByUid(4)->SetOnlineState(3);
    // Set against its record, which is offline, to show that the merge also clears a state and
    // does not only set it.
    model.GetOrgData().GetUnit().FindUserById(1)->SetOnline(1);
    model.MergeOnlineUsers();
    CElementUnit& unit = model.GetOrgData().GetUnit();
    EXPECT_EQ(unit.FindUserById(1)->GetOnline(), 0);
    EXPECT_EQ(unit.FindUserById(2)->GetOnline(), 1);
    EXPECT_EQ(unit.FindUserById(3)->GetOnline(), 0);
    // State 3 on the record arrives as 1 on the tree, which here tells online from offline only.
    EXPECT_EQ(unit.FindUserById(4)->GetOnline(), 1);
}

} // namespace
