#include "tools/float_wnd.h"

CFloatWnd2::CFloatWnd2(int type, CUserRecord* owner, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_type(type), m_owner(owner) {
    setAttribute(Qt::WA_ShowWithoutActivating);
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
