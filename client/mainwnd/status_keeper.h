#pragma once

// The user's own online status as the main window keeps it: 0 online, 1 busy, 2 away. It is shown
// on the status button and the name line, told to the OA page, stored in the user's database as
// the status to come back to, and switched to away by itself after the configured idle minutes.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class CppSQLite3DB;
class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace platform {
class IdleTime;
}

// Status commands and the commands that open the status menu.
inline constexpr int ID_STATUS_ONLINE = 32820;
inline constexpr int ID_STATUS_BUSY = 32821;
inline constexpr int ID_STATUS_AWAY = 32822;
inline constexpr int ID_STATUS_BUTTON = 11700;
inline constexpr int ID_STATUS_MENU = 11600;
inline constexpr int IDR_STATUS_MENU = 434;
// Pictures: the menu items' bitmaps (online, busy, away) and the status button's first picture.
inline constexpr int IDB_STATUS_ONLINE = 435;
inline constexpr int IDP_STATUS_BUTTON = 467;

// What the status needs of the main window.
class StatusWindowLink {
public:
    virtual ~StatusWindowLink() = default;
    // The status button shows this PNG in all four of its states and is repainted.
    virtual void SetStatusButtonImage(int pngId) = 0;
    virtual void SetStatusButtonTip(const QString& tip) = 0;
    virtual void RepaintNameLine() = 0;
    // The main web panel's page function "on_status" with the status as decimal text.
    virtual void CallPageOnStatus(const QString& status) = 0;
};

class StatusKeeper {
public:
    static constexpr int kOnline = 0;
    static constexpr int kBusy = 1;
    static constexpr int kAway = 2;

    // storedStatus is the application's copy of the database's USER_STATUS (-1 none); db may be
    // null or closed (nothing is stored then); idle may be null or unavailable (no auto-away).
    StatusKeeper(StatusWindowLink* window, int& storedStatus, CppSQLite3DB* db, platform::IdleTime* idle);

    void SetStatus(int s);
    // WM_RESTORE_STATUS: applies the stored status. Returns 0.
    int OnRestoreStatus();
    // Run at the start of every timer tick of the main window.
    void CheckIdle();
    void NotifyStatusChanged();
    // Commands 32820-32822; false for other commands.
    bool OnCommand(int commandId);

    // The status menu (menu 434's first popup, items with bitmaps 435-437), tracked below the
    // status button; the chosen status is applied.
    using MenuTracker = std::function<QAction*(QMenu* popup, const QPoint& at)>;
    void ShowStatusMenu(QWidget* statusButton, const MenuTracker& tracker);
    // Registers menu 434 with its three status items.
    static void RegisterStatusMenu();

    int GetStatus() const { return m_status; }
    int GetStatusToRestore() const { return m_statusToRestore; }
    // The name line's mark: "[在线]", "[忙碌]" or "[离开]".
    static QString StatusMark(int s);

    // The settings' away-after minutes, read at every check; a value below 1 counts as 1.
    void SetAwayMinutes(std::function<int()> minutes) { m_awayMinutes = std::move(minutes); }
    void SetDatabase(CppSQLite3DB* db) { m_db = db; }

private:
    // Every write of USER_STATUS goes through here, so the application's copy always matches
    // the database and a later SetStatus compares against what is really stored.
    void storeStatus(int value);

    StatusWindowLink* m_window;
    int& m_storedStatus;
    CppSQLite3DB* m_db;
    platform::IdleTime* m_idle;
    std::function<int()> m_awayMinutes = [] { return 10; };
    int m_status = kOnline;
    int m_statusToRestore = -1;
};
#include "core/view_messages.h"
