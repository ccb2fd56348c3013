/*
 * Turns tray-icon messages, the return of the tray host and two hot keys into calls on the window
 * link and the tray icon. Registering first frees both ids, and a pressed key comes back through
 * the callback set in the constructor into OnHotKey, which picks the action by id. The shown flag
 * kept behind the link decides whether the show/hide key hides the window or brings it up.
 */
#include "mainwnd/tray_keeper.h"

#include "core/log_file.h"
#include "platform/hot_keys.h"
#include "platform/tray.h"
#include "platform/window_covered.h"
#include "core/setup_data.h"
#include "skin/tray_icon.h"

#include <QWidget>

TrayKeeper::TrayKeeper(TrayWindowLink* window, platform::HotKeys* hotKeys, platform::WindowStacking* stacking)
    : m_window(window), m_hotKeys(hotKeys), m_stacking(stacking) {
    // The callback holds a bare this, so the keys must be unregistered before the keeper goes; the
    // main window's destructor does it in that order.
    if (m_hotKeys)
        m_hotKeys->onHotKey = [this](int id) { OnHotKey(id); };
}

intptr_t TrayKeeper::OnTrayNotify(uintptr_t iconId, intptr_t mouseMessage) {
    QWidget* main = m_window->MainWindow();
    // A release of the left button hides the window only while it is visible and uncovered;
    // otherwise the message goes on to the icon's own handling.
    if (mouseMessage == intptr_t(platform::WM_LBUTTONUP) && main && main->isVisible() &&
        !platform::IsWindowCovered(main, m_stacking)) {
        m_window->HideAsMinimised();
        return 1;
    }
    CTrayIcon* tray = m_window->TrayIcon();
    return tray ? tray->OnTrayNotification(iconId, mouseMessage) : 0;
}

intptr_t TrayKeeper::OnTaskbarCreated() {
    CLogFile().Write(QStringLiteral("Explorer.exe重新启动"), 4);
    if (CTrayIcon* tray = m_window->TrayIcon()) {
        tray->HideIcon();
        tray->ShowIcon();
    }
    return 1;
}

void TrayKeeper::RegisterHotKeys(bool showHideOn, const QString& showHideKey, bool captureOn,
                                 const QString& captureKey) {
    if (!m_hotKeys)
        return;
    // Freeing the id first lets a changed letter or a cleared flag take effect; with the flag off
    // or the key empty the id stays free.
    m_hotKeys->Unregister(ID_HOTKEY_SHOW_HIDE);
    if (showHideOn && !showHideKey.isEmpty() &&
        !m_hotKeys->Register(ID_HOTKEY_SHOW_HIDE, platform::MOD_CONTROL | platform::MOD_ALT,
                             showHideKey.at(0).unicode()))
        CLogFile().Write(QStringLiteral("Hot key Ctrl+Alt+%1 is not available").arg(showHideKey.at(0)), 3);
    m_hotKeys->Unregister(ID_HOTKEY_CAPTURE);
    if (captureOn && !captureKey.isEmpty() &&
        !m_hotKeys->Register(ID_HOTKEY_CAPTURE, platform::MOD_CONTROL | platform::MOD_SHIFT,
                             captureKey.at(0).unicode()))
        CLogFile().Write(QStringLiteral("Hot key Ctrl+Shift+%1 is not available").arg(captureKey.at(0)), 3);
}

void TrayKeeper::RegisterHotKeys(const CSetupData& pages) {
    RegisterHotKeys(pages.m_hotKeyEnabled != 0, pages.m_hotKeyChar, pages.m_captureKeyEnabled != 0,
                    pages.m_captureKeyChar);
}

void TrayKeeper::UnregisterHotKeys() {
    if (!m_hotKeys)
        return;
    m_hotKeys->Unregister(ID_HOTKEY_SHOW_HIDE);
    m_hotKeys->Unregister(ID_HOTKEY_CAPTURE);
}

intptr_t TrayKeeper::OnHotKey(int id) {
    if (id == ID_HOTKEY_CAPTURE) {
        // A press while the screenshot tool is open does nothing, so captures cannot pile up.
        if (!m_window->IsCapturing())
            m_window->StartScreenCapture();
    } else if (id == ID_HOTKEY_SHOW_HIDE) {
        OnShowHideHotKey();
    }
    return 1;
}

void TrayKeeper::OnShowHideHotKey() {
    // Waiting items come before the window: a non-zero UI flag leads to the notification centre,
    // otherwise the next message is opened, and only when none was does the key toggle the window.
    if (m_window->OpenPendingFirst()) {
        if (m_window->GetUiFlag() != 0) {
            m_window->OpenNotificationCentre();
            return;
        }
        if (m_window->OpenNextPendingMessage())
            return;
    }
    if (m_window->IsShownFlagSet()) {
        if (QWidget* main = m_window->MainWindow())
            main->hide();
        m_window->SetShownFlag(false);
        m_window->HideSearchList();
    } else {
        if (m_window->SearchHasText())
            m_window->ShowSearchList();
        m_window->ShowAndActivate();
        m_window->SetShownFlag(true);
    }
    if (CTrayIcon* tray = m_window->TrayIcon())
        tray->ShowIcon();
}
