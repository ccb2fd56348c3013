#pragma once

// Tells when a desktop's tray host appears again (its panel restarted): the icons it showed are
// gone and must be added anew. Watches the status-notifier service on the session bus and, on
// X11, the tray selection's owner announcing itself on the root window.

#include <QObject>
#include <functional>
#include <memory>

namespace platform {

class TrayHostWatch : public QObject {
public:
    explicit TrayHostWatch(std::function<void()> returned, QObject* parent = nullptr);
    ~TrayHostWatch() override;

private:
    class X11Announcements;
    std::function<void()> m_returned;
    std::unique_ptr<X11Announcements> m_x11;
};

} // namespace platform
