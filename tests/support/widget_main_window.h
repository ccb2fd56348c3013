#pragma once

// A main window that is only a widget: boxes open over it and messages reach it; the rest of
// what the session asks of a main window does nothing.

#include "core/main_window_link.h"

#include <QWidget>

class WidgetMainWindow : public MainWindowLink {
public:
    QObject* EventTarget() override { return &window; }
    void ShowLoginPending() override {}
    void SetLoggingIn(int) override {}
    void OnSwitchUser() override {}
    void ShowVersionNotice() override {}
    CTrayIcon* TrayIcon() override { return nullptr; }
    QWidget window;
};
