// The extension's upload thread on its own: how a list splits, what the owner hears when a batch
// ends, and that a list coming after that end is refused so that it can go to a new thread.

#include "app/upload_thread.h"
#include "core/view_messages.h"
#include "support/fake_web_server.h"
#include "support/request_gate.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

using testsupport::Gate;
using testsupport::GateOpener;

namespace {

// The owner window: keeps what WM_UPLOAD_DONE brought.
class UploadOwner : public platform::MessageObject {
public:
    std::optional<UploadDoneReport> report;
    // Taken from the message's lParam; it tells the owner which upload thread has ended.
    uint64_t serial = 0;

protected:
    // The report is copied, since the message does not outlast the call; other messages are just
    // answered with 1.
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_UPLOAD_DONE) {
            if (const UploadDoneReport* r = message.valueAs<UploadDoneReport>())
                report = *r;
            serial = uint64_t(message.lParam);
        }
        return 1;
    }
};

} // namespace

// A path counts only once a bar ends it, and empty pieces are dropped: "/a||/b|tail" gives /a and
// /b, while "tail" is left out.
TEST(UploadThread, ListSplitsIntoItsTerminatedPaths) {
    const struct {
        const char* list;
        QStringList paths;
    } cases[] = {
        {"/a|/b c|", {"/a", "/b c"}}, {"/only/without/bar", {}}, {"|", {}}, {"/a||/b|tail", {"/a", "/b"}}, {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(SplitUploadList(QString::fromUtf8(c.list)), c.paths);
    }
    // The name is what follows the last slash or backslash, with a full-width comma behind it for
    // joining names in a text. Without a separator the result is empty, not the whole string.
    EXPECT_EQ(UploadedFileName(QStringLiteral("/home/u/报告.doc")), QString::fromUtf8("报告.doc，"));
    EXPECT_EQ(UploadedFileName(QStringLiteral("C:\\d\\x.txt")), QString::fromUtf8("x.txt，"));
    EXPECT_EQ(UploadedFileName(QStringLiteral("bare")), QString());
}

TEST(UploadThread, BatchReportsItsEndAndRefusesLaterLists) {
    testsupport::FakeWebServer server;
    server.onPost("/general/file_folder/upload.php", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("+OK", "text/plain");
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.txt"));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("content");
    f.close();
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();

    // One list with the two texts its report must hold; an empty text means that there is nothing
    // to show for that side.
    struct Case {
        const char* name;
        QString list;
        QString success;
        QString failure;
    } cases[] = {
        // Nothing to send still ends the batch, without a box.
        {"bars only", QStringLiteral("|"), {}, {}},
        {"no bar", good, {}, {}},
        {"sent, empty and missing", good + "|" + empty + "|" + dir.filePath("missing.txt") + "|",
         QString::fromUtf8("文件[good.txt]上传成功"),
         // The fixed text blames php; each file's own reason follows it.
         QString::fromUtf8("文件[empty.txt，missing.txt]上传未成功！ 禁止上传后缀名为[php]的文件\n"
                           "empty.txt：文件为空\nmissing.txt：无法读取该文件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner and link for each case, because a thread whose batch has ended takes no
        // further list. The owner comes first so that it outlives the link.
        UploadOwner owner;
        UploadThreadWorkerLink link(OaServerAddress{server.baseUrl()}, dir.path() + QLatin1Char('/'));
        link.SetOwner(&owner);
        // Accepted even when the list yields no path; such a batch still starts and reports its
        // end.
        ASSERT_TRUE(link.AddFiles(c.list));
        link.Resume();
        link.PostThreadMessage(WM_UPLOAD_START);
        ASSERT_TRUE(testsupport::waitUntil([&] { return owner.report.has_value(); }, 15000));
        // The number in the message must be that of this link, so that an owner can match a report
        // to its thread.
        EXPECT_EQ(owner.serial, link.Serial());
        EXPECT_EQ(owner.report->successText, c.success);
        EXPECT_EQ(owner.report->failureText, c.failure);
        // The batch is over: this list must go to a new thread.
        EXPECT_FALSE(link.AddFiles(good + "|"));
        link.Shutdown(5000);
    }
    // Counted over all three cases: only good.txt in the last one was sent. The empty and the
    // missing file fail before a request is made, and the lists refused after the end send
    // nothing.
    EXPECT_EQ(server.countFor("/general/file_folder/upload.php"), 1);
}

TEST(UploadThread, ShutdownStopsATransferThatWaitsForTheServer) {
    testsupport::FakeWebServer server;
    GateOpener opener;
    std::shared_ptr<Gate> gate = opener.gate;
    // The handler holds its own reference to the gate, so the gate exists for as long as the
    // handler may wait on it.
    server.onPost("/general/file_folder/upload.php", [gate](const httplib::Request&, httplib::Response& response) {
        // Counted before the wait, so the test knows that the request has reached the server and
        // hangs there.
        ++gate->arrived;
        gate->opened.wait();
        response.set_content("+OK", "text/plain");
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("slow.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("content");
    f.close();

    // Lives outside the block, because the report is looked for after the link has been destroyed.
    UploadOwner owner;
    {
        UploadThreadWorkerLink link(OaServerAddress{server.baseUrl()}, dir.path() + QLatin1Char('/'));
        link.SetOwner(&owner);
        link.AddFiles(path + QLatin1Char('|'));
        link.Resume();
        link.PostThreadMessage(WM_UPLOAD_START);
        ASSERT_TRUE(testsupport::waitUntil([&] { return gate->arrived.load() == 1; }, 15000));
        // The gate has not been opened by the test at this point, so the thread can end only by
        // giving up the transfer, not by getting its reply.
        link.Shutdown(30000);
    }
    // The thread ended without the reply, and said so.
    ASSERT_TRUE(testsupport::waitUntil([&] { return owner.report.has_value(); }));
    // Only the start is compared: the file must count as failed and have a reason line, but the
    // wording of the reason is left open.
    EXPECT_TRUE(owner.report->failureText.startsWith(
        QString::fromUtf8("文件[slow.txt]上传未成功！ 禁止上传后缀名为[php]的文件\nslow.txt：")))
        << owner.report->failureText.toStdString();
}
