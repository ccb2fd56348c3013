/*
 * Lays a child widget over a host widget and paints the newest picture into it. Attach and Show
 * record state under a lock and hand the widget work to the application object's thread, where
 * AttachOnGuiThread and Flush finish it. The pending picture, the flush flag and the attach count
 * are shared between threads; the surface is touched only on that one thread.
 */
#include "outside/tarnwick/picture_canvas.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <utility>

namespace tarnwick {

namespace {

// A window handle is only a number; it is a widget only while the application still knows it.
QWidget* LiveWidget(intptr_t window) {
    if (!window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto* candidate = reinterpret_cast<QWidget*>(window);
    const QWidgetList all = QApplication::allWidgets();
    return all.contains(candidate) ? candidate : nullptr;
}

} // namespace

void RunOnGuiThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

PictureSurface::PictureSurface(QWidget* host) : QWidget(host) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear the background under this attribute, so paintEvent must cover the whole
    // rectangle, in black while there is no picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(host->rect());
    host->installEventFilter(this);
    show();
    raise();
}

void PictureSurface::SetPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void PictureSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), m_picture);
}

bool PictureSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void PictureCanvas::Attach(intptr_t window) {
    uint64_t generation;
    {
        std::lock_guard lock(m_lock);
        generation = ++m_generation;
    }
    RunOnGuiThread([self = shared_from_this(), window, generation] {
        {
            std::lock_guard lock(self->m_lock);
            // Attach then Detach take counts 1 and 2; if the first one's work runs last, 1 no
            // longer matches and the old window stays gone.
            if (generation != self->m_generation)
                return;
        }
        self->AttachOnGuiThread(window);
    });
}

void PictureCanvas::AttachOnGuiThread(intptr_t window) {
    QWidget* host = LiveWidget(window);
    if (m_surface && m_surface->parentWidget() == host)
        return;
    // Deleting the surface also clears the QPointer, so without a new host Flush finds null and
    // paints nowhere.
    delete m_surface.data();
    if (!host)
        return;
    m_surface = new PictureSurface(host);
    std::lock_guard lock(m_lock);
    if (!m_pending.isNull())
        m_surface->SetPicture(m_pending);
}

void PictureCanvas::Show(const QImage& picture) {
    {
        std::lock_guard lock(m_lock);
        m_pending = picture;
        // The queued flush reads m_pending when it runs, so ten quick calls cost one repaint, of
        // the tenth picture.
        if (m_flushPosted)
            return;
        m_flushPosted = true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [self = shared_from_this()] { self->Flush(); }, Qt::QueuedConnection);
}

void PictureCanvas::Flush() {
    QImage picture;
    {
        std::lock_guard lock(m_lock);
        picture = m_pending;
        // Cleared under the same lock as the copy, so a picture stored later queues a flush of its
        // own.
        m_flushPosted = false;
    }
    if (m_surface)
        m_surface->SetPicture(picture);
}

} // namespace tarnwick
