#include "transfer/file_item.h"

#include "core/app_messages.h"
#include "core/file_time.h"
#include "core/qn_utility_text.h"
#include "transfer/file_orbit.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/plain_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLongestFileName = 255;

uint64_t fileTime(int64_t seconds, uint32_t nanoseconds) {
    return kFileTimeOf1970 + uint64_t(seconds) * 10000000ULL + nanoseconds / 100;
}

// A part of a received path a peer may name: no separator of either system, no drive, no NUL,
// not a step up or in place, and short enough for a file name.
bool isPlainPart(const QString& part) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    for (const QChar c : part)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.isNull())
            return false;
    return QFile::encodeName(part).size() <= kLongestFileName;
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

FolderChildrenItem* ChilrenFileItemArray::SelectAt(int index) {
    if (index < 0 || index >= GetCount())
        return nullptr;
    m_current = index;
    return m_entries[size_t(index)].get();
}

int ChilrenFileItemArray::MoveNext() {
    if (m_current >= GetCount() - 1)
        return 0;
    ++m_current;
    return 1;
}

FolderChildrenItem* ChilrenFileItemArray::Current() const {
    return m_current >= 0 && m_current < GetCount() ? m_entries[size_t(m_current)].get() : nullptr;
}

int64_t ModificationStamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

uint32_t FirstTransferId() {
    // Below 2^30: the chat page and its script carry the ids as signed 32-bit numbers, and a run
    // never counts that far past its start.
    return QRandomGenerator::system()->bounded(1u, 0x40000000u);
}

uint32_t NextTransferId(uint32_t& next) {
    if (next == 0xFFFFFFFFu)
        ++next;
    return next++;
}

bool FileTimesOf(const QString& path, uint64_t& created, uint64_t& modified) {
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &st) != 0)
        return false;
    modified = fileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    created = (st.stx_mask & STATX_BTIME) ? fileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : modified;
    return true;
}

QString ReceivedEntryPath(const QString& root, const QString& entryFolder, const QString& entryName) {
    if (root.isEmpty() || !isPlainPart(entryName))
        return {};
    QString path = withoutTrailingSlash(root);
    for (const QString& part : entryFolder.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (!isPlainPart(part))
            return {};
        path += QLatin1Char('/') + part;
    }
    return path + QLatin1Char('/') + entryName;
}

bool MakeFoldersBelow(const QString& root, const QString& folder) {
    if (!folder.startsWith(root))
        return false;
    QString path = root;
    for (const QString& part : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QByteArray local = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(local.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        // The process's default permissions: what the user lets others do with new folders.
        if (::mkdir(local.constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

CFileItem::CFileItem() : m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {
    m_speedSampleTime = m_clock();
}

CFileItem::~CFileItem() {
    CloseFile();
}

void CFileItem::SetClock(std::function<int64_t()> clock) {
    m_clock = std::move(clock);
    m_speedSampleTime = m_clock();
}

void CFileItem::CloseFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CFileItem::KeepBody() {
    // The disk reports a lost write once: asked again, it would answer that all is well.
    if (m_bodyLost)
        return false;
    if (m_fd < 0)
        return true;
    if (::fdatasync(m_fd) != 0) {
        m_bodyLost = true;
        return Fail(QStringLiteral("cannot keep \"%1\": %2").arg(TargetPath(), PlainFiles::LastError()));
    }
    return true;
}

bool CFileItem::HasOwner() const {
    return m_ownerWindow && m_ownerWindow->Get();
}

bool CFileItem::Fail(const QString& reason) {
    if (m_failure.isEmpty())
        m_failure = reason;
    return false;
}

QString CFileItem::TargetPath() const {
    if (!m_folder)
        return m_localPath;
    return ReceivedEntryPath(m_localPath, m_entryFolder, m_entryName);
}

QString CFileItem::SpeedLine(uint64_t speed, uint64_t bytes) const {
    return QStringLiteral("速度：%1/s     进度：%2/%3")
        .arg(CQNUtility::FormatFileSize(speed), CQNUtility::FormatFileSize(bytes),
             CQNUtility::FormatFileSize(m_fileSize));
}

void CFileItem::ReportProgress(uint64_t bytes, int side) {
    if (IsPicture() || !HasOwner() || m_fileSize == 0)
        return;
    const int percent = int(double(bytes) / double(m_fileSize) * 100.0);
    if (percent <= m_reportedPercent)
        return;
    m_reportedPercent = percent;
    m_reportId = int32_t(side == 1 ? m_sendId : m_recvId);
    SetProgress(percent, side);
    PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_PROGRESS, uint32_t(m_reportId));
    // The text says how far the bar is: a transfer that ran fast and then stopped (its peer froze)
    // kept the figure of its first second beside a bar near its end. The speed stays the last one
    // measured.
    SetSpeedText(SpeedLine(m_lastSpeed, bytes), side);
    PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_SPEED, uint32_t(m_reportId));
}

int CFileItem::ReadChunk(uint64_t offset, int count, char* buffer) {
    if (m_fd < 0) {
        QString path = m_localPath;
        // The user chose the file; the entries of a folder are what its scan found, never a link.
        PlainFiles::Links links = PlainFiles::Links::Follow;
        if (m_folder) {
            const FolderChildrenItem* entry = m_entries.Current();
            if (!entry)
                return 0;
            path = withoutTrailingSlash(m_localPath) +
                   QString(entry->GetRelativeDir()).replace(QLatin1Char('\\'), QLatin1Char('/')) + entry->GetName();
            links = PlainFiles::Links::Refuse;
        }
        m_fd = PlainFiles::Open(path, O_RDONLY, links);
        if (m_fd < 0)
            return 0;
    }
    // Each read, not only the first: a file written to since it was offered (replaced, or cut and
    // written again while it goes) no longer holds the bytes offered.
    const FolderChildrenItem* entry = m_folder ? m_entries.Current() : nullptr;
    const int64_t stamp = m_folder ? (entry ? entry->GetStamp() : 0) : m_sourceStamp;
    if (stamp != 0 && ModificationStamp(m_fd) != stamp) {
        CloseFile();
        return 0;
    }
    int read = 0;
    while (read < count) {
        const ssize_t n = ::pread(m_fd, buffer + read, size_t(count - read), off_t(offset + uint64_t(read)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        read += int(n);
    }
    // What has gone once these bytes go: the offset asked for plus them (m_done is still the last
    // chunk's offset here).
    const uint64_t sent = (m_folder ? m_folderBase : 0) + offset + uint64_t(read);
    ReportProgress(sent, 1);
    ReportSpeed(true, sent);
    return read;
}

bool CFileItem::OpenBody(const QString& target, bool& resumed) {
    resumed = false;
    const QString body = target + QStringLiteral(".imb");
    const QString header = target + QStringLiteral(".imh");
    if (PlainFiles::IsPlainFile(body) && PlainFiles::IsPlainFile(header) &&
        ::access(QFile::encodeName(body).constData(), W_OK) == 0 &&
        ::access(QFile::encodeName(header).constData(), W_OK) == 0) {
        CFileOrbit orbit;
        if (orbit.Load(header) && orbit.m_name == m_fileName && orbit.m_size == m_fileSize &&
            orbit.m_createdTime == m_createdTime && orbit.m_modifiedTime == m_modifiedTime) {
            const int fd = PlainFiles::Open(body, O_RDWR);
            const int64_t length = fd >= 0 ? PlainFiles::Length(fd) : -1;
            // A body longer than the file it belongs to is not that file's beginning.
            if (length >= 0 && (m_folder || uint64_t(length) <= m_fileSize)) {
                m_fd = fd;
                m_done = uint64_t(length);
                ::lseek(m_fd, 0, SEEK_END);
                resumed = true;
                m_bodyMade = true;
                return true;
            }
            if (fd >= 0)
                ::close(fd);
        }
    }
    CFileOrbit orbit;
    orbit.m_size = m_fileSize;
    orbit.m_name = m_fileName;
    orbit.m_createdTime = m_createdTime;
    orbit.m_modifiedTime = m_modifiedTime;
    orbit.Save(header);
    // An older file at the target stays until the completed body replaces it.
    m_fd = PlainFiles::Create(body);
    // The header is ours from here, even when the body cannot be made.
    m_bodyMade = true;
    if (m_fd < 0)
        return Fail(QStringLiteral("cannot create \"%1\": %2").arg(body, PlainFiles::LastError()));
    m_done = 0;
    return true;
}

uint64_t CFileItem::WriteChunk(uint32_t count, const char* data) {
    if (Failed())
        return m_done;
    if (m_fd < 0) {
        const QString target = TargetPath();
        if (target.isEmpty()) {
            Fail(QStringLiteral("refused the entry \"%1\" \"%2\"").arg(m_entryFolder, m_entryName));
            return m_done;
        }
        if (m_folder && !MakeFoldersBelow(withoutTrailingSlash(m_localPath), QFileInfo(target).path())) {
            Fail(QStringLiteral("cannot make the folder of \"%1\"").arg(target));
            return m_done;
        }
        bool resumed = false;
        if (!OpenBody(target, resumed))
            return m_done;
        // A resumed body: its length is where the sender goes on; this data is not written.
        if (resumed)
            return m_done;
    }
    // A folder's entries together are held to the total offered, as a file is to its size.
    if ((m_folder ? m_folderBase : 0) + m_done + count > m_fileSize) {
        Fail(QStringLiteral("more data than the %1 bytes offered").arg(m_fileSize));
        return m_done;
    }
    size_t written = 0;
    const bool whole = PlainFiles::WriteAll(m_fd, data, count, &written);
    m_done += written;
    if (!whole) {
        Fail(QStringLiteral("cannot write \"%1\": %2").arg(TargetPath(), PlainFiles::LastError()));
        return m_done;
    }
    ReportProgress((m_folder ? m_folderBase : 0) + m_done, 0);
    ReportSpeed(false, (m_folder ? m_folderBase : 0) + m_done);
    return m_done;
}

QByteArray CFileItem::BodyHead(int count) const {
    const QString target = TargetPath();
    if (target.isEmpty() || count <= 0)
        return {};
    const int fd = PlainFiles::Open(target + QStringLiteral(".imb"), O_RDONLY);
    if (fd < 0)
        return {};
    QByteArray head(count, '\0');
    const ssize_t n = ::pread(fd, head.data(), size_t(count), 0);
    ::close(fd);
    head.resize(n > 0 ? int(n) : 0);
    return head;
}

void CFileItem::DiscardBody() {
    CloseFile();
    if (!m_bodyMade)
        return;
    m_bodyMade = false;
    const QString target = TargetPath();
    if (target.isEmpty())
        return;
    PlainFiles::RemoveFileOrLink(target + QStringLiteral(".imb"));
    PlainFiles::RemoveFileOrLink(target + QStringLiteral(".imh"));
}

void CFileItem::FinishSend() {
    if (m_finished)
        return;
    m_finished = 1;
    CloseFile();
    if (HasOwner())
        PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_SEND_DONE, m_sendId);
}

bool CFileItem::CompleteEntry() {
    const QString target = TargetPath();
    m_folderBase += m_done;
    m_done = 0;
    if (m_fd < 0)
        return true;
    const bool bodyKept = KeepBody();
    CloseFile();
    if (target.isEmpty())
        return Fail(QStringLiteral("refused the entry \"%1\" \"%2\"").arg(m_entryFolder, m_entryName));
    if (!bodyKept)
        return false;
    // The folder is the transfer's own place (new, or one the person chose to save over): what an
    // entry finds there was written by this transfer, an entry sent again.
    return NameBody(target, true);
}

bool CFileItem::NameBody(const QString& target, bool replace, QString* named) {
    const QByteArray body = QFile::encodeName(target + QStringLiteral(".imb"));
    QString name = target;
    if (replace) {
        // rename() replaces the old file in one step and never follows a link put at the target.
        if (::rename(body.constData(), QFile::encodeName(target).constData()) != 0)
            return Fail(QStringLiteral("cannot name \"%1\": %2").arg(target, PlainFiles::LastError()));
    } else {
        const qsizetype nameStart = target.lastIndexOf(QLatin1Char('/')) + 1;
        const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
        const qsizetype split = dot > nameStart ? dot : target.size();
        for (int n = 0;; ++n) {
            name = n == 0 ? target
                          : target.left(split) + QLatin1Char('[') + QString::number(n) + QLatin1Char(']') +
                                target.mid(split);
            if (PlainFiles::RenameNoReplace(body, QFile::encodeName(name)))
                break;
            // A folder that took the chosen name is no file to step aside from: the body stays for
            // the person to move.
            const int error = errno;
            if (error != EEXIST || n >= 10000 || (n == 0 && QFileInfo(name).isDir())) {
                errno = error;
                return Fail(QStringLiteral("cannot name \"%1\": %2").arg(name, PlainFiles::LastError()));
            }
        }
    }
    PlainFiles::RemoveFileOrLink(target + QStringLiteral(".imh"));
    m_bodyMade = false;
    if (named)
        *named = name;
    return true;
}

bool CFileItem::FinishReceive() {
    if (m_finished)
        return m_finishedWell;
    m_finished = 1;
    bool ok = true;
    // An empty file that no chunk opened (the relay carries none): its empty body is made now.
    if (!m_folder && m_fd < 0 && m_fileSize == 0 && !m_localPath.isEmpty()) {
        bool resumed = false;
        OpenBody(m_localPath, resumed);
    }
    if (m_folder) {
        ok = CompleteEntry();
        // What arrived must be what was offered: an entry cut short by its sender leaves less.
        if (ok && m_folderBase != m_fileSize)
            ok = Fail(
                QStringLiteral("\"%1\" ended after %2 of %3 bytes").arg(m_localPath).arg(m_folderBase).arg(m_fileSize));
        // And where it was shown: a folder that could not be made (or went) holds none of it.
        if (ok && !QFileInfo(m_localPath).isDir())
            ok = Fail(QStringLiteral("the folder \"%1\" is not there").arg(m_localPath));
        // Each entry's bytes were kept as it closed; its name, and the folders made for it, now.
        if (ok && !PlainFiles::KeepFolder(m_localPath, false))
            ok = Fail(QStringLiteral("cannot keep the folder \"%1\": %2").arg(m_localPath, PlainFiles::LastError()));
    } else if (m_fd < 0) {
        ok = Fail(QStringLiteral("nothing of \"%1\" was received").arg(m_localPath));
    } else {
        const bool bodyKept = KeepBody();
        CloseFile();
        // A body short of the file stays for a later resume instead of passing for the file.
        QString named;
        if (!bodyKept)
            ok = false;
        else if (m_done != m_fileSize)
            ok = Fail(QStringLiteral("\"%1\" ended after %2 of %3 bytes").arg(m_localPath).arg(m_done).arg(m_fileSize));
        else
            ok = NameBody(m_localPath, m_replaceAllowed, &named);
        // What appeared at the place meanwhile stays: the file is where it went.
        if (ok && named != m_localPath) {
            m_localPath = named;
            m_savePath = named;
        }
        if (ok)
            PlainFiles::KeepName(m_localPath);
        if (ok)
            m_fileName = QFileInfo(m_localPath).fileName();
    }
    m_finishedWell = ok;
    if (ok && HasOwner())
        PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_RECV_DONE, m_recvId);
    return ok;
}

void CFileItem::ReportSpeed(bool sending, uint64_t progressBytes) {
    if (IsPicture())
        return;
    const int side = sending ? 1 : 0;
    m_reportId = int32_t(sending ? m_sendId : m_recvId);
    {
        std::lock_guard lock(m_progressLock);
        m_reportSide = side;
    }
    m_speedProgress = progressBytes;
    const int64_t now = m_clock();
    // The speed counts from the first data: the time the offer waited for an answer is no part of it.
    if (!m_speedStarted) {
        m_speedStarted = true;
        m_speedSampleTime = now;
        m_speedSampleBytes = m_done;
        return;
    }
    const int64_t elapsed = now - m_speedSampleTime;
    if (elapsed < 1)
        return;
    if (m_done == m_speedSampleBytes)
        return;
    uint64_t speed = 0;
    if (m_done >= m_speedSampleBytes)
        speed = (m_done - m_speedSampleBytes) / uint64_t(elapsed);
    else
        m_speedSampleBytes = m_done;
    // A figure this high comes from a clock step, not from the network.
    if (speed > 0x40000000)
        return;
    m_lastSpeed = speed;
    SetSpeedText(SpeedLine(speed, progressBytes), side);
    if (HasOwner())
        PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_SPEED, uint32_t(m_reportId));
    m_speedSampleBytes = m_done;
    m_speedSampleTime = now;
}

void CFileItem::ReportStill(bool sending) {
    if (IsPicture() || !m_speedStarted || m_lastSpeed == 0 || m_clock() - m_speedSampleTime < 2)
        return;
    m_lastSpeed = 0;
    const int side = sending ? 1 : 0;
    m_reportId = int32_t(sending ? m_sendId : m_recvId);
    SetSpeedText(SpeedLine(0, m_speedProgress), side);
    if (HasOwner())
        PostTransferReport(weak_from_this().lock(), WM_APP_EVENT, FILE_EVENT_SPEED, uint32_t(m_reportId));
}

int CFileItemArray::Find(uint32_t CFileItem::*id, uint32_t value, FileItemRef& item) const {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if ((**it).*id == value) {
            item = *it;
            return 1;
        }
    return 0;
}

int CFileItemArray::Remove(uint32_t CFileItem::*id, uint32_t value) {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if ((**it).*id == value) {
            (*it)->CloseFile();
            m_items.erase(std::next(it).base());
            return 1;
        }
    return 0;
}

int CFileItemArray::FindBySendId(uint32_t id, FileItemRef& item) const {
    return Find(&CFileItem::m_sendId, id, item);
}

int CFileItemArray::FindByRecvId(uint32_t id, FileItemRef& item) const {
    return Find(&CFileItem::m_recvId, id, item);
}

int CFileItemArray::RemoveBySendId(uint32_t id) {
    return Remove(&CFileItem::m_sendId, id);
}

int CFileItemArray::RemoveByRecvId(uint32_t id) {
    return Remove(&CFileItem::m_recvId, id);
}
