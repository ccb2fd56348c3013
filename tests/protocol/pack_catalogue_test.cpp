/*
 * Checks the packet catalogue against a table of expected entries, then checks that the packet
 * classes it names agree about the bytes on the wire. The table test finds each row by its number
 * and compares names, classes, texts and relay target, so a change to the catalogue has to be
 * repeated in kRows. The round-trip test walks the catalogue itself: wireBytesFor visits the
 * sending and receiving classes of a type, a fill overload gives the packet recognisable fields,
 * and the serialized bytes go through the receiving class's Read and back out through Serialize.
 * The tests share no mutable state, so they can run in any order.
 */
#include "packet_test_util.h"
#include "protocol/pack_catalogue.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using packettest::readExact;

namespace {

// One expected catalogue entry. The text columns are compared character by character, so
// punctuation counts: type 56 has "C→S / S→C" while type 61 has "C→S, S→C". A new packet type
// needs a row here as well as its catalogue entry, because the two lists must have the same
// length.
struct Row {
    int number;
    int16_t constant; // the PT_ constant, or the number again for the unnamed call types
    // Empty for the four call types 502, 503, 505 and 506. The catalogue must hold an empty string
    // for them too, since EXPECT_STREQ treats a null pointer and "" as different.
    const char* name;
    const char* sent;     // class the client builds ("" when it never sends the type)
    // "no body" is not the same as "": type 17 is received as a bare header, while type 15 is not
    // received by the client at all.
    const char* received; // class a receiver reads ("" when the client never receives it)
    const char* direction;
    // Says in words what the 4-byte number after the type holds. Type 1 has no such number,
    // because its type takes up four bytes. The round-trip test puts its own number there,
    // whatever this text says.
    const char* header;
    // Where a target is set, it matches the last stop in the direction text: "send thread → S"
    // goes with Server and "S → receive thread" with ReceiveThread. Rows 25 to 54 except 37 and
    // 38, and row 78, have a target. The rest have None, including the offline file types 64 to
    // 74, although S takes part in those as well.
    RelayTarget relay;
};

// Aliases for the last column of kRows. The S below is an enum value, while the "S" inside a
// direction string is plain text.
constexpr RelayTarget N = RelayTarget::None;
constexpr RelayTarget S = RelayTarget::Server;
constexpr RelayTarget RT = RelayTarget::ReceiveThread;
constexpr RelayTarget ST = RelayTarget::SendThread;

// The whole catalogue, row by row.
const Row kRows[] = {
    {1, PT_LOGIN, "PT_LOGIN", "CPackLogin", "", "C→S", "none (4-byte type slot)", N},
    {2, PT_LOGIN_REPLY, "PT_LOGIN_REPLY", "", "CPackLoginReply", "S→C", "not used", N},
    {3, PT_USER_STATE, "PT_USER_STATE", "", "CPackState", "S→C", "not used", N},
    {5, PT_UNIT_INFO, "PT_UNIT_INFO", "", "CPackUnitReply", "S→C", "the unit id", N},
    {6, PT_GET_DEPARTMENTS, "PT_GET_DEPARTMENTS", "CPackApplyList", "", "C→S", "own user id", N},
    {7, PT_GET_ONLINE_USERS, "PT_GET_ONLINE_USERS", "CPackApplyList", "", "C→S",
     "own user id after the unit information; 1 for later pages", N},
    {8, PT_DEPARTMENT_LIST, "PT_DEPARTMENT_LIST", "", "CPackDepartmentList", "S→C", "not used", N},
    {9, PT_DEPARTMENTS_DONE, "PT_DEPARTMENTS_DONE", "", "no body", "S→C", "not used", N},
    {10, PT_GET_USERS, "PT_GET_USERS", "CPackApplyList", "", "C→S", "own user id", N},
    {11, PT_USERS_DONE, "PT_USERS_DONE", "", "no body", "S→C", "not used", N},
    {12, PT_USER_LIST, "PT_USER_LIST", "", "CPackUserList", "S→C", "not used", N},
    {13, PT_ONLINE_USERS, "PT_ONLINE_USERS", "", "CPackActiveUserList", "S→C", "not used", N},
    {14, PT_ONLINE_USERS_DONE, "PT_ONLINE_USERS_DONE", "", "no body", "S→C", "not used", N},
    {15, PT_LOGOUT, "PT_LOGOUT", "CPackState", "", "C→S", "1", N},
    {16, PT_STATUS, "PT_STATUS", "CPackState", "", "C→S", "1", N},
    {17, PT_ALIVE_ACK, "PT_ALIVE_ACK", "", "no body", "S→C", "not used", N},
    {18, PT_RELOGIN, "PT_RELOGIN", "", "no body", "S→C", "not used", N},
    {19, PT_BROWSER_NOTICE, "PT_BROWSER_NOTICE", "", "no body", "S→C", "not used", N},
    {56, PT_GROUP_LIST, "PT_GROUP_LIST", "CPackApplyList", "CPackGroupList", "C→S / S→C", "own user id (request)", N},
    {57, PT_GROUPS_DONE, "PT_GROUPS_DONE", "", "no body", "S→C", "not used", N},
    {61, PT_SIGN, "PT_SIGN", "CPackSign", "CPackSign", "C→S, S→C", "1", N},
    {62, PT_STATE, "PT_STATE", "", "CPackState", "S→C", "not used", N},
    {63, PT_AVATAR_CHANGED, "PT_AVATAR_CHANGED", "", "CPackSign", "S→C", "not used", N},
    {76, PT_HEARTBEAT, "PT_HEARTBEAT", "CPackBase", "", "C→S", "own user id", N},
    {84, PT_KICKED, "PT_KICKED", "", "CPackMessage", "S→C", "not used", N},
    {85, PT_TEXT_REFUSED, "PT_TEXT_REFUSED", "", "CPackMessage", "S→C", "not used", N},
    {86, PT_FILE_REFUSED, "PT_FILE_REFUSED", "", "CPackFile", "S→C", "not used", N},
    {87, PT_KEEPALIVE, "PT_KEEPALIVE", "CPackState", "", "C→S", "1", N},
    {88, PT_USER_FLAG, "PT_USER_FLAG", "", "CPackState", "S→C", "the new user flag", N},
    {100, PT_PROBE, "PT_PROBE", "CPackBase", "CPackIpAndPort", "C→R, C→S / R→C", "1", N},
    {302, PT_REDIRECT, "PT_REDIRECT", "", "CPackIpAndPort", "S→C", "not used", N},
    {20, PT_SHAKE, "PT_SHAKE", "CPackMessage", "", "C→S", "1", N},
    {21, PT_TEXT, "PT_TEXT", "CPackText", "", "C→S", "message serial", N},
    {22, PT_SHAKE_NOTIFY, "PT_SHAKE_NOTIFY", "", "CPackMessage", "S→C", "not used", N},
    {23, PT_TEXT_IN, "PT_TEXT_IN", "", "CPackText", "S→C", "the sender's serial", N},
    {24, PT_FANOUT, "PT_FANOUT", "CPackFanout", "", "C→S", "message serial", N},
    {59, PT_GROUP_TEXT, "PT_GROUP_TEXT", "CPackText", "CPackText", "C→S, S→C",
     "1 when sent; the serial to acknowledge when received", N},
    {75, PT_ACK, "PT_ACK", "CPackBase", "CPackBase", "C→S, S→C", "the acknowledged serial", N},
    {79, PT_AUTO_REPLY, "PT_AUTO_REPLY", "CPackText", "CPackText", "C→S, S→C", "1", N},
    {82, PT_WEB_FILE_NOTICE, "PT_WEB_FILE_NOTICE", "CPackMessage", "", "C→S", "1", N},
    {700, PT_GROUP_NOTICE, "PT_GROUP_NOTICE", "CPackText", "", "C→S", "1", N},
    {701, PT_DISCUSS_TEXT, "PT_DISCUSS_TEXT", "CPackText", "CPackText", "C→S, S→C",
     "1 when sent; the serial to acknowledge when received", N},
    {702, PT_GROUP_DELETED, "PT_GROUP_DELETED", "", "CPackMessage", "S→C", "not used", N},
    {703, PT_DISCUSS_DELETED, "PT_DISCUSS_DELETED", "", "CPackMessage", "S→C", "not used", N},
    {77, PT_REMOTE_ADDRESS, "PT_REMOTE_ADDRESS", "CPackFileMessageIpAndPort", "CPackFileMessageIpAndPort", "C→S, S→C",
     "1", N},
    {80, PT_REMOTE_STOP, "PT_REMOTE_STOP", "CPackMessage", "CPackMessage", "C→S, S→C", "1", N},
    {81, PT_REMOTE_CANCEL, "PT_REMOTE_CANCEL", "CPackMessage", "CPackMessage", "C→S, S→C", "1", N},
    {83, PT_REMOTE_REFUSE, "PT_REMOTE_REFUSE", "CPackMessage", "CPackMessage", "C→S, S→C", "1", N},
    {25, PT_FILE_OFFER, "PT_FILE_OFFER", "CPackFile", "", "send thread → S", "1", S},
    {26, PT_FILE_OFFER_IN, "PT_FILE_OFFER_IN", "", "CPackFile", "S → receive thread", "1", RT},
    {27, PT_FILE_OFFER_ACK, "PT_FILE_OFFER_ACK", "CPackFileMessage", "", "receive thread → S", "1", S},
    {28, PT_FILE_OFFER_ACK_IN, "PT_FILE_OFFER_ACK_IN", "", "CPackFileMessage", "S → send thread", "1", ST},
    {29, PT_FILE_CANCEL, "PT_FILE_CANCEL", "CPackFileMessage", "", "send thread → S", "1", S},
    {30, PT_FILE_CANCEL_IN, "PT_FILE_CANCEL_IN", "", "CPackFileMessage", "S → receive thread", "1", RT},
    {31, PT_FILE_REJECT, "PT_FILE_REJECT", "CPackFileMessage", "", "receive thread → S", "1", S},
    {32, PT_FILE_REJECT_IN, "PT_FILE_REJECT_IN", "", "CPackFileMessage", "S → send thread", "1", ST},
    {33, PT_FILE_ACCEPT, "PT_FILE_ACCEPT", "CPackFileMessageIpAndPort", "", "receive thread → S", "1", S},
    {34, PT_FILE_ACCEPT_IN, "PT_FILE_ACCEPT_IN", "", "CPackFileMessageIpAndPort", "S → send thread", "1", ST},
    {35, PT_FILE_ADDRESS, "PT_FILE_ADDRESS", "CPackFileMessageIpAndPort", "", "send thread → S", "1", S},
    {36, PT_FILE_ADDRESS_IN, "PT_FILE_ADDRESS_IN", "", "CPackFileMessageIpAndPort", "S → receive thread", "1", RT},
    {37, PT_FILE_PROBE, "PT_FILE_PROBE", "CPackFileMessage", "CPackFileMessage", "send thread → receive thread (C→C)",
     "1", N},
    {38, PT_FILE_PROBE_ANSWER, "PT_FILE_PROBE_ANSWER", "CPackFileMessage", "CPackFileMessage",
     "receive thread → send thread (C→C)", "1", N},
    {39, PT_FILE_CHUNK_REQUEST, "PT_FILE_CHUNK_REQUEST", "CPackFileData", "CPackFileData",
     "receive thread → send thread", "1", ST},
    {40, PT_FILE_CHUNK, "PT_FILE_CHUNK", "CPackFileData", "CPackFileData", "send thread → receive thread", "1", RT},
    {41, PT_FILE_END, "PT_FILE_END", "CPackFileData", "CPackFileData", "send thread → receive thread", "1", RT},
    {42, PT_FILE_END_ACK, "PT_FILE_END_ACK", "CPackFileData", "CPackFileData", "receive thread → send thread", "1", ST},
    {43, PT_FILE_READDRESS, "PT_FILE_READDRESS", "CPackFileMessageIpAndPort", "", "receive thread → S", "1", S},
    {44, PT_FILE_READDRESS_IN, "PT_FILE_READDRESS_IN", "", "CPackFileMessageIpAndPort", "S → send thread", "1", ST},
    {45, PT_RELAY_CHUNK_REQUEST, "PT_RELAY_CHUNK_REQUEST", "CPackFileData", "", "receive thread → S", "1", S},
    {46, PT_RELAY_CHUNK, "PT_RELAY_CHUNK", "CPackFileData", "", "send thread → S", "1", S},
    {47, PT_RELAY_CHUNK_REQUEST_IN, "PT_RELAY_CHUNK_REQUEST_IN", "", "CPackFileData", "S → send thread", "1", ST},
    {48, PT_RELAY_CHUNK_IN, "PT_RELAY_CHUNK_IN", "", "CPackFileData", "S → receive thread", "1", RT},
    {49, PT_RELAY_END, "PT_RELAY_END", "CPackFileData", "", "send thread → S", "1", S},
    {50, PT_RELAY_END_ACK, "PT_RELAY_END_ACK", "CPackFileData", "", "receive thread → S", "1", S},
    {51, PT_RELAY_END_IN, "PT_RELAY_END_IN", "", "CPackFileData", "S → receive thread", "1", RT},
    {52, PT_RELAY_END_ACK_IN, "PT_RELAY_END_ACK_IN", "", "CPackFileData", "S → send thread", "1", ST},
    {53, PT_FILE_RECONNECT, "PT_FILE_RECONNECT", "CPackFileMessageIpAndPort", "", "receive thread → S", "1", S},
    {54, PT_FILE_RECONNECT_IN, "PT_FILE_RECONNECT_IN", "", "CPackFileMessageIpAndPort", "S → send thread", "1", ST},
    {64, PT_OFFLINE_OFFER, "PT_OFFLINE_OFFER", "CPackFile", "", "send thread → S", "1", N},
    {65, PT_OFFLINE_TOO_LARGE, "PT_OFFLINE_TOO_LARGE", "", "CPackState", "S → send thread", "1", N},
    {66, PT_OFFLINE_CHUNK_REQUEST, "PT_OFFLINE_CHUNK_REQUEST", "CPackFileData", "CPackFileData",
     "S → send thread, receive thread → S", "1", N},
    {67, PT_OFFLINE_CHUNK, "PT_OFFLINE_CHUNK", "CPackFileData", "CPackFileData", "send thread → S, S → receive thread",
     "1", N},
    {68, PT_OFFLINE_END, "PT_OFFLINE_END", "CPackFileData", "CPackFileData", "send thread → S, S → receive thread", "1",
     N},
    {69, PT_OFFLINE_END_ACK, "PT_OFFLINE_END_ACK", "CPackFileData", "CPackFileData",
     "S → send thread, receive thread → S", "1", N},
    {70, PT_OFFLINE_CANCEL, "PT_OFFLINE_CANCEL", "CPackFileMessage", "", "send thread → S", "1", N},
    {71, PT_OFFLINE_FILE, "PT_OFFLINE_FILE", "", "CPackFile", "S → session, S → receive thread", "1", N},
    {72, PT_OFFLINE_FILE_ACK, "PT_OFFLINE_FILE_ACK", "CPackFileMessage", "", "session → S, receive thread → S", "1", N},
    {73, PT_OFFLINE_REJECT, "PT_OFFLINE_REJECT", "CPackFileMessage", "", "receive thread → S", "1", N},
    {74, PT_OFFLINE_ACCEPT, "PT_OFFLINE_ACCEPT", "CPackFile", "CPackFileMessage",
     "receive thread → S, S → receive thread", "1", N},
    {78, PT_FILE_TO_OFFLINE, "PT_FILE_TO_OFFLINE", "CPackFileMessage", "CPackFileMessage",
     "send thread → S → receive thread", "1", RT},
    {501, PT_VIDEO_CALL_FIRST, "PT_VIDEO_CALL_FIRST", "", "CPackVideo", "S→C", "1", N},
    {502, 502, "", "", "CPackVideo", "S→C", "1", N},
    {503, 503, "", "", "CPackVideo", "S→C", "1", N},
    {504, PT_VIDEO_ACCEPT, "PT_VIDEO_ACCEPT", "CPackVideo", "CPackVideo", "media thread → S → media thread", "1", N},
    {505, 505, "", "", "CPackVideo", "S→C", "1", N},
    {506, 506, "", "", "CPackVideo", "S→C", "1", N},
    {507, PT_VIDEO_MEDIA, "PT_VIDEO_MEDIA", "CPackVideo", "CPackVideo", "media thread → S → media thread", "1", N},
    {601, PT_CALL_REQUEST, "PT_CALL_REQUEST", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
    {602, PT_CALL_CANCEL, "PT_CALL_CANCEL", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
    {603, PT_CALL_REJECT, "PT_CALL_REJECT", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
    {604, PT_CALL_ACCEPT, "PT_CALL_ACCEPT", "CPackVideo", "CPackVideo", "media thread → S → session and media thread",
     "1", N},
    {605, PT_CALL_STOP, "PT_CALL_STOP", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
    {606, PT_CALL_LEAVE, "PT_CALL_LEAVE", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
    {607, PT_CALL_MEDIA, "PT_CALL_MEDIA", "CPackVideo", "CPackVideo", "media thread → S → media thread", "1", N},
    {608, PT_VIDEO_DATA, "PT_VIDEO_DATA", "", "CPackVideoData", "media thread (C→C)", "1", N},
    {609, PT_AUDIO_DATA, "PT_AUDIO_DATA", "CPackAudioData", "CPackAudioData", "media thread (C→C)", "1", N},
    {610, PT_MEDIA_ADDRESS, "PT_MEDIA_ADDRESS", "CPackVideo", "CPackVideo", "media thread → S → media thread", "1", N},
    {611, PT_CALL_BUSY, "PT_CALL_BUSY", "CPackVideo", "CPackVideo", "C→S, S→C", "1", N},
};

// Runs from the table to the catalogue. Equal sizes together with distinct row numbers mean that a
// catalogue entry added without a row, or a row without an entry, makes the test fail.
TEST(PacketCatalogue, EveryTypeWithItsNameClassDirectionAndHeaderValue) {
    // An ASSERT, so a length mismatch ends the test here instead of being followed by a failure
    // for each row that moved.
    ASSERT_EQ(PacketTypes().size(), std::size(kRows));
    std::set<int> seen;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(row.constant, row.number);
        // insert reports false in second when the number is already in the set, so a row copied
        // without changing its number is caught even if the sizes still match.
        EXPECT_TRUE(seen.insert(row.number).second) << "listed twice";
        // The lookup takes the 16-bit type as it is read from a datagram. The row numbers, at most
        // 703, fit without loss.
        const PacketTypeInfo* info = FindPacketType(static_cast<int16_t>(row.number));
        // Must stop the test, because the lines below dereference info.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, row.name);
        // PackClassName has to give "" for a direction that is not used, to match the empty
        // columns of the table.
        EXPECT_STREQ(PackClassName(info->sendClass), row.sent);
        EXPECT_STREQ(PackClassName(info->receiveClass), row.received);
        EXPECT_STREQ(info->direction, row.direction);
        EXPECT_STREQ(info->headerValue, row.header);
        // The relay target comes from a separate lookup by type and not from a field of info, so
        // this also checks that the two agree on the same packet.
        EXPECT_EQ(RelayTargetOf(info->type), row.relay);
    }
}

// A number outside the catalogue must give a null entry, no class and no relay target, so that a
// caller can drop the datagram before building a packet for it.
TEST(PacketCatalogue, UnknownTypesAreNotRecognised) {
    // Most of these sit right beside listed types: 4 lies between 3 and 5, 55 between 54 and 56,
    // 500 just before 501 and 612 just after 611. The negative ones matter because the type is
    // signed, so a first pair of bytes ff ff arrives as -1.
    for (int16_t type : {int16_t(0), int16_t(4), int16_t(55), int16_t(500), int16_t(612), int16_t(24135),
                         int16_t(-32768), int16_t(-1)}) {
        EXPECT_EQ(FindPacketType(type), nullptr) << type;
        EXPECT_EQ(ReceiveClassOf(type), PackClass::None);
        EXPECT_EQ(RelayTargetOf(type), RelayTarget::None);
    }
    // The version probe's answer starts with "G" and the probe itself reads as type 24135.
    int16_t type = 0;
    // The type is the first two bytes, low byte first. 24135 is 0x5E47, so the probe begins with
    // the bytes 47 5e. That number is also in the list above, which means a probe cannot be
    // mistaken for a catalogued packet.
    ASSERT_TRUE(PeekPacketType(kVersionProbe, 5, type));
    EXPECT_EQ(type, 24135);
}

// Distinctive values for each class, so a reader that takes a field from the wrong place shows.
void fill(CPackBase&) {}
// Overload resolution picks the fill for the most derived class that has one. A class without its
// own overload falls back to the CPackBase version and keeps its constructor's values, so a new
// class with fields needs a fill here to be tested with anything but defaults.
void fill(CPackLoginReply& p) {
    p.SetResult(1);
    p.SetUid(77);
    // Two characters that take six bytes in UTF-8 but two 16-bit units on the wire, so mixing up
    // bytes and units would shift the fields that follow.
    p.SetUserName(QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89"));
    p.SetExtra1(30);
    p.SetExtra2(2);
    p.SetExtra3(1);
}
void fill(CPackUnitReply& p) {
    p.SetUnitName("unit");
    p.SetOrgUpdateTime("2015-12-09 10:00:00");
    p.SetLogoPath("logo.bmp");
    p.SetTitle("title");
    p.SetSizeLimit(2048);
    p.SetFlags(1);
}
// The list packets get one element each. That is enough to make the reader go through the element
// layout and not just an empty count.
void fill(CPackDepartmentList& p) {
    CPackDepartment d;
    d.m_seq = 3;
    d.m_id = 10;
    d.m_parentId = 1;
    d.m_name = "dept";
    p.GetDepartments().append(d);
}
// The user has three texts in a row of different lengths (4, 4 and 5 units), so the text fields
// after the numbers are all non-empty.
void fill(CPackUserList& p) {
    CPackUser u;
    u.m_seq = 4;
    u.m_uid = 77;
    u.m_name = "user";
    u.m_status = "busy";
    u.m_avatar = "a.png";
    p.GetUsers().append(u);
}
void fill(CPackGroupList& p) {
    CPackGroup g;
    g.m_seq = 1;
    g.m_id = 5;
    g.m_name = "g";
    g.m_members = "1,2";
    p.GetGroups().append(g);
}
void fill(CPackActiveUserList& p) {
    p.SetCursor(9);
    // GetUids returns the packet's own list by reference, so assigning to it changes the packet.
    // The count is not set separately.
    p.GetUids() = {1, 2, 3};
}
void fill(CPackState& p) {
    p.SetUid(77);
    p.SetState(2);
}
void fill(CPackSign& p) {
    p.SetUid(77);
    p.SetSign("sig");
}
void fill(CPackIpAndPort& p) {
    p.SetPort(1199);
    p.SetIp("10.0.0.1");
}
// Has a name of its own so that derived classes can reuse it. Inside fill(CPackText&), a call to
// fill(p) would choose the same overload again and recurse without end.
void fillMessage(CPackMessage& p) {
    p.SetFromUid(77);
    p.SetToUid(78);
}
void fill(CPackMessage& p) {
    fillMessage(p);
}
void fill(CPackText& p) {
    fillMessage(p);
    p.SetText(QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD"));
    // 0x111 and the colour 0x123456 below need more than one byte, so a field read with the wrong
    // width or byte order changes its value.
    p.SetStyle(0x111);
    p.SetFontName("Arial");
    p.SetColor(0x123456);
}
void fill(CPackFanout& p) {
    // The cast selects the CPackText overload. Without it the call would resolve to this function
    // again.
    fill(static_cast<CPackText&>(p));
    p.AddRecipient(5);
}
// Adds the two transfer ids to the message fields. The file classes below start with it because
// they derive from CPackFileMessage. 3 and 4 differ, so swapped ids show up.
void fillFileMessage(CPackFileMessage& p) {
    fillMessage(p);
    p.SetSendId(3);
    p.SetRecvId(4);
}
void fill(CPackFileMessage& p) {
    fillFileMessage(p);
}
void fill(CPackFile& p) {
    fillFileMessage(p);
    // Larger than 32 bits: the upper half is 28, so a size cut to its low four bytes would not
    // write back the same.
    p.SetFileSize(123456789012ull);
    p.SetFileName("report.doc");
    p.SetValue64A(1);
    p.SetValue64B(2);
}
void fill(CPackFileData& p) {
    fillFileMessage(p);
    const uint8_t data[] = {1, 2, 3};
    p.SetData(data, 3);
    p.SetEntryPath("sub\\");
    p.SetEntryName("x.txt");
}
void fill(CPackFileMessageIpAndPort& p) {
    fillFileMessage(p);
    // The two ports and the two address texts all differ, so a reader that exchanged the first
    // pair with the second would be noticed.
    p.SetPort(4000);
    p.SetIpList("192.168.1.5");
    p.SetPort2(4001);
    p.SetText2("10.0.0.7");
}
void fill(CPackVideo& p) {
    p.SetFromUid(77);
    p.SetToUid(78);
    p.SetCallId(1);
    p.SetPort1(5000);
    p.SetPort2(5001);
    p.SetAddress("1.2.3.4");
}
void fill(CPackAudioData& p) {
    p.SetFromUid(77);
    p.SetCallId(2);
    p.SetFrame(QByteArray(32, 'a'));
}
void fill(CPackVideoData& p) {
    // The first argument is the index of the number and the second its value. Two neighbouring
    // indexes get different values, so an offset of one shows.
    p.SetNumber(3, 640);
    p.SetNumber(4, 480);
    p.SetFlag(1);
    p.SetFrame(QByteArray(100, 'v'));
}

// The bytes the other side puts on the wire for a type: the sender's class when the receiver's
// class is that class or one of its bases, else the receiver's own class (the request and the
// answer of 56 and 100 are different packets).
QByteArray wireBytesFor(const PacketTypeInfo& info) {
    // Doubles as the flag for "the sender's class has written". Even a packet without a body
    // serializes to 6 header bytes, so empty can only mean that nothing was written yet.
    QByteArray bytes;
    // VisitPackClass turns a PackClass value into a C++ type and calls the lambda with that type
    // as its template argument. Nesting two visits brings the receiver's and the sender's type
    // together in one place.
    const auto build = [&]<class Receiver>() {
        const auto write = [&]<class Sender>() {
            // Also true when both are the same class, which is the usual case. Type 74 is the row
            // where they differ and still match: CPackFile is sent and its base CPackFileMessage
            // is read, so the reader meets a datagram with extra fields behind its own. For type
            // 56 the classes are unrelated and nothing is written here.
            if constexpr (std::is_base_of_v<Receiver, Sender>) {
                Sender s;
                fill(s);
                // One class serves several types, for instance CPackState for 3, 62 and 88, so the
                // constructor's type is not enough.
                s.SetType(static_cast<uint16_t>(info.type));
                // Four different bytes, so a wrong byte order or offset in the header cannot give
                // the same number.
                s.SetValue(0x01020304);
                bytes = s.Serialize();
            }
        };
        VisitPackClass(info.sendClass, write);
        // Reached with nothing written when the client has no sending class for the type, as for
        // 2, or when the classes are unrelated, as for 56 and 100.
        if (bytes.isEmpty()) {
            Receiver r;
            fill(r);
            r.SetType(static_cast<uint16_t>(info.type));
            r.SetValue(0x01020304);
            bytes = r.Serialize();
        }
    };
    // Starts both visits. build runs the inner visit itself, so bytes is complete when this call
    // returns.
    VisitPackClass(info.receiveClass, build);
    return bytes;
}

TEST(PacketCatalogue, ReceiverClassReadsWhatTheSenderClassWrites) {
    for (const PacketTypeInfo& info : PacketTypes()) {
        // There is no class to read with. This also passes over type 1, whose layout has no header
        // value to compare.
        if (info.receiveClass == PackClass::None)
            continue;
        SCOPED_TRACE(info.type);
        const QByteArray wire = wireBytesFor(info);
        // Two bytes of type and four of value are the smallest header. The check also keeps the
        // 6-byte peek below inside the buffer.
        ASSERT_GE(wire.size(), 6);
        int16_t type = 0;
        ASSERT_TRUE(PeekPacketType(reinterpret_cast<const uint8_t*>(wire.constData()), 6, type));
        EXPECT_EQ(type, info.type);
        EXPECT_EQ(ReceiveClassOf(type), info.receiveClass);

        const auto readBack = [&]<class Receiver>() {
            Receiver r;
            // An ASSERT inside a lambda returns from the lambda only, so a failed read is reported
            // for this type and the loop goes on to the next one.
            ASSERT_EQ(readExact(r, wire), 1);
            EXPECT_EQ(r.GetValue(), 0x01020304u);
            // What the receiver took must write back as the same leading bytes of the datagram.
            const QByteArray again = r.Serialize();
            // Compares as many bytes as the receiver wrote, because a base-class reader, as for
            // type 74, does not know the sender's later fields. If the receiver writes more than
            // was sent, left returns the whole datagram and the lengths differ, so that fails too.
            EXPECT_EQ(again, wire.left(again.size()));
        };
        VisitPackClass(info.receiveClass, readBack);
    }
}

} // namespace
