#pragma once

// The share editor: a modal dialog in which the user writes a post for the OA platform's share
// before it is published, with a counter against the limit of 200 characters. The OK button
// shows only while the text is within the limit; Enter breaks the line, Escape cancels.

#include "skin/cust_dialog.h"

#include <QImage>
#include <QString>

class CPngButton;
class QLabel;
class QPlainTextEdit;

class CDgViruraShare : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 733;
    static constexpr int kEditId = 1075;
    static constexpr int kCounterId = 1066;
    static constexpr int kLimit = 200;

    explicit CDgViruraShare(QWidget* parent = nullptr);
    ~CDgViruraShare() override;

    // The post: set by the owner before the run, read after OK.
    QString m_text;
    // The counter's text, as shown in control 1066.
    QString m_counter;

    // The counter's text for a post of n UTF-16 units.
    static QString CounterText(int n);

    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnDrawForeground(QPainter* painter) override;
    void LayoutContent() override;
    void ToggleMaximize() override {}
    void ResetButtonBackgrounds() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    // Reads the edit, recounts and shows or hides OK (the edit's every change runs it).
    void UpdateCounter();

    QPlainTextEdit* Edit() const { return m_edit; }
    QLabel* Counter() const { return m_counterLabel; }
    CPngButton* OkButton() const { return m_ok; }

private:
    CPngButton* m_ok = nullptr;
    QImage m_pLine;
    QPlainTextEdit* m_edit = nullptr;
    QLabel* m_counterLabel = nullptr;
};
