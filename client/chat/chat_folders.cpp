#include "chat/chat.h"

#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "core/app_messages.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "transfer/folder_compression_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <algorithm>

// Folders travel packed into one archive by the outside archiver; received archives are
// unpacked beside themselves.

namespace {

struct FolderJob {
    QPointer<CFolderCompressionThread> thread;
    // The address the job's results carry; compared, never followed.
    uintptr_t key = 0;
    int64_t id = 0;
    QString folderName;
    QString archivePath;
    QString folderPath;
    bool pack = true;
    // Packing: cancelled by the user and so out of the packing list.
    bool cancelled = false;
    // Unpacking: show the folder once unpacked.
    bool show = false;
};

// The text of a language key with its one "%s" filled.
QString withValue(QString format, const QString& value) {
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    return at < 0 ? format : format.replace(at, 2, value);
}

// Why unpacking failed, for the user: a limit in the user's language, else the archiver's words.
QString unpackFailureReason(const CFolderCompressionThread& thread) {
    const CQNUtility::ArchiveLimits limits = thread.GetLimits();
    switch (thread.GetRefusal()) {
    case CFolderCompressionThread::Refusal::TooLarge:
        return withValue(CQNUtility::GetLangString(QStringLiteral("FOLDER_UNPACK_TOO_LARGE"),
                                                   QStringLiteral("解压后的大小超过上限%s，未解压。")),
                         CQNUtility::FormatFileSize(static_cast<uint64_t>(limits.maxBytes)));
    case CFolderCompressionThread::Refusal::TooManyEntries:
        return withValue(CQNUtility::GetLangString(QStringLiteral("FOLDER_UNPACK_TOO_MANY"),
                                                   QStringLiteral("文件和文件夹超过上限%s个，未解压。")),
                         QString::number(limits.maxEntries));
    case CFolderCompressionThread::Refusal::None:
        break;
    }
    return thread.GetOutputText();
}

} // namespace

class ChatFolderJobs : public QObject {
public:
    explicit ChatFolderJobs(QObject* parent) : QObject(parent) {}
    ~ChatFolderJobs() override {
        // A window that goes stops its jobs: a packing run is cut short, an unpacking one ends
        // after its run; neither reports to anyone.
        for (FolderJob& job : jobs) {
            if (!job.thread)
                continue;
            job.thread->SetCancel(1);
            platform::postMessage(job.thread.data(), WM_THREAD_STOP);
        }
    }

    FolderJob* find(uintptr_t key, bool pack) {
        for (FolderJob& job : jobs)
            if (job.key == key && job.pack == pack)
                return &job;
        return nullptr;
    }
    void remove(uintptr_t key) {
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [key](const FolderJob& j) { return j.key == key; }),
                   jobs.end());
    }

    QList<FolderJob> jobs;
    // Names the blocks of failed unpackings.
    int64_t failedUnpacks = 0;
};

ChatFolderJobs* CChat::folderJobs() {
    if (!m_folderJobs)
        m_folderJobs = new ChatFolderJobs(this);
    return m_folderJobs;
}

int CChat::PendingFolderJobs() const {
    return m_folderJobs ? int(m_folderJobs->jobs.size()) : 0;
}

bool CChat::IsPackingFolder(int64_t compressionId) const {
    if (!m_folderJobs)
        return false;
    return std::any_of(m_folderJobs->jobs.begin(), m_folderJobs->jobs.end(),
                       [&](const FolderJob& j) { return j.pack && !j.cancelled && j.id == compressionId; });
}

QString CChat::FolderArchiveFolder() const {
    return TempFolder();
}

QString CChat::FolderArchivePath(const QString& folderName, const QDateTime& at) const {
    return FolderArchiveFolder() + folderName + QLatin1Char('.') + CQNUtility::GetTimeStampDigits(at) +
           QLatin1Char('.') + CChat::kPackedFolderMarker;
}

bool CChat::DeleteOwnFolderArchive(const QString& path) const {
    // Any file whose path merely holds the marker could be the user's own or a received one;
    // only what this client packed, in its own temporary folder, is removed.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.fileName().contains(CChat::kPackedFolderMarker) || info.isSymLink() || !info.isFile())
        return false;
    const QString own = QFileInfo(FolderArchiveFolder()).canonicalFilePath();
    if (own.isEmpty() || QFileInfo(info.canonicalFilePath()).absolutePath() != own)
        return false;
    return QFile::remove(info.absoluteFilePath());
}

void CChat::SendFolderOffline(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        SendFileOrFolder(path, 0);
        return;
    }
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    const QString folderName = QFileInfo(folder).fileName();
    ChatFolderJobs* jobs = folderJobs();

    // The id names the block; two folders packed within the same second still get their own.
    const QDateTime at = m_now();
    int64_t id = at.toSecsSinceEpoch();
    while (std::any_of(jobs->jobs.begin(), jobs->jobs.end(), [&](const FolderJob& j) { return j.pack && j.id == id; }))
        ++id;
    QDir().mkpath(FolderArchiveFolder());
    QString archive = FolderArchivePath(folderName, at);
    for (int n = 1; std::any_of(jobs->jobs.begin(), jobs->jobs.end(),
                                [&](const FolderJob& j) { return j.archivePath == archive; });
         ++n)
        archive = FolderArchiveFolder() + folderName + QLatin1Char('.') + CQNUtility::GetTimeStampDigits(at) +
                  QStringLiteral("_%1.").arg(n) + CChat::kPackedFolderMarker;
    // A leftover of an earlier run would be added to rather than replaced.
    if (QFileInfo(archive).isFile() || QFileInfo(archive).isSymLink())
        QFile::remove(archive);

    auto* thread = CFolderCompressionThread::CreateObject();
    thread->SetFolderPath(folder);
    thread->SetArchivePath(archive);
    thread->SetStartTime(id);
    if (!m_archiver.isEmpty())
        thread->SetArchiverProgram(m_archiver);
    thread->Start();
    FolderJob job;
    job.thread = thread;
    job.key = reinterpret_cast<uintptr_t>(thread);
    job.id = id;
    job.folderName = folderName;
    job.archivePath = archive;
    job.folderPath = folder;
    job.pack = true;
    jobs->jobs.append(job);

    int64_t total = 0;
    thread->MeasureFolder(total);
    if (CChatDisplay* display = Display())
        display->ShowFolderCompressBlock(id, folderName, static_cast<uint64_t>(total));
    platform::postMessage(thread, WM_FOLDER_COMPRESS, 0, 0, platform::makePayload(QPointer<QObject>(this)));
    if (CChatDisplay* display = Display())
        display->ShowNotice(QStringLiteral("正在检查和压缩所选文件夹，请稍候"));
}

void CChat::CancelFolderCompression(int64_t compressionId) {
    if (!m_folderJobs)
        return;
    for (FolderJob& job : m_folderJobs->jobs) {
        if (!job.pack || job.cancelled || job.id != compressionId)
            continue;
        if (CChatDisplay* display = Display())
            display->SetFolderCompressCancelledState(job.id, job.folderName);
        job.cancelled = true;
        if (job.thread)
            job.thread->SetCancel(1);
        return;
    }
}

bool CChat::OnFolderMessage(platform::Message& message) {
    if (message.msg != WM_FOLDER_COMPRESSED && message.msg != WM_FOLDER_EXTRACTED)
        return false;
    if (!message.wParam || !m_folderJobs)
        return true;
    const bool pack = message.msg == WM_FOLDER_COMPRESSED;
    FolderJob* found = m_folderJobs->find(message.wParam, pack);
    // A result of a job this window does not hold names an object it knows nothing of.
    if (!found)
        return true;
    const FolderJob job = *found;
    m_folderJobs->remove(job.key);
    const QString output = job.thread ? job.thread->GetOutputText() : QString();
    const QString unpackReason = job.thread && !pack ? unpackFailureReason(*job.thread) : output;
    if (job.thread)
        platform::postMessage(job.thread.data(), WM_THREAD_STOP);

    if (pack) {
        if (job.cancelled) {
            // Cancelled, even when the archiver had already finished: the block says so, and the
            // archive is not sent.
            DeleteOwnFolderArchive(job.archivePath);
        } else if (message.lParam == 1) {
            if (CChatDisplay* display = Display())
                display->SetFolderCompressedState(job.id, job.folderName);
            // The archive is registered with the send thread without an offer; only a count that
            // registration raised is taken back.
            const int before = m_transferCount;
            SendFileOrFolder(job.archivePath, 0);
            if (m_transferCount > before)
                --m_transferCount;
            SendOfflineFile(job.archivePath);
        } else {
            m_tell(QStringLiteral("文件夹<%1>压缩失败错误提示：%2").arg(job.archivePath, output));
            DeleteOwnFolderArchive(job.archivePath);
        }
        return true;
    }

    if (message.lParam == 1) {
        const QFileInfo archive(job.archivePath);
        if (archive.isFile() && !archive.isSymLink())
            QFile::remove(job.archivePath);
        if (job.show)
            CChatDisplayHtmlView::Opener()(job.folderPath);
    } else if (CChatDisplay* display = Display()) {
        // A block rather than a passing notice: the received folder is not there, and the user
        // must be able to read why afterwards.
        display->ShowFolderUnpackFailedBlock(++m_folderJobs->failedUnpacks, job.archivePath, unpackReason);
    }
    return true;
}

namespace {

bool startUnpacking(CChat* chat, ChatFolderJobs* jobs, const QString& archivePath, const QString& archiver, bool show) {
    const QFileInfo archive(archivePath);
    const QString folder = archive.absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    auto* thread = CFolderCompressionThread::CreateObject();
    thread->SetFolderPath(folder);
    thread->SetArchivePath(archive.absoluteFilePath());
    if (!archiver.isEmpty())
        thread->SetArchiverProgram(archiver);
    thread->Start();
    FolderJob job;
    job.thread = thread;
    job.key = reinterpret_cast<uintptr_t>(thread);
    job.archivePath = archive.absoluteFilePath();
    job.folderPath = folder;
    job.folderName = archive.fileName();
    job.pack = false;
    job.show = show;
    jobs->jobs.append(job);
    platform::postMessage(thread, WM_FOLDER_EXTRACT, 0, 0, platform::makePayload(QPointer<QObject>(chat)));
    if (CChatDisplay* display = chat->Display())
        display->ShowNotice(QStringLiteral("正在检查和解压缩所选文件夹，请稍候"));
    return true;
}

// A received file that can be unpacked: a plain file (not a link) inside a folder.
bool isReceivedArchive(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && !info.isSymLink() && !info.absolutePath().isEmpty();
}

} // namespace

int CChat::UnpackReceivedFolder(const QString& localPath, int folder) {
    if (folder || !QFileInfo(localPath).fileName().contains(CChat::kPackedFolderMarker) ||
        !isReceivedArchive(localPath))
        return 0;
    return startUnpacking(this, folderJobs(), localPath, m_archiver, false) ? 1 : 0;
}

bool CChat::OpenReceivedArchive(const QString& path) {
    if (!isReceivedArchive(path))
        return false;
    return startUnpacking(this, folderJobs(), path, m_archiver, true);
}
