/*
 * Fetches pictures and contact cards over HTTP on a worker thread and tells the window that asked.
 * OnRequest turns a request message into a numbered job and remembers the window under that
 * number; the worker then does the download and updates the cache files. Its result returns to the
 * owner, where OnResult looks up the window, applies cards to the directory and posts the ready
 * message. Both sides hold a shared state block, whose owner pointer Stop clears before it ends
 * the thread.
 */
#include "directory/cache_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/md5.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_text.h"
#include "core/xml_document.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"
#include "platform/codepage.h"
#include "platform/http.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

// What the owner and its worker share; kept alive by both, so an abandoned worker stays safe.
struct CCacheThread::Shared {
    // Guards owner: the worker holds it while posting a result and Stop holds it while clearing
    // the pointer, so no result is posted to the owner once Stop has cleared it.
    std::mutex lock;
    QObject* owner = nullptr; // where results go; null once the owner stops listening
    // HTTP requests get the address of this flag, so setting it can end a transfer that is under
    // way.
    std::atomic<bool> cancel{false};
    platform::Event quit;
};

namespace {

enum class JobKind { Photo, Card };

// Copied from the owner when the request arrives, so later changes to its key or server do not
// touch a queued job.
struct CacheJob : platform::MessagePayload {
    uint64_t request = 0;
    JobKind kind = JobKind::Photo;
    int32_t uid = 0;
    int32_t ownUid = 0;
    QString key;
    // As the owner's source named it when the request was made.
    OaServerAddress server;
};

struct CacheResult : platform::MessagePayload {
    uint64_t request = 0;
    JobKind kind = JobKind::Photo;
    bool notify = false;
    std::vector<UserCardFields> cards;
};

// Copied when the thread starts, so the worker need not read the owner's members. Start fills it
// by position, so the field order must match the list there.
struct WorkerSettings {
    std::function<QDateTime()> clock;
    QString dataFolder;
    int connectTimeoutMs = 2000;
    int receiveTimeoutMs = 2000;
    qint64 maxPictureBytes = 0;
    qint64 maxCardBytes = 0;
};

// The type part names the file; anything but letters and digits could step out of the folder.
bool isPlainType(const QString& type) {
    // For example, jpeg passes, while svg+xml fails on the plus sign and a type followed by a
    // semicolon and parameters fails on the semicolon.
    if (type.isEmpty())
        return false;
    for (QChar c : type)
        if (!(c.isDigit() || (c.unicode() < 128 && c.isLetter())))
            return false;
    return true;
}

} // namespace

class CCacheThread::Worker : public CWorkerObject {
public:
    // The base is initialised first, so shared->quit is read before the pointer is moved into
    // m_shared.
    Worker(std::shared_ptr<Shared> shared, WorkerSettings settings, CLogFile* log)
        : CWorkerObject(shared->quit), m_shared(std::move(shared)), m_settings(std::move(settings)), m_log(log) {}

protected:
    intptr_t OnThreadMessage(platform::Message& message) override {
        const CacheJob* job = message.objectAs<CacheJob>();
        if (!job)
            return 0;
        auto result = std::make_unique<CacheResult>();
        result->request = job->request;
        result->kind = job->kind;
        // FetchPhoto runs first and may set notify through its reference; the right-hand side then
        // reads it, so a return of 0 with a notice still tells the window.
        if (job->kind == JobKind::Photo)
            result->notify = FetchPhoto(*job, result->notify) == 1 || result->notify;
        else
            result->notify = FetchCard(*job, result->cards) == 1;
        std::lock_guard lock(m_shared->lock);
        platform::postMessage(m_shared->owner, message.msg, 0, 0, std::move(result));
        return 0;
    }

private:
    QString UserFolder(int32_t uid) const {
        // The data folder is used as a plain prefix, so it must end in a separator. Uid 17 gives
        // Cache/17/ below it, with Cache created first.
        const QString data = m_settings.dataFolder.isEmpty() ? CQNUtility::GetDataFolder() : m_settings.dataFolder;
        CQNUtility::CreateFolder(data + QStringLiteral("Cache"));
        const QString folder = data + QStringLiteral("Cache/%1/").arg(uid);
        CQNUtility::CreateFolder(folder);
        return folder;
    }

    platform::http::Options RequestOptions(qint64 maxBytes) const {
        platform::http::Options options;
        options.connectTimeoutMs = m_settings.connectTimeoutMs;
        options.receiveTimeoutMs = m_settings.receiveTimeoutMs;
        options.maxBodyBytes = maxBytes;
        options.maxFileBytes = maxBytes;
        options.cancel = &m_shared->cancel;
        return options;
    }

    void Log(const QString& text) const {
        if (m_log)
            m_log->Write(QStringLiteral("CCacheThread: %1").arg(text), 3);
    }

    // 1 for a new picture or an empty reply; 0 otherwise, with notice set when the window is to
    // hear about a reply that was not a picture.
    int FetchPhoto(const CacheJob& job, bool& notice) {
        const QString folder = UserFolder(job.uid);
        QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
        const QString nameKey = QStringLiteral("Setting/") + job.key;
        // For a key K the ini holds the current file name under Setting/K and the name it replaced
        // under Setting/KDelete.
        const QString deleteKey = nameKey + QStringLiteral("Delete");
        const QString previous = ini.value(nameKey).toString().left(511);
        QString digest;
        if (!previous.isEmpty()) {
            const QFileInfo file(folder + previous);
            // Without a writable previous file the digest stays empty, and so does the MD5 part of
            // the URL.
            if (file.isFile() && file.isWritable())
                digest = QString::fromStdString(Md5OfFile(file.filePath()).value_or(std::string()));
        }
        const QString url = QStringLiteral("%1/vantrel/api/photo/UID/%2/KEY/%3/MD5/%4")
                                .arg(job.server.url)
                                .arg(job.uid)
                                .arg(job.key, digest);
        // Downloaded beside its final place, so the rename below stays within one folder and a
        // partial download does not appear under a picture's name.
        const QString staged = folder + job.key + QStringLiteral(".download");
        const platform::http::Response reply =
            platform::http::getToFile(url, staged, RequestOptions(m_settings.maxPictureBytes));
        if (!reply.ok() || reply.status != 200) {
            QFile::remove(staged);
            // A server error says nothing about the picture: the cache stays as it was.
            Log(QStringLiteral("picture of %1 not fetched (status %2, %3)")
                    .arg(job.uid)
                    .arg(reply.status)
                    .arg(reply.errorText));
            return 0;
        }
        const QString contentType = QString::fromLatin1(reply.contentType);
        if (contentType.contains(QLatin1String("image"))) {
            // Skips the six characters of "image/", so image/png gives png, which becomes the file
            // extension.
            const QString type = contentType.mid(6);
            if (!isPlainType(type)) {
                QFile::remove(staged);
                Log(QStringLiteral("picture of %1 refused: content type \"%2\"").arg(job.uid).arg(contentType));
                return 0;
            }
            const QString stamp = job.key + CQNUtility::GetTimeStampDigits(
                                                m_settings.clock ? m_settings.clock() : QDateTime::currentDateTime());
            // Two pictures within one second would share a name, and the delete mark would then
            // name the picture just stored.
            QString name = stamp + QLatin1Char('.') + type;
            // A taken name gets _1 before the dot, then _2 and so on. The previous name is
            // compared even if its file is gone, because it is about to be written as the delete
            // mark.
            for (int n = 1; name == previous || QFileInfo::exists(folder + name); ++n)
                name = stamp + QStringLiteral("_%1.").arg(n) + type;
            if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(folder + name).constData()) != 0) {
                QFile::remove(staged);
                Log(QStringLiteral("picture of %1 could not be stored").arg(job.uid));
                return 0;
            }
            // Written only after the rename has succeeded, so the ini does not name a picture that
            // was never stored. The old file is only recorded here, not removed.
            ini.setValue(nameKey, name);
            ini.setValue(deleteKey, previous);
            ini.sync();
            return 1;
        }
        QByteArray body;
        {
            // The inner block closes the file before the removal below, since Windows would not
            // remove it while it is open.
            QFile file(staged);
            if (file.open(QIODevice::ReadOnly))
                body = file.read(m_settings.maxPictureBytes);
        }
        QFile::remove(staged);
        // An empty body leaves the cache entries alone but still returns 1, so the window is told.
        if (body.isEmpty())
            return 1;
        // A text containing +OK keeps the current entry; any other text clears it and marks the
        // old file. Both set the notice, so the window hears of it despite the return value of 0.
        if (!body.contains("+OK")) {
            ini.setValue(nameKey, QString());
            ini.setValue(deleteKey, previous);
            ini.sync();
        }
        notice = true;
        return 0;
    }

    // Returns 0 only when the request fails. A reply with a null root gives 1 and no cards, so the
    // window still gets its ready message.
    int FetchCard(const CacheJob& job, std::vector<UserCardFields>& cards) {
        const QString folder = UserFolder(job.uid);
        const QString url =
            QStringLiteral("%1/vantrel/api/usercard/UID/%2,%3").arg(job.server.url).arg(job.uid).arg(job.ownUid);
        const platform::http::Response reply = platform::http::get(url, RequestOptions(m_settings.maxCardBytes));
        if (!reply.ok() || reply.status != 200) {
            Log(QStringLiteral("card of %1 not fetched (status %2, %3)")
                    .arg(job.uid)
                    .arg(reply.status)
                    .arg(reply.errorText));
            return 0;
        }
        // The encoding follows the server settings captured with the job, not the reply's headers.
        QString text =
            platform::decodeText(reply.body, job.server.utf8 ? platform::Codepage::Utf8 : platform::Codepage::GB18030);
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);

        CXmlDocument document;
        document.LoadXml(text);
        CXmlNodePtr root = document.GetRootElement();
        if (root->IsNull())
            return 1;
        CXmlNodeListPtr children = root->GetChildNodes();
        for (int i = 0; i < children->GetLength(); ++i) {
            CXmlNodePtr node = children->GetItem(i);
            if (node->IsNull() || node->GetNodeName() != QLatin1String("u"))
                continue;
            UserCardFields card;
            card.uid = node->GetAttribute(QStringLiteral("a")).toInt();
            card.name = node->GetAttribute(QStringLiteral("b"));
            card.workPhone = node->GetAttribute(QStringLiteral("j"));
            card.mobile = node->GetAttribute(QStringLiteral("k"));
            card.email = node->GetAttribute(QStringLiteral("l"));
            card.qq = node->GetAttribute(QStringLiteral("m"));
            card.n = node->GetAttribute(QStringLiteral("n"));
            card.i1 = node->GetAttribute(QStringLiteral("i1"));
            card.i2 = node->GetAttribute(QStringLiteral("i2"));
            card.card = node->GetAttribute(QStringLiteral("p"));
            card.title = node->GetAttribute(QStringLiteral("r"));
            // A reply may hold several users, but the ini in this folder belongs to the requested
            // one, so only that user's status is stored.
            if (card.uid == job.uid) {
                QString status;
                node->GetText(status);
                QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
                ini.setValue(QStringLiteral("Setting/MY_STATUS"), status);
                ini.sync();
            }
            cards.push_back(std::move(card));
        }
        return 1;
    }

    std::shared_ptr<Shared> m_shared;
    WorkerSettings m_settings;
    CLogFile* m_log;
};

// The uid travels in wParam and OnRequest casts it back to 32 bits, so a negative value survives
// the trip and is refused there.
bool PostCacheRequest(QObject* cache, uint32_t msg, int32_t uid, QObject* notifyWindow) {
    return platform::postMessage(cache, msg, uintptr_t(uid), 0, std::make_unique<CacheRequestTarget>(notifyWindow));
}

CCacheThread::CCacheThread(OaServerSource server, COrgXmlData* orgData, CLogFile* log)
    : m_server(std::move(server)), m_orgData(orgData), m_log(log) {}

CCacheThread::~CCacheThread() {
    Stop();
}

void CCacheThread::SetNotifyWindow(QObject* window) {
    m_notify = window;
    // Null also detaches requests under way: their cards still update the directory, but no window
    // is told. Setting another window leaves earlier requests with the one they were made for.
    if (!window)
        for (QPointer<QObject>& pending : m_pending)
            pending.clear();
}

bool CCacheThread::Start() {
    // False here means that a worker is already running.
    if (m_thread)
        return false;
    m_shared = std::make_shared<Shared>();
    m_shared->owner = this;
    WorkerSettings settings{m_clock,           m_dataFolder,  m_connectTimeoutMs, m_receiveTimeoutMs,
                            m_maxPictureBytes, m_maxCardBytes};
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CCacheThread"));
    m_worker = new Worker(m_shared, std::move(settings), m_log);
    m_worker->moveToThread(m_thread);
    // The worker is deleted through this connection when its thread finishes, which is why Stop
    // deletes only the thread object.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    return true;
}

bool CCacheThread::Stop() {
    if (!m_thread)
        return true;
    {
        // Clearing the owner comes before the cancel, so a fetch that the cancel cuts short cannot
        // send its result here. The cancel in turn keeps a running transfer from holding up the
        // stop.
        std::lock_guard lock(m_shared->lock);
        m_shared->owner = nullptr;
    }
    m_shared->cancel = true;
    const bool stopped =
        StopWorkerThread(m_worker, m_thread, m_shared->quit, QStringLiteral("CCacheThread"), m_log, m_stopTimeout);
    if (stopped)
        delete m_thread;
    // An abandoned thread keeps its objects: deleting them under it would be worse than the leak.
    m_thread = nullptr;
    m_worker = nullptr;
    m_pending.clear();
    return stopped;
}

intptr_t CCacheThread::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_THREAD_STOP:
        Stop();
        if (m_deleteOnStop)
            deleteLater();
        break;
    case WM_CACHE_FETCH_PHOTO:
    case WM_CACHE_FETCH_CARD:
        // Requests and results share the same message ids; the payload type tells them apart.
        if (message.objectAs<CacheResult>())
            OnResult(message);
        else
            OnRequest(message);
        break;
    default:
        break;
    }
    return 0;
}

void CCacheThread::OnRequest(platform::Message& message) {
    m_uid = int32_t(message.wParam);
    if (const auto* target = message.objectAs<CacheRequestTarget>())
        m_notify = target->window;
    else
        m_notify = reinterpret_cast<QObject*>(message.lParam);
    // A uid below 1 is dropped without an answer, so no ready message follows.
    if (m_uid < 1)
        return;
    // The first request starts the thread, and so does the first one after a Stop.
    if (!m_thread)
        Start();
    auto job = std::make_unique<CacheJob>();
    // Stop does not reset the counter, so a late result from a stopped worker cannot be matched to
    // a newer request.
    job->request = m_nextRequest++;
    job->kind = message.msg == WM_CACHE_FETCH_PHOTO ? JobKind::Photo : JobKind::Card;
    job->uid = m_uid;
    job->ownUid = m_ownUid ? m_ownUid() : 0;
    job->key = m_key;
    job->server = m_server.Now();
    // Kept per request, so a later request from another window does not redirect this answer.
    m_pending.insert(job->request, m_notify);
    platform::postMessage(m_worker, message.msg, 0, 0, std::move(job));
}

void CCacheThread::OnResult(platform::Message& message) {
    const auto* result = message.objectAs<CacheResult>();
    // Taken out even when nobody is to be told, so finished requests do not pile up. A window
    // destroyed in the meantime reads as null.
    const QPointer<QObject> window = m_pending.take(result->request);
    if (!result->notify)
        return;
    if (result->kind == JobKind::Card) {
        // Cards are applied before the message is posted, so the window finds the new values when
        // it handles it. Users the directory does not know are skipped.
        if (m_orgData)
            for (const UserCardFields& card : result->cards)
                if (CElementUser* user = m_orgData->GetUnit().FindUserById(card.uid))
                    user->ApplyCard(card);
        platform::postMessage(window.data(), WM_CARD_READY);
    } else {
        platform::postMessage(window.data(), WM_AVATAR_READY);
    }
}
