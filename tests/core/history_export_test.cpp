#include "core/cpp_sqlite3.h"
#include "core/history_export.h"
#include "core/html_sanitiser.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTime>
#include <QUrl>
#include <gtest/gtest.h>

using testsupport::writeFile;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kHeader =
    "<HTML><HEAD><META content=\"text/html;\tcharset=utf8\"\thttp-equiv=Content-Type></HEAD><BODY>";
const QByteArray kFooter = "</BODY></HTML>";

// A data folder with the user's database, a chat-record folder and a place for the archives.
struct ExportFixture : ::testing::Test {
    QTemporaryDir root;
    CppSQLite3DB db;
    HistoryExportContext context;
    QStringList shownErrors;
    QString data() const { return root.filePath("data/"); }
    QString target() const { return root.filePath("out/history.mht"); }

    void SetUp() override {
        QDir().mkpath(root.filePath("data"));
        QDir().mkpath(root.filePath("out"));
        CQNSQLite::Open(root.filePath("data/vantrelPro7.db"), &db);
        context.db = &db;
        context.ownName = QStringLiteral("张三");
        context.dataFolder = data();
        context.showError = [this](const QString& text) { shownErrors << text; };
    }

    void addGroupRow(int group, int submit, const QString& time, const QString& html) {
        const QByteArray table = "GroupHist" + QByteArray::number(group);
        if (!db.HasTable(QString::fromLatin1(table)))
            db.Execute(QByteArray(QNSchema::kHistory).replace("%s", table));
        db.Execute("INSERT INTO " + table + "(SUBMIT,UPDATETIME,CONTENT) VALUES(?,?,?);", {submit, time, html});
    }

    // Exports and reads the archive back; the first part is the page.
    QList<MhtmlPart> exportParts(int id, const QString& peer, int mode) {
        EXPECT_EQ(ExportHistory(context, id, peer, target(), mode), 1);
        QList<MhtmlPart> parts;
        EXPECT_TRUE(ParseMhtml(readAll(target()), parts));
        return parts;
    }
};

} // namespace

TEST_F(ExportFixture, SentAndReceivedRowsInTheirFormatsByteForByte) {
    CQNSQLite::AddHistory(42, 1, "2026-01-02  10:00:00", "你好 <b>bold</b>", &db);
    CQNSQLite::AddHistory(42, 0, "2026-01-02  10:00:05", "收到", &db);
    const QList<MhtmlPart> parts = exportParts(42, QStringLiteral("李四"), 0);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_TRUE(parts[0].contentType.startsWith("text/html"));
    const QByteArray expected =
        kHeader +
        QStringLiteral("<div id='1'style='font-family: 宋体;font-size:12;color: "
                       "ForestGreen;'onclick='javascript:change_div_bg(this)'> 张三  2026-01-02  10:00:00 你好 "
                       "<b>bold</b> </div>"
                       "<div id='2'style='font-family: 宋体;font-size:12;color: "
                       "blue;'onclick='javascript:change_div_bg(this)'> 李四  2026-01-02  10:00:05 收到</div>")
            .toUtf8() +
        kFooter;
    EXPECT_EQ(parts[0].bytes, expected) << "rows in UTF-8, as the header's charset says";
}

TEST_F(ExportFixture, ArchiveIsTitledByItsOwnNameNotTheTemporaryPage) {
    CQNSQLite::AddHistory(42, 1, "t", "row", &db);
    const QString named = root.filePath(QStringLiteral("out/李四.mht"));
    ASSERT_EQ(ExportHistory(context, 42, QStringLiteral("李四"), named, 0), 1);
    const QByteArray archive = readAll(named);
    const QByteArray headers = archive.left(archive.indexOf("\r\n\r\n"));
    EXPECT_TRUE(headers.contains("\r\nSubject: =?utf-8?B?" + QByteArray("李四").toBase64() + "?=\r\n"))
        << headers.constData();
}

// The archive names no place on this computer: the page goes by the archive's own name, not by
// the temporary page it was made from; a picture of the folder that is gone keeps no source.
TEST_F(ExportFixture, NothingOfTheLocalFileSystemIsInTheArchive) {
    writeFile(data() + "pics/a.png", QByteArray::fromHex("89504e470d0a1a0a") + "a");
    CQNSQLite::AddHistory(42, 1, "t",
                          "<img src=\"INFO_MODULEFILEDIR\\pics\\a.png\"><img src='INFO_MODULEFILEDIR\\pics\\gone.png'>"
                          "<img src=\"INFO_MODULEFILEDIR\\pics\\a.png\">",
                          &db);
    const QString named = root.filePath(QStringLiteral("out/李四.mht"));
    ASSERT_EQ(ExportHistory(context, 42, QStringLiteral("李四"), named, 0), 1);
    const QByteArray archive = readAll(named);
    QList<MhtmlPart> parts;
    ASSERT_TRUE(ParseMhtml(archive, parts));
    ASSERT_EQ(parts.size(), 2) << "one picture, embedded once";
    EXPECT_EQ(parts[0].location, QUrl::fromLocalFile(QStringLiteral("/李四.htm")).toString(QUrl::FullyEncoded));
    EXPECT_EQ(parts[1].location, "file:///pictures/1.png");
    const QByteArray local = root.path().toUtf8();
    EXPECT_FALSE(archive.contains(local));
    for (const MhtmlPart& part : parts)
        EXPECT_FALSE(part.bytes.contains(local) || part.location.contains(root.path())) << part.location.toStdString();
    const QString page = QString::fromUtf8(parts[0].bytes);
    EXPECT_EQ(page.count(QStringLiteral("<img src=\"file:///pictures/1.png\">")), 2) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<img src=\"\">"))) << page.toStdString();
}

TEST_F(ExportFixture, GroupRowsCarryNoNames) {
    addGroupRow(9, 1, "t1", "mine");
    addGroupRow(9, 0, "t2", "theirs");
    const QList<MhtmlPart> parts = exportParts(9, QStringLiteral("ignored"), 1);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].bytes, kHeader +
                                  QStringLiteral("<div id='1'style='font-family: 宋体;font-size:12;color: "
                                                 "ForestGreen;'onclick='javascript:change_div_bg(this)'>t1 mine </div>"
                                                 "<div id='2'style='font-family: 宋体;font-size:12;color: "
                                                 "blue;'onclick='javascript:change_div_bg(this)'>t2 theirs</div>")
                                      .toUtf8() +
                                  kFooter);
}

TEST_F(ExportFixture, MissingTableNegativeIdAndOtherModes) {
    EXPECT_EQ(exportParts(5, "x", 0)[0].bytes, kHeader + kFooter);
    EXPECT_EQ(exportParts(5, "x", 7)[0].bytes, kHeader + kFooter) << "unknown mode: no table";
    QFile::remove(target());
    EXPECT_EQ(ExportHistory(context, -1, "x", target(), 0), 0);
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_TRUE(shownErrors.isEmpty());
}

TEST_F(ExportFixture, FanoutMarkAndPictureFolderWithPicturesEmbedded) {
    const QByteArray picture = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(40, 'p');
    writeFile(data() + "pics/a.png", picture);
    CQNSQLite::AddHistory(3, 0, "t", "INFO_FANOUT<img src=\"INFO_MODULEFILEDIR\\pics\\a.png\">", &db);

    // Without a chat-record folder the marker means the data folder; "\" stays in the page.
    QList<MhtmlPart> parts = exportParts(3, "p", 0);
    ASSERT_EQ(parts.size(), 2);
    const QString page = QString::fromUtf8(parts[0].bytes);
    EXPECT_TRUE(page.contains(
        QStringLiteral("<div style='font-family: 宋体;font-size:16;color: #FF0000;'><b>群发：</b></div>")));
    EXPECT_FALSE(page.contains("INFO_FANOUT"));
    // The picture goes by a name of the archive's own, in the page and in its part.
    EXPECT_TRUE(page.contains("<img src=\"file:///pictures/1.png\">")) << page.toStdString();
    EXPECT_FALSE(page.contains(data())) << page.toStdString();
    EXPECT_EQ(parts[1].location, "file:///pictures/1.png");
    EXPECT_EQ(parts[1].bytes, picture);
    EXPECT_EQ(parts[1].contentType, "image/png");

    // With one, it means that folder.
    const QString record = root.filePath("record");
    writeFile(record + "/pics/a.png", picture + "r");
    context.historyFolder = record;
    parts = exportParts(3, "p", 0);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[1].location, "file:///pictures/1.png");
    EXPECT_EQ(parts[1].bytes, picture + "r");
}

TEST_F(ExportFixture, PeerHtmlCannotPullOtherFilesOrRunScript) {
    const QString outside = root.filePath("secret.txt");
    writeFile(outside, "do not export");
    writeFile(data() + "ok.png", QByteArray::fromHex("89504e470d0a1a0a") + "ok");
    // A link inside the folder that points out of it.
    QFile::link(outside, data() + "link.png");
    context.ownName = QStringLiteral("<script>alert(1)</script>");
    const QString html = "<img src=\"INFO_MODULEFILEDIR\\..\\secret.txt\">"
                         "<img src=\"" +
                         outside +
                         "\">"
                         "<img src=\"file://" +
                         outside +
                         "\">"
                         "<img src=\"INFO_MODULEFILEDIR\\link.png\">"
                         "<img src=\"INFO_MODULEFILEDIR\\ok.png\" onerror=\"alert(2)\">"
                         "<script>alert(3)</script><a href=\"javascript:alert(4)\">x</a>";
    CQNSQLite::AddHistory(8, 1, "t", html, &db);
    const QList<MhtmlPart> parts = exportParts(8, "p", 0);
    ASSERT_EQ(parts.size(), 2) << "only the picture inside the folder";
    EXPECT_EQ(parts[1].location, "file:///pictures/1.png");
    const QString page = QString::fromUtf8(parts[0].bytes);
    EXPECT_FALSE(page.contains("secret")) << page.toStdString();
    EXPECT_FALSE(page.contains(root.path())) << page.toStdString();
    EXPECT_FALSE(page.contains("link.png"));
    for (const char* script : {"alert(2)", "alert(3)", "alert(4)", "<script>"})
        EXPECT_FALSE(page.contains(script)) << script << " in " << page.toStdString();
    EXPECT_TRUE(page.contains("&lt;script&gt;alert(1)&lt;/script&gt;")) << "the name is text";
    for (const MhtmlPart& p : parts)
        EXPECT_FALSE(p.bytes.contains("do not export"));
}

TEST_F(ExportFixture, TemporaryPageIsOurOwnInTheDataFoldersTemp) {
    // Someone plants the names a predictable scheme would use, pointing at a file of theirs.
    const QString victim = root.filePath("victim.txt");
    writeFile(victim, "untouched");
    QDir().mkpath(data() + "temp");
    const QTime now = QTime::currentTime();
    for (int s = 0; s < 5; ++s) {
        const QTime t = now.addSecs(s);
        QFile::link(victim,
                    data() + QStringLiteral("temp/4-%1.htm").arg(t.hour() * 10000 + t.minute() * 100 + t.second()));
    }
    CQNSQLite::AddHistory(4, 1, "t", "row", &db);
    EXPECT_EQ(ExportHistory(context, 4, "p", target(), 0), 1);
    EXPECT_EQ(readAll(victim), "untouched");
    const QStringList pages = QDir(data() + "temp").entryList({"4-*.htm"}, QDir::Files | QDir::System);
    for (const QString& name : pages)
        EXPECT_TRUE(QFileInfo(data() + "temp/" + name).isSymLink())
            << "only the planted names are left: " << name.toStdString();
    EXPECT_EQ(pages.size(), 5);
}

TEST_F(ExportFixture, TemporaryPageIsPrivateWhileItLivesAndRemovedAfterwards) {
    CQNSQLite::AddHistory(5, 1, "t", "row", &db);
    // A failed conversion is told while the page still exists: look at it then.
    QStringList seen;
    QFile::Permissions permissions;
    context.showError = [&](const QString&) {
        seen = QDir(data() + "temp").entryList({"5-*.htm"}, QDir::Files);
        if (!seen.isEmpty())
            permissions = QFileInfo(data() + "temp/" + seen[0]).permissions();
    };
    const QString blocked = root.filePath("out/blocked.mht");
    writeFile(blocked + "/keep.txt", "old");
    EXPECT_EQ(ExportHistory(context, 5, "p", blocked, 0), 0);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther));
    EXPECT_TRUE(QDir(data() + "temp").entryList({"5-*.htm"}, QDir::Files).isEmpty()) << "removed after a failure";
    EXPECT_EQ(ExportHistory(context, 5, "p", target(), 0), 1);
    EXPECT_TRUE(QDir(data() + "temp").entryList({"5-*.htm"}, QDir::Files).isEmpty()) << "removed after success";
}

TEST_F(ExportFixture, FailedConversionIsShownKeepsTheOldTargetAndReturnsZero) {
    // A target the archive cannot replace: an existing folder with the user's file in it.
    const QString blocked = root.filePath("out/blocked.mht");
    writeFile(blocked + "/keep.txt", "old");
    CQNSQLite::AddHistory(6, 1, "t", "row", &db);
    EXPECT_EQ(ExportHistory(context, 6, "p", blocked, 0), 0);
    ASSERT_EQ(shownErrors.size(), 1);
    EXPECT_TRUE(shownErrors[0].startsWith(QStringLiteral("导出失败:")));
    EXPECT_EQ(readAll(blocked + "/keep.txt"), "old");

    // A good archive is replaced only by a complete new one.
    writeFile(target(), "previous archive");
    EXPECT_EQ(ExportHistory(context, 6, "p", target(), 0), 1);
    QList<MhtmlPart> parts;
    EXPECT_TRUE(ParseMhtml(readAll(target()), parts));
}

TEST(HtmlSanitiser, AllowListTable) {
    const HtmlSanitiserPolicy policy{{}, QStringLiteral("http://oa.example:8080")};
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<div style=\"color:red\" time=\"12\">hi</div>", "<div style=\"color:red\" time=\"12\">hi</div>"},
        {"<b>a</b><i>b</i><u>c</u><br><p>d</p>", "<b>a</b><i>b</i><u>c</u><br><p>d</p>"},
        {"<font color=red size=3 face=\"宋体\" onclick=\"x()\">f</font>",
         "<font color=\"red\" size=\"3\" face=\"宋体\">f</font>"},
        {"<script>alert(1)</script>ok", "ok"},
        {"<SCRIPT src=x></SCRIPT>ok", "ok"},
        {"<a href=\"https://e.org/\">l</a>", "<a href=\"https://e.org/\">l</a>"},
        {"<a href=\"javascript:alert(1)\">l</a>", "<a>l</a>"},
        {"<a href=\"java&#115;cript:alert(1)\">l</a>", "<a>l</a>"},
        {"<a href=\" JaVaScRiPt:x\">l</a>", "<a>l</a>"},
        {"<img src=\"21100\" width=22 height=22>", "<img src=\"21100\" width=\"22\" height=\"22\">"},
        {"<img src=\"http://oa.example:8080/pic/1.png\">", "<img src=\"http://oa.example:8080/pic/1.png\">"},
        {"<img src=\"http://evil.example/track.png\">", ""},
        {"<img src=\"http://oa.example:8080@evil.example/x.png\">", ""},
        {"<img src=x onerror=alert(1)>", ""},
        {"<iframe src=\"http://e\"></iframe>t", "t"},
        {"<div style=\"background:url(http://e/x)\">s</div>", "<div>s</div>"},
        {"<!-- c --><span>s</span>", "<span>s</span>"},
        {"<table><tr><td>cell</td></tr></table>", "cell"},
        {"a > b", "a &gt; b"},
        {"<div title=\"x>y\">z</div>", "<div>z</div>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SanitiseHtml(QString::fromUtf8(c.in), policy), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(EscapeHtml("<a href='x'>&\""), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;");
}

TEST_F(ExportFixture, BuiltInEmoticonsAreEmbeddedFromTheProgram) {
    CQNSQLite::AddHistory(11, 0, "t", "<img src=\"21100\" width=22 height=22><img src=\"21189\">", &db);
    const QList<MhtmlPart> parts = exportParts(11, "p", 0);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1].location, "21100");
    EXPECT_EQ(parts[1].bytes, readAll(EmoticonResourcePath(21100)));
    EXPECT_EQ(parts[2].location, "21189");
    EXPECT_TRUE(parts[1].contentType.startsWith("image/"));
    // Every name of the emoticon table has its picture.
    for (int id = 21100; id < 21190; ++id)
        EXPECT_FALSE(QImage(EmoticonResourcePath(id)).isNull()) << id;
}
