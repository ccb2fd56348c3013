#pragma once

// What the history browser shows, without a window: which table, how many pages of 20 rows,
// which rows a page or a search holds, the row HTML for each mode and the markers resolved in
// it, the day view's page, deleting and clearing. Every statement binds its values, and every
// answer about pages and search comes from the in-memory index of the connection.

#include "core/qn_sqlite.h"
#include "core/session_services.h"
#include "webview/view_context.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class ChatHost;
class CLogFile;
class CppSQLite3DB;
class SettingsStore;

// Where the stored markers point and whose name a sent row shows.
struct HistoryRowContext {
    QString ownName;        // the signed-in user's name on sent rows (person mode)
    QString historySetting; // the chat-record folder setting, as the user set it ("" when unset)
    QString dataFolder;     // ending with "/"
    QString programFolder;  // ending with "/"
    QString oaServer;       // pictures of this origin may be shown
    // The folders the settings save received files in (ReceivedFiles::SettingFolders): the
    // rows' open links may reach them.
    QStringList receiveFolders;
};

// What a history browser reads its rows from and shows them with.
struct HistorySource {
    // The user's database, opened first when it is not yet.
    std::function<CppSQLite3DB*()> database;
    // The names and folders rows are shown with, asked again for every page.
    std::function<HistoryRowContext()> rows;
    // Where a refused open link is written besides the program's warnings; none: only there.
    CLogFile* log = nullptr;
    // What the browser's view is made with.
    ViewContext views;
};

// The history the session's services hold: the user's database, name and log, with the host's
// folders (and those the settings name).
HistorySource HistorySourceOf(ChatHost& host, SessionServices services, SettingsStore& settings, ViewContext views);

class HistoryPages {
public:
    static constexpr int kRowsPerPage = 20;

    explicit HistoryPages(CppSQLite3DB* db = nullptr) : m_db(db) {}
    void SetDatabase(CppSQLite3DB* db) { m_db = db; }
    CppSQLite3DB* Database() const { return m_db; }

    int m_peerId = -1;
    int m_mode = 0; // 0 person ("Hist%d"), 1 group ("GroupHist%d")

    QString Table() const;
    // The row count; a missing table is made first, and counts 0.
    int CountRows();
    static int PageCountFor(int rows);
    // The page a reload moves to: the last one when searching, when none is chosen yet, or when
    // the rows have just opened a new page; otherwise the current one.
    static int PageAfterReload(int currentPage, int pageCount, int rows, bool searching);

    QList<QNHistoryRow> PageRows(int page);
    // Every row whose text (between its first ">" and last "<") holds the text, literally.
    QList<QNHistoryRow> SearchRows(const QString& text);
    // The first ten characters of the row's time, empty when there is no such row.
    QString MessageDate(int id);
    // The first row, in stored order, whose time holds the date and whose text holds the search
    // text; -1 when none.
    int FirstRowOfDay(const QString& date, const QString& search);
    // The 1-based page that holds the row as the table is now; 0 when the row is gone.
    int PageOfRow(int id);

    bool RemoveRow(int id);
    bool Clear();

    // The row's div as the browser writes it: function is the page function named in onclick
    // (in the day view "change_div_bg" written in its place). The content is sanitised first;
    // our own transfer blocks keep their open links.
    static QString FormatRow(int mode, const QNHistoryRow& row, const QString& function, const QString& peerName,
                             const HistoryRowContext& context, bool dayView);
    // The stored markers of one formatted row, resolved as the page and search view (or the
    // day view) resolve them.
    static QString ResolveMarkers(QString row, int submit, const HistoryRowContext& context, bool dayView);
    // The folders whose items a row's open links may name: the receive folders, the data folder
    // and the chat-record folder.
    static QStringList OpenFolders(const HistoryRowContext& context);
    // Content safe to show: allowed markup only, with our open-file links kept where they name an
    // item inside those folders.
    static QString SafeContent(const QString& content, const HistoryRowContext& context);

private:
    // Rows asked for at least one in this many of their ID range are read in one pass over the
    // range; sparser ones by their IDs.
    static constexpr int kDenseShare = 8;
    QList<QNHistoryRow> RowsBetween(int64_t first, int64_t last);
    QList<QNHistoryRow> RowsWithIds(const std::vector<int64_t>& ids);

    CppSQLite3DB* m_db;
};
