// The developer tool fake_oa_server as a developer starts it: it writes its addresses into the
// program folder's settings (and knows them again later), serves the demo site, signs the demo
// accounts in and relays between them what a real server relays, and logs a line per request and
// datagram without the password. Clients are fake sockets speaking the client's packet classes.

#include "core/app_messages.h"
#include "core/xml_document.h"
#include "core/zip_archive.h"
#include "directory/cache_thread.h"
#include "directory/directory_search.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "portal/oa_sms.h"
#include "tests/portal/portal_fixture.h"
#include "core/qn_utility_folders.h"
#include "core/setup_data.h"
#include "portal/vantrel_view.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>

using testsupport::waitUntil;

namespace {

// These uids and the group id are what the tests expect the tool to have built in. Cookies, log
// patterns and JSON below repeat them as literals (demo_uid=1000, "1001", data-group 501), so
// changing a constant here is not enough.
constexpr uint32_t kDemo = 1000, kZhang = 1001, kLi = 1002, kGroup = 501;

// Resolved from the folder of the test executable, not the working directory, so the tests can be
// run from anywhere as long as the build puts the tool into the sibling folder bin.
QString toolPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/fake_oa_server");
}

// A file that cannot be opened reads as empty, so code that polls the log simply finds no match
// until the tool has created it.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tool started with the given arguments and a log of its own; ended with the test.
class Tool {
public:
    // Blocks until the tool reports that it is ready, has ended, or 30 seconds are over. It
    // asserts nothing itself: on failure udpPort stays 0, and the tests check ready() and print
    // out.
    explicit Tool(QStringList args = {}) {
        m_log = m_dir.filePath(QStringLiteral("fake.log"));
        m_process.setProgram(toolPath());
        // args is a copy, so appending the log option does not change the caller's list.
        m_process.setArguments(args << QStringLiteral("--log") << m_log);
        m_process.start();
        if (!m_process.waitForStarted(20000))
            return;
        waitUntil(
            [&] {
                // Reading empties the process's buffer, so the pieces are added to out; a "ready"
                // split over two reads is still found.
                out += m_process.readAllStandardOutput();
                // A tool that ends during its start stops the wait at once instead of using up the
                // whole timeout.
                return out.contains("ready") || m_process.state() == QProcess::NotRunning;
            },
            30000);
        const auto web = QRegularExpression(QStringLiteral("OA web server: +(http://127\\.0\\.0\\.1:(\\d+))"))
                             .match(QString::fromUtf8(out));
        const auto udp = QRegularExpression(QStringLiteral("messaging server: 127\\.0\\.0\\.1:(\\d+)"))
                             .match(QString::fromUtf8(out));
        // All three values are set together or not at all, which is why ready() can judge by
        // udpPort alone.
        if (web.hasMatch() && udp.hasMatch()) {
            url = web.captured(1);
            webPort = web.captured(2).toInt();
            udpPort = quint16(udp.captured(1).toInt());
        }
    }
    ~Tool() {
        // Asks the tool to end and kills it after 20 seconds, so a hanging tool does not outlive
        // its test. After stop() there is no process left and these calls have nothing to act on.
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
    }
    bool ready() const { return udpPort != 0; }
    QByteArray log() const { return readFile(m_log); }
    // Rereads the whole log at every poll, because the tool writes it while the test goes on. The
    // pattern is a regular expression, so literal parentheses need escaping, and a line from
    // earlier in the test matches too: use a serial or uid that tells the lines apart.
    bool logged(const QString& pattern, int timeoutMs = 20000) const {
        return waitUntil([&] { return QRegularExpression(pattern).match(QString::fromUtf8(log())).hasMatch(); },
                         timeoutMs);
    }
    // Ends it as Ctrl+C would; true when it ended by itself.
    bool stop() {
        // Once this has returned true the log is complete, so a check that something is absent
        // from it covers the whole run.
        m_process.terminate();
        return m_process.waitForFinished(20000);
    }

    // Holds what the tool printed up to its ready line; nothing is added after the constructor.
    QByteArray out;
    QString url;
    int webPort = 0;
    quint16 udpPort = 0;

private:
    // Declared before m_process so that it is destroyed after it: the process is gone before the
    // folder with its log is removed.
    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
};

class FakeOaServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so a build without the tool reports skipped
        // tests rather than failed ones.
        if (!QFile::exists(toolPath()))
            GTEST_SKIP() << "fake_oa_server is not built";
    }
    Tool& start(QStringList args = {}) {
        // The fixture owns the tool, so it outlives the clients and views that are locals of the
        // test body. Tests that need the tool to end earlier, or before a folder of theirs goes,
        // make a local Tool instead.
        m_tool = std::make_unique<Tool>(std::move(args));
        return *m_tool;
    }

private:
    std::unique_ptr<Tool> m_tool;
};

// Parses a datagram into the given packet class. A failed read marks the test as failed but does
// not stop it, and the pack is returned as far as it was filled.
template <class Pack> Pack readPack(const QByteArray& bytes) {
    Pack pack;
    EXPECT_EQ(pack.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size())), 1);
    return pack;
}

int16_t typeOf(const QByteArray& bytes) {
    // The type is the first two bytes, low byte first: 15 00 in hex is 21. The casts to uint8_t
    // keep a byte from 0x80 up from being sign-extended and filling the high bits. Anything
    // shorter than two bytes gives -1.
    return bytes.size() < 2 ? -1 : int16_t(uint8_t(bytes[0]) | (uint8_t(bytes[1]) << 8));
}

// A client's session socket: what it receives waits in an inbox, in arrival order.
class FakeClient {
public:
    // The order number stays with a datagram after it has left the inbox, so tests can compare
    // arrival times of datagrams they took out in another order.
    struct Arrived {
        int order;
        QByteArray bytes;
    };

    // Port 0 lets the system choose a free port. Every FakeClient thus has a port of its own, by
    // which the tests tell a user's session socket from other sockets.
    explicit FakeClient(quint16 server) : m_server(server) { m_socket.bind(QHostAddress::LocalHost, 0); }

    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray& bytes) { m_socket.writeDatagram(bytes, QHostAddress::LocalHost, m_server); }

    // The uid the server's reply gives, 0 when refused or unanswered.
    uint32_t signIn(const QString& user, const QString& password) {
        CPackLogin login;
        login.SetUserName(user);
        login.SetPassword(password);
        login.SetVersion(2015.1209);
        send(login.Serialize());
        // Takes the oldest login reply in the inbox. Each call removes the reply it waited for, so
        // a second sign-in from the same socket reads its own answer.
        const std::optional<Arrived> reply = take(PT_LOGIN_REPLY);
        if (!reply)
            return 0;
        // Recorded before the result is looked at, so a refusal moves it as well, and a later
        // sign-in overwrites it.
        signedInAt = reply->order;
        const CPackLoginReply r = readPack<CPackLoginReply>(reply->bytes);
        return r.GetResult() == 1 ? r.GetUid() : 0;
    }

    // Takes the first datagram of the type that matches, waiting for it until the deadline.
    std::optional<Arrived> take(int16_t type, const std::function<bool(const QByteArray&)>& match = {},
                                int timeoutMs = 20000) {
        std::optional<Arrived> found;
        // Each pass first collects what has arrived and then searches from the oldest. Datagrams
        // that do not match stay in the inbox, so a test may take them in any order. A timeout of
        // 0 is for looking without waiting.
        waitUntil(
            [&] {
                drain();
                for (qsizetype i = 0; i < inbox.size(); ++i) {
                    // The type is compared first, so a matcher parses just datagrams of the kind
                    // it was written for. Without a matcher the first of the type is taken.
                    if (typeOf(inbox[i].bytes) == type && (!match || match(inbox[i].bytes))) {
                        found = inbox.takeAt(i);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Counts what has arrived by now and does not wait, so a count of 0 says something only after
    // a later event was waited for. Unlike in take, the matcher must not be empty: calling an
    // empty std::function throws.
    int count(int16_t type, const std::function<bool(const QByteArray&)>& match) {
        drain();
        return int(std::count_if(inbox.begin(), inbox.end(),
                                 [&](const Arrived& a) { return typeOf(a.bytes) == type && match(a.bytes); }));
    }
    void acknowledge(const QByteArray& text) {
        // The acknowledgement is a bare header whose value repeats the text's serial, which is how
        // the server knows the text it stands for.
        CPackBase ack;
        ack.SetType(PT_ACK);
        ack.SetValue(readPack<CPackText>(text).GetValue());
        send(ack.Serialize());
    }

    // Datagrams that take has not removed, oldest first.
    QList<Arrived> inbox;
    // Order number of the latest login reply; -1, below any real order, until one has come.
    int signedInAt = -1;

private:
    // Moves everything pending on the socket into the inbox and numbers it on the way. Both take
    // and count start with it, so the inbox is up to date when they search.
    void drain() {
        while (m_socket.hasPendingDatagrams())
            inbox.append({m_next++, m_socket.receiveDatagram().data()});
    }

    QUdpSocket m_socket;
    quint16 m_server;
    // Goes up with every datagram received and never back, also when datagrams are taken out of
    // the inbox.
    int m_next = 0;
};

// The serial comes before the two uids here but after them in the fixture's function. All three
// are plain numbers, so a mix-up would compile.
QByteArray text(int16_t type, uint32_t serial, uint32_t from, uint32_t to, const QString& body) {
    return testsupport::ConversationFixture::text(type, from, to, serial, body);
}

// A page request as the client sends it.
QByteArray listRequest(int16_t type, uint32_t uid, uint32_t start) {
    // The same packet class serves for every kind of page request; only the type differs. A start
    // of 0 asks from the beginning, and later requests pass the last entry's number plus 1.
    CPackApplyList ask;
    ask.SetType(uint16_t(type));
    ask.SetValue(uid);
    ask.SetStart(start);
    return ask.Serialize();
}

// A matcher for a text-carrying datagram with this header value.
std::function<bool(const QByteArray&)> serialIs(uint32_t serial) {
    // Reads the common header only, so the same matcher works for texts and for acknowledgements,
    // which carry the serial in the same place.
    return [serial](const QByteArray& b) { return readPack<CPackBase>(b).GetValue() == serial; };
}

std::function<bool(const QByteArray&)> stateIs(uint32_t uid, uint32_t state) {
    // The tests use state 1 for a user who signed in and 0 for one who signed out. Both fields
    // must match, so pushes about other users stay in the inbox.
    return [uid, state](const QByteArray& b) {
        const CPackState s = readPack<CPackState>(b);
        return s.GetUid() == uid && s.GetState() == state;
    };
}

// org.xml as the client unpacks it from the tool's org.zip, into the folder.
bool fetchOrgXml(int webPort, const QString& folder) {
    httplib::Client http("127.0.0.1", webPort);
    // The result is null when no answer came at all, so it is tested before the status is read.
    const auto zip = http.Get("/vantrel/api/org/MD5/");
    if (!zip || zip->status != 200)
        return false;
    // The folder is joined without a separator, so callers must pass it with a trailing slash.
    const QString path = folder + QStringLiteral("org.zip");
    testsupport::TempProgramFolder::writeFile(path, QByteArray::fromStdString(zip->body));
    ZipArchiveHandle* archive = OpenZipArchive(path, nullptr);
    if (!archive)
        return false;
    // Must come before the extraction, which is given just the bare name org.xml; the base folder
    // decides where the file lands.
    SetZipArchiveBaseFolder(archive, folder);
    // Takes the first entry of the archive. The result is kept rather than returned here so that
    // the archive is closed on failure as well.
    const int result = ExtractZipArchiveItem(archive, 0, QStringLiteral("org.xml"));
    CloseZipArchive(archive);
    return result == ZR_OK;
}

TEST_F(FakeOaServer, SignsTheDemoAccountInAndLogsWithoutThePassword) {
    testsupport::TempProgramFolder folder;
    // A local tool declared after the folder ends before the folder is removed.
    Tool tool({QStringLiteral("--program-folder"), folder.programFolder()});
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    EXPECT_TRUE(tool.out.contains("demo     / demo123"));

    CSetupData setup;
    // Read while the tool is still running: the settings must be in place by the time it says it
    // is ready, since a client may be started from then on.
    setup.Load(folder.programFolder() + QStringLiteral("VantrelSetupFile.QN"));
    EXPECT_EQ(setup.m_oaServer, tool.url);
    EXPECT_EQ(setup.m_imServer, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(setup.m_serverPort, tool.udpPort);

    httplib::Client http("127.0.0.1", tool.webPort);
    const auto ini = http.Get("/vantrel/api/update/FILE_NAME/update.ini");
    ASSERT_TRUE(ini);
    EXPECT_NE(ini->body.find("VERSION=2015.12.09"), std::string::npos);
    const auto login = http.Get("/vantrel/default/login");
    ASSERT_TRUE(login);
    EXPECT_NE(login->body.find("function AutoLogin"), std::string::npos);
    const auto signin = http.Post("/vantrel/default/signin", "u=demo&p=demo123", "application/x-www-form-urlencoded");
    ASSERT_TRUE(signin);
    // httplib does not follow redirects unless told to, so the 302 of the sign-in form itself is
    // seen here and not the page it leads to.
    EXPECT_EQ(signin->status, 302);
    // The web side knows the user by this cookie, which the tests write by hand instead of
    // carrying it over from the form's answer.
    const auto portal = http.Get("/vantrel/default/portal", {{"Cookie", "demo_uid=1000"}});
    ASSERT_TRUE(portal);
    for (const char* part : {"'INIT'", "'NAME'", "'GET_ONLINE_TREE'", "'SEND_MSG'", "'OPEN_NOC'", "show_module"})
        EXPECT_NE(portal->body.find(part), std::string::npos) << part;
    const auto org = http.Get("/vantrel/api/org/MD5/");
    ASSERT_TRUE(org);
    EXPECT_EQ(org->get_header_value("Content-Type"), "application/zip");

    FakeClient client(tool.udpPort);
    EXPECT_EQ(client.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    // Refused on the socket that is already signed in. The online list below still holds 1000, so
    // a failed attempt does not end the existing session.
    EXPECT_EQ(client.signIn(QStringLiteral("demo"), QStringLiteral("wrong")), 0u);
    const auto online = http.Get("/vantrel/api/online");
    ASSERT_TRUE(online);
    EXPECT_EQ(online->body, "[1000]");

    // The tool is ended first so that the search for the password below covers every line it
    // wrote.
    ASSERT_TRUE(tool.stop());
    const QByteArray lines = tool.log();
    for (const char* part : {"http GET /vantrel/default/login -> 200", "http POST /vantrel/default/signin -> 302",
                             "oa login accepted: demo (1000)", "login accepted: demo (1000)", "login refused"})
        EXPECT_TRUE(lines.contains(part)) << part << "\n" << lines.toStdString();
    // The passwords went to the fakes in the form and the login datagram: no log line holds one.
    EXPECT_FALSE(lines.contains("demo123"));
}

// A later start knows the settings it wrote (and only those) and writes them again; a second
// program folder is pointed at the servers the first one names.
TEST_F(FakeOaServer, KnowsTheSettingsItWroteFromOnesThatNameOtherServers) {
    // Runs the tool to its end and gives its exit code. A crash gives -1, which none of the
    // expected codes 0 and 1 can be mistaken for.
    const auto run = [](const QStringList& args) {
        QProcess p;
        p.start(toolPath(), args);
        p.waitForFinished(20000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    testsupport::TempProgramFolder folder;
    const QString first = folder.programFolder();
    const QString second = folder.root() + QStringLiteral("/second/");
    QDir().mkpath(second);
    const QString settings = first + QStringLiteral("VantrelSetupFile.QN");

    // Exit code 0 means the tool may write its settings here, because there are none or they are
    // its own; 1 means they belong to someone else.
    EXPECT_EQ(run({QStringLiteral("--check-settings"), first}), 0) << "no settings yet";
    // With no settings in the first folder there are no servers to copy, so this command fails
    // where the check above succeeds.
    EXPECT_EQ(run({QStringLiteral("--copy-servers"), first, QStringLiteral("--program-folder"), second}), 1);
    QString written;
    {
        // The scope ends the tool, so everything after it works on the settings left behind, as a
        // later start finds them. The address is kept for comparison.
        Tool tool({QStringLiteral("--program-folder"), first});
        ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
        written = tool.url;
    }
    EXPECT_EQ(run({QStringLiteral("--check-settings"), first}), 0) << "the demo's own settings";
    // The client saves its settings as it goes: what it keeps beside the servers does not matter.
    CSetupData setup;
    // Loaded, changed and saved again, so the servers stay exactly as the tool wrote them while
    // other fields differ.
    ASSERT_EQ(setup.Load(settings), 1);
    setup.m_userName = QStringLiteral("zhang");
    setup.m_closeAction = 1;
    ASSERT_EQ(setup.Save(settings), 1);
    EXPECT_EQ(run({QStringLiteral("--check-settings"), first}), 0);

    ASSERT_EQ(run({QStringLiteral("--copy-servers"), first, QStringLiteral("--program-folder"), second}), 0);
    CSetupData copied;
    ASSERT_EQ(copied.Load(second + QStringLiteral("VantrelSetupFile.QN")), 1);
    EXPECT_EQ(copied.m_oaServer, written);
    EXPECT_EQ(copied.m_serverPort, setup.m_serverPort);
    // The source holds the user name zhang by now, so an empty name shows that the file was not
    // copied as a whole.
    EXPECT_TRUE(copied.m_userName.isEmpty()) << "only the servers are taken over";

    // A real server chosen in the settings: left alone.
    setup.m_oaServer = QStringLiteral("http://oa.example.com");
    ASSERT_EQ(setup.Save(settings), 1);
    EXPECT_EQ(run({QStringLiteral("--check-settings"), first}), 1);
    EXPECT_EQ(run({QStringLiteral("--copy-servers"), first, QStringLiteral("--program-folder"), second}), 1);
    // A settings file without the tool's marker was never the demo's.
    QFile::remove(first + QStringLiteral("VantrelSetupFile.QN.demo"));
    // The tool's own address is put back so that the missing marker is the one thing left to
    // refuse for. With the foreign address still in place the check would fail anyway and show
    // nothing.
    setup.m_oaServer = written;
    ASSERT_EQ(setup.Save(settings), 1);
    EXPECT_EQ(run({QStringLiteral("--check-settings"), first}), 1);
}

// The settings the tool writes, into its own program folder and into a second one, leave the
// received-files folder to the client that loads them: another user's home, not the tool's.
TEST_F(FakeOaServer, SettingsItWritesLeaveTheReceivedFilesFolderToTheHomeOfTheClient) {
    testsupport::TempProgramFolder folder;
    const QString first = folder.programFolder();
    const QString second = folder.root() + QStringLiteral("/second/");
    QDir().mkpath(second);
    {
        // Ends the tool before the home folder is changed below, so both settings files are
        // written under the tool's own home.
        Tool tool({QStringLiteral("--program-folder"), first});
        ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    }
    QProcess copy;
    copy.start(toolPath(), {QStringLiteral("--copy-servers"), first, QStringLiteral("--program-folder"), second});
    ASSERT_TRUE(copy.waitForFinished(20000));
    ASSERT_EQ(copy.exitCode(), 0);

    const QByteArray toolHome = qgetenv("HOME");
    const QString clientHome = folder.root() + QStringLiteral("/client-home");
    // HOME is changed for the whole test process. Child processes inherit the environment when
    // they start, so this has to wait until the copying tool is done.
    qputenv("HOME", clientHome.toUtf8());
    for (const QString& written : {first, second}) {
        CSetupData setup;
        ASSERT_EQ(setup.Load(written + QStringLiteral("VantrelSetupFile.QN")), 1) << written.toStdString();
        // The first check compares with the client's own idea of the folder; the second makes sure
        // that idea follows the new home, as two equal but stale paths would pass the first alone.
        EXPECT_EQ(setup.m_fileFolder, CQNUtility::GetDocumentsFolder()) << written.toStdString();
        EXPECT_TRUE(setup.m_fileFolder.startsWith(clientHome + QLatin1Char('/'))) << setup.m_fileFolder.toStdString();
    }
    qputenv("HOME", toolHome);
}

// One row of the relay table. The functions get the uids as arguments and build or check packets;
// the sending, waiting and acknowledging is done by the loop after the table.
struct RelayCase {
    const char* name;
    // What A sends to B; a and b are their uids.
    std::function<QByteArray(uint32_t a, uint32_t b)> sent;
    // Often not the type that was sent: PT_TEXT arrives as PT_TEXT_IN, and PT_GROUP_NOTICE as
    // PT_DISCUSS_TEXT.
    int16_t deliveredType;
    // Picks B's copy out of what B received.
    std::function<bool(const QByteArray&)> isCopy;
    // Checks B's copy against what A sent.
    std::function<void(const QByteArray& copy, const QByteArray& sent, uint32_t a, uint32_t b)> check;
    // The header value of the server's acknowledgement to A, or 0 for none.
    uint32_t ackedSerial;
};

// Compares the raw text bytes rather than decoded text, so a change of encoding on the way would
// show. The uids are left to the caller.
void expectSameText(const QByteArray& copy, const QByteArray& sent) {
    const CPackText c = readPack<CPackText>(copy), s = readPack<CPackText>(sent);
    EXPECT_EQ(c.GetTextBytes(), s.GetTextBytes());
    EXPECT_EQ(c.GetFontName(), s.GetFontName());
    EXPECT_EQ(c.GetColor(), s.GetColor());
    EXPECT_EQ(c.GetValue(), s.GetValue());
}

TEST_F(FakeOaServer, RelaysWhatOneSignedInClientSendsToTheOther) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    FakeClient a(tool.udpPort), b(tool.udpPort);
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);

    // The rows run in order against one server and the same two sessions. The texts that are
    // picked by serial use 7, 8 and 9, so a leftover of one row cannot be taken for the copy of
    // another.
    const RelayCase cases[] = {
        {"text, delivered as incoming text with the sender's serial",
         [](uint32_t a, uint32_t b) { return text(PT_TEXT, 7, a, b, QStringLiteral("你好 hello")); }, PT_TEXT_IN,
         serialIs(7),
         [](const QByteArray& copy, const QByteArray& sent, uint32_t a, uint32_t b) {
             // The same bytes but for the type.
             EXPECT_EQ(copy.mid(2), sent.mid(2));
             // placeholder
             const CPackText t = readPack<CPackText>(copy);
             EXPECT_EQ(t.GetFromUid(), a);
             EXPECT_EQ(t.GetToUid(), b);
             EXPECT_EQ(t.GetText(), QStringLiteral("你好 hello"));
         },
         7},
        {"text claiming another sender, delivered as the signed-in sender's",
         [](uint32_t, uint32_t b) { return text(PT_TEXT, 8, kLi, b, QStringLiteral("spoof")); }, PT_TEXT_IN,
         serialIs(8),
         [](const QByteArray& copy, const QByteArray&, uint32_t a, uint32_t) {
             // The packet named kLi as its sender; the receiver must see the uid of the session it
             // came from.
             EXPECT_EQ(readPack<CPackText>(copy).GetFromUid(), a);
         },
         8},
        {"mass message, delivered to each receiver as a text to it",
         [](uint32_t a, uint32_t b) {
             CPackFanout f;
             f.SetValue(9);
             f.SetFromUid(a);
             f.SetText(QStringLiteral("通知：下午开会"));
             f.AddRecipient(b);
             // This second receiver is not signed in, so the copy for B must not depend on
             // everyone being reachable.
             f.AddRecipient(kLi);
             return f.Serialize();
         },
         PT_TEXT_IN, serialIs(9),
         [](const QByteArray& copy, const QByteArray& sent, uint32_t a, uint32_t b) {
             const CPackText t = readPack<CPackText>(copy);
             EXPECT_EQ(t.GetFromUid(), a);
             EXPECT_EQ(t.GetToUid(), b);
             // The sent mass message is read here as a plain text packet: it starts with the same
             // layout and the receiver list follows. GetLength then gives the size of the text
             // part, which is all that a receiver gets.
             EXPECT_EQ(t.GetTextBytes(), readPack<CPackText>(sent).GetTextBytes());
             EXPECT_EQ(copy.size(), readPack<CPackText>(sent).GetLength()) << "the text part only";
         },
         9},
        {"shake",
         [](uint32_t a, uint32_t b) {
             CPackMessage m;
             m.SetFromUid(a);
             m.SetToUid(b);
             return m.Serialize();
         },
         PT_SHAKE_NOTIFY,
         {},
         [](const QByteArray& copy, const QByteArray&, uint32_t a, uint32_t b) {
             const CPackMessage m = readPack<CPackMessage>(copy);
             EXPECT_EQ(m.GetFromUid(), a);
             EXPECT_EQ(m.GetToUid(), b);
         },
         0},
        {"automatic reply",
         [](uint32_t a, uint32_t b) { return text(PT_AUTO_REPLY, 1, a, b, QStringLiteral("[自动回复]")); },
         PT_AUTO_REPLY,
         {},
         [](const QByteArray& copy, const QByteArray& sent, uint32_t, uint32_t) { expectSameText(copy, sent); },
         0},
        {"group notice, to the group's other members",
         [](uint32_t a, uint32_t) { return text(PT_GROUP_TEXT, 1, a, kGroup, QString()); },
         PT_GROUP_TEXT,
         {},
         [](const QByteArray& copy, const QByteArray&, uint32_t a, uint32_t) {
             const CPackText t = readPack<CPackText>(copy);
             EXPECT_EQ(t.GetFromUid(), a);
             // The target stays the group's id. A mass message differs: there each copy is
             // addressed to its receiver.
             EXPECT_EQ(t.GetToUid(), kGroup);
         },
         0},
        {"discussion notice", [](uint32_t a, uint32_t) { return text(PT_DISCUSS_TEXT, 1, a, 9001, QString()); },
         PT_DISCUSS_TEXT, [](const QByteArray& b) { return readPack<CPackText>(b).GetStyle() != 700; },
         [](const QByteArray& copy, const QByteArray&, uint32_t a, uint32_t) {
             const CPackText t = readPack<CPackText>(copy);
             EXPECT_EQ(t.GetFromUid(), a);
             EXPECT_EQ(t.GetToUid(), 9001u);
         },
         0},
        {"changed discussion groups, as a discussion notice of style 700",
         [](uint32_t a, uint32_t) { return text(PT_GROUP_NOTICE, 1, a, 9002, QString()); }, PT_DISCUSS_TEXT,
         [](const QByteArray& b) { return readPack<CPackText>(b).GetStyle() == 700; },
         [](const QByteArray& copy, const QByteArray&, uint32_t, uint32_t) {
             // Both discussion rows arrive with the same type, so their matchers part them by
             // style 700, and the targets 9001 and 9002 differ so that a mix-up shows.
             EXPECT_EQ(readPack<CPackText>(copy).GetToUid(), 9002u);
         },
         0},
        {"signature",
         [](uint32_t a, uint32_t) {
             CPackSign s;
             s.SetUid(a);
             s.SetSign(QStringLiteral("出差中"));
             return s.Serialize();
         },
         PT_SIGN,
         {},
         [](const QByteArray& copy, const QByteArray&, uint32_t a, uint32_t) {
             const CPackSign s = readPack<CPackSign>(copy);
             EXPECT_EQ(s.GetUid(), a);
             EXPECT_EQ(s.GetSign(), QStringLiteral("出差中"));
         },
         0},
    };
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray sent = c.sent(kDemo, kZhang);
        a.send(sent);
        const auto copy = b.take(c.deliveredType, c.isCopy);
        // Stops the whole test, not just this row, because the copy is dereferenced next.
        ASSERT_TRUE(copy) << tool.log().toStdString();
        c.check(copy->bytes, sent, kDemo, kZhang);
        if (c.deliveredType == PT_TEXT_IN)
            b.acknowledge(copy->bytes);
        if (c.ackedSerial) {
            // The server's acknowledgement goes to A and is separate from B's to the server. Rows
            // with serial 0 skip the wait, since nothing is expected.
            EXPECT_TRUE(a.take(PT_ACK, serialIs(c.ackedSerial)));
        }
    }
    // Nothing came back to the sender but its acknowledgements.
    EXPECT_EQ(a.count(PT_TEXT_IN, [](const QByteArray&) { return true; }), 0);
    // The sender is itself a member of group 501, so this shows that the group notice leaves out
    // the one who sent it.
    EXPECT_EQ(a.count(PT_GROUP_TEXT, [](const QByteArray&) { return true; }), 0);
    // The new signature is the one the user card shows.
    httplib::Client http("127.0.0.1", tool.webPort);
    // The signature was sent by the last row of the table, so this has to come after the loop.
    const auto card = http.Get("/vantrel/api/usercard/UID/1000,1001");
    ASSERT_TRUE(card);
    // The card is GB18030 and must be decoded before it can be compared with a Qt string.
    EXPECT_TRUE(QString(QStringDecoder("GB18030").decode(QByteArray::fromStdString(card->body)))
                    .contains(QStringLiteral("出差中")));
}

TEST_F(FakeOaServer, TextsToAnOfflineUserArriveAfterItsSignInUntilAcknowledged) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    FakeClient a(tool.udpPort);
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    a.send(text(PT_TEXT, 21, kDemo, kLi, QStringLiteral("离线消息 1")));
    a.send(text(PT_TEXT, 22, kDemo, kLi, QStringLiteral("offline 2")));
    // Li has not signed in yet, so the acknowledgement tells the sender that the server has the
    // text, not that the receiver does.
    ASSERT_TRUE(a.take(PT_ACK, serialIs(21)));
    ASSERT_TRUE(a.take(PT_ACK, serialIs(22)));
    EXPECT_TRUE(tool.logged(QStringLiteral("text 1000 -> 1002 \\(serial 22\\) kept until the receiver signs in")));

    FakeClient li(tool.udpPort);
    ASSERT_EQ(li.signIn(QStringLiteral("li"), QStringLiteral("li123")), kLi);
    // Taken by serial, which says nothing about their order; that is checked through the order
    // numbers. With the login reply as 0, the texts might be 1 and 2.
    const auto first = li.take(PT_TEXT_IN, serialIs(21));
    const auto second = li.take(PT_TEXT_IN, serialIs(22));
    ASSERT_TRUE(first && second);
    // After the login reply (the client knows who it is by then), in the order they were sent.
    EXPECT_GT(first->order, li.signedInAt);
    EXPECT_GT(second->order, first->order);
    EXPECT_EQ(readPack<CPackText>(first->bytes).GetText(), QStringLiteral("离线消息 1"));

    // Unacknowledged, a text comes again; acknowledged, it stops.
    li.acknowledge(first->bytes);
    // The first copy of 22 has already left the inbox, so a match here has to be a further copy
    // from the server.
    ASSERT_TRUE(li.take(PT_TEXT_IN, serialIs(22))) << "sent again while unacknowledged";
    li.acknowledge(second->bytes);
    // Waits until the server has handled the acknowledgement, so that the sign-in below cannot
    // overtake it and bring the text once more.
    EXPECT_TRUE(tool.logged(QStringLiteral("text acknowledged by 1002 \\(serial 22\\)")));
    // A text sent after the acknowledgement comes next: the acknowledged ones come no more,
    // neither again nor at the next sign-in.
    ASSERT_EQ(li.signIn(QStringLiteral("li"), QStringLiteral("li123")), kLi);
    a.send(text(PT_TEXT, 23, kDemo, kLi, QStringLiteral("later")));
    const auto later = li.take(PT_TEXT_IN, serialIs(23));
    ASSERT_TRUE(later);
    // Repeats from before the acknowledgements may still lie in the inbox. They are allowed as
    // long as they came before serial 23; an older text after it would mean that the server still
    // held it.
    for (const FakeClient::Arrived& old : li.inbox) {
        if (typeOf(old.bytes) == PT_TEXT_IN) {
            EXPECT_LT(old.order, later->order) << "serial " << readPack<CPackText>(old.bytes).GetValue();
        }
    }
}

// Used for keep-alives and logouts, which need a type and a uid; the state field is not set.
QByteArray statePacket(int16_t type, uint32_t uid) {
    CPackState s;
    s.SetType(uint16_t(type));
    s.SetUid(uid);
    return s.Serialize();
}

TEST_F(FakeOaServer, PushesSignInsAndSignOutsToTheOthers) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    // The third socket never signs in; it stands for a second port of the same client.
    FakeClient a(tool.udpPort), b(tool.udpPort), pagingThread(tool.udpPort);
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    EXPECT_TRUE(a.take(PT_USER_STATE, stateIs(kZhang, 1)));

    // A signed-in user is told who is online: its online-user pages, ended when asked past them.
    b.send(listRequest(PT_GET_ONLINE_USERS, kZhang, 0));
    const auto page = b.take(PT_ONLINE_USERS);
    ASSERT_TRUE(page);
    CPackActiveUserList online = readPack<CPackActiveUserList>(page->bytes);
    // The asking user is in the list too.
    EXPECT_EQ(online.GetUids(), (QList<uint32_t>{kDemo, kZhang}));
    // The cursor plus 1 lies past the last entry, and the answer is then a packet type of its own
    // instead of an empty page.
    b.send(listRequest(PT_GET_ONLINE_USERS, 1, online.GetCursor() + 1));
    EXPECT_TRUE(b.take(PT_ONLINE_USERS_DONE));

    // The paging thread's logout comes from another port: only the session's own ends it.
    pagingThread.send(statePacket(PT_LOGOUT, kZhang));
    // The text serves as a probe: had the logout from the foreign port counted, B would be refused
    // as not signed in and nothing would reach A.
    b.send(text(PT_TEXT, 51, kZhang, kDemo, QStringLiteral("still here")));
    ASSERT_TRUE(a.take(PT_TEXT_IN, serialIs(51))) << "still signed in after the paging thread's logout";
    b.send(statePacket(PT_LOGOUT, kZhang));
    EXPECT_TRUE(a.take(PT_USER_STATE, stateIs(kZhang, 0)));
    EXPECT_TRUE(tool.logged(QStringLiteral("logout of 1001, signed out")));
    // The line break right after the uid tells this line from the one that goes on with ", signed
    // out".
    EXPECT_TRUE(tool.log().contains("logout of 1001\n")) << "the foreign logout is only logged";
    // The one expected notice was removed by take above, so any match left would be a second one.
    EXPECT_EQ(a.count(PT_USER_STATE, stateIs(kZhang, 0)), 0) << "told once";
}

// A client started again signs the same user in from a socket of its own: what the old one still
// sends from its socket (a late logout, a keep-alive) is not the new session's, and the new one
// stays signed in, told nothing of a sign-out and reached by texts.
TEST_F(FakeOaServer, TheOldSocketsLateLogoutLeavesTheUserSignedInAtItsNewOne) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    FakeClient old(tool.udpPort), renewed(tool.udpPort), other(tool.udpPort);
    // Signed in first so that it receives the pushes about the demo user, among them a sign-out
    // that should not come.
    ASSERT_EQ(other.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    ASSERT_EQ(old.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    ASSERT_TRUE(other.take(PT_USER_STATE, stateIs(kDemo, 1)));
    ASSERT_EQ(renewed.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    // A keep-alive from the old port must not move the session back there; the text below has to
    // arrive at the new socket.
    old.send(statePacket(PT_KEEPALIVE, kDemo));
    old.send(statePacket(PT_LOGOUT, kDemo));
    // The pattern fits both forms of the logout line, so it waits just until the server has
    // handled the datagram. Which form it was is checked further down, after the probe text has
    // gone through.
    ASSERT_TRUE(tool.logged(QStringLiteral("logout of 1000")));
    other.send(text(PT_TEXT, 61, kZhang, kDemo, QStringLiteral("still there?")));
    EXPECT_TRUE(renewed.take(PT_TEXT_IN, serialIs(61))) << "signed out by the old socket's logout";
    EXPECT_FALSE(tool.log().contains("logout of 1000, signed out"));
    EXPECT_EQ(other.count(PT_USER_STATE, stateIs(kDemo, 0)), 0) << "told of a sign-out";
}

// The status a user picks in the client reaches the server through its portal and is shown to
// the others while the user stays signed in; a sign-out forgets it.
TEST_F(FakeOaServer, KeepsTheStatusEachSignedInUserChose) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    httplib::Client http("127.0.0.1", tool.webPort);
    const auto post = [&](uint32_t uid, const std::string& status) {
        const auto res = http.Post("/vantrel/api/status", {{"Cookie", "demo_uid=" + std::to_string(uid)}},
                                   "status=" + status, "application/x-www-form-urlencoded");
        // No answer gives 0, which is none of the status codes expected below.
        return res ? res->status : 0;
    };
    const auto statuses = [&] {
        const auto res = http.Get("/vantrel/api/status");
        return res ? res->body : std::string("no answer");
    };
    // The cookie names the user, but without a session on the messaging server the status is
    // refused.
    EXPECT_EQ(post(kZhang, "1"), 403) << "not signed in";
    FakeClient b(tool.udpPort);
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    // The body maps uids to statuses; a fresh sign-in starts at 0.
    EXPECT_EQ(statuses(), R"({"1001":0})");
    // One value above the range, one below it, one that is no number and an empty one; the status
    // must still be unset to 0 or replaced by the valid 1 that follows.
    for (const char* refused : {"3", "-1", "busy", ""})
        EXPECT_EQ(post(kZhang, refused), 403) << refused;
    EXPECT_EQ(post(kZhang, "1"), 200);
    EXPECT_EQ(statuses(), R"({"1001":1})");
    EXPECT_TRUE(tool.logged(QStringLiteral("oa status of 1001: 1")));
    // Signing in again from the running client keeps it; after a sign-out the user starts online.
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    EXPECT_EQ(statuses(), R"({"1001":1})");
    b.send(statePacket(PT_LOGOUT, kZhang));
    // The logout travels by UDP and the next question by HTTP, so without this wait the question
    // could be answered first.
    ASSERT_TRUE(tool.logged(QStringLiteral("logout of 1001, signed out")));
    EXPECT_EQ(statuses(), "{}");
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    EXPECT_EQ(statuses(), R"({"1001":0})");
}

// Uploads are answered as the chat window reads them: a voice message with its token, handed to
// the peer's portal and played from down.php; a picture of a chat text (and an offline file) with
// its id alone, by which the peer's client fetches the same bytes.
TEST_F(FakeOaServer, AnswersUploadsAsTheChatWindowReadsThemAndServesThemToThePeer) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    httplib::Client http("127.0.0.1", tool.webPort);
    const httplib::Headers asDemo{{"Cookie", "demo_uid=1000"}};
    const auto upload = [&](const httplib::Headers& headers, const std::string& mode, const std::string& name,
                            const std::string& bytes) {
        // The attachment's file name carries a whole local path, as the form sends it. In the
        // voice message's token below just the last part, R_2_1.amr, is left of it.
        const httplib::MultipartFormDataItems form = {
            {"DEST_UID", "1001", "", ""},
            {"UPLOAD_MODE", mode, "", ""},
            {"DURATION", "3000", "", ""},
            {"Vantrel[attachment]", bytes, "/home/a/data/users/1001/images/" + name, "multipart/form-data"},
            {"upload", "OK", "", ""},
        };
        const auto res = http.Post("/vantrel/api/upload", headers, form);
        return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
    };
    const auto get = [&](const std::string& path) {
        const auto res = http.Get(path);
        return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
    };

    struct Row {
        const char* mode;
        const char* name;
    };
    const Row attachments[] = {{"3", "20260102140509.png"}, {"0", "report.txt"}};
    for (const Row& row : attachments) {
        SCOPED_TRACE(row.mode);
        // The first byte is no valid UTF-8 and the last three are zero, so any treatment as text
        // on the way would damage the data. The row's name makes the contents differ, so a
        // mixed-up id shows as well.
        const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + row.name + std::string(3, '\0');
        const auto [status, reply] = upload(asDemo, row.mode, row.name, bytes);
        ASSERT_EQ(status, 200);
        // Anchored at both ends: the reply must be the id and nothing more.
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("^\\+OK (\\d+)$")).match(QString::fromStdString(reply));
        ASSERT_TRUE(id.hasMatch()) << reply;
        const std::string path = "/vantrel/api/down/ID/" + id.captured(1).toStdString();
        EXPECT_EQ(get(path), (std::pair{200, bytes}));
        // REJECT/0 still delivers the file, while REJECT/1 is answered with a bare confirmation.
        EXPECT_EQ(get(path + "/REJECT/0"), (std::pair{200, bytes}));
        EXPECT_EQ(get(path + "/REJECT/1").second, "+OK") << "a refusal fetches nothing";
        // A picture is not a voice message: nothing reaches the peer's portal.
        EXPECT_EQ(http.Get("/vantrel/api/pagemsg", {{"Cookie", "demo_uid=1001"}})->body, "[]");
    }
    // Far fewer files than 99 have been uploaded, so no attachment has this id.
    EXPECT_EQ(get("/vantrel/api/down/ID/99").first, 404);

    const std::string voice = "#!AMR\n" + std::string(32, '\x3c');
    const auto [status, reply] = upload(asDemo, "1", "R_2_1.amr", voice);
    ASSERT_EQ(status, 200);
    // Capture 1 is the token's content and capture 2 the id in it: "+OK [vm]3|R_2_1.amr|3000[/vm]"
    // gives "3|R_2_1.amr|3000" and "3". The 3000 is the DURATION field of the form.
    const QRegularExpressionMatch token =
        QRegularExpression(QStringLiteral("^\\+OK \\[vm\\]((\\d+)\\|R_2_1\\.amr\\|3000)\\[/vm\\]$"))
            .match(QString::fromStdString(reply));
    ASSERT_TRUE(token.hasMatch()) << reply;
    // Asked with the receiver's cookie, since the message waits for the peer and not for the
    // uploader.
    const auto waiting = http.Get("/vantrel/api/pagemsg", {{"Cookie", "demo_uid=1001"}});
    ASSERT_TRUE(waiting);
    EXPECT_NE(waiting->body.find("[vm]" + token.captured(1).toStdString() + "[/vm]"), std::string::npos)
        << waiting->body;
    EXPECT_EQ(
        get("/vantrel/im/down.php?ATTACHMENT_ID=" + token.captured(2).toStdString() + "&ATTACHMENT_NAME=R_2_1.amr"),
        (std::pair{200, voice}));

    // Without the cookie there is no sender to file the upload under.
    EXPECT_EQ(upload({}, "3", "a.png", "x").first, 403) << "without a sign-in";
    EXPECT_TRUE(tool.logged(QStringLiteral("oa upload 1000 -> 1001: \\d+ bytes, attachment 1")));
    EXPECT_TRUE(tool.logged(QStringLiteral("oa upload 1000 -> 1001: \\d+ bytes, voice message")));
}

TEST_F(FakeOaServer, SignsOutAUserWhoseClientFallsSilent) {
    Tool& tool = start({QStringLiteral("--session-timeout"), QStringLiteral("4")});
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    FakeClient a(tool.udpPort), b(tool.udpPort);
    // A keeps its session alive as a client does; B says nothing after its sign-in.
    QElapsedTimer sinceKeepAlive;
    sinceKeepAlive.start();
    // Waits for a datagram to A while keeping A's session alive. A plain take would block without
    // sending anything, and A could time out along with B.
    const auto aliveUntil = [&](int16_t type, const std::function<bool(const QByteArray&)>& match) {
        std::optional<FakeClient::Arrived> got;
        waitUntil(
            [&] {
                if (sinceKeepAlive.elapsed() > 300) {
                    a.send(statePacket(PT_KEEPALIVE, kDemo));
                    sinceKeepAlive.restart();
                }
                // Looks without waiting, so that the loop gets back to the keep-alive in time.
                got = a.take(type, match, 0);
                return got.has_value();
            },
            20000);
        return got;
    };
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    ASSERT_EQ(b.signIn(QStringLiteral("zhang"), QStringLiteral("zhang123")), kZhang);
    EXPECT_TRUE(aliveUntil(PT_USER_STATE, stateIs(kZhang, 1)));
    // B has sent nothing since its sign-in, so this push can only come from the timeout.
    EXPECT_TRUE(aliveUntil(PT_USER_STATE, stateIs(kZhang, 0))) << tool.log().toStdString();
    EXPECT_TRUE(tool.logged(QStringLiteral("session of 1001 timed out")));
    EXPECT_FALSE(tool.log().contains("session of 1000 timed out"));
    // What reaches a signed-out user waits for its next sign-in.
    a.send(text(PT_TEXT, 41, kDemo, kZhang, QStringLiteral("are you there?")));
    EXPECT_TRUE(aliveUntil(PT_ACK, serialIs(41)));
    EXPECT_TRUE(tool.logged(QStringLiteral("serial 41\\) kept until the receiver signs in")));
}

TEST_F(FakeOaServer, PagesTheDemoGroupAndRefusesStrangers) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    FakeClient a(tool.udpPort), stranger(tool.udpPort);
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    a.send(listRequest(PT_GROUP_LIST, kDemo, 0));
    const auto page = a.take(PT_GROUP_LIST);
    ASSERT_TRUE(page);
    const CPackGroupList groups = readPack<CPackGroupList>(page->bytes);
    ASSERT_EQ(groups.GetGroups().size(), 1);
    EXPECT_EQ(groups.GetGroups()[0].m_id, kGroup);
    EXPECT_EQ(groups.GetGroups()[0].m_name, QStringLiteral("沃澜演示群"));
    EXPECT_EQ(groups.GetGroups()[0].m_members, QStringLiteral("1000,1001,1002,1003"));
    // One past the last group's number, so the server ends the list with PT_GROUPS_DONE.
    a.send(listRequest(PT_GROUP_LIST, kDemo, groups.GetGroups()[0].m_seq + 1));
    EXPECT_TRUE(a.take(PT_GROUPS_DONE));

    // A socket that never signed in gets no acknowledgement and reaches nobody.
    stranger.send(text(PT_TEXT, 31, kLi, kDemo, QStringLiteral("stranger")));
    // Waiting for the refusal puts it ahead of the real text below, so the first text to reach A
    // settles the matter.
    EXPECT_TRUE(tool.logged(QStringLiteral("udp type 21 from port \\d+ refused: not signed in")));
    FakeClient li(tool.udpPort);
    ASSERT_EQ(li.signIn(QStringLiteral("li"), QStringLiteral("li123")), kLi);
    li.send(text(PT_TEXT, 32, kLi, kDemo, QStringLiteral("signed in")));
    // No matcher on purpose: whichever text came first is taken, and it must be 32 and not the
    // stranger's 31.
    const auto delivered = a.take(PT_TEXT_IN);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(readPack<CPackText>(delivered->bytes).GetValue(), 32u) << "the stranger's text came first";
    EXPECT_FALSE(stranger.take(PT_ACK, {}, 0));
}

// For load tests: more colleagues in the organisation and its group, each able to sign in and
// reach the demo user; the accounts beyond them are still refused.
TEST_F(FakeOaServer, ExtraUsersJoinTheOrganisationAndTheGroupAndSignIn) {
    Tool& tool = start({QStringLiteral("--extra-users"), QStringLiteral("2")});
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    EXPECT_TRUE(tool.out.contains("peer2    / peer2pw"));
    FakeClient a(tool.udpPort), peer(tool.udpPort), beyond(tool.udpPort);
    ASSERT_EQ(a.signIn(QStringLiteral("demo"), QStringLiteral("demo123")), kDemo);
    // The extra accounts are numbered from 2001, so peer2 has 2002. With two of them peer3 does
    // not exist and is refused.
    ASSERT_EQ(peer.signIn(QStringLiteral("peer2"), QStringLiteral("peer2pw")), 2002u);
    EXPECT_EQ(beyond.signIn(QStringLiteral("peer3"), QStringLiteral("peer3pw")), 0u);
    peer.send(text(PT_TEXT, 61, 2002, kDemo, QStringLiteral("load")));
    const auto delivered = a.take(PT_TEXT_IN, serialIs(61));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(readPack<CPackText>(delivered->bytes).GetFromUid(), 2002u);

    a.send(listRequest(PT_GROUP_LIST, kDemo, 0));
    const auto page = a.take(PT_GROUP_LIST);
    ASSERT_TRUE(page);
    const CPackGroupList groups = readPack<CPackGroupList>(page->bytes);
    ASSERT_EQ(groups.GetGroups().size(), 1);
    EXPECT_EQ(groups.GetGroups()[0].m_members, QStringLiteral("1000,1001,1002,1003,2001,2002"));

    QTemporaryDir folder;
    ASSERT_TRUE(fetchOrgXml(tool.webPort, folder.path() + QLatin1Char('/')));
    const QByteArray org = readFile(folder.filePath(QStringLiteral("org.xml")));
    // The closing quote belongs to the pattern; without it 2001 would also be found at the start
    // of a longer number.
    EXPECT_TRUE(org.contains("<u a=\"2001\"") && org.contains("<u a=\"2002\"")) << org.toStdString();
    EXPECT_FALSE(org.contains("<u a=\"2003\""));
}

// Stands in for the chat window and notes the number of each message it gets, in order, so a test
// can wait for one of them.
struct NoticeRecorder : platform::MessageObject {
    intptr_t onMessage(platform::Message& m) override {
        notices << m.msg;
        return 0;
    }
    QList<uint32_t> notices;
};

// The avatar and user-card cache of a chat window, as the client runs it against the tool.
TEST_F(FakeOaServer, ServesTheCardsAndPicturesTheCacheFetches) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    QTemporaryDir data;
    CCacheThread cache{OaServerSource::Fixed(tool.url)};
    cache.m_ownUid = [] { return int32_t(kDemo); };
    cache.m_dataFolder = data.path() + QLatin1Char('/');
    // Ends in a slash because file names are appended to it directly.
    const QString folder = data.path() + QStringLiteral("/Cache/1001/");
    const auto setting = [&](const QString& key) {
        // Reads the value from the ini file in the cache folder, so the checks see what the cache
        // stored for later and not what it holds in memory.
        return QSettings(folder + QStringLiteral("setting.ini"), QSettings::IniFormat)
            .value(QStringLiteral("Setting/") + key)
            .toString();
    };

    NoticeRecorder window;
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, int32_t(kZhang), &window);
    ASSERT_TRUE(waitUntil([&] { return window.notices.contains(WM_AVATAR_READY); }, 20000));
    const QString avatar = setting(QStringLiteral("Avatar"));
    ASSERT_TRUE(avatar.endsWith(QLatin1String(".png"))) << avatar.toStdString();
    const QImage picture(folder + avatar);
    EXPECT_EQ(picture.size(), QSize(96, 96));

    // Asked again with the picture's digest: the server says it is current, and it stays.
    window.notices.clear();
    PostCacheRequest(&cache, WM_CACHE_FETCH_PHOTO, int32_t(kZhang), &window);
    ASSERT_TRUE(waitUntil([&] { return window.notices.contains(WM_AVATAR_READY); }, 20000));
    EXPECT_EQ(setting(QStringLiteral("Avatar")), avatar);
    // The hash of the file on disk must appear in the request, which shows that the cache offered
    // its copy's digest instead of asking anew.
    EXPECT_TRUE(
        tool.log().contains("http GET /vantrel/api/photo/UID/1001/KEY/Avatar/MD5/" +
                            QCryptographicHash::hash(readFile(folder + avatar), QCryptographicHash::Md5).toHex()));

    // No clearing is needed here, as the card's notice has another number than the picture's.
    PostCacheRequest(&cache, WM_CACHE_FETCH_CARD, int32_t(kZhang), &window);
    ASSERT_TRUE(waitUntil([&] { return window.notices.contains(WM_CARD_READY); }, 20000));
    EXPECT_EQ(setting(QStringLiteral("MY_STATUS")), QStringLiteral("今天也要加油"));

    httplib::Client http("127.0.0.1", tool.webPort);
    const auto card = http.Get("/vantrel/api/usercard/UID/1001,1000");
    ASSERT_TRUE(card);
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadXml(QString(QStringDecoder("GB18030").decode(QByteArray::fromStdString(card->body)))), 1);
    // Two users were asked for in one request, so the right one is picked by its uid.
    CXmlNodePtr user = doc.SelectNode(QStringLiteral("//u[@a=1001]"));
    ASSERT_TRUE(user && !user->IsNull());
    EXPECT_EQ(user->GetAttribute(QStringLiteral("b")), QStringLiteral("张三"));
    EXPECT_EQ(user->GetAttribute(QStringLiteral("k")), QStringLiteral("13800138001"));
    EXPECT_EQ(user->GetAttribute(QStringLiteral("r")), QStringLiteral("总经理"));
    const auto unknown = http.Get("/vantrel/api/photo/UID/4242/KEY/Avatar/MD5/");
    ASSERT_TRUE(unknown);
    // An unknown uid still gets an answer; it just lacks the marker of a picture.
    EXPECT_EQ(unknown->body.find("+OK"), std::string::npos) << "no picture clears the cached one";
}

// The demo organisation as the client loads it: 张三 is found by name, pinyin initials, the
// pinyin of the e-mail address and the phone numbers.
TEST_F(FakeOaServer, TheDemoOrganisationIsFoundTheWaysTheSearchBoxFinds) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    portaltest::PortalApp portal(tool.url);
    ASSERT_TRUE(fetchOrgXml(tool.webPort, portal.folder.programFolder()));
    portal.app->GetClientData().SetUid(int32_t(kDemo));
    DirectorySearch search;
    // The search box is attached before the reload, which is what fills it; org.xml has to be in
    // the program folder by then too.
    portal.link.searchBox = &search;
    portal.app->ReloadOrganisation();
    ASSERT_EQ(search.GetEntryCount(), 4);

    struct Case {
        const char* typed;
        // A pointer to member, so one loop can check a different field for each row.
        int32_t CACSearchData::*flag; // the field the remark shows, or null for name and initials
    };
    const Case cases[] = {{"张三", nullptr},
                          {"zs", nullptr},
                          {"zhang", &CACSearchData::m_byEmail},
                          {"1380013", &CACSearchData::m_byMobile},
                          {"66881001", &CACSearchData::m_byWorkPhone},
                          {"80001", &CACSearchData::m_byQQ}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(search.Search(QString::fromUtf8(c.typed)), 1);
        // Exactly one hit, so the other three people of the organisation must not match.
        ASSERT_EQ(search.GetResultCount(), 1);
        const CACSearchData hit = search.GetResult(0);
        EXPECT_EQ(hit.m_uid, int32_t(kZhang));
        // For the name and the initials no field is checked, just that the right person was found.
        if (c.flag) {
            EXPECT_EQ(hit.*(c.flag), 1);
        }
    }
}

TEST_F(FakeOaServer, ThePortalSignsInAndOffersWhatTheClientCallsAndOpens) {
    Tool& tool = start();
    ASSERT_TRUE(tool.ready()) << tool.out.toStdString();
    portaltest::PortalApp portal(tool.url);
    ASSERT_TRUE(fetchOrgXml(tool.webPort, portal.folder.programFolder()));
    // The password and the uid must be set before the login page is loaded, since the page signs
    // in with them without further input.
    portal.app->m_setup.m_password = QStringLiteral("demo123");
    portal.app->GetClientData().SetUid(int32_t(kDemo));
    CVantrelView view(*portal.app);
    view.resize(400, 600);
    view.show();
    view.LoadLoginPage();
    ASSERT_TRUE(waitUntil([&] { return view.IsPageReady(); }, 60000));
    EXPECT_EQ(portal.app->GetClientData().GetUserName(), QString::fromUtf8("演示用户"));
    EXPECT_EQ(portal.app->GetClientData().GetServerText(), QStringLiteral("1000"));
    EXPECT_EQ(portal.app->m_oaSignedIn, 1);
    EXPECT_TRUE(view.GetLocationURL().endsWith(QLatin1String("/vantrel/default/portal")));
    const auto js = [&](const QString& script) { return testsupport::evalJs(&view, script); };
    EXPECT_EQ(js(QStringLiteral("document.getElementById('who').textContent")).toString(),
              QString::fromUtf8("演示用户"));
    // The tree may be filled after the page counts as ready, so its lines are polled for.
    ASSERT_TRUE(waitUntil(
        [&] { return js(QStringLiteral("document.querySelectorAll('li.user').length")).toInt() == 4; }, 20000));

    // Double-clicks in the tree and on the group, and the notification centre's link, reach the
    // main window the way the OA portal's do.
    const auto received = [&](uint32_t msg, uintptr_t code) -> std::optional<portaltest::Received> {
        for (const portaltest::Received& r : portal.link.log.received)
            if (r.msg == msg && r.wParam == code)
                return r;
        return std::nullopt;
    };
    js(QStringLiteral("document.querySelector('li[data-uid=\"1001\"]').dispatchEvent(new MouseEvent('dblclick'))"));
    ASSERT_TRUE(waitUntil([&] { return received(WM_APP_EVENT, NOTIFY_OPEN_CHAT).has_value(); }));
    EXPECT_EQ(received(WM_APP_EVENT, NOTIFY_OPEN_CHAT)->record.m_id, int32_t(kZhang));
    EXPECT_EQ(received(WM_APP_EVENT, NOTIFY_OPEN_CHAT)->record.m_text4, QString::fromUtf8("张三"));
    js(QStringLiteral("document.querySelector('li[data-group=\"501\"]').dispatchEvent(new MouseEvent('dblclick'))"));
    ASSERT_TRUE(waitUntil([&] { return received(WM_APP_EVENT, NOTIFY_OPEN_GROUP).has_value(); }));
    // A group travels as a plain number in lParam, whereas a person comes with a record holding
    // the uid and the name.
    EXPECT_EQ(received(WM_APP_EVENT, NOTIFY_OPEN_GROUP)->lParam, intptr_t(kGroup));
    js(QStringLiteral("document.getElementById('noc').click()"));
    EXPECT_TRUE(waitUntil([&] { return received(oamsg::kCommand, oamsg::kOpenNotificationCentre).has_value(); }));
    // One's own line opens nothing.
    const qsizetype before = portal.link.log.received.size();
    js(QStringLiteral("document.querySelector('li[data-uid=\"1000\"]').dispatchEvent(new MouseEvent('dblclick'))"));
    // Follows the double-click as a marker: had one's own line sent a message, the log would grow
    // by that one first and the last entry would not be the notification centre's.
    js(QStringLiteral("document.getElementById('noc').click()"));
    ASSERT_TRUE(waitUntil([&] { return portal.link.log.received.size() > before; }));
    EXPECT_EQ(portal.link.log.received.last().wParam, oamsg::kOpenNotificationCentre);

    // The page functions the main window calls show their page, and the server hears of each.
    struct Call {
        // The shown view and the logged path are kept apart because they do not always share a
        // name: ShowImPanel shows "im" but calls show_im_panel.
        std::function<void()> call;
        const char* view;
        const char* logged;
    };
    const Call calls[] = {
        {[&] { view.ShowModule(QStringLiteral("email")); }, "email", "/vantrel/default/call/show_module/email"},
        {[&] { view.ShowModule(QStringLiteral("help")); }, "help", "/vantrel/default/call/show_module/help"},
        {[&] { view.ShowModule(QStringLiteral("person_info")); }, "person_info",
         "/vantrel/default/call/show_module/person_info"},
        {[&] { view.ShowImPanel(); }, "im", "/vantrel/default/call/show_im_panel"},
        {[&] { view.FwDiary(); }, "diary", "/vantrel/default/call/fw_diary"},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.logged);
        c.call();
        EXPECT_TRUE(waitUntil([&] {
            return js(QStringLiteral("document.body.getAttribute('data-view')")).toString() == QLatin1String(c.view);
        }));
        // logged takes a regular expression, so the literal path is escaped.
        EXPECT_TRUE(tool.logged(QRegularExpression::escape(QStringLiteral("http GET ") + QLatin1String(c.logged))));
    }
    // The loop above ended on the diary, so the page is opened again before its content is read.
    view.ShowModule(QStringLiteral("person_info"));
    EXPECT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('module-body').textContent"))
            .toString()
            .contains(QStringLiteral("13700137000"));
    }));

    httplib::Client http("127.0.0.1", tool.webPort);
    const auto centre = http.Get("/vantrel/default/notification");
    ASSERT_TRUE(centre);
    // Searched in the body as it came, without the GB18030 decoding that the user card needs.
    EXPECT_NE(centre->body.find("通知中心"), std::string::npos);
}

} // namespace
