#pragma once

// What the browser views need of the running client: where a refused or malformed page call is
// logged, the OA server a page's links and script calls belong to, and the folders a "res:"
// picture may come from. The application hands it over once at start and takes it back at the
// end; unset (before that, or in a test that sets none), nothing goes to a log file, no server
// is known and no local picture is served.

#include <QString>
#include <QStringList>
#include <functional>

struct ViewContext {
    std::function<void(const QString& line)> log;
    std::function<QString()> oaServerUrl;
    // The data folder, and the other bases of local pictures (chat-record folder, received-files
    // folder).
    std::function<QString()> dataFolder;
    std::function<QStringList()> pictureBases;
};

void SetViewContext(ViewContext context);
const ViewContext& GetViewContext();

// A line for the log file (when there is one) and for the console.
void ViewLog(const QString& line);
