#include "tools/float_wnd.h"

#include "directory/record_arrays.h"
#include "shell/app.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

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

QRect CFloatWnd2::SlotRect(int height) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->geometry().width() : 1024;
    return QRect(screenWidth - kWidth, m_slot * height, kWidth, height);
}

namespace {
int reminderHeight() {
    const CvantrelProApp* app = GetApp();
    return app && app->m_reminderHeight > 0 ? app->m_reminderHeight : 39;
}
} // namespace

void CFloatWnd2::MoveToSlot() {
    const QRect target = SlotRect(reminderHeight());
    if (!m_slide) {
        m_slide = new QPropertyAnimation(this, "geometry", this);
        m_slide->setDuration(m_slideMs);
    }
    m_slide->stop();
    if (!isVisible() || m_slideMs <= 0) {
        setGeometry(target);
        return;
    }
    m_slide->setStartValue(geometry());
    m_slide->setEndValue(target);
    m_slide->start();
}

void CFloatWnd2::BeginShow() {
    // A pop-up never placed comes in from just above the screen.
    if (!m_placed)
        setGeometry(SlotRect(reminderHeight()).translated(0, -(m_slot + 1) * reminderHeight()));
    m_placed = true;
    m_showing = true;
    show();
    MoveToSlot();
}

void CFloatWnd2::BeginResize() {
    MoveToSlot();
}

void CFloatWnd2::Relayout() {
    MoveToSlot();
}

CFloatWnd::CFloatWnd(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void CFloatWnd::SetMessageCount(int n) {
    m_count = n;
    update();
}
