/*
 * Runs one HTTP transfer at a time on the object's own thread: a posted message reaches onMessage,
 * which calls OnUpload or OnDownload, and these call Upload or Download. The transfer itself is
 * driven by callbacks, a source that feeds the request body and a sink that takes the response
 * body, and each piece passing through them checks the cancel flag and updates progress and speed.
 * Both transfer functions return 0 when they have posted no WM_HTTPFILE_DONE, and the callers then
 * decide whether ReportFailure posts one, so an end is reported at most once. Texts and the
 * attachment id shared with the owner go through m_lock, which is held only for short copies.
 */
#include "transfer/http_flie_thread.h"

#include "core/app_messages.h"
#include "core/qn_utility_text.h"
#include "core/text_conversions.h"
#include "platform/atomic_file.h"
#include "platform/http.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <cmath>
#include <cstring>

namespace {

// Rounds down, so a transfer one byte short of 65536 shows 99 and not 100. The total must not be
// zero; ReportProgress checks that before calling.
int Percent(int64_t done, int64_t total) {
    return int(std::floor(double(done) * 100.0 / double(total)));
}

QByteArray EncodeForm(const QString& text, bool utf8) {
    QByteArray bytes;
    if (utf8)
        ToUtf8String(text, bytes);
    else
        ToGb18030String(text, bytes);
    return bytes;
}

} // namespace

CHttpFlieThread::CHttpFlieThread() : m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {}

CHttpFlieThread::~CHttpFlieThread() = default;

bool CHttpFlieThread::Start() {
    if (m_thread)
        return false;
    // Set before anything else, so a second Start finds it and returns false. The move comes
    // before the start: messages posted to the object are then handled on the new thread, and
    // InitInstance runs there as well.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CHttpFlieThread"));
    moveToThread(m_thread);
    // The object goes with its thread's end; the thread object goes once it has finished.
    QObject::connect(m_thread, &QThread::started, this, [this] { InitInstance(); });
    QObject::connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

void CHttpFlieThread::InitInstance() {
    // The owner may already be reading the offer text by now, hence the lock. A text given before
    // the thread came up is replaced by the current time.
    std::lock_guard lock(m_lock);
    m_offerText = CQNUtility::GetCurrentTimeText();
}

intptr_t CHttpFlieThread::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_HTTPFILE_UPLOAD:
        OnUpload();
        break;
    case WM_HTTPFILE_DOWNLOAD: {
        const OaServerAddress* server = message.valueAs<OaServerAddress>();
        // A message without an address payload still runs, with a default address. That is enough
        // when a download URL was set, since the address then serves only for the encoding of a
        // reply.
        OnDownload(server ? *server : OaServerAddress{});
        break;
    }
    case WM_THREAD_STOP:
        OnQuit();
        break;
    default:
        break;
    }
    return 0;
}

void CHttpFlieThread::OnUpload() {
    // The clock restarts with each transfer, so the first speed text does not count the idle time
    // before it.
    m_speedClock = m_clock();
    m_mode = 1;
    // A transfer that broke off before any reply still ends for its owner, with the reason;
    // otherwise its block would show it running for good. A cancelling owner has let go already.
    if (!Upload() && !m_cancel.load())
        ReportFailure();
}

void CHttpFlieThread::OnDownload(const OaServerAddress& oaServer) {
    m_speedClock = m_clock();
    m_mode = 0;
    // A refusal returns 0 from Download as its normal end, so a non-zero reject keeps it from
    // being reported as a failure.
    if (!Download(oaServer) && !m_cancel.load() && m_reject.load() == 0)
        ReportFailure();
}

void CHttpFlieThread::ReportFailure() {
    QString reason = GetErrorText();
    // Upload returns 0 without setting a text when the file cannot be opened or is empty; those
    // cases get their reason here.
    if (reason.isEmpty())
        reason = QStringLiteral("%1 could not be read").arg(m_localPath);
    Report(WM_HTTPFILE_DONE, 0, platform::makePayload(CHttpFileResult{reason, GetAttachmentId()}));
}

void CHttpFlieThread::OnQuit() {
    // On an object that was never started m_thread is null and cannot equal the current thread, so
    // nothing is quit there. Ending the event loop leads to the finished signal, which triggers
    // the deletions set up in Start.
    if (QThread* thread = QThread::currentThread(); thread == m_thread)
        thread->quit();
}

void CHttpFlieThread::SetUrl(const QString& url, bool utf8) {
    m_utf8 = utf8;
    const QUrl parsed(url);
    m_server = parsed.host();
    m_scheme = parsed.scheme().isEmpty() ? QStringLiteral("http") : parsed.scheme().toLower();
    // A port in the URL wins; without one, https gives 443 and any other scheme 80.
    m_port = uint16_t(parsed.port(m_scheme == QLatin1String("https") ? 443 : 80));
    // Path and query are kept percent-encoded because Upload appends them to the target as they
    // stand.
    m_objectPath = parsed.path(QUrl::FullyEncoded);
    if (parsed.hasQuery())
        m_objectPath += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
}

void CHttpFlieThread::SetOfferText(const QString& text) {
    std::lock_guard lock(m_lock);
    m_offerText = text;
}

void CHttpFlieThread::SetAttachmentId(int32_t id) {
    std::lock_guard lock(m_lock);
    m_attachmentId = id;
}

QString CHttpFlieThread::GetOfferText() const {
    std::lock_guard lock(m_lock);
    return m_offerText;
}

QString CHttpFlieThread::GetReply() const {
    std::lock_guard lock(m_lock);
    return m_reply;
}

QString CHttpFlieThread::GetSpeedText() const {
    std::lock_guard lock(m_lock);
    return m_speedText;
}

int32_t CHttpFlieThread::GetAttachmentId() const {
    std::lock_guard lock(m_lock);
    return m_attachmentId;
}

QString CHttpFlieThread::GetErrorText() const {
    std::lock_guard lock(m_lock);
    return m_errorText;
}

void CHttpFlieThread::SetError(const QString& text) {
    std::lock_guard lock(m_lock);
    // Cut to 260 characters. An empty text clears the reason left by an earlier transfer.
    m_errorText = text.left(260);
}

QString CHttpFlieThread::BuildFormHeader() const {
    const QString crlf = QStringLiteral("\r\n");
    QString head;
    // Each value becomes a part of its own: boundary line, disposition, blank line, number. The
    // file's part comes last and is left open after its blank line, so the file's bytes must
    // follow directly.
    const std::pair<const char*, int32_t> values[] = {
        {"DEST_UID", m_destUid}, {"UPLOAD_MODE", m_uploadMode}, {"DURATION", m_duration}};
    for (const auto& [name, value] : values) {
        head += QStringLiteral("--%1").arg(kBoundary) + crlf;
        head += QStringLiteral("Content-Disposition: form-data; name=\"%1\"").arg(QLatin1String(name)) + crlf;
        head += crlf;
        head += QString::number(value) + crlf;
    }
    head += QStringLiteral("--%1").arg(kBoundary) + crlf;
    head += QStringLiteral("Content-Disposition: form-data; name=\"Vantrel[attachment]\"; filename=\"") + m_localPath +
            QStringLiteral("\"") + crlf;
    head += QStringLiteral("Content-Type: multipart/form-data") + crlf;
    head += crlf;
    return head;
}

QString CHttpFlieThread::BuildFormTrailer() const {
    const QString crlf = QStringLiteral("\r\n");
    // The first CR LF ends the file's bytes, which bring no line end of their own; without it the
    // boundary would run on from the file's last byte. The two dashes after the last boundary
    // close the whole form.
    QString tail = crlf;
    tail += QStringLiteral("--%1").arg(kBoundary) + crlf;
    tail += QStringLiteral("Content-Disposition: form-data; name=\"upload\"") + crlf;
    tail += crlf;
    tail += QStringLiteral("OK") + crlf;
    tail += QStringLiteral("--%1--").arg(kBoundary) + crlf;
    return tail;
}

QString CHttpFlieThread::BuildContentTypeHeader() const {
    return QStringLiteral("Content-Type: multipart/form-data; boundary=%1\r\n").arg(kBoundary);
}

void CHttpFlieThread::Report(uint32_t msg, intptr_t lParam, std::unique_ptr<platform::MessagePayload> object) {
    // The pointer turns null when the window is destroyed, so a late report is dropped and its
    // payload freed with it.
    if (!m_notifyWindow)
        return;
    platform::postMessage(m_notifyWindow, msg, uintptr_t(m_slot), lParam, std::move(object));
}

void CHttpFlieThread::ReportProgress(int64_t done, int& lastPercent) {
    if (m_totalSize <= 0)
        return;
    const int percent = Percent(done, m_totalSize);
    // Posts only when the whole percentage has grown, however small the pieces are. With a total
    // of 1000000, the first 65536 bytes post 6 and the next 65536 post 13.
    if (percent > lastPercent) {
        lastPercent = percent;
        Report(WM_HTTPFILE_PROGRESS, percent);
    }
}

void CHttpFlieThread::UpdateSpeed() {
    const qint64 now = m_clock();
    const qint64 elapsed = now - m_speedClock;
    // The clock counts whole seconds, so pieces within the same second end here and their bytes
    // are counted by the next text.
    if (elapsed <= 0)
        return;
    // Unsigned on purpose of the check below: if the done count lies under the last reported one,
    // as when a new transfer begins, the difference wraps to a huge number and the rate limit of
    // 2^30 bytes per second discards it.
    const uint64_t delta = uint64_t(m_doneBytes) - uint64_t(m_lastReportedBytes);
    if (delta == 0)
        return;
    // 262144 bytes in 2 seconds give 131072 per second. After a stall the elapsed time covers the
    // stall too, since the clock moves on only when a text is made.
    const uint64_t rate = delta / uint64_t(elapsed);
    if (rate > (uint64_t(1) << 30))
        return;
    const QString text = QStringLiteral("速度：%1/s     进度：%2/%3")
                             .arg(CQNUtility::FormatFileSize(rate), CQNUtility::FormatFileSize(uint64_t(m_doneBytes)),
                                  CQNUtility::FormatFileSize(uint64_t(m_totalSize)));
    {
        // The text is stored before the message is posted, so an owner that answers with
        // GetSpeedText finds the new one.
        std::lock_guard lock(m_lock);
        m_speedText = text;
    }
    m_lastReportedBytes = m_doneBytes;
    Report(WM_HTTPFILE_SPEED, 0);
    m_speedClock = now;
}

int CHttpFlieThread::Upload() {
    Report(WM_HTTPFILE_STARTED, 0);
    SetError(QString());
    QFile file(m_localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0;
    const qint64 fileLength = file.size();
    if (fileLength <= 0)
        return 0;

    // Encoded before the length is summed, because the declared length counts bytes and a path
    // with Chinese characters has more bytes than characters.
    const QByteArray head = EncodeForm(BuildFormHeader(), m_utf8);
    const QByteArray tail = EncodeForm(BuildFormTrailer(), m_utf8);
    const qint64 bodyLength = head.size() + fileLength + tail.size();
    // The limit holds for the whole body, so the largest file is smaller than it by the head and
    // the trailer.
    if (bodyLength > kMaxUploadBytes) {
        SetError(QStringLiteral("%1 is too large to upload").arg(m_localPath));
        return 0;
    }

    // The body goes out as head, the file in pieces, tail; each file piece is one step of the
    // cancel check, the progress and the speed text.
    enum class Stage { Head, File, Done };
    Stage stage = Stage::Head;
    QByteArray piece;
    qint64 pieceOffset = 0;
    qint64 sent = 0;
    int lastPercent = 0;
    bool fileFailed = false;
    // Loads the next piece and moves the stage on; false ends the transfer. The stage is already
    // Done while the trailer is still waiting in piece, which works because the source empties the
    // piece before it looks at the stage.
    auto refill = [&]() -> bool {
        piece.clear();
        pieceOffset = 0;
        switch (stage) {
        case Stage::Head:
            piece = head;
            stage = Stage::File;
            return true;
        case Stage::File: {
            if (m_cancel.load())
                return false;
            // Never reads past the length measured at the start, so a file that grows meanwhile is
            // cut there and the declared length stays true. A file of 150000 bytes goes as 65536,
            // 65536 and 18928.
            const qint64 want = std::min(kPieceSize, fileLength - sent);
            if (want <= 0) {
                piece = tail;
                stage = Stage::Done;
                return true;
            }
            piece.resize(want);
            const qint64 got = file.read(piece.data(), want);
            if (got <= 0) {
                // The file shrank under us: the declared length can no longer be met.
                fileFailed = true;
                return false;
            }
            // A read may give less than asked; the piece shrinks to what came and the next round
            // reads on from there.
            piece.resize(got);
            sent += got;
            m_doneBytes = sent;
            UpdateSpeed();
            ReportProgress(sent, lastPercent);
            return true;
        }
        case Stage::Done:
            return true;
        }
        return true;
    };
    // Copies out as much as the caller's buffer takes and keeps the offset, so one piece may serve
    // several calls. 0 means the body is complete, -1 that it must be given up.
    platform::http::BodySource source = [&](char* data, qint64 size) -> qint64 {
        while (pieceOffset >= piece.size()) {
            if (stage == Stage::Done)
                return 0;
            if (!refill())
                return -1;
        }
        const qint64 n = std::min(size, qint64(piece.size()) - pieceOffset);
        std::memcpy(data, piece.constData() + pieceOffset, size_t(n));
        pieceOffset += n;
        return n;
    };

    platform::http::Options options;
    // The source only moves forward and could not supply the body a second time for a redirected
    // request.
    options.maxRedirects = 0;
    options.headers.append({QByteArrayLiteral("Content-Type"),
                            QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary.toLatin1()});
    QUrl url;
    url.setScheme(m_scheme);
    url.setHost(m_server);
    url.setPort(m_port);
    const QString target = m_scheme + QStringLiteral("://") + url.authority(QUrl::FullyEncoded) + m_objectPath;
    const platform::http::Response response = platform::http::post(target, bodyLength, source, options);
    file.close();
    if (!response.ok()) {
        // A cancel and a failed read both leave the source as -1, and fileFailed tells them apart:
        // a cancel sets no text, a failed read sets its own.
        if (response.error != platform::http::Error::Cancelled || fileFailed)
            SetError(fileFailed ? QStringLiteral("%1 could not be read").arg(m_localPath) : response.errorText);
        return 0;
    }

    QString reply;
    {
        std::lock_guard lock(m_lock);
        if (m_utf8)
            AppendUtf8String(m_reply, response.body);
        else
            AppendAnsiString(m_reply, response.body);
        if (m_reply.contains(QLatin1String("+OK"))) {
            // In a reply such as "+OK 57" the number begins at index 4, after the mark and one
            // separator.
            m_attachmentId = StringToInt(m_reply.mid(4));
        } else {
            m_reply.remove(QLatin1String("-ERR"));
        }
        reply = m_reply;
    }
    const bool ok = reply.contains(QLatin1String("+OK"));
    // Stays outside the locked block: GetAttachmentId takes m_lock itself, and std::mutex cannot
    // be locked twice by one thread.
    Report(WM_HTTPFILE_DONE, ok ? 1 : 0, platform::makePayload(CHttpFileResult{reply, GetAttachmentId()}));
    return 1;
}

int CHttpFlieThread::Download(const OaServerAddress& oaServer) {
    SetError(QString());
    // Read once, so the address asked for and the branch below agree even if the owner changes the
    // flag meanwhile.
    const int32_t reject = m_reject.load();
    const QString url = !m_downloadUrl.isEmpty() ? m_downloadUrl
                                                 : QStringLiteral("%1/vantrel/api/down/ID/%2/REJECT/%3")
                                                       .arg(oaServer.url)
                                                       .arg(GetAttachmentId())
                                                       .arg(reject);
    if (QUrl(url).host().isEmpty()) {
        SetError(QStringLiteral("no server address"));
        return 0;
    }

    if (reject == 1) {
        // The request alone refuses the file; its body is not wanted.
        platform::http::getStreamed(url, [](const char*, qint64) { return false; });
        return 0;
    }

    // The body goes to a temporary file that takes the local path's place only when it is
    // complete, so a short, cancelled or overlong body leaves nothing there. The file can be
    // fetched again, so the finished transfer does not wait for the disk.
    platform::AtomicFile file(m_localPath, 0666, platform::AtomicFile::Durability::PageCache);
    if (!file.open()) {
        SetError(file.errorString());
        return 0;
    }
    int64_t received = 0;
    int lastPercent = 0;
    bool cancelled = false;
    bool overlong = false;
    bool writeFailed = false;
    // The last piece is wanted only when the body turns out not to be the file (the server's
    // error text, as a rule): a piece that overruns the total is kept as it comes, any other is
    // read back from the file then. Copying every piece aside would cost a pass over the body.
    QByteArray lastPiece;
    qint64 lastPieceAt = -1;
    const platform::http::BodySink sink = [&](const char* data, qint64 size) {
        if (m_cancel.load()) {
            cancelled = true;
            return false;
        }
        // More than announced is not the file the owner asked for: stop reading at once.
        if (received + size > m_totalSize) {
            lastPiece = QByteArray(data, size);
            overlong = true;
            return false;
        }
        if (!file.write(data, size)) {
            writeFailed = true;
            return false;
        }
        // The offset before this piece is added, which is where readBack finds it again.
        lastPieceAt = received;
        m_doneBytes = received;
        UpdateSpeed();
        received += size;
        ReportProgress(received, lastPercent);
        return true;
    };
    const platform::http::Response response = platform::http::getStreamed(url, sink);
    // An overlong body also ends as a failed response, because the sink stopped it, but it goes on
    // below to be read as the server's text.
    if (cancelled || writeFailed || (!response.ok() && !overlong)) {
        // Before the body or on its way: the transfer just ends; a cancelling owner cleans up.
        file.cancel();
        SetError(writeFailed ? file.errorString() : response.errorText);
        return 0;
    }
    QString reply;
    if (!overlong && received == m_totalSize) {
        // Committed before the report, so the file is in its place when the owner gets the
        // message.
        if (file.commit()) {
            Report(WM_HTTPFILE_DONE, 1, platform::makePayload(CHttpFileResult{GetReply(), GetAttachmentId()}));
            return 1;
        }
        // The whole file came but could not be kept: the reason is what the owner shows.
        reply = file.errorString();
        SetError(reply);
    } else {
        // A body of 40 bytes where 100000 were announced came as one piece or a few, and the last
        // of them is read back. With an empty body the offset is still -1 and the reply stays
        // empty.
        if (!overlong && lastPieceAt >= 0)
            lastPiece = file.readBack(lastPieceAt, received - lastPieceAt);
        if (oaServer.utf8)
            AppendUtf8String(reply, lastPiece);
        else
            AppendAnsiString(reply, lastPiece);
    }
    // Only now, since readBack above needs the temporary file.
    file.cancel();
    {
        std::lock_guard lock(m_lock);
        m_reply = reply;
    }
    Report(WM_HTTPFILE_DONE, 0, platform::makePayload(CHttpFileResult{reply, GetAttachmentId()}));
    // The failure is already reported here, and 1 keeps OnDownload from reporting it again.
    return 1;
}
