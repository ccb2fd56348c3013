#pragma once

// Desktop notes live on the OA server; only their window places are kept locally. NoteSync fetches
// the user's notes once the OA panel has signed in and opens a window for each note to be shown
// (resetting the server's show-once flags in one request), and serves the page's note command:
// a blank new note, one note fetched by id, or a notice for the open note windows. The main window
// forwards its sign-in report and WM_NOTE_FETCH here; the note windows belong to the session.

#include "core/note_record.h"
#include "core/oa_server_source.h"
#include "platform/messages.h"
#include "core/view_messages.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class CMessage;
class CvantrelProApp;
class CppSQLite3DB;

void PostNoteFetch(QObject* mainWindow, int kind, const QString& text);

// The session's note windows.
class NoteWindowHost {
public:
    virtual ~NoteWindowHost() = default;
    // A blank new note.
    virtual void CreateNoteWindow() = 0;
    // Brings the open window of that note up to date, or opens one.
    virtual void CreateNoteWindowFromRecord(const CNoteRecord& record) = 0;
    // Passes a notice on to the open note windows (modes 0 and 1; others do nothing).
    virtual void ShowDesktopNote(int mode, const QString& text) = 0;
};

// The session window as the note host.
class SessionNoteWindows : public NoteWindowHost {
public:
    explicit SessionNoteWindows(CMessage* session) : m_session(session) {}
    void CreateNoteWindow() override;
    void CreateNoteWindowFromRecord(const CNoteRecord& record) override;
    void ShowDesktopNote(int mode, const QString& text) override;

private:
    CMessage* m_session;
};

class NoteSync {
public:
    // 1 and the body on status 200, else 0 (the blocking GET with its short time-outs).
    using HttpGet = std::function<int(const QString& url, QString& body)>;
    // Fills the zoom and place from the local NOTE table, or marks the note as having none.
    using LoadPlace = std::function<void(CNoteRecord& note)>;

    // Whether the places can be read: the user's database is open.
    using PlacesReady = std::function<bool()>;

    // With the application's settings, HTTP layer and user database.
    NoteSync(NoteWindowHost& host, CvantrelProApp& app);
    NoteSync(NoteWindowHost& host, OaServerSource oaServer, HttpGet get, LoadPlace loadPlace,
             PlacesReady placesReady = {});

    // After the OA panel signed in: the note list, a window per shown note, one flag reset. The
    // OA panel may sign in before the messaging login opened the user's database; the notes then
    // wait for OnPlacesReady, since a note opened now would lose its stored place.
    void SyncDesktopNotes();
    void OnPlacesReady();
    // The note's zoom and place from the NOTE table; without a readable table, none.
    static void LoadPlaceFrom(CNoteRecord& note, CppSQLite3DB* db);
    bool IsSyncWaiting() const { return m_syncWaiting; }
    // WM_NOTE_FETCH. Always 1.
    int OnNoteFetch(int kind, const QString& text);
    intptr_t OnNoteFetchMessage(const platform::Message& message);

    // A reply of the note service: false when it is not a JSON object with "code" 1. The notes
    // of "data" (an array, null, or one object) in order; a note that is not an object, or whose
    // value is an array or object, is left out. withId reads NOTE_ID (the list does, one note not).
    static bool ParseReply(const QByteArray& utf8, std::vector<CNoteRecord>& notes, bool withId);

private:
    NoteWindowHost& m_host;
    OaServerSource m_oaServer;
    HttpGet m_get;
    LoadPlace m_loadPlace;
    PlacesReady m_placesReady;
    bool m_syncWaiting = false;
};
