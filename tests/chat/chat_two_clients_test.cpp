// Two signed-in clients in two processes chat through the relaying messaging server: this
// process is A, the child process is B.

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/conversation_window_factory.h"
#include "core/cust_record.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/chat_display_html.h"
#include "support/child_process.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr int kA = ConversationFixture::kOwnUid; // 100
constexpr int kB = ConversationFixture::kAlice;  // 200

QWidget* keyTarget(CChat* chat) {
    // The web view hands its focus to an inner widget, which is the one that takes keys. Key
    // events sent to the view itself might not reach the page, so it is used only when there is no
    // such widget.
    QWebEngineView* editor = chat->Write()->View()->WebView();
    return editor->focusProxy() ? editor->focusProxy() : editor;
}

// Points the client at the given messaging server and OA web server, sending by Enter.
void useServers(ConversationFixture& f, uint16_t serverPort, const QString& web) {
    // UseCurrentServer takes no argument, so the port has to be in the setup before it is called.
    // The window factory must be in place before OpenChatWindow is used.
    f.app->m_setup.m_curServerPort = serverPort;
    f.session->UseCurrentServer();
    f.app->m_setup.m_oaServer = web;
    f.app->m_setupPages.m_sendKey = CSetupData::kSendEnter;
    f.app->m_setup.m_showSidebar = 0;
    f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
        *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
        f.app->m_chatShared));
}

int storedHistoryCount(ConversationFixture& f, int uid, int submit) {
    int n = 0;
    // Rows with submit 1 are messages this client sent to uid, rows with 0 are those it received.
    // After B has read A's text and answered, both counts for A are 1.
    for (const QNHistoryRow& row : CQNSQLite::LoadHistory(uid, &f.app->GetDatabase()))
        n += row.submit == submit ? 1 : 0;
    return n;
}

// B: answers A's text with a pasted picture.
TEST(ChatTwoClients, DISABLED_PeerB) {
    // The DISABLED_ prefix keeps this test out of a normal run, and the role check also skips it
    // when disabled tests are asked for. It needs the ports and folders that the other test passes
    // in the environment.
    if (!isChildRole("chat-peer-b"))
        GTEST_SKIP() << "runs as the second client of TextAndPictureBetweenTwoClients";
    ConversationFixture f;
    useServers(f, uint16_t(qEnvironmentVariableIntValue("VANTREL_CHAT_SERVER_PORT")),
               qEnvironmentVariable("VANTREL_CHAT_WEB"));
    // A has told the relay that B is at exactly this port, so any other port would leave B
    // unreachable. The next line makes sure the socket did not end up elsewhere.
    ASSERT_TRUE(f.app->GetSocket().CreateSessionSocketAt(qEnvironmentVariableIntValue("VANTREL_CHAT_B_PORT")));
    ASSERT_EQ(f.app->GetSocket().GetPort(), qEnvironmentVariableIntValue("VANTREL_CHAT_B_PORT"));
    // The fixture starts out as user 100, which is A, so B has to take its own uid and add a
    // record for A.
    f.app->GetClientData().SetUid(kB);
    auto* a = new CUserRecord();
    a->SetUid(kA);
    a->SetName(QStringLiteral("Anna"));
    f.app->GetUsers().Add(a);

    // A's text waits in the queue until B opens the window.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
                if (e.peer == kA && e.kind == STRUCT_MSG::KindText)
                    return true;
            return false;
        },
        20000));
    auto* chat = f.session->OpenChatWindow(a);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat).contains(QStringLiteral("hello B")); }));
    // The wait above would also be content with a text shown twice, so the count is checked
    // separately.
    EXPECT_EQ(chatDisplayHtml(chat).count(QStringLiteral("hello B")), 1);
    EXPECT_EQ(storedHistoryCount(f, kA, 0), 1);
    EXPECT_EQ(storedHistoryCount(f, kA, 1), 0);

    const QString shared = qEnvironmentVariable("VANTREL_CHAT_SHARED");
    // The width of 40 is what A looks for in its own page at the end, so both places must change
    // together.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x80, 0xE0));
    QApplication::clipboard()->setImage(picture);
    ASSERT_TRUE(waitUntil([&] { return chat->Write()->View()->HasCompletedDocument(); }, 20000));
    chat->Write()->View()->Paste();
    QWebEngineView* editor = chat->Write()->View()->WebView();
    // Pasting finishes in the page at some later moment. Return pressed before the image is in the
    // editor would send a message without it.
    ASSERT_TRUE(waitUntil([&] {
        return evalJs(editor, QStringLiteral("document.getElementById('TEXT').innerHTML")).toString().contains("<img");
    }));
    QTest::keyClick(keyTarget(chat), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return storedHistoryCount(f, kA, 1) == 1; }));
    // An empty resend queue means that A has acknowledged the message. Leaving earlier would end
    // this process while its answer might still need sending again.
    ASSERT_TRUE(waitUntil([&] { return f.app->m_notices.ResendQueue().GetSize() == 0; }, 10000));
    // A's web server writes this file when it takes the upload, in a folder both processes can
    // see.
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/77.png")));
}

TEST(ChatTwoClients, TextAndPictureBetweenTwoClients) {
    // A process with a role is already a child and must not start another one.
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    ConversationFixture f;
    f.server.relayTexts();
    FakeWebServer web;
    QTemporaryDir shared;
    // The upload keeps the picture where the download finds it, under the id it answers.
    web.onPost("/vantrel/api/upload", [&](const httplib::Request& req, httplib::Response& res) {
        // The form must carry the attachment and name A, uid 100, as the receiver. Otherwise the
        // error reply makes the upload fail on B's side.
        if (!req.has_file("Vantrel[attachment]") || req.get_file_value("DEST_UID").content != "100" ||
            req.get_file_value("UPLOAD_MODE").content != "3") {
            res.set_content("-ERR bad form", "text/plain");
            return;
        }
        QFile out(shared.path() + QStringLiteral("/77.png"));
        out.open(QIODevice::WriteOnly);
        const std::string bytes = req.get_file_value("Vantrel[attachment]").content;
        out.write(bytes.data(), qint64(bytes.size()));
        // The id 77 ties the steps together: it goes into B's picture token, A asks for ID/77, and
        // the handler below turns that back into 77.png.
        res.set_content("+OK 77", "text/plain");
    });
    web.onGet("/vantrel/api/down/ID/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
        QFile in(shared.path() + QStringLiteral("/%1.png").arg(QString::fromStdString(req.matches[1])));
        if (!in.open(QIODevice::ReadOnly)) {
            res.status = 404;
            return;
        }
        const QByteArray bytes = in.readAll();
        res.set_content(bytes.toStdString(), "image/png");
    });
    useServers(f, f.server.port(), web.baseUrl());
    f.app->m_setup.m_fontBold = 1;

    // B's port, chosen here so that the server knows where B is before B says anything.
    uint16_t bPort = 0;
    {
        // Port 0 lets the system pick a free port. The inner block closes the probe again, because
        // B has to bind the same port itself.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        bPort = probe.localPort();
    }
    f.server.addRelayUser(kB, bPort);

    CUserRecord* bRecord = f.app->GetUsers().FindByUid(kB);
    CChat* chat = f.session->OpenChatWindow(bRecord);
    ASSERT_NE(chat, nullptr);
    // A fixed clock makes the time part of the style word predictable.
    chat->m_now = [] { return QDateTime(QDate(2026, 1, 2), QTime(14, 5, 9)); };
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return chat->Write()->View()->HasCompletedDocument(); }, 20000));
    // The text is put straight into the editor element; only the Return key goes through the real
    // input path.
    evalJs(chat->Write()->View()->WebView(),
           QStringLiteral("document.getElementById('TEXT').textContent = 'hello B'; 1"));
    QTest::keyClick(keyTarget(chat), Qt::Key_Return);
    ASSERT_TRUE(f.waitForServer(PT_TEXT));
    CPackText sent;
    const QByteArray bytes = f.server.receivedOfType(PT_TEXT).first().data;
    ASSERT_TRUE(sent.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())));
    // 0x24DD comes from the fixed time 14:05:09 and 0x10 from the bold font set above.
    EXPECT_EQ(sent.GetStyle(), 0x24DD0010u);
    EXPECT_EQ(sent.GetText(), QStringLiteral("hello B"));
    ASSERT_TRUE(waitUntil([&] { return chatDisplayHtml(chat).contains(QStringLiteral("hello B")); }))
        << qPrintable(chatDisplayHtml(chat));

    // These names must match the ones DISABLED_PeerB reads, as the environment is how B learns its
    // own port, both servers and the shared folder.
    QProcessEnvironment env;
    env.insert(QStringLiteral("VANTREL_CHAT_SERVER_PORT"), QString::number(f.server.port()));
    env.insert(QStringLiteral("VANTREL_CHAT_B_PORT"), QString::number(bPort));
    env.insert(QStringLiteral("VANTREL_CHAT_WEB"), web.baseUrl());
    env.insert(QStringLiteral("VANTREL_CHAT_SHARED"), shared.path());
    auto child = startChild(QStringLiteral("ChatTwoClients.DISABLED_PeerB"), "chat-peer-b", env);

    // Delivered to B and acknowledged by it, B's picture delivered to A and acknowledged.
    ASSERT_TRUE(waitUntil([&] { return f.server.relayedTo(kB) >= 1; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return f.server.relayedTo(kA) >= 1; }, 90000));

    QString html;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The text is kept outside the lambda so that a failure can print the last state of
            // the page. The requests and history rows are gathered only in that case, as gtest
            // evaluates the streamed part on failure alone.
            html = chatDisplayHtml(chat);
            return html.contains(QStringLiteral("users/%1/images/").arg(kB));
        },
        20000))
        << qPrintable(html) << "\n"
        << [&] {
               std::string paths;
               for (const RecordedRequest& r : web.requests())
                   paths += r.method + " " + r.target + "\n";
               for (const QNHistoryRow& row : CQNSQLite::LoadHistory(kB, &f.app->GetDatabase()))
                   paths += row.content.toStdString() + "\n";

               return paths;
           }();
    EXPECT_EQ(html.count(QStringLiteral("hello B")), 1);
    // B's picture is the only image expected on A's page, and the folder below must likewise hold
    // a single file, so a message that arrives twice leaves no second copy.
    EXPECT_EQ(html.count(QStringLiteral("<img")), 1);
    EXPECT_EQ(
        QDir(f.app->m_setup.m_fileFolder + QStringLiteral("/users/%1/images/").arg(kB)).entryList(QDir::Files).size(),
        1);
    // The picture loaded: the page did not put the broken picture in its place.
    EXPECT_TRUE(waitUntil([&] {
        return evalJs(chat->Display()->View()->WebView(),
                      QStringLiteral(
                          "Array.from(document.images).some(function (i) { return i.src.indexOf('/images/') >= 0"
                          " && i.complete && i.naturalWidth == 40; })"))
            .toBool();
    }));
    // A has sent one message, the text, and received one, the picture.
    EXPECT_EQ(storedHistoryCount(f, kB, 1), 1);
    EXPECT_EQ(storedHistoryCount(f, kB, 0), 1);
    EXPECT_EQ(web.countFor("/vantrel/api/upload"), 1);
    // Waited for with A's events flowing, so that A's pages stay served meanwhile.
    ASSERT_TRUE(waitUntil([&] { return child->state() == QProcess::NotRunning; }, 60000));
    // The exit code carries B's checks over to this process: gtest ends with a nonzero code when
    // one of them failed.
    EXPECT_EQ(child->exitCode(), 0);
}

} // namespace
