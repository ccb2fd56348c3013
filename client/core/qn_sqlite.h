#pragma once

// The signed-in user's database: one SQLite file per user holding the last known organisation,
// recent contacts, note places, OA module counts, two parameters and the chat history (one table
// per peer and per group). Static functions only; each takes the connection and does nothing when
// it is null. Every value from outside is bound; bulk writes are all or nothing.

#include "core/cpp_sqlite3.h"

#include <QList>
#include <QString>

class CDepartmentRecordArray;
class CUserRecordArray;
class CGroupRecord;
class CGroupRecordArray;
class CNoteRecord;

// The exact statements that make the tables; the schema is compared against these texts.
namespace QNSchema {
inline constexpr const char* kUnit =
    "create table UNIT(NAME varchar(200),DEPT_UPDATETIME varchar(50),USER_COUNT INTEGER,USER_MAX INTEGER);";
inline constexpr const char* kDepartment =
    "create table DEPARTMENT(ID INTEGER PRIMARY KEY,DEPT_ID INTEGER,DEPT_NAME varchar(50),DEPT_PARENT INTEGER);";
inline constexpr const char* kUser =
    "create table USER(ID INTEGER PRIMARY KEY,UID INTEGER,USER_NAME varchar(200),DEPT_ID INTEGER,SEX BOOL,"
    "T_STATE INTEGER,S_STATUS varchar(200),S_AVATAR varchar(200));";
inline constexpr const char* kGroupChat =
    "create table GROUPCHAT(ID INTEGER PRIMARY KEY,UID INTEGER,GROUP_NAME varchar(200),STATE INTEGER);";
inline constexpr const char* kRecent = "create table RECENT(ID INTEGER PRIMARY KEY,UID INTEGER);";
inline constexpr const char* kNote = "create table NOTE(ID INTEGER PRIMARY KEY,QID INTEGER,SCALE INTEGER,RECTLEFT "
                                     "INTEGER,RECTOP INTEGER,RECTRIGHT INTEGER,RECTBOTTOM INTEGER);";
inline constexpr const char* kUrl = "create table URL(ID INTEGER PRIMARY KEY,URL_ID INTEGER,COUNT INTEGER);";
inline constexpr const char* kSysPara =
    "CREATE TABLE [SYS_PARA] ([PARA_NAME] VARCHAR(50)  UNIQUE NULL,[PARA_VALUE] VARCHAR(50)  NULL);";
// With the table name ("Hist<uid>" or "GroupHist<id>") in place of %s.
inline constexpr const char* kHistory =
    "create table %s(ID INTEGER PRIMARY KEY,SUBMIT INTEGER,UPDATETIME varchar(50),CONTENT TEXT);";
// The keys of the received texts kept in the history (made on first use; older files lack it).
inline constexpr const char* kReceivedText =
    "create table RECEIVED_TEXT(SENDER INTEGER,SERIAL INTEGER,TEXTHASH INTEGER,UPDATETIME varchar(50),"
    "PRIMARY KEY(SENDER,SERIAL,TEXTHASH));";
// What arrived and is kept until the person sees or answers it, for the kinds whose content lives at
// the servers (group and discussion notices, offline files): made on first use, like RECEIVED_TEXT.
inline constexpr const char* kPendingNotice =
    "create table PENDING_NOTICE(KIND INTEGER,SENDER INTEGER,SERIAL INTEGER,TEXTHASH INTEGER,PEER INTEGER,"
    "UPDATETIME varchar(50),CONTENT TEXT,SIZE INTEGER,ARRIVED INTEGER,OPENED INTEGER,"
    "PRIMARY KEY(KIND,SENDER,SERIAL,TEXTHASH));";
} // namespace QNSchema

// One row of a history table.
struct QNHistoryRow {
    int id = 0;
    int submit = 0; // 1 sent by the signed-in user, 0 received
    QString time;
    QString content; // the message HTML
    bool operator==(const QNHistoryRow&) const = default;
};

// A notice kept until the person sees or answers it: its kind (a STRUCT_MSG kind), the conversation
// it belongs to (a group, a discussion or the sender), its key as the server sends it (the same key
// again is the same notice), when it came and what it says.
struct QNPendingNotice {
    int kind = 0;
    int peer = 0;
    uint32_t sender = 0;
    uint32_t serial = 0;
    qint64 textHash = 0;
    QString time;
    QString content;
    qint64 size = 0;
    qint64 arrived = 0; // seconds since the epoch
    bool operator==(const QNPendingNotice&) const = default;
};

// One row to add to the history with a peer ("Hist<uid>").
struct QNHistoryWrite {
    int uid = 0;
    int submit = 0;
    QString time;
    QString html;
    // A text the server hands over until we acknowledge it: its sender, serial and a hash of its
    // words are kept beside the row, so that a copy the server sends again after a crash between
    // the commit and the acknowledgement is known for one already kept.
    bool keyed = false;
    uint32_t sender = 0;
    uint32_t serial = 0;
    qint64 textHash = 0;
    // Set by AddHistoryRows: the key was kept before, and the row was not added again.
    bool alreadyKept = false;
    // When set: the newest row of that submit whose HTML is exactly this takes the html in its place
    // (an outcome that turned); the row is added as usual when there is none.
    QString replaces;
    // Set by AddHistoryRows: the ID of the row added (0 when none was).
    qint64 rowId = 0;
    // What the write does: a history row; a pending notice (stored unless its key is kept, then
    // alreadyKept); the person saw the notices of a conversation (notice.kind and notice.peer; with
    // a sender and serial only that one), or, forgotten, the notice is dropped, so that the server's
    // next offer of it is new.
    enum class Op { Row, Notice, NoticesSeen, NoticeForgotten };
    Op op = Op::Row;
    QNPendingNotice notice;
};

class CQNSQLite {
public:
    CQNSQLite() = delete;

    // Opens the file (closing a connection still open) and brings the schema up to date.
    static void Open(const QString& path, CppSQLite3DB* db);

    // Reading
    static void LoadUnit(QString& updateTime, int& userCount, int& userMax, CppSQLite3DB* db);
    static QString GetUnitName(CppSQLite3DB* db);
    static void LoadDepartments(CppSQLite3DB* db, CDepartmentRecordArray& departments);
    // Skips the signed-in user (selfUid) unless includeSelf is non-zero.
    static void LoadUsers(CppSQLite3DB* db, CUserRecordArray& users, int includeSelf, int selfUid);
    static void GetGroupState(CGroupRecord& group, CppSQLite3DB* db);
    static void LoadGroupStates(CGroupRecordArray& groups, CppSQLite3DB* db);
    static void LoadRecent(QList<int>& uids, CppSQLite3DB* db);
    // -1 without a NOTE table; 0 without a row (scale 2, new flag 1); 1 with the stored place.
    static int LoadNote(CNoteRecord& note, CppSQLite3DB* db);
    static void GetTopUrls(QString& ids, CppSQLite3DB* db);
    static int GetUserStatus(CppSQLite3DB* db);
    static QString GetNewsTimestamp(CppSQLite3DB* db);
    static int CountHistory(int uid, CppSQLite3DB* db);
    static int CountGroupHistory(int groupId, CppSQLite3DB* db);
    // The history with a peer in stored order, and the rows whose HTML contains the text (an
    // exact, case-sensitive substring: no character of the text is a wildcard).
    static QList<QNHistoryRow> LoadHistory(int uid, CppSQLite3DB* db);
    static QList<QNHistoryRow> SearchHistory(int uid, const QString& text, CppSQLite3DB* db);
    // The rows of the history with a peer whose IDs lie between first and last, in order.
    static QList<QNHistoryRow> LoadHistoryRange(int uid, qint64 first, qint64 last, CppSQLite3DB* db);

    // Writing
    static void SaveUnit(const QString& name, const QString& updateTime, int userCount, int userMax, CppSQLite3DB* db);
    // Only plain table names (letters, digits, '_') are accepted.
    static int ClearTable(const QString& table, CppSQLite3DB* db);
    static int AddDepartment(int id, const QString& name, int parentId, CppSQLite3DB* db);
    static int AddUser(int uid, const QString& name, int deptId, int sex, int tState, const QString& status,
                       const QString& avatar, CppSQLite3DB* db);
    static int UpdateUser(int uid, const QString& name, int deptId, int sex, int tState, const QString& status,
                          const QString& avatar, CppSQLite3DB* db);
    static int AddGroup(int groupId, const QString& name, int alertMode, CppSQLite3DB* db);
    static void SetGroupState(const CGroupRecord& group, CppSQLite3DB* db);
    // Bulk writes: true when every statement succeeded and was committed; otherwise the database
    // is left as it was.
    static bool SaveOrganisation(const CDepartmentRecordArray& departments, const CUserRecordArray& users,
                                 CppSQLite3DB* db);
    static bool SaveGroups(CGroupRecordArray& groups, CppSQLite3DB* db);
    static bool SaveRecent(const QList<int>& uids, CppSQLite3DB* db);
    static void SaveNote(int noteId, int left, int top, int right, int bottom, int scale, CppSQLite3DB* db);
    static void SaveNotePlace(const CNoteRecord& note, CppSQLite3DB* db);
    static void CountUrlUse(int urlId, CppSQLite3DB* db);
    static void SetUserStatus(int status, CppSQLite3DB* db);
    static void SetNewsTimestamp(const QString& timestamp, CppSQLite3DB* db);
    static int AddHistory(int uid, int submit, const QString& time, const QString& html, CppSQLite3DB* db);
    // The rows in order under one commit, each table made when missing: true when all were
    // stored; otherwise none was.
    // A keyed row whose key is kept already is not added again; it is marked alreadyKept.
    static bool AddHistoryRows(QList<QNHistoryWrite>& rows, CppSQLite3DB* db);
    // A stable hash of a received text's words for its key (the same in every run).
    static qint64 ReceivedTextHash(const QString& text);
    // The notices not yet seen, oldest first (none without the table). Seen ones older than
    // `forgetBefore` (seconds since the epoch) are dropped first: their keys matter only while the
    // server may still send them again. Of the kinds in `bounded`, at most `keepPerConversation`
    // of a conversation are read, its newest; the older ones are marked seen (their keys stay).
    static QList<QNPendingNotice> LoadPendingNotices(CppSQLite3DB* db, qint64 forgetBefore,
                                                     const QList<int>& bounded = {}, int keepPerConversation = 0);

    static constexpr int kRecentLimit = 30;
};
