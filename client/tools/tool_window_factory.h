#pragma once

// Makes the desktop-note windows and the capture overlay the session opens; tests install one
// that makes recording windows.

class CDlgNote;
class CScreenDlg;
class QWidget;

class ToolWindowFactory {
public:
    virtual ~ToolWindowFactory() = default;
    virtual CDlgNote* NewNote();
    virtual CScreenDlg* NewScreenDlg(QWidget* parent);
};
