// The stack of reminder pop-ups at the top right of the screen: the newest at the top, at most
// ten on screen, the rest waiting until a place is free.

#include "app/app.h"

#include "core/main_window_link.h"
#include "tools/float_wnd.h"

#include <QGuiApplication>
#include <QScreen>

void CvantrelProApp::ShowReminderPopup(CFloatWnd2* p) {
    if (!p)
        return;
    m_reminderStack.removeAll(nullptr);
    if (!m_reminderStack.contains(p)) {
        m_reminderStack.append(p);
        ++m_reminderCount;
    }
    m_closedReminders.removeAll(p);
    if (m_reminderCount > kShownReminders) {
        p->m_bPending = true;
        return;
    }
    p->m_bShown = true;
    p->m_bPending = false;
    PlaceReminderPopup(p);
}

// Only the bookkeeping: the pop-up slides out by itself and the others close up once it is gone.
void CvantrelProApp::LeaveReminderStack(CFloatWnd2* p) {
    if (!p)
        return;
    p->m_bShown = false;
    if (m_reminderStack.removeAll(p) == 0)
        return;
    --m_reminderCount;
    if (p->m_nType != CFloatWnd2::TypeReminders && p->m_nType != CFloatWnd2::TypeGroups &&
        !m_closedReminders.contains(p))
        m_closedReminders.append(p);
}

void CvantrelProApp::PlaceReminderPopup(CFloatWnd2* p) {
    if (!p)
        return;
    p->m_nSlot = 0;
    p->BeginShow();
    const int n = int(m_reminderStack.size());
    for (int i = n - 1; i >= 0; --i) {
        CFloatWnd2* other = m_reminderStack.at(i);
        if (!other || other == p)
            continue;
        other->m_nSlot = n - 1 - i;
        other->BeginResize();
    }
}

void CvantrelProApp::ArrangeReminderPopups(CFloatWnd2* p) {
    if (!p)
        return;
    if (!p->m_bPending) {
        const int n = int(m_reminderStack.size());
        if (n >= kShownReminders) {
            // The tenth was waiting: it slides in from just above the screen's top edge.
            CFloatWnd2* tenth = m_reminderStack.at(kShownReminders - 1);
            if (tenth) {
                tenth->m_nSlot = 0;
                tenth->m_bShown = true;
                tenth->m_bPending = false;
                const QScreen* screen = QGuiApplication::primaryScreen();
                const int screenWidth = screen ? screen->geometry().width() : 1024;
                tenth->setGeometry(screenWidth - CFloatWnd2::kWidth, -m_reminderHeight, CFloatWnd2::kWidth,
                                   m_reminderHeight);
                tenth->BeginShow();
            }
            for (int i = 0; i < kShownReminders - 1; ++i) {
                if (CFloatWnd2* q = m_reminderStack.at(i)) {
                    q->m_nSlot = kShownReminders - 1 - i;
                    q->m_bPending = false;
                    q->Relayout();
                }
            }
        } else {
            for (int i = n - 1; i >= 0; --i) {
                if (CFloatWnd2* q = m_reminderStack.at(i)) {
                    q->m_nSlot = n - 1 - i;
                    q->m_bPending = false;
                    q->Relayout();
                }
            }
        }
    }
    // Kinds 101, 106, 107 and 108 do not keep the tray and the panel in their reminder state.
    for (const QPointer<CFloatWnd2>& q : std::as_const(m_reminderStack)) {
        if (q && q->m_nType != CFloatWnd2::TypeSummary && q->m_nType != CFloatWnd2::TypeReminders &&
            q->m_nType != CFloatWnd2::TypeSender && q->m_nType != CFloatWnd2::TypeGroups)
            return;
    }
    if (m_mainWnd) {
        m_mainWnd->KillPanelTimer(1);
        RefreshTrayTip();
        m_mainWnd->CallPageFunction(QStringLiteral("set_no_sms"));
    }
    if (m_clientInfo.GetUiFlag())
        m_clientInfo.SetUiFlag(0);
}
