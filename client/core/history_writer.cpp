/*
 * Each write call packs its data into a job and posts it to a worker thread, which the first write
 * starts. The worker collects jobs until a timer, a posted commit or the thread's end closes the
 * batch, then stores them through its own connection, one run per database file, and tells each
 * row's callback the outcome. Both sides share one set of counters under a mutex: a flush notes
 * how many writes were queued, asks for a commit and sleeps until the done count reaches that
 * number.
 */
#include "core/history_writer.h"

#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/worker_thread.h"
#include "platform/event.h"
#include "platform/messages.h"

#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// One queued write; it travels to the thread with its message.
struct HistoryWriteJob : platform::MessagePayload {
    QString path;
    // A history row, or else the recent contacts.
    bool isRow = true;
    QNHistoryWrite row;
    QList<int> recent;
    // For a received text or a notice: told once its batch ended (with the row's ID when stored).
    std::function<void(HistoryWriter::Kept, qint64)> done;
};

// The mutex guards the four counters; gatherMs is atomic and read without it. Both counts of
// writes only grow, and done never passes queued, so their difference is what still waits.
struct HistoryWriter::Progress {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t queued = 0; // by the owner
    uint64_t done = 0;   // by the thread, once committed or failed
    int failures = 0;
    int commits = 0;
    std::atomic<int> gatherMs{int(HistoryWriter::kGatherTime.count())};
    platform::Event quit;
};

class HistoryWriterThread : public CWorkerObject {
public:
    // The base class is initialised before the members, so progress->quit is read before the
    // pointer is moved from. The worker's own share then keeps the event and the counters alive.
    explicit HistoryWriterThread(std::shared_ptr<HistoryWriter::Progress> progress)
        : CWorkerObject(progress->quit), m_progress(std::move(progress)) {}

protected:
    intptr_t OnThreadMessage(platform::Message& message) override {
        if (message.msg == WM_HISTORY_WRITE) {
            // The commit goes behind what is already queued, so that it takes all of it at once, and
            // after the gathering time behind what follows within it.
            if (m_taken == 0) {
                // Only the first write of a batch starts the timer and later ones leave it
                // running, so a steady stream cannot put the commit off. With 200 ms, writes
                // arriving at 0, 150 and 190 are committed together at about 200.
                const int gather = m_progress->gatherMs.load();
                if (gather > 0) {
                    if (!m_gather) {
                        // Made here and not in the constructor, because a QTimer has to be started
                        // in the thread it lives in and the constructor runs on the owner's.
                        m_gather = new QTimer(this);
                        m_gather->setSingleShot(true);
                        QObject::connect(m_gather, &QTimer::timeout, this, [this] { Commit(); });
                    }
                    m_gather->start(gather);
                } else {
                    platform::postMessage(this, WM_HISTORY_COMMIT);
                }
            }
            ++m_taken;
            if (auto job = message.takeObject<HistoryWriteJob>())
                m_batch.push_back(std::move(job));
        } else if (message.msg == WM_HISTORY_COMMIT) {
            Commit();
        }
        return 0;
    }
    void OnThreadStop() override {
        // Takes what was still gathering, so it has to come before the connection is closed.
        Commit();
        m_db.Close();
        m_path.clear();
    }

private:
    void Commit() {
        // A flush or the thread's end can arrive before the timer fires; the timer must not go off
        // later for a batch that is already gone.
        if (m_gather)
            m_gather->stop();
        // A flush's commit message may find its writes committed already. Nothing needs telling
        // then, since that earlier commit has advanced the done count.
        if (m_taken == 0)
            return;
        std::vector<std::unique_ptr<HistoryWriteJob>> batch;
        // The jobs now belong to this call and live until it returns, which the raw pointers in
        // the outcomes rely on.
        batch.swap(m_batch);
        int failed = 0;
        // Runs of writes to one file; a sign-in as another user switches files between runs.
        for (size_t begin = 0, end = 0; begin < batch.size(); begin = end) {
            // Only neighbours are joined, which keeps the queued order: paths A, A, B, A give the
            // runs [0,2), [2,3) and [3,4), not one run for A.
            end = begin;
            while (end < batch.size() && batch[end]->path == batch[begin]->path)
                ++end;
            failed += CommitRun(batch, begin, end);
        }
        {
            std::lock_guard lock(m_progress->mutex);
            // Advanced only after the callbacks have run, so a flush that returns true finds them
            // finished too. It also means a callback must not call Flush: this thread would wait
            // for itself until the time-out. Failed writes count as done.
            m_progress->done += m_taken;
            m_progress->failures += failed;
            // One for each batch, also when it spanned several files or was retried row by row.
            ++m_progress->commits;
        }
        m_taken = 0;
        m_progress->changed.notify_all();
    }

    // The writes [begin, end) to one file; the number that failed. Each received text is told
    // what became of it once the run's commit is over.
    int CommitRun(const std::vector<std::unique_ptr<HistoryWriteJob>>& batch, size_t begin, size_t end) {
        // Collected first and told afterwards, so no callback runs between the writes of a run.
        std::vector<Outcome> outcomes;
        const int failed = CommitRunRows(batch, begin, end, outcomes);
        for (const Outcome& o : outcomes)
            if (o.job->done)
                o.job->done(o.kept, o.rowId);
        return failed;
    }

    // Borrows the job from the batch held by Commit; it must not be kept beyond that call.
    struct Outcome {
        const HistoryWriteJob* job;
        HistoryWriter::Kept kept;
        qint64 rowId = 0;
    };
    // Expects a row that AddHistoryRows has already handled, as the row ID and the already-kept
    // mark are read from it.
    static Outcome OutcomeOf(const HistoryWriteJob* job, const QNHistoryWrite& row) {
        return {job, row.alreadyKept ? HistoryWriter::Kept::AlreadyKept : HistoryWriter::Kept::Stored, row.rowId};
    }

    int CommitRunRows(const std::vector<std::unique_ptr<HistoryWriteJob>>& batch, size_t begin, size_t end,
                      std::vector<Outcome>& outcomes) {
        using Kept = HistoryWriter::Kept;
        const QString& path = batch[begin]->path;
        // The connection stays open from batch to batch. A file that failed to open is tried again
        // on the next run, even when the path is the same.
        if (path != m_path || !m_db.IsOpen()) {
            m_db.Open(path.toUtf8());
            m_path = path;
        }
        QList<QNHistoryWrite> rows;
        // Runs parallel to rows, whose indexes differ from the batch's once lists are mixed in:
        // row, list, row, list gives two rows from batch[0] and batch[2], and the list of
        // batch[3].
        std::vector<const HistoryWriteJob*> rowJobs;
        const HistoryWriteJob* recent = nullptr;
        for (size_t i = begin; i < end; ++i) {
            if (batch[i]->isRow) {
                rows.append(batch[i]->row);
                rowJobs.push_back(batch[i].get());
            } else {
                recent = batch[i].get(); // each list replaces the one before
            }
        }
        if (!m_db.IsOpen()) {
            Log(QStringLiteral("HistoryWriter:%1 writes not stored, the database did not open:%2")
                    .arg(end - begin)
                    .arg(path));
            for (const HistoryWriteJob* job : rowJobs)
                outcomes.push_back({job, Kept::Failed});
            // Every write of the run counts as failed here, lists that a later one replaced
            // included.
            return static_cast<int>(end - begin);
        }
        int failed = 0;
        // One commit for the lot; when it fails, one at a time, so that one bad row loses only
        // itself.
        if (rows.isEmpty() || CQNSQLite::AddHistoryRows(rows, &m_db)) {
            // With no rows, as when only a contact list was queued, the loop does nothing and the
            // list is still saved below.
            for (qsizetype i = 0; i < rows.size(); ++i)
                outcomes.push_back(OutcomeOf(rowJobs[size_t(i)], rows[i]));
        } else {
            for (qsizetype i = 0; i < rows.size(); ++i) {
                // The outcome is read from this one-row list, not from rows[i], because this is
                // the copy the retry worked on.
                QList<QNHistoryWrite> one{rows[i]};
                if (!CQNSQLite::AddHistoryRows(one, &m_db)) {
                    ++failed;
                    outcomes.push_back({rowJobs[size_t(i)], Kept::Failed});
                    if (rows[i].op == QNHistoryWrite::Op::Row)
                        Log(QStringLiteral("HistoryWriter:row of Hist%1 at %2 not stored")
                                .arg(rows[i].uid)
                                .arg(rows[i].time));
                    else
                        Log(QStringLiteral("HistoryWriter:notice of kind %1 of %2 not stored")
                                .arg(rows[i].notice.kind)
                                .arg(rows[i].notice.peer));
                } else {
                    outcomes.push_back(OutcomeOf(rowJobs[size_t(i)], one[0]));
                }
            }
        }
        // Saved after the rows and apart from them, so a failure here leaves the stored rows in
        // place and adds just one to the count. Replaced lists are not written at all.
        if (recent && !CQNSQLite::SaveRecent(recent->recent, &m_db)) {
            ++failed;
            Log(QStringLiteral("HistoryWriter:recent contacts not stored"));
        }
        return failed;
    }

    void Log(const QString& line) { m_db.GetLog().Write(line, CppSQLite3DB::kLogLevel); }

    std::shared_ptr<HistoryWriter::Progress> m_progress;
    std::vector<std::unique_ptr<HistoryWriteJob>> m_batch;
    // Writes taken since the last commit (a message whose job went missing counts too, so that
    // a flush never waits for it).
    uint64_t m_taken = 0;
    QTimer* m_gather = nullptr;
    CppSQLite3DB m_db;
    QString m_path;
};

HistoryWriter::HistoryWriter(CLogFile* log) : m_log(log), m_progress(std::make_shared<Progress>()) {}

HistoryWriter::~HistoryWriter() {
    Stop();
}

// Passes an empty callback, so a failure shows only in the log and in Failures.
void HistoryWriter::AddHistory(const QString& path, int uid, int submit, const QString& time, const QString& html) {
    AddHistoryRow(path, uid, submit, time, html, {});
}

void HistoryWriter::AddHistoryRow(const QString& path, int uid, int submit, const QString& time,
                                  const QString& html, std::function<void(Kept, qint64)> done) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.uid = uid;
    job->row.submit = submit;
    job->row.time = time;
    job->row.html = html;
    job->done = std::move(done);
    Queue(std::move(job));
}

void HistoryWriter::ReplaceHistory(const QString& path, int uid, int submit, const QString& was, const QString& html) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.uid = uid;
    job->row.submit = submit;
    job->row.html = html;
    // The text to look for travels with the row. No time is set, so the job itself has none to
    // offer.
    job->row.replaces = was;
    Queue(std::move(job));
}

void HistoryWriter::AddReceived(const QString& path, int uid, const QString& time, const QString& html,
                                const ReceivedText& key, std::function<void(Kept)> done) {
    // The wrapper is never empty even when done is, hence the check inside it.
    AddReceivedRow(path, uid, time, html, key, [done = std::move(done)](Kept kept, qint64) {
        if (done)
            done(kept);
    });
}

void HistoryWriter::AddNotice(const QString& path, const QNPendingNotice& notice, std::function<void(Kept)> done) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.op = QNHistoryWrite::Op::Notice;
    job->row.notice = notice;
    job->done = [done = std::move(done)](Kept kept, qint64) {
        if (done)
            done(kept);
    };
    Queue(std::move(job));
}

void HistoryWriter::NoticesSeen(const QString& path, const QNPendingNotice& which) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.op = QNHistoryWrite::Op::NoticesSeen;
    job->row.notice = which;
    // No callback is set here or in ForgetNotice; the outcome is worked out all the same and then
    // dropped.
    Queue(std::move(job));
}

void HistoryWriter::ForgetNotice(const QString& path, const QNPendingNotice& which) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.op = QNHistoryWrite::Op::NoticeForgotten;
    job->row.notice = which;
    Queue(std::move(job));
}

void HistoryWriter::AddReceivedRow(const QString& path, int uid, const QString& time, const QString& html,
                                   const ReceivedText& key, std::function<void(Kept, qint64)> done) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    job->row.uid = uid;
    job->row.time = time;
    job->row.html = html;
    // Marks the row as one to be checked against its key, made of sender, serial and text hash; a
    // repeat ends as AlreadyKept, not as a second row.
    job->row.keyed = true;
    job->row.sender = key.sender;
    job->row.serial = key.serial;
    job->row.textHash = key.textHash;
    job->done = std::move(done);
    Queue(std::move(job));
}

void HistoryWriter::SaveRecent(const QString& path, const QList<int>& uids) {
    auto job = std::make_unique<HistoryWriteJob>();
    job->path = path;
    // Outcomes are gathered for rows only, so a callback set on such a job would not be called.
    job->isRow = false;
    job->recent = uids;
    Queue(std::move(job));
}

// The thread and worker pointers are used without a lock, so writes, Flush and Stop belong on the
// owner's thread.
void HistoryWriter::Queue(std::unique_ptr<HistoryWriteJob> job) {
    if (!m_thread) {
        m_worker = new HistoryWriterThread(m_progress);
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("HistoryWriter"));
        m_worker->moveToThread(m_thread);
        // The worker has no parent, which moveToThread requires, so it is deleted through this
        // connection when its thread finishes.
        QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start();
    }
    {
        std::lock_guard lock(m_progress->mutex);
        // Counted before posting; the other way round, the thread could finish the write first and
        // done would pass queued.
        ++m_progress->queued;
    }
    platform::postMessage(m_worker, WM_HISTORY_WRITE, 0, 0, std::move(job));
}

void HistoryWriter::SetGatherTime(std::chrono::milliseconds gather) {
    // Read when a batch begins, so a timer already running keeps its old time. Zero or less
    // commits without gathering.
    m_progress->gatherMs = int(gather.count());
}

bool HistoryWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_progress->mutex);
    // Fixed now, so writes queued during the wait do not prolong it.
    const uint64_t target = m_progress->queued;
    if (m_progress->done < target && m_worker) {
        // Behind every write queued so far: what gathers is committed now.
        lock.unlock();
        platform::postMessage(m_worker, WM_HISTORY_COMMIT);
        lock.lock();
    }
    // The condition is tested before sleeping, so a commit that ended while the lock was released
    // is not missed.
    if (m_progress->changed.wait_for(lock, timeout, [&] { return m_progress->done >= target; }))
        return true;
    // Taken while the lock is still held: a target of 7 with 5 done reports 2 writes.
    const uint64_t waiting = target - m_progress->done;
    lock.unlock();
    const QString line =
        QStringLiteral("HistoryWriter:%1 writes not committed within %2 ms").arg(waiting).arg(timeout.count());
    if (m_log) {
        m_log->Write(line, CppSQLite3DB::kLogLevel);
    } else {
        CLogFile log;
        log.Write(line, CppSQLite3DB::kLogLevel);
    }
    return false;
}

bool HistoryWriter::HasPending() const {
    std::lock_guard lock(m_progress->mutex);
    // Writes still gathering count as pending; failed ones do not.
    return m_progress->done < m_progress->queued;
}

void HistoryWriter::Stop() {
    if (!m_thread)
        return;
    Flush();
    // Has a name because its address is handed over below and must stay valid until the thread has
    // ended.
    CLogFile fallback;
    // The thread commits whatever is still queued before it ends.
    EndWorkerThread(m_thread, m_worker, m_progress->quit, QStringLiteral("HistoryWriter"), m_log ? m_log : &fallback);
    m_worker = nullptr;
}

int HistoryWriter::Failures() const {
    std::lock_guard lock(m_progress->mutex);
    // Brought up to date once per batch, so call Flush first for a settled figure.
    return m_progress->failures;
}

uint64_t HistoryWriter::Queued() const {
    std::lock_guard lock(m_progress->mutex);
    return m_progress->queued;
}

int HistoryWriter::Commits() const {
    std::lock_guard lock(m_progress->mutex);
    return m_progress->commits;
}
