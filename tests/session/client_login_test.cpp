// The login panel: its look at two widths, its keys, saved and remembered accounts, the checks
// of the typed input, what reaches the settings and their file, the server choice and settings
// commands, and the one-sign-in-per-user lock between two clients.

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "session/login_panel_fixture.h"
#include "session/sign_in_lock.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "support/child_process.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <csignal>

using testsupport::HeldKeyring;
using testsupport::PanelFixture;
using testsupport::waitUntil;

namespace {

QImage png(int id) {
    QImage image;
    CQNUtility::LoadImageResource(id, "PNG", image);
    return image;
}

// Dark pixels (text) inside a rectangle: their horizontal extent, or -1 when there are none.
int inkWidth(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& isInk) {
    // The value -1 marks that no ink has been seen yet, which works because the rectangles used
    // here have no negative columns. Rows are merged: the result spans the leftmost and the
    // rightmost hit, even if they lie on different rows.
    int left = -1, right = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (isInk(img.pixel(x, y))) {
                if (left < 0 || x < left)
                    left = x;
                right = std::max(right, x);
            }
    // Both ends count, so ink from column 110 to column 129 gives 20.
    return left < 0 ? -1 : right - left + 1;
}

// The panel colour (55, 86, 143) passes on red only, so bare panel is not taken for text.
bool isBlackish(QRgb c) {
    return qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60;
}
// Grey means neighbouring channels less than 10 apart and red from 131 to 214. That leaves out
// white and black, and also the panel colour, whose red and green differ by 31.
bool isGrey(QRgb c) {
    return std::abs(qRed(c) - qGreen(c)) < 10 && std::abs(qGreen(c) - qBlue(c)) < 10 && qRed(c) > 130 && qRed(c) < 215;
}

// Reads the file into a fresh object, so a test sees what was really written and not the
// application's live settings.
CSetupData loadSettings(const QString& path) {
    CSetupData s;
    s.Load(path);
    return s;
}

class LoginPanel : public PanelFixture {};

} // namespace

// --- look ---------------------------------------------------------------------------------------

TEST_F(LoginPanel, DrawsTheFormAtItsPlacesForTwoWidths) {
    for (int w : {270, 360}) {
        SCOPED_TRACE(w);
        typicalSettings();
        buildLogin(w);
        const QImage shot = login->grab().toImage();
        // The form is a centred column 250 wide, and c is its right edge. Width 270 gives x0 = 10
        // and c = 260; width 360 gives x0 = 55 and c = 305. The places below are offsets from one
        // of the two.
        const int x0 = (w - 250) / 2, c = x0 + 250;
        // No background picture: the solid panel colour around the card.
        EXPECT_EQ(shot.pixel(1, 470), qRgb(55, 86, 143));
        EXPECT_EQ(shot.pixel(x0 - 1, 300), qRgb(55, 86, 143));
        // The card where it belongs, blended over the panel colour.
        QImage expected(shot.size(), QImage::Format_RGB32);
        expected.fill(QColor(55, 86, 143));
        // The temporary painter is destroyed at the end of this statement, which finishes the
        // drawing before the pixels are read. The same card over the same colour gives the blend
        // to compare with.
        QPainter(&expected).drawImage(QPoint(x0, 210), png(834));
        // The points are spread over the card's left side, lower right and top edge. A tolerance
        // of 2 leaves room for rounding in the blend.
        for (QPoint p : {QPoint(x0 + 3, 300), QPoint(x0 + 240, 400), QPoint(x0 + 125, 212)})
            EXPECT_TRUE(testsupport::near(shot.pixel(p), expected.pixel(p), 2)) << p.x() << "," << p.y();
        // Empty fields show their grey hints.
        EXPECT_GT(inkWidth(shot, QRect(c - 200, 226, 157, 20), isGrey), 20);
        EXPECT_GT(inkWidth(shot, QRect(c - 200, 275, 157, 20), isGrey), 20);
        EXPECT_EQ(login->Button(1)->geometry(), QRect(x0, 425, 250, 39));
        EXPECT_EQ(login->Button(1154)->pos(), QPoint(c - 200, 315));
        EXPECT_EQ(login->Button(1009)->pos(), QPoint(c - 35, 319));
        EXPECT_EQ(login->Button(1155)->pos(), QPoint(c - 220, 368));
        EXPECT_EQ(login->Button(1156)->pos(), QPoint(c - 120, 368));
        EXPECT_EQ(login->UserCombo()->geometry(), QRect(c - 200, 222, 157, 30));
        EXPECT_EQ(login->PasswordEdit()->height(), 29);
        // The window of this width goes before the next one is built, and clearing the pointer
        // leaves no dangling address in the fixture.
        delete host;
        host = nullptr;
    }
}

TEST_F(LoginPanel, DrawsNameAsTextAndOneDotPerPasswordCharacter) {
    typicalSettings();
    buildLogin(360);
    const int c = login->ReferenceX();
    const QFont dotFont = CQNUtility::MakeFont(12, 400);
    for (const QString& pw : {QStringLiteral("abc"), QStringLiteral("abcdef")}) {
        // The members are set directly while neither field is active, so the text in the picture
        // is the panel's own drawing and not that of an edit control.
        login->m_userName = QStringLiteral("zhang");
        login->m_password = pw;
        const QImage shot = login->grab().toImage();
        const QRect field(c - 200, 275, 157, 20);
        // The expected width is measured from as many U+25CF dots as the password has characters,
        // in the dot font. Trying three and then six characters would expose a fixed number of
        // dots.
        const int expected = QFontMetrics(dotFont).boundingRect(QString(pw.size(), QChar(0x25CF))).width();
        EXPECT_NEAR(inkWidth(shot, field, isBlackish), expected, 3) << pw.size() << " dots";
        EXPECT_GT(inkWidth(shot, QRect(c - 200, 226, 157, 20), isBlackish), 10);
    }
}

TEST_F(LoginPanel, CheckImagesFollowTheirFlags) {
    typicalSettings();
    // Only one of the two flags is set, so the first picture shows one check of each kind and a
    // mix-up of the two buttons would be noticed. The clicks then reverse both.
    app->m_setup.m_rememberPassword = 1;
    buildLogin(360);
    const int c = login->ReferenceX();
    const QRgb set = png(829).pixel(10, 10), clear = png(828).pixel(10, 10);
    QImage shot = login->grab().toImage();
    // Button 1155 sits at (c - 220, 368), so its picture's pixel (10, 10) is at (c - 210, 378).
    // Button 1156 is probed the same way, 100 pixels further right.
    EXPECT_EQ(shot.pixel(c - 220 + 10, 378), set);
    EXPECT_EQ(shot.pixel(c - 120 + 10, 378), clear);
    login->Button(1155)->click();
    login->Button(1156)->click();
    shot = login->grab().toImage();
    EXPECT_EQ(shot.pixel(c - 220 + 10, 378), clear);
    EXPECT_EQ(shot.pixel(c - 120 + 10, 378), set);
}

TEST_F(LoginPanel, WithoutLogoFolderShowsBuiltInLogoAndLogoFolderPicturesWhenReadable) {
    typicalSettings();
    buildLogin(360);
    const QImage logo = png(605);
    // The pictures are read by the panel's first paint.
    const QImage shot = login->grab().toImage();
    EXPECT_EQ(login->m_logo.size(), QSize(250, 142));
    EXPECT_EQ(login->m_backdrop.size(), QSize(300, 300));
    EXPECT_TRUE(login->m_background.isNull());
    // An opaque pixel of the mark in the middle of the logo.
    ASSERT_EQ(qAlpha(logo.pixel(125, 40)), 255);
    EXPECT_EQ(shot.pixel(55 + 125, 20 + 40), logo.pixel(125, 40) | 0xFF000000);
    delete host;
    host = nullptr;

    // A read-only Logo folder install: its pictures still show; the backdrop is 10 px wider.
    QImage backdrop(100, 50, QImage::Format_RGB32);
    backdrop.fill(Qt::red);
    const QString logoFolder = folder->programFolder() + "Logo/";
    QDir().mkpath(logoFolder);
    ASSERT_TRUE(backdrop.save(logoFolder + "login_bk.png"));
    // Takes away write permission before the panel is built, so the picture has to load from a
    // file that can only be read.
    QFile::setPermissions(logoFolder + "login_bk.png", QFileDevice::ReadOwner | QFileDevice::ReadOther);
    buildLogin(360);
    const QImage shot2 = login->grab().toImage();
    EXPECT_EQ(login->m_backdrop.size(), QSize(100, 50));
    // The picture is 100 wide but drawn 110 wide from x = 55, so offsets 0 to 109 are red. Offset
    // 105 lies in the added strip, and 111 is already past it.
    EXPECT_EQ(shot2.pixel(55 + 105, 15), qRgb(255, 0, 0));
    EXPECT_EQ(shot2.pixel(55 + 111, 15), qRgb(55, 86, 143));
}

// --- keys and mouse ------------------------------------------------------------------------------

TEST_F(LoginPanel, TabMovesBetweenTheTwoFieldsOnly) {
    typicalSettings();
    buildLogin(360);
    // A second widget that accepts Tab focus, placed in the same window. If the panel left Tab to
    // the default focus chain, focus could end up here. It is destroyed with the test body, before
    // the fixture gets rid of host.
    QWidget outside(host);
    outside.setFocusPolicy(Qt::StrongFocus);
    // Neither field active: nothing happens.
    QTest::keyClick(login, Qt::Key_Tab);
    EXPECT_EQ(login->m_userFieldActive + login->m_passwordFieldActive, 0);

    QTest::mouseClick(login, Qt::LeftButton, {}, login->UserFieldArea().center());
    ASSERT_EQ(login->m_userFieldActive, 1);
    login->PasswordEdit()->setText(QStringLiteral("secret"));
    // The cursor is put at the start on purpose: position 6 after the Tab, the length of "secret",
    // then shows that entering the field moved it to the end.
    login->PasswordEdit()->setCursorPosition(0);
    QTest::keyClick(login->UserCombo()->lineEdit(), Qt::Key_Tab);
    EXPECT_EQ(login->m_userFieldActive, 0);
    EXPECT_EQ(login->m_passwordFieldActive, 1);
    EXPECT_TRUE(login->PasswordEdit()->isVisible());
    EXPECT_EQ(login->PasswordEdit()->cursorPosition(), 6);
    EXPECT_EQ(QApplication::focusWidget(), login->PasswordEdit());

    QTest::keyClick(login->PasswordEdit(), Qt::Key_Tab);
    EXPECT_EQ(login->m_passwordFieldActive, 0);
    EXPECT_EQ(login->m_userFieldActive, 1);
    // Leaving the password field copies its text into the member, which until then did not have to
    // match the edit.
    EXPECT_EQ(login->m_password, QStringLiteral("secret"));
    EXPECT_NE(QApplication::focusWidget(), &outside);
    // Focus may be reported on the combo box or on the line edit inside it, and either one means
    // that the name field has it.
    EXPECT_TRUE(QApplication::focusWidget() == login->UserCombo() ||
                QApplication::focusWidget() == login->UserCombo()->lineEdit());
}

TEST_F(LoginPanel, EnterInEitherFieldSignsInWithoutAddingTheNameToTheList) {
    for (bool inPassword : {false, true}) {
        SCOPED_TRACE(inPassword);
        typicalSettings();
        buildLogin(360);
        QTest::mouseClick(login, Qt::LeftButton, {}, login->UserFieldArea().center());
        // Each round types a different name, so a value surviving from the first round could not
        // satisfy the second.
        QTest::keyClicks(login->UserCombo()->lineEdit(), inPassword ? "li" : "wang");
        QWidget* target = login->UserCombo()->lineEdit();
        if (inPassword) {
            QTest::mouseClick(login, Qt::LeftButton, {}, login->PasswordFieldArea().center());
            QTest::keyClicks(login->PasswordEdit(), "pw");
            target = login->PasswordEdit();
        }
        QTest::keyClick(target, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return host->count(WM_START_LOGIN) == 1; }));
        // An editable combo box adds typed text to its list on Return by default, so a count of 0
        // shows that the panel prevents this.
        EXPECT_EQ(login->UserCombo()->count(), 0);
        EXPECT_EQ(app->m_setup.m_userName, inPassword ? QStringLiteral("li") : QStringLiteral("wang"));
        delete host;
        host = nullptr;
        // The application object outlives the panel, so the sign-in lock and the settings are put
        // back by hand; otherwise the second round would start with the first one's state.
        app->m_signInLock.Release();
        app->m_setup = CSetupData();
    }
}

TEST_F(LoginPanel, EscapeIsSwallowed) {
    typicalSettings();
    buildLogin(360);
    // Escape is tried twice: sent to the panel with no field active, then to the password edit
    // while that field is in use.
    QTest::keyClick(login, Qt::Key_Escape);
    QTest::mouseClick(login, Qt::LeftButton, {}, login->PasswordFieldArea().center());
    QTest::keyClick(login->PasswordEdit(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(host->seen.empty());
}

TEST_F(LoginPanel, ClickingOutsideAFieldReadsItBackAndDraggingMovesTheHost) {
    typicalSettings();
    buildLogin(360);
    QTest::mouseClick(login, Qt::LeftButton, {}, login->UserFieldArea().center());
    ASSERT_TRUE(login->UserCombo()->isVisible());
    QTest::keyClicks(login->UserCombo()->lineEdit(), "zhao");
    EXPECT_TRUE(moved.empty());
    // The point is left of the form, which starts at x = 55. This single press has two effects: it
    // closes the active field, reading its text back, and it starts the window move.
    QTest::mousePress(login, Qt::LeftButton, {}, QPoint(10, 100));
    EXPECT_EQ(login->m_userFieldActive, 0);
    EXPECT_FALSE(login->UserCombo()->isVisible());
    EXPECT_EQ(login->m_userName, QStringLiteral("zhao"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], host);
    const QImage shot = login->grab().toImage();
    // With the combo box hidden, the ink found here is the name as the panel itself paints it.
    EXPECT_GT(inkWidth(shot, QRect(login->ReferenceX() - 200, 226, 157, 20), isBlackish), 10);
}

// --- saved and remembered accounts ----------------------------------------------------------------

TEST_F(LoginPanel, SavedAccountsFillTheListNewestFirstAndPickingFillsOnlyTheName) {
    CLoginUserArray saved;
    // The accounts are saved oldest first, and the list is expected in reverse, with "new" at
    // index 0 and "old" at index 2.
    for (auto [name, uid] : {std::pair{"old", 1}, std::pair{"mid", 2}, std::pair{"new", 3}}) {
        CLoginUser u;
        u.m_userName = QString::fromLatin1(name);
        u.m_uid = uid;
        saved.append(u);
    }
    ASSERT_EQ(saved.SaveToFile(folder->programFolder() + "login.qn"), 1);
    // The keyring does hold a password for "mid", so the empty password after picking that name
    // comes from the pick and not from a missing entry.
    keys->entries[LoginPasswordKey("mid")] = "midpw";
    typicalSettings();
    buildLogin(360);
    QComboBox* combo = login->UserCombo();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "new");
    EXPECT_EQ(combo->itemText(2), "old");
    combo->setCurrentIndex(1);
    // Changing the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the test emits it to imitate the pick.
    emit combo->activated(1);
    EXPECT_EQ(login->m_userName, "mid");
    EXPECT_EQ(login->m_password, QString());
    EXPECT_EQ(login->PasswordEdit()->text(), QString());
}

TEST_F(LoginPanel, RememberedPasswordAppearsOnceTheKeyringAnswers) {
    typicalSettings();
    app->m_setup.m_userName = "ab";
    keys->entries[LoginPasswordKey("ab")] = "secret";
    // Reads are held until answerAll, which makes the time before the answer visible: the panel is
    // already built and painted while the password is still empty.
    keys->holdReads = true;
    buildLogin(360);
    EXPECT_EQ(login->m_password, QString());
    EXPECT_EQ(login->m_savePassword, 0);
    const QRect field(login->ReferenceX() - 200, 275, 157, 20);
    // The hint is grey only; dots are black.
    EXPECT_GT(inkWidth(login->grab().toImage(), field, isGrey), 0);
    EXPECT_EQ(inkWidth(login->grab().toImage(), field, isBlackish), -1);
    keys->answerAll();
    EXPECT_EQ(login->m_password, "secret");
    // The save flag turns on together with the arriving password; before the answer it was 0.
    EXPECT_EQ(login->m_savePassword, 1);
    EXPECT_GT(inkWidth(login->grab().toImage(), field, isBlackish), 0);
    // A remembered password alone starts nothing, since auto-login is not set here.
    EXPECT_TRUE(host->seen.empty());
}

TEST_F(LoginPanel, AutoLoginWaitsForTheKeyringAndNeverSignsInWithoutAPassword) {
    for (bool entry : {true, false}) {
        SCOPED_TRACE(entry);
        typicalSettings();
        app->m_setup.m_userName = "ab";
        app->m_setup.m_autoLogin = 1;
        keys->entries.clear();
        if (entry)
            keys->entries[LoginPasswordKey("ab")] = "secret";
        keys->holdReads = true;
        buildLogin(360);
        // Gives a start posted too early the chance to reach the host, so the count of 0 below
        // means that the panel really waited.
        QCoreApplication::processEvents();
        EXPECT_EQ(host->count(WM_START_LOGIN), 0) << "before the keyring answered";
        keys->answerAll();
        if (entry) {
            ASSERT_TRUE(waitUntil([&] { return host->count(WM_START_LOGIN) == 1; }));
            EXPECT_EQ(app->m_setup.m_password, "secret");
        } else {
            // The keyring has answered without an entry, so there is nothing to wait for; one pass
            // of the event loop would deliver a start that had been posted.
            QCoreApplication::processEvents();
            EXPECT_EQ(host->count(WM_START_LOGIN), 0);
        }
        delete host;
        host = nullptr;
        app->m_signInLock.Release();
        app->m_setup = CSetupData();
    }
}

TEST_F(LoginPanel, PasswordStaysInTheKeyringForSavePasswordOrAutoLogin) {
    struct Row {
        int save, autoLogin;
        bool kept;
    } rows[] = {{1, 0, true}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
    // The password is kept if either flag is set, and only the row with both at 0 expects no
    // entry. Entries are cleared in each round, so a kept one was written by this round's OnLogin.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.save << r.autoLogin);
        keys->entries.clear();
        typicalSettings();
        buildLogin(360);
        login->m_userName = "ab";
        login->m_password = "pw";
        login->m_savePassword = r.save;
        login->m_autoLogin = r.autoLogin;
        // The flag is set in the panel and in both settings copies, so the row means the same
        // wherever OnLogin reads it.
        app->m_setupPages.m_rememberPassword = r.save;
        app->m_setup.m_rememberPassword = r.save;
        login->OnLogin();
        EXPECT_EQ(keys->entries.count(LoginPasswordKey("ab")), r.kept ? 1u : 0u);
        // The whole file is searched, so the password must not appear in it under any key, even in
        // the rows that remember it.
        EXPECT_FALSE(testsupport::TempProgramFolder::readFile(settingsPath()).contains("pw"));
        delete host;
        host = nullptr;
        app->m_signInLock.Release();
        app->m_setupPages = CSetupData();
        app->m_setup = CSetupData();
    }
}

// --- log-in --------------------------------------------------------------------------------------

TEST_F(LoginPanel, BadInputIsRefusedAndChangesNothing) {
    struct Row {
        const char* name;
        QString user, address;
        QString box;
    } rows[] = {
        {"no name", "", "http://10.0.0.5/", "请输入用户名。"},
        {"no address", "zhang", "", "请先设置服务器地址（点击齿轮按钮打开设置）。"},
        {"scheme only", "zhang", "http://", "请先设置服务器地址（点击齿轮按钮打开设置）。"},
    };
    // Every row must be refused with exactly one box. An address made of nothing but a scheme
    // counts as no address and gets the same text as an empty one.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        boxes.clear();
        buildLogin(360);
        const QString expectedBox = r.box;
        login->m_userName = r.user;
        login->m_password = "pw";
        login->m_serverAddress = r.address;
        // A copy by value, taken after the panel is built, so that the comparisons below see only
        // what OnLogin changed.
        const CSetupData before = app->m_setup;
        login->OnLogin();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes, QStringList{expectedBox});
        EXPECT_FALSE(QFile::exists(settingsPath()));
        EXPECT_TRUE(host->seen.empty());
        EXPECT_EQ(app->m_setup.m_oaServer, before.m_oaServer);
        EXPECT_EQ(app->m_setup.m_userName, before.m_userName);
        // The refused address stays in the panel as typed, and the lock is not held, so the user
        // can correct the entry and try again.
        EXPECT_EQ(login->m_serverAddress, r.address);
        EXPECT_FALSE(app->m_signInLock.IsHeld());
        delete host;
        host = nullptr;
    }
}

TEST_F(LoginPanel, AddressIsNormalisedIntoTheSettings) {
    struct Row {
        const char* name;
        QString address;
        int useBackup;
        QString presetHost;
        QString storedAddress, host;
    } rows[] = {
        {"no scheme, path", "10.1.2.3/oa", 0, "", "http://10.1.2.3/oa", "10.1.2.3"},
        {"port and slash", "http://10.0.0.5:8080/", 0, "", "http://10.0.0.5:8080/", "10.0.0.5"},
        {"https stays", "https://oa.example.com/oa/", 0, "", "https://oa.example.com/oa/", "oa.example.com"},
        {"set host kept", "10.1.2.3", 0, "im.example.com", "http://10.1.2.3", "im.example.com"},
        {"backup", "10.9.9.9/oa", 1, "", "http://10.9.9.9/oa", "10.9.9.9"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app->m_setup = CSetupData();
        // A known main address, there so that the backup row can show it untouched after the
        // sign-in has stored the backup address.
        app->m_setup.m_oaServer = "http://keep.example/";
        app->m_setup.m_useBackup = r.useBackup;
        (r.useBackup ? app->m_setup.m_imServerBackup : app->m_setup.m_imServer) = r.presetHost;
        buildLogin(360);
        // Building the panel takes over the settings, so the row's own input has to be written
        // into its members afterwards.
        login->m_userName = "zhang";
        login->m_serverAddress = r.address;
        login->OnLogin();
        const CSetupData& s = app->m_setup;
        EXPECT_EQ(r.useBackup ? s.m_oaServerBackup : s.m_oaServer, r.storedAddress);
        EXPECT_EQ(s.GetIMServerHost(), r.host);
        if (r.useBackup) {
            EXPECT_EQ(s.m_oaServer, "http://keep.example/");
            EXPECT_EQ(s.m_imServer, QString());
        }
        ASSERT_TRUE(waitUntil([&] { return host->count(WM_START_LOGIN) == 1; }));
        delete host;
        host = nullptr;
        app->m_signInLock.Release();
    }
}

TEST_F(LoginPanel, ValidInputReachesTheStoredCopyAndTheFileThenStartsOnce) {
    struct Row {
        const char* name;
        int save, autoLogin;
        // What the stored copy (and so the file) holds afterwards.
        QString storedUser, storedServer;
        int storedAuto;
    } rows[] = {
        {"neither: only empty fields filled", 0, 0, "first", "http://10.0.0.5:8080/", 0},
        {"save-password: whole copy", 1, 0, "zhang", "http://10.0.0.5:8080/", 0},
        {"auto-login: whole copy", 0, 1, "zhang", "http://10.0.0.5:8080/", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The file of the previous row is removed, so finding one later proves that this row's
        // sign-in wrote it.
        QFile::remove(settingsPath());
        app->m_setup = CSetupData();
        typicalSettings();
        app->m_setupPages = CSetupData();
        // The stored copy begins with a name but no server. With both flags at 0 only empty fields
        // are filled: "first" survives and the server is added. With either flag set the whole
        // copy is replaced and the name becomes "zhang".
        app->m_setupPages.m_userName = "first";
        buildLogin(360);
        login->m_userName = "zhang";
        login->m_password = "pw";
        login->m_savePassword = r.save;
        login->m_autoLogin = r.autoLogin;
        login->OnLogin();
        ASSERT_TRUE(waitUntil([&] { return host->count(WM_START_LOGIN) == 1; }));
        QCoreApplication::processEvents();
        // The size counts messages of every kind, so the start came once and nothing else came
        // with it.
        EXPECT_EQ(host->seen.size(), 1u);
        EXPECT_EQ(app->m_setup.m_userName, "zhang");
        EXPECT_EQ(app->m_setup.m_password, "pw");
        EXPECT_EQ(app->m_setup.m_autoLogin, r.autoLogin);
        EXPECT_EQ(app->m_setup.m_imServer, "10.0.0.5");
        // m_setup holds what this sign-in uses, and m_setupPages holds what is kept. They differ
        // in the first row, where the live name is "zhang" and the stored one "first"; the file
        // must follow the stored copy.
        const CSetupData& stored = app->m_setupPages;
        EXPECT_EQ(stored.m_userName, r.storedUser);
        EXPECT_EQ(stored.m_oaServer, r.storedServer);
        EXPECT_EQ(stored.m_imServer, "10.0.0.5");
        EXPECT_EQ(stored.m_autoLogin, r.storedAuto);
        ASSERT_TRUE(QFile::exists(settingsPath()));
        const CSetupData onDisk = loadSettings(settingsPath());
        EXPECT_EQ(onDisk.m_userName, r.storedUser);
        EXPECT_EQ(onDisk.m_oaServer, r.storedServer);
        EXPECT_EQ(onDisk.m_imServer, "10.0.0.5");
        EXPECT_EQ(onDisk.m_autoLogin, r.storedAuto);
        delete host;
        host = nullptr;
        app->m_signInLock.Release();
    }
}

TEST_F(LoginPanel, AccountIsRecognisedOnlyByItsRememberedPassword) {
    CLoginUserArray saved;
    CLoginUser u;
    u.m_userName = "ab";
    u.m_uid = 7;
    saved.append(u);
    ASSERT_EQ(saved.SaveToFile(folder->programFolder() + "login.qn"), 1);
    struct Row {
        const char* name;
        QString user, remembered, typed;
        int uid;
    } rows[] = {
        {"remembered and typed", "ab", "pw", "pw", 7},
        {"another password", "ab", "pw", "nope", -1},
        {"nothing remembered", "ab", "", "", -1},
        {"unknown name, the old placeholder", "zz", "", "mova5829", -1},
    };
    // The user id is found only if a password is remembered and the typed one equals it. In the
    // third row both are empty, and that match must not count as recognition.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        keys->entries.clear();
        if (!r.remembered.isEmpty())
            keys->entries[LoginPasswordKey(r.user)] = r.remembered;
        app->GetClientData().SetUid(-1);
        // Clears the open mark left by the row before, so a mark seen after OnLogin was set by
        // this row.
        app->UserDb().ReopenOnNextUse();
        typicalSettings();
        app->m_setup.m_userName = r.user;
        buildLogin(360);
        // Replaces whatever the keyring supplied while the panel was built, so a row can type
        // something other than the remembered password.
        login->m_password = r.typed;
        login->OnLogin();
        EXPECT_EQ(app->GetClientData().GetUid(), r.uid);
        // The user database is opened together with the recognition; an unknown account leaves it
        // unmarked.
        EXPECT_EQ(app->UserDb().IsMarkedOpen(), r.uid == 7);
        delete host;
        host = nullptr;
        app->m_signInLock.Release();
    }
}

// --- commands -------------------------------------------------------------------------------------

TEST_F(LoginPanel, ServerMenuSwapsTheAddressAndTheChecksToggleAndSave) {
    typicalSettings();
    app->m_setup.m_oaServerBackup = "http://203.0.113.9/";
    buildLogin(360);
    CPngButton* server = login->Button(1154);
    const QString priv = QStringLiteral("ZAV内网地址");
    const QString pub = QStringLiteral("ZAV外网地址");
    EXPECT_EQ(server->text(), priv);
    // This command selects the backup address and 32878 the main one. Each switch changes the
    // button text, the panel's address and the flag, and saves at once, before any sign-in.
    platform::sendMessage(login, platform::WM_COMMAND, 32879);
    EXPECT_EQ(server->text(), pub);
    EXPECT_EQ(login->m_serverAddress, "http://203.0.113.9/");
    EXPECT_EQ(app->m_setup.m_useBackup, 1);
    EXPECT_EQ(loadSettings(settingsPath()).m_useBackup, 1);
    platform::sendMessage(login, platform::WM_COMMAND, 32878);
    EXPECT_EQ(server->text(), priv);
    EXPECT_EQ(login->m_serverAddress, "http://10.0.0.5:8080/");
    EXPECT_EQ(loadSettings(settingsPath()).m_useBackup, 0);

    for (int id : {1155, 1156}) {
        SCOPED_TRACE(id);
        // A reference to the live setting, so that each check below reads its value after the
        // latest click.
        int& live = id == 1155 ? app->m_setup.m_rememberPassword : app->m_setup.m_autoLogin;
        login->Button(id)->click();
        EXPECT_EQ(live, 1);
        EXPECT_EQ(login->Button(id)->ImageId(0), 829);
        CSetupData disk = loadSettings(settingsPath());
        EXPECT_EQ(id == 1155 ? disk.m_rememberPassword : disk.m_autoLogin, 1);
        login->Button(id)->click();
        EXPECT_EQ(live, 0);
        EXPECT_EQ(login->Button(id)->ImageId(0), 828);
        // The file is loaded again, because the object still holds the values from before the
        // second click.
        disk = loadSettings(settingsPath());
        EXPECT_EQ(id == 1155 ? disk.m_rememberPassword : disk.m_autoLogin, 0);
    }
}

TEST_F(LoginPanel, SettingsDialogFieldsAreTakenOnOkOnly) {
    for (int result : {0, 1}) {
        SCOPED_TRACE(result);
        typicalSettings();
        app->m_setup.m_userName = "before";
        buildLogin(360);
        int runs = 0;
        // Stands in for the settings dialog and returns the result of this round. It refers to
        // local variables of the loop body, so it must not be called once the round is over.
        SetupDialogRunner() = [&](QWidget* parent) {
            ++runs;
            EXPECT_EQ(parent, login);
            // The live settings are changed even if the result is 0. A panel that read them back
            // after a cancel would therefore show "after" instead of "before".
            CSetupData& live = app->m_setup;
            live.m_userName = "after";
            live.m_password = "pw2";
            live.m_rememberPassword = 1;
            live.m_autoLogin = 1;
            live.m_useBackup = 1;
            live.m_oaServerBackup = "http://198.51.100.7/";
            return result;
        };
        login->Button(1009)->click();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(login->m_userName, result ? "after" : "before");
        EXPECT_EQ(login->m_password, result ? "pw2" : "");
        EXPECT_EQ(login->m_savePassword, result);
        EXPECT_EQ(login->m_autoLogin, result);
        EXPECT_EQ(login->m_useBackup, result);
        // With m_useBackup at 1 the panel shows the backup address; after a cancel it still has
        // the main one.
        EXPECT_EQ(login->m_serverAddress, result ? "http://198.51.100.7/" : "http://10.0.0.5:8080/");
        delete host;
        host = nullptr;
        app->m_setup = CSetupData();
    }
}

// --- one sign-in per user and server ---------------------------------------------------------------

TEST(SignInLockName, DigestKeepsServerAndUserApart) {
    // Simply joined, both pairs would read "abc", so the boundary between server and user has to
    // be part of the digest.
    EXPECT_NE(SignInLock::LockPath("a", "bc"), SignInLock::LockPath("ab", "c"));
    // Separate clients work out the path on their own, so equal input has to give the same file or
    // they would never meet at one lock.
    EXPECT_EQ(SignInLock::LockPath("http://s", "u"), SignInLock::LockPath("http://s", "u"));
    EXPECT_FALSE(SignInLock::LockPath("http://s", "zhang").contains("zhang"));
}

// Run by SecondClientIsTurnedAway in a child process: a second client for the same user.
TEST_F(LoginPanel, DISABLED_SecondClientChild) {
    if (!testsupport::isChildRole("second-client"))
        GTEST_SKIP();
    // The parent test chooses the answer to the message box: 1 returns to the login panel and 0
    // leaves the program.
    boxAnswer = qEnvironmentVariableIntValue("VANTREL_TEST_BOX_ANSWER");
    typicalSettings();
    // Auto-login is off while the panel is built, so that building it does not start a sign-in. It
    // is turned on afterwards so that the 0 expected after answer 1 is a real change.
    app->m_setup.m_autoLogin = 0;
    buildLogin(360);
    app->m_setup.m_autoLogin = 1;
    // An open database, whoever's: the answer that returns to the login panel has it opened again.
    const int uid = app->GetClientData().GetUid();
    // The database is opened under id 7 and the former id is put back, which leaves an open
    // database without changing the account.
    app->GetClientData().SetUid(7);
    app->OpenUserDatabase();
    app->GetClientData().SetUid(uid);
    ASSERT_TRUE(app->UserDb().IsMarkedOpen());
    login->m_userName = "zhang";
    login->m_password = "pw";
    login->m_autoLogin = 1;
    login->OnLogin();
    // Leaves time for posted messages to arrive before the test claims that no start was sent.
    QTest::qWait(50);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("该用户已在本机登录此服务器。"))) << boxes[0].toStdString();
    EXPECT_EQ(host->count(WM_START_LOGIN), 0);
    // Going back to the panel sends the host nothing, turns auto-login off and drops the open mark
    // of the database. The other answer sends the exit command and nothing more.
    if (boxAnswer == 1) {
        EXPECT_TRUE(host->seen.empty());
        EXPECT_EQ(app->m_setup.m_autoLogin, 0);
        EXPECT_FALSE(app->UserDb().IsMarkedOpen());
    } else {
        ASSERT_EQ(host->seen.size(), 1u);
        EXPECT_EQ(host->count(platform::WM_COMMAND, ID_APP_EXIT_COMMAND), 1);
    }
}

TEST_F(LoginPanel, SecondClientIsTurnedAway) {
    if (testsupport::isChildRole("second-client"))
        GTEST_SKIP();
    typicalSettings();
    buildLogin(360);
    // The child uses the same name and the same typical settings, so both processes ask for the
    // same lock.
    login->m_userName = "zhang";
    login->m_password = "pw";
    login->OnLogin();
    ASSERT_TRUE(waitUntil([&] { return host->count(WM_START_LOGIN) == 1; }));
    // Without the lock in this process the child would not be refused, so the test stops here
    // instead of reporting a misleading failure from the child.
    ASSERT_TRUE(app->m_signInLock.IsHeld());
    for (int answer : {1, 0}) {
        QProcessEnvironment env;
        env.insert("VANTREL_TEST_BOX_ANSWER", QString::number(answer));
        auto child = testsupport::startChild("LoginPanel.DISABLED_SecondClientChild", "second-client", env);
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        // A failed check in the child makes its exit code nonzero, which is how its result gets
        // here.
        EXPECT_EQ(child->exitCode(), 0) << "answer " << answer;
    }
}

// Run by KilledHolderFreesTheName: takes the lock, says so, and waits to be killed.
TEST(SignInLockHolder, DISABLED_HoldUntilKilled) {
    if (!testsupport::isChildRole("holder"))
        GTEST_SKIP();
    SignInLock lock;
    ASSERT_TRUE(lock.TryAcquire("http://s", "held"));
    // The file is created only after the lock was taken, so the parent may read its existence as
    // proof that the lock is held.
    QFile ready(qEnvironmentVariable("VANTREL_TEST_READY_FILE"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    for (;;)
        QTest::qWait(1000);
}

TEST(SignInLockHolder, KilledHolderFreesTheName) {
    if (testsupport::isChildRole("holder"))
        GTEST_SKIP();
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert("VANTREL_TEST_READY_FILE", dir.filePath("ready"));
    auto child = testsupport::startChild("SignInLockHolder.DISABLED_HoldUntilKilled", "holder", env);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.filePath("ready")); }, 60000));
    SignInLock mine;
    // The first attempt must fail while the child lives; otherwise the success after the kill
    // would show nothing.
    EXPECT_FALSE(mine.TryAcquire("http://s", "held"));
    ::kill(pid_t(child->processId()), SIGKILL);
    // Waits for the process to be gone before trying again. SIGKILL lets no destructor run, so the
    // lock can only become free through the system ending the process.
    ASSERT_TRUE(child->waitForFinished(10000));
    EXPECT_TRUE(mine.TryAcquire("http://s", "held"));
    // The lock file stays behind and keeps nobody out.
    EXPECT_TRUE(QFile::exists(SignInLock::LockPath("http://s", "held")));
}

TEST_F(LoginPanel, ApplicationKeepsTheLockUntilItsRunEndsAlsoAtARestart) {
    typicalSettings();
    buildLogin(360);
    login->m_userName = "zhang";
    login->OnLogin();
    ASSERT_TRUE(app->m_signInLock.IsHeld());
    // Read after OnLogin, because signing in may rewrite the address and the lock is taken for the
    // form found in the settings.
    const QString server = app->m_setup.GetOAServerUrl();
    SignInLock other;
    // The second lock object lives in the same process and is refused all the same, so the lock
    // also keeps apart two holders within one program.
    EXPECT_FALSE(other.TryAcquire(server, "zhang"));

    // A restart keeps it: this run is still signed in until it ends, and the new instance
    // starts after that.
    QWidget mainWindow;
    app->RestartForNewSignIn(&mainWindow);
    EXPECT_TRUE(app->m_signInLock.IsHeld());
    EXPECT_FALSE(other.TryAcquire(server, "zhang"));

    // The end: the application object lets go when it goes.
    delete host;
    host = nullptr;
    // Destroys the application object, which owns the lock. The window was deleted first, while
    // the application it works with still existed.
    app.reset();
    EXPECT_TRUE(other.TryAcquire(server, "zhang"));
}
