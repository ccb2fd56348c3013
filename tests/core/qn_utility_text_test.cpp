/*
 * Checks the text helpers: cutting strings at separators and markers, formatting sizes, colours
 * and times, judging web addresses, and turning addresses and emoticon names into HTML. Cutting
 * helpers answer with a result code and an output argument, which the tests fill with an old value
 * first to see whether a failure leaves it alone. The other helpers are mostly run over tables of
 * input and expected text. Emoticon replacement has to be called repeatedly, so a local function
 * drives it through both name tables.
 */
#include "core/qn_utility_text.h"

#include <gtest/gtest.h>

using namespace CQNUtility;

namespace {

TEST(TextSplitting, SplitStringAppendsNonEmptyPieces) {
    // The entry already in the list must survive, since pieces are appended. "a,,b," has an empty
    // piece in the middle and one at the end, and both are dropped.
    QStringList list{QStringLiteral("kept")};
    EXPECT_EQ(SplitString(QStringLiteral("a,,b,"), QStringLiteral(","), list), 1);
    EXPECT_EQ(list, QStringList({"kept", "a", "b"}));
}

TEST(TextSplitting, SplitAtFirst) {
    // The part before the first separator moves to out and the separator is removed, so repeated
    // calls can take a record apart field by field.
    QString text = QStringLiteral("12|name|rest");
    QString out = QStringLiteral("old");
    EXPECT_EQ(SplitAtFirst(text, QLatin1Char('|'), out), 1);
    EXPECT_EQ(out, "12");
    EXPECT_EQ(text, "name|rest");

    // A separator at the very start counts as not found: nothing is cut and neither string
    // changes, so an empty first field cannot be taken off this way.
    QString leading = QStringLiteral("|x");
    out = QStringLiteral("old");
    EXPECT_EQ(SplitAtFirst(leading, QLatin1Char('|'), out), 0);
    EXPECT_EQ(leading, "|x");
    EXPECT_EQ(out, "old");
    QString none = QStringLiteral("abc");
    EXPECT_EQ(SplitAtFirst(none, QLatin1Char('|'), out), 0);
}

TEST(TextSplitting, ExtractBetweenAndCollect) {
    QString out = QStringLiteral("old");
    EXPECT_EQ(ExtractBetween(QStringLiteral("x[im]a|b[/im]y"), QStringLiteral("[im]"), QStringLiteral("[/im]"), out),
              1);
    EXPECT_EQ(out, "a|b");
    out = QStringLiteral("old");
    // The end marker must come after the start marker; here both are present but in the wrong
    // order, and out keeps its old value.
    EXPECT_EQ(ExtractBetween(QStringLiteral("a[/im]b[im]"), QStringLiteral("[im]"), QStringLiteral("[/im]"), out), 0);
    EXPECT_EQ(ExtractBetween(QStringLiteral("no markers"), QStringLiteral("["), QStringLiteral("]"), out), 0);
    EXPECT_EQ(out, "old");

    // Unlike SplitString, this call empties the list first, so "stale" disappears. The empty pair
    // adds no entry, and the last piece is dropped because its end marker never comes.
    QStringList list{QStringLiteral("stale")};
    CollectBetweenMarkers(QStringLiteral("[im]1|a.png[/im]中文[im][/im][im]2|b.png[/im][im]3|cut"),
                          QStringLiteral("[im]"), QStringLiteral("[/im]"), list);
    EXPECT_EQ(list, QStringList({"1|a.png", "2|b.png"}));

    // The result is the index of the first entry that contains the text: "beta" at 1 is found
    // before "alphabet" at 2.
    EXPECT_EQ(FindContaining({"alpha", "beta", "alphabet"}, QStringLiteral("bet")), 1);
    EXPECT_EQ(FindContaining({"alpha"}, QStringLiteral("x")), -1);
}

TEST(TextFormatting, SizesColoursAndTimes) {
    // The unit changes exactly at 1024 and 1048576. One byte below a megabyte is 1023.999 KB,
    // which rounds to "1024.00KB". MB is still the unit at 5 GB: 5368709120 / 1048576 = 5120.
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0.00B"},           {1023, "1023.00B"},  {1024, "1.00KB"},         {1536, "1.50KB"},
        {1048575, "1024.00KB"}, {1048576, "1.00MB"}, {5ull << 30, "5120.00MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatFileSize(bytes), QString::fromLatin1(text)) << bytes;

    // Red sits in the lowest byte: 0x000080ff has red ff, green 80 and blue 00, which is written
    // in the order "#ff8000".
    EXPECT_EQ(ColorToHex(0x000080ff), "#ff8000");
    EXPECT_EQ(ColorToHex(0x008F5637), "#37568f");

    const QDateTime at(QDate(2015, 12, 9), QTime(13, 5, 59));
    EXPECT_EQ(GetCurrentTimeText(at), "2015-12-09  13:05:59");
    // The digits read 2015 2 12 2 09 13 6 05 6 59: a 2 stands between the date parts, a 6 between
    // the time parts, and nothing between day and hour.
    EXPECT_EQ(GetTimeStampDigits(at), "201521220913605659");
    EXPECT_EQ(GetTimeOfDayNumber(QTime(13, 5, 59)), 130559);
    // The seconds come from a local time and are shown as local time again, so the result does not
    // depend on the machine's time zone.
    EXPECT_EQ(FormatTime(int32_t(at.toSecsSinceEpoch())), "2015-12-09 13:05:59");
}

TEST(WebAddresses, IsValidUrl) {
    const std::pair<const char*, bool> cases[] = {
        {"http://oa.example.com/index.php?a=1&b=2", true},
        {"oa.example.com/path", true}, // "http://" is put in front
        {"https://oa.example.com", true},
        {"ftp://files.example.com/x", true},
        {"localhost", false},          // no dot after the host
        {"oa.example.com/a b", false}, // a blank
        {"http://oa.example.com/<x>", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUrl(QString::fromUtf8(text)), valid) << text;
}

TEST(WebAddresses, LinkifyUrlsTable) {
    auto a = [](const char* url) {
        // One arg() call fills both %1 places. A second call would take the "%20" of an address
        // for a place marker.
        return QStringLiteral("<a href = %1 target='_blank'>%1</a>").arg(QString::fromUtf8(url));
    };
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("no address here"), QStringLiteral("no address here")},
        {QStringLiteral("see http://oa.example.com/a/b.php?id=3&x=%20 now"),
         "see " + a("http://oa.example.com/a/b.php?id=3&x=%20") + " now"},
        {QStringLiteral("https://a.b and ftp://c.d/e"), a("https://a.b") + " and " + a("ftp://c.d/e")},
        // Chinese right after an address belongs to it; Chinese before it does not.
        {QStringLiteral("请看http://oa.cn/文档，谢谢"), QStringLiteral("请看") + a("http://oa.cn/文档") + "，谢谢"},
        // Markup characters end an address.
        {QStringLiteral("<b>http://x.cn/p</b>"), "<b>" + a("http://x.cn/p") + "</b>"},
        {QStringLiteral("\"http://x.cn\"'http://y.cn'"), "\"" + a("http://x.cn") + "\"'" + a("http://y.cn") + "'"},
        // Two addresses touching form one link: ':' and '/' are path characters.
        {QStringLiteral("http://a.cn/http://b.cn"), a("http://a.cn/http://b.cn")},
        {QStringLiteral("http://a.cn http://a.cn"), a("http://a.cn") + " " + a("http://a.cn")},
        {QStringLiteral("mailto:x@y.cn"), QStringLiteral("mailto:x@y.cn")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(LinkifyUrls(input), expected) << input.toStdString();
}

QString replaceAllEmoticons(QString text) {
    int position = 0;
    // Each call carries on from position and returns false once nothing is left to replace. The
    // second pass uses another prefix and table, so it has to start from 0 again.
    while (ReplaceEmoticonNames(text, QStringLiteral("[sina"), QStringLiteral("]"), position, kNewEmoticonBase)) {
    }
    position = 0;
    while (ReplaceEmoticonNames(text, QStringLiteral("["), QStringLiteral("]"), position, kClassicEmoticonBase)) {
    }
    return text;
}

TEST(Emoticons, TablesAndReplacement) {
    // Names must match exactly, case included, and the apostrophe in one entry is part of its
    // name.
    EXPECT_EQ(FindClassicEmoticon(QStringLiteral("微笑")), 0);
    EXPECT_EQ(FindClassicEmoticon(QStringLiteral("OK")), 89);
    EXPECT_EQ(FindClassicEmoticon(QStringLiteral("ok")), -1);
    EXPECT_EQ(FindNewEmoticon(QStringLiteral("草泥马")), 0);
    EXPECT_EQ(FindNewEmoticon(QStringLiteral("阴险'")), 56);
    EXPECT_EQ(FindNewEmoticon(QStringLiteral("阴险")), -1);
    EXPECT_EQ(FindNewEmoticon(QStringLiteral("蛋糕")), 69);

    const QString smile = QStringLiteral("<img src=\"21100\" width=22 height=22>");
    // The picture number is the table's base plus the index: "OK" is entry 89 and gives 21189, and
    // new entry 56 gives 21256. Only classic pictures carry a size. An unknown name stays as typed
    // and does not stop the search for later ones.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("[微笑]"), smile},
        {QStringLiteral("[sina草泥马]"), QStringLiteral("<img src=\"21200\">")},
        {QStringLiteral("[没有]x[微笑]"), "[没有]x" + smile},
        {QStringLiteral("你好[微笑]世界"), "你好" + smile + "世界"},
        {QStringLiteral("<b>[OK]</b>"), QStringLiteral("<b><img src=\"21189\" width=22 height=22></b>")},
        {QStringLiteral("[微笑][微笑]"), smile + smile},
        {QStringLiteral("[sina阴险'][sina阴险]"), QStringLiteral("<img src=\"21256\">[sina阴险]")},
        {QStringLiteral("http://a.cn/[微笑]"), "http://a.cn/" + smile},
        {QStringLiteral("]微笑["), QStringLiteral("]微笑[")},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(replaceAllEmoticons(input), expected) << input.toStdString();
}

} // namespace
