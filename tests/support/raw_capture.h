#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Takes one HTTP request off the wire on its own thread and keeps every byte of it, so a body
// is seen exactly as sent (a web server parses multipart bodies into their parts).
class RawCapture {
public:
    explicit RawCapture(std::string reply) : m_reply(std::move(reply)) {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_port != 0; });
    }
    ~RawCapture() { m_thread.join(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path; }
    // Head (request line and headers) and body, once the request is complete.
    std::string head() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_done; });
        return m_head;
    }
    std::string body() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_done; });
        return m_body;
    }

private:
    void run();

    std::string m_reply;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    uint16_t m_port = 0;
    bool m_done = false;
    std::string m_head, m_body;
};

} // namespace testsupport
