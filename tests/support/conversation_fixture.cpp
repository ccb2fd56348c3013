/*
 * Builds a signed-in client in this process and lets a test drive it with datagrams from a
 * loopback server. A datagram enters through the application's socket, the session turns it into
 * calls on its windows, and the recording windows append those calls to string lists. Most chat
 * overrides only record, while a few also run the base method because its result or effect is
 * needed. Client work finishes asynchronously, partly after a database commit, so tests call
 * barrier, takeKept or settle before checking. Construction and teardown follow a fixed order
 * because the session holds references into the application.
 */
#include "conversation_fixture.h"

#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "fake_sound.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "transfer/file_item.h"
#include "transport/messaging_server.h"
#include "wait.h"

#include <QDataStream>
#include <QFile>
#include <gtest/gtest.h>

namespace testsupport {

// --- recording windows -----------------------------------------------------------------------

intptr_t RecordingChat::onMessage(platform::Message& message) {
    // Recorded before the base class handles the message, so the flush entry stands ahead of the
    // entries that handling it adds.
    if (message.msg == WM_CHAT_FLUSH_PENDING)
        calls << QStringLiteral("flush:%1").arg(message.wParam);
    return CChat::onMessage(message);
}

bool RecordingChat::OnInitDialog() {
    // Calls CCustDialog directly and so skips CChat's own dialog setup. The flush is posted rather
    // than sent, so it is handled only after this method has returned and events are processed.
    CCustDialog::OnInitDialog();
    platform::postMessage(this, WM_CHAT_FLUSH_PENDING, 0);
    return true;
}

void RecordingChat::ShowAndFlash() {
    calls << QStringLiteral("showAndFlash");
    CChat::ShowAndFlash();
}
void RecordingChat::ShowReceivedMessage(const QString& html, const QString&) {
    calls << QStringLiteral("received:") + html;
}
void RecordingChat::ShowSystemMessage(const QString& html) {
    calls << QStringLiteral("system:") + html;
}
void RecordingChat::ShowUnsentNotice(const QString& html) {
    calls << QStringLiteral("unsent:") + html;
}
void RecordingChat::ShowRedNotice(const QString& text) {
    calls << QStringLiteral("red:") + text;
}
void RecordingChat::ShowTransferLine(const QString& block) {
    calls << QStringLiteral("transferLine:") + block;
}
void RecordingChat::OnShake(int shake, const QString&) {
    calls << QStringLiteral("shake:%1").arg(shake);
}
void RecordingChat::ShowFileOffer(const CFileOffer& offer) {
    calls << QStringLiteral("fileOffer:") + offer.m_fileName;
}
void RecordingChat::ShowOfflineFileOffer(int slot, const QString& timeText) {
    calls << QStringLiteral("offlineOffer:%1:%2").arg(slot).arg(timeText);
}
int RecordingChat::StartOfflineFileDownload(uint32_t sendId, const QString& name, uint64_t size) {
    // The base runs first because the slot it returns ends the entry: id 7, a.txt of 10 bytes in
    // slot 0 gives "offlineDownload:7:a.txt:10:0".
    const int slot = CChat::StartOfflineFileDownload(sendId, name, size);
    calls << QStringLiteral("offlineDownload:%1:%2:%3:%4").arg(sendId).arg(name).arg(size).arg(slot);
    return slot;
}
int RecordingChat::StartAttachmentDownload(const QString& id, const QString& name, uint64_t size) {
    const int slot = CChat::StartAttachmentDownload(id, name, size);
    calls << QStringLiteral("attachment:%1:%2:%3:%4").arg(id, name).arg(size).arg(slot);
    return slot;
}
void RecordingChat::InsertScreenCapture() {
    calls << QStringLiteral("capture");
}
void RecordingChat::OnVoiceCallRequest(uint32_t id) {
    calls << QStringLiteral("callRequest:%1").arg(id);
}
void RecordingChat::OnVoiceCallCancelled(uint32_t id) {
    calls << QStringLiteral("callCancelled:%1").arg(id);
}
void RecordingChat::OnVoiceCallRejected(uint32_t id) {
    calls << QStringLiteral("callRejected:%1").arg(id);
}
void RecordingChat::OnPeerStoppedVoiceCall(uint32_t id) {
    calls << QStringLiteral("callStopped:%1").arg(id);
}
void RecordingChat::OnPeerLeftVoiceCall(uint32_t id) {
    calls << QStringLiteral("callLeft:%1").arg(id);
}
void RecordingChat::OnPeerBusy(uint32_t id) {
    calls << QStringLiteral("callBusy:%1").arg(id);
}
void RecordingChat::OnVoiceCallAccepted(uint32_t id, uint32_t port1, uint32_t port2, const QString& address) {
    calls << QStringLiteral("callAccepted:%1:%2:%3:%4").arg(id).arg(port1).arg(port2).arg(address);
}
void RecordingChat::OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token) {
    calls << QStringLiteral("remoteStart:%1:%2:%3:%4").arg(addresses).arg(port).arg(level).arg(token);
}
void RecordingChat::OnRemoteAssistStopped() {
    calls << QStringLiteral("remoteStopped");
}
void RecordingChat::OnRemoteAssistCancelled() {
    calls << QStringLiteral("remoteCancelled");
}
void RecordingChat::OnRemoteAssistAccepted() {
    calls << QStringLiteral("remoteAccepted");
}
void RecordingChat::HangUpIfInCall() {
    calls << QStringLiteral("hangUp");
}
void RecordingChat::OnLanguageChanged() {
    calls << QStringLiteral("language");
}

// Entries come back in the order recorded. Include the colon to pick one operation:
// "callRejected:" matches only rejections, while "call" also matches callRequest, callBusy and the
// others that begin so.
QStringList RecordingChat::callsStarting(const QString& prefix) const {
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(prefix))
            out << c;
    return out;
}

void RecordingGroupChat::ShowAndFlash() {
    calls << QStringLiteral("showAndFlash");
    CGroupChat::ShowAndFlash();
}
void RecordingGroupChat::StartRefreshTimer(const QString& a, const QString& b) {
    calls << QStringLiteral("refresh");
    CGroupChat::StartRefreshTimer(a, b);
}
void RecordingGroupChat::OnLanguageChanged() {
    calls << QStringLiteral("language");
}
void RecordingGroupChat::OnGroupDeleted() {
    calls << QStringLiteral("deleted");
    // The window's own list goes away with it, so the deletion is also written to the factory's
    // list, with the group id. Both entries are made before close().
    if (log)
        *log << QStringLiteral("deleted:%1").arg(m_groupId);
    close();
}

CChat* RecordingWindowFactory::NewChat() {
    auto* chat = new RecordingChat(m_host, m_media, m_services, m_directory, m_queues, m_settings, m_shared);
    // The list holds QPointers, so an entry turns null once its window is deleted. Check it before
    // use.
    chats << chat;
    return chat;
}

CGroupChat* RecordingWindowFactory::NewGroupChat(QWidget* sessionWindow) {
    auto* g = new RecordingGroupChat(m_host, m_services, m_queues, m_settings, m_shared, sessionWindow);
    // Points into the factory, which therefore has to outlive the group windows it makes.
    g->log = &groupLog;
    groups << g;
    return g;
}

// The fake icon writes into trayState, which is declared before tray so that it is built first and
// destroyed last.
RecordingMainWindow::RecordingMainWindow() : tray(std::make_unique<FakeTrayIcon>(&trayState)) {
    tray.Create(&trayOwner, 20000, QStringLiteral("vantrelPro"), QIcon(), 1);
}

RecordingMainWindow::~RecordingMainWindow() = default;

// --- the fixture -----------------------------------------------------------------------------

ConversationFixture::ConversationFixture() {
    // Installed before the application exists, so that sounds played from its start on are
    // recorded in played.
    platform::setSoundPlayer(std::make_unique<FakeSoundPlayer>(&played));
    app = std::make_unique<CvantrelProApp>();
    app->m_setup.m_curServerHost = QStringLiteral("127.0.0.1");
    app->m_setup.m_curServerPort = server.port();
    app->GetSocket().CreateSessionSocketAt(41000);
    app->SetMainWindow(&mainWindow);
    app->EarlyEventWindow = 0;

    auto factory =
        std::make_unique<RecordingWindowFactory>(*app, *app, app->Services(), app->Directory(),
                                                 app->m_notices.WindowQueues(), app->Settings(), app->m_chatShared);
    // Taken while factory still owns the object; the move into the session below leaves factory
    // empty.
    windows = factory.get();
    session = std::make_unique<CMessage>(*app, app->Services(), app->Directory(), *app, app->m_notices, app->Settings(),
                                         app->Ending(), std::make_unique<ToolWindowFactory>(app->NoteContext()),
                                         std::move(factory));
    // As the main window does: a group window that closed is handed to the session.
    mainWindow.target.onEvent = [this](platform::Message& m) {
        // The session test matters during teardown: unique_ptr's reset clears the pointer before
        // it deletes the object, so a window closing while the session is destroyed is not handed
        // back to it.
        if (m.msg == WM_APP_EVENT && m.wParam == NOTIFY_GROUP_CHAT_CLOSED && session)
            session->OnGroupChatClosed(reinterpret_cast<CGroupChat*>(m.lParam));
    };
    session->OnInitDialog();
    session->UseCurrentServer();

    // OpenUserDatabase takes no uid, so the signed-in one is set first. The database helpers below
    // look for the file under the same kOwnUid.
    app->GetClientData().SetUid(kOwnUid);
    app->OpenUserDatabase();
    // Opening the file told the main window of its recent contacts; the tests watch what follows.
    mainWindow.calls.clear();

    auto addUser = [&](int uid, const QString& name, int sex) {
        auto* u = new CUserRecord();
        u->SetUid(uid);
        u->SetName(name);
        u->SetSex(sex);
        app->GetUsers().Add(u);
    };
    addUser(kAlice, QStringLiteral("Alice"), 1);
    addUser(kBob, QStringLiteral("Bob"), 0);
    auto addGroup = [&](int id, const QString& name, int alert) {
        auto* g = new CGroupRecord();
        g->SetId(id);
        g->SetName(name);
        g->SetAlertMode(alert);
        app->GetGroups().Add(g);
    };
    // The two groups differ in alert mode, so a test can compare an announced message with a
    // silent one.
    addGroup(kGroup, QStringLiteral("Team"), CGroupRecord::AlertAnnounce);
    addGroup(kSilentGroup, QStringLiteral("Quiet"), CGroupRecord::AlertSilent);
}

ConversationFixture::~ConversationFixture() {
    // The session refers to the application and goes first. Left to member destruction, mainWindow
    // would be destroyed before either of them, being declared after both, while they could still
    // call it. The sound player goes last, but before played, which it writes to.
    session.reset();
    app->SetMainWindow(nullptr);
    app.reset();
    platform::setSoundPlayer(nullptr);
}

void ConversationFixture::fromServer(const QByteArray& bytes) {
    // The port is read from the socket at each call instead of assuming the number asked for in
    // the constructor.
    server.sendTo(app->GetSocket().GetPort(), bytes);
}

QByteArray ConversationFixture::text(int16_t type, uint32_t from, uint32_t to, uint32_t serial, const QString& body,
                                     uint32_t style) {
    CPackText t;
    t.SetType(static_cast<uint16_t>(type));
    // The serial identifies the text; the client's acknowledgement carries it back, which is what
    // barrier looks for.
    t.SetValue(serial);
    t.SetFromUid(from);
    t.SetToUid(to);
    t.SetText(body);
    t.SetStyle(style);
    t.SetFontName(QStringLiteral("Sans"));
    t.SetColor(0x000000);
    return t.Serialize();
}

bool ConversationFixture::waitForServer(int16_t type, int n) {
    // At least n, so further datagrams of the type do not make the wait fail.
    return waitUntil([&] { return server.countOfType(type) >= n; });
}

void ConversationFixture::barrier() {
    // A text for someone else is acknowledged and otherwise ignored: once its acknowledgement
    // is back, everything sent before it has been handled.
    static uint32_t last = 0xB0000000;
    // The counter is static, so it runs on across fixtures in one process and an acknowledgement
    // of the previous barrier does not match this one. The first serial is 0xB0000001.
    const uint32_t serial = ++last;
    fromServer(text(PT_TEXT_IN, 1, kOwnUid + 1, serial, QStringLiteral("barrier")));
    // An acknowledgement is six bytes with the serial in the last four, low byte first. Its lowest
    // and highest bytes are compared: for 0xB0000001, data[2] must be 0x01 and data[5] 0xB0.
    waitUntil([&] {
        for (const ReceivedDatagram& d : server.receivedOfType(PT_ACK))
            if (d.data.size() == 6 && static_cast<uint8_t>(d.data[2]) == (serial & 0xFF) &&
                static_cast<uint8_t>(d.data[5]) == (serial >> 24))
                return true;
        return false;
    });
}

void ConversationFixture::settle() {
    // Makes sure the texts sent so far have been read and their rows queued, so that the flush in
    // takeKept covers them.
    barrier();
    // Our own texts are acknowledged, shown and queued once their rows are committed: the writer
    // reports them before the flush returns, and the reports are taken here, before the next
    // barrier is sent. Taken only while waiting for it, they could come after it: a notice of data
    // left over from the last barrier's wait reads the barrier first, and its acknowledgement can
    // reach the server before theirs.
    takeKept();
    // Acknowledgements sent while the reports were taken go out ahead of this barrier's, so they
    // have arrived when it returns.
    barrier();
}

void ConversationFixture::takeKept() {
    app->UserDb().Flush();
    // Delivers the reports already posted to this thread and returns without waiting for new
    // events.
    QCoreApplication::sendPostedEvents();
}

void ConversationFixture::startOnDatabase(const QByteArray& database) {
    // The file must not be open in the application while its content is replaced.
    app->UserDb().Close();
    {
        // The inner scope destroys the QFile, which writes out its buffer and closes it, before
        // the database is opened again.
        QFile file(app->GetUserDatabasePath(kOwnUid));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(database), database.size());
    }
    app->OpenUserDatabase();
}

QByteArray ConversationFixture::databaseAsKilled(const std::function<void()>& whileLocked) {
    const QString path = app->GetUserDatabasePath(kOwnUid);
    CppSQLite3DB reader;
    reader.Open(path.toUtf8());
    // A plain begin takes no lock in SQLite; the select reads the file and so acquires the read
    // lock, which is held until the commit below.
    EXPECT_EQ(reader.Execute("begin; select count(*) from sqlite_master;"), 0);
    // The callback must not wait for a commit, as takeKept and settle do, because none can
    // complete under this lock. The file is read afterwards, still locked, so the bytes match what
    // the callback saw.
    whileLocked();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray database = file.readAll();
    reader.Execute("commit;");
    return database;
}

RecordingChat* ConversationFixture::chatOf(int uid) const {
    // Null when the session has no chat for uid, since dynamic_cast passes a null pointer through.
    return dynamic_cast<RecordingChat*>(session->FindChat(uid));
}

} // namespace testsupport
