#pragma once

// One file transfer as the transfer threads keep it. The session window reads the peer and the
// automatic-accept flag and records the chat window that owns the transfer; the item itself
// belongs to the file-receive thread.

#include "session/socket_packet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

class CFileItem {
public:
    CFileItem() = default;
    CFileItem(const CFileItem&) = delete;
    CFileItem& operator=(const CFileItem&) = delete;

    int32_t m_peerUid = 0;
    // The offer's mode flags: non-zero when the receive thread accepted the transfer by itself.
    uint32_t m_autoAccept = 0;
    // The chat window that shows the transfer; it may close while the transfer runs.
    QPointer<QObject> m_ownerWindow;
    QString m_fileName;
    uint64_t m_fileSize = 0;
    uint32_t m_sendId = 0;

    CSocketPacket m_socketPacket;
};
