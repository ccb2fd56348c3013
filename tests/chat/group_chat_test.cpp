// The group and discussion window against the fake OA web server (its message, history and
// member pages record what the window calls) and the fake messaging server (the notifications).

#include "chat/chat.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/group_chat.h"
#include "chat/group_panels.h"
#include "chat/history.h"
#include "core/app_messages.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/struct_msg.h"
#include "platform/codepage.h"
#include "platform/ui.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "transfer/file_item.h"
#include "transfer/http_flie_thread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace {

using testsupport::evalJs;

using testsupport::waitUntil;
using F = testsupport::ConversationFixture;

// Each stub pushes one string onto the global array calls, so a test can read back which script
// function ran, with what arguments and in what order. The array also marks that this page, and
// not a blank one, has loaded.
const std::string kRecordingPage = "<html><body><script>var calls = [];"
                                   "function sendGroupSMS(id, html) { calls.push('send|' + id + '|' + html); }"
                                   "function refreshMsg() { calls.push('refresh'); }"
                                   "function add_user() { calls.push('add_user'); }"
                                   "function del_user() { calls.push('del_user'); }"
                                   "function showMsg(text) { calls.push('msg|' + text); }"
                                   "</script></body></html>";

// The OA server of one kind: every page records its calls; an upload answers with the picture's
// place on the server, numbered in order.
struct OaServer {
    testsupport::FakeWebServer web;
    // Incremented before use, so the first upload is answered with /upload/pic1.png and the second
    // with /upload/pic2.png.
    int uploads = 0;
    OaServer() {
        web.onGet(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kRecordingPage, "text/html");
        });
        // The handler keeps this pointer to reach the counter, so an OaServer must stay where it
        // was built for as long as its web server can answer.
        web.onPost(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("/upload/pic" + std::to_string(++uploads) + ".png", "text/plain");
        });
    }
};

// Owns one group or discussion window for the length of a scope. The window's m_tell holds a
// pointer to this object, so the object must not be copied or moved.
struct GroupChatWindow {
    // Becomes null by itself if the window is destroyed elsewhere, which keeps the delete in the
    // destructor from hitting it a second time.
    QPointer<CGroupChat> g;
    GroupChatWindow(CvantrelProApp& app, const QString& server, int kind, int id = F::kGroup) {
        // The server address goes into the setup before the window is built, and kind, id and name
        // are set before show(), so they are in place by the time the window comes up.
        app.m_setup.m_oaServer = server;
        g = new CGroupChat(app, app.Services(), app.m_notices.WindowQueues(), app.Settings(), app.m_chatShared);
        g->m_kind = kind;
        g->m_groupId = id;
        g->m_name = QStringLiteral("Team");
        g->m_tell = [this](const QString& text) { told << text; };
        g->show();
    }
    // The window goes first, in the destructor's body. The member told is still alive at that
    // point, so a message the window reports while closing has somewhere to go.
    ~GroupChatWindow() { delete g.data(); }
    QStringList told;
    // Waits up to 30 s for the recording page. In script the type of an array is "object", while
    // on a page without the stubs it would be "undefined". The pointer is taken once, so a null
    // view stays null and the full wait ends in false.
    bool loaded(CKemHtmlView* v) {
        return waitUntil(
            [&] { return v && v->HasCompletedDocument() && evalJs(v, "typeof calls").toString() == "object"; }, 30000);
    }
    // Gives the whole record since the page was loaded, joined with '#', such as
    // "add_user#del_user"; it is empty if nothing was called. Loading the page again starts a new
    // record.
    QString calls(CKemHtmlView* v) { return evalJs(v, "calls.join('#')").toString(); }
};

// Builds the exact bytes expected of a notification: a 16-bit type followed by eight 32-bit
// fields, 34 bytes in all. The text length is 0 because the message itself goes to the web page
// and the packet only announces it.
QByteArray golden(int16_t type, uint32_t from, uint32_t to) {
    QByteArray b;
    // Low byte first, whatever the machine's own order. The group 900 is 0x384 and so becomes 84
    // 03 00 00 in the 32-bit form below.
    auto u16 = [&](uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    u16(uint16_t(type));
    u32(1);    // header value
    u32(from); // sender
    u32(to);   // receiver: the group
    u32(0);    // text length
    u32(0);    // style
    u32(14);   // font size
    u32(0);    // font name length
    u32(0x00FFFFFF);
    return b;
}

// Follows one message through its stages: the html is rewritten, its pictures are uploaded, the
// page's sendGroupSMS gets the result, and one packet goes to the messaging server. The group and
// the discussion differ in the upload address and the packet type.
TEST(GroupChat, SendingRewritesTheMessageUploadsPicturesAndNotifiesOnce) {
    struct Case {
        int kind;
        int16_t packet;
        const char* uploadPath;
        const char* mix;
    };
    for (const Case& c :
         {Case{CGroupChat::KindGroup, PT_GROUP_TEXT, "/vantrel/group/AttachSend/MSG_GROUP_ID/900/MIX_FLAG/1", ""},
          Case{CGroupChat::KindDiscuss, PT_DISCUSS_TEXT, "/vantrel/im_discuss/disc_group_attach_send.php",
               "MIX_FLAG=2"}}) {
        SCOPED_TRACE(c.kind);
        // A new fixture and web server for each kind, so the upload numbers and the counts of
        // received packets start from zero.
        F f;
        OaServer oa;
        GroupChatWindow w(*f.app, oa.web.baseUrl(), c.kind);
        ASSERT_TRUE(w.loaded(w.g->Display()->View()));

        // Two pasted pictures as the editor writes them, the second twice.
        const QString temp = f.app->m_dataFolder + (f.app->m_dataFolder.endsWith('/') ? "" : "/") + "temp/";
        // QImage::save does not create folders, so the folder has to exist before the pictures are
        // written.
        QDir().mkpath(temp);
        for (const char* n : {"a1", "b2"}) {
            QImage img(4, 4, QImage::Format_RGB32);
            img.fill(Qt::red);
            ASSERT_TRUE(img.save(temp + n + ".png"));
        }
        // Both arguments are filled in one pass, so a percent sign in the folder's name is not
        // taken for a placeholder. For a1 the src and temp attributes hold the same local path and
        // the id is the bare name.
        const auto pic = [&](const char* n) {
            return QString("<img src=\"%1%2.png\" id=\"%2\" temp=\"%1%2.png\">").arg(temp, n);
        };
        // Covers the emoticon cases side by side: 21100 with a style, its swap partner 21114, an
        // ordinary one (21101), and 21190, which must be left as it is. The two local pictures
        // follow.
        const QString html = "<div>x<img src=\"21100\" style=\"width: 22px;\"><img src=\"21114\">"
                             "<img src=\"21101\"><img src=\"21190\">" +
                             pic("a1") + pic("b2") + "</div>";
        EXPECT_EQ(w.g->SendGroupText(html, "body"), 1);

        auto* v = w.g->Display()->View();
        // The html holds the addresses the server answered with, so the script call can only come
        // after both uploads. Waiting for it also waits for them.
        ASSERT_TRUE(waitUntil([&] { return w.calls(v).startsWith("send|"); }, 10000));
        const QString sent = w.calls(v);
        EXPECT_TRUE(sent.startsWith("send|900|")) << sent.toStdString();
        // A path in this machine's temp folder would mean nothing to the other members, so no
        // trace of it may remain in what is sent.
        EXPECT_FALSE(sent.contains(temp)) << "pictures replaced by the server's reply";
        EXPECT_FALSE(sent.contains("temp=")) << "the editor's picture handler is removed";
        EXPECT_TRUE(sent.contains("/upload/pic1.png") && sent.contains("/upload/pic2.png")) << sent.toStdString();
        EXPECT_TRUE(sent.contains("21190")) << "21190 is not one of the server's emoticons";
        EXPECT_FALSE(sent.contains("\"21101\"")) << "emoticons go to the server's images";
        // The html has 21100 before 21114. With the swap 21100 becomes emo_14 and 21114 becomes
        // emo_0, so emo_14 has to come first in the result; a plain mapping by offset would give
        // the opposite order.
        EXPECT_LT(sent.indexOf("emo_14."), sent.indexOf("emo_0."))
            << "emoticons 0 and 14 swapped: " << sent.toStdString();
        // The local copy is removed once its upload is done.
        EXPECT_FALSE(QFile::exists(temp + "a1.png"));

        int pictureUploads = 0;
        // The server also lists the GET requests for the window's pages, so only the POSTs are
        // counted.
        for (const auto& r : oa.web.requests())
            if (r.method == "POST") {
                ++pictureUploads;
                EXPECT_EQ(r.path, c.uploadPath);
                // The target includes the query string, which the path leaves out. The discussion
                // passes its MIX_FLAG there, while the group has it as part of the path compared
                // above.
                EXPECT_NE(r.target.find(c.mix), std::string::npos) << r.target;
            }
        EXPECT_EQ(pictureUploads, 2);

        ASSERT_TRUE(f.waitForServer(c.packet, 1));
        // Waiting for the first packet alone would not show a second one; settling gives a
        // duplicate time to arrive before the count.
        f.settle();
        const auto got = f.server.receivedOfType(c.packet);
        ASSERT_EQ(got.size(), 1) << "one notification";
        EXPECT_EQ(got[0].data, golden(c.packet, F::kOwnUid, F::kGroup));
        // Not in the resend queue: nothing more arrives while the resend would run.
        f.settle();
        EXPECT_EQ(f.server.receivedOfType(c.packet).size(), 1);
    }
}

TEST(GroupChat, KindChoosesUrlsButtonsAndMemberFunctions) {
    F f;
    OaServer oa;
    for (int kind : {CGroupChat::KindGroup, CGroupChat::KindDiscuss}) {
        SCOPED_TRACE(kind);
        GroupChatWindow w(*f.app, oa.web.baseUrl(), kind);
        // Each address is compared with this flag, so one line checks both directions: a
        // discussion must use im_discuss and a group must not.
        const bool discuss = kind == CGroupChat::KindDiscuss;
        EXPECT_EQ(w.g->MessageListUrl().contains("im_discuss"), discuss);
        EXPECT_EQ(w.g->HistoryUrl().contains("im_discuss"), discuss);
        EXPECT_EQ(w.g->MemberListUrl().contains("im_discuss"), discuss);
        EXPECT_EQ(platform::DlgItem(w.g, 13812)->isVisible(), !discuss);
        EXPECT_EQ(platform::DlgItem(w.g, 13822)->isVisible(), discuss);
        EXPECT_EQ(platform::DlgItem(w.g, 13823)->isVisible(), discuss);
        auto* users = w.g->MemberInfo()->UserList()->View();
        ASSERT_TRUE(w.loaded(users));
        // The commands go straight to the window, so they also reach the group, whose buttons for
        // them are hidden. For both kinds 13822 must call add_user and 13823 del_user, in the
        // member page and not in the message page.
        w.g->OnCommand(13822);
        w.g->OnCommand(13823);
        EXPECT_TRUE(waitUntil([&] { return w.calls(users) == "add_user#del_user"; }, 10000));
    }
}

// Uses a clock moved by hand, so the two seconds are tested to the millisecond without waiting for
// them.
TEST(GroupChat, ArrivalsRefreshTwoSecondsAfterTheBurstAndTheQueueIsDrainedByKind) {
    F f;
    OaServer oa;
    GroupChatWindow w(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup, 7);
    auto* v = w.g->Display()->View();
    ASSERT_TRUE(w.loaded(v));
    qint64 now = 50000;
    // Reads the local variable by reference, so adding to now moves the window's time.
    w.g->m_clock = [&] { return now; };

    // A burst: each arrival restarts the wait.
    w.g->StartRefreshTimer();
    now += 700;
    w.g->StartRefreshTimer();
    EXPECT_TRUE(w.g->IsRefreshPending());
    // The arrivals are at 50000 and 50700, so this tick comes at 52699: 1999 ms after the second
    // but 2699 ms after the first. That it does nothing shows the wait is counted from the last
    // arrival.
    now += 1999;
    w.g->OnTimer(CGroupChat::kTimerRefresh);
    EXPECT_TRUE(w.g->IsRefreshPending());
    EXPECT_EQ(w.calls(v), "") << "1999 ms after the last arrival: not yet";
    // At 52700 exactly 2000 ms have passed, so the limit itself already counts as due.
    now += 1;
    w.g->OnTimer(CGroupChat::kTimerRefresh);
    EXPECT_FALSE(w.g->IsRefreshPending());
    // Once the refresh has run, later ticks must do nothing, whether at the same moment or a
    // minute later.
    w.g->OnTimer(CGroupChat::kTimerRefresh);
    now += 60000;
    w.g->OnTimer(CGroupChat::kTimerRefresh);
    EXPECT_EQ(w.calls(v), "refresh") << "exactly one refresh for the burst";

    // A discussion with the same id queued its notice too: the group window leaves it.
    f.app->m_notices.PendingEvents().clear();
    STRUCT_MSG group, discuss, other;
    group.kind = STRUCT_MSG::KindGroupText;
    group.peer = 7;
    discuss.kind = STRUCT_MSG::KindDiscussText;
    discuss.peer = 7;
    other.kind = STRUCT_MSG::KindGroupText;
    other.peer = 8;
    f.app->m_notices.PendingEvents() << group << discuss << other;
    // The window must take the notice that matches both its kind and its id. The discussion 7 and
    // the group 8 stay, in their old order.
    EXPECT_EQ(platform::sendMessage(w.g, 2024, 1), 1);
    ASSERT_EQ(f.app->m_notices.PendingEvents().size(), 2);
    EXPECT_EQ(f.app->m_notices.PendingEvents()[0].kind, STRUCT_MSG::KindDiscussText);
    EXPECT_EQ(f.app->m_notices.PendingEvents()[1].peer, 8);
    // Draining the queue starts the two-second wait again instead of refreshing at once.
    EXPECT_TRUE(w.g->IsRefreshPending());

    // And the discussion window of that id takes only its own.
    GroupChatWindow d(*f.app, oa.web.baseUrl(), CGroupChat::KindDiscuss, 7);
    // The queue is now discussion 7, group 8, group 7. The discussion window takes the first and
    // leaves the other two, although the last one has its id.
    f.app->m_notices.PendingEvents() << group;
    EXPECT_EQ(platform::sendMessage(d.g, 2024, 1), 1);
    ASSERT_EQ(f.app->m_notices.PendingEvents().size(), 2);
    EXPECT_EQ(f.app->m_notices.PendingEvents()[0].peer, 8);
    EXPECT_EQ(f.app->m_notices.PendingEvents()[1].kind, STRUCT_MSG::KindGroupText);
    EXPECT_TRUE(d.g->IsRefreshPending());
}

// Group and discussion ids can be equal, so a notice has to be kept and matched by kind as well as
// by id.
TEST(GroupChat, NoticesForClosedWindowsWaitByKindUntilTheWindowOpens) {
    F f;
    // A group and a discussion share the id; neither window is open.
    f.fromServer(F::text(PT_GROUP_TEXT, F::kAlice, F::kGroup, 31, QString()));
    f.fromServer(F::text(PT_DISCUSS_TEXT, F::kBob, F::kGroup, 32, QString()));
    ASSERT_TRUE(waitUntil([&] { return f.app->m_notices.PendingEvents().size() == 2; }, 10000));
    // Reads the queue anew at each call and keeps its order, so the same helper shows what is left
    // after each window opens.
    const auto kinds = [&] {
        QList<int> k;
        for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
            if (e.peer == F::kGroup)
                k << e.kind;
        return k;
    };
    EXPECT_EQ(kinds(), (QList<int>{STRUCT_MSG::KindGroupText, STRUCT_MSG::KindDiscussText}));

    QPointer<CGroupChat> discussion = f.session->CreateGroupChatWindow(F::kGroup, QStringLiteral("Plans"));
    ASSERT_TRUE(discussion);
    EXPECT_EQ(kinds(), QList<int>{STRUCT_MSG::KindGroupText}) << "the discussion takes only kind 11";
    QPointer<CGroupChat> group = f.session->OpenGroupWindow(f.app->GetGroups().FindById(F::kGroup));
    ASSERT_TRUE(group);
    // The id is already in use by the open discussion, yet opening the group must give a window of
    // its own and not bring up that one.
    EXPECT_NE(group.data(), discussion.data());
    EXPECT_TRUE(kinds().isEmpty());

    // Now open: the next notice refreshes the window instead of waiting in the queue.
    f.fromServer(F::text(PT_GROUP_TEXT, F::kAlice, F::kGroup, 33, QString()));
    ASSERT_TRUE(waitUntil([&] { return group->IsRefreshPending(); }, 10000));
    // The discussion with the same id must not react to a group notice.
    EXPECT_FALSE(discussion->IsRefreshPending());
    EXPECT_TRUE(kinds().isEmpty());
}

TEST(GroupChat, TransferReportsOfARunningItemShowTheirNotice) {
    F f;
    OaServer oa;
    GroupChatWindow w(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup);
    auto* v = w.g->Display()->View();
    ASSERT_TRUE(w.loaded(v));
    const struct {
        uintptr_t code;
        const char* key;
    } cases[] = {
        {1074, "MESSAGE_TEXT13"}, {1075, "MESSAGE_TEXT14"}, {1076, "MESSAGE_TEXT15"}, {1077, "MESSAGE_TEXT11"}};
    // The messages carry the address of an item. Both live until the end of the test, longer than
    // any of the sends.
    CFileItem running, stopped;
    stopped.m_stop = 1;
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Each code is sent for a stopped item, for no item and for a running one. All three
        // return 0, so the results cannot tell them apart; the record compared at the end does.
        EXPECT_EQ(platform::sendMessage(w.g, WM_APP_EVENT, c.code, reinterpret_cast<intptr_t>(&stopped)), 0);
        EXPECT_EQ(platform::sendMessage(w.g, WM_APP_EVENT, c.code, 0), 0);
        EXPECT_EQ(platform::sendMessage(w.g, WM_APP_EVENT, c.code, reinterpret_cast<intptr_t>(&running)), 0);
        const QString text = CQNUtility::GetLangString(QLatin1String(c.key), QStringLiteral("Not found"));
        // The default text comes back when the key is missing from the language file. Without this
        // check the test could end up comparing one fallback with another.
        EXPECT_NE(text, "Not found");
        expected << "msg|" + text;
    }
    // Neighbouring codes are not transfer notices of this window.
    EXPECT_EQ(platform::sendMessage(w.g, WM_APP_EVENT, 1073, reinterpret_cast<intptr_t>(&running)), 0);
    EXPECT_EQ(platform::sendMessage(w.g, WM_APP_EVENT, 1078, reinterpret_cast<intptr_t>(&running)), 0);
    // Compares the complete record: four notices in the order of the table. One shown for a
    // stopped item, a null item or a neighbouring code would make it longer and fail here.
    EXPECT_EQ(w.calls(v), expected.join('#'));
}

TEST(GroupChat, TheEditorTakesTheCaretWhenTheWindowComesUp) {
    F f;
    OaServer oa;
    GroupChatWindow w(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup);
    CChatWriteHtmlView* editor = w.g->Editor()->View();
    ASSERT_TRUE(waitUntil([&] { return editor->HasCompletedDocument(); }, 30000));
    // The active element can be null while the document is still being built, hence the guard.
    const QString active = "document.activeElement ? document.activeElement.id : ''";
    ASSERT_TRUE(waitUntil([&] { return evalJs(editor->WebView(), active).toString() == "TEXT"; }, 10000));

    const QString blur = "document.activeElement.blur(); document.activeElement.id";
    // Takes the caret away and confirms that it is gone. Otherwise the next wait would succeed at
    // once on the focus left from the step before. The same is done ahead of each later step.
    EXPECT_NE(evalJs(editor->WebView(), blur).toString(), "TEXT");
    w.g->hide();
    w.g->show();
    EXPECT_TRUE(waitUntil([&] { return evalJs(editor->WebView(), active).toString() == "TEXT"; }, 10000))
        << "shown again";

    EXPECT_NE(evalJs(editor->WebView(), blur).toString(), "TEXT");
    QFocusEvent focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(w.g, &focus);
    EXPECT_TRUE(waitUntil([&] { return evalJs(editor->WebView(), active).toString() == "TEXT"; }, 10000)) << "focused";

    EXPECT_NE(evalJs(editor->WebView(), blur).toString(), "TEXT");
    w.g->activateWindow();
    QApplication::setActiveWindow(w.g);
    // Whether a window can become active depends on the window system, so this step is checked
    // only where activation worked.
    if (w.g->isActiveWindow()) {
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(w.g, &activation);
        EXPECT_TRUE(waitUntil([&] { return evalJs(editor->WebView(), active).toString() == "TEXT"; }, 10000))
            << "activated";
    }
}

TEST(GroupChat, UploadReportsOutsideTheSlotsAreIgnoredAndAFailureIsTold) {
    F f;
    OaServer oa;
    GroupChatWindow w(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup);
    auto* v = w.g->Display()->View();
    ASSERT_TRUE(w.loaded(v));
    // No upload has been started, so no slot can match. The slot travels as an unsigned value, so
    // -1 arrives as the largest one and a plain upper or zero check must catch it too.
    for (intptr_t slot : {intptr_t(-1), intptr_t(0), intptr_t(5)})
        EXPECT_EQ(platform::sendMessage(w.g, WM_HTTPFILE_DONE, uintptr_t(slot), 1), 0);
    f.settle();
    EXPECT_TRUE(f.server.receivedOfType(PT_GROUP_TEXT).isEmpty());

    // A file the server does not take: the members are told, the page refreshes and so does the user.
    oa.web.onPost(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    QTemporaryDir dir;
    QFile file(dir.filePath("report.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing writes out the buffered bytes, so the upload finds the complete file.
    file.close();
    w.g->SendAttachment(file.fileName(), 0);
    ASSERT_EQ(w.g->UploadSlots(), 1);
    // Even a failed upload refreshes the page and sends the group packet; the user gets exactly
    // one message through m_tell.
    ASSERT_TRUE(waitUntil([&] { return w.calls(v) == "refresh"; }, 20000));
    ASSERT_TRUE(f.waitForServer(PT_GROUP_TEXT, 1));
    EXPECT_EQ(w.told.size(), 1);
}

TEST(GroupChat, ShakeLimitPromptingStateCloseAndSize) {
    F f;
    OaServer oa;
    // The size is set before any window is built, and the second window is measured against it
    // further down.
    f.app->m_setup.m_groupWidth = 640;
    f.app->m_setup.m_groupHeight = 520;
    uint32_t now = 100000;
    {
        GroupChatWindow w(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup);
        w.g->m_ticks = [&] { return now; };
        w.g->OnShakeCommand();
        ASSERT_TRUE(f.waitForServer(PT_SHAKE, 1));
        // The program's shake records hold it under the group's id, at the window's clock.
        EXPECT_EQ(f.app->m_chatShared.Shakes([&] { return now; }).LastTick(F::kGroup), now);

        // The prompting menu's choice is stored with the group.
        w.g->OnCommand(32818);
        // Reads the stored row directly, so the choice is known to be in the database and not just
        // in the window.
        CppSQLite3Query q = f.app->GetDatabase().Query("select STATE from GROUPCHAT where UID=?;", {F::kGroup});
        ASSERT_FALSE(q.IsAtEnd());
        EXPECT_EQ(q.GetIntAt(0), 1);
    }
    // A new window of the group, 10 s later: still refused.
    now += 10000;
    GroupChatWindow again(*f.app, oa.web.baseUrl(), CGroupChat::KindGroup);
    again.g->m_ticks = [&] { return now; };
    again.g->OnShakeCommand();
    // A refused shake gives nothing to wait for. The test lets time pass and then finds only the
    // first window's packet, sent at 100000, and none for 110000.
    f.settle();
    EXPECT_EQ(f.server.receivedOfType(PT_SHAKE).size(), 1);
    EXPECT_EQ(again.g->size(), QSize(640 + CGroupChat::kSidePanelWidth, 520))
        << "the remembered size, widened by the panel";

    // Alt+C hides, and the main window has the session destroy it.
    QPointer<CGroupChat> opened = f.session->OpenGroupWindow(f.app->GetGroups().FindById(F::kSilentGroup));
    ASSERT_TRUE(opened);
    // The window hides at once but is destroyed later, so the test waits for the guarded pointer
    // to become null before asking the session for the group.
    opened->OnCommand(10200);
    EXPECT_FALSE(opened->isVisible());
    ASSERT_TRUE(waitUntil([&] { return opened.isNull(); }, 10000));
    EXPECT_EQ(f.session->FindGroupChat(F::kSilentGroup), nullptr);
}

TEST(ChatHistoryPanel, OpeningThePanelShowsTheConversationsRows) {
    F f;
    // Three rows stored before the chat is built; the second argument alternates 1, 0, 1.
    for (int i = 1; i <= 3; ++i)
        CQNSQLite::AddHistory(F::kAlice, i % 2, "2026-03-01 10:00:00", QString("<div>row %1</div>").arg(i),
                              &f.app->GetDatabase());
    CChat chat(*f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(),
               f.app->Settings(), f.app->m_chatShared);
    // The peer is set before the panel opens, because the rows to show are those of this
    // conversation.
    chat.m_peerUid = F::kAlice;
    chat.m_peerName = "Alice";
    chat.show();
    chat.ShowSidePanel(CChat::PanelHistory);
    // The cast gives null if the panel is some other widget, and the assertion below stops the
    // test before it is used.
    auto* panel = dynamic_cast<CHistory*>(chat.SidePanelWidget(CChat::PanelHistory));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    CHistoryChild* child = panel->Child();
    // The view is asked for again at each try, as it may not exist yet when the panel has just
    // opened.
    ASSERT_TRUE(waitUntil([&] { return child->View() && child->View()->HasCompletedDocument(); }, 30000));
    EXPECT_TRUE(waitUntil(
        [&] { return evalJs(child->View(), "document.getElementById('HISTORY').children.length").toInt() == 3; },
        20000));
}

TEST(GroupChat, EveryPictureOfTheWindowAndItsPanelsIsDrawn) {
    const struct {
        const char* path;
        QSize size; // empty: any size
    } pictures[] = {
        {":/png/537.png", {42, 42}}, {":/png/566.png", {42, 42}}, // attach
        {":/png/587.png", {42, 42}}, {":/png/586.png", {42, 42}}, // message settings
        {":/png/660.png", {42, 42}}, {":/png/661.png", {42, 42}}, // add member
        {":/png/662.png", {42, 42}}, {":/png/663.png", {42, 42}}, // remove member
        {":/png/480.png", {}},       {":/png/496.png", {}},       {":/png/481.png", {}},
        {":/png/498.png", {}},       {":/png/479.png", {}},       {":/png/494.png", {}},
        {":/png/433.png", {}},       {":/png/534.png", {}},       {":/png/520.png", {}},
        {":/png/702.png", {82, 30}}, {":/png/703.png", {82, 30}}, {":/png/704.png", {82, 30}},
        {":/png/705.png", {82, 30}}, {":/bmp/226.bmp", {}},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.path);
        // A path that is not in the program's resources gives a null image, not an error, so it
        // has to be asked for.
        const QImage img(QString::fromLatin1(p.path));
        ASSERT_FALSE(img.isNull());
        if (!p.size.isEmpty()) {
            EXPECT_EQ(img.size(), p.size);
        }
        // Something is drawn: not one flat colour, not all transparent.
        const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
        // Pixels that are fully transparent are left out, since their colour is never seen. An
        // invisible picture therefore gives 0 colours and a flat one 1; both fail the check for
        // more than one.
        QSet<QRgb> colours;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                if (qAlpha(argb.pixel(x, y)) > 0)
                    colours.insert(argb.pixel(x, y));
        EXPECT_GT(colours.size(), 1);
    }
}

// Pictures of a group window and of a discussion window for a person to look at; only with
// VANTREL_SCREENSHOTS=<folder> (xvfb-run, QT_QPA_PLATFORM=xcb).
TEST(GroupChatScreenshots, GroupAndDiscussionWindows) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    F f;
    testsupport::FakeWebServer web;
    // Answers by the request's path: remark text first, then a member list, and the message page
    // for everything else.
    web.onGet(".*", [](const httplib::Request& req, httplib::Response& res) {
        const auto has = [&](const char* part) { return req.path.find(part) != std::string::npos; };
        // The remark comes as the server sends it: GB18030 text, not a page.
        if (has("/Remark/") || has("group_remark.php")) {
            const QString remark =
                has("/Remark/")
                    ? QStringLiteral("+OK 群组公告：:周五下午三点发布新版本，请各位提前提交。群组主题：版本发布"
                                     "群组简介：负责发布与回归测试的小组")
                    : QStringLiteral("+OK 下周客户拜访的行程安排");
            // Encoded by hand, because converting the text directly would send UTF-8 under a
            // GB18030 header.
            res.set_content(platform::encodeText(remark, platform::Codepage::GB18030).toStdString(),
                            "text/plain; charset=gb18030");
            return;
        }
        std::string body = "<html><head><meta charset='utf-8'></head>"
                           "<body style='font:12px sans-serif;margin:6px'><script>var calls=[];"
                           "function sendGroupSMS(){} function refreshMsg(){}</script>";
        if (has("UserList") || has("disc_group_user_list.php"))
            body += "<div>Alice</div><div>Bob</div><div>王小明</div>";
        else
            body += "<div style='color:#0a6'>Alice 2026-01-02 14:03:51</div><div style='margin-left:10px'>"
                    "Did the report go out?</div><div style='color:#06a'>王小明 2026-01-02 14:04:02</div>"
                    "<div style='margin-left:10px'>今天下午三点开会</div>";
        res.set_content(body, "text/html; charset=utf-8");
    });
    // The language file and its cached lines are global to the test program, so the old name is
    // kept and put back at the end. The cache is cleared at both changes so that lines of the
    // previous file are not used.
    const QString oldLanguage = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    g_arrIniLines.clear();
    for (int kind : {CGroupChat::KindGroup, CGroupChat::KindDiscuss}) {
        f.app->m_setup.m_groupWidth = 560;
        f.app->m_setup.m_groupHeight = 560;
        GroupChatWindow w(*f.app, web.baseUrl(), kind);
        ASSERT_TRUE(waitUntil([&] { return w.g->Display()->View()->HasCompletedDocument(); }, 30000));
        // The remark is fetched apart from the member list, so both must have arrived or the
        // picture would show a half-filled panel.
        ASSERT_TRUE(waitUntil(
            [&] {
                auto* users = w.g->MemberInfo()->UserList()->View();
                return users && users->HasCompletedDocument() && !w.g->MemberInfo()->State()->m_shownText.isEmpty();
            },
            30000));
        // A loaded document is not necessarily painted yet. This wait keeps the event loop running
        // so that the web views can draw.
        QTest::qWait(1500);
        QCoreApplication::processEvents();
        // Under xcb the picture is cut from the screen at the window's place, so it shows what was
        // really displayed; on other platforms the widget renders itself.
        QPixmap shot =
            QGuiApplication::platformName() == QLatin1String("xcb")
                ? QGuiApplication::primaryScreen()->grabWindow(0, w.g->x(), w.g->y(), w.g->width(), w.g->height())
                : w.g->grab();
        EXPECT_TRUE(shot.save(out + (kind == CGroupChat::KindGroup ? QStringLiteral("/group-window.png")
                                                                   : QStringLiteral("/discussion-window.png"))));
    }
    g_strLangFile = oldLanguage;
    g_arrIniLines.clear();
}

} // namespace
