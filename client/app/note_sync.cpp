/*
 * Fetches notes from the OA server over HTTP, gives each its locally stored place and hands it to
 * the note windows. SyncDesktopNotes handles the whole list and holds back while the local places
 * cannot be read; OnPlacesReady then runs the sync that was put off. OnNoteFetch handles single
 * commands, which PostNoteFetch queues as messages to the main window. The server, the GET, the
 * place lookup and the readiness test are passed in, so the flow runs without the application too.
 */
#include "app/note_sync.h"

#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "session/message.h"
#include "app/app.h"
#include "tools/note_reply.h"

#include <memory>
#include <optional>

void PostNoteFetch(QObject* mainWindow, int kind, const QString& text) {
    platform::postMessage(mainWindow, WM_NOTE_FETCH, uintptr_t(kind), 0, platform::makePayload(text));
}

void SessionNoteWindows::CreateNoteWindow() {
    if (m_session)
        m_session->CreateNoteWindow();
}

void SessionNoteWindows::CreateNoteWindowFromRecord(const CNoteRecord& record) {
    if (m_session)
        m_session->CreateNoteWindowFromRecord(&record);
}

void SessionNoteWindows::ShowDesktopNote(int mode, const QString& text) {
    if (m_session)
        m_session->ShowDesktopNote(mode, text);
}

// The lambdas keep a reference to app and ask it for the database at each call, so app must
// outlive this object, while the database may be opened later.
NoteSync::NoteSync(NoteWindowHost& host, CvantrelProApp& app)
    : NoteSync(
          host, OaServerSource(app.Settings()),
          // The service answers in UTF-8, whatever the OA pages use.
          [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
          [&app](CNoteRecord& note) { LoadPlaceFrom(note, &app.GetDatabase()); },
          [&app] { return app.GetDatabase().IsOpen(); }) {}

NoteSync::NoteSync(NoteWindowHost& host, OaServerSource oaServer, HttpGet get, LoadPlace loadPlace,
                   PlacesReady placesReady)
    : m_host(host), m_oaServer(std::move(oaServer)), m_get(std::move(get)), m_loadPlace(std::move(loadPlace)),
      m_placesReady(std::move(placesReady)) {}

void NoteSync::LoadPlaceFrom(CNoteRecord& note, CppSQLite3DB* db) {
    // A table that cannot be read places the note as a new one, never at an empty place.
    if (CQNSQLite::LoadNote(note, db) < 0) {
        note.m_scale = 2;
        note.m_noPlacement = 1;
    }
}

void NoteSync::OnPlacesReady() {
    if (m_syncWaiting)
        SyncDesktopNotes();
}

bool NoteSync::ParseReply(const QByteArray& utf8, std::vector<CNoteRecord>& notes, bool withId) {
    return ParseNoteReply(utf8, notes, withId);
}

void NoteSync::SyncDesktopNotes() {
    // Without a readiness test the places count as ready. The flag is set anew on each call, so a
    // sync that goes ahead also clears an earlier wait.
    m_syncWaiting = m_placesReady && !m_placesReady();
    if (m_syncWaiting)
        return;
    const QString server = m_oaServer.Url();
    QString body;
    if (!m_get(server + QStringLiteral("/general/ipanel/note/action.php?app=vantrel&action=get_multi"), body))
        return;
    std::vector<CNoteRecord> notes;
    if (!ParseReply(body.toUtf8(), notes, true) || notes.empty())
        return;
    QString reset;
    for (CNoteRecord& note : notes) {
        m_loadPlace(note);
        if (note.m_showFlag == 0)
            continue;
        // Flag 0 was skipped above; flag 1 means show once, so the id is noted for the reset and
        // the record handed on already carries 0. Other values are shown and left as they are on
        // the server.
        if (note.m_showFlag == 1) {
            reset += QString::number(note.m_noteId) + QLatin1Char(',');
            note.m_showFlag = 0;
        }
        m_host.CreateNoteWindowFromRecord(note);
    }
    if (reset.isEmpty())
        return;
    // Takes off the last comma: notes 12 and 15 gave "12,15,", and "12,15" is sent.
    reset.chop(1);
    QString ignored;
    m_get(server + QStringLiteral("/general/ipanel/note/action.php?app=vantrel&action=set_flag_by_id_str&note_id_str=%1"
                                  "&show_flag=0")
                       .arg(reset),
          ignored);
}

int NoteSync::OnNoteFetch(int kind, const QString& text) {
    switch (kind) {
    case 2:
        m_host.CreateNoteWindow();
        break;
    case 3: {
        const int id = NoteDecimal(text.toStdString());
        QString body;
        if (!m_get(m_oaServer.Url() + QStringLiteral("/vantrel/note/content/id/%1").arg(id), body))
            break;
        const auto read = ReadNoteReply(body.toUtf8(), false);
        // The reply may hold no note, or an entry that could not be read as one; neither opens a
        // window.
        if (!read || read->empty() || !read->front())
            break;
        CNoteRecord note = *read->front();
        // The reply was read without its id, so the requested one is set here. It must be there
        // before m_loadPlace, which looks up the place for this note.
        note.m_noteId = id;
        m_loadPlace(note);
        if (note.m_showFlag == 1)
            note.m_showFlag = 0;
        m_host.CreateNoteWindowFromRecord(note);
        break;
    }
    default:
        m_host.ShowDesktopNote(kind, text);
        break;
    }
    return 1;
}

intptr_t NoteSync::OnNoteFetchMessage(const platform::Message& message) {
    // A message without a text payload is handled as one with an empty text.
    const QString* text = message.valueAs<QString>();
    return OnNoteFetch(int(message.wParam), text ? *text : QString());
}
