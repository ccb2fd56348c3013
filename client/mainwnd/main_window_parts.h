#pragma once

// What the main window is made with besides the application: the desktop's parts it starts with
// (tray, hot keys, idle time, window stacking), the hidden session window and the main panel's
// page. The program's are the real ones (`Program()`); a test gives fakes for the window it
// makes, so no window finds its parts in a slot shared by every window of the process.

#include "portal/vantrel.h"

#include <QString>
#include <functional>
#include <memory>

class CMessage;
class CvantrelProApp;
class QWidget;
namespace platform {
class HotKeys;
class IdleTime;
class TrayIconBackend;
class WindowStacking;
} // namespace platform

struct MainWindowParts {
    // Each may make null: the window then runs without that part, as on a desktop without it.
    std::function<std::unique_ptr<platform::TrayIconBackend>()> tray;
    std::function<std::unique_ptr<platform::HotKeys>()> hotKeys;
    std::function<std::unique_ptr<platform::IdleTime>()> idleTime;
    std::function<std::unique_ptr<platform::WindowStacking>()> stacking;
    // Makes the hidden session window; empty for a window that runs without a session (tests).
    std::function<CMessage*(CvantrelProApp& app, QWidget* parent)> session;
    // Makes the main panel the portal's host carries.
    CVantrel::PanelFactory panel;
    // The update check against the OA server for the running version: -1 failed, 0 nothing
    // newer, 1 the updater was started. Empty: every check fails.
    std::function<int(const QString& oaServer, double version)> updateCheck;

    // The platform's parts, the application's session and the OA page.
    static MainWindowParts Program();
};
