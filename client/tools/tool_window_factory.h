#pragma once

// Makes the desktop-note windows and the capture overlay the session opens; tests install one
// that makes recording windows.

#include "tools/dlg_note.h"

class CScreenDlg;
class QWidget;

class ToolWindowFactory {
public:
    // The notes are made with these services.
    explicit ToolWindowFactory(NoteServices notes) : m_notes(std::move(notes)) {}
    virtual ~ToolWindowFactory() = default;
    virtual CDlgNote* NewNote();
    virtual CScreenDlg* NewScreenDlg(QWidget* parent);

protected:
    NoteServices m_notes;
};
