#include "chat/history_pages.h"

#include "chat/chat_host.h"
#include "chat/received_files.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/history_search_index.h"
#include "core/html_sanitiser.h"
#include "core/qn_utility_folders.h"
#include "core/settings_store.h"
#include "core/user_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <sqlite3.h>

namespace {

const QString kFolderMarker = QStringLiteral("INFO_MODULEFILEDIR\\");
const QString kSrcPrefix = QStringLiteral("src=\"");
const QString kFanoutLabel = QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") +
                             QStringLiteral("font-size:16;") + QStringLiteral("color: #FF0000;") +
                             QStringLiteral("'>") + QStringLiteral("<b>群发：</b>") + QStringLiteral("</div>");

// Where the folder marker points: the chat-record folder when set, else the data folder.
QString attachmentRoot(const HistoryRowContext& c) {
    return c.historySetting.isEmpty() ? CQNUtility::WithSlash(c.dataFolder) : CQNUtility::WithSlash(c.historySetting);
}

QString jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

// A row of "select ID,SUBMIT,UPDATETIME,CONTENT".
QNHistoryRow rowOf(sqlite3_stmt* stmt) {
    QNHistoryRow row;
    row.id = int(sqlite3_column_int64(stmt, 0));
    row.submit = sqlite3_column_type(stmt, 1) == SQLITE_NULL ? 0 : sqlite3_column_int(stmt, 1);
    row.time = columnText(stmt, 2);
    row.content = columnText(stmt, 3);
    return row;
}

QList<QNHistoryRow> readRows(CppSQLite3Query q) {
    QList<QNHistoryRow> rows;
    while (!q.IsAtEnd()) {
        QNHistoryRow row;
        row.id = q.GetIntAt(0);
        row.submit = q.GetIntAt(1, 0);
        row.time = q.GetTextAt(2);
        row.content = q.GetTextAt(3);
        rows << row;
        q.Next();
    }
    return rows;
}

} // namespace

QString HistoryPages::Table() const {
    return (m_mode == 1 ? QStringLiteral("GroupHist%1") : QStringLiteral("Hist%1")).arg(m_peerId);
}

int HistoryPages::CountRows() {
    if (!m_db || m_peerId < 0)
        return 0;
    // The counting operation makes a missing table; the figure itself comes from the index.
    if (!m_db->HasTable(Table()))
        m_mode == 1 ? CQNSQLite::CountGroupHistory(m_peerId, m_db) : CQNSQLite::CountHistory(m_peerId, m_db);
    return HistorySearchIndex::ForDatabase(m_db).Count(Table());
}

int HistoryPages::PageCountFor(int rows) {
    if (rows <= 0)
        return 1;
    return rows / kRowsPerPage + (rows % kRowsPerPage ? 1 : 0);
}

int HistoryPages::PageAfterReload(int currentPage, int pageCount, int rows, bool searching) {
    if (searching || currentPage == 0 || pageCount * kRowsPerPage == rows + kRowsPerPage - 1)
        return pageCount;
    return currentPage;
}

QList<QNHistoryRow> HistoryPages::RowsBetween(int64_t first, int64_t last) {
    // Every page of a conversation runs this statement: it stays prepared between pages.
    QList<QNHistoryRow> rows;
    const int rc = m_db->ExecuteRows(
        "select ID,SUBMIT,UPDATETIME,CONTENT from '" + Table().toUtf8() + "' where ID between ? and ? order by ID;",
        {static_cast<long long>(first), static_cast<long long>(last)},
        [&rows](sqlite3_stmt* stmt) { rows << rowOf(stmt); }, false);
    return rc == SQLITE_OK ? rows : QList<QNHistoryRow>();
}

QList<QNHistoryRow> HistoryPages::RowsWithIds(const std::vector<int64_t>& ids) {
    if (ids.empty())
        return {};
    // Many rows of their range (a common word): one pass along the table over that range, the
    // rows not asked for passed over without reading their text, costs less than a look-up per
    // row. The IDs come sorted, as the index gives them.
    const int64_t span = ids.back() - ids.front() + 1;
    if (std::is_sorted(ids.begin(), ids.end()) && int64_t(ids.size()) * kDenseShare >= span) {
        QList<QNHistoryRow> rows;
        rows.reserve(qsizetype(ids.size()));
        // SQLite itself passes over the rows not asked for, when the connection's index gave it
        // the function for that.
        const QByteArray sql = "select ID,SUBMIT,UPDATETIME,CONTENT from '" + Table().toUtf8() +
                               "' where ID between ? and ? and vantrel_wanted_id(ID, ?) order by ID;";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db->GetHandle(), sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK) {
            HistorySearchIndex::WantedIds wanted(ids);
            int rc = sqlite3_bind_int64(stmt, 1, ids.front());
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int64(stmt, 2, ids.back());
            if (rc == SQLITE_OK)
                rc = HistorySearchIndex::BindWantedIds(stmt, 3, wanted);
            while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                rows << rowOf(stmt);
                rc = SQLITE_OK;
            }
            sqlite3_finalize(stmt);
            return rc == SQLITE_DONE ? rows : QList<QNHistoryRow>();
        }
        auto next = ids.begin();
        const int rc = m_db->ExecuteRows(
            "select ID,SUBMIT,UPDATETIME,CONTENT from '" + Table().toUtf8() + "' where ID between ? and ? order by ID;",
            {static_cast<long long>(ids.front()), static_cast<long long>(ids.back())}, [&](sqlite3_stmt* stmt) {
                const int64_t id = sqlite3_column_int64(stmt, 0);
                while (next != ids.end() && *next < id)
                    ++next;
                if (next == ids.end() || *next != id)
                    return;
                rows << rowOf(stmt);
            },
            false);
        return rc == SQLITE_OK ? rows : QList<QNHistoryRow>();
    }
    QByteArray list = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            list += ',';
        list += QByteArray::number(static_cast<qlonglong>(ids[i]));
    }
    list += ']';
    try {
        return readRows(m_db->Query("select ID,SUBMIT,UPDATETIME,CONTENT from '" + Table().toUtf8() +
                                        "' where ID in (select value from json_each(?)) order by ID;",
                                    {list.constData()}));
    } catch (const CppSQLite3Exception&) {
        return {};
    }
}

QList<QNHistoryRow> HistoryPages::PageRows(int page) {
    if (!m_db || m_peerId < 0)
        return {};
    if (page < 1)
        return {};
    QList<QNHistoryRow> rows;
    const HistorySearchIndex::Page read = HistorySearchIndex::ForDatabase(m_db).ReadPage(
        Table(), page, kRowsPerPage,
        [&](const HistorySearchIndex::Page& p) { rows = RowsBetween(p.ids.front(), p.ids.back()); });
    // A page that emptied while it was read keeps nothing of that read.
    return read.ids.empty() ? QList<QNHistoryRow>() : rows;
}

QList<QNHistoryRow> HistoryPages::SearchRows(const QString& text) {
    if (!m_db || m_peerId < 0)
        return {};
    return RowsWithIds(HistorySearchIndex::ForDatabase(m_db).Search(Table(), text));
}

QString HistoryPages::MessageDate(int id) {
    if (!m_db || m_peerId < 0 || !m_db->HasTable(Table()))
        return {};
    CppSQLite3Query q = m_db->Query("select UPDATETIME from '" + Table().toUtf8() + "' WHERE id=?;", {id});
    return q.IsAtEnd() ? QString() : q.GetTextAt(0).left(10);
}

int HistoryPages::FirstRowOfDay(const QString& date, const QString& search) {
    if (!m_db || m_peerId < 0 || date.isEmpty() || !m_db->HasTable(Table()))
        return -1;
    const std::vector<int64_t> hits = HistorySearchIndex::ForDatabase(m_db).Search(Table(), search);
    if (hits.empty())
        return -1;
    try {
        CppSQLite3Query q =
            m_db->Query("select ID from '" + Table().toUtf8() +
                            "' where instr(UPDATETIME, ?) > 0 and ID between ? and ? order by ID;",
                        {date, static_cast<long long>(hits.front()), static_cast<long long>(hits.back())});
        while (!q.IsAtEnd()) {
            const int64_t id = q.GetIntAt(0);
            if (std::binary_search(hits.begin(), hits.end(), id))
                return int(id);
            q.Next();
        }
    } catch (const CppSQLite3Exception&) {
    }
    return -1;
}

int HistoryPages::PageOfRow(int id) {
    if (!m_db || m_peerId < 0)
        return 0;
    const int rank = HistorySearchIndex::ForDatabase(m_db).RankOf(Table(), id);
    return rank < 0 ? 0 : rank / kRowsPerPage + 1;
}

bool HistoryPages::RemoveRow(int id) {
    if (!m_db || m_peerId < 0)
        return false;
    return m_db->Execute("delete from '" + Table().toUtf8() + "' WHERE id=?;", {id}) == 0;
}

bool HistoryPages::Clear() {
    if (!m_db || m_peerId < 0)
        return false;
    return CQNSQLite::ClearTable(Table(), m_db) == 0;
}

QStringList HistoryPages::OpenFolders(const HistoryRowContext& context) {
    QStringList folders = ReceivedFiles::Folders(context.receiveFolders);
    for (const QString& folder : {attachmentRoot(context), CQNUtility::WithSlash(context.dataFolder)})
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    return folders;
}

QString HistoryPages::SafeContent(const QString& content, const HistoryRowContext& context) {
    // Our finished transfer blocks carry links that open the received file or its folder; they
    // are kept in the one form the display writes, rebuilt by us with the path as a script
    // string, while everything else of the stored HTML goes through the sanitiser. Peers' texts
    // are stored with that form broken; a row stored before that still keeps a live link only
    // for a path inside the receive folders, and opening checks again.
    static const QRegularExpression openLink(
        QStringLiteral(
            "<a href='javascript:;' onclick ='external\\.(OpenSendFile|OpenSendFolder)\\(\"([^\"<>']*)\"\\)'>"
            "(打开文件|打开文件夹|打开所在文件夹)</a>"),
        QRegularExpression::CaseInsensitiveOption);
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    QStringList links;
    QString text = content;
    const QStringList receiveFolders = OpenFolders(context);
    QRegularExpressionMatch m;
    qsizetype from = 0;
    while ((m = openLink.match(text, from)).hasMatch()) {
        const QString path = QString(m.captured(2)).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        if (!IsInsidePictureFolders(path, receiveFolders)) {
            from = m.capturedEnd();
            continue;
        }
        links << QStringLiteral("<a href='javascript:;' onclick='external.%1(%2)'>%3</a>")
                     .arg(m.captured(1), EscapeHtml(jsonString(path)), EscapeHtml(m.captured(3)));
        const QString mark = QStringLiteral("x%1l%2x").arg(token).arg(links.size() - 1);
        text.replace(m.capturedStart(), m.capturedLength(), mark);
        from = m.capturedStart() + mark.size();
    }
    QStringList folders{attachmentRoot(context)};
    if (!context.dataFolder.isEmpty() && !folders.contains(CQNUtility::WithSlash(context.dataFolder)))
        folders << CQNUtility::WithSlash(context.dataFolder);
    QString safe = SanitiseHtml(text, HtmlSanitiserPolicy{folders, context.oaServer});
    for (qsizetype i = 0; i < links.size(); ++i)
        safe.replace(QStringLiteral("x%1l%2x").arg(token).arg(i), links[i]);
    // The page is a built-in one: a local picture is reached by its file URL. The sanitiser
    // writes every attribute as ' name="value"' with no '"' inside a value, so this form names a
    // real source and never text inside another attribute.
    static const QRegularExpression localSrc(QStringLiteral(" src=\"(/[^\"]*)\""));
    QString out;
    qsizetype last = 0;
    auto it = localSrc.globalMatch(safe);
    while (it.hasNext()) {
        const QRegularExpressionMatch s = it.next();
        out += safe.mid(last, s.capturedStart() - last);
        const QString path = QString(s.captured(1)).replace(QLatin1Char('\\'), QLatin1Char('/'));
        out += QStringLiteral(" src=\"%1\"").arg(EscapeHtml(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)));
        last = s.capturedEnd();
    }
    out += safe.mid(last);
    return out;
}

namespace {
QString resolveFolderMarker(QString row, int submit, const HistoryRowContext& c, bool dayView) {
    const QString program = CQNUtility::WithSlash(c.programFolder);
    const QString prefix = dayView ? QString() : kSrcPrefix;
    if (submit != 0 || c.historySetting.isEmpty()) {
        if (!program.isEmpty())
            row.replace(prefix + program, prefix + kFolderMarker);
        row.replace(kFolderMarker, attachmentRoot(c));
    } else if (!program.isEmpty()) {
        row.replace(prefix + program, prefix + CQNUtility::WithSlash(c.dataFolder));
    }
    return row;
}
} // namespace

QString HistoryPages::ResolveMarkers(QString row, int submit, const HistoryRowContext& c, bool dayView) {
    return resolveFolderMarker(std::move(row), submit, c, dayView).replace(QStringLiteral("INFO_FANOUT"), kFanoutLabel);
}

QString HistoryPages::FormatRow(int mode, const QNHistoryRow& row, const QString& function, const QString& peerName,
                                const HistoryRowContext& context, bool dayView) {
    // Markers are resolved in the stored HTML before it is made safe, so that the pictures they
    // name are judged by where they really are; the mass-message label is ours and comes after.
    const QString content = SafeContent(resolveFolderMarker(row.content, row.submit, context, dayView), context)
                                .replace(QStringLiteral("INFO_FANOUT"), kFanoutLabel);
    const QString id = QString::number(row.id);
    // The wrapper quotes its attributes with "'": a time from the server or a page must not end one.
    const QString date = EscapeHtml(row.time.left(10));
    const QString time = EscapeHtml(row.time);
    if (mode == 0) {
        if (row.submit == 1)
            return QStringLiteral("<div id='%1'time= '%2' style='font-family: 宋体;font-size:12;color: "
                                  "ForestGreen;'onclick='javascript:%3(this)'> %4  %5 %6 </div>")
                .arg(id, date, function, EscapeHtml(context.ownName), time, content);
        return QStringLiteral("<div id='%1' time= '%2' style='font-family: 宋体;font-size:12;color: "
                              "blue;'onclick='javascript:%3(this)'> %4  %5 %6</div>")
            .arg(id, date, function, EscapeHtml(peerName), time, content);
    }
    if (row.submit == 1)
        return QStringLiteral("<div id='%1' time= '%2' style='font-family: 宋体;font-size:12;color: "
                              "ForestGreen;'onclick='javascript:%3(this)'>%4 %5 </div>")
            .arg(id, date, function, time, content);
    return QStringLiteral("<div id='%1' time= '%2' style='font-family: 宋体;font-size:12;color: "
                          "blue;'onclick='javascript:%3(this)'>%4 %5</div>")
        .arg(id, date, function, time, content);
}

HistorySource HistorySourceOf(ChatHost& host, SessionServices services, SettingsStore& settings, ViewContext views) {
    auto rows = [&host, &user = services.user, &settings] {
        HistoryRowContext c;
        c.programFolder = CQNUtility::GetModuleFolder();
        c.ownName = user.GetUserName();
        c.historySetting = settings.Live().m_historyFolder;
        c.dataFolder = host.DataFolder();
        c.oaServer = settings.Live().GetOAServerUrl();
        c.receiveFolders = ReceivedFiles::SettingFolders(host, settings);
        return c;
    };
    return {[&database = services.database] { return &database.Get(); }, std::move(rows), &services.log,
            std::move(views)};
}
