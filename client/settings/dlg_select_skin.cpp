/*
 * Shows a borderless pop-up that hosts the skin page and passes on the choice made there. The
 * constructor loads the pictures and builds the view; OnInitDialog centres the window and sets up
 * its tooltip. A choice in the page comes back through OnSkinChosen to SetSelectedSkin, which
 * keeps the number and posts a message to the main window. The mouse handlers share the hover,
 * close and drag flags. The close button and a lost focus only hide the window, so the number can
 * still be read afterwards.
 */
#include "settings/dlg_select_skin.h"

#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/messages.h"
#include "platform/ui.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

// The tooltip's one tool covers the whole window.
constexpr int kTool = 1;

} // namespace

CDlgSelectSkin::CDlgSelectSkin(QObject* mainWindow, ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_mainWindow(mainWindow) {
    // A tool window of its own, never a panel inside the window that opens it.
    setParent(parent, Qt::Tool | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("CDlgSelectSkin"));
    setProperty("selectedSkin", 0);
    setMouseTracking(true);
    LoadPngResource(kBackgroundId, QStringLiteral("PNG"), m_back);
    LoadPngResource(kCloseId, QStringLiteral("PNG"), m_close);
    LoadPngResource(kCloseHoverId, QStringLiteral("PNG"), m_closeHoverImage);
    // The size has to be set before ViewRect is used: at 380 x 339 the page gets 312 x 236 pixels
    // at (38, 63).
    resize(m_back.isNull() ? QSize(380, 339) : m_back.size());
    // The view takes the place of the template's static control, as every page of a dialog does.
    auto* place = new QLabel(this);
    place->setGeometry(ViewRect());
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CHtmlSelectSkin(std::move(views), this, this);
    m_view->CreateFromStatic(kViewPlaceId, this);
    m_hostedChild = m_view;
}

// The view is a child widget, deleted only in the QWidget base destructor, when this class's own
// part is already gone.
CDlgSelectSkin::~CDlgSelectSkin() {
    // The view's focus watch must not reach a half-destroyed pop-up.
    if (m_view)
        m_view->SetChooser(nullptr);
}

bool CDlgSelectSkin::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    FitHostedChild();
    // Centred on the screen's work area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        move(work.x() + (work.width() - width()) / 2, work.y() + (work.height() - height()) / 2);
    }
    m_tooltip.AddTool(this, QString(), rect(), kTool);
    m_tooltip.Activate(true);
    return true;
}

void CDlgSelectSkin::SetSelectedSkin(int skin) {
    // Number and property are both set before the message is posted, so its receiver finds the new
    // value. Zero or less is kept but not announced.
    m_skin = skin;
    // The main window reads the choice back from the pop-up by this property.
    setProperty("selectedSkin", skin);
    if (skin <= 0)
        return;
    // The class has two bases, so the cast fixes which address travels: the receiver must turn
    // lParam back into a QObject* first.
    if (m_mainWindow)
        platform::postMessage(m_mainWindow, WM_APP_EVENT, NOTIFY_SKIN_CHOSEN,
                              reinterpret_cast<intptr_t>(static_cast<QObject*>(this)));
}

void CDlgSelectSkin::OnViewFocusLost() {
    hide();
}

QRect CDlgSelectSkin::CloseRect() const {
    // Two pixels larger on each side than the picture: in a 380 wide window it starts at (338,
    // 18), the picture at (340, 20).
    return QRect(width() - 42, 18, m_close.width() + 4, m_close.height() + 4);
}

void CDlgSelectSkin::FitHostedChild() {
    if (m_view && m_view->geometry() != ViewRect())
        m_view->setGeometry(ViewRect());
}

void CDlgSelectSkin::OnDrawForeground(QPainter* painter) {
    painter->drawImage(QPoint(0, 0), m_back);
    const QImage& close = m_closeHover ? m_closeHoverImage : m_close;
    painter->drawImage(QPoint(m_back.width() - 40, 20), close);
}

bool CDlgSelectSkin::BuildWindowRegion(QRegion* region) {
    // The picture's outline: inset by 11 pixels, each corner cut in three small steps.
    const QRect r = rect().adjusted(11, 11, -11, -11);
    QRegion shape(r);
    constexpr int c = 3;
    for (int i = 0; i < c; ++i) {
        // The cuts are 3, 2 and 1 pixels from the outer row inwards. QRect::right() is the last
        // column inside, hence the + 1: with right() at 368, a cut of 3 takes columns 366 to 368.
        const int cut = c - i;
        shape -= QRect(r.left(), r.top() + i, cut, 1);
        shape -= QRect(r.right() - cut + 1, r.top() + i, cut, 1);
        shape -= QRect(r.left(), r.bottom() - i, cut, 1);
        shape -= QRect(r.right() - cut + 1, r.bottom() - i, cut, 1);
    }
    *region = shape;
    return true;
}

void CDlgSelectSkin::SetCloseHover(bool hover) {
    // Each mouse move comes through here, so cursor, tip and repaint are touched only on a real
    // change.
    if (hover == m_closeHover)
        return;
    m_closeHover = hover;
    if (hover)
        setCursor(CQNUtility::LoadCursorResource(151));
    else
        unsetCursor();
    const QString tip = CQNUtility::GetLangString(QStringLiteral("关闭窗口"), QStringLiteral("关闭窗口"));
    m_tooltip.UpdateTipText(hover ? tip : QString(), this, kTool);
    update(CloseRect());
}

void CDlgSelectSkin::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        if (CloseRect().contains(at)) {
            m_closeDown = true;
        } else {
            // Anywhere but the close button the window is its own caption.
            m_dragging = true;
            // Pressed at (500, 300) with the window at (400, 250), the offset is (100, 50); a move
            // to (510, 305) then puts the window at (410, 255).
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
    }
    CCustChildDialog::mousePressEvent(event);
}

void CDlgSelectSkin::mouseMoveEvent(QMouseEvent* event) {
    SetCloseHover(CloseRect().contains(event->position().toPoint()));
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    CCustChildDialog::mouseMoveEvent(event);
}

void CDlgSelectSkin::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        // Press and release must both fall on the button; sliding off it before letting go cancels
        // the close.
        if (CloseRect().contains(event->position().toPoint()) && m_closeDown) {
            m_closeDown = false;
            hide();
        }
        m_closeDown = false;
    }
    CCustChildDialog::mouseReleaseEvent(event);
}

void CDlgSelectSkin::leaveEvent(QEvent* event) {
    SetCloseHover(false);
    CCustChildDialog::leaveEvent(event);
}
