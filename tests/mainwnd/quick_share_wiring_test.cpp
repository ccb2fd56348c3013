// The office editors reached from their controls in the real windows: settings page 4's add and
// modify buttons run the quick-reply editor, the web window's share button 13828 runs the share
// editor and hands the post to the main window, and the main window hides its suspend tip when
// the tip's close button asks.

#include "core/app_messages.h"
#include "tests/mainwnd/main_window_fixture.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "mainwnd/main_commands.h"
#include "core/main_window_link.h"
#include "settings/setup.h"
#include "settings/setup_pages.h"
#include "core/view_messages.h"
#include "webwindow/web_page_dlg.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "support/wait.h"
#include "tools/dg_suspend_tip.h"
#include "tools/dg_virura_share.h"
#include "tools/quick.h"
#include "support/modal_run.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using testsupport::ModalDriver;
using testsupport::waitUntil;

namespace {

// Follows a click in a real window through the modal editor it opens to the place where the result
// ends up. Editors are operated by a ModalDriver, set up before the click with the steps to
// perform on the dialog, and its `reached` count shows that the dialog did open. The results are
// read from the stored quick replies, from messages caught by a substitute main window, or from
// the tip's visibility. Messages may arrive after the click returns, so those checks wait for the
// event loop.
class QuickShareWiring : public mwtest::MainWindowTest {};

} // namespace

TEST_F(QuickShareWiring, SettingsPageFourAddsAndModifiesThroughTheQuickReplyEditor) {
    CVantrelProDlg& d = make();
    d.show();
    // A phrase of the user's own: the built-in ones are shown in the program's language.
    app->m_setup.m_quickReplies = {QStringLiteral("稍等")};
    int runs = 0;
    // Takes the place of the settings dialog's modal run, so the whole body is executed inside the
    // OnCommand call below. It returns an int, which rules out the ASSERT macros; each failed
    // precondition is therefore an EXPECT followed by an early return.
    d.m_runModal = [&](QDialog& dialog) {
        auto* setup = qobject_cast<CSetup*>(&dialog);
        EXPECT_NE(setup, nullptr);
        if (!setup)
            return int(QDialog::Rejected);
        ++runs;
        setup->show();
        setup->ShowPage(4);
        QWidget* page = setup->Page(4);
        auto* add = qobject_cast<QAbstractButton*>(platform::DlgItem(page, CSetupPage4::kAdd));
        auto* modify = qobject_cast<QAbstractButton*>(platform::DlgItem(page, CSetupPage4::kModify));
        auto* list = qobject_cast<QListWidget*>(platform::DlgItem(page, CSetupPage4::kList));
        EXPECT_TRUE(add && modify && list);
        if (!add || !modify || !list)
            return int(QDialog::Rejected);
        {
            ModalDriver<CQuick> editor([](CQuick& q) {
                // Longer than a phrase may be: of these 120 characters 100 are stored, as the last
                // check shows.
                q.Edit()->setPlainText(QString(120, QLatin1Char('n')));
                q.OkButton()->click();
            });
            add->click();
            EXPECT_EQ(editor.reached, 1);
        }
        // The new phrase was added at the end, so row 0 is still the user's own one.
        list->setCurrentRow(0);
        QString started;
        {
            ModalDriver<CQuick> editor([&](CQuick& q) {
                started = q.Edit()->toPlainText();
                q.Edit()->setPlainText(QStringLiteral("马上到"));
                q.OkButton()->click();
            });
            modify->click();
            EXPECT_EQ(editor.reached, 1);
        }
        EXPECT_EQ(started, QStringLiteral("稍等"));
        // Cancel changes nothing.
        {
            ModalDriver<CQuick> editor([](CQuick& q) {
                q.Edit()->setPlainText(QStringLiteral("不要"));
                q.CancelButton()->click();
            });
            // Selects a row again so that modify has something to open; otherwise the Cancel path
            // would not be reached.
            list->setCurrentRow(0);
            modify->click();
            EXPECT_EQ(editor.reached, 1);
        }
        setup->hide();
        return int(QDialog::Rejected);
    };
    d.OnCommand(MainCommands::ID_SETUP);
    // Without this, a settings command that never ran the dialog would skip every check in the
    // lambda unnoticed.
    EXPECT_EQ(runs, 1);
    // The modified phrase keeps its place and the new one follows. Both are stored although the
    // settings dialog itself returned Rejected, so the edits do not depend on its OK.
    EXPECT_EQ(app->m_setup.m_quickReplies, (QStringList{QStringLiteral("马上到"), QString(100, QLatin1Char('n'))}));
}

TEST_F(QuickShareWiring, ShareButtonRunsTheShareEditorAndPostsTheResult) {
    make();
    // Stands in for the main window as the receiver of the web window's messages. Only EventTarget
    // matters here; the rest is there to satisfy the interface.
    struct Link : MainWindowLink {
        struct Target : platform::MessageObject {
            intptr_t onMessage(platform::Message& m) override {
                if (m.msg == WM_TOPMENU_CMD && m.wParam == 20072)
                    posted.append(m.valueAs<QString>() ? *m.valueAs<QString>() : QString());
                return 0;
            }
            QStringList posted;
        } target;
        QObject* EventTarget() override { return &target; }
        void ShowLoginPending() override {}
        void SetLoggingIn(int) override {}
        void OnSwitchUser() override {}
        void ShowVersionNotice() override {}
        CTrayIcon* TrayIcon() override { return nullptr; }
    } link;
    MainWindowLink* const savedLink = app->GetMainWindow();
    app->SetMainWindow(&link);
    CWebPageDlg web(WebPageServicesOf(*app));
    web.Create();
    web.show();
    const QString shared = QStringLiteral("一段要分享的文字");
    // The payload is the text to share. The message is sent, not posted, so the toolbar can be
    // checked on the very next line.
    platform::sendMessage(&web, WM_WEBPAGE_SHARE, 0, 0, platform::makePayload(shared));
    ASSERT_TRUE(web.ShareToolbarShown());
    QWidget* button = platform::DlgItem(&web, CWebPageDlg::ID_SHARE_FIRST + 3);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button, web.ShareButton(3));
    {
        QString prefilled;
        ModalDriver<CDgViruraShare> editor([&](CDgViruraShare& s) {
            prefilled = s.Edit()->toPlainText();
            // The added character makes the result differ from the text that was shared, so the
            // post can only match if it carries the edited version.
            s.Edit()->setPlainText(prefilled + QStringLiteral("！"));
            s.OkButton()->click();
        });
        web.ShareButton(3)->click();
        EXPECT_EQ(editor.reached, 1);
        EXPECT_EQ(prefilled, shared);
    }
    ASSERT_TRUE(waitUntil([&] { return link.target.posted.size() == 1; }));
    EXPECT_EQ(link.target.posted.front(), shared + QStringLiteral("！"));
    {
        ModalDriver<CDgViruraShare> editor([](CDgViruraShare& s) { s.OnCommand(IDCANCEL); });
        web.ShareButton(3)->click();
        EXPECT_EQ(editor.reached, 1);
    }
    // Delivers anything the cancelled editor might have posted; without it a late second message
    // would go unseen and the count of 1 would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(link.target.posted.size(), 1);
    // `link` is local to this test, so the application gets its earlier pointer back before the
    // object goes away.
    app->SetMainWindow(savedLink);
}

TEST_F(QuickShareWiring, TheTipsCloseButtonHidesTheMainWindowsTip) {
    CVantrelProDlg& d = make();
    d.show();
    CDgSuspendTip* tip = d.SuspendTip();
    ASSERT_NE(tip, nullptr);
    // As a child widget the tip is deleted by Qt together with the main window.
    EXPECT_EQ(tip->parentWidget(), &d);
    tip->m_text = QStringLiteral("您有新的待办事项");
    tip->show();
    // Makes sure the tip is really on screen first, or the wait for it to vanish would succeed
    // without the click doing anything.
    ASSERT_TRUE(tip->isVisible());
    tip->CloseButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !tip->isVisible(); }));
    // It stays for the program's life, to be shown again.
    EXPECT_EQ(d.SuspendTip(), tip);
}
