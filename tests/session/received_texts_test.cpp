// What a peer's text makes the receiver fetch and keep: its pictures fetched behind it within
// their bounds, and the text acknowledged only once its row is on disk, kept once across a kill.

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/struct_msg.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "session/picture_fetcher.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace testsupport;

namespace {

using F = ConversationFixture;

QString token(const QString& id, const QString& name) {
    return QStringLiteral("[im]%1|%2[/im]").arg(id, name);
}

QString storedText(F& f, int peer = F::kAlice) {
    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(peer, &f.app->GetDatabase());
    return rows.isEmpty() ? QString() : rows.last().content;
}

int storedRows(F& f, int peer = F::kAlice) {
    return int(CQNSQLite::LoadHistory(peer, &f.app->GetDatabase()).size());
}

QList<uint32_t> acknowledged(const FakeMessagingServer& server) {
    QList<uint32_t> out;
    for (const ReceivedDatagram& d : server.receivedOfType(PT_ACK)) {
        CPackBase ack;
        if (ack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())))
            out << ack.GetValue();
    }
    return out;
}

// A picture server whose replies wait until the test lets them go.
struct HeldPictures {
    FakeWebServer web;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int waiting = 0;
    HeldPictures() {
        web.onGet("/vantrel/api/down/ID/.*", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.wait(lock, [this] { return released; });
            res.status = 200;
            res.set_content("PNGDATA", "image/png");
        });
    }
    ~HeldPictures() { release(); }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    int held() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

class TextPictures : public ::testing::Test {
protected:
    void SetUp() override {
        f.app->m_setup.m_oaServer = web.baseUrl();
        f.app->m_setup.m_fileFolder.clear(); // pictures go below the data folder
        folder = f.app->m_dataFolder + "users/200/images/";
    }
    PictureFetcher& pictures() { return f.session->Pictures(); }
    // Sends a text from the peer and waits until it is stored.
    QString receive(const QString& body, uint32_t serial, int peer = F::kAlice) {
        const int before = storedRows(f, peer);
        f.fromServer(F::text(PT_TEXT_IN, peer, F::kOwnUid, serial, body));
        EXPECT_TRUE(waitUntil([&] { return storedRows(f, peer) > before; }));
        return storedText(f, peer);
    }
    bool allEnded() {
        return waitUntil([&] { return pictures().Ended() == pictures().Started(); });
    }
    int64_t clock = 1000;
    F f;
    FakeWebServer web;
    QString folder;
};

} // namespace

TEST_F(TextPictures, APictureIsFetchedOncePerIdAndATextsPicturesBeyondItsBoundAreLinks) {
    for (int id = 1; id <= 9; ++id)
        web.serve("/vantrel/api/down/ID/" + std::to_string(id), 200, "PNG" + std::to_string(id), "image/png");
    pictures().m_limits.perText = 4;
    QString body;
    for (int i = 0; i < 5; ++i)
        body += token("1", "same.png"); // one picture named five times
    for (int id = 2; id <= 9; ++id)
        body += token(QString::number(id), QStringLiteral("p%1.png").arg(id));
    const QString stored = receive(body, 1);
    ASSERT_TRUE(allEnded());

    EXPECT_EQ(web.countFor("/vantrel/api/down/ID/1"), 1);
    // Four places in the text: the first picture's four namings; the fifth naming on is a link.
    EXPECT_EQ(stored.count(R"(<img src="INFO_MODULEFILEDIR\users\200\images\1_same.png"/>)"), 4);
    for (int id = 2; id <= 9; ++id) {
        EXPECT_EQ(web.countFor("/vantrel/api/down/ID/" + std::to_string(id)), 0) << id;
        EXPECT_TRUE(
            stored.contains(QStringLiteral("/vantrel/api/down/ID/%1\" target=\"_blank\">[图片] p%1.png</a>").arg(id)))
            << id;
    }
    EXPECT_EQ(TempProgramFolder::readFile(folder + "1_same.png"), "PNG1");

    // Named again by a later text, or after a restart: it is on disk, and not fetched again.
    receive(token("1", "same.png"), 2);
    PictureFetcher fresh([this] { return clock; }, nullptr);
    EXPECT_EQ(fresh.Place(F::kAlice, token("1", "same.png"), folder, web.baseUrl()),
              QStringLiteral(R"(<img src="%1"/>)").arg(folder + "1_same.png"));
    EXPECT_EQ(fresh.Started(), 0);
    EXPECT_EQ(pictures().Started(), 1);
    EXPECT_EQ(web.countFor("/vantrel/api/down/ID/1"), 1);
}

TEST_F(TextPictures, APeerFetchesWithinItsRequestsAndBytesPerWindowAndOthersAreNotHeld) {
    for (int id = 10; id <= 30; ++id)
        web.serve("/vantrel/api/down/ID/" + std::to_string(id), 200, std::string(100, 'x'), "image/png");
    f.session->m_steadyMs = [this] { return clock; };
    pictures().m_limits.requestsPerPeer = 3;
    pictures().m_limits.bytesPerPeer = 250;
    pictures().m_limits.windowMs = 60000;
    const auto fetched = [&](int id) { return web.countFor("/vantrel/api/down/ID/" + std::to_string(id)); };

    receive(token("10", "a.png") + token("11", "b.png"), 1);
    const QString second = receive(token("12", "c.png") + token("13", "d.png"), 2);
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(fetched(10) + fetched(11) + fetched(12), 3);
    EXPECT_EQ(fetched(13), 0) << "past the peer's requests";
    EXPECT_TRUE(second.contains("[图片] d.png</a>"));
    // Another colleague's pictures are not held by the first one's.
    receive(token("20", "e.png"), 3, F::kBob);
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(fetched(20), 1);

    // A new window: requests again, until the bytes stored pass the bound.
    clock += 60000;
    receive(token("14", "f.png") + token("15", "g.png"), 4);
    ASSERT_TRUE(allEnded());
    receive(token("16", "h.png"), 5);
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(fetched(14) + fetched(15) + fetched(16), 3);
    const QString pastBytes = receive(token("17", "i.png"), 6);
    EXPECT_EQ(fetched(17), 0) << "past the peer's bytes";
    EXPECT_TRUE(pastBytes.contains("[图片] i.png</a>"));
}

TEST_F(TextPictures, APictureIsKeptUnderItsIdAndPlainNameInsideThePicturesFolder) {
    web.onGet("/vantrel/api/down/ID/.*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content("PNG", "image/png");
    });
    const struct {
        QString id, name, file;
    } cases[] = {
        {"41", "..%2F..%2Fevil.png", "41_evil.png"},
        {"42", "%2Fetc%2Fpasswd", "42_passwd"},
        {"43", "a%5C..%5Cb.png", "43_b.png"},
        {"../../44", "x.png", "______44_x.png"},
        {"45", QString(300, QLatin1Char('n')) + ".png", "45_" + QString(76, QLatin1Char('n')) + ".png"},
    };
    QString body;
    for (const auto& c : cases)
        body += token(c.id, c.name);
    receive(body + token("46", ".."), 1);
    ASSERT_TRUE(allEnded());
    for (const auto& c : cases)
        EXPECT_TRUE(QFileInfo(folder + c.file).isFile()) << c.file.toStdString();
    // Nothing was written anywhere else below the data folder.
    QDirIterator it(f.app->m_dataFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/users/")) {
            EXPECT_EQ(QFileInfo(path).absolutePath() + "/", folder) << path.toStdString();
        }
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), int(std::size(cases)));
}

// The text is shown, stored and acknowledged while its pictures are still on their way.
TEST(TextPicturesHeld, TheTextIsStoredAndAcknowledgedBeforeItsPicturesArrive) {
    F f;
    HeldPictures held;
    f.app->m_setup.m_oaServer = held.web.baseUrl();
    f.app->m_setup.m_fileFolder.clear();
    QString body = "look";
    for (int id = 1; id <= 3; ++id)
        body += token(QString::number(id), "p.png");
    f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, 5, body));
    ASSERT_TRUE(waitUntil([&] { return acknowledged(f.server).contains(5); }));
    ASSERT_TRUE(waitUntil([&] { return held.held() >= 1; }));
    EXPECT_EQ(storedRows(f), 1);
    EXPECT_TRUE(storedText(f).contains(R"(images\2_p.png"/>)"));
    EXPECT_EQ(f.app->m_notices.PendingEvents().size(), 1);
    const QString folder = f.app->m_dataFolder + "users/200/images/";
    EXPECT_FALSE(QFileInfo(folder + "1_p.png").exists());

    held.release();
    ASSERT_TRUE(waitUntil([&] { return f.session->Pictures().Ended() == 3; }));
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(TempProgramFolder::readFile(folder + QString::number(id) + "_p.png"), "PNGDATA");
}

// --- acknowledged once kept ---------------------------------------------------------------------

namespace {

QString burstText(int i) {
    return QStringLiteral("numbered [%1]").arg(i);
}

// What a receiver killed at that moment leaves: its database file as it is on disk, and the
// texts it acknowledged. Taken under a read lock, so that no commit falls in between.
struct Killed {
    QByteArray database;
    QList<uint32_t> acknowledged;
};

Killed kill(F& f) {
    // An acknowledgement still on its way counts as not sent: its text is sent again.
    Killed killed;
    killed.database = f.databaseAsKilled([&] { killed.acknowledged = acknowledged(f.server); });
    return killed;
}

} // namespace

// The receiver is killed at several moments of a burst and started again; the server sends again
// every text it has no acknowledgement of (and, to be hard on it, the acknowledged ones too). The
// kill is simulated: the database file and the acknowledgements are taken as they are at that
// moment, and a new client starts on that file.
TEST(TextsKept, EveryTextOfABurstIsInTheHistoryOnceWhereverTheReceiverWasKilled) {
    constexpr int kTexts = 40;
    const struct {
        const char* moment;
        int received;   // texts the client took before the kill
        bool letCommit; // whether the writer committed them (without the acknowledgements leaving)
        int acks;       // when the writer goes its way: the acknowledgements that left before the kill
    } moments[] = {
        {"before any write", 15, false, -1},
        {"between the write and the acknowledgement", 15, true, -1},
        {"in the middle of the burst", 30, false, 10},
        {"after the burst", kTexts, false, kTexts},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.moment);
        Killed killed;
        {
            F f;
            const bool settle = m.acks >= 0;
            HistoryWriter& writer = f.app->UserDb().Writer();
            if (!settle) {
                ASSERT_TRUE(writer.Flush()); // nothing gathering that would take the texts with it
                writer.SetGatherTime(std::chrono::milliseconds(60000));
            }
            const uint64_t queuedBefore = writer.Queued();
            for (int i = 1; i <= m.received; ++i)
                f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, uint32_t(i), burstText(i)));
            if (settle) {
                ASSERT_TRUE(waitUntil([&] { return acknowledged(f.server).size() >= m.acks; }));
            } else {
                ASSERT_TRUE(waitUntil([&] { return writer.Queued() - queuedBefore == uint64_t(m.received); }));
                // Committed on the writer's thread while the UI thread waits here: the reports
                // that would acknowledge them are not taken before the kill.
                if (m.letCommit) {
                    ASSERT_TRUE(writer.Flush());
                }
            }
            killed = kill(f);
            if (!settle) {
                EXPECT_TRUE(killed.acknowledged.isEmpty());
            }
            f.session.reset(); // what it would still acknowledge goes with it
        }

        F f;
        f.startOnDatabase(killed.database);
        const QString path = f.app->GetUserDatabasePath(F::kOwnUid);
        for (int i = 1; i <= kTexts; ++i)
            f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, uint32_t(i), burstText(i)));
        ASSERT_TRUE(waitUntil(
            [&] {
                const QList<uint32_t> acks = acknowledged(f.server);
                return QSet<uint32_t>(acks.begin(), acks.end()).size() == kTexts;
            },
            20000));
        QMap<QString, int> seen;
        for (const QNHistoryRow& row : CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()))
            for (int i = 1; i <= kTexts; ++i)
                if (row.content.contains(burstText(i)))
                    ++seen[burstText(i)];
        for (int i = 1; i <= kTexts; ++i)
            EXPECT_EQ(seen.value(burstText(i)), 1) << burstText(i).toStdString();
        // Kept before the kill: known again, not shown again.
        int shown = 0;
        for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
            shown += e.peer == F::kAlice && e.kind == STRUCT_MSG::KindText;
        int keptBefore = 0;
        {
            CppSQLite3DB snapshot;
            const QString copy = path + ".killed";
            QFile::remove(copy);
            QFile out(copy);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(killed.database);
            out.close();
            snapshot.Open(copy.toUtf8());
            const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(F::kAlice, &snapshot);
            keptBefore = int(rows.size());
            // Nothing was acknowledged that was not on disk.
            for (const uint32_t serial : killed.acknowledged)
                EXPECT_TRUE(
                    std::any_of(rows.begin(), rows.end(),
                                [&](const QNHistoryRow& r) { return r.content.contains(burstText(int(serial))); }))
                    << "acknowledged, not kept: " << serial;
        }
        EXPECT_EQ(shown, kTexts - keptBefore);
    }
}
