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
// A table is indexed in two steps: its row IDs on first use (paging and counting), its texts on
// the first search (reading a long conversation's texts takes a moment: about a third of a second
// for 100,000 rows).
//
// The index follows every insert, delete and update made through the connection (SQLite's
// update hook); anything the hook cannot explain (a clear by truncation, a rollback, another
// connection's write, a new connection) makes it rebuild the affected tables on their next use.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CppSQLite3DB;

class HistorySearchIndex {
public:
    // The index of that connection, made on first use and shared by every browser.
    static HistorySearchIndex& ForDatabase(CppSQLite3DB* db);
    // Drops the index of a connection that is about to go away.
    static void Forget(CppSQLite3DB* db);

    // The part of a row's HTML that search looks at.
    static QString SearchableText(const QString& content);

    // Live row IDs in stored order; empty for a missing table.
    std::vector<int64_t> Ids(const QString& table);
    int Count(const QString& table);
    // IDs of page `page` (1-based, 20 rows or pageSize), in stored order.
    std::vector<int64_t> PageIds(const QString& table, int page, int pageSize = 20);
    // The 0-based place of the row among the live rows, -1 when it is not there.
    int RankOf(const QString& table, int64_t id);
    // True when the table's texts are indexed and in step.
    bool HasText(const QString& table);
    // IDs of the matching rows in stored order; an empty query matches every row.
    std::vector<int64_t> Search(const QString& table, const QString& query);

    ~HistorySearchIndex();
    HistorySearchIndex(const HistorySearchIndex&) = delete;
    HistorySearchIndex& operator=(const HistorySearchIndex&) = delete;

    // How many times a table was read whole (tests see that small changes stay incremental).
    int Rebuilds() const { return m_rebuilds; }

private:
    struct Table;
    struct Connection;
    explicit HistorySearchIndex(CppSQLite3DB* db);
    // Brings the index in step with the connection and reads the table again when its entry is
    // not in step or lacks what is needed (with Nothing: null instead).
    enum class Need { Nothing, Ids, Text };
    Table* Sync(const QString& table, Need need = Need::Ids);
    void Rebuild(Table& t, bool withText);
    void ApplyEvents();

    CppSQLite3DB* m_db;
    std::unique_ptr<Connection> m_conn;
    int m_rebuilds = 0;
};
