#include "chat/chat_queues.h"

#include "transport/socket_communication_array.h"

QList<STRUCT_MSG> ChatQueues::TakeEvents(const std::function<bool(const STRUCT_MSG&)>& mine) {
    QList<STRUCT_MSG> taken;
    m_pendingEvents.removeIf([&](const STRUCT_MSG& e) {
        if (!mine(e))
            return false;
        taken.append(e);
        return true;
    });
    return taken;
}

uint32_t ChatQueues::SendAwaitingAck(CPackBase& packet, const std::function<void(const QByteArray&)>& send) {
    return m_resendQueue.AddAndSend(packet, send);
}
