// Opens the libraries the program loads late the way the Release program opens them, and uses
// each: libcurl and libcrypto bound deeply (late_library.h) by the program's own HTTP and
// update-signature code, against a server on the loopback; the browser and audio libraries from
// the program folder given as the argument, by the names and entry points the program uses.
// Built without the sanitizers, whose run-time library refuses deep binding; the folder must hold
// a build without them too. Exits 0 when every library served.
//
//     late_libraries_check [PROGRAM_FOLDER]

#include "media/audio_backend.h"
#include "platform/http.h"
#include "platform/update_signature.h"
#include "webview/browser_engine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibrary>
#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#error "built with the sanitizers, this check would not bind deeply as the Release program does"
#endif

namespace {

// RFC 8032's second Ed25519 test: the key as `openssl pkey -pubout` gives it, the message "r".
const QString kPublicKey = QStringLiteral("MCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=");
const QByteArray kSignature = QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                                  "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
const QByteArray kDescription = "r";

// A plain HTTP server on the loopback with an update description and its signature; a TLS
// greeting is answered with plain text.
class LoopbackServer {
public:
    LoopbackServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 8) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        // A listening socket shut down wakes the accept.
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }
    int Port() const { return m_port; }

private:
    void Serve() {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[4096];
            ssize_t n = 0;
            while (!request.contains("\r\n\r\n") && !request.startsWith('\x16') &&
                   (n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                request.append(buffer, qsizetype(n));
            const QByteArray path = request.split(' ').value(1);
            QByteArray body = "not here";
            QByteArray status = "404 Not Found";
            if (path == "/update.ini" || path == "/update.ini.sig") {
                body = path.endsWith(".sig") ? kSignature : kDescription;
                status = "200 OK";
            }
            const QByteArray reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
};

int g_failures = 0;

void report(const char* library, bool ok, const QString& what) {
    std::printf("%-8s %s: %s\n", library, ok ? "ok" : "FAILED", qPrintable(what));
    if (!ok)
        ++g_failures;
}

void checkCurlAndCrypto() {
    LoopbackServer server;
    if (!server.Port()) {
        report("libcurl", false, QStringLiteral("no loopback server"));
        return;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
    platform::http::Options options;
    options.connectTimeoutMs = options.receiveTimeoutMs = 20000;
    const platform::http::Response got = platform::http::get(base + QStringLiteral("/update.ini"), options);
    report("libcurl", got.ok() && got.status == 200 && got.body == kDescription,
           QStringLiteral("GET over the loopback: status %1, %2 bytes %3")
               .arg(got.status)
               .arg(got.body.size())
               .arg(got.errorText));
    // TLS set up by libcurl's own libssl, against a server that speaks none.
    const platform::http::Response tls =
        platform::http::get(QStringLiteral("https://127.0.0.1:%1/update.ini").arg(server.Port()), options);
    report("libcurl", tls.error == platform::http::Error::Tls,
           QStringLiteral("https to a plain server fails as TLS: %1").arg(tls.errorText));

    // The update check: the signature fetched beside the description and verified by libcrypto.
    const auto taken = platform::update::authenticateDescription(base + QStringLiteral("/update.ini"), kDescription,
                                                                 kPublicKey, options);
    report("libcrypto", taken.taken,
           QStringLiteral("a signed description is taken%1")
               .arg(taken.reason.isEmpty() ? QString() : QStringLiteral("; ") + taken.reason));
    const auto refused =
        platform::update::authenticateDescription(base + QStringLiteral("/update.ini"), "s", kPublicKey, options);
    report("libcrypto", !refused.taken, QStringLiteral("a changed description is refused: %1").arg(refused.reason));
}

void checkBesideTheProgram(const char* library, const QString& folder, const QString& name, const char* entry) {
    // Kept loaded, as the program keeps it.
    auto* loaded = new QLibrary(folder + QLatin1Char('/') + name);
    const bool ok = loaded->load() && loaded->resolve(entry);
    report(library, ok,
           QStringLiteral("%1 with %2%3")
               .arg(loaded->fileName(), QLatin1String(entry),
                    ok ? QString() : QStringLiteral("; ") + loaded->errorString()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    checkCurlAndCrypto();
    if (argc > 1) {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        checkBesideTheProgram("browser", folder, QStringLiteral("vantrel_browser"), kBrowserEngineEntry);
        checkBesideTheProgram("audio", folder, QStringLiteral("vantrel_audio"), kAudioBackendEntry);
    }
    return g_failures == 0 ? 0 : 1;
}
