#pragma once

// The skin chooser pop-up: a borderless skinned window centred on the screen around the skin page,
// with a close button in its title band; dragged by any other point. It keeps the number of the
// skin chosen last and tells the main window of a real choice (NOTIFY_SKIN_CHOSEN), through the
// event target it was made with.

#include "settings/html_select_skin.h"
#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QPointer>

class CDlgSelectSkin : public CCustChildDialog, public SkinChooser {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 656;
    static constexpr int kViewPlaceId = 1019;
    static constexpr int kBackgroundId = 902;
    static constexpr int kCloseId = 903;
    static constexpr int kCloseHoverId = 904;

    // mainWindow: where the choice is posted; the pop-up may outlive it. The skin page's view is
    // made with `views`.
    CDlgSelectSkin(QObject* mainWindow, ViewContext views, QWidget* parent = nullptr);
    ~CDlgSelectSkin() override;

    // Kept for the caller's order of calls; the page needs nothing before it is shown again.
    void PrepareShow() {}
    // Keeps the number; above 0 it tells the main window, which reads it back from here.
    void SetSelectedSkin(int skin);
    int GetSelectedSkin() const { return m_skin; }
    CHtmlSelectSkin* View() const { return m_view; }
    // Where the close button answers the mouse, in client coordinates.
    QRect CloseRect() const;
    // Where the page sits, in client coordinates.
    QRect ViewRect() const { return rect().adjusted(38, 63, -30, -40); }
    bool IsCloseHover() const { return m_closeHover; }

    // SkinChooser
    void OnSkinChosen(int skin) override { SetSelectedSkin(skin); }
    // A pop-up the user clicked away from goes away, as pop-ups do.
    void OnViewFocusLost() override;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void OnDrawForeground(QPainter* painter) override;
    bool BuildWindowRegion(QRegion* region) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetCloseHover(bool hover);

    QPointer<QObject> m_mainWindow;
    CHtmlSelectSkin* m_view = nullptr;
    int m_skin = 0;
    QImage m_back, m_close, m_closeHoverImage;
    bool m_closeHover = false;
    bool m_closeDown = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
