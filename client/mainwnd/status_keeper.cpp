#include "mainwnd/status_keeper.h"

#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/idle_time.h"
#include "skin/menu_resource.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <algorithm>

StatusKeeper::StatusKeeper(StatusWindowLink* window, int& storedStatus, CppSQLite3DB* db, platform::IdleTime* idle)
    : m_window(window), m_storedStatus(storedStatus), m_db(db), m_idle(idle) {}

QString StatusKeeper::StatusMark(int s) {
    switch (s) {
    case kBusy:
        return QStringLiteral("[忙碌]");
    case kAway:
        return QStringLiteral("[离开]");
    default:
        return QStringLiteral("[在线]");
    }
}

void StatusKeeper::storeStatus(int value) {
    CQNSQLite::SetUserStatus(value, m_db);
    m_storedStatus = value;
}

void StatusKeeper::SetStatus(int s) {
    if (m_status == s)
        return;
    m_status = s;
    m_window->SetStatusButtonImage(IDP_STATUS_BUTTON + s);
    NotifyStatusChanged();
    QString tip;
    if (s == kOnline)
        tip = CQNUtility::GetLangString(QStringLiteral("MAIN_BTN_STATUS_TIP"), QStringLiteral("Not found"));
    else if (s == kBusy)
        tip = CQNUtility::GetLangString(QStringLiteral("MAIN_BTN_STATUS_TIP1"), QStringLiteral("Not found"));
    else
        tip = CQNUtility::GetLangString(QStringLiteral("MAIN_BTN_STATUS_TIP2"), QStringLiteral("Not found"));
    m_window->SetStatusButtonTip(tip);
    if (s == kOnline || s == kBusy)
        m_statusToRestore = -1;
    if (m_storedStatus != m_statusToRestore)
        storeStatus(m_statusToRestore);
}

int StatusKeeper::OnRestoreStatus() {
    if (m_storedStatus >= kOnline && m_storedStatus <= kAway)
        SetStatus(m_storedStatus);
    return 0;
}

void StatusKeeper::CheckIdle() {
    if (!m_idle || !m_idle->IsAvailable())
        return;
    const std::optional<uint64_t> idleMs = m_idle->IdleMilliseconds();
    if (!idleMs)
        return;
    const double idle = double(*idleMs);
    const double threshold = std::max(1, m_awayMinutes ? m_awayMinutes() : 10) * 60 * 1000.0;
    if (idle >= threshold) {
        if (m_status != kAway) {
            const int old = m_status;
            SetStatus(kAway);
            m_statusToRestore = old;
            // The database now holds the status to come back to, and so does the application's
            // copy: were it left behind, the return from away would compare against a stale value
            // and leave this in the database for the next login.
            storeStatus(old);
        }
    } else if (m_statusToRestore == kOnline) {
        SetStatus(kOnline);
    } else if (m_statusToRestore == kBusy) {
        SetStatus(kBusy);
    }
}

void StatusKeeper::NotifyStatusChanged() {
    m_window->RepaintNameLine();
    m_window->CallPageOnStatus(QString::number(m_status));
}

bool StatusKeeper::OnCommand(int commandId) {
    if (commandId < ID_STATUS_ONLINE || commandId > ID_STATUS_AWAY)
        return false;
    SetStatus(commandId - ID_STATUS_ONLINE);
    return true;
}

void StatusKeeper::RegisterStatusMenu() {
    RegisterMenuResource(IDR_STATUS_MENU, [] {
        auto menu = std::make_unique<QMenu>();
        QMenu* popup = menu->addMenu(QStringLiteral("status"));
        AddMenuCommand(popup, ID_STATUS_ONLINE, QStringLiteral("在线"));
        AddMenuCommand(popup, ID_STATUS_BUSY, QStringLiteral("忙碌"));
        AddMenuCommand(popup, ID_STATUS_AWAY, QStringLiteral("离开"));
        return menu;
    });
}

void StatusKeeper::ShowStatusMenu(QWidget* statusButton, const MenuTracker& tracker) {
    std::unique_ptr<QMenu> menu = LoadMenuResource(IDR_STATUS_MENU);
    QMenu* popup = FirstPopup(menu.get());
    if (!popup || !statusButton || !tracker)
        return;
    for (QAction* item : popup->actions()) {
        const int id = MenuCommandId(item);
        QImage bitmap;
        if (id >= ID_STATUS_ONLINE && id <= ID_STATUS_AWAY &&
            CQNUtility::LoadImageResource(IDB_STATUS_ONLINE + id - ID_STATUS_ONLINE, QStringLiteral("BMP"), bitmap))
            item->setIcon(QIcon(QPixmap::fromImage(bitmap)));
    }
    const QRect button(statusButton->mapToGlobal(QPoint(0, 0)), statusButton->size());
    QAction* chosen = tracker(popup, QPoint(button.left() + 1, button.bottom() + 1));
    if (chosen)
        OnCommand(MenuCommandId(chosen));
}
