#pragma once

// Where a channel's pictures appear: the host hands the stack a window (the address of one of
// its QWidgets); the stack lays a child surface over it that paints the latest picture scaled to
// the window. Any thread may hand in pictures; the surface is made, painted and removed only on
// the GUI thread, and it dies with the host's widget, after which pictures go nowhere.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick {

class PictureSurface final : public QWidget {
public:
    explicit PictureSurface(QWidget* host);
    void SetPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QImage m_picture;
};

class PictureCanvas : public std::enable_shared_from_this<PictureCanvas> {
public:
    // Shows pictures in the window from now on (0: nowhere); the old window's surface goes.
    void Attach(intptr_t window);
    void Detach() { Attach(0); }
    // Keeps only the latest picture while the GUI thread is busy.
    void Show(const QImage& picture);

private:
    void AttachOnGuiThread(intptr_t window);
    void Flush();

    std::mutex m_lock;
    QImage m_pending;
    bool m_flushPosted = false;
    uint64_t m_generation = 0; // of the latest Attach, so that an older one that arrives late loses

    // GUI thread only.
    QPointer<PictureSurface> m_surface;
};

// Runs on the GUI thread: at once when called there, else queued.
void RunOnGuiThread(std::function<void()> work);

} // namespace tarnwick
