/*
 * Turns the pop-ups' order of arrival into screen slots, slot 0 being the newest. Show places a
 * pop-up or marks it as waiting; Leave takes it off the list, and Arrange, run once it has slid
 * away, works on those that remain. The lists hold QPointers, so a destroyed pop-up reads as null
 * and the loops skip it.
 */
#include "tools/reminder_stack.h"

#include "tools/float_wnd.h"

#include <QGuiApplication>
#include <QScreen>

ReminderStack::ReminderStack(std::function<void()> settled) : m_settled(std::move(settled)) {}

void ReminderStack::Show(CFloatWnd2* p) {
    if (!p)
        return;
    m_popups.removeAll(nullptr);
    if (!m_popups.contains(p)) {
        m_popups.append(p);
        ++m_count;
    }
    m_closed.removeAll(p);
    // The count already includes p: the eleventh makes 11 > 10 and waits without a slot.
    if (m_count > kShown) {
        p->m_bPending = true;
        return;
    }
    p->m_bShown = true;
    p->m_bPending = false;
    Place(p);
}

// Only the bookkeeping: the pop-up slides out by itself and the others close up once it is gone.
void ReminderStack::Leave(CFloatWnd2* p) {
    if (!p)
        return;
    p->m_bShown = false;
    // A repeated call finds nothing to remove and stops, so one departure lowers the count once.
    if (m_popups.removeAll(p) == 0)
        return;
    --m_count;
    if (p->m_nType != CFloatWnd2::TypeReminders && p->m_nType != CFloatWnd2::TypeGroups && !m_closed.contains(p))
        m_closed.append(p);
}

void ReminderStack::Place(CFloatWnd2* p) {
    if (!p)
        return;
    p->m_nSlot = 0;
    p->BeginShow();
    const int n = int(m_popups.size());
    for (int i = n - 1; i >= 0; --i) {
        CFloatWnd2* other = m_popups.at(i);
        if (!other || other == p)
            continue;
        // With three pop-ups and p appended last, index 1 gets slot 1 and index 0 gets slot 2.
        other->m_nSlot = n - 1 - i;
        other->BeginResize();
    }
}

void ReminderStack::Arrange(CFloatWnd2* p) {
    if (!p)
        return;
    // A pop-up that was still waiting held no place, so the others stay put.
    if (!p->m_bPending) {
        const int n = int(m_popups.size());
        if (n >= kShown) {
            // The tenth was waiting: it slides in from just above the screen's top edge.
            CFloatWnd2* tenth = m_popups.at(kShown - 1);
            if (tenth) {
                tenth->m_nSlot = 0;
                tenth->m_bShown = true;
                tenth->m_bPending = false;
                const QScreen* screen = QGuiApplication::primaryScreen();
                const int screenWidth = screen ? screen->geometry().width() : 1024;
                tenth->setGeometry(screenWidth - CFloatWnd2::kWidth, -m_height, CFloatWnd2::kWidth, m_height);
                tenth->BeginShow();
            }
            for (int i = 0; i < kShown - 1; ++i) {
                if (CFloatWnd2* q = m_popups.at(i)) {
                    // With 11 left, index 9 has just taken slot 0, indexes 8 down to 0 get slots 1
                    // to 9, and index 10 keeps waiting.
                    q->m_nSlot = kShown - 1 - i;
                    q->m_bPending = false;
                    q->Relayout();
                }
            }
        } else {
            for (int i = n - 1; i >= 0; --i) {
                if (CFloatWnd2* q = m_popups.at(i)) {
                    q->m_nSlot = n - 1 - i;
                    q->m_bPending = false;
                    q->Relayout();
                }
            }
        }
    }
    // Kinds 101, 106, 107 and 108 do not keep the tray and the panel in their reminder state.
    for (const QPointer<CFloatWnd2>& q : std::as_const(m_popups)) {
        // A waiting pop-up holds the callback back as well; an empty list does not.
        if (q && q->m_nType != CFloatWnd2::TypeSummary && q->m_nType != CFloatWnd2::TypeReminders &&
            q->m_nType != CFloatWnd2::TypeSender && q->m_nType != CFloatWnd2::TypeGroups)
            return;
    }
    if (m_settled)
        m_settled();
}

void ReminderStack::Clear() {
    // Drops only the pointers: the pop-ups are not closed here, and the height and callback stay.
    m_popups.clear();
    m_count = 0;
    m_closed.clear();
}
