#pragma once

// What the conversation windows use of the direct-transfer threads: the file-send thread and the
// file-receive thread, each reached through a small interface the application holds while the
// thread runs, the thread messages the windows post to them, and the reports they post back.
//
// Every report carries the transfer item as a shared reference (FileItemRef), so the window can
// read it even when the thread forgets the item before the report is handled.

#include "platform/messages.h"
#include "transfer/file_item.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

// Thread messages (wParam the transfer id unless said otherwise).
inline constexpr uint32_t WM_FILE_CANCEL_PEER = 1041; // wParam the peer's user id: every transfer with it
inline constexpr uint32_t WM_FILESEND_OFFER = 1725;
// A peer's datagram that reached the session socket: it carries the datagram with its true
// sender, so the thread checks that sender itself and never takes it for the server's.
inline constexpr uint32_t WM_PEER_DATAGRAM = 1741;
// To the receive thread once a user signed in (wParam the user's id): it reads that user's note of
// transfers and takes up what the last run left.
inline constexpr uint32_t WM_FILERECV_SIGNED_IN = 1742;
inline constexpr uint32_t WM_FILESEND_CANCEL = 1726;
inline constexpr uint32_t WM_FILERECV_REMOVE = 1727; // after a cancel or a switch to offline
inline constexpr uint32_t WM_FILERECV_REJECT = 1728;
inline constexpr uint32_t WM_FILESEND_REMOVE = 1729; // after a refusal
inline constexpr uint32_t WM_FILERECV_ACCEPT = 1730; // lParam 0: receive into the item's save path
inline constexpr uint32_t WM_FILERECV_CLOSE = 1731;  // after completion
inline constexpr uint32_t WM_FILESEND_CLOSE = 1732;  // after completion

// Reports to the window that shows the transfer (wParam the transfer id, the item as payload).
inline constexpr uint32_t WM_FILERECV_CANCELLED = 1333;
inline constexpr uint32_t WM_FILESEND_REFUSED = 1334;
inline constexpr uint32_t WM_FILERECV_TO_OFFLINE = 1339;

// Event codes of WM_APP_EVENT reports (wParam the code, lParam the transfer id, the item as payload).
inline constexpr uintptr_t FILE_EVENT_SEND_STARTED = 1044;
inline constexpr uintptr_t FILE_EVENT_SEND_DONE = 1045;
// The receiver (or the server taking an offline file) fell silent before it confirmed the whole
// transfer: the send ended as not completed. A confirmation that comes later is still reported as
// FILE_EVENT_SEND_DONE.
inline constexpr uintptr_t FILE_EVENT_SEND_FAILED = 1046;
inline constexpr uintptr_t FILE_EVENT_RECV_STARTED = 1054;
inline constexpr uintptr_t FILE_EVENT_RECV_DONE = 1055;
// The received file could not be stored under its name (or not be written at all): what arrived
// stays beside the target, so offering the file again continues from there.
inline constexpr uintptr_t FILE_EVENT_RECV_FAILED = 1056;
// Nothing was heard of the sender for too long (or it never sent the end): the transfer ended as not
// completed, and what arrived stays beside the target for a resume.
inline constexpr uintptr_t FILE_EVENT_RECV_STALLED = 1057;
inline constexpr uintptr_t FILE_EVENT_PROGRESS = 1064;
inline constexpr uintptr_t FILE_EVENT_SPEED = 1065;
inline constexpr uintptr_t FILE_EVENT_NOTICE_1074 = 1074;
inline constexpr uintptr_t FILE_EVENT_NOTICE_1075 = 1075;
inline constexpr uintptr_t FILE_EVENT_NOTICE_1076 = 1076;
inline constexpr uintptr_t FILE_EVENT_RELAYED = 1077;
inline constexpr uintptr_t FILE_EVENT_NO_PATH = 1078;
// An offer waiting for the person ended: its sender stopped offering it (or went offline), or it
// gave way to another peer's offer at the bound of all listed transfers (its sender was told).
inline constexpr uintptr_t FILE_EVENT_OFFER_LAPSED = 1079;
inline constexpr uintptr_t FILE_EVENT_OFFER_GAVE_WAY = 1080;
// Offers of the item's peer beyond the bounds were refused and its sender told so (a few times a
// period at most); the item is one of the peer's listed ones.
inline constexpr uintptr_t FILE_EVENT_OFFERS_REFUSED = 1081;

// Posts a report about the item to the window that shows it (false when there is none): msg one
// of the reports above, or WM_APP_EVENT with code one of the event codes. id is the reporting
// side's id of the transfer.
bool PostTransferReport(const FileItemRef& item, uint32_t msg, uintptr_t code, uint32_t id);
// The item a report carries, or null.
inline CFileItem* ReportedItem(const platform::Message& message) {
    const FileItemRef* ref = message.valueAs<FileItemRef>();
    return ref ? ref->get() : nullptr;
}

// The file-send thread. All operations may be called from the UI thread while the thread runs.
class FileSendThreadLink {
public:
    virtual ~FileSendThreadLink() = default;
    // Registers a file to be offered to the peer; the owner window gets the reports. The
    // sender-side id of the new transfer.
    virtual uint32_t AddFileItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                                 const QDateTime& created, const QDateTime& modified, QObject* owner) = 0;
    virtual uint32_t AddFolderItem(const QString& path, const QString& name, uint64_t totalSize, int32_t peerUid,
                                   QObject* owner) = 0;
    virtual FileItemRef FindItem(uint32_t sendId) const = 0;
    // Queues one of the thread messages above for the thread.
    virtual bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) = 0;
};

// The file-receive thread. All operations may be called from the UI thread while the thread runs.
class FileRecvThreadLink {
public:
    virtual ~FileRecvThreadLink() = default;
    virtual FileItemRef FindItem(uint32_t recvId) const = 0;
    // Empty when there is no such transfer.
    virtual QString GetItemName(uint32_t recvId) const = 0;
    // 0 when there is no such transfer.
    virtual uint64_t GetItemSize(uint32_t recvId) const = 0;
    // Where the file (or folder) is stored; 1 when the transfer exists, else 0. replace: the person
    // chose to save over what lies there (a save dialog); without it a file found at the place when
    // the transfer is named stays, and the received one takes "name[n].ext" beside it.
    virtual int SetItemSavePath(uint32_t recvId, const QString& path, bool replace = false) = 0;
    virtual bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) = 0;
};
