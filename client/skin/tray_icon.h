#pragma once

// The program's notification-area icon for an owner window: add, hide and show again with
// the same icon and tip, change icon and tip, remove, and turn clicks into the owner's tray
// menu (right click) or its first command (left click).

#include "platform/tray.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class CTrayIcon {
public:
    // Tips longer than this are cut: the tray record holds 128 characters with the terminator.
    static constexpr int kMaxTipLength = 127;

    explicit CTrayIcon(std::unique_ptr<platform::TrayIconBackend> backend = nullptr);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Clicks reach the owner as the message callbackMessage with wParam = icon id and lParam =
    // the mouse message; the owner hands both to OnTrayNotification. A returning tray host
    // reaches it as platform::WM_TASKBAR_CREATED.
    int Create(QWidget* owner, uint32_t callbackMessage, const QString& tip, const QIcon& icon, int iconId);
    int SetTooltipText(const QString& tip);
    int SetIcon(const QIcon& icon);
    int SetIconById(int resourceId);
    void HideIcon();
    void ShowIcon();
    void RemoveIcon();
    virtual int OnTrayNotification(uintptr_t iconId, intptr_t mouseMessage);

    bool IsPresent() const { return m_present; }
    // Whether the desktop has a tray to show the icon in.
    bool IsAvailable() const { return m_backend && m_backend->IsAvailable(); }
    bool IsHidden() const { return m_hidden; }
    QString Tip() const { return m_tip; }
    int IconId() const { return m_iconId; }

    // How a popup is tracked; returns the chosen item or null. Tests replace it.
    using PopupTracker = std::function<QAction*(QMenu* popup, const QPoint& at)>;
    void SetPopupTracker(PopupTracker tracker) { m_tracker = std::move(tracker); }

private:
    std::unique_ptr<platform::TrayIconBackend> m_backend;
    QPointer<QWidget> m_owner;
    uint32_t m_callbackMessage = 0;
    int m_iconId = 0;
    QIcon m_icon;
    QString m_tip;
    bool m_present = false;
    bool m_hidden = false;
    PopupTracker m_tracker;
};
