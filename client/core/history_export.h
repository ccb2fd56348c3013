#pragma once

// Exports the whole local history with one peer or one group into a single web archive.

#include <QString>
#include <functional>

class CppSQLite3DB;

struct HistoryExportContext {
    CppSQLite3DB* db = nullptr;
    QString ownName;       // the signed-in user's name, on sent rows
    QString historyFolder; // the chat-record folder setting; empty: the data folder holds the pictures
    QString dataFolder;    // with its trailing "/"
    QString oaServer;      // pictures from this origin may stay in the page
    // Where a failed export is told ("导出失败:%s"); ShowExportErrorBox when empty.
    std::function<void(const QString& text)> showError;
};

// The plain message box a failed export is told in by default.
void ShowExportErrorBox(const QString& text);

// mode 0: the one-to-one table of user id, mode 1: the group table of group id. Returns 1 when
// the archive was written, 0 for a negative id, a temporary page that could not be created or a
// failed conversion (the old target then stays as it was).
int ExportHistory(const HistoryExportContext& context, int id, const QString& peerName, const QString& targetPath,
                  int mode);

// The page text of one history row, as the export writes it (UTF-8 is applied by the caller).
QString ExportRowText(const HistoryExportContext& context, int mode, const QString& peerName, const QString& id,
                      int submit, const QString& time, const QString& content);
