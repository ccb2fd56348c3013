#pragma once

// The quick-reply editor: a small modal dialog in which the user writes or edits one canned
// answer that chat windows offer. Enter and Escape end it as OK and Cancel.

#include "skin/cust_dialog.h"

#include <QString>

class CPngButton;
class QLabel;
class QPlainTextEdit;

class CQuick : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 211;
    static constexpr int kEditId = 1001;
    static constexpr int kStaticId = 1000;
    // Longest text the dialog hands back, in UTF-16 units.
    static constexpr int kMaxLength = 100;

    explicit CQuick(QWidget* parent = nullptr);
    ~CQuick() override;

    // Set by the caller before the run; read after OK.
    QString m_strText;

    // The first kMaxLength units of text; one fewer where the cut would split a surrogate pair.
    static QString Clip(const QString& text);

    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnDrawForeground(QPainter* painter) override;
    void LayoutContent() override;
    void ToggleMaximize() override {}
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    QPlainTextEdit* Edit() const { return m_edit; }
    CPngButton* OkButton() const { return m_ok; }
    CPngButton* CancelButton() const { return m_cancel; }

    void OnOK();
    void OnCancel();

private:
    QLabel* m_label = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    CPngButton* m_ok = nullptr;
    CPngButton* m_cancel = nullptr;
};
