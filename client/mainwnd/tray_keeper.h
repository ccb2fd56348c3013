#pragma once

// How the main window lives in the notification area: a tray click hides it unless something
// covers it, a returning tray host gets the icon back, and two program-wide hot keys show or hide
// it and start a screen capture.

#include <QString>
#include <cstdint>

class CSetupData;
class CTrayIcon;
class QWidget;

namespace platform {
class HotKeys;
class WindowStacking;
} // namespace platform

// Hot-key ids: show or hide the main window, and screen capture.
inline constexpr int ID_HOTKEY_SHOW_HIDE = 32773;
inline constexpr int ID_HOTKEY_CAPTURE = 13640;

// What the tray and the hot keys need of the main window and the application.
class TrayWindowLink {
public:
    virtual ~TrayWindowLink() = default;
    virtual QWidget* MainWindow() = 0;
    virtual CTrayIcon* TrayIcon() = 0;
    // Hides the main window as its minimise button does.
    virtual void HideAsMinimised() = 0;

    // The settings' open-pending-first flag, the client's UI flag, and what they lead to.
    virtual bool OpenPendingFirst() const = 0;
    virtual int GetUiFlag() const = 0;
    virtual void OpenNotificationCentre() = 0;
    // True when a waiting message was opened.
    virtual bool OpenNextPendingMessage() = 0;

    // The host dialog's shown flag and the search box's drop-down list.
    virtual bool IsShownFlagSet() const = 0;
    virtual void SetShownFlag(bool shown) = 0;
    virtual void HideSearchList() = 0;
    virtual bool SearchHasText() const = 0;
    virtual void ShowSearchList() = 0;
    // Shows the main window normally and brings it to the foreground.
    virtual void ShowAndActivate() = 0;

    // The screenshot tool's flag, set while its window is open, and starting it.
    virtual bool IsCapturing() const = 0;
    virtual void StartScreenCapture() = 0;
};

class TrayKeeper {
public:
    // hotKeys and stacking may be null (no hot keys; nothing counts as covering the window).
    TrayKeeper(TrayWindowLink* window, platform::HotKeys* hotKeys, platform::WindowStacking* stacking);

    // WM_TRAY_NOTIFY.
    intptr_t OnTrayNotify(uintptr_t iconId, intptr_t mouseMessage);
    // The tray host came back: the icon is added again. Returns 1.
    intptr_t OnTaskbarCreated();

    // Ctrl+Alt+key1 and Ctrl+Shift+key2 (their first characters), each when its flag is set;
    // a registration another program prevents is logged and otherwise ignored.
    void RegisterHotKeys(bool showHideOn, const QString& showHideKey, bool captureOn, const QString& captureKey);
    // The same from the settings' page copy: the two enable flags and the two key letters.
    void RegisterHotKeys(const CSetupData& pages);
    void UnregisterHotKeys();
    // WM_HOTKEY; returns 1.
    intptr_t OnHotKey(int id);
    void OnShowHideHotKey();

private:
    TrayWindowLink* m_window;
    platform::HotKeys* m_hotKeys;
    platform::WindowStacking* m_stacking;
};
#include "core/view_messages.h"
