#pragma once

// The top function menu: a borderless speech-bubble pop-up whose pointer on the right edge
// points at the anchor; it hides as soon as it loses activation and is shown again by its opener.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

#include <QImage>
#include <QPoint>
#include <QRegion>

class CTopMenuView;

class CTopMenuDlg : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 724;
    static constexpr int kViewPlaceId = 1120;
    static constexpr int kBackgroundId = 725;
    static constexpr QRgb kDialogColour = 0xFF008AE7; // RGB(0, 138, 231)

    // The menu page's view is made with `views`.
    explicit CTopMenuDlg(ViewContext views, QWidget* parent = nullptr);
    ~CTopMenuDlg() override;

    bool OnInitDialog() override;
    // The anchor is the pop-up's top-right corner.
    void SetAnchor(const QPoint& anchor) { m_anchor = anchor; }
    QPoint Anchor() const { return m_anchor; }
    void UpdatePosition();
    void FitHostedChild() override;
    bool BuildWindowRegion(QRegion* region) override;
    // The bubble with its cut corners for a client rectangle.
    static QRegion BubbleRegion(const QRect& client);
    void OnDrawForeground(QPainter* painter) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    CTopMenuView* View() const { return m_view; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPoint m_anchor;
    QImage m_background;
    ViewContext m_views;
    CTopMenuView* m_view = nullptr;
};
