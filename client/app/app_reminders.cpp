// What the reminder pop-ups and the floating window are made with, and what follows when the
// last pop-up that kept the reminder state has gone.

#include "app/app.h"

#include "core/main_window_link.h"
#include "tools/float_wnd.h"

PopupServices CvantrelProApp::PopupContext() {
    return {m_notices.Reminders(), [this](int32_t uid) { return m_directory.GetUsers().FindByUid(uid); },
            [this] { return m_setup.m_reminderStyle; },
            [this]() -> QObject* { return m_mainWnd ? m_mainWnd->EventTarget() : nullptr; }};
}

FloatWndServices CvantrelProApp::FloatContext() {
    return {[this] { return m_setup.m_reminderStyle; },
            [this] { return QPoint(m_setup.m_floatPos.x, m_setup.m_floatPos.y); },
            [this]() -> QObject* { return m_mainWnd ? m_mainWnd->EventTarget() : nullptr; }};
}

void CvantrelProApp::OnRemindersSettled() {
    if (m_mainWnd) {
        m_mainWnd->KillPanelTimer(1);
        RefreshTrayTip();
        m_mainWnd->CallPageFunction(QStringLiteral("set_no_sms"));
    }
    if (m_clientInfo.GetUiFlag())
        m_clientInfo.SetUiFlag(0);
}
