#pragma once

// The hidden owner of the main window. Its only task: while a tray icon exists, the main window
// has no taskbar entry of its own (it is found again through the tray). Without a tray a
// minimised window would be lost, so the main window then stays an ordinary window.

#include <QPointer>
#include <QWidget>
#include <memory>

class CFrameDlg : public QWidget {
public:
    // trayAvailable: whether the desktop has a tray the main window can be found again through.
    CFrameDlg(std::unique_ptr<QWidget> mainDlg, bool trayAvailable);
    ~CFrameDlg() override;

    // Shows the main window and returns when it was closed for good (a dialog that finished, a
    // close that was accepted, or the window deleted). Hiding it, as to the tray, is no end.
    void Run();
    QWidget* MainDlg() const { return m_mainDlg; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_mainDlg;
    QPointer<class QEventLoop> m_loop;
};
