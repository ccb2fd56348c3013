// The updater's run against the OA server, one row per case: what the window says after it and
// which files of the program folder hold what. update.ini is taken only when it is signed with the
// key of setting.ini, or without a key when it came over https. A set is put in place only when
// every file came whole (status 200, its announced length, the digest update.ini gives for it);
// otherwise every old file stays and nothing of the downloads is left.

#include "platform/http.h"
#include "support/file_size_limit.h"
#include "support/update_signer.h"
#include "updater_fixture.h"

#include <QProgressBar>
#include <functional>
#include <httplib.h>

using namespace updatertest;
using testsupport::FakeWebServer;

namespace {

// At 300011 bytes the client is larger than the 100000 byte limit of the full-disk row and takes
// several chunks to send; the library, with 11 bytes, fits in one.
const QByteArray kNewClient = QByteArray("new client ") + QByteArray(300000, 'c');
const QByteArray kNewLib = "new library";

enum class Serve { Whole, Status500, Redirect302, Short, Chunked, NotFound };

struct Offered {
    std::string path;
    QByteArray body;
    Serve how = Serve::Whole;
};

// Sets up one path of the server. The error cases differ in a single point from a good answer
// where they can, so that each row fails for the reason it names.
void offer(FakeWebServer& web, const Offered& o) {
    // The handlers run after this function has returned, so they capture this copy by value and
    // not the caller's object.
    const QByteArray body = o.body;
    switch (o.how) {
    case Serve::Whole:
        web.serve(o.path, 200, body.toStdString(), "application/octet-stream");
        break;
    // The body is the real file and its digest would match, so only the status can give this
    // answer away. The same holds for the 302 below.
    case Serve::Status500:
        web.serve(o.path, 500, body.toStdString(), "application/octet-stream");
        break;
    case Serve::NotFound:
        web.serve(o.path, 404, "<html>not here</html>", "text/html");
        break;
    case Serve::Redirect302:
        web.onGet(o.path, [body](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Location", "/elsewhere");
            r.set_content(body.toStdString(), "application/octet-stream");
        });
        break;
    case Serve::Short:
        // Announces the whole length and closes after half of it.
        web.onGet(o.path, [body](const httplib::Request&, httplib::Response& r) {
            // The first call, at offset 0, writes half of the body, 5 of 11 bytes for the library.
            // The next one finds the offset moved on and returns false, which makes the server
            // drop the connection short of the announced length.
            r.set_content_provider(size_t(body.size()), "application/octet-stream",
                                   [body](size_t offset, size_t, httplib::DataSink& sink) {
                                       if (offset == 0)
                                           sink.write(body.constData(), size_t(body.size() / 2));
                                       return offset == 0;
                                   });
        });
        break;
    case Serve::Chunked:
        // No length at all.
        web.onGet(o.path, [body](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                // Each call sends at most 65536 bytes from the offset reached. The 300011 bytes of
                // the client go out as four full pieces and one of 37867; the call after that
                // finds nothing left and ends the body.
                if (offset < size_t(body.size()))
                    sink.write(body.constData() + offset, std::min<size_t>(65536, size_t(body.size()) - offset));
                else
                    sink.done();
                return true;
            });
        });
        break;
    }
}

// The three states the window can be left in, told apart by its button: enabled with the text of a
// finished run, enabled with the text of a failed one, or disabled because no update.ini was
// accepted.
enum class Ends { Finished, Failed, NoVersionFile };
// How update.ini comes: signed with the key setting.ini names, without a signature, with a
// signature of other bytes or of another key, or over https with no key set.
enum class Trust { Signed, Unsigned, BadSignature, OtherKey, HttpsNoKey, HttpNoKey };

// The rows fill this by position and rely on the defaults for what they leave out. A new field
// therefore belongs at the end; in the middle it would shift the values of every row that goes
// past it.
struct Row {
    const char* name;
    std::string ini;
    std::vector<Offered> files;
    Ends ends;
    QString status; // the status line after the run
    // Only the files named here are compared after the run; a row leaves out a name whose content
    // it does not state.
    std::map<std::string, QByteArray> after;
    // Runs when the old files and the key are in place and before the window exists, so it can
    // spoil the folder for the run.
    std::function<void(const QString& folder)> prepare = nullptr;
    int iniStatus = 200;
    // Largest size in bytes to which a file may grow during the run; 0 sets no limit.
    rlim_t fileLimit = 0;
    // The message box the run must show, with %1 in place of the program folder. Empty means that
    // boxes are not checked.
    QString box = QString();
    Trust trust = Trust::Signed;
    // What the client said: the SHA-256 of the update.ini it verified, the version it runs.
    QString verified = QString();
    // 0 leaves the window with the version it assumes by itself.
    double installed = 0;
};

const QByteArray kOldClient = "old client";
const QByteArray kOldLib = "old library";

} // namespace

TEST(QnUpdateRun, EachCaseEndsWithTheFilesItShould) {
    const QString lib = QStringLiteral("libx.so");
    const auto s = [](const char* key) { return GetLangString(QString::fromLatin1(key)); };
    ProgramFolder languages; // makes the texts available for the rows below
    // The digest lines are kept apart from the file list, so that a row can drop one, spoil one or
    // put it in upper case without touching the rest.
    const std::string digest0 = "SHA256_0=" + sha256(kNewClient).toStdString() + "\r\n";
    const std::string digest1 = "SHA256_1=" + sha256(kNewLib).toStdString() + "\r\n";
    // Rows that offer another VERSION put their own head before both.substr(head.size()), which
    // works only while both begins with exactly this text.
    const std::string head = "[vantrelPro]\r\nVERSION=20160101\r\n";
    const std::string listed = head + "FILE_0=/upd/vantrelPro\r\nFILE_1=/upd/libx.so\r\n";
    const std::string both = listed + digest0 + digest1;
    const std::vector<Offered> bothWhole = {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", kNewLib}};
    const std::map<std::string, QByteArray> allOld = {{"vantrelPro", kOldClient}, {"libx.so", kOldLib}};
    const std::map<std::string, QByteArray> allNew = {{"vantrelPro", kNewClient}, {"libx.so", kNewLib}};
    const QString incompleteLib = lib + s("UPDATE_TEXT_INCOMPLETE");
    // In the failing rows FILE_0 is mostly good and the trouble sits in FILE_1, so that old files
    // everywhere prove the set is taken as a whole. The row with a 63-digit digest is one digit
    // short of a SHA-256 and must be treated like a file with no digest.
    std::vector<Row> rows = {
        {"both files whole", both, bothWhole, Ends::Finished, s("UPDATE_TEXT8"), allNew},
        {"FILE_1 missing ends the list at FILE_0",
         head + "FILE_0=/upd/vantrelPro\r\nFILE_2=/upd/libx.so\r\n" + digest0,
         bothWhole,
         Ends::Finished,
         s("UPDATE_TEXT8"),
         {{"vantrelPro", kNewClient}, {"libx.so", kOldLib}}},
        {"a value without / is the name",
         head + "FILE_0=vantrelPro\r\n" + digest0,
         {{"/vantrelPro", kNewClient}},
         Ends::Finished,
         s("UPDATE_TEXT8"),
         {{"vantrelPro", kNewClient}, {"libx.so", kOldLib}}},
        {"section without files finishes with nothing replaced", head, {}, Ends::Finished, s("UPDATE_TEXT8"), allOld},
        {"a file that is new to the folder",
         head + "FILE_0=/upd/added.dat\r\nSHA256_0=" + sha256(kNewLib).toStdString() + "\r\n",
         {{"/upd/added.dat", kNewLib}},
         Ends::Finished,
         s("UPDATE_TEXT8"),
         {{"vantrelPro", kOldClient}, {"libx.so", kOldLib}, {"added.dat", kNewLib}}},
        {"digests in upper case", listed + "SHA256_0=" + sha256(kNewClient).toUpper().toStdString() + "\r\n" + digest1,
         bothWhole, Ends::Finished, s("UPDATE_TEXT8"), allNew},
        {"no length but a digest: no division by zero",
         head + "FILE_0=/upd/vantrelPro\r\nSHA256_0=" + sha256(kNewClient).toStdString() + "\r\n",
         {{"/upd/vantrelPro", kNewClient, Serve::Chunked}},
         Ends::Finished,
         s("UPDATE_TEXT8"),
         {{"vantrelPro", kNewClient}, {"libx.so", kOldLib}}},
        // Where update.ini came from.
        {"unsigned over http is refused", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_REFUSED"), allOld,
         nullptr, 200, 0, QString(), Trust::Unsigned},
        {"a bad signature is refused", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_REFUSED"), allOld, nullptr,
         200, 0, QString(), Trust::BadSignature},
        {"a signature by another key is refused", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_REFUSED"),
         allOld, nullptr, 200, 0, QString(), Trust::OtherKey},
        {"http without a key is refused", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_REFUSED"), allOld,
         nullptr, 200, 0, QString(), Trust::HttpNoKey},
        {"https without a key is taken", both, bothWhole, Ends::Finished, s("UPDATE_TEXT8"), allNew, nullptr, 200, 0,
         QString(), Trust::HttpsNoKey},
        // Which update.ini: the one the client verified, of a version above the installed one.
        {"the update.ini the client verified is taken", both, bothWhole, Ends::Finished, s("UPDATE_TEXT8"), allNew,
         nullptr, 200, 0, QString(), Trust::Signed, sha256(QByteArray::fromStdString(both)).toUpper()},
        {"a signed update.ini other than the one the client verified is refused", both, bothWhole, Ends::NoVersionFile,
         s("UPDATE_TEXT_REFUSED"), allOld, nullptr, 200, 0, QString(), Trust::Signed,
         sha256("[vantrelPro]\r\nVERSION=20160101\r\n")},
        {"a signed older version is refused", "[vantrelPro]\r\nVERSION=20150101\r\n" + both.substr(head.size()),
         bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_NOT_NEWER"), allOld},
        {"a signed version without VERSION is refused", "[vantrelPro]\r\n" + both.substr(head.size()), bothWhole,
         Ends::NoVersionFile, s("UPDATE_TEXT_NOT_NEWER"), allOld},
        {"the version installed now is refused", "[vantrelPro]\r\nVERSION=20151209\r\n" + both.substr(head.size()),
         bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT_NOT_NEWER"), allOld},
        {"a version below the one the client runs is refused", both, bothWhole, Ends::NoVersionFile,
         s("UPDATE_TEXT_NOT_NEWER"), allOld, nullptr, 200, 0, QString(), Trust::Signed, QString(), 20170101},
        {"a version above the one the client runs is taken", both, bothWhole, Ends::Finished, s("UPDATE_TEXT8"), allNew,
         nullptr, 200, 0, QString(), Trust::Signed, QString(), 20151231},
        // The version file.
        {"an error page is no version file", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT5"), allOld, nullptr,
         500},
        {"update.ini cannot be created", both, bothWhole, Ends::NoVersionFile, s("UPDATE_TEXT5"), allOld,
         [](const QString& folder) { QDir().mkpath(folder + "update.ini/taken"); }, 200, 0,
         QString::fromUtf8("%1/update.ini 文件创建不成功，请检查当前用户是否有创建文件权限。")},
        // A file that did not come whole: nothing is replaced.
        {"404 on FILE_1 leaves FILE_0 old",
         both,
         {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", {}, Serve::NotFound}},
         Ends::Failed,
         lib + s("UPDATE_TEXT10"),
         allOld},
        {"a 500 body",
         both,
         {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", kNewLib, Serve::Status500}},
         Ends::Failed,
         incompleteLib,
         allOld},
        {"a 302 body",
         both,
         {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", kNewLib, Serve::Redirect302}},
         Ends::Failed,
         incompleteLib,
         allOld},
        {"a short body",
         both,
         {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", kNewLib, Serve::Short}},
         Ends::Failed,
         incompleteLib,
         allOld},
        {"a wrong digest", listed + digest0 + "SHA256_1=" + sha256("something else").toStdString() + "\r\n", bothWhole,
         Ends::Failed, incompleteLib, allOld},
        {"a file without a digest", listed + digest0, bothWhole, Ends::Failed,
         QStringLiteral("/upd/libx.so") + s("UPDATE_TEXT_NO_DIGEST"), allOld},
        {"a digest that is no SHA-256",
         listed + digest0 + "SHA256_1=" + sha256(kNewLib).left(63).toStdString() + "\r\n", bothWhole, Ends::Failed,
         QStringLiteral("/upd/libx.so") + s("UPDATE_TEXT_NO_DIGEST"), allOld},
        {"no length and no digest",
         listed + digest0,
         {{"/upd/vantrelPro", kNewClient}, {"/upd/libx.so", kNewLib, Serve::Chunked}},
         Ends::Failed,
         QStringLiteral("/upd/libx.so") + s("UPDATE_TEXT_NO_DIGEST"),
         allOld},
        {"a full disk", both, bothWhole, Ends::Failed, QStringLiteral("vantrelPro") + s("UPDATE_TEXT_INCOMPLETE"),
         allOld, nullptr, 200, 100000},
        {"a name of ..", head + "FILE_0=/upd/vantrelPro\r\nFILE_1=/upd/..\r\n" + digest0 + digest1, bothWhole,
         Ends::Failed, QStringLiteral("/upd/..") + s("UPDATE_TEXT_INCOMPLETE"), allOld},
        {"a path through ..", head + "FILE_0=/upd/../vantrelPro\r\n" + digest0, bothWhole, Ends::Failed,
         QStringLiteral("/upd/../vantrelPro") + s("UPDATE_TEXT_INCOMPLETE"), allOld},
        // Every file came whole but one cannot be renamed: the first is restored and it is said.
        {"a failed rename",
         both,
         bothWhole,
         Ends::Failed,
         lib + s("UPDATE_TEXT_NOT_REPLACED"),
         {{"vantrelPro", kOldClient}},
         [](const QString& folder) {
             // A directory now holds the library's name, and a file cannot be renamed over a
             // directory; the entry inside keeps it from being an empty one. The client comes
             // first in the list, so it has to be put back when the library fails.
             QFile::remove(folder + "libx.so");
             QDir().mkpath(folder + "libx.so/inside");
         }},
    };
    // The stranger's signature is made correctly over the right bytes; it must fail only because
    // setting.ini names the other signer's key.
    const testsupport::UpdateSigner signer, stranger;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramFolder folder;
        writeBytes(folder.path + "vantrelPro", kOldClient);
        writeBytes(folder.path + "libx.so", kOldLib);
        // Two rows leave setting.ini without a key, so that only the transport is left to decide:
        // https is taken, http refused.
        const bool keySet = row.trust != Trust::HttpsNoKey && row.trust != Trust::HttpNoKey;
        if (keySet)
            trustKey(folder.path, signer);
        if (row.prepare)
            row.prepare(folder.path);
        FakeWebServer web(row.trust == Trust::HttpsNoKey);
        // The trusted CA is a setting of the process and each row has a server of its own, so it
        // is set again for every row before the window connects.
        platform::http::setTrustedCaFile(web.caFile());
        web.serve(kIniPath, row.iniStatus, row.ini);
        // The signature covers these exact bytes, the same that are served. BadSignature signs
        // them with one more line added, so that signature is valid for a different text. Where no
        // branch below applies, the .sig path is not served at all.
        const QByteArray ini = QByteArray::fromStdString(row.ini);
        if (row.trust == Trust::Signed)
            web.serve(std::string(kIniPath) + ".sig", 200, signer.sign(ini).toStdString(), "application/octet-stream");
        else if (row.trust == Trust::BadSignature)
            web.serve(std::string(kIniPath) + ".sig", 200, signer.sign(ini + "FILE_9=/x\r\n").toStdString(),
                      "application/octet-stream");
        else if (row.trust == Trust::OtherKey)
            web.serve(std::string(kIniPath) + ".sig", 200, stranger.sign(ini).toStdString(),
                      "application/octet-stream");
        for (const Offered& o : row.files)
            offer(web, o);

        Window window(folder, web);
        // Both values are handed over only when the row has them; setting an empty digest or a
        // version of 0 would be another case than saying nothing.
        if (!row.verified.isEmpty())
            window.dlg.SetVerifiedDescription(row.verified);
        if (row.installed)
            window.dlg.SetInstalledVersion(row.installed);
        {
            // The limit lives in this inner block because it holds for the whole process: it must
            // be lifted again before the checks. In the full-disk row the client breaks off at
            // 100000 of its 300011 bytes, so the run fails at the first file.
            std::optional<testsupport::FileSizeLimit> limit;
            if (row.fileLimit)
                limit.emplace(row.fileLimit);
            ASSERT_TRUE(window.run());
        }
        EXPECT_EQ(window.dlg.StatusText(), row.status);
        switch (row.ends) {
        case Ends::Finished:
            EXPECT_EQ(window.dlg.OkButton()->text(), s("UPDATE_BTN3"));
            EXPECT_TRUE(window.dlg.OkButton()->isEnabled());
            // A finished run removes the update.ini it downloaded, and its progress stands at 100
            // even where the list was empty or the server announced no length.
            EXPECT_FALSE(QFile::exists(folder.path + "update.ini"));
            EXPECT_EQ(window.dlg.Progress()->value(), 100);
            break;
        case Ends::Failed:
            EXPECT_EQ(window.dlg.OkButton()->text(), s("UPDATE_BTN2"));
            EXPECT_TRUE(window.dlg.OkButton()->isEnabled());
            break;
        case Ends::NoVersionFile:
            // Without an accepted update.ini there is nothing the button could go on with, so it
            // has to stay disabled.
            EXPECT_FALSE(window.dlg.OkButton()->isEnabled());
            break;
        }
        if (!row.box.isEmpty()) {
            // The count is asserted first, because first() on an empty list is not allowed.
            ASSERT_EQ(window.boxes.size(), 1);
            // absolutePath gives the folder without a slash at its end, and the text brings its
            // own before "update.ini"; folder.path ends in one and would double it.
            EXPECT_EQ(window.boxes.first(), row.box.arg(QDir(folder.path).absolutePath()));
        }
        for (const auto& [name, bytes] : row.after)
            EXPECT_EQ(readBytes(folder.path + QString::fromStdString(name)), bytes) << name;
        // This holds for every row, the failed ones included: a run that replaces nothing must
        // also clear away its partial downloads.
        EXPECT_TRUE(folder.leftovers().isEmpty()) << folder.leftovers().join(' ').toStdString();
        // In the digest rows FILE_0 has a good digest and could be fetched; no request for it
        // shows that the whole list is checked before the first download starts.
        if (row.status == s("UPDATE_TEXT_REFUSED") || row.status == s("UPDATE_TEXT_NOT_NEWER") ||
            row.status.endsWith(s("UPDATE_TEXT_NO_DIGEST"))) {
            EXPECT_EQ(web.countFor("/upd/vantrelPro"), 0) << "a refused update.ini or file list downloads nothing";
        }
    }
    // Takes back the process-wide CA setting, so that later tests do not go on with the file of a
    // server that is gone.
    platform::http::setTrustedCaFile(QString());
}
