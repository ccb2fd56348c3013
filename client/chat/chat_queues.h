#pragma once

// The two queues the conversation windows share with the session for the whole run: the events
// that came for a window not open yet, and the chat messages waiting for the server's
// acknowledgement. A window is made with them by its creator; it only takes its own events out
// and sends its texts through the resend queue, so these are the only two things it can do.

#include "core/struct_msg.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>

class CPackBase;
class CSocketCommunicationArray;

class ChatQueues {
public:
    // Both outlive every window made with them.
    // What a queued range of texts kept in the history (STRUCT_MSG::KindStoredTexts) stands for:
    // its texts, read back, oldest first.
    using StoredTexts = std::function<QList<STRUCT_MSG>(const STRUCT_MSG& range)>;

    // All three outlive every window made with them; storedTexts may be empty.
    ChatQueues(QList<STRUCT_MSG>& pendingEvents, CSocketCommunicationArray& resendQueue,
               const StoredTexts& storedTexts)
        : m_pendingEvents(pendingEvents), m_resendQueue(resendQueue), m_storedTexts(storedTexts) {}

    // Takes out the queued events `mine` accepts, oldest first, a range of stored texts as its texts;
    // the rest stay queued in order.
    QList<STRUCT_MSG> TakeEvents(const std::function<bool(const STRUCT_MSG&)>& mine);
    // Sends the packet and keeps it until the server acknowledges its serial; returns the serial.
    uint32_t SendAwaitingAck(CPackBase& packet, const std::function<void(const QByteArray&)>& send);

private:
    QList<STRUCT_MSG>& m_pendingEvents;
    CSocketCommunicationArray& m_resendQueue;
    const StoredTexts& m_storedTexts;
};
