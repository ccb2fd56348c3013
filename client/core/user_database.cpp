/*
 * Holds the database connection of the current user and hands writes to a queueing writer. Each
 * write method goes through Get, which opens the file on demand, and passes m_path along with the
 * data. When the database cannot be opened, methods with a callback report Failed through it.
 * Statements on the connection flush the queue first, so they see the writes made before them.
 */
#include "core/user_database.h"

#include "core/log_file.h"
#include "core/qn_sqlite.h"

#include <utility>

// The parameter is already moved from when m_writer is built, so the log is taken from m_services,
// which must therefore be declared before m_writer.
UserDatabase::UserDatabase(Services services) : m_services(std::move(services)), m_writer(m_services.log) {
    // Every reader and writer on this connection comes after the writes queued before it.
    m_db.SetBeforeStatement([this] { m_writer.Flush(); });
}

void UserDatabase::Open() {
    const QString path = m_services.pathOf(m_services.uid());
    // A repeated accepted login must not open the file a second time.
    bool newFile = false;
    // The path follows the uid, so a change of user gets here even while the earlier file is open.
    if (!m_db.IsOpen() || path != m_path) {
        // Flushed while m_db and m_path still belong to the earlier file.
        Flush();
        CQNSQLite::Open(path, &m_db);
        m_path = path;
        newFile = m_db.IsOpen();
    }
    // Set before the callback, so that a callback using Get on an open database does not enter
    // Open again. The callback also runs after a failed or repeated open, with newFile false.
    m_opened = m_db.IsOpen();
    if (m_services.opened)
        m_services.opened(newFile);
}

// Without a positive uid the connection may come back closed, so callers check IsOpen. A failed
// open is tried again at the next call.
CppSQLite3DB& UserDatabase::Get() {
    if ((!m_opened || !m_db.IsOpen()) && m_services.uid() > 0)
        Open();
    return m_db;
}

void UserDatabase::AddHistory(int uid, int submit, const QString& time, const QString& html) {
    if (Get().IsOpen())
        m_writer.AddHistory(m_path, uid, submit, time, html);
    else
        CQNSQLite::AddHistory(uid, submit, time, html, &m_db); // logs the closed database
}

void UserDatabase::ReplaceHistory(int uid, int submit, const QString& was, const QString& html) {
    // There is no time to pass in the closed case, so an empty one goes to the call that logs.
    if (Get().IsOpen())
        m_writer.ReplaceHistory(m_path, uid, submit, was, html);
    else
        CQNSQLite::AddHistory(uid, submit, QString(), html, &m_db); // logs the closed database
}

void UserDatabase::AddReceived(int uid, const QString& time, const QString& html,
                               const HistoryWriter::ReceivedText& key, std::function<void(HistoryWriter::Kept)> done) {
    if (Get().IsOpen()) {
        // done has been moved away here, so the return must follow: the code below would test an
        // emptied function.
        m_writer.AddReceived(m_path, uid, time, html, key, std::move(done));
        return;
    }
    CQNSQLite::AddHistory(uid, 0, time, html, &m_db); // logs the closed database
    // Here done runs before the method returns, so a caller must be ready for its answer during
    // the call itself.
    if (done)
        done(HistoryWriter::Kept::Failed);
}

void UserDatabase::AddHistoryRow(int uid, int submit, const QString& time, const QString& html,
                                 std::function<void(HistoryWriter::Kept, qint64)> done) {
    if (Get().IsOpen()) {
        m_writer.AddHistoryRow(m_path, uid, submit, time, html, std::move(done));
        return;
    }
    CQNSQLite::AddHistory(uid, submit, time, html, &m_db); // logs the closed database
    // Row 0 goes with Failed, since no row was written.
    if (done)
        done(HistoryWriter::Kept::Failed, 0);
}

void UserDatabase::AddReceivedRow(int uid, const QString& time, const QString& html,
                                  const HistoryWriter::ReceivedText& key,
                                  std::function<void(HistoryWriter::Kept, qint64)> done) {
    if (Get().IsOpen()) {
        m_writer.AddReceivedRow(m_path, uid, time, html, key, std::move(done));
        return;
    }
    CQNSQLite::AddHistory(uid, 0, time, html, &m_db); // logs the closed database
    if (done)
        done(HistoryWriter::Kept::Failed, 0);
}

void UserDatabase::AddNotice(const QNPendingNotice& notice, std::function<void(HistoryWriter::Kept)> done) {
    if (Get().IsOpen()) {
        m_writer.AddNotice(m_path, notice, std::move(done));
        return;
    }
    m_db.GetLog().Write(QStringLiteral("A notice of kind %1 not kept: no database").arg(notice.kind),
                        CppSQLite3DB::kLogLevel);
    if (done)
        done(HistoryWriter::Kept::Failed);
}

void UserDatabase::NoticesSeen(const QNPendingNotice& which) {
    // With no open database nothing happens, and the caller is not told.
    if (Get().IsOpen())
        m_writer.NoticesSeen(m_path, which);
}

void UserDatabase::ForgetNotice(const QNPendingNotice& which) {
    if (Get().IsOpen())
        m_writer.ForgetNotice(m_path, which);
}

void UserDatabase::SaveRecent(const QList<int>& uids) {
    if (Get().IsOpen())
        m_writer.SaveRecent(m_path, uids);
    else
        CQNSQLite::SaveRecent(uids, &m_db);
}

void UserDatabase::Close() {
    // The writer stops before the connection closes, so that it is not left working on a closed
    // one. Any later call through Get opens the file again while the uid is positive.
    m_writer.Stop();
    if (m_opened)
        m_db.Close();
    m_opened = false;
}
