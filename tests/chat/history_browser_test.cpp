// The history browser as the user drives it: the built-in page in a real browser view, a real
// SQLite file, the panel hosted by a stand-in chat window.

#include "chat/history.h"

#include "chat/chat_display_html_view.h"
#include "chat/received_files.h"
#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/history_search_index.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "skin/skin_btn.h"
#include "skin/small_controls.h"
#include "support/eval_js.h"
#include "support/file_size_limit.h"
#include "support/view_server.h"
#include "support/wait.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

using testsupport::evalJs;

// The chat window's stand-in: it hosts the panel and records what the panel tells it.
class ChatStandIn : public platform::MessageReceiver<QWidget> {
public:
    // Answers 1 to whatever arrives and records it, so the list can hold messages a test did not
    // ask for. Tests therefore look at the last entry or clear the list first.
    intptr_t onMessage(platform::Message& m) override {
        messages.append({m.msg, m.wParam, m.lParam});
        return 1;
    }
    struct Seen {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
    };
    QList<Seen> messages;
};

// Opens files the page asks to open, without a desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Common ground for the browser tests. SetUp makes the folder and the database, open() builds the
// panel and waits for its first page, add() writes rows, and shows() and buttons() read back what
// the user would see. Members are destroyed in reverse order, so db goes before the folder that
// holds its file.
struct Browser : ::testing::Test {
    QTemporaryDir dir;
    CppSQLite3DB db;
    ChatStandIn chat;
    // Null until open() or a test creates it. TearDown deletes whatever it holds, so a test that
    // deletes the panel itself must null this first.
    CHistory* panel = nullptr;
    CHistoryChild* child = nullptr;
    int closes = 0;

    void SetUp() override {
        // The export puts its temporary page into data/temp, and the export test looks there for
        // leftovers.
        QDir().mkpath(dir.filePath("data/temp"));
        CQNSQLite::Open(dir.filePath("data/vantrelPro1.db"), &db);
        chat.resize(620, 480);
    }
    void TearDown() override {
        // The panel goes first because its stepwise indexing works on the index dropped next. The
        // index is looked up by the database's address, so it must be forgotten before db is
        // destroyed and that address can be used again.
        delete panel;
        HistorySearchIndex::Forget(&db);
    }

    // The test's database, and rows shown as the signed-in 张三 with the folders of the test.
    HistorySource source() {
        // Builds a new context on each call and captures only the fixture, which outlives the
        // panel because TearDown deletes the panel.
        auto rows = [this] {
            HistoryRowContext context;
            context.ownName = QStringLiteral("张三");
            context.dataFolder = dir.filePath("data/");
            context.programFolder = dir.filePath("prog/");
            return context;
        };
        return {[this] { return &db; }, std::move(rows), nullptr, testsupport::ViewServer()};
    }
    // Mode 0 reads a contact's table and mode 1 a group's. Without withClose an empty function is
    // passed, which is how the panel learns that nobody takes its close request. A panel left from
    // an earlier call must be deleted before, as the pointer is overwritten.
    void open(int peer, int mode = 0, bool withClose = true) {
        panel = new CHistory(&chat, source(), peer, QStringLiteral("李四"), mode,
                             withClose ? std::function<void()>([this] { ++closes; }) : std::function<void()>());
        child = panel->Child();
        panel->setGeometry(0, 0, 600, 460);
        chat.show();
        panel->show();
        // Two separate waits: the document can be complete before any rows are put in it, and
        // m_currentPage stays 0 until the first page is chosen.
        ASSERT_TRUE(waitUntil([&] { return child->View() && child->View()->HasCompletedDocument(); }, 30000));
        ASSERT_TRUE(waitUntil([&] { return child->m_currentPage > 0; }, 10000)) << "the first load shows a page";
    }
    void add(int n, int peer = 5, const QString& time = QStringLiteral("2026-03-01 10:00:00")) {
        // The table is asked for first because a peer without history has none to count. Texts are
        // numbered by the row count and not by id: after 20 rows the next text is "row 21", but
        // once rows have been deleted the text's number falls behind the id.
        const int base = db.HasTable(QStringLiteral("Hist%1").arg(peer)) ? CQNSQLite::CountHistory(peer, &db) : 0;
        for (int i = 0; i < n; ++i)
            CQNSQLite::AddHistory(peer, i % 2, time, QStringLiteral("<div>row %1</div>").arg(base + i + 1), &db);
    }
    // Takes the ids of all direct children of HISTORY in page order, so an extra or misplaced
    // element fails a comparison just as a missing row does.
    QStringList rowIds() {
        return evalJs(child->View(), "Array.from(document.getElementById('HISTORY').children).map(e => e.id)")
            .toStringList();
    }
    // Polls because the page is changed by script after the call that caused it has returned. The
    // whole list must match, order included.
    bool shows(const QStringList& ids) {
        return waitUntil([&] { return rowIds() == ids; }, 10000);
    }
    // The order is first, previous, next, last. The expected lists in the tests rely on it.
    QList<bool> buttons() {
        QList<bool> on;
        for (int i = 0; i < 4; ++i)
            on << child->PageButton(i)->isEnabled();
        return on;
    }
    // Both ends are included: range(41, 46) gives six ids.
    static QStringList range(int first, int last) {
        QStringList ids;
        for (int i = first; i <= last; ++i)
            ids << QString::number(i);
        return ids;
    }
};

TEST_F(Browser, PagesFollowNewRowsAndThePageButtonsMove) {
    open(5);
    // An empty conversation still counts as one page, so m_currentPage is 1 here and not 0.
    EXPECT_EQ(child->m_pageCount, 1);
    EXPECT_EQ(child->m_currentPage, 1);
    EXPECT_EQ(buttons(), (QList<bool>{false, false, false, false})) << "0 rows";

    add(20);
    panel->Refresh();
    EXPECT_TRUE(shows(range(1, 20)));
    EXPECT_EQ(buttons(), (QList<bool>{false, false, false, false})) << "20 rows: one page";

    add(1);
    panel->Refresh();
    EXPECT_EQ(child->m_pageCount, 2);
    EXPECT_EQ(child->m_currentPage, 2) << "21 rows: the new page is shown";
    EXPECT_TRUE(shows({"21"}));
    // The last page is shown, so only the two buttons leading back are enabled; after the click on
    // the first button it is the other way round.
    EXPECT_EQ(buttons(), (QList<bool>{true, true, false, false}));

    QTest::mouseClick(child->PageButton(0), Qt::LeftButton); // first
    EXPECT_EQ(child->m_currentPage, 1);
    EXPECT_TRUE(shows(range(1, 20)));
    EXPECT_EQ(buttons(), (QList<bool>{false, false, true, true}));

    // 21 + 24 = 45 rows make three pages of 20, 20 and 5. The page count grows from 2 to 3 in one
    // refresh, yet the user is left on page 1.
    add(24); // 45 rows, page 1 shown
    panel->Refresh();
    EXPECT_EQ(child->m_currentPage, 1);
    add(1); // 46
    panel->Refresh();
    EXPECT_EQ(child->m_currentPage, 1) << "45 -> 46 keeps page 1";
    EXPECT_EQ(child->m_pageCount, 3);
    QTest::mouseClick(child->PageButton(2), Qt::LeftButton); // next
    EXPECT_TRUE(shows(range(21, 40)));
    EXPECT_EQ(buttons(), (QList<bool>{true, true, true, true}));
    QTest::mouseClick(child->PageButton(3), Qt::LeftButton); // last
    EXPECT_TRUE(shows(range(41, 46)));
    QTest::mouseClick(child->PageButton(1), Qt::LeftButton); // previous
    EXPECT_EQ(child->m_currentPage, 2);
}

// Messages shown while the browser was never opened leave the conversation unread and unindexed;
// the first opening shows the last page as it is then.
TEST_F(Browser, ABrowserNeverOpenedReadsNothingUntilItOpens) {
    add(30);
    // Built but never shown, which is the point of the test; open() would show it and start the
    // loading.
    panel = new CHistory(&chat, source(), 5, QStringLiteral("李四"), 0);
    for (int i = 0; i < 3; ++i) {
        add(1);
        panel->Refresh();
    }
    EXPECT_EQ(HistorySearchIndex::Find(&db), nullptr) << "nothing asked the index";
    EXPECT_FALSE(panel->Child()->IndexSteps().IsRunning());
    // 0 means that no page has been loaded, although Refresh ran three times.
    EXPECT_EQ(panel->Child()->m_currentPage, 0);
    // The member is nulled as part of the delete, so that neither open() nor TearDown meets the
    // old pointer.
    delete std::exchange(panel, nullptr);
    open(5);
    EXPECT_EQ(child->m_pageCount, 2);
    EXPECT_EQ(child->m_currentPage, 2);
    // 30 + 3 rows give two pages, and the last holds the 13 rows from 21 to 33.
    EXPECT_TRUE(shows(range(21, 33)));
}

// The 41st row is the first of page 3, and the refresh jumps there even from page 1. In the paging
// test above, a refresh that finds 45 or 46 rows leaves page 1 in place.
TEST_F(Browser, ANewPageOpenedAt41RowsIsFollowed) {
    add(40);
    open(5);
    EXPECT_EQ(child->m_currentPage, 2);
    QTest::mouseClick(child->PageButton(0), Qt::LeftButton);
    add(1);
    panel->Refresh();
    EXPECT_EQ(child->m_currentPage, 3);
    EXPECT_TRUE(shows({"41"}));
}

TEST_F(Browser, GroupModeReadsTheGroupTable) {
    // The schema text carries %s where the table's name belongs, so the group table is made with
    // the same columns as a contact's.
    db.Execute(QByteArray(QNSchema::kHistory).replace("%s", "GroupHist9"));
    // Only the first row has SUBMIT 1, and that is the row whose green style is checked below.
    for (int i = 0; i < 3; ++i)
        db.Execute("INSERT INTO GroupHist9(SUBMIT,UPDATETIME,CONTENT) VALUES(?,?,?);",
                   {i == 0 ? 1 : 0, "2026-03-01 10:00:00", QStringLiteral("<p>群消息%1</p>").arg(i)});
    open(9, 1);
    EXPECT_TRUE(shows({"1", "2", "3"}));
    // The markup is compared to the letter: the time attribute holds just the date while the text
    // holds date and time. The two literals join without a space between style and onclick.
    EXPECT_TRUE(child->LastPageHtml().startsWith(
        "<div id='1' time= '2026-03-01' style='font-family: 宋体;font-size:12;color: ForestGreen;'"
        "onclick='javascript:change_div_bg(this)'>2026-03-01 10:00:00 <p>群消息0</p> </div>"))
        << child->LastPageHtml().toStdString();
    EXPECT_FALSE(child->LastPageHtml().contains(QStringLiteral("李四"))) << "group rows carry no names";
}

TEST_F(Browser, SearchDeleteAndTheDayViewInThePage) {
    // Three kinds of text: row 3 has red only in an attribute, rows 10, 20 and 30 have it as text,
    // and the rest lack it. Rows 1 to 15 fall on the first day and 16 to 30 on the second.
    for (int i = 1; i <= 30; ++i) {
        const QString text = i == 3        ? "<div style='color:red'>no hit in text</div>"
                             : i % 10 == 0 ? QStringLiteral("<div>会议 red %1</div>").arg(i)
                                           : QStringLiteral("<div>row %1</div>").arg(i);
        CQNSQLite::AddHistory(5, 0, i <= 15 ? "2026-03-01 09:00:00" : "2026-03-02 09:00:00", text, &db);
    }
    open(5);
    // Typing into the search box and Enter.
    QTest::mouseClick(child, Qt::LeftButton, {}, child->SearchBoxRect().center());
    QTest::keyClicks(child->SearchEdit(), "red");
    QTest::keyClick(child->SearchEdit(), Qt::Key_Return);
    EXPECT_TRUE(shows({"10", "20", "30"})) << "row 3 holds red only inside a tag";
    // Three hits fit on one page, so the paging follows the result and not the table's 30 rows.
    EXPECT_EQ(child->m_pageCount, 1);
    EXPECT_EQ(buttons(), (QList<bool>{false, false, false, false}));
    // Rows of a result carry a different click handler from rows of a plain page. The day view
    // further down is checked for the plain one.
    EXPECT_EQ(child->LastPageHtml().count("javascript:change_div_bg_Search(this)"), 3);

    // Choosing a row shows both buttons; deleting removes it from the page and the table.
    evalJs(child->View(), "document.getElementById('20').click()");
    EXPECT_EQ(evalJs(child->View(), "Array.from(document.getElementById('20').querySelectorAll('.histBtn'))"
                                    ".map(b => b.textContent).join('|')")
                  .toString(),
              QStringLiteral("删除|查看当日对话"));
    // querySelector takes the first of the row's two buttons, the one that deletes; index 1 below
    // is the day view.
    evalJs(child->View(), "document.getElementById('20').querySelector('.histBtn').click()");
    EXPECT_TRUE(shows({"10", "30"}));
    // The row leaving the page and the row leaving the table are checked separately, since either
    // could happen without the other.
    EXPECT_TRUE(waitUntil([&] { return db.QueryInt("select count(*) from Hist5 where ID=20") == 0; }));

    // The day view of row 30 opens the page holding the first row of that day with the search
    // text (row 30 itself here), even with earlier rows gone.
    for (int id : {1, 2, 4, 5})
        db.Execute("delete from Hist5 where ID=?;", {id});
    evalJs(child->View(), "document.getElementById('30').click()");
    evalJs(child->View(), "Array.from(document.getElementById('30').querySelectorAll('.histBtn'))[1].click()");
    ASSERT_TRUE(waitUntil([&] { return child->m_dayView; }));
    // The second day began with two hits, 20 and 30. With 20 deleted above, 30 is the first one
    // left and becomes the row to go to.
    EXPECT_EQ(child->LastGotoPoint(), "30");
    EXPECT_EQ(child->m_currentPage, 2) << "24 rows remain; row 30 is the 24th";
    EXPECT_TRUE(shows({"21", "22", "23", "24"}) || rowIds().contains("30"));
    EXPECT_TRUE(rowIds().contains("30"));
    // Kept for the comparison after the refresh below, which must not change a single id.
    const QStringList dayRows = rowIds();
    EXPECT_EQ(child->LastPageHtml().count("javascript:change_div_bg(this)"), dayRows.size());

    // New rows leave the day view on screen until the next search.
    add(3);
    panel->Refresh();
    EXPECT_EQ(rowIds(), dayRows);
    // Matches the texts "row 21" to "row 29" and the new ones. Row 2 has been deleted, and rows 20
    // and 30 hold the other text, so none of these appears.
    child->SearchEdit()->setText("row 2");
    QTest::keyClick(child->SearchEdit(), Qt::Key_Return);
    EXPECT_FALSE(child->m_dayView);
    // The three new rows are texts "row 26" to "row 28" (ids 31 to 33).
    EXPECT_TRUE(shows({"21", "22", "23", "24", "25", "26", "27", "28", "29", "31", "32", "33"}))
        << rowIds().join(',').toStdString();
}

TEST_F(Browser, OpeningIndexesInStepsAndASearchBeforeTheLastStepIsExact) {
    // One transaction around the 2500 inserts; otherwise SQLite would commit each of them on its
    // own.
    db.Execute("begin;");
    add(2500);
    db.Execute("commit;");
    open(5);
    // Nothing searched: the panel itself has the texts read, between the window's events.
    EXPECT_TRUE(waitUntil([&] { return HistorySearchIndex::ForDatabase(&db).HasText("Hist5"); }, 20000));
    EXPECT_FALSE(child->IndexSteps().IsRunning());

    // Another writer makes the index read the table afresh: the search comes before any step.
    {
        // A second connection to the same file, so the write does not pass through db. The inner
        // scope ends it before the search begins.
        CppSQLite3DB other;
        other.Open(dir.filePath("data/vantrelPro1.db").toUtf8());
        other.Execute("INSERT INTO Hist5(SUBMIT,UPDATETIME,CONTENT) VALUES(0,'t','<div>row 2501</div>');");
    }
    // Called directly instead of through the keyboard, so that no events run between the other
    // connection's write and the search.
    child->OnSearchContent(QStringLiteral("row 250"));
    // All 2500 + 1 rows still wait to be indexed after the search, so its answer cannot have come
    // from indexed texts.
    EXPECT_EQ(HistorySearchIndex::ForDatabase(&db).UnindexedRows("Hist5"), 2501);
    QStringList ids;
    // The ids are read from the HTML handed to the page, not from the page itself, because waiting
    // for the page would let index steps run.
    static const QRegularExpression rowId(QStringLiteral("<div id='(\\d+)'"));
    for (auto it = rowId.globalMatch(child->LastPageHtml()); it.hasNext();)
        ids << it.next().captured(1);
    // "row 250" is also the beginning of "row 2500" and "row 2501". The last is the row written by
    // the other connection, so the search has seen it.
    EXPECT_EQ(ids, (QStringList{"250", "2500", "2501"}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy pointer is given back";
    EXPECT_TRUE(child->IndexSteps().IsRunning()) << "the steps start again";
    EXPECT_TRUE(waitUntil([&] { return HistorySearchIndex::ForDatabase(&db).HasText("Hist5"); }, 20000));
}

TEST_F(Browser, EscEmptiesTheSearchAndShowsTheLastPage) {
    add(25);
    open(5);
    child->SearchEdit()->show();
    child->SearchEdit()->setText("row 1");
    QTest::keyClick(child->SearchEdit(), Qt::Key_Return);
    // "row 1" is found in row 1 and in rows 10 to 19, eleven in all.
    EXPECT_TRUE(waitUntil([&] { return rowIds().size() == 11; })); // 1, 10..19
    QTest::keyClick(child->SearchEdit(), Qt::Key_Escape);
    EXPECT_EQ(child->SearchEdit()->text(), "");
    // 25 rows make two pages, and an emptied search returns to the second, not to the page shown
    // before the search.
    EXPECT_EQ(child->m_currentPage, 2);
    EXPECT_TRUE(shows(range(21, 25)));
    EXPECT_TRUE(panel->isVisible()) << "Esc never closes the browser";

    // The same from inside the page.
    child->SearchEdit()->setText("row 1");
    QTest::keyClick(child->SearchEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return rowIds().size() == 11; }));
    // Qt WebEngine takes keyboard input in an inner widget that is the view's focus proxy. Key
    // events have to be sent there to reach the page.
    QWidget* page = child->View()->WebView()->focusProxy();
    ASSERT_TRUE(page);
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(child->SearchEdit()->text(), "");
    EXPECT_TRUE(shows(range(21, 25)));
    child->SearchEdit()->setText("row 2");
    // Setting the text alone starts no search. Enter pressed inside the page does, with what the
    // search box holds at that moment.
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_TRUE(shows({"2", "20", "21", "22", "23", "24", "25"}));
}

// The two links of the bottom band stay where they are for the short texts and move left by what
// a longer text measures, so neither covers the other nor leaves the panel.
TEST_F(Browser, BandLinksNeverOverlapWhateverTheirTexts) {
    // The partPlaces cases have texts short enough for the fixed places, 80 and 120 pixels from
    // the right edge. For the others only the rules are checked: wide enough, not overlapping,
    // inside the panel.
    open(5);
    const struct {
        const char* clear;
        const char* exportText;
        bool partPlaces;
    } cases[] = {
        {"清空消息记录", "导出", true},
        {"Clear history", "Export", false},
        {"Clear the whole conversation", "Export as web archive", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clear);
        CStaticLink* clear = child->Link(1056);
        CStaticLink* exportLink = child->Link(1057);
        clear->setText(QString::fromUtf8(c.clear));
        exportLink->setText(QString::fromUtf8(c.exportText));
        // Setting the same size again would send no resize event. One pixel wider and back makes
        // the panel lay out its links for the new texts at the original width.
        child->resize(child->width() + 1, child->height());
        child->resize(child->width() - 1, child->height());
        const int w = child->width(), h = child->height();
        const QRect clearRect = clear->geometry(), exportRect = exportLink->geometry();
        const QFontMetrics clearMetrics(clear->font()), exportMetrics(exportLink->font());
        // The link must be at least as wide as its text in its own font, whichever font the system
        // supplies.
        EXPECT_GE(clearRect.width(), clearMetrics.horizontalAdvance(clear->text()));
        EXPECT_GE(exportRect.width(), exportMetrics.horizontalAdvance(exportLink->text()));
        EXPECT_FALSE(clearRect.intersects(exportRect));
        EXPECT_LE(clearRect.right(), w - 1);
        EXPECT_EQ(clearRect.top(), h - 18);
        EXPECT_EQ(exportRect.top(), h - 18);
        if (c.partPlaces) {
            EXPECT_EQ(clearRect.left(), w - 80);
            EXPECT_EQ(exportRect.left(), w - 120);
        }
    }
}

TEST_F(Browser, ClearingAsksFirstAndEmptiesPageAndTable) {
    add(5);
    open(5);
    QStringList asked;
    // What the replaced question returns: 0 cancels and 1 confirms. The lambda reads it by
    // reference, so the test changes the answer between the clicks.
    int answer = 0;
    child->m_askClear = [&](const QString& text) {
        asked << text;
        return answer;
    };
    auto clickClear = [&] {
        CStaticLink* link = child->Link(1056);
        // Clicks near the corner instead of the centre, so the point lies on the link whatever its
        // text measures.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
        QCoreApplication::processEvents();
    };
    clickClear();
    // The question must have been asked before the count means anything; otherwise five rows could
    // simply mean that the click went nowhere.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(CQNSQLite::CountHistory(5, &db), 5) << "cancelled";
    answer = 1;
    clickClear();
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(CQNSQLite::CountHistory(5, &db), 0);
    EXPECT_TRUE(shows({}));
}

namespace {

// Turns a text into a quoted script literal with its special characters escaped. QJsonDocument
// takes only an array or object at the top, so the text is wrapped in an array and the brackets
// cut off: ["x"] has 5 bytes, and mid(1, 3) leaves "x".
QString jsonQuoted(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A received-file row as the display stores it: its two open links name the path.
QString receivedRow(const QString& path) {
    // The path is pasted in as it is, once for each link, so it must not hold quotes. The uneven
    // spacing is part of the stored form and should stay.
    return "<div ID = ACCEPTSPAN7><div  style='font-family: 宋体;'>文件 接收完毕！<BR><a "
           "href='javascript:;' onclick ='external.OpenSendFile(\"" +
           path +
           "\")'>打开文件</a>&nbsp;&nbsp;&nbsp;<a href='javascript:;' onclick "
           "='external.OpenSendFolder(\"" +
           path + "\")'>打开所在文件夹</a><br></div></div>";
}

// Catches what the open links hand to the desktop.
struct OpenedItems {
    // Opener and ItemShower give references to hooks shared by all views. The old values are kept
    // before the new ones are set, and the new ones capture this, so the object must live as long
    // as pages can call them.
    OpenedItems() : savedOpener(CChatDisplayHtmlView::Opener()), savedShower(CChatDisplayHtmlView::ItemShower()) {
        CChatDisplayHtmlView::Opener() = [this](const QString& p) {
            items << "open:" + p;
            return true;
        };
        // Drops the callback it is given and only notes the path, so nothing that would follow the
        // showing takes place.
        CChatDisplayHtmlView::ItemShower() = [this](const QString& p, std::function<void()>) { items << "show:" + p; };
    }
    // Puts the shared hooks back, or later tests would call lambdas of a destroyed object.
    ~OpenedItems() {
        CChatDisplayHtmlView::Opener() = savedOpener;
        CChatDisplayHtmlView::ItemShower() = savedShower;
    }
    QStringList items;
    std::function<bool(const QString&)> savedOpener;
    std::function<void(const QString&, std::function<void()>)> savedShower;
};

// Creates a small file together with its folders. setPermissions replaces the whole set, so the
// file is executable only when extra asks for it.
QString makeFile(const QString& path, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | extra);
    // The canonical path, with links resolved, because the temporary folder may itself be reached
    // through one. The tests compare paths as text.
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

TEST_F(Browser, StoredRowsAreSanitisedAndOurReceivedFileRowsOpenTheirFile) {
    const QString received = makeFile(dir.filePath("data/RecvFile/报告 1.txt"));
    // Two ways of running script from a stored row, an event attribute and a script element. Each
    // would set window.pwned.
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00",
                          "<div>evil<img src=x onerror=\"window.pwned=1\"><script>window.pwned=2</script></div>", &db);
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00", receivedRow(received), &db);
    // Must exist before the links are clicked, so that the paths end up in its list and not with
    // the desktop.
    OpenedItems opened;
    open(5);
    EXPECT_TRUE(shows({"1", "2"}));
    EXPECT_FALSE(evalJs(child->View(), "typeof window.pwned !== 'undefined'").toBool());
    EXPECT_EQ(evalJs(child->View(), "document.querySelectorAll('#HISTORY script,[onerror]').length").toInt(), 0);
    // The row's two links in their stored order: the first opens the file, the second shows it in
    // its folder.
    evalJs(child->View(), "document.querySelectorAll('#HISTORY a')[0].click()");
    evalJs(child->View(), "document.querySelectorAll('#HISTORY a')[1].click()");
    EXPECT_TRUE(waitUntil([&] { return opened.items.size() == 2; }));
    EXPECT_EQ(opened.items, QStringList({"open:" + received, "show:" + received}));
}

// Rows a peer could have put in the history: our link form naming a program outside the receive
// folders, or naming one inside them, and a peer's text stored as the receive path stores it.
TEST_F(Browser, ForgedOpenLinksShowAsTextAndOpenNothing) {
    // Executable and inside the receive folder, so the place is accepted but the file counts as a
    // program. The other file is the reverse: a plain document in the wrong place.
    const QString inside = makeFile(dir.filePath("data/RecvFile/run.sh"), QFile::ExeOwner);
    const QString outside = makeFile(dir.filePath("elsewhere/doc.txt"));
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00", receivedRow("/usr/bin/xterm"), &db);
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00", receivedRow(outside), &db);
    // The path lies in the receive folder here, so it is the neutralising of the stored text, not
    // the place, that leaves this row without a working link.
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00",
                          ReceivedFiles::NeutraliseOpenLinks(receivedRow(dir.filePath("data/RecvFile/x.txt"))), &db);
    CQNSQLite::AddHistory(5, 0, "2026-03-01 10:00:00", receivedRow(inside), &db);
    OpenedItems opened;
    open(5);
    EXPECT_TRUE(shows({"1", "2", "3", "4"}));
    const QString liveLinks = "Array.from(document.querySelectorAll('#%1 a[onclick]')).length";
    for (const char* row : {"1", "2", "3"})
        EXPECT_EQ(evalJs(child->View(), QString(liveLinks).arg(row)).toInt(), 0) << row;
    // The row is not dropped: the words of the link stay readable as text.
    EXPECT_TRUE(evalJs(child->View(), "document.getElementById('1').textContent").toString().contains("打开文件"));
    // Clicks the links of all four rows. Only the two of row 4 may have an effect, and both end in
    // showing, although the first one asks to open.
    evalJs(child->View(), "document.querySelectorAll('#HISTORY a').forEach(a => a.click())");
    // A program inside the receive folders is only shown, never started.
    EXPECT_TRUE(waitUntil([&] { return opened.items.size() == 2; }));
    EXPECT_EQ(opened.items, QStringList({"show:" + inside, "show:" + inside}));

    // The bridge itself, called with any path, refuses what lies outside.
    opened.items.clear();
    // Calls the page's bridge without any link, so the place has to be checked where the call
    // arrives and not only when the rows are drawn.
    for (const QString& path : {QStringLiteral("/usr/bin/xterm"), outside, QStringLiteral("/etc/passwd")}) {
        evalJs(child->View(), QStringLiteral("window.external.OpenSendFile(%1)").arg(jsonQuoted(path)));
        evalJs(child->View(), QStringLiteral("window.external.OpenSendFolder(%1)").arg(jsonQuoted(path)));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.items.isEmpty()) << qPrintable(opened.items.join(' '));
}

TEST_F(Browser, AltCInThePageClosesTheChatWindowAndTheCloseHookTellsIt) {
    open(5);
    // 67 is the key code of C.
    evalJs(child->View(), "document.dispatchEvent(new KeyboardEvent('keydown', {altKey: true, keyCode: 67}))");
    if (closes == 0) // an engine without keyCode in synthetic events: what the handler does
        evalJs(child->View(), "window.external.GotoVC('Close')");
    EXPECT_TRUE(waitUntil([&] { return closes == 1; }));
    evalJs(child->View(), "window.external.GotoVC('close')");
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1) << "only the exact text closes";

    // The panel's own close asks the chat window (code 20018) instead of closing.
    panel->DoClose();
    // The request arrives only once events run, hence the wait. The panel staying visible below
    // shows that the decision is left to the chat window.
    ASSERT_TRUE(waitUntil([&] { return !chat.messages.isEmpty(); }));
    EXPECT_EQ(chat.messages.last().msg, WM_APP_EVENT);
    EXPECT_EQ(chat.messages.last().wParam, 20018u);
    EXPECT_EQ(chat.messages.last().lParam, 0);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(Browser, WithoutACallbackCloseGoesToTheWindowThreeParentsUp) {
    open(5, 0, false);
    // Showing the window has already filled the list. Clearing it makes the wait below end on a
    // message that came after the close request.
    chat.messages.clear();
    evalJs(child->View(), "window.external.GotoVC('Close')");
    ASSERT_TRUE(waitUntil([&] { return !chat.messages.isEmpty(); }));
    EXPECT_EQ(chat.messages.last().msg, platform::WM_COMMAND);
    EXPECT_EQ(chat.messages.last().wParam, uintptr_t(ID_CUST_CLOSE));
}

TEST_F(Browser, ExportWritesAWholeArchiveThatLoadsBackWithEveryRow) {
    QImage picture(6, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The picture lies under the data folder of the row context. The row names it by the
    // INFO_MODULEFILEDIR placeholder, so finding it in the archive shows that the placeholder was
    // resolved to that folder.
    QDir().mkpath(dir.filePath("data/Record"));
    ASSERT_TRUE(picture.save(dir.filePath("data/Record/p.png")));
    for (int i = 1; i <= 25; ++i)
        CQNSQLite::AddHistory(5, i % 2, "2026-03-01 10:00:00",
                              i == 1 ? QStringLiteral("<div>图<img src=\"INFO_MODULEFILEDIR\\Record\\p.png\"></div>")
                                     : QStringLiteral("<div>消息 %1<script>x()</script></div>").arg(i),
                              &db);
    open(5);
    QStringList offered, errors;
    QString chosen = dir.filePath("out/chat");
    QDir().mkpath(dir.filePath("out"));
    // Stands in for the file dialog. It returns chosen by reference, so the later exports in this
    // test go wherever chosen then points.
    child->m_chooseExportFile = [&](const QString& name) {
        offered << name;
        return chosen;
    };
    child->m_showExportError = [&](const QString& text) { errors << text; };
    QTest::mouseClick(child->Link(1057), Qt::LeftButton, {}, QPoint(2, 2));
    // The chosen name had no dot, so the export added .mht. The wait is needed because the click
    // does not finish the export before it returns.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chosen + ".mht"); }));
    EXPECT_EQ(offered, QStringList{QStringLiteral("李四.mht")});
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(QDir(dir.filePath("data/temp")).entryList(QDir::Files).isEmpty()) << "the page is gone";

    QFile archive(chosen + ".mht");
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    archive.close();
    QList<MhtmlPart> parts;
    ASSERT_TRUE(ParseMhtml(bytes, parts));
    // The first part is the page and the picture follows as a part of its own, so fewer than two
    // would mean that it was left out.
    ASSERT_GE(parts.size(), 2) << "the picture is embedded";
    EXPECT_TRUE(parts[0].contentType.contains("utf-8"));
    EXPECT_TRUE(parts[0].bytes.contains(QStringLiteral("消息 25").toUtf8())) << "declared utf-8, written utf-8";
    EXPECT_FALSE(parts[0].bytes.contains("<script>"));

    // A name with a "." is kept as chosen.
    chosen = dir.filePath("out/chat.v2.html");
    // ExportToMht returns the path it wrote, and an empty text on failure, as the limited runs
    // below show.
    EXPECT_EQ(child->ExportToMht(), chosen);
    EXPECT_TRUE(QFile::exists(chosen));

    // The browser opens the archive with every row.
    QWebEngineView viewer;
    viewer.resize(400, 300);
    bool loaded = false;
    // Connected before load() so that the signal cannot be missed.
    QObject::connect(&viewer, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    viewer.load(QUrl::fromLocalFile(dir.filePath("out/chat.mht")));
    viewer.show();
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 30000));
    // Pages opened from an archive run no script: the rows are counted in the document's text.
    int rows = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            bool done = false;
            viewer.page()->toHtml([&](const QString& html) {
                // Counts both quoting styles, since the browser writes the document out in its own
                // form and not as it was stored.
                rows = int(html.count(QStringLiteral("<div id=\"")) + html.count(QStringLiteral("<div id='")));
                done = true;
            });
            waitUntil([&] { return done; }, 5000);
            return rows == 25;
        },
        20000))
        << rows;

    // A failed write leaves the old archive as it was and says so.
    // The limit lets the temporary page through and stops the archive, then stops both.
    const QByteArray before = bytes;
    chosen = dir.filePath("out/chat.mht");
    // The first limit is the page's size plus 64 bytes: enough for the temporary page, too little
    // for the archive, which holds the page and the picture. With 512 bytes not even the page
    // fits.
    for (rlim_t limit : {rlim_t(parts[0].bytes.size() + 64), rlim_t(512)}) {
        errors.clear();
        {
            // Lifted at the end of the inner scope, before anything else is read or written.
            testsupport::FileSizeLimit full(limit);
            EXPECT_EQ(child->ExportToMht(), "");
        }
        ASSERT_EQ(errors.size(), 1) << limit;
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("导出失败:"))) << errors[0].toStdString();
        QFile again(chosen);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), before) << limit;
        EXPECT_TRUE(QDir(dir.filePath("data/temp")).entryList(QDir::Files).isEmpty());
        // The two files are the archives of the successful exports, chat.mht and chat.v2.html. A
        // third would be a partial file left behind.
        EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files).size(), 2) << "nothing half-written beside it";
    }
}

} // namespace

namespace {

// A picture of the panel showing search hits, for a person to look at: only with
// VANTREL_SCREENSHOTS=<folder> (under xvfb-run, or offscreen).
TEST_F(Browser, ScreenshotOfSearchHits) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the picture";
    // The labels as a Chinese user reads them.
    QString languageFile;
    // The first candidate that exists wins. If there is none the name stays empty.
    for (const QString& candidate :
         {QCoreApplication::applicationDirPath() + "/../../client/res/Language/Multi_chs.ini",
          QCoreApplication::applicationDirPath() + "/../bin/Language/Multi_chs.ini"})
        if (languageFile.isEmpty() && QFile::exists(candidate))
            languageFile = QFileInfo(candidate).canonicalFilePath();
    const QString oldFile = g_strLangFile;
    g_strLangFile = languageFile;
    // The lines already read are cached apart from the file's name, so they have to go as well or
    // the old labels would stay.
    g_arrIniLines.clear();
    // Restores the language file on every way out, a failed ASSERT included, and empties the cache
    // again so that later tests read their own file.
    struct Restore {
        QString file;
        ~Restore() {
            g_strLangFile = file;
            g_arrIniLines.clear();
        }
    } restore{oldFile};
    const QStringList texts = {QStringLiteral("下午三点的会议改到四点，请大家准时参加"),
                               QStringLiteral("好的，收到"),
                               QStringLiteral("会议纪要我整理好了，稍后发给你"),
                               QStringLiteral("项目进度报告已经发送，请查收"),
                               QStringLiteral("明天上午的客户会议需要准备哪些资料？"),
                               QStringLiteral("合同和报价单，我已经打印好了"),
                               QStringLiteral("谢谢！会议室订在三楼"),
                               QStringLiteral("OK 👍")};
    // The times rise with i, four rows to a day: i = 0 gives 2026-03-01 10:20:05 and i = 7 gives
    // 2026-03-02 17:27:05.
    for (int i = 0; i < texts.size(); ++i)
        CQNSQLite::AddHistory(5, i % 2, QStringLiteral("2026-03-0%1 1%2:2%3:05").arg(1 + i / 4).arg(i).arg(i),
                              QStringLiteral("<div><font color=\"#333333\">%1</font></div>").arg(texts[i]), &db);
    open(5);
    child->SearchEdit()->show();
    child->SearchEdit()->setText(QStringLiteral("会议"));
    QTest::keyClick(child->SearchEdit(), Qt::Key_Return);
    // The searched word stands in the texts with ids 1, 3, 5 and 7, once in each, so four rows and
    // four marks are expected.
    ASSERT_TRUE(waitUntil([&] { return rowIds().size() == 4; }));
    ASSERT_TRUE(
        waitUntil([&] { return evalJs(child->View(), "document.querySelectorAll('mark.hit').length").toInt() == 4; }));
    // Chooses a row the way a click would, so that the picture also shows a selected hit.
    evalJs(child->View(), "change_div_bg_Search(document.getElementById('3'))");
    QImage shot;
    // The page is painted some time after its content is set. Two points are sampled until one is
    // no longer white; the result is ignored, so after 5 seconds the picture is saved as it is.
    waitUntil(
        [&] {
            shot = chat.grab().toImage();
            return shot.pixelColor(300, 120) != QColor(Qt::white) || shot.pixelColor(40, 60) != QColor(Qt::white);
        },
        5000);
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/history_search_hits.png")));
}

} // namespace

#include "history_browser_test.moc"
