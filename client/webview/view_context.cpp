/*
 * Sends log lines to the optional log and the console, and filters out server addresses without a
 * host.
 */
#include "webview/view_context.h"

#include <QtDebug>

void ViewContext::Log(const QString& line) const {
    if (m_log)
        m_log(line);
    qWarning().noquote() << line;
}

QUrl ViewContext::ServerOrigin() const {
    const QUrl url(OaServerUrl());
    if (url.isValid() && !url.host().isEmpty())
        return url;
    return {};
}
