// Session and directory packets against bytes written by hand from the wire layouts.

#include "core/qn_utility_scramble.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_base.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_login.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_unit_reply.h"
#include "support/bytes.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

using testsupport::hexBytes;

namespace {

// An exact-size copy of a datagram prefix, so that AddressSanitizer sees any read past its end.
struct Datagram {
    // A negative length means the whole datagram. Any other length must not be larger than
    // bytes.size(), since the end iterator is computed without a check.
    explicit Datagram(const QByteArray& bytes, qsizetype length = -1)
        : data(bytes.begin(), bytes.begin() + (length < 0 ? bytes.size() : length)) {}
    // An empty vector may return any pointer from data(), so the zero-length case is fixed to
    // null. Packets are therefore also tested with Read(nullptr, 0).
    const uint8_t* ptr() const { return data.empty() ? nullptr : data.data(); }
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }
    std::vector<uint8_t> data;
};

template <class P>
QByteArray writeOf(P& p) {
    // A buffer that is not zero where the packet leaves bytes alone would hide missing zero
    // fill; the contract is a zero-filled buffer, which Serialize provides.
    return p.Serialize();
}

// Returns what Read returns: 1 when the packet was accepted and 0 when it was refused.
template <class P>
int readOf(P& p, const QByteArray& bytes, qsizetype length = -1) {
    // The copy is destroyed when this function returns, so the getters that a test calls
    // afterwards must work on data the packet has copied for itself.
    Datagram d(bytes, length);
    return p.Read(d.ptr(), d.size());
}

// Text travels as a 4-byte unit count followed by 16-bit units, low byte first, so this name
// appears in the datagrams as 02000000 205f 094e.
const QString kZhang = QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89"); // 张三: U+5F20 U+4E09

// One packet in both forms: its bytes, and the code that builds it and checks it. The same entry
// drives the write, read and truncation tests, so a layout change is made in one place.
struct GoldenCase {
    const char* name;
    // The spaces only group the fields for the reader and are not part of the data. Numbers are
    // written low byte first.
    const char* hex;
    std::function<QByteArray()> write;
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves this function, and
    // the calling loop goes on with the next case.
    std::function<void(const QByteArray&)> readAndCheck;
    // Counted in bytes from the start of the datagram. The login request is 26 bytes long but
    // readable from 24, as its last two zero bytes are not needed.
    qsizetype mandatoryLength; // shortest prefix that reads successfully
};

// Builds the list anew on each call. The order matters: the truncation test pairs these cases by
// position with its own list of readers.
std::vector<GoldenCase> goldenCases() {
    return {
        {"login request, two-unit name and empty password",
         // type slot | name count 2 | "ab" scrambled: 'a'^0x17, 'b'^0x7F | password count 0 |
         // 20151209.0 as a double | two zero bytes
         "0100 0000  02000000 7600 1d00  00000000  00000090ba377341  0000",
         [] {
             // The version is not set here, so the date in the bytes is the value the class starts
             // with.
             CPackLogin p;
             p.SetUserName("ab");
             p.SetPassword("");
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackLogin p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetScrambledUserName(), QString(QChar(0x76)) + QChar(0x1D));
             EXPECT_EQ(p.GetScrambledPassword(), QString());
             // An exact comparison is fine, as a double holds whole numbers of this size without
             // rounding.
             EXPECT_EQ(p.GetVersion(), 20151209.0);
         },
         24},
        {"login reply accepted with all optional values",
         "0200 01000000  01000000  39300000  02000000 205f 094e  c8000000 07000000 01000000  00000000",
         [] {
             CPackLoginReply p;
             p.SetResult(1);
             p.SetUid(12345);
             p.SetUserName(kZhang);
             p.SetExtra1(200);
             p.SetExtra2(7);
             p.SetExtra3(1);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackLoginReply p;
             // The fixed part ends at byte 22: 6 header, 4 result, 4 uid, 4 count and 4 bytes of
             // name. The three extra values and four zero bytes after it bring the whole to 38.
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetResult(), 1u);
             EXPECT_EQ(p.GetUid(), 12345u);
             EXPECT_EQ(p.GetUserName(), kZhang);
             EXPECT_EQ(p.GetExtra1(), 200);
             EXPECT_EQ(p.GetExtra3(), 1u);
         },
         22},
        {"login reply refused with a reason",
         "0200 01000000  05000000  39300000  02000000 6e00 6f00  ffffffff 00000000 00000000  00000000",
         [] {
             CPackLoginReply p;
             p.SetResult(5);
             p.SetUid(12345);
             p.SetUserName("no");
             // Set as unsigned and read back as signed: the bytes ffffffff come out of GetExtra1
             // as -1.
             p.SetExtra1(0xFFFFFFFFu);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackLoginReply p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetResult(), 5u);
             EXPECT_EQ(p.GetUserName(), "no");
             EXPECT_EQ(p.GetExtra1(), -1) << "a negative limit means no limit";
         },
         22},
        {"login reply result 3 is the result alone and 14 bytes",
         "0200 01000000  03000000  00000000",
         [] {
             CPackLoginReply p;
             p.SetResult(3);
             p.SetUid(99); // not sent for this result
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackLoginReply p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetResult(), 3u);
             // Zero and not 99, because the uid was left out of the datagram and the reading
             // packet keeps its initial value.
             EXPECT_EQ(p.GetUid(), 0u);
             EXPECT_EQ(p.GetUserName(), QString());
         },
         10},
        {"unit information",
         "0500 07000000  04000000 4100 4300 4d00 4500  04000000 3200 3000 3100 3500  00000000"
         "  02000000 4f00 4100  00040000  0100",
         [] {
             CPackUnitReply p;
             // In this packet the header value carries the unit id, so it is set explicitly.
             p.SetValue(7);
             p.SetUnitName("ACME");
             p.SetOrgUpdateTime("2015");
             p.SetTitle("OA");
             p.SetSizeLimit(1024);
             p.SetFlags(1);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackUnitReply p;
             // The logo path was not set and travels as a zero count at bytes 30 to 33. The title
             // has to be found right behind it. The flags are the last two bytes, which is why 46
             // of the 48 bytes are enough.
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetValue(), 7u);
             EXPECT_EQ(p.GetUnitName(), "ACME");
             EXPECT_EQ(p.GetOrgUpdateTime(), "2015");
             EXPECT_EQ(p.GetLogoPath(), QString());
             EXPECT_EQ(p.GetTitle(), "OA");
             EXPECT_EQ(p.GetSizeLimit(), 1024u);
             EXPECT_EQ(p.GetFlags(), 1);
         },
         46},
        {"page request is 14 bytes, the last four zero",
         "0a00 34120000  05000000  00000000",
         [] {
             CPackApplyList p;
             // Several requests use this class (types 6, 7, 10 and 56), so the caller chooses the
             // type.
             p.SetType(PT_GET_USERS);
             p.SetValue(0x1234);
             p.SetStart(5);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackApplyList p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetValue(), 0x1234u);
             EXPECT_EQ(p.GetStart(), 5u);
         },
         10},
        {"department page",
         "0800 01000000  02000000"
         "  00000000 0a000000 00000000 02000000 4800 5200"
         "  01000000 0b000000 0a000000 00000000",
         [] {
             // Each entry is sequence, id, parent id and name. The fields not set here are
             // expected as zeros in the bytes.
             CPackDepartmentList p;
             CPackDepartment a;
             a.m_id = 10;
             a.m_name = "HR";
             CPackDepartment b;
             b.m_seq = 1;
             b.m_id = 11;
             b.m_parentId = 10;
             p.GetDepartments() = {a, b};
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackDepartmentList p;
             ASSERT_EQ(readOf(p, b), 1);
             // Must stop the case on a wrong size, as the elements are indexed next.
             ASSERT_EQ(p.GetDepartments().size(), 2);
             EXPECT_EQ(p.GetDepartments()[0].m_id, 10u);
             EXPECT_EQ(p.GetDepartments()[0].m_name, "HR");
             EXPECT_EQ(p.GetDepartments()[1].m_seq, 1u);
             EXPECT_EQ(p.GetDepartments()[1].m_parentId, 10u);
             // The second entry ends in an empty name, so its last four bytes are just the count.
             // The list has no optional tail: all 46 bytes are required.
             EXPECT_EQ(p.GetDepartments()[1].m_name, QString());
         },
         46},
        {"user page",
         "0c00 01000000  01000000"
         "  03000000 e8030000 0a000000 01000000 02000000 01000000"
         "  02000000 4c00 6900  00000000  05000000 3100 2e00 7000 6e00 6700",
         [] {
             CPackUserList p;
             // The six numbers come first, then name, status and avatar. The status stays empty to
             // show that it still takes its four count bytes between the other two texts.
             CPackUser u;
             u.m_seq = 3;
             u.m_uid = 1000;
             u.m_departmentId = 10;
             u.m_sex = 1;
             u.m_tState = 2;
             u.m_onlineState = 1;
             u.m_name = "Li";
             u.m_avatar = "1.png";
             p.GetUsers().append(u);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackUserList p;
             ASSERT_EQ(readOf(p, b), 1);
             ASSERT_EQ(p.GetUsers().size(), 1);
             const CPackUser& u = p.GetUsers()[0];
             EXPECT_EQ(u.m_seq, 3u);
             EXPECT_EQ(u.m_uid, 1000u);
             EXPECT_EQ(u.m_departmentId, 10u);
             EXPECT_EQ(u.m_sex, 1u);
             EXPECT_EQ(u.m_tState, 2u);
             EXPECT_EQ(u.m_onlineState, 1u);
             EXPECT_EQ(u.m_name, "Li");
             EXPECT_EQ(u.m_status, QString());
             EXPECT_EQ(u.m_avatar, "1.png");
         },
         60},
        {"group page",
         "3800 01000000  01000000  00000000 05000000  01000000 4700  03000000 3100 2c00 3200",
         [] {
             CPackGroupList p;
             // The member ids travel as one comma-separated text and not as a list of numbers, so
             // "1,2" is a count of 3 and three units.
             CPackGroup g;
             g.m_id = 5;
             g.m_name = "G";
             g.m_members = "1,2";
             p.GetGroups().append(g);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackGroupList p;
             ASSERT_EQ(readOf(p, b), 1);
             ASSERT_EQ(p.GetGroups().size(), 1);
             EXPECT_EQ(p.GetGroups()[0].m_id, 5u);
             EXPECT_EQ(p.GetGroups()[0].m_name, "G");
             EXPECT_EQ(p.GetGroups()[0].m_members, "1,2");
         },
         34},
        {"online-user page",
         "0d00 01000000  09000000  02000000  e8030000 e9030000",
         [] {
             CPackActiveUserList p;
             p.SetCursor(9);
             // The count in the bytes, 2, comes from the size of this list.
             p.GetUids() = {1000, 1001};
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackActiveUserList p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetCursor(), 9u);
             EXPECT_EQ(p.GetCount(), 2u);
             EXPECT_EQ(p.GetUids(), (QList<uint32_t>{1000, 1001}));
         },
         22},
        {"empty online-user page",
         "0d00 01000000  09000000  00000000",
         [] {
             // With no uids the packet still carries its cursor and a zero count, which makes 14
             // bytes, all of them required.
             CPackActiveUserList p;
             p.SetCursor(9);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackActiveUserList p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetCount(), 0u);
         },
         14},
        {"state with its defaults",
         "3e00 01000000  ffffffff  00000000",
         [] {
             // Nothing is set, so this fixes the defaults: type 62, header value 1, a uid with all
             // bits set and state 0.
             CPackState p;
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackState p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetUid(), 0xFFFFFFFFu);
             EXPECT_EQ(p.GetState(), 0u);
         },
         14},
        {"logout",
         "0f00 01000000  e8030000  00000000",
         [] {
             CPackState p;
             // Same class and layout as the case before; without this line the packet would go out
             // as type 62.
             p.SetType(PT_LOGOUT);
             p.SetUid(1000);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackState p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetUid(), 1000u);
         },
         14},
        {"signature",
         "3d00 01000000  e8030000  02000000 6800 6900",
         [] {
             CPackSign p;
             p.SetUid(1000);
             p.SetSign("hi");
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackSign p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetUid(), 1000u);
             EXPECT_EQ(p.GetSign(), "hi");
         },
         18},
        {"redirect",
         "2e01 01000000  a5040000  07000000 3100 2e00 3200 2e00 3300 2e00 3400",
         [] {
             CPackIpAndPort p;
             // 302 is 0x012E and is written as 2e 01, a type that needs both of its bytes. The
             // port takes four bytes although its value would fit in two.
             p.SetType(PT_REDIRECT);
             p.SetPort(1189);
             p.SetIp("1.2.3.4");
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackIpAndPort p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetPort(), 1189u);
             EXPECT_EQ(p.GetIp(), "1.2.3.4");
         },
         28},
        {"acknowledgement, header only",
         "4b00 44332211",
         [] {
             CPackBase p;
             p.SetType(PT_ACK);
             // Four different bytes that must come out reversed, as 44 33 22 11.
             p.SetValue(0x11223344);
             return writeOf(p);
         },
         [](const QByteArray& b) {
             CPackBase p;
             ASSERT_EQ(readOf(p, b), 1);
             EXPECT_EQ(p.GetValue(), 0x11223344u);
         },
         6},
    };
}

} // namespace

TEST(SessionPackets, WriteGivesExactlyTheGoldenBytes) {
    for (const auto& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        // Both sides are turned into spaced hex, so a failure prints readable bytes that can be
        // compared with the table.
        EXPECT_EQ(c.write().toHex(' '), hexBytes(c.hex).toHex(' '));
    }
}

TEST(SessionPackets, ReadOfTheGoldenBytesGivesTheFields) {
    for (const auto& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        // Reads the bytes from the table and not the output of write, so a mistake made the same
        // way in reading and writing cannot cancel out.
        c.readAndCheck(hexBytes(c.hex));
    }
}

// Cuts each golden datagram at every length from zero to full. Below mandatoryLength Read must
// return 0, and from there on 1, even when the cut falls in the middle of an optional value.
TEST(SessionPackets, EveryTruncationOfAMandatoryFieldFailsTheRead) {
    // Per class: a reader over the golden bytes cut to a length.
    const std::vector<std::pair<const char*, std::function<int(const QByteArray&, qsizetype)>>> readers = {
        {"login request", [](const QByteArray& b, qsizetype n) { CPackLogin p; return readOf(p, b, n); }},
        {"login reply accepted", [](const QByteArray& b, qsizetype n) { CPackLoginReply p; return readOf(p, b, n); }},
        {"login reply refused", [](const QByteArray& b, qsizetype n) { CPackLoginReply p; return readOf(p, b, n); }},
        {"login reply result 3", [](const QByteArray& b, qsizetype n) { CPackLoginReply p; return readOf(p, b, n); }},
        {"unit information", [](const QByteArray& b, qsizetype n) { CPackUnitReply p; return readOf(p, b, n); }},
        {"page request", [](const QByteArray& b, qsizetype n) { CPackApplyList p; return readOf(p, b, n); }},
        {"department page", [](const QByteArray& b, qsizetype n) { CPackDepartmentList p; return readOf(p, b, n); }},
        {"user page", [](const QByteArray& b, qsizetype n) { CPackUserList p; return readOf(p, b, n); }},
        {"group page", [](const QByteArray& b, qsizetype n) { CPackGroupList p; return readOf(p, b, n); }},
        {"online-user page", [](const QByteArray& b, qsizetype n) { CPackActiveUserList p; return readOf(p, b, n); }},
        {"empty online-user", [](const QByteArray& b, qsizetype n) { CPackActiveUserList p; return readOf(p, b, n); }},
        {"state with its", [](const QByteArray& b, qsizetype n) { CPackState p; return readOf(p, b, n); }},
        {"logout", [](const QByteArray& b, qsizetype n) { CPackState p; return readOf(p, b, n); }},
        {"signature", [](const QByteArray& b, qsizetype n) { CPackSign p; return readOf(p, b, n); }},
        {"redirect", [](const QByteArray& b, qsizetype n) { CPackIpAndPort p; return readOf(p, b, n); }},
        {"acknowledgement", [](const QByteArray& b, qsizetype n) { CPackBase p; return readOf(p, b, n); }},
    };
    const auto cases = goldenCases();
    // Needed before the loop, which uses one index for both lists.
    ASSERT_EQ(cases.size(), readers.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Guards the pairing by position. A reader's name only has to be the beginning of the
        // case's name, so "state with its" matches "state with its defaults"; a case inserted in
        // one list alone stops the test here.
        ASSERT_EQ(QByteArray(c.name).left(static_cast<qsizetype>(strlen(readers[i].first))), readers[i].first);
        const QByteArray bytes = hexBytes(c.hex);
        // Keeps the lengths used below inside the datagram, which the Datagram copy relies on.
        ASSERT_LE(c.mandatoryLength, bytes.size());
        // Starts at zero, so the null pointer with size 0 is covered for each class.
        for (qsizetype n = 0; n < c.mandatoryLength; ++n)
            EXPECT_EQ(readers[i].second(bytes, n), 0) << "read succeeded on " << n << " bytes";
        EXPECT_EQ(readers[i].second(bytes, c.mandatoryLength), 1);
        for (qsizetype n = c.mandatoryLength; n <= bytes.size(); ++n)
            EXPECT_EQ(readers[i].second(bytes, n), 1) << "optional or ignored tail of " << n << " bytes";
    }
}

// The last four bytes of a reply do not count as a value, so a value is taken only while more than
// four bytes remain. With 12 bytes after the name, the first value sees 12 and the second 8, but
// the third sees 4 and stays 0. With 16 bytes the third sees 8 and is read.
TEST(SessionPackets, LoginReplyOptionalValuesNeedMoreThanFourBytesEach) {
    // Ends right after the name, at byte 22, so each tail below begins where the first optional
    // value would be.
    const QByteArray head = hexBytes("0200 01000000  01000000  39300000  02000000 205f 094e");
    const struct {
        const char* name;
        const char* tail;
        int32_t extra1;
        uint32_t extra3;
    } cases[] = {
        {"no tail at all", "", 0, 0},
        {"only the four-byte tail", "00000000", 0, 0},
        {"one value and the tail", "c8000000 00000000", 200, 0},
        // Exactly 12 bytes: the first two values, but the third would be the tail.
        {"twelve bytes after the name", "c8000000 07000000 01000000", 200, 0},
        {"all three and the tail", "c8000000 07000000 01000000 00000000", 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackLoginReply p;
        // Missing optional values do not make the read fail. They show up as zeros in the getters.
        ASSERT_EQ(readOf(p, head + hexBytes(c.tail)), 1);
        EXPECT_EQ(p.GetExtra1(), c.extra1);
        EXPECT_EQ(p.GetExtra3(), c.extra3);
    }
}

TEST(SessionPackets, UnitReplyFlagsBeyondTheDatagramCountAsZero) {
    // Four empty texts and the size limit 0x400, 26 bytes in all. The flags would come next.
    const QByteArray body = hexBytes("0500 07000000  00000000 00000000 00000000 00000000  00040000");
    const struct {
        const char* name;
        const char* tail;
        uint16_t flags;
    } cases[] = {
        {"ends after the size limit", "", 0},
        {"one flags byte", "01", 1},
        {"both flags bytes", "0301", 0x0103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackUnitReply p;
        ASSERT_EQ(readOf(p, body + hexBytes(c.tail)), 1);
        EXPECT_EQ(p.GetSizeLimit(), 1024u);
        // A flags byte that is not there counts as zero: the single byte 01 gives 0x0001. The pair
        // 03 01 gives 0x0103, which shows that the low byte comes first.
        EXPECT_EQ(p.GetFlags(), c.flags);
    }
}

// A text needs twice its count in bytes, and that product must not be worked out in 32 bits. In
// the third case 0x80000001 units wrap to 2 bytes, exactly what is left in the datagram, so a
// wrapped check would accept it. In the first case nothing wraps: 5 units need 10 bytes and 8
// remain.
TEST(SessionPackets, TextCountsThatCannotFitFailTheRead) {
    const struct {
        const char* name;
        const char* hex;
    } cases[] = {
        // Count larger than what remains, though the datagram is otherwise long enough to hold
        // every other field.
        {"count beyond the datagram", "3d00 01000000  e8030000  05000000 6800 6900 0000 0000"},
        // 0x80000000 units are 2^32 bytes: the byte size wraps to 0 in 32 bits.
        {"count whose byte size wraps to zero", "3d00 01000000  e8030000  00000080"},
        {"count whose byte size wraps to two", "3d00 01000000  e8030000  01000080 6800"},
        {"all bits set", "3d00 01000000  e8030000  ffffffff 6800 6900"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackSign p;
        EXPECT_EQ(readOf(p, hexBytes(c.hex)), 0);
    }
    // The same rule in list elements and in the online-user count.
    CPackUserList users;
    // 0x7fffffff units need 0xfffffffe bytes. This does not wrap, but it would be -2 as a signed
    // number and pass a signed comparison with the two bytes that remain.
    EXPECT_EQ(readOf(users, hexBytes("0c00 01000000  01000000  03000000 e8030000 0a000000 01000000 02000000 "
                                     "01000000  ffffff7f 4c00")),
              0);
    CPackActiveUserList online;
    // Uids take four bytes each, so the count that wraps to zero is 0x40000000 here.
    EXPECT_EQ(readOf(online, hexBytes("0d00 01000000  09000000  00000040  e8030000")), 0);
    CPackDepartmentList departments;
    // One complete 16-byte entry follows a count of 0xffffffff. The read must still fail as a
    // whole when the second entry is not there.
    EXPECT_EQ(readOf(departments, hexBytes("0800 01000000  ffffffff  00000000 0a000000 00000000 00000000")), 0);
}

TEST(SessionPackets, TypeIsTakenSignedAndShortDatagramsAreIgnored) {
    int16_t type = 0;
    // Checks that the length is tested before the pointer is used.
    EXPECT_FALSE(PeekPacketType(nullptr, 0, type));
    const uint8_t one[] = {0x01};
    EXPECT_FALSE(PeekPacketType(one, 1, type)) << "a 1-byte datagram is ignored before any class is chosen";
    // The bytes 00 80 form 0x8000, which is 32768 unsigned but -32768 in the signed type.
    const uint8_t high[] = {0x00, 0x80};
    ASSERT_TRUE(PeekPacketType(high, 2, type));
    EXPECT_EQ(type, -32768);
    EXPECT_TRUE(PeekPacketType(kVersionProbe, sizeof kVersionProbe, type));
    EXPECT_EQ(type, 24135) << "the version probe reads as this type";
}

TEST(SessionPackets, EmptyTextIsFourZeroBytes) {
    CPackSign p;
    p.SetUid(1);
    // The packet ends with the zero count, 14 bytes in total. No terminator or padding follows it.
    EXPECT_EQ(p.Serialize().toHex(), hexBytes("3d00 01000000 01000000 00000000").toHex());
}

// The masks alternate by position within a field, 0x17 for even and 0x7F for odd, and the count
// written in front is that of the scrambled text.
TEST(SessionPackets, LoginFieldsAreScrambledSeparatelyAndCountedAfterScrambling) {
    CPackLogin p;
    p.SetUserName("ab");
    p.SetPassword("cd");
    // Each field starts at an even position: 'c' takes the even mask, 'd' the odd one.
    EXPECT_EQ(p.GetScrambledPassword(), QString(QChar('c' ^ 0x17)) + QChar('d' ^ 0x7F));
    // 4 for the type slot, 4 + 4 for each of the two fields, 8 for the version and 2 closing zero
    // bytes make 30.
    EXPECT_EQ(p.GetLength(), 30u);

    // A password unit equal to its position's mask would scramble to zero and end the field.
    CPackLogin cut;
    // 'x' at position 0 becomes 0x6F. The 0x7F at position 1 meets its own mask and becomes 0, so
    // the field ends there and the "y" is lost.
    cut.SetPassword(QString("x") + QChar(0x7F) + "y");
    EXPECT_EQ(cut.GetScrambledPassword().size(), 1);
    // The user name is empty: 4 + 4 + (4 + 2) + 8 + 2 gives 24. Counting the password before
    // scrambling would give 28.
    EXPECT_EQ(cut.GetLength(), 24u);
}
