#pragma once

// The QR code window: a small skinned window that shows a text (the business card's vCard) as a
// QR code a phone can scan. Made with new and no owner: it deletes itself once closed, by its
// close button or as soon as it loses activation, so its creator keeps only a guarded pointer.

#include "skin/cust_dialog.h"

#include <QByteArray>
#include <QImage>
#include <QString>

class QLabel;
class QWidget;

class CDlgBar : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 709;
    // The control the code is drawn into.
    static constexpr int kPictureId = 1116;
    // White border around the code, in modules, that scanners need to find the symbol.
    static constexpr int kQuietZone = 4;

    // Made without a code; the creator sets the title, builds the code and shows the window.
    explicit CDlgBar(QWidget* parent = nullptr);
    ~CDlgBar() override;

    // The skinned title text of the window.
    void SetCaption(const QString& text);
    // Encodes the UTF-8 text at level M in the smallest version that holds it and makes the
    // picture; false (no picture, and the window says why) when the text is empty or too long.
    bool BuildCode(const QByteArray& utf8);

    // The title of a user's card code: the language text "CARD_BAR_TEXT" with the name filled in.
    static QString CardTitle(const QString& name);

    // One pixel per module with the quiet zone around it, black on white; null before a
    // successful BuildCode.
    const QImage& Picture() const { return m_picture; }
    // The control 1116 the picture is painted into.
    QWidget* PictureControl() const { return m_pictureCtrl; }
    // The notice shown in place of the code when encoding failed; empty otherwise.
    QString FailureText() const;

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    void LayoutContent() override;
    void ToggleMaximize() override {}

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintPicture(QWidget* control);

    QImage m_picture;
    QWidget* m_pictureCtrl = nullptr;
    QLabel* m_failure = nullptr;
    bool m_wasActive = false;
};
