/*
 * Builds a client that can be driven from a test without a real server, name lookup or main
 * window. The fixture makes the application first, then binds its socket, gives it the recording
 * window and last creates and initialises the session; teardown goes the other way. Packets made
 * by the helper functions are served by the fake server, and what the session reports ends up in
 * the recording window's counters and event list. Name lookups stay open in a shared record until
 * a test answers them, and a timer closes modal boxes that would otherwise block the test.
 */
#pragma once

// A signed-out client against the fake messaging server: the application object with its bound
// session socket, a session window with short intervals, and a recording main window.

#include "core/app_messages.h"
#include "platform/keyring.h"
#include "protocol/pack_login.h"
#include "protocol/pack_types.h"
#include "session/host_resolver.h"
#include "session/message.h"
#include "transport/messaging_server.h"
#include "app/app.h"
#include "core/main_window_link.h"
#include "skin/message_box.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace sessiontest {

using namespace testsupport;

// Written as escaped bytes, so the name does not depend on the encoding the compiler assumes for
// the source.
inline const QString kZhang = QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89");

// A serialised answer to a sign-in. Result 1 is what acceptLogins sends to let the client in.
inline QByteArray loginReply(uint32_t result, uint32_t uid = 1000, const QString& name = kZhang) {
    CPackLoginReply r;
    r.SetResult(result);
    r.SetUid(uid);
    r.SetUserName(name);
    r.SetExtra1(50);
    r.SetExtra3(1);
    return r.Serialize();
}

// A packet with nothing but a type and a value. The cast keeps the 16 bits of a negative type: -1
// goes out as 65535.
inline QByteArray header(int16_t type, uint32_t value = 1) {
    CPackBase p;
    p.SetType(static_cast<uint16_t>(type));
    p.SetValue(value);
    return p.Serialize();
}

class RecordingMainWindow : public QObject, public MainWindowLink {
public:
    QObject* EventTarget() override { return &events; }
    void ShowLoginPending() override { ++loginPending; }
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override { ++switchUser; }
    void ShowVersionNotice() override {
        // Counted before the hook runs, so the hook already sees this notice in the count. The
        // hook runs inside the call, which lets a test act while the session is still waiting for
        // the notice to return.
        ++versionNotices;
        if (duringVersionNotice)
            duringVersionNotice();
    }
    CTrayIcon* TrayIcon() override { return nullptr; }
    void NotifyRecentChanged() override { ++recentChanged; }

    // Receives what is posted to the main window and keeps code and value of application events in
    // order of arrival. Other messages are dropped.
    struct Events : platform::MessageObject {
        intptr_t onMessage(platform::Message& m) override {
            if (m.msg == WM_APP_EVENT)
                posted.push_back({m.wParam, m.lParam});
            return 0;
        }
        std::vector<std::pair<uintptr_t, intptr_t>> posted;
    } events;
    // Picks the sign-in results out of the posted events, oldest first: a result 1, some other
    // event and a result 0 give {1, 0}.
    std::vector<intptr_t> loginResults() const {
        std::vector<intptr_t> r;
        for (auto [code, value] : events.posted)
            if (code == NOTIFY_LOGIN_RESULT)
                r.push_back(value);
        return r;
    }
    int loginPending = 0;
    int switchUser = 0;
    int versionNotices = 0;
    int recentChanged = 0;
    std::function<void()> duringVersionNotice;
};

// Lookups the session asked for, answered only when the test says so.
struct Lookups {
    QStringList asked;
    // Keyed by the id handed out, so answer() calls back in the order the lookups were asked.
    std::map<int, HostResolver::Done> waiting;
    int nextId = 1;
    // Answers every waiting lookup; a null address is a failed lookup.
    void answer(const QHostAddress& address) {
        // The callbacks are moved out first, because one of them may ask for another lookup and so
        // change the map during the loop. Such a new lookup waits for the next answer().
        auto now = std::move(waiting);
        waiting.clear();
        for (auto& [id, done] : now)
            done(address);
    }
};

class FakeResolver : public HostResolver {
public:
    // The record is shared with the test, which can still read the asked names after the session
    // and its resolver are gone.
    explicit FakeResolver(std::shared_ptr<Lookups> lookups) : m_lookups(std::move(lookups)) {}
    // The answers would reach a session that is gone.
    ~FakeResolver() override { m_lookups->waiting.clear(); }
    int Lookup(const QString& host, Done done) override {
        m_lookups->asked << host;
        const int id = m_lookups->nextId++;
        m_lookups->waiting[id] = std::move(done);
        return id;
    }
    void Cancel(int id) override { m_lookups->waiting.erase(id); }

private:
    std::shared_ptr<Lookups> m_lookups;
};

// Closes every skinned box, counting them: at once, or when the test's condition holds, so a
// test can act while one is open. A condition that never comes true closes the box after the
// usual deadline all the same, noted in timedOut, so the test fails instead of hanging.
class BoxCloser {
public:
    // Polls every 5 ms. A modal box runs an event loop of its own, so the timer also fires while
    // the test's code is held up inside the box.
    explicit BoxCloser(std::function<bool()> closeWhen = {}) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, closeWhen] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) {
                // Without a box the clock is stopped, so the next box gets its full 5000 ms.
                m_open.invalidate();
                return;
            }
            if (!m_open.isValid())
                m_open.start();
            const bool late = m_open.elapsed() > 5000;
            if (!closeWhen || closeWhen() || late) {
                // The condition is asked once more, so a box whose condition holds at the deadline
                // does not count as timed out.
                timedOut = timedOut || (late && closeWhen && !closeWhen());
                m_open.invalidate();
                // Runs while the box is still open.
                if (onClose)
                    onClose();
                if (auto* box = qobject_cast<CMessageBox*>(w))
                    texts.append(box->m_text);
                static_cast<QDialog*>(w)->reject();
            }
        });
        m_timer.start(5);
    }
    QStringList texts;
    std::function<void()> onClose;
    bool timedOut = false;

private:
    QTimer m_timer;
    QElapsedTimer m_open;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept in memory, so no test touches the user's real keyring; set before the application
        // is made.
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        app = std::make_unique<CvantrelProApp>();
        app->m_setup.m_userName = " ab ";
        app->m_setup.m_password = "";
        app->m_setup.m_imServer = "127.0.0.1";
        app->m_setup.m_serverPort = server.port();
        app->m_setup.RestoreServerAddress();
        // The port comes from the process id, which keeps test processes running side by side
        // mostly apart: id 45678 gives 20000 + 5678 = 25678. The range is 20000 to 39999.
        ASSERT_EQ(app->GetSocket().CreateSessionSocketAt(20000 + (QCoreApplication::applicationPid() % 20000)), 1);
        app->SetMainWindow(&mainWindow);
        session = makeSession();
        // The intervals and the resolver are set between construction and OnInitDialog, so the
        // session has them before it starts work.
        session->m_lastRequestInterval = 60;
        session->m_loginKeepAliveInterval = 60;
        session->m_keepAliveInterval = 80;
        session->m_heartbeatInterval = 50;
        session->m_resendQueueInterval = 1000;
        session->SetHostResolver(std::make_unique<FakeResolver>(lookups));
        session->OnInitDialog();
        session->UseCurrentServer();
    }
    // A derived fixture can supply its own kind of session here. SetUp calls it, not the
    // constructor, so the override is reached and the application already exists.
    virtual std::unique_ptr<CMessage> makeSession() {
        return std::make_unique<CMessage>(
            *app, app->Services(), app->Directory(), *app, app->m_notices, app->Settings(), app->Ending(),
            std::make_unique<ToolWindowFactory>(app->NoteContext()),
            std::make_unique<ConversationWindowFactory>(*app, *app, app->Services(), app->Directory(),
                                                        app->m_notices.WindowQueues(), app->Settings(),
                                                        app->m_chatShared));
    }
    void TearDown() override {
        // The session is built on parts of the application and must go first.
        session.reset();
        app.reset();
        platform::setKeyring(nullptr);
    }
    uint16_t clientPort() { return app->GetSocket().GetPort(); }
    void acceptLogins(uint32_t uid = 1000) {
        // The uid is captured by value because the handler stays with the server after this call
        // returns.
        server.onType(PT_LOGIN, [uid](const ReceivedDatagram&) { return QList<QByteArray>{loginReply(1, uid)}; });
    }
    // Number of open descriptors of this process on the file.
    static int openDescriptors(const QString& file) {
        int n = 0;
        // The links under /proc show resolved paths, so a path that leads through a symbolic link
        // must be resolved before comparing. The file has to exist for that.
        const QString target = QFileInfo(file).canonicalFilePath();
        for (const QString& fd :
             QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            n += QFile::symLinkTarget("/proc/self/fd/" + fd) == target;
        return n;
    }

    TempProgramFolder folder;
    FakeMessagingServer server;
    std::shared_ptr<Lookups> lookups = std::make_shared<Lookups>();
    RecordingMainWindow mainWindow;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CMessage> session;
};

} // namespace sessiontest
