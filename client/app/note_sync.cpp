#include "app/note_sync.h"

#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "session/message.h"
#include "app/app.h"

#include <cstdlib>
#include <json/json.h>
#include <memory>
#include <optional>

namespace {

// A value as the note service means it: text. Null is empty; booleans and numbers their
// text. An array or an object has no text: nullopt.
std::optional<std::string> TextOf(const Json::Value& v) {
    switch (v.type()) {
    case Json::nullValue:
        return std::string();
    case Json::stringValue:
    case Json::booleanValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return v.asString();
    default:
        return std::nullopt;
    }
}

// Decimal as the service writes it; anything else reads as 0.
int DecimalOf(const std::string& text) {
    return int(std::strtol(text.c_str(), nullptr, 10));
}

std::optional<CNoteRecord> NoteOf(const Json::Value& v, bool withId) {
    if (!v.isObject())
        return std::nullopt;
    const auto id = TextOf(v["NOTE_ID"]);
    const auto flag = TextOf(v["SHOW_FLAG"]);
    const auto content = TextOf(v["CONTENT"]);
    const auto colour = TextOf(v["COLOR"]);
    if ((withId && !id) || !flag || !content || !colour)
        return std::nullopt;
    CNoteRecord note;
    if (withId)
        note.m_noteId = DecimalOf(*id);
    note.m_showFlag = DecimalOf(*flag);
    note.m_content = QString::fromStdString(*content);
    note.m_color = DecimalOf(*colour);
    note.m_scale = 2;
    note.m_newFlag = 0;
    return note;
}

// nullopt for a reply that cannot be used; else one entry per note of "data", nullopt where that
// note cannot be used.
std::optional<std::vector<std::optional<CNoteRecord>>> ReadReply(const QByteArray& utf8, bool withId) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors) || !root.isObject())
            return std::nullopt;
    } catch (const Json::Exception&) {
        // The reader throws, rather than failing, on a reply nested deeper than its stack limit.
        return std::nullopt;
    }
    const auto code = TextOf(root["code"]);
    if (!code || DecimalOf(*code) != 1)
        return std::nullopt;
    std::vector<std::optional<CNoteRecord>> notes;
    const Json::Value& data = root["data"];
    if (data.isArray() || data.isNull()) {
        for (Json::ArrayIndex i = 0; i < data.size(); ++i)
            notes.push_back(NoteOf(data[i], withId));
    } else {
        notes.push_back(NoteOf(data, withId));
    }
    return notes;
}

} // namespace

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

NoteSync::NoteSync(NoteWindowHost& host)
    : NoteSync(
          host,
          [] {
              CvantrelProApp* app = GetApp();
              return app ? app->m_setup.GetOAServerUrl() : QString();
          },
          // The service answers in UTF-8, whatever the OA pages use.
          [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
          [](CNoteRecord& note) {
              CvantrelProApp* app = GetApp();
              LoadPlaceFrom(note, app ? &app->GetDatabase() : nullptr);
          },
          [] {
              CvantrelProApp* app = GetApp();
              return app && app->GetDatabase().IsOpen();
          }) {}

NoteSync::NoteSync(NoteWindowHost& host, std::function<QString()> oaServer, HttpGet get, LoadPlace loadPlace,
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
    const auto read = ReadReply(utf8, withId);
    if (!read)
        return false;
    for (const auto& n : *read)
        if (n)
            notes.push_back(*n);
    return true;
}

void NoteSync::SyncDesktopNotes() {
    m_syncWaiting = m_placesReady && !m_placesReady();
    if (m_syncWaiting)
        return;
    const QString server = m_oaServer();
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
        if (note.m_showFlag == 1) {
            reset += QString::number(note.m_noteId) + QLatin1Char(',');
            note.m_showFlag = 0;
        }
        m_host.CreateNoteWindowFromRecord(note);
    }
    if (reset.isEmpty())
        return;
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
        const int id = DecimalOf(text.toStdString());
        QString body;
        if (!m_get(m_oaServer() + QStringLiteral("/vantrel/note/content/id/%1").arg(id), body))
            break;
        const auto read = ReadReply(body.toUtf8(), false);
        if (!read || read->empty() || !read->front())
            break;
        CNoteRecord note = *read->front();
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
    const QString* text = message.valueAs<QString>();
    return OnNoteFetch(int(message.wParam), text ? *text : QString());
}
