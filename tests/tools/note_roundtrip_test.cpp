// A note's text through the whole way and back, three times: typed into the note, saved through
// the main panel's OA page (a fake whose vantrel_js stores it in the fake note service and
// answers with the page's "NOTES" command), the answer passed by the main window's note handling
// to the session's note windows, the note closed, fetched again by id and shown. Markup signs,
// quotes, a closing textarea tag and Chinese come back exactly as typed.

#include "app/note_sync.h"
#include "core/app_messages.h"
#include "core/qn_sqlite.h"
#include "platform/ui.h"
#include "portal/vantrel_view.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/fake_note_service.h"
#include "support/fake_web_server.h"
#include "support/wait.h"
#include "tools/dlg_note.h"
#include "tools/note_view.h"
#include "tools/tool_window_factory.h"
#include "webview/web_html_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// Notes that tell instead of opening boxes.
class QuietNotes : public ToolWindowFactory {
public:
    QuietNotes(NoteServices notes, QStringList* boxes) : ToolWindowFactory(std::move(notes)), m_boxes(boxes) {}
    CDlgNote* NewNote() override {
        auto* note = new CDlgNote(m_notes);
        note->m_services.ask = [boxes = m_boxes](const QString& text, const QString&, bool) {
            *boxes << text;
            return false;
        };
        return note;
    }

private:
    QStringList* m_boxes;
};

// The main window's part: the application reaches the page it shows, while it shows it.
struct ShownPage {
    ShownPage(CvantrelProApp& app, MainPage& page) : app(app) { app.SetMainPage(&page); }
    ~ShownPage() { app.SetMainPage(nullptr); }
    CvantrelProApp& app;
};

QString valueOf(CDlgNote* note) {
    return evalJs(note->View()->WebView(), QStringLiteral("document.getElementById('TEXT').value")).toString();
}

void setValue(CDlgNote* note, const QString& text) {
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    evalJs(note->View()->WebView(), QStringLiteral("document.getElementById('TEXT').value = %1[0]; 1").arg(literal));
}

} // namespace

TEST(NoteRoundTrip, TextSurvivesThreeSaveAndReloadRoundsThroughTheOaPage) {
    testsupport::ConversationFixture f;
    testsupport::FakeWebServer oa;
    testsupport::FakeNoteService service(oa);
    oa.serve("/portal", 200,
             ("<html><body><script>" + testsupport::NotePageScript() +
              "function vantrel_js(op) { var a = Array.prototype.slice.call(arguments);"
              " window.jsCalls.push(a); return noteCall(op, a.slice(1)); }</script></body></html>")
                 .toStdString(),
             "text/html");
    f.app->m_setup.m_oaServer = oa.baseUrl();
    QStringList boxes;
    f.session->SetToolWindowFactory(std::make_unique<QuietNotes>(f.app->NoteContext(), &boxes));
    // The main window's part: the page's note answers to the session's note windows, and the
    // notes' close events to the session.
    SessionNoteWindows windows(f.session.get());
    NoteSync sync(windows, *f.app);
    f.mainWindow.target.onEvent = [&](platform::Message& m) {
        if (m.msg == WM_NOTE_FETCH)
            sync.OnNoteFetchMessage(m);
        else if (m.msg == WM_APP_EVENT && m.wParam == NOTIFY_NOTE_CLOSED)
            f.session->OnNoteClosed(dynamic_cast<CDlgNote*>(reinterpret_cast<QObject*>(m.lParam)));
    };
    CVantrelView panel(*f.app);
    ShownPage shown(*f.app, panel);
    panel.Navigate(QUrl(oa.url("/portal")));
    ASSERT_TRUE(waitUntil(
        [&] {
            return panel.HasCompletedDocument() &&
                   evalJs(&panel, QStringLiteral("typeof vantrel_js")).toString() == QLatin1String("function");
        },
        30000));

    const QString lines[3] = {QStringLiteral("a < b & c, \"quoted\" and 'single'"),
                              QStringLiteral("</textarea><b>not bold</b> &amp; as typed"),
                              QStringLiteral("中文便签：周一 10:00 例会")};
    QString typed;
    CDlgNote* note = f.session->CreateNoteWindow();
    ASSERT_TRUE(note);
    int id = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return note->View()->HasStyle() && valueOf(note) == typed; }, 30000))
            << valueOf(note).toStdString();
        typed += (round ? QStringLiteral("\n") : QString()) + lines[round];
        setValue(note, typed);
        // A key press makes it an edit, as typing does.
        note->View()->WebView()->setFocus();
        QWidget* proxy = note->View()->WebView()->focusProxy();
        QTest::keyClick(proxy ? proxy : note->View()->WebView(), Qt::Key_End);
        ASSERT_TRUE(waitUntil([&] { return note->IsEdited(); }));
        QTest::mouseClick(static_cast<QWidget*>(platform::DlgItem(note, CDlgNote::IDC_SAVE)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !note->IsEdited() && !note->AwaitsSaveAnswer(); }, 20000));
        EXPECT_EQ(note->m_newFlag, 0);
        if (round == 0)
            id = note->m_noteId;
        ASSERT_GT(id, 0);
        EXPECT_EQ(note->m_noteId, id);
        // Stored as markup writes the text; the page got it as a JSON string, untouched.
        EXPECT_EQ(service.notes().value(id).content, CNoteView::ContentFromValue(typed));
        const QVariantList call = evalJs(&panel, QStringLiteral("jsCalls[jsCalls.length - 1]")).toList();
        ASSERT_EQ(call.size(), 5);
        EXPECT_EQ(call[0].toString(), round == 0 ? "add_note" : "update_note");
        EXPECT_EQ(call[2].toString(), CNoteView::ContentFromValue(typed));

        // Moved and sized, closed (untouched since the save: no question) and fetched again by its
        // id: at its place and size from the NOTE table.
        const QRect place(120 + 40 * round, 140, 300 + 20 * round, 220);
        note->setGeometry(place);
        QTest::mouseClick(static_cast<QWidget*>(platform::DlgItem(note, CDlgNote::IDC_CLOSE)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return f.session->GetOpenNotes().isEmpty(); }));
        sync.OnNoteFetch(3, QString::number(id));
        ASSERT_EQ(f.session->GetOpenNotes().size(), 1);
        note = f.session->GetOpenNotes().first();
        EXPECT_EQ(note->geometry(), place);
    }
    ASSERT_TRUE(waitUntil([&] { return note->View()->HasStyle() && valueOf(note) == typed; }, 30000))
        << valueOf(note).toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
}
