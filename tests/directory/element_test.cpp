/*
 * Parses organisation XML into a tree of units, departments and users, then questions the tree and
 * writes it back out. Text goes through CXmlDocument into ParseXml, which builds the elements and,
 * when given a sink, also reports them to it as they are read. The cases then find elements by id,
 * ask whether a viewer may see a user or has him in scope, and compare written XML. Most
 * attributes have one-letter names, so the row tables are the handiest key to their effect.
 * Written output is mostly compared as exact text, which makes attribute order and escaping part
 * of the contract.
 */
#include "core/record_arrays.h"
#include "core/xml_document.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"
#include "support/org_xml_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Records what a parse hands over.
struct RecordingSink : OrgTreeSink {
    QString unit;
    // Starts at -1 because a unit without an id reports 0, so an uncalled sink stays
    // distinguishable from that.
    int unitId = -1;
    QList<int> departments;
    QList<int> users;
    int cleared = 0;
    void SetUnitInfo(const CElementUnit& u) override {
        unit = u.GetName();
        unitId = u.GetId();
    }
    void AddDepartmentRecord(const CElementDepartment* d) override { departments.append(d->GetId()); }
    void AddUserRecord(CElementUser* u) override { users.append(u->GetId()); }
    void OnTreeCleared() override { ++cleared; }
};

// A user parsed from one u element.
std::unique_ptr<CElementUser> userFrom(const QString& attributes) {
    // The document ends with this function while the user lives on, so whatever the user needs
    // must have been taken over during ParseXml.
    CXmlDocument doc;
    doc.LoadXml(QStringLiteral("<u %1/>").arg(attributes));
    CXmlNodePtr root = doc.GetRootElement();
    auto user = std::make_unique<CElementUser>();
    user->ParseXml(*root, nullptr);
    return user;
}

// A tree parsed from an org document given as text.
struct Tree {
    // Declared before unit, so it is built first and destroyed last, and the elements do not
    // outlive the document they were parsed from.
    CXmlDocument doc;
    CElementUnit unit;
    explicit Tree(const QString& xml, OrgTreeSink* sink = nullptr) {
        doc.LoadXml(xml);
        CXmlNodePtr root = doc.GetRootElement();
        unit.ParseXml(*root, sink);
    }
};

// Writes the fixture's bytes unconverted, so the loader has to do the GBK decoding itself. The
// length comes from qstrlen, so the fixture must not contain a zero byte. The file is closed when
// f leaves scope, before the caller opens the path, and it lasts only as long as dir.
QString writeFixture(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("org.xml"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(testsupport::kOrgXmlGbk, qstrlen(testsupport::kOrgXmlGbk));
    return path;
}

// The caller takes over the new record; the scope test puts each one in the array and empties that
// with DeleteAll.
CDepartmentRecord* dept(int32_t id, int32_t parent) {
    auto* d = new CDepartmentRecord;
    d->SetId(id);
    d->SetParentId(parent);
    return d;
}

} // namespace

TEST(OrgTree, GbkFileWithFourByteCharacterParses) {
    QTemporaryDir dir;
    COrgXmlData data;
    QStringList errors;
    // Has to be set before Load. The default reporter opens a modal box, which would hold up the
    // run; here the reasons are collected and printed if the load fails.
    data.m_reportLoadError = [&](const QString& reason) { errors << reason; };
    ASSERT_EQ(data.Load(writeFixture(dir)), 1) << errors.join(QLatin1Char('\n')).toStdString();
    RecordingSink sink;
    data.BuildTree(&sink);

    EXPECT_EQ(sink.unitId, 7);
    EXPECT_EQ(sink.unit, QStringLiteral("沃澜集团"));
    // A department is handed over after everything below it.
    EXPECT_EQ(sink.departments, (QList<int>{11, 12, 10}));
    // The sink gets every user element in document order: 112 is here although the lookup below
    // cannot find it, and 101 comes twice. Hiding and duplicate ids therefore matter to lookups,
    // not to what is handed over.
    EXPECT_EQ(sink.users, (QList<int>{101, 111, 112, 121, 1, 101}));

    CElementUnit& unit = data.GetUnit();
    CElementUser* ji = unit.FindUserById(111);
    ASSERT_NE(ji, nullptr);
    // The second character lies above U+FFFF. QString holds it as a surrogate pair, and a decoder
    // limited to two-byte GBK could not produce it.
    EXPECT_EQ(ji->GetName(), QString::fromUtf8("吉\xF0\xA0\xAE\xB7"));
    EXPECT_EQ(ji->GetLevel(), 5);
    EXPECT_EQ(ji->GetSexFlag(), 0) << "d=\"0\"";
    EXPECT_EQ(ji->GetSex(), 1);
    EXPECT_EQ(ji->GetTState(), 2);

    CElementUser* zhang = unit.FindUserById(101);
    ASSERT_NE(zhang, nullptr);
    EXPECT_EQ(zhang->GetName(), QStringLiteral("张三")) << "the first of two users with one id";
    EXPECT_EQ(zhang->GetExtraText(), QStringLiteral("card101"));
    EXPECT_EQ(zhang->GetTitle(), QStringLiteral("经理"));
    EXPECT_EQ(unit.FindUserById(112), nullptr) << "o=\"1\" hides";
    ASSERT_NE(unit.FindUserById(121), nullptr) << "o=\"0\" does not hide";
    EXPECT_EQ(unit.FindUserById(121)->GetLevel(), 12) << "c=\"12x\" reads its leading digits";
    EXPECT_EQ(unit.FindUserById(121)->GetSexFlag(), 1) << "no d";
    EXPECT_EQ(unit.FindUserById(113), nullptr) << "an x element is no user";

    // The lookup returns a plain CElement because the unit answers to its own id too, as id 7
    // shows below. The cast is valid only for ids known to belong to a department.
    auto* admin = static_cast<CElementDepartment*>(unit.FindDepartmentById(12));
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->GetScopeFlag(), 1) << "no c";
    EXPECT_EQ(static_cast<CElementDepartment*>(unit.FindDepartmentById(11))->GetScopeFlag(), 0);
    EXPECT_EQ(unit.FindDepartmentById(7), &unit);
    EXPECT_EQ(unit.FindDepartmentById(99), nullptr);
}

TEST(OrgTree, UnitWithoutIdAndNumbersFromLeadingDigits) {
    // The number is read from the front: a leading blank is skipped, a minus is kept and reading
    // stops at the first other character. So "12x" gives 12, while "x12" has no number in front
    // and gives 0.
    struct Row {
        const char* a;
        int id;
    } rows[] = {{"", 0}, {"12x", 12}, {"x12", 0}, {" 42", 42}, {"-3", -3}};
    for (const Row& r : rows) {
        Tree t(QStringLiteral("<org a=\"%1\" b=\"U\"/>").arg(QLatin1String(r.a)));
        EXPECT_EQ(t.unit.GetId(), r.id) << r.a;
    }
    Tree missing(QStringLiteral("<org b=\"U\"/>"));
    EXPECT_EQ(missing.unit.GetId(), 0);
}

TEST(OrgTree, VisibilityToAViewer) {
    // Each list on the user is checked against its own viewer attributes: g against c and the list
    // c1, g1 against h, g2 against i. One match is enough, and a user without lists is visible to
    // everyone. Items match whole, so "3,5" admits 5 but not 53, and the empty item in "1,,5" does
    // no harm.
    struct Row {
        const char* user;
        const char* viewer;
        bool visible;
    } rows[] = {
        {"", "c=\"9\"", true},
        {"g=\"3,5\"", "c=\"5\"", true},
        {"g=\"3,5\"", "c=\"53\"", false},
        {"g=\"3,5\"", "c=\"7\" c1=\"1,,5\"", true},
        {"g=\"3,5\"", "c=\"7\" c1=\"1,55\"", false},
        {"g1=\"ha,hb\"", "h=\"hb\"", true},
        {"g1=\"ha,hb\"", "h=\"h\"", false},
        {"g2=\"10,11\"", "i=\"11\"", true},
        {"g2=\"10,11\"", "i=\"1\"", false},
        // A list that does not admit the viewer does not stop a later one that does.
        {"g=\"3\" g1=\"hx\" g2=\"11\"", "c=\"4\" h=\"hy\" i=\"11\"", true},
        {"g=\"3\" g1=\"hx\" g2=\"11\"", "c=\"4\" h=\"hy\" i=\"12\"", false},
    };
    for (const Row& r : rows) {
        auto user = userFrom(QLatin1String(r.user));
        auto viewer = userFrom(QLatin1String(r.viewer));
        EXPECT_EQ(user->IsVisibleTo(*viewer), r.visible) << r.user << " / " << r.viewer;
    }
}

TEST(OrgTree, ScopeOfAViewer) {
    // Departments 10 > 11 > 13 and 12 beside 11.
    CDepartmentRecordArray departments;
    for (auto* d : {dept(10, 0), dept(11, 10), dept(12, 10), dept(13, 11), dept(20, 0)})
        departments.Add(d);
    // m5 lists departments and covers everything below them: with "11", a user in 13 passes
    // because the parent of 13 is 11, while 12 and 10 fail, being beside and above it. m6 compares
    // h and m8 compares a, by whole items. m7 compares c with the viewer's 4: "1" accepts 4 but
    // not 3, "0" needs more than 4, and "2" or an empty value sets no limit. A viewer without
    // rules has everybody in scope.
    struct Row {
        const char* viewer;
        const char* user;
        bool within;
    } rows[] = {
        {"", "a=\"5\" i=\"99\"", true},
        {"m5=\"11\"", "i=\"11\"", true},
        {"m5=\"11\"", "i=\"13\"", true},
        {"m5=\"11\"", "i=\"12\"", false},
        {"m5=\"11\"", "i=\"10\"", false},
        {"m5=\"20,11\"", "i=\"20\"", true},
        {"m5=\"11\"", "i=\"\"", false},
        {"m6=\"ha,hb\"", "h=\"hb\"", true},
        {"m6=\"ha,hb\"", "h=\"hc\"", false},
        {"c=\"4\" m7=\"1\"", "c=\"4\"", true},
        {"c=\"4\" m7=\"1\"", "c=\"3\"", false},
        {"c=\"4\" m7=\"0\"", "c=\"4\"", false},
        {"c=\"4\" m7=\"0\"", "c=\"5\"", true},
        {"c=\"4\" m7=\"2\"", "c=\"1\"", true},
        {"c=\"4\" m7=\"\"", "c=\"1\"", true},
        {"m8=\"5,6\"", "a=\"6\"", true},
        {"m8=\"5,6\"", "a=\"56\"", false},
        // Every rule that is set must hold.
        {"m5=\"11\" m8=\"6\"", "a=\"6\" i=\"12\"", false},
    };
    for (const Row& r : rows) {
        // The viewer comes first in these rows, the other way round from the visibility table.
        auto viewer = userFrom(QLatin1String(r.viewer));
        auto user = userFrom(QLatin1String(r.user));
        EXPECT_EQ(user->IsWithinScope(*viewer, departments), r.within) << r.viewer << " / " << r.user;
    }
    // The records were made with plain new, so they are released here. The loop uses EXPECT, not
    // ASSERT, so a failing row still reaches this line.
    departments.DeleteAll();
}

TEST(OrgTree, EscapeXmlReplacesTheFiveCharacters) {
    // The ampersand has to be handled before the other four or in the same pass, or the "&lt;"
    // made from "<" would be escaped again. Text that already holds "&amp;" becomes "&amp;amp;",
    // so callers must pass raw text and escape it just once.
    EXPECT_EQ(CElement::EscapeXml(QStringLiteral("a&b<c>d'e\"f&amp;")),
              QStringLiteral("a&amp;b&lt;c&gt;d&apos;e&quot;f&amp;amp;"));
}

TEST(OrgTree, WrittenElementsExactly) {
    Tree t(QStringLiteral(
        "<org a=\"3\" b=\"Unit\"><d a=\"10\" b=\"R&amp;D &lt;1&gt;\" c=\"0\">"
        "<u a=\"5\" b=\"Zhang\" c=\"2\" d=\"0\" e=\"1\" f=\"7\" g=\"1,2\" h=\"hk\" i=\"10\" j=\"010\" k=\"139\" "
        "l=\"z@x.com\" m=\"88\" n=\"nn\" r=\"Boss\" p=\"card\" o=\"0\"/>"
        "<d a=\"11\" b=\"Sub\"/></d></org>"));
    // The input also sets p and o, which are missing from the expected text: WriteXml does not
    // carry them, so a written user is not a full copy of the parsed one.
    CElementUser* u = t.unit.FindUserById(5);
    ASSERT_NE(u, nullptr);
    // d comes out as GetSex: d="0" on the way in is d="1" on the way out.
    EXPECT_EQ(u->WriteXml(),
              QStringLiteral("<u a=\"5\" b=\"Zhang\" c=\"2\" d=\"1\" e=\"1\" f=\"7\" g=\"1,2\" h=\"hk\" "
                             "i=\"10\" j=\"010\" k=\"139\" l=\"z@x.com\" m=\"88\" n=\"nn\" r=\"Boss\"/>"));
    CElement* d = t.unit.FindDepartmentById(10);
    // Only the department's own tag is written, closed at once, although it holds a user and a
    // department. The name was unescaped on parsing and is escaped again here.
    EXPECT_EQ(d->WriteXml(), QStringLiteral("<d a=\"10\" b=\"R&amp;D &lt;1&gt;\" c=\"0\"></d>"));
    QString out;
    // Writes one level: the direct children, without going deeper. Department 11 had no c and
    // comes out with the default, c="1".
    d->WriteChildrenXml(out);
    EXPECT_EQ(out, QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?><org>") + u->WriteXml() +
                       QStringLiteral("<d a=\"11\" b=\"Sub\" c=\"1\"></d></org>"));
    // out still holds the department's text, so the exact comparison also proves that the call
    // replaces the string and does not append. The unit's header says a="0" although 3 was parsed.
    t.unit.WriteChildrenXml(out);
    EXPECT_EQ(out, QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"0\" b=\"Unit\">") + d->WriteXml() +
                       QStringLiteral("</org>"));
}

TEST(OrgTree, EveryWrittenPieceParsesBackToTheSameNames) {
    // Each name breaks a different careless writer: markup characters, both kinds of quote, a
    // character above U+FFFF, and "%1 %2", which a chained QString::arg would take for
    // placeholders.
    const QStringList names = {QStringLiteral("A & B"), QStringLiteral("<script>x</script>"),
                               QStringLiteral("O'Neil \"Jr\""), QStringLiteral("50%1 %2"),
                               QString::fromUtf8("吉\xF0\xA0\xAE\xB7 > 0")};
    for (const QString& name : names) {
        const QString e = CElement::EscapeXml(name);
        // One arg call fills every %1 at once and does not scan the inserted text again, so the
        // name "50%1 %2" arrives unchanged.
        Tree t(QStringLiteral(
                   "<org a=\"1\" b=\"%1\"><d a=\"2\" b=\"%1\"><u a=\"3\" b=\"%1\" j=\"%1\" r=\"%1\"/></d></org>")
                   .arg(e));
        CElement* d = t.unit.FindDepartmentById(2);
        CElementUser* u = t.unit.FindUserById(3);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(u->GetName(), name);

        QString listed, unitLevel, deptLevel;
        // The list has a comma at both ends, so an id can be looked for as ",3," without matching
        // 13 or 30.
        t.unit.WriteListedXml(QStringLiteral(",3,"), listed);
        t.unit.WriteChildrenXml(unitLevel);
        d->WriteChildrenXml(deptLevel);
        struct Piece {
            const char* what;
            QString xml;
            QString path; // XPath of the attribute
        } pieces[] = {
            {"unit header of the listed tree", listed, QStringLiteral("/org/@b")},
            {"department of the listed tree", listed, QStringLiteral("/org/d/@b")},
            {"user of the listed tree", listed, QStringLiteral("/org/d/u/@b")},
            {"title of the listed tree", listed, QStringLiteral("/org/d/u/@r")},
            {"unit header of one level", unitLevel, QStringLiteral("/org/@b")},
            {"department of one level", unitLevel, QStringLiteral("/org/d/@b")},
            {"user of one level", deptLevel, QStringLiteral("/org/u/@b")},
            {"work phone of one level", deptLevel, QStringLiteral("/org/u/@j")},
            {"user alone", u->WriteXml(), QStringLiteral("/u/@b")},
            {"department alone", d->WriteXml(), QStringLiteral("/d/@b")},
        };
        for (const Piece& p : pieces) {
            CXmlDocument back;
            back.LoadXml(p.xml);
            EXPECT_TRUE(back.GetParseError().isEmpty()) << p.what << ": " << p.xml.toStdString();
            // A path without a match yields a node that answers IsNull. The value then stays empty
            // and the comparison fails, since none of the names is empty.
            CXmlNodePtr attr = back.SelectNode(p.path);
            QString value;
            if (!attr->IsNull())
                attr->GetText(value);
            EXPECT_EQ(value, name) << p.what << ": " << p.xml.toStdString();
        }
    }
}

TEST(OrgTree, ListedTreeKeepsOnlyDepartmentsWithListedUsers) {
    Tree t(QStringLiteral("<org a=\"1\" b=\"U\">"
                          "<d a=\"10\" b=\"A\"><u a=\"1\" b=\"one\"/><d a=\"11\" b=\"A1\"><u a=\"2\" b=\"two\"/></d>"
                          "<d a=\"12\" b=\"A2\"/></d>"
                          "<d a=\"20\" b=\"B\"><u a=\"3\" b=\"three\"/></d>"
                          "<u a=\"4\" b=\"four\"/></org>"));
    // A department is written when a listed user is anywhere below it. For ",2," the user sits in
    // 11 inside 10, so both are written, while user 1 and department 12 are left out. ",12," names
    // a department, not a user, and so selects nothing.
    struct Row {
        const char* list;
        const char* expected;
        QList<int> online;
    } rows[] = {
        {",1,", "<d a=\"10\" b=\"A\" c=\"1\"><u a=\"1\" b=\"one\"/></d>", {1}},
        {",2,", "<d a=\"10\" b=\"A\" c=\"1\"><d a=\"11\" b=\"A1\" c=\"1\"><u a=\"2\" b=\"two\"/></d></d>", {2}},
        {",3,4,", "<d a=\"20\" b=\"B\" c=\"1\"><u a=\"3\" b=\"three\"/></d><u a=\"4\" b=\"four\"/>", {3, 4}},
        {",,", "", {}},
        {",12,", "", {}},
    };
    auto strip = [](QString xml) {
        // The user element's fixed attributes are not what this test is about.
        return xml.replace(QRegularExpression(QStringLiteral(" c=\"0\" d=\"0\".*?/>")), QStringLiteral("/>"));
    };
    for (const Row& r : rows) {
        QString out;
        EXPECT_EQ(t.unit.WriteListedXml(QLatin1String(r.list), out), 0);
        EXPECT_EQ(strip(out), QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"0\" b=\"U\">") +
                                  QLatin1String(r.expected) + QStringLiteral("</org>"))
            << r.list;
        // Writing the listed tree also sets the online flags. The same tree serves all rows, so
        // each row checks too that flags set by the row before are cleared: user 1 is online after
        // ",1," and offline after ",2,".
        for (int id : {1, 2, 3, 4})
            EXPECT_EQ(t.unit.FindUserById(id)->GetOnline(), r.online.contains(id) ? 1 : 0) << r.list << " user " << id;
    }
}

TEST(OrgTree, DepartmentPathOfAUser) {
    Tree t(QStringLiteral("<org a=\"1\" b=\"Unit\"><u a=\"1\"/><d a=\"10\" b=\"Top\"><u a=\"2\"/>"
                          "<d a=\"11\" b=\"Mid\"><d a=\"12\" b=\"Low\"><u a=\"3\"/></d></d></d></org>"));
    // Flag 0 gives the user's own department, flag 1 the chain from the top down. The path is
    // passed in and out: text already there stays at the end, so "x" becomes "Top/Mid/Low/x". The
    // unit is not part of the path, and a user directly under it leaves the string as it was.
    struct Row {
        int user;
        int flag;
        const char* start;
        const char* path;
    } rows[] = {
        {1, 0, "", ""},
        {1, 1, "", ""},
        {2, 0, "", "Top"},
        {2, 1, "", "Top"},
        {3, 0, "", "Low"},
        {3, 1, "", "Top/Mid/Low"},
        {3, 1, "x", "Top/Mid/Low/x"},
    };
    for (const Row& r : rows) {
        QString path = QLatin1String(r.start);
        t.unit.FindUserById(r.user)->GetDepartmentPath(path, r.flag);
        EXPECT_EQ(path, QLatin1String(r.path)) << r.user << " flag " << r.flag;
    }
}
