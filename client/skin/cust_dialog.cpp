/*
 * Draws and runs a frameless window whose caption buttons, sizing, maximising and screen-edge
 * docking are handled here. The first show runs OnInitDialog; afterwards painting and hit testing
 * both place the three caption buttons through CaptionButtonX. A left press goes to a button, to a
 * timer whose id 1 to 9 is the zone under the pointer and whose ticks run resizeStep, or to the
 * system's window move. Docking shares that timer handler: CheckScreenEdgeDock sets m_dockSide,
 * OnNcHitTest starts timers 201 and 202, and SlideIn and SlideOut move the window until
 * m_slideFinished is set.
 */
#include "skin/cust_dialog.h"

#include "core/qn_utility_drawing.h"
#include "platform/screen_area.h"
#include "platform/ui.h"
#include "skin/pre_translate.h"
#include "skin/theme_images.h"

#include <QChildEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariant>
#include <QWindow>

namespace {

constexpr int kCloseWidth = 42;
constexpr int kButtonWidth = 29;
constexpr int kButtonHeight = 20;

} // namespace

CCustDialog::CCustDialog(int templateId, QWidget* parent)
    : platform::MessageReceiver<QDialog>(parent), m_timers([this](int id) { OnTimer(id); }, this),
      m_templateId(templateId) {
    m_icon = CQNUtility::LoadIconResource(5);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // Without tracking, moves arrive only while a mouse button is held, and the sizing cursors
    // would not follow the free pointer.
    setMouseTracking(true);
    // Hover moves come from the whole window, its controls included, and a hover leave when the
    // pointer leaves it: the drawn buttons end their hover on these rather than by asking the
    // display where the pointer is, which would wake the program a hundred times a second for as
    // long as the pointer rests on one.
    setAttribute(Qt::WA_Hover, true);
    // Painting covers every pixel; no erase in between, so nothing flickers.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
}

CCustDialog::~CCustDialog() {
    m_closeButton.Release();
    m_maxButton.Release();
    m_minButton.Release();
}

int CCustDialog::LoadPngResource(int id, const QString& type, QImage& image) {
    return CQNUtility::LoadImageResource(id, type, image);
}

void CCustDialog::LoadBitmap(QImage& bitmap, int resourceId) {
    QImage loaded;
    if (CQNUtility::LoadImageResource(resourceId, QStringLiteral("BMP"), loaded))
        bitmap = loaded;
}

void CCustDialog::GetBitmapSize(const QImage& bitmap, QSize& size) {
    if (!bitmap.isNull())
        size = bitmap.size();
}

void CCustDialog::TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect) {
    // A null image has width and height 0, which would keep the loops below from ever advancing.
    // Otherwise a 100x40 tile over a 250x100 area is drawn at y 0, 40 and 80 and x 0, 100 and 200,
    // nine times.
    if (bitmap.isNull())
        return;
    // Whole tiles from the top-left corner; the last row and column may pass the edges.
    for (int y = rect.top(); y < rect.top() + rect.height(); y += bitmap.height())
        for (int x = rect.left(); x < rect.left() + rect.width(); x += bitmap.width())
            painter.drawImage(QPoint(x, y), bitmap);
}

void CCustDialog::SetItemTextRedraw(int controlId, const QString& text) {
    QWidget* control = platform::DlgItem(this, controlId);
    if (!control)
        return;
    // Works through Qt's property system, so no control class is named here; a control without a
    // text property merely gets a dynamic one and shows no change. The update covers the dialog's
    // own area behind the control.
    control->setProperty("text", text);
    update(QRect(control->mapTo(this, QPoint(0, 0)), control->size()));
}

void CCustDialog::PaintThemeBehind(QWidget* button, QPainter& painter) {
    if (!button)
        return;
    const QRect r(button->mapTo(this, QPoint(0, 0)), button->size());
    ThemeState::Instance().PaintBackgroundPart(painter, r);
}

// --- hooks ------------------------------------------------------------------------------

void CCustDialog::DrawFrame(QPainter* painter) {
    CQNUtility::SetRoundedWindowRegion(this, true, true, true, true);
    if (painter)
        CQNUtility::DrawGlowFrame(*painter, QRect(0, 0, width() - 1, height() - 1), CQNUtility::FromColorRef(0x404040),
                                  100, false, 2);
}

void CCustDialog::DoClose() {
    // The dialog's cancel: a modal run ends with IDCANCEL, as the Cancel button's does.
    done(IDCANCEL);
    hide();
}

void CCustDialog::DoMinimize() {
    showMinimized();
}

void CCustDialog::Redraw() {
    update();
}

void CCustDialog::LayoutContent() {
    if (!m_hostedView)
        return;
    // Beyond the margins the view leaves 6 pixels at each side and 22 at the bottom. With zero
    // margins a 400x300 window gives it x 6, y 0, 388 wide and 278 high.
    const int l = m_marginLeft + 6, t = m_marginTop;
    const int r = width() - m_marginRight - 6, b = height() - m_marginBottom - 22;
    m_hostedView->setGeometry(l, t, r - l, b - t);
}

void CCustDialog::CenterOnScreen() {
    const QSize s = screenSize();
    move((s.width() - width()) / 2, (s.height() - height()) / 2);
}

void CCustDialog::ToggleMaximize() {
    // The maximise button and ID_CUST_MAXRESTORE call toggleMaximised directly and so work without
    // m_resizable; this entry does not.
    if (m_resizable)
        toggleMaximised();
}

// --- start ------------------------------------------------------------------------------

void CCustDialog::setVisible(bool visible) {
    if (visible && !m_initialised)
        OnInitDialog();
    platform::MessageReceiver<QDialog>::setVisible(visible);
}

bool CCustDialog::OnInitDialog() {
    m_tooltip.Create(this);
    setWindowIcon(m_icon);
    m_closeButton.LoadImages(459, 525, 524);
    m_maxButton.LoadImages(460, 521, 521);
    m_minButton.LoadImages(457, 523, 523);
    m_closeButton.SetOwnerWindow(this);
    m_maxButton.SetOwnerWindow(this);
    m_minButton.SetOwnerWindow(this);
    // A dialog laid out smaller than m_minTrackSize keeps its own size as the minimum in that
    // direction: with 300x200 as the track size, a 250x400 dialog gets 250x200.
    setMinimumSize(m_minTrackSize.boundedTo(size()));
    if (m_taskbarButton) {
        // A window of its own shows in the taskbar; a dialog of an owner does not.
        Qt::WindowFlags flags = windowFlags();
        // Qt::Dialog contains the Qt::Window bit, so adding Qt::Window alone would leave the type
        // a dialog; the old type bits go first. setWindowFlags also hides a visible window, so
        // this has to come before the base class shows it.
        flags &= ~Qt::WindowType_Mask;
        setWindowFlags(flags | Qt::Window);
    }
    if (m_centerOnInit) {
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect area = owner && owner->isVisible() ? owner->geometry()
                           : screen()                  ? screen()->availableGeometry()
                                                       : QRect(QPoint(0, 0), screenSize());
        // Centred on a window near the screen's edge, a larger dialog would hang off the screen.
        const QRect centred(area.center() - QPoint(width() / 2, height() / 2), size());
        move(platform::KeepInside(centred, platform::AvailableArea(this, centred)).topLeft());
    }
    setWindowTitle(m_title);
    m_initialised = 1;
    watchChildren(this);
    if (m_tooltip.IsWindow()) {
        // Tool ids are the caption index plus one: 1 close, 2 maximise, 3 minimise. OnPaint and
        // the release handler address the tools by these ids. In a window 500 wide with all three
        // shown, x runs 458, 429, 400.
        const int r = width();
        int x = r;
        if (m_showCloseButton) {
            x -= kCloseWidth;
            m_tooltip.AddTool(this, QStringLiteral("关闭"), QRect(x, 0, kCloseWidth, kButtonHeight), 1);
        }
        if (m_showMaxButton) {
            x -= kButtonWidth;
            m_tooltip.AddTool(this, m_maximised ? QStringLiteral("向下还原") : QStringLiteral("最大化"),
                              QRect(x, 0, kButtonWidth, kButtonHeight), 2);
        }
        if (m_showMinButton) {
            x -= kButtonWidth;
            m_tooltip.AddTool(this, QStringLiteral("最小化"), QRect(x, 0, kButtonWidth, kButtonHeight), 3);
        }
        m_tooltip.Activate(true);
    }
    Redraw();
    return true;
}

// --- commands and messages ----------------------------------------------------------------

intptr_t CCustDialog::onMessage(platform::Message& message) {
    if (message.msg == platform::WM_COMMAND) {
        OnCommand(int(message.wParam & 0xFFFF));
        return 1;
    }
    return 0;
}

void CCustDialog::OnCommand(int id) {
    switch (id) {
    case ID_CUST_CLOSE:
        DoClose();
        break;
    case ID_CUST_MINIMIZE:
        DoMinimize();
        break;
    case ID_CUST_MAXRESTORE:
        toggleMaximised();
        break;
    case ID_CUST_RESTORE:
        // The saved place is used only if the window is maximised now. Clearing the flag and
        // showNormal run in any case, so the same command also brings back a minimised window.
        if (m_maximised && m_restoreRect.isValid())
            setGeometry(m_restoreRect);
        m_maximised = 0;
        showNormal();
        LayoutContent();
        break;
    default:
        break;
    }
}

void CCustDialog::toggleMaximised() {
    // The window places itself, as the system would with OnGetMinMaxInfo: left to the window
    // manager, a frameless window may be given the whole screen, over the panel.
    if (isMinimized())
        showNormal();
    // m_restoreRect is taken only on the way up, so it holds the last place before maximising. The
    // flag changes before setGeometry, so a resize handler run by that call reads the new state.
    if (m_maximised) {
        m_maximised = 0;
        if (m_restoreRect.isValid())
            setGeometry(m_restoreRect);
    } else {
        m_restoreRect = geometry();
        m_maximised = 1;
        setGeometry(MaximisedPlace());
    }
}

// --- painting ---------------------------------------------------------------------------

int CCustDialog::CaptionButtonX(int index) const {
    // Walks from the right edge and subtracts each shown button up to index. In a window 800 wide
    // with all shown, close is at 758, maximise at 729 and minimise at 700; with maximise hidden,
    // minimise moves to 729. A hidden button gives -1, which callers test as x < 0.
    int x = width();
    const int shown[3] = {m_showCloseButton, m_showMaxButton, m_showMinButton};
    const int widths[3] = {kCloseWidth, kButtonWidth, kButtonWidth};
    for (int i = 0; i <= index; ++i) {
        if (shown[i])
            x -= widths[i];
    }
    return shown[index] ? x : -1;
}

CWindowlessButton* CCustDialog::captionButton(int index) {
    // The index order has to match the arrays in CaptionButtonX, the tooltip ids and the actions
    // in mouseReleaseEvent.
    switch (index) {
    case 0:
        return &m_closeButton;
    case 1:
        return &m_maxButton;
    default:
        return &m_minButton;
    }
}

void CCustDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OnPaint(painter);
}

void CCustDialog::OnPaint(QPainter& painter) {
    const QFont titleFont = CQNUtility::MakeFont(12, 900);
    const QRect client = rect();
    OnPrePaint();
    painter.setFont(titleFont);
    // When the foreground covers the window, background and title are skipped; OnDrawForeground
    // then has to paint every pixel, since the opaque-paint attributes leave nothing erased
    // beneath it.
    const bool covered = ForegroundCoversWindow();
    if (!covered) {
        ThemeState::Instance().PaintBackground(painter, client);
        OnDrawBackground(&painter);
    }
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setFont(titleFont);
    if (!covered)
        CQNUtility::DrawTextWithShadow(painter, m_title, QRect(QPoint(m_titleX, 8), QPoint(client.width() - 1, 21)), 1,
                                       1, CQNUtility::FromColorRef(0x555555), CQNUtility::FromColorRef(0xFFFFFF),
                                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    OnDrawForeground(&painter);
    // Buttons come after the foreground, so they lie on top of it. Tooltip rectangles are renewed
    // on each paint, which keeps them in place after a width change, and a hidden button gets an
    // empty one.
    for (int i = 0; i < 3; ++i) {
        CWindowlessButton* button = captionButton(i);
        const int x = CaptionButtonX(i);
        if (x >= 0) {
            button->DrawAt(painter, x, 0);
            m_tooltip.SetToolRect(this, i + 1, QRect(x, 0, button->GetWidth(), button->GetHeight()));
        } else {
            m_tooltip.SetToolRect(this, i + 1, QRect());
        }
    }
    LayoutContent();
}

void CCustDialog::resizeEvent(QResizeEvent* event) {
    platform::MessageReceiver<QDialog>::resizeEvent(event);
    OnSize(size());
}

void CCustDialog::OnSize(const QSize& size) {
    if (m_initialised) {
        QRegion region(0, 0, size.width(), size.height());
        bool holes = false;
        for (const QPointer<QWidget>& w : m_regionHoles) {
            if (!w)
                continue;
            const QRect r(w->mapTo(this, QPoint(0, 0)), w->size());
            // The hole leaves the child's first two columns to the dialog.
            region -= QRect(QPoint(r.left() + 2, r.top()), r.bottomRight());
            holes = true;
        }
        if (holes)
            setMask(region);
        else
            clearMask();
    }
    m_lastSize = size;
}

// --- keys and pre-translation ---------------------------------------------------------------

void CCustDialog::keyPressEvent(QKeyEvent* event) {
    if (skin::IsSwallowedKey(event)) {
        event->accept();
        return;
    }
    platform::MessageReceiver<QDialog>::keyPressEvent(event);
}

void CCustDialog::watchChildren(QObject* root) {
    skin::WatchDescendants(root, this);
}

void CCustDialog::childEvent(QChildEvent* event) {
    if (event->added() && event->child()->isWidgetType()) {
        event->child()->installEventFilter(this);
        watchChildren(event->child());
    }
    platform::MessageReceiver<QDialog>::childEvent(event);
}

bool CCustDialog::eventFilter(QObject* watched, QEvent* event) {
    if (PreTranslateMessage(watched, event))
        return true;
    return platform::MessageReceiver<QDialog>::eventFilter(watched, event);
}

bool CCustDialog::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (m_tooltip.IsWindow() && receiver->isWidgetType()) {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseMove || t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease)
            m_tooltip.RelayEvent(static_cast<QWidget*>(receiver), t,
                                 static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    // Neither Escape nor Enter closes or default-activates a skinned window; a key of another
    // window (a pop-up, a menu, a skinned panel with keys of its own) is left to that window.
    if (skin::IsSwallowedKey(event) && skin::KeyBelongsTo(receiver, this)) {
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        // A ShortcutOverride is accepted but not stopped: Qt then sends the key as a plain
        // KeyPress instead of firing a shortcut, and that KeyPress is stopped here. Child panels
        // also call this for Alt keys and ignore the result.
        return event->type() == QEvent::KeyPress;
    }
    return false;
}

// --- mouse ------------------------------------------------------------------------------

void CCustDialog::enterEvent(QEnterEvent* event) {
    // On a docked window this starts the slide back in as soon as the pointer touches the strip
    // left on screen.
    OnNcHitTest(event->globalPosition().toPoint());
    platform::MessageReceiver<QDialog>::enterEvent(event);
}

bool CCustDialog::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
        // Nothing to repaint: the buttons change their look on moves.
        return true;
    case QEvent::HoverMove:
        OnPointerAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        return true;
    case QEvent::HoverLeave:
        OnPointerAt(std::nullopt);
        return true;
    case QEvent::Hide:
        // Seen here, before any subclass's hide handler, so no hover outlives the window's hiding.
        OnPointerAt(std::nullopt);
        break;
    default:
        break;
    }
    return platform::MessageReceiver<QDialog>::event(event);
}

void CCustDialog::OnPointerAt(std::optional<QPoint> pos) {
    // Gone from the window: a point no button covers.
    const QPoint at = pos.value_or(QPoint(-1, -1));
    for (int i = 0; i < 3; ++i) {
        CWindowlessButton* button = captionButton(i);
        // The flag marks a hover begun in OnSetCursor; no timer is started for it there. It ends
        // when the button is hidden, the pointer has left it, or its state is neither 1 nor 2, and
        // OnSetCursor can then begin a new one.
        if (!button->m_hoverTimerRunning)
            continue;
        const int x = CaptionButtonX(i);
        if (x < 0 || button->CheckMouseLeaveAt(x, 0, this, at) || (button->State() != 1 && button->State() != 2))
            button->m_hoverTimerRunning = 0;
    }
}

void CCustDialog::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    OnNcHitTest(event->globalPosition().toPoint());
    if (m_tooltip.IsWindow())
        m_tooltip.RelayEvent(this, QEvent::MouseMove, pos);
    if (m_manualDrag && (event->buttons() & Qt::LeftButton)) {
        // m_manualGrab is the press point inside the window: grabbed at (30,10) with the pointer
        // now at (500,300), the window goes to (470,290). The early return leaves zones and cursor
        // alone during the drag.
        move(event->globalPosition().toPoint() - m_manualGrab);
        return;
    }
    OnMouseMove(pos);
    OnSetCursor(pos);
}

bool CCustDialog::OnSetCursor(const QPoint& pos) {
    for (int i = 0; i < 3; ++i) {
        const int x = CaptionButtonX(i);
        CWindowlessButton* button = captionButton(i);
        if (x < 0 || !button->HitTestAt(x, 0, this, 1, pos))
            continue;
        if (!button->m_hoverTimerRunning) {
            setCursor(CQNUtility::LoadCursorResource(151));
            button->m_hoverTimerRunning = 1;
        }
        return true;
    }
    if (!m_resizable) {
        unsetCursor();
        return false;
    }
    setCursor(ZoneCursor(m_zoneUnderCursor));
    return true;
}

int CCustDialog::ZoneAt(const QPoint& p) const {
    const int W = width(), H = height(), c = m_cornerZone, e = m_edgeZone;
    const struct {
        int zone;
        QRect r;
    } zones[] = {
        {1, QRect(QPoint(0, 0), QPoint(c - 1, c - 1))},         {2, QRect(QPoint(c, 0), QPoint(W - c - 1, e - 1))},
        {3, QRect(QPoint(W - c, 0), QPoint(W - 1, c - 1))},     {4, QRect(QPoint(0, c), QPoint(e - 1, H - c - 1))},
        {6, QRect(QPoint(W - e, c), QPoint(W - 1, H - c - 1))}, {7, QRect(QPoint(0, H - c), QPoint(c - 1, H - 1))},
        {8, QRect(QPoint(c, H - e), QPoint(W - c - 1, H - 1))}, {9, QRect(QPoint(W - c, H - c), QPoint(W - 1, H - 1))},
        {5, QRect(QPoint(e, e), QPoint(W - e - 1, H - e - 1))},
    };
    // The first match wins, which is why the middle, 5, comes last: it overlaps the corners. With
    // a corner of 10 and an edge of 4 in a 400x300 window, (5,5) is zone 1, (2,100) zone 4 and
    // (5,100) zone 5. A point outside the window gives 0.
    for (const auto& z : zones) {
        if (z.r.contains(p))
            return z.zone;
    }
    return 0;
}

Qt::CursorShape CCustDialog::ZoneCursor(int zone) {
    switch (zone) {
    case 1:
    case 9:
        return Qt::SizeFDiagCursor;
    case 3:
    case 7:
        return Qt::SizeBDiagCursor;
    case 2:
    case 8:
        return Qt::SizeVerCursor;
    case 4:
    case 6:
        return Qt::SizeHorCursor;
    default:
        return Qt::ArrowCursor;
    }
}

void CCustDialog::OnMouseMove(const QPoint& pos) {
    if (m_resizable && m_edgeResizing && !m_maximised) {
        m_lastRect = geometry();
        if (const int zone = ZoneAt(pos))
            m_zoneUnderCursor = zone;
    }
}

void CCustDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        platform::MessageReceiver<QDialog>::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_tooltip.IsWindow())
        m_tooltip.RelayEvent(this, QEvent::MouseButtonPress, pos);
    for (int i = 0; i < 3; ++i) {
        const int x = CaptionButtonX(i);
        CWindowlessButton* button = captionButton(i);
        if (x >= 0 && button->HitTestAt(x, 0, this, 2, pos)) {
            // The press only arms the button; its action waits for a release over it. Returning
            // here keeps a press on a button from starting a move or resize.
            button->m_pressed = 1;
            return;
        }
    }
    OnLButtonDown(pos);
}

void CCustDialog::OnLButtonDown(const QPoint& pos) {
    if (m_resizable && !m_maximised) {
        // The press itself holds the mouse for this window until the release.
        m_grabPoint = pos;
        m_lastRect = geometry();
        // The zone doubles as the timer id. Every 20 ms OnTimer can call resizeStep, which reads
        // the pointer itself; zone 5, the middle, moves the window. OnLButtonUp ends it.
        if (const int zone = ZoneAt(pos)) {
            m_timers.SetTimer(zone, 20);
            return;
        }
    }
    if (!m_maximised)
        OnNcLButtonDown(HTCAPTION, pos);
}

void CCustDialog::OnNcLButtonDown(int hitCode, const QPoint& pos) {
    if (m_maximised)
        return;
    // The eight sizing codes are consecutive in the Windows numbering, so the code less HTLEFT
    // indexes the table: HTTOPLEFT, 13, less 10 gives entry 3, top and left.
    if (hitCode >= HTLEFT && hitCode <= HTBOTTOMRIGHT) {
        // Sizing sides left, right, top, top-left, top-right, bottom, bottom-left, bottom-right.
        static const Qt::Edges edges[8] = {Qt::LeftEdge,
                                           Qt::RightEdge,
                                           Qt::TopEdge,
                                           Qt::TopEdge | Qt::LeftEdge,
                                           Qt::TopEdge | Qt::RightEdge,
                                           Qt::BottomEdge,
                                           Qt::BottomEdge | Qt::LeftEdge,
                                           Qt::BottomEdge | Qt::RightEdge};
        if (windowHandle())
            windowHandle()->startSystemResize(edges[hitCode - HTLEFT]);
        return;
    }
    if (m_dockingEnabled)
        CheckScreenEdgeDock(geometry());
    // The desktop moves the window; where it cannot, follow the mouse ourselves.
    if (!windowHandle() || !windowHandle()->startSystemMove()) {
        m_manualDrag = true;
        m_manualGrab = pos;
    }
}

void CCustDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        platform::MessageReceiver<QDialog>::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_tooltip.IsWindow())
        m_tooltip.RelayEvent(this, QEvent::MouseButtonRelease, pos);
    m_manualDrag = false;
    for (int i = 0; i < 3; ++i) {
        const int x = CaptionButtonX(i);
        CWindowlessButton* button = captionButton(i);
        if (x < 0 || !button->HitTestAt(x, 0, this, 1, pos))
            continue;
        if (button->m_pressed) {
            button->m_pressed = 0;
            if (i == 0) {
                DoClose();
            } else if (i == 1) {
                toggleMaximised();
                // Read after the toggle, so the tip names what the next click will do.
                m_tooltip.UpdateTipText(m_maximised ? QStringLiteral("向下还原") : QStringLiteral("最大化"), this, 2);
            } else {
                DoMinimize();
            }
        }
        return;
    }
    OnLButtonUp(pos);
}

void CCustDialog::OnLButtonUp(const QPoint&) {
    if (m_resizable) {
        for (int id = 1; id <= 9; ++id)
            m_timers.KillTimer(id);
        ResetButtonBackgrounds();
    }
}

void CCustDialog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (m_resizable)
        toggleMaximised();
    else
        OnNcLButtonDblClk();
}

// --- timers: resizing, docking ------------------------------------------------

void CCustDialog::OnTimer(int id) {
    // Timers 201 and 202 pass this same test, so a docked window slides only with m_resizable and
    // m_edgeResizing set; moving by zone 5 needs just m_resizable.
    if (!m_resizable || m_maximised || !(m_edgeResizing || id == 5))
        return;
    if (id == 201) {
        // The window counts as left only 10 pixels beyond its edges, so a pointer skimming the
        // border does not hide it. Clearing m_autoHideRunning lets OnNcHitTest call it back.
        if (!geometry().adjusted(-10, -10, 10, 10).contains(QCursor::pos())) {
            m_timers.KillTimer(201);
            m_autoHideRunning = 0;
            m_slideFinished = 0;
            m_slidingOut = 1;
            m_timers.SetTimer(202, 5);
        }
    } else if (id == 202) {
        // The step that arrives sets m_slideFinished; the tick after it stops the timer.
        if (m_slideFinished)
            m_timers.KillTimer(202);
        else if (m_slidingOut)
            SlideOut();
        else
            SlideIn();
    } else if (id >= 1 && id <= 9) {
        // While docked, the window can be dragged off but not resized.
        if (m_dockSide == 0 || id == 5)
            resizeStep(id);
    }
}

void CCustDialog::resizeStep(int zone) {
    // The R values are the window now, the L values its place after the last step, with right and
    // bottom one past the last pixel. gx and gy refer to m_grabPoint, in window coordinates, so
    // writing them changes the next step. When the pointer comes within the minimum size of the
    // opposite edge, that axis stays as it is or is pinned to the minimum.
    const QPoint P = QCursor::pos();
    const QRect R = geometry();
    const int Rl = R.left(), Rt = R.top(), Rr = R.left() + R.width(), Rb = R.top() + R.height();
    const int Rw = R.width(), Rh = R.height();
    const int Ll = m_lastRect.left(), Lt = m_lastRect.top();
    const int Lr = m_lastRect.left() + m_lastRect.width(), Lb = m_lastRect.top() + m_lastRect.height();
    const int mw = m_minTrackSize.width(), mh = m_minTrackSize.height();
    int& gx = m_grabPoint.rx();
    int& gy = m_grabPoint.ry();
    bool moved = true;
    auto moveWindow = [&](int x, int y, int w, int h) { setGeometry(x, y, w, h); };
    switch (zone) {
    case 1:
        if (P.y() < Rb - mh && P.x() < Rr - mw)
            moveWindow(P.x() - gx, P.y() - gy, Lr - (P.x() - gx), Lb - (P.y() - gy));
        else if (P.y() < Rb - mh && P.x() > Rr - mw)
            moveWindow(Ll, P.y() - gy, Rw, Lb - (P.y() - gy));
        else if (P.y() > Rb - mh && P.x() < Rr - mw)
            moveWindow(P.x() - gx, Lt, Lr - (P.x() - gx), Rh);
        else
            moved = false;
        break;
    case 2:
        if (P.y() < Rb - mh)
            moveWindow(Ll, P.y() - gy, Rw, Lb - (P.y() - gy));
        else
            moved = false;
        break;
    case 3:
        if (P.y() < Rb - mh && P.x() > Rl + mw) {
            moveWindow(Ll, P.y() - gy, Rw + P.x() - (gx + Ll), Rh - ((P.y() - gy) - Lt));
            gx = P.x() - Ll;
        } else if (P.y() < Rb - mh && P.x() < Rl + mw) {
            moveWindow(Ll, P.y() - gy, mw, Lb - (P.y() - gy));
            // Pinned at the minimum width, with the grab point put on that edge: for a minimum of
            // 200 and the pointer later at left + 210, the width becomes 200 + 210 - 200 = 210.
            gx = mw;
        } else if (P.y() > Rb - mh && P.x() > Rl + mw) {
            moveWindow(Ll, Lt, Rw + P.x() - (gx + Ll), Rh);
            gx = P.x() - Ll;
        } else {
            moved = false;
        }
        break;
    case 4:
        // The left edge follows the pointer and the right one stays: left 100, width 400, grabbed
        // at 2, pointer at 82 gives x 80 and width 420. The grab point moves with the edge and
        // needs no change.
        if (P.x() < Rr - mw)
            moveWindow(P.x() - gx, Lt, Lr - (P.x() - gx), Rh);
        else
            moved = false;
        break;
    case 5:
        moveWindow(P.x() - gx, P.y() - gy, Rw, Rh);
        OnMoved();
        if (m_dockingEnabled)
            CheckScreenEdgeDock(geometry());
        return;
    case 6:
        if (P.x() > Rl + mw) {
            // Here the window's origin stays, so the grab point must be renewed or the same travel
            // would be added twice. Left 100, width 400, grabbed at 398, pointer at 550: width 452
            // and gx 450; pointer at 560 next: 452 + 560 - 550 = 462.
            moveWindow(Ll, Lt, Rw + P.x() - (gx + Ll), Rh);
            gx = P.x() - Ll;
        } else {
            moved = false;
        }
        break;
    case 7:
        if (P.y() > Rt + mh && P.x() < Rr - mw) {
            moveWindow(P.x() - gx, Lt, Lr - (P.x() - gx), Rh + (P.y() - gy - Lt));
            gy = P.y() - Lt;
        } else if (P.y() < Rt + mh && P.x() < Rr - mw) {
            moveWindow(P.x() - gx, Lt, Lr - (P.x() - gx), Rh);
        } else if (P.y() > Rt + mh && P.x() > Rr - mw) {
            moveWindow(Ll, Lt, Rw, Rh + P.y() - (gy + Lt));
            gx = 0;
            gy = P.y() - Lt;
        } else {
            moved = false;
        }
        break;
    case 8:
        if (P.y() > Rt + mh) {
            moveWindow(Ll, Lt, Rw, Rh + P.y() - (gy + Lt));
            gy = P.y() - Lt;
        } else {
            moved = false;
        }
        break;
    case 9:
        if (P.y() > Rt + mh && P.x() > Rl + mw) {
            moveWindow(Ll, Lt, Rw + P.x() - (gx + Ll), Rh + P.y() - (gy + Lt));
            gx = P.x() - Ll;
            gy = P.y() - Lt;
        } else if (P.y() > Rt + mh && P.x() < Rl + mw) {
            moveWindow(Ll, Lt, mw, Rh + P.y() - (gy + Lt));
            gx = mw;
            gy = P.y() - Lt;
        } else if (P.y() < Rt + mh && P.x() > Rl + mw) {
            moveWindow(Ll, Lt, Rw + P.x() - (gx + Ll), mh);
            gx = P.x() - Ll;
            gy = mh;
        } else {
            moved = false;
        }
        break;
    default:
        moved = false;
        break;
    }
    // Read back rather than computed, since the window's own minimum size can limit what
    // setGeometry did.
    if (moved)
        m_lastRect = geometry();
}

CCustDialog::MinMaxInfo CCustDialog::OnGetMinMaxInfo(const QSize& screen, const QRect& T) const {
    const int SW = screen.width(), SH = screen.height();
    MinMaxInfo info;
    info.minTrackSize = m_minTrackSize;
    info.maxPosition = QPoint(0, 0);
    info.maxSize = QSize(SW, SH);
    info.maxTrackSize = QSize(SW, SH);
    // T is the taskbar relative to the screen; its place tells the side. On 1920x1080, a bar at
    // (0,1040) sized 1920x40 is at the bottom and leaves 1920x1040 at (0,0); (0,0) with 1920x30 is
    // at the top and gives y 30, height 1050; (0,0) with 60x1080 is at the left and gives x 60,
    // width 1860. An empty T subtracts 0.
    if (T.top() != 0) {
        info.maxSize.setHeight(SH - T.height());
        info.maxTrackSize.setHeight(SH - T.height());
    } else if (T.left() != 0) {
        info.maxSize.setWidth(SW - T.width());
        info.maxTrackSize.setWidth(SW - T.width());
    } else if (T.left() + T.width() == SW) {
        info.maxPosition.setY(T.height());
        info.maxSize.setHeight(SH - T.height());
        info.maxTrackSize.setHeight(SH - T.height());
    } else {
        info.maxPosition.setX(T.width());
        info.maxSize.setWidth(SW - T.width());
        info.maxTrackSize.setWidth(SW - T.width());
    }
    return info;
}

QRect CCustDialog::TaskbarFromWorkArea(const QRect& screen, const QRect& available) {
    // The bar is what the work area lacks, and the first difference wins: bottom, right, top,
    // left. A 1920x1080 screen with a work area of 1920x1040 at (0,0) gives (0,1040) sized
    // 1920x40. With bars at top and bottom only the bottom one is returned.
    if (!available.isValid() || available == screen)
        return {};
    if (available.bottom() < screen.bottom())
        return QRect(screen.left(), available.bottom() + 1, screen.width(), screen.bottom() - available.bottom());
    if (available.right() < screen.right())
        return QRect(available.right() + 1, screen.top(), screen.right() - available.right(), screen.height());
    if (available.top() > screen.top())
        return QRect(screen.left(), screen.top(), screen.width(), available.top() - screen.top());
    if (available.left() > screen.left())
        return QRect(screen.left(), screen.top(), available.left() - screen.left(), screen.height());
    return {};
}

QRect CCustDialog::TaskbarRect() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? TaskbarFromWorkArea(s->geometry(), s->availableGeometry()) : QRect();
}

QRect CCustDialog::MaximisedPlace() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = s ? s->geometry() : QRect(QPoint(0, 0), QSize(1024, 768));
    // OnGetMinMaxInfo expects a taskbar relative to the screen's corner, which is added back
    // afterwards. Without the shift, a left-hand bar on a screen starting at (1920,0) would pass
    // for one on the right.
    const MinMaxInfo info = OnGetMinMaxInfo(area.size(), TaskbarRect().translated(-area.topLeft()));
    return QRect(area.topLeft() + info.maxPosition, info.maxSize);
}

QSize CCustDialog::screenSize() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1024, 768);
}

void CCustDialog::placeWindow(const QRect& r, bool topmost) {
    // Changing a window flag hides the window, hence the show() below. It is done only on a real
    // change, as the slide calls this on ticks 5 ms apart.
    if (topmost != m_topmost) {
        m_topmost = topmost;
        setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    }
    setGeometry(r);
    show();
}

void CCustDialog::CheckScreenEdgeDock(QRect r) {
    const QPoint P = QCursor::pos();
    const QSize s = screenSize();
    const int SW = s.width(), SH = s.height();
    const int w = r.width(), h = r.height();
    // The sides are tried in the order top, bottom, left, right and stored as 1 to 4, so top wins
    // in the upper corners. On a screen 1080 high with m_taskbarHeight 40, the bottom zone starts
    // at y 1020.
    if (P.y() <= 20) {
        r.setTop(-m_topOverlap);
        r.setHeight(h);
        m_dockSide = 1;
    } else if (P.y() >= SH - 20 - m_taskbarHeight) {
        r.setTop(SH - m_taskbarHeight - h);
        r.setHeight(h);
        m_dockSide = 2;
    } else if (P.x() < 20) {
        // Saved only while not yet stretched; later height() could be the full-height one and the
        // real height would be lost.
        if (!m_stretched)
            m_savedHeight = height();
        r = QRect(0, -m_topOverlap, w, SH - m_taskbarHeight + m_topOverlap);
        m_stretched = 1;
        m_dockSide = 3;
    } else if (P.x() >= SW - 20) {
        if (!m_stretched)
            m_savedHeight = height();
        r = QRect(SW - w, -m_topOverlap, w, SH - m_taskbarHeight + m_topOverlap);
        m_stretched = 1;
        m_dockSide = 4;
    } else {
        // Free of the edges: the height from before the stretch comes back, the pointer watch ends
        // and the window is no longer topmost.
        if (m_stretched) {
            r.setHeight(m_savedHeight);
            m_stretched = 0;
        }
        if (m_autoHideRunning && m_timers.KillTimer(201))
            m_autoHideRunning = 0;
        m_dockSide = 0;
        placeWindow(r, false);
    }
}

void CCustDialog::OnNcHitTest(const QPoint& globalPos) {
    // Called on pointer moves and on entering, so m_autoHideRunning keeps the timers from being
    // restarted. Timer 201 watches for the pointer leaving, 202 drives the slide, here inwards as
    // m_slidingOut is 0.
    if (m_dockSide && !m_autoHideRunning && globalPos.x() < screenSize().width() + 10) {
        m_timers.SetTimer(201, 100);
        m_autoHideRunning = 1;
        m_slideFinished = 0;
        m_slidingOut = 0;
        m_timers.SetTimer(202, 5);
    }
}

void CCustDialog::SlideIn() {
    if (!m_dockSide)
        return;
    const QSize s = screenSize();
    const int SW = s.width(), SH = s.height();
    QRect g = geometry();
    const int w = g.width(), h = g.height();
    int left = g.left(), top = g.top(), right = left + w, bottom = top + h;
    switch (m_dockSide) {
    case 1:
        // One step is a whole window height, so the usual slide ends at once: height 300, a strip
        // of 4 and no overlap start at top -296; adding 300 gives 4, which is held to 0.
        top += h;
        if (top >= -m_topOverlap) {
            top = -m_topOverlap;
            m_slideFinished = 1;
        }
        bottom = top + h;
        break;
    case 2:
        top -= h;
        if (top <= SH - h) {
            top = SH - h;
            m_slideFinished = 1;
        }
        bottom = top + h;
        break;
    case 3:
        right += w;
        if (right >= w) {
            right = w;
            m_slideFinished = 1;
        }
        left = right - w;
        top = -m_topOverlap;
        bottom = SH - m_taskbarHeight;
        break;
    case 4:
        left -= w;
        if (left <= SW - w) {
            left = SW - w;
            m_slideFinished = 1;
        }
        right = left + w;
        top = -m_topOverlap;
        bottom = SH - m_taskbarHeight;
        break;
    }
    placeWindow(QRect(left, top, right - left, bottom - top), true);
}

void CCustDialog::SlideOut() {
    if (!m_dockSide)
        return;
    const QSize s = screenSize();
    const int SW = s.width(), SH = s.height();
    QRect g = geometry();
    const int w = g.width(), h = g.height();
    int left = g.left(), top = g.top(), right = left + w, bottom = top + h;
    switch (m_dockSide) {
    case 1:
        // Mirror of SlideIn: m_hiddenStrip pixels stay on screen, so the pointer can still enter
        // the window and call it back. With height 300 and a strip of 4, from top 0: bottom goes
        // from 300 to 0, is held to 4, and top becomes -296.
        bottom -= h;
        if (bottom <= m_hiddenStrip) {
            bottom = m_hiddenStrip;
            m_slideFinished = 1;
        }
        top = bottom - h;
        break;
    case 2:
        top += h;
        if (top >= SH - m_hiddenStrip) {
            top = SH - m_hiddenStrip;
            m_slideFinished = 1;
        }
        bottom = top + h;
        break;
    case 3:
        right -= w;
        if (right <= m_hiddenStrip) {
            right = m_hiddenStrip;
            m_slideFinished = 1;
        }
        left = right - w;
        top = -m_topOverlap;
        bottom = SH - m_taskbarHeight;
        break;
    case 4:
        left += w;
        if (left >= SW - m_hiddenStrip) {
            left = SW - m_hiddenStrip;
            m_slideFinished = 1;
        }
        right = left + w;
        top = -m_topOverlap;
        bottom = SH - m_taskbarHeight;
        break;
    }
    placeWindow(QRect(left, top, right - left, bottom - top), true);
    OnMoved();
}
