// The avatar and user-card cache against the fake OA web server: picture names and the settings
// file, which replies keep, clear or change nothing, the card's updates of the organisation tree
// (made on the owner's thread, before the notice), and requests cut off by a stop or by their
// window going away.

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/md5.h"
#include "core/qn_utility_folders.h"
#include "core/settings_store.h"
#include "directory/cache_thread.h"
#include "directory/org_xml_data.h"
#include "platform/codepage.h"
#include "support/fake_web_server.h"
#include "support/org_xml_fixture.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace testsupport;

namespace {

// Each test gives the local server a canned reply, posts fetch requests to a cache thread with a
// NoticeRecorder as the receiver, and then checks the recorded notices, the user's folder and
// settings file, or the organisation tree. Notices reach the recorder on the test's own thread, so
// they count only after that thread has handled its events, through waitUntil or sendPostedEvents.
// To prove that something did not happen, a test first posts a later card request as a fence and
// waits for its answer. The uid defined here is the second number in the path of a card request,
// as in "111,1".
constexpr int32_t kOwnUid = 1;

// Keeps message ids in order of arrival. The list has no lock because it is filled and read on the
// test's thread.
struct NoticeRecorder : platform::MessageObject {
    intptr_t onMessage(platform::Message& m) override {
        notices << m.msg;
        // Runs inside the delivery, so a hook sees the state exactly as it is when the window
        // hears of the change.
        if (onNotice)
            onNotice(m.msg);
        return 0;
    }
    QList<uint32_t> notices;
    std::function<void(uint32_t)> onNotice;
};

// Holds a reply back until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Never goes back to false: a wait that starts after the release returns at once, and a second
    // release does no harm.
    bool open = false;
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m);
        // The predicate covers both a spurious wake-up and a release that came before the wait.
        cv.wait(lock, [this] { return open; });
    }
};

class CacheThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = CQNUtility::GetDataFolder();
        // The fence card for settle(). It holds no user, so it leaves the tree alone, yet it still
        // produces a notice.
        server.onGet(R"(/vantrel/api/usercard/UID/999,1)",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("<c/>", "text/xml"); });
        cache.m_ownUid = [] { return kOwnUid; };
        // A frozen clock makes picture names predictable: 2016, 03, 05, 09, 08 and 07 appear in
        // that order in the names expected below. It also puts all pictures of a test in the same
        // second.
        cache.m_clock = [] { return QDateTime(QDate(2016, 3, 5), QTime(9, 8, 7)); };
    }

    // Ends with a slash, so callers append file names directly.
    QString userFolder(int uid) const { return data + QStringLiteral("Cache/%1/").arg(uid); }
    // Opens the file anew on each call to see what the worker has written. A missing key and an
    // emptied one both come back as an empty string.
    QString ini(int uid, const QString& key) const {
        QSettings settings(userFolder(uid) + QStringLiteral("setting.ini"), QSettings::IniFormat);
        return settings.value(QStringLiteral("Setting/") + key).toString();
    }
    void setIni(int uid, const QString& key, const QString& value) {
        QDir().mkpath(userFolder(uid));
        // The value is on disk when this object is destroyed at the end of the function, before
        // the caller posts a request that depends on it.
        QSettings settings(userFolder(uid) + QStringLiteral("setting.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Setting/") + key, value);
    }
    // Requests are handled in order: once a later card's notice is in, every earlier request is done.
    void settle() {
        NoticeRecorder fence;
        PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, 999, &fence);
        // A failed assertion leaves only this helper, and the calling test goes on with its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return fence.notices.contains(WM_CARD_READY); }));
    }

    // Declaration order matters: the cache takes the server's URL and the tree's address, so both
    // come before it. Destruction runs in reverse, so the cache goes while the server and tree
    // still exist.
    TempProgramFolder folder;
    QString data;
    FakeWebServer server;
    COrgXmlData org;
    CCacheThread cache{OaServerSource::Fixed(server.baseUrl()), &org};
};

struct PhotoRow {
    const char* name;
    int status;
    std::string contentType;
    std::string body;
    // The uid that is asked for. 0 is the row for a request that must not reach the server.
    int uid;
    // What becomes of the stored picture: replaced by the reply, unset in the settings, or left as
    // it was.
    enum { NewPicture, Cleared, Kept } avatar;
    // Separate from the picture's fate: "+OK" and an empty reply keep the picture and still give a
    // notice, while an error or a refused type gives none.
    bool notice;
};

} // namespace

TEST_F(CacheThreadTest, PictureRepliesAndTheSettingsFile) {
    const PhotoRow rows[] = {
        {"jpeg picture", 200, "image/jpeg", "JPEGDATA", 7, PhotoRow::NewPicture, true},
        {"not a picture, no +OK, clears", 200, "text/plain", "no picture", 7, PhotoRow::Cleared, true},
        {"+OK keeps the picture", 200, "text/plain", "+OK", 7, PhotoRow::Kept, true},
        {"empty reply keeps the picture", 200, "text/plain", "", 7, PhotoRow::Kept, true},
        {"server error keeps the picture", 500, "text/html", "<h1>error</h1>", 7, PhotoRow::Kept, false},
        {"type part leaving the folder", 200, "image/../x", "PIC", 7, PhotoRow::Kept, false},
        {"type part with Windows separators", 200, "image/..\\..\\setting", "PIC", 7, PhotoRow::Kept, false},
        {"type part that is only dots", 200, "image/..", "PIC", 7, PhotoRow::Kept, false},
        {"uid 0", 200, "image/png", "PIC", 0, PhotoRow::Kept, false},
    };
    // The handler runs on a server thread while the loop moves to the next row, so both take this
    // lock around the row pointer.
    std::mutex rowLock;
    const PhotoRow* current = nullptr;
    server.onGet(R"(/vantrel/api/photo/.*)", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(rowLock);
        res.status = current->status;
        res.set_content(current->body, current->contentType);
    });
    for (const PhotoRow& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // Released before the request is posted; holding it during settle() would block the
            // handler that the wait depends on.
            std::lock_guard lock(rowLock);
            current = &row;
        }
        // The uid 0 row prepares folder 7 instead, because the test then checks that folder 0 was
        // never created.
        const int uid = row.uid ? row.uid : 7;
        // Every row starts with just one old picture and its setting, so nothing an earlier row
        // stored can satisfy or spoil the checks.
        QDir(userFolder(uid)).removeRecursively();
        TempProgramFolder::writeFile(userFolder(uid) + QStringLiteral("old.png"), "OLDPICTURE");
        setIni(uid, QStringLiteral("Avatar"), QStringLiteral("old.png"));
        // The server's list grows over all rows; this mark lets mid() pick out the requests of
        // this row.
        const int before = server.requests().size();

        NoticeRecorder window;
        PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, row.uid, &window);
        settle();
        // The worker is past this row's request by now. Delivering what is still queued makes an
        // empty list mean that no notice was sent.
        QCoreApplication::sendPostedEvents(&window);

        EXPECT_EQ(window.notices, row.notice ? QList<uint32_t>{WM_AVATAR_READY} : QList<uint32_t>{});
        const auto requests = server.requests().mid(before);
        if (row.uid == 0) {
            EXPECT_EQ(requests.size(), 1); // the fence only
            EXPECT_FALSE(QFileInfo::exists(userFolder(0)));
            continue;
        }
        // The photo request and the fence. The assertion also guards the use of front() below.
        ASSERT_GE(requests.size(), 2);
        // The request carries the MD5 of the picture held so far. The sum is taken here after the
        // reply was handled, so old.png must still be on disk even when it was replaced or
        // cleared; if it were gone, the "?" would fail the comparison.
        EXPECT_EQ(requests.front().path, "/vantrel/api/photo/UID/7/KEY/Avatar/MD5/" +
                                             Md5OfFile(userFolder(7) + QStringLiteral("old.png")).value_or("?"));
        // Hidden files are listed too, so a stray file whose name starts with a dot would show.
        // The list is sorted by name, which the exact comparison below relies on.
        const QStringList files = QDir(userFolder(7)).entryList(QDir::Files | QDir::Hidden);
        switch (row.avatar) {
        case PhotoRow::NewPicture:
            EXPECT_EQ(ini(7, "Avatar"), "Avatar201620320509608607.jpeg");
            // The replaced picture is only marked under this key, not removed at once.
            EXPECT_EQ(ini(7, "AvatarDelete"), "old.png");
            EXPECT_EQ(TempProgramFolder::readFile(userFolder(7) + "Avatar201620320509608607.jpeg"), "JPEGDATA");
            break;
        case PhotoRow::Cleared:
            EXPECT_EQ(ini(7, "Avatar"), "");
            EXPECT_EQ(ini(7, "AvatarDelete"), "old.png");
            break;
        case PhotoRow::Kept:
            EXPECT_EQ(ini(7, "Avatar"), "old.png");
            EXPECT_EQ(ini(7, "AvatarDelete"), "");
            // Nothing besides the two prepared files, so a refused type has left no file under
            // another name.
            EXPECT_EQ(files, (QStringList{"old.png", "setting.ini"}));
            break;
        }
        EXPECT_FALSE(QFileInfo::exists(userFolder(7) + "Avatar.download"));
        // Where "../x" would end up if it were followed from Cache/7/.
        EXPECT_FALSE(QFileInfo::exists(data + "Cache/x"));
    }
}

TEST_F(CacheThreadTest, SameSecondPictureGetsItsOwnName) {
    // Replies with the request's path. The second request carries the first picture's MD5, so the
    // two pictures differ in content.
    server.onGet(R"(/vantrel/api/photo/.*)",
                 [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.path, "image/png"); });
    NoticeRecorder window;
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, 7, &window);
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, 7, &window);
    // Both must be finished before the settings are read, or the second name could still be the
    // first.
    ASSERT_TRUE(waitUntil([&] { return window.notices.size() == 2; }));

    const QString first = QStringLiteral("Avatar201620320509608607.png");
    const QString second = ini(7, "Avatar");
    EXPECT_NE(second, first);
    // The time part and the extension stay; only what lies between them may tell the two names
    // apart.
    EXPECT_TRUE(second.startsWith("Avatar201620320509608607") && second.endsWith(".png")) << second.toStdString();
    // The delete mark names the picture replaced, never the one just stored.
    EXPECT_EQ(ini(7, "AvatarDelete"), first);
    EXPECT_TRUE(QFileInfo::exists(userFolder(7) + first));
    EXPECT_TRUE(QFileInfo::exists(userFolder(7) + second));
}

TEST_F(CacheThreadTest, PictureKindComesFromTheKey) {
    server.onGet(R"(/vantrel/api/photo/.*)",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("P", "image/gif"); });
    // The key sets three things at once: the KEY part of the request path, the name of the setting
    // and the start of the file name.
    cache.SetKey(QStringLiteral("Picture"));
    NoticeRecorder window;
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, 7, &window);
    ASSERT_TRUE(waitUntil([&] { return window.notices.size() == 1; }));
    // With no picture stored yet, the MD5 part is empty.
    EXPECT_EQ(server.requests().front().path, "/vantrel/api/photo/UID/7/KEY/Picture/MD5/");
    EXPECT_EQ(ini(7, "Picture"), "Picture201620320509608607.gif");
    EXPECT_EQ(ini(7, "Avatar"), "");
}

TEST_F(CacheThreadTest, CardUpdatesEveryUserFoundOnTheOwnersThread) {
    const QString orgPath = data + QStringLiteral("org.xml");
    TempProgramFolder::writeFile(orgPath, kOrgXmlGbk);
    ASSERT_EQ(org.Load(orgPath), 1);
    org.BuildTree(nullptr);
    // 111 is the user asked for, 101 comes along in the same reply, and 121 is named there only by
    // an element that is not a user node.
    CElementUser* requested = org.GetUnit().FindUserById(111);
    CElementUser* other = org.GetUnit().FindUserById(101);
    CElementUser* untouched = org.GetUnit().FindUserById(121);
    ASSERT_TRUE(requested && other && untouched);
    const QString untouchedName = untouched->GetName();

    Gate replied;
    server.onGet(R"(/vantrel/api/usercard/UID/111,1)", [&](const httplib::Request&, httplib::Response& res) {
        // One node for each case: 101 has all the fields checked below, 121 sits in an x element,
        // 111 lacks most attributes, and 4242 is not in the tree.
        res.set_content("<card>"
                        "<u a=\"101\" b=\"Zhang\" j=\"010-1\" k=\"138\" l=\"z@x\" m=\"5\" r=\"Boss\">busy 101</u>"
                        "<x a=\"121\" b=\"not a user node\"/>"
                        "<u a=\"111\" b=\"Ji\" p=\"card\">out for lunch</u>"
                        "<u a=\"4242\" b=\"nobody\">gone</u>"
                        "</card>",
                        "text/xml");
        // Says only that the reply is composed, not that the worker has read it; hence the polling
        // of the settings file further down.
        replied.release();
    });

    QString nameAtNotice;
    NoticeRecorder window;
    window.onNotice = [&](uint32_t) { nameAtNotice = requested->GetName(); };
    PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, 111, &window);
    QCoreApplication::sendPostedEvents(&cache); // hands the request to the worker, nothing else

    // Without letting this thread handle anything, wait for the worker to be done with the card:
    // the tree must still be as it was, since only this thread writes it.
    replied.wait();
    QDeadlineTimer deadline(5000);
    // Sleeps instead of calling waitUntil, which would handle events and let the update through
    // too early. On a timeout the loop just ends and the assertion after it reports the failure.
    while (ini(111, "MY_STATUS") != "out for lunch" && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(ini(111, "MY_STATUS"), "out for lunch");
    // The worker has already saved the status text, yet the name has not changed: the update is
    // still waiting for this thread.
    EXPECT_NE(requested->GetName(), "Ji");

    ASSERT_TRUE(waitUntil([&] { return window.notices.size() == 1; }));
    EXPECT_EQ(window.notices.front(), WM_CARD_READY);
    EXPECT_EQ(nameAtNotice, "Ji"); // applied before the window heard of it
    EXPECT_EQ(requested->GetExtraText(), "card");
    EXPECT_EQ(requested->GetWorkPhone(), ""); // a missing attribute empties the field
    // The attributes b, j, k, l, m and r of the node for 101, in the order of these six checks.
    EXPECT_EQ(other->GetName(), "Zhang");
    EXPECT_EQ(other->GetWorkPhone(), "010-1");
    EXPECT_EQ(other->GetMobile(), "138");
    EXPECT_EQ(other->GetEmail(), "z@x");
    EXPECT_EQ(other->GetQQ(), "5");
    EXPECT_EQ(other->GetTitle(), "Boss");
    EXPECT_EQ(untouched->GetName(), untouchedName);
    // The status text is kept for the requested user only.
    EXPECT_EQ(ini(101, "MY_STATUS"), "");
    EXPECT_EQ(ini(4242, "MY_STATUS"), "");
}

// The OA server's page says how it exchanges texts; a card is read as the server said when it was
// asked for.
TEST_F(CacheThreadTest, CardTextsFollowTheServersCharsetAsItWasAtTheRequest) {
    const QString orgPath = data + QStringLiteral("org.xml");
    TempProgramFolder::writeFile(orgPath, kOrgXmlGbk);
    ASSERT_EQ(org.Load(orgPath), 1);
    org.BuildTree(nullptr);
    const auto card = [](int uid, const QString& name) {
        return QStringLiteral("<card><u a=\"%1\" b=\"%2\"/></card>").arg(uid).arg(name);
    };
    // The reply carries no XML encoding declaration, so the bytes can be read correctly only by
    // following the server's setting.
    server.onGet(R"(/vantrel/api/usercard/UID/111,1)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            platform::encodeText(card(111, QStringLiteral("纪明")), platform::Codepage::GB18030).toStdString(),
            "text/xml");
    });
    server.onGet(R"(/vantrel/api/usercard/UID/101,1)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(card(101, QStringLiteral("张伟")).toUtf8().toStdString(), "text/xml");
    });
    SettingsStore settings{QString()};
    settings.Live().m_oaServer = server.baseUrl();
    // Takes its address from the settings rather than from a fixed source, so that the charset
    // flag can change between two requests.
    CCacheThread fromSettings(OaServerSource(settings), &org);
    fromSettings.m_ownUid = [] { return kOwnUid; };
    const auto fetch = [&](int uid) {
        NoticeRecorder window;
        PostCacheRequest(&fromSettings, WM_CACHE_FETCH_CARD, uid, &window);
        // Returns once the notice is in, which is after the card was applied; the flag therefore
        // changes only when the first card is finished.
        return waitUntil([&] { return window.notices.size() == 1; });
    };
    ASSERT_TRUE(fetch(111));
    EXPECT_EQ(org.GetUnit().FindUserById(111)->GetName(), QStringLiteral("纪明"));
    settings.Live().m_serverUtf8 = 1;
    ASSERT_TRUE(fetch(101));
    EXPECT_EQ(org.GetUnit().FindUserById(101)->GetName(), QStringLiteral("张伟"));
}

TEST_F(CacheThreadTest, FailedCardGivesNoNoticeAndUnreadableCardStillDoes) {
    server.onGet(R"(/vantrel/api/usercard/UID/5,1)",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.onGet(R"(/vantrel/api/usercard/UID/6,1)",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("<<not xml", "text/xml"); });
    // One recorder serves both the 404 and the request for uid 0, since neither may give a notice.
    NoticeRecorder failed, unreadable;
    PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, 5, &failed);
    PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, 6, &unreadable);
    PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, 0, &failed);
    settle();
    // Without a receiver this delivers the queued events of every object on this thread, both
    // recorders included.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(failed.notices.isEmpty());
    EXPECT_EQ(unreadable.notices, QList<uint32_t>{WM_CARD_READY});
}

TEST_F(CacheThreadTest, WindowGoneMidRequestGetsNothing) {
    Gate gate;
    std::atomic<bool> arrived{false};
    server.onGet(R"(/vantrel/api/photo/UID/7/.*)", [&](const httplib::Request&, httplib::Response& res) {
        arrived = true;
        gate.wait();
        res.set_content("PIC", "image/png");
    });
    // If an assertion leaves the test early, this still frees the handler waiting at the gate. It
    // is declared after the gate, so it runs while the gate exists.
    struct ReleaseAtEnd {
        Gate& g;
        ~ReleaseAtEnd() { g.release(); }
    } releaseAtEnd{gate};
    auto* window = new NoticeRecorder;
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, 7, window);
    // The window must go away while the server holds the request, not before it was sent.
    ASSERT_TRUE(waitUntil([&] { return arrived.load(); }));
    delete window;
    gate.release();
    settle(); // the picture's answer came before the fence's, with nobody to hear it
    // Losing the receiver drops only the notice; the picture is stored all the same.
    EXPECT_EQ(ini(7, "Avatar"), "Avatar201620320509608607.png");

    // An owner that lets go of its notices before closing hears nothing either.
    NoticeRecorder closing;
    cache.SetNotifyWindow(&closing);
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, 7, &closing);
    // Hands the request to the worker while the window is still set, so the next line takes the
    // window away with a request under way.
    QCoreApplication::sendPostedEvents(&cache);
    cache.SetNotifyWindow(nullptr);
    settle();
    QCoreApplication::sendPostedEvents(&closing);
    EXPECT_TRUE(closing.notices.isEmpty());
}

TEST_F(CacheThreadTest, StopCancelsTheRequestInFlight) {
    CLogFile log;
    CCacheThread slow(OaServerSource::Fixed(server.baseUrl()), &org, &log);
    // Longer than the stop's bound: only cancelling ends the request in time.
    slow.m_receiveTimeoutMs = 120000;
    server.hang(R"(/vantrel/api/photo/UID/8/.*)");
    setIni(8, QStringLiteral("Avatar"), QStringLiteral("kept.png"));
    NoticeRecorder window;
    PostCacheRequest(&slow, WM_CACHE_FETCH_PHOTO, 8, &window);
    // Stopping before the request is out would prove nothing about cancelling. The MD5 part is
    // empty although a picture is set, because kept.png was never written to disk.
    ASSERT_TRUE(waitUntil([&] { return server.countFor("/vantrel/api/photo/UID/8/KEY/Avatar/MD5/") >= 1; }));

    // True means the worker ended within the stop's time limit.
    EXPECT_TRUE(slow.Stop());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window.notices.isEmpty());
    EXPECT_EQ(ini(8, "Avatar"), "kept.png");
    EXPECT_FALSE(QFileInfo::exists(userFolder(8) + "Avatar.download"));
}

TEST_F(CacheThreadTest, StopIsBoundedAndAnAbandonedWorkerStaysHarmless) {
    static CLogFile log; // outlives the abandoned worker
    server.onGet(R"(/vantrel/api/photo/UID/9/.*)",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("P", "image/png"); });
    // The worker uses these two after its owner is deleted, so the test may not return before the
    // worker has passed the clock; the last wait on the setting makes sure of that.
    Gate stuck;
    std::atomic<bool> inside{false};
    auto* slow = new CCacheThread(OaServerSource::Fixed(server.baseUrl()), &org, &log);
    slow->m_clock = [&] {
        inside = true;
        stuck.wait(); // past the network: nothing cancels this
        return QDateTime(QDate(2016, 3, 5), QTime(9, 8, 7));
    };
    // Kept short because this test waits out the whole limit.
    slow->m_stopTimeout = std::chrono::milliseconds(200);
    NoticeRecorder window;
    PostCacheRequest(slow, WM_CACHE_FETCH_PHOTO, 9, &window);
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));

    EXPECT_FALSE(slow->Stop());
    // The worker is still inside the clock here, so whatever it does afterwards must not touch the
    // deleted object.
    delete slow;
    QByteArray logged;
    for (const QFileInfo& f : QDir(data + QStringLiteral("logs")).entryInfoList(QDir::Files))
        logged += TempProgramFolder::readFile(f.filePath());
    EXPECT_TRUE(logged.contains("Worker thread CCacheThread did not stop")) << logged.toStdString();

    // The worker finishes its request after its owner has gone, and tells nobody.
    stuck.release();
    // The name depends on the clock's return value, so this shows that the worker got past the
    // gate and completed the request.
    ASSERT_TRUE(waitUntil([&] { return ini(9, "Avatar") == "Avatar201620320509608607.png"; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window.notices.isEmpty());
}

TEST_F(CacheThreadTest, OwnerThatPostsStopAndForgetsLeavesNothingBehind) {
    server.onGet(R"(/vantrel/api/photo/.*)",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("P", "image/png"); });
    // Turns null when the object is destroyed, which lets the test observe a deletion it does not
    // perform itself.
    QPointer<CCacheThread> owned = new CCacheThread(OaServerSource::Fixed(server.baseUrl()), &org);
    owned->SetDeleteOnStop(true);
    NoticeRecorder window;
    PostCacheRequest(owned, WM_CACHE_FETCH_PHOTO, 7, &window);
    ASSERT_TRUE(waitUntil([&] { return window.notices.size() == 1; }));
    owned->SetNotifyWindow(nullptr);
    platform::postMessage(owned, WM_THREAD_STOP);
    // The wait handles this thread's events, so the posted stop and the deletion that follows it
    // can take place; the test itself calls neither Stop nor delete.
    EXPECT_TRUE(waitUntil([&] { return owned.isNull(); }));
}
