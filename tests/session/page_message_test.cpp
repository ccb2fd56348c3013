// Messages the OA page hands to the session: the display HTML built from their markers, the
// pictures fetched from the OA server, the location looked up at a map service, file markers
// handed to the chat window, and delivery to an open, unready or closed chat window; messages the
// user sent from the page are only stored.

#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/struct_msg.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "webview/page_message_record.h"

#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using F = ConversationFixture;

// Wraps the expected inner HTML without escaping it, so a caller passes it exactly as it should be
// stored. The results are compared as whole strings, which makes every space in this style part of
// the expectation.
QString frame(const QString& inner) {
    return "<div style='font-size:14dpt;color:#000000;margin-left:10px;'>" + inner + "</div>";
}

// The caller passes data already escaped for an attribute. It must hold no place marker such as
// %3, because the seconds are filled in after it and would replace a marker inside it. The tabs
// and the quote mark after the seconds belong to the exact text compared.
QString voice(int width, const QString& data, int seconds) {
    return frame(
        QString("<div class='vmPanel vmYou' style='width:%1px' action-data='%2'\t\t\t\t\t\t action-type='play'  "
                "title='点击播放'><div class='vmContent'><span class='icoVoice' un='voiceStatus'></span>%3\""
                "</div></div></div>")
            .arg(width)
            .arg(data)
            .arg(seconds));
}

// m_id stays Alice's even where a test passes Bob or a stranger to the session: the messages are
// then found under the peer given in the call, not under the record's id. Date and time are
// separate fields and come back joined by two spaces.
PageMessageRecord record(const QString& message, const QString& name = "Alice") {
    PageMessageRecord r;
    r.m_id = F::kAlice;
    r.m_text1 = "2026-12-12";
    r.m_text2 = "10:11:12";
    r.m_text3 = message;
    r.m_text4 = name;
    return r;
}

// Copies one peer's events in queue order, so a test can count them without minding events of
// other peers.
QList<STRUCT_MSG> pendingMessagesOf(const CvantrelProApp& app, int peer) {
    QList<STRUCT_MSG> out;
    for (const STRUCT_MSG& e : app.m_notices.PendingEvents())
        if (e.peer == peer)
            out << e;
    return out;
}

// The map service's settings in the program's "setting.ini" of the data folder.
void writeMapSettings(const QString& lookup, const QString& page, const QString& key) {
    // Truncating leaves these three keys as the whole file. The three-argument arg() fills all
    // places in one pass, so a percent sign in a URL or key is not taken for a place marker. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    QFile ini(CQNUtility::GetDataFolder() + "setting.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QString("[Setting]\nMapLookupUrl=%1\nMapPageUrl=%2\nMapKey=%3\n").arg(lookup, page, key).toUtf8());
}

// The OA web server a session's settings name.
struct OaServer {
    // Declared ahead of the fixture in the tests, so it is destroyed after it and the address in
    // the settings stays valid for the session's whole life.
    FakeWebServer web;
    void namedBy(F& f) const { f.app->m_setup.m_oaServer = web.baseUrl(); }
};

// The address is escaped as XML here and reads 北京市 <b>x</b>&y once parsed. Its tags and ampersand
// show whether the session encodes the address again before putting it into a link.
const std::string kGeocoderReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><GeocoderSearchResponse><status>0</status>"
    "<result><formatted_address>北京市 &lt;b&gt;x&lt;/b&gt;&amp;y</formatted_address></result>"
    "</GeocoderSearchResponse>";

} // namespace

// Runs each marker through a session with no chat window open, and expects the same HTML twice: in
// the one history row and in the one event waiting for the peer.
TEST(PageMessage, MarkersBecomeTheStoredDisplayHtml) {
    OaServer oa;
    // One server serves all rows, so its base address can be worked into the expected HTML before
    // any session exists.
    const QString base = oa.web.baseUrl();
    struct Row {
        const char* name;
        QString message;
        QString html;
    };
    // The part before the bar tries to close the attribute and open a tag. The duration after the
    // bar still counts: 1000 ms gives 1 second and width 69, as for a harmless id.
    const QString hostile = "x'\"><script>|1000";
    // Seconds are rounded up: 1001 ms becomes 2. A missing or negative duration counts as 0 with
    // width 65. 99999999999 is capped at 2147483647 ms, which rounds up to 2147484 seconds, and
    // the width stops at 400. The link named twice guards against prefixing the server once per
    // occurrence, which would put it there twice.
    const QList<Row> rows = {
        {"plain", "hello <b>there</b>", frame("hello <b>there</b>")},
        {"relative link twice gets the server once each", R"(<a href="/doc/1">a</a> and <a href="/doc/1">a</a>)",
         frame(QString(R"(<a href="%1/doc/1">a</a> and <a href="%1/doc/1">a</a>)").arg(base))},
        {"absolute link stays", R"(<a href="https://x.org/p">x</a>)", frame(R"(<a href="https://x.org/p">x</a>)")},
        {"voice 1000 ms", "[vm]id7|1000[/vm]", voice(69, "id7|1000", 1)},
        {"voice 1001 ms", "[vm]id7|1001[/vm]", voice(73, "id7|1001", 2)},
        {"voice 7000 ms", "[vm]id7|7000[/vm]", voice(90, "id7|7000", 7)},
        {"voice wins over location", "[vm]v|3000[/vm][lm]1|2[/lm]", voice(77, "v|3000", 3)},
        {"voice token stays inside its attribute", "[vm]" + hostile + "[/vm]",
         voice(69, "x&#39;&quot;&gt;&lt;script&gt;|1000", 1)},
        {"voice without duration", "[vm]abc[/vm]", voice(65, "abc", 0)},
        {"voice with negative duration", "[vm]a|-5000[/vm]", voice(65, "a|-5000", 0)},
        {"voice past 32 bits", "[vm]a|99999999999[/vm]", voice(400, "a|99999999999", 2147484)},
        {"location without bar", "[lm]39.9[/lm]", frame("[lm]39.9[/lm]")},
        {"location without map service", "[lm]39.9|116.4[/lm]", frame("[lm]39.9|116.4[/lm]")},
        {"emoticons of both sets", "a[sina草泥马]b[微笑]c[nosuch]",
         frame("a<img src=\"21200\">b<img src=\"21100\" width=22 height=22>c[nosuch]")},
        {"classic emoticon", "[微笑]", frame("<img src=\"21100\" width=22 height=22>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture per row keeps the counts of one stored row and one event exact.
        F f;
        oa.namedBy(f);
        PageMessageRecord r = record(row.message);
        f.session->OnPageMessage(F::kAlice, &r);
        f.takeKept();
        const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
        ASSERT_EQ(stored.size(), 1);
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(stored[0].content.toStdString(), row.html.toStdString());
        // 0 marks a message received from the peer; one the user sent from the page is stored with
        // 1.
        EXPECT_EQ(stored[0].submit, 0);
        const QList<STRUCT_MSG> queued = pendingMessagesOf(*f.app, F::kAlice);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].kind, STRUCT_MSG::KindText);
        EXPECT_EQ(queued[0].text, row.html);
    }
}

// One picture is served and one answers 404. Both get an img element in the text, since the text
// is built from the marker alone and doesn't depend on how the download ends.
TEST(PageMessage, PicturesAreFetchedBehindTheMessageIntoTheSendersFolder) {
    OaServer oa;
    oa.web.serve("/vantrel/api/down/ID/11", 200, "PNGDATA", "image/png");
    oa.web.serve("/vantrel/api/down/ID/12", 404, "gone");
    F f;
    oa.namedBy(f);
    PageMessageRecord r = record("a[im]11|pic.png[/im]b[im]12|lost.png[/im]c");
    f.session->OnPageMessage(F::kAlice, &r);
    // Ended counts the failed download as well, so at 2 both are over and the missing file below
    // is a result, not a matter of timing.
    ASSERT_TRUE(waitUntil([&] { return f.session->Pictures().Ended() == 2; }));
    const QString folder = f.app->m_dataFolder + "users/200/images/";
    EXPECT_TRUE(QFileInfo(folder + "11_pic.png").isFile());
    EXPECT_FALSE(QFileInfo(folder + "12_lost.png").exists());
    // The message went on before its pictures came, each with its place.
    const QString processed = "a<img src=\"" + (folder + "11_pic.png").toHtmlEscaped() + "\"/>b<img src=\"" +
                              (folder + "12_lost.png").toHtmlEscaped() + "\"/>c";
    // The record gets the HTML without the outer div, while the history row holds it framed.
    EXPECT_EQ(r.m_text3, processed); // the record carries the processed text back
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).first().content, frame(processed));
}

// Only a usable reply turns the marker into the map block. A server error, silence or an empty
// lookup address leaves the marker as text, and the message is stored all the same.
TEST(PageMessage, LocationIsLookedUpAtTheConfiguredMapService) {
    FakeWebServer map;
    map.serve("/geocoder", 200, kGeocoderReply, "text/xml");
    map.serve("/broken", 500, "no");
    // This row passes only if the lookup gives up by itself before waitUntil does.
    map.hang("/silent");
    const QString page = map.url("/place");
    // The address is percent-encoded as a whole, so its < and & can neither end the href nor add a
    // parameter to the query. The text is matched exactly, down to the two spaces after div.
    const QString expectedBlock = frame(
        "<div  style='font-family: 宋体;font-size:12;color: Black;'> 我在这里，点击图片打开地图查看我的详细位置。<BR>"
        "<a href=\"" +
        page + "?address=" + QString::fromLatin1(QUrl::toPercentEncoding("北京市 <b>x</b>&y")) +
        "&amp;output=html\" target=\"_blank\"><img src=\"806\"></a>");
    struct Row {
        const char* name;
        QString lookup;
        QString html;
    };
    // Splitting at the bars gives 39.9&x and 116.4, which are sent as "39.9&x,116.4"; the third
    // part is dropped. The ampersand shows that the value is encoded in the query.
    const QString raw = "[lm]39.9&x|116.4|extra[/lm]";
    const QList<Row> rows = {
        {"answers with an address", map.url("/geocoder"), expectedBlock},
        {"fails", map.url("/broken"), frame(raw)},
        {"never answers", map.url("/silent"), frame(raw)},
        {"no map service set: nothing is asked", "", frame(raw)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        F f;
        writeMapSettings(row.lookup, page, "k&y");
        PageMessageRecord r = record(raw);
        f.session->OnPageMessage(F::kAlice, &r);
        // The row is written only after the lookup has ended, so the test waits for the history,
        // not for the call to return.
        ASSERT_TRUE(waitUntil([&] { return !CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).isEmpty(); }));
        EXPECT_EQ(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).first().content.toStdString(),
                  row.html.toStdString());
    }
    // The map server is shared by all rows, so the requests are filtered by path; only the first
    // row asks /geocoder.
    QList<RecordedRequest> asked;
    for (const RecordedRequest& q : map.requests())
        if (q.path == "/geocoder")
            asked << q;
    ASSERT_EQ(asked.size(), 1);
    const QUrlQuery query(QUrl(QString::fromStdString(asked[0].target)));
    // Without full decoding the value would read k%26y, since QUrlQuery keeps an encoded ampersand
    // by default.
    EXPECT_EQ(query.queryItemValue("ak", QUrl::FullyDecoded), "k&y");
    EXPECT_EQ(query.queryItemValue("callback"), "renderReverse");
    EXPECT_EQ(query.queryItemValue("location", QUrl::FullyDecoded), "39.9&x,116.4");
    EXPECT_EQ(query.queryItemValue("output"), "xml");
    EXPECT_EQ(query.queryItemValue("pois"), "0");
}

// Three messages from Alice, with a plain text between two locations, show that a finished message
// queues behind an unfinished one of the same peer.
TEST(PageMessage, ALocationIsLookedUpBehindTheWindowAndItsSendersLaterMessagesWaitForIt) {
    // The map service answers only when the test lets it: meanwhile the session has returned and
    // nothing of the peer's is stored or shown out of order.
    FakeWebServer map;
    // Atomic because the handler reads it on the server's thread while the test sets it on its
    // own.
    std::atomic<bool> answer{false};
    map.onGet("/geocoder", [&](const httplib::Request&, httplib::Response& res) {
        while (!answer)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        res.set_content(kGeocoderReply, "text/xml");
    });
    // Whatever fails below, the server's handler is let go before the server ends.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> release(&answer,
                                                                                 [](std::atomic<bool>* a) { *a = true; });
    F f;
    writeMapSettings(map.url("/geocoder"), map.url("/place"), "k");
    PageMessageRecord located = record("[lm]1|2[/lm]");
    PageMessageRecord after = record("after");
    PageMessageRecord again = record("[lm]1|2[/lm]");
    f.session->OnPageMessage(F::kAlice, &located);
    f.session->OnPageMessage(F::kAlice, &after);
    // The same coordinates as the first message while that lookup is still open, so one reply has
    // to serve both.
    f.session->OnPageMessage(F::kAlice, &again);
    // Another peer's messages do not wait for Alice's place.
    PageMessageRecord other = record("from bob");
    f.session->OnPageMessage(F::kBob, &other);
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase()).size(), 1);
    // Has to be checked before the answer is let go; afterwards Alice's rows may appear at any
    // moment.
    EXPECT_TRUE(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).isEmpty());
    answer = true;
    ASSERT_TRUE(waitUntil([&] { return CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).size() == 3; }));
    const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
    // In the order they came; the place named twice was asked once.
    EXPECT_TRUE(stored[0].content.contains("806"));
    EXPECT_EQ(stored[1].content, frame("after"));
    // Equal content shows that the second naming got the full map block and not the raw marker.
    EXPECT_EQ(stored[2].content, stored[0].content);
    int asked = 0;
    for (const RecordedRequest& q : map.requests())
        asked += q.path == "/geocoder" ? 1 : 0;
    EXPECT_EQ(asked, 1);
}

// With a bound of 2, places 0 and 1 are looked up, while 2 and 3 keep their marker text and still
// take their turn in the order of arrival.
TEST(PageMessage, APeersPlacesAreLookedUpWithinItsBoundAndTheRestShowAsTheyCame) {
    FakeWebServer map;
    map.serve("/geocoder", 200, kGeocoderReply, "text/xml");
    F f;
    // Set before the first message, so the bound holds for all four.
    f.session->Locations().m_limits.perPeer = 2;
    writeMapSettings(map.url("/geocoder"), map.url("/place"), "k");
    for (int i = 0; i < 4; ++i) {
        // The places differ because a repeated one would share a lookup and not use up the bound.
        // The record ends with each pass while its lookup may still be running, so the session
        // must not hold on to the pointer.
        PageMessageRecord r = record(QString("[lm]%1|2[/lm]").arg(i));
        f.session->OnPageMessage(F::kAlice, &r);
    }
    ASSERT_TRUE(waitUntil([&] { return CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).size() == 4; }));
    const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
    EXPECT_TRUE(stored[0].content.contains("806"));
    EXPECT_TRUE(stored[1].content.contains("806"));
    EXPECT_EQ(stored[2].content, frame("[lm]2|2[/lm]"));
    EXPECT_EQ(stored[3].content, frame("[lm]3|2[/lm]"));
    EXPECT_EQ(f.session->Locations().Started(), 2);
}

TEST(PageMessage, MapReplyIsDecodedAsUtf8WhateverTheOaServerExchanges) {
    // The map service is not the OA server: its reply is UTF-8 even while the OA server's texts
    // are GB18030.
    FakeWebServer map;
    map.onGet("/geocoder",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(kGeocoderReply, "text/xml"); });
    F f;
    // 0 switches the exchange with the OA server away from UTF-8.
    f.app->m_setup.m_serverUtf8 = 0;
    writeMapSettings(map.url("/geocoder"), map.url("/place"), "k");
    PageMessageRecord r = record("[lm]1|2[/lm]");
    f.session->OnPageMessage(F::kAlice, &r);
    ASSERT_TRUE(waitUntil([&] { return !CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).isEmpty(); }));
    // Read as UTF-8, 北 is encoded as %E5%8C%97. The same bytes read as GB18030 would give other
    // characters, and so other codes in the link.
    EXPECT_TRUE(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase())
                    .first()
                    .content.contains(QString::fromLatin1(QUrl::toPercentEncoding("北京市"))));
}

// A file marker becomes an offer in the chat window and leaves no history row, whether or not a
// window was open beforehand.
TEST(PageMessage, FileMarkerStartsTheAttachmentDownloadWithoutHistory) {
    // Open window: the download starts under a plain name and the offer is shown with its slot.
    {
        F f;
        RecordingChat* chat = dynamic_cast<RecordingChat*>(f.session->CreateChatWindow(F::kAlice, "Alice"));
        ASSERT_TRUE(chat);
        // The name decodes to ../../x y.txt, of which only the last part is kept. The size is
        // above 4294967295, so it has to be carried in more than 32 bits.
        PageMessageRecord r = record("[fm]77|..%2F..%2Fx%20y.txt|5000000000[/fm]");
        f.session->OnPageMessage(F::kAlice, &r);
        EXPECT_TRUE(chat->calls.contains("attachment:77:x y.txt:5000000000:0")) << chat->calls.join("\n").toStdString();
        ASSERT_EQ(chat->callsStarting("offlineOffer:").size(), 1);
        EXPECT_TRUE(chat->callsStarting("offlineOffer:").first().startsWith("offlineOffer:0:"));
        EXPECT_TRUE(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).isEmpty());
        // The same attachment again is already under way: nothing more is shown.
        f.session->OnPageMessage(F::kAlice, &r);
        EXPECT_EQ(chat->callsStarting("offlineOffer:").size(), 1);
    }
    // No window: a sender with a record gets the window opened and a kind-8 event for it; one
    // without a record gets a window under the page's name.
    for (const int uid : {int(F::kAlice), 4242}) {
        SCOPED_TRACE(uid);
        F f;
        PageMessageRecord r = record("[fm]78|doc.pdf|10[/fm]", "Stranger");
        f.session->OnPageMessage(uid, &r);
        RecordingChat* chat = f.chatOf(uid);
        ASSERT_TRUE(chat);
        // The page calls the sender Stranger in both passes; a name on record wins over it.
        EXPECT_EQ(chat->m_peerName, uid == F::kAlice ? "Alice" : "Stranger");
        EXPECT_TRUE(chat->calls.contains("attachment:78:doc.pdf:10:0"));
        const QList<STRUCT_MSG> queued = pendingMessagesOf(*f.app, uid);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].kind, STRUCT_MSG::KindOfflineFile);
        EXPECT_EQ(queued[0].value, 0);
        EXPECT_TRUE(CQNSQLite::LoadHistory(uid, &f.app->GetDatabase()).isEmpty());
    }
}

// The window's state decides between showing the text at once and queueing an event. The history
// row is written in all three cases.
TEST(PageMessage, DeliveryFollowsTheStateOfTheChatWindow) {
    const QString html = frame("hi");
    // Open and ready: shown, flashed, stored with the page's time, appended.
    {
        F f;
        RecordingChat* chat = dynamic_cast<RecordingChat*>(f.session->CreateChatWindow(F::kAlice, "Alice"));
        ASSERT_TRUE(chat);
        // 1 makes the window count as ready, so the text is appended directly and no event is left
        // that would show it a second time.
        chat->m_takenOnce = 1;
        // Drops what creating the window recorded, so the comparison with the whole call list
        // below is exact, order included.
        chat->calls.clear();
        PageMessageRecord r = record("hi");
        f.session->OnPageMessage(F::kAlice, &r);
        EXPECT_EQ(chat->calls, QStringList({"showAndFlash", "received:" + html}));
        const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase());
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].submit, 0);
        EXPECT_EQ(stored[0].time, "2026-12-12  10:11:12");
        EXPECT_TRUE(pendingMessagesOf(*f.app, F::kAlice).isEmpty());
        EXPECT_EQ(f.app->m_notices.RecentContacts().last(), F::kAlice);
        EXPECT_TRUE(f.mainWindow.calls.contains("recentChanged"));
    }
    // Open, not ready yet: stored, and a kind-2 event waits for the window.
    {
        F f;
        RecordingChat* chat = dynamic_cast<RecordingChat*>(f.session->CreateChatWindow(F::kAlice, "Alice"));
        ASSERT_TRUE(chat);
        chat->m_takenOnce = 0;
        chat->calls.clear();
        PageMessageRecord r = record("hi");
        f.session->OnPageMessage(F::kAlice, &r);
        // The window is raised, but no "received:" call follows: the text travels in the queued
        // event instead.
        EXPECT_EQ(chat->calls, QStringList({"showAndFlash"}));
        EXPECT_EQ(CQNSQLite::LoadHistory(F::kAlice, &f.app->GetDatabase()).size(), 1);
        const QList<STRUCT_MSG> queued = pendingMessagesOf(*f.app, F::kAlice);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].kind, STRUCT_MSG::KindText);
        // The event's content holds the time, and its text the HTML, as the next case checks.
        EXPECT_EQ(queued[0].content, "2026-12-12  10:11:12");
    }
    // No window, sender without a record: queued under the page's sender name and announced.
    {
        F f;
        const int stranger = 4242;
        PageMessageRecord r = record("hi", "Carol");
        f.session->OnPageMessage(stranger, &r);
        f.takeKept();
        EXPECT_EQ(CQNSQLite::LoadHistory(stranger, &f.app->GetDatabase()).size(), 1);
        const QList<STRUCT_MSG> queued = pendingMessagesOf(*f.app, stranger);
        ASSERT_EQ(queued.size(), 1);
        // With no record of the sender, the event carries the name, and the window opened from it
        // below gets its title from there.
        EXPECT_EQ(queued[0].extra, "Carol");
        EXPECT_EQ(queued[0].text, html);
        EXPECT_TRUE(f.mainWindow.calls.contains("remind:4242"));
        EXPECT_EQ(f.app->m_notices.RecentContacts().last(), stranger);
        EXPECT_EQ(f.session->OpenNextUnread(), 1);
        ASSERT_TRUE(f.chatOf(stranger));
        EXPECT_EQ(f.chatOf(stranger)->m_peerName, "Carol");
    }
    // A null record does nothing.
    {
        F f;
        f.session->OnPageMessage(F::kAlice, nullptr);
        EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty());
    }
}

// Only a source that begins with /static/images/face/ gets the server's address in front. Another
// relative path and a full URL containing the same folder stay as they are.
TEST(PageMessage, PageSentMessageIsStoredAsSentWithFaceSourcesOnTheServer) {
    OaServer oa;
    F f;
    oa.namedBy(f);
    PageMessageRecord r = record(
        R"(<img src="/static/images/face/1.gif"><img src="/other/2.gif"><img src="http://x/static/images/face/3.gif">)");
    f.session->StorePageSentMessage(F::kBob, &r);
    const QList<QNHistoryRow> stored = CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase());
    ASSERT_EQ(stored.size(), 1);
    // 1 marks the row as the user's own, although it is stored under Bob, the other side of the
    // conversation.
    EXPECT_EQ(stored[0].submit, 1);
    EXPECT_EQ(stored[0].time, "2026-12-12  10:11:12");
    EXPECT_EQ(stored[0].content.toStdString(),
              frame(QString(R"(<img src="%1/static/images/face/1.gif"><img src="/other/2.gif">)"
                            R"(<img src="http://x/static/images/face/3.gif">)")
                        .arg(oa.web.baseUrl()))
                  .toStdString());
    // The user wrote this message, so there is nothing to announce: no event is queued and no
    // window opens.
    EXPECT_TRUE(f.app->m_notices.PendingEvents().isEmpty());
    EXPECT_TRUE(f.session->GetOpenChats().isEmpty());
    f.session->StorePageSentMessage(F::kBob, nullptr);
    // Still the one row from before: a null record adds nothing.
    EXPECT_EQ(CQNSQLite::LoadHistory(F::kBob, &f.app->GetDatabase()).size(), 1);
}
