/*
 * Turns a stored conversation into one web archive. ExportHistory reads the peer's or group's
 * table row by row, lets ExportRowText turn each row into a sanitised HTML block, writes the
 * joined page to a temporary file and has SaveUrlAsMht convert that file. The sanitiser and the
 * converter are given the same picture folders. Failures in writing or converting the page go
 * through the context's callback or, without one, a message box.
 */
#include "core/history_export.h"

#include "core/cpp_sqlite3.h"
#include "core/html_sanitiser.h"
#include "core/mhtml_writer.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QTime>
#include <QUrl>

namespace {

void showError(const HistoryExportContext& context, const QString& text) {
    if (context.showError)
        context.showError(text);
    else
        ShowExportErrorBox(text);
}

// Where "INFO_MODULEFILEDIR\" points: the chat-record folder, else the data folder.
QString chatRecordFolder(const HistoryExportContext& c) {
    if (c.historyFolder.isEmpty())
        return c.dataFolder;
    // The marker is replaced together with its backslash, so the folder has to end in a slash:
    // with "D:/rec", "INFO_MODULEFILEDIR\a.png" becomes "D:/rec/a.png".
    return c.historyFolder.endsWith(QLatin1Char('/')) ? c.historyFolder : c.historyFolder + QLatin1Char('/');
}

QStringList pictureFolders(const HistoryExportContext& c) {
    QStringList folders{chatRecordFolder(c)};
    // With no chat-record folder set, the first entry already is the data folder and is not listed
    // twice.
    if (!c.dataFolder.isEmpty() && !folders.contains(c.dataFolder))
        folders << c.dataFolder;
    return folders;
}

const QString kFanoutMark =
    QStringLiteral("<div style='font-family: 宋体;font-size:16;color: #FF0000;'><b>群发：</b></div>");

} // namespace

void ShowExportErrorBox(const QString& text) {
    // A message box needs a widgets application; under a plain QCoreApplication, or none, the text
    // is dropped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMessageBox::information(nullptr, QString(), text);
}

QString ExportRowText(const HistoryExportContext& context, int mode, const QString& peerName, const QString& id,
                      int submit, const QString& time, const QString& content) {
    // The message is a peer's HTML: only what the sanitiser allows reaches the page.
    const QString safe = SanitiseHtml(content, HtmlSanitiserPolicy{pictureFolders(context), context.oaServer});
    QString row;
    // Mode 0 rows carry the sender's name; other modes leave it out, so peerName goes unused
    // there. A submit of 1 marks a sent row, in green; other values give blue.
    if (mode == 0) {
        if (submit == 1)
            row = QStringLiteral("<div id='%1'style='font-family: 宋体;font-size:12;color: "
                                 "ForestGreen;'onclick='javascript:change_div_bg(this)'> %2  %3 %4 </div>")
                      .arg(id, EscapeHtml(context.ownName), time, safe);
        else
            row = QStringLiteral("<div id='%1'style='font-family: 宋体;font-size:12;color: "
                                 "blue;'onclick='javascript:change_div_bg(this)'> %2  %3 %4</div>")
                      .arg(id, EscapeHtml(peerName), time, safe);
    } else {
        if (submit == 1)
            row = QStringLiteral("<div id='%1'style='font-family: 宋体;font-size:12;color: "
                                 "ForestGreen;'onclick='javascript:change_div_bg(this)'>%2 %3 </div>")
                      .arg(id, time, safe);
        else
            row = QStringLiteral("<div id='%1'style='font-family: 宋体;font-size:12;color: "
                                 "blue;'onclick='javascript:change_div_bg(this)'>%2 %3</div>")
                      .arg(id, time, safe);
    }
    // Both markers are replaced after sanitising, so the folder path and the styled fan-out
    // heading enter the row exactly as built here.
    row.replace(QStringLiteral("INFO_MODULEFILEDIR\\"), chatRecordFolder(context));
    row.replace(QStringLiteral("INFO_FANOUT"), kFanoutMark);
    return row;
}

int ExportHistory(const HistoryExportContext& context, int id, const QString& peerName, const QString& targetPath,
                  int mode) {
    if (id < 0)
        return 0;
    // Id 12 gives "Hist12" in mode 0 and "GroupHist12" in mode 1. Another mode leaves the name
    // empty, and the page is then exported without rows.
    QString table;
    if (mode == 0)
        table = QStringLiteral("Hist%1").arg(id);
    else if (mode == 1)
        table = QStringLiteral("GroupHist%1").arg(id);

    // A fresh page of our own in the data folder's temp/, never a name someone could guess first,
    // readable only by us and gone once the archive is made.
    const QString tempFolder = context.dataFolder + QStringLiteral("temp/");
    QDir().mkpath(tempFolder);
    const QTime now = QTime::currentTime();
    // The time is packed into one number: 14:05:09 gives 140509, so id 12 starts as "12-140509-"
    // before the random part.
    QTemporaryFile page(
        tempFolder +
        QStringLiteral("%1-%2-XXXXXX.htm").arg(id).arg(now.hour() * 10000 + now.minute() * 100 + now.second()));
    if (!page.open())
        return 0;

    QByteArray html = "<HTML><HEAD><META content=\"text/html;\tcharset=utf8\"\thttp-equiv=Content-Type></HEAD><BODY>";
    if (context.db && context.db->IsOpen() && !table.isEmpty() && context.db->HasTable(table)) {
        // Rows are appended as they are read, so those gathered before an exception stay in the
        // page.
        try {
            CppSQLite3Query q = context.db->Query("select * from '" + table.toUtf8() + "'");
            while (!q.IsAtEnd()) {
                html += ExportRowText(context, mode, peerName, q.GetText("ID"), q.GetInt("SUBMIT"),
                                      q.GetText("UPDATETIME"), q.GetText("CONTENT"))
                            .toUtf8();
                q.Next();
            }
            q.Finish();
        } catch (...) {
            // A table that cannot be read exports as an empty page, like a missing one.
        }
    }
    html += "</BODY></HTML>";
    // Flushing pushes buffered bytes out now, so a write error shows up here and not after the
    // conversion has begun.
    const bool written = page.write(html) == html.size() && page.flush();
    const QString pagePath = page.fileName();
    // Taken before close(), which resets the error text.
    const QString pageError = page.errorString();
    // Closing keeps the file on disk; it is removed when page goes out of scope, after the
    // conversion below has read it.
    page.close();
    if (!written) {
        // A full disk loses the user's export as surely as a failed conversion: say so too.
        showError(context, QStringLiteral("导出失败:%1").arg(pageError));
        return 0;
    }

    QString error;
    if (!SaveUrlAsMht(QUrl::fromLocalFile(pagePath).toString(), targetPath, pictureFolders(context), &error)) {
        showError(context, QStringLiteral("导出失败:%1").arg(error));
        return 0;
    }
    return 1;
}
