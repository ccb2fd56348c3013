/*
 * Checks the directory search in two ways: against a slow reference pass over generated users, and
 * against hand-written result pages and small cases. Entries are added first, Search then replaces
 * the current results, and GetResults, GetResult and BuildResultHtml read the results of the
 * latest successful Search. Each entry is tried by name or pinyin, mobile, work phone, QQ and
 * e-mail in that order, and the first hit decides its flag. The page tests pair such entries with
 * an organisation tree of the same uids, from which sex, department and visibility come. A change
 * to the matching rules must be made in the reference pass too.
 */
#include "core/pinyin.h"
#include "core/xml_document.h"
#include "directory/directory_search.h"
#include "directory/element.h"

#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

// --- the plain pass the index must agree with, written out step by step ---

QString upperUnits(const QString& text) {
    // Works unit by unit, so the length never changes and surrogate halves pass through untouched.
    // "ß" has no single upper-case unit and stays as it is, whereas QString::toUpper would make it
    // "SS" and let "straße" match "STRASSE".
    QString out;
    for (QChar c : text)
        out += c.isSurrogate() ? c : QChar(char16_t(QChar::toUpper(char32_t(c.unicode()))));
    return out;
}

// Folds to lower case, not upper, and this decides where characters between the two ranges sort.
// '_' (0x5F) comes before 'a' (0x61) but would come after 'A' (0x41).
int compareNoCase(const QString& a, const QString& b) {
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const QChar x = a[i].isSurrogate() ? a[i] : QChar(char16_t(QChar::toLower(char32_t(a[i].unicode()))));
        const QChar y = b[i].isSurrogate() ? b[i] : QChar(char16_t(QChar::toLower(char32_t(b[i].unicode()))));
        if (x != y)
            return x.unicode() < y.unicode() ? -1 : 1;
    }
    // Reached when the shorter text is a prefix of the longer: "Ann" against "anna" gives 0 - 1 =
    // -1, so the shorter goes first. Equal lengths give 0.
    return int(a.size() > b.size()) - int(a.size() < b.size());
}

// Results of one pass: copies of the entries with their flags.
CACSearchDataArray plainScan(const CACSearchDataArray& all, const QString& text) {
    CACSearchDataArray results;
    // Blanks at both ends are dropped once for all the tests; dashes and ".COM" are dropped
    // further down on copies, so q itself stays as typed.
    const QString q = upperUnits(text.trimmed());
    // Taken by value, so the flags are set on a copy and the caller's entries stay unmarked.
    for (CACSearchData e : all) {
        // An entry that matches by name or pinyin keeps all four flags at 0, which is how a name
        // match is told from the others.
        e.m_byMobile = e.m_byWorkPhone = e.m_byQQ = e.m_byEmail = 0;
        if (upperUnits(e.m_name).contains(q) || upperUnits(e.m_pinyin).contains(q)) {
            results << e;
        } else if (upperUnits(e.m_mobile).contains(q)) {
            // Only reached if name and pinyin failed. The else-if chain gives an entry one flag at
            // most and lists it once, even if several fields match.
            e.m_byMobile = 1;
            results << e;
        } else if (upperUnits(e.m_workPhone).remove(QLatin1Char('-')).contains(QString(q).remove(QLatin1Char('-')))) {
            // Dashes are removed on both sides: "0106-666" becomes "0106666" and is found in
            // "010-6666-1234", read as "01066661234". The query "-" becomes empty here, and an
            // empty text is contained in any other, so every entry that gets this far matches,
            // even one without a phone.
            e.m_byWorkPhone = 1;
            results << e;
        } else if (upperUnits(e.m_qq).contains(q)) {
            e.m_byQQ = 1;
            results << e;
        } else if (upperUnits(e.m_email)
                       .remove(QStringLiteral(".COM"))
                       .contains(QString(q).remove(QStringLiteral(".COM")))) {
            // ".COM" is removed wherever it stands, not only at the end: "x.comm" is compared as
            // "XM". The query ".com" becomes empty and matches every entry that gets this far.
            e.m_byEmail = 1;
            results << e;
        }
    }
    // The sort must be stable: "Anna" and "anna" compare equal and have to stay in the order they
    // were added, or the comparison with the index would fail on ties.
    if (results.size() >= 2)
        std::stable_sort(results.begin(), results.end(), [](const CACSearchData& a, const CACSearchData& b) {
            return compareNoCase(a.m_name, b.m_name) < 0;
        });
    return results;
}

CACSearchData entry(const QString& name, const QString& work, const QString& mobile, const QString& qq,
                    const QString& email, int uid, const QString& pinyin = QString()) {
    CACSearchData e;
    e.m_name = name;
    // Null, the default, means the initials are worked out from the name. A pinyin that is empty
    // but not null is taken as given.
    e.m_pinyin = pinyin.isNull() ? GetPinyinInitials(name) : pinyin;
    e.m_workPhone = work;
    e.m_mobile = mobile;
    e.m_qq = qq;
    e.m_email = email;
    e.m_uid = uid;
    return e;
}

// Adds in list order, which the order of equal names in the results depends on.
void fill(DirectorySearch& s, const CACSearchDataArray& all) {
    for (const CACSearchData& e : all)
        s.AddEntry(e.m_name, e.m_pinyin, e.m_workPhone, e.m_mobile, e.m_qq, e.m_email, e.m_uid);
}

// Writes uid and flags in the order mobile, work phone, QQ, e-mail, so "1003:1000 " is user 1003
// found by mobile.
std::string describe(const CACSearchDataArray& a) {
    std::string out;
    for (const CACSearchData& e : a)
        out += QStringLiteral("%1:%2%3%4%5 ")
                   .arg(e.m_uid)
                   .arg(e.m_byMobile)
                   .arg(e.m_byWorkPhone)
                   .arg(e.m_byQQ)
                   .arg(e.m_byEmail)
                   .toStdString();
    return out;
}

// A few thousand users with polyphonic names, names that differ only in case, names with
// astral characters, dashed phones and mixed-case e-mail endings.
CACSearchDataArray generatedUsers(int count) {
    const QStringList surnames = {QStringLiteral("张"), QStringLiteral("单"), QStringLiteral("曾"),
                                  QStringLiteral("解"), QStringLiteral("长"), QStringLiteral("乐"),
                                  QStringLiteral("王"), QStringLiteral("吉"), QStringLiteral("区")};
    // The escaped character takes two UTF-16 units, so names hold surrogate pairs. The empty
    // string leaves some names with a surname only.
    const QStringList given = {QStringLiteral("三"),         QStringLiteral("重阳"), QStringLiteral("行"),
                               QStringLiteral("\U00020BB7"), QStringLiteral("伟"),   QStringLiteral("朝"),
                               QStringLiteral("都"),         QStringLiteral("")};
    // Holds names that fold to the same text, the ß and SS pair, and names containing "-" or
    // ".com", so that text dropped for the phone or e-mail test is also met in a name.
    const QStringList latin = {QStringLiteral("Anna"),    QStringLiteral("anna"),   QStringLiteral("ANNA"),
                               QStringLiteral("Annabel"), QStringLiteral("Straße"), QStringLiteral("STRASSE"),
                               QStringLiteral("o'neil"),  QStringLiteral("a-b"),    QStringLiteral("shop.com")};
    const QStringList domains = {QStringLiteral("corp.com"), QStringLiteral("Corp.COM"), QStringLiteral("mail.cn"),
                                 QStringLiteral("x.comm")};
    // The seed is fixed, so a mismatch found in one run shows up again in the next.
    QRandomGenerator rng(20240611);
    CACSearchDataArray all;
    for (int i = 0; i < count; ++i) {
        QString name;
        // About one user in eight gets a Latin name; the others get a surname, a given part and,
        // one time in three, a second part.
        if (rng.bounded(8) == 0)
            name = latin[rng.bounded(latin.size())];
        else
            name = surnames[rng.bounded(surnames.size())] + given[rng.bounded(given.size())] +
                   (rng.bounded(3) == 0 ? given[rng.bounded(given.size())] : QString());
        // The upper bound of bounded() is exclusive, so the parts run from 10 to 98, 1000 to 9998
        // and 100 to 998, as in "010-1234-567". About one user in five has no work phone.
        const QString work = rng.bounded(5) == 0 ? QString()
                                                 : QStringLiteral("0%1-%2-%3")
                                                       .arg(rng.bounded(10, 99))
                                                       .arg(rng.bounded(1000, 9999))
                                                       .arg(rng.bounded(100, 999));
        const QString mobile =
            rng.bounded(6) == 0 ? QString() : QStringLiteral("13%1").arg(rng.bounded(100000000, 999999999));
        const QString qq = QString::number(rng.bounded(10000, 99999999));
        const QString email =
            rng.bounded(7) == 0 ? QString() : QStringLiteral("u%1@%2").arg(i).arg(domains[rng.bounded(domains.size())]);
        // Uids start at 1000 and follow the index, so they are unique and describe() leads
        // straight back to the generated user.
        all << entry(name, work, mobile, qq, email, 1000 + i);
    }
    return all;
}

} // namespace

TEST(DirectorySearch, IndexAgreesWithThePlainPass) {
    const CACSearchDataArray all = generatedUsers(3000);
    DirectorySearch search;
    fill(search, all);
    // Besides ordinary names and numbers, these cover the edges: "-", "--" and ".com" shrink to
    // nothing in their own test, "龘" occurs in no generated name, "ß" and "SS" must stay apart,
    // and the padded texts, one with U+3000, are trimmed.
    const QStringList queries = {QStringLiteral("张"),
                                 QStringLiteral("张三"),
                                 QStringLiteral("单"),
                                 QStringLiteral("重阳"),
                                 QStringLiteral("龘"),
                                 QStringLiteral("\U00020BB7"),
                                 QStringLiteral("吉\U00020BB7"),
                                 QStringLiteral("\U0001F600"),
                                 QStringLiteral("ß"),
                                 QStringLiteral("SS"),
                                 QStringLiteral("straße"),
                                 QStringLiteral("-"),
                                 QStringLiteral("--"),
                                 QStringLiteral("a-b"),
                                 QStringLiteral(".com"),
                                 QStringLiteral(".COM"),
                                 QStringLiteral("corp.com"),
                                 QStringLiteral("shop.com"),
                                 QStringLiteral(".comm"),
                                 QStringLiteral("1"),
                                 QStringLiteral("13"),
                                 QStringLiteral("138"),
                                 QStringLiteral("0"),
                                 QStringLiteral("01-2"),
                                 QStringLiteral("012"),
                                 QStringLiteral("u12@"),
                                 QStringLiteral("U12"),
                                 QStringLiteral("zs"),
                                 QStringLiteral("Z"),
                                 QStringLiteral("ZCY"),
                                 QStringLiteral("anna"),
                                 QStringLiteral("an"),
                                 QStringLiteral("  Ann  "),
                                 QStringLiteral("o'"),
                                 QStringLiteral("xyz123"),
                                 QStringLiteral("@"),
                                 QStringLiteral("9999999"),
                                 QStringLiteral("\u3000张\u3000")};
    for (const QString& q : queries) {
        // One search object serves all the queries, so results carried over from the previous
        // query would show up here as well.
        ASSERT_EQ(search.Search(q), 1) << q.toStdString();
        const CACSearchDataArray expected = plainScan(all, q);
        const CACSearchDataArray got = search.GetResults();
        EXPECT_EQ(search.GetResultCount(), expected.size()) << q.toStdString();
        // Compares whole lists, order included. The message is cut to 400 characters a side, as a
        // short query can match a large part of the 3000 users.
        EXPECT_TRUE(got == expected) << q.toStdString() << "\n got " << describe(got).substr(0, 400) << "\n want "
                                     << describe(expected).substr(0, 400);
    }
}

TEST(DirectorySearch, EntriesAddedAfterASearchAreFound) {
    DirectorySearch search;
    search.AddEntry(QStringLiteral("Bob"), QString(), QString(), QString(), QString(), QString(), 1);
    ASSERT_EQ(search.Search(QStringLiteral("b")), 1);
    EXPECT_EQ(search.GetResultCount(), 1);
    // Added after a search has already run, so anything the search prepared from the entries has
    // to take in the newcomer.
    search.AddEntry(QStringLiteral("Abby"), QString(), QString(), QString(), QString(), QString(), 2);
    search.Search(QStringLiteral("b"));
    ASSERT_EQ(search.GetResultCount(), 2);
    // "Abby" comes before "Bob" although it was added later.
    EXPECT_EQ(search.GetResult(0).m_uid, 2) << "in name order";
    search.ClearEntries();
    search.Search(QStringLiteral("b"));
    // The text is the same as before, so the answer must come from the emptied entries and not
    // from the last result.
    EXPECT_EQ(search.GetResultCount(), 0);
}

namespace {

// The organisation behind the result lines.
struct Org {
    // Declared before the unit parsed from it, so the document is destroyed last.
    CXmlDocument doc;
    CElementUnit unit;
    Org() {
        // The entities are read as plain text, so department 10 is called "Sales & <Ops>" and the
        // page has to escape it again. d="1" gives "male" and d="0" "female" in the lines, user 5
        // is hidden, and user 7 has no department.
        doc.LoadXml(QStringLiteral(
            "<org a=\"1\" b=\"Unit\"><d a=\"10\" b=\"Sales &amp; &lt;Ops&gt;\">"
            "<u a=\"1\" b=\"张三\" d=\"1\" j=\"010-6666-1234\" k=\"13800001111\" m=\"100001\" l=\"zhang@corp.com\"/>"
            "<u a=\"2\" b=\"Anna\" d=\"0\" k=\"13900002222\"/>"
            "<u a=\"3\" b=\"anna\" d=\"1\"/>"
            "<u a=\"4\" b=\"Annabel\" d=\"1\"/>"
            "<u a=\"5\" b=\"hidden\" o=\"1\" k=\"13800005555\"/>"
            "<u a=\"6\" b=\"&lt;b&gt;bold&lt;/b&gt;\" d=\"1\" m=\"&lt;i&gt;7\"/></d>"
            "<u a=\"7\" b=\"top\" d=\"1\"/></org>"));
        CXmlNodePtr root = doc.GetRootElement();
        unit.ParseXml(*root, nullptr);
    }
    // The function holds a pointer to this Org, so it must not be used after the Org is gone.
    std::function<const CElementUser*(int32_t)> finder() {
        return [this](int32_t uid) -> const CElementUser* { return unit.FindUserById(uid); };
    }
};

// Mirrors the users of Org by uid, with the names unescaped. The two must be changed together: the
// search matches on these entries, while the page looks the uid up in the tree. The hidden user 5
// is here too, so that it can be matched.
CACSearchDataArray orgEntries() {
    return {entry(QStringLiteral("张三"), QStringLiteral("010-6666-1234"), QStringLiteral("13800001111"),
                  QStringLiteral("100001"), QStringLiteral("zhang@corp.com"), 1),
            entry(QStringLiteral("Anna"), QString(), QStringLiteral("13900002222"), QString(), QString(), 2),
            entry(QStringLiteral("anna"), QString(), QString(), QString(), QString(), 3),
            entry(QStringLiteral("Annabel"), QString(), QString(), QString(), QString(), 4),
            entry(QStringLiteral("hidden"), QString(), QStringLiteral("13800005555"), QString(), QString(), 5),
            entry(QStringLiteral("<b>bold</b>"), QString(), QString(), QStringLiteral("<i>7"), QString(), 6),
            entry(QStringLiteral("top"), QString(), QString(), QString(), QString(), 7)};
}

// Name and remark must come in already escaped. They are filled in by one two-string arg() call,
// so a "%4" inside a name would not be taken for a place marker. The text must equal the built
// page character for character.
QString line(int uid, const char* sex, const QString& name, const QString& remark) {
    return QStringLiteral("<a class=\"item\" href=\"javascript:;\" onclick='external.OpenUser(\"%1\")'><i "
                          "class=\"%2\"></i><span class=\"subject\">%3</span><span class=\"remark\">(%4)</span></a>")
        .arg(uid)
        .arg(QLatin1String(sex))
        .arg(name, remark);
}

// The count is passed apart from the lines because the two may differ when a match is hidden. It
// is filled in before the lines are appended, so a percent sign in them is left alone.
QString page(int count, const QString& lines) {
    return QStringLiteral("<div id=\"area_user\"><div class=\"nav\" id=\"nav_user\"><a href=\"javascript:;\"><i></i>"
                          "<span class=\"text\">用户</span><span class=\"count\" style=\"display:block;\">%1</span>"
                          "</a></div><div id=\"container_user\" class=\"container\">")
               .arg(count) +
           lines + QStringLiteral("</div></div>");
}

} // namespace

TEST(DirectorySearch, ResultPages) {
    Org org;
    DirectorySearch search;
    fill(search, orgEntries());
    // The escaped form, as it must stand in the page.
    const QString dept = QStringLiteral("Sales &amp; &lt;Ops&gt;");
    struct Row {
        const char* what;
        // Where the name or pinyin matches, the remark is the department; otherwise it is the
        // field that matched, shown as stored: "0106-666" still shows "010-6666-1234". "1380000"
        // counts two because the hidden user 5 has the mobile 13800005555.
        QString query;
        QString html;
    } rows[] = {
        {"two initials in lower case: the pinyin, remark the department", QStringLiteral("zs"),
         page(1, line(1, "male", QStringLiteral("张三"), dept))},
        {"first digits of the mobile", QStringLiteral("1380000"),
         page(2, line(1, "male", QStringLiteral("张三"), QStringLiteral("13800001111")))},
        {"work phone with the dash elsewhere", QStringLiteral("0106-666"),
         page(1, line(1, "male", QStringLiteral("张三"), QStringLiteral("010-6666-1234")))},
        {"work phone without dashes", QStringLiteral("01066661234"),
         page(1, line(1, "male", QStringLiteral("张三"), QStringLiteral("010-6666-1234")))},
        {"e-mail without .COM, any case", QStringLiteral("ZHANG@Corp"),
         page(1, line(1, "male", QStringLiteral("张三"), QStringLiteral("zhang@corp.com")))},
        {"QQ", QStringLiteral("10000"), page(1, line(1, "male", QStringLiteral("张三"), QStringLiteral("100001")))},
        {"names differing in case side by side, the longer after; d=0 is female", QStringLiteral("ann"),
         page(3, line(2, "female", QStringLiteral("Anna"), dept) + line(3, "male", QStringLiteral("anna"), dept) +
                     line(4, "male", QStringLiteral("Annabel"), dept))},
        {"user under the unit: empty remark", QStringLiteral("top"),
         page(1, line(7, "male", QStringLiteral("top"), QString()))},
        {"name and remark are text, not markup", QStringLiteral("<i>"),
         page(1, line(6, "male", QStringLiteral("&lt;b&gt;bold&lt;/b&gt;"), QStringLiteral("&lt;i&gt;7")))},
        {"no match: empty", QStringLiteral("nobody"), QString()},
    };
    for (const Row& r : rows) {
        // The page is built from the last search, so this has to come first in every round. A text
        // without any match still returns 1; only the page is empty.
        ASSERT_EQ(search.Search(r.query), 1) << r.what;
        EXPECT_EQ(search.BuildResultHtml(org.finder()), r.html) << r.what;
    }
}

// "138" is in both the name and the mobile. The name is tried first, so the entry appears once and
// its mobile flag stays 0.
TEST(DirectorySearch, NameAndMobileMatchIsListedOnceByName) {
    DirectorySearch search;
    search.AddEntry(QStringLiteral("138 Zhao"), QString(), QString(), QStringLiteral("13800001111"), QString(),
                    QString(), 9);
    search.Search(QStringLiteral("138"));
    ASSERT_EQ(search.GetResultCount(), 1);
    EXPECT_EQ(search.GetResult(0).m_byMobile, 0);
}

TEST(DirectorySearch, HiddenMatchIsCountedWithoutALine) {
    Org org;
    DirectorySearch search;
    fill(search, orgEntries());
    search.Search(QStringLiteral("13800"));
    // Users 1 and 5 both have a mobile with "13800". The count includes 5, and the page shows it
    // in the heading's number but gives it no line.
    EXPECT_EQ(search.GetResultCount(), 2);
    EXPECT_EQ(search.BuildResultHtml(org.finder()),
              page(2, line(1, "male", QStringLiteral("张三"), QStringLiteral("13800001111"))));
}

TEST(DirectorySearch, BlankTextLeavesThePreviousResults) {
    DirectorySearch search;
    fill(search, orgEntries());
    ASSERT_EQ(search.Search(QStringLiteral("ann")), 1);
    const CACSearchDataArray before = search.GetResults();
    // Null, spaces, and a tab with U+3000 are all empty once trimmed. Such a text returns -1
    // instead of 1 and must not touch the results.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t\u3000")})
        EXPECT_EQ(search.Search(blank), -1);
    // The three are Anna, anna and Annabel, from the search for "ann".
    EXPECT_EQ(search.GetResultCount(), 3);
    EXPECT_TRUE(search.GetResults() == before);
}

TEST(DirectorySearch, DashAndDotComAreDroppedForTheirOwnTestOnly) {
    // The first entry goes through every test; later entries must still see the text as typed.
    DirectorySearch search;
    // Matches neither query, so the phone and e-mail tests run on it before the others are looked
    // at. If their shortened text were kept, "a-b" would go on as "ab" and miss the name "a-b".
    search.AddEntry(QStringLiteral("first"), QString(), QString(), QString(), QString(), QString(), 1);
    search.AddEntry(QStringLiteral("a-b"), QString(), QString(), QString(), QString(), QString(), 2);
    search.AddEntry(QStringLiteral("a.comb"), QString(), QString(), QString(), QString(), QString(), 3);
    // "a.comb" is its QQ, so it is found after the name test and must see the ".com" that only the
    // e-mail test drops.
    search.AddEntry(QStringLiteral("x"), QString(), QString(), QString(), QStringLiteral("a.comb"), QString(), 4);
    struct Row {
        const char* query;
        QList<int> uids;
    } rows[] = {{"a-b", {2}}, {"a.comb", {3, 4}}};
    for (const Row& r : rows) {
        search.Search(QLatin1String(r.query));
        QList<int> uids;
        for (const CACSearchData& d : search.GetResults())
            uids << d.m_uid;
        EXPECT_EQ(uids, r.uids) << r.query;
    }
    // The results are still those of the last row, "a.comb". Index 1 is the entry named "x",
    // sorted behind the one named "a.comb".
    EXPECT_EQ(search.GetResult(1).m_byQQ, 1);
}

TEST(DirectorySearch, NameOrderIgnoresCaseAndPutsExtensionsAfter) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    } rows[] = {{"anna", "ANNA", 0}, {"Ann", "anna", -1}, {"b", "A", 1}, {"_x", "ax", -1}, {"", "a", -1}};
    for (const Row& r : rows) {
        // The row "_x" before "ax" fixes the folding to lower case; folded to upper case the two
        // would change places.
        const int c = DirectorySearch::CompareNoCase(QLatin1String(r.a), QLatin1String(r.b));
        // Reduced to -1, 0 or 1, since only the sign of the result counts.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
    }
}
