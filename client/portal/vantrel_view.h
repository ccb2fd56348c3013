#pragma once

// The main panel's browser view: signs the user in to the OA portal page, watches for a page
// that never answers, calls the page's `vantrel_js` object for the client's events, turns the
// page's reminder records into pop-ups and opens the page's links in web windows.

#include "app/main_page.h"
#include "webview/kem_html_view.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

class CFloatWnd2;
class COaSms;
class CvantrelProApp;
class IWebPageWindow;
class QTimer;

class CVantrelView : public CKemHtmlView, public MainPage {
public:
    // The panel's timer ids.
    enum TimerId {
        kBlinkTimer = 1,
        kBlinkOfflineTimer = 2,
        kRecordTimer = 3002,
        kSmsMonTimer = 6666,
        kSmsRefTimer = 7777,
        kWatchdogTimer = 8888,
        kAutoLoginTimer = 9999,
    };
    // Periods of the timers; tests shorten them.
    struct Intervals {
        int blinkMs = 1000;
        int recordMs = 1000;
        int retryMs = 1000;
        int watchdogMs = 30000;
        int watchdogLongMs = 120000;
        int autoLoginMs = 400;
    };
    // A reminder item of a pop-up.
    struct ReminderItem {
        uint32_t id = 0;
        QString link;
        QString content;
    };

    // The application whose settings, records, pop-ups and main window the panel works with.
    explicit CVantrelView(CvantrelProApp& app, QWidget* parent = nullptr);
    ~CVantrelView() override;

    void SetIntervals(const Intervals& intervals) { m_intervals = intervals; }
    const Intervals& GetIntervals() const { return m_intervals; }

    // --- pages ---
    // The OA login page; the watchdog starts. Always 1; nothing loads once the program ends by a
    // signal.
    int LoadLoginPage();
    int LoadReloginPage();
    // A navigation web window for the URL sized by the size text ("MAX", "w,h" or empty).
    IWebPageWindow* OpenPageWindow(const QString& url, const QString& sizeText, int notifyOnClose);

    // --- the sign-in ---
    // Calls the login page's AutoLogin with the stored user name and the password followed by
    // the dynamic password, only on a page of the OA server; pending ends once the page took
    // the call, else it is tried again every 400 ms.
    void AutoLogin();
    bool IsAutoLoginPending() const { return m_autoLoginPending != 0; }
    bool IsPageReady() const { return m_pageReady != 0; }
    void SetPageReady(bool ready);
    void SetLoginFailed() { m_loginFailed = 1; }
    void SetDynamicPassword(const QString& password) { m_dynamicPassword = password; }
    QString GetDynamicPassword() const { return m_dynamicPassword; }
    int GetLoginRetryCount() const { return m_loginRetryCount; }
    // The first call in the panel's life answers true (and the page reloads).
    bool TakeFirstRefresh();

    // --- calls into the page: vantrel_js(operation, arguments...) once the page is ready ---
    void SendMsg(int uid, const QString& name);
    void RefreshImGroup();
    void OpenDiscuss(int id);
    void NotifyRecentChanged();
    void ShowModule(const QString& module);
    void OnStatus(int status);
    void ShowImPanel();
    void FwItask();
    void FwDiary();
    void FwEmail();
    void FwMessage();
    void SendEmail(const QString& name, const QString& idText);
    void ViruraShare(const QString& text, bool flag);
    void CancelMessageRemind(int uid);
    void NewMessageRemind(int uid);
    void UpdateOrg();
    // Made whatever the page-ready flag.
    void SetNoSms();
    // Retried every second while the page could not take the call.
    void SmsMon();
    void SetSmsRef();
    void ShowSms(bool flag);
    // Any other vantrel_js call (the web views' "click_menu" and "vantrel_search_more", the
    // office tools').
    void CallVantrelJs(const QStringList& args, JsDone done = {}) override;
    // Whether the page's PRIV_ID_STR held the privilege 1.
    bool HasMailPrivilege() const override;
    // The page's voice-upload reply.
    void OnUploadDone(const QString& reply);
    // Ends the voice recording: "0" drops it, another number sends it.
    void SendRecord(const QString& send);
    void Reload();

    // --- reminders ---
    void ParseReminderRecord(const QString& record, const QString& link);
    void ShowReminder(int type, uint32_t id, const QString& link, const QString& content);
    CFloatWnd2* CreateReminderPopup(int type, uint32_t id, const QString& link, const QString& content);
    void OpenNotificationList(CFloatWnd2* popup);
    void OpenReminderItem(CFloatWnd2* popup);
    void CloseReminderPopup(CFloatWnd2* popup);
    void CloseOtherReminderPopups();
    void ShowNotifications();
    // The notification centre's window on `url`: the remembered one shown, raised and refreshed,
    // or a new one of `size` that is remembered (the main window's counter and the panel's own
    // reminders share it).
    void ShowNotificationWindow(const QString& url, const QSize& size);
    // The items a pop-up holds, oldest first.
    QList<ReminderItem> ReminderItems(const CFloatWnd2* popup) const;

    // --- timers ---
    void StartPanelTimer(int id, int periodMs);
    void KillPanelTimer(int id);
    bool IsPanelTimerRunning(int id) const;
    int PanelTimerInterval(int id) const;
    int GetRecordSeconds() const { return m_recordSeconds; }
    void SetRecordSeconds(int seconds) { m_recordSeconds = seconds; }

    // The OA_SMS commands of this panel.
    COaSms& Commands() { return *m_commands; }

    // Seams: the voice recording's end (after the page's display was hidden); the pop-ups'
    // desktop owner.
    std::function<void(const QString& send)> m_sendRecord;
    // An upload thread of this panel reported its end (its slot): the owner stops it.
    std::function<void(uintptr_t slot)> m_uploadEnded;

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    void OnBrowserPageMade() override;
    intptr_t onMessage(platform::Message& message) override;

private:
    void onTimer(int id);
    void onWatchdog();
    void blink(int iconId);
    // vantrel_js only while the page is ready; the answer (1 made, 0 not) reaches done.
    void callWhenReady(const QStringList& args, IntDone done = {});
    void callRetried(const QString& operation, int timerId);
    CFloatWnd2* findPopup(int type, int senderUid) const;
    void appendItem(CFloatWnd2* popup, const ReminderItem& item);
    void openNotificationCentre();

    CvantrelProApp& m_app;
    Intervals m_intervals;
    std::map<int, QTimer*> m_timers;
    std::unique_ptr<COaSms> m_commands;
    // Lives as long as the panel: the page's answers check it before they touch the panel.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::set<int> m_retryInFlight;

    int m_blinkCount = 0;
    int m_loginRetryCount = 0;
    int m_autoLoginPending = 0;
    // An AutoLogin call waits for the page's answer; no second one goes meanwhile.
    bool m_autoLoginInFlight = false;
    int m_pageReady = 0;
    QString m_dynamicPassword;
    int m_recordSeconds = 0;
    int m_refreshed = 0;
    int m_loginFailed = 0;
};
