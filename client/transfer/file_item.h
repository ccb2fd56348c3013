#pragma once

// One file transfer as the transfer threads keep it, and the copy of an incoming offer that the
// file-receive thread hands to the session window. The item belongs to its thread; the session
// window and the chat windows only ever see copies, so nothing they hold goes when the thread
// frees its item.

#include "session/socket_packet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

// The chat window that shows a transfer. The session window sets it on the UI thread; the
// transfer thread reads it when it reports to that window, which may close while the transfer
// runs. Shared by the item and every copy of its offer.
class TransferOwner {
public:
    void Set(QObject* window) {
        std::lock_guard lock(m_lock);
        m_window = window;
    }
    // Post to it with platform::postMessage, which drops the message when the window is gone.
    QPointer<QObject> Get() const {
        std::lock_guard lock(m_lock);
        return m_window;
    }

private:
    mutable std::mutex m_lock;
    QPointer<QObject> m_window;
};

// An incoming offer as WM_SESSION_FILE_OFFER carries it (by value, owned by the message) and as
// a queued event keeps it.
struct CFileOffer {
    int32_t m_peerUid = 0;
    // The offer's mode flags: non-zero when the receive thread accepted the transfer by itself.
    uint32_t m_autoAccept = 0;
    QString m_fileName;
    uint64_t m_fileSize = 0;
    // The sender-side id by which the thread finds the transfer again.
    uint32_t m_sendId = 0;
    std::shared_ptr<TransferOwner> m_owner;
};

class CFileItem {
public:
    CFileItem() = default;
    CFileItem(const CFileItem&) = delete;
    CFileItem& operator=(const CFileItem&) = delete;

    int32_t m_peerUid = 0;
    uint32_t m_autoAccept = 0;
    std::shared_ptr<TransferOwner> m_ownerWindow = std::make_shared<TransferOwner>();
    QString m_fileName;
    uint64_t m_fileSize = 0;
    uint32_t m_sendId = 0;
    // 0 while the transfer runs; set once it was cancelled or has ended, after which its late
    // reports are not shown.
    int32_t m_stopFlag = 0;

    CSocketPacket m_socketPacket;

    // The copy that goes to the session window.
    CFileOffer MakeOffer() const {
        return CFileOffer{m_peerUid, m_autoAccept, m_fileName, m_fileSize, m_sendId, m_ownerWindow};
    }
};
