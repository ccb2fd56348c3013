#include "core/history_search_index.h"

#include "core/cpp_sqlite3.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <unordered_map>

namespace {

// Beyond this many changes between two uses one read of the whole table is cheaper than
// fetching the rows one by one.
constexpr size_t kMaxPendingEvents = 2000;
// Below every row ID: nothing indexed yet.
constexpr int64_t kBeforeAll = std::numeric_limits<int64_t>::min();

bool isHistoryTable(const char* name) {
    return std::strncmp(name, "Hist", 4) == 0 || std::strncmp(name, "GroupHist", 9) == 0;
}

// PRAGMA data_version (changes when another connection commits) and PRAGMA schema_version, -1
// each when they cannot be read. One statement, kept prepared: every call of the index asks.
void readVersions(CppSQLite3DB* db, int64_t& dataVersion, int64_t& schemaVersion) {
    dataVersion = schemaVersion = -1;
    db->ExecuteRows(
        "select data_version,schema_version from pragma_data_version,pragma_schema_version;", {},
        [&](sqlite3_stmt* stmt) {
            dataVersion = sqlite3_column_int64(stmt, 0);
            schemaVersion = sqlite3_column_int64(stmt, 1);
        },
        false);
}

// The database file's change counter (header offset 24), read through SQLite's own handle of the
// file: in rollback-journal mode every commit of any connection changes it, so while it stays the
// same the versions above have not moved either, and asking for them (a read transaction of its
// own, as long as the look-up it guards) can be left out. Empty when it cannot be read or the file
// is in WAL mode, where commits leave it alone.
std::optional<uint32_t> readChangeCounter(sqlite3* handle) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return std::nullopt;
    unsigned char header[10] = {};
    // Bytes 18 and 19 are the read and write versions (2 in WAL mode), 24 to 27 the counter.
    if (file->pMethods->xRead(file, header, sizeof header, 18) != SQLITE_OK || header[0] != 1 || header[1] != 1)
        return std::nullopt;
    return (uint32_t(header[6]) << 24) | (uint32_t(header[7]) << 16) | (uint32_t(header[8]) << 8) | header[9];
}

// The pager's data version, kept in memory: it moves at each commit of this connection and when
// one of its read transactions finds the file changed by another connection (in either journal
// mode). Reading it costs nothing; it is as new as the connection's last read transaction.
std::optional<uint32_t> readPagerVersion(sqlite3* handle) {
    unsigned int version = 0;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    return version;
}

// The SQL functions the index adds to its connection. Each takes a row's ID and a list bound as
// a pointer of its own type, so that nothing but this code can hand them one.
constexpr const char* kCollectedIdsType = "vantrel_collected_ids";
constexpr const char* kWantedIdsType = "vantrel_wanted_ids";

// Appends the ID to the bound list; false, so that the statement keeps no row.
void collectId(sqlite3_context* context, int, sqlite3_value** args) {
    if (auto* ids = static_cast<std::vector<int64_t>*>(sqlite3_value_pointer(args[1], kCollectedIdsType)))
        ids->push_back(sqlite3_value_int64(args[0]));
    sqlite3_result_int(context, 0);
}

// Whether the ID is in the bound sorted list; the IDs come in ascending order, so the search goes
// on from where the last one stopped.
void wantedId(sqlite3_context* context, int, sqlite3_value** args) {
    auto* wanted = static_cast<HistorySearchIndex::WantedIds*>(sqlite3_value_pointer(args[1], kWantedIdsType));
    if (!wanted) {
        sqlite3_result_int(context, 0);
        return;
    }
    const int64_t id = sqlite3_value_int64(args[0]);
    const std::vector<int64_t>& ids = wanted->ids;
    if (wanted->next < ids.size() && ids[wanted->next] > id)
        wanted->next = size_t(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
    while (wanted->next < ids.size() && ids[wanted->next] < id)
        ++wanted->next;
    sqlite3_result_int(context, wanted->next < ids.size() && ids[wanted->next] == id);
}

void addFunctions(sqlite3* handle) {
    // Direct only: no trigger or view of the file can call them.
    const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    sqlite3_create_function_v2(handle, "vantrel_collect_id", 2, flags, nullptr, collectId, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "vantrel_wanted_id", 2, flags, nullptr, wantedId, nullptr, nullptr, nullptr);
}

} // namespace

int HistorySearchIndex::BindWantedIds(sqlite3_stmt* stmt, int parameter, WantedIds& wanted) {
    return sqlite3_bind_pointer(stmt, parameter, &wanted, kWantedIdsType, nullptr);
}

struct HistorySearchIndex::Table {
    QString name;
    bool stale = true;
    bool exists = false;
    // Row IDs come first and cheaply; the texts follow in steps, in stored order: those of the
    // rows up to textUpTo are indexed, and all of them once hasText is set.
    bool hasText = false;
    int64_t textUpTo = kBeforeAll;
    // Indexed rows in the order they entered the index ("serials", ascending IDs among the live
    // ones); a deleted row stays, marked dead, so that the lists below never need rewriting.
    std::vector<int64_t> serialId;
    std::vector<QString> serialText;
    std::vector<uint8_t> alive;
    size_t dead = 0;
    std::vector<int64_t> liveIds; // sorted
    std::unordered_map<int64_t, uint32_t> serialOf;
    // By UTF-16 unit: a plain table, read and written without hashing.
    std::vector<std::vector<uint32_t>> units;
    std::unordered_map<uint32_t, std::vector<uint32_t>> pairs;

    void clear() {
        hasText = false;
        textUpTo = kBeforeAll;
        serialId.clear();
        serialText.clear();
        alive.clear();
        dead = 0;
        liveIds.clear();
        serialOf.clear();
        units.clear();
        pairs.clear();
    }

    void addId(int64_t id) { liveIds.push_back(id); }

    bool textIndexed(int64_t id) const { return hasText || id <= textUpTo; }

    size_t unindexed() const {
        if (hasText)
            return 0;
        return size_t(liveIds.end() - std::upper_bound(liveIds.begin(), liveIds.end(), textUpTo));
    }

    void addText(int64_t id, const QString& content) {
        const auto serial = uint32_t(serialId.size());
        QString text = HistorySearchIndex::SearchableText(content);
        const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype n = text.size();
        if (units.empty())
            units.resize(0x10000);
        for (qsizetype i = 0; i < n; ++i) {
            std::vector<uint32_t>& u = units[s[i]];
            if (u.empty() || u.back() != serial)
                u.push_back(serial);
            if (i + 1 < n) {
                std::vector<uint32_t>& p = pairs[(uint32_t(s[i]) << 16) | s[i + 1]];
                if (p.empty() || p.back() != serial)
                    p.push_back(serial);
            }
        }
        serialId.push_back(id);
        serialText.push_back(std::move(text));
        alive.push_back(1);
        serialOf[id] = serial;
    }

    void remove(int64_t id) {
        auto at = std::lower_bound(liveIds.begin(), liveIds.end(), id);
        if (at != liveIds.end() && *at == id)
            liveIds.erase(at);
        auto it = serialOf.find(id);
        if (it == serialOf.end())
            return;
        alive[it->second] = 0;
        ++dead;
        serialOf.erase(it);
    }

    std::vector<int64_t> idsOf(const std::vector<uint32_t>& serials) const {
        std::vector<int64_t> out;
        out.reserve(serials.size());
        for (uint32_t s : serials) {
            if (alive[s])
                out.push_back(serialId[s]);
        }
        return out;
    }
};

struct HistorySearchIndex::Connection {
    struct Event {
        std::string table;
        int op;
        int64_t rowid;
    };
    sqlite3* handle = nullptr;
    int64_t lastTotal = 0;
    int64_t hooked = 0;
    int64_t dataVersion = -1;
    int64_t schemaVersion = -1;
    // The file's change counter when the versions were last read.
    std::optional<uint32_t> changeCounter;
    // The pager's data version when the index was last brought in step.
    std::optional<uint32_t> pagerVersion;
    bool unexplained = false;
    std::vector<Event> events;
    std::unordered_map<std::string, std::unique_ptr<Table>> tables;

    static void onUpdate(void* self, int op, const char*, const char* table, sqlite3_int64 rowid) {
        auto* c = static_cast<Connection*>(self);
        ++c->hooked;
        if (c->unexplained || !isHistoryTable(table))
            return;
        auto it = c->tables.find(table);
        if (it == c->tables.end() || it->second->stale)
            return;
        if (c->events.size() >= kMaxPendingEvents) {
            it->second->stale = true;
            return;
        }
        c->events.push_back({table, op, rowid});
    }
    static void onRollback(void* self) { static_cast<Connection*>(self)->unexplained = true; }
};

HistorySearchIndex::HistorySearchIndex(CppSQLite3DB* db) : m_db(db), m_conn(std::make_unique<Connection>()) {}

HistorySearchIndex::~HistorySearchIndex() {
    if (m_db && m_conn->handle && m_db->GetHandle() == m_conn->handle) {
        sqlite3_update_hook(m_conn->handle, nullptr, nullptr);
        sqlite3_rollback_hook(m_conn->handle, nullptr, nullptr);
    }
}

namespace {
QHash<CppSQLite3DB*, HistorySearchIndex*>& registry() {
    static QHash<CppSQLite3DB*, HistorySearchIndex*> map;
    return map;
}
} // namespace

HistorySearchIndex& HistorySearchIndex::ForDatabase(CppSQLite3DB* db) {
    HistorySearchIndex*& index = registry()[db];
    if (!index)
        index = new HistorySearchIndex(db);
    return *index;
}

void HistorySearchIndex::Forget(CppSQLite3DB* db) {
    delete registry().take(db);
}

HistorySearchIndex* HistorySearchIndex::Find(CppSQLite3DB* db) {
    return registry().value(db, nullptr);
}

QString HistorySearchIndex::SearchableText(const QString& content) {
    const qsizetype open = content.indexOf(QLatin1Char('>'));
    const qsizetype close = content.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && close >= 0 && open < close)
        return content.mid(open + 1, close - open - 1);
    return content;
}

void HistorySearchIndex::Rebuild(Table& t) {
    ++m_rebuilds;
    t.clear();
    t.stale = false;
    t.exists = m_db->HasTable(t.name);
    if (!t.exists)
        return;
    // A long conversation has a hundred thousand IDs, read when the browser first opens it: they
    // are gathered by SQLite's own walk along the table, which costs less than a step per row.
    const QByteArray sql = "select count(*) from '" + t.name.toUtf8() + "' where vantrel_collect_id(ID, ?);";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db->GetHandle(), sql.constData(), int(sql.size()), &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_bind_pointer(stmt, 1, &t.liveIds, kCollectedIdsType, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(m_db->GetHandle());
    } else {
        // Without the function (its connection refused it) a step per row.
        rc = m_db->ExecuteRows(
            "select ID from '" + t.name.toUtf8() + "' order by ID;", {},
            [&t](sqlite3_stmt* row) { t.addId(sqlite3_column_int64(row, 0)); }, false);
    }
    sqlite3_finalize(stmt);
    // A table walk goes in ID order; should a plan ever differ, the order is made here.
    if (!std::is_sorted(t.liveIds.begin(), t.liveIds.end()))
        std::sort(t.liveIds.begin(), t.liveIds.end());
    // A table that cannot be read is indexed as far as it was read; the next change retries.
    if (rc != SQLITE_OK)
        t.stale = true;
}

void HistorySearchIndex::ApplyEvents() {
    Connection& c = *m_conn;
    for (const Connection::Event& e : c.events) {
        auto it = c.tables.find(e.table);
        if (it == c.tables.end() || it->second->stale)
            continue;
        Table& t = *it->second;
        if (e.op == SQLITE_DELETE) {
            t.remove(e.rowid);
            continue;
        }
        // An update, or a row that does not come after the last one, changes the order of what is
        // indexed: read the table again.
        if (e.op != SQLITE_INSERT || (!t.liveIds.empty() && e.rowid <= t.liveIds.back())) {
            t.stale = true;
            continue;
        }
        t.exists = true;
        t.addId(e.rowid);
        // A row beyond the indexed part is read by a later step; one within it (its rows after it
        // were all deleted) would be passed over by the steps and the search's direct read alike.
        if (!t.textIndexed(e.rowid))
            continue;
        CppSQLite3Query q =
            m_db->Query("select CONTENT from '" + t.name.toUtf8() + "' where ID=?;", {static_cast<long long>(e.rowid)});
        if (!q.IsAtEnd()) {
            const char* content = q.GetValueAt(0);
            t.addText(e.rowid, content ? QString::fromUtf8(content) : QString());
        }
    }
    c.events.clear();
    for (auto& [name, t] : c.tables) {
        // Dead rows only cost time in the lists; once they are many, start afresh.
        if (t->dead > 1000 && t->dead > t->serialOf.size())
            t->stale = true;
    }
}

bool HistorySearchIndex::HasText(const QString& table) {
    Table* t = Sync(table, Need::Nothing);
    return t && t->hasText;
}

HistorySearchIndex::Table* HistorySearchIndex::Sync(const QString& table, Need need) {
    if (!m_db || !m_db->IsOpen())
        return nullptr;
    Connection& c = *m_conn;
    sqlite3* handle = m_db->GetHandle();
    // Read before the versions: a commit between the two shows as a changed counter next time.
    const std::optional<uint32_t> counter = readChangeCounter(handle);
    int64_t dataVersion = c.dataVersion;
    int64_t schemaVersion = c.schemaVersion;
    // Inside an open transaction the connection's own uncommitted changes to the schema leave the
    // file as it was: there the versions are always asked for.
    if (handle != c.handle || !counter || counter != c.changeCounter || !sqlite3_get_autocommit(handle))
        readVersions(m_db, dataVersion, schemaVersion);
    const int64_t total = sqlite3_total_changes64(handle);
    if (handle != c.handle) {
        // A new connection: nothing of the old one holds.
        c.handle = handle;
        addFunctions(handle);
        sqlite3_update_hook(handle, &Connection::onUpdate, &c);
        sqlite3_rollback_hook(handle, &Connection::onRollback, &c);
        c.unexplained = true;
    } else if (dataVersion != c.dataVersion || total - c.lastTotal != c.hooked) {
        // Another connection wrote, or rows went without the hook seeing them (a table emptied
        // at once by a delete without a condition).
        c.unexplained = true;
    }
    if (c.unexplained) {
        for (auto& [name, t] : c.tables)
            t->stale = true;
        c.events.clear();
    } else {
        ApplyEvents();
        if (schemaVersion != c.schemaVersion) {
            for (auto& [name, t] : c.tables) {
                if (!t->stale && m_db->HasTable(t->name) != t->exists)
                    t->stale = true;
            }
        }
    }
    c.unexplained = false;
    c.lastTotal = total;
    c.hooked = 0;
    c.dataVersion = dataVersion;
    c.schemaVersion = schemaVersion;
    c.changeCounter = counter;
    c.pagerVersion = readPagerVersion(handle);

    std::unique_ptr<Table>& t = c.tables[table.toStdString()];
    if (!t) {
        t = std::make_unique<Table>();
        t->name = table;
    }
    if (need == Need::Nothing)
        return t->stale ? nullptr : t.get();
    if (t->stale)
        Rebuild(*t);
    return t.get();
}

std::vector<int64_t> HistorySearchIndex::Ids(const QString& table) {
    Table* t = Sync(table);
    return t ? t->liveIds : std::vector<int64_t>();
}

int HistorySearchIndex::Count(const QString& table) {
    Table* t = Sync(table);
    return t ? int(t->liveIds.size()) : 0;
}

namespace {
// The IDs of page `page` (1-based) of `pageSize` rows.
std::vector<int64_t> pageSlice(const std::vector<int64_t>& ids, int page, int pageSize) {
    if (page < 1 || pageSize < 1)
        return {};
    const size_t first = size_t(page - 1) * size_t(pageSize);
    if (first >= ids.size())
        return {};
    const size_t last = std::min(ids.size(), first + size_t(pageSize));
    return {ids.begin() + qsizetype(first), ids.begin() + qsizetype(last)};
}
} // namespace

std::vector<int64_t> HistorySearchIndex::PageIds(const QString& table, int page, int pageSize) {
    Table* t = Sync(table);
    return t ? pageSlice(t->liveIds, page, pageSize) : std::vector<int64_t>();
}

HistorySearchIndex::Table* HistorySearchIndex::InStepWithoutReading(const QString& table) {
    if (!m_db || !m_db->IsOpen())
        return nullptr;
    const Connection& c = *m_conn;
    sqlite3* handle = m_db->GetHandle();
    if (handle != c.handle || !c.pagerVersion || c.unexplained || !c.events.empty() || c.hooked != 0 ||
        sqlite3_total_changes64(handle) != c.lastTotal || !sqlite3_get_autocommit(handle))
        return nullptr;
    auto it = c.tables.find(table.toStdString());
    return it == c.tables.end() || it->second->stale ? nullptr : it->second.get();
}

bool HistorySearchIndex::FileUnchangedSinceSync() {
    const Connection& c = *m_conn;
    sqlite3* handle = m_db->GetHandle();
    return handle == c.handle && c.pagerVersion && readPagerVersion(handle) == c.pagerVersion && !c.unexplained &&
           c.events.empty() && c.hooked == 0 && sqlite3_total_changes64(handle) == c.lastTotal;
}

HistorySearchIndex::Page HistorySearchIndex::ReadPage(const QString& table, int page, int pageSize,
                                                      const std::function<void(const Page&)>& read) {
    if (page < 0 || pageSize < 1)
        return {};
    auto pageOf = [&](const Table& t) {
        Page p;
        p.count = int(t.liveIds.size());
        p.page = page > 0 ? page : std::max(1, (p.count + pageSize - 1) / pageSize);
        p.ids = pageSlice(t.liveIds, p.page, pageSize);
        return p;
    };
    // The rows' own read transaction tells whether the file moved since the index last looked, so
    // a page of a file nobody else wrote costs no read of its own for the check.
    if (const Table* t = InStepWithoutReading(table)) {
        Page p = pageOf(*t);
        if (!p.ids.empty()) {
            read(p);
            if (FileUnchangedSinceSync())
                return p;
        }
    }
    const Table* t = Sync(table);
    if (!t)
        return {};
    Page p = pageOf(*t);
    if (!p.ids.empty())
        read(p);
    return p;
}

int HistorySearchIndex::RankOf(const QString& table, int64_t id) {
    Table* t = Sync(table);
    if (!t)
        return -1;
    auto it = std::lower_bound(t->liveIds.begin(), t->liveIds.end(), id);
    return it != t->liveIds.end() && *it == id ? int(it - t->liveIds.begin()) : -1;
}

int HistorySearchIndex::IndexStep(const QString& table, int maxRows) {
    Table* t = Sync(table);
    if (!t || !t->exists || t->hasText || maxRows < 1)
        return 0;
    int read = 0;
    try {
        CppSQLite3Query q =
            m_db->Query("select ID,CONTENT from '" + t->name.toUtf8() + "' where ID > ? order by ID limit ?;",
                        {static_cast<long long>(t->textUpTo), maxRows});
        while (!q.IsAtEnd()) {
            const int64_t id = q.GetIntAt(0);
            const char* content = q.GetValueAt(1);
            t->addText(id, content ? QString::fromUtf8(content) : QString());
            t->textUpTo = id;
            ++read;
            q.Next();
        }
    } catch (const CppSQLite3Exception&) {
        // Indexed as far as it was read; the search reads the rest from the table.
        return read;
    }
    if (read < maxRows)
        t->hasText = true;
    return read;
}

int HistorySearchIndex::UnindexedRows(const QString& table) {
    Table* t = Sync(table);
    return t ? int(t->unindexed()) : 0;
}

std::vector<int64_t> HistorySearchIndex::IndexedMatches(const Table& t, const QString& query) const {
    const qsizetype n = query.size();
    const char16_t* q = reinterpret_cast<const char16_t*>(query.utf16());
    if (t.serialId.empty())
        return {};
    if (n == 1)
        return t.idsOf(t.units[q[0]]);
    // Every row holding the query holds each of its pairs: the rarest pair's rows are the
    // candidates, and for two units they are the answer.
    const std::vector<uint32_t>* rarest = nullptr;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        auto it = t.pairs.find((uint32_t(q[i]) << 16) | q[i + 1]);
        if (it == t.pairs.end())
            return {};
        if (!rarest || it->second.size() < rarest->size())
            rarest = &it->second;
    }
    if (n == 2)
        return t.idsOf(*rarest);
    std::vector<int64_t> out;
    for (uint32_t s : *rarest) {
        if (t.alive[s] && t.serialText[s].contains(query))
            out.push_back(t.serialId[s]);
    }
    return out;
}

bool HistorySearchIndex::ScanUnindexed(const Table& t, const QString& query, std::vector<int64_t>& out) {
    // Only the rows after the indexed part, and of those only the ones whose whole HTML holds the
    // text somewhere (SQLite's instr, literal and case-sensitive like the rule) are decoded. A
    // query with half a surrogate pair or a replacement character has no faithful UTF-8 form to
    // narrow by: then every such row is decoded.
    const bool narrow = QStringView(query).isValidUtf16() && !query.contains(QChar::ReplacementCharacter);
    const QByteArray sql = "select ID,CONTENT from '" + t.name.toUtf8() + "' where ID > ?" +
                           QByteArray(narrow ? " and instr(CONTENT, ?) > 0" : "") + " order by ID;";
    try {
        CppSQLite3Query q = narrow ? m_db->Query(sql, {static_cast<long long>(t.textUpTo), query})
                                   : m_db->Query(sql, {static_cast<long long>(t.textUpTo)});
        while (!q.IsAtEnd()) {
            const char* content = q.GetValueAt(1);
            if (SearchableText(content ? QString::fromUtf8(content) : QString()).contains(query))
                out.push_back(q.GetIntAt(0));
            q.Next();
        }
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    return true;
}

std::vector<int64_t> HistorySearchIndex::Search(const QString& table, const QString& query) {
    Table* t = Sync(table);
    if (!t || !t->exists)
        return {};
    if (query.isEmpty())
        return t->liveIds;
    std::vector<int64_t> out = IndexedMatches(*t, query);
    // The indexed rows all come before the others, so the two parts join in stored order.
    if (!t->hasText)
        ScanUnindexed(*t, query, out);
    return out;
}

// --- steps ----------------------------------------------------------------------------------

HistoryIndexSteps::HistoryIndexSteps(QObject* parent) : QObject(parent) {
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &HistoryIndexSteps::Step);
}

void HistoryIndexSteps::Start(CppSQLite3DB* db, const QString& table, int rowsPerStep) {
    if (m_timer.isActive() && db == m_db && table == m_table && rowsPerStep == m_rowsPerStep)
        return;
    m_db = db;
    m_table = table;
    m_rowsPerStep = std::max(1, rowsPerStep);
    if (!db || !db->IsOpen() || HistorySearchIndex::ForDatabase(db).UnindexedRows(table) == 0) {
        m_timer.stop();
        return;
    }
    m_timer.start();
}

void HistoryIndexSteps::Stop() {
    m_timer.stop();
}

void HistoryIndexSteps::Step() {
    HistorySearchIndex* index = HistorySearchIndex::Find(m_db);
    if (!index || !m_db->IsOpen()) {
        m_timer.stop();
        return;
    }
    const int read = index->IndexStep(m_table, m_rowsPerStep);
    if (m_onStep)
        m_onStep(read);
    if (read == 0 || index->UnindexedRows(m_table) == 0)
        m_timer.stop();
}
