/*
 * Turns an event code and its lParam into one direct call on the main window. A constant table
 * pairs each code with a handler and with what that handler depends on; the dispatcher checks the
 * dependency, then runs the handler before it returns. Handlers listed under Panel or Session
 * therefore use those pointers untested, while the ones listed under Nothing test whatever they
 * touch. Depending on the code, lParam is a plain number or the address of the sending object, and
 * two codes read the page's record instead. The work itself is mostly passed on to the session,
 * the OA host or another method of the window.
 */
#include "mainwnd/vantrel_pro_dlg.h"

// The events the rest of the program posts to the main window (WM_APP_EVENT): which handler
// takes each code, under which service mode, and the handlers.

#include "app/app.h"
#include "chat/chat.h"
#include "chat/group_chat.h"
#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/record_arrays.h"
#include "directory/cache_thread.h"
#include "mainwnd/main_window_session.h"
#include "portal/main_panel.h"
#include "portal/vantrel.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "settings/dlg_select_skin.h"
#include "skin/png_button.h"
#include "tools/dg_suspend_tip.h"
#include "tools/dlg_note.h"
#include "tools/float_wnd.h"
#include "webview/page_message_record.h"

namespace {

// lParam names the object that posted the event; an object of another kind (or none) is null.
template <class T> T* senderAs(intptr_t lParam) {
    // The number must have been made from a QObject pointer, since it is turned back into exactly
    // that type before the cast. The cast reads the object, so the sender has to be alive still
    // when the event is handled.
    return lParam ? dynamic_cast<T*>(reinterpret_cast<QObject*>(lParam)) : nullptr;
}

} // namespace

intptr_t CVantrelProDlg::OnAppEvent(uintptr_t code, intptr_t lParam, const PageMessageRecord* record) {
    using Handler = void (CVantrelProDlg::*)(const AppEvent&);
    // Panel: skipped when the settings leave out the OA web panel (service mode 2) or it is not
    // there; Session: skipped without the messaging session (mode 1) or its window.
    enum class Needs { Nothing, Panel, Session };
    struct Route {
        uintptr_t code;
        Needs needs;
        Handler handler;
    };
    // The search stops at the first row with the code, so a second row for the same code would
    // never run. A handler that uses m_host->Panel() or m_session without a test must keep its
    // Panel or Session entry here.
    static constexpr Route kRoutes[] = {
        {NOTIFY_CONTACT_ACTIVITY, Needs::Nothing, &CVantrelProDlg::OnContactActivity},
        {NOTIFY_OA_SIGNED_IN, Needs::Nothing, &CVantrelProDlg::OnOaSignedIn},
        {NOTIFY_LOGIN_RESULT, Needs::Nothing, &CVantrelProDlg::OnLoginResultEvent},
        {NOTIFY_SKIN_CHOSEN, Needs::Nothing, &CVantrelProDlg::OnSkinChosen},
        {NOTIFY_OPEN_NOTIFICATIONS, Needs::Panel, &CVantrelProDlg::OnOpenNotifications},
        {NOTIFY_OPEN_NEXT_MESSAGE, Needs::Session, &CVantrelProDlg::OnOpenNextMessage},
        {NOTIFY_SUSPEND_TIP_CLOSE, Needs::Nothing, &CVantrelProDlg::OnSuspendTipClose},
        {NOTIFY_STATE_CHANGED, Needs::Nothing, &CVantrelProDlg::OnStateChanged},
        {NOTIFY_GROUP_CHAT_CLOSED, Needs::Nothing, &CVantrelProDlg::OnGroupChatClosed},
        {NOTIFY_WEB_PAGE_CLOSED, Needs::Nothing, &CVantrelProDlg::OnWebPageClosed},
        {NOTIFY_OA_LOGIN_FAILED, Needs::Nothing, &CVantrelProDlg::OnOaLoginFailed},
        {NOTIFY_OPEN_CHAT, Needs::Nothing, &CVantrelProDlg::OnOpenChat},
        {NOTIFY_OPEN_GROUP, Needs::Nothing, &CVantrelProDlg::OnOpenGroup},
        {NOTIFY_SEND_EMAIL, Needs::Nothing, &CVantrelProDlg::OnSendEmail},
        {NOTIFY_DISCUSSION_CREATED, Needs::Nothing, &CVantrelProDlg::OnDiscussionCreated},
        {NOTIFY_OPEN_DISCUSSION, Needs::Nothing, &CVantrelProDlg::OnOpenDiscussion},
        {NOTIFY_MEETING_ENABLED, Needs::Nothing, &CVantrelProDlg::OnMeetingEnabled},
        {NOTIFY_POPUP_NOTIFICATIONS, Needs::Panel, &CVantrelProDlg::OnPopupNotifications},
        {NOTIFY_POPUP_REMINDER, Needs::Panel, &CVantrelProDlg::OnPopupReminder},
        {NOTIFY_POPUP_DISCUSSION, Needs::Session, &CVantrelProDlg::OnPopupDiscussion},
        {NOTIFY_POPUP_NOTICE, Needs::Session, &CVantrelProDlg::OnPopupNotice},
        {NOTIFY_POPUP_GROUP, Needs::Session, &CVantrelProDlg::OnPopupGroup},
        {NOTIFY_POPUP_CHAT, Needs::Session, &CVantrelProDlg::OnPopupChat},
        {NOTIFY_POPUP_CLOSE, Needs::Panel, &CVantrelProDlg::OnPopupClose},
        {NOTIFY_POPUPS_HIDE_ALL, Needs::Panel, &CVantrelProDlg::OnPopupsHideAll},
        {NOTIFY_NOTE_CLOSED, Needs::Nothing, &CVantrelProDlg::OnNoteClosed},
        {NOTIFY_NEW_NOTE, Needs::Nothing, &CVantrelProDlg::OnNewNote},
    };
    // Read anew for each event, so a changed mode counts from the next event on.
    const int mode = m_app.m_setup.m_serviceMode;
    for (const Route& route : kRoutes) {
        if (route.code != code)
            continue;
        // The mode decides even when the panel exists: in mode 2 NOTIFY_POPUP_CLOSE is dropped, in
        // mode 1 it still reaches its handler. m_host is tested before Panel() is called on it.
        if (route.needs == Needs::Panel && (mode == 2 || !m_host || !m_host->Panel()))
            break;
        // In mode 1 NOTIFY_POPUP_CHAT stops here even with a session set, whereas
        // NOTIFY_OPEN_CHAT, listed under Nothing, depends only on its handler's own session test.
        if (route.needs == Needs::Session && (mode == 1 || !m_session))
            break;
        (this->*route.handler)(AppEvent{lParam, record});
        break;
    }
    return 0;
}

void CVantrelProDlg::OnContactActivity(const AppEvent& e) {
    if (CChat* chat = senderAs<CChat>(e.lParam); chat && m_session)
        m_session->TouchRecentContact(chat->m_peerUid);
}

void CVantrelProDlg::OnOaSignedIn(const AppEvent&) {
    OpenMainView();
    // A page that signs in was loaded anew (a reconnect, the watchdog, the page's own "RELOGIN"):
    // its tree knows nothing of the messages that still wait until it is told again.
    if (m_session)
        m_session->RemindStillUnread();
}

void CVantrelProDlg::OnLoginResultEvent(const AppEvent& e) {
    OnLoginResult(int(e.lParam));
    // Only result 1 lets the waiting desktop notes open, and only after the window has dealt with
    // the result; any other value leaves them waiting.
    if (e.lParam == 1)
        OnNotePlacesReady();
}

void CVantrelProDlg::OnSkinChosen(const AppEvent&) {
    // The choice is read from the window's own pop-up; a pointer in a queued message may be
    // stale by now.
    OnThemeChosen(m_skinPopup.data());
}

void CVantrelProDlg::OnOpenNotifications(const AppEvent&) {
    OpenNotificationCentre();
}

void CVantrelProDlg::OnOpenNextMessage(const AppEvent&) {
    OpenNextPendingMessage();
}

void CVantrelProDlg::OnSuspendTipClose(const AppEvent&) {
    if (m_suspendTip)
        m_suspendTip->hide();
}

void CVantrelProDlg::OnStateChanged(const AppEvent& e) {
    // The lookup is for the signed-in user, not for lParam: once the own record is in the
    // directory, each state change repaints the top-left 100 by 100 pixels.
    if (m_app.GetUsers().FindByUid(m_app.GetClientData().GetUid()))
        update(QRect(0, 0, 100, 100));
    // The photo request goes out whether or not the corner was repainted, with lParam as its
    // number and this window passed along.
    if (m_cacheThread)
        PostCacheRequest(m_cacheThread.get(), WM_CACHE_FETCH_PHOTO, int32_t(e.lParam), this);
}

void CVantrelProDlg::OnGroupChatClosed(const AppEvent& e) {
    // A sender of another kind is passed to the session as null, not dropped here.
    if (m_session)
        m_session->OnGroupChatClosed(senderAs<CGroupChat>(e.lParam));
}

void CVantrelProDlg::OnWebPageClosed(const AppEvent&) {
    // Runs the counters job at once instead of waiting for its timer's next tick.
    RunPeriodicJob(kTimerCounters);
}

void CVantrelProDlg::OnOaLoginFailed(const AppEvent&) {
    OnSwitchUser();
}

void CVantrelProDlg::OnOpenChat(const AppEvent& e) {
    if (!e.record || !m_session)
        return;
    // A uid the directory knows opens through its user record; for an unknown one the window is
    // made from the id and text the page sent.
    if (CUserRecord* user = m_app.GetUsers().FindByUid(e.record->m_id))
        m_session->OpenConversation(user);
    else
        m_session->CreateChatWindow(e.record->m_id, e.record->m_text4);
}

void CVantrelProDlg::OnOpenGroup(const AppEvent& e) {
    // lParam is the group's id. A known group without a session ends silently; the message below
    // is only for an id that is not found.
    if (CGroupRecord* group = m_app.GetGroups().FindById(int(e.lParam))) {
        if (m_session)
            m_session->OpenConversation(group);
        return;
    }
    const QString text =
        CQNUtility::GetLangString(QStringLiteral("OPEN_IM_GROUP_ERR_MESSAGE"), QStringLiteral("Not found"));
    if (m_messageBox)
        m_messageBox(text);
    else
        CQNUtility::ShowMessageBox(text, this);
}

void CVantrelProDlg::OnSendEmail(const AppEvent& e) {
    // The uid travels as decimal text, so 57 becomes "57".
    if (CChat* chat = senderAs<CChat>(e.lParam); chat && m_host)
        m_host->SendEmail(chat->m_peerName, QString::number(chat->m_peerUid));
}

void CVantrelProDlg::OnDiscussionCreated(const AppEvent& e) {
    // The group list is refreshed even without a session; the notice, from the own uid to the id
    // in lParam, is sent only with one.
    if (m_host)
        m_host->RefreshImGroup();
    CPackText notice;
    notice.SetType(PT_GROUP_NOTICE);
    notice.SetToUid(uint32_t(e.lParam));
    notice.SetFromUid(uint32_t(m_app.GetClientData().GetUid()));
    if (m_session)
        m_session->SendToServer(notice.Serialize());
}

void CVantrelProDlg::OnOpenDiscussion(const AppEvent& e) {
    if (e.record && m_session)
        m_session->CreateGroupChatWindow(e.record->m_id, e.record->m_text4);
}

void CVantrelProDlg::OnMeetingEnabled(const AppEvent&) {
    // Button builds the main view's controls if they are missing, so this event may arrive before
    // that view was ever shown.
    if (CPngButton* b = Button(IDC_MEETING))
        b->show();
}

void CVantrelProDlg::OnPopupNotifications(const AppEvent& e) {
    // The table's Panel entry guarantees host and panel here; the pop-up itself may still be null.
    m_host->Panel()->OpenNotificationList(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupReminder(const AppEvent& e) {
    m_host->Panel()->OpenReminderItem(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupDiscussion(const AppEvent& e) {
    // Relies on the Session entry in the table, as do the next three handlers.
    m_session->OpenNextPendingDiscussion(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupNotice(const AppEvent& e) {
    m_session->OpenNextPendingNotice(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupGroup(const AppEvent& e) {
    m_session->OpenNextPendingGroup(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupChat(const AppEvent& e) {
    m_session->OpenNextPendingChat(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupClose(const AppEvent& e) {
    m_host->Panel()->CloseReminderPopup(senderAs<CFloatWnd2>(e.lParam));
}

void CVantrelProDlg::OnPopupsHideAll(const AppEvent&) {
    // lParam is not used: no pop-up is named to the panel.
    m_host->Panel()->CloseOtherReminderPopups();
}

void CVantrelProDlg::OnNoteClosed(const AppEvent& e) {
    // Tests the session itself because its table entry is Nothing, so mode 1 alone does not block
    // it.
    if (m_session)
        m_session->OnNoteClosed(senderAs<CDlgNote>(e.lParam));
}

void CVantrelProDlg::OnNewNote(const AppEvent&) {
    if (m_session)
        m_session->CreateNoteWindow();
}
