/*
 * Keeps sent messages in order until their serial is acknowledged. Each ResendPass raises the
 * tries of what is left: from zero, the first pass sends the same bytes again and the second
 * removes the entry and reports it.
 */
#include "transport/socket_communication_array.h"

#include "protocol/pack_base.h"

uint32_t CSocketCommunicationArray::AddAndSend(CPackBase& packet, const Sender& send) {
    const uint32_t serial = m_nextSerial;
    // Stamped before Serialize, because the kept bytes must carry the serial that Acknowledge
    // looks for.
    packet.SetValue(serial);
    const QByteArray bytes = packet.Serialize();
    send(bytes);
    m_entries.append({bytes, static_cast<int>(bytes.size()), serial, 0});
    ++m_nextSerial;
    return serial;
}

bool CSocketCommunicationArray::Acknowledge(uint32_t serial) {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).serial == serial) {
            m_entries.removeAt(i);
            return true;
        }
    }
    return false;
}

void CSocketCommunicationArray::ResendPass(const Sender& send, const GiveUp& giveUp) {
    qsizetype i = 0;
    while (i < m_entries.size()) {
        tagSOCKET_COMMUNICATION& entry = m_entries[i];
        ++entry.tries;
        if (entry.tries == 1) {
            send(entry.buffer);
            ++i;
            continue;
        }
        // Taken out before the notice: showing it may open a window and must not see the entry.
        const QByteArray given = entry.buffer;
        // The index stays, as the next entry moves into this slot.
        m_entries.removeAt(i);
        giveUp(given);
    }
}
