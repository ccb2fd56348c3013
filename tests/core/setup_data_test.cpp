// The settings file: its byte layout, the version gate of every field, the adjustments made while
// loading, damaged files, and the rule that the password goes to the keyring, never the file.

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/setup_data.h"
#include "platform/keyring.h"
#include "session/login_user.h"
#include "support/bytes.h"
#include "support/file_size_limit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

using testsupport::hexBytes;

namespace {

// Always: every file holds the field. Since: files of that date or later hold it. After: only
// files with a later date do, so a file stamped with the very date lacks it. Mixing up the last
// two shifts every following field for files of that one version.
enum class Gate { Always, Since, After };

// One stored field as a test value in its file form, with the gate that decides whether a file of
// a given version holds it. Ints hold 100 + their place in the file, so a swap shows.
struct Row {
    // Place of the field in the file. The version comes first and counts as 1, so the rows start
    // at 2, and tests pick a row to replace by this number.
    int n;
    Gate gate;
    // Year, month and day as one number, the form the version at the head of the file has too. Not
    // looked at for Gate::Always.
    double date;
    const char* hex;
    // Puts the value that hex stands for into a record, which is how expected records are built.
    // It does nothing where loading the field leaves a default record unchanged.
    void (*set)(CSetupData&);
};

// The order of the rows is the order in the file, because fileFor simply joins them. Ints are four
// bytes, lowest first: 69000000 is 105, for row 5. A text is fffeff, a one-byte count of UTF-16
// units, then the units: fffeff02 6100 6200 is "ab". Some rows hold other values because loading
// treats them specially, such as row 7, or to look like real ones, such as port 1190 (a6040000).
const Row kRows[] = {
    {2, Gate::Always, 0, "fffeff02 6100 6200", [](CSetupData& s) { s.m_userName = "ab"; }},
    {3, Gate::Always, 0, "fffeff00", [](CSetupData&) {}}, // the password: always empty in the file
    {4, Gate::Always, 0, "fffeff02 6f00 2f00", [](CSetupData& s) { s.m_oaServer = "o/"; }},
    {5, Gate::Always, 0, "69000000", [](CSetupData& s) { s.m_autoLogin = 105; }},
    {6, Gate::Always, 0, "6a000000", [](CSetupData& s) { s.m_autoStart = 106; }},
    {7, Gate::Always, 0, "02000000", [](CSetupData& s) { s.m_reservedMode = 2; }},
    {8, Gate::Always, 0, "6c000000", [](CSetupData& s) { s.m_pageLog = 108; }},
    {9, Gate::Always, 0, "fffeff02 6900 6d00", [](CSetupData& s) { s.m_imServer = "im"; }},
    {10, Gate::Always, 0, "01000000 02000000 03000000 04000000",
     [](CSetupData& s) {
         s.m_mainRect = {1, 2, 3, 4};
     }},
    {11, Gate::Always, 0, "ffffffff 05000000",
     [](CSetupData& s) {
         // The negative x shows that positions are read as signed numbers.
         s.m_floatPos = {-1, 5};
     }},
    {12, Gate::Always, 0, "a6040000", [](CSetupData& s) { s.m_serverPort = 1190; }},
    {13, Gate::Always, 0, "b0040000", [](CSetupData& s) { s.m_clientPortBase = 1200; }},
    {14, Gate::Always, 0, "72000000", [](CSetupData& s) { s.m_fontItalic = 114; }},
    {15, Gate::Always, 0, "73000000", [](CSetupData& s) { s.m_fontUnderline = 115; }},
    {16, Gate::Always, 0, "74000000", [](CSetupData& s) { s.m_fontBold = 116; }},
    {17, Gate::Always, 0, "fffeff01 4600", [](CSetupData& s) { s.m_fontName = "F"; }},
    {18, Gate::Always, 0, "76000000", [](CSetupData& s) { s.m_fontSize = 118; }},
    {19, Gate::Always, 0, "0000ff00", [](CSetupData& s) { s.m_fontColor = 0xFF0000; }},
    {20, Gate::Since, 20081203, "fffeff02 2f00 6600", [](CSetupData& s) { s.m_fileFolder = "/f"; }},
    {21, Gate::Since, 20081205, "02000000 fffeff01 7800 fffeff02 7900 7a00",
     [](CSetupData& s) {
         // A list is stored as a four-byte count followed by that many texts.
         s.m_quickReplies = {"x", "yz"};
     }},
    {22, Gate::After, 20081208, "10800000", [](CSetupData& s) { s.m_sendKey = 32784; }},
    {23, Gate::After, 20081208, "7b000000", [](CSetupData& s) { s.m_hotKeyCustom = 123; }},
    {24, Gate::After, 20081208, "fffeff01 5100", [](CSetupData& s) { s.m_hotKeyChar = "Q"; }},
    {25, Gate::After, 20081218, "00000000", [](CSetupData&) {}},
    {26, Gate::After, 20081218, "7e000000", [](CSetupData& s) { s.m_serviceMode = 126; }},
    {27, Gate::After, 20090601, "7f000000", [](CSetupData& s) { s.m_theme = 127; }},
    {28, Gate::After, 20090908, "80000000", [](CSetupData& s) { s.m_captureKeyCustom = 128; }},
    {29, Gate::After, 20090908, "fffeff01 4200", [](CSetupData& s) { s.m_captureKeyChar = "B"; }},
    {30, Gate::After, 20100801, "82000000", [](CSetupData& s) { s.m_showSidebar = 130; }},
    {31, Gate::After, 20100806, "83000000", [](CSetupData& s) { s.m_autoLoginArmed = 131; }},
    {32, Gate::After, 20100901, "84000000", [](CSetupData& s) { s.m_chatWidth = 132; }},
    {33, Gate::After, 20100901, "85000000", [](CSetupData& s) { s.m_chatHeight = 133; }},
    {34, Gate::After, 20100901, "86000000", [](CSetupData& s) { s.m_showWeather = 134; }},
    {35, Gate::After, 20100906, "fffeff02 2f00 6800", [](CSetupData& s) { s.m_historyFolder = "/h"; }},
    {36, Gate::Since, 20110601, "fffeff03 6200 2f00 2f00", [](CSetupData& s) { s.m_oaServerBackup = "b//"; }},
    {37, Gate::Since, 20110601, "fffeff02 6900 6200", [](CSetupData& s) { s.m_imServerBackup = "ib"; }},
    {38, Gate::Since, 20110601, "8a000000", [](CSetupData& s) { s.m_useBackup = 138; }},
    {39, Gate::Since, 20110601, "8b000000", [](CSetupData& s) { s.m_asyncUserList = 139; }},
    {40, Gate::Since, 20110716, "8c000000", [](CSetupData& s) { s.m_reservedFlag = 140; }},
    {41, Gate::Since, 20110907, "8d000000", [](CSetupData& s) { s.m_closeAction = 141; }},
    {42, Gate::After, 20110908, "8e000000", [](CSetupData& s) { s.m_groupWidth = 142; }},
    {43, Gate::After, 20110908, "8f000000", [](CSetupData& s) { s.m_groupHeight = 143; }},
    {44, Gate::After, 20110916, "90000000", [](CSetupData& s) { s.m_awayMinutes = 144; }},
    {45, Gate::After, 20110916, "fffeff01 7200", [](CSetupData& s) { s.m_autoReplyText = "r"; }},
    {46, Gate::After, 20110916, "92000000", [](CSetupData& s) { s.m_replyWhenAway = 146; }},
    {47, Gate::After, 20110916, "93000000", [](CSetupData& s) { s.m_replyWhenBusy = 147; }},
    {48, Gate::After, 20110929, "94000000", [](CSetupData& s) { s.m_muteSounds = 148; }},
    {49, Gate::After, 20111017, "95000000", [](CSetupData& s) { s.m_hotKeyEnabled = 149; }},
    {50, Gate::After, 20111017, "96000000", [](CSetupData& s) { s.m_captureKeyEnabled = 150; }},
    {51, Gate::After, 20111201, "97000000", [](CSetupData& s) { s.m_autoReceiveFiles = 151; }},
    {52, Gate::After, 20111201, "98000000", [](CSetupData& s) { s.m_memoryAlert = 152; }},
    {53, Gate::After, 20111201, "99000000", [](CSetupData& s) { s.m_maxPhysicalMB = 153; }},
    {54, Gate::After, 20111201, "9a000000", [](CSetupData& s) { s.m_maxVirtualMB = 154; }},
    {55, Gate::After, 20111211, "9b000000", [](CSetupData& s) { s.m_themePicture = 155; }},
    {56, Gate::After, 20111211, "9c000000", [](CSetupData& s) { s.m_chatCacheMode = 156; }},
    {57, Gate::After, 20121010, "9d000000", [](CSetupData& s) { s.m_reminderAvatar = 157; }},
    {58, Gate::After, 20121010, "9e000000", [](CSetupData& s) { s.m_trayIconSet = 158; }},
    {59, Gate::After, 20130316, "9f000000", [](CSetupData& s) { s.m_homePortal = 159; }},
    {60, Gate::After, 20130316, "a0000000", [](CSetupData& s) { s.m_newsNotices = 160; }},
    {61, Gate::After, 20130917, "a1000000", [](CSetupData& s) { s.m_rememberPassword = 161; }},
    {62, Gate::After, 20130917, "a2000000", [](CSetupData& s) { s.m_reminderStyle = 162; }},
    {63, Gate::After, 20131127, "a3000000", [](CSetupData& s) { s.m_trayClickClears = 163; }},
};

// The eight bytes of the double, lowest first. They are spelled out so that the tests of the
// current format do not rest on versionBytes alone.
const char* kCurrentVersion = "00000090ba377341"; // 20151209.0

// Both fileFor and expectedFor ask this function, so the bytes of a file and the record expected
// from it follow the same gates. Version 20110716 holds row 40, which is Since that date; version
// 20110908 lacks row 42, which is After it.
bool present(const Row& row, double version) {
    switch (row.gate) {
    case Gate::Always:
        return true;
    case Gate::Since:
        return version >= row.date;
    case Gate::After:
        return version > row.date;
    }
    return false;
}

QByteArray versionBytes(double v) {
    quint64 bits;
    // Copies the bit pattern, as a cast would convert the number to an integer instead. The byte
    // order is then fixed to little-endian whatever the machine uses.
    std::memcpy(&bits, &v, sizeof bits);
    QByteArray out(8, '\0');
    qToLittleEndian(bits, out.data());
    return out;
}

// A file of that version holding exactly the fields its version holds; rows can be replaced.
QByteArray fileFor(double version, const std::map<int, const char*>& replaced = {}) {
    QByteArray out = versionBytes(version);
    for (const Row& row : kRows) {
        if (!present(row, version))
            continue;
        // Reached only for rows that the version holds, so a replacement for an absent row is
        // ignored without notice. The replacement may have another length; later fields simply
        // move.
        const auto it = replaced.find(row.n);
        out += hexBytes(it != replaced.end() ? it->second : row.hex);
    }
    return out;
}

// Every field as text, so that a mismatch names the field.
QStringList fields(const CSetupData& s) {
    auto n = [](int v) { return QString::number(v); };
    // The version is printed with format 'f', since the default format would round it to six
    // digits. The quick replies carry their count, because an empty list and a list of one empty
    // text join to the same string. The id list is shown by its size only, so tests that care
    // about its values compare it directly. The last two entries are not stored in the file but
    // set while loading.
    return {
        "version=" + QString::number(s.m_version, 'f', 0),
        "userName=" + s.m_userName,
        "password=" + s.m_password,
        "oaServer=" + s.m_oaServer,
        "imServer=" + s.m_imServer,
        "autoLogin=" + n(s.m_autoLogin),
        "autoStart=" + n(s.m_autoStart),
        "reservedMode=" + n(s.m_reservedMode),
        "pageLog=" + n(s.m_pageLog),
        QString("mainRect=%1,%2,%3,%4")
            .arg(s.m_mainRect.left)
            .arg(s.m_mainRect.top)
            .arg(s.m_mainRect.right)
            .arg(s.m_mainRect.bottom),
        QString("floatPos=%1,%2").arg(s.m_floatPos.x).arg(s.m_floatPos.y),
        "serverPort=" + n(s.m_serverPort),
        "clientPortBase=" + n(s.m_clientPortBase),
        "fontItalic=" + n(s.m_fontItalic),
        "fontUnderline=" + n(s.m_fontUnderline),
        "fontBold=" + n(s.m_fontBold),
        "fontName=" + s.m_fontName,
        "fontSize=" + n(s.m_fontSize),
        "fontColor=" + n(s.m_fontColor),
        "fileFolder=" + s.m_fileFolder,
        "quickReplies=" + s.m_quickReplies.join('|') + "#" + n(int(s.m_quickReplies.size())),
        "sendKey=" + n(s.m_sendKey),
        "hotKeyCustom=" + n(s.m_hotKeyCustom),
        "hotKeyChar=" + s.m_hotKeyChar,
        "idList=" + n(int(s.m_idList.size())),
        "serviceMode=" + n(s.m_serviceMode),
        "theme=" + n(s.m_theme),
        "captureKeyCustom=" + n(s.m_captureKeyCustom),
        "captureKeyChar=" + s.m_captureKeyChar,
        "showSidebar=" + n(s.m_showSidebar),
        "autoLoginArmed=" + n(s.m_autoLoginArmed),
        "chatWidth=" + n(s.m_chatWidth),
        "chatHeight=" + n(s.m_chatHeight),
        "groupWidth=" + n(s.m_groupWidth),
        "groupHeight=" + n(s.m_groupHeight),
        "showWeather=" + n(s.m_showWeather),
        "memoryAlert=" + n(s.m_memoryAlert),
        "historyFolder=" + s.m_historyFolder,
        "maxPhysicalMB=" + n(s.m_maxPhysicalMB),
        "maxVirtualMB=" + n(s.m_maxVirtualMB),
        "oaServerBackup=" + s.m_oaServerBackup,
        "imServerBackup=" + s.m_imServerBackup,
        "useBackup=" + n(s.m_useBackup),
        "asyncUserList=" + n(s.m_asyncUserList),
        "reservedFlag=" + n(s.m_reservedFlag),
        "closeAction=" + n(s.m_closeAction),
        "awayMinutes=" + n(s.m_awayMinutes),
        "autoReplyText=" + s.m_autoReplyText,
        "replyWhenAway=" + n(s.m_replyWhenAway),
        "replyWhenBusy=" + n(s.m_replyWhenBusy),
        "muteSounds=" + n(s.m_muteSounds),
        "autoReceiveFiles=" + n(s.m_autoReceiveFiles),
        "hotKeyEnabled=" + n(s.m_hotKeyEnabled),
        "captureKeyEnabled=" + n(s.m_captureKeyEnabled),
        "themePicture=" + n(s.m_themePicture),
        "chatCacheMode=" + n(s.m_chatCacheMode),
        "reminderAvatar=" + n(s.m_reminderAvatar),
        "trayIconSet=" + n(s.m_trayIconSet),
        "homePortal=" + n(s.m_homePortal),
        "newsNotices=" + n(s.m_newsNotices),
        "rememberPassword=" + n(s.m_rememberPassword),
        "reminderStyle=" + n(s.m_reminderStyle),
        "trayClickClears=" + n(s.m_trayClickClears),
        "curServerPort=" + n(s.m_curServerPort),
        "curServerHost=" + s.m_curServerHost,
    };
}

// What loading a file made by fileFor(version) must give, from the gates alone.
CSetupData expectedFor(double version) {
    // Starts from a default record, because a field that the file lacks keeps its default.
    CSetupData s;
    for (const Row& row : kRows) {
        if (present(row, version))
            row.set(s);
    }
    s.m_version = version;
    // Has to come after the loop: row 12 is in every file and has just set the port to 1190, which
    // loading an old file throws away again.
    if (version <= 20090601) { // no theme in the file: theme 0, port back to the default
        s.m_theme = 0;
        s.m_serverPort = 1189;
    }
    s.m_serviceMode = 0;
    // Taken after the port correction, so an old file gives 1189 here as well. From version
    // 20110601 on, row 38 sets m_useBackup to a non-zero value and the host is "ib"; before that
    // it is "im".
    s.m_curServerPort = s.m_serverPort;
    s.m_curServerHost = s.m_useBackup ? s.m_imServerBackup : s.m_imServer;
    return s;
}

// Gives each test its own folder and an empty keyring held in memory, so that no test touches the
// user's real passwords. The keyring is process-wide, which is why it is put in place before each
// test and withdrawn after it.
class SetupFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("VantrelSetupFile.QN");
        auto keys = std::make_unique<platform::MemoryKeyring>();
        // The plain pointer has to be taken before the move hands the keyring over. It stays
        // usable only as long as this keyring is the one in place.
        memoryKeys = keys.get();
        platform::setKeyring(std::move(keys));
    }
    void TearDown() override { platform::setKeyring(nullptr); }

    void writeFile(const QByteArray& bytes) {
        QFile f(path);
        // A failed ASSERT leaves only this helper, not the calling test. The file is closed when f
        // goes out of scope, so a Load that follows sees all the bytes.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readFile() {
        QFile f(path);
        // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QString path;
    // Does not own the keyring. A test that installs another one must stop using this pointer.
    platform::MemoryKeyring* memoryKeys = nullptr;
};

} // namespace

TEST_F(SetupFile, WritesTheCurrentFormatByteExact) {
    // The spelled-out version replaces the eight bytes that fileFor made; the fields after it are
    // the rows in order.
    const QByteArray golden = hexBytes(kCurrentVersion) + fileFor(20151209).mid(8);
    CSetupData s;
    for (const Row& row : kRows)
        row.set(s);
    // Row 3 of the expected bytes is an empty text, so a password written to the file would make
    // the comparison fail.
    s.m_password = "pw";
    s.m_version = 1; // every save stamps the client's version
    ASSERT_EQ(s.Save(path), 1);
    EXPECT_EQ(readFile().toHex(' '), golden.toHex(' '));
    EXPECT_EQ(s.m_version, 20151209.0);
    // Removes the owner's and the current user's read and write bits. Whatever is left, such as a
    // group, other or execute bit, fails the check.
    EXPECT_EQ(QFile::permissions(path) &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions())
        << "the file is the owner's alone";
}

TEST_F(SetupFile, ReadsTheCurrentFormat) {
    writeFile(hexBytes(kCurrentVersion) + fileFor(20151209).mid(8));
    CSetupData s;
    ASSERT_EQ(s.Load(path), 1);
    EXPECT_EQ(fields(s), fields(expectedFor(20151209)));
    EXPECT_EQ(s.m_serviceMode, 0) << "a stored service mode never survives a load";
    EXPECT_FALSE(s.AsksForUrlCacheClear());
}

TEST_F(SetupFile, EveryVersionGate) {
    // Both sides of every date in the table, plus a very old and a future version.
    QList<double> versions = {20000000, 20151209, 30000000};
    for (const Row& row : kRows) {
        // Plain arithmetic, so some values are no calendar dates, such as 20100801 - 1 = 20100800.
        // The gates compare numbers, so this does not matter. Rows that share a date add the same
        // versions again, which only repeats the check.
        if (row.gate != Gate::Always)
            versions << row.date - 1 << row.date << row.date + 1;
    }
    // Version 20000000 holds just the ungated rows, while 30000000 holds all of them and must load
    // like a current file. The loaded record keeps the file's own version number; only a save
    // changes it.
    for (double v : versions) {
        SCOPED_TRACE(QString::number(v, 'f', 0).toStdString());
        writeFile(fileFor(v));
        CSetupData s;
        ASSERT_EQ(s.Load(path), 1);
        EXPECT_EQ(fields(s), fields(expectedFor(v)));
        // This limit belongs to no field. No version in the list lies right on it, so the exact
        // date is checked in the next test.
        EXPECT_EQ(s.AsksForUrlCacheClear(), v < 20110830) << "older files ask for the browser's cache to be emptied";
    }
}

TEST_F(SetupFile, GatesAtTheDocumentedDates) {
    // The expected values are written out here instead of being derived from kRows, so a wrong
    // date in that table would show up. At 20090601 the file says port 1190 but the result is
    // 1189; one day later both the theme and the stored port count.
    const struct {
        double version;
        int theme;
        int port;
        QString oaBackup;
        int reservedFlag;
        bool clearsCache;
    } cases[] = {
        // No theme field yet: theme 0 and the port reset whatever the file says.
        {20090601, 0, 1189, "", 0, true},
        {20090602, 127, 1190, "", 0, true},
        // The backup fields are there at this date, the reserved flag not yet.
        {20110601, 127, 1190, "b//", 0, true},
        {20110716, 127, 1190, "b//", 140, true},
        {20110830, 127, 1190, "b//", 140, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.version, 'f', 0).toStdString());
        writeFile(fileFor(c.version));
        CSetupData s;
        ASSERT_EQ(s.Load(path), 1);
        EXPECT_EQ(s.m_theme, c.theme);
        EXPECT_EQ(s.m_serverPort, c.port);
        EXPECT_EQ(s.m_curServerPort, c.port);
        EXPECT_EQ(s.m_oaServerBackup, c.oaBackup);
        EXPECT_EQ(s.m_reservedFlag, c.reservedFlag);
        EXPECT_EQ(s.AsksForUrlCacheClear(), c.clearsCache);
    }
}

TEST_F(SetupFile, DefaultsOfAFreshRecord) {
    CSetupData s;
    EXPECT_EQ(s.m_version, 20151209.0);
    EXPECT_EQ(s.m_autoStart, 1);
    EXPECT_EQ(s.m_pageLog, 1);
    EXPECT_EQ(s.m_serverPort, 1189);
    EXPECT_EQ(s.m_clientPortBase, 1166);
    EXPECT_EQ(s.m_fontName, QString::fromUtf8("\xE5\xAE\x8B\xE4\xBD\x93"));
    EXPECT_EQ(s.m_fontSize, 14);
    // The folder depends on the user and the system, so it is compared with the helper's answer
    // instead of a fixed text.
    EXPECT_EQ(s.m_fileFolder, CQNUtility::GetDocumentsFolder());
    EXPECT_EQ(s.m_quickReplies, QStringList({QString::fromUtf8("\xE6\x81\xA9\xEF\xBC\x8C\xE5\xA5\xBD\xE7\x9A\x84"),
                                             QString::fromUtf8("\xE5\xA5\xBD\xE7\x9A\x84")}));
    EXPECT_EQ(s.m_sendKey, 32783);
    EXPECT_EQ(s.m_hotKeyChar, "X");
    EXPECT_EQ(s.m_theme, 1);
    EXPECT_EQ(s.m_captureKeyChar, "A");
    EXPECT_EQ(s.m_autoLoginArmed, 1);
    EXPECT_EQ(s.m_chatWidth, 480);
    EXPECT_EQ(s.m_groupHeight, 480);
    EXPECT_EQ(s.m_awayMinutes, 10);
    EXPECT_TRUE(s.m_autoReplyText.startsWith(QString::fromUtf8("\xE6\x82\xA8\xE5\xA5\xBD")));
    EXPECT_EQ(s.m_maxPhysicalMB, 300);
    EXPECT_EQ(s.m_maxVirtualMB, 500);
    EXPECT_EQ(s.m_chatCacheMode, 1);
    EXPECT_EQ(s.m_newsNotices, 1);
    EXPECT_EQ(s.m_trayClickClears, 1);
    // The current port matches the configured one even before anything has been loaded.
    EXPECT_EQ(s.m_curServerPort, 1189);
}

// The quick replies a settings file starts with are the program's own texts: shown and sent in the
// language of the program, whichever language wrote the file. A phrase of the user's stays as it is.
TEST_F(SetupFile, TheBuiltInQuickRepliesFollowTheLanguageFile) {
    // The language file name and its lines are program-wide. Both are put back at the end, since
    // later tests would otherwise read their texts from another language.
    const QString oldFile = g_strLangFile;
    // Taken before the loop changes the language, so these are the texts as a settings file stores
    // them.
    const QStringList defaults = CSetupData().m_quickReplies;
    ASSERT_EQ(defaults.size(), 2);
    const struct {
        const char* file;
        QString stored;
        QString shown;
    } rows[] = {
        {"Multi_eng.ini", defaults[0], QStringLiteral("Yes, fine")},
        {"Multi_eng.ini", defaults[1], QStringLiteral("OK")},
        {"Multi_eng.ini", QStringLiteral("On my way"), QStringLiteral("On my way")},
        {"Multi_chs.ini", defaults[0], defaults[0]},
        {"Multi_chs.ini", defaults[1], defaults[1]},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file + (" " + row.stored.toStdString()));
        g_strLangFile = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../client/res/Language/") + QLatin1String(row.file);
        // The lines read so far belong to the previous file. Without clearing them, the texts of
        // the old language could still be found after the name has changed.
        g_arrIniLines.clear();
        EXPECT_EQ(CSetupData::QuickReplyText(row.stored), row.shown);
    }
    g_strLangFile = oldFile;
    g_arrIniLines.clear();
}

TEST_F(SetupFile, AdjustmentsWhileLoading) {
    const QString docs = CQNUtility::GetDocumentsFolder();
    // Each case replaces one row of an otherwise current file. In the 8-bit case the text lacks
    // the fffeff mark: its first byte is the length, 4, and the four bytes after it are two GBK
    // characters. The drive root is the text "C:\" as three UTF-16 units, while "D:\x" goes beyond
    // a root and is kept.
    const struct {
        const char* name;
        // The number of the row in kRows, not an index into the array.
        int row;
        const char* bytes;
        // A std::function, because one of the checks captures the documents folder and so could
        // not be a plain function pointer.
        std::function<void(const CSetupData&)> check;
    } cases[] = {
        {"reserved mode above 2 reads as 0", 7, "03000000",
         [](const CSetupData& s) { EXPECT_EQ(s.m_reservedMode, 0); }},
        {"reserved mode 2 stays", 7, "02000000", [](const CSetupData& s) { EXPECT_EQ(s.m_reservedMode, 2); }},
        {"drive root folder becomes the documents folder", 20, "fffeff03 4300 3a00 5c00",
         [docs](const CSetupData& s) { EXPECT_EQ(s.m_fileFolder, docs); }},
        {"other folders stay", 20, "fffeff04 4400 3a00 5c00 7800",
         [](const CSetupData& s) { EXPECT_EQ(s.m_fileFolder, "D:\\x"); }},
        {"an empty quick-reply list stays empty", 21, "00000000",
         [](const CSetupData& s) { EXPECT_TRUE(s.m_quickReplies.isEmpty()); }},
        {"an id list from another writer loads as zeros", 25, "03000000 01000000 02000000 03000000",
         [](const CSetupData& s) {
             // The count is kept, but none of the stored values is.
             EXPECT_EQ(s.m_idList, QList<uint32_t>({0, 0, 0}));
         }},
        {"8-bit texts of old writers are GBK", 2, "04 d5c5c8fd",
         [](const CSetupData& s) { EXPECT_EQ(s.m_userName, QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(fileFor(20151209, {{c.row, c.bytes}}));
        CSetupData s;
        ASSERT_EQ(s.Load(path), 1);
        c.check(s);
        // Row 56 comes after all the replaced rows. If one of them were read with the wrong
        // length, this value would come from the wrong place.
        EXPECT_EQ(s.m_chatCacheMode, 156) << "the fields after it are still in place";
    }
}

TEST_F(SetupFile, IdListIsSavedEmptyAgain) {
    writeFile(fileFor(20151209, {{25, "03000000 01000000 02000000 03000000"}}));
    CSetupData s;
    ASSERT_EQ(s.Load(path), 1);
    ASSERT_EQ(s.Save(path), 1);
    // Row 25 of the table is an empty list, so the three ids must be gone after saving. Row 26 is
    // replaced because loading has cleared the service mode.
    EXPECT_EQ(readFile().toHex(' '), fileFor(20151209, {{26, "00000000"}}).toHex(' '));
}

TEST_F(SetupFile, OldFileWithFileFolderAbsentUsesTheDocumentsFolder) {
    // One day before the file folder entered the format, so this file cannot overwrite the value
    // that the record already has.
    writeFile(fileFor(20081202));
    CSetupData s;
    // Set before loading, to show that the drive root is corrected even when it was in the record
    // and did not come from the file.
    s.m_fileFolder = "C:\\";
    ASSERT_EQ(s.Load(path), 1);
    EXPECT_EQ(s.m_fileFolder, CQNUtility::GetDocumentsFolder()) << "\"C:\\\" names no folder on this system";
}

TEST_F(SetupFile, TruncatedFileKeepsTheFieldsReadBeforeTheCut) {
    const QByteArray whole = fileFor(20151209);
    // Skips the version; from here on offset is always the start of the current row's field.
    qsizetype offset = 8;
    for (const Row& row : kRows) {
        // The first field takes bytes 8 to 15, so the cut falls at 12. The next starts at 16, is
        // four bytes long and is cut at 18.
        const QByteArray bytes = hexBytes(row.hex);
        // Cut inside this field: every field here is longer than one byte.
        const qsizetype cut = offset + bytes.size() / 2;
        SCOPED_TRACE(QString("cut inside field %1").arg(row.n).toStdString());
        writeFile(whole.left(cut));
        CSetupData s;
        EXPECT_EQ(s.Load(path), 0);
        // The damage is reported where this field starts or inside it, never elsewhere.
        EXPECT_GE(s.GetDamageOffset(), offset);
        EXPECT_LE(s.GetDamageOffset(), cut);
        CSetupData expected;
        // Fields before the cut hold the file's values, while the damaged one and all later ones
        // keep their defaults. The half-read field must not leave a partial value.
        for (const Row& before : kRows) {
            if (before.n < row.n)
                before.set(expected);
        }
        // A load that breaks off still clears the service mode and sets the current server
        // address, even when the cut comes long before or after those fields.
        expected.m_serviceMode = 0;
        expected.RestoreServerAddress();
        EXPECT_EQ(fields(s), fields(expected));
        offset += bytes.size();
    }
    // Confirms that the offsets used above really covered the file from the first row to the last.
    ASSERT_EQ(offset, whole.size());
}

TEST_F(SetupFile, DamagedFilesKeepThePreviousValues) {
    // The quick replies (row 21) come before the ids (row 25). With a huge id count they have
    // already been replaced by the file's, and only the ids keep {9}. With a huge reply count the
    // one text that is there must not be taken over either, so "kept" stays.
    const struct {
        const char* name;
        QByteArray bytes;
        bool idsKept;
        bool repliesKept;
    } cases[] = {
        {"empty file", QByteArray(), true, true},
        {"cut inside the version", hexBytes("00000090ba37"), true, true},
        // Counts far beyond the data: no huge allocation, the list keeps its value.
        {"huge id count", fileFor(20151209, {{25, "ffffffff"}}), true, false},
        {"huge quick-reply count", fileFor(20081205, {{21, "ffffffff fffeff01 7800"}}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        CSetupData s;
        s.m_idList = {9};
        s.m_quickReplies = {"kept"};
        EXPECT_EQ(s.Load(path), 0);
        // Damage is reported as a position within the file, so an empty file gives 0, in contrast
        // to the -1 that stands for no damage.
        EXPECT_GE(s.GetDamageOffset(), 0);
        EXPECT_LE(s.GetDamageOffset(), c.bytes.size());
        EXPECT_EQ(s.m_idList == QList<uint32_t>({9}), c.idsKept);
        EXPECT_EQ(s.m_quickReplies == QStringList({"kept"}), c.repliesKept);
    }
}

TEST_F(SetupFile, MissingFileLeavesTheDefaults) {
    CSetupData s;
    EXPECT_EQ(s.Load(dir.filePath("absent.QN")), 0);
    EXPECT_EQ(fields(s), fields(CSetupData()));
    EXPECT_EQ(s.GetDamageOffset(), -1) << "no file is no damage";
}

TEST_F(SetupFile, SavingTwiceGivesIdenticalFiles) {
    writeFile(fileFor(20151209));
    CSetupData s;
    // One byte is too short for the eight-byte version, so this load fails and records an offset,
    // which the good load after it has to clear.
    writeFile(QByteArray("x"));
    ASSERT_EQ(s.Load(path), 0);
    writeFile(fileFor(20151209));
    ASSERT_EQ(s.Load(path), 1);
    EXPECT_EQ(s.GetDamageOffset(), -1) << "a whole file clears the last load's damage";
    ASSERT_EQ(s.Save(path), 1);
    const QByteArray first = readFile();
    ASSERT_EQ(s.Save(path), 1);
    EXPECT_EQ(readFile(), first);
    // Apart from the service mode, which every load clears, the file comes back as it was.
    EXPECT_EQ(first.toHex(' '), fileFor(20151209, {{26, "00000000"}}).toHex(' '));
}

TEST_F(SetupFile, SaveIntoAMissingFolderFailsCleanly) {
    CSetupData s;
    EXPECT_EQ(s.Save(dir.filePath("no/such/VantrelSetupFile.QN")), 0);
}

TEST_F(SetupFile, ASaveCutShortByAFullDiskKeepsTheOldFileAndFails) {
    CSetupData s;
    // 3000 UTF-16 units take 6000 bytes for this one field.
    s.m_oaServer = QString(3000, QLatin1Char('o')); // the file passes the limit
    testsupport::expectWholeOrNothing(path, [&] { return s.Save(path) == 1; });
}

TEST_F(SetupFile, PasswordGoesToTheKeyringNeverTheFile) {
    CSetupData s;
    s.m_userName = "ab";
    s.m_password = "secret";
    s.m_rememberPassword = 1;
    ASSERT_EQ(s.Save(path), 1);
    // The entry's name is formed from the user name. Indexing creates an empty entry if there is
    // none, so a missing password shows as a mismatch.
    EXPECT_EQ(memoryKeys->entries[LoginPasswordKey("ab")], "secret");
    const QByteArray file = readFile();
    // Version, user name "ab", then directly the empty text in the place of the password.
    EXPECT_TRUE(file.startsWith(hexBytes(kCurrentVersion) + hexBytes("fffeff02 6100 6200 fffeff00")));

    // Loading finds the password in the keyring again.
    CSetupData loaded;
    // The handler is set before Load because the in-memory keyring answers during the call: the
    // count is already 1 when Load returns. It has to run once, not for every field or step.
    int restored = 0;
    loaded.SetPasswordRestoredHandler([&] { ++restored; });
    ASSERT_EQ(loaded.Load(path), 1);
    EXPECT_EQ(loaded.m_password, "secret");
    EXPECT_EQ(restored, 1);

    // No longer remembered: the keyring entry goes.
    loaded.m_rememberPassword = 0;
    // The record still holds "secret" in memory at this point; the cleared flag alone decides that
    // the entry is removed.
    ASSERT_EQ(loaded.Save(path), 1);
    EXPECT_EQ(memoryKeys->entries.count(LoginPasswordKey("ab")), 0u);
}

TEST_F(SetupFile, RememberedButUnknownPasswordLeavesTheKeyringAlone) {
    memoryKeys->entries[LoginPasswordKey("ab")] = "secret";
    CSetupData s;
    s.m_userName = "ab";
    s.m_rememberPassword = 1;
    // An empty password with the flag set means that it is not known here, for example because the
    // keyring has not answered. Saving must then neither store an empty password nor remove the
    // entry.
    ASSERT_EQ(s.Save(path), 1);
    EXPECT_EQ(memoryKeys->entries[LoginPasswordKey("ab")], "secret");
}

TEST_F(SetupFile, PasswordsOfOlderFilesMoveToTheKeyring) {
    // "xy" scrambled with the key word: 'x' ^ 0x17, 'y' ^ 0x7F.
    const struct {
        const char* name;
        double version;
        int remember; // -1: the file has no save-password flag yet
        int autoLogin;
        bool kept;
    } cases[] = {
        {"before the save-password flag", 20130917, -1, 0, true},
        {"flag set", 20151209, 1, 0, true},
        {"flag clear", 20151209, 0, 0, false},
        // Signing in by itself needs the password too.
        {"flag clear, auto-login set", 20151209, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry left by the case before would hide a password that was not moved.
        memoryKeys->entries.clear();
        // Rows 5 and 61 are set explicitly, as their table values 105 and 161 are non-zero and
        // would count as set. Row 3 holds the scrambled "xy": 0x78 ^ 0x17 = 0x6F and 0x79 ^ 0x7F =
        // 0x06.
        std::map<int, const char*> replaced = {{3, "fffeff02 6f00 0600"}, {5, c.autoLogin ? "01000000" : "00000000"}};
        if (c.remember >= 0)
            replaced[61] = c.remember ? "01000000" : "00000000";
        const QByteArray bytes = fileFor(c.version, replaced);
        writeFile(bytes);
        CSetupData s;
        ASSERT_EQ(s.Load(path), 1);
        EXPECT_EQ(s.m_password, "xy") << "the plain password stays in memory";
        ASSERT_EQ(s.Save(path), 1);
        // The entry is written if either the save-password flag or auto-login asks for it. A file
        // from before the flag counts as wanting its password kept.
        EXPECT_EQ(memoryKeys->entries.count(LoginPasswordKey("ab")), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(memoryKeys->entries[LoginPasswordKey("ab")], "xy");
        }
        EXPECT_FALSE(readFile().contains(hexBytes("6f00 0600"))) << "the file's password field is emptied";
        // Even a file of version 20130917 is written back in the current format, with the current
        // version at its head.
        EXPECT_TRUE(readFile().startsWith(hexBytes(kCurrentVersion) + hexBytes("fffeff02 6100 6200 fffeff00")));
    }
}

TEST_F(SetupFile, KeyringFailureIsToldOnce) {
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>(false));
    // The fixture's keyring has just been replaced, so the old pointer must not be used any more.
    memoryKeys = nullptr;
    QStringList told;
    // The notice is shared by all records. It is put back before the test ends, because the
    // handler set here refers to the local list told.
    auto saved = CSetupData::KeyringFailureNotice();
    CSetupData::KeyringFailureNotice() = [&](const QString& e) { told << e; };
    CSetupData s;
    s.m_userName = "ab";
    s.m_password = "secret";
    s.m_rememberPassword = 1;
    ASSERT_EQ(s.Save(path), 1);
    // The second save runs into the same failure but must not add a second notice. Both saves
    // still succeed, since the settings themselves were written.
    ASSERT_EQ(s.Save(path), 1);
    CSetupData::KeyringFailureNotice() = saved;
    EXPECT_EQ(told.size(), 1);
    // These bytes are "sec", the start of the password as the file would store it in UTF-16.
    EXPECT_FALSE(readFile().contains(hexBytes("7300 6500 6300"))) << "no keyring is no reason to write the password";
}

TEST_F(SetupFile, KeyringAnswerForAGoneRecordIsDropped) {
    // A keyring that answers later, as the desktop one does.
    struct LateKeyring : platform::Keyring {
        void store(const QString&, const QString&, WriteDone) override {}
        // Only keeps the callback, so the test decides when the answer arrives. A later read
        // replaces the earlier callback.
        void read(const QString&, ReadDone done) override { pending = std::move(done); }
        void remove(const QString&, WriteDone) override {}
        ReadDone pending;
    };
    auto keys = std::make_unique<LateKeyring>();
    LateKeyring* late = keys.get();
    platform::setKeyring(std::move(keys));
    writeFile(fileFor(20151209));
    {
        // The record is destroyed at the end of this block while its read is still unanswered, and
        // the keyring goes on holding a callback made for it.
        CSetupData s;
        ASSERT_EQ(s.Load(path), 1);
        ASSERT_TRUE(late->pending);
    }
    late->pending(QString("secret"), QString()); // must not touch the destroyed record
    CSetupData typed;
    // This load asks the keyring again, so pending now belongs to the record named typed.
    ASSERT_EQ(typed.Load(path), 1);
    typed.m_password = "typed";
    // The answer comes after the password has been filled in. It may only fill an empty password,
    // otherwise it would overwrite the user's typing.
    late->pending(QString("secret"), QString());
    EXPECT_EQ(typed.m_password, "typed") << "what the user typed meanwhile wins";
}

TEST_F(SetupFile, CopiesCarryEverySettingButNotTheHandler) {
    writeFile(fileFor(20151209));
    CSetupData pages;
    ASSERT_EQ(pages.Load(path), 1);
    pages.m_password = "pw";
    // Differs from the stored port, so the comparison fails if a copy works out the current
    // address afresh instead of taking it over.
    pages.m_curServerPort = 4000;
    int calls = 0;
    CSetupData live;
    // Set on the target before the assignment. Since pages has no handler, an assignment that
    // copied it as well would wipe this one out.
    live.SetPasswordRestoredHandler([&] { ++calls; });
    live = pages;
    EXPECT_EQ(fields(live), fields(pages));
    // Assigning a record to itself through a second name must leave every field as it was.
    const CSetupData& same = live;
    live = same;
    EXPECT_EQ(fields(live), fields(pages));

    // The live copy's handler survived the copy: a keyring answer for it still reaches it.
    memoryKeys->entries[LoginPasswordKey("ab")] = "k";
    // An empty password with the flag set makes Save leave the entry "k" alone, and Load then has
    // to fetch it. The handler running once proves that it is still attached to live.
    live.m_password.clear();
    live.m_rememberPassword = 1;
    ASSERT_EQ(live.Save(path), 1);
    ASSERT_EQ(live.Load(path), 1);
    EXPECT_EQ(live.m_password, "k");
    EXPECT_EQ(calls, 1);
}

TEST(SetupAddresses, OAServerUrlAndIMHost) {
    const struct {
        const char* oa;
        const char* backup;
        int useBackup;
        const char* url;
        const char* host;
    } cases[] = {
        {"http://a/", "", 0, "http://a", "im"},         {"http://a//", "", 0, "http://a/", "im"},
        {"http://a", "", 0, "http://a", "im"},          {"", "", 0, "", "im"},
        {"http://a", "http://b/", 1, "http://b", "ib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oa);
        CSetupData s;
        s.m_oaServer = c.oa;
        s.m_oaServerBackup = c.backup;
        s.m_useBackup = c.useBackup;
        s.m_imServer = "im";
        s.m_imServerBackup = "ib";
        EXPECT_EQ(s.GetOAServerUrl(), c.url);
        EXPECT_EQ(s.GetIMServerHost(), c.host);
    }
}

TEST(SetupAddresses, RestoreUndoesARedirect) {
    CSetupData s;
    s.m_imServer = "im";
    s.m_serverPort = 1190;
    // A redirect touches only the current host and port. The configured values stay in the record,
    // which is what makes going back possible.
    s.m_curServerHost = "10.0.0.9";
    s.m_curServerPort = 7000;
    s.RestoreServerAddress();
    EXPECT_EQ(s.m_curServerHost, "im");
    EXPECT_EQ(s.m_curServerPort, 1190);
}
