/*
 * Describes the packet types in one constant table and answers questions about them from it.
 * FindPacketType scans the table; ReceiveClassOf and RelayTargetOf build on that scan and turn a
 * missing row into their own None value. PackClassName stands apart: it maps a class taken from a
 * row to text without touching the table. The table does not change at run time, so the calls need
 * no particular order, and returned pointers and spans stay valid while the program runs.
 */
#include "protocol/pack_catalogue.h"

namespace {

using C = PackClass;
using R = RelayTarget;

// Fills the header-value column of rows this client only receives and whose value carries nothing
// for it. A received type whose value does matter has its own text, as PT_UNIT_INFO has for the
// unit id.
constexpr const char* kNotUsed = "not used";
// Shared by the department, user and heartbeat requests. The text only describes the value: a
// sender must still call SetValue, because CPackBase starts it at 1.
constexpr const char* kOwnUid = "own user id";

// The two class columns are the class sent, then the class received, and they can differ for one
// type: PT_GROUP_LIST goes out as ApplyList and comes back as GroupList, and PT_PROBE goes out as
// Base and is read as IpAndPort. Types that pass through the server often come in pairs:
// PT_FILE_OFFER has the target Server, while PT_FILE_OFFER_IN has the same class and the target
// ReceiveThread. Rows need no sorting, but a type should have one row only, since the lookup stops
// at the first match.
const PacketTypeInfo kTypes[] = {
    // Session, directory and presence
    {PT_LOGIN, "PT_LOGIN", C::Login, C::None, "C→S", "none (4-byte type slot)", R::None},
    {PT_LOGIN_REPLY, "PT_LOGIN_REPLY", C::None, C::LoginReply, "S→C", kNotUsed, R::None},
    {PT_USER_STATE, "PT_USER_STATE", C::None, C::State, "S→C", kNotUsed, R::None},
    {PT_UNIT_INFO, "PT_UNIT_INFO", C::None, C::UnitReply, "S→C", "the unit id", R::None},
    {PT_GET_DEPARTMENTS, "PT_GET_DEPARTMENTS", C::ApplyList, C::None, "C→S", kOwnUid, R::None},
    {PT_GET_ONLINE_USERS, "PT_GET_ONLINE_USERS", C::ApplyList, C::None, "C→S",
     "own user id after the unit information; 1 for later pages", R::None},
    {PT_DEPARTMENT_LIST, "PT_DEPARTMENT_LIST", C::None, C::DepartmentList, "S→C", kNotUsed, R::None},
    {PT_DEPARTMENTS_DONE, "PT_DEPARTMENTS_DONE", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_GET_USERS, "PT_GET_USERS", C::ApplyList, C::None, "C→S", kOwnUid, R::None},
    {PT_USERS_DONE, "PT_USERS_DONE", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_USER_LIST, "PT_USER_LIST", C::None, C::UserList, "S→C", kNotUsed, R::None},
    {PT_ONLINE_USERS, "PT_ONLINE_USERS", C::None, C::ActiveUserList, "S→C", kNotUsed, R::None},
    {PT_ONLINE_USERS_DONE, "PT_ONLINE_USERS_DONE", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_LOGOUT, "PT_LOGOUT", C::State, C::None, "C→S", "1", R::None},
    {PT_STATUS, "PT_STATUS", C::State, C::None, "C→S", "1", R::None},
    {PT_ALIVE_ACK, "PT_ALIVE_ACK", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_RELOGIN, "PT_RELOGIN", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_BROWSER_NOTICE, "PT_BROWSER_NOTICE", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_GROUP_LIST, "PT_GROUP_LIST", C::ApplyList, C::GroupList, "C→S / S→C", "own user id (request)", R::None},
    {PT_GROUPS_DONE, "PT_GROUPS_DONE", C::None, C::NoBody, "S→C", kNotUsed, R::None},
    {PT_SIGN, "PT_SIGN", C::Sign, C::Sign, "C→S, S→C", "1", R::None},
    {PT_STATE, "PT_STATE", C::None, C::State, "S→C", kNotUsed, R::None},
    {PT_AVATAR_CHANGED, "PT_AVATAR_CHANGED", C::None, C::Sign, "S→C", kNotUsed, R::None},
    {PT_HEARTBEAT, "PT_HEARTBEAT", C::Base, C::None, "C→S", kOwnUid, R::None},
    {PT_KICKED, "PT_KICKED", C::None, C::Message, "S→C", kNotUsed, R::None},
    {PT_TEXT_REFUSED, "PT_TEXT_REFUSED", C::None, C::Message, "S→C", kNotUsed, R::None},
    {PT_FILE_REFUSED, "PT_FILE_REFUSED", C::None, C::File, "S→C", kNotUsed, R::None},
    {PT_KEEPALIVE, "PT_KEEPALIVE", C::State, C::None, "C→S", "1", R::None},
    {PT_USER_FLAG, "PT_USER_FLAG", C::None, C::State, "S→C", "the new user flag", R::None},
    {PT_PROBE, "PT_PROBE", C::Base, C::IpAndPort, "C→R, C→S / R→C", "1", R::None},
    {PT_REDIRECT, "PT_REDIRECT", C::None, C::IpAndPort, "S→C", kNotUsed, R::None},

    // Messages
    {PT_SHAKE, "PT_SHAKE", C::Message, C::None, "C→S", "1", R::None},
    {PT_TEXT, "PT_TEXT", C::Text, C::None, "C→S", "message serial", R::None},
    {PT_SHAKE_NOTIFY, "PT_SHAKE_NOTIFY", C::None, C::Message, "S→C", kNotUsed, R::None},
    {PT_TEXT_IN, "PT_TEXT_IN", C::None, C::Text, "S→C", "the sender's serial", R::None},
    {PT_FANOUT, "PT_FANOUT", C::Fanout, C::None, "C→S", "message serial", R::None},
    {PT_GROUP_TEXT, "PT_GROUP_TEXT", C::Text, C::Text, "C→S, S→C",
     "1 when sent; the serial to acknowledge when received", R::None},
    {PT_ACK, "PT_ACK", C::Base, C::Base, "C→S, S→C", "the acknowledged serial", R::None},
    {PT_AUTO_REPLY, "PT_AUTO_REPLY", C::Text, C::Text, "C→S, S→C", "1", R::None},
    {PT_WEB_FILE_NOTICE, "PT_WEB_FILE_NOTICE", C::Message, C::None, "C→S", "1", R::None},
    {PT_GROUP_NOTICE, "PT_GROUP_NOTICE", C::Text, C::None, "C→S", "1", R::None},
    {PT_DISCUSS_TEXT, "PT_DISCUSS_TEXT", C::Text, C::Text, "C→S, S→C",
     "1 when sent; the serial to acknowledge when received", R::None},
    {PT_GROUP_DELETED, "PT_GROUP_DELETED", C::None, C::Message, "S→C", kNotUsed, R::None},
    {PT_DISCUSS_DELETED, "PT_DISCUSS_DELETED", C::None, C::Message, "S→C", kNotUsed, R::None},

    // Remote assistance (the sender leaves the header value at its default)
    {PT_REMOTE_ADDRESS, "PT_REMOTE_ADDRESS", C::FileMessageIpAndPort, C::FileMessageIpAndPort, "C→S, S→C", "1",
     R::None},
    {PT_REMOTE_STOP, "PT_REMOTE_STOP", C::Message, C::Message, "C→S, S→C", "1", R::None},
    {PT_REMOTE_CANCEL, "PT_REMOTE_CANCEL", C::Message, C::Message, "C→S, S→C", "1", R::None},
    {PT_REMOTE_REFUSE, "PT_REMOTE_REFUSE", C::Message, C::Message, "C→S, S→C", "1", R::None},

    // File transfer
    {PT_FILE_OFFER, "PT_FILE_OFFER", C::File, C::None, "send thread → S", "1", R::Server},
    {PT_FILE_OFFER_IN, "PT_FILE_OFFER_IN", C::None, C::File, "S → receive thread", "1", R::ReceiveThread},
    {PT_FILE_OFFER_ACK, "PT_FILE_OFFER_ACK", C::FileMessage, C::None, "receive thread → S", "1", R::Server},
    {PT_FILE_OFFER_ACK_IN, "PT_FILE_OFFER_ACK_IN", C::None, C::FileMessage, "S → send thread", "1", R::SendThread},
    {PT_FILE_CANCEL, "PT_FILE_CANCEL", C::FileMessage, C::None, "send thread → S", "1", R::Server},
    {PT_FILE_CANCEL_IN, "PT_FILE_CANCEL_IN", C::None, C::FileMessage, "S → receive thread", "1", R::ReceiveThread},
    {PT_FILE_REJECT, "PT_FILE_REJECT", C::FileMessage, C::None, "receive thread → S", "1", R::Server},
    {PT_FILE_REJECT_IN, "PT_FILE_REJECT_IN", C::None, C::FileMessage, "S → send thread", "1", R::SendThread},
    {PT_FILE_ACCEPT, "PT_FILE_ACCEPT", C::FileMessageIpAndPort, C::None, "receive thread → S", "1", R::Server},
    {PT_FILE_ACCEPT_IN, "PT_FILE_ACCEPT_IN", C::None, C::FileMessageIpAndPort, "S → send thread", "1", R::SendThread},
    {PT_FILE_ADDRESS, "PT_FILE_ADDRESS", C::FileMessageIpAndPort, C::None, "send thread → S", "1", R::Server},
    {PT_FILE_ADDRESS_IN, "PT_FILE_ADDRESS_IN", C::None, C::FileMessageIpAndPort, "S → receive thread", "1",
     R::ReceiveThread},
    {PT_FILE_PROBE, "PT_FILE_PROBE", C::FileMessage, C::FileMessage, "send thread → receive thread (C→C)", "1",
     R::None},
    {PT_FILE_PROBE_ANSWER, "PT_FILE_PROBE_ANSWER", C::FileMessage, C::FileMessage, "receive thread → send thread (C→C)",
     "1", R::None},
    {PT_FILE_CHUNK_REQUEST, "PT_FILE_CHUNK_REQUEST", C::FileData, C::FileData, "receive thread → send thread", "1",
     R::SendThread},
    {PT_FILE_CHUNK, "PT_FILE_CHUNK", C::FileData, C::FileData, "send thread → receive thread", "1", R::ReceiveThread},
    {PT_FILE_END, "PT_FILE_END", C::FileData, C::FileData, "send thread → receive thread", "1", R::ReceiveThread},
    {PT_FILE_END_ACK, "PT_FILE_END_ACK", C::FileData, C::FileData, "receive thread → send thread", "1", R::SendThread},
    {PT_FILE_READDRESS, "PT_FILE_READDRESS", C::FileMessageIpAndPort, C::None, "receive thread → S", "1", R::Server},
    {PT_FILE_READDRESS_IN, "PT_FILE_READDRESS_IN", C::None, C::FileMessageIpAndPort, "S → send thread", "1",
     R::SendThread},
    {PT_RELAY_CHUNK_REQUEST, "PT_RELAY_CHUNK_REQUEST", C::FileData, C::None, "receive thread → S", "1", R::Server},
    {PT_RELAY_CHUNK, "PT_RELAY_CHUNK", C::FileData, C::None, "send thread → S", "1", R::Server},
    {PT_RELAY_CHUNK_REQUEST_IN, "PT_RELAY_CHUNK_REQUEST_IN", C::None, C::FileData, "S → send thread", "1",
     R::SendThread},
    {PT_RELAY_CHUNK_IN, "PT_RELAY_CHUNK_IN", C::None, C::FileData, "S → receive thread", "1", R::ReceiveThread},
    {PT_RELAY_END, "PT_RELAY_END", C::FileData, C::None, "send thread → S", "1", R::Server},
    {PT_RELAY_END_ACK, "PT_RELAY_END_ACK", C::FileData, C::None, "receive thread → S", "1", R::Server},
    {PT_RELAY_END_IN, "PT_RELAY_END_IN", C::None, C::FileData, "S → receive thread", "1", R::ReceiveThread},
    {PT_RELAY_END_ACK_IN, "PT_RELAY_END_ACK_IN", C::None, C::FileData, "S → send thread", "1", R::SendThread},
    {PT_FILE_RECONNECT, "PT_FILE_RECONNECT", C::FileMessageIpAndPort, C::None, "receive thread → S", "1", R::Server},
    {PT_FILE_RECONNECT_IN, "PT_FILE_RECONNECT_IN", C::None, C::FileMessageIpAndPort, "S → send thread", "1",
     R::SendThread},
    {PT_OFFLINE_OFFER, "PT_OFFLINE_OFFER", C::File, C::None, "send thread → S", "1", R::None},
    {PT_OFFLINE_TOO_LARGE, "PT_OFFLINE_TOO_LARGE", C::None, C::State, "S → send thread", "1", R::None},
    {PT_OFFLINE_CHUNK_REQUEST, "PT_OFFLINE_CHUNK_REQUEST", C::FileData, C::FileData,
     "S → send thread, receive thread → S", "1", R::None},
    {PT_OFFLINE_CHUNK, "PT_OFFLINE_CHUNK", C::FileData, C::FileData, "send thread → S, S → receive thread", "1",
     R::None},
    {PT_OFFLINE_END, "PT_OFFLINE_END", C::FileData, C::FileData, "send thread → S, S → receive thread", "1", R::None},
    {PT_OFFLINE_END_ACK, "PT_OFFLINE_END_ACK", C::FileData, C::FileData, "S → send thread, receive thread → S", "1",
     R::None},
    {PT_OFFLINE_CANCEL, "PT_OFFLINE_CANCEL", C::FileMessage, C::None, "send thread → S", "1", R::None},
    {PT_OFFLINE_FILE, "PT_OFFLINE_FILE", C::None, C::File, "S → session, S → receive thread", "1", R::None},
    {PT_OFFLINE_FILE_ACK, "PT_OFFLINE_FILE_ACK", C::FileMessage, C::None, "session → S, receive thread → S", "1",
     R::None},
    {PT_OFFLINE_REJECT, "PT_OFFLINE_REJECT", C::FileMessage, C::None, "receive thread → S", "1", R::None},
    // Sent as a full offer; a receiver only needs its transfer ids.
    {PT_OFFLINE_ACCEPT, "PT_OFFLINE_ACCEPT", C::File, C::FileMessage, "receive thread → S, S → receive thread", "1",
     R::None},
    {PT_FILE_TO_OFFLINE, "PT_FILE_TO_OFFLINE", C::FileMessage, C::FileMessage, "send thread → S → receive thread", "1",
     R::ReceiveThread},

    // Calls and media
    {PT_VIDEO_CALL_FIRST, "PT_VIDEO_CALL_FIRST", C::None, C::Video, "S→C", "1", R::None},
    {502, "", C::None, C::Video, "S→C", "1", R::None},
    {503, "", C::None, C::Video, "S→C", "1", R::None},
    {PT_VIDEO_ACCEPT, "PT_VIDEO_ACCEPT", C::Video, C::Video, "media thread → S → media thread", "1", R::None},
    {505, "", C::None, C::Video, "S→C", "1", R::None},
    {506, "", C::None, C::Video, "S→C", "1", R::None},
    {PT_VIDEO_MEDIA, "PT_VIDEO_MEDIA", C::Video, C::Video, "media thread → S → media thread", "1", R::None},
    {PT_CALL_REQUEST, "PT_CALL_REQUEST", C::Video, C::Video, "C→S, S→C", "1", R::None},
    {PT_CALL_CANCEL, "PT_CALL_CANCEL", C::Video, C::Video, "C→S, S→C", "1", R::None},
    {PT_CALL_REJECT, "PT_CALL_REJECT", C::Video, C::Video, "C→S, S→C", "1", R::None},
    {PT_CALL_ACCEPT, "PT_CALL_ACCEPT", C::Video, C::Video, "media thread → S → session and media thread", "1", R::None},
    {PT_CALL_STOP, "PT_CALL_STOP", C::Video, C::Video, "C→S, S→C", "1", R::None},
    {PT_CALL_LEAVE, "PT_CALL_LEAVE", C::Video, C::Video, "C→S, S→C", "1", R::None},
    {PT_CALL_MEDIA, "PT_CALL_MEDIA", C::Video, C::Video, "media thread → S → media thread", "1", R::None},
    {PT_VIDEO_DATA, "PT_VIDEO_DATA", C::None, C::VideoData, "media thread (C→C)", "1", R::None},
    {PT_AUDIO_DATA, "PT_AUDIO_DATA", C::AudioData, C::AudioData, "media thread (C→C)", "1", R::None},
    {PT_MEDIA_ADDRESS, "PT_MEDIA_ADDRESS", C::Video, C::Video, "media thread → S → media thread", "1", R::None},
    {PT_CALL_BUSY, "PT_CALL_BUSY", C::Video, C::Video, "C→S, S→C", "1", R::None},
};

} // namespace

std::span<const PacketTypeInfo> PacketTypes() {
    // The span views the static array itself, so nothing is copied and its size follows the number
    // of rows.
    return kTypes;
}

// The header stores the type as uint16_t while rows hold int16_t, so a wire value above 32767
// arrives here negative: 40000 becomes -25536 and matches only a row with that same number.
const PacketTypeInfo* FindPacketType(int16_t type) {
    // A linear scan in table order, so an unknown type costs a pass over all rows. The reference
    // matters: the address returned below must be that of the table row, not of a loop copy.
    for (const PacketTypeInfo& info : kTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

// PackClass::None has two meanings here: the type has no row, or it has one but is only sent, as
// with PT_LOGIN. A caller that must tell them apart has to use FindPacketType. NoBody is a
// different answer: PT_RELOGIN is recognised, there is just nothing to read after its type.
PackClass ReceiveClassOf(int16_t type) {
    const PacketTypeInfo* info = FindPacketType(type);
    // Call types without a name still give a class: 502 has an empty name but yields Video, so an
    // empty name must not be taken as unknown.
    return info ? info->receiveClass : PackClass::None;
}

// For a type in the table, the answer names the next hop: PT_RELAY_CHUNK gives Server,
// PT_FILE_CHUNK gives ReceiveThread and PT_FILE_CHUNK_REQUEST gives SendThread.
RelayTarget RelayTargetOf(int16_t type) {
    const PacketTypeInfo* info = FindPacketType(type);
    // None covers unknown types as well as known ones that are not passed on, such as
    // PT_FILE_PROBE, which the two transfer threads exchange directly. It therefore does not show
    // that a type is unrecognised.
    return info ? info->relay : RelayTarget::None;
}

// The names are written by hand and must stay in step with the classes VisitPackClass picks.
// NoBody is the exception: it is shown as "no body" although VisitPackClass gives CPackBase for
// it. The results are string literals, so a caller must not free them.
const char* PackClassName(PackClass c) {
    // There is no default label, so compilers that check enum switches can warn when a new
    // PackClass value has no case. Such a value needs a case here and in VisitPackClass.
    switch (c) {
    case PackClass::None:
        // An empty string, not null, so the result can be printed or compared without a check.
        return "";
    case PackClass::NoBody:
        return "no body";
    case PackClass::Base:
        return "CPackBase";
    case PackClass::Login:
        return "CPackLogin";
    case PackClass::LoginReply:
        return "CPackLoginReply";
    case PackClass::UnitReply:
        return "CPackUnitReply";
    // One class serves four requests: departments, users, online users and groups. Only the header
    // type tells them apart, and each is answered with a different list class.
    case PackClass::ApplyList:
        return "CPackApplyList";
    case PackClass::DepartmentList:
        return "CPackDepartmentList";
    case PackClass::UserList:
        return "CPackUserList";
    case PackClass::GroupList:
        return "CPackGroupList";
    // Unlike UserList, whose elements carry names and states, this list holds bare user ids, so
    // the two must not be swapped for the online-user reply.
    case PackClass::ActiveUserList:
        return "CPackActiveUserList";
    // Used in both directions: sent for PT_LOGOUT, PT_STATUS and PT_KEEPALIVE, received for
    // PT_USER_STATE, PT_STATE, PT_USER_FLAG and PT_OFFLINE_TOO_LARGE.
    case PackClass::State:
        return "CPackState";
    // Also the class read for PT_AVATAR_CHANGED, so receiving it does not by itself mean a
    // signature changed.
    case PackClass::Sign:
        return "CPackSign";
    // Appears in the table only as a received class, for the PT_PROBE answer and for PT_REDIRECT.
    case PackClass::IpAndPort:
        return "CPackIpAndPort";
    case PackClass::Message:
        return "CPackMessage";
    case PackClass::Text:
        return "CPackText";
    case PackClass::Fanout:
        return "CPackFanout";
    case PackClass::FileMessage:
        return "CPackFileMessage";
    // PT_OFFLINE_ACCEPT is built as this class but read as FileMessage, so a change to the leading
    // fields of either affects the other.
    case PackClass::File:
        return "CPackFile";
    case PackClass::FileData:
        return "CPackFileData";
    // Not limited to file transfers: PT_REMOTE_ADDRESS uses it in both directions for remote
    // assistance.
    case PackClass::FileMessageIpAndPort:
        return "CPackFileMessageIpAndPort";
    case PackClass::Video:
        return "CPackVideo";
    // The table lists this class only as received, while AudioData is both sent and received.
    case PackClass::VideoData:
        return "CPackVideoData";
    case PackClass::AudioData:
        return "CPackAudioData";
    }
    // Reached only by a value outside the enumerators, for example from a cast integer; it gives
    // the same empty text as None.
    return "";
}
