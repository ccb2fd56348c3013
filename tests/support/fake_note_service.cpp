#include "fake_note_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

namespace {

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

QString reply(bool ok, const QJsonValue& data = QJsonValue(QJsonArray())) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("code"), ok ? QStringLiteral("1") : QStringLiteral("0")},
                                  {QStringLiteral("data"), data}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

FakeNoteService::FakeNoteService(FakeWebServer& web) {
    const auto json = [this](auto make) {
        return [this, make](const httplib::Request& request, httplib::Response& response) {
            response.set_content(make(request).toUtf8().toStdString(), "application/json; charset=utf-8");
        };
    };
    web.onGet("/general/ipanel/note/action.php", json([this](const httplib::Request& r) { return answer(r); }));
    web.onPost("/general/ipanel/note/action.php", json([this](const httplib::Request& r) { return answer(r); }));
    web.onGet(R"(/vantrel/note/content/id/(\d+))", json([this](const httplib::Request& r) {
                  std::lock_guard lock(m_mutex);
                  const int id = std::stoi(r.matches[1]);
                  return m_notes.contains(id) ? reply(true, noteObject(id, m_notes.value(id), false)) : reply(false);
              }));
}

QMap<int, StoredNote> FakeNoteService::notes() const {
    std::lock_guard lock(m_mutex);
    return m_notes;
}

void FakeNoteService::put(int id, const StoredNote& note) {
    std::lock_guard lock(m_mutex);
    m_notes.insert(id, note);
}

void FakeNoteService::refuseSaves(bool refuse) {
    std::lock_guard lock(m_mutex);
    m_refuse = refuse;
}

QString FakeNoteService::answer(const httplib::Request& request) {
    const QString action = param(request, "action");
    if (action == QLatin1String("add") || action == QLatin1String("update"))
        return addOrUpdate(request, action == QLatin1String("add"));
    std::lock_guard lock(m_mutex);
    if (action == QLatin1String("get_multi")) {
        QJsonArray list;
        for (auto it = m_notes.cbegin(); it != m_notes.cend(); ++it)
            list.append(noteObject(it.key(), it.value(), true));
        return reply(true, list);
    }
    const int id = param(request, "note_id").toInt();
    if (action == QLatin1String("get_one"))
        return m_notes.contains(id) ? reply(true, QJsonArray{noteObject(id, m_notes.value(id), true)}) : reply(false);
    if (action == QLatin1String("set_color_by_id")) {
        if (!m_notes.contains(id))
            return reply(false);
        m_notes[id].color = param(request, "color").toInt();
        return reply(true);
    }
    if (action == QLatin1String("set_flag_by_id_str")) {
        for (const QString& one : param(request, "note_id_str").split(QLatin1Char(',')))
            if (m_notes.contains(one.toInt()))
                m_notes[one.toInt()].showFlag = param(request, "show_flag").toInt();
        return reply(true);
    }
    return reply(false);
}

QString FakeNoteService::addOrUpdate(const httplib::Request& request, bool add) {
    std::lock_guard lock(m_mutex);
    if (m_refuse)
        return QStringLiteral("{\"code\":\"0\",\"id\":\"0\"}");
    StoredNote note;
    note.content = param(request, "content");
    note.color = param(request, "color").toInt();
    note.showFlag = param(request, "show_flag").toInt();
    int id = 0;
    if (add) {
        id = m_nextId++;
        note.key = param(request, "key");
    } else {
        id = param(request, "note_id").toInt();
        if (!m_notes.contains(id))
            return QStringLiteral("{\"code\":\"0\",\"id\":\"0\"}");
        note.key = m_notes.value(id).key;
    }
    m_notes.insert(id, note);
    return QStringLiteral("{\"code\":\"1\",\"id\":\"%1\"}").arg(id);
}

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
