// The user card, filled from a small organisation: its values and tooltips, the online line as
// the page answers, the pixels at their places, the hover buttons and the short-card rule, copy
// mode and the clipboard, the links (what each opens, and what it must not), the picture from the
// card's own cache, the QR window, and both cards of a real chat window with its card menu.

#include "chat/chat.h"
#include "chat/conversation_window_factory.h"
#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_web_page.h"
#include "directory/cache_thread.h"
#include "directory/member_info.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "support/conversation_fixture.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tools/dlg_bar.h"
#include "tools/dlg_card.h"
#include "webwindow/web_page_dlg.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using testsupport::ConversationFixture;
using testsupport::waitUntil;

namespace {

// Qt's notices of the pointer coming onto and leaving a card.
void pointerInto(QWidget* w, const QPoint& at) {
    // The event carries its own position, so a card takes the pointer as come in wherever the real
    // cursor rests. sendEvent runs the handler before it returns, which lets a test check the
    // buttons on the next line without waiting.
    const QPointF local(at);
    QEnterEvent enter(local, local, QPointF(w->mapToGlobal(at)));
    QApplication::sendEvent(w, &enter);
}

void pointerOut(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// QT_TESTCASE_SOURCEDIR is a string literal set by the build, so "/.." joins it at compile time.
// The language files are looked up from there, in client/res/Language.
const QString kSourceRoot = QStringLiteral(QT_TESTCASE_SOURCEDIR "/..");

// User 200 sits three departments deep; the signed-in user 100 at the top. User 300 is offline
// with a text of its own in p.
const char kOrg[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<org a="7" b="沃澜集团">
 <d a="10" b="总部">
  <d a="11" b="研发中心">
   <d a="12" b="测试组">
    <u a="200" b="王小明" d="1" j="010-6688-1234" k="13800001111" l="wang@corp.cn" m="123456" n="今天也要加油" r="工程师"/>
    <u a="300" b="赵六" d="0" p="出差中" n="第二行"/>
   </d>
  </d>
 </d>
 <u a="100" b="自己" d="1" j="021-5555" k="13900002222" l="me@corp.cn" m="654321" n="本人" r="经理"/>
</org>
)";

QImage png(int id) {
    QImage image;
    CQNUtility::LoadImageResource(id, QStringLiteral("PNG"), image);
    return image;
}

// The text comes from the language file that g_strLangFile names at the time of the call, so the
// expected texts follow the Chinese file chosen in SetUpTestSuite. Tests compare with these
// instead of writing the texts out again.
QString label(const char* key) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), QStringLiteral("Not found"));
}

// What a colour with alpha looks like over the card's white.
QRgb overWhite(QRgb c) {
    // Each channel is weighted by alpha against 255: a black channel at alpha 128 gives (0 * 128 +
    // 255 * 127) / 255 = 127. Alpha 0 gives plain white and alpha 255 the colour itself. The
    // division cuts fractions off, one reason why the results are compared with near() and not for
    // equality.
    const int a = qAlpha(c);
    const auto mix = [a](int v) { return (v * a + 255 * (255 - a)) / 255; };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

// The tolerance holds for each channel by itself and is inclusive: with 3, a red of 200 matches
// 203 but not 204. Callers raise it where scaling or the smoothed edges of text move the colours
// further.
bool near(QRgb a, QRgb b, int tolerance = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// QRect's right() and bottom() are the last pixels inside, hence the <=. QRect(91, 53, 60, 14)
// covers x 91 to 150 and y 53 to 66. The area has to lie inside the image, since QImage::pixel has
// no valid answer outside it.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixel(x, y)))
                ++n;
    return n;
}

// How web-page windows were asked for.
struct WebOpen {
    QString url;
    // The last show command given before the page was navigated; 0 when there was none.
    int show = 0;
    int width = 0;
    int height = 0;
};

// A page window that opens nothing. Navigate is the one call that writes to the log, and it notes
// the show command and size in force at that moment, so whoever opens a page must set both before
// navigating for the record to hold them.
class OpenedPage : public IWebPageWindow {
public:
    explicit OpenedPage(QList<WebOpen>* log) : m_log(log) {}
    void Create() override {}
    void DestroyWindow() override {}
    QString GetLocationURL() const override { return QString(); }
    void Relayout(int, int) override {}
    void BringToForeground() override {}
    void ShowWindow(int command) override { m_show = command; }
    void Restore() override {}
    void Navigate(const QString& url) override { m_log->append({url, m_show, m_width, m_height}); }
    void Maximise() override {}

private:
    // Not owned. It points at CardWorld::webOpens, which is declared before the list of pages and
    // so outlives every window that writes to it.
    QList<WebOpen>* m_log;
    int m_show = 0;
};

// The card's outside world: the page's state query, the privilege, the desktop and the web windows.
class CardWorld {
public:
    // One question to the page, held open until a test answers it. The first argument of done
    // tells whether the page took the call, the second is its value.
    struct Query {
        QStringList args;
        std::function<void(int, const QVariant&)> done;
    };
    // The openers are program-wide, so installing these replaces them for every card and link. By
    // the time this body runs, the member initialisers below have already saved the former ones.
    // The functions capture this, so the object has to stay where it is until its destructor takes
    // them out again.
    CardWorld() {
        CDlgCard::DesktopOpener() = [this](const QUrl& url) {
            desktop.append(url.toString(QUrl::FullyEncoded));
            return true;
        };
        CHyperlink::Opener() = [this](const QString& target) {
            linkOpens.append(target);
            return true;
        };
        // The caller gets a bare pointer while pages keeps the window. DestroyWindow does nothing
        // here, so each window stays valid until the world ends, even if the card still holds on
        // to it.
        CQNUtility::SetWebPageWindowFactory([this] {
            pages.push_back(std::make_unique<OpenedPage>(&webOpens));
            return pages.back().get();
        });
    }
    // Without this the next test would call into a world that no longer exists. The two openers
    // get their saved values back; the window factory is set to none.
    ~CardWorld() {
        CDlgCard::DesktopOpener() = m_savedOpener;
        CHyperlink::Opener() = m_savedLinkOpener;
        CQNUtility::SetWebPageWindowFactory(nullptr);
    }
    // The application's card services with this world's page and privilege.
    CardServices services(CvantrelProApp& app) {
        // Everything but the page call and the mail privilege stays the application's own. Both
        // replacements capture this world, so a card made with them must be gone before the world
        // is; CardTest declares its members in that order.
        CardServices s = app.CardContext();
        s.callPage = [this](const QStringList& args, std::function<void(int, const QVariant&)> done) {
            // False tells the card that there is nobody to ask. The callback is then dropped
            // without being called, so the card has to settle on a state by itself.
            if (!panel)
                return false;
            queries.append({args, std::move(done)});
            return true;
        };
        s.mailPrivilege = [this] { return privilege; };
        return s;
    }

    // Answers the last query as the page would.
    void answer(const QVariant& value, int ok = 1) {
        // The query stays in the list after its answer, so the list's size counts all that were
        // ever asked, and a test can still call an older callback to play a late answer. A fatal
        // check here leaves this function only, not the test that called it.
        ASSERT_FALSE(queries.isEmpty());
        queries.back().done(ok, value);
    }

    // Whether the main web panel is there to take queries.
    bool panel = true;
    // Read at each click through the services, so a test can switch it while the card is open:
    // false leads a mail link to the desktop's mail program, true to the mail page.
    bool privilege = false;
    QList<Query> queries;
    QStringList desktop;
    QStringList linkOpens;
    QList<WebOpen> webOpens;
    std::vector<std::unique_ptr<OpenedPage>> pages;

private:
    // Saved by initialisers because these run before the constructor's body. Saving inside the
    // body after the replacement would keep this world's own functions.
    std::function<bool(const QUrl&)> m_savedOpener = CDlgCard::DesktopOpener();
    std::function<bool(const QString&)> m_savedLinkOpener = CHyperlink::Opener();
};

class CardTest : public ::testing::Test {
protected:
    // The path and the list of lines change as a pair, here and in TearDownTestSuite, so that no
    // line of the former file is left under the new path.
    static void SetUpTestSuite() {
        s_savedLangFile = g_strLangFile;
        g_strLangFile = kSourceRoot + QStringLiteral("/client/res/Language/Multi_chs.ini");
        g_arrIniLines.clear();
    }
    // Later suites of this program read the language they had before.
    static void TearDownTestSuite() {
        g_strLangFile = s_savedLangFile;
        g_arrIniLines.clear();
    }
    // One variable shared with the suite derived from this one. googletest finishes a suite,
    // teardown included, before it starts the next, so each saves and restores in turn.
    static inline QString s_savedLangFile;
    // The server address is set and the directory loaded before any card exists. The last check
    // matters to all tests: user 200 must be found, and a fatal failure in SetUp keeps the test
    // body from running.
    void SetUp() override {
        f.app->m_setup.m_oaServer = web.baseUrl();
        // The pattern matches every user, so the cards of 200, 300 and 100 would all be sent the
        // same picture.
        web.onGet(R"(/vantrel/api/photo/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(photo.toStdString(), "image/png");
        });
        const QString path = orgDir.path() + QStringLiteral("/org.xml");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kOrg);
        file.close();
        ASSERT_EQ(f.app->GetOrgData().Load(path), 1);
        f.app->GetOrgData().BuildTree(nullptr);
        ASSERT_NE(f.app->GetOrgData().UserById(200), nullptr);
    }

    // A card as the member panel makes it: created in its parent, sized, shown.
    CDlgCard* makeCard(int height = 300) {
        // The card goes before its parent. It is a child of host and is held by a unique_ptr too,
        // so deleting host first would delete the card through Qt and then a second time through
        // the pointer. The order of the members gives the same sequence at the end of a test.
        card.reset();
        host = std::make_unique<QWidget>();
        host->resize(200, height);
        card = std::make_unique<CDlgCard>(world.services(*f.app));
        card->Create(host.get());
        card->setGeometry(0, 0, 200, height);
        // A child counts as visible only when its parents are shown too, so without this every
        // isVisible check on the card's controls would be false.
        host->show();
        card->show();
        return card.get();
    }

    // The path ends in a slash, so file names are appended directly. It only names the folder; a
    // test that writes there creates it first.
    QString folderOf(int uid) const { return f.app->m_dataFolder + QStringLiteral("/Cache/%1/").arg(uid); }

    // Null when there is no control of that number or it is not a label. Needs a card from
    // makeCard.
    QLabel* link(int id) const { return qobject_cast<QLabel*>(platform::DlgItem(card.get(), id)); }

    // One opaque colour in a lossless format: whatever pixel is read after loading has exactly the
    // colour passed in, which lets the download test compare without a tolerance.
    static QByteArray pngBytes(const QColor& colour) {
        QImage image(30, 30, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Members go in reverse order: the card first, then its parent, then the world whose functions
    // the card's services call, and the application last.
    ConversationFixture f;
    testsupport::FakeWebServer web;
    QByteArray photo = pngBytes(QColor(200, 30, 30));
    QTemporaryDir orgDir;
    CardWorld world;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<CDlgCard> card;
};

} // namespace

TEST_F(CardTest, ShowsTheUsersValuesAndTooltipsFromTheDirectory) {
    makeCard();
    EXPECT_EQ(card->Window(), card.get());
    card->ShowUser(200);
    EXPECT_EQ(card->m_uid, 200);
    // The department is the innermost one holding the user in kOrg: 12, inside 11, inside 10.
    EXPECT_EQ(card->m_parentId, 12);
    EXPECT_EQ(card->m_name, QStringLiteral("王小明"));
    EXPECT_EQ(card->m_line2, QStringLiteral("今天也要加油"));
    // All six come from kOrg. The department is the b of the enclosing d; of the user's own
    // attributes r is the post, k the mobile, j the work phone, l the mail and m the QQ number.
    // Mobile and work phone are the pair most easily swapped.
    const struct {
        int id;
        const char* value;
    } rows[] = {{CDlgCard::kLinkDept, "测试组"},        {CDlgCard::kLinkPost, "工程师"},
                {CDlgCard::kLinkMobile, "13800001111"}, {CDlgCard::kLinkWorkPhone, "010-6688-1234"},
                {CDlgCard::kLinkMail, "wang@corp.cn"},  {CDlgCard::kLinkQQ, "123456"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(link(row.id), nullptr);
        EXPECT_EQ(link(row.id)->text(), QString::fromUtf8(row.value));
        EXPECT_TRUE(link(row.id)->isVisible());
    }
    // The details link is made and stays hidden.
    ASSERT_NE(link(CDlgCard::kLinkDetails), nullptr);
    EXPECT_FALSE(link(CDlgCard::kLinkDetails)->isVisible());

    // The department's tooltip is the whole path from the top; mail and QQ name their value.
    const CToolTipCtrlEx& tips = card->m_tooltip;
    ASSERT_NE(tips.FindTool(link(CDlgCard::kLinkDept), CDlgCard::kLinkDept), nullptr);
    EXPECT_EQ(tips.FindTool(link(CDlgCard::kLinkDept), CDlgCard::kLinkDept)->text,
              QStringLiteral("总部/研发中心/测试组"));
    EXPECT_EQ(tips.FindTool(link(CDlgCard::kLinkMobile), CDlgCard::kLinkMobile)->text, QStringLiteral("13800001111"));
    EXPECT_EQ(tips.FindTool(link(CDlgCard::kLinkMail), CDlgCard::kLinkMail)->text,
              label("CARD_MAIL_TITLE").replace(QStringLiteral("%s"), QStringLiteral("wang@corp.cn")));
    EXPECT_TRUE(tips.FindTool(link(CDlgCard::kLinkQQ), CDlgCard::kLinkQQ)->text.contains(QStringLiteral("123456")));
    // The post's tooltip comes with a refresh only.
    EXPECT_EQ(tips.FindTool(link(CDlgCard::kLinkPost), CDlgCard::kLinkPost), nullptr);
    // The refresh adds the tooltip but does not ask the page again, so the count below is still
    // the single query of ShowUser.
    card->UpdateUserInfo(200);
    ASSERT_NE(tips.FindTool(link(CDlgCard::kLinkPost), CDlgCard::kLinkPost), nullptr);
    EXPECT_EQ(tips.FindTool(link(CDlgCard::kLinkPost), CDlgCard::kLinkPost)->text, QStringLiteral("工程师"));

    // The state is asked with the user's and the department's ids as text.
    ASSERT_EQ(world.queries.size(), 1);
    EXPECT_EQ(world.queries.front().args,
              (QStringList{QStringLiteral("get_client_type"), QStringLiteral("200"), QStringLiteral("12")}));

    // An id the directory does not hold leaves the card as it was.
    card->ShowUser(999);
    // Neither the values nor the number of queries may change: the unknown id is turned away
    // before anything is filled in or asked.
    EXPECT_EQ(card->m_uid, 200);
    EXPECT_EQ(link(CDlgCard::kLinkDept)->text(), QStringLiteral("测试组"));
    EXPECT_EQ(world.queries.size(), 1);
}

TEST_F(CardTest, OnlineLineFollowsThePagesAnswerWhenItComes) {
    makeCard();
    card->ShowUser(200);
    // Nothing is decided before the page answers.
    EXPECT_TRUE(card->m_stateText.isEmpty());

    struct Row {
        QVariant answer;
        bool online;
        const char* key;
        // An offline answer leaves the icon alone, so the first row must be one that sets it.
        int icon; // 0: the icon of the row before stays
    };
    // Only a text counts as an online answer. The number 2 is offline although the text "2" is
    // online, and true, an empty text and no value at all are offline as well.
    const Row rows[] = {
        {QStringLiteral("0"), true, "CARD_LINK_STATE1", 595},
        {QStringLiteral("1"), true, "CARD_LINK_STATE2", 598},
        {QStringLiteral("5"), true, "CARD_LINK_STATE4", 599},
        {QStringLiteral("6"), true, "CARD_LINK_STATE5", 597},
        {QStringLiteral("2"), true, "CARD_LINK_STATE3", 596},
        {QStringLiteral("3"), false, "CARD_LINK_STATE6", 0},
        {QStringLiteral("4"), false, "CARD_LINK_STATE6", 0},
        {QStringLiteral("-1"), false, "CARD_LINK_STATE6", 0},
        {QString(), false, "CARD_LINK_STATE6", 0},
        {QVariant(true), false, "CARD_LINK_STATE6", 0},
        {QVariant(2), false, "CARD_LINK_STATE6", 0},
        {QVariant(), false, "CARD_LINK_STATE6", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.toString().toStdString() + " " + row.key);
        // A copy taken before the new answer, for the rows whose icon must not change. For "3"
        // that is still icon 596, set by "2" one row earlier.
        const QImage before = card->m_pStateIcon;
        card->RefreshOnlineState();
        world.answer(row.answer);
        EXPECT_EQ(card->m_online, row.online);
        EXPECT_EQ(card->m_stateText, label(row.key));
        EXPECT_EQ(card->m_pStateIcon, row.icon ? png(row.icon) : before);
    }
    // A call the page could not take counts as no answer.
    card->RefreshOnlineState();
    // The value alone would mean online; the 0 says that the call failed, and that outweighs it.
    world.answer(QStringLiteral("2"), 0);
    EXPECT_FALSE(card->m_online);

    // An answer about the user shown before is not applied to the next one.
    card->RefreshOnlineState();
    // Copied out before ShowUser adds a query for user 300, as answer() always takes the newest.
    // The late "2" would turn user 300 online if the card did not check whom it was asked about.
    auto stale = world.queries.back().done;
    card->ShowUser(300);
    stale(1, QStringLiteral("2"));
    EXPECT_FALSE(card->m_online);
    // The current query still works after the stale one was ignored, so the card has not simply
    // stopped listening.
    world.answer(QStringLiteral("6"));
    EXPECT_TRUE(card->m_online);
    EXPECT_EQ(card->m_stateText, label("CARD_LINK_STATE5"));

    // Without the main web panel nobody is asked and the user shows offline at once.
    world.panel = false;
    const qsizetype asked = world.queries.size();
    // The card was online a moment ago, so the offline state below can only come from this call.
    // No answer follows it.
    card->ShowUser(200);
    EXPECT_EQ(world.queries.size(), asked);
    EXPECT_FALSE(card->m_online);
    EXPECT_EQ(card->m_stateText, label("CARD_LINK_STATE6"));
    // The state is asked again every minute.
    EXPECT_TRUE(card->IsTimerRunning(CDlgCard::kStateTimer));
}

TEST_F(CardTest, DrawsEachPieceAtItsPlace) {
    makeCard();
    card->ShowUser(200);
    world.answer(QStringLiteral("2"));
    // grab() paints the card into a picture of its own, so nothing lying over the window on the
    // screen can disturb the colours. The fixed format makes each pixel directly comparable.
    QImage shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // The header at (0, 0), the bullet before each of the six rows, 23 pixels apart.
    const QImage header = png(808);
    ASSERT_FALSE(header.isNull());
    // The header starts at the card's corner, so one point serves for both pictures. The two
    // points at x 2 and 4 lie left of the picture's box, which starts at x 5.
    for (const QPoint at : {QPoint(150, 2), QPoint(100, 40), QPoint(2, 2), QPoint(4, 40)})
        EXPECT_TRUE(near(shot.pixel(at), overWhite(header.pixel(at)))) << at.x() << "," << at.y();
    const QImage bullet = png(800);
    ASSERT_FALSE(bullet.isNull());
    // The bullet is compared at its middle, away from its soft edges. Its height plus 3 makes the
    // step between rows: at 23 a row, the sixth starts at y 80 + 5 * 23 = 195.
    const QPoint dot(bullet.width() / 2, bullet.height() / 2);
    for (int row = 0; row < 6; ++row)
        EXPECT_TRUE(near(shot.pixel(QPoint(6, 80 + row * (bullet.height() + 3)) + dot), overWhite(bullet.pixel(dot))))
            << row;
    // Without a picture: the default one in (12, 10) - (64, 68), by the sex value.
    const QImage fallback = png(591).scaled(52, 58);
    EXPECT_TRUE(near(shot.pixel(12 + 26, 10 + 20), overWhite(fallback.pixel(26, 20)), 40));
    // The state: the PC icon at (75, 53) and the text in green beside it; the name in bold black.
    const auto green = [](QRgb c) { return qGreen(c) > 80 && qRed(c) < 60 && qBlue(c) < 60; };
    EXPECT_GT(countPixels(shot, QRect(91, 53, 60, 14), green), 5);
    // The area runs from x 70 to 89, over the icon. No green there together with the green counted
    // from x 91 shows that the text starts beside the icon and not on it.
    EXPECT_EQ(countPixels(shot, QRect(70, 53, 20, 14), green), 0);
    EXPECT_GT(countPixels(shot, QRect(75, 53, 14, 14), [](QRgb c) { return qBlue(c) > qRed(c) + 40; }), 5);
    EXPECT_GT(countPixels(shot, QRect(77, 9, 60, 14), [](QRgb c) { return qGray(c) < 60; }), 10);
    // Labels in the left column of each row.
    for (int row = 0; row < 6; ++row)
        EXPECT_GT(countPixels(shot, QRect(13, 83 + 23 * row, 40, 13), [](QRgb c) { return qGray(c) < 100; }), 3) << row;

    // Offline with a text of its own: the text in red; without one, the grey offline text.
    card->ShowUser(300);
    world.answer(QStringLiteral("3"));
    shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; };
    EXPECT_GT(countPixels(shot, QRect(75, 53, 60, 14), red), 5);
    card->ShowUser(200);
    world.answer(QStringLiteral("4"));
    shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(countPixels(shot, QRect(75, 53, 60, 14), red), 0);
    EXPECT_GT(countPixels(shot, QRect(75, 53, 60, 14), [](QRgb c) { return near(c, qRgb(192, 192, 192), 20); }), 5);

    // A cached picture fills (5, 5) - (73, 73).
    QDir().mkpath(folderOf(200));
    // A second picture that no setting names. The red found below shows that the card goes by
    // setting.ini and not by whatever lies in the folder.
    QFile::copy(QStringLiteral(":/png/591.png"), folderOf(200) + QStringLiteral("ignored.png"));
    QImage red30(30, 30, QImage::Format_RGB32);
    // The same colour as the photo the fake server sends, so the check holds even if a download
    // finishes in between.
    red30.fill(QColor(200, 30, 30));
    ASSERT_TRUE(red30.save(folderOf(200) + QStringLiteral("Picture1.png")));
    // The QSettings object lives for this statement only and writes its file when it is destroyed,
    // so the entry is on disk before the card reads it.
    QSettings(folderOf(200) + QStringLiteral("setting.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("Setting/Picture"), QStringLiteral("Picture1.png"));
    card->OnAvatarReady();
    shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint at : {QPoint(39, 39), QPoint(6, 39), QPoint(71, 39), QPoint(39, 71)})
        EXPECT_TRUE(near(shot.pixel(at), qRgb(200, 30, 30), 10)) << at.x() << "," << at.y();
    // Three pixels below the box. Red here would mean that the picture is drawn too tall.
    EXPECT_FALSE(near(shot.pixel(39, 76), qRgb(200, 30, 30), 10));
}

TEST_F(CardTest, SecondLineLongerThanTheHeaderGetsItsTooltip) {
    makeCard();
    card->ShowUser(200);
    // Painting is what measures the line against the room it has, so the flag is only meaningful
    // after a grab. The same goes for the longer line further down.
    card->grab();
    EXPECT_FALSE(card->m_line2Long);
    // The pointer is over the second line, which fits, so there is nothing to add. (30, 30) below
    // is on the picture and (150, 200) on neither.
    QTest::mouseMove(card.get(), QPoint(80, 35));
    EXPECT_TRUE(card->HintText().isEmpty());
    QTest::mouseMove(card.get(), QPoint(30, 30));
    EXPECT_EQ(card->HintText(), label("CARD_IMG_TITLE"));
    QTest::mouseMove(card.get(), QPoint(150, 200));
    EXPECT_TRUE(card->HintText().isEmpty());

    // Set directly on the card, since no user in kOrg has a line this long.
    card->m_line2 = QStringLiteral("一行很长很长很长很长很长很长很长的签名文字");
    card->grab();
    EXPECT_TRUE(card->m_line2Long);
    QTest::mouseMove(card.get(), QPoint(80, 35));
    EXPECT_EQ(card->HintText(), card->m_line2);
}

TEST_F(CardTest, HoverButtonsShowWhileThePointerIsInsideAndShortCardsGiveUpTheQQRow) {
    struct Row {
        int height;
        bool inside;
        bool copyMode;
        bool buttons;
        bool qq;
    };
    // Buttons show when the pointer is inside and copy mode is off. The QQ row goes in copy mode,
    // or when buttons show on a card lower than 240: the rows for 239 and 240 stand on either side
    // of that limit. At 200 with the pointer outside the row stays, so it is the buttons and not
    // the height alone that push it out.
    const Row rows[] = {
        {300, true, false, true, true},  {300, false, false, false, true}, {300, true, true, false, false},
        {200, true, false, true, false}, {200, false, false, false, true}, {239, true, false, true, false},
        {240, true, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(row.height).arg(row.inside).arg(row.copyMode).toStdString());
        makeCard(row.height);
        card->ShowUser(200);
        if (row.copyMode)
            card->OnCopyMode();
        if (row.inside)
            pointerInto(card.get(), QPoint(100, 40));
        else
            pointerOut(card.get());
        EXPECT_EQ(card->CopyButton()->isVisible(), row.buttons);
        EXPECT_EQ(card->QrButton()->isVisible(), row.buttons);
        EXPECT_EQ(link(CDlgCard::kLinkQQ)->isVisible(), row.qq);
        if (row.buttons) {
            const int h = row.height;
            // Both corners belong to the rectangle, so each button is 73 by 25 pixels. On a card
            // 300 high they run from y 270 to 294, with x 79 to 84 free between them.
            EXPECT_EQ(card->CopyButton()->geometry(), QRect(QPoint(6, h - 30), QPoint(78, h - 6)));
            EXPECT_EQ(card->QrButton()->geometry(), QRect(QPoint(85, h - 30), QPoint(157, h - 6)));
            EXPECT_EQ(card->CopyButton()->text(), label("CARD_COPY"));
            EXPECT_EQ(card->QrButton()->text(), label("CARD_BAR"));
        }
        // The pointer leaving brings the QQ row back.
        pointerOut(card.get());
        EXPECT_FALSE(card->CopyButton()->isVisible());
        // In copy mode all links are hidden, so there the QQ row stays away even without buttons.
        EXPECT_EQ(link(CDlgCard::kLinkQQ)->isVisible(), !row.copyMode);
        // Leaving copy mode with the pointer inside brings the buttons without a move.
        if (row.copyMode) {
            // The card has to know that the pointer is inside before copy mode ends, for no
            // further event comes to tell it.
            pointerInto(card.get(), QPoint(100, 40));
            card->EndCopyMode();
            EXPECT_TRUE(card->CopyButton()->isVisible());
        }
        // The card hiding ends the hover; shown again, it waits for the pointer to come.
        pointerInto(card.get(), QPoint(100, 40));
        // After hide() the card must forget the pointer. Otherwise the buttons would be there as
        // soon as it is shown again, with the pointer perhaps elsewhere.
        card->hide();
        card->show();
        EXPECT_FALSE(card->CopyButton()->isVisible());
    }
}

TEST_F(CardTest, CopyModeAndClipboardCarryTheCardsTextExactly) {
    makeCard();
    card->ShowUser(200);
    const QString labels[6] = {label("CARD_STATIC_DEPT"),  label("CARD_STATIC_POST"), label("CARD_STATIC_PHONE"),
                               label("CARD_STATIC_TELNO"), label("CARD_STATIC_MAIL"), label("CARD_STATIC_QQ")};
    const QString values[6] = {QStringLiteral("测试组"),       QStringLiteral("工程师"),
                               QStringLiteral("13800001111"),  QStringLiteral("010-6688-1234"),
                               QStringLiteral("wang@corp.cn"), QStringLiteral("123456")};
    // Both forms begin with the name and the second line, and every line ends in CR LF, the last
    // one too. They differ in the rows: the block shown in copy mode has a full-width colon
    // between label and value, the clipboard form nothing.
    QString block = QStringLiteral("王小明\r\n今天也要加油\r\n");
    QString clip = block;
    for (int i = 0; i < 6; ++i) {
        block += labels[i] + QStringLiteral("：") + values[i] + QStringLiteral("\r\n");
        clip += labels[i] + values[i] + QStringLiteral("\r\n");
    }
    EXPECT_EQ(CDlgCard::CardText(card->CurrentFields(), false), block);
    EXPECT_EQ(CDlgCard::CardText(card->CurrentFields(), true), clip);

    // The copy button: the block in the edit, the links hidden, the edit focused.
    pointerInto(card.get(), QPoint(100, 40));
    // Fatal, because a click on a hidden button would prove nothing about what follows.
    ASSERT_TRUE(card->CopyButton()->isVisible());
    QTest::mouseClick(card->CopyButton(), Qt::LeftButton);
    EXPECT_TRUE(card->m_copyMode);
    EXPECT_FALSE(card->CopyButton()->isVisible());
    ASSERT_TRUE(card->CopyEdit()->isVisible());
    // QPlainTextEdit gives its text back with plain line feeds, so the expected block is converted
    // before comparing.
    EXPECT_EQ(card->CopyEdit()->toPlainText(), QString(block).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    for (int id : {CDlgCard::kLinkMail, CDlgCard::kLinkQQ, CDlgCard::kLinkPost, CDlgCard::kLinkDept,
                   CDlgCard::kLinkMobile, CDlgCard::kLinkWorkPhone})
        EXPECT_FALSE(link(id)->isVisible()) << id;
    // A left press anywhere in the card ends it.
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, QPoint(150, 200));
    EXPECT_FALSE(card->m_copyMode);
    EXPECT_FALSE(card->CopyEdit()->isVisible());
    EXPECT_TRUE(link(CDlgCard::kLinkMail)->isVisible());
    // So does the edit losing the focus.
    card->OnCopyMode();
    // Sent directly to the edit, so the test does not depend on the desktop really moving the
    // focus.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(card->CopyEdit(), &out);
    EXPECT_FALSE(card->m_copyMode);
    EXPECT_TRUE(link(CDlgCard::kLinkQQ)->isVisible());

    // The card's menu at a right click: one item, which puts the clipboard form on the clipboard.
    QList<QPair<int, QString>> offered;
    // Stands in for showing the menu, which would wait for a user. It notes what was offered and
    // returns a command as if that had been picked.
    card->m_trackMenu = [&](QMenu& menu, const QPoint&) {
        for (QAction* a : menu.actions())
            offered.append({a->data().toInt(), a->text()});
        return int(CDlgCard::kCopyCardCommand);
    };
    // A known text first, so that the final comparison can only succeed if the command really
    // wrote to the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(card.get(), Qt::RightButton, {}, QPoint(150, 200));
    EXPECT_EQ(offered, (QList<QPair<int, QString>>{{32834, QStringLiteral("复制用户信息到剪贴板")}}));
    EXPECT_EQ(QApplication::clipboard()->text(), clip);
}

TEST_F(CardTest, VCardValuesCannotEndTheirFieldOrLine) {
    // A semicolon or comma would split a value, a backslash would change the character after it,
    // and a line break would start a new property. CR LF counts as one break: "cr\r\nlf" gets a
    // single \n, not two. A lone CR is a break as well.
    const struct {
        const char* value;
        const char* escaped;
    } rows[] = {
        {"工程师", "工程师"},
        {"a;b", "a\\;b"},
        {"a,b", "a\\,b"},
        {"a\\b", "a\\\\b"},
        {"line\nEMAIL:x@evil", "line\\nEMAIL:x@evil"},
        {"cr\r\nlf", "cr\\nlf"},
        {"cr\rx", "cr\\nx"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CDlgCard::VCardValue(QString::fromUtf8(row.value)), QString::fromUtf8(row.escaped)) << row.value;

    CDlgCard::Fields fields;
    fields.name = QStringLiteral("王小明");
    fields.mobile = QStringLiteral("13800001111");
    fields.workPhone = QStringLiteral("010-6688-1234");
    fields.email = QStringLiteral("wang@corp.cn");
    fields.qq = QStringLiteral("123456");
    // Unescaped, the second half would stand on a line of its own and end the card early. In the
    // expected text it remains part of the TITLE line, and the real end follows it.
    fields.post = QStringLiteral("组长\nEND:VCARD");
    EXPECT_EQ(CDlgCard::VCardText(fields),
              QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nFN:王小明\nTEL;CELL;VOICE:13800001111\n"
                             "TEL;WORK;VOICE:010-6688-1234\nEMAIL;PREF;INTERNET:wang@corp.cn\nNOTE:QQ:123456\n"
                             "TITLE:组长\\nEND:VCARD\nEND:VCARD\n"));
}

TEST_F(CardTest, LinksOpenOnlyWhatTheyMayAndTheServersTextsNothing) {
    struct Row {
        const char* name;
        int id;
        bool privilege;
        const char* email;
        const char* qq;
        const char* desktop; // what the desktop was asked to open, or nothing
        const char* page;    // the web page opened, after the server address, or nothing
    };
    // Nine of the twelve rows open nothing. An address may not carry further mail options into the
    // mailto link, by way of a question mark, an ampersand or a comma, and a QQ number must
    // consist of digits, as it goes into a link with parameters after it.
    const Row rows[] = {
        {"mail program", CDlgCard::kLinkMail, false, "wang@corp.cn", "1", "mailto:wang@corp.cn", nullptr},
        {"mail query", CDlgCard::kLinkMail, false, "a@b.cn?subject=x", "1", nullptr, nullptr},
        {"second recipient", CDlgCard::kLinkMail, false, "a@b.cn&to=c@d.cn", "1", nullptr, nullptr},
        {"attachment", CDlgCard::kLinkMail, false, "a@b.cn,ATTACH=/etc/passwd", "1", nullptr, nullptr},
        {"mail page", CDlgCard::kLinkMail, true, "a+b@c.cn&x=1", "1", nullptr,
         "/general/email/new/?TO_WEBMAIL=a%2Bb%40c.cn%26x%3D1"},
        {"no address", CDlgCard::kLinkMail, false, "", "1", nullptr, nullptr},
        {"qq", CDlgCard::kLinkQQ, false, "a@b.cn", "123456", "tencent://message/?uin=123456&Site=vantrelPro&Menu=yes",
         nullptr},
        {"qq not a number", CDlgCard::kLinkQQ, false, "a@b.cn", "12&Menu=x", nullptr, nullptr},
        {"department", CDlgCard::kLinkDept, false, "a@b.cn", "1", nullptr, nullptr},
        {"post", CDlgCard::kLinkPost, false, "a@b.cn", "1", nullptr, nullptr},
        {"mobile", CDlgCard::kLinkMobile, false, "a@b.cn", "1", nullptr, nullptr},
        {"work phone", CDlgCard::kLinkWorkPhone, false, "a@b.cn", "1", nullptr, nullptr},
    };
    makeCard();
    card->ShowUser(200);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One card serves all rows, so the records are emptied each time; otherwise an earlier
        // row's opening would count for this one.
        world.desktop.clear();
        world.webOpens.clear();
        world.linkOpens.clear();
        world.privilege = row.privilege;
        // Written into the fields after the labels were filled, so the labels still show the
        // directory's values. What opens therefore follows the card's fields and not the text of
        // the link.
        card->m_email = QString::fromUtf8(row.email);
        card->m_qq = QString::fromUtf8(row.qq);
        // An address as the post, to show that a value that looks like a link is still not opened.
        card->m_post = QStringLiteral("http://example.invalid/");
        QLabel* target = link(row.id);
        ASSERT_NE(target, nullptr);
        bool clicked = false;
        // The click reaches the card as the link's message.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, 5));
        // Rows that open something end the wait at once; the others use up the full 300 ms before
        // the click counts as without effect.
        clicked = waitUntil([&] { return !world.desktop.isEmpty() || !world.webOpens.isEmpty(); }, 300);
        EXPECT_EQ(clicked, row.desktop || row.page);
        EXPECT_EQ(world.desktop, row.desktop ? QStringList{QString::fromUtf8(row.desktop)} : QStringList());
        if (row.page) {
            ASSERT_EQ(world.webOpens.size(), 1);
            EXPECT_EQ(world.webOpens.front().url, web.baseUrl() + QString::fromUtf8(row.page));
            EXPECT_EQ(world.webOpens.front().show, CQNUtility::SW_SHOWMAXIMIZED);
            EXPECT_EQ(world.webOpens.front().width, CDlgCard::kMailPageWidth);
            EXPECT_EQ(world.webOpens.front().height, CDlgCard::kMailPageHeight);
        } else {
            EXPECT_TRUE(world.webOpens.isEmpty());
        }
        // The link control itself never opens its text.
        EXPECT_TRUE(world.linkOpens.isEmpty());
    }
}

TEST_F(CardTest, PictureClickOpensTheUsersPageOnceAlsoOnADoubleClick) {
    makeCard();
    card->ShowUser(200);
    const QString page = web.baseUrl() + QStringLiteral("/vantrel/default/userinfo/UID/200");
    // Clicks as the window system delivers them, a double click being press, release, press,
    // double click, release within the double-click interval.
    const quint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The times are written into the events and not waited for, so the card has to judge by an
    // event's timestamp and the test runs without delays.
    const auto send = [&](QEvent::Type type, QPoint at, quint64 time) {
        // The buttons held are those after the event: none once the button is released.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, card->mapToGlobal(at), Qt::LeftButton, held, {});
        event.setTimestamp(time);
        QApplication::sendEvent(card.get(), &event);
    };
    // The second press comes 90 ms after the first and, like the double click after it, belongs to
    // the same gesture. Counting either of them would open the page twice.
    const auto doubleClick = [&](QPoint at, quint64 time) {
        send(QEvent::MouseButtonPress, at, time);
        send(QEvent::MouseButtonRelease, at, time + 30);
        send(QEvent::MouseButtonPress, at, time + 90);
        send(QEvent::MouseButtonDblClick, at, time + 90);
        send(QEvent::MouseButtonRelease, at, time + 120);
    };
    doubleClick(QPoint(30, 30), 10000);
    // Fatal, since the next line reads the first entry.
    ASSERT_EQ(world.webOpens.size(), 1);
    EXPECT_EQ(world.webOpens.front().url, page);
    // Another double click well after the first opens its own page, once.
    doubleClick(QPoint(40, 40), 10000 + 3 * interval);
    EXPECT_EQ(world.webOpens.size(), 2);
    // Two single clicks further apart than a double click open two pages.
    send(QEvent::MouseButtonPress, QPoint(30, 30), 10000 + 6 * interval);
    send(QEvent::MouseButtonRelease, QPoint(30, 30), 10000 + 6 * interval + 20);
    send(QEvent::MouseButtonPress, QPoint(30, 30), 10000 + 8 * interval);
    // Two pages from the double clicks and one for each single press, which are two intervals
    // apart.
    EXPECT_EQ(world.webOpens.size(), 4);
    // Elsewhere a click opens nothing.
    send(QEvent::MouseButtonPress, QPoint(120, 30), 10000 + 10 * interval);
    EXPECT_EQ(world.webOpens.size(), 4);
}

TEST_F(CardTest, PictureComesFromTheCardsOwnCacheUnderItsOwnName) {
    makeCard();
    // The key shows up in three places checked below: the request's path, the entry in setting.ini
    // and the start of the file's name. It keeps this picture apart from others stored in the same
    // folder.
    EXPECT_EQ(card->CacheThread()->GetKey(), QStringLiteral("Picture"));
    card->ShowUser(200);
    // ShowUser only starts the download, so the picture arrives while the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return !card->m_pAvatar.isNull(); }, 10000));
    EXPECT_EQ(card->m_pAvatar.pixel(3, 3), qRgb(200, 30, 30));
    const QList<testsupport::RecordedRequest> requests = web.requests();
    ASSERT_FALSE(requests.isEmpty());
    // Nothing follows MD5/ because the folder holds no picture yet whose sum could be sent.
    EXPECT_EQ(requests.front().path, "/vantrel/api/photo/UID/200/KEY/Picture/MD5/");
    const QString name = QSettings(folderOf(200) + QStringLiteral("setting.ini"), QSettings::IniFormat)
                             .value(QStringLiteral("Setting/Picture"))
                             .toString();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Picture"))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(folderOf(200) + name));
}

TEST_F(CardTest, CachedNamesStayInsideTheUsersFolder) {
    makeCard();
    card->ShowUser(300);
    const QString folder = folderOf(300);
    QDir().mkpath(folder);
    // One level above the user's folder, which is exactly where "../victim.png" leads from
    // Cache/300/.
    const QString outside = f.app->m_dataFolder + QStringLiteral("/Cache/victim.png");
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(Qt::green);
    struct Row {
        // The name written as the picture to show.
        const char* picture;
        // The name written as the file to delete.
        const char* doomed;
        bool shown;
        bool outsideKept;
        bool insideKept;
    };
    // Names that lead out of the folder are neither shown nor deleted. The fourth row is the
    // normal case: the new picture shows and the old one goes. In the last row both entries name
    // the same file, and the one on show must survive.
    const Row rows[] = {
        {"../victim.png", "", false, true, true},           {"", "../victim.png", false, true, true},
        {"/etc/../victim.png", "", false, true, true},      {"Picture2.png", "inside.png", true, true, false},
        {"Picture2.png", "Picture2.png", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.picture) + " / " + row.doomed);
        // Written anew for every row, because a row may delete a file that the next one checks.
        ASSERT_TRUE(green.save(outside));
        ASSERT_TRUE(green.save(folder + QStringLiteral("inside.png")));
        ASSERT_TRUE(green.save(folder + QStringLiteral("Picture2.png")));
        {
            // The inner block ends the QSettings object, which writes the file before the card
            // reads it.
            QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Setting/Picture"), QString::fromUtf8(row.picture));
            ini.setValue(QStringLiteral("Setting/PictureDelete"), QString::fromUtf8(row.doomed));
        }
        card->OnAvatarReady();
        EXPECT_EQ(!card->m_pAvatar.isNull(), row.shown);
        EXPECT_EQ(QFile::exists(outside), row.outsideKept);
        EXPECT_EQ(QFile::exists(folder + QStringLiteral("inside.png")), row.insideKept);
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("Picture2.png")));
        // The entry is emptied in every row, for refused names too, so a name is dealt with once
        // and not tried again at each picture.
        EXPECT_TRUE(QSettings(folder + QStringLiteral("setting.ini"), QSettings::IniFormat)
                        .value(QStringLiteral("Setting/PictureDelete"))
                        .toString()
                        .isEmpty());
    }
}

TEST_F(CardTest, QrWindowShowsTheVCardAndTheCardForgetsItWhenItCloses) {
    makeCard();
    card->ShowUser(200);
    pointerInto(card.get(), QPoint(100, 40));
    ASSERT_TRUE(card->QrButton()->isVisible());
    QTest::mouseClick(card->QrButton(), Qt::LeftButton);
    // Becomes null by itself when the window is deleted, so the test can watch it go without
    // touching freed memory.
    QPointer<CDlgBar> bar = card->Bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(card->QrButton()->isVisible());
    EXPECT_EQ(bar->m_title, CDlgBar::CardTitle(QStringLiteral("王小明")));
    // No hover buttons while the QR window is open.
    pointerInto(card.get(), QPoint(100, 40));
    EXPECT_FALSE(card->CopyButton()->isVisible());

    // The code reads back as the card's vCard.
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // Where zbarimg is not installed only this reading is left out; the rest of the test still
    // runs.
    if (!zbar.isEmpty()) {
        QTemporaryDir dir;
        const QImage picture = bar->Picture();
        ASSERT_FALSE(picture.isNull());
        const QString file = dir.path() + QStringLiteral("/code.png");
        // The picture has one pixel a module, too fine for the scanner, so each module is made 4
        // by 4 pixels.
        ASSERT_TRUE(picture.scaled(picture.size() * 4).save(file));
        QProcess scan;
        // --raw leaves out the name of the code's type that zbarimg otherwise puts before the
        // text.
        scan.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        ASSERT_TRUE(scan.waitForFinished(20000));
        QByteArray text = scan.readAllStandardOutput();
        // The scanner adds a line feed of its own. The vCard ends with one too, so exactly one is
        // taken off and not all trailing space.
        if (text.endsWith('\n'))
            text.chop(1);
        EXPECT_EQ(QString::fromUtf8(text), CDlgCard::VCardText(card->CurrentFields()));
    }

    // The window closes itself; the card's pointer follows, and the hover buttons come back under
    // the resting pointer.
    QEvent activate(QEvent::WindowActivate);
    // Activation and its loss are sent by hand, in that order, so the closing does not depend on
    // how the desktop hands out the focus.
    QApplication::sendEvent(bar.data(), &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(bar.data(), &deactivate);
    // The window is deleted from the event loop and not within the event, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return bar.isNull(); }));
    EXPECT_EQ(card->Bar(), nullptr);
    // The pointer came in while the window was open and has not left since, so the buttons return
    // without another event.
    EXPECT_TRUE(card->QrButton()->isVisible());
}

TEST_F(CardTest, EveryTextOfTheCardIsInBothLanguageFiles) {
    const char* keys[] = {"CARD_STATIC_DETAILS", "CARD_COPY",         "CARD_BAR",         "CARD_COPY_TITLE",
                          "CARD_BAR_TITLE",      "CARD_MAIL_TITLE",   "CARD_QQ_TITLE",    "CARD_LINK_STATE1",
                          "CARD_LINK_STATE2",    "CARD_LINK_STATE3",  "CARD_LINK_STATE4", "CARD_LINK_STATE5",
                          "CARD_LINK_STATE6",    "CARD_IMG_TITLE",    "CARD_STATIC_DEPT", "CARD_STATIC_POST",
                          "CARD_STATIC_PHONE",   "CARD_STATIC_TELNO", "CARD_STATIC_MAIL", "CARD_STATIC_QQ"};
    for (const char* file : {"Multi_eng.ini", "Multi_chs.ini"}) {
        QStringList lines;
        // The files are read directly and not through label(), which knows only the file chosen
        // for the suite. Trimming below makes a value of mere spaces count as missing.
        ASSERT_GT(CQNUtility::LoadIniLines(kSourceRoot + QStringLiteral("/client/res/Language/") + file, lines), 0);
        for (const char* key : keys)
            EXPECT_FALSE(CQNUtility::FindIniValue(lines, QStringLiteral("String"), QString::fromLatin1(key), QString())
                             .trimmed()
                             .isEmpty())
                << file << " " << key;
    }
    // The two %s texts keep their one slot.
    for (const char* key : {"CARD_MAIL_TITLE", "CARD_QQ_TITLE"})
        EXPECT_EQ(label(key).count(QStringLiteral("%s")), 1) << key;
}

// --- in a real chat window ---------------------------------------------------------------------------

class CardInChatTest : public CardTest {
protected:
    // The base goes first, as it loads the directory from which the cards are filled.
    void SetUp() override {
        CardTest::SetUp();
        f.app->m_setup.m_showSidebar = 1;
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        // Must be in place before a chat opens its panel: both cards are then made with this
        // world's services, so their queries and openings are recorded here.
        f.app->m_chatShared.Cards() = [this] { return std::make_unique<CDlgCard>(world.services(*f.app)); };
    }
};

TEST_F(CardInChatTest, ChatShowsBothCardsAndItsCardMenuCopiesEither) {
    // User 200 has to be known twice: in the user list, which the chat works with, and in the
    // directory, from which the card takes its values.
    auto* peer = new CUserRecord();
    peer->SetUid(200);
    peer->SetName(QStringLiteral("王小明"));
    f.app->GetUsers().Add(peer);
    CChat* chat = f.session->OpenChatWindow(peer);
    ASSERT_NE(chat, nullptr);
    // Swallows whatever the chat would tell the user.
    chat->m_tell = [](const QString&) {};
    auto* panel = chat->findChild<CMemberInfo*>();
    ASSERT_NE(panel, nullptr);
    panel->show();
    auto* upper = dynamic_cast<CDlgCard*>(panel->UpperCard());
    auto* lower = dynamic_cast<CDlgCard*>(panel->LowerCard());
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    // Fatal, because the places and values checked below mean something only once both cards are
    // shown.
    ASSERT_TRUE(waitUntil([&] { return upper->isVisible() && lower->isVisible(); }));
    EXPECT_EQ(upper->m_uid, 200);
    EXPECT_EQ(lower->m_uid, 100);
    EXPECT_EQ(lower->m_name, QStringLiteral("自己"));
    EXPECT_LT(upper->geometry().bottom(), lower->geometry().top());
    // The cards were filled before the panel gave them their size: the values end inside them.
    for (CDlgCard* card : {upper, lower})
        for (int id : {CDlgCard::kLinkDept, CDlgCard::kLinkMail, CDlgCard::kLinkQQ})
            EXPECT_LT(platform::DlgItem(card, id)->geometry().right(), card->width()) << id;
    // Runs only when the variable names a folder. The two states are applied without asking the
    // page, just for the look of the picture, and no check below depends on them.
    if (const QString shots = qEnvironmentVariable("VANTREL_SCREENSHOTS"); !shots.isEmpty()) {
        // The peer offline with the hover buttons, the own card online on a PC.
        upper->ApplyOnlineState(200, QStringLiteral("3"));
        lower->ApplyOnlineState(100, QStringLiteral("2"));
        pointerInto(upper, QPoint(150, 40));
        QDir().mkpath(shots);
        panel->grab().save(shots + QStringLiteral("/card_panel_chs.png"));
    }

    // The card menu's two copy commands (menu 600).
    int choose = 0;
    // choose is captured by reference, so each turn of the loop sets the command that the menu
    // will return.
    chat->m_trackMenu = [&](QMenu&, const QPoint&) { return choose; };
    // The first command belongs to the upper card, the peer's, and the second to the lower one,
    // the user's own. Swapped, each would still copy a valid card, just the wrong one.
    for (const auto& [command, owner] : {std::pair{32841, upper}, std::pair{32842, lower}}) {
        SCOPED_TRACE(command);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        choose = command;
        chat->OnCommand(12302);
        EXPECT_EQ(QApplication::clipboard()->text(), CDlgCard::CardText(owner->CurrentFields(), true));
    }
    // The clipboard still holds the last turn's text, that of the own card. Its first two lines
    // tell it from the peer's, whichever way CardText builds the rest.
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("自己\r\n本人\r\n")));

    // A fresh card in the directory reaches the peer's card through the chat's refresh.
    UserCardFields fresh;
    fresh.uid = 200;
    fresh.name = QStringLiteral("王小明");
    fresh.mobile = QStringLiteral("13700009999");
    fresh.title = QStringLiteral("组长");
    // This changes the directory's record only. The card on show keeps its old values until the
    // message below makes the chat refresh it.
    f.app->GetOrgData().UserById(200)->ApplyCard(fresh);
    platform::sendMessage(chat, WM_CARD_READY);
    // Checked with no wait in between, so the refresh has to be complete when sendMessage returns.
    EXPECT_EQ(qobject_cast<QLabel*>(platform::DlgItem(upper, CDlgCard::kLinkMobile))->text(),
              QStringLiteral("13700009999"));
    EXPECT_EQ(qobject_cast<QLabel*>(platform::DlgItem(upper, CDlgCard::kLinkPost))->text(), QStringLiteral("组长"));
}
