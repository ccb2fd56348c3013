#pragma once

// Files written whole or not at all. The bytes go to a temporary file beside the target, and
// commit() renames it over the target only when every write succeeded and the file on disk has
// exactly the bytes written; otherwise the temporary file is removed and the old target stays
// as it was. A full disk or a file-size limit shows as a failed commit, never as a target cut
// short (write(2) may store part of a buffer and only fail on the next call).
//
// By default commit() waits until the bytes are on disk, so that not even a power cut leaves the
// target empty or short; a large file hands its bytes to the disk as they are written, so that
// wait covers only the last few megabytes instead of the whole file. A file the user can fetch
// again (a received download) may leave the writing to the system instead, as file managers and
// browsers do: on a disk that other programs keep busy the wait for it lasts seconds, and the
// rename still never shows a partly written file to a running program.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace platform {

class AtomicFile {
public:
    enum class Durability {
        OnDisk,    // commit returns once the bytes are on the disk
        PageCache, // commit renames once every write succeeded; the system writes the bytes later
    };

    // mode: the new file's permission bits (the umask still applies).
    explicit AtomicFile(QString path, mode_t mode = 0666, Durability durability = Durability::OnDisk);
    ~AtomicFile(); // an uncommitted file is cancelled
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    qint64 written() const { return m_written; }
    // Bytes written so far, read back from the open file (empty when that fails or the file is
    // not open): what a caller no longer holds after handing it over.
    QByteArray readBack(qint64 offset, qint64 size) const;
    bool commit();
    void cancel();
    QString errorString() const { return m_error; }

private:
    void fail(const QString& what, int error);

    QString m_path;
    mode_t m_mode;
    Durability m_durability;
    QByteArray m_temporary;
    int m_fd = -1;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    bool m_failed = false;
    QString m_error;
};

// One call for a whole file; false (with the reason in error) when the old file was kept.
bool writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode = 0666, QString* error = nullptr);

} // namespace platform
