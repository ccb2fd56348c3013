#pragma once

#include "webview/kem_html_view.h"
#include "support/wait.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

namespace testsupport {

// The script's value, after waiting for it (an invalid QVariant when it never came).
inline QVariant evalJs(QWebEngineView* view, const QString& script, int timeoutMs = 20000) {
    // Shared with the callback: an answer that comes after the wait gave up must not write into
    // a finished frame.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    const auto answer = std::make_shared<Answer>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    waitUntil([&] { return answer->done; }, timeoutMs);
    return answer->value;
}

inline QVariant evalJs(CKemHtmlView* view, const QString& script, int timeoutMs = 20000) {
    return evalJs(view->WebView(), script, timeoutMs);
}

} // namespace testsupport
