#pragma once

// Driving modal dialogs from a test: the dialog's own event loop runs, and a poll on the
// application's event loop acts once the dialog is up.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace testsupport {

// Runs `dialog` modally and lets `act` drive it once it is up; the run's result.
inline int runModal(QDialog& dialog, const std::function<void()>& act) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == &dialog && dialog.isVisible()) {
            poll.stop();
            act();
        }
    });
    poll.start(10);
    return dialog.exec();
}

// Drives the first modal dialog of type T that comes up, once. Any other dialog that comes up
// instead is rejected and counted, so a test fails rather than waits.
template <class T> class ModalDriver {
public:
    explicit ModalDriver(std::function<void(T&)> act) : m_act(std::move(act)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<T*>(modal); d && d->isVisible()) {
                m_poll.stop();
                ++reached;
                m_act(*d);
            } else if (auto* other = qobject_cast<QDialog*>(modal); other && other->isVisible()) {
                ++others;
                other->reject();
            }
        });
        m_poll.start(10);
    }
    int reached = 0;
    int others = 0;

private:
    QTimer m_poll;
    std::function<void(T&)> m_act;
};

} // namespace testsupport
