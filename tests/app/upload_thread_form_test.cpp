// What the upload thread puts on the wire, byte for byte, for each text switch and kind of path;
// a file another program writes goes from a copy; the server's refusal is told with its reason;
// and a list handed over just as a batch ends is uploaded exactly once.

#include "core/app_messages.h"
#include "core/qn_utility_http.h"
#include "core/view_messages.h"
#include "app/upload_thread.h"
#include "support/fake_web_server.h"
#include "support/raw_capture.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using testsupport::RawCapture;
using testsupport::waitUntil;

namespace {

// The boundary as the Content-Type header declares it. In the body each delimiter puts two more
// hyphens in front of it, and the closing one adds two behind as well. Whole bodies are compared,
// so the sender must use exactly this text.
const std::string kBoundary = "----------------------------------------adf70as00sd0fsf";

// The owner window: keeps the report and the thread it was handled on.
class Owner : public platform::MessageObject {
public:
    // Stays empty until a report has come, so that a wait can tell a report with empty texts from
    // no report at all.
    std::optional<UploadDoneReport> report;
    QThread* handledOn = nullptr;

protected:
    // Copies the report out of the message, so that a test can read it after the message is gone.
    // The thread is noted for WM_UPLOAD_DONE even if the message holds no report.
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_UPLOAD_DONE) {
            if (const UploadDoneReport* r = message.valueAs<UploadDoneReport>())
                report = *r;
            handledOn = QThread::currentThread();
        }
        return 1;
    }
};

// Creates or truncates the file and hands the path back, so that a call can stand where the path
// is needed. The QFile closes on return, which puts the bytes on disk before the upload opens the
// file.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Uploads one list through a new thread and waits for its report.
UploadDoneReport uploadList(const OaServerAddress& server, const QString& dataFolder, const QString& list,
                            CUploadThread::LockCheck lockCheck = nullptr, Owner* owner = nullptr) {
    // Declared before the link, so it is destroyed after it and the thread never has an owner that
    // is already gone. A caller passes its own owner to look at more than the report.
    Owner local;
    Owner& o = owner ? *owner : local;
    UploadThreadWorkerLink link(server, dataFolder);
    link.SetOwner(&o);
    // Without a check from the caller the thread keeps the one it has.
    if (lockCheck)
        link.SetLockCheck(std::move(lockCheck));
    // The list goes in before the thread is resumed and told to start, so the batch finds it at
    // its first look.
    EXPECT_TRUE(link.AddFiles(list));
    link.Resume();
    link.PostThreadMessage(WM_UPLOAD_START);
    EXPECT_TRUE(waitUntil([&] { return o.report.has_value(); }, 20000));
    link.Shutdown(5000);
    // After a timeout the expectation above has already failed; the empty report lets the caller
    // run on instead of reading an empty optional.
    return o.report.value_or(UploadDoneReport{});
}

// Builds the two parts of the form by hand: the file, then a field "upload" with the value OK. The
// CRLF after the content belongs to the delimiter, not to the file, so content that itself ends in
// CRLF is followed by a second one. The path must come already encoded and escaped, since it is
// put in as it is.
std::string expectedBody(const std::string& pathBytes, const std::string& content) {
    return "--" + kBoundary + "\r\n" + "Content-Disposition: form-data; name=\"ATTACHMENT\"; filename=\"" + pathBytes +
           "\"\r\n" + "Content-Type: multipart/form-data\r\n" + "\r\n" + content + "\r\n--" + kBoundary + "\r\n" +
           "Content-Disposition: form-data; name=\"upload\"\r\n" + "\r\n" + "OK\r\n" + "--" + kBoundary + "--\r\n";
}

} // namespace

TEST(UploadThreadForm, BodiesAreByteExactForEachSwitchAndPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    // The form carries the whole path as the file name, so the folder's bytes stand before each
    // case's sentName.
    const std::string folder = dir.path().toStdString() + "/sub/";
    const struct {
        const char* name;
        // Picks the encoding of the path: 报 is the three bytes e6 8a a5 with the switch on and the
        // two bytes b1 a8 with it off. Plain ASCII names come out the same both ways.
        int utf8;
        QString fileName;
        std::string sentName; // the file name's bytes in the form
    } cases[] = {
        {"plain name, UTF-8 on", 1, "a b.txt", "a b.txt"},
        {"plain name, UTF-8 off", 0, "a b.txt", "a b.txt"},
        {"Chinese name, UTF-8 on", 1, QString::fromUtf8("报告.txt"), "\xe6\x8a\xa5\xe5\x91\x8a.txt"},
        {"Chinese name, UTF-8 off (GB18030)", 0, QString::fromUtf8("报告.txt"), "\xb1\xa8\xb8\xe6.txt"},
        {"quote, CR and LF escaped", 1, QString::fromUtf8("q\"r\rn\n.txt"), "q%22r%0Dn%0A.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is given because the content holds a zero byte: 4 + 1 + 6 + 2 = 13. Without
        // it the string would end after "file", and a sender that cuts at the zero would go
        // unnoticed.
        const std::string content("file\0-bytes\r\n", 13);
        const QString path = writeFile(dir.path() + "/sub/" + c.fileName, QByteArray::fromStdString(content));
        RawCapture server("+OK");
        // The bar ends the path; a path without one is not taken from the list.
        const UploadDoneReport report = uploadList({server.url(""), c.utf8 != 0}, dir.path() + "/", path + "|");
        const std::string expected = expectedBody(folder + c.sentName, content);
        EXPECT_EQ(server.body(), expected);
        const std::string head = server.head();
        // rfind with position 0 can match only at the very start, so this checks that the head
        // begins with the request line.
        EXPECT_EQ(head.rfind("POST /general/file_folder/upload.php HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n"), std::string::npos);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size())), std::string::npos);
        // The owner's text names the bare file, without its folder and without the form's escapes:
        // the quote, CR and LF appear here as they are in the name.
        EXPECT_EQ(report.successText, QString::fromUtf8("文件[%1]上传成功").arg(QString(c.fileName)));
        QFile::remove(path);
    }
}

TEST(UploadThreadForm, FileAnotherProgramWritesGoesFromATimeStampedCopy) {
    QTemporaryDir dir;
    const QString data = dir.path() + "/data/";
    QDir().mkpath(data);
    const QString path = writeFile(dir.path() + "/held.txt", "held content");
    RawCapture server("+OK");
    QStringList asked;
    // The comma operator notes the path first and then returns true, which means held.
    uploadList({server.url("")}, data, path + "|", [&](const QString& p) { return asked << p, true; });
    // One entry: the check is asked once, and about the original path, not the copy.
    EXPECT_EQ(asked, QStringList{path});
    const std::string body = server.body();
    // The data folder is escaped because a temporary path may hold characters that mean something
    // in a pattern. The digits differ from run to run, so the copy's path is read from the body
    // and then used to build the expected one.
    const QRegularExpression copy(QRegularExpression::escape(data) + "temp/([0-9]{14,})/held\\.txt");
    const QRegularExpressionMatch m = copy.match(QString::fromStdString(body));
    ASSERT_TRUE(m.hasMatch()) << body;
    EXPECT_EQ(body, expectedBody(m.captured(0).toStdString(), "held content"));
    // The copy is still there after the batch has ended and the thread was shut down.
    QFile sent(m.captured(0));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), "held content");
}

TEST(UploadThreadForm, AWriteLockOnTheFileCountsAsHeld) {
    QTemporaryDir dir;
    const QString path = writeFile(dir.path() + "/f.txt", "x");
    EXPECT_FALSE(CUploadThread::HeldByAnotherProcess(path));
    // A lock of its own open file, as another program's would be.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed start and length make the lock cover the whole file, and F_OFD_SETLK requires l_pid
    // to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open file description lock belongs to this open file, not to the process, so it conflicts
    // with another open of the file even within this test. A classic F_SETLK lock would not
    // conflict with its own process.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_TRUE(CUploadThread::HeldByAnotherProcess(path));
    ::close(fd);
    // Closing the only descriptor released the lock. A file that does not exist counts as not held
    // either.
    EXPECT_FALSE(CUploadThread::HeldByAnotherProcess(path));
    EXPECT_FALSE(CUploadThread::HeldByAnotherProcess(dir.path() + "/missing"));
}

TEST(UploadThreadForm, RefusalIsToldWithTheServersReasonOnTheUiThread) {
    testsupport::FakeWebServer web;
    web.onPost("/general/file_folder/upload.php", [](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.get_file_value("ATTACHMENT").filename;
        // The length test keeps the subtraction from going below zero for short names.
        const bool php = name.size() > 4 && name.substr(name.size() - 4) == ".php";
        response.set_content(php ? "-ERR php files may not be uploaded" : "+OK", "text/plain");
    });
    QTemporaryDir dir;
    const QString good = writeFile(dir.path() + "/a.txt", "a");
    const QString bad = writeFile(dir.path() + "/b.php", "b");
    Owner owner;
    const UploadDoneReport report =
        uploadList({web.baseUrl()}, dir.path() + "/", good + "|" + bad + "|", nullptr, &owner);
    EXPECT_EQ(report.successText, QString::fromUtf8("文件[a.txt]上传成功"));
    // The fixed sentence comes first, then a line for the refused file with the server's words
    // after the "-ERR " prefix.
    EXPECT_EQ(report.failureText, QString::fromUtf8("文件[b.php]上传未成功！ 禁止上传后缀名为[php]的文件\n"
                                                    "b.php：服务器回复：php files may not be uploaded"));
    // The boxes are the window's: its own thread gets the texts.
    EXPECT_EQ(owner.handledOn, QThread::currentThread());
}

TEST(UploadThreadForm, ListHandedOverAsTheBatchEndsIsUploadedOnce) {
    testsupport::FakeWebServer web;
    // Guards the counts, which the server's handler changes on a thread other than the test's.
    std::mutex lock;
    std::map<std::string, int> uploads;
    web.onPost("/general/file_folder/upload.php", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock);
        ++uploads[request.get_file_value("ATTACHMENT").filename];
        response.set_content("+OK", "text/plain");
    });
    QTemporaryDir dir;
    const QString first = writeFile(dir.path() + "/first.txt", "1");
    const QString late = writeFile(dir.path() + "/late.txt", "2");
    // The late list comes at one of the two moments around the end decision, many times over.
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Must equal the texts the thread passes to its end hook; with another text the hook would
        // never stop the worker and the round would time out.
        const char* moment = round % 2 ? "before the end check" : "after the end decision";
        uploads.clear();
        Owner owner, secondOwner;
        auto link = std::make_unique<UploadThreadWorkerLink>(OaServerAddress{web.baseUrl()}, dir.path() + "/");
        std::unique_ptr<UploadThreadWorkerLink> second;
        std::atomic<int> reached{0};
        std::atomic<bool> handedOver{false};
        // Runs on the worker. The count goes up only at the chosen moment, and just the first
        // arrival there waits; a later pass goes straight on.
        link->SetEndHook([&](const char* point) {
            if (std::string(point) != moment || reached++ > 0)
                return;
            // Wait, on the worker, for the window's thread to hand the list over.
            while (!handedOver)
                QThread::yieldCurrentThread();
        });
        link->SetOwner(&owner);
        ASSERT_TRUE(link->AddFiles(first + "|"));
        link->Resume();
        link->PostThreadMessage(WM_UPLOAD_START);
        // From here the worker stands in the hook until handedOver is set, so AddFiles below falls
        // exactly at the chosen moment.
        ASSERT_TRUE(waitUntil([&] { return reached.load() > 0; }, 20000));
        // As the main window does: the running thread takes it, or a new one does.
        if (!link->AddFiles(late + "|")) {
            second = std::make_unique<UploadThreadWorkerLink>(OaServerAddress{web.baseUrl()}, dir.path() + "/");
            second->SetOwner(&secondOwner);
            second->AddFiles(late + "|");
            second->Resume();
            second->PostThreadMessage(WM_UPLOAD_START);
        }
        // Set only after the late list has found its thread; releasing the worker sooner would let
        // the end decision race with AddFiles.
        handedOver = true;
        ASSERT_TRUE(waitUntil([&] { return owner.report && (!second || secondOwner.report); }, 20000));
        std::lock_guard guard(lock);
        // A lost list would lack its entry and one sent twice would count 2. The keys are whole
        // paths, as the form sends them.
        EXPECT_EQ(uploads, (std::map<std::string, int>{{first.toStdString(), 1}, {late.toStdString(), 1}}));
        // Before the check the running thread still takes the list; after the decision it refuses,
        // and a second thread is needed.
        EXPECT_EQ(second != nullptr, std::string(moment) == "after the end decision");
        // The hook refers to locals declared after the link, which are destroyed before it, so the
        // worker is stopped while they still exist.
        link->Shutdown(5000);
        if (second)
            second->Shutdown(5000);
    }
}
