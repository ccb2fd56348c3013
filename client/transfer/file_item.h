#pragma once

// One file transfer as the transfer threads keep it, and the copy of an incoming offer that the
// file-receive thread hands to the session window. The item belongs to its thread; the session
// window and the chat windows only ever see copies, so nothing they hold goes when the thread
// frees its item.

#include "session/socket_packet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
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
    // The receiver-side id the chat window's block and links use.
    uint32_t m_recvId = 0;
    // The file lies on the server for an offline user (or the server refused it as too large).
    uint32_t m_offline = 0;
    uint32_t m_folder = 0;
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

    CSocketPacket m_socketPacket;

    // What the chat window reads of a direct transfer. The thread writes these before it posts the
    // report that makes the window read them; progress and speed change while the window reads,
    // so they sit behind a lock.
    uint32_t m_recvId = 0;
    // Sending side: the source file or folder. Receiving side: the file once received.
    QString m_localPath;
    QString m_savePath;
    uint32_t m_offline = 0;
    uint32_t m_folder = 0;
    // 0 while the transfer runs; non-zero once it was cancelled or has ended.
    std::atomic<int> m_stop{0};

    // A picture of a message: accepted without asking, never shown as a transfer block.
    bool IsPicture() const { return m_autoAccept != 0; }

    // side 1: the sending side reported, 0: the receiving side.
    void SetProgress(int percent, int side) {
        std::lock_guard lock(m_progressLock);
        m_percent = percent;
        m_reportSide = side;
    }
    void SetSpeedText(const QString& text, int side) {
        std::lock_guard lock(m_progressLock);
        m_speedText = text;
        m_reportSide = side;
    }
    int Percent() const {
        std::lock_guard lock(m_progressLock);
        return m_percent;
    }
    int ReportSide() const {
        std::lock_guard lock(m_progressLock);
        return m_reportSide;
    }
    QString SpeedText() const {
        std::lock_guard lock(m_progressLock);
        return m_speedText;
    }

    // The copy that goes to the session window.
    CFileOffer MakeOffer() const {
        return CFileOffer{m_peerUid,     m_autoAccept, m_fileName, m_fileSize, m_sendId,
                          m_ownerWindow, m_recvId,     m_offline,  m_folder};
    }

private:
    mutable std::mutex m_progressLock;
    int m_percent = 0;
    int m_reportSide = 0;
    QString m_speedText;
};
