// The application messages the main window takes: every event code under each service mode,
// with a recording session window and OA panel, and the single-purpose messages.

#include "tests/mainwnd/main_window_fixture.h"

#include "chat/chat.h"
#include "core/app_messages.h"
#include "core/record_arrays.h"
#include "platform/messages.h"
#include "session/client_login.h"
#include "webview/page_message_record.h"
#include "core/view_messages.h"
#include "skin/png_button.h"
#include "support/wait.h"

#include <QCoreApplication>

using namespace mwtest;

namespace {

// Adds to the main window fixture a window whose message boxes are collected as text, so that a
// test can check them and none waits for a click.
class AppEvents : public MainWindowTest {
protected:
    // Makes a new window on each call. The two call lists are cleared last, so that whatever
    // making the window recorded does not count as the answer to a test's message.
    CVantrelProDlg& ready() {
        CVantrelProDlg& d = make();
        d.m_messageBox = [this](const QString& text) { boxes << text; };
        sessionCalls.clear();
        panelCalls.clear();
        return d;
    }
    // The box texts in the order shown. ready() does not clear them, so they add up over all
    // windows of one test.
    QStringList boxes;
};

// Sends each row's code to the window in modes 0, 1 and 2 and compares the recorded calls. Rows
// that expect calls do so in all modes, in 0 and 1 only, or in 0 and 2 only; mode 0 therefore does
// whatever either of the others does.
TEST_F(AppEvents, EveryCodeUnderEachServiceMode) {
    CChat chat(*app, *app, app->Services(), app->Directory(), app->m_notices.WindowQueues(), app->Settings(),
               app->m_chatShared);
    chat.m_peerUid = 42;
    chat.m_peerName = "Li";
    QObject notAChat;
    PageMessageRecord record;
    record.m_id = 7001;
    record.m_text4 = "Wang";
    // The cast to QObject* comes before the cast to an integer, because the address of a base part
    // can differ from that of the whole object. chatArg and otherArg thus reach the window in the
    // same form, and it has to tell by itself which one is a chat.
    const auto chatArg = reinterpret_cast<intptr_t>(static_cast<QObject*>(&chat));
    const auto otherArg = reinterpret_cast<intptr_t>(&notAChat);
    // Only marks the rows that travel with a payload. The loop puts the record's id in its place,
    // so this address is never sent.
    const auto recordArg = reinterpret_cast<intptr_t>(&record);
    auto* group = new CGroupRecord;
    // Matches the lParam of the NOTIFY_OPEN_GROUP row. Without this group that row would show a
    // box and open nothing.
    group->SetId(88);
    group->SetName("Team");
    app->GetGroups().Add(group);

    // One message and its expected calls; calls is indexed by the service mode itself.
    struct Row {
        uintptr_t code;
        intptr_t lParam;
        // The calls expected in modes 0, 1 and 2 (session calls, then panel calls).
        QStringList calls[3];
    };
    const QStringList none;
    const Row rows[] = {
        {NOTIFY_CONTACT_ACTIVITY,
         chatArg,
         {{"TouchRecentContact 42"}, {"TouchRecentContact 42"}, {"TouchRecentContact 42"}}},
        // From the OA panel, not a chat window: the recent contacts stay as they are.
        {NOTIFY_CONTACT_ACTIVITY, otherArg, {none, none, none}},
        {NOTIFY_OPEN_NOTIFICATIONS, 0, {{"ShowNotifications"}, {"ShowNotifications"}, none}},
        {NOTIFY_OPEN_NEXT_MESSAGE, 0, {{"OpenNextPendingMessage"}, none, {"OpenNextPendingMessage"}}},
        {NOTIFY_GROUP_CHAT_CLOSED, 0, {{"OnGroupChatClosed 0"}, {"OnGroupChatClosed 0"}, {"OnGroupChatClosed 0"}}},
        {NOTIFY_OPEN_CHAT,
         recordArg,
         {{"CreateChatWindow 7001 Wang"}, {"CreateChatWindow 7001 Wang"}, {"CreateChatWindow 7001 Wang"}}},
        {NOTIFY_OPEN_CHAT, 0, {none, none, none}},
        // A known group opens; an unknown one shows a box (UnknownGroupShowsTheBoxAndOpensNothing).
        {NOTIFY_OPEN_GROUP, 88, {{"OpenConversation"}, {"OpenConversation"}, {"OpenConversation"}}},
        {NOTIFY_SEND_EMAIL, chatArg, {{"SendEmail Li 42"}, {"SendEmail Li 42"}, {"SendEmail Li 42"}}},
        {NOTIFY_DISCUSSION_CREATED,
         9,
         {{"SendToServer", "RefreshImGroup"}, {"SendToServer", "RefreshImGroup"}, {"SendToServer", "RefreshImGroup"}}},
        {NOTIFY_OPEN_DISCUSSION,
         recordArg,
         {{"CreateGroupChatWindow 7001 Wang"},
          {"CreateGroupChatWindow 7001 Wang"},
          {"CreateGroupChatWindow 7001 Wang"}}},
        {NOTIFY_POPUP_NOTIFICATIONS, 0, {{"OpenNotificationList"}, {"OpenNotificationList"}, none}},
        {NOTIFY_POPUP_REMINDER, 0, {{"OpenReminderItem"}, {"OpenReminderItem"}, none}},
        {NOTIFY_POPUP_DISCUSSION, 0, {{"OpenNextPendingDiscussion"}, none, {"OpenNextPendingDiscussion"}}},
        {NOTIFY_POPUP_NOTICE, 0, {{"OpenNextPendingNotice"}, none, {"OpenNextPendingNotice"}}},
        {NOTIFY_POPUP_GROUP, 0, {{"OpenNextPendingGroup"}, none, {"OpenNextPendingGroup"}}},
        {NOTIFY_POPUP_CHAT, 0, {{"OpenNextPendingChat"}, none, {"OpenNextPendingChat"}}},
        {NOTIFY_POPUP_CLOSE, 0, {{"CloseReminderPopup"}, {"CloseReminderPopup"}, none}},
        {NOTIFY_POPUPS_HIDE_ALL, 0, {{"CloseOtherReminderPopups"}, {"CloseOtherReminderPopups"}, none}},
        {NOTIFY_NOTE_CLOSED, 0, {{"OnNoteClosed"}, {"OnNoteClosed"}, {"OnNoteClosed"}}},
        {NOTIFY_NEW_NOTE, 0, {{"CreateNoteWindow"}, {"CreateNoteWindow"}, {"CreateNoteWindow"}}},
        {NOTIFY_LOGIN_RESULT, 1, {{"SetSmsRef"}, {"SetSmsRef"}, none}},
        // Codes the main window does not take, inside and outside its range. A chat window tells its
        // closing by a signal to the session window, so 20001 has no sender left.
        {20001, chatArg, {none, none, none}},
        {NOTIFY_USE_CC, 1, {none, none, none}},
        {20000, chatArg, {none, none, none}},
        {20061, chatArg, {none, none, none}},
        {20002, chatArg, {none, none, none}},
        {20040, 0, {none, none, none}},
        {0, 0, {none, none, none}},
        {20072, 0, {none, none, none}},
    };
    for (int mode = 0; mode < 3; ++mode) {
        // Set before ready(), so that the window is already made under the mode being tested.
        app->m_setup.m_serviceMode = mode;
        CVantrelProDlg& d = ready();
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "code " << row.code << " mode " << mode);
            sessionCalls.clear();
            panelCalls.clear();
            // The page's record travels as the message's payload, as the script bridge sends it.
            const bool withRecord =
                (row.code == NOTIFY_OPEN_CHAT || row.code == NOTIFY_OPEN_DISCUSSION) && row.lParam == recordArg;
            // A record row sends id 7001 with the record as payload, and the expected
            // "CreateChatWindow 7001 Wang" is built from m_id and m_text4. The NOTIFY_OPEN_CHAT
            // row with lParam 0 sends no payload and must open nothing.
            EXPECT_EQ(platform::sendMessage(&d, WM_APP_EVENT, row.code, withRecord ? record.m_id : row.lParam,
                                            withRecord ? platform::makePayload(record) : nullptr),
                      0);
            // Session and panel calls are kept in separate lists, so joining them fixes the order
            // only within each list. For NOTIFY_DISCUSSION_CREATED it does not prove that
            // SendToServer ran before RefreshImGroup.
            EXPECT_EQ(sessionCalls + panelCalls, row.calls[mode]);
            // The boxes pile up over the loop, so one unexpected box also fails the rows after it;
            // the first failure traced is the one to look at.
            EXPECT_TRUE(boxes.isEmpty());
        }
    }
}

// A one-to-one message the OA page hands over (a voice message here) reaches the session window
// with its sender; without a record nothing does.
TEST_F(AppEvents, APageMessageGoesToTheSessionWindow) {
    CVantrelProDlg& d = ready();
    PageMessageRecord record;
    record.m_id = 1000;
    record.m_text3 = "[vm]1|R_2_5.amr|3000[/vm]";
    record.m_text4 = "Wang";
    EXPECT_EQ(platform::sendMessage(&d, WM_PAGE_MESSAGE, 0, record.m_id, platform::makePayload(record)), 0);
    EXPECT_EQ(sessionCalls, QStringList{"OnPageMessage 1000 [vm]1|R_2_5.amr|3000[/vm]"});
    sessionCalls.clear();
    // The same id again with a null payload: the id alone must not be enough to pass a message on.
    EXPECT_EQ(platform::sendMessage(&d, WM_PAGE_MESSAGE, 0, record.m_id, nullptr), 0);
    EXPECT_TRUE(sessionCalls.isEmpty());
}

// Result 1 shows a fixed text, while 2, 3 and 4 take MESSAGE_TEXT3, MESSAGE_TEXT4 and
// MESSAGE_TEXT5 from the language file, each key one number above its result. Result 5 changes the
// picture only.
TEST_F(AppEvents, LoginResultsSetTheConnectionButtonAndText) {
    const QString text = "[String]\r\nMESSAGE_TEXT3=three\r\nMESSAGE_TEXT4=four\r\nMESSAGE_TEXT5=five\r\n";
    // FF FE is the little-endian UTF-16 mark. The text's code units follow as they lie in memory,
    // two bytes each, which fits the mark on a little-endian machine.
    QByteArray bytes("\xFF\xFE", 2);
    bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    testsupport::TempProgramFolder::writeFile(folder.programFolder() + "Language/t.ini", bytes);
    g_strLangFile = folder.programFolder() + "Language/t.ini";
    // The path and the lines are globals that outlive the test, so both are set here and emptied
    // at the end; otherwise a later test could still get these texts.
    g_arrIniLines.clear();
    struct Row {
        int result;
        int image;
        QString text; // empty: unchanged
    };
    const Row rows[] = {
        {1, 557, QString::fromUtf8("即时通讯已成功登录")},
        {2, 556, "three"},
        {3, 556, "four"},
        {4, 556, "five"},
        {5, 556, QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.result);
        CVantrelProDlg& d = ready();
        // Starting each case signed in makes picture 556 a real change from 557, and gives result
        // 5 a known text that has to survive.
        platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_LOGIN_RESULT, 1); // signed in first
        const QString before = d.ConnectionText();
        platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_LOGIN_RESULT, r.result);
        CPngButton* b = d.Button(CVantrelProDlg::IDC_CONNECTION);
        EXPECT_EQ(b->ImageId(0), r.image);
        EXPECT_EQ(d.ConnectionText(), r.text.isEmpty() ? before : r.text);
        // The tooltip must follow the text also where the text stays as it was. The assertion
        // after the lookup stops the test before a null tool is read.
        const auto* tip = d.ToolTip().FindTool(b, CVantrelProDlg::IDC_CONNECTION);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text, d.ConnectionText());
    }
    // The last case was a sign-in followed by result 5, after which the application still counts
    // as online.
    EXPECT_EQ(app->m_imOnline, 1);
    EXPECT_FALSE(tray.tip.isEmpty());
    g_strLangFile.clear();
    g_arrIniLines.clear();
}

// Checks the packet byte by byte. Numbers are little-endian: 700 is 0x02bc and appears as bc02,
// and the target 0x0900 as 00090000, a value whose bytes would show a wrong order. The empty text
// and the absent font name still take four zero bytes each.
TEST_F(AppEvents, GroupNoticeOnDiscussionCreatedIsTheTextPacketOfType700) {
    CVantrelProDlg& d = ready();
    app->GetClientData().SetUid(5);
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_DISCUSSION_CREATED, 0x0900);
    // Has to stop the test on a mismatch, since first() on an empty list is not allowed.
    ASSERT_EQ(session->sent.size(), 1);
    // Type 700, value 1, from 5, to 0x900, no text, style 0, size 14, no font name, colour white.
    EXPECT_EQ(session->sent.first().toHex(), QByteArray("bc02"
                                                        "01000000"
                                                        "05000000"
                                                        "00090000"
                                                        "00000000"
                                                        "00000000"
                                                        "0e000000"
                                                        "00000000"
                                                        "ffffff00"));
}

TEST_F(AppEvents, UnknownGroupShowsTheBoxAndOpensNothing) {
    CVantrelProDlg& d = ready();
    // This test adds no groups, so 4242 cannot be found. Comparing with a list of one entry also
    // proves that the box appears exactly once.
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_OPEN_GROUP, 4242);
    EXPECT_EQ(boxes, QStringList{CQNUtility::GetLangString("OPEN_IM_GROUP_ERR_MESSAGE", "Not found")});
    EXPECT_TRUE(sessionCalls.isEmpty());
}

// Follows the view state from 0 through 1 to 2. WM_START_LOGIN only loads the login page, and the
// messaging login starts with the page's NOTIFY_OA_SIGNED_IN, not before.
TEST_F(AppEvents, NameReportOpensTheMainViewAndStartsTheMessagingLogin) {
    CVantrelProDlg& d = ready();
    EXPECT_EQ(d.ViewState(), 0);
    platform::sendMessage(&d, WM_START_LOGIN);
    EXPECT_EQ(d.ViewState(), 1);
    EXPECT_EQ(panelCalls, QStringList{"LoadLoginPage"});
    EXPECT_TRUE(sessionCalls.isEmpty()) << "the messaging login waits for the page's report";
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_OA_SIGNED_IN, 0);
    EXPECT_EQ(d.ViewState(), 2);
    // The page that reported is a new one: it is told again of the conversations still waiting.
    EXPECT_EQ(sessionCalls, (QStringList{"StartLogin", "RemindStillUnread"}));
}

TEST_F(AppEvents, MeetingButtonShowsOnlyOnItsEvent) {
    CVantrelProDlg& d = ready();
    // View 2 is opened first, so that the button is shown to be hidden in the very view where the
    // event later reveals it.
    d.ShowView(2);
    // isHidden reads the button's own state. isVisible would also be false whenever the window
    // around it is not on screen, and could not tell the two cases apart.
    EXPECT_TRUE(d.Button(CVantrelProDlg::IDC_MEETING)->isHidden());
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_MEETING_ENABLED, 0);
    EXPECT_FALSE(d.Button(CVantrelProDlg::IDC_MEETING)->isHidden());
}

TEST_F(AppEvents, TopMenuCommandsForwardAndTheSharedTextTravelsWithItsMessage) {
    CVantrelProDlg& d = ready();
    struct Row {
        uintptr_t sub;
        QString call;
    };
    // 20073 lies just past the handled codes and must do nothing. 20072 is missing here because it
    // needs a text as payload and is tested on its own below.
    const Row rows[] = {{20068, "FwMessage"}, {20069, "FwEmail"}, {20070, "FwDiary"}, {20071, "FwItask"}, {20073, ""}};
    for (const Row& r : rows) {
        panelCalls.clear();
        platform::sendMessage(&d, WM_TOPMENU_CMD, r.sub, 0);
        EXPECT_EQ(panelCalls, r.call.isEmpty() ? QStringList() : QStringList{r.call});
    }
    panelCalls.clear();
    // Posted with its text as the message's own payload: delivered once, freed with the message.
    platform::postMessage(&d, WM_TOPMENU_CMD, 20072, 0, platform::makePayload(QString("shared <b>note</b>")));
    // postMessage returns before the message is delivered, so the test waits for the first panel
    // call. That works only because the list was emptied before posting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panelCalls.isEmpty(); }));
    // The 1 at the end is the second argument of ViruraShare, recorded after the text.
    EXPECT_EQ(panelCalls, QStringList{"ViruraShare shared <b>note</b> 1"});
}

TEST_F(AppEvents, OpenUserTakesOnlyTheSearchBoxsWParam) {
    CVantrelProDlg& d = ready();
    auto* user = new CUserRecord;
    user->SetUid(31);
    user->SetName("Zhao");
    app->GetUsers().Add(user);
    // User 31 exists by now, so the only reason to ignore this message is its wParam, 1023 in
    // place of kOpenUserFromSearch.
    platform::sendMessage(&d, WM_OPEN_USER, 1023, 31);
    EXPECT_TRUE(sessionCalls.isEmpty());
    EXPECT_TRUE(panelCalls.isEmpty());
    // Offline: the OA page opens the user; signed in: the chat window.
    platform::sendMessage(&d, WM_OPEN_USER, kOpenUserFromSearch, 31);
    EXPECT_EQ(panelCalls, QStringList{"SendMsg 31 Zhao"});
    app->m_imOnline = 1;
    platform::sendMessage(&d, WM_OPEN_USER, kOpenUserFromSearch, 31);
    // sessionCalls was not cleared after the offline attempt, so a single entry here also shows
    // that the offline attempt made no session call.
    EXPECT_EQ(sessionCalls, QStringList{"OpenChatByUid 31"});
}

TEST_F(AppEvents, SmsMonitorReachesThePanelOnce) {
    CVantrelProDlg& d = ready();
    // Posted to the host object, not to the window, so the call has to find its way from there to
    // the panel.
    platform::postMessage(d.Host(), WM_SMS_MONITOR);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panelCalls.isEmpty(); }));
    // The wait ends at the first call. Running the events still pending gives a second, unwanted
    // call the chance to show up before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(panelCalls, QStringList{"SmsMon"});
}

// Makes the calls in a row and compares the whole record once, which checks names, arguments and
// order together: SendEmail("Li", "42") must arrive as "SendEmail Li 42". A call added here needs
// its entry at the same place in the expected list.
TEST_F(AppEvents, HostForwardsEveryOperationUnchanged) {
    CVantrelProDlg& d = ready();
    CVantrel& h = *d.Host();
    h.RefreshImGroup();
    h.OpenDiscuss(12);
    h.NotifyRecentChanged();
    h.ShowModule("portal");
    h.OnStatus(2);
    h.ShowImPanel();
    h.SendEmail("Li", "42");
    h.FwItask();
    h.FwDiary();
    h.FwEmail();
    h.FwMessage();
    h.ViruraShare("t", 0);
    h.CancelMessageRemind(3);
    h.NewMessageRemind(4);
    h.UpdateOrg();
    h.SetNoSms();
    h.SetSmsRef();
    h.SmsMon();
    h.ShowSms(1);
    EXPECT_EQ(panelCalls, (QStringList{"RefreshImGroup", "OpenDiscuss 12", "NotifyRecentChanged", "ShowModule portal",
                                       "OnStatus 2", "ShowImPanel", "SendEmail Li 42", "FwItask", "FwDiary", "FwEmail",
                                       "FwMessage", "ViruraShare t 0", "CancelMessageRemind 3", "NewMessageRemind 4",
                                       "UpdateOrg", "SetNoSms", "SetSmsRef", "SmsMon", "ShowSms 1"}));
}

} // namespace
