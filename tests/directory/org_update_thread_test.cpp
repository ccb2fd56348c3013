// The zipped organisation download against the fake OA web server: the digest it sends, which
// replies replace the cached organisation, and the replies it must refuse without touching
// org.zip, org.xml, the saved accounts or the database, and without asking for a reconnect.

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/md5.h"
#include "core/qn_utility_folders.h"
#include "directory/org_update_thread.h"
#include "directory/org_xml_data.h"
#include "platform/http.h"
#include "platform/ui.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const QByteArray kOldXml = "<org a=\"1\" b=\"old\"/>";
const QByteArray kNewXml = "<org a=\"1\" b=\"new\"/>";

// Keeps the command ids posted to the main window, so a test can tell whether a reconnect was
// asked for.
struct CommandRecorder : platform::MessageObject {
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == platform::WM_COMMAND)
            commands << m.wParam;
        return 0;
    }
    QList<uintptr_t> commands;
};

// The archive is built on disk and read back as bytes. A failed write gives an empty array, which
// the test rules out before using the new archive.
QByteArray zipOf(const QList<ZipEntrySpec>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("z.zip"));
    if (!writeZip(path, entries))
        return {};
    return TempProgramFolder::readFile(path);
}

using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

Reply withType(QByteArray body, std::string type, int status = 200) {
    // Captured by value, because the server calls this handler later, when the arguments are gone.
    return [body, type, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body.toStdString(), type);
    };
}

// Every file of the data folder but the logs, with its bytes.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    // Comparing two of these maps reveals changed, added and removed files alike. Hidden files
    // count, so a leftover temporary file would show; logs are skipped because a refusal writes to
    // them.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/logs/")))
            files.insert(path, TempProgramFolder::readFile(path));
    }
    return files;
}

QByteArray logText(const QString& folder) {
    QByteArray all;
    QDirIterator it(folder + QStringLiteral("logs"), QDir::Files);
    while (it.hasNext())
        all += TempProgramFolder::readFile(it.next());
    return all;
}

// Taken means org.xml is replaced, the loaded flag drops and a reconnect is posted. The other two
// leave all of that alone; Refused must also leave a line in the log.
enum class Outcome { Taken, Unchanged, Refused };

// Rows are filled by position and rely on the defaults for the rest, so a new field belongs at the
// end.
struct Row {
    const char* name;
    // Called once for its row. An empty Reply as the result makes the server hang instead of
    // answering.
    std::function<Reply()> reply;
    Outcome outcome;
    bool digestSent = true; // the request carries the cached archive's digest
    bool cachedZip = true;
    bool cachedXml = true;
    // What org.xml must hold after a Taken row. The empty reply expects the old XML, because the
    // cached archive is what gets unpacked.
    QByteArray takenXml = kNewXml;
    int receiveTimeoutMs = 30000;
    // The default is 256 MiB. The zip bomb row lowers it to 1 MiB and sends an entry that unpacks
    // to 4 MiB.
    int64_t maxOrgXmlBytes = int64_t(256) * 1024 * 1024;
    bool tls = false;
};

} // namespace

TEST(OrgUpdateThread, RepliesTakenKeptOrRefused) {
    const QByteArray newArchive = zipOf({{"org.xml", kNewXml}});
    const QByteArray cachedArchive = zipOf({{"org.xml", kOldXml}});
    ASSERT_FALSE(newArchive.isEmpty());

    // The type has to be exactly "application/zip" for the body to count as a new archive; with a
    // parameter added, the reply changes nothing. An empty body is a case of its own and takes
    // effect even as plain text.
    const QList<Row> rows = {
        {"no cached archive asks without a digest", [] { return withType("same", "text/plain"); }, Outcome::Unchanged,
         false, false},
        {"cached archive without org.xml asks without a digest", [] { return withType("same", "text/plain"); },
         Outcome::Unchanged, false, true, false},
        {"text reply keeps everything", [] { return withType("same", "text/plain"); }, Outcome::Unchanged},
        {"zip with a parameter is not the archive type", [&] { return withType(newArchive, "application/zip; x"); },
         Outcome::Unchanged},
        {"new archive", [&] { return withType(newArchive, "application/zip"); }, Outcome::Taken},
        {"new archive over https", [&] { return withType(newArchive, "application/zip"); }, Outcome::Taken, true, true,
         true, kNewXml, 30000, int64_t(256) * 1024 * 1024, true},
        {"only org.xml is taken from an archive",
         [&] {
             // Unwanted entries beside org.xml are passed over and the update goes through. The
             // rows below show that an archive holding only such an entry is refused.
             return withType(zipOf({{"login.qn", "stolen accounts"},
                                    {"org.xml", kNewXml},
                                    {"../x", "outside"},
                                    {"vantrelPro5.db", "replaced database"}}),
                             "application/zip");
         },
         Outcome::Taken},
        {"empty reply unpacks the cached archive again", [] { return withType("", "text/plain"); }, Outcome::Taken,
         true, true, true, kOldXml},
        {"status other than 200", [&] { return withType(newArchive, "application/zip", 500); }, Outcome::Refused},
        {"entry above the folder",
         [] {
             return withType(zipOf({{"../x", "outside"}}), "application/zip");
         },
         Outcome::Refused},
        {"absolute entry",
         [] {
             return withType(zipOf({{"/abs", "outside"}}), "application/zip");
         },
         Outcome::Refused},
        {"saved accounts in the archive",
         [] {
             return withType(zipOf({{"login.qn", "stolen"}}), "application/zip");
         },
         Outcome::Refused},
        {"zip bomb",
         [] {
             return withType(zipOf({{"org.xml", QByteArray(4 * 1024 * 1024, '\0'), true, 0x0014, 0, {}, 100}}),
                             "application/zip");
         },
         Outcome::Refused, true, true, true, kNewXml, 30000, 1024 * 1024},
        {"truncated archive", [&] { return withType(newArchive.left(newArchive.size() / 2), "application/zip"); },
         Outcome::Refused},
        {"body cut short",
         [&] {
             return [newArchive](const httplib::Request&, httplib::Response& res) {
                 // The full length is announced but only half is sent. The second call, at an
                 // offset above 0, returns false and drops the connection, so the client sees
                 // fewer bytes than promised.
                 res.set_content_provider(size_t(newArchive.size()), "application/zip",
                                          [newArchive](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0)
                                                  return false; // the connection drops halfway
                                              sink.write(newArchive.constData(), size_t(newArchive.size() / 2));
                                              return true;
                                          });
             };
         },
         Outcome::Refused},
        {"silent server", [] { return Reply(); }, Outcome::Refused, true, true, true, kNewXml, 300},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, set up before the paths are asked for, so no row sees files
        // another one left.
        TempProgramFolder folder;
        const QString data = CQNUtility::GetDataFolder();
        const QString zipPath = CQNUtility::GetUserFilePath(QStringLiteral("org.zip"));
        const QString xmlPath = CQNUtility::GetUserFilePath(QStringLiteral("org.xml"));
        if (row.cachedZip)
            TempProgramFolder::writeFile(zipPath, cachedArchive);
        if (row.cachedXml)
            TempProgramFolder::writeFile(xmlPath, kOldXml);
        // These two files are bystanders: their names also occur in some archives, and their bytes
        // must be the same after every row.
        TempProgramFolder::writeFile(data + QStringLiteral("login.qn"), "saved accounts");
        TempProgramFolder::writeFile(data + QStringLiteral("vantrelPro5.db"), "the user's database");
        const auto before = snapshot(data);
        // Taken before the download, since a successful one replaces the archive. If the file
        // cannot be read, "?" makes the path check fail; without a digest the requested path ends
        // in the slash.
        const std::string digest = row.digestSent ? Md5OfFile(zipPath).value_or("?") : std::string();

        FakeWebServer server(row.tls);
        // The https row trusts the fake server's own certificate authority. The setting is not
        // tied to this server, so it is emptied again after the request.
        platform::http::setTrustedCaFile(row.tls ? server.caFile() : QString());
        const Reply reply = row.reply();
        if (reply)
            server.onGet(R"(/vantrel/api/org/MD5/.*)", reply);
        else
            server.hang(R"(/vantrel/api/org/MD5/.*)");

        COrgXmlData org;
        // Set to loaded beforehand so that a taken update is seen to clear it, which is what lets
        // the next reload read the new file.
        org.SetLoaded(1);
        CLogFile log;
        platform::Event quit;
        CommandRecorder mainWindow;
        COrgUpdateThread thread(org, OaServerSource::Fixed(server.baseUrl()), quit, &log);
        thread.SetMainWindow(&mainWindow);
        thread.m_receiveTimeoutMs = row.receiveTimeoutMs;
        thread.m_maxOrgXmlBytes = row.maxOrgXmlBytes;
        // Called directly, not through a started thread, so the checks can follow without waiting.
        // The window, timeout and size limit have to be set before it.
        thread.OnStartDownload();
        // The command is posted, not sent. No event loop runs here, so the queue has to be
        // delivered by hand before the recorder is looked at.
        QCoreApplication::sendPostedEvents(&mainWindow);

        const auto requests = server.requests();
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_EQ(requests.front().path, "/vantrel/api/org/MD5/" + digest);
        platform::http::setTrustedCaFile(QString());

        const auto after = snapshot(data);
        switch (row.outcome) {
        case Outcome::Taken: {
            EXPECT_EQ(TempProgramFolder::readFile(xmlPath), row.takenXml);
            EXPECT_EQ(org.IsLoaded(), 0);
            EXPECT_EQ(mainWindow.commands, QList<uintptr_t>{ID_RECONNECT_IM});
            // Nothing but org.zip and org.xml changes, and nothing new appears.
            auto expected = before;
            expected[xmlPath] = row.takenXml;
            // Filled in with the present bytes, so this comparison does not judge the archive's
            // content. The check at the end of the loop does, for rows that take the new XML.
            expected[zipPath] = TempProgramFolder::readFile(zipPath);
            EXPECT_EQ(after, expected) << after.keys().join(' ').toStdString();
            EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("../x")));
            break;
        }
        case Outcome::Unchanged:
        case Outcome::Refused:
            EXPECT_EQ(after, before) << after.keys().join(' ').toStdString();
            EXPECT_EQ(org.IsLoaded(), 1);
            EXPECT_TRUE(mainWindow.commands.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
            if (row.outcome == Outcome::Refused) {
                EXPECT_TRUE(logText(data).contains("Organisation download refused")) << logText(data).toStdString();
            }
            break;
        }
        if (row.outcome == Outcome::Taken && row.takenXml == kNewXml) {
            EXPECT_NE(TempProgramFolder::readFile(zipPath), cachedArchive);
        }
    }
}
