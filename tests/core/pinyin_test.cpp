#include "core/pinyin.h"
#include "core/pinyin_table_data.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

TEST(Pinyin, Table) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("张三"), QStringLiteral("ZS")},
        {QStringLiteral("单丁"), QStringLiteral("SD,DD,CD,SZ,DZ,CZ")},
        {QStringLiteral("张a三"), QStringLiteral("ZS")},
        {QStringLiteral("乐乐"), QStringLiteral("YY,LY,YL,LL")},
        {QStringLiteral("伽"), QStringLiteral("Q,J,G")},
        {QStringLiteral("一丁"), QStringLiteral("YD,YZ")}, // 一 from the fixed start of the table
        {QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral("Alice 2"), QStringLiteral("")},
        {QStringLiteral("李明华"), QStringLiteral("LMH")},
        // Outside U+4E00..U+9FA3: no letter (U+9FA4, U+3400, a compatibility ideograph, emoji).
        {QStringLiteral("张\u9FA4\u3400\uF900三😀"), QStringLiteral("ZS")},
    };
    for (const auto& [name, initials] : cases)
        EXPECT_EQ(GetPinyinInitials(name), initials) << name.toStdString();
}

TEST(Pinyin, EveryCharacterOfTheTableHasOneLetter) {
    ASSERT_EQ(sizeof(kPinyinInitials), 20900u + 1);
    ASSERT_EQ(kPinyinLast - kPinyinFirst + 1, 20900);
    for (int i = 0; i < 20900; ++i) {
        const char letter = kPinyinInitials[i];
        EXPECT_TRUE(letter >= 'A' && letter <= 'Z' && letter != 'I' && letter != 'V')
            << "U+" << std::hex << (kPinyinFirst + i) << " has '" << letter << "'";
    }
    // Characters without a Mandarin reading in the source data, among them units written as one
    // glyph (decagram, hectogram, gallon, decigram, milligram, centigram), and the last one.
    const std::pair<char16_t, const char*> cases[] = {
        {u'\u5159', "S"}, {u'\u5161', "B"}, {u'\u55E7', "J"}, {u'\u74F0', "F"},
        {u'\u74F1', "H"}, {u'\u7505', "L"}, {u'\u9FA3', "J"},
    };
    for (const auto& [c, initials] : cases)
        EXPECT_EQ(GetPinyinInitials(QString(QChar(c))), QLatin1String(initials)) << std::hex << int(c);
}

TEST(Pinyin, PolyphoneTable) {
    EXPECT_EQ(GetPolyphoneInitials(u'丁'), "DZ");
    EXPECT_EQ(GetPolyphoneInitials(u'龈'), "YK");
    EXPECT_EQ(GetPolyphoneInitials(u'哦'), "WOE");
    EXPECT_EQ(GetPolyphoneInitials(u'呃'), "E");
    EXPECT_EQ(GetPolyphoneInitials(u'张'), "");
}

TEST(Pinyin, EveryCombinationInOrderUpTo256) {
    // 伽 has three readings: five of them give 243 combinations, all kept and all distinct.
    const QStringList five = GetPinyinInitials(QStringLiteral("伽伽伽伽伽")).split(QLatin1Char(','));
    EXPECT_EQ(five.size(), 243);
    EXPECT_EQ(QSet<QString>(five.begin(), five.end()).size(), 243);
    EXPECT_EQ(five.first(), "QQQQQ");
    EXPECT_EQ(five.last(), "GGGGG");

    // Six would give 729: only the first 256, in the same order as the full product.
    const QStringList six = GetPinyinInitials(QStringLiteral("伽伽伽伽伽伽")).split(QLatin1Char(','));
    EXPECT_EQ(six.size(), kMaxPinyinCombinations);
    EXPECT_EQ(six.first(), "QQQQQQ");
    EXPECT_EQ(six[242], "GGGGGQ");
    EXPECT_EQ(six[243], "QQQQQJ");

    // A long name of polyphones stays bounded.
    const QString many = GetPinyinInitials(QString(40, QChar(u'伽')));
    EXPECT_EQ(many.split(QLatin1Char(',')).size(), kMaxPinyinCombinations);
    EXPECT_EQ(many.split(QLatin1Char(',')).first(), QString(40, QLatin1Char('Q')));
}

} // namespace
