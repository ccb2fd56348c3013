#pragma once

// A small semi-transparent tip window of the main window: a three-part skin with rounded
// corners, a close button and a wrapped text. It shows without taking the focus; its close
// button asks the owner to hide it (NOTIFY_SUSPEND_TIP_CLOSE with the tip).

#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>

class CSkinBtn;
class QFontMetrics;

class CDgSuspendTip : public CCustLeafDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 260;
    static constexpr int kCloseId = 10200;

    explicit CDgSuspendTip(QWidget* parent = nullptr);
    ~CDgSuspendTip() override;

    QString m_text = QStringLiteral("提示信息");

    // The text cut into lines for a text area `width` pixels wide: pieces of a fixed number of
    // characters from the front until the rest fits. Empty when nothing fits; a piece never ends
    // between the two halves of a surrogate pair.
    static QStringList WrapText(const QString& text, const QFontMetrics& metrics, int width);
    // Where the text goes: the client area less the left cap, 10 at the top and right, 5 below.
    QRect TextArea() const;
    // The lines of m_text with the rectangle each is drawn in; lines clipped to nothing are left out.
    QList<QPair<QString, QRect>> VisibleLines() const;
    // The full rectangle less the magenta pixels in the four 6 x 6 corners of the picture.
    static QRegion ShapeRegion(const QImage& picture);
    // The skin as painted at the current size (caps and middle).
    QImage SkinPicture() const;

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    void OnCloseClicked();

    CSkinBtn* CloseButton() const { return m_close; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutClose();
    void updateShape();

    CSkinBtn* m_close = nullptr;
    QImage m_left, m_middle, m_right;
    QSize m_leftSize, m_middleSize, m_rightSize;
};
