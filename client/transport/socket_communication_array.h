#pragma once

// The resend queue of chat messages: every one-to-one text and mass message is held, as the
// bytes that were sent, until the server acknowledges its serial. A pass of the resend timer
// sends an unacknowledged message once more and, on the next pass, gives it up. UI thread only.

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>

class CPackBase;

struct tagSOCKET_COMMUNICATION {
    QByteArray buffer; // the datagram exactly as it was sent
    int length = 0;
    uint32_t serial = 0;
    int tries = 0; // resend passes so far
};

class CSocketCommunicationArray {
public:
    using Sender = std::function<void(const QByteArray&)>;
    using GiveUp = std::function<void(const QByteArray&)>;

    // Stamps the packet's header value with the next serial, sends it and keeps the bytes.
    // Returns the serial used.
    uint32_t AddAndSend(CPackBase& packet, const Sender& send);
    // Removes the first entry, from the front, with that serial; false when none has it.
    bool Acknowledge(uint32_t serial);
    // One pass of the resend timer: first pass resends unchanged, second gives up.
    void ResendPass(const Sender& send, const GiveUp& giveUp);

    qsizetype GetSize() const { return m_entries.size(); }
    const tagSOCKET_COMMUNICATION& GetAt(qsizetype i) const { return m_entries.at(i); }
    uint32_t GetNextSerial() const { return m_nextSerial; }
    // Appends an entry as it is (for senders that stamp and send themselves).
    void Append(const tagSOCKET_COMMUNICATION& entry) { m_entries.append(entry); }

private:
    QList<tagSOCKET_COMMUNICATION> m_entries;
    uint32_t m_nextSerial = 0;
};
