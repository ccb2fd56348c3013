#pragma once

// Base of the panels embedded in other windows and of borderless pop-ups: a flat light
// background, one hosted child stretched over the client area, a window region from a hook,
// optional translucency. No caption, no resizing, no docking.

#include "platform/messages.h"
#include "skin/tool_tip_ctrl_ex.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRegion>

class QPainter;

// What both panel bases below share: the panel starts (OnInitDialog) at its first show, cuts its
// registered child rectangles out of its shape on a resize, swallows the keys a dialog would act
// on, and passes every descendant's events through PreTranslateMessage.
class CCustPanel : public platform::MessageReceiver<QDialog> {
    Q_OBJECT
public:
    explicit CCustPanel(QWidget* parent);

    virtual bool OnInitDialog() = 0;
    virtual bool PreTranslateMessage(QObject* receiver, QEvent* event) = 0;

    int m_initialised = 0;
    QList<QPointer<QWidget>> m_regionHoles;

protected:
    void setVisible(bool visible) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class CCustChildDialog : public CCustPanel {
    Q_OBJECT
public:
    // Background of the panels and of their static controls: RGB(237,248,254).
    static constexpr QRgb kBackground = 0xFFEDF8FE;
    // Text colour 0x7B1C00 as RGB(0,28,123).
    static constexpr QRgb kTextColour = 0xFF001C7B;

    CCustChildDialog(int templateId, QWidget* parent = nullptr);
    ~CCustChildDialog() override;

    void SetMargins(int left, int top, int right, int bottom);
    // Flips translucency on and off; on means the window is drawn at alpha / 255.
    void SetTransparency(int alpha);
    bool IsLayered() const { return m_layered; }

    static int LoadPngResource(int id, const QString& type, QImage& image);
    static void LoadBitmap(QImage& bitmap, int resourceId);
    static void GetBitmapSize(const QImage& bitmap, QSize& size);
    static void TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect);
    static void DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y);

    // Hooks.
    virtual void ApplyWindowRegion(QPainter* painter);
    virtual void DoClose();
    virtual void OnPrePaint() {}
    virtual void OnSizeChangedPaint(QPainter*) {}
    virtual void FitHostedChild();
    virtual void OnDrawForeground(QPainter*) {}
    // Fills region and returns true to give the window that region; false leaves it without one.
    virtual bool BuildWindowRegion(QRegion*) { return false; }

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message&) override { return 0; }

    QIcon m_icon;
    QRect m_initialClientRect;
    uint8_t m_forceSizeHook = 0;
    QString m_title = QStringLiteral("Zariro");
    QFont m_font;
    QPointer<QWidget> m_hostedChild;
    CToolTipCtrlEx m_tooltip;
    int m_marginLeft = 0, m_marginTop = 0, m_marginRight = 0, m_marginBottom = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_templateId;
    bool m_layered = false;
};

// Base of the panels whose background is a tiled bitmap (resource 131 unless changed before
// the panel starts).
class CCustLeafDialog : public CCustPanel {
    Q_OBJECT
public:
    CCustLeafDialog(int templateId, QWidget* parent = nullptr);
    ~CCustLeafDialog() override;

    static void LoadBitmap(QImage& bitmap, int resourceId);
    static void GetBitmapSize(const QImage& bitmap, QSize& size);
    static void TileBitmap(const QImage& bitmap, QPainter& painter, const QRect& rect);
    static void DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y);

    virtual void OnPaintBegin() {}
    virtual void OnSizeChangedPaint(QPainter*) {}
    virtual void OnPrePaint() {}
    virtual void OnDrawForeground(QPainter*) {}
    virtual void OnDrawOverlay(QPainter*) {}

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message&) override { return 0; }

    QIcon m_icon;
    QImage m_background;
    QSize m_backgroundSize;
    int m_backgroundId = 131;
    QRect m_initialClientRect;
    QFont m_font;
    CToolTipCtrlEx m_tooltip;
    QString m_title = QStringLiteral("Zariro");

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_templateId;
};
