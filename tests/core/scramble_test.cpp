/*
 * Checks a scrambler that XORs each UTF-16 unit with a mask folded from a key, one mask for even
 * positions and another for odd ones. A unit that becomes zero ends the result, which is why a key
 * is accepted only if typed characters cannot hit its masks. XorScramble takes the key as an
 * argument, while ScrambleText uses the one held as a program-wide setting, which the application
 * start reads from setting.ini. Tests that change this shared key put the default back by setting
 * an empty one.
 */
#include "core/qn_utility_scramble.h"
#include "protocol/pack_login.h"
#include "app/app.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QStringList>
#include <gtest/gtest.h>

using CQNUtility::XorScramble;
using testsupport::TempProgramFolder;

namespace {
const QString kKey = QString::fromUtf16(CQNUtility::kDefaultScrambleKey);

// Works out the mask separately from the tested code: even positions XOR every unit of the key,
// odd positions only units 0, 2, 4 and so on. For "vranht" the odd mask is 'v' ^ 'a' ^ 'h' = 0x76
// ^ 0x61 ^ 0x68 = 0x7F.
char16_t maskOf(const QString& key, bool even) {
    char16_t m = 0;
    for (qsizetype k = 0; k < key.size(); k += even ? 1 : 2)
        m ^= key.at(k).unicode();
    return m;
}
} // namespace

TEST(Scrambler, DefaultKeyKeepsTypedTextFromScramblingToZero) {
    // A unit becomes zero exactly when it equals the mask, so masks of 0x7F and below 0x20 can be
    // hit by no printable character.
    ASSERT_EQ(kKey.size(), 6);
    for (QChar c : kKey)
        EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_EQ(maskOf(kKey, false), 0x7F) << "odd positions: only DEL scrambles to zero";
    EXPECT_NE(maskOf(kKey, true), 0) << "even positions must change the text";
    EXPECT_LT(maskOf(kKey, true), 0x20) << "even positions: only a control character scrambles to zero";
}

TEST(Scrambler, ScramblingTwiceGivesTheTextBack) {
    // The last text is one character made of two UTF-16 units, so its halves take different masks
    // and must both come back.
    const QString texts[] = {"",
                             "a",
                             "password",
                             QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89 p@ss"),
                             "~!@#$%^&*()_+{}|:<>?",
                             QString::fromUtf8("\xF0\x9F\x98\x80")};
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        const QString once = XorScramble(t, kKey);
        EXPECT_EQ(once.size(), t.size());
        // An empty text scrambles to itself, so the check for a change makes sense only for the
        // others.
        if (!t.isEmpty()) {
            EXPECT_NE(once, t);
        }
        EXPECT_EQ(XorScramble(once, kKey), t);
    }
}

TEST(Scrambler, EvenAndOddPositionsTakeDifferentMasks) {
    const QString s = XorScramble("AA", kKey);
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s.at(0).unicode(), 'A' ^ maskOf(kKey, true));
    EXPECT_EQ(s.at(1).unicode(), 'A' ^ maskOf(kKey, false));
    EXPECT_NE(s.at(0), s.at(1));
}

TEST(Scrambler, ResultEndsAtTheFirstUnitThatBecameZero) {
    // The third unit equals the even mask and so becomes zero. The result stops there and "cd" is
    // lost, leaving the same as for "ab" alone.
    const QString text = QString("ab") + QChar(maskOf(kKey, true)) + "cd"; // position 2 is even
    EXPECT_EQ(XorScramble(text, kKey), XorScramble("ab", kKey));
}

TEST(Scrambler, OtherKeyLengthsAndTheEmptyKey) {
    EXPECT_EQ(XorScramble("abc", QString()), "abc");
    // Three-unit key: even positions take units 0,1,2; odd positions units 0 and 2.
    const QString key = "xyz";
    const QString s = XorScramble("AB", key);
    EXPECT_EQ(s.at(0).unicode(), 'A' ^ 'x' ^ 'y' ^ 'z');
    EXPECT_EQ(s.at(1).unicode(), 'B' ^ 'x' ^ 'z');
}

TEST(Scrambler, KeyIsASettingThatThePacketTwinFollows) {
    EXPECT_EQ(CQNUtility::GetScrambleKey(), kKey);
    EXPECT_EQ(ScrambleText("secret"), XorScramble("secret", kKey));
    EXPECT_TRUE(CQNUtility::SetScrambleKey("qwerky"));
    EXPECT_EQ(ScrambleText("secret"), XorScramble("secret", "qwerky"));
    EXPECT_TRUE(CQNUtility::SetScrambleKey(QString())); // an empty setting falls back to the default
    EXPECT_EQ(CQNUtility::GetScrambleKey(), kKey);
}

// A key is taken only when no character one can type scrambles to zero at either position.
TEST(Scrambler, KeyThatWouldCutTypedTextIsRefusedForTheDefault) {
    TempProgramFolder folder; // the refusal is logged in its data folder
    struct Case {
        const char* key;
        bool usable;
    } cases[] = {
        {"vranht", true},  // masks 0x17 and 0x7F
        {"qwerky", true},  // odd mask q^e^k = 0x7F
        {"abcdef", false}, // odd mask a^c^e = 'g'
        {"qwerty", false}, // odd mask q^e^t = '`'
        {"ABCDEF", false}, // upper case: the odd mask is a letter too
        {"a", false},      // both masks 'a'
        {"aa", false},     // even mask 0, odd mask 'a'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // Starts from a usable key other than the default. A refused key must then be seen to
        // bring the default back, not merely to leave the earlier key in use.
        CQNUtility::SetScrambleKey("qwerky");
        EXPECT_EQ(CQNUtility::SetScrambleKey(key), c.usable);
        EXPECT_EQ(CQNUtility::GetScrambleKey(), c.usable ? key : kKey);
        // With the key in use, every printable ASCII password survives the trip intact.
        QString typed;
        for (char16_t u = 0x20; u < 0x7F; ++u)
            typed += QChar(u) + QString(QChar(u)); // each character at an even and an odd position
        // 95 printable characters, each twice, make 190 units; an unchanged size shows that none
        // of them became zero.
        const QString sent = ScrambleText(typed);
        EXPECT_EQ(sent.size(), typed.size());
        EXPECT_EQ(XorScramble(sent, CQNUtility::GetScrambleKey()), typed);
    }
    CQNUtility::SetScrambleKey(QString());
}

TEST(Scrambler, RefusedKeyIsLoggedAndTheWholePasswordIsSent) {
    TempProgramFolder folder;
    CQNUtility::SetScrambleKey("abcdef");
    // With "abcdef" the odd mask is 'g' itself, so "pgss" would shrink to one unit. Four units
    // show that the default key is used.
    EXPECT_EQ(ScrambleText("pgss").size(), 4) << "'g' at an odd position must not end the field";
    const QStringList logs = QDir(folder.programFolder() + "logs").entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(TempProgramFolder::readFile(folder.programFolder() + "logs/" + logs.first()).contains("scrambler key"));
    CQNUtility::SetScrambleKey(QString());
}

TEST(Scrambler, ApplicationStartTakesTheKeyFromTheSettingFile) {
    // A usable key is taken over, while a refused key and a missing entry both end in the default.
    struct Case {
        const char* setting;
        const char* inUse;
    } cases[] = {
        {"[Setting]\r\nScrambleKey=qwerky\r\n", "qwerky"},
        {"[Setting]\r\nScrambleKey=abcdef\r\n", "vranht"},
        {"[Setting]\r\nLanguage=English\r\n", "vranht"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TempProgramFolder folder;
        TempProgramFolder::writeFile(folder.programFolder() + "setting.ini", c.setting);
        // Removes any key left from before, so that the value seen below can come only from the
        // start of the application.
        CQNUtility::SetScrambleKey(QString());
        {
            // The setting file must be in place before this object is built, as the key is checked
            // straight after construction. The inner block ends the application before the key is
            // reset and the folder goes away.
            CvantrelProApp app;
            EXPECT_EQ(CQNUtility::GetScrambleKey(), QString::fromLatin1(c.inUse));
            EXPECT_EQ(ScrambleText("pg"), XorScramble("pg", QString::fromLatin1(c.inUse)));
        }
        CQNUtility::SetScrambleKey(QString());
    }
}
