// The application object's settings file and per-user database: where they are, what reaches
// which copy of the settings, and what happens when a file is damaged or cannot be opened.

#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "platform/keyring.h"
#include "session/login_user.h"
#include "app/app.h"
#include "support/bytes.h"
#include "support/temp_program_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using testsupport::hexBytes;
using testsupport::TempProgramFolder;

namespace {

// A keyring that answers reads only when told to, as the desktop one does some time later.
class DeferredKeyring : public platform::Keyring {
public:
    // Writes finish at once with success and only reads wait, so a test decides exactly when a
    // password arrives.
    void store(const QString& key, const QString& secret, WriteDone done) override {
        entries[key] = secret;
        if (done)
            done(true, QString());
    }
    void read(const QString& key, ReadDone done) override { pending.push_back({key, std::move(done)}); }
    void remove(const QString& key, WriteDone done) override {
        entries.erase(key);
        if (done)
            done(true, QString());
    }
    // Takes the queue out before running the callbacks, so a callback that asks for another read
    // adds to a fresh queue instead of the one being walked. A key without an entry is answered
    // with no value and an empty error text.
    void answerAll() {
        auto reads = std::move(pending);
        pending.clear();
        for (auto& [key, done] : reads) {
            const auto it = entries.find(key);
            done(it == entries.end() ? std::nullopt : std::optional<QString>(it->second), QString());
        }
    }
    std::map<QString, QString> entries;
    // Holds the key beside its callback. The secret is looked up in answerAll(), not when the read
    // was asked for, so an entry added in between is still found.
    std::vector<std::pair<QString, ReadDone>> pending;
};

// A settings file of version 2000-01-01, made by hand: only the fields every version holds.
const char* kOldFile = "00000050d6127341"                    // version 20000101
                       "fffeff02 6100 6200"                  // user name "ab"
                       "fffeff00"                            // password (empty: it lives in the keyring)
                       "fffeff02 6f00 2f00"                  // OA server "o/"
                       "01000000 00000000 00000000 00000000" // auto-login 1, autostart 0, mode, page log
                       "fffeff02 6900 6d00"                  // messaging server "im"
                       "01000000 02000000 03000000 04000000 05000000 06000000" // rectangle, point
                       "a6040000 b0040000"                // server port 1190, client port base 1200
                       "00000000 01000000 00000000"       // italic, underline 1, bold
                       "fffeff01 4600 0e000000 00000000"; // font "F", size 14, colour

// The application is built as a member, before SetUp() installs the keyring. That is early enough
// because the tests load settings only in their own bodies, after SetUp() has run.
class AppServices : public ::testing::Test {
protected:
    void SetUp() override {
        auto keys = std::make_unique<DeferredKeyring>();
        // Ownership moves to the platform layer on the next line. This plain pointer stays behind
        // so a test can fill the entries and release the answers, and it must not be used once
        // TearDown() has replaced the keyring.
        keyring = keys.get();
        platform::setKeyring(std::move(keys));
    }
    void TearDown() override {
        // The application goes first, while the keyring it may have asked is still installed.
        app.reset();
        platform::setKeyring(nullptr);
    }
    QString settingsPath() const { return folder.programFolder() + QStringLiteral("VantrelSetupFile.QN"); }
    // Asks the application's own log for today's path and reads that file back from disk, so the
    // tests see what was really written.
    QString todaysLog() const {
        return QString::fromUtf8(TempProgramFolder::readFile(app->GetLog().GetFilePath(QDateTime::currentDateTime())));
    }

    // Declared before the application because members are built in this order and destroyed in
    // reverse: the temporary folder exists when the application is constructed and outlasts it.
    TempProgramFolder folder;
    DeferredKeyring* keyring = nullptr;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

TEST_F(AppServices, StartUpSettingsComeFromTheFileIntoBothCopies) {
    TempProgramFolder::writeFile(settingsPath(), hexBytes(kOldFile));
    // The key is formed from the user name stored in the file, "ab". With another name here the
    // read would find no entry and the password would stay empty.
    keyring->entries[LoginPasswordKey("ab")] = "pw";
    app->LoadSettings();
    // Walks both copies with the same checks, since loading has to fill the stored copy and the
    // live one alike.
    for (const CSetupData* s : {&app->m_setupPages, &app->m_setup}) {
        EXPECT_EQ(s->m_userName, "ab");
        EXPECT_EQ(s->m_oaServer, "o/");
        EXPECT_EQ(s->m_autoStart, 0);
        EXPECT_EQ(s->m_imServer, "im");
        EXPECT_EQ(s->m_clientPortBase, 1200);
        EXPECT_EQ(s->m_fontUnderline, 1);
        EXPECT_EQ(s->m_fontName, "F");
        EXPECT_EQ(s->m_password, "") << "the keyring has not answered yet";
    }
    // The keyring answers after start-up copied the record: both copies get the password.
    keyring->answerAll();
    EXPECT_EQ(app->m_setupPages.m_password, "pw");
    EXPECT_EQ(app->m_setup.m_password, "pw");
    EXPECT_EQ(todaysLog().indexOf("damaged"), -1) << "a whole file is no damage";
}

TEST_F(AppServices, DamagedSettingsFileLeavesOneLogLineWithFileAndOffset) {
    // Cut inside the messaging server's name: the fields before it are read.
    const QByteArray whole = hexBytes(kOldFile);
    // The search text is 6 bytes long: the 4-byte string prefix and the first of two characters.
    // The name starts at byte 44 of the file, so the cut keeps 50 bytes and loses the second
    // character.
    const QByteArray cut = whole.left(whole.indexOf(hexBytes("fffeff02 6900")) + 6);
    TempProgramFolder::writeFile(settingsPath(), cut);
    app->LoadSettings();
    EXPECT_EQ(app->m_setup.m_userName, "ab");
    // A string that breaks off is left empty, not filled with the one character that was there.
    EXPECT_EQ(app->m_setup.m_imServer, "");
    const QStringList lines = todaysLog().split("\r\n", Qt::SkipEmptyParts).filter("damaged");
    ASSERT_EQ(lines.size(), 1) << todaysLog().toStdString();
    EXPECT_TRUE(lines[0].contains(settingsPath())) << lines[0].toStdString();
    // The offset reported is where the characters begin, just after the prefix, not where the file
    // ends: 50 - 2 = 48.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("offset %1").arg(cut.size() - 2))) << lines[0].toStdString();
}

TEST_F(AppServices, OnlyTheStoredCopyIsWritten) {
    // The two copies get different values, so the one found in the file shows which copy was
    // saved.
    app->m_setupPages.m_oaServer = "http://stored";
    app->m_setup.m_oaServer = "http://live-only";
    ASSERT_EQ(app->SaveSettings(), 1);
    // Reads the file through a separate record, so nothing held in the application's memory can
    // make the check pass.
    CSetupData reread;
    ASSERT_EQ(reread.Load(settingsPath()), 1);
    EXPECT_EQ(reread.m_oaServer, "http://stored");
}

TEST_F(AppServices, UserDatabaseFileFollowsTheHistoryFolder) {
    const QString h = folder.root() + "/history";
    // A history folder that is set wins whether or not the program folder can be written. Without
    // one, a writable program folder takes the database and a read-only one sends it to the
    // redirected data folder. A trailing slash on the history folder is not doubled.
    const struct {
        QString historyFolder;
        bool readOnly;
        QString expected;
    } cases[] = {
        {"", false, folder.programFolder() + "vantrelPro25.db"},
        {"", true, folder.redirectedDataFolder() + "vantrelPro25.db"},
        {h, false, h + "/vantrelPro25.db"},
        {h + "/", true, h + "/vantrelPro25.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // The state changes under one living application, so the path has to be worked out at each
        // call. A path kept from construction would fail the second case.
        folder.setReadOnly(c.readOnly);
        app->m_setup.m_historyFolder = c.historyFolder;
        EXPECT_EQ(app->GetUserDatabasePath(25), c.expected);
    }
}

TEST_F(AppServices, FailedOpenIsNotTakenForAnOpenDatabaseAndTheNextUseRetries) {
    const QString h = folder.root() + "/history";
    app->m_setup.m_historyFolder = h; // not there yet: the file cannot be made
    app->GetClientData().SetUid(25);
    // -1 stands until a user's database has been opened and its status read.
    EXPECT_EQ(app->m_storedStatus, -1);
    app->OpenUserDatabase();
    EXPECT_FALSE(app->UserDb().IsMarkedOpen());
    // GetDatabase() tries to open by itself, but the folder is still missing, so this try fails as
    // well.
    EXPECT_FALSE(app->GetDatabase().IsOpen());

    ASSERT_TRUE(QDir().mkpath(h));
    {
        // The inner scope closes the test's own connection before the application opens the same
        // file. The status 3 stored here is what shows later that this file was opened and read.
        CppSQLite3DB db;
        CQNSQLite::Open(h + "/vantrelPro25.db", &db);
        CQNSQLite::SetUserStatus(3, &db);
    }
    // No call to OpenUserDatabase() is needed: asking for the database repeats the failed open,
    // and this time the stored status comes in with it.
    EXPECT_TRUE(app->GetDatabase().IsOpen());
    EXPECT_TRUE(app->UserDb().IsMarkedOpen());
    EXPECT_EQ(app->m_storedStatus, 3);
}

TEST_F(AppServices, NoDatabaseIsMadeBeforeAnyoneSignedIn) {
    // User id 0 means nobody has signed in. Asking for the database, saving and loading must then
    // pass without creating a file for user 0.
    ASSERT_EQ(app->GetClientData().GetUid(), 0);
    EXPECT_FALSE(app->GetDatabase().IsOpen());
    app->SaveRecentContacts();
    app->LoadRecentContacts();
    EXPECT_FALSE(QFile::exists(app->GetUserDatabasePath(0)));

    app->GetClientData().SetUid(25);
    // Setting the id is enough: the next request for the database creates and opens the file.
    EXPECT_TRUE(app->GetDatabase().IsOpen());
    EXPECT_TRUE(QFile::exists(app->GetUserDatabasePath(25)));
}

TEST_F(AppServices, RecentContactsRoundTripAndAnEmptyListIsNotWritten) {
    app->GetClientData().SetUid(25);
    app->m_notices.RecentContacts() = {4, 9};
    // This call is what stores {4, 9}, as nothing has called SaveRecentContacts() yet.
    app->UpdateActiveUsers();
    app->m_notices.RecentContacts().clear();
    app->SaveRecentContacts(); // would wipe the stored list if written
    // Memory is empty at this point, so the list compared below can only have come from the
    // database.
    app->LoadRecentContacts();
    EXPECT_EQ(app->m_notices.RecentContacts(), (QList<int>{4, 9}));
}

TEST_F(AppServices, FindUserRecordGivesTheFirstOfAnIdOrNull) {
    auto* first = new CUserRecord;
    first->SetUid(7);
    auto* second = new CUserRecord;
    second->SetUid(7);
    // Both records carry id 7, so the order of adding decides which one is found. An id that no
    // record has, such as 8, gives null.
    app->GetUsers().Add(first);
    app->GetUsers().Add(second);
    EXPECT_EQ(app->FindUserRecord(7), first);
    EXPECT_EQ(app->FindUserRecord(8), nullptr);
}

TEST(AppVersion, DateTextOfTheVersionNumber) {
    // The text is year, month and day with leading zeros, and it is a static call that needs no
    // application object. Changing the version number means changing this expectation too.
    EXPECT_EQ(CvantrelProApp::GetVersionDateText(), "2015-12-09");
}

} // namespace
