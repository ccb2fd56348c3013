/*
 * Puts a QSystemTrayIcon behind the backend interface. Its activations become mouse message
 * numbers for onMouse, and a watch on the tray host feeds onHostReturned; both callbacks are
 * looked up at call time, so the owner may set them after creation. The icon belongs to the
 * application object as well, so calls check that it still exists.
 */
#include "platform/tray.h"

#include "platform/tray_host_watch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSystemTrayIcon>

namespace platform {

namespace {

class SystemTrayIcon final : public TrayIconBackend {
public:
    // Owned here; parented to the application so that it never outlives it.
    SystemTrayIcon() : m_icon(new QSystemTrayIcon(QCoreApplication::instance())) {
        QObject::connect(m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!onMouse)
                return;
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                onMouse(WM_LBUTTONUP);
                break;
            case QSystemTrayIcon::Context:
                onMouse(WM_RBUTTONUP);
                break;
            case QSystemTrayIcon::DoubleClick:
                onMouse(WM_LBUTTONDBLCLK);
                break;
            case QSystemTrayIcon::MiddleClick:
                onMouse(WM_MBUTTONUP);
                break;
            default:
                break;
            }
        });
        // A child of the icon, so it is deleted with it and its callback cannot run after this
        // object's destructor.
        m_hostWatch = new TrayHostWatch(
            [this] {
                if (onHostReturned)
                    onHostReturned();
            },
            m_icon);
    }

    // The application may have deleted the icon first; the QPointer is then null, and deleting
    // null does nothing.
    ~SystemTrayIcon() override { delete m_icon.data(); }

    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool Add(const QIcon& icon, const QString& tip) override {
        if (!m_icon || !IsAvailable())
            return false;
        m_icon->setIcon(icon);
        m_icon->setToolTip(PlainTrayTip(tip));
        m_icon->show();
        return m_icon->isVisible();
    }
    bool SetIcon(const QIcon& icon) override {
        if (!m_icon)
            return false;
        m_icon->setIcon(icon);
        return m_icon->isVisible();
    }
    bool SetTip(const QString& tip) override {
        if (!m_icon)
            return false;
        m_icon->setToolTip(PlainTrayTip(tip));
        return m_icon->isVisible();
    }
    bool Remove() override {
        if (!m_icon)
            return false;
        // Read before hiding, so the result tells whether there was an icon to remove.
        const bool was = m_icon->isVisible();
        m_icon->hide();
        return was;
    }

private:
    QPointer<QSystemTrayIcon> m_icon;
    TrayHostWatch* m_hostWatch = nullptr;
};

} // namespace

QString PlainTrayTip(const QString& tip) {
    constexpr char16_t kWordJoiner = 0x2060;
    QString shown;
    shown.reserve(tip.size() + 8);
    for (const QChar c : tip) {
        shown += c;
        // "<b>" comes out as '<', joiner, 'b', '>': four characters, of which three show.
        if (c == QLatin1Char('<') || c == QLatin1Char('&'))
            shown += QChar(kWordJoiner);
    }
    return shown;
}

std::unique_ptr<TrayIconBackend> createSystemTrayIcon() {
    return std::make_unique<SystemTrayIcon>();
}

} // namespace platform
