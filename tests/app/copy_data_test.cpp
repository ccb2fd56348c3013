/*
 * Drives CopyDataProtocol over real local sockets and checks what it makes of texts of the form
 * number, underscore, rest. A query is answered on the endpoint whose title it names, and a list
 * of paths goes to an upload worker. The fixture listens under the client's title and under an
 * asker's title in one temporary folder; send() finds the client by title, posts a frame and waits
 * for its result. The protocol reaches user data, outgoing frames and workers through Host, so
 * replies end up in m_replies and worker calls in UploadLog. A worker is kept until OnUploadDone()
 * is called, which the tests do themselves.
 */
#include "app/copy_data.h"

#include "core/app_messages.h"
#include "platform/local_endpoint.h"
#include "support/wait.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kClientTitle = QString::fromUtf16(kMainWindowText);
// The space and the Chinese characters make sure a title survives both the trip inside the query
// text and the search for its endpoint.
const QString kAskerTitle = QStringLiteral("VantrelExt asker 询问");

// Everything done to the upload workers, in order, across all of them.
struct UploadLog {
    // Also gives each worker its number in the log. It counts only workers really made, so a
    // refused one uses up no number.
    int created = 0;
    bool failNext = false;
    QStringList calls;
};

// Does no uploading: it writes each call into the shared log. The log belongs to Host, so the
// entries remain after the protocol has let the worker go.
class FakeUploadThread final : public UploadThreadLink {
public:
    FakeUploadThread(UploadLog* log, int number) : m_log(log), m_number(number) {}
    void SetOwner(QObject* owner) override { note(QStringLiteral("owner %1").arg(owner ? owner->objectName() : "-")); }
    bool AddFiles(const QString& list) override {
        note(QStringLiteral("add ") + list);
        return true;
    }
    void Resume() override { note(QStringLiteral("resume")); }
    void PostThreadMessage(uint32_t msg) override { note(QStringLiteral("post %1").arg(msg)); }

private:
    // Puts the worker's number in front, as in "#2 resume", so that one list shows both the order
    // of the calls and which worker got them.
    void note(const QString& what) { m_log->calls << QStringLiteral("#%1 ").arg(m_number) + what; }
    UploadLog* m_log;
    int m_number;
};

class Host final : public CopyDataHost {
public:
    int ViewingUserId() const override { return uid; }
    int ViewingUserOnline() const override { return online; }
    QString ViewingUserName() const override { return name; }
    QString DataFolder() const override { return dataFolder; }
    bool SendCopyData(const QString& title, uint32_t dwData, const QString& text) override {
        // Sends into the folder where the fixture's asker listens, so a reply finds it there and
        // cannot reach endpoints published elsewhere.
        return SendCopyDataToEndpoint(title, dwData, text, endpointFolder);
    }
    std::unique_ptr<UploadThreadLink> CreateUploadThread() override {
        // The refusal works once and clears itself, so the request after it succeeds without help
        // from the test.
        if (uploads.failNext) {
            uploads.failNext = false;
            return nullptr;
        }
        return std::make_unique<FakeUploadThread>(&uploads, ++uploads.created);
    }
    QObject* UploadOwner() override { return &owner; }

    int uid = 7;
    int online = 1;
    // The underscore inside the name is deliberate, since the reply uses the same character
    // between its fields.
    QString name = QStringLiteral("张_三");
    QString dataFolder;
    QString endpointFolder;
    UploadLog uploads;
    QObject owner;
};

struct Frame {
    uint32_t dwData;
    QString text;
};

// The client's endpoint feeding the protocol, and an asking extension's endpoint, on real sockets.
class CopyDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Ends with a slash because paths are formed by appending to it directly, as in
        // "Cache/7/". Both folders have to be set before listening starts, which already uses the
        // endpoint folder.
        m_host.dataFolder = m_dir.path() + QStringLiteral("/data/");
        m_host.endpointFolder = m_dir.path() + QStringLiteral("/run");
        m_host.owner.setObjectName(QStringLiteral("main"));
        ASSERT_TRUE(m_protocol.StartListening(kClientTitle, m_host.endpointFolder));
        ASSERT_TRUE(m_asker.Listen(kAskerTitle, m_host.endpointFolder));
    }

    // Sends text as the extension does, to the endpoint that published the client's title.
    void send(const QString& text) {
        const QString endpoint = platform::FindLocalEndpoint(kClientTitle, m_host.endpointFolder);
        ASSERT_FALSE(endpoint.isEmpty());
        bool done = false;
        std::optional<uint32_t> result;
        platform::PostLocalFrame(endpoint, 0, text, [&](std::optional<uint32_t> r) {
            result = r;
            done = true;
        });
        // Once the result is in, the text has been handled, so the worker calls can be checked at
        // once. A reply to the asker is a frame of its own and has to be waited for separately.
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        // Handled, with the default result.
        EXPECT_EQ(result, std::optional<uint32_t>(0));
    }

    QTemporaryDir m_dir;
    // The order of these members matters: the protocol keeps a pointer to the host, and the
    // asker's callback writes into m_replies, so each is declared after what it uses and is
    // destroyed before it.
    Host m_host;
    CopyDataProtocol m_protocol{&m_host};
    std::vector<Frame> m_replies;
    platform::LocalEndpointServer m_asker{[this](uint32_t dwData, const QString& text) {
        m_replies.push_back({dwData, text});
        return 1u;
    }};
};

} // namespace

TEST_F(CopyDataTest, QueryIsAnsweredToTheAskersEndpointWithTheUserAndAvatar) {
    const QString userFolder = m_host.dataFolder + QStringLiteral("Cache/7/");
    ASSERT_TRUE(QDir().mkpath(userFolder));
    // Neither square nor near the target size, so the 34 by 34 check shows that the picture was
    // really scaled, without keeping its proportions.
    QImage avatar(100, 80, QImage::Format_RGB32);
    avatar.fill(QColor(30, 120, 200));
    ASSERT_TRUE(avatar.save(userFolder + QStringLiteral("me.png")));
    QFile ini(userFolder + QStringLiteral("setting.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The entry holds a bare file name, which is looked up in the user's own cache folder.
    ini.write("[Setting]\r\nAvatar=me.png\r\n");
    ini.close();

    // What follows "0_" is the title to answer to, not the name of a user.
    send(QStringLiteral("0_") + kAskerTitle);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_replies.empty(); }));
    // The small picture is written beside the avatar under a name built from it: me.png gives
    // meSize34x34.bmp.
    const QString thumb = userFolder + QStringLiteral("meSize34x34.bmp");
    EXPECT_EQ(m_replies[0].dwData, 2u);
    // The name keeps its own "_"; the extension splits the first two fields only.
    EXPECT_EQ(m_replies[0].text, QStringLiteral("7_1_张_三_") + thumb);
    EXPECT_EQ(QImage(thumb).size(), QSize(34, 34));
}

TEST_F(CopyDataTest, QueryWithoutAvatarRepliesAnEmptyPathAndAnUnknownAskerGetsNothing) {
    m_host.online = 0;
    // This query is handled with the normal result even though nobody owns the title. As it is
    // sent first, the single reply counted below has to belong to the second query.
    send(QStringLiteral("0_nobody has this title"));
    send(QStringLiteral("0_") + kAskerTitle);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_replies.empty(); }));
    ASSERT_EQ(m_replies.size(), 1u);
    // The last underscore stays although the path after it is empty, so the number of separators
    // does not depend on the avatar.
    EXPECT_EQ(m_replies[0].text, QStringLiteral("7_0_张_三_"));
    // The test did not make this folder: answering the query did, even with no avatar to shrink.
    EXPECT_TRUE(QDir(m_host.dataFolder + QStringLiteral("Cache/7")).exists());
}

TEST_F(CopyDataTest, PathListsFeedOneUploadThreadUntilItIsDone) {
    send(QStringLiteral("1_/home/u/a b.txt|/home/u/c_d.doc|"));
    // The first worker is still held, so this list joins it instead of starting a second one.
    send(QStringLiteral("1_/home/u/e.xls|"));
    EXPECT_TRUE(m_protocol.IsUploading());
    EXPECT_EQ(m_protocol.OnUploadDone(), 1);
    EXPECT_FALSE(m_protocol.IsUploading());
    EXPECT_EQ(m_protocol.OnUploadDone(), 1); // a late second report finds no thread
    send(QStringLiteral("1_/home/u/f|"));

    EXPECT_EQ(m_host.uploads.created, 2);
    // A new worker gets its owner and files before it is resumed, so it never runs without work.
    // One that is already running gets the files and then a different message, with no second
    // resume. After the done report the next list starts worker #2.
    EXPECT_EQ(m_host.uploads.calls, QStringList({
                                        "#1 owner main",
                                        "#1 add /home/u/a b.txt|/home/u/c_d.doc|",
                                        "#1 resume",
                                        "#1 post 32886",
                                        "#1 add /home/u/e.xls|",
                                        "#1 post 1025",
                                        "#2 owner main",
                                        "#2 add /home/u/f|",
                                        "#2 resume",
                                        "#2 post 32886",
                                    }));
}

TEST_F(CopyDataTest, ListIsDroppedWhenNoThreadCanBeMadeAndTheNextOneTriesAgain) {
    m_host.uploads.failNext = true;
    // Called directly, without the sockets, since only the handling of a refused worker matters
    // here.
    m_protocol.QueueUpload(QStringLiteral("/a|"));
    EXPECT_FALSE(m_protocol.IsUploading());
    m_protocol.QueueUpload(QStringLiteral("/b|"));
    // "/a|" is gone, not kept for later. The worker is #1 because the refused request was not
    // counted.
    EXPECT_EQ(m_host.uploads.calls, QStringList({"#1 owner main", "#1 add /b|", "#1 resume", "#1 post 32886"}));
}

TEST_F(CopyDataTest, KindIsTheLeadingNumberBeforeTheFirstUnderscore) {
    // Both "01" and "1x" read as 1 and upload, while 2 and -1 do nothing. Only the first
    // underscore splits, so "01_/a_b|" hands on "/a_b|" whole. A text without any underscore is
    // dropped before its number counts.
    struct Case {
        QString text;
        bool replies;
        QString uploaded;
    } cases[] = {
        {QStringLiteral("no underscore at all"), false, {}},
        {QString(), false, {}},
        {QStringLiteral("2_/a|"), false, {}},
        {QStringLiteral("-1_/a|"), false, {}},
        {QStringLiteral("01_/a_b|"), false, QStringLiteral("/a_b|")},
        {QStringLiteral("1x_/c|"), false, QStringLiteral("/c|")},
        // No digits read as 0: a query.
        {QStringLiteral("q_") + kAskerTitle, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        m_replies.clear();
        m_host.uploads.calls.clear();
        send(c.text);
        if (c.replies) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return !m_replies.empty(); }));
        }
        // A query goes out before the sender's result: one more round trip shows nothing else came.
        send(QStringLiteral("9_"));
        EXPECT_EQ(m_replies.size(), c.replies ? 1u : 0u);
        EXPECT_EQ(m_host.uploads.calls.filter(QStringLiteral(" add ")),
                  c.uploaded.isEmpty() ? QStringList() : QStringList{QStringLiteral("#1 add ") + c.uploaded});
        // Releases the worker, if there was one, and restarts the numbering, so each uploading
        // case gets a new worker that logs as "#1".
        m_protocol.OnUploadDone();
        m_host.uploads.created = 0;
    }
}
