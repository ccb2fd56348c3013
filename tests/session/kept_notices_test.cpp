// What the receiver keeps of the notices the server forgets once acknowledged (group and
// discussion notices, offline files): kept on disk before the acknowledgement, known again when
// sent again after a kill, offered again after a run that ended before the person saw them. And
// the texts of a chat that is not open: held in memory only as the newest few, every one shown
// once, in order, when the chat opens.

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/struct_msg.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "support/conversation_fixture.h"
#include "support/wait.h"
#include "webview/page_message_record.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>
#include <vector>

using namespace testsupport;

namespace {

using F = ConversationFixture;

constexpr int kDiscussion = 777;

enum class NoticeKind { Group, Discussion, OfflineFile };

struct NoticeKindCase {
    const char* name;
    NoticeKind kind;
    int16_t ackType;
};

const NoticeKindCase kNoticeKinds[] = {
    {"group notices", NoticeKind::Group, PT_ACK},
    {"discussion notices", NoticeKind::Discussion, PT_ACK},
    {"offline-file notices", NoticeKind::OfflineFile, PT_OFFLINE_FILE_ACK},
};

QString noticeWords(int i) {
    return QStringLiteral("notice [%1]").arg(i);
}

// The i-th notice of the kind, as the server sends it (its serial or file id is i).
QByteArray noticeFrom(NoticeKind kind, int i) {
    switch (kind) {
    case NoticeKind::Group:
        return F::text(PT_GROUP_TEXT, F::kBob, F::kGroup, uint32_t(i), noticeWords(i));
    case NoticeKind::Discussion:
        return F::text(PT_DISCUSS_TEXT, F::kBob, kDiscussion, uint32_t(i), noticeWords(i));
    case NoticeKind::OfflineFile: {
        CPackFile offer;
        offer.SetType(PT_OFFLINE_FILE);
        offer.SetFromUid(F::kAlice);
        offer.SetToUid(F::kOwnUid);
        offer.SetSendId(uint32_t(i));
        offer.SetFileName(QStringLiteral("file%1.txt").arg(i));
        offer.SetFileSize(100);
        return offer.Serialize();
    }
    }
    return {};
}

// The serials (file ids) the client acknowledged, in order.
QList<uint32_t> acknowledgedOf(const FakeMessagingServer& server, int16_t type) {
    QList<uint32_t> out;
    for (const ReceivedDatagram& d : server.receivedOfType(type)) {
        if (type == PT_OFFLINE_FILE_ACK) {
            CPackFileMessage ack;
            if (ack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())))
                out << ack.GetSendId();
        } else {
            CPackBase ack;
            if (ack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())))
                out << ack.GetValue();
        }
    }
    return out;
}

// The serials of the notices the file keeps (seen or not), each as often as it is there.
QMap<uint32_t, int> keptSerials(CppSQLite3DB& db, int kind) {
    QMap<uint32_t, int> kept;
    if (!db.HasTable(QStringLiteral("PENDING_NOTICE")))
        return kept;
    db.ExecuteRows("select SERIAL from PENDING_NOTICE where KIND=?;", {kind},
                   [&](sqlite3_stmt* s) { ++kept[uint32_t(sqlite3_column_int64(s, 0))]; });
    return kept;
}

int structKindOf(NoticeKind kind) {
    return kind == NoticeKind::Group        ? STRUCT_MSG::KindGroupText
           : kind == NoticeKind::Discussion ? STRUCT_MSG::KindDiscussText
                                      : STRUCT_MSG::KindOfflineFile;
}

// How often the person was told of the notice with that serial in this run: a group's or a
// discussion's queued notice (each counted by the unread list), an offline file offered in its chat.
int timesShown(F& f, NoticeKind kind) {
    if (kind == NoticeKind::OfflineFile) {
        RecordingChat* chat = f.chatOf(F::kAlice);
        if (!chat)
            return 0;
        int shown = 0;
        for (const QString& call : chat->callsStarting("offlineDownload:"))
            shown += !call.endsWith(":-1");
        return shown;
    }
    return int(f.session->GetUnreadIds().count(kind == NoticeKind::Group ? F::kGroup : kDiscussion));
}

// A receiver killed at that moment: its database file as it is on disk and what it acknowledged,
// taken under a read lock so that no commit falls in between.
struct KilledReceiver {
    QByteArray database;
    QList<uint32_t> acknowledged;
};

KilledReceiver killReceiver(F& f, int16_t ackType) {
    KilledReceiver killed;
    killed.database = f.databaseAsKilled([&] { killed.acknowledged = acknowledgedOf(f.server, ackType); });
    return killed;
}

} // namespace

// A burst of each kind; the receiver is killed at several moments and started on the file it
// left; the server sends every notice again. Each notice is kept once, was acknowledged only once
// kept, and the person is told of each once across the two runs' restart.
TEST(KeptNotices, EveryNoticeOfABurstIsKeptOnceAndAcknowledgedOnlyOnceKept) {
    constexpr int kNotices = 30;
    const struct {
        const char* moment;
        int received;
        bool letCommit;
        int acks; // with the writer going its way: acknowledgements that left before the kill
    } moments[] = {
        {"before any write", 10, false, -1},
        {"between the write and the acknowledgement", 10, true, -1},
        {"in the middle of the burst", 20, false, 8},
        {"after the burst", kNotices, false, kNotices},
    };
    for (const NoticeKindCase& k : kNoticeKinds) {
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(k.name) + ", killed " + m.moment);
            KilledReceiver killed;
            {
                F f;
                const bool settle = m.acks >= 0;
                HistoryWriter& writer = f.app->UserDb().Writer();
                if (!settle) {
                    ASSERT_TRUE(writer.Flush());
                    writer.SetGatherTime(std::chrono::milliseconds(60000));
                }
                const uint64_t queuedBefore = writer.Queued();
                for (int i = 1; i <= m.received; ++i)
                    f.fromServer(noticeFrom(k.kind, i));
                if (settle) {
                    ASSERT_TRUE(waitUntil([&] { return acknowledgedOf(f.server, k.ackType).size() >= m.acks; }));
                } else {
                    ASSERT_TRUE(waitUntil([&] { return writer.Queued() - queuedBefore >= uint64_t(m.received); }));
                    EXPECT_TRUE(acknowledgedOf(f.server, k.ackType).isEmpty()) << "acknowledged before kept";
                    EXPECT_EQ(timesShown(f, k.kind), 0) << "shown before kept";
                    if (m.letCommit) {
                        ASSERT_TRUE(writer.Flush());
                    }
                }
                killed = killReceiver(f, k.ackType);
                f.session.reset();
            }

            F f;
            f.startOnDatabase(killed.database);
            // Nothing was acknowledged that was not on disk.
            const QMap<uint32_t, int> keptBefore = keptSerials(f.app->GetDatabase(), structKindOf(k.kind));
            for (const uint32_t serial : killed.acknowledged)
                EXPECT_TRUE(keptBefore.contains(serial)) << "acknowledged, not kept: " << serial;

            // The new run offers what the last one kept; then the server sends everything again.
            f.session->RestoreKeptNotices();
            for (int i = 1; i <= kNotices; ++i)
                f.fromServer(noticeFrom(k.kind, i));
            ASSERT_TRUE(waitUntil(
                [&] {
                    const QList<uint32_t> acks = acknowledgedOf(f.server, k.ackType);
                    return QSet<uint32_t>(acks.begin(), acks.end()).size() == kNotices;
                },
                20000));
            f.settle();
            const QMap<uint32_t, int> kept = keptSerials(f.app->GetDatabase(), structKindOf(k.kind));
            for (int i = 1; i <= kNotices; ++i)
                EXPECT_EQ(kept.value(uint32_t(i)), 1) << i;
            EXPECT_EQ(timesShown(f, k.kind), kNotices);
        }
    }
}

// A flood from one group is counted among the unread text by text up to a bound, every text kept
// and acknowledged all the same, and another conversation's text still counts after it; the next
// start reads no more of the group's unseen notices than the bound, and still knows the others.
TEST(KeptNotices, AGroupsFloodIsCountedAmongTheUnreadUpToItsBound) {
    F f;
    constexpr int kTexts = 1010;
    for (int i = 1; i <= kTexts; ++i) {
        f.fromServer(noticeFrom(NoticeKind::Group, i));
        if (i % 25 == 0)
            f.settle(); // no more at once than a socket's buffer holds
    }
    f.fromServer(noticeFrom(NoticeKind::Discussion, 1));
    f.settle();
    const QList<uint32_t> acks = acknowledgedOf(f.server, PT_ACK);
    for (uint32_t i = 1; i <= kTexts; ++i)
        EXPECT_TRUE(acks.contains(i)) << i;
    const QList<int>& unread = f.session->GetUnreadIds();
    EXPECT_EQ(unread.count(F::kGroup), CMessage::kUnreadNoticesPerConversation);
    EXPECT_EQ(unread.count(kDiscussion), 1);
    EXPECT_EQ(unread.last(), kDiscussion);

    // The next run.
    ASSERT_TRUE(f.app->UserDb().Writer().Flush());
    const QByteArray database = f.databaseAsKilled([] {});
    F g;
    g.startOnDatabase(database);
    g.session->RestoreKeptNotices();
    g.settle();
    EXPECT_EQ(g.session->GetUnreadIds().count(F::kGroup), CMessage::kUnreadNoticesPerConversation);
    EXPECT_EQ(g.session->GetUnreadIds().count(kDiscussion), 1);
    int unseen = 0;
    g.app->GetDatabase().ExecuteRows("select count(*) from PENDING_NOTICE where KIND=? and OPENED=0;",
                                     {STRUCT_MSG::KindGroupText},
                                     [&](sqlite3_stmt* st) { unseen = sqlite3_column_int(st, 0); });
    EXPECT_EQ(unseen, CMessage::kUnreadNoticesPerConversation) << "read at the start";
    // The oldest, left unread, is still known when the server sends it again.
    g.fromServer(noticeFrom(NoticeKind::Group, 1));
    g.fromServer(noticeFrom(NoticeKind::Group, kTexts + 1));
    ASSERT_TRUE(waitUntil([&] { return acknowledgedOf(g.server, PT_ACK).contains(uint32_t(kTexts + 1)); }, 20000));
    g.settle();
    EXPECT_EQ(keptSerials(g.app->GetDatabase(), STRUCT_MSG::KindGroupText).value(1), 1);
    EXPECT_EQ(keptSerials(g.app->GetDatabase(), STRUCT_MSG::KindGroupText).size(), kTexts + 1);
}

// Seen notices are not offered again; an offline file left to the next sign-in is offered as new
// when the server offers it again.
TEST(KeptNotices, SeenNoticesStayAnsweredAndADeferredFileIsNewWhenOfferedAgain) {
    F f;
    f.fromServer(noticeFrom(NoticeKind::Group, 1));
    f.fromServer(noticeFrom(NoticeKind::OfflineFile, 5));
    f.fromServer(noticeFrom(NoticeKind::OfflineFile, 6));
    ASSERT_TRUE(waitUntil([&] { return timesShown(f, NoticeKind::OfflineFile) == 2 && timesShown(f, NoticeKind::Group) == 1; }));
    ASSERT_TRUE(f.session->OpenGroupWindow(f.app->GetGroups().FindById(F::kGroup)));
    RecordingChat* chat = f.chatOf(F::kAlice);
    ASSERT_TRUE(chat);
    // File 5 saved (seen), file 6 left to the next sign-in.
    emit chat->offlineFileAnswered(F::kAlice, 5, false);
    emit chat->offlineFileAnswered(F::kAlice, 6, true);
    f.settle();
    ASSERT_TRUE(f.app->UserDb().Writer().Flush());

    // The next run offers nothing of these.
    f.app->UserDb().Close();
    QFile left(f.app->GetUserDatabasePath(F::kOwnUid));
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    const QByteArray database = left.readAll();
    F g;
    g.startOnDatabase(database);
    g.session->RestoreKeptNotices();
    g.settle();
    EXPECT_EQ(timesShown(g, NoticeKind::Group), 0);
    EXPECT_EQ(timesShown(g, NoticeKind::OfflineFile), 0);
    // The group's notice sent again is known; the deferred file offered again is new.
    g.fromServer(noticeFrom(NoticeKind::Group, 1));
    g.fromServer(noticeFrom(NoticeKind::OfflineFile, 6));
    ASSERT_TRUE(g.waitForServer(PT_OFFLINE_FILE_ACK));
    g.settle();
    EXPECT_EQ(timesShown(g, NoticeKind::Group), 0);
    EXPECT_EQ(timesShown(g, NoticeKind::OfflineFile), 1);
}

// --- queued texts, bounded ------------------------------------------------------------------------

namespace {

QString floodedText(int i) {
    return QStringLiteral("flood [%1]").arg(i, 4, 10, QLatin1Char('0'));
}

} // namespace

// More texts than the bound for a chat that is not open, a shake among them: the queue holds the
// newest few and ranges of rows; opening the chat shows every text once, in order, the shake in
// its place.
TEST(PendingTextsBound, AFloodBeyondTheBoundIsShownOnceInOrderWhenTheChatOpens) {
    F f;
    constexpr int kTexts = 120;
    constexpr int kShakeAfter = 40;
    f.session->m_pendingTextsInMemory = 10;
    for (int i = 1; i <= kTexts; ++i) {
        f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, uint32_t(i), floodedText(i)));
        if (i == kShakeAfter) {
            CPackMessage shake;
            shake.SetType(PT_SHAKE_NOTIFY);
            shake.SetFromUid(F::kAlice);
            shake.SetToUid(F::kOwnUid);
            // Kept in order behind the texts before it.
            f.settle();
            f.fromServer(shake.Serialize());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return acknowledgedOf(f.server, PT_ACK).size() >= kTexts; }, 20000));
    f.settle();

    int held = 0, ranges = 0;
    for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents()) {
        if (e.peer != F::kAlice)
            continue;
        held += e.kind == STRUCT_MSG::KindText;
        ranges += e.kind == STRUCT_MSG::KindStoredTexts;
        if (e.kind == STRUCT_MSG::KindStoredTexts) {
            EXPECT_TRUE(e.text.isEmpty());
        }
    }
    EXPECT_EQ(held, 10);
    EXPECT_EQ(ranges, 2) << "one range before the shake, one after";
    // The sender's pop-up counts every text and holds a few.
    QPointer<CFloatWnd2> popup;
    for (const QPointer<CFloatWnd2>& p : f.app->m_notices.Reminders().Popups())
        if (p && p->m_nPeerUid == F::kAlice)
            popup = p;
    if (popup) {
        EXPECT_EQ(popup->m_nCount, kTexts + 1);
        EXPECT_LE(popup->m_events.size(), 8);
    }

    CChat* opened = f.session->OpenChatByUid(F::kAlice);
    ASSERT_TRUE(opened);
    auto* chat = static_cast<RecordingChat*>(opened);
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("received:").size() >= kTexts; }));
    f.settle();
    QStringList order;
    for (const QString& call : chat->calls)
        if (call.startsWith("received:") || call.startsWith("shake:"))
            order << call;
    ASSERT_EQ(order.size(), kTexts + 1);
    int next = 1;
    for (int at = 0; at < order.size(); ++at) {
        if (at == kShakeAfter) {
            EXPECT_TRUE(order[at].startsWith("shake:")) << order[at].toStdString();
            continue;
        }
        EXPECT_TRUE(order[at].contains(floodedText(next))) << at << ": " << order[at].toStdString();
        ++next;
    }
    EXPECT_TRUE(std::none_of(f.app->m_notices.PendingEvents().cbegin(), f.app->m_notices.PendingEvents().cend(),
                             [](const STRUCT_MSG& e) { return e.peer == F::kAlice; }));
}

// A page's messages to a chat that is not open are held as the chat's texts are: beyond the bound
// as ranges of their rows, read back in their place among the texts; a sender the directory lacks
// keeps the name the page gave it.
TEST(PendingTextsBound, APagesMessagesBeyondTheBoundAreReadBackInTheirPlaceAmongTheTexts) {
    F f;
    f.session->m_pendingTextsInMemory = 10;
    auto pageMessage = [&](int uid, int i, const QString& name) {
        PageMessageRecord r;
        r.m_id = uid;
        r.m_text1 = QStringLiteral("2026-12-12");
        r.m_text2 = QStringLiteral("10:11:12");
        r.m_text3 = floodedText(i);
        r.m_text4 = name;
        f.session->OnPageMessage(uid, &r);
    };
    int i = 0;
    for (; i < 30; ++i)
        pageMessage(F::kAlice, i + 1, QStringLiteral("Alice"));
    f.takeKept();
    for (; i < 60; ++i)
        f.fromServer(F::text(PT_TEXT_IN, F::kAlice, F::kOwnUid, uint32_t(i + 1), floodedText(i + 1)));
    ASSERT_TRUE(waitUntil([&] { return acknowledgedOf(f.server, PT_ACK).size() >= 30; }, 20000));
    f.settle();
    for (; i < 90; ++i)
        pageMessage(F::kAlice, i + 1, QStringLiteral("Alice"));
    constexpr int kStranger = 4242;
    for (int k = 1; k <= 25; ++k)
        pageMessage(kStranger, k, QStringLiteral("Carol"));
    f.takeKept();

    auto heldOf = [&](int peer, int kind) {
        QList<STRUCT_MSG> out;
        for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
            if (e.peer == peer && e.kind == kind)
                out << e;
        return out;
    };
    EXPECT_EQ(heldOf(F::kAlice, STRUCT_MSG::KindText).size(), 10);
    EXPECT_FALSE(heldOf(F::kAlice, STRUCT_MSG::KindStoredTexts).isEmpty());
    EXPECT_EQ(heldOf(kStranger, STRUCT_MSG::KindText).size(), 10);
    const QList<STRUCT_MSG> strangerRanges = heldOf(kStranger, STRUCT_MSG::KindStoredTexts);
    ASSERT_FALSE(strangerRanges.isEmpty());
    for (const STRUCT_MSG& range : strangerRanges)
        EXPECT_EQ(range.extra, QStringLiteral("Carol"));

    auto* chat = static_cast<RecordingChat*>(f.session->OpenChatByUid(F::kAlice));
    ASSERT_TRUE(chat);
    ASSERT_TRUE(waitUntil([&] { return chat->callsStarting("received:").size() >= 90; }));
    f.settle();
    const QStringList shown = chat->callsStarting("received:");
    ASSERT_EQ(shown.size(), 90);
    for (int at = 0; at < shown.size(); ++at)
        EXPECT_TRUE(shown[at].contains(floodedText(at + 1))) << at << ": " << shown[at].toStdString();
}

// --- a seeded search over kills -----------------------------------------------------------------

namespace {

// What the server hands over until it is acknowledged, of each kind at once: a peer's texts, a
// group's and a discussion's notices, offline files. Serials of a kind lie in a range of their
// own, as texts and notices share one acknowledgement.
enum class Kept { Text, Group, Discussion, OfflineFile };
constexpr uint32_t kSerialBase[] = {1000, 2000, 3000, 4000};

struct KillItem {
    Kept kind;
    uint32_t serial;
};

QByteArray datagramOf(const KillItem& item) {
    switch (item.kind) {
    case Kept::Text:
        return F::text(PT_TEXT_IN, F::kBob, F::kOwnUid, item.serial, floodedText(int(item.serial)));
    case Kept::Group:
        return noticeFrom(NoticeKind::Group, int(item.serial));
    case Kept::Discussion:
        return noticeFrom(NoticeKind::Discussion, int(item.serial));
    case Kept::OfflineFile:
        return noticeFrom(NoticeKind::OfflineFile, int(item.serial));
    }
    return {};
}

// A kill drawn from a seed: a burst of the kinds mixed, how much of it the client took, and where
// the writer stood: still gathering, committed with its reports not yet taken, or going its way
// until that many acknowledgements left.
struct KillScenario {
    uint64_t seed = 0;
    std::vector<KillItem> items;
    int received = 0;
    enum class Writer { Gathering, CommittedUnreported, Running } writer = Writer::Running;
    int acks = 0;
    std::vector<size_t> resendOrder; // the next run's server sends everything again, in this order

    static KillScenario From(uint64_t seed) {
        std::mt19937_64 random(seed);
        KillScenario s;
        s.seed = seed;
        const int count = 6 + int(random() % 19);
        uint32_t next[4] = {};
        for (int i = 0; i < count; ++i) {
            const int kind = int(random() % 4);
            s.items.push_back({Kept(kind), kSerialBase[kind] + ++next[kind]});
        }
        s.received = int(random() % uint64_t(count + 1));
        s.writer = Writer(random() % 3);
        s.acks = s.received == 0 ? 0 : int(random() % uint64_t(s.received + 1));
        for (size_t i = 0; i < s.items.size(); ++i)
            s.resendOrder.push_back(i);
        std::shuffle(s.resendOrder.begin(), s.resendOrder.end(), random);
        return s;
    }
    QString Describe() const {
        static const char* const names[] = {"text", "group", "discussion", "file"};
        static const char* const writers[] = {"gathering", "committed, unreported", "running"};
        QStringList burst;
        for (const KillItem& item : items)
            burst << QStringLiteral("%1 %2").arg(QLatin1String(names[int(item.kind)])).arg(item.serial);
        return QStringLiteral("seed %1: %2 taken of [%3], writer %4, %5 acknowledgements")
            .arg(seed)
            .arg(received)
            .arg(burst.join(QStringLiteral(", ")), QLatin1String(writers[int(writer)]))
            .arg(acks);
    }
    int CountOf(Kept kind) const {
        return int(std::count_if(items.begin(), items.end(), [&](const KillItem& i) { return i.kind == kind; }));
    }
};

QList<uint32_t> allAcknowledged(const FakeMessagingServer& server) {
    return acknowledgedOf(server, PT_ACK) + acknowledgedOf(server, PT_OFFLINE_FILE_ACK);
}

// The serials of the texts (from their words) and notices a database file keeps, each as often.
QMap<uint32_t, int> keptIn(CppSQLite3DB& db) {
    QMap<uint32_t, int> kept;
    for (const QNHistoryRow& row : CQNSQLite::LoadHistory(F::kBob, &db)) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("flood \\[(\\d+)\\]")).match(row.content);
        if (m.hasMatch())
            ++kept[m.captured(1).toUInt()];
    }
    for (const int kind : {STRUCT_MSG::KindGroupText, STRUCT_MSG::KindDiscussText, STRUCT_MSG::KindOfflineFile}) {
        const QMap<uint32_t, int> ofKind = keptSerials(db, kind);
        for (auto it = ofKind.cbegin(); it != ofKind.cend(); ++it)
            kept[it.key()] += it.value();
    }
    return kept;
}

// Runs one scenario; what breaks an invariant is reported as a failure under its description.
void runKill(const KillScenario& s) {
    SCOPED_TRACE(s.Describe().toStdString());
    KilledReceiver killed;
    {
        F f;
        HistoryWriter& writer = f.app->UserDb().Writer();
        const bool held = s.writer != KillScenario::Writer::Running;
        if (held) {
            ASSERT_TRUE(writer.Flush());
            writer.SetGatherTime(std::chrono::milliseconds(60000));
        }
        const uint64_t queuedBefore = writer.Queued();
        for (int i = 0; i < s.received; ++i)
            f.fromServer(datagramOf(s.items[size_t(i)]));
        if (held) {
            ASSERT_TRUE(waitUntil([&] { return writer.Queued() - queuedBefore >= uint64_t(s.received); }));
            if (s.writer == KillScenario::Writer::CommittedUnreported) {
                ASSERT_TRUE(writer.Flush());
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return allAcknowledged(f.server).size() >= s.acks; }));
        }
        killed.database = f.databaseAsKilled([&] { killed.acknowledged = allAcknowledged(f.server); });
        f.session.reset();
    }

    F f;
    f.startOnDatabase(killed.database);
    // What the file held as the kill left it: the new run has not touched it yet.
    const QMap<uint32_t, int> keptBefore = keptIn(f.app->GetDatabase());
    for (const uint32_t serial : killed.acknowledged)
        EXPECT_EQ(keptBefore.value(serial), 1) << "acknowledged, not kept once: " << serial;
    f.session->RestoreKeptNotices();
    for (const size_t i : s.resendOrder)
        f.fromServer(datagramOf(s.items[i]));
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<uint32_t> acks = allAcknowledged(f.server);
            return QSet<uint32_t>(acks.begin(), acks.end()).size() == qsizetype(s.items.size());
        },
        20000));
    f.settle();
    const QMap<uint32_t, int> kept = keptIn(f.app->GetDatabase());
    for (const KillItem& item : s.items)
        EXPECT_EQ(kept.value(item.serial), 1) << "kept " << kept.value(item.serial) << " times: " << item.serial;
    // Told once across the restart: a notice kept before is offered again at the start, a text
    // kept before is in the history and not shown again.
    EXPECT_EQ(timesShown(f, NoticeKind::Group), s.CountOf(Kept::Group));
    EXPECT_EQ(timesShown(f, NoticeKind::Discussion), s.CountOf(Kept::Discussion));
    EXPECT_EQ(timesShown(f, NoticeKind::OfflineFile), s.CountOf(Kept::OfflineFile));
    int textsKeptBefore = 0;
    for (const KillItem& item : s.items)
        textsKeptBefore += item.kind == Kept::Text && keptBefore.contains(item.serial);
    int textsShown = 0;
    for (const STRUCT_MSG& e : f.app->m_notices.PendingEvents())
        textsShown += e.peer == F::kBob && e.kind == STRUCT_MSG::KindText;
    EXPECT_EQ(textsShown, s.CountOf(Kept::Text) - textsKeptBefore);
}

uint64_t seedSetting(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

} // namespace

// Kills drawn from seeds over a burst of every kind the server keeps until acknowledged: whatever
// the moment, nothing acknowledged is missing from the file, every item is kept once after the
// server sends it all again, and the person is told of each once. VANTREL_KILL_SEED replays one
// seed; VANTREL_KILL_SEEDS runs that many from it.
TEST(KeptNotices, ASeededSearchOfKillsKeepsEveryItemOnceAndAcknowledgesOnlyWhatIsKept) {
    const uint64_t from = seedSetting("VANTREL_KILL_SEED", 1);
    const uint64_t count = seedSetting("VANTREL_KILL_SEEDS", std::getenv("VANTREL_KILL_SEED") ? 1 : 24);
    for (uint64_t seed = from; seed < from + count; ++seed) {
        runKill(KillScenario::From(seed));
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "replay with VANTREL_KILL_SEED=" << seed;
            return;
        }
    }
}
