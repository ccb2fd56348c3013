#pragma once

// Replies of the OA server's note service, read into note records: the note list the main window
// syncs and the one note a note window fetches.

#include "core/note_record.h"

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

// A decimal as the note service writes it; anything else reads as 0.
int NoteDecimal(const std::string& text);

// nullopt for a reply that is not a JSON object with "code" 1; else one entry per note of "data"
// (an array, null, or one object), nullopt where that note is not an object or one of its values
// is an array or object. withId reads NOTE_ID (the list does, one note not).
std::optional<std::vector<std::optional<CNoteRecord>>> ReadNoteReply(const QByteArray& utf8, bool withId);

// The usable notes of a reply appended to notes in order; false when the reply cannot be used.
bool ParseNoteReply(const QByteArray& utf8, std::vector<CNoteRecord>& notes, bool withId);
