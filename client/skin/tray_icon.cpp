/*
 * Keeps one tray icon for an owner window and turns clicks on it into commands. Create connects
 * the backend's callbacks, which post mouse messages to the owner; the owner passes them to
 * OnTrayNotification, which loads the menu and sends WM_COMMAND back. m_present says that the icon
 * was added and not removed, m_hidden that it is off the tray for now. Icon and tip are kept so
 * that ShowIcon can add them again.
 */
#include "skin/tray_icon.h"

#include "core/log_file.h"
#include "core/qn_utility_drawing.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/menu_resource.h"

#include <QCursor>

CTrayIcon::CTrayIcon(std::unique_ptr<platform::TrayIconBackend> backend) : m_backend(std::move(backend)) {
    m_tracker = [](QMenu* popup, const QPoint& at) { return popup->exec(at); };
}

CTrayIcon::~CTrayIcon() {
    if (m_present)
        RemoveIcon();
}

int CTrayIcon::Create(QWidget* owner, uint32_t callbackMessage, const QString& tip, const QIcon& icon, int iconId) {
    if (!owner)
        return 0;
    if (!m_backend)
        m_backend = platform::createSystemTrayIcon();
    m_owner = owner;
    m_callbackMessage = callbackMessage;
    m_iconId = iconId;
    m_icon = icon;
    m_tip = tip.left(kMaxTipLength);
    if (!m_backend->IsAvailable()) {
        // Said once per icon; the client goes on without a tray.
        CLogFile().Write(
            QStringLiteral("The desktop has no notification area; the program runs without its tray icon."), 3);
        return 0;
    }
    // m_owner is a QPointer, so once the owner is destroyed the callbacks find null and post
    // nothing.
    m_backend->onMouse = [this](uint32_t mouseMessage) {
        if (m_owner)
            platform::postMessage(m_owner, m_callbackMessage, uintptr_t(m_iconId), intptr_t(mouseMessage));
    };
    m_backend->onHostReturned = [this] {
        if (m_owner)
            platform::postMessage(m_owner, platform::WM_TASKBAR_CREATED);
    };
    m_present = m_backend->Add(m_icon, m_tip);
    m_hidden = false;
    return m_present ? 1 : 0;
}

int CTrayIcon::SetTooltipText(const QString& tip) {
    if (!m_present)
        return 0;
    m_tip = tip.left(kMaxTipLength);
    if (m_hidden)
        return 1; // kept for ShowIcon
    return m_backend->SetTip(m_tip) ? 1 : 0;
}

int CTrayIcon::SetIcon(const QIcon& icon) {
    if (!m_present)
        return 0;
    m_icon = icon;
    // A hidden icon is not on the tray; the new one is stored and appears with ShowIcon.
    if (m_hidden)
        return 1;
    return m_backend->SetIcon(m_icon) ? 1 : 0;
}

int CTrayIcon::SetIconById(int resourceId) {
    return SetIcon(CQNUtility::LoadIconResource(resourceId));
}

void CTrayIcon::HideIcon() {
    if (!m_present || m_hidden)
        return;
    m_backend->Remove();
    m_hidden = true;
}

void CTrayIcon::ShowIcon() {
    if (!m_present || !m_hidden)
        return;
    m_backend->Add(m_icon, m_tip);
    m_hidden = false;
}

void CTrayIcon::RemoveIcon() {
    if (!m_present)
        return;
    // A hidden icon has already been taken out of the backend.
    if (!m_hidden)
        m_backend->Remove();
    m_present = false;
    m_hidden = false;
}

int CTrayIcon::OnTrayNotification(uintptr_t iconId, intptr_t mouseMessage) {
    if (int(iconId) != m_iconId)
        return 0;
    if (mouseMessage == intptr_t(platform::WM_RBUTTONUP)) {
        // The icon id is also the menu's resource id, so the two numbers must agree. The menu is
        // built anew for the click.
        std::unique_ptr<QMenu> menu = LoadMenuResource(int(iconId));
        QMenu* popup = FirstPopup(menu.get());
        if (!popup)
            return 0;
        if (!popup->actions().isEmpty())
            popup->setDefaultAction(popup->actions().first());
        const QPoint at = QCursor::pos();
        if (m_owner)
            m_owner->activateWindow();
        // The default tracker blocks in exec and runs an event loop in which the owner can be
        // destroyed, hence the second check of m_owner.
        QAction* chosen = m_tracker ? m_tracker(popup, at) : nullptr;
        // The chosen item's command goes to the owner, as a menu tracked for a window does.
        if (chosen && m_owner && MenuCommandId(chosen))
            platform::sendMessage(m_owner, platform::WM_COMMAND, uintptr_t(MenuCommandId(chosen)));
    } else if (mouseMessage == intptr_t(platform::WM_LBUTTONUP)) {
        std::unique_ptr<QMenu> menu = LoadMenuResource(int(iconId));
        QMenu* popup = FirstPopup(menu.get());
        if (!popup)
            return 0;
        if (m_owner) {
            m_owner->activateWindow();
            // A left click shows no menu; it runs the popup's first entry directly.
            if (!popup->actions().isEmpty())
                platform::sendMessage(m_owner, platform::WM_COMMAND,
                                      uintptr_t(MenuCommandId(popup->actions().first())));
        }
    }
    // Also reached for other mouse messages and for a menu closed without a choice.
    return 1;
}
