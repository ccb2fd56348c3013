#include "tools/note_reply.h"

#include <cstdlib>
#include <json/json.h>
#include <memory>
#include <string>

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
        note.m_noteId = NoteDecimal(*id);
    note.m_showFlag = NoteDecimal(*flag);
    note.m_content = QString::fromStdString(*content);
    note.m_color = NoteDecimal(*colour);
    note.m_scale = 2;
    note.m_newFlag = 0;
    return note;
}

} // namespace

int NoteDecimal(const std::string& text) {
    return int(std::strtol(text.c_str(), nullptr, 10));
}

// nullopt for a reply that cannot be used; else one entry per note of "data", nullopt where that
// note cannot be used.
std::optional<std::vector<std::optional<CNoteRecord>>> ReadNoteReply(const QByteArray& utf8, bool withId) {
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
    if (!code || NoteDecimal(*code) != 1)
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


bool ParseNoteReply(const QByteArray& utf8, std::vector<CNoteRecord>& notes, bool withId) {
    const auto read = ReadNoteReply(utf8, withId);
    if (!read)
        return false;
    for (const auto& n : *read)
        if (n)
            notes.push_back(*n);
    return true;
}
