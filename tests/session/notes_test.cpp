// The session window's desktop notes (placement, fetched notes, the server's save answers, the
// NOTE table), the OA reminder pop-up and the start of a screen capture.

#include "core/qn_sqlite.h"
#include "media/screen_dlg.h"
#include "support/conversation_fixture.h"
#include "support/wait.h"
#include "tools/dlg_note.h"
#include "tools/float_wnd.h"
#include "tools/tool_window_factory.h"

#include <QApplication>
#include <QPointer>
#include <QRect>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using F = ConversationFixture;

class RecordingNote : public CDlgNote {
public:
    explicit RecordingNote(NoteServices services) : CDlgNote(std::move(services)) {}
    QStringList posted;
    // Notes the message as "msg:wParam:lParam" and passes it on, so the real note still reacts,
    // for example by taking a new id.
    intptr_t onMessage(platform::Message& message) override {
        posted << QString("%1:%2:%3").arg(message.msg).arg(message.wParam).arg(message.lParam);
        return CDlgNote::onMessage(message);
    }
};

class RecordingOverlay : public CScreenDlg {
public:
    RecordingOverlay(QWidget* parent, QStringList* log, QWidget* sessionWindow)
        : CScreenDlg(parent), m_log(log), session(sessionWindow) {}
    // Returns at once instead of running a modal loop, which would block the test. The log entry
    // tells whether the overlay was given the session window as its parent.
    int exec() override {
        *m_log << QString("overlay:%1").arg(parentWidget() && parentWidget() == session ? "session" : "other");
        return 0;
    }
    QStringList* m_log;
    QWidget* session;
};

class RecordingTools : public ToolWindowFactory {
public:
    RecordingTools(NoteServices notes, QStringList* log, QWidget* sessionWindow)
        : ToolWindowFactory(std::move(notes)), m_log(log), session(sessionWindow) {}
    CDlgNote* NewNote() override {
        auto* note = new RecordingNote(m_notes);
        // Answers arrive here that no save asked for; nothing may open a box.
        note->m_services.ask = [](const QString&, const QString&, bool) { return false; };
        note->m_services.hasPage = [] { return false; };
        note->m_services.httpGet = [](const QString&, QString&) { return 0; };
        return note;
    }
    CScreenDlg* NewScreenDlg(QWidget* parent) override { return new RecordingOverlay(parent, m_log, session); }
    QStringList* m_log;
    QWidget* session;
};

struct NotesFixture : F {
    QStringList tools;
    NotesFixture() {
        // Runs after the base fixture has built app and session, both of which are needed here.
        // The factory keeps a pointer to tools, where the overlays later write.
        session->SetToolWindowFactory(std::make_unique<RecordingTools>(app->NoteContext(), &tools, session.get()));
    }
    RecordingNote* fetch(int id, const QRect* place = nullptr, const QString& key = {}) {
        CNoteRecord r;
        r.m_noteId = id;
        r.m_content = QString("note %1").arg(id);
        r.m_key = key;
        if (place) {
            r.m_left = place->x();
            r.m_top = place->y();
            // Right and bottom are x + width and y + height, one more than QRect::right() and
            // bottom() give. A place at x 50 with width 300 is stored with right edge 350.
            r.m_right = place->x() + place->width();
            r.m_bottom = place->y() + place->height();
        } else {
            r.m_noPlacement = 1;
        }
        return dynamic_cast<RecordingNote*>(session->CreateNoteWindowFromRecord(&r));
    }
    // LoadNote returns 1 if the id has a row and 0 if not.
    bool hasRow(int id) {
        CNoteRecord r;
        r.m_noteId = id;
        return CQNSQLite::LoadNote(r, &app->GetDatabase()) == 1;
    }
};

} // namespace

TEST(Notes, NewNotesCascadeAcrossTheWorkArea) {
    const QRect work(0, 0, 1920, 1040);
    QList<QPoint> places;
    QRect last;
    for (int i = 0; i < 4; ++i) {
        // Each place is worked out from the one before, handed back in as last; without one the
        // cascade starts at (400, 200). In the expected places y grows by 100 on the moves to x
        // 800 and stays at 300 on the move to x 533.
        last = CMessage::NextNotePlace(i == 0 ? nullptr : &last, work);
        EXPECT_EQ(last.size(), QSize(262, 295));
        places << last.topLeft();
    }
    EXPECT_EQ(places, (QList<QPoint>{{400, 200}, {800, 300}, {533, 300}, {800, 400}}));
    // A note low on the screen sends the next one back to the top.
    const QRect low(400, 800, 262, 295);
    // One more step of 100 would put the top at 900 and the bottom at 900 + 295 = 1195, past the
    // 1040 of the work area.
    EXPECT_EQ(CMessage::NextNotePlace(&low, work).topLeft(), QPoint(800, 100));
}

TEST(Notes, NewNoteOpensAtItsPlaceWithoutTakingTheFocus) {
    NotesFixture f;
    CDlgNote* note = f.session->CreateNoteWindow();
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->geometry(), QRect(400, 200, 262, 295));
    EXPECT_EQ(note->m_noteId, 0);
    EXPECT_EQ(note->m_newFlag, 1);
    EXPECT_GE(note->m_color, 0);
    EXPECT_LT(note->m_color, 5);
    // Shown without activation (the offscreen platform activates every window it shows, so the
    // request itself is what can be checked here).
    EXPECT_TRUE(note->testAttribute(Qt::WA_ShowWithoutActivating));
    // A new note closed was never stored by the server: no place is written.
    f.session->OnNoteClosed(note);
    EXPECT_TRUE(f.session->GetOpenNotes().isEmpty());
    EXPECT_FALSE(f.hasRow(0));
}

TEST(Notes, FetchedNoteReplacesAnOpenOneOrOpensAtItsPlace) {
    NotesFixture f;
    RecordingNote* first = f.fetch(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->geometry(), QRect(400, 200, 262, 295)); // no stored place: the cascade

    CNoteRecord again;
    again.m_noteId = 5;
    again.m_content = "changed";
    again.m_color = 3;
    // A record whose id is already open updates that window and returns it, so the pointer is the
    // same and the count of open notes stays 1.
    EXPECT_EQ(f.session->CreateNoteWindowFromRecord(&again), first);
    EXPECT_EQ(f.session->GetOpenNotes().size(), 1);
    EXPECT_EQ(first->m_content, "changed");
    EXPECT_EQ(first->m_color, 3);
    ASSERT_TRUE(waitUntil([&] { return first->posted.contains("20061:0:0"); }));

    const QRect stored(50, 60, 300, 200);
    RecordingNote* placed = f.fetch(6, &stored);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->geometry(), stored);
    // Its right edge is 50 - 10 = 40, left of its left edge. Such a record opens no window, which
    // is why only notes 5 and 6 are open below.
    const QRect negative(50, 60, -10, 200);
    EXPECT_EQ(f.fetch(7, &negative), nullptr);
    EXPECT_EQ(f.session->GetOpenNotes().size(), 2);
    EXPECT_EQ(f.session->CreateNoteWindowFromRecord(nullptr), nullptr);

    // The fetched note without a stored place gets one when it closes.
    EXPECT_FALSE(f.hasRow(5));
    f.session->OnNoteClosed(first);
    EXPECT_TRUE(f.hasRow(5));
}

TEST(Notes, SaveAnswersReachTheirNoteAndStoreItsPlace) {
    struct Row {
        const char* name;
        int mode;
        QString text;
        int note; // index of the note told, or -1
        // The wParam is the result in mode 0; in mode 1 it is the new id, or 0 when refused. The
        // lParam repeats the mode. So "1:77:k1" in mode 1 gives "20063:77:1". Only the first two
        // colons separate fields there, and the rest is the key, as "1:78:a:b" with key "a:b"
        // shows.
        QString posted;
        int idAfter;
        int rowFor; // the id whose NOTE row is written, or 0 for none
    };
    // Notes: 0 id 5 key "k1"; 1 id 9 key "a:b"; 2 id 9 key "k3".
    const QList<Row> rows = {
        {"saved", 0, "1:5", 0, "20063:1:0", 5, 5},
        {"not saved", 0, "0:5", 0, "20063:0:0", 5, 0},
        {"new id by key", 1, "1:77:k1", 0, "20063:77:1", 77, 77},
        {"key holding a colon", 1, "1:78:a:b", 1, "20063:78:1", 78, 78},
        // A refused first save names no note: the window hears 0 and stays new.
        {"new id refused", 1, "0:79:k1", 0, "20063:0:1", 5, 0},
        {"no colon", 0, "15", -1, "", 0, 0},
        {"unknown id", 0, "1:404", -1, "", 0, 0},
        {"two notes with the id: the first only", 0, "1:9", 1, "20063:1:0", 9, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, so ids, open notes and NOTE rows of one case cannot leak
        // into the next.
        NotesFixture f;
        const QRect a(10, 10, 200, 200), b(300, 10, 200, 200), c(600, 10, 200, 200);
        QList<RecordingNote*> notes = {f.fetch(5, &a, "k1"), f.fetch(9, &b, "a:b"), nullptr};
        ASSERT_TRUE(notes[0] && notes[1]);
        // Made as a new note and given id 9 by hand, because fetching a second record with id 9
        // would only update the note that is already open.
        notes[2] = dynamic_cast<RecordingNote*>(f.session->CreateNoteWindow());
        ASSERT_TRUE(notes[2]);
        notes[2]->m_noteId = 9;
        notes[2]->m_key = "k3";
        notes[2]->setGeometry(c);

        f.session->ShowDesktopNote(row.mode, row.text);
        if (row.note >= 0) {
            ASSERT_TRUE(waitUntil([&] { return !notes[row.note]->posted.isEmpty(); }));
            EXPECT_EQ(notes[row.note]->posted, QStringList{row.posted});
            EXPECT_EQ(notes[row.note]->m_noteId, row.idAfter);
        }
        // Delivers what is still queued, so that a message sent to a wrong note would have arrived
        // before the checks below. For rows that tell no note this is the only wait.
        QCoreApplication::processEvents();
        for (int i = 0; i < notes.size(); ++i) {
            if (i != row.note) {
                EXPECT_TRUE(notes[i]->posted.isEmpty()) << i;
            }
        }
        // Checks the ids that must have no row along with the one that must. A rowFor of 0 matches
        // none of them, so such a case has to leave them all without a row.
        for (const int id : {5, 9, 77, 78, 79, 404})
            EXPECT_EQ(f.hasRow(id), id == row.rowFor) << id;
    }
}

TEST(Notes, MovedNoteReopensAtItsPlaceAndSizeThroughTheNoteTable) {
    NotesFixture f;
    CNoteRecord record;
    record.m_noteId = 5;
    // With no row found, LoadNote marks the record as having no placement, so the note opens at
    // the cascade place.
    ASSERT_EQ(CQNSQLite::LoadNote(record, &f.app->GetDatabase()), 0);
    EXPECT_EQ(record.m_noPlacement, 1);
    CDlgNote* note = f.session->CreateNoteWindowFromRecord(&record);
    ASSERT_TRUE(note);
    const QRect moved(600, 150, 300, 320);
    note->setGeometry(moved);
    f.session->ShowDesktopNote(0, "1:5");
    f.session->OnNoteClosed(note);

    // Fetched again twice: each time it opens where it was, and saving it while open (without
    // moving it) keeps its size.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CNoteRecord fetched;
        fetched.m_noteId = 5;
        ASSERT_EQ(CQNSQLite::LoadNote(fetched, &f.app->GetDatabase()), 1);
        EXPECT_EQ(fetched.m_noPlacement, 0);
        CDlgNote* reopened = f.session->CreateNoteWindowFromRecord(&fetched);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->geometry(), moved);
        f.session->ShowDesktopNote(0, "1:5");
        f.session->OnNoteClosed(reopened);
    }
}

TEST(Reminder, ManyReportsShowOneEntryThatAClickOpens) {
    F f;
    for (int i = 0; i < 3; ++i)
        f.session->ShowReminder();
    CFloatWnd2* popup = f.app->m_notices.ReminderPopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->m_nType, CFloatWnd2::TypeReminders);
    EXPECT_EQ(popup->m_nCount, 1);
    EXPECT_TRUE(popup->m_bShown);
    // Reminders share the single unread id 0, so three reports leave one entry.
    EXPECT_EQ(f.session->GetUnreadIds(), QList<int>{0});
    EXPECT_EQ(f.session->OpenNextReminder(), 1);
    EXPECT_EQ(f.mainWindow.calls.filter("showSms:").size(), 1);
    EXPECT_EQ(popup->m_nCount, 0);
    EXPECT_EQ(f.session->OpenNextReminder(), 0);
}

TEST(Reminder, FloatingWindowCountsTheUnreadIds) {
    F f;
    f.app->m_setup.m_reminderStyle = 1;
    f.app->m_floatWnd = std::make_unique<CFloatWnd>(f.app->FloatContext());
    f.session->QueueEvent(2, F::kAlice, "hi", -1, "now");
    f.session->ShowReminder();
    f.session->ShowReminder();
    // One for the waiting message from Alice and one for both reminders together, since they share
    // an id.
    EXPECT_EQ(f.app->m_floatWnd->GetMessageCount(), 2);
    EXPECT_FALSE(f.app->m_notices.ReminderPopup());
    EXPECT_EQ(f.session->OpenNextUnread(), 1);
    EXPECT_EQ(f.mainWindow.calls.filter("showSms:").size(), 1);
    // The reminder was opened first, as the showSms call shows; the message from Alice is the one
    // still counted.
    EXPECT_EQ(f.app->m_floatWnd->GetMessageCount(), 1);
}

TEST(Capture, ChatInFrontTakesTheCaptureElseTheOverlayRunsOverTheSession) {
    NotesFixture f;
    RecordingChat* alice = dynamic_cast<RecordingChat*>(f.session->CreateChatWindow(F::kAlice, "Alice"));
    RecordingChat* bob = dynamic_cast<RecordingChat*>(f.session->CreateChatWindow(F::kBob, "Bob"));
    ASSERT_TRUE(alice && bob);
    alice->activateWindow();
    // Activation takes effect through the event loop, and the capture depends on which window is
    // active, so it must not start earlier.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == alice; }));
    f.session->StartScreenCapture();
    EXPECT_EQ(alice->callsStarting("capture").size(), 1);
    EXPECT_TRUE(bob->callsStarting("capture").isEmpty());
    EXPECT_TRUE(f.tools.isEmpty());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));
    f.session->StartScreenCapture();
    EXPECT_EQ(f.tools, QStringList{"overlay:session"});
    // Still the one capture from before: Alice's chat is open but no longer in front, so the
    // overlay ran instead.
    EXPECT_EQ(alice->callsStarting("capture").size(), 1);
}
