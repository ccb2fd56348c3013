#pragma once

// The text area of a desktop note: the built-in note page (712) with its text box "TEXT", the
// note's text style and zoom, and the paste, drop and key rules of a note. The text box's value is
// the user's text; the note stores and sends it HTML-escaped, as markup would write it, and the
// two directions of that rule live here only (ContentFromValue, ValueFromContent).

#include "webview/drop_html_view.h"

#include <QPointer>
#include <QString>
#include <cstdint>

// The user started editing (first key press after a load or a save, or a paste).
inline constexpr uint32_t WM_NOTE_RELOAD = 20062;

class CNoteView : public CDropHtmlView {
public:
    static constexpr int kPageId = 712;
    static constexpr int ID_EDIT_CUT = 57635, ID_EDIT_COPY = 57634, ID_EDIT_PASTE = 57637, ID_EDIT_SELECT_ALL = 57642;

    explicit CNoteView(ViewContext context, QWidget* parent = nullptr);

    // The text box's value as the note stores it: "&", "<", ">" and the no-break space escaped,
    // the way markup writes text. Quotes stay as they are.
    static QString ContentFromValue(const QString& value);
    // A stored content back into the text box's value: character references decoded once.
    static QString ValueFromContent(const QString& content);

    // Receives WM_NOTE_RELOAD.
    void SetOwner(QObject* owner) { m_pOwner = owner; }
    // Stored content, shown at the next page load (and at once by ShowContentNow).
    void SetContent(const QString& content) { m_content = content; }
    QString Content() const { return m_content; }
    // Puts the stored content into the loaded page's text box.
    void ShowContentNow();
    void SetZoomText(const QString& zoom) { m_zoom = zoom; }
    // Applies a zoom at once (and keeps it for the next load).
    void SetZoom(const QString& zoom);
    QString ZoomText() const { return m_zoom; }

    void SetBackColor(const QString& color) { m_backColor = color; }
    void SetColor(const QString& color) { m_color = color; }
    void SetFontFamily(const QString& family) { m_fontFamily = family; }
    void SetFontSize(int points) { m_fontSize = QString::number(points) + QStringLiteral("pt"); }
    void SetBold(int on) { m_fontWeight = on ? QStringLiteral("bold") : QStringLiteral("normal"); }
    void SetItalic(int on) { m_fontStyle = on ? QStringLiteral("italic") : QStringLiteral("normal"); }
    void SetUnderline(int on) { m_textDecoration = on ? QStringLiteral("underline") : QStringLiteral("none"); }
    QString BackColor() const { return m_backColor; }
    QString FontSize() const { return m_fontSize; }
    // Writes the stored style to the page's text box: nothing before a page has one.
    void ReapplyViewSettings();
    bool HasStyle() const { return m_pStyle; }

    // The text box's value as stored content; ok 0 before the page has the box.
    void ReadContent(TextDone done);
    // The next key press reports editing again.
    void UpdateSign();

    // The clipboard's text into the text box; with a picture as well the user picks first.
    void Paste();
    // The menu of plain text (2001, marked), picture (2002) or both (2003); 0 when dismissed.
    virtual int ChooseMixedPaste();
    // The commands of the view's own menu.
    void OnCommand(int id);
    // True: a key the page never sees (reload, find, print, save, history moves).
    static bool FilterKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    void ShowOwnContextMenu(const QPoint& globalPos) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragOver(QDragMoveEvent* event) override;
    void OnDrop(QDropEvent* event) override;

private:
    void reportEditing();
    void watchFocusProxy();
    void insertText(const QString& text);

    bool m_pStyle = false;
    QString m_color = QStringLiteral("#000000");
    QString m_backColor = QStringLiteral("#ffffff");
    QString m_fontSize = QStringLiteral("12pt");
    QString m_fontFamily = QStringLiteral("宋体");
    QString m_fontWeight = QStringLiteral("normal");
    QString m_fontStyle = QStringLiteral("normal");
    QString m_textDecoration = QStringLiteral("none");
    QString m_content;
    QString m_zoom = QStringLiteral("100%");
    QPointer<QObject> m_pOwner;
};
