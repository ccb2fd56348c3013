#pragma once

// A desktop note as the note service sends it and the local NOTE table places it. A plain value.
// The rectangle is a rectangle (right = left + width): the NOTE table keeps width and height in
// its right and bottom columns, and only its load and save convert.

#include <QString>
#include <cstdint>

class CNoteRecord {
public:
    int32_t m_noteId = 0;   // the service's NOTE_ID; QID of the local table
    int32_t m_scale = 0;    // 2 for a note from the server's list or without a stored row
    int32_t m_showFlag = 0; // SHOW_FLAG
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    QString m_content;
    int32_t m_color = 0;
    int32_t m_newFlag = 0;     // 1 for a note made here and not yet stored by the server
    QString m_key;             // names a new note in the server's answer to its first save
    int32_t m_noPlacement = 0; // 1 when the NOTE table has no place for the note

    bool operator==(const CNoteRecord&) const = default;
};
