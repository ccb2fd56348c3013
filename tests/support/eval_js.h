#pragma once

#include "shell/kem_html_view.h"
#include "support/wait.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace testsupport {

// The script's value, after waiting for it (an invalid QVariant when it never came).
inline QVariant evalJs(QWebEngineView* view, const QString& script, int timeoutMs = 20000) {
    bool done = false;
    QVariant value;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    waitUntil([&] { return done; }, timeoutMs);
    return value;
}

inline QVariant evalJs(CKemHtmlView* view, const QString& script, int timeoutMs = 20000) {
    return evalJs(view->WebView(), script, timeoutMs);
}

} // namespace testsupport
