// Saved accounts: the archive format byte for byte, its version gates, damaged files, and the
// rule that the file never holds a password.

#include "core/setup_data.h"
#include "platform/archive.h"
#include "platform/keyring.h"
#include "session/login_user.h"
#include "session/session_fixture.h"
#include "support/bytes.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using sessiontest::kZhang;
using testsupport::hexBytes;

namespace {

// Checks how the list of saved accounts is read and written, mostly by feeding hand-written bytes
// to LoadFromFile or comparing what SaveToFile produced. The fixture gives each test its own
// temporary login.qn, collects error messages in a list where a box would open, and installs a
// keyring that lives in memory. The later tests go through RememberAccount, which ties the two
// stores together: the account goes to the file, its password to the keyring.
class LoginFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("login.qn");
        errors.clear();
        CLoginUserArray::ErrorBox() = [this](const QString& m) { errors.append(m); };
        auto keys = std::make_unique<platform::MemoryKeyring>();
        // The raw pointer is taken before ownership moves to the platform layer. It is good only
        // while this keyring stays installed, so a test that calls setKeyring again must not use
        // memoryKeys afterwards.
        memoryKeys = keys.get();
        platform::setKeyring(std::move(keys));
    }
    void TearDown() override { platform::setKeyring(nullptr); }

    void writeFile(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile() {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QString path;
    QStringList errors;
    platform::MemoryKeyring* memoryKeys = nullptr;
};

// version 20151209.0, two accounts: "ab" (no password, uid 7, saved) and 张三 (password "x",
// scrambled to 'x'^0x17 = 0x6F, uid 1000, not saved).
const char* kGolden = "00000090ba377341 02000000"
                      " fffeff02 6100 6200  fffeff00  07000000 01000000"
                      " fffeff02 205f 094e  fffeff01 6f00  e8030000 00000000";

} // namespace

TEST_F(LoginFile, ReadsTheArchiveFormat) {
    writeFile(hexBytes(kGolden));
    CLoginUserArray a;
    ASSERT_EQ(a.LoadFromFile(path), 1);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a.m_version, 20151209.0);
    EXPECT_EQ(a[0].m_userName, "ab");
    EXPECT_EQ(a[0].m_password, QString());
    EXPECT_EQ(a[0].m_uid, 7);
    EXPECT_EQ(a[0].m_savePassword, 1);
    EXPECT_EQ(a[1].m_userName, kZhang);
    EXPECT_EQ(a[1].m_password, "x");
    EXPECT_EQ(a[1].m_uid, 1000);
    EXPECT_EQ(a[1].m_savePassword, 0);
    // The file holds one version at its head; loading hands it on to the accounts.
    EXPECT_EQ(a[1].m_version, 20151209.0);
}

TEST_F(LoginFile, WritesTheArchiveFormatByteExact) {
    CLoginUserArray a;
    CLoginUser u1;
    u1.m_userName = "ab";
    u1.m_uid = 7;
    u1.m_savePassword = 1;
    CLoginUser u2;
    u2.m_userName = kZhang;
    // SaveToFile writes whatever m_password holds, here "x" although the save flag is not set.
    // Keeping passwords out of the file is therefore the work of RememberAccount, which has to
    // clear them before it saves.
    u2.m_password = "x";
    u2.m_uid = 1000;
    a.append(u1);
    a.append(u2);
    ASSERT_EQ(a.SaveToFile(path), 1);
    EXPECT_EQ(readFile().toHex(' '), hexBytes(kGolden).toHex(' '));
    // Masks out three permission bits and expects none of them: no reading by the group, no
    // reading or writing by others.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

TEST_F(LoginFile, ASaveCutShortByAFullDiskKeepsTheOldFileAndFails) {
    CLoginUserArray accounts;
    CLoginUser account;
    account.m_userName = QString(3000, QLatin1Char('u')); // the file passes the limit
    accounts.append(account);
    testsupport::expectWholeOrNothing(path, [&] { return accounts.SaveToFile(path) == 1; });
    EXPECT_EQ(errors.size(), 1) << "the failed save was shown once";
}

TEST_F(LoginFile, VersionGates) {
    const struct {
        const char* name;
        const char* version;
        const char* account; // one account after the count
        int expectedCount;
        const char* password;
        // Stays 0 where the file has no flag. Accounts in the table that end in one 01000000 hold
        // only the uid; those that end in two hold the uid and then the flag.
        int saveFlag;
    } cases[] = {
        {"oldest accepted", "000000003a2b7341", "fffeff01 6100 fffeff01 7800 01000000", 1, "x", 0},
        {"below the oldest is ignored", "000000f0392b7341", "fffeff01 6100 fffeff01 7800 01000000", 0, "", 0},
        {"newest accepted", "00000080 08f6a741", "fffeff01 6100 fffeff01 6f00 01000000 01000000", 1, "x", 1},
        // Up to this version passwords were stored plain.
        {"plain passwords", "00004a1cfc1a9d58", "fffeff01 6100 fffeff01 7800 01000000", 1, "x", 0},
        // Scrambled, but the save flag came later.
        {"scrambled without flag", "00000080c42d7341", "fffeff01 6100 fffeff01 6f00 01000000", 1, "x", 0},
        {"scrambled with flag", "00000090c42d7341", "fffeff01 6100 fffeff01 6f00 01000000 01000000", 1, "x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(hexBytes(c.version) + hexBytes("01000000") + hexBytes(c.account));
        CLoginUserArray a;
        // A version below the oldest accepted one is no failure: the load still returns 1, with an
        // empty list and no message.
        ASSERT_EQ(a.LoadFromFile(path), 1);
        ASSERT_EQ(a.size(), c.expectedCount);
        if (c.expectedCount) {
            EXPECT_EQ(a[0].m_password, c.password);
            EXPECT_EQ(a[0].m_savePassword, c.saveFlag);
        } else {
            EXPECT_EQ(a.m_version, 20151209.0) << "an unknown version resets to ours";
        }
    }
    EXPECT_TRUE(errors.isEmpty());
}

// The length byte counts bytes, not characters: 04 covers two GBK characters of two bytes each.
// The single 00 after them is an empty password in the same short form, and the uid and the save
// flag follow as in newer files.
TEST_F(LoginFile, EightBitNamesFromOldFilesAreReadAsGbk) {
    // No 0xFF 0xFFFE marker: a length byte and code-page bytes (张三 in GBK).
    writeFile(hexBytes("00000090ba377341 01000000  04 d5c5c8fd  00  01000000 00000000"));
    CLoginUserArray a;
    ASSERT_EQ(a.LoadFromFile(path), 1);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].m_userName, kZhang);
}

TEST_F(LoginFile, DamagedFilesShowOneErrorAndKeepWhatWasRead) {
    const QByteArray golden = hexBytes(kGolden);
    // Cut inside the second account, inside the first, inside the count; and a huge count.
    const struct {
        const char* name;
        QByteArray bytes;
        // Accounts read in full before the damage stay in the list. Version and count take 8 + 4 =
        // 12 bytes, so a cut at 10 falls in the count and a cut at 16 leaves only the marker and
        // length of the first name; both keep 0. Taking 3 bytes off the end leaves 1 of the 4
        // bytes of the second save flag, so only the first account is kept.
        int kept;
    } cases[] = {
        {"cut in the second account", golden.left(golden.size() - 3), 1},
        {"cut in the first account", golden.left(16), 0},
        {"cut in the count", golden.left(10), 0},
        {"count larger than the file", hexBytes("00000090ba377341 ffffff7f"), 0},
        {"text length beyond the file", hexBytes("00000090ba377341 01000000 fffeffff ff7f 6100"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        writeFile(c.bytes);
        CLoginUserArray a;
        EXPECT_EQ(a.LoadFromFile(path), 0);
        EXPECT_EQ(a.size(), c.kept);
        EXPECT_EQ(errors.size(), 1);
    }
}

TEST_F(LoginFile, MissingFileIsAnEmptyListWithoutMessage) {
    CLoginUserArray a;
    // The result is 0 as for a damaged file; only the missing message tells the two apart. The
    // first RememberAccount of a user meets this case and still writes a new file.
    EXPECT_EQ(a.LoadFromFile(dir.filePath("nothing.qn")), 0);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LoginFile, RememberMovesOnlyTheNewestSameNameToTheEnd) {
    CLoginUserArray a;
    for (auto [name, uid] : {std::pair{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}}) {
        CLoginUser u;
        u.m_userName = name;
        u.m_uid = uid;
        a.append(u);
    }
    CLoginUser again;
    again.m_userName = "a";
    again.m_uid = 5;
    // The uids stand as 1, 2, 3, 4 with "a" at 1 and 3. The newest "a", uid 3, is taken out and
    // uid 5 goes to the end, while the older "a", uid 1, stays where it was.
    a.Remember(again);
    QList<int> uids;
    for (const auto& u : a)
        uids.append(u.m_uid);
    EXPECT_EQ(uids, (QList<int>{1, 2, 4, 5}));

    CLoginUser probe;
    probe.m_userName = "a";
    // Fills the probe in place from the newest entry of that name: uid 5, not the older 1. Without
    // a match the probe keeps its initial uid of -1, as the next lookup shows.
    a.FindByName(probe);
    EXPECT_EQ(probe.m_uid, 5);
    CLoginUser unknown;
    unknown.m_userName = "A"; // case-sensitive
    a.FindByName(unknown);
    EXPECT_EQ(unknown.m_uid, -1);
}

TEST_F(LoginFile, RememberedPasswordGoesToTheKeyringNeverToTheFile) {
    // An older file that still holds a scrambled password for "ab".
    writeFile(hexBytes("00000090ba377341 01000000 fffeff02 6100 6200 fffeff01 6f00 07000000 01000000"));
    bool reported = false;
    bool reportedOk = false;
    RememberAccount(path, kZhang, "secret", 1000, true, [&](bool ok) {
        reported = true;
        reportedOk = ok;
    });
    // Checked without waiting: the keyring in memory answers before RememberAccount returns. The
    // callback writes to locals of this test, so a late answer would need a wait here.
    EXPECT_TRUE(reported);
    EXPECT_TRUE(reportedOk);
    EXPECT_EQ(memoryKeys->entries[LoginPasswordKey(kZhang)], "secret");
    EXPECT_EQ(memoryKeys->entries[LoginPasswordKey("ab")], "x") << "old file passwords move to the keyring";

    CLoginUserArray a;
    ASSERT_EQ(a.LoadFromFile(path), 1);
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a.last().m_userName, kZhang);
    EXPECT_EQ(a.last().m_uid, 1000);
    EXPECT_EQ(a.last().m_savePassword, 1);
    // Covers both accounts: the old password of "ab" must be gone from the rewritten file as well,
    // not just copied to the keyring.
    for (const auto& u : a)
        EXPECT_TRUE(u.m_password.isEmpty());
    EXPECT_FALSE(readFile().contains(QStringLiteral("secret").toUtf8()));
}

TEST_F(LoginFile, WithoutAKeyringThePasswordIsNotRememberedAndTheCallerHears) {
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>(false));
    // Starts as true so that only a callback reporting failure can turn it false.
    bool ok = true;
    RememberAccount(path, "ab", "secret", 7, true, [&](bool r) { ok = r; });
    EXPECT_FALSE(ok);
    CLoginUserArray a;
    // The account itself is still written when the keyring refuses; only the password is lost.
    ASSERT_EQ(a.LoadFromFile(path), 1);
    EXPECT_TRUE(a.last().m_password.isEmpty());
}

TEST_F(LoginFile, NotSavingAPasswordForgetsAnEarlierOne) {
    RememberAccount(path, "ab", "secret", 7, true);
    // Looks with count() because operator[] would insert the missing entry it is asked about.
    ASSERT_EQ(memoryKeys->entries.count(LoginPasswordKey("ab")), 1u);
    // The password is passed again; the false flag alone decides that the stored entry is removed.
    RememberAccount(path, "ab", "secret", 7, false);
    EXPECT_EQ(memoryKeys->entries.count(LoginPasswordKey("ab")), 0u);
}
