#pragma once

// The desktop note window, as far as the session drives it: a frameless window on the desktop
// that carries its note record, shows its content as plain text and hears of a replaced content
// and of the server's answer to a save.

#include "directory/note_record.h"
#include "platform/messages.h"

#include <QRect>
#include <QWidget>

class QLabel;

// The content of an open note was replaced by a fetched one.
inline constexpr uint32_t WM_NOTE_CONTENT_REPLACED = 20061;
// The server answered a save: wParam the flag or the new id, lParam the save mode.
inline constexpr uint32_t WM_NOTE_SAVE_ANSWERED = 20063;

class CDlgNote : public platform::MessageReceiver<QWidget>, public CNoteRecord {
public:
    explicit CDlgNote(QWidget* parent = nullptr);

    intptr_t onMessage(platform::Message& message) override;
    // Shows the content text (plain text: it comes from the server).
    virtual void ShowContent();
    // The record's rectangle (left, top, right, bottom) as a place and size on the screen.
    QRect RecordPlace() const { return QRect(m_left, m_top, m_right - m_left, m_bottom - m_top); }
    void SetRecordPlace(const QRect& place);
    // Takes the window's place on the screen into the record, before the place is stored.
    void SyncPlace();
    // The last save answer heard: wParam and lParam, or -1 before any.
    intptr_t m_saveAnswer = -1;
    intptr_t m_saveMode = -1;

private:
    QLabel* m_text = nullptr;
};
