/*
 * Carries out the calls the portal page makes into the client, each a command word with two text
 * arguments, and returns an answer that is empty for most commands. Call picks the branch by the
 * command word, and the longer commands have a method of their own. Results go to the panel, the
 * application object, the hooks, or the main window as messages. NAME marks the sign-in: it sets
 * the login time that later decides whether a reminder still counts as start-up. The window
 * pointers kept in the state serve openUrl, which brings an open window back instead of opening a
 * second one.
 */
#include "portal/oa_sms.h"

#include "app/app.h"
#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/qn_utility_web_page.h"
#include "portal/vantrel_view.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "skin/tray_icon.h"
#include "tools/float_wnd.h"
#include "webview/page_message_record.h"

#include <QDateTime>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QtDebug>

// Compares addresses only and never follows the pointer, so it can be called for a window that is
// already going away. Without this call a remembered pointer would outlive its window, and openUrl
// would call BringToForeground on it.
void PortalState::Forget(IWebPageWindow* window) {
    for (IWebPageWindow** w : {&taskCentre, &portal, &registration, &meeting, &notificationCentre})
        if (*w == window)
            *w = nullptr;
}

namespace {

// Wall-clock seconds, not a running timer: a change of the system clock shifts the differences
// taken from it.
int64_t nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

QObject* COaSms::mainTarget() const {
    MainWindowLink* main = m_app.GetMainWindow();
    return main ? main->EventTarget() : nullptr;
}

// The commands are compared exactly, case included. An unknown one falls through to the empty
// answer at the end, just like the accepted commands that do nothing.
QString COaSms::Call(const QString& first, const QString& second, const QString& command) {
    if (command == QLatin1String("FRESH")) {
        if (m_panel.TakeFirstRefresh())
            m_panel.Reload();
    } else if (command == QLatin1String("OPEN_DETAIL")) {
        if (m_app.m_setup.m_reminderStyle == 0) {
            m_panel.ParseReminderRecord(first, second);
            QThread::msleep(10);
        }
    } else if (command == QLatin1String("OPEN")) {
        open(second);
    } else if (command == QLatin1String("RETRIEVE_PWD")) {
        if (m_hooks.messageBox)
            m_hooks.messageBox(second);
    } else if (command == QLatin1String("SEND")) {
    } else if (command == QLatin1String("CLOSE")) {
        // Takes back what open() set up for a single message: the blinking, the tray text that had
        // replaced the usual tip, and the count on the float window.
        m_panel.KillPanelTimer(CVantrelView::kBlinkTimer);
        m_app.RefreshTrayTip();
        if (m_app.m_floatWnd)
            m_app.m_floatWnd->SetReminderCount(0);
    } else if (command == QLatin1String("GET_VERSION")) {
        return oasms::VersionText();
    } else if (command == QLatin1String("NAME")) {
        name(first, second);
    } else if (command == QLatin1String("RELOGIN") || command == QLatin1String("SWITCH_USER")) {
        // The flag drops before the login page loads and is raised again by the next NAME.
        m_app.m_oaSignedIn = 0;
        m_panel.LoadLoginPage();
    } else if (command == QLatin1String("SECURE_PASS")) {
        // The watchdog stands still while the dialog waits for the user, however long that takes.
        // It starts again with its full interval only on OK; after a cancel, or with no hook set,
        // it stays stopped and no password is passed on.
        m_panel.KillPanelTimer(CVantrelView::kWatchdogTimer);
        QString password;
        if (m_hooks.askSecurePass && m_hooks.askSecurePass(password)) {
            m_panel.StartPanelTimer(CVantrelView::kWatchdogTimer, m_panel.GetIntervals().watchdogMs);
            m_panel.SetDynamicPassword(password);
        }
    } else if (command == QLatin1String("LOG_CONTENT")) {
    } else if (command == QLatin1String("LOGIN_FAILED")) {
        m_panel.SetLoginFailed();
        // The form stops being busy as soon as the failure is known, not once the box is closed:
        // the box waits for the user, and behind it the sign-in must not look as if it went on.
        if (m_hooks.stopSigningIn)
            m_hooks.stopSigningIn();
        if (m_hooks.loginFailedBox)
            m_hooks.loginFailedBox(first);
        // Posted last, after the box hook has returned, so the main window's handler does not run
        // ahead of the box.
        platform::postMessage(mainTarget(), WM_APP_EVENT, NOTIFY_OA_LOGIN_FAILED, 0);
    } else if (command == QLatin1String("OPEN_URL")) {
        openUrl(first, second);
    } else if (command == QLatin1String("SEND_MSG") || command == QLatin1String("SEND_IM_DISCUSS_MSG")) {
        if (QObject* main = mainTarget()) {
            // Both commands travel in the same record and differ only in the notify code. The id
            // goes along twice, as the message's number and inside the record with the text.
            PageMessageRecord record;
            record.m_id = oasms::ToInt(first);
            record.m_text4 = second;
            const uintptr_t code = command == QLatin1String("SEND_MSG") ? NOTIFY_OPEN_CHAT : NOTIFY_OPEN_DISCUSSION;
            platform::sendMessage(main, WM_APP_EVENT, code, record.m_id, platform::makePayload(record));
        }
    } else if (command == QLatin1String("SEND_IM_GROUP_MSG")) {
        platform::postMessage(mainTarget(), WM_APP_EVENT, NOTIFY_OPEN_GROUP, oasms::ToInt(first));
    } else if (command == QLatin1String("RECENT_USER")) {
        QString ids;
        // A contact can occur more than once in the list. The first occurrence keeps its place and
        // later ones are dropped: 7, 3, 7 gives "7,3,", with a comma after the last id too.
        QSet<int> seen;
        for (int id : m_app.m_notices.RecentContacts()) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
            ids += QString::number(id) + QLatin1Char(',');
        }
        return ids;
    } else if (command == QLatin1String("INIT")) {
        init(first, second);
    } else if (command == QLatin1String("OPEN_NOC")) {
        platform::postMessage(mainTarget(), oamsg::kCommand, oamsg::kOpenNotificationCentre, 0);
    } else if (command == QLatin1String("OPEN_MSG")) {
        m_panel.ShowNotifications();
    } else if (command == QLatin1String("OFFLINE")) {
        m_app.m_oaSignedIn = 0;
        m_app.RefreshTrayTip();
        m_panel.LoadLoginPage();
    } else if (command == QLatin1String("ORG")) {
        return org(first, second);
    } else if (command == QLatin1String("NOTES")) {
        notes(first, second);
    } else if (command == QLatin1String("RECORD")) {
        return record();
    } else if (command == QLatin1String("MY_FAV")) {
        myFav(first);
    }
    return {};
}

// Completes the sign-in once the page knows the user. The hooks run first and the organisation is
// loaded if it is not there yet; then the user's details are stored, before the main window is
// repainted and told of the sign-in. The login time is taken at the very end, so the start-up span
// that open() measures does not include this work.
void COaSms::name(const QString& userName, const QString& uidText) {
    if (m_hooks.queueCommandLine)
        m_hooks.queueCommandLine();
    if (m_hooks.startOrgDownload)
        m_hooks.startOrgDownload();
    // An organisation already in memory is kept, so signing in again does not load it a second
    // time.
    if (!m_app.GetOrgData().IsLoaded())
        m_app.ReloadOrganisation();
    m_app.GetClientData().SetUserName(userName);
    m_app.GetClientData().SetServerText(uidText);
    if (QObject* main = mainTarget()) {
        if (auto* w = qobject_cast<QWidget*>(main))
            w->update();
        platform::postMessage(main, WM_APP_EVENT, NOTIFY_OA_SIGNED_IN, 0);
    }
    m_app.m_oaSignedIn = 1;
    // The session gathers the conversation events of the next ten seconds into one pop-up; left
    // at 0, its window closed at the first datagram.
    m_app.EarlyEventStart = nowSeconds();
    // Comes after the signed-in flag is set, as the counterpart of OFFLINE, which clears the flag
    // before refreshing the tip.
    m_app.RefreshTrayTip();
    m_panel.SetPageReady(true);
    if (m_app.m_imOnline)
        m_panel.SetSmsRef();
    // Sends the server a keep-alive with this user's id right at the sign-in.
    CPackState keepAlive;
    keepAlive.SetType(PT_KEEPALIVE);
    keepAlive.SetUid(static_cast<uint32_t>(m_app.GetClientData().GetUid()));
    m_app.GetSocket().SendToServer(keepAlive.Serialize());
    if (m_hooks.syncDesktopNotes)
        m_hooks.syncDesktopNotes();
    m_state.loginTime = nowSeconds();
}

// Announces new short messages. A count of exactly 1 is handled here with the tray text, the
// blinking and the chosen reminder style; another count goes to the panel's own display when IM is
// online, or to the main window when it is not.
void COaSms::open(const QString& count) {
    // Start-up lasts ten seconds from the login time: with a sign-in at 1000, a call at 1010 still
    // counts and one at 1011 ends it. Nothing in this class sets the flag back to true.
    if (m_state.smsStartup && nowSeconds() - m_state.loginTime > 10)
        m_state.smsStartup = false;
    const int n = oasms::ToInt(count);
    if (n == 1) {
        const QString user = m_app.GetClientData().GetUserName();
        // Both values are filled in by one arg call, so a user name that itself contains "%2" is
        // left as it is.
        const QString text = QStringLiteral("%1，您有%2条新短消息").arg(user, count);
        m_panel.StartPanelTimer(CVantrelView::kBlinkTimer, m_panel.GetIntervals().blinkMs);
        if (MainWindowLink* main = m_app.GetMainWindow())
            if (CTrayIcon* tray = main->TrayIcon())
                tray->SetTooltipText(text);
        m_app.GetClientData().SetUiFlag(1);
        NoticeCentre& notices = m_app.m_notices;
        if (m_app.m_setup.m_reminderStyle == 0) {
            if (m_state.smsStartup) {
                // One pop-up is kept by the notice centre and used again; a later call only
                // changes its count.
                if (!notices.Popup100()) {
                    notices.Popup100() = m_app.NewPopup(CFloatWnd2::TypeHundred, nullptr);
                    notices.Reminders().Show(notices.Popup100());
                }
                notices.Popup100()->SetItemCount(n);
            }
        } else if (m_app.m_setup.m_reminderStyle == 1 && m_app.m_floatWnd) {
            m_app.m_floatWnd->SetReminderCount(n);
        }
        return;
    }
    QObject* main = mainTarget();
    if (!main)
        return;
    if (m_app.m_imOnline) {
        m_panel.ShowSms(true);
    } else {
        m_panel.StartPanelTimer(CVantrelView::kBlinkOfflineTimer, m_panel.GetIntervals().blinkMs);
        platform::sendMessage(main, oamsg::kPageSmsReminder, 0, 0);
    }
}

// Opens a link of the page: first is the address, second is passed on to the new window. The usage
// marker is cut off, the address is completed if needed, and then either a remembered window comes
// back or a new one opens.
void COaSms::openUrl(const QString& first, const QString& second) {
    QString url = first;
    // "/general/a.php?_cmid=42" is split into the address "/general/a.php" and the id 42; the
    // marker is 7 characters long. Whatever follows the marker is left out of the address.
    const qsizetype at = first.indexOf(QLatin1String("?_cmid="));
    if (at > 0) {
        url = first.left(at);
        const int cmid = oasms::ToInt(first.mid(at + 7));
        if (cmid > 0 && m_app.IsDatabaseOpen())
            CQNSQLite::CountUrlUse(cmid, &m_app.GetDatabase());
    }
    QString head = first;
    head.remove(QLatin1Char(' '));
    const QString full =
        head.left(8).indexOf(QLatin1String("://")) > 0 ? url : oasms::PageLinkUrl(url, m_panel.Views());
    if (full.isEmpty())
        return;
    // Holds the address of the state's pointer, not its value, so that a newly opened window is
    // stored straight into m_state.
    struct Remembered {
        const char* part;
        IWebPageWindow** window;
    };
    const Remembered remembered[] = {
        {"/general/task_center/", &m_state.taskCentre},
        {"/general/portal/", &m_state.portal},
        {"/general/person_info/regcc/", &m_state.registration},
        {"/general/gbtmeet/new.php", &m_state.meeting},
    };
    for (const Remembered& r : remembered) {
        // The path must come after something, normally the server's address, hence greater than 0.
        // A window that is already open is only brought forward; the new address is not loaded
        // into it.
        if (full.indexOf(QLatin1String(r.part)) > 0) {
            if (*r.window)
                (*r.window)->BringToForeground();
            else
                *r.window = m_panel.OpenPageWindow(full, second, 1);
            return;
        }
    }
    m_panel.OpenPageWindow(full, second, full.indexOf(QLatin1String("/general/email")) > 0 ? 1 : 0);
}

// Takes one start-up value per call, named by sub. Unknown names are ignored.
void COaSms::init(const QString& sub, const QString& value) {
    QObject* main = mainTarget();
    if (sub == QLatin1String("UPLOAD_MAX_FILESIZE")) {
        // Megabytes to bytes, widened before multiplying: 50 gives 52428800, and 4096 gives
        // 4294967296, which would not fit in 32 bits.
        m_app.m_maxUploadSize = int64_t(oasms::ToInt(value)) * 1048576;
    } else if (sub == QLatin1String("MY_STATUS")) {
        // The message carries no text, so the signature has to be in the state before it is
        // posted.
        m_state.signature = value;
        platform::postMessage(main, oamsg::kPageCaption, 0, 0);
    } else if (sub == QLatin1String("ON_STATUS")) {
        // -1 means that no status is stored yet; a stored one wins over the page's. The page
        // counts one higher than the client, so "1" is stored as 0.
        if (m_app.m_storedStatus == -1)
            m_app.m_storedStatus = oasms::ToInt(value) - 1;
        platform::postMessage(main, oamsg::kRestoreStatus, 0, 0);
    } else if (sub == QLatin1String("IS_UN")) {
        // How the OA server exchanges its texts: every later request to it follows.
        m_app.m_setup.m_serverUtf8 = oasms::ToInt(value);
    } else if (sub == QLatin1String("PRIV_ID_STR")) {
        // The comma put in front lets an id at the start match like the others: "1,3," becomes
        // ",1,3," and is found, while "11,3," is not. An id must also be followed by a comma.
        m_state.privilege1 = (QLatin1Char(',') + value).contains(QLatin1String(",1,")) ? 1 : 0;
    } else if (sub == QLatin1String("WINDOW_CAPTION")) {
        m_app.GetClientData().SetTitle(value);
    } else if (sub == QLatin1String("USE_CC")) {
        // Only 1 is reported; another value posts nothing, so it does not switch the feature off.
        if (oasms::ToInt(value) == 1)
            platform::postMessage(main, WM_APP_EVENT, NOTIFY_USE_CC, 0);
    } else if (sub == QLatin1String("GBT_NEW")) {
        if (oasms::ToInt(value) == 1)
            platform::postMessage(main, WM_APP_EVENT, NOTIFY_MEETING_ENABLED, 0);
    } else if (sub == QLatin1String("CURRENT_TIME")) {
        m_state.serverTime = oasms::ToInt64(value);
    }
}

QString COaSms::org(const QString& sub, const QString& value) {
    return m_app.GetOrgData().AnswerRequest(sub, value);
}

void COaSms::notes(const QString& sub, const QString& text) {
    int kind = -1;
    if (sub == QLatin1String("add"))
        kind = 1;
    else if (sub == QLatin1String("update"))
        kind = 0;
    else if (sub == QLatin1String("new"))
        kind = 2;
    else if (sub == QLatin1String("edit"))
        kind = 3;
    // Must stay ahead of the cast below, which would turn -1 into a huge unsigned number.
    if (kind < 0)
        return;
    // The page's text is gone when the call returns: the message carries its own copy.
    platform::postMessage(mainTarget(), oamsg::kNoteFetch, uintptr_t(kind), 0, platform::makePayload(QString(text)));
}

// Answers "err" when a recording is already running. A start that fails, or a missing start hook,
// still answers with an empty text and is reported through SendRecord with "0" instead.
QString COaSms::record() {
    if (m_hooks.isRecording && m_hooks.isRecording()) {
        if (m_hooks.messageBox)
            m_hooks.messageBox(CQNUtility::GetLangString(
                QStringLiteral("CHAT_BTN_VOICE_ERROR"),
                QStringLiteral("系统只能开启一个录音设备，请检查是否在给其他人发送语音短信!")));
        return QStringLiteral("err");
    }
    m_panel.CallJScript0(QStringLiteral("showRecording"));
    if (m_hooks.startRecording && m_hooks.startRecording()) {
        // The seconds go back to 0 before the timer that accompanies the recording starts, so
        // nothing is left over from the previous one.
        m_panel.SetRecordSeconds(0);
        m_panel.StartPanelTimer(CVantrelView::kRecordTimer, m_panel.GetIntervals().recordMs);
    } else {
        m_panel.SendRecord(QStringLiteral("0"));
    }
    return {};
}

void COaSms::myFav(const QString& first) {
    const QString url = oasms::FullUrl(first, m_panel.Views().OaServerUrl());
    QString ids;
    if (m_app.IsDatabaseOpen())
        CQNSQLite::GetTopUrls(ids, &m_app.GetDatabase());
    // The menu never gets an empty list: with the database closed or no addresses found, it is
    // given the id 1.
    if (ids.isEmpty())
        ids = QStringLiteral("1");
    if (m_hooks.showFunctionMenu)
        m_hooks.showFunctionMenu(url, ids);
}
