#pragma once

// Files written whole or not at all. The bytes go to a temporary file beside the target, and
// commit() renames it over the target only when every write succeeded and the file on disk has
// exactly the bytes written; otherwise the temporary file is removed and the old target stays
// as it was. A full disk or a file-size limit shows as a failed commit, never as a target cut
// short (write(2) may store part of a buffer and only fail on the next call).
//
// commit() waits until the bytes are on disk. A large file hands its bytes to the disk as they
// are written, so that wait covers only the last few megabytes instead of the whole file.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace platform {

class AtomicFile {
public:
    // mode: the new file's permission bits (the umask still applies).
    explicit AtomicFile(QString path, mode_t mode = 0666);
    ~AtomicFile(); // an uncommitted file is cancelled
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    qint64 written() const { return m_written; }
    bool commit();
    void cancel();
    QString errorString() const { return m_error; }

private:
    void fail(const QString& what, int error);

    QString m_path;
    mode_t m_mode;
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
