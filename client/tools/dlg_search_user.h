#pragma once

// The user search balloon: one search edit in a box with a small pointer at the middle of its
// bottom edge, placed just above the point the main window gives. It goes as soon as the focus
// leaves it.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

#include <QImage>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>

class CACEdit;
class CElementUser;
class QLineEdit;

class CDlgSearchUser : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 658;
    static constexpr int kEditId = 1075;
    static constexpr int kBackgroundId = 699;
    static constexpr int kAlpha = 240;

    // findUser: the user behind each result line of the edit's popup.
    // The result popup's view is made with `views`.
    CDlgSearchUser(std::function<const CElementUser*(int32_t uid)> findUser, ViewContext views,
                   QWidget* parent = nullptr);
    ~CDlgSearchUser() override;

    // The point the pointer's tip touches, in screen coordinates; places the window.
    void SetAnchor(const QPoint& at);
    // The window's rectangle for an anchor and a background size.
    static QRect PlaceFor(const QPoint& anchor, const QSize& size);
    // The balloon's outline for a window rectangle, as the 8 corners of its polygon.
    static QPolygon Outline(const QRect& window);
    QLineEdit* Edit() const { return m_lineEdit; }

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    bool BuildWindowRegion(QRegion* region) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();

    QLineEdit* m_lineEdit = nullptr;
    std::unique_ptr<CACEdit> m_edit;
    QImage m_pImgBack;
    QPoint m_anchor;
};
