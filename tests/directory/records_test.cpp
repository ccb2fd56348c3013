/*
 * Checks the in-memory records for users, departments, groups and notes, and the arrays that hold
 * them, down to the byte layout of their archives. The arrays store plain pointers: destroying one
 * leaves its records alive, and DeleteAll is what frees them. So several arrays can refer to the
 * same records, and the tests call DeleteAll on one of them, the array the records were first
 * added to or loaded into. Most tests build records through the two helpers below, then run tables
 * of inputs or compare ids in order.
 */
#include "core/cust_record.h"
#include "core/note_record.h"
#include "core/record_arrays.h"
#include "platform/archive.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using testsupport::hexBytes;

namespace {

// Returns a heap record that belongs to the caller, who passes it to an array that is later
// emptied with DeleteAll, or deletes it directly.
CUserRecord* user(int32_t uid, const QString& name, int32_t deptRecord = 0) {
    auto* u = new CUserRecord;
    u->SetUid(uid);
    u->SetName(name);
    u->SetDeptId(deptRecord);
    return u;
}

CDepartmentRecord* deptRecord(int32_t id, int32_t parent, const QString& name = QString()) {
    auto* d = new CDepartmentRecord;
    d->SetId(id);
    d->SetParentId(parent);
    d->SetName(name);
    return d;
}

// Flattens an array to its ids in stored order, so a comparison checks order and duplicates as
// well as membership.
QList<int32_t> ids(const CDepartmentRecordArray& a) {
    QList<int32_t> out;
    for (auto* d : a.Records())
        out.append(d->GetId());
    return out;
}

// Owns the records of the arrays it is given, as the application does for its live arrays.
struct UserArrayFixture : ::testing::Test {
    CUserRecordArray users;
    // gtest destroys the fixture even when an ASSERT leaves the test body early, so the records
    // are freed on that path too.
    ~UserArrayFixture() override { users.DeleteAll(); }
};

} // namespace

TEST(Records, ConstructedState) {
    CUserRecord u;
    EXPECT_EQ(u.GetKind(), CCustRecord::KindUser);
    EXPECT_TRUE(u.IsSexZero());
    EXPECT_EQ(u.GetOnlineState(), 0);
    EXPECT_EQ(u.GetAvatarImage(), nullptr);
    EXPECT_EQ(u.GetToolItem(), nullptr);
    EXPECT_EQ(u.GetPosition(), 0);
    EXPECT_EQ(CDepartmentRecord().GetKind(), CCustRecord::KindDepartment);
    CGroupRecord g;
    EXPECT_EQ(g.GetKind(), CCustRecord::KindGroup);
    EXPECT_EQ(g.GetAlertMode(), 0);
    // The same default version string appears at the head of the user archive checked further
    // down.
    EXPECT_EQ(CUserRecordArray().GetVersion(), QString("1234"));
    EXPECT_TRUE(CDepartmentRecordArray().GetUpdateTime().isEmpty());
}

TEST(Records, TipTexts) {
    CUserRecord u;
    u.SetName(QString::fromUtf8("张三"));
    u.SetStatusText("out");
    EXPECT_EQ(u.GetTipText(), QString::fromUtf8("用户：张三\n留言：out"));
    CDepartmentRecord d;
    d.SetName("Sales");
    EXPECT_EQ(d.GetTipText(), QString("Sales"));
    EXPECT_TRUE(CGroupRecord().GetTipText().isEmpty());
}

TEST(Records, UserIconFollowsPresenceFamilyAndSex) {
    const struct {
        int32_t online, tState, sex, icon;
    } cases[] = {
        {1, 1, 1, 6}, {1, 1, 0, 7}, {1, 2, 1, 8}, {1, 2, 0, 9}, {5, 3, 1, 0},
        {1, 0, 0, 1}, {0, 2, 1, 4}, {0, 1, 0, 5}, {0, 0, 1, 4},
    };
    // Online state 1 picks by tState first: 1 gives 6 or 7, 2 gives 8 or 9, with sex 1 taking the
    // lower number. With online state 0 tState has no effect, so {0, 2, 1} and {0, 0, 1} both give
    // 4. State 5 with tState 3 gives 0.
    for (const auto& c : cases) {
        CUserRecord u;
        u.SetOnlineState(c.online);
        u.SetTState(c.tState);
        u.SetSex(c.sex);
        EXPECT_EQ(u.GetIconIndex(), c.icon) << c.online << " " << c.tState << " " << c.sex;
    }
}

TEST(Records, ClearAvatarDropsPathAndImage) {
    CUserRecord u;
    u.SetAvatarPath("/tmp/a.png");
    // The image is handed over as a unique_ptr, so the record owns it and the test has nothing to
    // delete.
    u.SetAvatarImage(std::make_unique<QImage>(4, 4, QImage::Format_ARGB32));
    ASSERT_NE(u.GetAvatarImage(), nullptr);
    u.ClearAvatar();
    EXPECT_EQ(u.GetAvatarImage(), nullptr);
    EXPECT_TRUE(u.GetAvatarPath().isEmpty());
    u.ClearAvatar(); // without one it stays without one
    EXPECT_EQ(u.GetAvatarImage(), nullptr);
}

TEST(Records, GroupMemberTextKeepsOnlyPlainNumbers) {
    const struct {
        QString text;
        QList<uint32_t> members;
    } cases[] = {
        {"12,,7, 9,x3,0", {12, 7, 0}},
        {"", {}},
        {",,,", {}},
        {"1,2,3", {1, 2, 3}},
        {"+4,-5,6 ,7", {7}},
        {"4294967295,4294967296,99999999999999999999999", {4294967295u}},
        {QString::fromUtf8("１２,8"), {8}}, // full-width digits are not 0-9
    };
    // A piece counts when it consists of the digits 0-9 and fits 32 bits. In "12,,7, 9,x3,0" the
    // empty piece, " 9" with its space and "x3" are dropped, leaving 12, 7 and 0. 4294967295 is
    // the largest value kept; 4294967296 is dropped, not wrapped to 0. The text itself is returned
    // unchanged.
    for (const auto& c : cases) {
        CGroupRecord g;
        g.SetMemberText(c.text);
        EXPECT_EQ(g.GetMemberText(), c.text);
        EXPECT_EQ(g.GetMembers(), c.members) << c.text.toStdString();
    }
    CGroupRecord g;
    g.SetMemberText("1,2");
    // A second text replaces the parsed members; appending would give 1, 2, 3.
    g.SetMemberText("3");
    EXPECT_EQ(g.GetMembers(), QList<uint32_t>{3});
}

TEST(Records, CommaListHoldsWholeValuesOnly) {
    const struct {
        QString list, value;
        bool held;
    } cases[] = {
        {"1,2,3", "2", true}, {"1,2,3", "1", true}, {"1,2,3", "3", true}, {"12,23", "2", false},  {"12,23", "23", true},
        {"", "", false},      {"", "1", false},     {"1, 2", "2", false}, {"1, 2", " 2", true},   {"a,B", "b", false},
        {"1,,2", "", true},   {"7", "7", true},     {"1,2", "1,2", true}, {"1,2,3", "2,3", true}, {"10", "1", false},
    };
    // A match must be bounded by commas or the ends of the list, so "12,23" holds "23" but not
    // "2". The value may itself contain a comma: "2,3" is found in "1,2,3". An empty value matches
    // the gap in "1,,2", yet an empty list holds nothing, not even "".
    for (const auto& c : cases)
        EXPECT_EQ(CommaListContains(c.list, c.value), c.held)
            << "[" << c.list.toStdString() << "] [" << c.value.toStdString() << "]";
}

TEST_F(UserArrayFixture, FindByUidReturnsTheEarlierOfTwins) {
    CUserRecord* first = user(5, "a");
    users.Add(first);
    users.Add(user(5, "b"));
    users.Add(user(6, "c"));
    EXPECT_EQ(users.FindByUid(5), first);
    EXPECT_EQ(users.FindByUid(6)->GetName(), QString("c"));
    EXPECT_EQ(users.FindByUid(7), nullptr);
}

TEST_F(UserArrayFixture, FilterByNameIsACaseSensitiveSubstring) {
    users.Add(user(1, QString::fromUtf8("张三")));
    users.Add(user(2, "Anna"));
    users.Add(user(3, "anna"));
    users.Add(user(4, QString::fromUtf8("李三丰")));
    const struct {
        QString text;
        QList<int32_t> uids;
    } cases[] = {
        {"", {1, 2, 3, 4}}, {QString::fromUtf8("三"), {1, 4}}, {"Ann", {2}}, {"nna", {2, 3}}, {"zz", {}},
    };
    for (const auto& c : cases) {
        CUserRecordArray out;
        // This leftover would show up as an extra uid 1 in the "Ann" and "zz" rows if the filter
        // appended to its output. The output array shares pointers with the fixture's array, which
        // alone deletes them.
        out.Add(users.GetAt(0)); // emptied first
        users.FilterByName(c.text, out);
        QList<int32_t> got;
        for (auto* u : out.Records())
            got.append(u->GetUid());
        EXPECT_EQ(got, c.uids) << c.text.toStdString();
    }
}

TEST(RecordArrays, DestroyingAnArrayLeavesItsRecords) {
    auto* u = user(1, "kept");
    {
        // The inner scope ends the array's life before the record is read again.
        CUserRecordArray a;
        a.Add(u);
    }
    EXPECT_EQ(u->GetName(), QString("kept")); // still alive (ASan would object otherwise)
    delete u;
}

TEST(RecordArrays, DepartmentChildrenAndDescendants) {
    CDepartmentRecordArray all;
    // 1 ─┬─ 2 ── 4
    //    └─ 3 ── 5 ── 6
    all.Add(deptRecord(1, 0));
    all.Add(deptRecord(2, 1));
    all.Add(deptRecord(3, 1));
    all.Add(deptRecord(4, 2));
    all.Add(deptRecord(5, 3));
    all.Add(deptRecord(6, 5));
    EXPECT_EQ(all.FindById(5)->GetParentId(), 3);
    EXPECT_EQ(all.FindById(9), nullptr);

    CDepartmentRecordArray out;
    all.GetChildren(1, out);
    // Children of 1 are 2 and 3, then the child of 3 is appended, giving 2, 3, 5. This differs
    // from FilterByName, which empties its output first.
    all.GetChildren(3, out); // not emptied between calls
    EXPECT_EQ(ids(out), (QList<int32_t>{2, 3, 5}));

    CDepartmentRecordArray below;
    // The order is depth first: 2 is followed by its own child 4 before its sibling 3, and then
    // come 5 and 6. The starting department is not in the result.
    all.GetDescendants(1, below);
    EXPECT_EQ(ids(below), (QList<int32_t>{2, 4, 3, 5, 6}));
    CDepartmentRecordArray leaf;
    all.GetDescendants(6, leaf);
    EXPECT_TRUE(leaf.Records().isEmpty());
    // The result arrays point at these same records, so deleting through them as well would free
    // the records twice.
    all.DeleteAll();
}

TEST(RecordArrays, DescendantsOfACycleEndOnce) {
    CDepartmentRecordArray all;
    all.Add(deptRecord(1, 2));
    all.Add(deptRecord(2, 1));
    all.Add(deptRecord(3, 3)); // its own parent
    CDepartmentRecordArray out;
    // Department 1 has child 2, whose child is 1 again. The walk records 1 as a descendant and
    // stops there, so in a cycle the starting id does appear, once, and last.
    all.GetDescendants(1, out);
    EXPECT_EQ(ids(out), (QList<int32_t>{2, 1}));
    CDepartmentRecordArray self;
    all.GetDescendants(3, self);
    EXPECT_EQ(ids(self), (QList<int32_t>{3}));
    all.DeleteAll();
}

TEST(RecordArrays, GroupFindById) {
    CGroupRecordArray groups;
    auto* g = new CGroupRecord;
    g->SetId(40);
    groups.Add(g);
    EXPECT_EQ(groups.FindById(40), g);
    EXPECT_EQ(groups.FindById(41), nullptr);
    groups.DeleteAll();
}

TEST(RecordArrays, ArchiveFormsRoundTripWithTheStatedFieldOrder) {
    CUserRecordArray users;
    CUserRecord* u = user(7, "Al", 3);
    u->SetSex(1);
    u->SetStatusText("not archived");
    users.Add(u);
    platform::ArchiveWriter out;
    users.Serialize(out);
    // version "1234", count 1, then name, uid, sex, department id
    EXPECT_EQ(out.data(), hexBytes("fffeff04 31003200 33003400 01000000 fffeff02 41006c00 07000000 01000000 03000000"));

    CDepartmentRecordArray depts;
    depts.SetUpdateTime("t");
    depts.SetUnitName("u");
    depts.Add(deptRecord(2, 1, "d"));
    platform::ArchiveWriter dout;
    depts.Serialize(dout);
    // Two header strings, update time then unit name, come before the count; each department then
    // follows as name, id and parent id.
    EXPECT_EQ(dout.data(), hexBytes("fffeff01 7400 fffeff01 7500 01000000 fffeff01 6400 02000000 01000000"));

    platform::ArchiveReader uin(out.data());
    CUserRecordArray loadedUsers;
    EXPECT_TRUE(loadedUsers.Serialize(uin));
    ASSERT_EQ(loadedUsers.GetSize(), 1);
    EXPECT_EQ(loadedUsers.GetAt(0)->GetName(), QString("Al"));
    EXPECT_EQ(loadedUsers.GetAt(0)->GetUid(), 7);
    EXPECT_EQ(loadedUsers.GetAt(0)->GetSex(), 1);
    EXPECT_EQ(loadedUsers.GetAt(0)->GetDeptId(), 3);
    EXPECT_TRUE(loadedUsers.GetAt(0)->GetStatusText().isEmpty());

    platform::ArchiveReader din(dout.data());
    CDepartmentRecordArray loadedDepts;
    EXPECT_TRUE(loadedDepts.Serialize(din));
    EXPECT_EQ(loadedDepts.GetUpdateTime(), QString("t"));
    EXPECT_EQ(loadedDepts.GetUnitName(), QString("u"));
    ASSERT_EQ(loadedDepts.GetSize(), 1);
    EXPECT_EQ(loadedDepts.GetAt(0)->GetParentId(), 1);

    // A torn archive keeps the whole records read before the tear and nothing half-read.
    platform::ArchiveReader torn(out.data().left(out.data().size() - 2));
    // Two bytes fewer cut the four-byte department id of the single record in half. The count
    // still says 1, but the load reports failure and adds no record.
    CUserRecordArray partial;
    EXPECT_FALSE(partial.Serialize(torn));
    EXPECT_EQ(partial.GetSize(), 0);

    users.DeleteAll();
    depts.DeleteAll();
    // Loading creates new records, separate from those written, so the loaded arrays need their
    // own DeleteAll.
    loadedUsers.DeleteAll();
    loadedDepts.DeleteAll();
}

TEST(Records, NoteRecordCopiesMemberByMember) {
    CNoteRecord a;
    a.m_noteId = 3;
    a.m_scale = 2;
    a.m_left = 10;
    a.m_bottom = 40;
    a.m_content = QString::fromUtf8("记得开会");
    a.m_newFlag = 1;
    CNoteRecord b(a);
    // Both ways of copying are covered: the copy constructor through operator==, and assignment
    // through two sampled members.
    EXPECT_EQ(b, a);
    CNoteRecord c;
    c = a;
    EXPECT_EQ(c.m_content, a.m_content);
    EXPECT_EQ(c.m_bottom, 40);
}
