#pragma once

// Blocking HTTP for worker threads and the few UI-thread requests the client makes, over libcurl.
//
// - Time-outs: a connect time-out and a receive time-out (the longest wait without a byte
//   arriving), 30 s each unless the caller gives its own.
// - Redirects are followed, at most five, and only to http or https; a request that starts on
//   https follows only https redirects, so the session cookie never travels in clear.
// - https is used exactly when the address says so; certificates are verified.
// - One process-wide cookie store serves every request; the browser's cookies are mirrored into
//   it so that requests carry the user's OA session.
// - Progress and cancel: a callback that may stop the transfer, and a cancel flag.

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <utility>

namespace platform::http {

enum class Error {
    None,
    InvalidUrl, // not an http or https address
    Connect,    // no connection (refused, unknown host, connect time-out)
    Timeout,    // the server stopped sending for longer than the receive time-out
    TooManyRedirects,
    Tls, // the secure connection could not be set up or verified
    Cancelled,
    File,     // the target file could not be written
    TooLarge, // the body passed the caller's limit
    Transfer, // anything else on the way
};

struct Options {
    int connectTimeoutMs = 30000;
    int receiveTimeoutMs = 30000;
    int maxRedirects = 5;
    qint64 maxBodyBytes = 256ll * 1024 * 1024; // for bodies kept in memory
    qint64 maxFileBytes = 512ll * 1024 * 1024; // for bodies written to a file by getToFile
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Called as bytes arrive (received, total or -1); returning false stops the transfer.
    std::function<bool(qint64, qint64)> progress;
    const std::atomic<bool>* cancel = nullptr;
    // Extra trust anchors (PEM); empty: the default set by setTrustedCaFile, else the system's.
    QString caFile;
};

struct Response {
    Error error = Error::None;
    int status = 0;  // the final reply's status, 0 when there was none
    QByteArray body; // get() only
    QByteArray contentType;
    qint64 contentLength = -1; // the final reply's announced body length, -1 without one
    QUrl finalUrl;             // after redirects
    QString errorText;
    bool ok() const { return error == Error::None; }
};

Response get(const QString& url, const Options& options = {});
// Hands the reply body to sink piece by piece as it arrives instead of keeping it, in pieces of
// 64 KiB (the last one shorter); a sink that returns false stops the transfer (Error::Cancelled).
// When the transfer fails, bytes short of a whole piece are not handed on. No body cap applies:
// the sink keeps its own.
using BodySink = std::function<bool(const char* data, qint64 size)>;
Response getStreamed(const QString& url, const BodySink& sink, const Options& options = {});
// POSTs a request body of exactly length bytes, drawn from source as the connection takes them:
// source fills up to size bytes and returns how many, 0 at the end, -1 to stop the transfer
// (Error::Cancelled). The body goes out as the source gives it, without any transfer coding; the
// reply body is kept (maxBodyBytes). No redirect is followed: the body cannot be sent twice.
using BodySource = std::function<qint64(char* data, qint64 size)>;
Response post(const QString& url, qint64 length, const BodySource& source, const Options& options = {});
// Streams the body into a temporary file beside path and renames it into place only when the
// reply's status is 200, the transfer completed and the body stayed within maxFileBytes;
// otherwise path is left as it was and nothing of the body stays on disk.
Response getToFile(const QString& url, const QString& path, const Options& options = {});

// Trust anchors for servers with their own certificate authority (and for tests).
void setTrustedCaFile(const QString& pemPath);

// The shared cookie store.
void setCookie(const QNetworkCookie& cookie, const QUrl& origin);
void removeCookie(const QNetworkCookie& cookie, const QUrl& origin);
void clearCookies();
QList<QNetworkCookie> cookies();

} // namespace platform::http
