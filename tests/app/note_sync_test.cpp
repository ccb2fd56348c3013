// Desktop notes from the OA server: which notes open a window, the one reset request, the page's
// note commands, replies that cannot be used, and the posted text that outlives its sender.

#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "app/note_sync.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using testsupport::FakeWebServer;

namespace {

// Stands in for the windows and writes down each request in order. The word in Call::what tells
// the three kinds apart: "new", "open" and "notice".
class RecordingNotes : public NoteWindowHost {
public:
    struct Call {
        std::string what;
        int id = 0, flag = 0, color = 0, mode = 0;
        QString text;
    };
    std::vector<Call> calls;
    void CreateNoteWindow() override { calls.push_back({"new", 0, 0, 0, 0, QString()}); }
    void CreateNoteWindowFromRecord(const CNoteRecord& r) override {
        // A record that came from the server must never be marked as new.
        EXPECT_EQ(r.m_newFlag, 0);
        calls.push_back({"open", r.m_noteId, r.m_showFlag, r.m_color, 0, r.m_content});
        scales.push_back(r.m_scale);
    }
    void ShowDesktopNote(int mode, const QString& text) override { calls.push_back({"notice", 0, 0, 0, mode, text}); }
    // Lists only the opened notes, as id:flag separated by spaces. Note 6 with flag 0 followed by
    // note 7 with flag 2 gives "6:0 7:2".
    std::string Opened() const {
        std::string s;
        for (const Call& c : calls)
            if (c.what == "open")
                s += (s.empty() ? "" : " ") + std::to_string(c.id) + ":" + std::to_string(c.flag);
        return s;
    }
    // Holds one zoom per opened note, in the order of opening, so a hidden note leaves no entry.
    std::vector<int> scales;
};

// The list request and the reset request share this path and differ only in their action
// parameter.
const std::string kList = "/general/ipanel/note/action.php";

class NoteSyncTest : public ::testing::Test {
protected:
    NoteSync MakeSync() {
        return NoteSync(
            notes, OaServerSource::Fixed(server.baseUrl()),
            [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
            [this](CNoteRecord& n) {
                // Notes the id at each lookup, so a test can see which notes had their place read,
                // opened or not.
                placed.push_back(n.m_noteId);
                n.m_scale = n.m_noteId == 9 ? 3 : 2; // note 9 has a saved zoom
            });
    }
    void ServeList(const std::string& json) {
        // The handler keeps its own copy of the text because it runs after this function has
        // returned. Any action other than get_multi, the reset among them, gets a plain success
        // reply.
        server.onGet(kList, [json](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("action") == "get_multi")
                res.set_content(json, "application/json; charset=utf-8");
            else
                res.set_content("{\"code\":\"1\"}", "application/json");
        });
    }
    // Searches the requests the server has received, so it reports what was really sent.
    std::vector<std::string> Resets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.target.find("set_flag_by_id_str") != std::string::npos)
                out.push_back(r.target);
        return out;
    }

    FakeWebServer server;
    RecordingNotes notes;
    std::vector<int> placed;
};

TEST_F(NoteSyncTest, TheListsCases) {
    struct Row {
        const char* name;
        std::string reply;
        std::string opened; // id:flag of each window, in order
        std::string reset;  // the id list of the one reset request; empty: none
    };
    // The show flag decides: 0 opens nothing, 1 opens the note with flag 0 and puts its id in the
    // reset list, 2 opens it as it is. Flags 0, 1 and 2 on notes 5, 6 and 7 thus give "6:0 7:2"
    // and a reset of "6". A note that cannot be used is left out of the reset too: notes 7 and 9
    // with an object or an array as content have flag 1, yet no request follows.
    const std::vector<Row> rows = {
        {"empty array", R"({"code":"1","data":[]})", "", ""},
        {"null data", R"({"code":"1","data":null})", "", ""},
        {"flags 0, 1, 2", R"({"code":"1","data":[{"NOTE_ID":"5","SHOW_FLAG":"0","CONTENT":"a","COLOR":"1"},
            {"NOTE_ID":"6","SHOW_FLAG":"1","CONTENT":"b","COLOR":"2"},
            {"NOTE_ID":"7","SHOW_FLAG":"2","CONTENT":"c","COLOR":"3"}]})",
         "6:0 7:2", "6"},
        {"two shown once", R"({"code":"1","data":[{"NOTE_ID":"6","SHOW_FLAG":"1","CONTENT":"","COLOR":"0"},
            {"NOTE_ID":"9","SHOW_FLAG":"1","CONTENT":"","COLOR":"0"}]})",
         "6:0 9:0", "6,9"},
        {"a single object", R"({"code":"1","data":{"NOTE_ID":"8","SHOW_FLAG":"2","CONTENT":"x","COLOR":"4"}})", "8:2",
         ""},
        {"code 0", R"({"code":"0","data":[{"NOTE_ID":"6","SHOW_FLAG":"1","CONTENT":"","COLOR":"0"}]})", "", ""},
        {"numbers and comments",
         "// list\n{\"code\":1,\"data\":[{\"NOTE_ID\":12,\"SHOW_FLAG\":2,\"CONTENT\":null,\"COLOR\":3}]}", "12:2", ""},
        // Mends: what the reader cannot take spoils that note or that reply, never the program.
        {"root is an array", R"([{"code":"1"}])", "", ""},
        {"root is text", R"("code")", "", ""},
        {"not JSON", "<html>500</html>", "", ""},
        {"a note that is an array among good ones", R"({"code":"1","data":[[1],
            {"NOTE_ID":"6","SHOW_FLAG":"2","CONTENT":"","COLOR":"0"}, "x",
            {"NOTE_ID":"7","SHOW_FLAG":"1","CONTENT":{"a":1},"COLOR":"0"},
            {"NOTE_ID":"9","SHOW_FLAG":"1","CONTENT":["a"],"COLOR":"0"}]})",
         "6:2", ""},
        {"code is an object", R"({"code":{"v":1},"data":[]})", "", ""},
        {"nested deeper than the reader goes", R"({"code":"1","data":)" + std::string(5000, '['), "", ""},
    };
    for (const Row& r : rows) {
        // A server of its own for each row keeps the earlier rows' requests out of the count. It
        // ends with the loop pass, so its handler may refer to the row directly.
        FakeWebServer fresh;
        notes.calls.clear();
        placed.clear();
        fresh.onGet(kList, [&r](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_param_value("action") == "get_multi" ? r.reply : "{}", "application/json");
        });
        NoteSync sync(
            notes, OaServerSource::Fixed(fresh.baseUrl()),
            [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
            [this](CNoteRecord& n) { placed.push_back(n.m_noteId); });
        sync.SyncDesktopNotes();
        EXPECT_EQ(notes.Opened(), r.opened) << r.name;
        std::vector<std::string> resets;
        for (const auto& q : fresh.requests())
            if (q.target.find("set_flag_by_id_str") != std::string::npos)
                resets.push_back(q.target);
        if (r.reset.empty()) {
            // With no show-once note opened, no reset is sent at all, not even one with an empty
            // id list.
            EXPECT_TRUE(resets.empty()) << r.name;
        } else {
            ASSERT_EQ(resets.size(), 1u) << r.name;
            // Compares the whole target: several ids travel in one request, joined by commas, and
            // show_flag=0 is the value they are set to.
            EXPECT_EQ(resets[0], "/general/ipanel/note/action.php?app=vantrel&action=set_flag_by_id_str&note_id_str=" +
                                     r.reset + "&show_flag=0")
                << r.name;
        }
    }
}

TEST_F(NoteSyncTest, RawChineseContentSurvivesAndEscapesToo) {
    ServeList(R"({"code":"1","data":[{"NOTE_ID":"6","SHOW_FLAG":"2","CONTENT":"明天开会","COLOR":"5"},
        {"NOTE_ID":"7","SHOW_FLAG":"2","CONTENT":"\u660e\u5929","COLOR":"5"}]})");
    // A temporary object is enough because the fetching and opening are finished when the call
    // returns.
    MakeSync().SyncDesktopNotes();
    ASSERT_EQ(notes.calls.size(), 2u);
    EXPECT_EQ(notes.calls[0].text, QStringLiteral("明天开会"));
    EXPECT_EQ(notes.calls[1].text, QStringLiteral("明天"));
    EXPECT_EQ(notes.calls[0].color, 5);
}

TEST_F(NoteSyncTest, EveryNoteGetsItsPlaceAndNoteNineKeepsItsZoom) {
    ServeList(R"({"code":"1","data":[{"NOTE_ID":"5","SHOW_FLAG":"0","CONTENT":"","COLOR":"0"},
        {"NOTE_ID":"9","SHOW_FLAG":"2","CONTENT":"","COLOR":"0"}]})");
    MakeSync().SyncDesktopNotes();
    // The place is read for each note before the flag is looked at, so note 5 appears here
    // although it has no window.
    EXPECT_EQ(placed, (std::vector<int>{5, 9})) << "a hidden note's place is read too";
    // A single entry: note 9 opened with the zoom the lookup gave it, and note 5 did not open.
    EXPECT_EQ(notes.scales, std::vector<int>{3});
}

TEST_F(NoteSyncTest, AFailedListRequestOpensNothing) {
    // The body would pass as a good list with a show-once note, so only the status 500 can be the
    // reason that nothing opens and nothing is reset.
    server.serve(kList, 500, "{\"code\":\"1\",\"data\":[{\"NOTE_ID\":\"6\",\"SHOW_FLAG\":\"1\"}]}");
    MakeSync().SyncDesktopNotes();
    EXPECT_TRUE(notes.calls.empty());
    EXPECT_TRUE(Resets().empty());
}

TEST_F(NoteSyncTest, ThePagesNoteCommands) {
    // The id asked for is part of the path and chooses the reply: a note inside an array, a single
    // object without an id, an empty array, or an array holding a number.
    server.onGet("/vantrel/note/content/id/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (id == "42")
            res.set_content(R"({"code":"1","data":[{"NOTE_ID":"7","SHOW_FLAG":"0","CONTENT":"内容","COLOR":"2"}]})",
                            "application/json");
        else if (id == "43")
            res.set_content(R"({"code":"1","data":{"SHOW_FLAG":"1","CONTENT":"","COLOR":"1"}})", "application/json");
        else if (id == "44")
            res.set_content(R"({"code":"1","data":[]})", "application/json");
        else
            res.set_content(R"({"code":"1","data":[5]})", "application/json");
    });
    struct Row {
        const char* name;
        int kind;
        QString text;
        std::string what;
        int id, flag;
    };
    // Kind 3 fetches the note named by the text and opens it, kind 2 opens an empty note, and the
    // other kinds are handed on with the kind as mode. The reply for 42 names itself note 7, but
    // the window must carry 42. An explicit edit also opens a note with flag 0, which the list
    // would leave hidden.
    const std::vector<Row> rows = {
        {"edit: the request's id, a flag-0 note opens", 3, "42", "open", 42, 0},
        {"edit: show-once becomes 0", 3, "43", "open", 43, 0},
        {"edit: empty data", 3, "44", "", 0, 0},
        {"edit: a note that is no object", 3, "45", "", 0, 0},
        {"new ignores the text", 2, "whatever", "new", 0, 0},
        {"update", 0, "3:42", "notice", 0, 0},
        {"add", 1, "3:42:k", "notice", 0, 0},
        {"other kinds pass on", 5, "x", "notice", 0, 0},
    };
    // One object serves all the rows, so a reply that could not be used must not disturb the
    // commands after it.
    NoteSync sync = MakeSync();
    for (const Row& r : rows) {
        notes.calls.clear();
        // The result is 1 even when the fetched note is unusable, so it does not tell whether a
        // window opened.
        EXPECT_EQ(sync.OnNoteFetch(r.kind, r.text), 1) << r.name;
        if (r.what.empty()) {
            EXPECT_TRUE(notes.calls.empty()) << r.name;
            continue;
        }
        // Has to stop the test on a mismatch, since the next line takes the first element.
        ASSERT_EQ(notes.calls.size(), 1u) << r.name;
        const auto& c = notes.calls[0];
        EXPECT_EQ(c.what, r.what) << r.name;
        if (r.what == "open") {
            EXPECT_EQ(c.id, r.id) << r.name;
            EXPECT_EQ(c.flag, r.flag) << r.name;
        }
        if (r.what == "notice") {
            EXPECT_EQ(c.mode, r.kind) << r.name;
            // The text is passed on unchanged: "3:42:k" is not taken apart on the way.
            EXPECT_EQ(c.text, r.text) << r.name;
        }
    }
    EXPECT_EQ(notes.calls.size(), 1u);
    EXPECT_TRUE(Resets().empty()) << "fetching one note resets nothing on the server";
}

// The page's call returns before the main window handles the message: the text rides along as
// the message's own copy.
class NoteWindowStandIn : public platform::MessageReceiver<QObject> {
public:
    explicit NoteWindowStandIn(NoteSync& sync) : m_sync(sync) {}
    intptr_t onMessage(platform::Message& m) override {
        // Adds up the handler's results, so the count reaches 1 after one successful delivery and
        // can serve as the condition to wait for. Other messages are ignored.
        if (m.msg == WM_NOTE_FETCH)
            handled += int(m_sync.OnNoteFetchMessage(m));
        return 0;
    }
    int handled = 0;

private:
    NoteSync& m_sync;
};

TEST_F(NoteSyncTest, ThePostedTextIsTheMessagesOwnCopy) {
    NoteSync sync = MakeSync();
    // Declared after the sync object it refers to, so it is destroyed first.
    NoteWindowStandIn mainWindow(sync);
    {
        auto text = std::make_unique<QString>(QStringLiteral("2:17"));
        PostNoteFetch(&mainWindow, 0, *text);
        // Overwrites the sender's text while the message is still waiting, and the end of the
        // scope then frees it. A message that merely pointed at the text would deliver neither
        // "2:17" nor even valid memory.
        text->fill(QLatin1Char('x'));
    }
    // Waiting runs the event loop, which is when the posted message reaches the window.
    ASSERT_TRUE(testsupport::waitUntil([&] { return mainWindow.handled == 1; }));
    ASSERT_EQ(notes.calls.size(), 1u);
    EXPECT_EQ(notes.calls[0].text, "2:17");
}

// With the real NOTE table: a note with a saved row keeps its zoom and rectangle, one without
// gets zoom 2 and no placement.
TEST_F(NoteSyncTest, PlacesComeFromTheNoteTable) {
    QTemporaryDir dir;
    CppSQLite3DB db;
    CQNSQLite::Open(dir.filePath("u.db"), &db);
    ASSERT_TRUE(db.IsOpen());
    CNoteRecord saved;
    // Only note 9 gets a row. Note 6 in the served list has none, so one reply covers both cases.
    saved.m_noteId = 9;
    saved.m_scale = 4;
    saved.m_left = 10;
    saved.m_top = 20;
    saved.m_right = 210;
    saved.m_bottom = 220;
    CQNSQLite::SaveNotePlace(saved, &db);
    ServeList(R"({"code":"1","data":[{"NOTE_ID":"6","SHOW_FLAG":"2","CONTENT":"","COLOR":"0"},
        {"NOTE_ID":"9","SHOW_FLAG":"2","CONTENT":"","COLOR":"0"}]})");
    std::vector<CNoteRecord> seen;
    // Copies each whole record, because the zoom, rectangle and placement mark checked below are
    // not all kept by RecordingNotes. It refers to the vector declared before it, which has to
    // outlive it.
    struct Keep : NoteWindowHost {
        std::vector<CNoteRecord>& out;
        explicit Keep(std::vector<CNoteRecord>& o) : out(o) {}
        void CreateNoteWindow() override {}
        void CreateNoteWindowFromRecord(const CNoteRecord& r) override { out.push_back(r); }
        void ShowDesktopNote(int, const QString&) override {}
    } keep(seen);
    NoteSync sync(
        keep, OaServerSource::Fixed(server.baseUrl()),
        [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
        [&db](CNoteRecord& n) { CQNSQLite::LoadNote(n, &db); });
    // The lookup uses the connection opened above, so the database has to stay open until this
    // call returns.
    sync.SyncDesktopNotes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].m_scale, 2);
    // 1 says there is no stored rectangle to use, so the edges of such a record must not be taken
    // for a position.
    EXPECT_EQ(seen[0].m_noPlacement, 1);
    EXPECT_EQ(seen[1].m_scale, 4);
    EXPECT_EQ(seen[1].m_noPlacement, 0);
    // Puts the four edges into one comparison: left 10, top 20, right 210 and bottom 220 must come
    // back exactly as they were saved.
    EXPECT_EQ(QRect(QPoint(seen[1].m_left, seen[1].m_top), QPoint(seen[1].m_right, seen[1].m_bottom)),
              QRect(QPoint(10, 20), QPoint(210, 220)));
}

} // namespace

TEST_F(NoteSyncTest, NotesWaitForTheUserDatabaseBeforeTheyOpen) {
    // The OA panel signed in before the messaging login opened the user's database: a note opened
    // now would have no stored place (and showed as an empty window). It waits, and opens at the
    // place once the database is there.
    ServeList(R"({"code":"1","data":[{"NOTE_ID":"4","SHOW_FLAG":"2","CONTENT":"c","COLOR":"1"}]})");
    // Read by the last function given to the object below, which asks whether places can be looked
    // up yet. The other tests leave that function out, and their sync runs at once.
    bool ready = false;
    NoteSync sync(
        notes, OaServerSource::Fixed(server.baseUrl()),
        [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
        [this](CNoteRecord& n) { placed.push_back(n.m_noteId); }, [&] { return ready; });
    sync.SyncDesktopNotes();
    EXPECT_TRUE(sync.IsSyncWaiting());
    // Waiting comes before the request, not after it: the list is not even fetched, so it is
    // current when the notes finally open.
    EXPECT_EQ(server.countFor(kList), 0);
    EXPECT_EQ(notes.Opened(), "");
    ready = true;
    // Changing the flag starts nothing by itself. This report is what runs the waiting sync, and
    // the object asks the flag again only when it is called.
    sync.OnPlacesReady();
    EXPECT_FALSE(sync.IsSyncWaiting());
    EXPECT_EQ(notes.Opened(), "4:2");
    EXPECT_EQ(placed, std::vector<int>{4});
    // Nothing waits any more: a later report changes nothing.
    sync.OnPlacesReady();
    // Still one list request in total: the first report used up the waiting sync, so the second
    // one found nothing to start.
    EXPECT_EQ(server.countFor(kList), 1);
}
