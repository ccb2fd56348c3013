/*
 * Uploads lists of files to the OA server one after another on a thread of its own and posts one
 * report for the whole batch. UploadThreadWorkerLink is the caller's handle: it creates the
 * worker, sets it up while unstarted, and after Resume reaches it only by messages and the shared
 * state. That state, held by both sides, carries the pending list, the end mark and the cancel
 * flag. OnUploadStart drains the list through UploadFile, which streams each file as a multipart
 * form and judges the server's reply.
 */
#include "app/upload_thread.h"

#include "core/app_messages.h"
#include "core/qn_utility_text.h"
#include "core/text_conversions.h"
#include "platform/http.h"
#include "core/view_messages.h"
#include "transfer/http_flie_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// The most that one call of the body source reads from the file.
constexpr qint64 kPieceSize = 65536;
// Full-width comma between the names of a box.
const QString kNameSeparator = QString::fromUtf8("，");

// The form goes out in the server's own encoding, UTF-8 or GB18030, so that file names arrive
// readable.
QByteArray encodeForm(const QString& text, bool utf8) {
    QByteArray bytes;
    if (utf8)
        ToUtf8String(text, bytes);
    else
        ToGb18030String(text, bytes);
    return bytes;
}

// Starts at 1 because CopyDataProtocol::OnUploadDone takes serial 0 as "whichever thread is
// current".
std::atomic<uint64_t> g_nextSerial{1};

} // namespace

QString UploadedFileName(const QString& path) {
    // The handed-over paths may come from either kind of file manager, so both separators count.
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // A path without a separator yields no name, so the report leaves that file out.
    if (at < 0)
        return QString();
    return path.mid(at + 1) + kNameSeparator;
}

QStringList SplitUploadList(const QString& list) {
    // "a||b|" splits into "a", "", "b" and ""; the last goes here and the inner empty one below. A
    // list without any "|" therefore gives no paths, and an empty list gives none either.
    QStringList paths = list.split(QLatin1Char('|'));
    // What follows the last "|" is no path.
    paths.removeLast();
    paths.removeAll(QString());
    return paths;
}

CUploadThread::CUploadThread(QString uploadUrl, bool utf8, QString dataFolder, std::shared_ptr<Shared> shared,
                             uint64_t serial)
    : m_uploadUrl(std::move(uploadUrl)), m_utf8(utf8), m_dataFolder(std::move(dataFolder)), m_shared(std::move(shared)),
      m_serial(serial) {}

CUploadThread::~CUploadThread() = default;

bool CUploadThread::Start() {
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CUploadThread"));
    // The move comes before the start, so that messages posted to the worker are handled on the
    // new thread. Once that thread finishes, worker and thread object delete themselves; no one
    // else may delete a started worker.
    moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

intptr_t CUploadThread::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_UPLOAD_START:
        OnUploadStart();
        break;
    case WM_UPLOAD_QUIT:
    case WM_THREAD_STOP:
        OnQuit();
        break;
    default:
        break;
    }
    return 0;
}

void CUploadThread::OnQuit() {
    // Quits only the thread made by Start. A worker driven directly on its caller's thread must
    // not end the caller's event loop.
    if (QThread* thread = QThread::currentThread(); thread == m_thread)
        thread->quit();
}

void CUploadThread::OnUploadStart() {
    QString succeeded, failed, reasons;
    for (;;) {
        QString batch;
        if (m_shared->endHook)
            m_shared->endHook("before the end check");
        {
            std::lock_guard lock(m_shared->lock);
            if (m_shared->pending.isEmpty() || m_shared->cancel.load()) {
                // Decided under the lock that takes new lists: a later list goes to a new thread.
                m_shared->finished = true;
                break;
            }
            // Takes the whole list in one step and leaves the shared one empty, so the lock is not
            // held during the transfers. Lists added meanwhile are picked up by the next round.
            batch.swap(m_shared->pending);
        }
        for (const QString& path : SplitUploadList(batch)) {
            if (m_shared->cancel.load())
                break;
            QString reason;
            const bool ok = UploadFile(path, &reason);
            const QString name = UploadedFileName(path);
            (ok ? succeeded : failed) += name;
            // The name still ends with the separator, which chopped(1) takes off for the line with
            // the reason.
            if (!ok && !name.isEmpty())
                reasons += QLatin1Char('\n') + name.chopped(1) + QString::fromUtf8("：") + reason;
        }
    }
    if (m_shared->endHook)
        m_shared->endHook("after the end decision");
    auto report = std::make_unique<UploadDoneReport>();
    if (!succeeded.isEmpty()) {
        // Drops the separator after the last name.
        succeeded.chop(1);
        report->successText = QString::fromUtf8("文件[%1]上传成功").arg(succeeded);
    }
    if (!failed.isEmpty()) {
        failed.chop(1);
        // The fixed text blames the extension whatever went wrong: each file's own reason follows.
        report->failureText =
            QString::fromUtf8("文件[%1]上传未成功！ 禁止上传后缀名为[php]的文件").arg(failed) + reasons;
    }
    // The boxes are the owner's to show: this thread has no windows.
    if (m_owner)
        platform::postMessage(m_owner, WM_UPLOAD_DONE, 0, intptr_t(m_serial),
                              platform::makePayload(std::move(*report)));
    // The batch is over, so the thread ends itself without waiting for WM_THREAD_STOP; a stop
    // posted later finds no worker.
    if (QThread* thread = QThread::currentThread(); thread == m_thread)
        thread->quit();
}

QString CUploadThread::BuildFormHead(const QString& sentPath) {
    const QString crlf = QStringLiteral("\r\n");
    QString head = QStringLiteral("--%1").arg(CHttpFlieThread::kBoundary) + crlf;
    QString quoted = sentPath;
    // A quote or line break in a file name would end the quoted value or the header line early, so
    // they are written as percent codes: a"b.txt becomes a%22b.txt.
    quoted.replace(QLatin1Char('"'), QLatin1String("%22"));
    quoted.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    quoted.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    head += QStringLiteral("Content-Disposition: form-data; name=\"ATTACHMENT\"; filename=\"") + quoted +
            QStringLiteral("\"") + crlf;
    head += QStringLiteral("Content-Type: multipart/form-data") + crlf;
    head += crlf;
    return head;
}

// The leading line break closes the file's data. A second field named "upload" with the value "OK"
// follows, and the boundary with "--" at its end closes the form.
QString CUploadThread::BuildFormTail() {
    const QString crlf = QStringLiteral("\r\n");
    QString tail = crlf;
    tail += QStringLiteral("--%1").arg(CHttpFlieThread::kBoundary) + crlf;
    tail += QStringLiteral("Content-Disposition: form-data; name=\"upload\"") + crlf;
    tail += crlf;
    tail += QStringLiteral("OK") + crlf;
    tail += QStringLiteral("--%1--").arg(CHttpFlieThread::kBoundary) + crlf;
    return tail;
}

// Tests for a lock without taking one. A file that cannot be opened counts as not held, since
// UploadFile finds that out by its own open.
bool CUploadThread::HeldByAnotherProcess(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Would a read lock on the whole file wait? Then someone is writing it.
    struct flock probe = {};
    // The zeroed length means up to the end of the file. The call rewrites l_type to F_UNLCK when
    // nothing stands in the way; otherwise it describes the conflicting lock.
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool CUploadThread::UploadFile(const QString& path, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString unreadable = QString::fromUtf8("无法读取该文件");
    QString sendPath = path;
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly) || (m_lockCheck && m_lockCheck(path))) {
            // Another program may hold it: a copy in a time-stamped temp folder may still be read.
            const QString folder = m_dataFolder + QStringLiteral("temp/") + CQNUtility::GetTimeStampDigits();
            QDir().mkpath(folder);
            const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
            // QFile::copy refuses to overwrite, so a leftover of the same name has to go first.
            QFile::remove(copy);
            if (!QFile::copy(path, copy))
                return fail(unreadable);
            sendPath = copy;
        }
    }
    QFile file(sendPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(unreadable);
    // Measured once: the announced body length rests on it, so what is appended to the file later
    // is not sent.
    const qint64 length = file.size();
    if (length <= 0)
        return fail(QString::fromUtf8("文件为空"));

    // Both parts are encoded before the total is formed, because the length counts bytes and not
    // characters. The file name in the head is the path really read, so the copy's path when one
    // was made.
    const QByteArray head = encodeForm(BuildFormHead(sendPath), m_utf8);
    const QByteArray tail = encodeForm(BuildFormTail(), m_utf8);
    const qint64 total = head.size() + length + tail.size();
    if (total > CHttpFlieThread::kMaxUploadBytes)
        return fail(QString::fromUtf8("文件太大"));

    // Head, the file in pieces (never past the length it had when measured), tail.
    qint64 sent = 0;
    bool readFailed = false;
    // Hands out the body by the running offset sent. With a head of 200 bytes, a file of 100000
    // and a tail of 150, large requests get 200, 65536, 34464 and 150 bytes, then 0 for the end. A
    // negative result breaks the transfer off.
    const platform::http::BodySource source = [&](char* data, qint64 size) -> qint64 {
        if (m_shared->cancel.load())
            return -1;
        qint64 n = 0;
        if (sent < head.size()) {
            n = std::min(size, qint64(head.size()) - sent);
            memcpy(data, head.constData() + sent, size_t(n));
        } else if (sent < head.size() + length) {
            const qint64 want = std::min({size, kPieceSize, head.size() + length - sent});
            n = file.read(data, want);
            // A file that shrank since it was measured ends here too: the announced length can no
            // longer be met.
            if (n <= 0) {
                readFailed = true;
                return -1;
            }
        } else if (sent < total) {
            const qint64 at = sent - head.size() - length;
            n = std::min(size, qint64(tail.size()) - at);
            memcpy(data, tail.constData() + at, size_t(n));
        }
        sent += n;
        return n;
    };
    platform::http::Options options;
    // The offset only moves forward, so the body could not be sent a second time to another
    // address.
    options.maxRedirects = 0;
    // The program ending stops a transfer that waits for the server, too.
    options.cancel = &m_shared->cancel;
    options.headers.append(
        {QByteArrayLiteral("Content-Type"),
         QStringLiteral("multipart/form-data; boundary=%1").arg(CHttpFlieThread::kBoundary).toLatin1()});
    const platform::http::Response response = platform::http::post(m_uploadUrl, total, source, options);
    file.close();
    // Tested before the response, so that a local read failure is not shown as a server that did
    // not answer. A cancelled transfer leaves this flag unset.
    if (readFailed)
        return fail(unreadable);
    if (!response.ok())
        return fail(QString::fromUtf8("服务器无应答（%1）").arg(response.errorText.left(260)));
    // Each file is judged by its own reply: one "+OK" kept from an earlier file would count every
    // later failure as sent.
    m_reply.clear();
    if (m_utf8)
        AppendUtf8String(m_reply, response.body);
    else
        AppendAnsiString(m_reply, response.body);
    // The mark may stand anywhere in the reply. Without it the rest of the text becomes the
    // reason: "-ERR disk full" is shown as "disk full", cut to 260 characters.
    if (m_reply.contains(QLatin1String("+OK")))
        return true;
    m_reply.remove(QLatin1String("-ERR"));
    const QString said = m_reply.trimmed().left(260);
    return fail(said.isEmpty() ? QString::fromUtf8("服务器未接受") : QString::fromUtf8("服务器回复：%1").arg(said));
}

UploadThreadWorkerLink::UploadThreadWorkerLink(const OaServerAddress& oaServer, const QString& dataFolder)
    : m_serial(g_nextSerial.fetch_add(1)) {
    // The worker gets its own share of m_shared, so the state outlives this link when the link is
    // dropped during a batch. m_unstarted owns the worker until Resume; m_worker serves only for
    // posting.
    m_unstarted = new CUploadThread(UploadUrl(oaServer.url), oaServer.utf8, dataFolder, m_shared, m_serial);
    m_worker = m_unstarted;
}

UploadThreadWorkerLink::~UploadThreadWorkerLink() {
    // Never started: nothing else will delete it.
    delete m_unstarted;
}

QString UploadThreadWorkerLink::UploadUrl(const QString& oaServerUrl) {
    return oaServerUrl + QStringLiteral("/general/file_folder/upload.php");
}

// Like SetOwner, this has no effect after Resume, when the worker's fields belong to another
// thread.
void UploadThreadWorkerLink::SetLockCheck(CUploadThread::LockCheck check) {
    if (m_unstarted)
        m_unstarted->SetLockCheck(std::move(check));
}

void UploadThreadWorkerLink::SetOwner(QObject* owner) {
    if (m_unstarted)
        m_unstarted->SetOwner(owner);
}

bool UploadThreadWorkerLink::AddFiles(const QString& list) {
    // The same lock guards the worker's decision to end, so a list is either taken into the batch
    // or refused, and cannot slip in between.
    std::lock_guard lock(m_shared->lock);
    if (m_shared->finished)
        return false;
    // Lists are simply joined, which works because each ends with "|": "a|" and "b|" make "a|b|".
    m_shared->pending += list;
    return true;
}

void UploadThreadWorkerLink::Resume() {
    if (!m_unstarted)
        return;
    // From here on the worker belongs to its thread and is only reached by messages.
    CUploadThread* worker = std::exchange(m_unstarted, nullptr);
    worker->Start();
    // The worker is still there to be asked: its thread runs on until a start or stop message
    // comes, and QueueUpload posts the start only after Resume.
    m_thread = worker->Thread();
}

void UploadThreadWorkerLink::PostThreadMessage(uint32_t msg) {
    // The worker may already be gone after its batch, or going on its thread; the message then
    // goes nowhere.
    platform::postMessage(m_worker, msg);
}

void UploadThreadWorkerLink::Shutdown(int waitMs) {
    // The flag comes first because a posted stop is no use to a worker busy with a batch; the flag
    // is checked between files and at each request for body data.
    m_shared->cancel.store(true);
    PostThreadMessage(WM_THREAD_STOP);
    // Waiting on the own thread could never succeed, so that case is left out. A link that was
    // never resumed has no thread to wait for.
    if (QThread* thread = m_thread.data(); thread && thread != QThread::currentThread())
        thread->wait(waitMs);
}
