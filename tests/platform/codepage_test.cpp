/*
 * Checks text conversion between QString and the UTF-8, UTF-16LE, GBK and GB18030 encodings. Valid
 * pairs are run in both directions from one table. Bad bytes and characters the target lacks have
 * their own tests, because they are replaced and cannot make the round trip.
 */
#include "platform/codepage.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using platform::Codepage;
using platform::decodeText;
using platform::encodeText;
using testsupport::hexBytes;

namespace {

struct RoundTrip {
    const char* name;
    QString text;
    Codepage cp;
    const char* bytes;
};

// In UTF-16 this is D83D DE00, so the little-endian bytes are 3d d8 00 de. Characters above U+FFFF
// take two units here, which is what tells a count of characters from a count of units.
const QString kSmiley = QString::fromUtf8("\xF0\x9F\x98\x80");    // U+1F600, a surrogate pair
const QString kExtB = QString::fromUtf8("\xF0\xA0\x80\x80");      // U+20000
const QString kChinese = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87"); // 中文
const QString kEuro = QString::fromUtf8("\xE2\x82\xAC");

} // namespace

TEST(Codepage, EncodesAndDecodesBothWays) {
    const RoundTrip cases[] = {
        {"ascii utf8", "Hello", Codepage::Utf8, "48656c6c6f"},
        {"ascii gbk", "Hello", Codepage::GBK, "48656c6c6f"},
        {"ascii utf16", "Hi", Codepage::Utf16LE, "48006900"},
        {"chinese utf8", kChinese, Codepage::Utf8, "e4b8ade69687"},
        {"chinese gbk", kChinese, Codepage::GBK, "d6d0cec4"},
        {"chinese gb18030", kChinese, Codepage::GB18030, "d6d0cec4"},
        {"chinese utf16", kChinese, Codepage::Utf16LE, "2d4e8765"},
        {"four-byte gb18030 ext-b", kExtB, Codepage::GB18030, "95328236"},
        {"four-byte gb18030 emoji", kSmiley, Codepage::GB18030, "9439fc36"},
        {"emoji utf8", kSmiley, Codepage::Utf8, "f09f9880"},
        {"emoji utf16 surrogates", kSmiley, Codepage::Utf16LE, "3dd800de"},
        // Code page 936 has the euro at 0x80; GB18030 moved it.
        {"euro gbk", kEuro, Codepage::GBK, "80"},
        {"euro gb18030", kEuro, Codepage::GB18030, "a2e3"},
        {"empty utf8", QString(), Codepage::Utf8, ""},
        {"empty gbk", QString(), Codepage::GBK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeText(c.text, c.cp), hexBytes(c.bytes));
        EXPECT_EQ(decodeText(hexBytes(c.bytes), c.cp), c.text);
    }
}

TEST(Codepage, InvalidBytesBecomeOneReplacementEach) {
    const QString fffd(QChar(0xFFFD));
    // Only the bytes that cannot be used are replaced, and decoding resumes right after them. In
    // 95 32 41 the first two bytes could begin a four-byte character but 41 cannot continue it, so
    // 95 alone becomes U+FFFD, and 32 and 41 are read again as "2A".
    const struct {
        const char* name;
        const char* bytes;
        Codepage cp;
        QString expected;
    } cases[] = {
        {"gbk lone lead byte at end", "6181", Codepage::GBK, "a" + fffd},
        {"gbk 0xff", "ff41", Codepage::GBK, fffd + "A"},
        {"gb18030 truncated four-byte", "953241", Codepage::GB18030, fffd + "2A"},
        {"utf8 bad continuation keeps next char", "c328", Codepage::Utf8, fffd + "("},
        {"utf8 stray continuation", "80e4b8ad", Codepage::Utf8, fffd + QString::fromUtf8("\xE4\xB8\xAD")},
        {"utf16 odd length", "410042", Codepage::Utf16LE, "A" + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeText(hexBytes(c.bytes), c.cp), c.expected);
    }
}

TEST(Codepage, UnrepresentableCharactersBecomeQuestionMarks) {
    // GBK has no emoji and no extension B: one '?' per character, not per UTF-16 unit.
    EXPECT_EQ(encodeText("a" + kSmiley + "b", Codepage::GBK), QByteArray("a?b"));
    // The character that cannot be encoded does not disturb the ones after it: 3f is the '?',
    // followed by the usual four bytes for kChinese.
    EXPECT_EQ(encodeText(kExtB + kChinese, Codepage::GBK), hexBytes("3fd6d0cec4"));
    // A lone surrogate cannot be encoded anywhere but UTF-16.
    const QString lone = QString(QChar(0xD800)) + "x";
    // The 'x' must survive: a high surrogate takes the next unit with it only if that is a low
    // surrogate.
    EXPECT_EQ(encodeText(lone, Codepage::Utf8), QByteArray("?x"));
    EXPECT_EQ(encodeText(lone, Codepage::GB18030), QByteArray("?x"));
}

TEST(Codepage, LongTextCrossesTheInternalBufferBoundary) {
    QString text;
    // Each round adds four UTF-16 units, 20000 in all, which become 50000 bytes in UTF-8 and 40000
    // in GB18030.
    for (int i = 0; i < 5000; ++i)
        text += kChinese + kSmiley;
    // GBK is left out because it would turn each emoji into '?', and the text would not come back
    // equal.
    for (Codepage cp : {Codepage::Utf8, Codepage::GB18030}) {
        const QByteArray bytes = encodeText(text, cp);
        EXPECT_EQ(decodeText(bytes, cp), text);
    }
}
