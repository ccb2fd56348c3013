// The start-up update check against the fake OA web server, with a stand-in updater that writes
// the arguments it was started with. A newer version is acted on only when its description is
// signed with the key of setting.ini, or, with no key set, came over https.

#include "core/qn_utility_language.h"
#include "core/qn_utility_update.h"
#include "platform/http.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"
#include "support/update_signer.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

using testsupport::FakeWebServer;
using testsupport::TempProgramFolder;
using testsupport::UpdateSigner;
using testsupport::waitUntil;

namespace {

const char* kDescriptionPath = "/vantrel/api/update/FILE_NAME/update.ini";
constexpr double kOurVersion = 20151209.0;
// A file's SHA-256 as update.ini gives it; the check does not fetch the file.
#define SHA0 "SHA256_0=00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF\r\n"

class UpdateCheck : public ::testing::Test {
protected:
    void installUpdater() {
        const QString path = folder.programFolder() + "QnUpdate";
        TempProgramFolder::writeFile(path, "#!/bin/sh\n"
                                           "printf '%s\\n' \"$VANTREL_UPDATE_INI_SHA256\" "
                                           "\"$VANTREL_INSTALLED_VERSION\" > \"$0.env\"\n"
                                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                                           "mv \"$0.args.tmp\" \"$0.args\"\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The administrator's key in setting.ini, and the signature of whatever body() is served.
    void trustSigner(const std::string& path, std::function<std::string()> body) {
        ASSERT_TRUE(CQNUtility::WriteIniValue(folder.programFolder() + "setting.ini", "Setting", "UpdatePublicKey",
                                              signer.publicKey()));
        web.onGet(path + ".sig", [this, body](const httplib::Request&, httplib::Response& res) {
            res.set_content(signer.sign(QByteArray::fromStdString(body())).toStdString(), "application/octet-stream");
        });
    }
    QString argsFile() const { return folder.programFolder() + "QnUpdate.args"; }
    // What the client handed the updater beside its arguments: the SHA-256 of the update.ini it
    // verified and its own version.
    QStringList updaterEnvironment() {
        return QString::fromUtf8(TempProgramFolder::readFile(folder.programFolder() + "QnUpdate.env")).split('\n');
    }
    QStringList updaterArgs() {
        if (!waitUntil([&] { return QFile::exists(argsFile()); }, 5000))
            return {};
        return QString::fromUtf8(TempProgramFolder::readFile(argsFile())).split('\n', Qt::SkipEmptyParts);
    }

    TempProgramFolder folder;
    FakeWebServer web;
    UpdateSigner signer;
};

} // namespace

TEST_F(UpdateCheck, StartsTheUpdaterOnlyForANewerVersion) {
    installUpdater();
    const struct {
        const char* name;
        int status;
        const char* description;
        int expected;
        int outcome;          // what the menu's check is told
        bool signedOk = true; // the signature matches what is served
    } cases[] = {
        {"same version", 200, "[vantrelPro]\r\nVERSION=20151209\r\nFILE_0=a.exe\r\n", 0, 0},
        {"older version", 200, "[vantrelPro]\r\nVERSION=20150101\r\n", 0, 0},
        // With dots the number is about 2015 and never newer.
        {"version with dots", 200, "[vantrelPro]\r\nVERSION=2015.12.10\r\n", 0, 0},
        // No description at all is a failed check, not "nothing newer".
        {"error page without a version", 404, "<html>Not Found</html>", 0, -1},
        {"other section", 200, "[other]\r\nVERSION=20991231\r\n", 0, 0},
        {"not a number", 200, "[vantrelPro]\r\nVERSION=abc\r\n", 0, 0},
        // Whoever can change the description chooses what runs next.
        {"newer version with a signature of other bytes", 200, "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=x\r\n" SHA0,
         CQNUtility::kUpdateRefused, CQNUtility::kUpdateRefused, false},
        // What the updater refuses, the client refuses before it ends for it.
        {"signed, but a file without its SHA-256", 200, "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/vantrelPro\r\n",
         CQNUtility::kUpdateRefused, CQNUtility::kUpdateRefused},
        {"signed, but the second file without its SHA-256", 200,
         "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/vantrelPro\r\nFILE_1=/dl/lib.so\r\n" SHA0,
         CQNUtility::kUpdateRefused, CQNUtility::kUpdateRefused},
        {"signed, but a SHA-256 that is no digest", 200,
         "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/vantrelPro\r\nSHA256_0=yes\r\n", CQNUtility::kUpdateRefused,
         CQNUtility::kUpdateRefused},
        {"signed, but a file outside the program folder", 200,
         "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/../vantrelPro\r\n" SHA0, CQNUtility::kUpdateRefused,
         CQNUtility::kUpdateRefused},
        {"newer version", 200, "[vantrelPro]\r\nVERSION=20151210\r\nFILE_0=/dl/x/vantrelPro.exe\r\n" SHA0, 1, 1},
    };
    // One handler whose reply each row sets (a path is routed to its first handler).
    int status = 200;
    std::string body;
    bool signedOk = true;
    web.onGet(kDescriptionPath, [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "text/plain");
    });
    trustSigner(kDescriptionPath, [&] { return signedOk ? body : body + "FILE_1=/evil\r\n"; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(argsFile());
        status = c.status;
        body = c.description;
        signedOk = c.signedOk;
        EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), c.expected);
        EXPECT_FALSE(QFile::exists(folder.programFolder() + "update.ini")) << "the local copy is removed";
        if (c.expected != 1) {
            EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(web.baseUrl(), kOurVersion), c.outcome);
            EXPECT_FALSE(QFile::exists(argsFile()));
        }
    }
    EXPECT_EQ(updaterArgs(), (QStringList{"vantrelPro", "20151210", web.url(kDescriptionPath), "vantrelPro.exe"}));
    const QByteArray verified = QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256);
    EXPECT_EQ(updaterEnvironment().mid(0, 2), (QStringList{QString::fromLatin1(verified.toHex()), "20151209"}));
}

TEST_F(UpdateCheck, MissingFileNameFallsBackAndTheAddressIsKeptAsGiven) {
    installUpdater();
    web.serve("/oa/vantrel/api/update/FILE_NAME/update.ini", 200, "[vantrelPro]\nVERSION=20160101\n");
    trustSigner("/oa/vantrel/api/update/FILE_NAME/update.ini", [] { return "[vantrelPro]\nVERSION=20160101\n"; });
    // An address with a path of its own: the description path goes after it.
    ASSERT_EQ(CQNUtility::CheckForUpdate(web.baseUrl() + "/oa", kOurVersion), 1);
    EXPECT_EQ(updaterArgs(), (QStringList{"vantrelPro", "20160101", web.baseUrl() + "/oa" + kDescriptionPath, "1.0"}));
}

TEST_F(UpdateCheck, WithoutAnUpdaterNothingIsAsked) {
    web.serve(kDescriptionPath, 200, "[vantrelPro]\nVERSION=20991231\n");
    EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), 0);
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(web.baseUrl(), kOurVersion), -1);
    EXPECT_EQ(web.countFor(kDescriptionPath), 0);
}

TEST_F(UpdateCheck, UpdaterThatCannotBeStartedGivesNoUpdate) {
    installUpdater();
    // Writable, so the check runs, but not a program anyone may start.
    QFile::setPermissions(folder.programFolder() + "QnUpdate", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    web.serve(kDescriptionPath, 200, "[vantrelPro]\nVERSION=20991231\nFILE_0=a.exe\n" SHA0);
    trustSigner(kDescriptionPath, [] { return "[vantrelPro]\nVERSION=20991231\nFILE_0=a.exe\n" SHA0; });
    EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), 0);
    EXPECT_EQ(web.countFor(kDescriptionPath), 1) << "the description was fetched and offered an update";
}

TEST_F(UpdateCheck, UnreachableOrSilentServersGiveNoUpdate) {
    installUpdater();
    EXPECT_EQ(CQNUtility::CheckForUpdate(QString(), kOurVersion), 0);
    EXPECT_EQ(CQNUtility::CheckForUpdate("http://127.0.0.1:1", kOurVersion), 0);
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(QString(), kOurVersion), -1) << "a failure, not nothing newer";
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome("http://127.0.0.1:1", kOurVersion), -1);
    // A server that never answers ends the check within its two-second time-outs.
    web.hang(kDescriptionPath);
    EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), 0);
    EXPECT_FALSE(QFile::exists(argsFile()));
}

TEST_F(UpdateCheck, WhereTheDescriptionComesFromDecidesWhetherItIsTaken) {
    installUpdater();
    const std::string offer = "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/vantrelPro\r\n" SHA0;
    FakeWebServer tls(true);
    platform::http::setTrustedCaFile(tls.caFile());
    for (FakeWebServer* server : {&web, &tls})
        server->serve(kDescriptionPath, 200, offer);
    // No key set: plain http is refused, verified https is taken.
    EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), CQNUtility::kUpdateRefused);
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(web.baseUrl(), kOurVersion), CQNUtility::kUpdateRefused);
    EXPECT_FALSE(QFile::exists(argsFile())) << "no updater for an unsigned offer over http";
    EXPECT_EQ(CQNUtility::CheckForUpdate(tls.baseUrl(), kOurVersion), 1);
    EXPECT_EQ(updaterArgs().value(1), "20991231");
    // With a key, a missing signature is refused even over https.
    QFile::remove(argsFile());
    ASSERT_TRUE(CQNUtility::WriteIniValue(folder.programFolder() + "setting.ini", "Setting", "UpdatePublicKey",
                                          signer.publicKey()));
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(tls.baseUrl(), kOurVersion), CQNUtility::kUpdateRefused);
    EXPECT_EQ(tls.countFor(std::string(kDescriptionPath) + ".sig"), 1);
    EXPECT_FALSE(QFile::exists(argsFile()));
    platform::http::setTrustedCaFile(QString());
}

TEST_F(UpdateCheck, AVersionTheUpdaterDidNotBringIsNotStartedAgainAtStartUp) {
    installUpdater();
    const std::string offer = "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/dl/vantrelPro\r\n" SHA0;
    web.serve(kDescriptionPath, 200, offer);
    trustSigner(kDescriptionPath, [offer] { return offer; });
    ASSERT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), 1);
    ASSERT_FALSE(updaterArgs().isEmpty());
    // The updater failed or was cancelled and started us again: this start goes on.
    QFile::remove(argsFile());
    EXPECT_EQ(CQNUtility::CheckForUpdate(web.baseUrl(), kOurVersion), 0);
    EXPECT_FALSE(QFile::exists(argsFile()));
    // The user asking from the menu tries it once more.
    EXPECT_EQ(CQNUtility::CheckForUpdateOutcome(web.baseUrl(), kOurVersion), 1);
    EXPECT_FALSE(updaterArgs().isEmpty());
}

TEST(UpdaterArguments, AreAnArgumentListNotAShellLine) {
    // Blanks and shell characters stay inside their argument.
    const QStringList args = CQNUtility::UpdaterArguments("20160101", "http://oa host/$(x)", "a b;c.exe");
    EXPECT_EQ(args, (QStringList{"vantrelPro", "20160101",
                                 "http://oa host/$(x)/vantrel/api/update/FILE_NAME/update.ini", "a b;c.exe"}));
}
