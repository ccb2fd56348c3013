/*
 * Keeps the client's local data in SQLite: the organisation, groups, recent contacts, note places,
 * link counts, parameters, message history and pending notices. Open creates or upgrades the fixed
 * tables, while the history and notice tables are made when they are first needed. The loads run
 * under a guard that logs a wrapper exception and leaves the result at its default or partly
 * filled. Writes that must stand or fall together go through one transaction helper. The
 * connection is passed into each call, and a null one means that nothing is done.
 */
#include "core/qn_sqlite.h"

#include "core/cust_record.h"
#include "core/note_record.h"
#include "core/record_arrays.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <limits>
#include <sqlite3.h>

#include <unistd.h>

namespace {

// SQLite cannot bind a table name as a parameter, so the name is built as text from a fixed prefix
// and a number: "Hist" and 42 give Hist42.
QByteArray historyTable(const char* prefix, int id) {
    return QByteArray(prefix) + QByteArray::number(id);
}

QByteArray createHistory(const QByteArray& table) {
    return QByteArray(QNSchema::kHistory).replace("%s", table);
}

// The operations run on the UI thread; a misuse or step failure of the wrapper must not end the
// program there, so it is logged and the operation ends.
template <class F> void guarded(CppSQLite3DB* db, const char* what, F&& body) {
    // Only wrapper exceptions are caught, and an error code that Execute returns is not seen here.
    // Whatever the body had already stored in its captured variables stays, so callers set their
    // defaults before the call. Guards may be nested: the inner one swallows the exception and the
    // outer body goes on.
    try {
        body();
    } catch (const CppSQLite3Exception& e) {
        db->GetLog().Write(QStringLiteral("%1:%2:%3")
                               .arg(QLatin1String(what))
                               .arg(e.GetErrorCode())
                               .arg(QLatin1String(e.GetErrorMessage() ? e.GetErrorMessage() : "")),
                           CppSQLite3DB::kLogLevel);
    }
}

// The NOTE table of older clients had 8 columns; their note places are given up.
void dropOldNoteTable(CppSQLite3DB* db) {
    if (!db->HasTable(QStringLiteral("NOTE")))
        return;
    // The column count is the only sign of the old layout, so the query is made just to read it.
    // It must be finished before the drop, because SQLite refuses to drop a table while a select
    // on it is open.
    CppSQLite3Query q = db->Query("select * from 'NOTE';");
    const int columns = q.GetColumnCount();
    q.Finish();
    if (columns == 8)
        db->Execute("drop table NOTE;");
}

void createIfMissing(CppSQLite3DB* db, const char* table, const char* statement) {
    // A table that exists is left as it is, whatever its columns are; the layouts that need
    // replacing are handled by dropOldNoteTable and by the USER check in Open.
    if (!db->HasTable(QLatin1String(table)))
        db->Execute(statement);
}

// Runs the writes between begin and commit; the first failing statement rolls everything back.
template <class F> bool inTransaction(CppSQLite3DB* db, const char* what, F&& writes) {
    // Remembers whether there is a transaction to undo. If begin itself fails, a rollback would
    // have nothing of ours to end.
    bool begun = false;
    try {
        if (db->Execute("begin transaction;") != 0)
            return false;
        begun = true;
        // The commit is reached only when the writes report success. A false from the writes, a
        // failed commit and an exception all end at the rollback below, so no transaction is left
        // open for the next caller.
        if (writes() && db->Execute("commit transaction;") == 0)
            return true;
    } catch (const CppSQLite3Exception& e) {
        db->GetLog().Write(QStringLiteral("%1:%2").arg(QLatin1String(what)).arg(e.GetErrorCode()),
                           CppSQLite3DB::kLogLevel);
    }
    if (begun && db->IsOpen()) {
        // A failing rollback must not escape either; the caller learns of the failure from the
        // false result.
        try {
            db->Execute("rollback transaction;");
        } catch (const CppSQLite3Exception&) {
        }
    }
    return false;
}

// Whether RECENT already holds exactly the rows a rewrite of these ids (most recent first) would
// leave: emptied, the table numbers its rows from 1 again, oldest first. A conversation's texts
// touch a contact that is already the most recent one, and rewriting the same rows would cost a
// commit to disk for each text.
bool holdsRecentRows(CppSQLite3DB* db, const QList<int>& newestFirst) {
    bool same = true;
    qsizetype rows = 0;
    try {
        // For the ids 7, 5, 9, newest first, the expected rows are (1,9), (2,5) and (3,7): row i
        // is compared with the list read from its end. The test of i against the size must stay
        // ahead of the index. The column types are tested because SQLite would turn a null or a
        // text into a number and could report a false match.
        const int rc = db->ExecuteRows("select ID,UID from RECENT order by ID;", {}, [&](sqlite3_stmt* stmt) {
            const qsizetype i = rows++;
            same = same && i < newestFirst.size() && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER &&
                   sqlite3_column_type(stmt, 1) == SQLITE_INTEGER && sqlite3_column_int64(stmt, 0) == i + 1 &&
                   sqlite3_column_int64(stmt, 1) == newestFirst[newestFirst.size() - 1 - i];
        });
        // The row count is compared too, since a table that is shorter than the list would
        // otherwise pass as the same.
        return rc == 0 && same && rows == newestFirst.size();
    } catch (const CppSQLite3Exception&) {
        // A table that cannot be read counts as different. SaveRecent then tries the rewrite, and
        // a failure there is reported in the usual way.
        return false;
    }
}

QList<QNHistoryRow> readHistoryRows(CppSQLite3Query q) {
    QList<QNHistoryRow> rows;
    // The rows keep the order of the query, so the callers put "order by ID" into their
    // statements. Columns are fetched by name, which makes their position in the table
    // unimportant.
    while (!q.IsAtEnd()) {
        QNHistoryRow row;
        row.id = q.GetInt("ID");
        row.submit = q.GetInt("SUBMIT");
        row.time = q.GetText("UPDATETIME");
        row.content = q.GetText("CONTENT");
        rows.append(row);
        q.Next();
    }
    return rows;
}

} // namespace

void CQNSQLite::Open(const QString& path, CppSQLite3DB* db) {
    if (!db)
        return;
    // Writability is asked before the file is opened, because opening can create it and a new file
    // would then look like an existing one.
    const QByteArray utf8 = path.toUtf8();
    // A file that is missing or cannot be written counts as new: every table is attempted.
    const bool existing = ::access(utf8.constData(), W_OK) == 0;
    guarded(db, "Open", [&] {
        db->Open(utf8);
        // The tables come in two groups because the old NOTE table has to be dropped between them;
        // the second group then creates it again in the present layout.
        const struct {
            const char* table;
            const char* statement;
        } first[] = {{"UNIT", QNSchema::kUnit},
                     {"DEPARTMENT", QNSchema::kDepartment},
                     {"USER", QNSchema::kUser},
                     {"GROUPCHAT", QNSchema::kGroupChat},
                     {"RECENT", QNSchema::kRecent}},
          second[] = {{"NOTE", QNSchema::kNote}, {"URL", QNSchema::kUrl}, {"SYS_PARA", QNSchema::kSysPara}};
        for (const auto& t : first)
            existing ? createIfMissing(db, t.table, t.statement) : (void)db->Execute(t.statement);
        dropOldNoteTable(db);
        for (const auto& t : second)
            existing ? createIfMissing(db, t.table, t.statement) : (void)db->Execute(t.statement);
        // A new file has just received the present USER layout and needs no upgrade.
        if (!existing)
            return;
        // A USER table without the presence columns is from an older client: it is made anew and
        // the unit's update time forgotten, so the next sign-in fetches the whole organisation.
        CppSQLite3Query q = db->Query("select * from sqlite_master where type='table' and name='USER';");
        // sqlite_master keeps the text of each CREATE TABLE statement, so the columns can be
        // recognised by searching it. All three names must be found; one missing is enough to make
        // the table anew.
        if (!q.IsAtEnd()) {
            const QString sql = q.GetText("sql");
            if (sql.contains(QLatin1String("T_STATE")) && sql.contains(QLatin1String("S_STATUS")) &&
                sql.contains(QLatin1String("S_AVATAR")))
                return;
        }
        // The select is ended before the schema changes, as SQLite does not drop a table while a
        // statement is still reading.
        q.Finish();
        db->Execute("DROP TABLE USER");
        db->Execute(QNSchema::kUser);
        // Deleting the row is what forgets the update time: LoadUnit then finds no row to read it
        // from.
        ClearTable(QStringLiteral("UNIT"), db);
    });
}

// The outputs are reset when the UNIT table is missing, but keep the caller's values when the
// table is empty or the read fails. A caller therefore has to initialise them.
void CQNSQLite::LoadUnit(QString& updateTime, int& userCount, int& userMax, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "LoadUnit", [&] {
        if (!db->HasTable(QStringLiteral("UNIT"))) {
            updateTime.clear();
            userCount = 0;
            userMax = 0;
            return;
        }
        CppSQLite3Query q = db->Query("select * from UNIT;");
        if (q.IsAtEnd())
            return;
        updateTime = q.GetText("DEPT_UPDATETIME");
        userCount = q.GetInt("USER_COUNT");
        userMax = q.GetInt("USER_MAX");
    });
}

// No connection, no table, no row and a failed read all give an empty name.
QString CQNSQLite::GetUnitName(CppSQLite3DB* db) {
    QString name;
    if (!db)
        return name;
    guarded(db, "GetUnitName", [&] {
        if (!db->HasTable(QStringLiteral("UNIT")))
            return;
        CppSQLite3Query q = db->Query("select * from UNIT;");
        if (!q.IsAtEnd())
            name = q.GetText("NAME");
    });
    return name;
}

// Merges the stored departments into the array. A record whose id is already there is kept as it
// is and not refreshed from the table.
void CQNSQLite::LoadDepartments(CppSQLite3DB* db, CDepartmentRecordArray& departments) {
    if (!db)
        return;
    guarded(db, "LoadDepartments", [&] {
        if (!db->HasTable(QStringLiteral("DEPARTMENT")))
            return;
        QSet<int> present;
        // New ids join this set as they are read, so an id that stands twice in the table still
        // gives one record, made from the row read first.
        for (const CDepartmentRecord* d : departments.Records())
            present.insert(d->GetId());
        CppSQLite3Query q = db->Query("select * from DEPARTMENT;");
        while (!q.IsAtEnd()) {
            const int id = q.GetInt("DEPT_ID");
            if (!present.contains(id)) {
                auto* d = new CDepartmentRecord;
                d->SetId(id);
                d->SetName(q.GetText("DEPT_NAME"));
                d->SetParentId(q.GetInt("DEPT_PARENT"));
                departments.Add(d);
                present.insert(id);
            }
            q.Next();
        }
    });
}

// Adds the stored users that the array does not hold yet; users already in it are not updated.
// With includeSelf at 0 the row of selfUid is left out, and with any other value selfUid has no
// effect.
void CQNSQLite::LoadUsers(CppSQLite3DB* db, CUserRecordArray& users, int includeSelf, int selfUid) {
    if (!db)
        return;
    guarded(db, "LoadUsers", [&] {
        if (!db->HasTable(QStringLiteral("USER")))
            return;
        QSet<int> present;
        for (const CUserRecord* u : users.Records())
            present.insert(u->GetUid());
        CppSQLite3Query q = db->Query("select * from USER;");
        while (!q.IsAtEnd()) {
            const int uid = q.GetInt("UID");
            if ((includeSelf || uid != selfUid) && !present.contains(uid)) {
                auto* u = new CUserRecord;
                u->SetUid(uid);
                u->SetName(q.GetText("USER_NAME"));
                u->SetDeptId(q.GetInt("DEPT_ID"));
                u->SetSex(q.GetInt("SEX"));
                u->SetTState(q.GetInt("T_STATE"));
                u->SetStatusText(q.GetText("S_STATUS"));
                u->SetAvatar(q.GetText("S_AVATAR"));
                // The online state is not among the columns read here, so a loaded user starts at
                // 0.
                u->SetOnlineState(0);
                users.Add(u);
                present.insert(uid);
            }
            q.Next();
        }
    });
}

// The UID column of GROUPCHAT holds the group's id. A group without a row keeps the alert mode
// that the record already has.
void CQNSQLite::GetGroupState(CGroupRecord& group, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "GetGroupState", [&] {
        CppSQLite3Query q = db->Query("select STATE from GROUPCHAT where UID=?;", {group.GetId()});
        if (!q.IsAtEnd())
            group.SetAlertMode(q.GetIntAt(0));
    });
}

void CQNSQLite::LoadGroupStates(CGroupRecordArray& groups, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "LoadGroupStates", [&] {
        // A table created at this point is empty, so there are no modes to read and the records
        // stay unchanged.
        if (!db->HasTable(QStringLiteral("GROUPCHAT"))) {
            db->Execute(QNSchema::kGroupChat);
            return;
        }
        // GetGroupState has its own guard, so a failed read for one group is logged and the next
        // group is still tried.
        for (CGroupRecord* g : groups.Records())
            GetGroupState(*g, db);
    });
}

void CQNSQLite::LoadRecent(QList<int>& uids, CppSQLite3DB* db) {
    if (!db)
        return;
    // Cleared before the read, so a failure leaves an empty or partial list and never the previous
    // contacts.
    uids.clear();
    guarded(db, "LoadRecent", [&] {
        createIfMissing(db, "RECENT", QNSchema::kRecent);
        // SaveRecent writes the oldest contact first, so the most recent one arrives at the end of
        // the list. SaveRecent expects the same order when the list is handed back.
        CppSQLite3Query q = db->Query("select * from RECENT;");
        while (!q.IsAtEnd()) {
            uids.append(q.GetInt("UID"));
            q.Next();
        }
    });
}

// Returns 1 when a stored place was read, 0 when the note has none, and -1 without a connection,
// without the table or after a failure.
int CQNSQLite::LoadNote(CNoteRecord& note, CppSQLite3DB* db) {
    if (!db)
        return -1;
    int result = -1;
    guarded(db, "LoadNote", [&] {
        if (!db->HasTable(QStringLiteral("NOTE")))
            return;
        CppSQLite3Query q = db->Query("select * from NOTE where QID=?;", {note.m_noteId});
        if (q.IsAtEnd()) {
            // A note without a stored place gets scale 2 and the no-placement mark; its rectangle
            // is not touched.
            note.m_scale = 2;
            note.m_noPlacement = 1;
            result = 0;
            return;
        }
        note.m_noteId = q.GetInt("QID");
        note.m_scale = q.GetInt("SCALE");
        // The right and bottom columns hold width and height, as the save writes them; the record
        // holds a rectangle, so that a note saved again keeps its size.
        note.m_left = q.GetInt("RECTLEFT");
        note.m_top = q.GetInt("RECTOP");
        // A stored left of 100 and a RECTRIGHT of 300 give a right edge of 400, and SaveNotePlace
        // writes 400 - 100 = 300 back.
        note.m_right = note.m_left + q.GetInt("RECTRIGHT");
        note.m_bottom = note.m_top + q.GetInt("RECTBOTTOM");
        note.m_noPlacement = 0;
        result = 1;
    });
    return result;
}

// Gives the ids of up to 18 links, the most used first, as in "12,7,30". Without the URL table the
// caller's string is left alone; with an empty table it becomes empty.
void CQNSQLite::GetTopUrls(QString& ids, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "GetTopUrls", [&] {
        if (!db->HasTable(QStringLiteral("URL")))
            return;
        QStringList list;
        CppSQLite3Query q = db->Query("select URL_ID from URL order by COUNT desc limit 18;");
        while (!q.IsAtEnd()) {
            list.append(QString::number(q.GetIntAt(0)));
            q.Next();
        }
        ids = list.join(QLatin1Char(','));
    });
}

int CQNSQLite::GetUserStatus(CppSQLite3DB* db) {
    if (!db)
        return -1;
    // Stays -1 when there is no such row or the read fails, which sets "never stored" apart from a
    // stored 0.
    int status = -1;
    guarded(db, "GetUserStatus", [&] {
        CppSQLite3Query q = db->Query("select PARA_VALUE from SYS_PARA where PARA_NAME='USER_STATUS';");
        if (!q.IsAtEnd()) {
            const char* v = q.GetValueAt(0);
            // A null value gives 0, and so does text that is not a number, because toInt() returns
            // 0 when it cannot convert.
            status = v ? QByteArray(v).trimmed().toInt() : 0;
        }
    });
    return status;
}

QString CQNSQLite::GetNewsTimestamp(CppSQLite3DB* db) {
    // "0" is the answer until a timestamp has been stored, and also when the read fails.
    QString value = QStringLiteral("0");
    if (!db)
        return value;
    guarded(db, "GetNewsTimestamp", [&] {
        CppSQLite3Query q = db->Query("select PARA_VALUE from SYS_PARA where PARA_NAME='NEWS_TIMESTAMP';");
        if (!q.IsAtEnd())
            value = q.GetTextAt(0);
    });
    return value;
}

// Counts the rows of one history table. An id without a history gets an empty table here, so that
// LoadHistory and SearchHistory, which query without asking whether the table exists, find one
// afterwards. A failure gives 0, the same as an empty history.
static int countTable(const QByteArray& table, CppSQLite3DB* db) {
    int count = 0;
    guarded(db, "CountHistory", [&] {
        if (!db->HasTable(QString::fromLatin1(table))) {
            db->Execute(createHistory(table));
            return;
        }
        count = db->QueryInt("select count(*) from " + table);
    });
    return count;
}

int CQNSQLite::CountHistory(int uid, CppSQLite3DB* db) {
    return db ? countTable(historyTable("Hist", uid), db) : 0;
}

int CQNSQLite::CountGroupHistory(int groupId, CppSQLite3DB* db) {
    // The separate prefix keeps group 42 in GroupHist42, apart from person 42 in Hist42.
    return db ? countTable(historyTable("GroupHist", groupId), db) : 0;
}

QList<QNHistoryRow> CQNSQLite::LoadHistory(int uid, CppSQLite3DB* db) {
    QList<QNHistoryRow> rows;
    if (!db)
        return rows;
    guarded(db, "LoadHistory",
            [&] { rows = readHistoryRows(db->Query("select * from " + historyTable("Hist", uid) + " order by ID;")); });
    return rows;
}

// Both ends belong to the range: 10 to 20 gives up to 11 rows, fewer where ids are absent. A
// person without a history table gives an empty list with no error in the log.
QList<QNHistoryRow> CQNSQLite::LoadHistoryRange(int uid, qint64 first, qint64 last, CppSQLite3DB* db) {
    QList<QNHistoryRow> rows;
    if (!db)
        return rows;
    guarded(db, "LoadHistoryRange", [&] {
        if (db->HasTable(QString::fromLatin1(historyTable("Hist", uid))))
            rows = readHistoryRows(db->Query(
                "select * from " + historyTable("Hist", uid) + " where ID between ? and ? order by ID;", {first, last}));
    });
    return rows;
}

// Searches the content as it was stored, so letter case matters and any markup in it is searched
// as well. Matches come in the order of their ids.
QList<QNHistoryRow> CQNSQLite::SearchHistory(int uid, const QString& text, CppSQLite3DB* db) {
    QList<QNHistoryRow> rows;
    if (!db)
        return rows;
    guarded(db, "SearchHistory", [&] {
        // instr() compares bytes: no '%', '_' or escape character of the text has a meaning.
        rows = readHistoryRows(db->Query(
            "select * from " + historyTable("Hist", uid) + " where instr(CONTENT, ?) > 0 order by ID;", {text}));
    });
    return rows;
}

// Deleting before the insert keeps UNIT at a single row, which LoadUnit and GetUnitName depend on
// because they read just the first one.
void CQNSQLite::SaveUnit(const QString& name, const QString& updateTime, int userCount, int userMax, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "SaveUnit", [&] {
        if (db->HasTable(QStringLiteral("UNIT")))
            db->Execute("delete from UNIT ");
        else
            db->Execute(QNSchema::kUnit);
        db->Execute("INSERT INTO UNIT(NAME,DEPT_UPDATETIME,USER_COUNT,USER_MAX) VALUES(?,?,?,?);",
                    {name, updateTime, userCount, userMax});
    });
}

// Empties a table and returns 0 on success. It has no guard of its own, so it is called from
// inside guarded() or inTransaction(), which catch what Execute throws.
int CQNSQLite::ClearTable(const QString& table, CppSQLite3DB* db) {
    if (!db)
        return 0;
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    // The name becomes part of the statement, so it may hold only letters, digits and underscores.
    // A refused name returns 1, which makes a surrounding transaction roll back.
    if (!plainName.match(table).hasMatch()) {
        db->GetLog().Write(QStringLiteral("ClearTable:refused table name:") + table, CppSQLite3DB::kLogLevel);
        return 1;
    }
    return db->Execute("delete from " + table.toUtf8() + " ");
}

// Returns the code of Execute, where 0 is success; SaveOrganisation stops at the first other
// value.
int CQNSQLite::AddDepartment(int id, const QString& name, int parentId, CppSQLite3DB* db) {
    if (!db)
        return 0;
    return db->Execute("INSERT INTO DEPARTMENT(DEPT_ID,DEPT_NAME,DEPT_PARENT) VALUES(?,?,?);", {id, name, parentId});
}

int CQNSQLite::AddUser(int uid, const QString& name, int deptId, int sex, int tState, const QString& status,
                       const QString& avatar, CppSQLite3DB* db) {
    if (!db)
        return 0;
    return db->Execute("INSERT INTO USER(UID,USER_NAME,DEPT_ID,SEX,T_STATE,S_STATUS,S_AVATAR) VALUES(?,?,?,?,?,?,?);",
                       {uid, name, deptId, sex, tState, status, avatar});
}

// The uid comes last in the values because its placeholder stands last in the statement. An UPDATE
// that matches no row is a success for SQLite, so 0 does not prove that the user was in the table.
int CQNSQLite::UpdateUser(int uid, const QString& name, int deptId, int sex, int tState, const QString& status,
                          const QString& avatar, CppSQLite3DB* db) {
    if (!db)
        return 0;
    return db->Execute("UPDATE USER set USER_NAME=?,DEPT_ID=?,SEX=?,T_STATE=?,S_STATUS=?,S_AVATAR=? where  UID=?;",
                       {name, deptId, sex, tState, status, avatar, uid});
}

// A plain insert that does not look for an existing row. SetGroupState asks first, and SaveGroups
// empties the table beforehand.
int CQNSQLite::AddGroup(int groupId, const QString& name, int alertMode, CppSQLite3DB* db) {
    if (!db)
        return 0;
    return db->Execute("INSERT INTO GROUPCHAT(UID,GROUP_NAME,STATE) VALUES(?,?,?);", {groupId, name, alertMode});
}

void CQNSQLite::SetGroupState(const CGroupRecord& group, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "SetGroupState", [&] {
        CppSQLite3Query q = db->Query("select STATE from GROUPCHAT where UID=?;", {group.GetId()});
        const bool exists = !q.IsAtEnd();
        // The lookup is finished before the write, so that no read is still open on the table
        // being changed.
        q.Finish();
        // An existing row gets the new mode only; its stored group name is not updated.
        if (!exists)
            AddGroup(group.GetId(), group.GetName(), group.GetAlertMode(), db);
        else
            db->Execute("UPDATE GROUPCHAT set STATE=? where UID=?;", {group.GetAlertMode(), group.GetId()});
    });
}

// Replaces both tables in one transaction. If any insert fails, the rollback brings back the old
// departments as well as the old users, so the two always come from the same save.
bool CQNSQLite::SaveOrganisation(const CDepartmentRecordArray& departments, const CUserRecordArray& users,
                                 CppSQLite3DB* db) {
    if (!db)
        return false;
    return inTransaction(db, "SaveOrganisation", [&] {
        if (ClearTable(QStringLiteral("DEPARTMENT"), db) != 0)
            return false;
        for (const CDepartmentRecord* d : departments.Records()) {
            if (AddDepartment(d->GetId(), d->GetName(), d->GetParentId(), db) != 0)
                return false;
        }
        if (ClearTable(QStringLiteral("USER"), db) != 0)
            return false;
        for (const CUserRecord* u : users.Records()) {
            // The sex is stored as 0 or 1: a record for which IsSexZero() is false is written as
            // 1, whatever value it had.
            if (AddUser(u->GetUid(), u->GetName(), u->GetDeptId(), u->IsSexZero() ? 0 : 1, u->GetTState(),
                        u->GetStatusText(), u->GetAvatar(), db) != 0)
                return false;
        }
        return true;
    });
}

// Changes the records as well as the table: a mode set in memory is replaced by the stored one
// wherever the group already has a row. Use SetGroupState to store a changed mode.
bool CQNSQLite::SaveGroups(CGroupRecordArray& groups, CppSQLite3DB* db) {
    if (!db)
        return false;
    // Each new group record takes over the alert mode stored for its id.
    LoadGroupStates(groups, db);
    // The modes have to be loaded before this point, because the first step of the rewrite deletes
    // the rows that hold them.
    return inTransaction(db, "SaveGroups", [&] {
        if (ClearTable(QStringLiteral("GROUPCHAT"), db) != 0)
            return false;
        for (const CGroupRecord* g : groups.Records()) {
            if (AddGroup(g->GetId(), g->GetName(), g->GetAlertMode(), db) != 0)
                return false;
        }
        return true;
    });
}

bool CQNSQLite::SaveRecent(const QList<int>& uids, CppSQLite3DB* db) {
    if (!db)
        return false;
    // The most recent first, each once, at most kRecentLimit of them.
    QList<int> keep;
    // The input has the newest contact last, so it is read backwards and the latest mention of an
    // id wins: 5, 9, 5, 7 becomes 7, 5, 9 if the limit allows three.
    for (qsizetype i = uids.size() - 1; i >= 0 && keep.size() < kRecentLimit; --i) {
        if (!keep.contains(uids[i]))
            keep.append(uids[i]);
    }
    // An unchanged list counts as saved and causes no write.
    if (holdsRecentRows(db, keep))
        return true;
    return inTransaction(db, "SaveRecent", [&] {
        if (ClearTable(QStringLiteral("RECENT"), db) != 0)
            return false;
        // Written back to front, so 7, 5, 9 is inserted as 9, 5, 7. This gives LoadRecent its
        // order and holdsRecentRows its numbering.
        for (qsizetype i = keep.size() - 1; i >= 0; --i) {
            if (db->Execute("INSERT INTO RECENT(UID) VALUES(?);", {keep[i]}) != 0)
                return false;
        }
        return true;
    });
}

// Adds a row without looking for an earlier one; SaveNotePlace makes that check. The arguments are
// edges, while the columns take a width and a height.
void CQNSQLite::SaveNote(int noteId, int left, int top, int right, int bottom, int scale, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "SaveNote", [&] {
        // RECTRIGHT stands before RECTOP in the column list, so the values run left, width, top,
        // height.
        db->Execute("INSERT INTO NOTE(QID,SCALE,RECTLEFT,RECTRIGHT,RECTOP,RECTBOTTOM) VALUES(?,?,?,?,?,?);",
                    {noteId, scale, left, right - left, top, bottom - top});
    });
}

void CQNSQLite::SaveNotePlace(const CNoteRecord& note, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "SaveNotePlace", [&] {
        // The table is checked here as well as in Open, so a place can be saved even if the old or
        // no NOTE table is found. The drop must come first, or the create would see the old table
        // and do nothing.
        dropOldNoteTable(db);
        createIfMissing(db, "NOTE", QNSchema::kNote);
        CppSQLite3Query q = db->Query("select ID from NOTE where QID=?;", {note.m_noteId});
        const bool exists = !q.IsAtEnd();
        q.Finish();
        if (!exists) {
            SaveNote(note.m_noteId, note.m_left, note.m_top, note.m_right, note.m_bottom, note.m_scale, db);
            return;
        }
        // Takes the same differences as SaveNote, since LoadNote adds left and top again for both
        // kinds of row.
        db->Execute("UPDATE NOTE set SCALE=?,RECTLEFT=?,RECTRIGHT=?,RECTOP=?,RECTBOTTOM=? where QID=?;",
                    {note.m_scale, note.m_left, note.m_right - note.m_left, note.m_top, note.m_bottom - note.m_top,
                     note.m_noteId});
    });
}

void CQNSQLite::CountUrlUse(int urlId, CppSQLite3DB* db) {
    if (!db)
        return;
    guarded(db, "CountUrlUse", [&] {
        if (!db->HasTable(QStringLiteral("URL"))) {
            // This first use is not counted.
            db->Execute(QNSchema::kUrl);
            return;
        }
        CppSQLite3Query q = db->Query("select URL_ID from URL where URL_ID=?;", {urlId});
        const bool exists = !q.IsAtEnd();
        q.Finish();
        // The first counted use creates the row with 1 and later uses add 1, so three counted uses
        // give 3.
        if (!exists)
            db->Execute("INSERT INTO URL(URL_ID,COUNT) VALUES(?,?);", {urlId, 1});
        else
            db->Execute("UPDATE URL SET COUNT = COUNT + ? where URL_ID=?;", {1, urlId});
    });
}

namespace {

// Looks before it writes, so that each name keeps one row; the getters read only the first row
// they find. The value and the name change places between the two statements, following their
// placeholders.
void setParameter(const char* name, const QString& value, CppSQLite3DB* db) {
    guarded(db, "SetParameter", [&] {
        CppSQLite3Query q = db->Query("select PARA_VALUE from SYS_PARA where PARA_NAME=?;", {name});
        const bool exists = !q.IsAtEnd();
        q.Finish();
        if (!exists)
            db->Execute("INSERT INTO SYS_PARA(PARA_NAME,PARA_VALUE) VALUES(?,?);", {name, value});
        else
            db->Execute("UPDATE SYS_PARA SET PARA_VALUE=? where PARA_NAME=?;", {value, name});
    });
}

} // namespace

void CQNSQLite::SetUserStatus(int status, CppSQLite3DB* db) {
    // Stored as decimal text, which GetUserStatus turns back into a number.
    if (db)
        setParameter("USER_STATUS", QString::number(status), db);
}

void CQNSQLite::SetNewsTimestamp(const QString& timestamp, CppSQLite3DB* db) {
    if (db)
        setParameter("NEWS_TIMESTAMP", timestamp, db);
}

// Appends one message and returns 0 on success. The person's table is created with the first
// message. AddHistoryRows calls this inside its transaction and rolls back on any other result.
int CQNSQLite::AddHistory(int uid, int submit, const QString& time, const QString& html, CppSQLite3DB* db) {
    if (!db)
        return 0;
    // A misuse (no connection) is no success either: the writer's retry counts on the result.
    int rc = -1;
    guarded(db, "AddHistory", [&] {
        const QByteArray table = historyTable("Hist", uid);
        if (!db->HasTable(QString::fromLatin1(table)))
            db->Execute(createHistory(table));
        // If this throws, the guard swallows the exception and rc keeps its -1, so the failure
        // still reaches the caller.
        rc = db->Execute("INSERT INTO " + table + "(SUBMIT,UPDATETIME,CONTENT) VALUES(?,?,?);", {submit, time, html});
    });
    return rc;
}

namespace {

// One pending notice's write inside AddHistoryRows' transaction; false when a statement failed.
bool writeNotice(QNHistoryWrite& row, CppSQLite3DB* db) {
    const QNPendingNotice& n = row.notice;
    // The table is created by the first notice to be kept, inside the running transaction, so a
    // rollback removes it again.
    if (!db->HasTable(QStringLiteral("PENDING_NOTICE"))) {
        // Nothing to mark or drop in a file that never kept one.
        if (row.op != QNHistoryWrite::Op::Notice)
            return true;
        if (db->Execute(QNSchema::kPendingNotice) != 0)
            return false;
    }
    switch (row.op) {
    case QNHistoryWrite::Op::Notice:
        if (db->Execute("INSERT OR IGNORE INTO PENDING_NOTICE(KIND,SENDER,SERIAL,TEXTHASH,PEER,UPDATETIME,CONTENT,"
                        "SIZE,ARRIVED,OPENED) VALUES(?,?,?,?,?,?,?,?,?,0);",
                        {n.kind, qint64(n.sender), qint64(n.serial), n.textHash, n.peer, n.time, n.content, n.size,
                         n.arrived}) != 0)
            return false;
        // INSERT OR IGNORE also succeeds when it skips a row that conflicts with a stored one; a
        // change count of 0 is what tells the two apart. It must be read before the connection
        // writes anything else.
        row.alreadyKept = sqlite3_changes(db->GetHandle()) == 0;
        return true;
    case QNHistoryWrite::Op::NoticesSeen:
        // A serial other than 0 marks that one notice. Serial 0 names none in particular, and the
        // statement below marks all unopened notices of this kind from the peer.
        if (n.serial != 0)
            return db->Execute("UPDATE PENDING_NOTICE SET OPENED=1 WHERE KIND=? AND PEER=? AND SENDER=? AND SERIAL=?;",
                               {n.kind, n.peer, qint64(n.sender), qint64(n.serial)}) == 0;
        return db->Execute("UPDATE PENDING_NOTICE SET OPENED=1 WHERE KIND=? AND PEER=? AND OPENED=0;",
                           {n.kind, n.peer}) == 0;
    case QNHistoryWrite::Op::NoticeForgotten:
        // Removes the row at once, whereas an opened notice is just marked and stays until
        // LoadPendingNotices finds it old enough.
        return db->Execute("DELETE FROM PENDING_NOTICE WHERE KIND=? AND PEER=? AND SENDER=? AND SERIAL=?;",
                           {n.kind, n.peer, qint64(n.sender), qint64(n.serial)}) == 0;
    // AddHistoryRows handles ordinary rows itself; one that came here would give false and roll
    // the batch back.
    case QNHistoryWrite::Op::Row:
        break;
    }
    return false;
}

} // namespace

// Returns the unopened notices in row order, after tidying the table. The kinds in bounded are cut
// to the newest keepPerConversation notices per peer; other kinds are returned in full.
QList<QNPendingNotice> CQNSQLite::LoadPendingNotices(CppSQLite3DB* db, qint64 forgetBefore, const QList<int>& bounded,
                                                     int keepPerConversation) {
    QList<QNPendingNotice> notices;
    if (!db)
        return notices;
    guarded(db, "LoadPendingNotices", [&] {
        if (!db->HasTable(QStringLiteral("PENDING_NOTICE")))
            return;
        // Only opened notices are deleted, and only those that arrived strictly before the limit.
        // Because this runs before the cut below, a notice marked by that cut stays in the table
        // at least until the next load.
        db->Execute("DELETE FROM PENDING_NOTICE WHERE OPENED=1 AND ARRIVED<?;", {forgetBefore});
        // A flood the person never looked at would otherwise be read and counted whole at every
        // start.
        for (const int kind : bounded)
            db->Execute("UPDATE PENDING_NOTICE SET OPENED=1 WHERE ROWID IN (SELECT R FROM (SELECT ROWID AS R, "
                        "ROW_NUMBER() OVER (PARTITION BY PEER ORDER BY ROWID DESC) AS N FROM PENDING_NOTICE "
                        "WHERE KIND=? AND OPENED=0) WHERE N>?);",
                        {kind, keepPerConversation});
        db->ExecuteRows("select KIND,SENDER,SERIAL,TEXTHASH,PEER,UPDATETIME,CONTENT,SIZE,ARRIVED from PENDING_NOTICE "
                        "where OPENED=0 order by ROWID;",
                        {}, [&](sqlite3_stmt* stmt) {
                            QNPendingNotice n;
                            n.kind = sqlite3_column_int(stmt, 0);
                            // Sender and serial are unsigned 32-bit numbers written as 64-bit
                            // ones, so 4000000000 is stored as a positive value. Reading them as a
                            // plain int would lose the upper half of the range.
                            n.sender = uint32_t(sqlite3_column_int64(stmt, 1));
                            n.serial = uint32_t(sqlite3_column_int64(stmt, 2));
                            n.textHash = sqlite3_column_int64(stmt, 3);
                            n.peer = sqlite3_column_int(stmt, 4);
                            const auto text = [stmt](int column) {
                                // The text is fetched before its length, so that
                                // sqlite3_column_bytes counts the bytes of the UTF-8 form. A null
                                // column gives a null string.
                                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
                                return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column)) : QString();
                            };
                            n.time = text(5);
                            n.content = text(6);
                            n.size = sqlite3_column_int64(stmt, 7);
                            n.arrived = sqlite3_column_int64(stmt, 8);
                            notices.append(n);
                        });
    });
    return notices;
}

// Writes a batch of messages and notice changes in order, as one transaction. On success
// alreadyKept marks the repeats and rowId is set for newly inserted messages. On failure nothing
// is stored and both are cleared, so the same batch can be handed in again.
bool CQNSQLite::AddHistoryRows(QList<QNHistoryWrite>& rows, CppSQLite3DB* db) {
    if (!db)
        return false;
    for (QNHistoryWrite& row : rows)
        row.alreadyKept = false;
    const bool stored = inTransaction(db, "AddHistoryRows", [&] {
        for (QNHistoryWrite& row : rows) {
            // Stays 0 for notices, for repeats and for a message that replaced an earlier row, as
            // none of these adds a history row.
            row.rowId = 0;
            if (row.op != QNHistoryWrite::Op::Row) {
                if (!writeNotice(row, db))
                    return false;
                continue;
            }
            if (row.keyed) {
                // A table of its own: older clients read the history tables as they were.
                if (!db->HasTable(QStringLiteral("RECEIVED_TEXT")) && db->Execute(QNSchema::kReceivedText) != 0)
                    return false;
                // The key is stored in the same transaction as its message. If the message fails,
                // the rollback forgets the key too, and a retry is not mistaken for a repeat.
                if (db->Execute("INSERT OR IGNORE INTO RECEIVED_TEXT(SENDER,SERIAL,TEXTHASH,UPDATETIME) "
                                "VALUES(?,?,?,?);",
                                {qint64(row.sender), qint64(row.serial), row.textHash, row.time}) != 0)
                    return false;
                // No change means that the key was there already: the text was received before,
                // and its history row is not written twice.
                if (sqlite3_changes(db->GetHandle()) == 0) {
                    row.alreadyKept = true;
                    continue;
                }
            }
            if (!row.replaces.isEmpty()) {
                const QByteArray table = historyTable("Hist", row.uid);
                if (db->HasTable(QString::fromLatin1(table))) {
                    // The newest row with the same SUBMIT value and exactly the old content gets
                    // the new content; its id and time stay. If nothing matches, max(ID) is null
                    // and no row changes.
                    if (db->Execute("UPDATE " + table + " SET CONTENT=? WHERE ID=(SELECT max(ID) FROM " + table +
                                        " WHERE SUBMIT=? AND CONTENT=?);",
                                    {row.html, row.submit, row.replaces}) != 0)
                        return false;
                    // Without a changed row the message goes on to the ordinary insert below, so
                    // it is not lost when the text it replaces cannot be found.
                    if (sqlite3_changes(db->GetHandle()) > 0)
                        continue;
                }
            }
            if (AddHistory(row.uid, row.submit, row.time, row.html, db) != 0)
                return false;
            // Read straight after the insert, because the next insert on this connection, even
            // into another table, would overwrite it.
            row.rowId = sqlite3_last_insert_rowid(db->GetHandle());
        }
        return true;
    });
    // Rows handled before the failure may already carry marks for writes that the rollback has
    // undone.
    if (!stored)
        for (QNHistoryWrite& row : rows) {
            row.alreadyKept = false;
            row.rowId = 0;
        }
    return stored;
}

// Packs the first 8 of the 20 SHA-1 bytes into a number, the first byte highest. Stored hashes
// match only while the digest, the byte order and the mask stay the same.
qint64 CQNSQLite::ReceivedTextHash(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    qint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<uint8_t>(digest[i]);
    // Clears the sign bit, so the result is never negative: a first byte of FF ends up as 7F.
    return value & std::numeric_limits<qint64>::max();
}
