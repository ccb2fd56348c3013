/*
 * Turns note requests arriving at a fake web server into JSON answers drawn from a map of notes in
 * memory. Requests for action.php, by GET or POST, go through State::answer, which hands add and
 * update to addOrUpdate and deals with the rest itself; the content route reads the map directly.
 * The routes and the service's own methods work on one State under its mutex, so a test can seed
 * or inspect notes while requests are being answered. The script at the end is the page's side: it
 * posts add and update and passes the outcome to window.external.OA_SMS.
 */
#include "fake_note_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

namespace {

// A missing parameter gives a null string, whose toInt() is 0: a request without color stores 0,
// and one without note_id looks up note 0.
QString param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? QString::fromStdString(request.get_param_value(name)) : QString();
}

QJsonObject noteObject(int id, const StoredNote& note, bool withId) {
    QJsonObject o{{QStringLiteral("CONTENT"), note.content},
                  {QStringLiteral("COLOR"), QString::number(note.color)},
                  {QStringLiteral("SHOW_FLAG"), QString::number(note.showFlag)}};
    if (withId)
        o.insert(QStringLiteral("NOTE_ID"), QString::number(id));
    return o;
}

// Without data the reply carries an empty array, so a plain refusal reads {"code":"0","data":[]}.
QString reply(bool ok, const QJsonValue& data = QJsonValue(QJsonArray())) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("code"), ok ? QStringLiteral("1") : QStringLiteral("0")},
                                  {QStringLiteral("data"), data}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

FakeNoteService::FakeNoteService(FakeWebServer& web, bool keepOnDesktop,
                                 std::function<void(const std::string&, const std::string&)> log) {
    // Written without the lock: no route can reach the state before the registrations below.
    m_state->keepOnDesktop = keepOnDesktop;
    // Makes a route handler out of a function from request to text. make and log are captured by
    // value, because the handler runs long after the constructor has returned.
    const auto json = [log](auto make) {
        return [make, log](const httplib::Request& request, httplib::Response& response) {
            if (log)
                log(request.method, request.path);
            response.set_content(make(request).toUtf8().toStdString(), "application/json; charset=utf-8");
        };
    };
    // The routes capture this pointer and not the service object, which may be destroyed before
    // the web server.
    const std::shared_ptr<State> state = m_state;
    web.onGet("/general/ipanel/note/action.php", json([state](const httplib::Request& r) { return state->answer(r); }));
    web.onPost("/general/ipanel/note/action.php",
               json([state](const httplib::Request& r) { return state->answer(r); }));
    // This route does not pass through answer(), so it takes the lock itself. Its data is a bare
    // object without NOTE_ID, whereas get_one wraps its object in an array.
    web.onGet(R"(/vantrel/note/content/id/(\d+))", json([state](const httplib::Request& r) {
                  std::lock_guard lock(state->mutex);
                  const int id = std::stoi(r.matches[1]);
                  return state->notes.contains(id) ? reply(true, noteObject(id, state->notes.value(id), false))
                                                   : reply(false);
              }));
}

QMap<int, StoredNote> FakeNoteService::notes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->notes;
}

void FakeNoteService::put(int id, const StoredNote& note) {
    std::lock_guard lock(m_state->mutex);
    m_state->notes.insert(id, note);
}

void FakeNoteService::refuseSaves(bool refuse) {
    std::lock_guard lock(m_state->mutex);
    m_state->refuse = refuse;
}

QString FakeNoteService::State::answer(const httplib::Request& request) {
    const QString action = param(request, "action");
    // Handed on before the lock below is taken: addOrUpdate locks the same mutex, which is not
    // recursive.
    if (action == QLatin1String("add") || action == QLatin1String("update"))
        return addOrUpdate(request, action == QLatin1String("add"));
    std::lock_guard lock(mutex);
    if (action == QLatin1String("get_multi")) {
        QJsonArray list;
        for (auto it = notes.cbegin(); it != notes.cend(); ++it)
            list.append(noteObject(it.key(), it.value(), true));
        return reply(true, list);
    }
    const int id = param(request, "note_id").toInt();
    if (action == QLatin1String("get_one"))
        return notes.contains(id) ? reply(true, QJsonArray{noteObject(id, notes.value(id), true)}) : reply(false);
    if (action == QLatin1String("set_color_by_id")) {
        // Checked first because operator[] would insert an empty note under an unknown id.
        if (!notes.contains(id))
            return reply(false);
        notes[id].color = param(request, "color").toInt();
        return reply(true);
    }
    if (action == QLatin1String("set_flag_by_id_str")) {
        // Ids that are not stored are skipped and the answer is still code "1": with notes 3 and 7
        // stored, "3,5,7" changes those two.
        for (const QString& one : param(request, "note_id_str").split(QLatin1Char(',')))
            if (notes.contains(one.toInt()))
                notes[one.toInt()].showFlag = param(request, "show_flag").toInt();
        return reply(true);
    }
    return reply(false);
}

QString FakeNoteService::State::addOrUpdate(const httplib::Request& request, bool add) {
    std::lock_guard lock(mutex);
    // Refused before an id is taken, so a refused add leaves no gap in the numbering.
    if (refuse)
        return QStringLiteral("{\"code\":\"0\",\"id\":\"0\"}");
    // Built afresh, so an update replaces content, colour and flag together, and a parameter left
    // out becomes empty or 0. The key is carried over from the stored note.
    StoredNote note;
    note.content = param(request, "content");
    note.color = param(request, "color").toInt();
    note.showFlag = param(request, "show_flag").toInt();
    int id = 0;
    if (add) {
        id = nextId++;
        note.key = param(request, "key");
        if (keepOnDesktop)
            note.showFlag = 2;
    } else {
        id = param(request, "note_id").toInt();
        if (!notes.contains(id))
            return QStringLiteral("{\"code\":\"0\",\"id\":\"0\"}");
        note.key = notes.value(id).key;
    }
    notes.insert(id, note);
    // The first add to a new service answers {"code":"1","id":"101"}.
    return QStringLiteral("{\"code\":\"1\",\"id\":\"%1\"}").arg(id);
}

// noteCall returns true as soon as the post is under way; the outcome follows through OA_SMS. A
// successful add of key k reports "1:101:k", and an update of that note "1:101".
QString NotePageScript() {
    return QStringLiteral(R"JS(
window.jsCalls = window.jsCalls || [];
function notePost(action, fields) {
  var body = new URLSearchParams(fields);
  return fetch('/general/ipanel/note/action.php?action=' + action, { method: 'POST', body: body })
    .then(function (r) { return r.json(); });
}
function noteCall(operation, args) {
  if (operation === 'add_note') {
    notePost('add', { key: args[0], content: args[1], color: args[2], show_flag: args[3] })
      .then(function (r) { window.external.OA_SMS('add', r.code + ':' + r.id + ':' + args[0], 'NOTES'); });
    return true;
  }
  if (operation === 'update_note') {
    notePost('update', { note_id: args[0], content: args[1], color: args[2], show_flag: args[3] })
      .then(function (r) { window.external.OA_SMS('update', r.code + ':' + args[0], 'NOTES'); });
    return true;
  }
  return false;
}
)JS");
}

} // namespace testsupport
