#pragma once

#include "shell/kem_html_view.h"
#include "support/wait.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <utility>

namespace testsupport {

// The script's value, after waiting for it (an invalid QVariant when it never came). The answer
// is shared with the callback: one that comes after the wait gave up (a page answers its pending
// scripts as it goes) must not write into a frame that is gone.
inline QVariant evalJs(QWebEngineView* view, const QString& script, int timeoutMs = 20000) {
    auto answer = std::make_shared<std::pair<bool, QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = {true, v}; });
    waitUntil([&] { return answer->first; }, timeoutMs);
    return answer->second;
}

inline QVariant evalJs(CKemHtmlView* view, const QString& script, int timeoutMs = 20000) {
    return evalJs(view->WebView(), script, timeoutMs);
}

} // namespace testsupport
