#pragma once

// The signed-in user's database file and the writer thread its history rows and recent contacts
// go through. It opens on first use for whoever is signed in, and every statement on its
// connection first waits for the writes queued before it, so a reader always finds the rows
// added. The application owns one for the run and hands it to whatever reads or writes the file.

#include "core/cpp_sqlite3.h"
#include "core/history_writer.h"
#include "core/qn_sqlite.h"

#include <QList>
#include <QString>
#include <functional>

class CLogFile;

class UserDatabase {
public:
    struct Services {
        // The signed-in user's id; 0 (or less) while nobody is signed in.
        std::function<int()> uid;
        // The database file of that user.
        std::function<QString(int uid)> pathOf;
        // After every open: newFile is true when this open took a file that was not open before
        // (false when the file was kept, or the open failed). May be empty.
        std::function<void(bool newFile)> opened;
        // Where the writer logs what the disk refused.
        CLogFile* log = nullptr;
    };

    explicit UserDatabase(Services services);
    UserDatabase(const UserDatabase&) = delete;
    UserDatabase& operator=(const UserDatabase&) = delete;

    // Opens the signed-in user's file; a connection already open on that file is kept. A failed
    // open is not taken for an open database: the next use tries again.
    void Open();
    // The connection, opened first when it is not yet (or when it is to be reopened); before
    // anyone signed in it stays closed, as no file is that user's.
    CppSQLite3DB& Get();
    // The connection as it is, opened or not.
    CppSQLite3DB& Connection() { return m_db; }
    bool IsOpen() const { return m_db.IsOpen(); }
    // Whether the last open succeeded and no reopen was asked for since.
    bool IsMarkedOpen() const { return m_opened; }
    // The next Get opens the file again (a sign-in may have changed the user or the folder).
    void ReopenOnNextUse() { m_opened = false; }
    // The file of the connection, empty before the first open.
    const QString& Path() const { return m_path; }

    // A row of the history with a peer (submit 1 sent, 0 received), through the writer thread:
    // the caller never waits for the disk. Logged on a closed database.
    void AddHistory(int uid, int submit, const QString& time, const QString& html);
    // The newest row of that submit holding exactly `was` takes html in its place, through the
    // writer thread (HistoryWriter::ReplaceHistory); added as a row when none holds it.
    void ReplaceHistory(int uid, int submit, const QString& was, const QString& html);
    // A received text's row with its key, through the writer thread; done runs on the writer's
    // thread once it is on disk, was kept before, or failed (at once, Failed, on a closed
    // database).
    void AddReceived(int uid, const QString& time, const QString& html, const HistoryWriter::ReceivedText& key,
                     std::function<void(HistoryWriter::Kept)> done);
    // A row as AddHistory adds it, told on the writer's thread the ID of the row once it is on disk
    // (Failed and 0 at once on a closed database).
    void AddHistoryRow(int uid, int submit, const QString& time, const QString& html,
                       std::function<void(HistoryWriter::Kept, qint64 rowId)> done);
    // The same, told the ID of the row added as well.
    void AddReceivedRow(int uid, const QString& time, const QString& html, const HistoryWriter::ReceivedText& key,
                        std::function<void(HistoryWriter::Kept, qint64 rowId)> done);
    // A notice kept until the person sees or answers it, through the writer thread; done as for a
    // received text (Failed at once on a closed database).
    void AddNotice(const QNPendingNotice& notice, std::function<void(HistoryWriter::Kept)> done);
    // See HistoryWriter::NoticesSeen and ForgetNotice; nothing on a closed database.
    void NoticesSeen(const QNPendingNotice& which);
    void ForgetNotice(const QNPendingNotice& which);
    // The recent contacts, oldest first, through the writer thread.
    void SaveRecent(const QList<int>& uids);
    // Waits (bounded) until the writer has committed what was queued; before the file goes to
    // someone else (a new instance, another user's sign-in, the end of the program).
    void Flush() { m_writer.Flush(); }
    // Ends the writer (what it holds reaches the file first) and closes the connection.
    void Close();
    HistoryWriter& Writer() { return m_writer; }

private:
    Services m_services;
    // Declared before the connection it serves, so that it outlives it.
    HistoryWriter m_writer;
    CppSQLite3DB m_db;
    QString m_path;
    bool m_opened = false;
};
