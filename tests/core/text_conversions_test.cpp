/*
 * Checks conversion between QString and UTF-8, GB18030 and ANSI bytes, and the parsing and
 * formatting of number text. One table of texts with their known bytes is run through the encoders
 * and back through the decoders, so a mistake cannot hide by being made in both directions.
 * Smaller tables pin down damaged input, embedded zeros, clamping and odd radixes. The
 * decimal-point test changes the numeric locale of the whole process, so CommaDecimalLocale has to
 * put it back before another test runs.
 */
#include "core/text_conversions.h"

#include "support/bytes.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using testsupport::hexBytes;

namespace {

// Each row is used for encoding and for decoding. Two of the decoders get only a pointer, so a
// row's bytes must not contain a zero.
struct ConversionCase {
    const char* name;
    QString text;
    QByteArray utf8;
    // Worked example for U+20000: the offset 65536 splits into 5, 2, 1, 6 in the mixed radix, and
    // adding these to 90 30 81 30 gives 95 32 82 36.
    QByteArray gb18030;
};

// Bytes written from the encodings' tables: GB18030 four-byte forms of supplementary characters
// are 0x90308130 + the code point's offset from U+10000 in the mixed radix 10/126/10.
const ConversionCase kCases[] = {
    {"ascii", QStringLiteral("Hello, 1166"), QByteArray("Hello, 1166"), QByteArray("Hello, 1166")},
    {"chinese", QStringLiteral("中文"), hexBytes("e4 b8 ad e6 96 87"), hexBytes("d6 d0 ce c4")},
    {"U+20000", QString::fromUcs4(U"\U00020000"), hexBytes("f0 a0 80 80"), hexBytes("95 32 82 36")},
    {"U+1F600", QString::fromUcs4(U"\U0001F600"), hexBytes("f0 9f 98 80"), hexBytes("94 39 fc 36")},
    {"mixed", QString::fromUcs4(U"a中\U0001F600"), hexBytes("61 e4 b8 ad f0 9f 98 80"),
     hexBytes("61 d6 d0 94 39 fc 36")},
    {"empty", QString(), QByteArray(), QByteArray()},
};

} // namespace

TEST(TextConversions, RoundTripTable) {
    for (const auto& c : kCases) {
        // The old content shows that the encoders replace what is in the array, unlike the
        // decoders, which append.
        QByteArray out("stale");
        // The result counts bytes, not characters: the two characters of the "chinese" row give 6
        // here and 4 in GB18030.
        EXPECT_EQ(ToUtf8String(c.text, out), c.utf8.size()) << c.name;
        EXPECT_EQ(out, c.utf8) << c.name;
        EXPECT_EQ(ToGb18030String(c.text, out), c.gb18030.size()) << c.name;
        EXPECT_EQ(out, c.gb18030) << c.name;

        std::unique_ptr<char[]> buffer;
        // This must be an ASSERT: the next line reads size() + 1 bytes, which would run past a
        // shorter buffer. For the empty row the buffer still has to hold one byte, the terminating
        // zero.
        ASSERT_EQ(ToGb18030Buffer(c.text, buffer), c.gb18030.size()) << c.name;
        EXPECT_EQ(QByteArray(buffer.get(), c.gb18030.size() + 1), c.gb18030 + '\0') << "zero-terminated " << c.name;
        // The same pointer is passed again, so the call has to cope with a buffer that may be too
        // small: "chinese" needs 5 bytes before and 7 now.
        ASSERT_EQ(ToUtf8Buffer(c.text, buffer), c.utf8.size()) << c.name;
        EXPECT_EQ(QByteArray(buffer.get(), c.utf8.size() + 1), c.utf8 + '\0') << c.name;

        QString text = QStringLiteral(">");
        AppendUtf8(text, c.utf8.constData());
        EXPECT_EQ(text, QStringLiteral(">") + c.text) << "appends, never clears: " << c.name;
        text.clear();
        AppendUtf8String(text, c.utf8);
        EXPECT_EQ(text, c.text) << c.name;
        text.clear();
        AppendGb18030(text, c.gb18030.constData());
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// Damaged bytes neither end the decoding nor swallow their neighbours. Each bad byte gives its own
// U+FFFD, so 61 e4 b8 becomes "a" and two replacement characters, not one for the whole cut
// sequence.
TEST(TextConversions, InvalidBytesBecomeReplacementCharacters) {
    const QChar bad(0xFFFD);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool gb18030;
        QString expected;
    } cases[] = {
        {"utf8 stray continuation", hexBytes("61 80 62"), false, QStringLiteral("a") + bad + QStringLiteral("b")},
        {"utf8 0xff", hexBytes("ff"), false, QString(bad)},
        {"utf8 cut sequence at end", hexBytes("61 e4 b8"), false, QStringLiteral("a") + bad + bad},
        {"gb18030 lead byte at end", hexBytes("d6 d0 d6"), true, QStringLiteral("中") + bad},
        {"gb18030 0xff", hexBytes("61 ff 62"), true, QStringLiteral("a") + bad + QStringLiteral("b")},
    };
    for (const auto& c : cases) {
        QString text;
        if (c.gb18030)
            AppendGb18030(text, c.bytes.constData());
        else
            AppendUtf8String(text, c.bytes);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(TextConversions, AnsiIsGbkAndUnrepresentableBecomesQuestionMark) {
    QString text;
    AppendAnsiString(text, hexBytes("d6 d0 ce c4"));
    EXPECT_EQ(text, QStringLiteral("中文"));

    // The chat-text form always goes through GB18030, which represents everything; a lone
    // surrogate does not exist in any encoding.
    QByteArray out;
    // The length 2 is one question mark for the surrogate plus the "a"; the text after it is still
    // encoded.
    EXPECT_EQ(ToGb18030String(QString(QChar(0xD800)) + QStringLiteral("a"), out), 2);
    EXPECT_EQ(out, QByteArray("?a"));
}

// Nothing detects the encoding: these six bytes are two characters in UTF-8 but are read as other
// text in GB18030, so the caller must pick the right function.
TEST(TextConversions, SameBytesDifferByEncoding) {
    QString utf8, gb;
    AppendUtf8(utf8, "\xe4\xbd\xa0\xe5\xa5\xbd");
    AppendGb18030(gb, "\xe4\xbd\xa0\xe5\xa5\xbd");
    EXPECT_EQ(utf8, QStringLiteral("你好"));
    EXPECT_NE(gb, utf8);
}

// Five characters go in and two bytes come out: the zero ends the text, and "cd" is dropped
// without an error.
TEST(TextConversions, EncodingStopsAtAnEmbeddedZero) {
    QByteArray out;
    EXPECT_EQ(ToUtf8String(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), out), 2);
    EXPECT_EQ(out, QByteArray("ab"));
}

TEST(NumberText, ParsingTable) {
    struct Case {
        const char* text;
        // False in just the rows that begin with the digit 0; empty text and "abc" count as true.
        bool asBool;
        // The leading number is taken and the rest ignored, so "2.5e3x" is 2 here but 2500 as a
        // double. Too large a value is clamped: 9999999999 gives 2147483647, not the wrapped
        // 1410065407.
        int32_t asInt;
        int64_t asInt64;
        double asDouble;
    } cases[] = {
        {"", true, 0, 0, 0.0},
        {"0abc", false, 0, 0, 0.0},
        {"00", false, 0, 0, 0.0},
        {"1", true, 1, 1, 1.0},
        {" 42abc", true, 42, 42, 42.0},
        {"-17", true, -17, -17, -17.0},
        {"+8", true, 8, 8, 8.0},
        {"abc", true, 0, 0, 0.0},
        {"2.5e3x", true, 2, 2, 2500.0},
        {"9999999999", true, 2147483647, 9999999999LL, 9999999999.0},
        {"-9223372036854775808", true, -2147483647 - 1, INT64_MIN, -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(StringToBool(text), c.asBool) << c.text;
        EXPECT_EQ(StringToInt(text), c.asInt) << c.text;
        EXPECT_EQ(StringToInt64(text), c.asInt64) << c.text;
        EXPECT_DOUBLE_EQ(StringToDouble(text), c.asDouble) << c.text;
    }
    // The table's texts are Latin-1, so a wider character after the digits is tried separately.
    EXPECT_EQ(StringToInt(QStringLiteral("12中")), 12);
}

namespace {

// Switches the process's numeric locale to one whose decimal separator is a comma, as the
// application does at start for a user of such a locale, and back when it goes. Uses an
// installed locale when there is one, else builds a tiny one (only its numeric part) in a
// temporary folder.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        // The string returned by setlocale may be overwritten by later calls, so it is copied into
        // m_old before any locale is tried.
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        m_old = current ? current : "C";
        m_oldLocPath = qgetenv("LOCPATH");
        // Tells an unset variable from one set to nothing, so the destructor can restore either
        // state.
        m_hadLocPath = qEnvironmentVariableIsSet("LOCPATH");
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            // Success of setlocale is not enough, because the test needs the comma itself.
            if (std::setlocale(LC_NUMERIC, name) && hasComma())
                return;
        }
        buildOwn();
    }
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, m_old.constData());
        if (m_hadLocPath)
            qputenv("LOCPATH", m_oldLocPath);
        else
            qunsetenv("LOCPATH");
    }
    bool active() const { return hasComma(); }

private:
    static bool hasComma() {
        const std::lconv* conv = std::localeconv();
        return conv && conv->decimal_point && std::strcmp(conv->decimal_point, ",") == 0;
    }
    void buildOwn() {
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        const QString charmap = QStringLiteral("/usr/share/i18n/charmaps/ANSI_X3.4-1968.gz");
        if (localedef.isEmpty() || !QFile::exists(charmap) || !m_dir.isValid())
            return;
        const QString source = m_dir.path() + QStringLiteral("/comma.src");
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        file.close();
        QProcess run;
        // -c: the other categories are missing on purpose.
        run.start(localedef, {QStringLiteral("-c"), QStringLiteral("-i"), source, QStringLiteral("-f"), charmap,
                              m_dir.path() + QStringLiteral("/xx_COMMA")});
        // The exit code is not examined. If no usable locale was written, the setlocale below
        // fails and leaves the locale as it was, and active() reports that.
        if (!run.waitForFinished(60000))
            return;
        // Must come before setlocale, which searches this folder for a locale directory of the
        // given name.
        qputenv("LOCPATH", QFile::encodeName(m_dir.path()));
        std::setlocale(LC_NUMERIC, "xx_COMMA");
    }

    QByteArray m_old;
    QByteArray m_oldLocPath;
    bool m_hadLocPath = false;
    // Destroyed after the destructor's body has run, so the folder outlasts the switch back to the
    // old locale.
    QTemporaryDir m_dir;
};

} // namespace

TEST(NumberText, DecimalPointIsReadWhateverTheUsersLocale) {
    CommaDecimalLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma could be had here";
    // Proves that the C library really is affected: strtod stops at the point. Without this the
    // table below could pass without testing anything.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale reads a comma, not a point";
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"1.5", 1.5}, {" -2.25e2x", -225.0}, {"20151210.5", 20151210.5}, {"1,5", 1.0}};
    // The comma ends the number even in this locale, so "1,5" is 1.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(StringToDouble(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(NumberText, FormattingTable) {
    struct Case {
        int64_t value;
        int radix;
        const char* text32;
        const char* text64;
    } cases[] = {
        {-5, 10, "-5", "-5"}, {255, 16, "ff", "ff"}, {-1, 16, "ffffffff", "ffffffffffffffff"},
        {5, 2, "101", "101"}, {35, 36, "z", "z"},    {0, 8, "0", "0"},
        {-5, 99, "-5", "-5"},
    };
    for (const auto& c : cases) {
        // Every value fits 32 bits, so both widths format the same number. They part only at -1 in
        // radix 16, where the two's complement shows 8 or 16 digits; radix 10 keeps the minus
        // sign, and so does the out-of-range radix 99.
        EXPECT_EQ(IntToString(static_cast<int32_t>(c.value), c.radix), QString::fromLatin1(c.text32)) << c.value;
        EXPECT_EQ(Int64ToString(c.value, c.radix), QString::fromLatin1(c.text64)) << c.value;
    }
}

TEST(StringPair, HoldsCopies) {
    CStringPair pair;
    EXPECT_TRUE(pair.GetFirst().isEmpty());
    pair.SetFirst(QStringLiteral("name"));
    pair.SetSecond(QStringLiteral("value"));
    EXPECT_EQ(pair.GetFirst(), QStringLiteral("name"));
    EXPECT_EQ(pair.GetSecond(), QStringLiteral("value"));
}
