#pragma once

// Packet type numbers: the first two bytes of every datagram.

#include <cstdint>

enum PacketType : int16_t {
    // Session, directory and presence
    PT_LOGIN = 1,
    PT_LOGIN_REPLY = 2,
    PT_USER_STATE = 3,
    PT_UNIT_INFO = 5,
    PT_GET_DEPARTMENTS = 6,
    PT_GET_ONLINE_USERS = 7,
    PT_DEPARTMENT_LIST = 8,
    PT_DEPARTMENTS_DONE = 9,
    PT_GET_USERS = 10,
    PT_USERS_DONE = 11,
    PT_USER_LIST = 12,
    PT_ONLINE_USERS = 13,
    PT_ONLINE_USERS_DONE = 14,
    PT_LOGOUT = 15,
    PT_STATUS = 16,
    PT_ALIVE_ACK = 17,
    PT_RELOGIN = 18,
    PT_BROWSER_NOTICE = 19,
    // A server notice the session reads nothing of.
    PT_IGNORED_55 = 55,
    PT_GROUP_LIST = 56,
    PT_GROUPS_DONE = 57,
    PT_SIGN = 61,
    PT_STATE = 62,
    PT_AVATAR_CHANGED = 63,
    PT_HEARTBEAT = 76,
    PT_KICKED = 84,
    PT_TEXT_REFUSED = 85,
    PT_FILE_REFUSED = 86,
    PT_KEEPALIVE = 87,
    PT_USER_FLAG = 88,
    PT_PROBE = 100,
    PT_REDIRECT = 302,

    // Messages
    PT_SHAKE = 20,
    PT_TEXT = 21,
    PT_SHAKE_NOTIFY = 22,
    PT_TEXT_IN = 23,
    PT_FANOUT = 24,
    PT_GROUP_TEXT = 59,
    PT_ACK = 75,
    PT_AUTO_REPLY = 79,
    PT_WEB_FILE_NOTICE = 82,
    PT_GROUP_NOTICE = 700,
    PT_DISCUSS_TEXT = 701,
    PT_GROUP_DELETED = 702,
    PT_DISCUSS_DELETED = 703,

    // Remote assistance
    PT_REMOTE_ADDRESS = 77,
    PT_REMOTE_STOP = 80,
    PT_REMOTE_CANCEL = 81,
    PT_REMOTE_REFUSE = 83,

    // File transfer
    PT_FILE_OFFER = 25,
    PT_FILE_OFFER_IN = 26,
    PT_FILE_OFFER_ACK = 27,
    PT_FILE_OFFER_ACK_IN = 28,
    PT_FILE_CANCEL = 29,
    PT_FILE_CANCEL_IN = 30,
    PT_FILE_REJECT = 31,
    PT_FILE_REJECT_IN = 32,
    PT_FILE_ACCEPT = 33,
    PT_FILE_ACCEPT_IN = 34,
    PT_FILE_ADDRESS = 35,
    PT_FILE_ADDRESS_IN = 36,
    PT_FILE_PROBE = 37,
    PT_FILE_PROBE_ANSWER = 38,
    PT_FILE_CHUNK_REQUEST = 39,
    PT_FILE_CHUNK = 40,
    PT_FILE_END = 41,
    PT_FILE_END_ACK = 42,
    PT_FILE_READDRESS = 43,
    PT_FILE_READDRESS_IN = 44,
    PT_RELAY_CHUNK_REQUEST = 45,
    PT_RELAY_CHUNK = 46,
    PT_RELAY_CHUNK_REQUEST_IN = 47,
    PT_RELAY_CHUNK_IN = 48,
    PT_RELAY_END = 49,
    PT_RELAY_END_ACK = 50,
    PT_RELAY_END_IN = 51,
    PT_RELAY_END_ACK_IN = 52,
    PT_FILE_RECONNECT = 53,
    PT_FILE_RECONNECT_IN = 54,
    PT_OFFLINE_OFFER = 64,
    PT_OFFLINE_TOO_LARGE = 65,
    PT_OFFLINE_CHUNK_REQUEST = 66,
    PT_OFFLINE_CHUNK = 67,
    PT_OFFLINE_END = 68,
    PT_OFFLINE_END_ACK = 69,
    PT_OFFLINE_CANCEL = 70,
    PT_OFFLINE_FILE = 71,
    PT_OFFLINE_FILE_ACK = 72,
    PT_OFFLINE_REJECT = 73,
    PT_OFFLINE_ACCEPT = 74,
    PT_FILE_TO_OFFLINE = 78,

    // Calls and media
    PT_VIDEO_CALL_FIRST = 501,
    // The rest of the video-call signalling: recognised, and read by nobody.
    PT_VIDEO_SIGNAL_502 = 502,
    PT_VIDEO_SIGNAL_503 = 503,
    PT_VIDEO_SIGNAL_505 = 505,
    PT_VIDEO_SIGNAL_506 = 506,
    PT_VIDEO_ACCEPT = 504,
    PT_VIDEO_MEDIA = 507,
    PT_CALL_REQUEST = 601,
    PT_CALL_CANCEL = 602,
    PT_CALL_REJECT = 603,
    PT_CALL_ACCEPT = 604,
    PT_CALL_STOP = 605,
    PT_CALL_LEAVE = 606,
    PT_CALL_MEDIA = 607,
    PT_VIDEO_DATA = 608,
    PT_AUDIO_DATA = 609,
    PT_MEDIA_ADDRESS = 610,
    PT_CALL_BUSY = 611,
};

// The 5-byte datagram sent right after every login request ("G^s" and two zero bytes).
inline constexpr uint8_t kVersionProbe[5] = {0x47, 0x5E, 0x73, 0x00, 0x00};

// Receivers take the type from the first two bytes as a signed number; shorter datagrams are
// ignored before any class is chosen. Returns false for those.
inline bool PeekPacketType(const uint8_t* data, uint32_t length, int16_t& type) {
    if (length < 2)
        return false;
    type = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    return true;
}

// Largest datagram a receiver takes.
inline constexpr uint32_t kMaxDatagram = 69999;
