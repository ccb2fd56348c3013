#pragma once

// A stand-in for the OA web server: cpp-httplib on 127.0.0.1 at an ephemeral port, served from
// its own threads (so a client that blocks its own thread on a request still gets answers).
// Routes are scripted per test; every request is recorded. With tls set it serves https with a
// freshly made self-signed certificate whose file caFile() names.

#include <QList>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // path and query as sent
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& name) const;
};

class FakeWebServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit FakeWebServer(bool tls = false);
    // On another loopback address ("127.0.0.2"), where a second host is needed.
    FakeWebServer(bool tls, const std::string& host);
    ~FakeWebServer();
    FakeWebServer(const FakeWebServer&) = delete;
    FakeWebServer& operator=(const FakeWebServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with tls), without a trailing slash.
    QString baseUrl() const;
    QString url(const QString& path) const { return baseUrl() + path; }
    QString caFile() const { return m_caFile; }

    // pattern is a regular expression over the path, as cpp-httplib matches it.
    void onGet(const std::string& pattern, Handler handler);
    void onPost(const std::string& pattern, Handler handler);
    // For bodies too large to keep: the handler reads the body as it arrives through the reader
    // (multipart forms part by part), and the record holds no body.
    using StreamingHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;
    void onPostStreamed(const std::string& pattern, StreamingHandler handler);
    // Convenience: a fixed reply.
    void serve(const std::string& path, int status, const std::string& body,
               const std::string& contentType = "text/plain");
    // Accepts the request and never answers (until the server is destroyed).
    void hang(const std::string& path);

    QList<RecordedRequest> requests() const;
    int countFor(const std::string& path) const;

private:
    void record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
    std::string m_host = "127.0.0.1";
    bool m_tls = false;
    QString m_caFile;
    QString m_keyFile;
    std::string m_tempDir;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;
    QList<RecordedRequest> m_requests;
};

} // namespace testsupport
