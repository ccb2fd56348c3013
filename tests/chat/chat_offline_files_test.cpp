// Offline files of a one-to-one conversation: our upload to the OA web server and its
// announcement, and a file the peer left on the server offered to us, saved, refused or kept for
// later, on the fake messaging server and the fake OA web server. The last test runs two clients
// in two processes: this process sends, the child receives.

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/conversation_window_factory.h"
#include "core/cust_record.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/child_process.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace testsupport;

namespace {

constexpr int kOwn = ConversationFixture::kOwnUid; // 100
constexpr int kPeer = ConversationFixture::kAlice; // 200

QByteArray bytesOf(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char('a' + i % 23);
    return b;
}

QString writtenFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray fileContent(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A gate the web server's handlers wait at until the test opens it (or the test ends).
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_cv.wait(lock, [&] { return m_open; });
    }
    bool waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_waiting = false;
};

class OfflineFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(received.isValid() && files.isValid());
        // The size texts of the blocks come from the language file.
        oldLanguage = g_strLangFile;
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
        web.onPost("/vantrel/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::map<std::string, std::string> values;
                for (const auto& [name, file] : req.files) {
                    values[name] = file.content;
                    if (!file.filename.empty())
                        values["filename"] = file.filename;
                }
                std::lock_guard lock(formMutex);
                form << values;
            }
            if (holdUploads)
                uploadGate.wait();
            res.set_content(uploadReply, "text/plain");
        });
        web.onGet("/vantrel/api/down/ID/(\\d+)/REJECT/(\\d+)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      if (!holdDownloads || req.matches[2] != "0") {
                          res.set_content(stored.toStdString(), "application/octet-stream");
                          return;
                      }
                      // A first third at once, the rest once the test lets it go.
                      const std::string body = stored.toStdString();
                      res.set_content_provider(body.size(), "application/octet-stream",
                                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                                   if (offset == 0)
                                                       return sink.write(body.data(), body.size() / 3);
                                                   downloadGate.wait();
                                                   return sink.write(body.data() + offset, body.size() - offset);
                                               });
                  });
        web.onGet("/vantrel/im/down.php", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(stored.toStdString(), "application/octet-stream");
        });
        f.app->m_setup.m_oaServer = web.baseUrl();
        f.app->m_setup.m_showSidebar = 0;
        f.app->m_setup.m_autoReceiveFiles = 0;
        f.app->m_setupPages.m_fileFolder = received.path();
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(kPeer));
        ASSERT_NE(chat, nullptr);
        chat->m_now = [] { return QDateTime(QDate(2026, 1, 2), QTime(14, 5, 9)); };
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->m_ask = [](const QString&) { return true; };
        ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1; }, 30000));
        ASSERT_TRUE(waitUntil([&] { return chat->Display()->IsPageLoaded(); }, 20000));
    }
    void TearDown() override {
        uploadGate.open();
        downloadGate.open();
        g_strLangFile = oldLanguage;
    }

    QVariant js(const QString& script) { return evalJs(chat->Display()->View(), script, 10000); }
    QString inner(const QString& id) {
        return js(QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.innerHTML:'';})()")
                      .arg(id))
            .toString();
    }
    bool blockShows(const QString& id, const QString& text, int timeoutMs = 10000) {
        return waitUntil([&] { return inner(id).contains(text); }, timeoutMs);
    }

    // The server tells us that the peer left a file for us.
    void announce(uint32_t id, const QString& name, uint64_t size, uint64_t stamp = 0) {
        CPackFile offer;
        offer.SetValue64B(stamp);
        offer.SetType(PT_OFFLINE_FILE);
        offer.SetFromUid(kPeer);
        offer.SetToUid(kOwn);
        offer.SetSendId(id);
        offer.SetFileName(name);
        offer.SetFileSize(size);
        f.fromServer(offer.Serialize());
    }
    // Waits for the next offer's slot: the window's slots grow by one.
    int offeredSlot(int before) {
        EXPECT_TRUE(waitUntil([&] { return chat->m_httpSlots.Count() > before; }));
        return chat->m_httpSlots.Count() - 1;
    }

    QList<RecordedRequest> requestsTo(const std::string& prefix) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : web.requests())
            if (r.target.rfind(prefix, 0) == 0)
                out << r;
        return out;
    }
    QList<CPackText> textsSent() const {
        QList<CPackText> out;
        for (const ReceivedDatagram& d : f.server.receivedOfType(PT_TEXT)) {
            CPackText t;
            if (t.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())))
                out << t;
        }
        return out;
    }
    QList<QNHistoryRow> history() { return CQNSQLite::LoadHistory(kPeer, &f.app->GetDatabase()); }

    ConversationFixture f;
    FakeWebServer web;
    QTemporaryDir received;
    QTemporaryDir files;
    CChat* chat = nullptr;
    QStringList told;
    std::string uploadReply = "+OK 77";
    std::atomic<bool> holdUploads{false};
    Gate uploadGate;
    std::atomic<bool> holdDownloads{false};
    Gate downloadGate;
    QByteArray stored = bytesOf(3000);
    QString oldLanguage;
    std::mutex formMutex;
    QList<std::map<std::string, std::string>> form;
};

} // namespace

TEST_F(OfflineFilesTest, AnUploadSendsTheFormShowsItsBlockAndAnnouncesTheFileOnce) {
    const QByteArray content = bytesOf(2500);
    const QString path = writtenFile(files.filePath(QStringLiteral("report.doc")), content);
    chat->SendOfflineFile(path);
    ASSERT_TRUE(f.waitForServer(PT_WEB_FILE_NOTICE));

    // The form as the server reads it (its bytes are checked where the upload is built).
    ASSERT_EQ(form.size(), 1);
    auto field = [&](const char* name) {
        const auto it = form[0].find(name);
        return it == form[0].end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(field("DEST_UID"), "200");
    EXPECT_EQ(field("UPLOAD_MODE"), "0");
    EXPECT_EQ(field("DURATION"), "0");
    EXPECT_EQ(field("upload"), "OK");
    EXPECT_EQ(field("filename"), path.toStdString());
    EXPECT_EQ(field("Vantrel[attachment]"), content.toStdString());

    // Packet 82: type, value 1, from us, to the peer.
    const QByteArray notice = f.server.receivedOfType(PT_WEB_FILE_NOTICE).first().data;
    EXPECT_EQ(notice.toHex(), QByteArray("52000100000064000000c8000000"));

    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("上传完毕")));
    EXPECT_TRUE(inner(QStringLiteral("OFFLINE_SENDSPAN0")).contains(QStringLiteral("文件[report.doc]")))
        << inner(QStringLiteral("OFFLINE_SENDSPAN0")).toStdString();
    const QList<QNHistoryRow> rows = history();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 1);
    EXPECT_EQ(rows[0].time, QString());
    EXPECT_TRUE(rows[0].content.contains(QStringLiteral("上传完毕")));
    EXPECT_EQ(chat->m_httpSlots.At(0), nullptr);
    EXPECT_EQ(f.server.countOfType(PT_WEB_FILE_NOTICE), 1);
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(OfflineFilesTest, AFailedUploadEndsItsBlockWithTheServersReason) {
    uploadReply = "-ERR disk full";
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("a.txt")), bytesOf(10)));
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("上传未成功")));
    EXPECT_TRUE(inner(QStringLiteral("OFFLINE_SENDSPAN0")).contains(QStringLiteral("disk full")));
    EXPECT_EQ(chat->m_httpSlots.At(0), nullptr);
}

TEST_F(OfflineFilesTest, AnUploadThatCannotReachTheServerEndsAsFailedInsteadOfRunningForGood) {
    quint16 gone;
    {
        FakeWebServer closed;
        gone = closed.port();
    }
    f.app->m_setup.m_oaServer = QStringLiteral("http://127.0.0.1:%1").arg(gone);
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("a.txt")), bytesOf(10)));
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("上传未成功")));
    EXPECT_FALSE(chat->m_httpSlots.AnyRunning());
}

TEST_F(OfflineFilesTest, FilesOverTheLimitOrUnreadableAreNotSent) {
    f.app->m_maxUploadSize = 10;
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("big.bin")), bytesOf(11)));
    chat->SendOfflineFile(files.filePath(QStringLiteral("missing.bin")));
    chat->SendOfflineFile(files.path());
    EXPECT_EQ(told, (QStringList{CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE8"), QString()),
                                 CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE5"), QString()),
                                 CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE5"), QString())}));
    EXPECT_EQ(chat->m_httpSlots.Count(), 0);

    // At the limit it goes; 0 means no limit.
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("ten.bin")), bytesOf(10)));
    f.app->m_maxUploadSize = 0;
    chat->SendOfflineFile(files.filePath(QStringLiteral("big.bin")));
    ASSERT_TRUE(f.waitForServer(PT_WEB_FILE_NOTICE, 2));
    EXPECT_EQ(told.size(), 3);
}

TEST_F(OfflineFilesTest, ACancelledUploadIgnoresALateReplyAndFreesItsSlotForGood) {
    holdUploads = true;
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("a.txt")), bytesOf(100)));
    ASSERT_TRUE(waitUntil([&] { return uploadGate.waiting(); }));
    QPointer<CHttpFlieThread> thread = chat->m_httpSlots.At(0);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("正在上传")));

    // The bar and its tooltip follow the percentages, at most 100.
    platform::sendMessage(chat, WM_HTTPFILE_PROGRESS, 0, 42);
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('PROGRESS_OFFLINE_SEND_0').style.width")).toString() ==
               QStringLiteral("42%");
    }));
    platform::sendMessage(chat, WM_HTTPFILE_PROGRESS, 0, 250);
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('PROGRESS_OFFLINE_SEND_0_DIV').title")).toString() ==
               QStringLiteral("100%");
    }));

    js(QStringLiteral("window.external.SendOfflineFileCancel('0');1"));
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("您取消了文件[a.txt]的发送！")));
    EXPECT_EQ(chat->m_httpSlots.At(0), nullptr);
    // The server answers +OK after all: the reply reaches nobody.
    uploadGate.open();
    ASSERT_TRUE(waitUntil([&] { return thread.isNull(); }, 10000));
    f.settle();
    EXPECT_EQ(f.server.countOfType(PT_WEB_FILE_NOTICE), 0);
    EXPECT_TRUE(history().isEmpty());
    EXPECT_TRUE(inner(QStringLiteral("OFFLINE_SENDSPAN0")).contains(QStringLiteral("您取消了")));

    // A cancel of a slot already ended says so without a name; the next upload takes slot 1.
    chat->CancelOfflineUpload(0);
    EXPECT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("您取消了文件的发送！")));
    holdUploads = false;
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("b.txt")), bytesOf(5)));
    EXPECT_EQ(chat->m_httpSlots.Count(), 2);
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN1"), QStringLiteral("上传完毕")));
}

TEST_F(OfflineFilesTest, AnOfferedFileIsSavedWholeIntoTheReceiveFolderAndThePeerIsTold) {
    // The server's stamp (seconds in the high half) is the header the offer is shown under.
    announce(77, QStringLiteral("1700000000.report.doc"), uint64_t(stored.size()), (uint64_t(1700000000) << 32) | 1);
    const QString header = CQNUtility::FormatTime(1700000000);
    const int slot = offeredSlot(0);
    const QString block = QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot);
    ASSERT_TRUE(blockShows(block, QStringLiteral("向您发送离线文件")));
    EXPECT_TRUE(inner(block).contains(QStringLiteral("离线文件[report.doc]")));
    EXPECT_TRUE(inner(block).startsWith(header)) << inner(block).toStdString();
    EXPECT_EQ(chat->GetOfflineFileName(slot), QStringLiteral("report.doc"));

    js(QStringLiteral("window.external.SendOfflineFileSave('%1');1").arg(slot));
    const QString path = received.filePath(QStringLiteral("report.doc"));
    ASSERT_TRUE(blockShows(block, QStringLiteral("接收完毕")));
    EXPECT_EQ(fileContent(path), stored);
    // The header the offer was shown under stays through to the finished block.
    EXPECT_TRUE(inner(block).startsWith(header)) << inner(block).toStdString();

    const QList<RecordedRequest> downloads = requestsTo("/vantrel/api/down/");
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0].target, "/vantrel/api/down/ID/77/REJECT/0");
    ASSERT_TRUE(waitUntil([&] { return !textsSent().isEmpty(); }));
    const CPackText told = textsSent().first();
    EXPECT_EQ(told.GetText(), QStringLiteral("对方完成了离线文件[report.doc]的接收！"));
    EXPECT_EQ(told.GetColor(), 0xB000u);
    EXPECT_EQ(told.GetFontSize(), 9u);
    EXPECT_EQ(told.GetFromUid(), uint32_t(kOwn));
    EXPECT_EQ(told.GetToUid(), uint32_t(kPeer));

    const QList<QNHistoryRow> rows = history();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 0);
    EXPECT_EQ(rows[0].time, QString());
    EXPECT_EQ(chat->m_httpSlots.At(slot), nullptr);

    // The same file announced again while its offer is open is not offered twice.
    announce(78, QStringLiteral("x.a.txt"), 3);
    const int second = offeredSlot(slot + 1);
    announce(78, QStringLiteral("x.a.txt"), 3);
    f.settle();
    EXPECT_EQ(chat->m_httpSlots.Count(), second + 1);
}

TEST_F(OfflineFilesTest, AFloodOfOffersStartsNoTransferUntilTheUserAnswersOne) {
    // A peer may send offers with new ids without end; each costs its block, not a thread.
    constexpr int kEach = 100;
    holdDownloads = true;
    // Downloads hand on whole 64 KiB pieces: the first third of this file is one.
    stored = bytesOf(3 * 65536);
    for (int i = 0; i < kEach; ++i)
        announce(uint32_t(1000 + i), QStringLiteral("1.f%1.bin").arg(i), uint64_t(stored.size()));
    ASSERT_TRUE(waitUntil([&] { return chat->m_httpSlots.Count() == kEach; }, 30000));
    auto started = [&] {
        int n = 0;
        for (int slot = 0; slot < chat->m_httpSlots.Count(); ++slot)
            if (const CHttpFlieThread* thread = chat->m_httpSlots.At(slot); thread && thread->Thread())
                ++n;
        return n;
    };
    EXPECT_EQ(started(), 0);
    // A few wait for an answer as rows, the line under them counting the rest: a peer that leaves
    // files on and on costs the page a few rows, not a block each. The offers reach the window as
    // the session keeps them, a batch at a time, so the first may be drawn in an entry of its own.
    constexpr int kRows = IncomingOffers::kShownWaiting;
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(kRows - 1), QStringLiteral("向您发送离线文件")));
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('[id$=_ROWS] > [id^=OFFLINE_ACCEPTSPAN]').length")).toInt(),
              kRows);
    EXPECT_TRUE(js(QStringLiteral("(function(){var m=document.querySelectorAll('[id$=_MORE]');"
                                  "return m.length?m[m.length-1].innerHTML:'';})()"))
                    .toString()
                    .contains(QString::number(kEach - kRows)));
    for (int i = 0; i < kEach; ++i) {
        const int slot = chat->StartAttachmentDownload(QString::number(5000 + i), QStringLiteral("a%1.txt").arg(i),
                                                       uint64_t(stored.size()));
        ASSERT_EQ(slot, kEach + i);
        chat->ShowOfflineFileOffer(slot, QString());
    }
    EXPECT_EQ(started(), 0);
    ASSERT_TRUE(
        blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(2 * kEach - 1), QStringLiteral("移动端[a99.txt]")));

    // Saved, one offer gets its transfer: the block follows it to the end.
    const int saved = 5;
    const QString savedBlock = QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(saved);
    chat->SaveOfflineFile(saved, received.filePath(QStringLiteral("f5.bin")));
    ASSERT_TRUE(blockShows(savedBlock, QStringLiteral("正在接收")));
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('PROGRESS_OFFLINE_ACCEPT_%1').style.width").arg(saved))
                   .toString() == QStringLiteral("33%");
    }));
    EXPECT_EQ(started(), 1);
    downloadGate.open();
    ASSERT_TRUE(blockShows(savedBlock, QStringLiteral("接收完毕")));
    EXPECT_EQ(fileContent(received.filePath(QStringLiteral("f5.bin"))), stored);

    const int attachment = kEach + 50;
    chat->SaveOfflineFile(attachment, received.filePath(QStringLiteral("a50.txt")));
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(attachment), QStringLiteral("接收完毕")));
    EXPECT_EQ(fileContent(received.filePath(QStringLiteral("a50.txt"))), stored);

    // Refused, an offer still tells the server and the peer.
    const int refused = 7;
    chat->RejectOfflineFile(refused);
    ASSERT_TRUE(
        blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(refused), QStringLiteral("您拒绝了文件[f7.bin]")));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/vantrel/api/down/ID/1007/REJECT/1").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return textsSent().size() == 3; }));
    // The two answered rows made room for the next two.
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(kRows + 1), QStringLiteral("向您发送离线文件")));
    EXPECT_TRUE(js(QStringLiteral("[...document.querySelectorAll('[id$=_MORE]')].pop().innerHTML"))
                    .toString()
                    .contains(QString::number(kEach - kRows - 2)));
    QStringList notices;
    for (const CPackText& text : textsSent())
        notices << text.GetText();
    EXPECT_TRUE(notices.contains(QStringLiteral("对方拒绝了离线文件[f7.bin]的接收！")))
        << notices.join(u'|').toStdString();

    // Nothing else reached the server, and the offers not answered wait without threads.
    f.settle();
    EXPECT_EQ(requestsTo("/vantrel/api/down/").size(), 2);
    EXPECT_EQ(requestsTo("/vantrel/im/down.php").size(), 1);
    EXPECT_EQ(started(), 0);
    EXPECT_NE(chat->m_httpSlots.At(saved + 1), nullptr);

    // "Refuse all" refuses every offline offer still waiting, drawn or not; one never drawn changes
    // nothing on the page.
    js(QStringLiteral("window.external.SendFileRejectWaiting(0);1"));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/vantrel/api/down/").size() == kEach; }, 30000));
    EXPECT_EQ(requestsTo("/vantrel/api/down/ID/1050/REJECT/1").size(), 1);
    EXPECT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(saved + 1), QStringLiteral("您拒绝了")));
    EXPECT_TRUE(inner(QStringLiteral("OFFLINE_ACCEPTSPAN50")).isEmpty());
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("[...document.querySelectorAll('[id$=_MORE]')].every(e => !e.innerHTML)")).toBool();
    }));
    EXPECT_NE(chat->m_httpSlots.At(attachment + 1), nullptr) << "a file a text mentions is not an offer waiting";
}

TEST_F(OfflineFilesTest, ADownloadThatIsShortOrLongLeavesNothingAndTellsThePeerNothing) {
    const struct {
        const char* name;
        int served;
        uint64_t announced;
    } cases[] = {{"short.bin", 100, 5000}, {"long.bin", 5000, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored = bytesOf(c.served);
        const int before = chat->m_httpSlots.Count();
        announce(uint32_t(90 + before), QStringLiteral("1.") + QLatin1String(c.name), c.announced);
        const int slot = offeredSlot(before);
        const QString path = received.filePath(QLatin1String(c.name));
        ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot), QStringLiteral("保存")));
        chat->SaveOfflineFile(slot, path);
        ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot), QStringLiteral("接收未成功")));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QDir(received.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    EXPECT_TRUE(textsSent().isEmpty());
}

TEST_F(OfflineFilesTest, RefusingTellsServerAndPeerAndTheSlotIsNeverReused) {
    announce(80, QStringLiteral("9.plan.xls"), 10);
    const int slot = offeredSlot(0);
    const QString block = QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot);
    ASSERT_TRUE(blockShows(block, QStringLiteral("拒绝")));
    js(QStringLiteral("window.external.SendOfflineFileReject('%1');1").arg(slot));
    ASSERT_TRUE(blockShows(block, QStringLiteral("您拒绝了文件[plan.xls]的接收！")));
    EXPECT_EQ(chat->m_httpSlots.At(slot), nullptr);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/vantrel/api/down/").size() == 1; }));
    EXPECT_EQ(requestsTo("/vantrel/api/down/").first().target, "/vantrel/api/down/ID/80/REJECT/1");
    ASSERT_TRUE(waitUntil([&] { return !textsSent().isEmpty(); }));
    const CPackText refusal = textsSent().first();
    EXPECT_EQ(refusal.GetText(), QStringLiteral("对方拒绝了离线文件[plan.xls]的接收！"));
    EXPECT_EQ(refusal.GetColor(), 255u);
    EXPECT_EQ(refusal.GetFontSize(), 9u);
    EXPECT_FALSE(QFile::exists(received.filePath(QStringLiteral("plan.xls"))));

    // Saving a refused slot does nothing; the next offer gets a new number.
    chat->SaveOfflineFile(slot, received.filePath(QStringLiteral("plan.xls")));
    announce(81, QStringLiteral("9.next.xls"), 10);
    EXPECT_EQ(offeredSlot(slot + 1), slot + 1);
    f.settle();
    EXPECT_EQ(requestsTo("/vantrel/api/down/").size(), 1);
}

TEST_F(OfflineFilesTest, RefusingADownloadUnderWayStopsItAndLeavesNothing) {
    holdDownloads = true;
    stored = bytesOf(200000);
    announce(86, QStringLiteral("1.big.bin"), uint64_t(stored.size()));
    const int slot = offeredSlot(0);
    const QString path = received.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot), QStringLiteral("保存")));
    chat->SaveOfflineFile(slot, path);
    ASSERT_TRUE(waitUntil([&] { return downloadGate.waiting(); }));
    QPointer<CHttpFlieThread> thread = chat->m_httpSlots.At(slot);
    // A second save of the same offer does not start a second download.
    chat->SaveOfflineFile(slot, received.filePath(QStringLiteral("again.bin")));

    chat->RejectOfflineFile(slot);
    downloadGate.open();
    ASSERT_TRUE(waitUntil([&] { return thread.isNull(); }, 10000));
    f.settle();
    EXPECT_EQ(requestsTo("/vantrel/api/down/ID/86/REJECT/0").size(), 1);
    EXPECT_EQ(requestsTo("/vantrel/api/down/ID/86/REJECT/1").size(), 1);
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot), QStringLiteral("您拒绝了")));
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(OfflineFilesTest, DeferringSendsPacket72WithTheServersIdInEveryIdField) {
    announce(0x01020304, QStringLiteral("9.later.txt"), 10);
    const int slot = offeredSlot(0);
    ASSERT_TRUE(f.waitForServer(PT_OFFLINE_FILE_ACK)); // the session's own receipt of the offer
    const QString block = QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot);
    ASSERT_TRUE(blockShows(block, QStringLiteral("下次接收")));
    js(QStringLiteral("window.external.SendFileNext('%1');1").arg(slot));
    ASSERT_TRUE(f.waitForServer(PT_OFFLINE_FILE_ACK, 2));
    EXPECT_EQ(f.server.receivedOfType(PT_OFFLINE_FILE_ACK).last().data.toHex(), QByteArray("4800"
                                                                                           "01000000"
                                                                                           "00000000"
                                                                                           "04030201"
                                                                                           "04030201"
                                                                                           "04030201"));
    ASSERT_TRUE(blockShows(block, QStringLiteral("选择下次登录提醒接收文件[later.txt]！")));
    EXPECT_EQ(chat->m_httpSlots.At(slot), nullptr);
    EXPECT_TRUE(requestsTo("/vantrel/api/down/").isEmpty());
    EXPECT_TRUE(textsSent().isEmpty());
}

TEST_F(OfflineFilesTest, ClosingCancelsOwnUploadsAndRefusesOnlyOffers) {
    holdUploads = true;
    chat->SendOfflineFile(writtenFile(files.filePath(QStringLiteral("mine.txt")), bytesOf(100)));
    ASSERT_TRUE(waitUntil([&] { return uploadGate.waiting(); }));
    announce(85, QStringLiteral("1.theirs.txt"), 10);
    const int offer = offeredSlot(1);
    ASSERT_TRUE(blockShows(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(offer), QStringLiteral("拒绝")));

    chat->DoClose();
    EXPECT_FALSE(chat->isVisible());
    EXPECT_FALSE(chat->m_httpSlots.AnyRunning());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/vantrel/api/down/").size() == 1; }));
    EXPECT_EQ(requestsTo("/vantrel/api/down/").first().target, "/vantrel/api/down/ID/85/REJECT/1");
    ASSERT_TRUE(waitUntil([&] { return textsSent().size() == 1; }));
    EXPECT_EQ(textsSent().first().GetText(), QStringLiteral("对方拒绝了离线文件[theirs.txt]的接收！"));
    uploadGate.open();
    f.settle();
    EXPECT_EQ(f.server.countOfType(PT_WEB_FILE_NOTICE), 0);
}

TEST_F(OfflineFilesTest, AnAttachmentIsOfferedAsAMobileFileAndItsAddressKeepsItsValuesApart) {
    const int slot =
        chat->StartAttachmentDownload(QStringLiteral("12&x=1"), QStringLiteral("a b&c.txt"), uint64_t(stored.size()));
    ASSERT_GE(slot, 0);
    // Mentioned again while its offer is open: not offered twice.
    EXPECT_EQ(chat->StartAttachmentDownload(QStringLiteral("12&x=1"), QStringLiteral("a b&c.txt"), 1), -1);
    chat->ShowOfflineFileOffer(slot, QStringLiteral("ignored"));
    const QString block = QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(slot);
    ASSERT_TRUE(blockShows(block, QStringLiteral("移动端[a b&amp;c.txt]")));
    chat->SaveOfflineFile(slot, received.filePath(QStringLiteral("att.txt")));
    ASSERT_TRUE(blockShows(block, QStringLiteral("接收完毕")));
    EXPECT_TRUE(inner(block).startsWith(QStringLiteral("2026-01-02  14:05:09"))) << inner(block).toStdString();
    const QList<RecordedRequest> got = requestsTo("/vantrel/im/down.php");
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].target, "/vantrel/im/down.php?ATTACHMENT_ID=12%26x%3D1&ATTACHMENT_NAME=a%20b%26c.txt");
    EXPECT_EQ(fileContent(received.filePath(QStringLiteral("att.txt"))), stored);
}

TEST_F(OfflineFilesTest, OnlyArchivesThisClientPackedAreDeletedOnceSent) {
    const QString own = writtenFile(chat->TempFolder() + QStringLiteral("docs.20260102.QNFolser7z"), bytesOf(20));
    const QString foreign = writtenFile(files.filePath(QStringLiteral("docs.QNFolser7z")), bytesOf(20));
    chat->SendOfflineFile(own);
    chat->SendOfflineFile(foreign);
    ASSERT_TRUE(f.waitForServer(PT_WEB_FILE_NOTICE, 2));
    ASSERT_TRUE(waitUntil([&] { return !chat->m_httpSlots.AnyRunning(); }));
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(blockShows(QStringLiteral("OFFLINE_SENDSPAN0"), QStringLiteral("文件夹[docs]")))
        << inner(QStringLiteral("OFFLINE_SENDSPAN0")).toStdString();
}

namespace {

constexpr char kPeerRole[] = "offline-file-receiver";

int historyCount(ConversationFixture& f, int uid, int submit) {
    int n = 0;
    for (const QNHistoryRow& row : CQNSQLite::LoadHistory(uid, &f.app->GetDatabase()))
        n += row.submit == submit && row.time.isEmpty() ? 1 : 0;
    return n;
}

} // namespace

// The receiving client: takes the offer of the sender's file, saves it and checks what arrived.
TEST(OfflineFileTwoClients, DISABLED_Receiver) {
    if (!isChildRole(kPeerRole))
        GTEST_SKIP() << "runs as the second client of AFileLeftOnTheServerReachesTheOtherClient";
    const QString old = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    ConversationFixture f;
    const QString web = qEnvironmentVariable("VANTREL_OFFLINE_WEB");
    f.app->m_setup.m_curServerPort = uint16_t(qEnvironmentVariableIntValue("VANTREL_OFFLINE_SERVER_PORT"));
    f.session->UseCurrentServer();
    f.app->m_setup.m_oaServer = web;
    f.app->m_setup.m_showSidebar = 0;
    f.app->m_setup.m_autoReceiveFiles = 0;
    f.app->m_setupPages.m_fileFolder = qEnvironmentVariable("VANTREL_OFFLINE_RECEIVE");
    f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
        *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
        f.app->m_chatShared));
    ASSERT_TRUE(f.app->GetSocket().CreateSessionSocketAt(qEnvironmentVariableIntValue("VANTREL_OFFLINE_B_PORT")));
    f.app->GetClientData().SetUid(kPeer);
    auto* sender = new CUserRecord();
    sender->SetUid(kOwn);
    sender->SetName(QStringLiteral("Anna"));
    f.app->GetUsers().Add(sender);
    // Listening now: the sender may go ahead.
    writtenFile(f.app->m_setupPages.m_fileFolder + QStringLiteral("/.ready"), "1");

    // The announcement opens the conversation with the offer waiting in it.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
                if (e.peer == kOwn && e.kind == STRUCT_MSG::KindOfflineFile)
                    return true;
            return false;
        },
        30000));
    CChat* chat = f.session->OpenChatWindow(sender);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1 && chat->Display()->IsPageLoaded(); }, 30000));
    QWebEnginePage* page = chat->Display()->View()->WebView()->page();
    auto inner = [&](const QString& id) {
        QString html;
        bool done = false;
        page->runJavaScript(
            QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.innerHTML:'';})()").arg(id),
            [&](const QVariant& v) {
                html = v.toString();
                done = true;
            });
        waitUntil([&] { return done; }, 10000);
        return html;
    };
    ASSERT_TRUE(waitUntil([&] { return inner(QStringLiteral("OFFLINE_ACCEPTSPAN0")).contains(QStringLiteral("Anna")); },
                          20000));
    EXPECT_TRUE(inner(QStringLiteral("OFFLINE_ACCEPTSPAN0")).contains(QStringLiteral("离线文件[minutes.txt]")));
    page->runJavaScript(QStringLiteral("window.external.SendOfflineFileSave('0');"));
    ASSERT_TRUE(waitUntil(
        [&] { return inner(QStringLiteral("OFFLINE_ACCEPTSPAN0")).contains(QStringLiteral("接收完毕")); }, 20000));
    const QString saved = f.app->m_setupPages.m_fileFolder + QStringLiteral("/minutes.txt");
    EXPECT_EQ(fileContent(saved), fileContent(qEnvironmentVariable("VANTREL_OFFLINE_SENT")));
    EXPECT_EQ(historyCount(f, kOwn, 0), 1);
    EXPECT_EQ(historyCount(f, kOwn, 1), 0);
    g_strLangFile = old;
}

TEST(OfflineFileTwoClients, AFileLeftOnTheServerReachesTheOtherClient) {
    if (!qEnvironmentVariableIsEmpty(kChildRoleVariable))
        GTEST_SKIP();
    const QString old = g_strLangFile;
    g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
    ConversationFixture f;
    f.server.relayTexts();
    FakeWebServer web;
    QTemporaryDir store;
    QTemporaryDir receive;
    QTemporaryDir files;
    // The server keeps each upload under the id it answers and tells the receiver of it.
    std::mutex storeMutex;
    QString lastName;
    uint64_t lastSize = 0;
    web.onPost("/vantrel/api/upload", [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_file("Vantrel[attachment]") || req.get_file_value("UPLOAD_MODE").content != "0") {
            res.set_content("-ERR bad form", "text/plain");
            return;
        }
        const std::string bytes = req.get_file_value("Vantrel[attachment]").content;
        writtenFile(store.filePath(QStringLiteral("77")), QByteArray::fromStdString(bytes));
        std::lock_guard lock(storeMutex);
        lastName = QFileInfo(QString::fromStdString(req.get_file_value("Vantrel[attachment]").filename)).fileName();
        lastSize = bytes.size();
        res.set_content("+OK 77", "text/plain");
    });
    web.onGet("/vantrel/api/down/ID/(\\d+)/REJECT/0", [&](const httplib::Request& req, httplib::Response& res) {
        const QByteArray bytes = fileContent(store.filePath(QString::fromStdString(req.matches[1])));
        if (bytes.isEmpty()) {
            res.status = 404;
            return;
        }
        res.set_content(bytes.toStdString(), "application/octet-stream");
    });
    f.server.announceOfflineFiles([&](uint32_t from, uint32_t to) {
        std::lock_guard lock(storeMutex);
        CPackFile offer;
        offer.SetType(PT_OFFLINE_FILE);
        offer.SetFromUid(from);
        offer.SetToUid(to);
        offer.SetSendId(77);
        // The server's stored name starts with its own stamp and a ".".
        offer.SetFileName(QStringLiteral("1700000000.") + lastName);
        offer.SetFileSize(lastSize);
        return offer.Serialize();
    });
    const QString base = web.baseUrl();
    f.app->m_setup.m_oaServer = base;
    f.app->m_setup.m_showSidebar = 0;
    f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
        *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
        f.app->m_chatShared));

    uint16_t bPort = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        bPort = probe.localPort();
    }
    f.server.addRelayUser(kPeer, bPort);
    QProcessEnvironment env;
    env.insert(QStringLiteral("VANTREL_OFFLINE_SERVER_PORT"), QString::number(f.server.port()));
    env.insert(QStringLiteral("VANTREL_OFFLINE_B_PORT"), QString::number(bPort));
    env.insert(QStringLiteral("VANTREL_OFFLINE_WEB"), base);
    env.insert(QStringLiteral("VANTREL_OFFLINE_RECEIVE"), receive.path());
    const QString sent = writtenFile(files.filePath(QStringLiteral("minutes.txt")), bytesOf(70000));
    env.insert(QStringLiteral("VANTREL_OFFLINE_SENT"), sent);
    auto child = startChild(QStringLiteral("OfflineFileTwoClients.DISABLED_Receiver"), kPeerRole, env);

    CChat* chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(kPeer));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->m_takenOnce == 1 && chat->Display()->IsPageLoaded(); }, 30000));
    // Announcements are not sent again: B must be listening first.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(receive.filePath(QStringLiteral(".ready"))); }, 60000));
    QFile::remove(receive.filePath(QStringLiteral(".ready")));
    chat->SendOfflineFile(sent);
    ASSERT_TRUE(f.waitForServer(PT_WEB_FILE_NOTICE));
    EXPECT_EQ(historyCount(f, kPeer, 1), 1);

    // B's receipt comes back as a text from B.
    ASSERT_TRUE(waitUntil([&] { return f.server.relayedTo(kOwn) >= 1; }, 90000));
    ASSERT_TRUE(waitUntil([&] { return child->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(child->exitCode(), 0);
    EXPECT_EQ(f.server.countOfType(PT_WEB_FILE_NOTICE), 1);
    EXPECT_EQ(web.countFor("/vantrel/api/down/ID/77/REJECT/0"), 1);
    g_strLangFile = old;
}
