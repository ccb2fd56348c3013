/*
 * Runs the portal page inside the main window: it loads the login page, signs the user in through
 * a script call, passes the program's operations to the page and turns reminder records into
 * popups. LoadLoginPage starts a round, OnDocumentComplete leads to AutoLogin, and a watchdog
 * timer reloads the page until SetPageReady reports success. Most calls into the page are dropped
 * while it is not ready; two are repeated by timer. Script answers arrive later, so their
 * callbacks hold a weak reference to m_alive and check it before touching the view. The page's
 * commands and the reminders share the PortalState held by m_commands.
 */
#include "portal/vantrel_view.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/qn_utility_web_page.h"
#include "webview/page_message_record.h"
#include "app/app.h"
#include "core/main_window_link.h"
#include "portal/oa_sms.h"
#include "webview/script_bridge.h"
#include "skin/cust_child_dialog.h"
#include "skin/tray_icon.h"
#include "tools/float_wnd.h"
#include "transfer/http_flie_thread.h"

#include <QJsonArray>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

namespace {

// The upload thread's report that its transfer ended.
constexpr uint32_t kHttpFileDone = 1344;
// The host dialog passes on the server's "check your short messages".
constexpr uint32_t kSmsMonitor = 1329;

// Popup types for records that have no group of their own: the text type "WIKI" becomes the first,
// and a type that neither list below knows becomes the second.
constexpr int kWikiType = 1020;
constexpr int kOtherType = 1188;

void logLine(CLogFile& log, const QString& line) {
    log.Write(line, 2);
    qWarning().noquote() << line;
}

QString argText(const QJsonArray& args, int i) {
    // An argument the page left out reads as an empty string, and so does one that is not a JSON
    // string: a bare number 5 gives "", while "5" gives "5". The page has to pass its numbers as
    // text.
    return args.at(i).toString();
}

// Reminders of these types are grouped by type and sender, so two senders get two popups. A type
// must not stand in isSharedType as well, since this test is made first.
bool isPerSenderType(int type) {
    switch (type) {
    case 1:
    case 2:
    case 5:
    case 7:
    case 24:
    case 70:
    case 79:
    case 81:
        return true;
    default:
        return false;
    }
}

// Reminders of these types share one popup per type, whoever sent them. The ranges include both
// ends: 20 is shared, while 21 is in neither list and ends up under kOtherType.
bool isSharedType(int type) {
    switch (type) {
    case 0:
    case 3:
    case 4:
    case 6:
    case 22:
    case 25:
    case 34:
    case 35:
    case 37:
    case 63:
    case 74:
        return true;
    default:
        return (type >= 8 && type <= 20) || (type >= 42 && type <= 46);
    }
}

// Popups that CloseOtherReminderPopups leaves open. ParseReminderRecord does not make popups of
// these types: a record with type 101 falls through to kOtherType.
bool isKeptType(int type) {
    return type == 101 || type == 106 || type == 107 || type == 108;
}

} // namespace

// Behind the login form the panel has nothing to show: its engine starts with the first page the
// sign-in loads, not with the program.
CVantrelView::CVantrelView(CvantrelProApp& app, QWidget* parent)
    : CKemHtmlView(app.Views(), parent, EngineStart::OnFirstUse), m_app(app),
      m_commands(std::make_unique<COaSms>(*this, app)) {
    AddExternal(QStringLiteral("OA_SMS"), [this](const QJsonArray& args) {
        return QJsonValue(m_commands->Call(argText(args, 0), argText(args, 1), argText(args, 2)));
    });
    AddExternal(QStringLiteral("OA_MSG"), [this](const QJsonArray& args) {
        const QString command = argText(args, 0);
        MainWindowLink* main = m_app.GetMainWindow();
        PageMessageRecord record;
        record.m_id = oasms::ToInt(argText(args, 1));
        // Arguments 2 and 3 are stored crosswise: argument 3 goes to m_text1 and argument 2 to
        // m_text2, while 4 and 5 follow in order. RECEIVE_MSG and SEND_MSG use the same record, so
        // a change here reaches both.
        record.m_text1 = argText(args, 3);
        record.m_text2 = argText(args, 2);
        record.m_text3 = argText(args, 4);
        record.m_text4 = argText(args, 5);
        if (command == QLatin1String("RECEIVE_MSG")) {
            PortalState& state = m_commands->State();
            // The startup phase ends with the first message received more than 10 seconds after
            // sign-in; at exactly 10 seconds it still holds. No timer ends it here, so the flag
            // can stay set for long if no message comes.
            if (state.messageStartup && QDateTime::currentSecsSinceEpoch() - state.loginTime > 10)
                state.messageStartup = false;
            if (main)
                platform::sendMessage(main->EventTarget(), oamsg::kPageMessage, 0, record.m_id,
                                      platform::makePayload(record));
        } else if (command == QLatin1String("SEND_MSG")) {
            if (main)
                platform::sendMessage(main->EventTarget(), oamsg::kPageMessage2, 0, record.m_id,
                                      platform::makePayload(record));
        }
        return QJsonValue();
    });
    AddExternal(QStringLiteral("SendRecord"), [this](const QJsonArray& args) {
        SendRecord(argText(args, 0));
        return QJsonValue();
    });
}

CVantrelView::~CVantrelView() {
    // Answers of page calls still under way find the panel gone.
    m_alive.reset();
}

void CVantrelView::SetPageReady(bool ready) {
    // Opens or closes the gate in callWhenReady. It is also what the watchdog waits for: once this
    // is set, its next tick ends the sign-in watch.
    m_pageReady = ready ? 1 : 0;
}

void CVantrelView::OnBrowserPageMade() {
    CKemHtmlView::OnBrowserPageMade();
    // Under every page the panel shows its skinned light background, not the browser's white:
    // between a page being committed and its first paint (long on a busy machine) the panel would
    // otherwise be a blank white sheet in the skinned window. Pages that draw their own
    // background are not affected.
    Browser().SetBackgroundColor(WebPage(), QColor::fromRgb(CCustChildDialog::kBackground));
}

void CVantrelView::OnInitialUpdate() {
    CKemHtmlView::OnInitialUpdate();
    SetContextMenuMode(3);
}

// --- pages ---

int CVantrelView::LoadLoginPage() {
    // Ending by a signal: the page signs in to nothing any more (the watchdog, the page's own
    // "RELOGIN" and the main window's reconnects all come here).
    if (m_app.Ending().IsEnding())
        return 1;
    const QString url = m_app.m_setup.GetOAServerUrl() + QStringLiteral("/vantrel/default/login");
    // The sign-in state is reset before navigating, so that the new page's OnDocumentComplete
    // finds a sign-in pending. Clearing the in-flight mark lets AutoLogin run even if the previous
    // page never answered its call.
    m_autoLoginPending = 1;
    m_autoLoginInFlight = false;
    SetPageReady(false);
    // A dynamic password lasts for one page load. It has to be set after this call, or it is lost
    // before AutoLogin can use it.
    m_dynamicPassword.clear();
    Navigate2(url);
    StartPanelTimer(kWatchdogTimer, m_intervals.watchdogMs);
    return 1;
}

int CVantrelView::LoadReloginPage() {
    // Only navigates: no sign-in is marked as pending, the ready state stays as it was and the
    // watchdog is not started.
    Navigate2(m_app.m_setup.GetOAServerUrl() + QStringLiteral("/general/relogin.php"));
    return 1;
}

void CVantrelView::Reload() {
    CKemHtmlView::Reload();
}

IWebPageWindow* CVantrelView::OpenPageWindow(const QString& url, const QString& sizeText, int notifyOnClose) {
    return oasms::OpenWindow(Views(), url, oasms::PanelWindowSize(sizeText), notifyOnClose, 0);
}

// --- the sign-in ---

void CVantrelView::OnDocumentComplete(const QString& url) {
    if (url.isEmpty())
        return;
    CKemHtmlView::OnDocumentComplete(url);
    // Any document that completes while a sign-in is pending triggers an attempt, error pages and
    // redirects included. AutoLogin itself decides whether the address may receive the password.
    if (m_autoLoginPending)
        AutoLogin();
}

void CVantrelView::AutoLogin() {
    if (!m_autoLoginPending || m_autoLoginInFlight)
        return;
    // The password goes only to the OA server's own pages: a login address that was sent on
    // elsewhere never sees it.
    const QUrl here(GetLocationURL());
    if (here.scheme() == QLatin1String("res") || !Bridge().IsAllowedOrigin(here)) {
        // Stops the retries but leaves the sign-in pending, so a later document from the allowed
        // origin can still be signed in. The watchdog also keeps running and loads the login page
        // again.
        KillPanelTimer(kAutoLoginTimer);
        logLine(m_app.GetLog(),
                QStringLiteral("The login page came from %1, not from the OA server; the user was not signed in there.")
                    .arg(here.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery).toString()));
        return;
    }
    const QString user = m_app.m_setup.m_userName;
    // Every attempt carries the dynamic password the user typed, the retries too.
    const QString password = m_app.m_setup.m_password + m_dynamicPassword;
    m_autoLoginInFlight = true;
    CallJScript2(QStringLiteral("AutoLogin"), user, password,
                 [alive = std::weak_ptr<int>(m_alive), self = this](int ok, const QVariant&) {
                     // The view may have been destroyed while the page was answering, so self must
                     // not be used before this test.
                     if (alive.expired())
                         return;
                     self->m_autoLoginInFlight = false;
                     // A nonzero answer ends the attempts but does not make the page ready; that
                     // still takes SetPageReady. On 0 the retry timer calls AutoLogin again, and
                     // the in-flight mark keeps two attempts from overlapping.
                     if (ok) {
                         self->m_autoLoginPending = 0;
                         self->KillPanelTimer(kAutoLoginTimer);
                     } else if (self->m_autoLoginPending && !self->IsPanelTimerRunning(kAutoLoginTimer)) {
                         self->StartPanelTimer(kAutoLoginTimer, self->m_intervals.autoLoginMs);
                     }
                 });
}

bool CVantrelView::TakeFirstRefresh() {
    // Once the mark is set, further calls get false, so the work tied to the first refresh is not
    // repeated.
    if (m_refreshed)
        return false;
    m_refreshed = 1;
    return true;
}

void CVantrelView::onWatchdog() {
    // One tick has three outcomes: the page is ready and the watch ends, the sign-in was reported
    // as failed and the watch ends with the user shown as signed out, or there is no result yet
    // and the login page is loaded again.
    if (m_pageReady) {
        KillPanelTimer(kWatchdogTimer);
        m_loginRetryCount = 0;
        return;
    }
    if (m_loginFailed) {
        m_loginFailed = 0;
        KillPanelTimer(kWatchdogTimer);
        m_app.m_oaSignedIn = 0;
        m_app.RefreshTrayTip();
        return;
    }
    KillPanelTimer(kWatchdogTimer);
    LoadLoginPage();
    ++m_loginRetryCount;
    // The first three reloads keep the interval LoadLoginPage has just set. The fourth makes the
    // count 4: the user is shown as signed out and the timer changes to the long interval. The
    // count goes back to 0 only when a tick finds the page ready, so later reloads stay on the
    // long interval.
    if (m_loginRetryCount > 3) {
        KillPanelTimer(kWatchdogTimer);
        m_app.m_oaSignedIn = 0;
        m_app.RefreshTrayTip();
        StartPanelTimer(kWatchdogTimer, m_intervals.watchdogLongMs);
    }
}

// --- calls into the page ---

void CVantrelView::CallVantrelJs(const QStringList& args, JsDone done) {
    // The page has one entry function, vantrel_js; the first argument names the operation and the
    // others are its parameters, all as text.
    CallJScript(QStringLiteral("vantrel_js"), args, std::move(done));
}

bool CVantrelView::HasMailPrivilege() const {
    return m_commands->State().privilege1 != 0;
}

void CVantrelView::callWhenReady(const QStringList& args, IntDone done) {
    // A call made too early is dropped, not queued. Its callback runs with 0 before this method
    // returns, so callers must have their own state in order before they call.
    if (!m_pageReady) {
        if (done)
            done(0);
        return;
    }
    CallVantrelJs(args, [done = std::move(done)](int ok, const QVariant&) {
        if (done)
            done(ok);
    });
}

void CVantrelView::callRetried(const QString& operation, int timerId) {
    // One call at a time: a tick while the last call waits for its answer makes no second one.
    if (m_retryInFlight.count(timerId))
        return;
    // Has to come before the call: with the page not ready the callback runs inside callWhenReady,
    // and a later insert would leave the id marked for good and block further attempts.
    m_retryInFlight.insert(timerId);
    callWhenReady({operation}, [alive = std::weak_ptr<int>(m_alive), self = this, timerId](int ok) {
        if (alive.expired())
            return;
        self->m_retryInFlight.erase(timerId);
        // Success stops the retry timer; failure starts it unless it runs already. A request made
        // before the page is ready thus gets 0, starts the timer, and is repeated by onTimer once
        // the page is ready.
        if (ok)
            self->KillPanelTimer(timerId);
        else if (!self->IsPanelTimerRunning(timerId))
            self->StartPanelTimer(timerId, self->m_intervals.retryMs);
    });
}

void CVantrelView::SendMsg(int uid, const QString& name) {
    // Sent once and without a callback: if the page is not ready, the request is lost and the
    // caller is not told. The other operations that use callWhenReady in this way behave alike.
    callWhenReady({QStringLiteral("send_msg"), QString::number(uid), name});
}
void CVantrelView::RefreshImGroup() {
    callWhenReady({QStringLiteral("refresh"), QStringLiteral("im_group")});
}
void CVantrelView::OpenDiscuss(int id) {
    callWhenReady({QStringLiteral("open_discuss"), QString::number(id)});
}
void CVantrelView::NotifyRecentChanged() {
    callWhenReady({QStringLiteral("recent_changed")});
}
void CVantrelView::ShowModule(const QString& module) {
    callWhenReady({QStringLiteral("show_module"), module});
}
void CVantrelView::OnStatus(int status) {
    callWhenReady({QStringLiteral("on_status"), QString::number(status)});
}
void CVantrelView::ShowImPanel() {
    callWhenReady({QStringLiteral("show_im_panel")});
}
void CVantrelView::FwItask() {
    callWhenReady({QStringLiteral("fw_itask")});
}
void CVantrelView::FwDiary() {
    callWhenReady({QStringLiteral("fw_diary")});
}
void CVantrelView::FwEmail() {
    callWhenReady({QStringLiteral("fw_email")});
}
void CVantrelView::FwMessage() {
    callWhenReady({QStringLiteral("fw_message")});
}
void CVantrelView::SendEmail(const QString& name, const QString& idText) {
    callWhenReady({QStringLiteral("send_email"), name, idText});
}
void CVantrelView::ViruraShare(const QString& text, bool flag) {
    callWhenReady({QStringLiteral("virura_share"), text, flag ? QStringLiteral("1") : QStringLiteral("0")});
}
void CVantrelView::CancelMessageRemind(int uid) {
    callWhenReady({QStringLiteral("vantrel_cancel_msg_remind"), QString::number(uid)});
}
void CVantrelView::NewMessageRemind(int uid) {
    callWhenReady({QStringLiteral("new_msg_remind"), QString::number(uid)});
}
void CVantrelView::UpdateOrg() {
    callWhenReady({QStringLiteral("update_org")});
}
void CVantrelView::SetNoSms() {
    // Goes straight to the page without the ready test, so it is attempted during sign-in too.
    CallVantrelJs({QStringLiteral("set_no_sms")});
}
void CVantrelView::SmsMon() {
    callRetried(QStringLiteral("sms_mon"), kSmsMonTimer);
}
void CVantrelView::SetSmsRef() {
    callRetried(QStringLiteral("set_sms_ref"), kSmsRefTimer);
}
void CVantrelView::ShowSms(bool flag) {
    // The tray stops blinking and is refreshed even when the page is not ready and the request
    // itself is dropped.
    KillPanelTimer(kBlinkOfflineTimer);
    m_app.RefreshTrayTip();
    callWhenReady({QStringLiteral("show_sms"), flag ? QStringLiteral("1") : QStringLiteral("0")});
}
void CVantrelView::OnUploadDone(const QString& reply) {
    callWhenReady({QStringLiteral("wb_set_hidden_value"), reply});
}

void CVantrelView::SendRecord(const QString& send) {
    // Reached from the page and from the 60-second limit in onTimer. Stopping the timer first
    // keeps a further tick from sending the same recording again.
    KillPanelTimer(kRecordTimer);
    CallJScript0(QStringLiteral("hideRecording"));
    if (m_sendRecord)
        m_sendRecord(send);
}

// --- timers ---

void CVantrelView::StartPanelTimer(int id, int periodMs) {
    // A reference into the map: the first use of an id creates a null entry, and the new timer is
    // stored through it. Each id keeps one timer, owned by the view, that repeats until it is
    // stopped. Starting a running one begins its period afresh.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this, id] { onTimer(id); });
    }
    timer->start(periodMs);
}

void CVantrelView::KillPanelTimer(int id) {
    const auto it = m_timers.find(id);
    // The timer is stopped but kept for the next start, so PanelTimerInterval still returns its
    // last period; an id that was never started gives 0.
    if (it != m_timers.end() && it->second)
        it->second->stop();
}

bool CVantrelView::IsPanelTimerRunning(int id) const {
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second && it->second->isActive();
}

int CVantrelView::PanelTimerInterval(int id) const {
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second ? it->second->interval() : 0;
}

void CVantrelView::blink(int iconId) {
    MainWindowLink* main = m_app.GetMainWindow();
    CTrayIcon* tray = main ? main->TrayIcon() : nullptr;
    // Both blink timers advance this one counter. Odd counts show the given icon and even counts
    // refresh the tray, so a blink that starts at 0 shows its icon on the second tick.
    if (m_blinkCount % 2 == 1) {
        if (tray)
            tray->SetIconById(iconId);
    } else {
        m_app.RefreshTrayTip();
    }
    ++m_blinkCount;
}

void CVantrelView::onTimer(int id) {
    switch (id) {
    case kBlinkTimer:
        blink(477);
        break;
    case kBlinkOfflineTimer:
        blink(476);
        break;
    case kRecordTimer:
        // Counts ticks, so the timer must run once a second. Tick 59 shows "59/60秒"; tick 60 sends
        // the recording, which also stops the timer. SendRecord leaves the count alone, so a new
        // recording has to start it from 0. The limit must match PanelVoiceRecord::kMaxSeconds.
        ++m_recordSeconds;
        if (m_recordSeconds >= 60)
            SendRecord(QStringLiteral("1"));
        else
            CallJScript1(QStringLiteral("SetRecTime"), QStringLiteral("%1/60秒").arg(m_recordSeconds));
        break;
    case kSmsMonTimer:
        // While the page is not ready the tick does nothing and the timer goes on, so the request
        // waits for the page.
        if (m_pageReady)
            SmsMon();
        break;
    case kSmsRefTimer:
        if (m_pageReady)
            SetSmsRef();
        break;
    case kWatchdogTimer:
        onWatchdog();
        break;
    case kAutoLoginTimer:
        if (m_autoLoginPending)
            AutoLogin();
        else
            KillPanelTimer(kAutoLoginTimer);
        break;
    default:
        break;
    }
}

intptr_t CVantrelView::onMessage(platform::Message& message) {
    if (message.msg == kSmsMonitor) {
        SmsMon();
        return 0;
    }
    if (message.msg == kHttpFileDone) {
        // The reply comes either inside a CHttpFileResult or as a plain string. With neither,
        // nothing goes to the page, but the upload is still reported as ended below, so its slot
        // does not stay occupied.
        if (const CHttpFileResult* result = message.valueAs<CHttpFileResult>())
            OnUploadDone(result->reply);
        else if (const QString* reply = message.valueAs<QString>())
            OnUploadDone(*reply);
        // The thread that reported is done with.
        if (m_uploadEnded)
            m_uploadEnded(message.wParam);
        return 0;
    }
    return CKemHtmlView::onMessage(message);
}

// --- reminders ---

void CVantrelView::ParseReminderRecord(const QString& record, const QString& link) {
    // Without a "^" the record carries no id to go by.
    const qsizetype firstCaret = record.indexOf(QLatin1Char('^'));
    // Fields are id^type^sender^time^content. With serverTime at 800, "17^1^5^900^Hi<br />a^b"
    // gives id 17, type 1, sender 5 and the content "Hi a^b". An empty id is refused here as well.
    if (firstCaret <= 0)
        return;
    PortalState& state = m_commands->State();
    const auto id = static_cast<uint32_t>(oasms::ToInt(record.left(firstCaret)));
    if (state.shownReminders.contains(id))
        return;
    // Noted before the other fields are checked, so a record dropped further down counts as shown
    // too and is not examined again when it is repeated.
    state.shownReminders.append(id);

    // The trimming below decides whether a field exists: "17^3^" becomes two fields, has no sender
    // and is shown under shared type 3, while "17^3^0" has a sender below 1 and is dropped.
    QStringList fields = record.split(QLatin1Char('^'));
    // A record that ends right after a "^" ends before that field.
    if (fields.size() > 1 && fields.size() <= 4 && fields.last().isEmpty())
        fields.removeLast();
    int type = -1;
    if (fields.size() > 1)
        type = fields.at(1) == QLatin1String("WIKI") ? kWikiType : oasms::ToInt(fields.at(1));
    int sender = 0;
    bool hasSender = fields.size() > 2;
    if (hasSender) {
        sender = oasms::ToInt(fields.at(2));
        if (sender < 1)
            return;
    }
    if (fields.size() > 3) {
        const auto time = static_cast<uint64_t>(oasms::ToInt64(fields.at(3)));
        // Records older than the server time held in the state are dropped; an equal time passes,
        // and so does a record without a time field.
        if (time < static_cast<uint64_t>(state.serverTime))
            return;
    }
    QString content;
    if (fields.size() > 4)
        content = QStringList(fields.mid(4)).join(QLatin1Char('^'));
    content.replace(QLatin1String("<br />"), QLatin1String(" "));

    const ReminderItem item{id, link, content};
    if (isPerSenderType(type)) {
        // A record without a sender names nobody to group it by.
        if (!hasSender)
            return;
        CUserRecord* user = m_app.GetUsers().FindByUid(sender);
        if (!user)
            return;
        if (CFloatWnd2* popup = findPopup(type, sender)) {
            appendItem(popup, item);
            popup->SetItemCount(popup->m_nCount + 1);
            return;
        }
        CFloatWnd2* popup = m_app.NewPopup(type, user);
        // Set so that findPopup can match this sender's next reminder to the same popup.
        popup->m_nPeerUid = sender;
        appendItem(popup, item);
        popup->SetItemCount(1);
        return;
    }
    if (isSharedType(type))
        ShowReminder(type, id, link, content);
    else if (type == kWikiType)
        ShowReminder(kWikiType, id, link, content);
    else
        ShowReminder(kOtherType, id, link, content);
}

CFloatWnd2* CVantrelView::findPopup(int type, int senderUid) const {
    // A senderUid of 0 matches any sender, which is how the shared types are looked up. Entries
    // whose window is already gone are null and skipped.
    for (const QPointer<CFloatWnd2>& p : m_app.m_notices.Reminders().Popups())
        if (p && p->m_nType == type && (senderUid == 0 || p->m_nPeerUid == senderUid))
            return p;
    return nullptr;
}

void CVantrelView::appendItem(CFloatWnd2* popup, const ReminderItem& item) {
    // Adds the item and updates the tip but leaves m_nCount alone; the caller has to raise the
    // count to match. The id is stored as an int and cast back to uint32_t when read, which keeps
    // large ids intact.
    popup->m_items.append({int(item.id), item.link, item.content});
    popup->UpdateTip();
}

QList<CVantrelView::ReminderItem> CVantrelView::ReminderItems(const CFloatWnd2* popup) const {
    QList<ReminderItem> items;
    if (popup)
        for (const tagSMS_DATA& d : popup->m_items)
            items.append({uint32_t(d.nId), d.strFirst, d.strSecond});
    return items;
}

void CVantrelView::ShowReminder(int type, uint32_t id, const QString& link, const QString& content) {
    if (CFloatWnd2* popup = findPopup(type, 0)) {
        appendItem(popup, {id, link, content});
        popup->SetItemCount(popup->m_nCount + 1);
        return;
    }
    CreateReminderPopup(type, id, link, content);
}

CFloatWnd2* CVantrelView::CreateReminderPopup(int type, uint32_t id, const QString& link, const QString& content) {
    CFloatWnd2* popup = m_app.NewPopup(type, nullptr);
    appendItem(popup, {id, link, content});
    popup->SetItemCount(popup->m_nCount + 1);
    return popup;
}

void CVantrelView::CloseReminderPopup(CFloatWnd2* popup) {
    if (!popup)
        return;
    // The window must survive SetItemCount(0), since it is still used afterwards. The ids stay in
    // shownReminders, so reminders closed unopened do not come back when their records are
    // repeated.
    popup->SetItemCount(0);
    popup->m_items.clear();
    popup->UpdateTip();
}

void CVantrelView::OpenReminderItem(CFloatWnd2* popup) {
    if (!popup)
        return;
    // With the UI flag at 0 no page is opened; the popup is only emptied.
    if (!m_app.GetClientData().GetUiFlag()) {
        if (popup->m_nCount > 0)
            CloseReminderPopup(popup);
        return;
    }
    if (popup->m_items.isEmpty())
        return;
    // The oldest item goes first. It is used up even when its link yields no address and no window
    // opens.
    const tagSMS_DATA first = popup->m_items.takeFirst();
    const ReminderItem item{uint32_t(first.nId), first.strFirst, first.strSecond};
    QString link = item.link;
    link.remove(QLatin1Char(' '));
    const QString url = link.isEmpty() ? QString() : oasms::PageLinkUrl(link, Views());
    if (!url.isEmpty())
        oasms::OpenWindow(Views(), url, {CQNUtility::SW_SHOWNORMAL, 0, 1000, 700}, 1, 0);
    popup->UpdateTip();
    popup->SetItemCount(popup->m_nCount - 1);
    CallVantrelJs({QStringLiteral("remove_remind"), QString::number(item.id)});
    // Opening an item frees its id, so a later record with the same id can be shown again.
    m_commands->State().shownReminders.removeAll(item.id);
    if (popup->m_nCount <= 0)
        CloseReminderPopup(popup);
}

void CVantrelView::openNotificationCentre() {
    const QString url = m_app.m_setup.GetOAServerUrl() + QStringLiteral("/vantrel/default/notification");
    ShowNotificationWindow(url, QSize(460, 410));
}

void CVantrelView::ShowNotificationWindow(const QString& url, const QSize& size) {
    PortalState& state = m_commands->State();
    // An open window is brought forward and reloaded at its own address; url and size count only
    // for a new one. The pointer is used without a further check, so it has to be null once the
    // window is gone.
    if (IWebPageWindow* w = state.notificationCentre) {
        w->ShowWindow(CQNUtility::SW_SHOWNORMAL);
        w->BringToForeground();
        w->Navigate(w->GetLocationURL());
        return;
    }
    state.notificationCentre =
        oasms::OpenWindow(Views(), url, {CQNUtility::SW_SHOWNORMAL, 1, size.width(), size.height()}, 1, 1);
}

void CVantrelView::OpenNotificationList(CFloatWnd2* popup) {
    if (!popup)
        return;
    if (m_app.GetClientData().GetUiFlag()) {
        // Style 0 empties this popup, while style 1 resets the counter on the float window. The UI
        // flag is left set here, unlike in ShowNotifications.
        if (m_app.m_setup.m_reminderStyle == 0)
            CloseReminderPopup(popup);
        else if (m_app.m_setup.m_reminderStyle == 1 && m_app.m_floatWnd)
            m_app.m_floatWnd->SetReminderCount(0);
        SetNoSms();
        openNotificationCentre();
    }
    if (popup->m_nCount > 0)
        CloseReminderPopup(popup);
}

void CVantrelView::ShowNotifications() {
    KillPanelTimer(kBlinkTimer);
    m_app.RefreshTrayTip();
    if (m_app.GetClientData().GetUiFlag()) {
        if (m_app.m_floatWnd)
            m_app.m_floatWnd->SetReminderCount(0);
        SetNoSms();
        openNotificationCentre();
        // Cleared after the centre has opened, so another call does not open it again until the
        // flag is set anew.
        m_app.GetClientData().SetUiFlag(0);
    }
    if (m_app.m_setup.m_reminderStyle != 0)
        return;
    CloseOtherReminderPopups();
}

void CVantrelView::CloseOtherReminderPopups() {
    // Works on a copy of the list, so closing a popup may change the original without disturbing
    // the loop; the QPointers show which windows have gone meanwhile.
    const QList<QPointer<CFloatWnd2>> stack = m_app.m_notices.Reminders().Popups();
    for (const QPointer<CFloatWnd2>& p : stack)
        if (p && !isKeptType(p->m_nType))
            CloseReminderPopup(p);
}
