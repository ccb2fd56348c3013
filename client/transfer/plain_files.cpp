#include "transfer/plain_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlainFiles {

int Open(const QString& path, int flags, Links links) {
    const QByteArray local = QFile::encodeName(path);
    // Non-blocking so that a pipe put at the path cannot hold the thread before the check below.
    int extra = O_CLOEXEC | O_NONBLOCK;
    if (links == Links::Refuse)
        extra |= O_NOFOLLOW;
    const int fd = ::open(local.constData(), (flags & ~O_CREAT) | extra);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int Create(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(local.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlink(local.constData()) != 0)
            return -1;
    }
    return CreateNew(path);
}

int CreateNew(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, const char* data, size_t count, size_t* written) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += size_t(n);
    }
    if (written)
        *written = done;
    return done == count;
}

bool ReadAll(const QString& path, QByteArray& out, qint64 maxBytes) {
    const int fd = Open(path, O_RDONLY);
    if (fd < 0)
        return false;
    const int64_t length = Length(fd);
    bool ok = length >= 0 && length <= maxBytes;
    if (ok) {
        out.resize(length);
        ok = ::pread(fd, out.data(), size_t(length), 0) == length;
    }
    ::close(fd);
    return ok;
}

bool WriteNew(const QString& path, const QByteArray& bytes) {
    const int fd = Create(path);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, bytes.constData(), size_t(bytes.size()));
    return ::close(fd) == 0 && ok;
}

bool RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse in the rename itself: looked at first.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

bool IsPlainFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void KeepName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = QFile::encodeName(slash > 0 ? path.left(slash) : QStringLiteral("."));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

// fsync on a folder, fdatasync on a plain file (a folder's entries are metadata).
bool syncOpened(const QByteArray& local, bool folder) {
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                                                 (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool kept = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return kept;
}

} // namespace

bool KeepFile(const QString& path) {
    const int fd = Open(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool kept = ::fdatasync(fd) == 0;
    ::close(fd);
    KeepName(path);
    return kept;
}

bool KeepFolder(const QString& path, bool files) {
    bool kept = true;
    QDirIterator::IteratorFlags flags = QDirIterator::Subdirectories;
    const QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks |
                                  (files ? QDir::Files : QDir::Filters());
    for (QDirIterator it(path, filters, flags); it.hasNext();) {
        const QFileInfo entry = it.nextFileInfo();
        if (entry.isDir() || entry.isFile())
            kept = syncOpened(QFile::encodeName(entry.filePath()), entry.isDir()) && kept;
    }
    kept = syncOpened(QFile::encodeName(path), true) && kept;
    KeepName(path);
    return kept;
}

bool RemoveFileOrLink(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    return ::unlink(local.constData()) == 0;
}

int64_t Length(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

QString LastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace PlainFiles
