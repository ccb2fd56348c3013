#pragma once

// What travels under each packet type: the class a sender builds, the class a receiver reads,
// who sends it to whom, what the header value holds, and where the session window relays the
// file-transfer types that reach the session socket.

#include "protocol/pack_apply_list.h"
#include "protocol/pack_base.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_unit_reply.h"
#include "protocol/pack_video.h"

#include <cstdint>
#include <span>

enum class PackClass {
    None,   // this side never builds (or never reads) the type
    NoBody, // the receiver reads nothing after the type
    Base,
    Login,
    LoginReply,
    UnitReply,
    ApplyList,
    DepartmentList,
    UserList,
    GroupList,
    ActiveUserList,
    State,
    Sign,
    IpAndPort,
    Message,
    Text,
    Fanout,
    FileMessage,
    File,
    FileData,
    FileMessageIpAndPort,
    Video,
    VideoData,
    AudioData,
};

// Where the session window passes a datagram of this type, unchanged, when it reaches the
// session socket.
enum class RelayTarget { None, Server, ReceiveThread, SendThread };

struct PacketTypeInfo {
    int16_t type;
    const char* name; // empty for the call types that are only recognised
    PackClass sendClass;
    PackClass receiveClass;
    const char* direction;
    const char* headerValue;
    RelayTarget relay;
};

// Every type the client sends or recognises, in the order of the catalogue's tables.
std::span<const PacketTypeInfo> PacketTypes();
// Null for a type nobody recognises (the dispatcher's fallback, or ignored by worker threads).
const PacketTypeInfo* FindPacketType(int16_t type);
// The class a receiver constructs for the type; PackClass::None when it is not recognised.
PackClass ReceiveClassOf(int16_t type);
RelayTarget RelayTargetOf(int16_t type);
const char* PackClassName(PackClass c);

// Calls f.template operator()<Class>() with the packet class for c; NoBody gives CPackBase.
// Returns false for PackClass::None.
template <class F> bool VisitPackClass(PackClass c, F&& f) {
    switch (c) {
    case PackClass::None:
        return false;
    case PackClass::NoBody:
    case PackClass::Base:
        f.template operator()<CPackBase>();
        return true;
    case PackClass::Login:
        f.template operator()<CPackLogin>();
        return true;
    case PackClass::LoginReply:
        f.template operator()<CPackLoginReply>();
        return true;
    case PackClass::UnitReply:
        f.template operator()<CPackUnitReply>();
        return true;
    case PackClass::ApplyList:
        f.template operator()<CPackApplyList>();
        return true;
    case PackClass::DepartmentList:
        f.template operator()<CPackDepartmentList>();
        return true;
    case PackClass::UserList:
        f.template operator()<CPackUserList>();
        return true;
    case PackClass::GroupList:
        f.template operator()<CPackGroupList>();
        return true;
    case PackClass::ActiveUserList:
        f.template operator()<CPackActiveUserList>();
        return true;
    case PackClass::State:
        f.template operator()<CPackState>();
        return true;
    case PackClass::Sign:
        f.template operator()<CPackSign>();
        return true;
    case PackClass::IpAndPort:
        f.template operator()<CPackIpAndPort>();
        return true;
    case PackClass::Message:
        f.template operator()<CPackMessage>();
        return true;
    case PackClass::Text:
        f.template operator()<CPackText>();
        return true;
    case PackClass::Fanout:
        f.template operator()<CPackFanout>();
        return true;
    case PackClass::FileMessage:
        f.template operator()<CPackFileMessage>();
        return true;
    case PackClass::File:
        f.template operator()<CPackFile>();
        return true;
    case PackClass::FileData:
        f.template operator()<CPackFileData>();
        return true;
    case PackClass::FileMessageIpAndPort:
        f.template operator()<CPackFileMessageIpAndPort>();
        return true;
    case PackClass::Video:
        f.template operator()<CPackVideo>();
        return true;
    case PackClass::VideoData:
        f.template operator()<CPackVideoData>();
        return true;
    case PackClass::AudioData:
        f.template operator()<CPackAudioData>();
        return true;
    }
    return false;
}
