#pragma once

// The direct path between the two threads of a TransferPair through a proxy the test controls: the
// receiver is told the sender's thread is at the proxy and the sender that the receiver's address
// leads nowhere, so the handshake and every data packet go through the proxy, which may drop a
// share each way and may hold back the data from some point on.

#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/loss_proxy.h"
#include "support/transfer_pair.h"

#include <QByteArray>
#include <QHostAddress>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace testsupport {

class DirectPath {
public:
    DirectPath(TransferPair& pair, uint16_t sendPort, int dropPercent, uint32_t seed = 11)
        : m_proxy({QHostAddress(QHostAddress::LocalHost), sendPort}, dropPercent, seed) {
        m_proxy.setWatch([this](const QByteArray& datagram, bool toSender) { return pass(datagram, toSender); });
        pair.transfers.announceUnreachable(true, {PT_FILE_ACCEPT_IN});
        pair.transfers.mapAnnounced([through = m_proxy.endpoint()](int16_t type, uint32_t, const UdpEndpoint& as) {
            return type == PT_FILE_ADDRESS_IN ? through : as;
        });
    }

    // Data past the first chunk no longer gets through (or again, with false).
    void holdData(bool hold) {
        std::lock_guard lock(m_mutex);
        m_hold = hold;
    }
    // From the first end of the transfer on, nothing gets through either way: the path dies right
    // after the sender answered the request past the last byte (or again, with false).
    void cutAtFirstEnd(bool cut) {
        std::lock_guard lock(m_mutex);
        m_cutAtEnd = cut;
    }
    // Sees every datagram that reaches the proxy, before it is passed on or lost (its type; for a
    // request, end or done the offset it names, for a chunk where its data ends; which way); false
    // drops it. Runs on the proxy's thread: a test's faults at
    // a moment of the transfer.
    using Crossing = std::function<bool(int16_t type, uint64_t offset, bool toSender)>;
    void onCross(Crossing hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Nothing gets through either way from now on (or again, with false).
    void cut(bool cut) {
        std::lock_guard lock(m_mutex);
        m_cut = cut;
    }
    // The offset of the receiver's last data request, once it asked past the first chunk.
    std::optional<uint64_t> askedPastFirstChunk() const {
        std::lock_guard lock(m_mutex);
        if (m_lastRequest == 0)
            return std::nullopt;
        return m_lastRequest;
    }
    // Data requests and data chunks that crossed the proxy (after its losses).
    int requestsPassed() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int chunksPassed() const {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    const LossProxy& proxy() const { return m_proxy; }

private:
    bool pass(const QByteArray& datagram, bool toSender) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.constData());
        int16_t type = 0;
        if (!PeekPacketType(bytes, uint32_t(datagram.size()), type))
            return true;
        Crossing hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_hook;
        }
        if (hook) {
            CPackFileData data;
            const bool isData = type >= PT_FILE_CHUNK_REQUEST && type <= PT_FILE_END_ACK &&
                                data.Read(bytes, uint32_t(datagram.size())) == 1;
            if (!hook(type, isData ? data.GetOffset() + (type == PT_FILE_CHUNK ? data.GetDataLength() : 0) : 0,
                      toSender))
                return false;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_cutAtEnd && !toSender && type == PT_FILE_END)
                m_cut = true;
            if (m_cut)
                return false;
        }
        if (type != (toSender ? PT_FILE_CHUNK_REQUEST : PT_FILE_CHUNK))
            return true;
        auto data = std::make_unique<CPackFileData>();
        if (data->Read(bytes, uint32_t(datagram.size())) != 1)
            return true;
        std::lock_guard lock(m_mutex);
        if (toSender) {
            ++m_requests;
            m_lastRequest = data->GetOffset();
            return true;
        }
        if (m_hold && data->GetOffset() > 0)
            return false;
        ++m_chunks;
        return true;
    }

    mutable std::mutex m_mutex;
    Crossing m_hook;
    bool m_hold = false;
    bool m_cutAtEnd = false;
    bool m_cut = false;
    uint64_t m_lastRequest = 0;
    int m_requests = 0;
    int m_chunks = 0;
    // Last: its thread stops before the watch's members are gone.
    LossProxy m_proxy;
};

} // namespace testsupport
