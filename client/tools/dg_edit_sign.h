#pragma once

// Two small text editors of one make, each run modally by its owner and read back after OK: the
// signature editor of the main window and the page-address editor of a web-page window. Both
// have a light content area between two separator bands and one OK button.

#include "skin/cust_dialog.h"

#include <QImage>
#include <QString>

class CPngButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

class CTextEntryDialog : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kCaptionHeight = 50;
    static constexpr int kEditId = 1075;
    // The content area's colour, 0x00BBGGRR.
    static constexpr uint32_t kContentColour = 0xF2EAE8;

    CTextEntryDialog(int templateId, const QSize& size, const QString& title, QWidget* parent);

    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;
    void ToggleMaximize() override {}

    CPngButton* OkButton() const { return m_btnOk; }

protected:
    // The OK button's language text.
    virtual QString OkText() const = 0;
    // Data exchange: the members into the controls, or the controls back into the members.
    virtual void DoDataExchange(bool save) = 0;
    bool OwnKey(QObject* receiver) const;

    CPngButton* m_btnOk = nullptr;
    QImage m_pImgLine;
};

class CDgEditSign : public CTextEntryDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 548;

    explicit CDgEditSign(QWidget* parent = nullptr);

    // The signature: set by the caller before the run, read after OK; it may hold line breaks.
    QString m_strSign;

    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    QPlainTextEdit* Edit() const { return m_edit; }

protected:
    QString OkText() const override;
    void DoDataExchange(bool save) override;

private:
    QPlainTextEdit* m_edit = nullptr;
};

class CDgEditSkip : public CTextEntryDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 549;
    static constexpr int kLabelId = 1064;

    explicit CDgEditSkip(QWidget* parent = nullptr);

    // The address: set by the caller before the run, read after OK.
    QString m_strUrl;
    // The label beside the edit.
    QString m_strLabel;

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    QLineEdit* Edit() const { return m_editUrl; }
    QLabel* Label() const { return m_label; }

protected:
    QString OkText() const override;
    void DoDataExchange(bool save) override;

private:
    QLineEdit* m_editUrl = nullptr;
    QLabel* m_label = nullptr;
};
