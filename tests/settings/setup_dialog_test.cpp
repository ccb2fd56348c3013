// The settings dialog and its pages: addresses as they are stored, what OK writes (live, stored,
// file, keyring, autostart, hot keys), what Cancel leaves, the page rules (quick-reply list,
// hot-key typing, tray set), fields that cannot be taken, and every control and text by id.

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/archive.h"
#include "platform/keyring.h"
#include "platform/ui.h"
#include "session/client_login.h"
#include "session/login_user.h"
#include "app/app.h"
#include "settings/setup.h"
#include "settings/setup_pages.h"
#include "skin/draw_button.h"
#include "skin/picture_grids.h"
#include "skin/png_button.h"
#include "support/folder_chooser_runs.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using testsupport::TempProgramFolder;

namespace {

// The directory macro must expand to a string literal, because QStringLiteral joins it with "/" at
// compile time.
QString LanguageFile(const char* name) {
    return QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/") + QLatin1String(name);
}

// Both variables are globals that outlive a test, so the path and the lines held from the previous
// file are changed together. SetUp calls this first, which gives each test of the fixture the
// Chinese texts whatever ran before it.
void UseLanguage(const char* name) {
    g_arrIniLines.clear();
    g_strLangFile = LanguageFile(name);
}

// Puts releases and registrations into one list, so a test can check their order across both calls
// and not just their number. Registration reports success every time, so the dialog meets no
// refused key here.
class RecordingHotKeys : public SetupHotKeys {
public:
    // A release leaves mods and key at their defaults, which is why an expected entry for it is
    // written {false, id, {}, {}}. The defaulted comparison lets whole call lists be compared at
    // once.
    struct Call {
        bool reg;
        int id;
        Qt::KeyboardModifiers mods;
        QChar key;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    void UnregisterHotKey(int id) override { calls.push_back({false, id, {}, {}}); }
    bool RegisterHotKey(int id, Qt::KeyboardModifiers mods, QChar key) override {
        calls.push_back({true, id, mods, key});
        return true;
    }
};

// Compares records by the bytes Serialize writes. A member that Serialize leaves out can differ
// without showing here, so such members need a check of their own.
QByteArray FileForm(const CSetupData& s) {
    platform::ArchiveWriter w;
    s.Serialize(w);
    return w.data();
}

// Runs a real CSetup against a real application object, with the keyring, hot keys, editor, folder
// chooser and question boxes replaced by recorders. A test fills the app's two records first:
// m_setupPages is the stored copy the pages are filled from, m_setup the live one. Then it calls
// Open, works the controls by page and id, and ends with OK or Cancel.
class SetupDialog : public ::testing::Test {
protected:
    void SetUp() override {
        UseLanguage("Multi_chs.ini");
        auto k = std::make_unique<platform::MemoryKeyring>();
        // The raw pointer is taken before the move because the platform layer owns the keyring
        // from then on. It stays usable until TearDown replaces the keyring.
        keys = k.get();
        platform::setKeyring(std::move(k));
        app = std::make_unique<CvantrelProApp>();
        app->m_documentsFolder = folder.root() + QStringLiteral("/docs/");
        // Each call uses up one entry of editorAnswers and records the text the editor was opened
        // with. With no entry left the editor counts as cancelled, so a test must queue an answer
        // before it presses an add or edit button.
        services.editQuickReply = [this](QWidget*, QString& text) {
            edited.push_back(text);
            if (editorAnswers.empty())
                return false;
            text = editorAnswers.front();
            editorAnswers.erase(editorAnswers.begin());
            return true;
        };
        // An empty browseAnswer stands for a cancelled chooser: chosen is set to the empty text as
        // well, but the false result tells the page to leave its field alone.
        services.browseFolder = [this](QWidget*, const QString& title, const QString& start, QString& chosen) {
            browsed.push_back({title, start});
            chosen = browseAnswer;
            return !browseAnswer.isEmpty();
        };
        services.confirm = [this](QWidget*, const QString& text) {
            asked.push_back(text);
            return confirmAnswer;
        };
    }
    // The dialog goes first, since it was built on the app's settings and on hotKeys. Left to the
    // member destructors, hotKeys and services would be destroyed before it, because they are
    // declared after it.
    void TearDown() override {
        dialog.reset();
        app.reset();
        platform::setKeyring(nullptr);
    }

    // Replaces the dialog of an earlier call, so a test can open several in turn. The start page
    // and the message recorder must be in place before show(). The recorder returns 0, which the
    // service mode question takes as a no. show() does not block, so the test goes on and presses
    // the buttons itself.
    CSetup& Open(int initialPage = 117) {
        dialog = std::make_unique<CSetup>(app->Settings(), &hotKeys, services, app->SetupContext());
        dialog->m_initialPage = initialPage;
        dialog->m_showMessage = [this](const QString& text) {
            messages.push_back(text);
            return 0;
        };
        dialog->show();
        return *dialog;
    }
    // Ids are unique within a page only: 1001 is the password on page 1, a number on page 4 and a
    // hot-key box on page 5. Pages count from 1 to 6.
    QWidget* Item(int page, int id) const { return platform::DlgItem(dialog->Page(page), id); }
    // Gives null both for a missing id and for a control of another class.
    QLineEdit* Edit(int page, int id) const { return qobject_cast<QLineEdit*>(Item(page, id)); }
    QAbstractButton* Button(int page, int id) const { return qobject_cast<QAbstractButton*>(Item(page, id)); }
    // A failed ASSERT leaves this helper but not the test that called it, which then runs on with
    // the field unchanged. setText emits textChanged but not textEdited, so it does not pass for
    // key presses; the hot-key test sends real ones for that reason.
    void Type(int page, int id, const QString& text) {
        QLineEdit* e = Edit(page, id);
        ASSERT_NE(e, nullptr) << "page " << page << " control " << id;
        e->setText(text);
    }
    // click() runs the connected handlers before it returns, so the records and the result can be
    // read on the next line.
    void PressOk() { dialog->OkButton()->click(); }
    QString SettingsPath() const { return CvantrelProApp::GetSettingsFilePath(); }

    // Declared first, so it is made before the application and removed after everything that may
    // still use its paths.
    TempProgramFolder folder;
    platform::MemoryKeyring* keys = nullptr;
    std::unique_ptr<CvantrelProApp> app;
    std::unique_ptr<CSetup> dialog;
    // A test that wants a different service sets it before Open, which hands these to the new
    // dialog.
    SetupPageServices services;
    RecordingHotKeys hotKeys;
    std::vector<QString> edited, editorAnswers, asked, messages;
    std::vector<std::pair<QString, QString>> browsed;
    QString browseAnswer;
    int confirmAnswer = 1;
};

// --- addresses ---

TEST(SetupAddresses, StoredFormsOfTypedAddresses) {
    // An empty im means that nothing was typed for the host, so it has to come from the web
    // address.
    struct Row {
        const char* name;
        const char* oa;
        const char* im;
        const char* storedOa;
        const char* storedIm;
    };
    const Row rows[] = {
        {"no scheme, host from OA", "192.168.1.5", "", "http://192.168.1.5", "192.168.1.5"},
        {"scheme, port, slash", "http://oa.example:8080/", "", "http://oa.example:8080/", "oa.example"},
        {"path kept, slashes cut", "http://oa.example/office//", "", "http://oa.example/office//", "oa.example/office"},
        {"typed host with scheme and port", "oa.example", "https://im.example:1189", "http://oa.example", "im.example"},
        {"blanks anywhere", " http:// oa.exa mple :80 / ", " im .example ", "http://oa.example:80/", "im.example"},
        {"https kept", "https://oa.example", "", "https://oa.example", "oa.example"},
        {"leading // is no scheme", "//oa.example", "", "http:////oa.example", "//oa.example"},
        {"nothing typed", "", "", "http://", ""},
    };
    for (const Row& r : rows) {
        // The host is worked out from this normalised form, not from the typed text, so the order
        // of the two calls matters.
        const QString oa = NormaliseOaAddress(QString::fromUtf8(r.oa));
        EXPECT_EQ(oa, QString::fromUtf8(r.storedOa)) << r.name;
        EXPECT_EQ(NormaliseImHost(QString::fromUtf8(r.im), oa), QString::fromUtf8(r.storedIm)) << r.name;
    }
}

// The main pair leaves its host empty and the backup pair types one, so both ways to a host are
// covered, as well as each pair keeping to its own fields.
TEST_F(SetupDialog, OkStoresBothAddressPairsNormalised) {
    Open();
    Type(1, 1004, "oa.example:8080/");
    Type(1, 1005, "");
    Type(1, 1006, "http://backup.example/oa/");
    // The port 1190 is cut from the stored host.
    Type(1, 1007, "im2.example:1190");
    Button(1, 1019)->setChecked(true);
    PressOk();
    EXPECT_EQ(app->m_setup.m_oaServer, "http://oa.example:8080/");
    EXPECT_EQ(app->m_setup.m_imServer, "oa.example");
    EXPECT_EQ(app->m_setup.m_oaServerBackup, "http://backup.example/oa/");
    EXPECT_EQ(app->m_setup.m_imServerBackup, "im2.example");
    EXPECT_EQ(app->m_setup.m_useBackup, 1);
    EXPECT_EQ(dialog->result(), IDOK);
}

// --- OK ---

// The page shows the stored copy, whose password is empty unless it was remembered; the running
// session signs in again (a reconnect, lost keep-alives) with the live record's. OK takes the
// account only when the person changed it on the page.
TEST_F(SetupDialog, OkKeepsTheSessionsAccountUnlessThePageChangedIt) {
    struct Row {
        const char* name;
        const char* typedUser; // null: left as shown
        const char* typedPassword;
        const char* liveUser;
        const char* livePassword;
        int remember;
    };
    // Typing a password, even the one already in use, also turns remembering on without a click on
    // its box. A new user name with the password left empty clears the live password, since the
    // old one belongs to the previous account.
    const Row rows[] = {
        {"left as shown", nullptr, nullptr, "demo", "demo123", 0},
        {"password typed", nullptr, "other", "demo", "other", 1},
        {"password typed back to the same", nullptr, "demo123", "demo", "demo123", 1},
        {"user changed, password left empty", "zhang", nullptr, "zhang", "", 0},
        {"both typed", "zhang", "zhang123", "zhang", "zhang123", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set anew for each row, because the OK of the row before wrote both records.
        app->m_setupPages.m_userName = "demo";
        app->m_setupPages.m_password.clear();
        app->m_setupPages.m_rememberPassword = 0;
        app->m_setup = app->m_setupPages;
        // Comes after the copy, so that just the live record holds the password: the state after
        // signing in without having it remembered.
        app->m_setup.m_password = "demo123";
        Open();
        ASSERT_EQ(Edit(1, 1001)->text(), "") << "the page shows the stored copy";
        if (r.typedUser)
            Type(1, 1000, QString::fromUtf8(r.typedUser));
        if (r.typedPassword)
            Type(1, 1001, QString::fromUtf8(r.typedPassword));
        PressOk();
        EXPECT_EQ(app->m_setup.m_userName, QString::fromUtf8(r.liveUser));
        EXPECT_EQ(app->m_setup.m_password, QString::fromUtf8(r.livePassword));
        EXPECT_EQ(app->m_setup.m_rememberPassword, r.remember);
        dialog.reset();
    }
}

TEST_F(SetupDialog, OkWritesLiveThenStoredThenAFileThatReadsBackEqual) {
    // This folder does not exist yet and is not typed on the page, so the test also shows that OK
    // makes a folder for a value that was left alone.
    app->m_setupPages.m_fileFolder = folder.root() + "/files";
    app->m_setup = app->m_setupPages;
    Open();
    Type(1, 1000, "zhang");
    Type(1, 1001, "secret");
    Type(1, 1004, "oa.example");
    Type(2, 1026, "1200");
    Type(2, 1027, "2000");
    Type(2, 1076, folder.root() + "/history");
    Button(2, 1003)->setChecked(true);
    Button(3, 1016)->click();
    Button(3, 1005)->setChecked(true);
    Type(3, 1075, "800");
    Type(4, 1001, "25");
    // Text outside ASCII, so that the later comparison with the file also covers its encoding.
    qobject_cast<QPlainTextEdit*>(Item(4, 1075))->setPlainText("稍后回复");
    Button(4, 1010)->setChecked(true);
    Button(5, 1014)->click();
    Button(6, 1013)->click();
    Button(6, 1002)->setChecked(false);
    Button(6, 1015)->setChecked(false);
    PressOk();

    const CSetupData& live = app->m_setup;
    EXPECT_EQ(live.m_userName, "zhang");
    EXPECT_EQ(live.m_password, "secret");
    // No line above ticks the box for it; the typed password alone brings this about.
    EXPECT_EQ(live.m_rememberPassword, 1);
    EXPECT_EQ(live.m_serverPort, 1200);
    EXPECT_EQ(live.m_clientPortBase, 2000);
    EXPECT_EQ(live.m_historyFolder, folder.root() + "/history");
    EXPECT_TRUE(QFileInfo(folder.root() + "/history").isDir()) << "the folder is made when missing";
    EXPECT_TRUE(QFileInfo(folder.root() + "/files").isDir());
    EXPECT_EQ(live.m_muteSounds, 1);
    EXPECT_EQ(live.m_closeAction, 1);
    EXPECT_EQ(live.m_memoryAlert, 1);
    EXPECT_EQ(live.m_maxPhysicalMB, 800);
    EXPECT_EQ(live.m_awayMinutes, 25);
    EXPECT_EQ(live.m_autoReplyText, "稍后回复");
    EXPECT_EQ(live.m_replyWhenBusy, 1);
    EXPECT_EQ(live.m_sendKey, CSetupData::kSendEnter);
    EXPECT_EQ(live.m_reminderStyle, 1);
    EXPECT_EQ(live.m_showWeather, 0);
    EXPECT_EQ(live.m_trayClickClears, 0);
    // Read after OK without reopening, so the stored copy has to follow the live record within the
    // same press.
    EXPECT_EQ(FileForm(app->m_setupPages), FileForm(live)) << "the stored copy is the live record";

    // Starts as a fresh record, so equality with the live one can come only from the defaults and
    // from what was read out of the file.
    CSetupData reread;
    ASSERT_EQ(reread.Load(SettingsPath()), 1);
    EXPECT_EQ(FileForm(reread), FileForm(live));
    // The password is in the keyring, never in the file.
    EXPECT_EQ(keys->entries[LoginPasswordKey("zhang")], "secret");
    // Looks for the password as 16-bit characters, low byte first: six letters, each followed by a
    // zero byte. The length 12 must be given, since a plain C string would end at the first zero.
    const QByteArray file = TempProgramFolder::readFile(SettingsPath());
    EXPECT_FALSE(file.contains(QByteArray("s\0e\0c\0r\0e\0t\0", 12)));
}

TEST_F(SetupDialog, AFileFolderLeftEmptyOrDriveRootBecomesTheDocumentsFolder) {
    // The second typed value is a bare drive root. The comparison is exact, so the closing slash
    // that SetUp gave the documents folder must survive too.
    for (const char* typed : {"", "C:\\"}) {
        Open();
        Type(2, 1075, typed);
        PressOk();
        EXPECT_EQ(app->m_setup.m_fileFolder, app->m_documentsFolder) << typed;
    }
}

TEST_F(SetupDialog, AutostartModeTwoRemovesTheDesktopEntryAndTheOthersWriteIt) {
    const QString entry = CQNUtility::GetAutoStartEntryPath();
    // Each 2 follows a mode that writes the entry. Its absence afterwards therefore shows a
    // removal and not merely that it was never written.
    for (int mode : {0, 2, 1, 2}) {
        Open();
        // The three choices have consecutive ids, so mode 2 is button 1014.
        Button(3, 1012 + mode)->click();
        PressOk();
        EXPECT_EQ(QFileInfo::exists(entry), mode < 2) << "mode " << mode;
        EXPECT_EQ(app->m_setup.m_autoStart, mode);
    }
}

TEST_F(SetupDialog, LetterQReregistersShowHideUnderItsIdAtOnce) {
    Open();
    // Chooses the custom key, which enables the box; with the default choice it is disabled and
    // would take no typing.
    Button(5, 1013)->click();
    ASSERT_TRUE(Edit(5, 1001)->isEnabled());
    QLineEdit* e = Edit(5, 1001);
    e->setFocus();
    // Puts the cursor at the end and drops any selection, so the letter arrives behind the
    // existing text, as when a person types there.
    e->end(false);
    QTest::keyClicks(e, "q");
    EXPECT_EQ(e->text(), "CTRL + ALT + Q");
    QTest::keyClicks(e, "7");
    EXPECT_EQ(e->text(), "CTRL + ALT + Q") << "a digit leaves the previous text";
    PressOk();
    EXPECT_EQ(app->m_setup.m_hotKeyCustom, 1);
    EXPECT_EQ(app->m_setup.m_hotKeyChar, "Q");
    using C = RecordingHotKeys::Call;
    // Each id is released before it is registered again. The capture key was not touched on the
    // page, yet it goes through the same two steps with its stored letter A.
    const std::vector<C> expected = {
        {false, 32773, {}, {}},
        {true, 32773, Qt::ControlModifier | Qt::AltModifier, QChar('Q')},
        {false, 13640, {}, {}},
        {true, 13640, Qt::ControlModifier | Qt::ShiftModifier, QChar('A')},
    };
    EXPECT_EQ(hotKeys.calls, expected);
}

TEST_F(SetupDialog, DisabledHotKeysAreOnlyUnregistered) {
    Open();
    Button(5, 1010)->setChecked(false);
    Button(5, 1011)->setChecked(false);
    PressOk();
    // Must stop the test when it fails, because the next lines index the list. Two releases and no
    // registration mean that a key switched off on the page is given up at once.
    ASSERT_EQ(hotKeys.calls.size(), 2u);
    EXPECT_FALSE(hotKeys.calls[0].reg);
    EXPECT_FALSE(hotKeys.calls[1].reg);
}

TEST_F(SetupDialog, CancelSavesNothingButQuickReplyEditsStayForTheRun) {
    // Taken before the dialog opens, so the checks hold whatever phrases a new record starts with.
    const QStringList before = app->m_setup.m_quickReplies;
    Open();
    dialog->ShowPage(4);
    editorAnswers = {"马上到"};
    // Adds a phrase at the end of the list. It goes straight into the live record, whereas the
    // user name typed next waits in its field for OK and is lost with Cancel.
    Button(4, 1039)->click();
    Type(1, 1000, "changed");
    dialog->CancelButton()->click();
    EXPECT_EQ(dialog->result(), IDCANCEL);
    EXPECT_EQ(app->m_setup.m_quickReplies, before + QStringList{"马上到"});
    // The stored copy lacks the phrase until an OK copies the live record over it.
    EXPECT_EQ(app->m_setupPages.m_quickReplies, before);
    EXPECT_EQ(app->m_setup.m_userName, "");
    EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
    // The next OK saves them.
    Open();
    PressOk();
    CSetupData reread;
    reread.Load(SettingsPath());
    EXPECT_EQ(reread.m_quickReplies, before + QStringList{"马上到"});
}

TEST_F(SetupDialog, FromTheEditorPageFourOpensSelected) {
    // 210 is the start value that leads to page 4.
    Open(210);
    EXPECT_EQ(dialog->CurrentPage(), dialog->Page(4));
    EXPECT_TRUE(dialog->Page(4)->isVisible());
    for (int n = 1; n <= 6; ++n) {
        // The button of the page on show is the disabled one, so exactly one of the six is
        // disabled at a time.
        EXPECT_EQ(dialog->PageButton(n)->isEnabled(), n != 4) << n;
        EXPECT_EQ(dialog->Page(n)->isVisible(), n == 4) << n;
    }
    dialog->PageButton(2)->click();
    EXPECT_EQ(dialog->CurrentPage(), dialog->Page(2));
    EXPECT_FALSE(dialog->PageButton(2)->isEnabled());
    EXPECT_TRUE(dialog->PageButton(4)->isEnabled());
}

TEST_F(SetupDialog, PageButtonsStandInTheirOrderBelowTheCaption) {
    Open();
    // Page numbers from left to right, which are not in numeric order: page 6 stands in the third
    // slot at x = 3 + 64 * 2 = 131, and page 3 comes last at x = 323.
    const int order[6] = {1, 2, 6, 4, 5, 3};
    for (int slot = 0; slot < 6; ++slot) {
        QWidget* b = platform::DlgItem(dialog.get(), 13500 + order[slot]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), QRect(3 + 64 * slot, 24 + 13, 60, 28)) << order[slot];
    }
    const QRect page = dialog->CurrentPage()->geometry();
    // The buttons start at 24 + 13 = 37 and are 28 high, so they end at 65, exactly where the page
    // begins.
    EXPECT_EQ(page.top(), 24 + 41);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 10.
    EXPECT_EQ(dialog->CancelButton()->pos(), QPoint(dialog->width() - 78, page.bottom() + 1 + 10));
    // The right edge of OK lies 90 from the dialog's right side and the left edge of Cancel 78,
    // which leaves 12 between them whatever the width of OK.
    EXPECT_EQ(dialog->OkButton()->x(), dialog->width() - 90 - dialog->OkButton()->width());
}

// --- the mend: fields that cannot be taken ---

TEST_F(SetupDialog, ABadPortOrNumberKeepsItsValueIsNamedAndEveryOtherFieldIsTaken) {
    // Both records get these values, so a field that keeps its value is told apart from one that
    // was reset or stored as typed.
    app->m_setupPages.m_serverPort = 1300;
    app->m_setupPages.m_maxPhysicalMB = 300;
    app->m_setup = app->m_setupPages;
    Open();
    // Above 65535, the highest port number.
    Type(2, 1026, "70000");
    Type(2, 1027, "1400"); // after the bad field on the same page
    Button(2, 1004)->setChecked(true);
    Type(3, 1075, "many");
    Type(3, 1001, "900");
    Type(4, 1001, "12");
    PressOk();
    EXPECT_EQ(app->m_setup.m_serverPort, 1300);
    EXPECT_EQ(app->m_setup.m_clientPortBase, 1400);
    EXPECT_EQ(app->m_setup.m_autoReceiveFiles, 1);
    EXPECT_EQ(app->m_setup.m_maxPhysicalMB, 300);
    EXPECT_EQ(app->m_setup.m_maxVirtualMB, 900);
    EXPECT_EQ(app->m_setup.m_awayMinutes, 12);
    // The bad fields of pages 2 and 3 share one message, shown once, and the dialog still closes
    // as accepted.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("服务器端口")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("物理内存上限")) << messages[0].toStdString();
    // The port beside the bad one was valid and must not be named.
    EXPECT_FALSE(messages[0].contains("客户端端口"));
    EXPECT_EQ(dialog->result(), IDOK);
}

// --- page rules ---

TEST_F(SetupDialog, QuickReplyListLinesAndButtons) {
    // Forty characters is the longest phrase shown whole. With the extra x there are 41, so the
    // list shows the first forty and three dots, while the record keeps the full text.
    const QString forty(40, QChar(u'好'));
    // Goes into the live record, since the phrase list works on that one and not on the stored
    // copy.
    app->m_setup.m_quickReplies = {forty + "x", forty};
    Open(210);
    auto* list = qobject_cast<QListWidget*>(Item(4, 1044));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "1. " + forty + "...");
    EXPECT_EQ(list->item(1)->text(), "2. " + forty);
    // One digit per button in the order edit, delete, up, down. The first of two phrases gives
    // "1101" because it cannot go up, the last gives "1110".
    const auto enabled = [&] {
        QString s;
        for (int id : {1040, 1041, 1042, 1043})
            s += Button(4, id)->isEnabled() ? '1' : '0';
        return s;
    };
    EXPECT_EQ(enabled(), "0000") << "nothing selected";
    list->setCurrentRow(0);
    EXPECT_EQ(enabled(), "1101");
    Button(4, 1043)->click(); // down: the moved phrase stays selected
    EXPECT_EQ(app->m_setup.m_quickReplies, (QStringList{forty, forty + "x"}));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(enabled(), "1110");
    confirmAnswer = 0;
    Button(4, 1041)->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], CQNUtility::GetLangString("SETUP_PAGE4_BTN3_TIP", ""));
    EXPECT_EQ(app->m_setup.m_quickReplies.size(), 2) << "not confirmed";
    confirmAnswer = 1;
    // The moved phrase is still selected after the refusal, so it is the one deleted and the
    // forty-character phrase remains.
    Button(4, 1041)->click();
    EXPECT_EQ(app->m_setup.m_quickReplies, QStringList{forty});
    list->setCurrentRow(0);
    EXPECT_EQ(enabled(), "1100") << "the only phrase moves neither way";
    editorAnswers = {"改好了"};
    Button(4, 1040)->click();
    EXPECT_EQ(edited.back(), forty) << "the editor starts with the selected phrase";
    EXPECT_EQ(app->m_setup.m_quickReplies, QStringList{"改好了"});
}

TEST_F(SetupDialog, HotKeyPageOpensWithEachGroupsOwnChoice) {
    // The letter Z is stored but the default is chosen, so the box shows X. The capture key has
    // its own choice and shows its stored B.
    app->m_setupPages.m_hotKeyCustom = 0;
    app->m_setupPages.m_hotKeyChar = "Z";
    app->m_setupPages.m_captureKeyCustom = 1;
    app->m_setupPages.m_captureKeyChar = "B";
    app->m_setupPages.m_sendKey = 32783;
    Open(213);
    EXPECT_FALSE(Edit(5, 1001)->isEnabled());
    EXPECT_EQ(Edit(5, 1001)->text(), "CTRL + ALT + X");
    EXPECT_TRUE(Edit(5, 1002)->isEnabled());
    EXPECT_EQ(Edit(5, 1002)->text(), "CTRL + SHIFT + B");
    EXPECT_TRUE(Button(5, 1015)->isChecked());
    EXPECT_FALSE(Button(5, 1014)->isChecked());
    Button(5, 1016)->click();
    EXPECT_FALSE(Edit(5, 1002)->isEnabled()) << "back to the default disables its box";
    EXPECT_TRUE(Button(5, 1015)->isChecked()) << "another group's choice stays";
    PressOk();
    // Going back to the default replaces the custom letter in the record too: B becomes A here,
    // and the unused Z becomes X.
    EXPECT_EQ(app->m_setup.m_captureKeyChar, "A");
    EXPECT_EQ(app->m_setup.m_hotKeyChar, "X");
    EXPECT_EQ(app->m_setup.m_sendKey, 32783);
}

TEST_F(SetupDialog, TraySetOutsideTheFiveShowsAndSavesSetZero) {
    // Sets run from 0 to 4, shown by pictures 616 to 620. For 7 the button falls back to 616, and
    // OK writes the 0 to both records although nobody touched the page.
    app->m_setup.m_trayIconSet = 7;
    Open(553);
    auto* page6 = static_cast<CSetupPage6*>(dialog->Page(6));
    ASSERT_NE(page6->TrayButton(), nullptr);
    EXPECT_EQ(platform::DlgItem(page6, 13814), page6->TrayButton());
    EXPECT_EQ(page6->TrayButton()->ImageId(0), 616);
    PressOk();
    EXPECT_EQ(app->m_setup.m_trayIconSet, 0);
    EXPECT_EQ(app->m_setupPages.m_trayIconSet, 0);
}

TEST_F(SetupDialog, TheGridsChoiceBecomesTheTraySet) {
    Open(553);
    // Modal, as the main window runs it, and at the screen's left edge, where a grid whose corner
    // sits at the button would reach past the edge.
    dialog->hide();
    // A change of modality takes effect only when the window is shown again, which is why the
    // dialog is hidden first.
    dialog->setWindowModality(Qt::ApplicationModal);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    dialog->move(screen.topLeft());
    dialog->show();
    auto* page6 = static_cast<CSetupPage6*>(dialog->Page(6));
    page6->TrayButton()->click();
    CIconMenu* grid = page6->IconMenu();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->m_pictureIds, (QList<int>{616, 617, 618, 619, 620}));
    // Stops the test before the fourth cell is indexed below.
    ASSERT_GE(grid->Cells().size(), 4u);
    EXPECT_TRUE(grid->isVisible());
    EXPECT_TRUE(screen.contains(grid->frameGeometry())) << "the grid lies inside the screen";
    // The button is 64 high by this measure. Only the horizontal place may be shifted to keep the
    // grid on the screen.
    EXPECT_EQ(grid->geometry().top(), page6->TrayButton()->mapToGlobal(QPoint(0, 0)).y() + 64)
        << "right below the button";
    EXPECT_TRUE(grid->isWindow());
    ASSERT_NE(grid->parentWidget(), nullptr);
    // Qt blocks input to other windows while an application-modal one is open, except to its own
    // children. Without this parent the click below would never arrive.
    EXPECT_EQ(grid->parentWidget()->window(), dialog.get()) << "owned by the settings dialog";
    EXPECT_EQ(grid->windowTitle(), QString::fromUtf8("选择托盘图标"));
    // Through the window system, which drops the clicks of windows a modal dialog blocks.
    QTest::mouseClick(grid->windowHandle(), Qt::LeftButton, {}, grid->Cells()[3].rect.center());
    // The click passes through the window system and may be handled later, so the choice is waited
    // for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return page6->m_trayIconSet == 3; }));
    // Cell 3 is the fourth picture: 616 + 3 = 619.
    EXPECT_EQ(page6->TrayButton()->ImageId(0), 619);
    page6->TrayButton()->click();
    EXPECT_EQ(page6->IconMenu(), grid) << "the same grid shows again";
    PressOk();
    EXPECT_EQ(app->m_setup.m_trayIconSet, 3);
}

TEST_F(SetupDialog, BothBrowseButtonsStartAtTheFileFolder) {
    // The two folders differ, so a chooser that started at the history folder would be noticed.
    app->m_setupPages.m_fileFolder = "/srv/files";
    app->m_setupPages.m_historyFolder = "/srv/history";
    Open(118);
    browseAnswer = "/srv/chats";
    Button(2, 1040)->click();
    // From here on the chooser counts as cancelled.
    browseAnswer = "";
    Button(2, 1039)->click();
    ASSERT_EQ(browsed.size(), 2u);
    EXPECT_EQ(browsed[0], (std::pair<QString, QString>{"聊天信息保存路径", "/srv/files"}));
    EXPECT_EQ(browsed[1], (std::pair<QString, QString>{"文件保存路径", "/srv/files"}));
    EXPECT_EQ(Edit(2, 1076)->text(), "/srv/chats");
    EXPECT_EQ(Edit(2, 1075)->text(), "/srv/files") << "a cancelled choice changes nothing";
}

TEST_F(SetupDialog, BrowseButtonsRunTheFolderChooser) {
    // Puts the program's own chooser back in place of the recorder from SetUp, before Open passes
    // the services on.
    services.browseFolder = SetupPageServices::Standard().browseFolder;
    const QString files = QDir(folder.root()).filePath(QStringLiteral("files"));
    const QString chats = QDir(folder.root()).filePath(QStringLiteral("chats"));
    ASSERT_TRUE(QDir().mkpath(files) && QDir().mkpath(chats));
    app->m_setupPages.m_fileFolder = files;
    app->m_setupPages.m_historyFolder = "/srv/history";
    Open(118);
    // Has to live through both clicks, as it answers the chooser and records each run.
    testsupport::FolderChooserRuns chooser;

    chooser.pick = chats;
    Button(2, 1040)->click();
    // pick still holds the other folder, so a page that ignored the cancel would put it into the
    // file folder field and fail the last check.
    chooser.button = IDCANCEL;
    Button(2, 1039)->click();
    ASSERT_EQ(chooser.runs.size(), 2);
    EXPECT_EQ(chooser.runs[0].title, QStringLiteral("聊天信息保存路径"));
    EXPECT_EQ(chooser.runs[1].title, QStringLiteral("文件保存路径"));
    for (const auto& r : chooser.runs) {
        EXPECT_EQ(r.start, files);
        EXPECT_EQ(r.window, dialog.get());
    }
    EXPECT_EQ(Edit(2, 1076)->text(), chats);
    EXPECT_EQ(Edit(2, 1075)->text(), files) << "a cancelled choice changes nothing";
}

TEST_F(SetupDialog, ServiceModeChangeAsksAndAtLoginIsTakenAsIs) {
    Open();
    auto* combo = qobject_cast<QComboBox*>(Item(3, 1034));
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isVisible()) << "offered nowhere";
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(2);
    PressOk(); // the recorded box answers no
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], CQNUtility::GetLangString("MESSAGE_TEXT9", ""));
    EXPECT_EQ(app->m_setupPages.m_serviceMode, 0);
    messages.clear();
    // The new dialog is filled from the stored record again, so the refused choice is gone.
    Open();
    // Set after the dialog is shown, which is early enough because the mark matters at OK. With it
    // the change is stored without the question.
    dialog->m_beforeLogin = 1;
    qobject_cast<QComboBox*>(Item(3, 1034))->setCurrentIndex(1);
    PressOk();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(app->m_setup.m_serviceMode, 1);
    EXPECT_EQ(app->m_setupPages.m_serviceMode, 1);
}

// The login panel's way in: the application runs the dialog marked as before login, with the hot
// keys of the main window that gave them.
TEST_F(SetupDialog, TheLoginPanelRunsThisDialogMarkedAsBeforeLogin) {
    app->SetMainWindowHotKeys(&hotKeys);
    // A value the dialog does not use, so a poll that never met the dialog is told apart from a
    // mark of 0.
    int beforeLogin = -1;
    // Hides the fixture's keyring pointer of the same name within this test.
    SetupHotKeys* keys = nullptr;
    QTimer poll;
    // The call below returns only after the dialog has closed, so the dialog must be worked from a
    // timer that fires inside its event loop. Ticks before it is up find no CSetup and wait for
    // the next one.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<CSetup*>(QApplication::activeModalWidget())) {
            poll.stop();
            // Copied out before OK, because the dialog belongs to the application and need not
            // exist after the call.
            beforeLogin = d->m_beforeLogin;
            keys = d->HotKeys();
            qobject_cast<QLineEdit*>(platform::DlgItem(d->Page(1), 1000))->setText("li");
            d->OkButton()->click();
        }
    });
    poll.start(10);
    EXPECT_EQ(app->RunSetupDialogBeforeLogin(nullptr), 1);
    EXPECT_EQ(beforeLogin, 1);
    EXPECT_EQ(keys, &hotKeys);
    EXPECT_FALSE(hotKeys.calls.empty());
    EXPECT_EQ(app->m_setup.m_userName, "li");
}

// --- controls and texts ---

TEST_F(SetupDialog, SectionTitlesArePaintedAboveTheirControls) {
    const struct {
        int page, id;
    } titled[] = {{2, 1049}, {2, 1041}, {3, 1012}, {3, 1015}, {3, 1005}, {4, 1044}, {4, 1075}, {5, 1010},
                  {5, 1054}, {5, 1011}, {6, 1002}, {6, 1010}, {6, 1104}, {6, 1106}, {6, 1012}};
    Open();
    // Titles are painted on the page and are no widgets, so no id leads to them. The test counts
    // dark pixels in the strip above a control instead: 19 rows of 40 pixels, from 25 to 7 above
    // its top. Widget positions serve as picture positions, which holds at a device pixel ratio of
    // 1.
    for (const auto& t : titled) {
        dialog->ShowPage(t.page);
        const QImage shot = dialog->Page(t.page)->grab().toImage();
        const QWidget* c = Item(t.page, t.id);
        int ink = 0;
        for (int y = c->y() - 25; y < c->y() - 6; ++y)
            for (int x = c->x(); x < c->x() + 40; ++x)
                ink += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(ink, 10) << "page " << t.page << " control " << t.id;
    }
}

TEST_F(SetupDialog, EveryControlByItsIdAndEveryTextFromBothLanguageFiles) {
    // One list per page, page 1 first, so page n is ids[n - 1].
    const QList<int> ids[6] = {
        {1000, 1001, 1004, 1005, 1018, 1006, 1007, 1019, 1058, 1059, 1062, 1063, 1064, 1065},
        {1026, 1027, 1075, 1039, 1076, 1040, 1002, 1003, 1004, 1049, 30000, 1050, 1051, 1041, 1042},
        {1012, 1013, 1014, 1015, 1016, 1034, 1005, 1075, 1001, 1064, 1066, 1084},
        {1044, 1039, 1040, 1041, 1042, 1043, 1001, 1075, 1002, 1010, 1064},
        {1012, 1013, 1001, 1014, 1015, 1016, 1017, 1002, 1010, 1011, 1055, 1056, 1054},
        {1104, 13814, 1012, 1013, 1014, 1002, 1010, 1011, 1015, 1055, 1057, 1106},
    };
    for (const char* language : {"Multi_chs.ini", "Multi_eng.ini"}) {
        UseLanguage(language);
        // A wrong path would otherwise show up as a long run of missing texts.
        ASSERT_TRUE(QFileInfo::exists(g_strLangFile)) << g_strLangFile.toStdString();
        Open();
        EXPECT_NE(dialog->windowTitle(), "Not found");
        EXPECT_FALSE(dialog->windowTitle().isEmpty());
        for (int n = 1; n <= 6; ++n) {
            EXPECT_NE(dialog->PageButton(n)->text(), "Not found");
            EXPECT_FALSE(dialog->PageButton(n)->text().isEmpty());
            EXPECT_NE(dialog->PageButton(n)->toolTip(), "Not found");
            for (int id : ids[n - 1])
                EXPECT_NE(Item(n, id), nullptr) << language << " page " << n << " control " << id;
            // Goes through every descendant, including those without an entry in ids. Widgets that
            // are neither label nor button leave the text empty and pass.
            for (QWidget* w : dialog->Page(n)->findChildren<QWidget*>()) {
                QString text;
                if (auto* l = qobject_cast<QLabel*>(w))
                    text = l->text();
                else if (auto* b = qobject_cast<QAbstractButton*>(w))
                    text = b->text();
                EXPECT_NE(text, "Not found") << language << " page " << n << " control " << platform::DlgItemId(w);
            }
        }
        // Texts the loop above cannot see, such as messages, painted titles and the entries of the
        // service box. The empty default makes a missing key come back empty.
        for (const char* key : {"SETUP_TEXT_INVALID_FIELDS", "MESSAGE_TEXT9",
                                "SETUP_PAGE4_BTN3_TIP",      "SETUP_PAGE3_COMBO_STR_1",
                                "SETUP_PAGE3_COMBO_STR_2",   "SETUP_PAGE3_COMBO_STR_3",
                                "SETUP_PAGE2_STATIC_TITLE1", "SETUP_PAGE2_STATIC_TITLE2",
                                "SETUP_PAGE3_STATIC_TITLE2", "SETUP_PAGE3_STATIC_TITLE4",
                                "SETUP_PAGE3_STATIC_TITLE5", "SETUP_PAGE4_STATIC_TITLE",
                                "SETUP_PAGE4_STATIC_TITLE1", "SETUP_PAGE5_STATIC_TITLE1",
                                "SETUP_PAGE5_STATIC_TITLE2", "SETUP_PAGE5_STATIC_TITLE3",
                                "SETUP_PAGE6_STATIC_TITLE1", "SETUP_PAGE6_STATIC_TITLE2",
                                "SETUP_PAGE6_STATIC_TITLE3", "SETUP_PAGE6_STATIC_TITLE4",
                                "SETUP_PAGE6_STATIC_TIP",    "SETUP_PAGE6_STATIC_2"})
            EXPECT_FALSE(CQNUtility::GetLangString(key, "").isEmpty()) << language << " " << key;
    }
    UseLanguage("Multi_chs.ini");
}

// Pictures of the six pages for a person to look at: VANTREL_SCREENSHOTS=<folder>, best under
// xvfb-run with QT_QPA_PLATFORM=xcb.
TEST_F(SetupDialog, Screenshots) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    // The macro returns from the test, so an ordinary run writes no pictures.
    if (out.isEmpty())
        GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
    QDir().mkpath(out);
    app->m_setupPages.m_userName = "zhangsan";
    app->m_setupPages.m_oaServer = "http://oa.example.com";
    app->m_setupPages.m_imServer = "oa.example.com";
    app->m_setupPages.m_fileFolder = "/home/zhangsan/Documents/ZAV_PC/";
    app->m_setupPages.m_autoReplyText = QStringLiteral("您好，我现在有事不在，一会再和您联系。");
    app->m_setup = app->m_setupPages;
    app->m_setup.m_quickReplies = {QStringLiteral("恩，好的"), QStringLiteral("好的"),
                                   QStringLiteral("我马上过来，请稍等一下，现在正在开会，会后立即回复您的消息")};
    for (const char* language : {"Multi_chs.ini", "Multi_eng.ini"}) {
        UseLanguage(language);
        Open();
        for (int n = 1; n <= 6; ++n) {
            dialog->ShowPage(n);
            // Runs the event loop for a moment, so the page is laid out and painted before it is
            // grabbed.
            QTest::qWait(100);
            // Index 6 is the first letter after "Multi_", c for the Chinese file and e for the
            // English one.
            const QString name =
                QStringLiteral("settings-page%1-%2.png").arg(n).arg(language[6] == 'c' ? "chs" : "eng");
            // save() picks the format from the .png ending and returns false when the file cannot
            // be written.
            EXPECT_TRUE(dialog->grab().save(out + "/" + name));
        }
    }
    UseLanguage("Multi_chs.ini");
}

} // namespace
