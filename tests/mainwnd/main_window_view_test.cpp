// The main window itself: its three views, layout, placement, the search box, the signature,
// re-labelling, the close hook and what it paints.

#include "tests/mainwnd/main_window_fixture.h"

#include "core/app_messages.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "session/client_loading.h"
#include "session/client_login.h"
#include "mainwnd/main_commands.h"
#include "core/view_messages.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "skin/top_button.h"
#include "support/bytes.h"
#include "tools/float_wnd.h"

#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMovie>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <vector>

using namespace mwtest;

namespace {

// Looks a control up by its id and gives its place in its parent's coordinates. An id without a
// control gives a null rectangle, so a button that was never made fails the position check instead
// of crashing the test.
QRect rectOf(CVantrelProDlg& d, int id) {
    QWidget* w = platform::DlgItem(&d, id);
    return w ? w->geometry() : QRect();
}

// One window walks through views 0, 1 and 2 in turn, so a row checks two things: that the view
// shows its own controls, and that those of the view before are hidden again. The checks use
// isHidden() because the window itself is not on the screen here: isVisible() would be false for a
// child whatever ShowView did.
TEST_F(MainWindowTest, ShowViewShowsTheControlsOfEachView) {
    CVantrelProDlg& d = make();
    struct Row {
        int state;
        bool login, loading, host, fanout, status, meeting, oaIndex, searchEdit, animation;
    };
    // The meeting button, the OA index button and the search box are hidden in all three views.
    // The search box comes only with a click on its place, which SearchBoxOpensClearsAndHides
    // covers.
    const Row rows[] = {
        {0, true, false, false, false, false, false, false, false, false},
        {1, false, true, false, false, false, false, false, false, true},
        {2, false, false, true, true, true, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        d.ShowView(r.state);
        EXPECT_EQ(d.ViewState(), r.state);
        EXPECT_EQ(!d.LoginForm()->isHidden(), r.login);
        EXPECT_EQ(!d.LoadingPanel()->isHidden(), r.loading);
        EXPECT_EQ(!d.Host()->isHidden(), r.host);
        EXPECT_EQ(!d.Button(CVantrelProDlg::IDC_FANOUT)->isHidden(), r.fanout);
        EXPECT_EQ(!platform::DlgItem(&d, CVantrelProDlg::IDC_STATUS)->isHidden(), r.status);
        EXPECT_EQ(!d.Button(CVantrelProDlg::IDC_MEETING)->isHidden(), r.meeting);
        EXPECT_EQ(!d.Button(CVantrelProDlg::IDC_OA_INDEX)->isHidden(), r.oaIndex);
        EXPECT_EQ(!d.SearchEdit()->isHidden(), r.searchEdit);
        // The animation timer belongs to view 1 alone. Left running in view 2 it would go on
        // ticking for a panel nobody sees.
        EXPECT_EQ(d.LoadingPanel()->IsTimerActive(CClientLoading::kAnimationTimer), r.animation);
    }
    // Another value changes nothing.
    d.ShowView(7);
    // The last valid view, 2, must survive the unknown value 7 with its controls still shown; a
    // state stored before the check would read 7 here.
    EXPECT_EQ(d.ViewState(), 2);
    EXPECT_FALSE(d.Host()->isHidden());
}

// Checks that the pictures of views 0 and 1 are released in view 2 and come back unchanged. grab()
// paints the window without showing it, so it both takes the reference shots and gets lazily read
// pictures loaded before they are examined.
TEST_F(MainWindowTest, LoginViewsLetGoOfTheirPicturesInTheMainViewAndDrawAlikeWhenShownAgain) {
    CVantrelProDlg& d = make();
    d.ShowView(0);
    const QImage loginShot = d.grab().toImage();
    CClientLogin* login = d.LoginForm();
    CPngButton* signIn = login->Button(1);
    const int signInLoads = signIn->LoadCount();
    d.ShowView(1);
    const QImage loadingShot = d.grab().toImage();
    CClientLoading* loading = d.LoadingPanel();
    // These point at the panels' own image members, not at copies, so the same list can be read
    // again after the switch to see whether the members were emptied.
    const std::vector<const QImage*> held = {
        &login->m_logo,       &login->m_backdrop,       &login->m_fieldArea,         &loading->m_logo,
        &loading->m_backdrop, &loading->m_buttonNormal, &loading->m_buttonHoverImage};
    // The pictures must be loaded at this point. Without this the later check for null images
    // would pass even if nothing had ever been read.
    for (const QImage* picture : held)
        ASSERT_FALSE(picture->isNull());

    d.ShowView(2);
    // Painting the main view before the check makes sure that the paint does not read the login
    // pictures back in.
    d.grab();
    for (const QImage* picture : held)
        EXPECT_TRUE(picture->isNull());

    // Back to the login views (the sign-in abandoned, or signed out): read again, drawn as before.
    d.ShowView(1);
    EXPECT_EQ(d.grab().toImage(), loadingShot);
    EXPECT_FALSE(loading->m_buttonNormal.isNull()) << "the abandon button is clickable before a paint";
    d.ShowView(0);
    EXPECT_EQ(d.grab().toImage(), loginShot);
    // The higher load count shows that the sign-in button really read its picture again. The equal
    // screenshots alone would also pass if it had kept the picture all along.
    EXPECT_GT(signIn->LoadCount(), signInLoads);
}

// The login views leave nothing running behind the main view: a sign-in that takes over a second
// starts the animation, which the main view holds (a sign-in after a sign-out plays it again), and
// the field that had the keyboard focus lets it go instead of blinking its caret unseen.
TEST_F(MainWindowTest, TheLoginViewsLeaveNothingRunningBehindTheMainView) {
    // QFile::copy does not overwrite, so a file left at the path would make the copy fail.
    QFile::remove(CClientLoading::AnimationPath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_TEST_ANIMATION), CClientLoading::AnimationPath()));
    CVantrelProDlg& d = make();
    d.ShowView(0);
    d.show();
    d.activateWindow();
    // A widget has the keyboard focus only while its window is the active one, so the test waits
    // for that before it gives the focus to the password field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    CVerticalEdit* password = d.LoginForm()->PasswordEdit();
    // A hidden widget does not take the focus, so the field is shown first, whatever state the
    // login form gave it.
    password->setVisible(true);
    password->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(password->hasFocus());

    d.ShowView(1);
    EXPECT_FALSE(password->hasFocus());
    CClientLoading* loading = d.LoadingPanel();
    // Calling the timer handler by hand stands for the wait of a slow sign-in: the movie exists
    // and runs after this tick, with no real time spent.
    loading->OnTimer(CClientLoading::kAnimationTimer);
    QMovie* movie = loading->Animation()->Movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->state(), QMovie::Running);
    d.ShowView(2);
    EXPECT_EQ(movie->state(), QMovie::Paused);
    // Going back to the login form must not wake the movie. Only view 1 does, and it resumes the
    // same QMovie object, which is why the pointer taken above is still used.
    d.ShowView(0);
    EXPECT_EQ(movie->state(), QMovie::Paused);
    d.ShowView(1);
    EXPECT_EQ(movie->state(), QMovie::Running);
    QFile::remove(CClientLoading::AnimationPath());

    // With nothing focused, the window's own keys still reach it: Alt+F4 closes it (exits, by the
    // setting).
    app->m_setup.m_closeAction = 1;
    d.ShowView(2);
    // Precondition of the key test: with a focused child the key could be handled there, and the
    // result would say nothing about the window itself.
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QSignalSpy finished(&d, &QDialog::finished);
    QTest::keyClick(&d, Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(finished.size(), 1);
}

// The login views are pinned at 281 x 650, while the main view can be dragged to any size from 270
// x 480 up. The same window is used throughout, so the switch to view 2 must also lift the limits
// set by the views before.
TEST_F(MainWindowTest, LoginViewsHaveAFixedSizeAndTheMainViewResizes) {
    CVantrelProDlg& d = make();
    for (int state : {0, 1}) {
        d.ShowView(state);
        EXPECT_EQ(d.size(), QSize(281, 650));
        // Equal minimum and maximum sizes are what stops Qt and the desktop from resizing a
        // window; m_resizable is the window's own flag and has to agree.
        EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "fixed in view " << state;
        EXPECT_EQ(d.m_resizable, 0);
    }
    d.ShowView(2);
    EXPECT_EQ(d.m_resizable, 1);
    d.resize(350, 700);
    EXPECT_EQ(d.size(), QSize(350, 700));
    EXPECT_EQ(d.minimumSize(), QSize(270, 480));
}

TEST_F(MainWindowTest, LoginViewsFillTheClientArea) {
    CVantrelProDlg& d = make();
    d.ShowView(0);
    // A QRect made of two points includes both corners, so this form is 277 x 616. In the 281 x
    // 650 window that leaves 2 pixels at the left, right and bottom, and 32 above for the title
    // area.
    EXPECT_EQ(d.LoginForm()->geometry(), QRect(QPoint(2, 32), QPoint(278, 647)));
    // Outside the main view the host is parked 3000 pixels to the right of its usual left edge of
    // 3, far beyond the window, in addition to being hidden.
    EXPECT_EQ(d.Host()->pos(), QPoint(3003, 130));
    d.ShowView(1);
    EXPECT_EQ(d.LoadingPanel()->geometry(), QRect(QPoint(3, 32), QPoint(277, 646)));
}

// Pins the main view's positions at two sizes, to tell what follows the right and bottom edges
// from what stays put. LayoutContent is called by hand after the resize because Qt holds back the
// resize event of a window that has not been shown.
TEST_F(MainWindowTest, LayoutContentPlacesTheMainViewAt300By650AndAfterAResize) {
    CVantrelProDlg& d = make();
    d.ShowView(2);
    d.resize(300, 650);
    d.LayoutContent();
    // The host keeps 3 pixels free at the right (299 - 296) and 45 at the bottom (649 - 604),
    // where the button bar goes. At 420 x 720 the same margins give the corner (416, 674).
    EXPECT_EQ(d.Host()->geometry(), QRect(QPoint(3, 148), QPoint(296, 604)));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_THEME).topLeft(), QPoint(192, 4));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_MENU).topLeft(), QPoint(5, 615));
    // The bottom bar from the right: each button left of the previous, with its gap.
    const struct {
        int id, x;
    } bar[] = {{CVantrelProDlg::IDC_CONNECTION, 271}, {CVantrelProDlg::IDC_SMS_TOOL, 237},
               {CVantrelProDlg::IDC_SETUP, 203},      {CVantrelProDlg::IDC_HELP, 171},
               {CVantrelProDlg::IDC_NOTE, 138},       {CVantrelProDlg::IDC_MEETING, 105}};
    // The steps between neighbours are 34, 34, 32, 33 and 33 pixels, since they depend on the
    // buttons' widths and gaps. Changing one button therefore moves those to its left as well.
    for (const auto& b : bar) {
        SCOPED_TRACE(b.id);
        EXPECT_EQ(rectOf(d, b.id).topLeft(), QPoint(b.x, 618));
    }
    EXPECT_EQ(d.SearchEdit()->geometry(), QRect(33, 120, 240, 22));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_SEARCH_CLEAR).topLeft(), QPoint(270, 117));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_WEATHER).topLeft(), QPoint(250, 34));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_SIGN), QRect(70, 48, 175, 20));
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_OA_MAIN).topLeft(), QPoint(270, 85));

    d.resize(420, 720);
    d.LayoutContent();
    EXPECT_EQ(d.Host()->geometry(), QRect(QPoint(3, 148), QPoint(416, 674)));
    // This button stays 29 pixels from the right edge and 32 from the bottom: 300 - 29 = 271
    // before, 420 - 29 = 391 now, and 720 - 32 = 688.
    EXPECT_EQ(rectOf(d, CVantrelProDlg::IDC_CONNECTION).topLeft(), QPoint(391, 688));
    // The panel fills the host once the host paints.
    d.Host()->FitHostedChild();
    EXPECT_EQ(d.Host()->Panel()->Widget()->geometry(), d.Host()->rect());
}

// With no stored place the window works out a 300 x 650 rectangle near the right edge and writes
// it to the settings file at once. On a 1920 x 1080 screen with 1040 usable rows, left is 1520 and
// top is (1040 - 650) / 2 = 195.
TEST_F(MainWindowTest, FirstPlacementWithoutARememberedRectangleUsesTheDefaultAndSavesIt) {
    CVantrelProDlg& d = make();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize s = screen->geometry().size();
    const QRect work = screen->availableGeometry();
    const CSetupData::Rect r = app->m_setupPages.m_mainRect;
    EXPECT_EQ(r.left, s.width() - 400);
    EXPECT_EQ(r.top, (work.height() - 650) / 2);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 650);
    // A second settings object reads the file from disk, so the check does not pass merely because
    // the running application holds the rectangle in memory.
    CSetupData saved;
    ASSERT_EQ(saved.Load(CvantrelProApp::GetSettingsFilePath()), 1);
    EXPECT_EQ(saved.m_mainRect, r);
    // The login view is 281 x 650, pulled on screen.
    EXPECT_EQ(d.size(), QSize(281, 650));
    EXPECT_EQ(d.pos().x(), std::min(r.left, s.width() - 281));
    EXPECT_GE(d.pos().y(), 0);
    // The result, 457, is the height of the host in the layout test at 650: 148 above it, and 40
    // and 5 below.
    EXPECT_EQ(d.GetPanelHeight(), 650 - 5 - 40 - 148);
}

// A stored rectangle that hangs over an edge is moved, not shrunk. On a 1920 x 1080 screen the
// first row is 1820 to 2120, 300 wide, and comes back to x = 1620; the third starts at 980, is 500
// high and comes back to y = 580.
TEST_F(MainWindowTest, RememberedRectanglePartlyOffScreenIsPulledBack) {
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    struct Row {
        CSetupData::Rect rect;
        QPoint expected;
    };
    const Row rows[] = {
        {{s.width() - 100, 10, s.width() + 200, 500}, QPoint(s.width() - 300, 10)},
        {{-50, -20, 250, 480}, QPoint(0, 0)},
        {{20, s.height() - 100, 320, s.height() + 400}, QPoint(20, s.height() - 500)},
    };
    for (const Row& row : rows) {
        // The rectangle has to be set before the window is made. PlaceMainWindow is then called
        // again in view 2, because the login view would impose its own fixed size.
        app->m_setup.m_mainRect = row.rect;
        CVantrelProDlg& d = make();
        d.ShowView(2);
        d.PlaceMainWindow();
        // The lower bound of 0 matters on a screen smaller than the window, where pulling back
        // from the right or bottom would give a negative position.
        EXPECT_EQ(d.pos(), QPoint(std::max(0, row.expected.x()), std::max(0, row.expected.y())));
        // The rows are 300 wide and 490 or 500 high, all above the 270 x 480 minimum, so the
        // stored size must come through unchanged.
        EXPECT_EQ(d.size(), QSize(std::max(300, 270), std::max(row.rect.bottom - row.rect.top, 480)));
    }
}

TEST_F(MainWindowTest, SearchBoxOpensClearsAndHides) {
    CVantrelProDlg& d = make();
    d.ShowView(2);
    d.resize(300, 650);
    // The point lies in the search box's place, (33, 120) with 240 x 22. The box is still hidden,
    // so the window itself must recognise the click and open it.
    QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(100, 130));
    EXPECT_EQ(d.SearchActive(), 1);
    EXPECT_FALSE(d.SearchEdit()->isHidden());
    EXPECT_FALSE(d.Button(CVantrelProDlg::IDC_SEARCH_CLEAR)->isHidden());

    // Clearing a non-empty box only empties it; an empty one hides it.
    d.SearchEdit()->setText("zhang");
    d.OnCommand(CVantrelProDlg::IDC_SEARCH_CLEAR);
    EXPECT_TRUE(d.SearchEdit()->text().isEmpty());
    EXPECT_FALSE(d.SearchEdit()->isHidden());
    d.OnCommand(CVantrelProDlg::IDC_SEARCH_CLEAR);
    EXPECT_TRUE(d.SearchEdit()->isHidden());
    EXPECT_EQ(d.SearchActive(), 0);

    d.OnSearchClick();
    d.SearchEdit()->setText("li");
    // Unlike the clear button, which needs a second press once there is text, the message empties
    // and hides the box in one step.
    EXPECT_EQ(platform::sendMessage(&d, WM_HIDE_SEARCH), 0);
    EXPECT_TRUE(d.SearchEdit()->text().isEmpty());
    EXPECT_TRUE(d.SearchEdit()->isHidden());
    EXPECT_EQ(d.SearchActive(), 0);
}

TEST_F(MainWindowTest, SignatureCommandSendsTheSignPacketAndShares) {
    CVantrelProDlg& d = make();
    // The two low bytes differ, so the packet shows the byte order: 0x0102 must appear as 02 01 00
    // 00.
    app->GetClientData().SetUid(0x0102);
    // This hook takes the place of the modal editor. Returning true means the user accepted, and
    // the text and share flag are handed back through the references.
    d.m_signEditor = [](QString& text, int& share) {
        text = QString::fromUtf8("Hi\n好");
        share = 1;
        return true;
    };
    d.OnCommand(CVantrelProDlg::IDC_SIGN);
    ASSERT_EQ(session->sent.size(), 1);
    // Type 61, header value 1, uid, then the text: its character count and UTF-16 characters.
    const QByteArray golden = QByteArray::fromHex("3d00"
                                                  "01000000"
                                                  "02010000"
                                                  "04000000"
                                                  "4800"
                                                  "6900"
                                                  "0a00"
                                                  "7d59");
    // The text counts 4 characters because the line break is one of them, which makes 2 + 4 + 4 +
    // 4 + 8 = 22 bytes. Comparing hex strings keeps a failure readable.
    EXPECT_EQ(session->sent.first().toHex(), golden.toHex());
    // The label drops the line break, while the packet and the panel's share call keep it.
    EXPECT_EQ(d.SignLabel()->text(), QString::fromUtf8("Hi好"));
    EXPECT_TRUE(panelCalls.contains(QString::fromUtf8("ViruraShare Hi\n好 1")));

    // A cancelled editor sends nothing.
    d.m_signEditor = [](QString&, int&) { return false; };
    d.OnCommand(CVantrelProDlg::IDC_SIGN);
    // The count is still 1 from the accepted text; a cancelled editor must not add a second
    // packet.
    EXPECT_EQ(session->sent.size(), 1);
}

// The window is made under language file A and then told to switch to B. A tooltip that is set
// only at creation would keep its "-A" ending and fail.
TEST_F(MainWindowTest, LanguageChangeRelabelsEveryTooltip) {
    const QString dir = folder.programFolder() + "Language/";
    // Writes a language file in UTF-16 with its byte-order mark. A key's text is the key plus the
    // suffix, so a wrong tooltip shows both which key was used and which file it came from.
    auto writeLang = [&](const QString& file, const QString& suffix) {
        QString text = "[Setting]\r\nLanguage=" + suffix + "\r\n[String]\r\n";
        for (const char* key : {"MAIN_BTN_MENU_TIP", "MAIN_BTN_FANOUT_TIP", "MAIN_BTN_SMS_TIP", "MAIN_BTN_SETUP_TIP",
                                "MAIN_BTN_THEME_TIP", "MAIN_BTN_STATUS_TIP", "MAIN_BTN_SIGN_TIP", "LOGIN_BTN_OA",
                                "MAIN_BTN_GBT_MEETING", "MAIN_CLOUD_TIP", "MAIN_BTN_NOTE", "MENU_OA_HELP",
                                "MAIN_BTN_MAIL_TIP", "MAIN_BTN_SMS_CENTER", "MAIN_BTN_BOX_TIP"})
            text += QString(key) + "=" + key + "-" + suffix + "\r\n";
        QByteArray bytes("\xFF\xFE", 2);
        bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        testsupport::TempProgramFolder::writeFile(dir + file, bytes);
        return dir + file;
    };
    g_strLangFile = writeLang("a.ini", "A");
    g_arrIniLines.clear();
    CVantrelProDlg& d = make();
    const CToolTipCtrlEx& tips = d.ToolTip();
    ASSERT_TRUE(tips.IsWindow());
    ASSERT_NE(tips.FindTool(d.Button(CVantrelProDlg::IDC_MENU), CVantrelProDlg::IDC_MENU), nullptr);
    EXPECT_EQ(tips.FindTool(d.Button(CVantrelProDlg::IDC_MENU), CVantrelProDlg::IDC_MENU)->text, "MAIN_BTN_MENU_TIP-A");
    // The counters are drawn by the window and are not controls, so their tips are registered on
    // the window itself. Counter B starts with this key's text but carries that of
    // MAIN_BTN_BOX_TIP after the language change.
    EXPECT_EQ(tips.FindTool(&d, CVantrelProDlg::kTipCounterB)->text, "MAIN_BTN_SMS_CENTER-A");

    g_strLangFile = writeLang("b.ini", "B");
    g_arrIniLines.clear();
    platform::sendMessage(&d, WM_LANGUAGE_CHANGED);
    const struct {
        int id;
        const char* key;
    } rows[] = {
        {CVantrelProDlg::IDC_MENU, "MAIN_BTN_MENU_TIP"},       {CVantrelProDlg::IDC_FANOUT, "MAIN_BTN_FANOUT_TIP"},
        {CVantrelProDlg::IDC_SMS_TOOL, "MAIN_BTN_SMS_TIP"},    {CVantrelProDlg::IDC_SETUP, "MAIN_BTN_SETUP_TIP"},
        {CVantrelProDlg::IDC_THEME, "MAIN_BTN_THEME_TIP"},     {CVantrelProDlg::IDC_STATUS, "MAIN_BTN_STATUS_TIP"},
        {CVantrelProDlg::IDC_SIGN, "MAIN_BTN_SIGN_TIP"},       {CVantrelProDlg::IDC_OA_INDEX, "LOGIN_BTN_OA"},
        {CVantrelProDlg::IDC_MEETING, "MAIN_BTN_GBT_MEETING"}, {CVantrelProDlg::IDC_OA_MAIN, "MAIN_CLOUD_TIP"},
        {CVantrelProDlg::IDC_NOTE, "MAIN_BTN_NOTE"},           {CVantrelProDlg::IDC_HELP, "MENU_OA_HELP"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto* tool = tips.FindTool(platform::DlgItem(&d, row.id), row.id);
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->text, QString(row.key) + "-B");
    }
    EXPECT_EQ(tips.FindTool(&d, CVantrelProDlg::kTipCounterA)->text, "MAIN_BTN_MAIL_TIP-B");
    EXPECT_EQ(tips.FindTool(&d, CVantrelProDlg::kTipCounterB)->text, "MAIN_BTN_BOX_TIP-B");
    // Both globals outlive the test, so they are emptied to keep later tests from reading these
    // labels.
    g_strLangFile.clear();
    g_arrIniLines.clear();
}

// Closing has three outcomes: views 0 and 1 exit even when the setting says hide; view 2 exits
// when m_closeAction is 1; otherwise it hides to the tray, or is minimised when there is no tray.
TEST_F(MainWindowTest, CloseHookExitsFromTheLoginViewsOrByTheSettingElseHides) {
    struct Row {
        int view, closeAction;
        bool trayThere;
        bool exits, minimised;
    };
    const Row rows[] = {
        {0, 0, true, true, false},  {1, 0, true, true, false},  {2, 1, true, true, false},
        {2, 0, true, false, false}, {2, 0, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.view << " " << r.closeAction << " " << r.trayThere);
        tray.available = r.trayThere;
        app->m_setup.m_closeAction = r.closeAction;
        CVantrelProDlg& d = make();
        d.ShowView(r.view);
        d.show();
        // The dialog's finished signal stands for the exit. It must come exactly once when the
        // program ends and not at all when the window only hides.
        QSignalSpy finished(&d, &QDialog::finished);
        d.close();
        EXPECT_EQ(finished.size(), r.exits ? 1 : 0);
        if (!r.exits) {
            // The host counts as not shown in both remaining cases, hidden in the tray or
            // minimised, even though the minimised window is still visible to Qt.
            EXPECT_EQ(d.HostShown(), 0);
            EXPECT_EQ(d.isMinimized() || d.windowState().testFlag(Qt::WindowMinimized), r.minimised);
            // A window without a tray to come back from stays on the desktop.
            EXPECT_EQ(d.isVisible(), !r.trayThere);
        }
    }
}

// The floating window's place is remembered with the main window's, and saved.
TEST_F(MainWindowTest, ExitRemembersTheFloatingWindowsPlace) {
    // The application owns the floating window. It is moved without being shown, since the exit
    // only needs its position.
    app->m_floatWnd = std::make_unique<CFloatWnd>(app->FloatContext());
    app->m_floatWnd->move(123, 45);
    // Without the web panel the exit does not wait for the server's sign-out page.
    app->m_setup.m_serviceMode = 2;
    CVantrelProDlg& d = make();
    d.Commands()->Execute(MainCommands::ID_EXIT);
    EXPECT_EQ(app->m_setupPages.m_floatPos, (CSetupData::Point{123, 45}));
    CSetupData saved;
    ASSERT_EQ(saved.Load(CvantrelProApp::GetSettingsFilePath()), 1);
    EXPECT_EQ(saved.m_floatPos, (CSetupData::Point{123, 45}));
}

// The OA sign-in event opens the main view and starts its timers. The title from the client data
// goes into m_title, while the text the desktop sees stays the fixed one.
TEST_F(MainWindowTest, WindowTextStaysFixed) {
    CVantrelProDlg& d = make();
    app->GetClientData().SetTitle("Unit client");
    platform::sendMessage(&d, WM_APP_EVENT, NOTIFY_OA_SIGNED_IN, 0);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("聿川OA沃澜"));
    EXPECT_EQ(d.m_title, "Unit client");
    EXPECT_EQ(d.ViewState(), 2);
    EXPECT_TRUE(d.IsTimerActive(CVantrelProDlg::kTimerCounters));
    // The interval is in milliseconds, so the counters are refreshed every five minutes.
    EXPECT_EQ(d.TimerInterval(CVantrelProDlg::kTimerCounters), 300000);
    for (int id : {-2000, -6000, -8000, -10000, -20000})
        EXPECT_TRUE(d.IsTimerActive(id)) << id;
}

// Without a picture of their own the signed-in user shows the default picture of their sex, the
// one the chat window shows for them: the first for an entry whose "d" is 1, the second for 0.
TEST_F(MainWindowTest, DefaultAvatarFollowsTheUsersSex) {
    CVantrelProDlg& d = make();
    d.ShowView(2);
    d.resize(300, 650);
    // Two known, different pictures fill the default slots, so the painted avatar can be told
    // apart by comparing pixels.
    app->m_images[0].load(QStringLiteral(":/png/591.png"));
    app->m_images[1].load(QStringLiteral(":/png/592.png"));
    ASSERT_FALSE(app->m_images[0].isNull());
    ASSERT_FALSE(app->m_images[1].isNull());
    for (const auto& [attribute, picture] : {std::pair{"1", 0}, std::pair{"0", 1}}) {
        SCOPED_TRACE(attribute);
        const QString path = folder.root() + QStringLiteral("/org.xml");
        QFile xml(path);
        ASSERT_TRUE(xml.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The user's "d" value is the only thing that changes between the two rounds. The text is
        // plain ASCII, so its bytes are valid in the declared gbk encoding as they stand.
        xml.write(QByteArray("<?xml version=\"1.0\" encoding=\"gbk\" ?>\n<org a=\"7\" b=\"Unit\">\n"
                             " <d a=\"10\" b=\"Office\" c=\"1\">\n  <u a=\"1000\" b=\"Zhang\" c=\"1\" d=\"") +
                  attribute + "\" i=\"10\"/>\n </d>\n</org>\n");
        xml.close();
        ASSERT_EQ(app->GetOrgData().Load(path), 1);
        ASSERT_EQ(app->GetOrgData().FindUser(1000), 0);
        const QImage shot = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The avatar's place is (8, 28) to (63, 83); its upper left quarter is the picture's alone
        // (the status mark sits at its lower right).
        const auto distance = [&](const QImage& picture) {
            const QImage scaled = picture.scaled(56, 56, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                      .convertToFormat(QImage::Format_ARGB32);
            int sum = 0;
            for (int y = 4; y < 28; ++y)
                for (int x = 4; x < 28; ++x) {
                    // Pixels that are not fully opaque are skipped: the window blends them with
                    // its background, so they would differ even for the right picture.
                    const QColor want = QColor::fromRgba(scaled.pixel(x, y));
                    if (want.alpha() < 255)
                        continue;
                    // The picture's pixel (x, y) sits at (8 + x, 28 + y) in the window, so the
                    // compared part runs from (12, 32) to (35, 55).
                    const QColor got = shot.pixelColor(8 + x, 28 + y);
                    sum += qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) +
                           qAbs(got.blue() - want.blue());
                }
            return sum;
        };
        // The right picture only has to be nearer than the other one. An exact match would break
        // on small differences between the window's scaling and the scaling used here.
        EXPECT_LT(distance(app->m_images[picture]), distance(app->m_images[1 - picture]));
    }
}

TEST_F(MainWindowTest, PaintsTheLoginFillAndTheUnitLogo) {
    CVantrelProDlg& d = make();
    d.ShowView(0);
    d.LoginForm()->hide(); // the fill behind the form
    QImage shot = d.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 300)), QColor(0x37, 0x56, 0x8F));

    d.LoginForm()->show();
    d.ShowView(2);
    d.resize(300, 650);
    shot = d.grab().toImage();
    // Remembered from before the logo, so the last comparison proves that the logo changed this
    // pixel and did not just happen to match the background.
    const QColor withoutLogo = shot.pixel(12, 13);
    d.SetUnitLogo(1);
    EXPECT_EQ(d.m_titleX, 26);
    shot = d.grab().toImage();
    QImage logo(":/png/549.png");
    ASSERT_FALSE(logo.isNull());
    // Window pixel (12, 13) matches logo pixel (4, 5), which puts the logo's corner at (8, 8),
    // drawn at its own size. Scaling or moving it would break the exact match.
    EXPECT_EQ(QColor(shot.pixel(12, 13)), QColor(logo.pixel(4, 5)).toRgb());
    EXPECT_NE(QColor(shot.pixel(12, 13)), withoutLogo);
    // The search box's idle hint area has the idle field picture at (27, 118).
    EXPECT_NE(QColor(shot.pixel(150, 130)), QColor(shot.pixel(150, 100)));
}

} // namespace
