#include "tools/float_wnd.h"

#include "directory/record_arrays.h"
#include "shell/app.h"

CFloatWnd2::CFloatWnd2(int type, CUserRecord* owner, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_type(type) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (owner)
        m_senderUid = owner->GetUid();
}

CUserRecord* CFloatWnd2::GetOwner() const {
    CvantrelProApp* app = GetApp();
    if (m_type != TypeSender || m_senderUid == 0 || !app)
        return nullptr;
    return app->GetUsers().FindByUid(m_senderUid);
}

void CFloatWnd2::SetItemCount(int n) {
    m_itemCount = n;
    if (n <= 0) {
        m_showing = false;
        m_events.clear();
        hide();
        return;
    }
    m_showing = true;
    update();
}

void CFloatWnd2::Place(int x, int y, int width, int height) {
    setGeometry(x, y, width, height);
    m_placed = true;
    m_showing = true;
    show();
}

CFloatWnd::CFloatWnd(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void CFloatWnd::SetMessageCount(int n) {
    m_count = n;
    update();
}
