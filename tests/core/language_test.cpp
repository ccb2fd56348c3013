/*
 * Checks language-file lookup and the file and character-set code under it. Lookup tests write a
 * small file into a temporary program folder, point g_strLangFile at it and query it through
 * GetLangString or ReadIniValue. Parsed lines stay in the global g_arrIniLines, so each test of
 * that group starts and ends with both globals emptied. The remaining tests go lower: CStdioFileEx
 * line by line, LoadIniLines compared against that reader, and MultiByteToWide with exact buffer
 * sizes. Expected texts are spelled out as bytes where the encoding matters, so GBK and UTF-16LE
 * are checked independently of the code under test.
 */
#include "core/qn_utility_language.h"

#include "core/qn_utility_scramble.h"
#include "core/stdio_file_ex.h"
#include "support/bytes.h"
#include "support/temp_program_folder.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

using testsupport::hexBytes;
using testsupport::TempProgramFolder;

namespace {

// UTF-16LE units spelled out byte by byte, with the byte-order mark.
QByteArray utf16leWithBom(const QString& text) {
    // The explicit length keeps exactly the two mark bytes FF FE. Each UTF-16 unit then follows
    // low byte first: 中 is U+4E2D and becomes 2D 4E. A character outside the BMP is already two
    // units in the QString, so it comes out as four bytes, and a lone surrogate passes through
    // unchanged.
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// The lookups under test keep their state in two globals, the file path and the cached lines. Both
// are cleared before and after each test, because lines cached from one test's file would
// otherwise answer the lookups of the next.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        g_strLangFile.clear();
        g_arrIniLines.clear();
    }
    // Writes the bytes under the program folder's Language directory and returns the full path. It
    // does not select the file: a test must assign the result to g_strLangFile itself.
    QString file(const char* name, const QByteArray& bytes) {
        const QString path = folder.programFolder() + "Language/" + name;
        TempProgramFolder::writeFile(path, bytes);
        return path;
    }
    TempProgramFolder folder;
};

// The same rules over both encodings of a language file: ASCII lines are the same bytes in GBK;
// the Chinese value 中文 is D6 D0 CE C4 in GBK.
const char* const kRules = "# comment = not an entry\r\n"
                           "[Setting]\r\n"
                           "Language = Test\r\n"
                           "  [ string ]  \r\n"
                           "x\r\n"
                           "[\r\n"
                           "TITLE=first\r\n"
                           "title=second\r\n"
                           "  Spaced   =   value with inner  blanks   \r\n"
                           "#HIDDEN=1\r\n"
                           "Multi=one\\ntwo\r\n"
                           "NoEquals\r\n"
                           "Chinese=";

struct FileCase {
    const char* name;
    QByteArray bytes;
};

} // namespace

// Parameter 0 gives the GBK file, any other value the UTF-16 one. Both hold the same entries, so
// one table of expectations serves the two encodings.
class LanguageFileCases : public LanguageTest, public ::testing::WithParamInterface<int> {
protected:
    FileCase fileCase() const {
        // kRules ends in "Chinese=", so the four GBK bytes appended here become that entry's
        // value. The last line has no line end, which makes the file end in the middle of an
        // entry.
        const QByteArray gbk = QByteArray(kRules) + hexBytes("d6 d0 ce c4") + "\r\n[Other]\r\nOnlyOther=1";
        if (GetParam() == 0)
            return {"gbk.ini", gbk};
        // Reading kRules as Latin-1 is lossless because it holds ASCII only. The Chinese value is
        // added as Unicode text and encoded together with the rest.
        return {"utf16.ini",
                utf16leWithBom(QString::fromLatin1(kRules) + QStringLiteral("中文\r\n[Other]\r\nOnlyOther=1"))};
    }
};

TEST_P(LanguageFileCases, LookupFollowsTheFileRules) {
    const FileCase c = fileCase();
    g_strLangFile = file(c.name, c.bytes);
    struct Lookup {
        const char* key;
        QString expected;
    } lookups[] = {
        {"title", QStringLiteral("first")},                     // case ignored; the first entry wins
        {"spaced", QStringLiteral("value with inner  blanks")}, // trimmed around name and value
        {"Multi", QStringLiteral("one\ntwo")},                  // backslash-n becomes a line break
        {"Chinese", QStringLiteral("中文")},                    // GBK or UTF-16 alike
        {"HIDDEN", QStringLiteral("dflt")},                     // a comment is no entry
        {"NoEquals", QStringLiteral("dflt")},                   // neither is a line without "="
        {"OnlyOther", QStringLiteral("dflt")},                  // another section
        {"Language", QStringLiteral("dflt")},                   // ... and [Setting] is not [String]
        {"missing", QStringLiteral("dflt")},
    };
    // Every lookup passes the same default, so a result of "dflt" shows that no entry was found
    // rather than that an entry was empty.
    for (const auto& l : lookups)
        EXPECT_EQ(CQNUtility::GetLangString(l.key, QStringLiteral("dflt")), l.expected) << c.name << " " << l.key;

    QString buffer;
    // Section and key are both written in another case than in the file, and still match. The
    // return value is the length of the text found, 4 for "Test".
    EXPECT_EQ(CQNUtility::ReadIniValue("setting", "LANGUAGE", "", buffer, 1000, g_strLangFile), 4);
    EXPECT_EQ(buffer, QStringLiteral("Test"));
    // The lone "x" and "[" lines are dropped before parsing, so "[" does not end [String].
    EXPECT_FALSE(g_arrIniLines.contains(QStringLiteral("x")));
    EXPECT_FALSE(g_arrIniLines.contains(QStringLiteral("[")));
}

INSTANTIATE_TEST_SUITE_P(GbkAndUtf16, LanguageFileCases, ::testing::Values(0, 1));

// A value that does not fit is passed over as if its entry were absent: the search goes on to a
// later entry with the same key, and falls back to the default when there is none. It is not cut
// short.
TEST_F(LanguageTest, TooLongFirstValueYieldsTheNextOne) {
    const QByteArray longValue(1000, 'L');
    g_strLangFile = file("long.ini", "[String]\nK=" + longValue + "\nK=short\nOnly=" + longValue + "\n");
    EXPECT_EQ(CQNUtility::GetLangString("K", "d"), QStringLiteral("short"));
    EXPECT_EQ(CQNUtility::GetLangString("Only", "d"), QStringLiteral("d"));

    QString buffer;
    // "short" has five characters and needs a sixth place for the terminator, so a length of 5
    // rejects it as well. Both K entries are then too long and the default is used.
    EXPECT_EQ(CQNUtility::ReadIniValue("String", "K", "d", buffer, 5, g_strLangFile), 0);
    EXPECT_EQ(buffer, QStringLiteral("d"));
    // A default is treated differently from a value: it is cut to length minus one, here 4
    // characters. The return value stays 0 even though the buffer holds text, so 0 means "not
    // found", not "buffer empty".
    EXPECT_EQ(CQNUtility::ReadIniValue("String", "absent", "123456789", buffer, 5, g_strLangFile), 0);
    EXPECT_EQ(buffer, QStringLiteral("1234")) << "the default is cut to the buffer";
}

// With no readable file the caller's default is not used: GetLangString gives an empty text and
// ReadIniValue leaves the buffer as it was. This differs from a readable file that lacks the key.
TEST_F(LanguageTest, MissingFileGivesEmptyTextsUntilItAppears) {
    g_strLangFile = folder.programFolder() + "Language/Multi_eng.ini";
    EXPECT_EQ(CQNUtility::GetLangString("A", "default"), QString());
    QString buffer = QStringLiteral("untouched");
    EXPECT_EQ(CQNUtility::ReadIniValue("String", "A", "default", buffer, 1000, g_strLangFile), 0);
    EXPECT_EQ(buffer, QStringLiteral("untouched"));

    // The failed attempts above must not be remembered. The file now exists under the path already
    // set, and the next lookup finds it without any reset.
    file("Multi_eng.ini", "[String]\nA=1\n");
    EXPECT_EQ(CQNUtility::GetLangString("a", "x"), QStringLiteral("1"));
}

// All three lines have fewer than two characters and are dropped on loading, which leaves nothing.
// An empty list is handled like a missing file, hence the empty text instead of the default.
TEST_F(LanguageTest, FileOfOnlyShortLinesCountsAsUnreadable) {
    g_strLangFile = file("short.ini", "a\n\n[\n");
    EXPECT_EQ(CQNUtility::GetLangString("a", "default"), QString());
}

// The cache is not tied to the path it was loaded from. Changing g_strLangFile alone has no effect
// while g_arrIniLines holds lines, so code that switches the language must empty the list too.
TEST_F(LanguageTest, CacheKeepsTheFirstFileUntilEmptied) {
    g_strLangFile = file("one.ini", "[String]\nK=one\n");
    EXPECT_EQ(CQNUtility::GetLangString("K", ""), QStringLiteral("one"));
    g_strLangFile = file("two.ini", "[String]\nK=two\n");
    EXPECT_EQ(CQNUtility::GetLangString("K", ""), QStringLiteral("one"));
    g_arrIniLines.clear();
    EXPECT_EQ(CQNUtility::GetLangString("K", ""), QStringLiteral("two"));
}

// The default here holds a backslash followed by the letter n, two characters, and comes back with
// one line break in their place, just as a value from the file would.
TEST_F(LanguageTest, DefaultWithBackslashNIsConvertedToo) {
    g_strLangFile = file("e.ini", "[String]\nA=1\n");
    EXPECT_EQ(CQNUtility::GetLangString("B", "line\\nbreak"), QStringLiteral("line\nbreak"));
}

TEST_F(LanguageTest, ScrambleKeyComesFromTheSettingFile) {
    const QString builtIn = QString::fromUtf16(CQNUtility::kDefaultScrambleKey);
    // The built-in key is the answer in three situations tested here: no setting.ini, a file
    // without the entry, and an entry whose key is refused.
    EXPECT_EQ(CQNUtility::LoadScrambleKeySetting(), builtIn) << "no setting.ini";

    TempProgramFolder::writeFile(folder.programFolder() + "setting.ini", "[Setting]\r\nLanguage=English\r\n");
    EXPECT_EQ(CQNUtility::LoadScrambleKeySetting(), builtIn) << "no key";

    TempProgramFolder::writeFile(folder.programFolder() + "setting.ini",
                                 "[Setting]\r\nLanguage=English\r\nscramblekey = qwerky\r\n");
    // The file spells the entry in lower case with blanks around the equals sign, so this also
    // covers case-blind matching and trimming.
    EXPECT_EQ(CQNUtility::LoadScrambleKeySetting(), QStringLiteral("qwerky"));
    // The settings are read into something other than g_arrIniLines. Were they left in that list,
    // later text lookups would search setting.ini instead of the language file.
    EXPECT_TRUE(g_arrIniLines.isEmpty()) << "the language cache is not touched";

    // A key that would scramble a typed letter to zero is not taken.
    TempProgramFolder::writeFile(folder.programFolder() + "setting.ini", "[Setting]\r\nScrambleKey=abcdef\r\n");
    EXPECT_EQ(CQNUtility::LoadScrambleKeySetting(), builtIn);
    CQNUtility::SetScrambleKey(QString());
}

// Only the first two bytes decide the encoding: FF FE selects UTF-16, anything else is read as
// multibyte text. The mark itself is never delivered as part of a line.
TEST(StdioFileEx, ReadsUtf16WithMarkAndMultibyteWithout) {
    TempProgramFolder folder;
    const QString path = folder.root() + "/f.txt";
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList lines;
        bool unicode;
    } cases[] = {
        {"utf16 a CR LF b", hexBytes("ff fe 61 00 0d 00 0a 00 62 00"), {"a", "b"}, true},
        {"gbk, last line without end", hexBytes("d6 d0 0d 0a ce c4"), {"中", "文"}, false},
        {"lone CR and LF ends", QByteArray("a\r\nb\n\nc\r"), {"a", "b", "", "c"}, false},
        {"only the mark", hexBytes("ff fe"), {}, true},
    };
    for (const auto& c : cases) {
        TempProgramFolder::writeFile(path, c.bytes);
        CStdioFileEx f;
        ASSERT_EQ(f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText), 1);
        EXPECT_EQ(f.IsUnicode(), c.unicode) << c.name;
        QStringList got;
        QString line;
        // The loop relies on the return value, not on the text: a blank line gives true with an
        // empty string, as the third line of "a\r\nb\n\nc\r" does, and only the end of the file
        // gives false.
        while (f.ReadString(line))
            got.append(line);
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

// The language files are read whole; the lines must be those the line reader gives, kept as the
// lookup keeps them (trimmed, longer than one character).
TEST(LoadIniLines, Utf16FileGivesTheLinesOfTheLineReader) {
    TempProgramFolder folder;
    const QString path = folder.root() + "/lang.ini";
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"CR LF ends", utf16leWithBom("[String]\r\nA=one\r\nB = two \r\n")},
        {"LF ends, last line without end", utf16leWithBom("[String]\nA=one\nB=two")},
        {"blank, one-character and spaced lines", utf16leWithBom("\r\n x \r\n\t\r\n[S]\r\n  k=v  \r\n;\r\n")},
        {"lone CR inside a line", utf16leWithBom("a\rb\r\ncd\r\n")},
        {"non-BMP text and a stray surrogate", utf16leWithBom(QStringLiteral("k=\U0001F600") + QChar(0xD800) + "x\n")},
        {"odd trailing byte", utf16leWithBom("ab\r\ncd") + QByteArray("\x41", 1)},
        {"only the mark", utf16leWithBom("")},
    };
    for (const auto& c : cases) {
        TempProgramFolder::writeFile(path, c.bytes);
        QStringList expected;
        CStdioFileEx f;
        ASSERT_EQ(f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText), 1) << c.name;
        // Guards the comparison: without the mark being recognised, the expected lines would come
        // from the multibyte path and prove nothing about UTF-16.
        ASSERT_TRUE(f.IsUnicode()) << c.name;
        QString line;
        // The expected list is computed rather than written out, so a change in the line reader
        // also changes what LoadIniLines must return. In the blank-line case " x ", the tab and
        // ";" all shrink to one character or none, which leaves "[S]" and "k=v".
        while (f.ReadString(line))
            if (line.trimmed().size() > 1)
                expected.append(line.trimmed());
        QStringList got;
        EXPECT_EQ(CQNUtility::LoadIniLines(path, got), expected.size()) << c.name;
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(MultiByteToWide, ConvertsUpToTheZeroIntoTheBuffer) {
    // The count is in UTF-16 units without the terminator, so one emoji counts as 2. The buffer
    // length does include the terminator: "abc" needs 4, and with 3 the result is 0 and an empty
    // text, not "ab".
    struct Case {
        const char* name;
        QByteArray bytes; // a zero is appended
        int bufferLength;
        int codePage;
        int count;
        QString text;
    } cases[] = {
        {"ANSI is GBK", hexBytes("d6 d0 ce c4"), 16, CodePages::kAnsi, 2, "中文"},
        {"system ANSI by number", hexBytes("d6 d0 ce c4"), 16, CodePages::kSystemAnsi, 2, "中文"},
        {"GBK by number", hexBytes("d6 d0 ce c4"), 16, CodePages::kGbk, 2, "中文"},
        {"GB18030 four-byte form", hexBytes("81 30 81 30"), 16, CodePages::kGb18030, 1, QString(QChar(0x80))},
        {"UTF-8", hexBytes("e4 bd a0 e5 a5 bd"), 16, CodePages::kUtf8, 2, "你好"},
        {"UTF-8 outside the BMP takes two units", hexBytes("f0 9f 98 80"), 16, CodePages::kUtf8, 2,
         QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"stops at the first zero", QByteArray("ab\0cd", 5), 16, CodePages::kUtf8, 2, "ab"},
        {"a byte that forms no character", hexBytes("61 ff 62"), 16, CodePages::kUtf8, 3, "a\uFFFDb"},
        {"empty", QByteArray(), 16, CodePages::kAnsi, 0, ""},
        {"text and terminator just fit", QByteArray("abc"), 4, CodePages::kAnsi, 3, "abc"},
        {"no room for the terminator", QByteArray("abc"), 3, CodePages::kAnsi, 0, ""},
        {"unknown code page", QByteArray("abc"), 16, 12345, 0, ""},
        {"no buffer length", QByteArray("abc"), 0, CodePages::kAnsi, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t buffer[20];
        // The fill marks every unit as unwritten. The largest length passed is 16 and the array
        // has 20 units, so the unit just past the given length can be inspected.
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        const QByteArray zeroTerminated = c.bytes + QByteArray(1, '\0');
        EXPECT_EQ(MultiByteToWide(zeroTerminated.constData(), buffer, c.bufferLength, c.codePage), c.count);
        // With length 0 not even a terminator may be written, so the buffer is still all 'x' and
        // must not be read as a zero-terminated string. The check below then looks at its first
        // unit.
        if (c.bufferLength > 0) {
            EXPECT_EQ(QString::fromUtf16(buffer), c.text) << "cleared, then filled and terminated";
        }
        EXPECT_EQ(buffer[c.bufferLength], u'x') << "nothing written past the given length";
    }
    // A null source still clears the buffer, so a caller that ignores the count reads an empty
    // text.
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWide(nullptr, buffer, 4, CodePages::kAnsi), 0);
    EXPECT_EQ(buffer[0], u'\0');
}

TEST(StdioFileEx, Utf16WithoutTheMarkIsReadAsMultibyteGarbage) {
    TempProgramFolder folder;
    const QString path = folder.root() + "/nomark.txt";
    TempProgramFolder::writeFile(path, hexBytes("61 00 0d 00 0a 00 62 00"));
    CStdioFileEx f;
    ASSERT_EQ(f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText), 1);
    EXPECT_FALSE(f.IsUnicode());
    QStringList got;
    QString line;
    while (f.ReadString(line))
        got.append(line);
    // The one 0A byte still ends a line, which gives two pieces: 61 00 0D 00 before it and 00 62
    // 00 after. The zero bytes are left among the letters, so the pieces are not "a" and "b".
    EXPECT_EQ(got.size(), 2);
    EXPECT_NE(got, QStringList({"a", "b"}));
}

// A true result from ReadString does not mean a complete line. 5000 bytes arrive as 4095 and 905,
// and the line end is consumed with the second piece, so no extra empty line follows.
TEST(StdioFileEx, LongMultibyteLineArrivesInChunks) {
    TempProgramFolder folder;
    const QString path = folder.root() + "/long.txt";
    TempProgramFolder::writeFile(path, QByteArray(5000, 'm') + "\n");
    CStdioFileEx f;
    ASSERT_EQ(f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText), 1);
    QString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.size(), 4095);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.size(), 905);
    EXPECT_FALSE(f.ReadString(line));
}

// IsUnicode stays false for a file opened for writing, even one that begins with FF FE. Text
// written through it is therefore stored as GBK.
TEST(StdioFileEx, WriteOrCreateOpensNeverCheckTheMark) {
    TempProgramFolder folder;
    const QString path = folder.root() + "/marked.txt";
    TempProgramFolder::writeFile(path, hexBytes("ff fe 61 00"));
    CStdioFileEx f;
    ASSERT_EQ(f.Open(path, CStdioFileEx::modeWrite | CStdioFileEx::typeText), 1);
    EXPECT_FALSE(f.IsUnicode());
    EXPECT_EQ(f.GetOpenFlags() & CStdioFileEx::typeText, unsigned(CStdioFileEx::typeText));
    // The same object is opened again with no Close between. The create flag discards the old
    // content, which is why only the two new bytes are in the file at the end.
    ASSERT_EQ(f.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText), 1);
    EXPECT_FALSE(f.IsUnicode());
    EXPECT_TRUE(f.WriteString(QStringLiteral("中")));
    // Closing comes before reading the file back, so that text still held in a buffer reaches the
    // disk.
    f.Close();
    EXPECT_EQ(TempProgramFolder::readFile(path), hexBytes("d6 d0"));
    EXPECT_FALSE(CStdioFileEx::IsFileUnicode(folder.root() + "/missing"));
}
