#pragma once

// What the OA page's script bridge hands to the main window with a message command: one id and
// four texts, moved as they come. For a received or page-sent message: text 1 and text 2 are the
// two halves of the time, text 3 the message with its markers, text 4 the sender's name.

#include <QString>
#include <cstdint>

struct PageMessageRecord {
    int32_t m_id = 0;
    QString m_text1;
    QString m_text2;
    QString m_text3;
    QString m_text4;

    // The time stamp of the message: the two halves joined by two blanks.
    QString TimeText() const { return m_text1 + QStringLiteral("  ") + m_text2; }
};
