#include "platform/tray.h"

#include <QSystemTrayIcon>

namespace platform {

namespace {

class SystemTrayIcon final : public TrayIconBackend {
public:
    SystemTrayIcon() {
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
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
    }

    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool Add(const QIcon& icon, const QString& tip) override {
        if (!IsAvailable())
            return false;
        m_icon.setIcon(icon);
        m_icon.setToolTip(tip);
        m_icon.show();
        return m_icon.isVisible();
    }
    bool SetIcon(const QIcon& icon) override {
        m_icon.setIcon(icon);
        return m_icon.isVisible();
    }
    bool SetTip(const QString& tip) override {
        m_icon.setToolTip(tip);
        return m_icon.isVisible();
    }
    bool Remove() override {
        const bool was = m_icon.isVisible();
        m_icon.hide();
        return was;
    }

private:
    QSystemTrayIcon m_icon;
};

} // namespace

std::unique_ptr<TrayIconBackend> createSystemTrayIcon() {
    return std::make_unique<SystemTrayIcon>();
}

} // namespace platform
