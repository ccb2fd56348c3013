/*
 * Takes one temporary file through open, write and then commit or cancel, using raw descriptors.
 * m_fd tells whether it is open, m_temporary whether a name remains to be removed, and m_failed
 * blocks further writes until the next open. m_written counts the stored bytes; readBack uses it
 * as its limit and commit compares it with the real file size. Both commit and cancel leave the
 * descriptor and the name cleared, so the destructor then finds nothing to undo.
 */
#include "platform/atomic_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Written bytes are handed to the disk in steps of this size. Without it they would wait in the
// page cache and the fsync of commit would write them all at once, after the last byte.
constexpr qint64 kWritebackStep = 4ll * 1024 * 1024;

} // namespace

AtomicFile::AtomicFile(QString path, mode_t mode, Durability durability)
    : m_path(std::move(path)), m_mode(mode), m_durability(durability) {}

AtomicFile::~AtomicFile() {
    cancel();
}

// Keeps the first message, as later errors are often consequences. The errno value comes in as an
// argument, before building the text could change it.
void AtomicFile::fail(const QString& what, int error) {
    if (!m_failed)
        m_error = QStringLiteral("%1 %2: %3").arg(what, m_path, QString::fromLocal8Bit(std::strerror(error)));
    m_failed = true;
}

bool AtomicFile::open() {
    cancel();
    m_failed = false;
    m_error.clear();
    m_written = 0;
    m_handedToDisk = 0;
    const QByteArray target = QFile::encodeName(m_path);
    // O_EXCL with a fresh name: never writes through a file or link someone else put there.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The name stays in the target's directory because rename cannot move a file across file
        // systems.
        m_temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
        m_fd = ::open(m_temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, m_mode);
        if (m_fd >= 0)
            return true;
        // Only a name collision is worth another random name; other errors would most likely
        // repeat.
        if (errno != EEXIST)
            break;
    }
    fail(QStringLiteral("cannot create a file beside"), errno);
    // No file was created under this name, so it is dropped before cancel could unlink it.
    m_temporary.clear();
    return false;
}

bool AtomicFile::write(const char* data, qint64 size) {
    if (m_fd < 0 || m_failed) {
        m_failed = true;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("cannot write"), errno);
            return false;
        }
        // Without this case a write that stores nothing would loop forever.
        if (n == 0) {
            fail(QStringLiteral("cannot write"), ENOSPC);
            return false;
        }
        // A partial write continues with the rest: if 4096 of 10000 bytes were taken, 5904 remain.
        data += n;
        size -= n;
        m_written += n;
    }
    // Two writes of 3 MiB each start nothing after the first and hand over all 6 MiB after the
    // second.
    if (m_durability == Durability::OnDisk && m_written - m_handedToDisk >= kWritebackStep) {
        // Only starts the writing: errors and the wait for the disk stay with commit's fsync.
        ::sync_file_range(m_fd, m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_written;
    }
    return true;
}

QByteArray AtomicFile::readBack(qint64 offset, qint64 size) const {
    if (m_fd < 0 || offset < 0 || size <= 0 || offset + size > m_written)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        // pread uses its own offset, so the position at which write continues does not move.
        const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        done += n;
    }
    return bytes;
}

bool AtomicFile::commit() {
    if (m_fd < 0) {
        if (!m_failed)
            fail(QStringLiteral("not open:"), EBADF);
        return false;
    }
    struct stat st;
    // Runs before the rename so that the target name never points to bytes still waiting for the
    // disk. EINVAL is let through because fsync reports it for files that do not support syncing.
    if (!m_failed && m_durability == Durability::OnDisk && ::fsync(m_fd) != 0 && errno != EINVAL)
        fail(QStringLiteral("cannot flush"), errno);
    if (!m_failed && ::fstat(m_fd, &st) != 0)
        fail(QStringLiteral("cannot check"), errno);
    if (!m_failed && qint64(st.st_size) != m_written)
        fail(QStringLiteral("short file for"), EIO);
    const int fd = m_fd;
    // Cleared before close, so the descriptor is not closed a second time even when close reports
    // an error.
    m_fd = -1;
    if (::close(fd) != 0 && !m_failed)
        fail(QStringLiteral("cannot close"), errno);
    if (!m_failed && ::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        fail(QStringLiteral("cannot rename into"), errno);
    if (m_failed) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::cancel() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
}

bool writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, QString* error) {
    AtomicFile file(path, mode);
    // A failed step skips the later ones, and whatever temporary file remains is removed by the
    // destructor.
    const bool ok = file.open() && file.write(data) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace platform
