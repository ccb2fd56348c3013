// The update description's signature check: signatures made as an administrator makes them with
// the openssl command line, and everything that must verify nothing.

#include "platform/update_signature.h"
#include "support/update_signer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::update::signatureMatches;
using platform::update::signatureUrl;

namespace {

// A file that can't be opened reads as empty bytes, so a signature that was never written shows up
// later as a failed match, not here.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs openssl in the given directory, so the bare file names in the arguments resolve there.
// False covers a command that doesn't start, takes over 30 seconds or exits with other than 0; out
// is written only on success.
bool run(const QString& dir, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

} // namespace

TEST(UpdateSignature, TheReadmesOpensslCommandsMakeASignatureThatIsTaken) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "no openssl command";
    QTemporaryDir dir;
    const QByteArray ini = "[vantrelPro]\r\nVERSION=20991231\r\nFILE_0=/upd/vantrelPro\r\n";
    QFile f(dir.filePath("update.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini);
    // openssl is another process: closing flushes the buffered bytes before it reads the file to
    // sign.
    f.close();
    ASSERT_TRUE(run(dir.path(), {"genpkey", "-algorithm", "ed25519", "-out", "update-key.pem"}));
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The key
    // file comes from the step before.
    ASSERT_TRUE(run(dir.path(), {"pkeyutl", "-sign", "-rawin", "-inkey", "update-key.pem", "-in", "update.ini", "-out",
                                 "update.ini.sig"}));
    // An Ed25519 public key takes 44 bytes in this form, which makes 60 base64 characters. That
    // fits on one PEM line, so element 1 of the split text is the whole key.
    QByteArray pem;
    ASSERT_TRUE(run(dir.path(), {"pkey", "-in", "update-key.pem", "-pubout"}, &pem));
    // The line between the armour lines is what setting.ini holds.
    const QString key = QString::fromLatin1(pem.split('\n').value(1));
    const QByteArray signature = fileBytes(dir.filePath("update.ini.sig"));
    EXPECT_TRUE(signatureMatches(ini, signature, key));
    EXPECT_FALSE(signatureMatches(ini + "FILE_1=/x\r\n", signature, key));
}

TEST(UpdateSignature, OnlyTheRightKeyAndBytesVerify) {
    const testsupport::UpdateSigner signer, other;
    const QByteArray data = "[vantrelPro]\r\nVERSION=2\r\n";
    const QByteArray signature = signer.sign(data);
    QByteArray flipped = signature;
    // The flip keeps the length, so that row fails on content alone, unlike the row cut to 63 of
    // the 64 bytes.
    flipped[10] = char(flipped[10] ^ 1);
    const struct {
        const char* name;
        QByteArray data, signature;
        QString key;
        bool taken;
    } rows[] = {
        {"the signer's key", data, signature, signer.publicKey(), true},
        {"blanks around the key", data, signature, "  " + signer.publicKey() + " ", true},
        {"another key", data, signature, other.publicKey(), false},
        {"one byte more", data + " ", signature, signer.publicKey(), false},
        {"a flipped bit", data, flipped, signer.publicKey(), false},
        {"a cut signature", data, signature.left(63), signer.publicKey(), false},
        {"no signature", data, {}, signer.publicKey(), false},
        {"no key", data, signature, QString(), false},
        {"a key that is no base64", data, signature, "not a key!", false},
        {"a key of another kind", data, signature,
         "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVJM/8LeE4qjWb44wR1s6F7eL8kDBsKyGXVmn7gjrnDm6Om6W0pY5+2pTGH9WyrK+ZZJW"
         "phv7v+aTpYwYt2gqhQ==",
         false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(signatureMatches(r.data, r.signature, r.key), r.taken) << r.name;
}

TEST(UpdateSignature, TheSignatureLiesBesideTheDescription) {
    EXPECT_EQ(signatureUrl("http://oa:8080/vantrel/api/update/FILE_NAME/update.ini"),
              "http://oa:8080/vantrel/api/update/FILE_NAME/update.ini.sig");
    // The suffix belongs to the path: with a query it goes before the question mark, not at the
    // end of the string.
    EXPECT_EQ(signatureUrl("https://oa/a/update.ini?x=1"), "https://oa/a/update.ini.sig?x=1");
}
