#pragma once

// The program's log: time-stamped lines appended to a daily file under the data folder's
// "logs/", "<data folder>logs/<program title><name part><yyyy-MM-dd>.log". Each entry is
// "[yyyy-MM-dd HH:mm:ss] text" followed by CR LF, in GBK (code page 936). A file past the size
// limit is set aside as "<file>.HH-mm-ss.bak" on the next write and started anew.
//
// Any thread may write. All writers of the process share one lock and hold an exclusive lock on
// the file while they append or rotate, so lines are never lost or interleaved, also between two
// objects (or two programs) writing the same file.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

class CLogFile {
public:
    static constexpr uint64_t kSizeLimit = 1048576;
    static constexpr int kThreshold = 4;

    CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // 1 when the line was written; 0 when the level is above the threshold or the file failed
    // (the reason is kept as the last error).
    int Write(const QString& text, int level);
    // 1 when a file or folder is at the path; 0 with a last error otherwise.
    int FileExists(const QString& path);
    void SetLastError(const QString& text);
    QString GetLastError() const;

    // The file an entry written at that time goes to.
    QString GetFilePath(const QDateTime& when) const;
    // Tests give their own clock (the default is the local time) and size limit.
    void SetClock(std::function<QDateTime()> clock);
    void SetSizeLimit(uint64_t bytes);

private:
    mutable std::mutex m_errorMutex;
    QString m_lastError;
    uint64_t m_sizeLimit = kSizeLimit;
    int m_threshold = kThreshold;
    QString m_namePart;
    std::function<QDateTime()> m_clock;
};
