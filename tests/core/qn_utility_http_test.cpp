/*
 * Checks the HTTP and address helpers against a FakeWebServer created inside each test that needs
 * one, so replies, status codes and hangs are scripted by path. Text fetches are judged by the
 * return code, by what is left in the output string and by the decoding that the last argument
 * selects. Picture downloads run through a fixture that gives each test its own server and
 * temporary folder, and both the returned tag and the files on disk are examined. The address
 * tests combine fixed tables with rules that must hold for whatever interfaces the machine has.
 */
#include "core/qn_utility_http.h"
#include "platform/codepage.h"
#include "support/fake_web_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace CQNUtility;
using testsupport::FakeWebServer;

namespace {

TEST(HttpGetText, StatusBodiesAndDecoding) {
    FakeWebServer server;
    server.serve("/gbk", 200,
                 platform::encodeText(QStringLiteral("  组织 text\r\n"), platform::Codepage::GB18030).toStdString());
    server.serve("/utf8", 200, QStringLiteral("地图\t\n").toUtf8().toStdString());
    server.serve("/empty", 200, "");
    server.serve("/missing", 404, "error page");

    // One string goes through all the calls, so their order matters: the 404 must leave
    // "untouched" in place, and the empty 200 reply must then replace it with an empty text and
    // still count as success.
    QString text = QStringLiteral("untouched");
    EXPECT_EQ(HttpGetText(server.url("/missing"), text, false), 0);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(HttpGetText(server.url("/empty"), text, false), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(HttpGetText(server.url("/gbk"), text, false), 1);
    EXPECT_EQ(text, QStringLiteral("  组织 text")); // trailing CR LF gone, leading blanks kept

    // With true as the last argument the body is read as UTF-8; the trailing tab goes along with
    // the newline.
    EXPECT_EQ(HttpGetText(server.url("/utf8"), text, true), 1);
    EXPECT_EQ(text, QStringLiteral("地图"));
}

TEST(HttpGetText, ServerThatNeverAnswersEndsInTime) {
    FakeWebServer server;
    server.hang("/hang");
    QString text = QStringLiteral("untouched");
    // The call runs on its own thread so that the test can put a deadline on it. The lambda writes
    // to text by reference, so text is looked at only after get() has returned.
    auto call = std::async(std::launch::async, [&] { return HttpGetText(server.url("/hang"), text, false); });
    // The request's own 2000 ms time-out ends it well before this deadline.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(text, "untouched");
}

TEST(UrlDecode, Table) {
    // A "%" counts as an escape only when two hex digits follow, so "a%2", "%zz" and a lone "%"
    // come back unchanged. "+" is not turned into a blank. Three escapes can form one character
    // (E4 BD A0), so the bytes have to be joined before they are read as UTF-8.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("%E4%BD%A0"), QStringLiteral("你")},
        {QStringLiteral("a%2"), QStringLiteral("a%2")},
        {QStringLiteral("%zz"), QStringLiteral("%zz")},
        {QStringLiteral("a+b%20c"), QStringLiteral("a+b c")},
        {QStringLiteral("%e4%bd%a0.png"), QStringLiteral("你.png")},
        {QStringLiteral("%"), QStringLiteral("%")},
        {QStringLiteral("中文%21"), QStringLiteral("中文!")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(UrlDecode(in), out) << in.toStdString();
}

class DownloadChatImageTest : public ::testing::Test {
protected:
    FakeWebServer server;
    QTemporaryDir dir;
    // Ends with "/", because file names are appended to it directly.
    QString folder;
    void SetUp() override {
        server.serve("/vantrel/api/down/ID/77", 200, "PNGDATA", "image/png");
        server.serve("/vantrel/api/down/ID/404", 404, "not found page");
        server.serve("/vantrel/api/down/ID/500", 500, "server error");
        folder = dir.filePath("users/5/images") + "/";
        // Only the parent is made. The images folder itself is still missing, so a download that
        // succeeds must create it.
        QDir().mkpath(dir.filePath("users/5"));
    }
    // A folder that does not exist lists as empty too, so isEmpty() holds whether or not a refused
    // download created it.
    QStringList stored() const { return QDir(folder).entryList(QDir::Files); }
    // The settings may name the server with a trailing "/".
    QString download(const QString& token, const QString& into) {
        return DownloadChatImage(token, into, server.baseUrl() + "/");
    }
    QString download(const QString& token) { return download(token, folder); }
};

TEST_F(DownloadChatImageTest, StoresStatus200ReplyUnderPlainName) {
    // The id before the first "|" goes into the request path, the second part is the escaped name,
    // and the third part must not reach the stored name.
    const QString tag = download(QStringLiteral("77|%E5%9B%BE.png|123"));
    EXPECT_EQ(tag, QStringLiteral("<img src=\"%1\"/>").arg(folder + QStringLiteral("图.png")));
    QFile f(folder + QStringLiteral("图.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "PNGDATA");
    EXPECT_EQ(server.countFor("/vantrel/api/down/ID/77"), 1);
}

TEST_F(DownloadChatImageTest, ErrorRepliesAreNeverStored) {
    // Both replies carry a body, so only the status can tell them from a picture.
    EXPECT_EQ(download(QStringLiteral("404|a.png")), QString());
    EXPECT_EQ(download(QStringLiteral("500|b.png")), QString());
    EXPECT_TRUE(stored().isEmpty());
    // No "|": no id and no name, nothing stored.
    EXPECT_EQ(download(QStringLiteral("77")), QString());
    EXPECT_TRUE(stored().isEmpty());
    // Id 77 would be served, so the empty result comes from the empty server address alone.
    EXPECT_EQ(DownloadChatImage(QStringLiteral("77|c.png"), folder, QString()), QString()) << "no server named";
}

TEST_F(DownloadChatImageTest, PictureLargerThanTheCapIsRefusedAndLeavesNoFile) {
    // A peer's token may name any attachment; a picture is not allowed to fill the disk.
    const std::string atCap(size_t(kChatImageMaxBytes), 'i');
    server.serve("/vantrel/api/down/ID/huge", 200, atCap + "x", "image/png");
    server.serve("/vantrel/api/down/ID/full", 200, atCap, "image/png");
    EXPECT_EQ(download(QStringLiteral("huge|big.png")), QString());
    // Hidden files are listed as well, so a partial file under a dot name would be noticed.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(download(QStringLiteral("full|big.png")).isEmpty());
    EXPECT_EQ(QFileInfo(folder + "big.png").size(), kChatImageMaxBytes);
}

TEST_F(DownloadChatImageTest, PeerNamesStayInsideTheFolderAndTheTag) {
    struct Case {
        QString name;     // as the peer sends it, URL-escaped
        QString expected; // the plain name written, empty for none
    };
    // A name is unescaped first and then cut to what follows the last "/" or "\":
    // "..%2F..%2Fevil.png" becomes "../../evil.png" and then "evil.png". Characters that could end
    // the attribute or the tag turn into "_" one for one. If nothing usable remains, as with ".."
    // or "dir/", the download yields no tag.
    const Case cases[] = {
        {QStringLiteral("..%2F..%2Fevil.png"), QStringLiteral("evil.png")},
        {QStringLiteral("../../evil2.png"), QStringLiteral("evil2.png")},
        {QStringLiteral("%2Fetc%2Fabs.png"), QStringLiteral("abs.png")},
        {QStringLiteral("..%5C..%5Cwin.png"), QStringLiteral("win.png")},
        {QStringLiteral("q%22%3E%3Cscript%3E.png"), QStringLiteral("q___script_.png")},
        {QStringLiteral("it's.png"), QStringLiteral("it's.png")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("dir%2F"), QString()},
    };
    for (const Case& c : cases) {
        const QString tag = download("77|" + c.name);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(tag, QString()) << c.name.toStdString();
            continue;
        }
        EXPECT_TRUE(QFile::exists(folder + c.expected)) << c.name.toStdString();
        EXPECT_EQ(tag, QStringLiteral("<img src=\"%1\"/>").arg((folder + c.expected).toHtmlEscaped()));
        // Exactly one tag with one quoted attribute: a quote or bracket from the name would raise
        // these counts.
        EXPECT_EQ(tag.count(QLatin1Char('"')), 2) << tag.toStdString();
        EXPECT_EQ(tag.count(QLatin1Char('<')), 1) << tag.toStdString();
        EXPECT_EQ(tag.count(QLatin1Char('>')), 1) << tag.toStdString();
    }
    // Nothing landed outside the image folder.
    EXPECT_EQ(QDir(dir.filePath("users/5")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(DownloadChatImageTest, FolderWithMarkupIsEscapedInTheTag) {
    const QString odd = dir.filePath("a\"b&c") + "/";
    const QString tag = download(QStringLiteral("77|x.png"), odd);
    EXPECT_EQ(tag, QStringLiteral("<img src=\"%1\"/>").arg((odd + "x.png").toHtmlEscaped()));
    EXPECT_TRUE(tag.contains(QStringLiteral("a&quot;b&amp;c")));
}

TEST(LocalAddresses, ChoiceTable) {
    const QList<LocalAddress> twoAdapters = {{QStringLiteral("192.168.1.5"), false},
                                             {QStringLiteral("10.0.0.7"), true}};
    EXPECT_EQ(ChooseLocalIp(twoAdapters, 1), "10.0.0.7");
    EXPECT_EQ(ChooseLocalIp(twoAdapters, 0), "192.168.1.5,10.0.0.7");
    const QList<LocalAddress> noEthernet = {{QStringLiteral("192.168.1.5"), false},
                                            {QStringLiteral("172.17.0.1"), false}};
    EXPECT_EQ(ChooseLocalIp(noEthernet, 1), "172.17.0.1");
    EXPECT_EQ(ChooseLocalIp({}, 0), QString());
    EXPECT_EQ(ChooseLocalIp({}, 1), QString());
}

TEST(LocalAddresses, ComeFromInterfacesNotTheHostName) {
    // Debian maps the host name to 127.0.1.1; the interfaces know the real addresses.
    for (const LocalAddress& a : LocalAddresses()) {
        // Loopback and IPv6 addresses must be left out. On a machine without a network the loop
        // has nothing to check and passes.
        EXPECT_FALSE(a.ip.startsWith(QStringLiteral("127."))) << a.ip.toStdString();
        EXPECT_FALSE(a.ip.contains(QLatin1Char(':')));
    }
    const QStringList all = GetLocalIpList(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& ip : all)
        EXPECT_FALSE(ip.startsWith(QStringLiteral("127.")));
    // Without any address the single choice is an empty text that the list cannot contain, hence
    // the guard.
    if (!all.isEmpty()) {
        EXPECT_TRUE(all.contains(GetLocalIpList(1)));
    }
    for (const QString& ip : GetAdapterIpList().split(QLatin1Char(','), Qt::SkipEmptyParts))
        EXPECT_TRUE(all.contains(ip));
}

TEST(LocalAddresses, LookupIpCityReadsBetweenBrackets) {
    FakeWebServer server;
    server.serve("/ip", 200, platform::toAnsi(QStringLiteral("您的IP是：[203.0.113.9] 来自：某地")).toStdString());
    server.serve("/none", 200, "no brackets");
    EXPECT_EQ(LookupIpCity(QString()), QString()); // nothing configured
    EXPECT_EQ(LookupIpCity(server.url("/ip")), "203.0.113.9");
    EXPECT_EQ(LookupIpCity(server.url("/none")), QString());
}

} // namespace
