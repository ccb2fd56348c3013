#pragma once

// One notification-area icon. The system form sits on QSystemTrayIcon; where the desktop has
// no tray it reports itself unavailable and every call fails harmlessly. Tests use a fake.

#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Mouse messages a tray icon reports, numbered as the windows' own mouse messages.
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
// What the owner of a tray icon receives when the desktop's tray host has come back (after a
// restart of the panel): the registered message "TaskbarCreated", which holds the first number of
// the process's table of message names (registerMessageName in platform/messages.h), so no other
// registered message shares it. A constant, because receivers switch on it.
constexpr uint32_t WM_TASKBAR_CREATED = 0xC000;

class TrayIconBackend {
public:
    virtual ~TrayIconBackend() = default;

    virtual bool IsAvailable() const = 0;
    // Shows the icon with its tip; false when it could not be shown.
    virtual bool Add(const QIcon& icon, const QString& tip) = 0;
    virtual bool SetIcon(const QIcon& icon) = 0;
    virtual bool SetTip(const QString& tip) = 0;
    virtual bool Remove() = 0;

    // Called with the mouse message of a click on the icon.
    std::function<void(uint32_t mouseMessage)> onMouse;
    // Called when a tray host appears again after it had gone; the icons it showed are gone.
    std::function<void()> onHostReturned;
};

std::unique_ptr<TrayIconBackend> createSystemTrayIcon();

// The tip as the system tray is given it, so that it shows as the plain text it is: tray tips
// are rendered as rich text when they look like markup (a user name such as "<b>x</b>"), so a
// word joiner, which shows nothing, follows every '<' and '&' and no tag or entity can form.
QString PlainTrayTip(const QString& tip);

} // namespace platform
