#pragma once

// What a browser view needs of the running client: where a refused or malformed page call is
// logged, and the OA server a page's links and script calls belong to. Every view is made with
// one (the application's `Views()`, or a test's), and hands it to the views and windows it opens.

#include "core/oa_server_source.h"

#include <QString>
#include <QUrl>
#include <functional>

class ViewContext {
public:
    using LogLine = std::function<void(const QString& line)>;

    // The server is asked again every time a page loads or calls, so a changed setting holds
    // from the next load. An empty log writes to the console only.
    ViewContext(LogLine log, OaServerSource oaServer) : m_log(std::move(log)), m_server(std::move(oaServer)) {}

    // A line for the log file (when there is one) and for the console.
    void Log(const QString& line) const;
    // The OA server as the settings name it now; "" when none is known.
    QString OaServerUrl() const { return m_server.Url(); }
    // The OA server when it names a host, else an invalid URL.
    QUrl ServerOrigin() const;

private:
    LogLine m_log;
    OaServerSource m_server;
};
