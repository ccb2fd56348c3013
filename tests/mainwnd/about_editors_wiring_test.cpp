// The about box, the signature editor, the page-address editor and the dynamic-password box
// reached from their places in the real windows: the main window's commands 32811 and 13708,
// a web-page window's 13812 and the portal page's "SECURE_PASS".

#include "core/log_file.h"
#include "core/qn_utility_language.h"
#include "tests/mainwnd/main_window_fixture.h"
#include "platform/ui.h"
#include "protocol/pack_presence.h"
#include "mainwnd/main_commands.h"
#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "webwindow/web_page_dlg.h"
#include "skin/png_button.h"
#include "skin/top_button.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tools/dg_edit_sign.h"
#include "tools/dg_secure_pass.h"
#include "tools/dlg_about_box.h"
#include "support/modal_run.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using testsupport::ModalDriver;
using testsupport::waitUntil;

namespace {

// The OA panel with its real page commands (no page loaded), the rest recorded.
class PortalPanel : public mwtest::RecordingPanel {
public:
    // The view gets the same parent widget as the panel, and log has to outlive the panel because
    // the base class goes on writing to it. Only View() differs from the recording panel, so a
    // test reaches real page commands while the other calls are still recorded as text.
    PortalPanel(CvantrelProApp& app, QWidget* parent, QStringList* log)
        : RecordingPanel(parent, log), m_view(new CVantrelView(app, parent)) {}
    CVantrelView* View() override { return m_view; }

private:
    CVantrelView* m_view;
};

class AboutEditorsWiring : public mwtest::MainWindowTest {};

// Everything the program folder's logs hold.
QString allLogs(const QString& folder) {
    QString text;
    // The search goes down into subfolders and takes both extensions, so a log kept in a folder of
    // its own is read as well.
    QDirIterator it(folder, {"*.log", "*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

} // namespace

// The box links to the OA server the live settings name at the time it opens, the backup
// server once that is chosen; the program's settings name no microblog, so there is no such link.
TEST_F(AboutEditorsWiring, AboutCommandRunsTheAboutBoxOverTheMainWindow) {
    CVantrelProDlg& d = make();
    // This is a reference into the running application's settings, not a copy, so the change of
    // m_useBackup between the two commands reaches the box.
    CSetupData& live = app->Settings().Live();
    // The slash at the end is deliberate: the link is expected without it, while the port 8080 has
    // to stay.
    live.m_oaServer = QStringLiteral("http://oa-main.example.test:8080/");
    live.m_oaServerBackup = QStringLiteral("https://oa-backup.example.test");
    int runs = 0;
    QWidget* parent = nullptr;
    QImage logo;
    QStringList sites;
    bool blogLink = true;
    // The handler takes the place of the modal loop: it gets the finished dialog, acts as the
    // user, and its return value is the dialog's result. It captures the locals by reference, so
    // it must not be called once the test body has ended.
    d.m_runModal = [&](QDialog& dialog) {
        auto* box = qobject_cast<CDlgAboutBox*>(&dialog);
        // EXPECT with a separate return is needed here because gtest's ASSERT macros return
        // nothing, which a lambda that returns int cannot do.
        EXPECT_NE(box, nullptr);
        if (!box)
            return int(IDCANCEL);
        ++runs;
        parent = box->parentWidget();
        box->show();
        logo = box->LogoImage();
        // A missing link is noted as an empty string, so the list still gets one entry for each
        // run and the comparison below fails instead of a null pointer being read.
        sites << (box->m_linkSite ? box->m_linkSite->text() : QString());
        blogLink = box->m_linkBlog != nullptr;
        box->OkButton()->click();
        return box->result();
    };
    live.m_useBackup = 0;
    d.OnCommand(MainCommands::ID_ABOUT);
    live.m_useBackup = 1;
    d.OnCommand(MainCommands::ID_ABOUT);
    // Two runs prove that the box is built anew for each command, which is why the second one can
    // show the other server.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(parent, &d);
    EXPECT_EQ(logo.size(), QSize(128, 128));
    EXPECT_EQ(sites, (QStringList{QStringLiteral("http://oa-main.example.test:8080"),
                                  QStringLiteral("https://oa-backup.example.test")}));
    EXPECT_FALSE(blogLink);
}

TEST_F(AboutEditorsWiring, SignatureCommandRunsTheEditorAndSendsWhatOkGives) {
    CVantrelProDlg& d = make();
    // The two bytes of the uid differ, so a swapped byte order would show in the packet
    // comparison.
    app->GetClientData().SetUid(0x0102);
    // The line break matters: the packet and the share call keep it, while the label on the main
    // window is expected to show the text without it.
    const QString typed = QStringLiteral("第一行\n第二行");
    struct Run {
        bool ok;
        QString shown;
        QWidget* parent = reinterpret_cast<QWidget*>(1);
    };
    QList<Run> runs;
    // The handler reads this flag on each run, so setting it to false later turns the same handler
    // from OK to Escape.
    bool answerOk = true;
    d.m_runModal = [&](QDialog& dialog) {
        auto* editor = qobject_cast<CDgEditSign*>(&dialog);
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return int(IDCANCEL);
        editor->show();
        // The text is read before the handler replaces it, so shown holds what the editor opened
        // with.
        Run run{answerOk, editor->Edit()->toPlainText(), editor->parentWidget()};
        runs << run;
        editor->Edit()->setPlainText(answerOk ? typed : QStringLiteral("不要"));
        if (answerOk)
            editor->OkButton()->click();
        else
            QTest::keyClick(editor->Edit(), Qt::Key_Escape);
        return editor->result();
    };
    d.OnCommand(CVantrelProDlg::IDC_SIGN);
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].parent, nullptr) << "the editor is a window of its own";
    ASSERT_EQ(session->sent.size(), 1);
    CPackSign expected;
    expected.SetUid(0x0102);
    expected.SetSign(typed);
    EXPECT_EQ(session->sent.first().toHex(), expected.Serialize().toHex());
    // The editor offers no share choice: nothing is shared.
    EXPECT_TRUE(panelCalls.contains(QStringLiteral("ViruraShare 第一行\n第二行 0")))
        << panelCalls.join('|').toStdString();
    EXPECT_EQ(d.SignLabel()->text(), QStringLiteral("第一行第二行"));

    // Again: it starts with the signature kept; cancelled, nothing goes out.
    answerOk = false;
    d.OnCommand(CVantrelProDlg::IDC_SIGN);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].shown, typed);
    // The count is still the one from the first run, so the cancelled text was not sent.
    EXPECT_EQ(session->sent.size(), 1);
    EXPECT_EQ(d.SignLabel()->text(), QStringLiteral("第一行第二行"));
}

TEST_F(AboutEditorsWiring, SecurePassRunsThePasswordBoxAndHandsThePasswordToThePanelOnly) {
    // The factory has to be in place before make() builds the window, or the window would get the
    // fixture's own panel.
    parts.panel = [this](CvantrelProApp& app, QWidget* parent) {
        return std::make_unique<PortalPanel>(app, parent, &panelCalls);
    };
    CVantrelProDlg& d = make();
    CVantrelView* view = d.Host()->Panel()->View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->Commands().Hooks().askSecurePass) << "the main window sets the password box";
    const QString secret = QStringLiteral("Dyn-553817");
    bool typeAndOk = false;
    int runs = 0;
    // The start value is an address that is not null and is never dereferenced, so the nullptr
    // expected later can only come from the box.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    d.m_runModal = [&](QDialog& dialog) {
        auto* box = qobject_cast<CDgSecurePass*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (!box)
            return 0;
        ++runs;
        parent = box->parentWidget();
        box->show();
        if (!typeAndOk) {
            QTest::keyClick(box->Edit(), Qt::Key_Escape);
            return box->result();
        }
        QTest::keyClicks(box->Edit(), secret);
        box->OkButton()->click();
        return box->result();
    };
    // Cancelled: no password, and the watchdog stays stopped.
    view->StartPanelTimer(CVantrelView::kWatchdogTimer, 30000);
    // The watchdog was started just above, so finding it stopped afterwards shows that the command
    // itself stopped it and that cancelling did not start it again.
    view->Commands().Call(QString(), QString(), QStringLiteral("SECURE_PASS"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(parent, nullptr);
    EXPECT_FALSE(view->IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
    EXPECT_EQ(view->GetDynamicPassword(), QString());
    // Typed and confirmed: the panel has it and its watchdog runs again with 30000 ms.
    typeAndOk = true;
    view->Commands().Call(QString(), QString(), QStringLiteral("SECURE_PASS"));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(view->GetDynamicPassword(), secret);
    EXPECT_TRUE(view->IsPanelTimerRunning(CVantrelView::kWatchdogTimer));
    EXPECT_EQ(view->PanelTimerInterval(CVantrelView::kWatchdogTimer), 30000);
    // An ordinary entry is written after the password was handed over, so the search looks at the
    // logs as they stand after later use.
    app->GetLog().Write(QStringLiteral("after the password"), 1);
    EXPECT_FALSE(allLogs(folder.programFolder()).contains(secret)) << "the password reached a log";
}

TEST(PageAddressWiring, PageAddressCommandRunsTheAddressEditorAndNavigates) {
    testsupport::TempProgramFolder folder;
    CvantrelProApp app;
    testsupport::FakeWebServer oa;
    oa.serve("/first.html", 200, "<html><body>first</body></html>", "text/html");
    oa.serve("/typed.html", 200, "<html><body>typed</body></html>", "text/html");
    CWebPageDlg window(WebPageServicesOf(app));
    window.Create();
    window.show();
    window.Navigate(oa.url("/first.html"));
    // The first page must be the current one before the command is sent, because the editor is
    // expected to open with its address.
    ASSERT_TRUE(waitUntil([&] { return window.GetLocationURL() == oa.url("/first.html"); }, 30000));

    QString shown;
    QWidget* parent = nullptr;
    {
        // The driver's scope closes before the next one is made, so each handler meets only its
        // own editor, and reached counts the boxes it handled.
        ModalDriver<CDgEditSkip> editor([&](CDgEditSkip& box) {
            shown = box.Edit()->text();
            parent = box.parentWidget();
            // With everything selected, the typed address replaces the old one instead of being
            // added to it.
            box.Edit()->selectAll();
            QTest::keyClicks(box.Edit(), oa.url("/typed.html"));
            QTest::keyClick(box.Edit(), Qt::Key_Return);
        });
        platform::sendMessage(&window, platform::WM_COMMAND, CWebPageDlg::ID_JUMP_TO_ADDRESS);
        EXPECT_EQ(editor.reached, 1);
    }
    EXPECT_EQ(shown, oa.url("/first.html"));
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(waitUntil([&] { return window.GetLocationURL() == oa.url("/typed.html"); }, 30000))
        << window.GetLocationURL().toStdString();
    // Cancelled, the page stays.
    {
        ModalDriver<CDgEditSkip> editor([&](CDgEditSkip& box) {
            // The text is changed to the other page before Escape, so staying on typed.html proves
            // that the edit was dropped. An unchanged address would prove nothing.
            box.Edit()->setText(oa.url("/first.html"));
            QTest::keyClick(box.Edit(), Qt::Key_Escape);
        });
        platform::sendMessage(&window, platform::WM_COMMAND, CWebPageDlg::ID_JUMP_TO_ADDRESS);
        EXPECT_EQ(editor.reached, 1);
    }
    // A navigation started by mistake gets a chance to run before the address is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.GetLocationURL(), oa.url("/typed.html"));
    window.hide();
    // Qt holds deferred deletions back until an event loop handles them, so they are sent by hand
    // while the window, the application and the server still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
