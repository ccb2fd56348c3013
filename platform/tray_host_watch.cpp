/*
 * Reports a returning tray host by two independent routes, the session bus and, under X11, a
 * client message on the root window; both end in the same callback, and nothing merges them if
 * both fire.
 */
#include "platform/tray_host_watch.h"

#include "platform/x11_connection.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

#include <X11/Xlib.h>

namespace platform {

// A new owner of the tray selection sends MANAGER to the root window of its screen.
class TrayHostWatch::X11Announcements {
public:
    explicit X11Announcements(std::function<void()> returned) : m_returned(std::move(returned)) {
        Display* d = m_connection.display();
        if (!d)
            return;
        const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(d));
        m_manager = XInternAtom(d, "MANAGER", False);
        m_selection = XInternAtom(d, selection.constData(), False);
        // MANAGER is sent to clients that select StructureNotify on the root window; without this
        // it would not arrive.
        XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
        // Xlib buffers the request, and the notifier below only reads, so it must be sent now.
        XFlush(d);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
    }

private:
    void drain() {
        Display* d = m_connection.display();
        // Emptied completely, because events Xlib has already read into its queue no longer make
        // the socket readable.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // The message's second value names the selection, which tells the tray's manager from
            // other kinds.
            if (event.type == ClientMessage && event.xclient.message_type == m_manager &&
                Atom(event.xclient.data.l[1]) == m_selection && m_returned)
                m_returned();
        }
    }

    x11::Connection m_connection;
    std::function<void()> m_returned;
    Atom m_manager = 0;
    Atom m_selection = 0;
    // Declared after the connection, so it is destroyed first, before the connection it listens
    // on.
    std::unique_ptr<QSocketNotifier> m_notifier;
};

TrayHostWatch::TrayHostWatch(std::function<void()> returned, QObject* parent)
    : QObject(parent), m_returned(std::move(returned)) {
    auto* service =
        new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration, this);
    connect(service, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_returned)
            m_returned();
    });
    if (x11::IsXcbPlatform())
        m_x11 = std::make_unique<X11Announcements>([this] {
            if (m_returned)
                m_returned();
        });
}

TrayHostWatch::~TrayHostWatch() = default;

} // namespace platform
