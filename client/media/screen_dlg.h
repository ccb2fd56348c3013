#pragma once

// The full-screen capture overlay, as far as the session starts it: a frameless dialog over the
// whole screen, run modally; Escape closes it.

#include <QDialog>

class CScreenDlg : public QDialog {
public:
    explicit CScreenDlg(QWidget* parent = nullptr);
};
