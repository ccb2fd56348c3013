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

// True once the page has drawn two frames since the call. The engine drops input that reaches a
// page before its renderer shows it, which on a busy machine can be well after the page loaded: a
// row that clicks into a page waits for this first, or its first click may be lost. Frames are
// drawn only for a page that is shown and sized.
inline bool pageTakesInput(QWebEngineView* view, int timeoutMs = 30000) {
    evalJs(view, QStringLiteral("window.__drawn = 0; requestAnimationFrame(function () {"
                                " requestAnimationFrame(function () { window.__drawn = 1; }); }); 1"));
    return waitUntil([&] { return evalJs(view, QStringLiteral("window.__drawn === 1")).toBool(); }, timeoutMs);
}

inline bool pageTakesInput(CKemHtmlView* view, int timeoutMs = 30000) {
    return pageTakesInput(view->WebView(), timeoutMs);
}

} // namespace testsupport
