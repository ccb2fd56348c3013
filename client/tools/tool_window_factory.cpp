/*
 * Each call allocates a new window; only notes take the factory's stored services.
 */
#include "tools/tool_window_factory.h"

#include "media/screen_dlg.h"
#include "tools/dlg_note.h"

CDlgNote* ToolWindowFactory::NewNote() {
    return new CDlgNote(m_notes);
}

CScreenDlg* ToolWindowFactory::NewScreenDlg(QWidget* parent) {
    return new CScreenDlg(parent);
}
