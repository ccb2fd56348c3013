// The session window's desktop notes, the OA reminder pop-up and the start of a screen capture.

#include "chat/chat.h"
#include "core/qn_sqlite.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "media/screen_dlg.h"
#include "session/message.h"
#include "tools/dlg_note.h"
#include "tools/float_wnd.h"
#include "tools/tool_window_factory.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <cstdlib>

namespace {

constexpr int kNoteX = 400;
constexpr int kNoteY = 200;
constexpr int kNoteWidth = 262;
constexpr int kNoteHeight = 295;
// Notes are 262 wide, so a step of 267 leaves a gap of 5 between neighbours in a row.
constexpr int kNoteStepLeft = 267;
constexpr int kNoteFallbackX = 800;
constexpr int kNoteStepDown = 100;
constexpr int kNoteTop = 100;

// Without a primary screen a 1024 by 768 area stands in, so note placement still has edges to
// count from.
QRect WorkArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

ToolWindowFactory& CMessage::Tools() {
    return *m_toolFactory;
}

// Takes ownership, and the factory held before is destroyed. Tools() dereferences the pointer
// unchecked, so it must not be null by the time a note or a capture is started.
void CMessage::SetToolWindowFactory(std::unique_ptr<ToolWindowFactory> factory) {
    m_toolFactory = std::move(factory);
}

// Deletes the notes still open without saving their places, unlike OnNoteClosed. The session and
// its list must still be alive when this runs.
CMessage::NoteReaper::~NoteReaper() {
    for (CDlgNote* note : self->m_openNotes)
        delete note;
    self->m_openNotes.clear();
}

// Fills a row from right to left, then starts the next one lower. In a 1024 by 768 area at the
// origin, the first note is at (400, 200) and the second at (133, 200); 133 is below 1024 / 3 =
// 341, so the third goes to (800, 300).
QRect CMessage::NextNotePlace(const QRect* last, const QRect& workArea) {
    QRect place(kNoteX, kNoteY, kNoteWidth, kNoteHeight);
    if (!last)
        return place;
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    int x = last->x();
    int y = last->y();
    if (x < right / 3) {
        x = kNoteFallbackX;
        // When the last note's bottom edge passes that of the work area, the rows start again at
        // the top: with 768 as the bottom, y = 500 and height 295 give 795, so the next y is 100.
        y = bottom < y + last->height() ? kNoteTop : y + kNoteStepDown;
    } else {
        x -= kNoteStepLeft;
    }
    place.moveTo(x, y);
    return place;
}

namespace {

// Puts a note at its place and shows it without activating it; false for a place of negative
// size, which would never be seen.
bool ShowNoteAt(CDlgNote* note, const QRect& place) {
    if (place.width() < 0 || place.height() < 0)
        return false;
    note->SetRecordPlace(place);
    note->setGeometry(place);
    note->ShowContent();
    note->show();
    return true;
}

} // namespace

// The new note has id 0 until ShowDesktopNote brings the one it was saved under. The open list
// owns the returned window; null means it could not be shown and is already deleted.
CDlgNote* CMessage::CreateNoteWindow() {
    CDlgNote* note = Tools().NewNote();
    const QRect last = m_openNotes.isEmpty() ? QRect() : m_openNotes.last()->geometry();
    // Null, not an empty rectangle, has to stand for no open note: an empty one would count as a
    // note at (0, 0) and move the first note to (800, 100).
    const QRect place = NextNotePlace(m_openNotes.isEmpty() ? nullptr : &last, WorkArea());
    note->m_noteId = 0;
    note->m_scale = 2;
    note->m_color = std::rand() % 5;
    note->m_newFlag = 1;
    if (!ShowNoteAt(note, place)) {
        delete note;
        return nullptr;
    }
    m_openNotes.append(note);
    return note;
}

// A note already open under the same id is updated where it stands, so one id does not get a
// second window.
CDlgNote* CMessage::CreateNoteWindowFromRecord(const CNoteRecord* record) {
    if (!record)
        return nullptr;
    for (CDlgNote* open : m_openNotes) {
        if (open->m_noteId == record->m_noteId) {
            open->m_content = record->m_content;
            open->ShowContent();
            open->m_color = record->m_color;
            platform::postMessage(open, WM_NOTE_COLOUR, 0, 0);
            return open;
        }
    }
    CDlgNote* note = Tools().NewNote();
    const int32_t windowsNewFlag = note->m_newFlag;
    // Copies only the record part of the window, which overwrites its new flag as well; hence the
    // value saved above, put back for a record without a placement.
    static_cast<CNoteRecord&>(*note) = *record;
    QRect place;
    if (record->m_noPlacement) {
        const QRect last = m_openNotes.isEmpty() ? QRect() : m_openNotes.last()->geometry();
        place = NextNotePlace(m_openNotes.isEmpty() ? nullptr : &last, WorkArea());
        note->m_newFlag = windowsNewFlag;
    } else {
        place = note->RecordPlace();
    }
    if (!ShowNoteAt(note, place)) {
        delete note;
        return nullptr;
    }
    m_openNotes.append(note);
    return note;
}

// Mode 0 reads "flag:id", mode 1 "flag:id:key" for a note known only by its key so far: "1:42:a:b"
// gives id 42 to the note with key "a:b". A flag that is not a number reads as 0, a failed save.
void CMessage::ShowDesktopNote(int mode, const QString& text) {
    if (!text.contains(QLatin1Char(':')))
        return;
    const qsizetype first = text.indexOf(QLatin1Char(':'));
    const int flag = text.left(first).toInt();
    if (mode == 0) {
        const int id = text.mid(first + 1).toInt();
        for (CDlgNote* note : m_openNotes) {
            if (note->m_noteId != id)
                continue;
            platform::postMessage(note, WM_NOTE_SAVED, static_cast<uintptr_t>(flag), 0);
            if (flag != 0) {
                note->SyncPlace();
                CQNSQLite::SaveNotePlace(*note, &m_services.database.Get());
            }
            return;
        }
    } else if (mode == 1) {
        const qsizetype second = text.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0)
            return;
        const int newId = text.mid(first + 1, second - first - 1).toInt();
        // The key is everything after the second colon: it may hold colons itself.
        const QString key = text.mid(second + 1);
        for (CDlgNote* note : m_openNotes) {
            if (note->m_key != key)
                continue;
            // A failed first save names no note: the window hears 0 and stays new.
            platform::postMessage(note, WM_NOTE_SAVED, static_cast<uintptr_t>(flag != 0 ? newId : 0), 1);
            if (flag != 0) {
                // The id is set before the save, so the record handed to the database already
                // carries it.
                note->m_noteId = newId;
                note->SyncPlace();
                CQNSQLite::SaveNotePlace(*note, &m_services.database.Get());
            }
            return;
        }
    }
}

void CMessage::OnNoteClosed(CDlgNote* note) {
    // Leaving the list is also the guard: a second close of the same note finds nothing to remove
    // and returns before the pointer is used.
    if (!note || !m_openNotes.removeOne(note))
        return;
    if (!note->m_newFlag) {
        note->SyncPlace();
        CQNSQLite::SaveNotePlace(*note, &m_services.database.Get());
    }
    delete note;
}

void CMessage::ShowReminder() {
    // Id 0 stands for the OA messages; removing it first keeps it in the list once and moves it to
    // the end.
    m_unreadIds.removeAll(0);
    m_unreadIds.append(0);
    const int mode = m_settings.Live().m_reminderStyle;
    if (mode == 0) {
        if (!m_notices.ReminderPopup())
            m_notices.ReminderPopup() = m_noticeHost.NewPopup(CFloatWnd2::TypeReminders, nullptr);
        CFloatWnd2* popup = m_notices.ReminderPopup();
        // The list holds one entry for the OA short messages, however often they are reported.
        popup->m_events.removeIf([](const STRUCT_MSG& e) { return e.peer == 0; });
        STRUCT_MSG entry;
        entry.peer = 0;
        popup->AddEvent(entry);
        popup->SetItemCount(static_cast<int>(popup->m_events.size()));
    } else if (mode == 1) {
        UpdateFloatCount();
    }
}

// A capture started from an active chat window goes into that chat; otherwise the overlay runs
// modally and is deleted when it closes.
void CMessage::StartScreenCapture() {
    const QWidget* front = QApplication::activeWindow();
    for (qsizetype i = m_openChats.size() - 1; i >= 0; --i) {
        if (front && m_openChats.at(i) == front) {
            m_openChats.at(i)->InsertScreenCapture();
            return;
        }
    }
    std::unique_ptr<CScreenDlg> overlay(Tools().NewScreenDlg(this));
    if (overlay)
        overlay->exec();
}
