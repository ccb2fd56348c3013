#pragma once

// The browser view of the message editor: the editor page with its editable "TEXT", the text
// style the panel chooses, the send keys, and pastes: text goes in as plain text, pictures and
// files go to the panel and the chat window. Keys the page must not see (reload, find, print,
// back and forward) are kept from it on the view's focus proxy.

#include "webview/drop_html_view.h"

#include <QString>

class CChatWrite;

class CChatWriteHtmlView : public CDropHtmlView {
public:
    CChatWriteHtmlView(ViewContext context, CChatWrite* panel);

    void SetFontFamily(const QString& family) { m_family = family; }
    void SetColor(const QString& color) { m_color = color; }
    void SetFontSize(int points) { m_size = QString::number(points) + QStringLiteral("pt"); }
    void SetBold(int on) { m_weight = on ? QStringLiteral("bold") : QStringLiteral("normal"); }
    void SetItalic(int on) { m_style = on ? QStringLiteral("italic") : QStringLiteral("normal"); }
    void SetUnderline(int on) { m_decoration = on ? QStringLiteral("underline") : QStringLiteral("none "); }
    QString GetFontFamily() const { return m_family; }
    QString GetFontSize() const { return m_size; }
    QString GetColor() const { return m_color; }
    QString GetFontWeight() const { return m_weight; }
    QString GetFontStyle() const { return m_style; }
    QString GetDecoration() const { return m_decoration; }

    // Writes the stored style to the page's "TEXT"; nothing before the page has it.
    void ApplyStyle();
    // The clipboard into the editor: a picture to the panel, files to the chat window, text as
    // plain text at the caret. Text together with a picture or files asks which to take.
    void Paste();
    // The menu of plain text (2001), picture (2002) or both (2003); 0 when closed without a choice.
    int ChooseMixedPaste();

    // Runs the key filter on a key press as the focus proxy would receive it; true: swallowed.
    bool FilterKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Files dropped on the editor are sent (one-to-one: directly or offline; group: as attachments);
    // dropped text goes to the end of the message.
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragOver(QDragMoveEvent* event) override;
    void OnDrop(QDropEvent* event) override;

private:
    void watchFocusProxy();

    CChatWrite* m_panel;
    bool m_hasStyle = false;
    QString m_color = QStringLiteral("0x000000");
    QString m_size = QStringLiteral("10pt");
    QString m_family = QStringLiteral("宋体");
    QString m_weight = QStringLiteral("normal");
    QString m_style = QStringLiteral("normal");
    QString m_decoration = QStringLiteral("none ");
};
