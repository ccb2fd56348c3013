#include "transfer/http_flie_thread.h"

#include "core/app_messages.h"
#include "core/qn_utility_http.h"
#include "support/fake_web_server.h"
#include "support/raw_capture.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::FakeWebServer;
using testsupport::RawCapture;
using testsupport::waitUntil;

namespace {

// The owner window: records every report in arrival order.
class HttpRecorder : public platform::MessageObject {
public:
    struct Report {
        uint32_t msg;
        uintptr_t slot;
        intptr_t lParam;
        CHttpFileResult result;
        bool hasResult;
    };
    intptr_t onMessage(platform::Message& message) override {
        Report r{message.msg, message.wParam, message.lParam, {}, false};
        if (auto* result = message.valueAs<CHttpFileResult>()) {
            r.result = *result;
            r.hasResult = true;
        }
        reports.push_back(r);
        return 0;
    }
    int count(uint32_t msg) const {
        return int(std::count_if(reports.begin(), reports.end(), [msg](const Report& r) { return r.msg == msg; }));
    }
    const Report* find(uint32_t msg) const {
        for (const auto& r : reports)
            if (r.msg == msg)
                return &r;
        return nullptr;
    }
    std::vector<Report> reports;
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Answers a POST with a fixed reply, as the fake web server does.
void replyToPosts(FakeWebServer& server, const std::string& path, const std::string& reply) {
    server.onPost(path, [reply](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply, "text/plain");
    });
}

} // namespace

// The body the server receives, byte for byte: three form values, the file part named by the
// full local path, the file's bytes, the closing "upload" part.
TEST(HttpFlieThreadUpload, BodyIsTheMultipartFormByteForByte) {
    RawCapture server("+OK 1234");
    QTemporaryDir dir;
    const QByteArray content("ab\r\n\0\xff--", 8);
    const QString path = writeFile(dir, QStringLiteral("voice 1.amr"), content);

    HttpRecorder owner;
    CHttpFlieThread upload;
    upload.SetUrl(server.url(QStringLiteral("/vantrel/api/upload")), true);
    upload.SetLocalPath(path);
    upload.SetDestUid(1207);
    upload.SetSlot(3);
    upload.SetFileName(QStringLiteral("voice.amr"));
    upload.SetTotalSize(content.size());
    upload.SetNotifyWindow(&owner);
    upload.SetUploadMode(1);
    upload.SetDuration(7000);
    ASSERT_EQ(upload.Upload(), 1);

    const std::string b = "----------------------------------------adf70as00sd0fsf";
    ASSERT_EQ(b.size(), 55u);
    const std::string expected =
        "--" + b + "\r\n" +
        "Content-Disposition: form-data; name=\"DEST_UID\"\r\n"
        "\r\n"
        "1207\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"UPLOAD_MODE\"\r\n"
        "\r\n"
        "1\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"DURATION\"\r\n"
        "\r\n"
        "7000\r\n"
        "--" +
        b + "\r\n" + "Content-Disposition: form-data; name=\"Vantrel[attachment]\"; filename=\"" + path.toStdString() +
        "\"\r\n"
        "Content-Type: multipart/form-data\r\n"
        "\r\n" +
        std::string("ab\r\n\0\xff--", 8) +
        "\r\n"
        "--" +
        b + "\r\n" +
        "Content-Disposition: form-data; name=\"upload\"\r\n"
        "\r\n"
        "OK\r\n"
        "--" +
        b + "--\r\n";
    EXPECT_EQ(server.body(), expected);
    const std::string head = server.head() + "\r\n";
    EXPECT_EQ(head.rfind("POST /vantrel/api/upload HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << head;

    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    EXPECT_EQ(owner.reports.front().msg, WM_HTTPFILE_STARTED);
    const auto* done = owner.find(WM_HTTPFILE_DONE);
    EXPECT_EQ(done->slot, 3u);
    EXPECT_EQ(done->lParam, 1);
    ASSERT_TRUE(done->hasResult);
    EXPECT_EQ(done->result.attachmentId, 1234);
    EXPECT_EQ(done->result.reply, QStringLiteral("+OK 1234"));
    EXPECT_EQ(upload.GetAttachmentId(), 1234);
    const auto* progress = owner.find(WM_HTTPFILE_PROGRESS);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->lParam, 100);
}

// To a server that does not exchange UTF-8 the form's texts (here the path) go out in GB18030.
TEST(HttpFlieThreadUpload, FormTextsFollowTheServersCharset) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("文件.txt"), "x");
    std::string bodies[2];
    for (int utf8 : {1, 0}) {
        RawCapture server("+OK 5");
        CHttpFlieThread upload;
        upload.SetUrl(server.url(QStringLiteral("/up")), utf8 != 0);
        upload.SetLocalPath(path);
        ASSERT_EQ(upload.Upload(), 1);
        bodies[utf8] = server.body();
    }
    // 文件 is E6 96 87 E4 BB B6 in UTF-8 and CE C4 BC FE in GB18030.
    EXPECT_NE(bodies[1].find("\xe6\x96\x87\xe4\xbb\xb6.txt\""), std::string::npos);
    EXPECT_NE(bodies[0].find("\xce\xc4\xbc\xfe.txt\""), std::string::npos);
}

// The server's verdict: "+OK <id>" completes with the id, "-ERR <reason>" fails with the reason.
TEST(HttpFlieThreadUpload, ReplyDecidesTheOutcome) {
    struct Case {
        const char* reply;
        intptr_t done;
        QString replyText;
        int32_t id;
    } cases[] = {
        {"+OK 1234", 1, QStringLiteral("+OK 1234"), 1234},
        {"-ERR no space", 0, QStringLiteral(" no space"), -1},
        {"<html>error</html>", 0, QStringLiteral("<html>error</html>"), -1},
    };
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.bin"), QByteArray(70000, 'q'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeWebServer server;
        replyToPosts(server, "/up", c.reply);
        HttpRecorder owner;
        CHttpFlieThread upload;
        upload.SetUrl(server.url(QStringLiteral("/up")), true);
        upload.SetLocalPath(path);
        upload.SetNotifyWindow(&owner);
        EXPECT_EQ(upload.Upload(), 1);
        ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
        const auto* done = owner.find(WM_HTTPFILE_DONE);
        EXPECT_EQ(done->lParam, c.done);
        EXPECT_EQ(done->result.reply, c.replyText);
        EXPECT_EQ(done->result.attachmentId, c.id);
        EXPECT_EQ(upload.GetReply(), c.replyText);
        // Total size 0: no percentage can be made.
        EXPECT_EQ(owner.count(WM_HTTPFILE_PROGRESS), 0);
    }
}

// Nothing is sent for a missing or empty file, nor when cancelled; the owner sees only the start.
TEST(HttpFlieThreadUpload, EmptyMissingOrCancelledUploadsEndWithoutDone) {
    FakeWebServer server;
    replyToPosts(server, "/up", "+OK 1");
    QTemporaryDir dir;
    const QString empty = writeFile(dir, QStringLiteral("empty"), QByteArray());
    const QString full = writeFile(dir, QStringLiteral("full"), QByteArray(300000, 'z'));
    struct Case {
        QString path;
        bool cancel;
    } cases[] = {{empty, false}, {dir.filePath(QStringLiteral("missing")), false}, {full, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        HttpRecorder owner;
        CHttpFlieThread upload;
        upload.SetUrl(server.url(QStringLiteral("/up")), false);
        upload.SetLocalPath(c.path);
        upload.SetNotifyWindow(&owner);
        upload.SetCancel(c.cancel ? 1 : 0);
        EXPECT_EQ(upload.Upload(), 0);
        QCoreApplication::processEvents();
        ASSERT_EQ(owner.reports.size(), 1u);
        EXPECT_EQ(owner.reports[0].msg, WM_HTTPFILE_STARTED);
    }
    // The cancelled body never reaches the server whole; its headers may, when the connection
    // carried them before the body was asked for.
    for (const testsupport::RecordedRequest& r : server.requests())
        EXPECT_LT(r.body.size(), size_t(300000)) << r.path;
}

// No server: the upload ends without a report beyond the start, and says why.
TEST(HttpFlieThreadUpload, RefusedConnectionReturnsZero) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f"), "data");
    quint16 port;
    {
        FakeWebServer gone;
        port = gone.port();
    }
    HttpRecorder owner;
    CHttpFlieThread upload;
    upload.SetUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(port), false);
    upload.SetLocalPath(path);
    upload.SetNotifyWindow(&owner);
    EXPECT_EQ(upload.Upload(), 0);
    EXPECT_FALSE(upload.GetErrorText().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.count(WM_HTTPFILE_DONE), 0);
}

namespace {

// A started transfer thread, stopped and gone at the end of the test.
struct Started {
    explicit Started(CHttpFlieThread* t) : thread(t), guard(t) { t->Start(); }
    ~Started() {
        if (guard)
            platform::postMessage(guard.data(), WM_THREAD_STOP);
        waitUntil([&] { return guard.isNull(); }, 10000);
    }
    CHttpFlieThread* thread;
    QPointer<QObject> guard;
};

std::string bytesOf(int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = char('a' + i % 23);
    return s;
}

// A download of url into path, announced as total bytes, reporting to owner.
void prepareDownload(CHttpFlieThread& download, const QString& url, const QString& path, int64_t total,
                     HttpRecorder& owner) {
    download.SetDownloadUrl(url);
    download.SetLocalPath(path);
    download.SetTotalSize(total);
    download.SetNotifyWindow(&owner);
}

std::vector<intptr_t> percentsOf(const HttpRecorder& owner) {
    std::vector<intptr_t> percents;
    for (const auto& r : owner.reports)
        if (r.msg == WM_HTTPFILE_PROGRESS)
            percents.push_back(r.lParam);
    return percents;
}

} // namespace

// Downloads through the thread: the file appears only when exactly the announced size arrived.
TEST(HttpFlieThreadDownload, OnlyACompleteBodyReachesThePath) {
    const std::string full = bytesOf(200000);
    FakeWebServer server;
    server.serve("/exact", 200, full, "application/octet-stream");
    server.serve("/short", 200, "-ERR gone", "text/plain");
    server.serve("/long", 200, full + "tail", "application/octet-stream");
    server.serve("/empty", 200, "", "application/octet-stream");
    // Short of the total by more than a piece: the reply is the body's last 64 KiB piece.
    const std::string cut = bytesOf(150000);
    server.serve("/cut", 200, cut, "application/octet-stream");
    // Ending on a whole piece: that last piece was handed on and is read back for the reply.
    const std::string whole = bytesOf(131072);
    server.serve("/whole", 200, whole, "application/octet-stream");
    struct Case {
        const char* path;
        int64_t total;
        intptr_t done;
        bool fileStays;
        QString reply;
    } cases[] = {
        {"/exact", 200000, 1, true, QString()},
        {"/short", 200000, 0, false, QStringLiteral("-ERR gone")},
        {"/long", 200000, 0, false, QString()},
        {"/empty", 0, 1, true, QString()},
        {"/cut", 200000, 0, false, QString::fromStdString(cut.substr(131072))},
        {"/whole", 200000, 0, false, QString::fromStdString(whole.substr(65536))},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString target = dir.filePath(QStringLiteral("out") + QString::fromLatin1(c.path).mid(1));
        HttpRecorder owner;
        auto* t = CHttpFlieThread::CreateObject();
        t->SetDownloadUrl(server.url(QString::fromLatin1(c.path)));
        t->SetLocalPath(target);
        t->SetSlot(5);
        t->SetTotalSize(c.total);
        t->SetNotifyWindow(&owner);
        Started started(t);
        // The server's replies are read as UTF-8, as its pages said.
        platform::postMessage(t, WM_HTTPFILE_DOWNLOAD, 0, 0, platform::makePayload(OaServerAddress{QString(), true}));
        ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
        const auto* done = owner.find(WM_HTTPFILE_DONE);
        EXPECT_EQ(done->slot, 5u);
        EXPECT_EQ(done->lParam, c.done);
        if (!c.reply.isEmpty()) {
            EXPECT_EQ(done->result.reply, c.reply);
        }
        EXPECT_EQ(QFile::exists(target), c.fileStays);
        if (c.fileStays) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll().size(), qint64(c.total));
        }
        // Nothing of the body is left beside the path either.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QString::fromLatin1(c.path).mid(1)).size(),
                  c.fileStays ? 1 : 0);
        if (c.done == 1 && c.total > 0) {
            EXPECT_EQ(owner.reports.back().msg, WM_HTTPFILE_DONE);
        }
    }
}

// An overlong body stops being read at the announced size instead of being read to its end.
TEST(HttpFlieThreadDownload, OverlongBodyStopsAtTheTotal) {
    FakeWebServer server;
    std::atomic<bool> finished{false};
    server.onGet("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [&](size_t, httplib::DataSink& sink) {
                static const std::string chunk(65536, 'x');
                if (!sink.write(chunk.data(), chunk.size()))
                    return false;
                return true;
            },
            [&](bool) { finished = true; });
    });
    QTemporaryDir dir;
    HttpRecorder owner;
    CHttpFlieThread download;
    prepareDownload(download, server.url(QStringLiteral("/endless")), dir.filePath(QStringLiteral("f")), 100000, owner);
    download.Download({});
    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    EXPECT_EQ(owner.find(WM_HTTPFILE_DONE)->lParam, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("f"))));
    EXPECT_TRUE(waitUntil([&] { return finished.load(); }));
}

// A cancelled download stops without a report and leaves nothing; a refusal sends the request
// and reads nothing.
TEST(HttpFlieThreadDownload, CancelAndRejectLeaveNothing) {
    FakeWebServer server;
    server.serve("/big", 200, bytesOf(300000), "application/octet-stream");
    server.serve("/vantrel/api/down/ID/42/REJECT/1", 200, "refused", "text/plain");
    QTemporaryDir dir;

    HttpRecorder owner;
    CHttpFlieThread cancelled;
    cancelled.SetDownloadUrl(server.url(QStringLiteral("/big")));
    cancelled.SetLocalPath(dir.filePath(QStringLiteral("big")));
    cancelled.SetTotalSize(300000);
    cancelled.SetNotifyWindow(&owner);
    cancelled.SetCancel(1);
    cancelled.Download({});

    CHttpFlieThread reject;
    reject.SetAttachmentId(42);
    reject.SetReject(1);
    reject.SetLocalPath(dir.filePath(QStringLiteral("refused")));
    reject.SetNotifyWindow(&owner);
    reject.Download({server.baseUrl()});

    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.reports.empty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(server.countFor("/vantrel/api/down/ID/42/REJECT/1"), 1);
}

// Progress only as the whole percentage grows; a speed text once a second has passed, from the
// bytes done before the piece at hand.
TEST(HttpFlieThreadDownload, ProgressAndSpeedText) {
    FakeWebServer server;
    server.serve("/f", 200, bytesOf(1 << 20), "application/octet-stream");
    QTemporaryDir dir;
    HttpRecorder owner;
    CHttpFlieThread download;
    qint64 seconds = 1000;
    download.SetClock([&] { return seconds++; });
    prepareDownload(download, server.url(QStringLiteral("/f")), dir.filePath(QStringLiteral("f")), 1 << 20, owner);
    platform::sendMessage(&download, WM_HTTPFILE_DOWNLOAD);
    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    int last = 0;
    for (const auto& r : owner.reports)
        if (r.msg == WM_HTTPFILE_PROGRESS) {
            EXPECT_GT(r.lParam, last);
            last = int(r.lParam);
        }
    EXPECT_EQ(last, 100);
    EXPECT_GT(owner.count(WM_HTTPFILE_SPEED), 0);
    EXPECT_TRUE(download.GetSpeedText().startsWith(QStringLiteral("速度：")));
    EXPECT_TRUE(download.GetSpeedText().contains(QStringLiteral("/s     进度：")))
        << download.GetSpeedText().toStdString();
    EXPECT_TRUE(download.GetSpeedText().endsWith(QStringLiteral("/1.00MB")));
    EXPECT_EQ(download.GetMode(), 0);
}

// The body is taken in pieces of 65536 bytes, as an upload sends them: each piece is one step of
// the progress, however the server cut the body up.
TEST(HttpFlieThreadDownload, ProgressStepsArePiecesOf64KiB) {
    FakeWebServer server;
    const std::string body = bytesOf(300000);
    server.onGet("/f", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, std::min<size_t>(length, 5000));
                                 });
    });
    QTemporaryDir dir;
    HttpRecorder owner;
    CHttpFlieThread download;
    prepareDownload(download, server.url(QStringLiteral("/f")), dir.filePath(QStringLiteral("f")), 300000, owner);
    ASSERT_EQ(download.Download({}), 1);
    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    EXPECT_EQ(percentsOf(owner), (std::vector<intptr_t>{21, 43, 65, 87, 100}));
    QFile f(dir.filePath(QStringLiteral("f")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == QByteArray::fromStdString(body));
}

TEST(HttpFlieThreadSpeed, NoTextWithinTheFirstSecond) {
    FakeWebServer server;
    replyToPosts(server, "/up", "+OK 1");
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f"), QByteArray(300000, 'a'));
    HttpRecorder owner;
    CHttpFlieThread upload;
    upload.SetClock([] { return qint64(50); });
    upload.SetUrl(server.url(QStringLiteral("/up")), false);
    upload.SetLocalPath(path);
    upload.SetTotalSize(300000);
    upload.SetNotifyWindow(&owner);
    platform::sendMessage(&upload, WM_HTTPFILE_UPLOAD);
    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    EXPECT_EQ(owner.count(WM_HTTPFILE_SPEED), 0);
    EXPECT_TRUE(upload.GetSpeedText().isEmpty());
    EXPECT_EQ(upload.GetMode(), 1);
    // 300000 bytes in 65536-byte pieces: 21, 43, 65, 87, 100.
    EXPECT_EQ(percentsOf(owner), (std::vector<intptr_t>{21, 43, 65, 87, 100}));
}

// A thread that is asked to stop while the owner still holds reports ends and frees itself.
TEST(HttpFlieThreadLifecycle, UploadOnItsThreadThenStop) {
    FakeWebServer server;
    replyToPosts(server, "/up", "+OK 77");
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f"), "hello");
    HttpRecorder owner;
    auto* t = CHttpFlieThread::CreateObject();
    QPointer<QObject> alive(t);
    t->SetUrl(server.url(QStringLiteral("/up")), false);
    t->SetLocalPath(path);
    t->SetNotifyWindow(&owner);
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(waitUntil([&] { return !t->GetOfferText().isEmpty(); }));
    platform::postMessage(t, WM_HTTPFILE_UPLOAD);
    ASSERT_TRUE(waitUntil([&] { return owner.count(WM_HTTPFILE_DONE) == 1; }));
    EXPECT_EQ(owner.find(WM_HTTPFILE_DONE)->result.attachmentId, 77);
    EXPECT_EQ(t->GetAttachmentId(), 77);
    platform::postMessage(t, WM_THREAD_STOP);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
}

// On its thread, a transfer that breaks off before any reply still ends for its owner: a failed
// WM_HTTPFILE_DONE with the reason, so that the owner's block does not show it running for good.
// A cancelled transfer or a refusal reports nothing.
TEST(HttpFlieThreadLifecycle, BreakOffsOnTheThreadEndAsFailedButCancelsAndRefusalsStaySilent) {
    quint16 gone;
    {
        FakeWebServer closed;
        gone = closed.port();
    }
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(gone);
    QTemporaryDir dir;
    const QString source = writeFile(dir, QStringLiteral("f"), "hello");
    struct Case {
        const char* name;
        uint32_t message;
        int cancel;
        int reject;
        QString localPath;
        int expectedDone;
    };
    const Case cases[] = {
        {"upload refused", WM_HTTPFILE_UPLOAD, 0, 0, source, 1},
        {"upload of a missing file", WM_HTTPFILE_UPLOAD, 0, 0, dir.filePath(QStringLiteral("missing")), 1},
        {"upload cancelled", WM_HTTPFILE_UPLOAD, 1, 0, source, 0},
        {"download refused", WM_HTTPFILE_DOWNLOAD, 0, 0, dir.filePath(QStringLiteral("d")), 1},
        {"download cancelled", WM_HTTPFILE_DOWNLOAD, 1, 0, dir.filePath(QStringLiteral("d")), 0},
        {"refusal", WM_HTTPFILE_DOWNLOAD, 0, 1, dir.filePath(QStringLiteral("d")), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRecorder owner;
        auto* t = CHttpFlieThread::CreateObject();
        QPointer<QObject> alive(t);
        t->SetUrl(nowhere + QStringLiteral("/vantrel/api/upload"), false);
        t->SetLocalPath(c.localPath);
        t->SetAttachmentId(5);
        t->SetTotalSize(5);
        t->SetSlot(4);
        t->SetCancel(c.cancel);
        t->SetReject(c.reject);
        t->SetNotifyWindow(&owner);
        ASSERT_TRUE(t->Start());
        platform::postMessage(t, c.message, 0, 0, platform::makePayload(OaServerAddress{nowhere}));
        platform::postMessage(t, WM_THREAD_STOP);
        ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }, 10000));
        QCoreApplication::processEvents();
        ASSERT_EQ(owner.count(WM_HTTPFILE_DONE), c.expectedDone);
        if (c.expectedDone) {
            const auto* done = owner.find(WM_HTTPFILE_DONE);
            EXPECT_EQ(done->slot, 4u);
            EXPECT_EQ(done->lParam, 0);
            ASSERT_TRUE(done->hasResult);
            EXPECT_FALSE(done->result.reply.isEmpty());
        }
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("d"))));
    }
}
