#include "chat/chat_queues.h"

#include "transport/socket_communication_array.h"

#include <algorithm>

QList<STRUCT_MSG> ChatQueues::TakeEvents(const std::function<bool(const STRUCT_MSG&)>& mine) {
    QList<STRUCT_MSG> taken;
    m_pendingEvents.removeIf([&](const STRUCT_MSG& e) {
        if (!mine(e))
            return false;
        taken.append(e);
        return true;
    });
    if (std::none_of(taken.cbegin(), taken.cend(),
                     [](const STRUCT_MSG& e) { return e.kind == STRUCT_MSG::KindStoredTexts; }))
        return taken;
    // Read back only once they are out of the queue: a reader that runs the event loop must not
    // find them there again.
    QList<STRUCT_MSG> out;
    for (const STRUCT_MSG& e : taken) {
        if (e.kind != STRUCT_MSG::KindStoredTexts)
            out.append(e);
        else if (m_storedTexts)
            out.append(m_storedTexts(e));
    }
    return out;
}

uint32_t ChatQueues::SendAwaitingAck(CPackBase& packet, const std::function<void(const QByteArray&)>& send) {
    return m_resendQueue.AddAndSend(packet, send);
}
