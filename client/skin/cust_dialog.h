#pragma once

// Base of every top-level window that draws its own frame: no system caption; a themed
// background, a shadowed title and three caption buttons (close, maximise/restore, minimise);
// moving and resizing by the mouse with its own zones and timers; maximising clear of the
// taskbar; and, for the main window, docking at a screen edge with auto-hide.

#include "platform/messages.h"
#include "platform/timers.h"
#include "skin/tool_tip_ctrl_ex.h"
#include "skin/windowless_button.h"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <optional>

class QPainter;

// Results of a dialog: the OK and Cancel buttons' ids; the close button ends with cancel.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Commands every skinned top-level window handles.
constexpr int ID_CUST_CLOSE = 10200;
constexpr int ID_CUST_MINIMIZE = 11100;
constexpr int ID_CUST_MAXRESTORE = 11200;
constexpr int ID_CUST_RESTORE = 11300;

// Non-client hit codes a press can carry.
constexpr int HTCAPTION = 2;
constexpr int HTLEFT = 10;
constexpr int HTBOTTOMRIGHT = 17;

class CCustDialog : public platform::MessageReceiver<QDialog> {
    Q_OBJECT
public:
    CCustDialog(int templateId, QWidget* parent = nullptr);
    ~CCustDialog() override;

    int TemplateId() const { return m_templateId; }

    static int LoadPngResource(int id, const QString& type, QImage& image);
    static void LoadBitmap(QImage& bitmap, int resourceId);
    static void GetBitmapSize(const QImage& bitmap, QSize& size);
    static void TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect);
    void SetItemTextRedraw(int controlId, const QString& text);
    void PaintThemeBehind(QWidget* button, QPainter& painter);

    // Hooks, in the order subclasses know them.
    virtual void DrawFrame(QPainter* painter);
    virtual void DoClose();
    virtual void DoMinimize();
    virtual void Redraw();
    virtual void OnPrePaint() {}
    virtual void OnPaintExtra(int) {}
    virtual void OnDrawBackground(QPainter*) {}
    virtual void LayoutContent();
    virtual void OnDrawForeground(QPainter*) {}
    // True while OnDrawForeground covers every pixel with opaque paint: the theme background and
    // the title are then not drawn, since nobody would see them.
    virtual bool ForegroundCoversWindow() { return false; }
    virtual void CenterOnScreen();
    virtual void OnMoved() {}
    virtual void ResetButtonBackgrounds() {}
    virtual void ToggleMaximize();

    // The window-message handlers, public so owners and tests can drive them.
    virtual bool OnInitDialog();
    intptr_t onMessage(platform::Message& message) override;
    virtual void OnCommand(int id);
    virtual void OnTimer(int id);
    void OnNcLButtonDown(int hitCode, const QPoint& pos);
    void OnNcHitTest(const QPoint& globalPos);
    void OnNcLButtonDblClk() { ToggleMaximize(); }
    // Sees every event of this window and its controls first; true swallows it.
    virtual bool PreTranslateMessage(QObject* receiver, QEvent* event);

    // Maximised place and size for a screen and a taskbar rectangle (all in screen pixels).
    struct MinMaxInfo {
        QPoint maxPosition;
        QSize maxSize;
        QSize maxTrackSize;
        QSize minTrackSize;
    };
    MinMaxInfo OnGetMinMaxInfo(const QSize& screen, const QRect& taskbar) const;
    // Where maximising puts the window: OnGetMinMaxInfo for the window's screen and taskbar,
    // in screen coordinates.
    QRect MaximisedPlace() const;
    // The desktop's panel (taskbar) on the window's screen, in screen coordinates: the strip
    // along one edge that the screen's available area leaves out; empty when there is none.
    virtual QRect TaskbarRect() const;
    static QRect TaskbarFromWorkArea(const QRect& screen, const QRect& available);

    // Zone 1..9 of a point in window coordinates; 0 outside every zone.
    int ZoneAt(const QPoint& pos) const;
    static Qt::CursorShape ZoneCursor(int zone);

    bool IsTimerRunning(int id) const { return m_timers.IsActive(id); }
    bool IsTopmost() const { return m_topmost; }
    CWindowlessButton& CloseButton() { return m_closeButton; }
    CWindowlessButton& MaxButton() { return m_maxButton; }
    CWindowlessButton& MinButton() { return m_minButton; }
    CToolTipCtrlEx& ToolTip() { return m_tooltip; }
    // Where each caption button stands now (x at y = 0); -1 when hidden.
    int CaptionButtonX(int index) const;

    // Settings that subclasses write in their constructors.
    QIcon m_icon;
    int m_initialised = 0;
    QImage m_bitmap1, m_bitmap2, m_bitmap3;
    QSize m_bitmapSize1, m_bitmapSize2, m_bitmapSize3;
    int m_edgeResizing = 1;
    int m_centerOnInit = 1;
    QSize m_minTrackSize{300, 50};
    int m_titleX = 10;
    QPoint m_grabPoint;
    QRect m_lastRect;
    int m_cornerZone = 10;
    int m_edgeZone = 4;
    int m_zoneUnderCursor = 0;
    QPointer<QWidget> m_hostedView;
    int m_resizable = 1;
    int m_showMaxButton = 1;
    int m_taskbarButton = 0;
    int m_stretched = 0;
    int m_savedHeight = 0;
    int m_taskbarHeight = 30;
    int m_topOverlap = 3;
    int m_hiddenStrip = 3;
    int m_dockSide = 0;
    int m_slideFinished = 1;
    int m_slidingOut = 0;
    int m_autoHideRunning = 0;
    int m_dockingEnabled = 0;
    int m_showCloseButton = 1;
    int m_showMinButton = 1;
    int m_maximised = 0;
    QRect m_restoreRect; // the window's place before it was maximised
    int m_toolbarHeight = 0;
    int m_captionHeight = 24;
    QSize m_lastSize;
    int m_marginTop = 30, m_marginLeft = 5, m_marginRight = 5, m_marginBottom = 5;
    QList<QPointer<QWidget>> m_regionHoles;
    QString m_title = QStringLiteral("ZAV PC客户端");
    int m_paintThemeBehind = 0;
    CWindowlessButton m_closeButton, m_maxButton, m_minButton;
    CToolTipCtrlEx m_tooltip;

protected:
    void setVisible(bool visible) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    virtual void OnPaint(QPainter& painter);
    virtual void OnMouseMove(const QPoint& pos);
    virtual bool OnSetCursor(const QPoint& pos);
    // Where the pointer is now, in window coordinates, whenever it moves over the window or any
    // of its controls; nothing once it left the window or the window hid. Drawn buttons end their
    // hover here; subclasses with drawn buttons of their own add theirs and call the base.
    virtual void OnPointerAt(std::optional<QPoint> pos);
    virtual void OnLButtonDown(const QPoint& pos);
    virtual void OnLButtonUp(const QPoint& pos);
    void OnSize(const QSize& size);

    void CheckScreenEdgeDock(QRect r);
    void SlideIn();
    void SlideOut();

    platform::TimerTable m_timers;

private:
    void toggleMaximised();
    void resizeStep(int zone);
    void placeWindow(const QRect& r, bool topmost);
    QSize screenSize() const;
    CWindowlessButton* captionButton(int index);
    void watchChildren(QObject* root);

    int m_templateId;
    bool m_topmost = false;
    bool m_manualDrag = false;
    QPoint m_manualGrab;
};
