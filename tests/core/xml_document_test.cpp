/*
 * Reads one small organisation tree from files and from decoded text, and pins what CXmlDocument
 * does with broken, missing or hostile input. A test fills a document through Open or LoadXml,
 * then walks it with GetRootElement, GetChildNodes or SelectNode. A lookup that finds nothing is
 * expected to give a node whose IsNull is true, not a null pointer, so results are dereferenced
 * unchecked. The two loaders return different values for malformed input, so GetParseError is what
 * tells whether a parse worked.
 */
#include "core/xml_document.h"
#include "platform/codepage.h"
#include "support/fake_web_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The QFile closes when the function returns, so the bytes are written out before a caller opens
// the path. WriteOnly truncates, which lets one name be reused for several contents.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// The gbk declaration is true only for bytes encoded that way; a test that writes UTF-8 bytes must
// change the declaration first.
const QString kOrgXml = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"gbk\" ?><org a=\"0\" b=\"测试单位\">"
    "<d a=\"3\" b=\"办公室\" c=\"0\"><u a=\"42\" b=\"张三\" r=\"主任\"/><u a=\"43\" b=\"李四\" r=\"\"/></d>"
    "<d a=\"4\" b=\"财务部\" c=\"1\"></d></org>");

void checkOrgDocument(CXmlDocument& doc) {
    CXmlNodePtr root = doc.GetRootElement();
    EXPECT_EQ(root->GetNodeName(), "org");
    EXPECT_EQ(root->GetAttribute(QStringLiteral("b")), "测试单位");
    CXmlNodeListPtr departments = root->GetChildNodes();
    ASSERT_EQ(departments->GetLength(), 2);
    EXPECT_EQ(departments->GetItem(1)->GetAttribute(QStringLiteral("b")), "财务部");
    // Two departments fill indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_TRUE(departments->GetItem(2)->IsNull());

    CXmlNodePtr user = doc.SelectNode(QStringLiteral("//u[@a=%1]").arg(43));
    ASSERT_FALSE(user->IsNull());
    EXPECT_EQ(user->GetAttribute(QStringLiteral("b")), "李四");
    EXPECT_TRUE(doc.SelectNode(QStringLiteral("//u[@a=%1]").arg(44))->IsNull());
}

TEST(XmlDocument, GbkFileAndUtf8TextParse) {
    QTemporaryDir dir;
    CXmlDocument fromFile;
    ASSERT_EQ(fromFile.Open(writeFile(dir, "org.xml", platform::toAnsi(kOrgXml))), 1);
    EXPECT_TRUE(fromFile.GetParseError().isEmpty());
    checkOrgDocument(fromFile);

    QString utf8Xml = kOrgXml;
    utf8Xml.replace(QStringLiteral("\"gbk\""), QStringLiteral("\"UTF-8\""));
    CXmlDocument utf8File;
    ASSERT_EQ(utf8File.Open(writeFile(dir, "utf8.xml", utf8Xml.toUtf8())), 1);
    checkOrgDocument(utf8File);

    // Text handed over already decoded: the declared gbk no longer applies.
    CXmlDocument fromText;
    ASSERT_EQ(fromText.LoadXml(kOrgXml), 1);
    checkOrgDocument(fromText);
}

// The document first loads other content and is then destroyed at the end of the block. The node
// must keep its own tree alive through both.
TEST(XmlDocument, NodesOutliveTheirDocument) {
    CXmlNodePtr user;
    {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(kOrgXml), 1);
        user = doc.SelectNode(QStringLiteral("//u[@a=42]"));
        ASSERT_EQ(doc.LoadXml(QStringLiteral("<other/>")), 1);
    }
    EXPECT_EQ(user->GetAttribute(QStringLiteral("r")), "主任");
}

// LoadXml is expected to return 1 even for these texts and to leave a root named reportBook, while
// Open returns 0 for the same bytes. Both set the parse error.
TEST(XmlDocument, MalformedDocumentsAreReported) {
    QTemporaryDir dir;
    const char* broken[] = {"not xml at all", "<a><b></a>", "<a x=\"1\" x=\"2\"/>", "<?xml version=\"1.0\"?>", ""};
    for (const char* text : broken) {
        CXmlDocument doc;
        EXPECT_EQ(doc.LoadXml(QString::fromUtf8(text)), 1) << text;
        EXPECT_FALSE(doc.GetParseError().isEmpty()) << text;
        EXPECT_EQ(doc.GetRootElement()->GetNodeName(), "reportBook") << text;

        CXmlDocument file;
        EXPECT_EQ(file.Open(writeFile(dir, "broken.xml", text)), 0) << text;
        EXPECT_FALSE(file.GetParseError().isEmpty()) << text;
    }
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(kOrgXml), 1);
    EXPECT_TRUE(doc.SelectNode(QStringLiteral("//u[@a=")).get()->IsNull()); // bad XPath: no node, no crash
}

TEST(XmlDocument, MissingFileGivesDeclarationOnly) {
    QTemporaryDir dir;
    CXmlDocument doc;
    EXPECT_EQ(doc.Open(dir.filePath("none.xml")), 1);
    EXPECT_EQ(doc.GetPath(), dir.filePath("none.xml"));
    EXPECT_TRUE(doc.SelectNode(QStringLiteral("/*"))->IsNull());
    EXPECT_FALSE(CXmlDocument::FileExists(QString()));
}

TEST(XmlDocument, TextsAndAttributes) {
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(QStringLiteral("<r><parent><child/>text</parent><leaf>a &amp; b</leaf><empty/></r>")), 1);
    CXmlNodeListPtr children = doc.GetRootElement()->GetChildNodes();
    CXmlNodePtr parent = children->FindByName(QStringLiteral("parent"));
    // The known value shows that a refused GetText leaves its argument alone. The parent element
    // mixes a child element with text, and for it both reading and setting are refused.
    QString text = QStringLiteral("untouched");
    EXPECT_FALSE(parent->GetText(text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(parent->SetText(QStringLiteral("x")));
    EXPECT_TRUE(parent->HasChildElements());

    CXmlNodePtr leaf = children->FindByName(QStringLiteral("leaf"));
    ASSERT_TRUE(leaf->GetText(text));
    EXPECT_EQ(text, "a & b");
    ASSERT_TRUE(leaf->SetText(QStringLiteral("<i>&amp;")));
    ASSERT_TRUE(leaf->GetText(text));
    EXPECT_EQ(text, "<i>&amp;"); // stored literally, not parsed as markup

    CXmlNodePtr empty = children->FindByName(QStringLiteral("empty"));
    // Asking with a default also writes it: the GetText below finds the fallback stored in the
    // element.
    const QString fallback = QStringLiteral("默认");
    EXPECT_EQ(empty->GetTextOrDefault(&fallback), fallback);
    ASSERT_TRUE(empty->GetText(text));
    EXPECT_EQ(text, fallback);

    // The default is stored here too, since the XPath then finds a count attribute that the parsed
    // text never had.
    const QString zero = QStringLiteral("0");
    EXPECT_EQ(leaf->GetAttribute(QStringLiteral("count"), &zero), "0");
    EXPECT_FALSE(doc.SelectNode(QStringLiteral("//leaf[@count='0']"))->IsNull());
    EXPECT_TRUE(children->FindByName(QStringLiteral("none"))->IsNull());

    CXmlNode held;
    CXmlNodePtr holder = doc.SelectNode(QStringLiteral("//leaf"));
    held.Assign(holder);
    EXPECT_EQ(held.GetNodeName(), "leaf");
}

TEST(XmlDocument, NeverLoadsDtdsOrExternalEntities) {
    QTemporaryDir dir;
    const QString secret = writeFile(dir, "secret.txt", "TOPSECRET");
    const QString dtd =
        writeFile(dir, "evil.dtd", QStringLiteral("<!ENTITY leak SYSTEM \"file://%1\">").arg(secret).toUtf8());
    // The three forms are an external general entity, an external DTD subset and an external
    // parameter entity. arg() replaces only %1, so the "% p" and "%p;" of the last form survive.
    const QString documents[] = {
        QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r>&x;</r>").arg(secret),
        QStringLiteral("<!DOCTYPE r SYSTEM \"file://%1\"><r>&leak;</r>").arg(dtd),
        QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://%1\"> %p;]><r>&leak;</r>").arg(dtd),
    };
    for (const QString& xml : documents) {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(xml), 1);
        QString text;
        doc.GetRootElement()->GetText(text);
        EXPECT_FALSE(text.contains(QStringLiteral("TOPSECRET"))) << xml.toStdString();

        CXmlDocument file;
        file.Open(writeFile(dir, "doc.xml", xml.toUtf8()));
        file.GetRootElement()->GetText(text);
        EXPECT_FALSE(text.contains(QStringLiteral("TOPSECRET"))) << xml.toStdString();
    }
}

TEST(XmlDocument, NeverFetchesDtdsOrEntitiesFromTheNetwork) {
    testsupport::FakeWebServer server;
    server.serve("/evil.dtd", 200, "<!ENTITY leak \"FETCHED\">", "application/xml-dtd");
    server.serve("/entity", 200, "FETCHED");
    const QString documents[] = {
        QStringLiteral("<!DOCTYPE r SYSTEM \"%1\"><r>&leak;</r>").arg(server.url("/evil.dtd")),
        QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"%1\">]><r>&x;</r>").arg(server.url("/entity")),
        QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"%1\"> %p;]><r>&leak;</r>").arg(server.url("/evil.dtd")),
    };
    for (const QString& xml : documents) {
        CXmlDocument doc;
        ASSERT_EQ(doc.LoadXml(xml), 1);
        QString text;
        doc.GetRootElement()->GetText(text);
        EXPECT_FALSE(text.contains(QStringLiteral("FETCHED")));
    }
    // Missing text alone would also fit a download that was made and then ignored; an empty
    // request list rules that out.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(XmlDocument, EntityExpansionBombIsHarmless) {
    // a0 is 10 characters and each later entity repeats the one before it ten times, so a1 is 100
    // characters and a9 would be 10,000,000,000. Refusing the expansion and cutting it short both
    // pass, as long as fewer than 1,000,000 characters come out.
    QString xml = QStringLiteral("<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">");
    for (int i = 1; i <= 9; ++i)
        xml += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">").arg(i).arg(i - 1);
    xml += QStringLiteral("]><r>&a9;</r>");
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(xml), 1);
    QString text;
    doc.GetRootElement()->GetText(text);
    EXPECT_LT(text.size(), 1000000);
}

} // namespace
