/*
 * Checks the plain message, the formatted text and the multi-recipient text, both as bytes and,
 * for the text, as generated HTML. A text record mixes two encodings: the body is GB18030 counted
 * in bytes, while the font name is UTF-16 counted in characters. The fan-out packet reuses the
 * text layout and appends a list of user ids. Malformed records cover cut-off input and counts
 * whose byte size no longer fits in 32 bits, and each must make readExact return 0.
 */
#include "packet_test_util.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"

#include <functional>
#include <gtest/gtest.h>

using packettest::expectTruncationsFail;
using packettest::readExact;
using testsupport::hexBytes;

namespace {

// Written as UTF-8 escapes so that the value doesn't depend on how a compiler interprets the
// source encoding. On the wire these two characters become the four GB18030 bytes d6d0cec4.
const QString kZhongwen = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87"); // 中文
const QString kSongti = QString::fromUtf8("\xE5\xAE\x8B\xE4\xBD\x93");   // 宋体

struct MessageCase {
    const char* name;
    uint16_t type;
    uint32_t value, from, to;
    const char* bytes;
};

// The record is 14 bytes with nothing variable in it. The sender 0x01020304 turns into 04030201,
// which fixes the byte order, and 0xFFFFFFFF shows that ids are carried as full unsigned 32-bit
// values.
TEST(PackMessage, GoldenBytesBothWays) {
    const MessageCase cases[] = {
        {"shake", PT_SHAKE, 1, 0x01020304, 7, "1400 01000000 04030201 07000000"},
        {"group deleted", PT_GROUP_DELETED, 1, 0, 0xFFFFFFFF, "be02 01000000 00000000 ffffffff"},
        {"kicked", PT_KICKED, 9, 42, 43, "5400 09000000 2a000000 2b000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackMessage out;
        out.SetType(c.type);
        out.SetValue(c.value);
        out.SetFromUid(c.from);
        out.SetToUid(c.to);
        EXPECT_EQ(out.Serialize(), hexBytes(c.bytes));

        CPackMessage in;
        ASSERT_EQ(readExact(in, hexBytes(c.bytes)), 1);
        EXPECT_EQ(in.GetValue(), c.value);
        EXPECT_EQ(in.GetFromUid(), c.from);
        EXPECT_EQ(in.GetToUid(), c.to);
    }
}

TEST(PackMessage, DefaultsAreShakeWithZeroIds) {
    CPackMessage m;
    EXPECT_EQ(m.Serialize(), hexBytes("1400 01000000 00000000 00000000"));
}

// Inputs and expected results for one text record; text and font are kept as QString because the
// two are encoded differently when written.
struct TextCase {
    const char* name;
    uint16_t type;
    uint32_t value, from, to;
    QString text;
    uint32_t style, size;
    QString font;
    uint32_t color;
    const char* bytes;
};

// The empty record is 34 bytes: 14 up to the receiver, then text count, style, size, font count
// and colour at 4 each. "abc" adds 3 and "x" adds 2, giving 39. The last row guards the text
// count: the character is two QString units but four GB18030 bytes, so the count has to be taken
// after encoding.
TEST(PackText, GoldenBytesBothWays) {
    const TextCase cases[] = {
        {"abc in font x is 39 bytes", PT_TEXT, 5, 100, 200, "abc", 0x111, 12, "x", 0x00102030,
         "1500 05000000 64000000 c8000000 03000000 616263 11010000 0c000000 01000000 7800 30201000"},
        {"chinese body is gb18030, font name utf-16", PT_TEXT_IN, 77, 3, 4, kZhongwen, 0xE2400010, 10, kSongti,
         0x000000ff, "1700 4d000000 03000000 04000000 04000000 d6d0cec4 100040e2 0a000000 02000000 8b5b534f ff000000"},
        {"group notice: empty text, empty font, 34 bytes", PT_GROUP_NOTICE, 1, 8, 900, "", 0, 14, "", 0xFFFFFF,
         "bc02 01000000 08000000 84030000 00000000 00000000 0e000000 00000000 ffffff00"},
        {"four-byte gb18030 character", PT_DISCUSS_TEXT, 1, 1, 2, QString::fromUtf8("\xF0\x9F\x98\x80"), 700, 9, "", 0,
         "bd02 01000000 01000000 02000000 04000000 9439fc36 bc020000 09000000 00000000 00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackText out;
        out.SetType(c.type);
        out.SetValue(c.value);
        out.SetFromUid(c.from);
        out.SetToUid(c.to);
        out.SetText(c.text);
        out.SetStyle(c.style);
        out.SetFontSize(c.size);
        out.SetFontName(c.font);
        out.SetColor(c.color);
        // GetLength() has to account for the encoded body, not the QString length, or it would
        // disagree with the bytes that Serialize() yields for the Chinese and four-byte rows.
        EXPECT_EQ(out.GetLength(), static_cast<uint32_t>(hexBytes(c.bytes).size()));
        EXPECT_EQ(out.Serialize(), hexBytes(c.bytes));

        CPackText in;
        ASSERT_EQ(readExact(in, hexBytes(c.bytes)), 1);
        EXPECT_EQ(in.GetValue(), c.value);
        EXPECT_EQ(in.GetFromUid(), c.from);
        EXPECT_EQ(in.GetToUid(), c.to);
        EXPECT_EQ(in.GetText(), c.text);
        EXPECT_EQ(in.GetStyle(), c.style);
        EXPECT_EQ(in.GetFontSize(), c.size);
        EXPECT_EQ(in.GetFontName(), c.font);
        EXPECT_EQ(in.GetColor(), c.color);
    }
}

// The 34 bytes here are the fixed fields alone, since both text and font name start empty. The
// fan-out strings below rely on the same size 14 and white colour.
TEST(PackText, ConstructedDefaults) {
    CPackText t;
    EXPECT_EQ(t.GetFontSize(), 14u);
    EXPECT_EQ(t.GetColor(), 0xFFFFFFu);
    EXPECT_EQ(t.GetLength(), 34u);
    EXPECT_EQ(t.Serialize().left(2), hexBytes("1500"));
}

TEST(PackText, EveryTruncationFails) {
    // Every field of a text is mandatory, down to the colour.
    expectTruncationsFail<CPackText>(
        hexBytes("1500 05000000 64000000 c8000000 03000000 616263 11010000 0c000000 01000000 7800 30201000"));
}

// In the second row the font count is 0x80000000, and doubling it for two-byte characters gives
// 0x100000000, which is 0 in 32 bits. A reader that checked the wrapped size would take an empty
// font, read the colour and accept the record. The first row claims 0xffffffff body bytes with 5
// left.
TEST(PackText, CountsBeyondTheDatagramFail) {
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"body count larger than what remains", "1500 01000000 01000000 02000000 ffffffff 41 00000000"},
        {"font count whose byte size overflows",
         "1500 01000000 01000000 02000000 00000000 00000000 0e000000 00000080 ffffff00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackText t;
        EXPECT_EQ(readExact(t, hexBytes(c.bytes)), 0);
    }
}

// Red is in the low byte, so 0x00102030 comes out as 30, 20, 10, the reverse of how the number
// reads. Each part is padded to two digits: 0x0a becomes "0a", not "a".
TEST(PackText, ColorToHtmlIsRedGreenBlueLowerCase) {
    const struct {
        uint32_t colorref;
        const char* html;
    } cases[] = {
        {0x00102030, "#302010"}, {0x0000000a, "#0a0000"}, {0x00FFFFFF, "#ffffff"},
        {0x00000000, "#000000"}, {0xAB0000FF, "#ff0000"}, // the top byte is not a colour
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPackText::ColorToHtml(c.colorref), QString::fromLatin1(c.html)) << c.html;
}

// The time attribute prints the whole style value as a signed 32-bit number: 0xE2400111 is
// 3795845393, less 4294967296 gives -499121903. The body goes in as it stands, markup included.
// Its literal '%1' must survive, which would fail if the body were inserted with QString::arg and
// another arg call then ran over the result.
TEST(PackText, ToHtmlFollowsTheMessageFormat) {
    CPackText t;
    t.SetText(QString::fromUtf8("<img src=\"a.png\"> '%1' \xE4\xBD\xA0\xE5\xA5\xBD"));
    t.SetFontName(kSongti);
    t.SetFontSize(10);
    t.SetColor(0x0000000a);
    t.SetStyle(0xE2400111); // bold, italic, underline; 12:34:56 in the high half
    EXPECT_EQ(t.ToHtml(),
              QString::fromUtf8("<div style='font-family:\xE5\xAE\x8B\xE4\xBD\x93;font-size:10pt;color:#0a0000;"
                                "font-weight:bold;font-style:italic;text-decoration:underline;margin-left:10px;' "
                                "time = '-499121903'><img src=\"a.png\"> '%1' \xE4\xBD\xA0\xE5\xA5\xBD</div>"));

    // A style of 0 has to spell out normal, normal and none instead of dropping the properties,
    // and size and colour fall back to the constructor's 14 and white.
    CPackText plain;
    plain.SetText("hi");
    plain.SetFontName("Arial");
    EXPECT_EQ(plain.ToHtml(), QString("<div style='font-family:Arial;font-size:14pt;color:#ffffff;font-weight:normal;"
                                      "font-style:normal;text-decoration:none;margin-left:10px;' time = '0'>hi</div>"));
}

// The font name lands unquoted inside a single-quoted style attribute, so a quote would end the
// attribute and a semicolon would start a new property. Letters, including Chinese ones, digits,
// spaces, hyphens and underscores stay; the other characters tried here are dropped without a
// replacement, so "alert(1)" becomes "alert1".
TEST(PackText, ToHtmlKeepsOnlyNameCharactersOfTheFont) {
    const struct {
        QString font;
        QString kept;
    } cases[] = {
        {"Microsoft YaHei", "Microsoft YaHei"},        {kSongti, kSongti},
        {"Noto-Sans_CJK 2", "Noto-Sans_CJK 2"},        {"x' onmouseover='alert(1)", "x onmouseoveralert1"},
        {"a;color:red\"><script>", "acolorredscript"}, {"tab\tand\nnewline", "tabandnewline"},
    };
    for (const auto& c : cases) {
        CPackText t;
        t.SetFontName(c.font);
        const QString html = t.ToHtml();
        EXPECT_TRUE(html.startsWith("<div style='font-family:" + c.kept + ";font-size:")) << html.toStdString();
        // The name travels unchanged; only its place in the HTML is limited.
        EXPECT_EQ(t.GetFontName(), c.font);
    }
}

// The recipients list is both the order of the AddRecipient calls and the order expected after
// reading.
struct FanoutCase {
    const char* name;
    QList<uint32_t> recipients;
    const char* bytes;
};

// The text part is 35 bytes with "A", built from default font settings and a receiver of 0. The
// list then costs 4 bytes for its count plus 4 for each id, so three receivers add 16. An empty
// list still writes its zero count, and the type 0x18 comes from the constructor.
TEST(PackFanout, GoldenBytesBothWays) {
    const FanoutCase cases[] = {
        {"three receivers add 16 bytes",
         {7, 8, 0x01000000},
         "1800 0b000000 01000000 00000000 01000000 41 00000000 0e000000 00000000 ffffff00 "
         "03000000 07000000 08000000 00000001"},
        {"no receivers",
         {},
         "1800 0b000000 01000000 00000000 01000000 41 00000000 0e000000 00000000 ffffff00 00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackFanout out;
        out.SetValue(11);
        out.SetFromUid(1);
        out.SetText("A");
        for (uint32_t uid : c.recipients)
            out.AddRecipient(uid);
        EXPECT_EQ(out.GetCount(), static_cast<uint32_t>(c.recipients.size()));
        EXPECT_EQ(out.Serialize(), hexBytes(c.bytes));

        CPackFanout in;
        ASSERT_EQ(readExact(in, hexBytes(c.bytes)), 1);
        EXPECT_EQ(in.GetValue(), 11u);
        EXPECT_EQ(in.GetText(), QString("A"));
        EXPECT_EQ(in.GetRecipients(), c.recipients);
    }
}

// Cutting the two-receiver record must fail even on an id boundary, because the count still says
// 2. In the second input the count 0x40000000 times 4 wraps to 0 in 32 bits, so a size check done
// in that width would let it through with a single id present.
TEST(PackFanout, TruncationsAndHugeCountsFail) {
    expectTruncationsFail<CPackFanout>(hexBytes(
        "1800 0b000000 01000000 00000000 01000000 41 00000000 0e000000 00000000 ffffff00 02000000 07000000 08000000"));
    CPackFanout in;
    EXPECT_EQ(readExact(in, hexBytes("1800 0b000000 01000000 00000000 00000000 00000000 0e000000 00000000 ffffff00 "
                                     "00000040 07000000")),
              0);
}

} // namespace
