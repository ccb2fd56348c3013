/*
 * Checks the text rules of a chat, from the typed body to the fragment that is shown. On the way
 * out a body is cut to the limit, its blanks, tabs and links are rewritten, it is wrapped in the
 * font style, and a number with time and style bits goes with it. On the way in, folder markers
 * are expanded and the peer's markup is filtered and balanced before it is put in our own wrapper.
 * The functions are called directly with fixed inputs, so no window or server is needed and the
 * tests share no state.
 */
#include "chat/chat_text_rules.h"
#include "core/html_sanitiser.h"

#include <gtest/gtest.h>

using namespace chattext;

namespace {

// The limit is 30000 UTF-16 units, and a cut that would split something moves back to its start.
// With 29999 letters and an emoji of two units, the limit falls inside the pair, so 29999 units
// remain. The 17 units of the image tag after 29990 letters would end at 30007, so the whole tag
// goes.
TEST(ChatSendText, LongBodiesAreCutNeverInsideATagOrACharacter) {
    const QString a30000(30000, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one surrogate pair
    const QString tag = QStringLiteral("<img src=\"21100\">");
    struct Case {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"exactly the limit stays", a30000, a30000},
        {"one over is cut to the limit", a30000 + QStringLiteral("b"), a30000},
        {"a pair across the cut goes whole", QString(29999, QLatin1Char('a')) + emoji + QStringLiteral("z"),
         QString(29999, QLatin1Char('a'))},
        {"a tag across the cut goes whole", QString(29990, QLatin1Char('a')) + tag + QStringLiteral("tail"),
         QString(29990, QLatin1Char('a'))},
        {"a tag ending before the cut stays", QString(29000, QLatin1Char('a')) + tag + QString(2000, QLatin1Char('c')),
         QString(29000, QLatin1Char('a')) + tag + QString(1000 - tag.size(), QLatin1Char('c'))},
        {"a lone < is text", QString(29990, QLatin1Char('a')) + QStringLiteral("<") + QString(20, QLatin1Char('d')),
         QString(29990, QLatin1Char('a')) + QStringLiteral("<") + QString(9, QLatin1Char('d'))},
    };
    for (const Case& c : cases) {
        const QString cut = CutBody(c.text);
        EXPECT_EQ(cut, c.expected) << c.name;
        EXPECT_LE(cut.size(), kMaxBodyLength) << c.name;
        // A high surrogate at the end would be half a character.
        EXPECT_FALSE(!cut.isEmpty() && cut.back().isHighSurrogate()) << c.name;
    }
}

// HTML shows a run of blanks as one, so the second blank of each pair becomes a non-breaking one.
// Three blanks give a pair and a plain blank, four give two pairs. Blanks inside a tag separate
// attributes and stay as they are, while a "<" followed by a blank opens no tag.
TEST(ChatSendText, BlanksOutsideTagsBecomeNbspPairs) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a  b", "a &nbsp;b"},
        {"a   b", "a &nbsp; b"},
        {"a    b", "a &nbsp; &nbsp;b"},
        {"<img  src=\"x\">  x", "<img  src=\"x\"> &nbsp;x"},
        {"a  <b>c  d</b>", "a &nbsp;<b>c &nbsp;d</b>"},
        {"1  < 2  and  3", "1 &nbsp;< 2 &nbsp;and &nbsp;3"},
        {"x > y  <i>z</i>", "x > y &nbsp;<i>z</i>"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceSpacesOutsideTags(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST(ChatSendText, BodyKeepsTabsLinesAndLinksAsPeersExpect) {
    // The entities for a tab are expected without semicolons; adding them would change the text
    // that is sent.
    EXPECT_EQ(BuildBody(QStringLiteral("a\tb")), QStringLiteral("a&nbsp&nbsp&nbspb"));
    EXPECT_EQ(BuildBody(QStringLiteral("a\nb")), QStringLiteral("a<br>b"));
    EXPECT_TRUE(BuildBody(QStringLiteral("see http://example.com/x")).contains(QStringLiteral("<a href")));
}

TEST(ChatSendText, DefaultStyleWrapperEndsWithTheDecorationBlank) {
    const QString html = WrapMessage(QStringLiteral("hi"), EditorStyle());
    // The whole string is compared, so the blank after "none" counts as well and must not be
    // tidied away.
    EXPECT_EQ(html, QStringLiteral("<div style='font-family: 宋体;font-size: 10pt;color: #000000;font-weight: normal;"
                                   "font-style: normal;text-decoration: none ;margin-left:10px;'>hi</div>"));
}

TEST(ChatSendText, StyleWordCarriesTheTimeAndTheStyleBits) {
    // The upper 16 bits hold the time, read as the number hhmmss and cut to 16 bits. 14:05:09
    // gives 140509, which is 0x224DD, and 0x24DD remains. The first flag sets 0x10, and all three
    // together give 0x111.
    EXPECT_EQ(StyleWord(QTime(14, 5, 9), 1, 0, 0), 0x24DD0010u);
    EXPECT_EQ(StyleWord(QTime(0, 0, 0), 1, 1, 1), 0x111u);
    EXPECT_EQ(StyleWord(QTime(23, 59, 59), 0, 0, 0), (235959u & 0xFFFF) << 16);
}

TEST(ChatSendText, PictureNamesAndQuickReplyTexts) {
    // Each dash becomes a 2, each colon a 6, and the blanks are dropped, so the name holds digits
    // only: 2015-12-09 turns into 2015212209 and 07:57:09 into 07657609.
    EXPECT_EQ(PictureNameFromTime(QStringLiteral("2015-12-09  07:57:09")), QStringLiteral("201521220907657609"));
    // Up to 16 characters stay whole; the 17th is replaced by three dots.
    EXPECT_EQ(QuickReplyMenuText(QStringLiteral("0123456789abcdef")), QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(QuickReplyMenuText(QStringLiteral("0123456789abcdefg")), QStringLiteral("0123456789abcdef..."));
}

TEST(ChatShowText, MarkersExpandToTheBaseFolder) {
    // The base already ends in a slash, so the backslash after the marker must not add a second
    // one.
    EXPECT_EQ(ExpandFolders(QStringLiteral("<img src=\"INFO_MODULEFILEDIR\\users\\7\\images\\a.png\">"),
                            QStringLiteral("/d/")),
              QStringLiteral("<img src=\"/d/users/7/images/a.png\">"));
    EXPECT_TRUE(
        ExpandFolders(QStringLiteral("INFO_FANOUThello"), QStringLiteral("/d/")).contains(QStringLiteral("群发：")));
}

TEST(ChatShowText, PeerTextAndNameCannotRunScriptOrBreakTheWrapper) {
    HtmlSanitiserPolicy policy;
    policy.pictureFolders << QStringLiteral("/d/users/7/images/");
    // Each piece tries another way out: surplus end tags, a script element, event attributes and a
    // javascript link. The red style and the plain web link are harmless parts that must survive.
    const QString hostile = QStringLiteral(
        "<div style='color: red' time='1'>ok</div></div></div><script>external.NotRemind(1)</script>"
        "<img src=x onerror=\"external.SendFileCancel(1)\"><a href=\"javascript:external.GotoVC('Paste')\">l</a>"
        "<a href=\"http://example.com/\" onclick=\"external.NotRemind(2)\">w</a>");
    const QString name = QStringLiteral("<b onmouseover=alert(1)>Eve</b>");
    const QString html =
        ReceivedFragment(name, QStringLiteral("2026-01-01  10:00:00"), hostile, QStringLiteral("/d/"), policy);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<div style='font-family: 宋体;font-size:12;color: blue;'>&lt;b")));
    EXPECT_TRUE(html.contains(QStringLiteral("2026-01-01  10:00:00</div>")));
    // The entry "<b " with its blank matches the bold tag from the name but not a line break tag.
    // The name itself is still shown, as escaped text.
    for (const char* bad : {"<script", "onerror", "onclick", "<b ", "javascript:", "external."})
        EXPECT_FALSE(html.contains(QLatin1String(bad), Qt::CaseInsensitive)) << bad << "\n" << qPrintable(html);
    // Either kind of quote is accepted, because filtering may write the attribute anew.
    EXPECT_TRUE(html.contains(QStringLiteral("style='color: red'")) ||
                html.contains(QStringLiteral("style=\"color: red\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("http://example.com/")));
    // The peer's closing tags cannot end our wrapper early.
    EXPECT_LE(html.count(QStringLiteral("</div>")), html.count(QStringLiteral("<div")));

    // Our own link is added after the peer's part was made safe, so it stays.
    const QString system =
        SystemFragment(name, 7, QStringLiteral("t"), QStringLiteral("<a href=\"javascript:x()\">y</a>"),
                       QStringLiteral("/d/"), policy);
    // The 7 is the id passed to SystemFragment. Exactly one such link may appear, the one we add
    // ourselves.
    EXPECT_EQ(system.count(QStringLiteral("external.NotRemind(7)")), 1);
    EXPECT_FALSE(system.contains(QStringLiteral("javascript:x")));
    EXPECT_FALSE(system.contains(QStringLiteral("<b onmouseover")));
}

// An end tag with no open partner is dropped. Closing an outer element first closes those still
// open inside it, so the bold tag ends before the div does. Line breaks and images have no end tag
// and get none.
TEST(ChatShowText, StrayEndTagsAreDroppedAndOpenOnesClosed) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a</div></div>b", "ab"},
        {"<div>a</div></div>", "<div>a</div>"},
        {"<div><b>a</div>", "<div><b>a</b></div>"},
        {"<p>a<br>b<img src=\"1\">", "<p>a<br>b<img src=\"1\"></p>"},
        {"<span>x</b></span>", "<span>x</span>"},
        {"1 < 2 > 0", "1 < 2 > 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BalanceTags(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ChatShowText, ShakeNoticesSayWhoShookAndWhen) {
    // The flag tells whether the shake went out; false gives the notice that shakes follow each
    // other too quickly.
    EXPECT_TRUE(ShakeSentFragment(QStringLiteral("t1"), true).contains(QStringLiteral("您给对方发送了一个闪屏！")));
    EXPECT_TRUE(ShakeSentFragment(QStringLiteral("t1"), false)
                    .contains(QStringLiteral("您发送窗口抖动过于频繁，请稍候再发！")));
    const QString got = ShakeReceivedFragment(QStringLiteral("2026-01-01  09:00:00"));
    EXPECT_TRUE(got.contains(QStringLiteral("2026-01-01  09:00:00")));
    EXPECT_TRUE(got.contains(QStringLiteral("对方给您发送了一个闪屏！")));
}

} // namespace
