#pragma once

// A thin layer over the SQLite C interface for the signed-in user's database. It is lenient: a
// failed open or statement is logged (level 3) and reported by a result code, a query that
// cannot run yields an empty cursor, and only misuse (no connection, a bad column index or name)
// and failures while stepping or finishing a cursor throw CppSQLite3Exception.
//
// Every value that comes from outside is bound to a "?" parameter, never formatted into the SQL.

#include "core/log_file.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Exception {
public:
    static constexpr int kMisuse = 1000;

    CppSQLite3Exception(int code, const char* message = nullptr) : m_code(code), m_message(message) {}

    int GetErrorCode() const { return m_code; }
    // The wrapper's own words for misuse; null for SQLite's step and finalize failures.
    const char* GetErrorMessage() const { return m_message; }

private:
    int m_code;
    const char* m_message; // static text, never freed
};

// One bound parameter: NULL, an integer or a text (UTF-16 in memory, bound as UTF-8).
class SqlValue {
public:
    SqlValue() = default;
    SqlValue(int v) : m_value(static_cast<int64_t>(v)) {}
    SqlValue(unsigned v) : m_value(static_cast<int64_t>(v)) {}
    SqlValue(long v) : m_value(static_cast<int64_t>(v)) {}
    SqlValue(long long v) : m_value(static_cast<int64_t>(v)) {}
    SqlValue(const QString& v) : m_value(v.toUtf8()) {}
    SqlValue(const char* utf8) : m_value(QByteArray(utf8)) {}

    const std::variant<std::monostate, int64_t, QByteArray>& value() const { return m_value; }

private:
    std::variant<std::monostate, int64_t, QByteArray> m_value;
};

using SqlParams = std::initializer_list<SqlValue>;

// A result cursor over one prepared statement, returned by value.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    // Finishes the statement; a failure there is swallowed.
    virtual ~CppSQLite3Query();

    bool IsAtEnd() const { return m_atEnd; }
    int GetColumnCount() const { return m_columnCount; }
    // Steps to the next row; only while not at end. A step error finalizes and throws the
    // finalize result.
    void Next();
    // Finalizes the statement (when there is one); a non-zero result throws.
    void Finish();

    // SQLite's type of the value in the current row (5 = NULL).
    int GetColumnType(int index) const;
    int GetColumnIndex(const char* name) const;
    // The default when the value is NULL, else the value.
    QString GetTextAt(int index, const QString& defaultText = QString()) const;
    int GetIntAt(int index, int defaultValue = 0) const;
    // The value as UTF-8 text, null for NULL; valid until the cursor moves or finishes.
    const char* GetValueAt(int index) const;
    QString GetText(const char* name, const QString& defaultText = QString()) const;
    int GetInt(const char* name, int defaultValue = 0) const;

private:
    void CheckIndex(int index) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_atEnd = true;
    int m_columnCount = 0;
    int m_ownsStatement = 1;
};

class CppSQLite3DB {
public:
    static constexpr int kDefaultBusyTimeout = 60000;
    // The log level of the lines the database layer writes.
    static constexpr int kLogLevel = 3;

    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    // Opens (creates when missing) the file; a connection still open is closed first. A failure
    // is logged; the handle SQLite leaves behind makes later statements fail.
    void Open(const QByteArray& utf8Path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    void SetBusyTimeout(int milliseconds);

    // Runs every statement of the text; 0 on success, else SQLite's result code (logged).
    int Execute(const QByteArray& sql);
    // Runs one statement with its bound values; 0 on success, else the result code (logged).
    // The prepared statement is kept for the next call with the same text.
    int Execute(const QByteArray& sql, SqlParams params);
    // Runs one statement like Execute, handing each result row to the callback (which reads it
    // with the sqlite3_column_* functions and must not run statements on this connection). A
    // failure is logged unless logFailure is false.
    int ExecuteRows(const QByteArray& sql, SqlParams params, const std::function<void(sqlite3_stmt*)>& row,
                    bool logFailure = true);
    // The first statement, stepped to its first row; an empty cursor when it cannot run.
    CppSQLite3Query Query(const QByteArray& sql);
    CppSQLite3Query Query(const QByteArray& sql, SqlParams params);
    // The first column of the first row as a decimal number; 0 without a row or for NULL.
    int QueryInt(const QByteArray& sql);
    int QueryInt(const QByteArray& sql, SqlParams params);
    bool HasTable(const QString& name);

    // Runs before every statement: where another connection writes the same file in the
    // background, it waits for those writes, so that this one reads and writes after them.
    void SetBeforeStatement(std::function<void()> hook) { m_beforeStatement = std::move(hook); }

    CLogFile& GetLog() { return m_log; }
    sqlite3* GetHandle() const { return m_db; }

private:
    // Statements kept between calls, the most recently used last: a conversation's inserts and
    // table checks are prepared once, not on every message.
    static constexpr size_t kKeptStatements = 16;
    struct KeptStatement {
        QByteArray sql;
        sqlite3_stmt* stmt;
    };

    // Checks the connection and runs the hook set for every statement.
    void RequireOpen();
    void LogError(const QByteArray& sql, const char* message);
    int Run(const QByteArray& sql, SqlParams params, const std::function<void(sqlite3_stmt*)>& row, bool logFailure);
    sqlite3_stmt* TakeKept(const QByteArray& sql);
    void Keep(const QByteArray& sql, sqlite3_stmt* stmt);
    void FinalizeKept();

    std::function<void()> m_beforeStatement;
    std::vector<KeptStatement> m_kept;
    sqlite3* m_db = nullptr;
    int m_busyTimeout = kDefaultBusyTimeout;
    CLogFile m_log;
};
