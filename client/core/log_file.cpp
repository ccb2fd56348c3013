/*
 * Appends time-stamped entries to a daily file and sets a file aside once it has grown past a
 * limit. Write does everything under one process-wide mutex: it builds the entry, opens and locks
 * the file through FileHandle, rotates it if needed and appends. The last error has its own mutex,
 * because Write reports failures while it holds the first one.
 */
#include "core/log_file.h"

#include "core/qn_utility_folders.h"
#include "platform/codepage.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every CLogFile: two objects may name the same file.
std::mutex g_logMutex;

const QString kOpenError = QStringLiteral("打开文件时出错!");
const QString kCreateError = QStringLiteral("创建文件时出错!");

// Owns one descriptor and the lock that goes with it. Copying is off, as two owners would close
// the same descriptor twice.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return m_fd; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd); // also drops the flock
        m_fd = -1;
    }
    // Opens for appending (creating when missing) and locks it against other programs. Another
    // program may have rotated the file between open and lock: then opens the new one.
    bool openLocked(const QByteArray& path) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            close();
            m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd < 0)
                return false;
            while (::flock(m_fd, LOCK_EX) != 0) {
                if (errno != EINTR)
                    return false;
            }
            // While this program waited for the lock, another may have renamed the file, and m_fd
            // would then point at the backup. Only when path still leads to the same inode and
            // device is the lock on the right file.
            struct stat opened, current;
            if (::fstat(m_fd, &opened) == 0 && ::stat(path.constData(), &current) == 0 &&
                opened.st_ino == current.st_ino && opened.st_dev == current.st_dev)
                return true;
        }
        return false;
    }
    bool writeAll(const QByteArray& bytes) {
        const char* p = bytes.constData();
        size_t left = static_cast<size_t>(bytes.size());
        while (left > 0) {
            // write may take only a part: of 100 bytes it may accept 60, and the next turn sends
            // the other 40.
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

} // namespace

CLogFile::CLogFile() : m_clock([] { return QDateTime::currentDateTime(); }) {}

void CLogFile::SetClock(std::function<QDateTime()> clock) {
    std::lock_guard lock(g_logMutex);
    // An empty function restores the local time. The clock runs with g_logMutex held, so it must
    // not call Write or the setters.
    m_clock = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

void CLogFile::SetSizeLimit(uint64_t bytes) {
    std::lock_guard lock(g_logMutex);
    m_sizeLimit = bytes;
}

void CLogFile::SetLastError(const QString& text) {
    std::lock_guard lock(m_errorMutex);
    m_lastError = text;
}

QString CLogFile::GetLastError() const {
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

int CLogFile::FileExists(const QString& path) {
    if (path.isEmpty()) {
        SetLastError(QStringLiteral("查找的文件名称为空!"));
        return 0;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        SetLastError(QStringLiteral("没有找到指定文件!"));
        return 0;
    }
    return 1;
}

QString CLogFile::GetFilePath(const QDateTime& when) const {
    return CQNUtility::GetDataFolder() + QStringLiteral("logs/") + CQNUtility::GetModuleTitle() + m_namePart +
           when.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

int CLogFile::Write(const QString& text, int level) {
    if (level > m_threshold)
        return 0;

    std::lock_guard lock(g_logMutex);
    // Read once, so the stamp, the file name and the backup name agree even at midnight.
    const QDateTime now = m_clock();
    const QByteArray entry = platform::toAnsi(QLatin1Char('[') + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                              QStringLiteral("] ") + text) +
                             QByteArrayLiteral("\r\n");

    const QString folder = CQNUtility::GetDataFolder() + QStringLiteral("logs");
    CQNUtility::CreateFolder(folder);
    CQNUtility::MakePrivate(folder);
    const QString path = GetFilePath(now);
    const QByteArray native = QFile::encodeName(path);
    // Must be asked before openLocked, which creates a missing file; it only picks the error text.
    const bool existed = FileExists(path) != 0;

    FileHandle file;
    if (!file.openLocked(native)) {
        SetLastError(existed ? kOpenError : kCreateError);
        return 0;
    }
    struct stat st;
    // The size is read under the file lock and before appending: a file of exactly the limit still
    // takes an entry, and the next write rotates it.
    if (::fstat(file.fd(), &st) == 0 && static_cast<uint64_t>(st.st_size) > m_sizeLimit) {
        const QByteArray backup = QFile::encodeName(path + QLatin1Char('.') + now.toString(QStringLiteral("HH-mm-ss")) +
                                                    QStringLiteral(".bak"));
        struct stat taken;
        // A backup of the same second is never overwritten: the entry then goes to the old
        // file, and a later write rotates it.
        if (::lstat(backup.constData(), &taken) != 0 && errno == ENOENT &&
            ::rename(native.constData(), backup.constData()) == 0) {
            // The old descriptor now belongs to the backup, so the path is opened and locked
            // afresh.
            if (!file.openLocked(native)) {
                SetLastError(kCreateError);
                return 0;
            }
        }
    }
    if (!file.writeAll(entry)) {
        SetLastError(kOpenError);
        return 0;
    }
    return 1;
}
