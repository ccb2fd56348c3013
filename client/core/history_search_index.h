#pragma once

// An in-memory index of the history tables ("Hist<uid>", "GroupHist<id>") of one connection, so
// that paging and search answer at once however long a conversation is. The user database keeps
// its schema: the index lives only here and is rebuilt from the table when it may be out of step.
//
// Search follows the browser's rule: a row matches when the text between the first ">" and the
// last "<" of its HTML (the whole HTML when there is no such pair) contains the query literally,
// case-sensitively. Each row's text is indexed by every UTF-16 unit and every pair of adjacent
// units, so a query of one or two characters (the usual Chinese search) is answered from one
// list without reading a row, and a longer one is checked only on the rows of its rarest pair.
//
// A table's row IDs are read on first use (paging and counting). Its texts are read in steps of
// about a thousand rows (IndexStep, driven by HistoryIndexSteps between the window's events), so
// that no single call holds the UI thread for the whole of a long conversation; until the last
// step a search reads the rows not yet indexed straight from the table, so its answer is exact
// at every moment.
//
// The index follows every insert, delete and update made through the connection (SQLite's
// update hook); anything the hook cannot explain (a clear by truncation, a rollback, another
// connection's write, a new connection) makes it rebuild the affected tables on their next use.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CppSQLite3DB;
struct sqlite3_stmt;

class HistorySearchIndex {
public:
    // The index of that connection, made on first use and shared by every browser.
    static HistorySearchIndex& ForDatabase(CppSQLite3DB* db);
    // Drops the index of a connection that is about to go away.
    static void Forget(CppSQLite3DB* db);
    // The connection's index when one was made and not forgotten, else null.
    static HistorySearchIndex* Find(CppSQLite3DB* db);

    // The part of a row's HTML that search looks at.
    static QString SearchableText(const QString& content);

    // Live row IDs in stored order; empty for a missing table.
    std::vector<int64_t> Ids(const QString& table);
    int Count(const QString& table);
    // IDs of page `page` (1-based, 20 rows or pageSize), in stored order.
    std::vector<int64_t> PageIds(const QString& table, int page, int pageSize = 20);
    // One page read as a whole: the live row count, the page asked for (the last one for 0) and
    // its IDs, which `read` is called with to read their rows. The index is checked against the
    // file by the read itself: when `read` found the file as the index last knew it, nothing else
    // is asked; when another connection wrote before it, the index is brought in step and `read`
    // is called again with the new IDs (keep only the last call's rows, and none when the page
    // returned is empty). `read` must run a statement on the table. No call for an empty page.
    struct Page {
        int count = 0;
        int page = 0;
        std::vector<int64_t> ids;
    };
    Page ReadPage(const QString& table, int page, int pageSize, const std::function<void(const Page&)>& read);
    // The 0-based place of the row among the live rows, -1 when it is not there.
    int RankOf(const QString& table, int64_t id);
    // True when every live row's text is indexed and in step.
    bool HasText(const QString& table);
    // Indexes the texts of at most maxRows more rows, in stored order; the number read (0 once
    // every row is indexed or the table is missing).
    int IndexStep(const QString& table, int maxRows = kStepRows);
    // Live rows whose text is not indexed yet (a search reads them from the table).
    int UnindexedRows(const QString& table);
    // IDs of the matching rows in stored order; an empty query matches every row.
    std::vector<int64_t> Search(const QString& table, const QString& query);

    static constexpr int kStepRows = 1000;

    // Lets a statement that walks a table in ID order hand over only the rows of a sorted list of
    // IDs: its condition calls "vantrel_wanted_id(ID, ?)" and the list is bound to that parameter
    // here. SQLite then passes over the other rows itself, which costs less than stepping out to
    // the caller for each of them. The function exists on a connection once its index was used;
    // preparing such a statement fails before that. The list must outlive the statement's steps.
    struct WantedIds {
        explicit WantedIds(const std::vector<int64_t>& sorted) : ids(sorted) {}
        const std::vector<int64_t>& ids;
        size_t next = 0;
    };
    static int BindWantedIds(sqlite3_stmt* stmt, int parameter, WantedIds& wanted);

    ~HistorySearchIndex();
    HistorySearchIndex(const HistorySearchIndex&) = delete;
    HistorySearchIndex& operator=(const HistorySearchIndex&) = delete;

    // How many times a table was read whole (tests see that small changes stay incremental).
    int Rebuilds() const { return m_rebuilds; }

private:
    struct Table;
    struct Connection;
    explicit HistorySearchIndex(CppSQLite3DB* db);
    // Brings the index in step with the connection and reads the table's row IDs again when its
    // entry is not in step (with Nothing: null instead).
    enum class Need { Nothing, Ids };
    Table* Sync(const QString& table, Need need = Need::Ids);
    void Rebuild(Table& t);
    std::vector<int64_t> IndexedMatches(const Table& t, const QString& query) const;
    bool ScanUnindexed(const Table& t, const QString& query, std::vector<int64_t>& out);
    // The table's entry when the index is in step with the file as far as this process can tell
    // without reading it (no write of this connection since, no transaction open), else null.
    Table* InStepWithoutReading(const QString& table);
    // Whether the last statement's read transaction found the file as the index last knew it.
    bool FileUnchangedSinceSync();
    void ApplyEvents();

    CppSQLite3DB* m_db;
    std::unique_ptr<Connection> m_conn;
    int m_rebuilds = 0;
};

// Indexes one table's texts a step at a time from the event loop (a zero-interval timer), so that
// the window stays responsive while a long conversation is read. Stops by itself when the table
// is indexed, the connection's index is forgotten or the connection closes.
class HistoryIndexSteps : public QObject {
public:
    explicit HistoryIndexSteps(QObject* parent = nullptr);

    // Starts on that table (going on when it already runs there); nothing runs when the table is
    // already indexed.
    void Start(CppSQLite3DB* db, const QString& table, int rowsPerStep = HistorySearchIndex::kStepRows);
    void Stop();
    bool IsRunning() const { return m_timer.isActive(); }
    // Called after each step with the rows it read (tests watch the steps' size).
    std::function<void(int rows)> m_onStep;

private:
    void Step();

    QTimer m_timer;
    CppSQLite3DB* m_db = nullptr;
    QString m_table;
    int m_rowsPerStep = HistorySearchIndex::kStepRows;
};
