#pragma once

// Helpers for tests of the browser views: a recording main window, and running a script in a
// view's page and waiting for its answer.

#include "platform/messages.h"
#include "support/eval_js.h"
#include "support/wait.h"
#include "webview/kem_html_view.h"
#include "webview/web_html_view.h"

#include <QList>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace testsupport {

class RecordingBrowserWindow : public BrowserMainWindow {
public:
    struct Sent {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    class Target : public platform::MessageObject {
    public:
        explicit Target(RecordingBrowserWindow* owner) : m_owner(owner) {}
        intptr_t onMessage(platform::Message& m) override {
            m_owner->sent.append({m.msg, m.wParam, m.lParam});
            return 0;
        }

    private:
        RecordingBrowserWindow* m_owner;
    };

    RecordingBrowserWindow() { SetBrowserMainWindow(this); }
    ~RecordingBrowserWindow() override { SetBrowserMainWindow(nullptr); }
    QObject* MessageTarget() override { return &target; }
    void HideSearchResult() override {
        ++hides;
        sent.append({0, 0, 0}); // marks when the popup was hidden among the messages
    }
    void CallMainPanel(const QStringList&) override {}

    Target target{this};
    QList<Sent> sent;
    int hides = 0;
};

} // namespace testsupport
