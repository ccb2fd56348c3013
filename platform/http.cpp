/*
 * Runs blocking HTTP transfers over libcurl, which is opened at run time and called through
 * function pointers. The public request functions differ mainly in where the body goes or comes
 * from: each ends in perform(), which sets up a new easy handle, lets libcurl call back into a
 * Transfer on its stack and turns the outcome into a Response. A callback that stops the transfer
 * leaves a flag in the Transfer, and perform() reads those flags to name the error. One
 * process-wide Shared object holds the library, the cookie store and the default CA file; cookies
 * are changed and listed through short-lived handles attached to the same store.
 */
#include "platform/http.h"

#include "platform/atomic_file.h"
#include "platform/late_library.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <mutex>

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// Streamed bodies are handed on in pieces of this size (the last one shorter): libcurl passes
// at most 16 KiB per call, and a file write or a sink's progress step per 16 KiB costs more than
// gathering them.
constexpr qsizetype kPiece = 64 * 1024;

// libcurl, opened at the first request: linked, it and the two dozen libraries under it (TLS,
// Kerberos, LDAP, SSH...) would be loaded and relocated at every start before the login window can
// show, while only the update check, where there is an updater to run, makes a request before
// sign-in.
struct Curl {
    LateLibrary library{QStringLiteral("curl"), 4};
    // decltype takes each pointer's type from the curl headers without referring to the symbol, so
    // the signatures are checked at compile time and nothing has to be linked.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_share_init) shareInit = nullptr;
    decltype(&curl_share_setopt) shareSetopt = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;

    // Looks each function up by name. Shared tests library.Ok() before the first call through any
    // of these pointers.
    Curl() {
        library.Resolve("curl_global_init", globalInit);
        library.Resolve("curl_share_init", shareInit);
        library.Resolve("curl_share_setopt", shareSetopt);
        library.Resolve("curl_easy_init", easyInit);
        library.Resolve("curl_easy_setopt", easySetopt);
        library.Resolve("curl_easy_perform", easyPerform);
        library.Resolve("curl_easy_getinfo", easyGetinfo);
        library.Resolve("curl_easy_strerror", easyStrerror);
        library.Resolve("curl_easy_cleanup", easyCleanup);
        library.Resolve("curl_slist_append", slistAppend);
        library.Resolve("curl_slist_free_all", slistFreeAll);
    }
};

// One share object holds the cookies of every request in the process.
struct Shared {
    Curl curl;
    // Stays null when libcurl could not be opened. newHandle() tests it first, so no request or
    // cookie call goes through an unresolved pointer.
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by the curl_lock_data value libcurl passes
    // to the lock callbacks.
    std::mutex lockMutex[CURL_LOCK_DATA_LAST];
    // Guards caFile, which setTrustedCaFile() may replace while a worker thread is preparing a
    // request.
    std::mutex settingsMutex;
    QString caFile;

    Shared() {
        if (!curl.library.Ok()) {
            qWarning("HTTP is unavailable: %s", qPrintable(curl.library.Error()));
            return;
        }
        // Must come before any other libcurl call. It runs once, because shared() builds a single
        // Shared.
        curl.globalInit(CURL_GLOBAL_DEFAULT);
        share = curl.shareInit();
        // Only cookies are shared. Each request has its own handle, closed at its end, so
        // connections are not reused from one request to the next.
        curl.shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl.shareSetopt(share, CURLSHOPT_USERDATA, this);
        // The unary plus turns the lambda into a plain function pointer. curl_share_setopt is
        // variadic, so a closure object passed to it would not be converted. The access kind is
        // ignored: readers and writers alike take the mutex exclusively.
        curl.shareSetopt(
            share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                static_cast<Shared*>(user)->lockMutex[data].lock();
            });
        curl.shareSetopt(
            share, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->lockMutex[data].unlock(); });
    }
};

// The first call opens libcurl. Initialization of a local static is thread-safe in C++: if several
// threads arrive together, one runs the constructor and the others wait for it.
Shared& shared() {
    // Never destroyed: worker threads may still finish a request while the process exits.
    static Shared* s = new Shared;
    return *s;
}

const Curl& libcurl() {
    return shared().curl;
}

// The state of one transfer, reached by the callbacks through their user pointer. The pointers are
// borrowed from perform()'s caller; those left null switch the matching path off.
struct Transfer {
    const Options* options = nullptr;
    QByteArray* body = nullptr;
    AtomicFile* file = nullptr;
    const BodySink* sink = nullptr;
    const BodySource* source = nullptr;
    QByteArray piece; // streamed bytes not yet handed to the sink or the file
    qint64 accepted = 0;
    bool fileFailed = false;
    bool tooLarge = false;
    bool timedOut = false;
    bool cancelled = false;
    // Starts at -1, a value libcurl never reports, so the first progress call counts as a change
    // and restarts the inactivity clock.
    curl_off_t lastReceived = -1;
    curl_off_t lastSent = -1;
    Clock::time_point lastActivity = Clock::now();
    long status = 0;
};

// Hands one piece to the sink or the file.
bool handOn(Transfer* t, const char* data, qsizetype size) {
    if (t->sink && !(*t->sink)(data, size))
        t->cancelled = true;
    else if (t->file && !t->file->write(data, size))
        t->fileFailed = true;
    return !t->cancelled && !t->fileFailed;
}

// Hands the gathered piece on.
bool deliver(Transfer* t) {
    // Nothing gathered counts as success, so perform() can call this after every completed
    // transfer, including those kept in memory, where piece is never filled.
    if (t->piece.isEmpty())
        return true;
    const bool ok = handOn(t, t->piece.constData(), t->piece.size());
    t->piece.resize(0); // keeps the allocation
    return ok;
}

// Must return exactly n to go on: any other count makes libcurl end the transfer with a write
// error. Each stop therefore sets its flag first and returns 0.
size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body) {
        // The cap is tested before the append, so the body kept in memory never grows past it.
        // With a cap of 100 and 90 bytes held, a call with 10 more passes and one with 11 fails. A
        // cap of 0 means no limit.
        if (t->options->maxBodyBytes > 0 && t->body->size() + qint64(n) > t->options->maxBodyBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->body->append(data, qsizetype(n));
    }
    if (t->sink || t->file) {
        // Counts accepted bytes rather than written ones, because up to a piece of them may still
        // wait in the gathering buffer.
        if (t->file && t->options->maxFileBytes > 0 && t->accepted + qint64(n) > t->options->maxFileBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->accepted += qint64(n);
        for (size_t left = n; left > 0;) {
            // A whole piece goes on straight from libcurl's buffer: copying every byte into the
            // gathering buffer first would cost a pass over the body.
            if (t->piece.isEmpty() && left >= size_t(kPiece)) {
                if (!handOn(t, data, kPiece))
                    return 0;
                data += kPiece;
                left -= size_t(kPiece);
                continue;
            }
            // Takes no more than completes the piece. With 60 KiB gathered and 16 KiB arriving, 4
            // KiB fill the piece, deliver() empties it, and the next round gathers the remaining
            // 12 KiB.
            const size_t take = std::min(left, size_t(kPiece - t->piece.size()));
            t->piece.append(data, qsizetype(take));
            data += take;
            left -= take;
            if (t->piece.size() == kPiece && !deliver(t))
                return 0;
        }
    }
    return n;
}

// Passes the source's count straight to libcurl, where 0 means the end of the body. A negative
// count has to become CURL_READFUNC_ABORT, because cast to size_t it would turn into a huge
// length.
size_t onRead(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = (*t->source)(data, qint64(size * count));
    if (n < 0) {
        t->cancelled = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// libcurl calls this regularly, also while nothing arrives, which is what lets a stalled or
// cancelled transfer end. A nonzero return aborts it.
int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // Movement in either direction counts as activity, so a long upload is not taken for a silent
    // server. With a limit of 30000 ms, the transfer stops at the first call that finds both
    // counters unchanged for more than 30 s. A limit of 0 turns the check off.
    if (dlNow != t->lastReceived || ulNow != t->lastSent) {
        t->lastReceived = dlNow;
        t->lastSent = ulNow;
        t->lastActivity = now;
    } else if (t->options->receiveTimeoutMs > 0 &&
               now - t->lastActivity > std::chrono::milliseconds(t->options->receiveTimeoutMs)) {
        t->timedOut = true;
        return 1;
    }
    if (t->options->cancel && t->options->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    // libcurl reports a total of 0 when the length is unknown, and the callback is given -1
    // instead. It is not called before the first byte of the reply has arrived.
    if (t->options->progress && dlNow > 0 && !t->options->progress(qint64(dlNow), dlTotal > 0 ? qint64(dlTotal) : -1)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Gives a handle attached to the shared cookie store, or null when libcurl is unavailable or out
// of handles. The caller must release it with easyCleanup.
CURL* newHandle() {
    if (!shared().share)
        return nullptr;
    CURL* curl = libcurl().easyInit();
    if (!curl)
        return nullptr;
    libcurl().easySetopt(curl, CURLOPT_SHARE, shared().share);
    libcurl().easySetopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine on, nothing read from disk
    // Keeps libcurl from using signals for its time-outs, which would not be thread-safe with
    // requests running on several threads.
    libcurl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    return curl;
}

// The optional ends of a streamed transfer. The pointers refer to the caller's functions, which
// outlive the blocking perform().
struct Streams {
    const BodySink* sink = nullptr;
    const BodySource* source = nullptr;
    qint64 length = 0;
};

// Blocks until the transfer ends. Its callers pass one destination for the reply (body, file or
// sink), and post() adds a source for the request body.
Response perform(const QString& url, const Options& options, QByteArray* body, AtomicFile* file,
                 const Streams& streams = {}) {
    Response response;
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        response.error = Error::InvalidUrl;
        response.errorText = QStringLiteral("not an http or https address: %1").arg(url);
        return response;
    }
    CURL* curl = newHandle();
    if (!curl) {
        response.error = Error::Transfer;
        response.errorText = libcurl().library.Ok() ? QStringLiteral("no HTTP handle") : libcurl().library.Error();
        return response;
    }
    // A local is enough here: the callbacks that receive its address run only inside easyPerform
    // below.
    Transfer t;
    t.options = &options;
    t.body = body;
    t.file = file;
    t.sink = streams.sink;
    t.source = streams.source;
    if (t.sink || t.file)
        t.piece.reserve(kPiece);
    // Zeroed so that an empty first character later shows that libcurl wrote no message of its
    // own. It must stay in place as long as the handle may write to it.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = parsed.toEncoded();
    libcurl().easySetopt(curl, CURLOPT_URL, urlBytes.constData());
    libcurl().easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    libcurl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == QLatin1String("https") ? "https" : "http,https");
    // With maxRedirects 0 following is switched off, and a 3xx reply comes back as an ordinary
    // response instead of failing as one redirect too many.
    libcurl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 && !streams.source ? 1L : 0L);
    libcurl().easySetopt(curl, CURLOPT_MAXREDIRS, long(options.maxRedirects));
    libcurl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    // Reads from the connection as large as the pieces handed on.
    libcurl().easySetopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
    libcurl().easySetopt(curl, CURLOPT_WRITEFUNCTION, onData);
    libcurl().easySetopt(curl, CURLOPT_WRITEDATA, &t);
    libcurl().easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    libcurl().easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    libcurl().easySetopt(curl, CURLOPT_XFERINFODATA, &t);
    if (streams.source) {
        libcurl().easySetopt(curl, CURLOPT_POST, 1L);
        libcurl().easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(streams.length));
        libcurl().easySetopt(curl, CURLOPT_READFUNCTION, onRead);
        libcurl().easySetopt(curl, CURLOPT_READDATA, &t);
    } else {
        libcurl().easySetopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    }
    // An announced length past the cap is refused before the body comes; the write callback
    // holds the cap for bodies without one.
    const qint64 cap = file ? options.maxFileBytes : body ? options.maxBodyBytes : 0;
    // A streamed reply has neither file nor body, so its cap is 0 and no limit is set.
    if (cap > 0)
        libcurl().easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(cap));
    QString caFile = options.caFile;
    // The request's own CA file wins over the process-wide one. That one is copied under the lock,
    // so a later change does not touch a request already set up. With neither given, libcurl keeps
    // its default.
    if (caFile.isEmpty()) {
        std::lock_guard lock(shared().settingsMutex);
        caFile = shared().caFile;
    }
    const QByteArray caBytes = QFile::encodeName(caFile);
    if (!caFile.isEmpty())
        libcurl().easySetopt(curl, CURLOPT_CAINFO, caBytes.constData());
    curl_slist* headers = nullptr;
    // Always the server's current copy, never a cache's.
    headers = libcurl().slistAppend(headers, "Cache-Control: no-cache");
    headers = libcurl().slistAppend(headers, "Pragma: no-cache");
    // The body goes at once, without waiting for a "100 Continue" that some servers never send.
    if (streams.source)
        headers = libcurl().slistAppend(headers, "Expect:");
    // slistAppend copies the string, so the temporary may go at the end of the statement.
    for (const auto& [name, value] : options.headers)
        headers = libcurl().slistAppend(headers, (name + ": " + value).constData());
    // libcurl keeps only the pointer to this list, so it has to live until the transfer is over
    // and is freed further down.
    libcurl().easySetopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode code = libcurl().easyPerform(curl);
    // The last piece of a body that came whole.
    if (code == CURLE_OK && !deliver(&t))
        code = CURLE_WRITE_ERROR;
    // Read after failures too: a transfer that broke off midway still reports the status it had
    // received.
    long status = 0;
    libcurl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    // This string and the effective address below belong to the handle, so both are copied into
    // the response before easyCleanup.
    char* contentType = nullptr;
    if (libcurl().easyGetinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    curl_off_t announced = -1;
    if (libcurl().easyGetinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
        response.contentLength = qint64(announced);
    char* effective = nullptr;
    if (libcurl().easyGetinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.finalUrl = QUrl::fromEncoded(effective);

    if (code != CURLE_OK) {
        response.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : libcurl().easyStrerror(code));
        // The flags come before the curl code, because a stop from a callback reaches this point
        // only as a general write or abort error.
        if (t.timedOut) {
            response.error = Error::Timeout;
            response.errorText = QStringLiteral("no data for %1 ms").arg(options.receiveTimeoutMs);
        } else if (t.cancelled) {
            response.error = Error::Cancelled;
        } else if (t.fileFailed) {
            response.error = Error::File;
        } else if (t.tooLarge) {
            response.error = Error::TooLarge;
        } else {
            switch (code) {
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                response.error = Error::InvalidUrl;
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
                response.error = Error::Connect;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                // libcurl uses one code for every time-out. No status and no received bytes means
                // the server never answered, which counts as Connect; after any reply it is
                // Timeout.
                response.error = status == 0 && t.lastReceived <= 0 ? Error::Connect : Error::Timeout;
                break;
            case CURLE_FILESIZE_EXCEEDED:
                response.error = Error::TooLarge;
                break;
            case CURLE_TOO_MANY_REDIRECTS:
                response.error = Error::TooManyRedirects;
                break;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
                response.error = Error::Tls;
                break;
            default:
                response.error = Error::Transfer;
                break;
            }
        }
    }
    libcurl().slistFreeAll(headers);
    libcurl().easyCleanup(curl);
    return response;
}

// Writes the cookie as a line of the Netscape cookie file format, fields joined by tabs. A session
// cookie sid=1 without domain or path, set from host h, becomes h, FALSE, /, FALSE, 0, sid, 1.
QByteArray netscapeLine(const QNetworkCookie& cookie, const QUrl& origin, bool expired) {
    QString domain = cookie.domain();
    bool subdomains = domain.startsWith(QLatin1Char('.'));
    if (domain.isEmpty())
        domain = origin.host();
    QString path = cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path();
    qint64 expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    // An expiry of 1 is one second after the 1970 epoch, so libcurl takes the cookie as expired. 0
    // would mark a session cookie instead.
    if (expired)
        expires = 1;
    QByteArray line;
    if (cookie.isHttpOnly())
        line += "#HttpOnly_";
    line += domain.toUtf8() + '\t' + (subdomains ? "TRUE" : "FALSE") + '\t' + path.toUtf8() + '\t' +
            (cookie.isSecure() ? "TRUE" : "FALSE") + '\t' + QByteArray::number(expires) + '\t' + cookie.name() + '\t' +
            cookie.value();
    return line;
}

// The handle is only a way into the shared store, so the change outlasts its cleanup. Without a
// handle the command is dropped silently.
void cookieCommand(const QByteArray& command) {
    CURL* curl = newHandle();
    if (!curl)
        return;
    libcurl().easySetopt(curl, CURLOPT_COOKIELIST, command.constData());
    libcurl().easyCleanup(curl);
}

} // namespace

// The body is moved over after a failure as well and may then be partial, so callers need ok().
// That speaks only for the transfer: a 404 reply is ok() too.
Response get(const QString& url, const Options& options) {
    QByteArray body;
    Response response = perform(url, options, &body, nullptr);
    response.body = std::move(body);
    return response;
}

Response getStreamed(const QString& url, const BodySink& sink, const Options& options) {
    Streams streams;
    streams.sink = &sink;
    return perform(url, options, nullptr, nullptr, streams);
}

Response post(const QString& url, qint64 length, const BodySource& source, const Options& options) {
    Streams streams;
    streams.source = &source;
    streams.length = length;
    QByteArray body;
    Response response = perform(url, options, &body, nullptr, streams);
    response.body = std::move(body);
    return response;
}

Response getToFile(const QString& url, const QString& path, const Options& options) {
    AtomicFile file(path);
    // Opened before the request, so an unwritable target fails without any network traffic.
    if (!file.open()) {
        Response response;
        response.error = Error::File;
        response.errorText = file.errorString();
        return response;
    }
    Response response = perform(url, options, nullptr, &file);
    // Another status, such as 404, discards the file but leaves error at None, so callers must
    // test the status as well as ok().
    if (response.ok() && response.status == 200) {
        if (!file.commit()) {
            response.error = Error::File;
            response.errorText = file.errorString();
        }
    } else {
        file.cancel();
    }
    return response;
}

// Applies to requests that start afterwards and give no caFile of their own.
void setTrustedCaFile(const QString& pemPath) {
    std::lock_guard lock(shared().settingsMutex);
    shared().caFile = pemPath;
}

void setCookie(const QNetworkCookie& cookie, const QUrl& origin) {
    cookieCommand(netscapeLine(cookie, origin, false));
}

void removeCookie(const QNetworkCookie& cookie, const QUrl& origin) {
    cookieCommand(netscapeLine(cookie, origin, true));
}

void clearCookies() {
    cookieCommand("ALL");
}

// Returns a copy of the store by parsing the lines libcurl exports, in the same format
// netscapeLine() writes. It is empty when no handle can be made.
QList<QNetworkCookie> cookies() {
    QList<QNetworkCookie> result;
    CURL* curl = newHandle();
    if (!curl)
        return result;
    curl_slist* list = nullptr;
    if (libcurl().easyGetinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item; item = item->next) {
            QByteArray line(item->data);
            bool httpOnly = false;
            // The prefix marks an HttpOnly cookie. Its 10 characters must go before the split, or
            // they would become part of the domain.
            if (line.startsWith("#HttpOnly_")) {
                httpOnly = true;
                line.remove(0, 10);
            }
            const QList<QByteArray> f = line.split('\t');
            if (f.size() < 7)
                continue;
            QNetworkCookie c(f[5], f[6]);
            c.setDomain(QString::fromUtf8(f[0]));
            c.setPath(QString::fromUtf8(f[2]));
            c.setSecure(f[3] == "TRUE");
            c.setHttpOnly(httpOnly);
            // An expiry of 0 stands for a session cookie, so no date is set and QNetworkCookie
            // keeps treating it as one.
            if (const qint64 expires = f[4].toLongLong(); expires > 0)
                c.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
            result.append(c);
        }
    }
    libcurl().slistFreeAll(list);
    libcurl().easyCleanup(curl);
    return result;
}

} // namespace platform::http
