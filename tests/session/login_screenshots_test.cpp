// Pictures of the sign-in panels and their boxes for a person to look at. Runs only with
// VANTREL_SCREENSHOTS=<folder>, under a real X server (xvfb-run, QT_QPA_PLATFORM=xcb), where
// pop-up lists and menus can be captured with the screen.

#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "session/client_loading.h"
#include "session/login_panel_fixture.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "support/wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>

using testsupport::PanelFixture;
using testsupport::waitUntil;

namespace {

// Drives the sign-in panel and the progress panel through their states by mouse and keyboard and
// writes each state as a PNG. SetUp reads the target folder into out, which both picture helpers
// put before their file names. saveScreen copies the part of the screen a window covers, while
// boxPicture has to take its picture from inside the modal loop of the box. The expectations check
// the set-up and the saving, not what the pictures look like.
class Screenshots : public PanelFixture {
protected:
    void SetUp() override {
        out = qEnvironmentVariable("VANTREL_SCREENSHOTS");
        // The skip returns from SetUp at once, so without a folder the panel fixture is not set up
        // and the test body does not run.
        if (out.isEmpty())
            GTEST_SKIP() << "set VANTREL_SCREENSHOTS=<folder> to take the pictures";
        QDir().mkpath(out);
        PanelFixture::SetUp();
    }
    // The host window as the screen shows it, pop-ups included.
    void saveScreen(const QString& name, QWidget* window, int extraHeight = 0) {
        // Gives the window time to be mapped and painted; a grab right after show() could hold
        // what lay on the screen before.
        QTest::qWait(150);
        QCoreApplication::processEvents();
        const QRect r(window->mapToGlobal(QPoint(0, 0)), window->size() + QSize(0, extraHeight));
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        // Off X11 the widget paints itself into the picture, which leaves out pop-up lists and
        // menus because they are windows of their own.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            shot = window->grab();
        EXPECT_TRUE(shot.save(out + "/" + name));
    }
    // Shows the real box with the text, takes its picture and closes it.
    void boxPicture(const QString& name, const QString& text) {
        // Queued before the box opens: ShowMessageBox below blocks in the event loop of the box,
        // and this lambda runs inside that loop.
        QTimer::singleShot(0, [this, name] {
            QWidget* box = nullptr;
            waitUntil([&] { return (box = QApplication::activeModalWidget()) != nullptr; });
            if (!box)
                return;
            QTest::qWait(150);
            box->grab().save(out + "/" + name);
            // Closing the box ends its loop and lets the blocked ShowMessageBox call return.
            box->close();
        });
        CQNUtility::ShowMessageBox(text, host);
    }
    QString out;
};

} // namespace

TEST_F(Screenshots, SignInFormAndBoxes) {
    CLoginUserArray saved;
    for (const char* n : {"wangfang", "li.ming", "zhangwei"}) {
        CLoginUser u;
        u.m_userName = QString::fromUtf8(n);
        saved.append(u);
    }
    ASSERT_EQ(saved.SaveToFile(folder->programFolder() + "login.qn"), 1);
    typicalSettings();
    for (int w : {270, 360}) {
        buildLogin(w, 480);
        host->move(100, 100);
        saveScreen(QStringLiteral("login_empty_%1.png").arg(w), host);
        if (w == 360) {
            QTest::mouseClick(login, Qt::LeftButton, {}, login->UserFieldArea().center());
            QTest::keyClicks(login->UserCombo()->lineEdit(), "zhang");
            QTest::mouseClick(login, Qt::LeftButton, {}, login->PasswordFieldArea().center());
            QTest::keyClicks(login->PasswordEdit(), "secret1");
            QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(5, 470));
            saveScreen("login_filled.png", host);
            QTest::mouseClick(login, Qt::LeftButton, {}, login->UserFieldArea().center());
            login->UserCombo()->showPopup();
            saveScreen("login_filled_list_open.png", host);
            login->UserCombo()->hidePopup();
            QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(5, 470));
            login->Button(1154)->click();
            saveScreen("login_server_menu.png", host);
            if (auto* menu = login->findChild<QMenu*>())
                menu->close();
            boxPicture("box_no_name.png", CQNUtility::GetLangString("LOGIN_MESSAGE", "?"));
            boxPicture("box_no_server.png", CQNUtility::GetLangString("LOGIN_MESSAGE1", "?"));
            boxPicture("box_signed_in_elsewhere.png", CQNUtility::GetLangString("MESSAGE_TEXT6", "?"));
        }
        delete host;
        host = nullptr;
    }
}

TEST_F(Screenshots, ProgressPanel) {
    // QFile::copy does not overwrite, so an animation left by an earlier run would make the copy
    // below fail.
    QFile::remove(CClientLoading::AnimationPath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_TEST_ANIMATION), CClientLoading::AnimationPath()));
    host = new testsupport::HostWindow;
    host->resize(300, 480);
    auto* loading = new CClientLoading(host);
    loading->setGeometry(0, 0, 300, 480);
    host->move(100, 100);
    host->show();
    loading->show();
    // Calls the timer handler directly, so the picture does not depend on when a real timer fires.
    loading->OnTimer(CClientLoading::kAnimationTimer);
    saveScreen("progress_panel.png", host);
    QTest::mouseMove(loading, loading->ButtonRect().center());
    saveScreen("progress_panel_hover.png", host);
}
