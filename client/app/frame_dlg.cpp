#include "app/frame_dlg.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

CFrameDlg::CFrameDlg(std::unique_ptr<QWidget> mainDlg, bool trayAvailable) : m_mainDlg(mainDlg.release()) {
    setWindowTitle(QStringLiteral("Dialog"));
    if (!m_mainDlg)
        return;
    if (trayAvailable) {
        // An owned tool window gets no taskbar button; the tray brings it back.
        const QRect place = m_mainDlg->geometry();
        m_mainDlg->setParent(this, m_mainDlg->windowFlags() | Qt::Tool);
        m_mainDlg->setGeometry(place);
    }
    m_mainDlg->installEventFilter(this);
}

CFrameDlg::~CFrameDlg() {
    // The main window goes before its owner, whether or not it is the owner's child.
    delete m_mainDlg.data();
}

void CFrameDlg::Run() {
    if (!m_mainDlg)
        return;
    QEventLoop loop;
    m_loop = &loop;
    connect(m_mainDlg, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (auto* dialog = qobject_cast<QDialog*>(m_mainDlg.data()))
        connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    m_mainDlg->show();
    loop.exec();
    m_loop = nullptr;
}

bool CFrameDlg::eventFilter(QObject* watched, QEvent* event) {
    // A dialog ends its run by finishing; its close hook may only hide it to the tray.
    if (watched == m_mainDlg && event->type() == QEvent::Close && m_loop && !qobject_cast<QDialog*>(m_mainDlg.data())) {
        // Whether the close was accepted is known once the window handled it.
        QPointer<QEventLoop> loop = m_loop;
        QPointer<QWidget> window = m_mainDlg;
        QTimer::singleShot(0, loop, [loop, window] {
            if (loop && (!window || !window->isVisible()))
                loop->quit();
        });
    }
    return QWidget::eventFilter(watched, event);
}
