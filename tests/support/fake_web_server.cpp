/*
 * Runs an httplib server, plain or TLS, on a thread of its own, so a test can script answers and
 * then check what a client sent. The constructor returns only once the accept loop runs; handlers
 * are registered afterwards and run on httplib's threads. Requests go into one list, which the
 * test reads from its own thread, so a mutex guards it. The same mutex guards the stop flag that
 * releases hanging handlers during destruction.
 */
#include "support/fake_web_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testsupport {

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files.
void makeCertificate(const QString& certPath, const QString& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // Version numbers count from zero, so 2 means X.509 v3, which the extensions below need.
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past keeps the certificate valid for a clock slightly behind; it
    // ends 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, so the file can serve as its own CA file.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
        const std::string text(ext);
        // Splits at the first '=' only: "basicConstraints=critical,CA:TRUE" gives the name
        // "basicConstraints" and the value "critical,CA:TRUE".
        const auto eq = text.find('=');
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(cert, key, EVP_sha256());
    FILE* c = fopen(QFile::encodeName(certPath).constData(), "wb");
    PEM_write_X509(c, cert);
    fclose(c);
    FILE* k = fopen(QFile::encodeName(keyPath).constData(), "wb");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

} // namespace

// Names compare without regard to case. The first match wins, and a missing header gives the same
// empty string as an empty one.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

FakeWebServer::FakeWebServer(bool tls) : FakeWebServer(tls, "127.0.0.1") {}

FakeWebServer::FakeWebServer(bool tls, const std::string& host) : m_host(host), m_tls(tls) {
    if (tls) {
        QTemporaryDir dir;
        // The files must outlive this local object, so the destructor deletes the directory
        // instead.
        dir.setAutoRemove(false);
        m_tempDir = dir.path().toStdString();
        m_caFile = dir.filePath(QStringLiteral("cert.pem"));
        m_keyFile = dir.filePath(QStringLiteral("key.pem"));
        makeCertificate(m_caFile, m_keyFile);
        m_server = std::make_unique<httplib::SSLServer>(QFile::encodeName(m_caFile).constData(),
                                                        QFile::encodeName(m_keyFile).constData());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // Recorded before the reply is written (the logger runs after it), so a client that has its
    // answer always finds its request in the record.
    m_server->set_post_routing_handler(
        [this](const httplib::Request& request, const httplib::Response&) { record(request); });
    const int port = m_server->bind_to_any_port(m_host);
    if (port <= 0)
        throw std::runtime_error("fake web server: no port");
    m_port = uint16_t(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens: connections made before the accept loop runs simply queue.
    // But stop() is a no-op until the loop runs, so a server destroyed at once would never end.
    while (!m_server->is_running())
        std::this_thread::yield();
}

FakeWebServer::~FakeWebServer() {
    {
        // Setting the flag under the lock keeps a hanging handler from missing the wakeup between
        // its check and its wait. This must precede stop and join, since the server thread ends
        // only after its running handlers return.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    m_server->stop();
    m_thread.join();
    if (!m_tempDir.empty())
        QDir(QString::fromStdString(m_tempDir)).removeRecursively();
}

QString FakeWebServer::baseUrl() const {
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), QString::fromStdString(m_host))
        .arg(m_port);
}

// httplib reads the pattern as a regular expression.
void FakeWebServer::onGet(const std::string& pattern, Handler handler) {
    m_server->Get(pattern, std::move(handler));
}
void FakeWebServer::onPost(const std::string& pattern, Handler handler) {
    m_server->Post(pattern, std::move(handler));
}

// The handler's type selects the overload that reads the body piecewise, so the recorded body
// stays empty.
void FakeWebServer::onPostStreamed(const std::string& pattern, StreamingHandler handler) {
    m_server->Post(pattern, std::move(handler));
}

void FakeWebServer::serve(const std::string& path, int status, const std::string& body,
                          const std::string& contentType) {
    // Captures copies, because the handler runs long after the arguments are gone.
    onGet(path, [status, body, contentType](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType.c_str());
    });
}

void FakeWebServer::hang(const std::string& path) {
    onGet(path, [this](const httplib::Request& request, httplib::Response& response) {
        // Recorded here because the post-routing handler runs only once this one returns, which is
        // not before destruction.
        record(request);
        std::unique_lock lock(m_mutex);
        m_stopCv.wait(lock, [this] { return m_stopping; });
        response.status = 503;
    });
}

void FakeWebServer::record(const httplib::Request& request) {
    RecordedRequest r;
    r.method = request.method;
    r.path = request.path;
    r.target = request.target;
    for (const auto& [k, v] : request.headers)
        r.headers.emplace(k, v);
    r.body = request.body;
    // Locked only for the append; the copying above needs no lock.
    std::lock_guard lock(m_mutex);
    m_requests.append(r);
}

QList<RecordedRequest> FakeWebServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares the path without its query: "/a?x=1" counts for "/a".
int FakeWebServer::countFor(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const RecordedRequest& r : m_requests)
        n += r.path == path ? 1 : 0;
    return n;
}

} // namespace testsupport
