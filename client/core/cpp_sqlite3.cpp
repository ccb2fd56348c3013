/*
 * Runs SQL over one SQLite connection in two ways. Run binds the values, steps through all rows at
 * once and keeps the prepared statement for reuse; Query prepares a fresh statement, makes the
 * first step and hands ownership to a cursor that the caller moves with Next. Both go through
 * RequireOpen, which throws without a connection and then runs the hook. Cursors have to be
 * finished before the connection is closed, since Close finalizes only the kept statements.
 */
#include "core/cpp_sqlite3.h"

#include "core/qn_utility_folders.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Binds the values to ?1..?n. Texts are copied by SQLite (they may be temporaries).
int bindAll(sqlite3_stmt* stmt, SqlParams params) {
    // SQLite counts parameters from 1. More values than the statement has placeholders end in a
    // range error from the bind call; placeholders without a value read as NULL.
    int index = 1;
    for (const SqlValue& p : params) {
        int rc = SQLITE_OK;
        const auto& v = p.value();
        if (std::holds_alternative<int64_t>(v)) {
            rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(v));
        } else if (std::holds_alternative<QByteArray>(v)) {
            const QByteArray& t = std::get<QByteArray>(v);
            // A null QString arrives here as an empty byte array whose data pointer is not null,
            // so it is stored as empty text. Only a default-constructed SqlValue becomes NULL.
            rc = sqlite3_bind_text(stmt, index, t.constData(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK)
            return rc;
        ++index;
    }
    return SQLITE_OK;
}

} // namespace

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd)
    : m_db(db), m_stmt(stmt), m_atEnd(atEnd), m_columnCount(stmt ? sqlite3_column_count(stmt) : 0) {}

// The members' default initializers have run by now, so the assignment finds no statement to
// finish and just takes over the other cursor's.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept {
    *this = std::move(other);
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // The operator is noexcept: an exception escaping from Finish would end the program.
        try {
            Finish();
        } catch (const CppSQLite3Exception&) {
        }
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_atEnd = other.m_atEnd;
        m_columnCount = other.m_columnCount;
        m_ownsStatement = other.m_ownsStatement;
        other.m_db = nullptr;
        // Without this both cursors would finalize the same statement. The source is left as an
        // empty cursor at its end.
        other.m_stmt = nullptr;
        other.m_atEnd = true;
        other.m_columnCount = 0;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
    try {
        Finish();
    } catch (const CppSQLite3Exception&) {
    }
}

// Call it only while IsAtEnd() is false. The statement stays alive after the last row, and SQLite
// would run it again from the start on a further step.
void CppSQLite3Query::Next() {
    if (!m_stmt)
        throw CppSQLite3Exception(CppSQLite3Exception::kMisuse, "Query already finished");
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        m_atEnd = true;
    } else if (rc != SQLITE_ROW) {
        // Finalizing returns the error of the failed step, so its result is what the exception
        // carries. The pointer is cleared before the throw, so the destructor does not finalize a
        // second time.
        const int finalizeResult = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_atEnd = true;
        throw CppSQLite3Exception(finalizeResult);
    }
}

// May be called repeatedly: once the pointer is null it returns at once. The column count stays,
// but CheckIndex refuses reads from then on.
void CppSQLite3Query::Finish() {
    if (!m_stmt || !m_ownsStatement)
        return;
    const int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc);
}

void CppSQLite3Query::CheckIndex(int index) const {
    // A finished cursor has no row to read either.
    if (index < 0 || index >= m_columnCount || !m_stmt)
        throw CppSQLite3Exception(CppSQLite3Exception::kMisuse, "Invalid field index requested");
}

int CppSQLite3Query::GetColumnType(int index) const {
    CheckIndex(index);
    return sqlite3_column_type(m_stmt, index);
}

// Compares names case-sensitively and takes the first match, so of two result columns with the
// same name only the left one is reachable by name. The search is repeated for each call; loops
// over many rows can look the index up once and use the "At" methods.
int CppSQLite3Query::GetColumnIndex(const char* name) const {
    if (name && m_stmt) {
        for (int i = 0; i < m_columnCount; ++i) {
            const char* column = sqlite3_column_name(m_stmt, i);
            if (column && std::strcmp(column, name) == 0)
                return i;
        }
    }
    throw CppSQLite3Exception(CppSQLite3Exception::kMisuse, "Invalid field name requested");
}

QString CppSQLite3Query::GetTextAt(int index, const QString& defaultText) const {
    // The type is asked before the text is fetched, because fetching may convert the value and
    // SQLite leaves the type undefined after a conversion.
    if (GetColumnType(index) == SQLITE_NULL)
        return defaultText;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    // The byte count is read after the text, so it is the length of the UTF-8 form. Passing it
    // keeps text with embedded zero characters whole.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
}

int CppSQLite3Query::GetIntAt(int index, int defaultValue) const {
    if (GetColumnType(index) == SQLITE_NULL)
        return defaultValue;
    // SQLite hands over the lower 32 bits of a larger integer; QueryInt clamps instead.
    return sqlite3_column_int(m_stmt, index);
}

const char* CppSQLite3Query::GetValueAt(int index) const {
    CheckIndex(index);
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
}

QString CppSQLite3Query::GetText(const char* name, const QString& defaultText) const {
    return GetTextAt(GetColumnIndex(name), defaultText);
}

int CppSQLite3Query::GetInt(const char* name, int defaultValue) const {
    return GetIntAt(GetColumnIndex(name), defaultValue);
}

CppSQLite3DB::~CppSQLite3DB() {
    Close();
}

void CppSQLite3DB::Open(const QByteArray& utf8Path) {
    // A second sign-in in the same run would otherwise leak the first connection.
    Close();
    const int rc = sqlite3_open(utf8Path.constData(), &m_db);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied into the line before the handle is
        // closed.
        const QByteArray line = "sqlite3_open:" + utf8Path + ":" + QByteArray(sqlite3_errmsg(m_db));
        m_log.Write(QString::fromUtf8(line), CppSQLite3DB::kLogLevel);
        // SQLite hands back a handle even then: keeping it would count as an open database.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // The history is the user's alone. SQLite gives its journal the database file's mode, so a
    // private database file keeps the journal private too; files of older versions are tightened.
    const QString path = QString::fromUtf8(utf8Path);
    for (const QString& file :
         {path, path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        CQNUtility::MakePrivate(file);
    // The timeout belongs to a connection, so each newly opened one is given the stored value
    // again.
    SetBusyTimeout(m_busyTimeout);
}

void CppSQLite3DB::Close() {
    if (!m_db)
        return;
    // An unfinalized statement would keep the connection (and its file) open past sqlite3_close.
    FinalizeKept();
    sqlite3_close(m_db);
    m_db = nullptr;
}

// Can be called before Open: the value is remembered and applied once there is a connection.
void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
    m_busyTimeout = milliseconds;
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

void CppSQLite3DB::RequireOpen() {
    if (!m_db)
        throw CppSQLite3Exception(CppSQLite3Exception::kMisuse, "Database not open");
    if (m_beforeStatement)
        m_beforeStatement();
}

void CppSQLite3DB::LogError(const QByteArray& sql, const char* message) {
    m_log.Write(QString::fromUtf8(sql + ":" + QByteArray(message ? message : "")), CppSQLite3DB::kLogLevel);
}

int CppSQLite3DB::Execute(const QByteArray& sql) {
    RequireOpen();
    char* error = nullptr;
    // SQLite stops at the first statement that fails. Those before it keep their effect unless the
    // text or the caller opened a transaction.
    const int rc = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK)
        return 0;
    LogError(sql, error ? error : sqlite3_errmsg(m_db));
    // SQLite allocated the message, so its own function has to free it; null is accepted.
    sqlite3_free(error);
    return rc;
}

int CppSQLite3DB::Execute(const QByteArray& sql, SqlParams params) {
    return Run(sql, params, {}, true);
}

int CppSQLite3DB::ExecuteRows(const QByteArray& sql, SqlParams params, const std::function<void(sqlite3_stmt*)>& row,
                              bool logFailure) {
    return Run(sql, params, row, logFailure);
}

int CppSQLite3DB::Run(const QByteArray& sql, SqlParams params, const std::function<void(sqlite3_stmt*)>& row,
                      bool logFailure) {
    RequireOpen();
    // Taken out of the list while it runs, so that a call made from a hook cannot step it too.
    sqlite3_stmt* stmt = TakeKept(sql);
    int rc = SQLITE_OK;
    // Only the first statement of the text is compiled; several in one text need the Execute
    // overload without values. The persistent flag tells SQLite that the statement will be held
    // for long.
    if (!stmt)
        rc = sqlite3_prepare_v3(m_db, sql.constData(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc == SQLITE_OK)
        rc = bindAll(stmt, params);
    if (rc == SQLITE_OK) {
        // The loop ends with SQLITE_DONE after the last row or with an error code. Rows already
        // handed to the callback before an error are not taken back.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (row)
                row(stmt);
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // Logged before the statement is finalized, while the connection still holds the message of
    // this failure.
    if (rc != SQLITE_OK && logFailure)
        LogError(sql, sqlite3_errmsg(m_db));
    if (rc == SQLITE_OK && stmt) {
        // Reset at once: a statement left unfinished would hold its read lock and block a commit.
        sqlite3_reset(stmt);
        // A reset keeps the bound values. Clearing them frees the copied texts and stops a later
        // call with fewer values from reusing old ones.
        sqlite3_clear_bindings(stmt);
        Keep(sql, stmt);
    } else {
        // A statement that failed is not kept; the next call with this text prepares it anew.
        // Finalizing null does nothing.
        sqlite3_finalize(stmt);
    }
    return rc;
}

// Matches the exact text, so a difference in spacing or case counts as another statement. The
// caller now owns the result and must hand it to Keep or finalize it.
sqlite3_stmt* CppSQLite3DB::TakeKept(const QByteArray& sql) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* stmt = it->stmt;
            m_kept.erase(it);
            return stmt;
        }
    }
    return nullptr;
}

void CppSQLite3DB::Keep(const QByteArray& sql, sqlite3_stmt* stmt) {
    // A reused statement was taken out and is appended again, so the front is the one unused for
    // longest. With 16 kept, adding a 17th finalizes that one.
    if (m_kept.size() >= kKeptStatements) {
        sqlite3_finalize(m_kept.front().stmt);
        m_kept.erase(m_kept.begin());
    }
    m_kept.push_back({sql, stmt});
}

void CppSQLite3DB::FinalizeKept() {
    for (const KeptStatement& k : m_kept)
        sqlite3_finalize(k.stmt);
    m_kept.clear();
}

CppSQLite3Query CppSQLite3DB::Query(const QByteArray& sql) {
    return Query(sql, {});
}

CppSQLite3Query CppSQLite3DB::Query(const QByteArray& sql, SqlParams params) {
    RequireOpen();
    sqlite3_stmt* stmt = nullptr;
    // The result code is not needed: on failure SQLite leaves the pointer null, and the check
    // below catches it.
    sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (stmt && bindAll(stmt, params) == SQLITE_OK) {
        const int rc = sqlite3_step(stmt);
        // Even without a row the cursor gets the statement, so its column count and names can
        // still be read.
        if (rc == SQLITE_DONE)
            return CppSQLite3Query(m_db, stmt, true);
        if (rc == SQLITE_ROW)
            return CppSQLite3Query(m_db, stmt, false);
    }
    // Reached when preparing, binding or the first step failed. The caller sees a cursor at its
    // end with no columns, while a query that merely found nothing has a column count.
    sqlite3_finalize(stmt);
    return CppSQLite3Query();
}

int CppSQLite3DB::QueryInt(const QByteArray& sql) {
    return QueryInt(sql, {});
}

int CppSQLite3DB::QueryInt(const QByteArray& sql, SqlParams params) {
    CppSQLite3Query q = Query(sql, params);
    int value = 0;
    if (!q.IsAtEnd() && q.GetColumnCount() > 0) {
        // The pointer refers to memory of the statement, so the number is taken from it before
        // Finish. As examples, "12abc" gives 12, "abc" gives 0 and 3000000000 gives 2147483647.
        const char* text = q.GetValueAt(0);
        // Decimal prefix as atoi reads it, but clamped instead of overflowing.
        const long long v = text ? std::strtoll(text, nullptr, 10) : 0;
        value = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    }
    q.Finish();
    return value;
}

// The count stays 0 when the statement fails, but a missing connection still throws. The name is
// compared case-sensitively, and views are not counted.
bool CppSQLite3DB::HasTable(const QString& name) {
    int count = 0;
    // A database that cannot be read has no tables; that is not logged here.
    Run(
        "select count(*) from sqlite_master where type='table' and name=?", {name},
        [&](sqlite3_stmt* stmt) { count = sqlite3_column_int(stmt, 0); }, false);
    return count > 0;
}
