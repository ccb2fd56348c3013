#pragma once

// A main window in a throw-away program folder, with a recording session window, a recording
// OA panel and a fake tray, as the main window tests use it.

#include "app/app.h"
#include "app/frame_dlg.h"
#include "core/qn_utility_language.h"
#include "mainwnd/main_window_session.h"
#include "mainwnd/vantrel_pro_dlg.h"
#include "platform/hot_keys.h"
#include "platform/idle_time.h"
#include "platform/keyring.h"
#include "platform/window_covered.h"
#include "portal/main_panel.h"
#include "portal/vantrel.h"
#include "support/fake_tray.h"
#include "support/temp_program_folder.h"
#include "webview/page_message_record.h"

#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace mwtest {

// Every call the main window makes on the session window, as text.
class RecordingSession : public MainWindowSession {
public:
    // The log is borrowed, not owned: it belongs to the fixture and must outlive the session.
    explicit RecordingSession(QStringList* log) : m_log(log) {}
    void StartLogin() override { *m_log << "StartLogin"; }
    // Records whether a pointer came with the call, as 1 or 0, and never looks into the object.
    void OnGroupChatClosed(CGroupChat* c) override { *m_log << QString("OnGroupChatClosed %1").arg(c != nullptr); }
    void TouchRecentContact(int uid) override { *m_log << QString("TouchRecentContact %1").arg(uid); }
    // Answers what the test put into pendingOpens, so both outcomes, a message opened or nothing
    // waiting, can be played to the window.
    bool OpenNextPendingMessage() override {
        *m_log << "OpenNextPendingMessage";
        return pendingOpens;
    }
    void RemindStillUnread() override { *m_log << "RemindStillUnread"; }
    void OpenNextPendingDiscussion(CFloatWnd2*) override { *m_log << "OpenNextPendingDiscussion"; }
    void OpenNextPendingNotice(CFloatWnd2*) override { *m_log << "OpenNextPendingNotice"; }
    void OpenNextPendingGroup(CFloatWnd2*) override { *m_log << "OpenNextPendingGroup"; }
    void OpenNextPendingChat(CFloatWnd2*) override { *m_log << "OpenNextPendingChat"; }
    void OpenConversation(CCustRecord*) override { *m_log << "OpenConversation"; }
    void CreateChatWindow(int uid, const QString& name) override {
        *m_log << QString("CreateChatWindow %1 %2").arg(uid).arg(name);
    }
    void CreateGroupChatWindow(int id, const QString& name) override {
        *m_log << QString("CreateGroupChatWindow %1 %2").arg(id).arg(name);
    }
    void OpenChatByUid(int uid) override { *m_log << QString("OpenChatByUid %1").arg(uid); }
    void OnNoteClosed(CDlgNote*) override { *m_log << "OnNoteClosed"; }
    void CreateNoteWindow() override { *m_log << "CreateNoteWindow"; }
    void ShowReminder() override { *m_log << "ShowReminder"; }
    // A null record is allowed and logged as "null", unlike in StorePageSentMessage, which reads
    // the record and needs a real one.
    void OnPageMessage(int uid, PageMessageRecord* record) override {
        *m_log << QString("OnPageMessage %1 %2").arg(uid).arg(record ? record->m_text3 : QStringLiteral("null"));
    }
    // Text and time are filled in by one arg call, so a "%3" inside the message text is not taken
    // for the place of the time.
    void StorePageSentMessage(int uid, const PageMessageRecord* record) override {
        *m_log << QString("StorePageSentMessage %1 %2 %3").arg(uid).arg(record->m_text3, record->TimeText());
    }
    void StartScreenCapture() override { *m_log << "StartScreenCapture"; }
    void HangUpAllCalls() override { *m_log << "HangUpAllCalls"; }
    // The log notes just that something was sent; the bytes themselves are kept in order in sent.
    void SendToServer(const QByteArray& bytes) override {
        *m_log << "SendToServer";
        sent << bytes;
    }
    QObject* Target() override { return nullptr; }
    QList<QByteArray> sent;
    bool pendingOpens = false;

private:
    QStringList* m_log;
};

// Every call the host hands to the OA panel, as text.
class RecordingPanel : public MainPanel {
public:
    // The widget is a child of the window's widget, so Qt deletes it with its parent and the panel
    // keeps a plain pointer.
    RecordingPanel(QWidget* parent, QStringList* log) : m_widget(new QWidget(parent)), m_log(log) {}
    QWidget* Widget() override { return m_widget; }
    // Reports 1 without loading a page; tests count these log entries to see how often the OA
    // login was asked for.
    int LoadLoginPage() override {
        *m_log << "LoadLoginPage";
        return 1;
    }
    void SendMsg(int uid, const QString& name) override { *m_log << QString("SendMsg %1 %2").arg(uid).arg(name); }
    void RefreshImGroup() override { *m_log << "RefreshImGroup"; }
    void OpenDiscuss(int id) override { *m_log << QString("OpenDiscuss %1").arg(id); }
    void NotifyRecentChanged() override { *m_log << "NotifyRecentChanged"; }
    void ShowModule(const QString& m) override { *m_log << "ShowModule " + m; }
    void OnStatus(int s) override { *m_log << QString("OnStatus %1").arg(s); }
    void ShowImPanel() override { *m_log << "ShowImPanel"; }
    void SendEmail(const QString& name, const QString& id) override { *m_log << "SendEmail " + name + " " + id; }
    void FwItask() override { *m_log << "FwItask"; }
    void FwDiary() override { *m_log << "FwDiary"; }
    void FwEmail() override { *m_log << "FwEmail"; }
    void FwMessage() override { *m_log << "FwMessage"; }
    void ViruraShare(const QString& text, int flag) override {
        *m_log << QString("ViruraShare %1 %2").arg(text).arg(flag);
    }
    void CancelMessageRemind(int uid) override { *m_log << QString("CancelMessageRemind %1").arg(uid); }
    void NewMessageRemind(int uid) override { *m_log << QString("NewMessageRemind %1").arg(uid); }
    void UpdateOrg() override { *m_log << "UpdateOrg"; }
    void SetNoSms() override { *m_log << "SetNoSms"; }
    void SetSmsRef() override { *m_log << "SetSmsRef"; }
    void SmsMon() override { *m_log << "SmsMon"; }
    void ShowSms(int flag) override { *m_log << QString("ShowSms %1").arg(flag); }
    void ShowNotifications() override { *m_log << "ShowNotifications"; }
    void OpenNotificationList(CFloatWnd2*) override { *m_log << "OpenNotificationList"; }
    void OpenReminderItem(CFloatWnd2*) override { *m_log << "OpenReminderItem"; }
    void CloseReminderPopup(CFloatWnd2*) override { *m_log << "CloseReminderPopup"; }
    void CloseOtherReminderPopups() override { *m_log << "CloseOtherReminderPopups"; }
    void ShowNotificationWindow(const QString& url, const QSize& size) override {
        *m_log << QString("ShowNotificationWindow %1 %2x%3").arg(url).arg(size.width()).arg(size.height());
    }

private:
    QWidget* m_widget;
    QStringList* m_log;
};

// The desktop's hot keys as the window registers them: "register id mods key" and "unregister id".
class RecordingHotKeys : public platform::HotKeys {
public:
    explicit RecordingHotKeys(QStringList* log) : m_log(log) {}
    bool IsAvailable() const override { return true; }
    // The key code is written as a character and the modifiers as a number: Register(1, 2, 65)
    // logs "register 1 2 A". Registration succeeds whatever the combination.
    bool Register(int id, unsigned modifiers, unsigned key) override {
        *m_log << QString("register %1 %2 %3").arg(id).arg(modifiers).arg(QChar(key));
        return true;
    }
    void Unregister(int id) override { *m_log << QString("unregister %1").arg(id); }

private:
    QStringList* m_log;
};

// The user's idle time, set by the test (none: unknown).
class FakeIdleTime : public platform::IdleTime {
public:
    explicit FakeIdleTime(std::optional<uint64_t>* ms) : m_ms(ms) {}
    bool IsAvailable() const override { return true; }
    // Reads through the pointer at the time of the call, so a test can change the idle time after
    // the window was built.
    std::optional<uint64_t> IdleMilliseconds() override { return *m_ms; }

private:
    std::optional<uint64_t>* m_ms;
};

// The windows of other programs stacked above the main window, set by the test.
class FakeStacking : public platform::WindowStacking {
public:
    explicit FakeStacking(std::vector<QRect>* above) : m_above(above) {}
    bool IsAvailable() const override { return true; }
    std::vector<QRect> VisibleWindowsAbove(const QWidget*) override { return *m_above; }

private:
    std::vector<QRect>* m_above;
};

// Base of the main window tests. Those that need other parts override SetUp, call this one first
// and then replace the factories they care about.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the application object exists and removed after it is gone, so the
        // desktop's real keyring stays out of the tests.
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        app = std::make_unique<CvantrelProApp>();
        parts.panel = [this](CvantrelProApp&, QWidget* parent) {
            return std::make_unique<RecordingPanel>(parent, &panelCalls);
        };
        parts.tray = [this] { return std::make_unique<testsupport::FakeTrayIcon>(&tray); };
        parts.hotKeys = [this] {
            auto keys = std::make_unique<RecordingHotKeys>(&hotKeyCalls);
            // A bare pointer is kept before ownership passes to the window; it is valid for as
            // long as the window keeps its hot keys.
            hotKeys = keys.get();
            return keys;
        };
        parts.idleTime = [this] { return std::make_unique<FakeIdleTime>(&idleMs); };
        parts.stacking = [this] { return std::make_unique<FakeStacking>(&windowsAbove); };
    }
    void TearDown() override {
        // The window was built with a reference to the application object, so it has to go first.
        dlg.reset();
        app.reset();
        platform::setKeyring(nullptr);
    }
    // Builds and initialises the window (not shown); the remembered rectangle first when given.
    CVantrelProDlg& make() {
        // Can be called again in one test: the new window is built first and the old one is
        // destroyed by the assignment, so references from an earlier make() are dead afterwards.
        dlg = std::make_unique<CVantrelProDlg>(*app, parts);
        auto recording = std::make_unique<RecordingSession>(&sessionCalls);
        session = recording.get();
        // The session is in place before OnInitDialog, so calls made during initialisation are
        // recorded too. The window owns it from here, and the session member merely points at it.
        dlg->SetSession(std::move(recording));
        dlg->OnInitDialog();
        dlg->m_initialised = 1;
        return *dlg;
    }

    testsupport::TempProgramFolder folder;
    testsupport::FakeTrayIcon::State tray;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CVantrelProDlg> dlg;
    RecordingSession* session = nullptr;
    QStringList sessionCalls;
    QStringList panelCalls;
    // The window's parts: a recording panel, the fakes below, no session window.
    MainWindowParts parts;
    QStringList hotKeyCalls;
    RecordingHotKeys* hotKeys = nullptr;
    // Without a value the idle time is unknown, which is how a test starts.
    std::optional<uint64_t> idleMs;
    std::vector<QRect> windowsAbove;
};

} // namespace mwtest
