#pragma once

// What the tests of the main panel, its OA_SMS commands and the web views share: a recording
// main window (messages with their payloads, a tray that remembers), a recording web-page
// window factory, and an application object set to a fake OA server.

#include "app/app.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/qn_utility_web_page.h"
#include "platform/messages.h"
#include "skin/tray_icon.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"
#include "webview/page_message_record.h"
#include "webwindow/web_page_dlg.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>

namespace portaltest {

// One message as the main window received it; the payload's texts copied out.
struct Received {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    bool hasRecord = false;
    PageMessageRecord record;
    bool hasText = false;
    QString text;
};

class MessageLog : public platform::MessageObject {
public:
    intptr_t onMessage(platform::Message& m) override {
        Received r;
        r.msg = m.msg;
        r.wParam = m.wParam;
        r.lParam = m.lParam;
        if (const PageMessageRecord* rec = m.valueAs<PageMessageRecord>()) {
            r.hasRecord = true;
            r.record = *rec;
        }
        if (const QString* text = m.valueAs<QString>()) {
            r.hasText = true;
            r.text = *text;
        }
        received.append(r);
        return 0;
    }
    QList<Received> received;
};

class RecordingLink : public MainWindowLink {
public:
    RecordingLink() { tray.Create(&owner, 0x8001, QStringLiteral("start"), QIcon(), 475); }
    QObject* EventTarget() override { return &log; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return &tray; }
    SearchEntrySink* SearchBox() override { return searchBox; }

    MessageLog log;
    SearchEntrySink* searchBox = nullptr;
    QWidget owner;
    testsupport::FakeTrayIcon::State trayState;
    CTrayIcon tray{std::make_unique<testsupport::FakeTrayIcon>(&trayState)};
};

// A web-page window that only remembers how it was opened.
struct OpenedWindow : IWebPageWindow {
    QString url;
    int shown = 0;
    int fronts = 0;
    int navigations = 0;
    void Create() override {}
    void DestroyWindow() override {}
    QString GetLocationURL() const override { return url; }
    void Relayout(int, int) override {}
    void BringToForeground() override { ++fronts; }
    void ShowWindow(int command) override { shown = command; }
    void Restore() override {}
    void Navigate(const QString& u) override {
        url = u;
        ++navigations;
    }
    void Maximise() override {}
};

class WindowFactory {
public:
    WindowFactory() {
        CQNUtility::SetWebPageWindowFactory([this] {
            windows.push_back(std::make_unique<OpenedWindow>());
            return windows.back().get();
        });
    }
    // The program's own opener again, for the tests that come after in the same process.
    ~WindowFactory() { CQNUtility::SetWebPageWindowFactory(nullptr); }
    std::vector<std::unique_ptr<OpenedWindow>> windows;
};

// The application object of a test, its OA server the given address.
struct PortalApp {
    explicit PortalApp(const QString& oaServer) {
        app->m_setup.m_oaServer = oaServer;
        app->m_setup.m_userName = QStringLiteral("demo");
        app->m_setup.m_password = QStringLiteral("pw");
        app->SetMainWindow(&link);
    }
    ~PortalApp() { app->SetMainWindow(nullptr); }
    testsupport::TempProgramFolder folder;
    RecordingLink link;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

} // namespace portaltest
