#pragma once

// The user database's per-text writes (history rows and the recent-contacts list) on a thread of
// their own with a connection of their own, so that a text sent or received never waits for the
// disk on the UI thread. Writes are committed in the order queued, together: a write that finds
// the thread idle waits the gathering time for those that follow it (texts of a burst), and all
// of them go in one transaction; writes queued while a commit runs share the next one. So a peer
// that sends texts on and on costs the disk a few commits a second, not one per text.
//
// Nothing queued may be missed by a reader: whoever uses the database through another connection
// calls Flush first, which returns once everything queued before it is on disk (or has failed),
// bounded by a time-out. The application hooks Flush into its own connection, so every
// statement it runs, reads and writes alike, finds the writes queued before it.
//
// A write the disk refuses is logged, like a failed statement on the UI connection, and counted;
// a failed batch is retried one write at a time, so one bad row never takes the others with it.

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CLogFile;
class QThread;
struct QNPendingNotice;
class HistoryWriterThread;
struct HistoryWriteJob;

class HistoryWriter {
public:
    static constexpr std::chrono::milliseconds kFlushTimeout{5000};
    static constexpr std::chrono::milliseconds kGatherTime{200};

    // Failures are logged to log (the program's log when null).
    explicit HistoryWriter(CLogFile* log = nullptr);
    // Flushes and ends the thread, both bounded.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // A row of "Hist<uid>" in the database file at path (the table is made when missing).
    void AddHistory(const QString& path, int uid, int submit, const QString& time, const QString& html);

    // What became of a received text's row once its batch ended.
    enum class Kept { Stored, AlreadyKept, Failed };
    struct ReceivedText {
        uint32_t sender = 0;
        uint32_t serial = 0;
        qint64 textHash = 0;
    };
    // A row whose outcome turned: the newest row of that submit holding exactly `was` takes html in
    // its place (its position and time stay); html is added as a row of its own when none holds it.
    void ReplaceHistory(const QString& path, int uid, int submit, const QString& was, const QString& html);

    // A received text's row with its key: stored unless a row with that key is kept already.
    // done runs on the writer's thread once the batch is committed (or has failed), so that the
    // text is acknowledged only when it is on disk.
    void AddReceived(const QString& path, int uid, const QString& time, const QString& html, const ReceivedText& key,
                     std::function<void(Kept)> done);
    // The same, told the ID of the row added as well (0 unless Stored).
    void AddReceivedRow(const QString& path, int uid, const QString& time, const QString& html,
                        const ReceivedText& key, std::function<void(Kept, qint64 rowId)> done);
    // A row without a key (AddHistory), told on the writer's thread the ID of the row once the
    // batch is committed (Stored), or that it failed.
    void AddHistoryRow(const QString& path, int uid, int submit, const QString& time, const QString& html,
                       std::function<void(Kept, qint64 rowId)> done);
    // A notice kept until the person sees or answers it: stored unless one with its key is kept
    // already; done runs on the writer's thread once the batch ended, as for a received text.
    void AddNotice(const QString& path, const QNPendingNotice& notice, std::function<void(Kept)> done);
    // The person saw the notices of a conversation (kind and peer; with a sender and serial, that
    // one only), or a notice is forgotten so that the server's next offer of it counts as new.
    void NoticesSeen(const QString& path, const QNPendingNotice& which);
    void ForgetNotice(const QString& path, const QNPendingNotice& which);
    // The recent contacts, oldest first, as CQNSQLite::SaveRecent stores them.
    void SaveRecent(const QString& path, const QList<int>& uids);

    // How long a write that finds the thread idle waits for more before they are committed (0: at
    // once); for the writes queued after the call.
    void SetGatherTime(std::chrono::milliseconds gather);
    // Waits until every write queued before the call is committed or has failed, at most the
    // time-out; false (logged) when the time-out passed first. Returns at once when nothing waits;
    // what is gathering is committed now, not at the end of its gathering time.
    bool Flush(std::chrono::milliseconds timeout = kFlushTimeout);
    bool HasPending() const;
    // Flushes, then ends the thread and closes its connection (bounded); a later write starts it
    // again. Sign-out and quit call it, so that the file is closed before the program goes.
    void Stop();

    // Writes the disk refused since the start (each logged).
    int Failures() const;
    // Transactions committed since the start.
    int Commits() const;
    // Writes queued since the start.
    uint64_t Queued() const;

    // What the thread and its owner share; public for the thread's use only.
    struct Progress;

private:
    void Queue(std::unique_ptr<HistoryWriteJob> job);

    CLogFile* m_log;
    // Shared with the thread, which may outlive this object when it was abandoned at the end.
    std::shared_ptr<Progress> m_progress;
    QThread* m_thread = nullptr;
    HistoryWriterThread* m_worker = nullptr;
};
