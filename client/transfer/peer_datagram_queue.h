#pragma once

#include "platform/messages.h"
#include "transport/qn_socket.h"

#include <atomic>
#include <memory>

// Peer datagrams the session socket handed to a transfer thread that the thread has not yet
// handled: a flood must not grow the thread's queue without end while the thread is busy, so
// beyond a bound they are dropped as the socket itself would drop them. A handed datagram counts
// until its message is gone, handled or not.
class PeerDatagramQueue {
public:
    static constexpr int kMaxPending = 256;

    // The datagram as a message payload, or null when the queue is full.
    std::unique_ptr<platform::MessagePayload> Hand(const Datagram& d) {
        int pending = m_pending->load();
        do {
            if (pending >= kMaxPending)
                return nullptr;
        } while (!m_pending->compare_exchange_weak(pending, pending + 1));
        return platform::makePayload(Handed{d, Counted(m_pending)});
    }
    int Pending() const { return m_pending->load(); }

    struct Counted {
        explicit Counted(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
        Counted(Counted&& other) noexcept : m_count(std::move(other.m_count)) {}
        Counted& operator=(Counted&&) = delete;
        ~Counted() {
            if (m_count)
                m_count->fetch_sub(1);
        }

    private:
        std::shared_ptr<std::atomic<int>> m_count;
    };
    struct Handed {
        Datagram datagram;
        Counted counted;
    };

private:
    std::shared_ptr<std::atomic<int>> m_pending = std::make_shared<std::atomic<int>>(0);
};
