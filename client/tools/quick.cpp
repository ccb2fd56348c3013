/*
 * Runs a small dialog around one plain text box. The constructor builds and places the child
 * widgets; OnInitDialog then fills in the language texts and loads m_strText into the edit, so the
 * caller's text must be set before that. Buttons, command ids and keys all end in OnOK or
 * OnCancel, and of these two only OnOK writes m_strText.
 */
#include "tools/quick.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/theme_images.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

constexpr QSize kQuickSize(360, 210);
constexpr int kQuickMargin = 12;
constexpr int kQuickButtonWidth = 75, kQuickButtonHeight = 29;

CPngButton* makeButton(QWidget* parent, int id) {
    auto* button = new CPngButton(parent);
    button->SetPngImages(479, 494, 494, -1);
    button->SetTextOffset(17, 0);
    button->SetTextColors(0xFFFFFF, 0xFFFFFF);
    button->resize(kQuickButtonWidth, kQuickButtonHeight);
    platform::SetDlgItemId(button, id);
    return button;
}

} // namespace

CQuick::CQuick(QWidget* parent) : CCustDialog(kTemplateId, parent) {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_showMinButton = 0;
    resize(kQuickSize);

    m_label = new QLabel(QStringLiteral("快捷回复设置(50字以内)"), this);
    m_label->setTextFormat(Qt::PlainText);
    platform::SetDlgItemId(m_label, kStaticId);
    m_edit = new QPlainTextEdit(this);
    platform::SetDlgItemId(m_edit, kEditId);
    m_ok = makeButton(this, IDOK);
    m_cancel = makeButton(this, IDCANCEL);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // The resize above came before the children existed, so they get their places here.
    LayoutContent();
}

CQuick::~CQuick() = default;

QString CQuick::Clip(const QString& text) {
    if (text.size() <= kMaxLength)
        return text;
    // The text is longer than n here, so index n exists. With a surrogate pair at indexes 99 and
    // 100, n drops to 99.
    int n = kMaxLength;
    // Half a character is no character: the pair is dropped whole.
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

bool CQuick::OnInitDialog() {
    m_title = CQNUtility::GetLangString(QStringLiteral("QUICK_TEXT_TITLE"), QStringLiteral("Not found"));
    setWindowTitle(m_title);
    CCustDialog::OnInitDialog();
    m_label->setText(CQNUtility::GetLangString(QStringLiteral("QUICK_STATIC"), QStringLiteral("Not found")));
    m_ok->setText(CQNUtility::GetLangString(QStringLiteral("QUICK_BTN_OK"), QStringLiteral("Not found")));
    m_cancel->setText(CQNUtility::GetLangString(QStringLiteral("QUICK_BTN_CANCEL"), QStringLiteral("Not found")));
    m_edit->setPlainText(m_strText);
    m_edit->moveCursor(QTextCursor::End);
    m_edit->setFocus();
    return true;
}

void CQuick::OnCommand(int id) {
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
    else
        CCustDialog::OnCommand(id);
}

void CQuick::OnOK() {
    // Nothing limits typing in the edit, so a longer text is cut here, without notice, before the
    // dialog ends.
    m_strText = Clip(m_edit->toPlainText());
    done(IDOK);
}

void CQuick::OnCancel() {
    done(IDCANCEL);
}

bool CQuick::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // A plain dialog's keys: Enter is OK and Escape is Cancel, also inside the edit.
    if (event->type() == QEvent::KeyPress && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->window() == this) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Modifiers are not looked at, so Shift+Enter accepts too. True reports the key as
        // handled; the edit would otherwise take it as a line break.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnOK();
            return true;
        }
        if (key == Qt::Key_Escape) {
            OnCancel();
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

void CQuick::LayoutContent() {
    CCustDialog::LayoutContent();
    // Guards a layout that runs before the constructor has made the children.
    if (!m_edit)
        return;
    const int w = width(), h = height();
    m_label->setGeometry(kQuickMargin, m_captionHeight + 8, w - 2 * kQuickMargin, 18);
    const int buttonsTop = h - kQuickButtonHeight - 8;
    // The edit fills the space between label and buttons: at a height of 210 the buttons start at
    // 210 - 29 - 8 = 173 and the edit ends 8 pixels above, at 165.
    m_edit->setGeometry(kQuickMargin, m_captionHeight + 30, w - 2 * kQuickMargin,
                        buttonsTop - 8 - (m_captionHeight + 30));
    m_cancel->move(w - kQuickMargin - kQuickButtonWidth, buttonsTop);
    m_ok->move(w - kQuickMargin - 2 * kQuickButtonWidth - 8, buttonsTop);
}

void CQuick::OnDrawForeground(QPainter* painter) {
    const uint32_t colour = ThemeState::Instance().GetThemeImages().PanelColour();
    // A QRect built from two points includes both, so at 360 by 210 this fills columns 1 to 358
    // and rows down to 207.
    painter->fillRect(QRect(QPoint(1, m_captionHeight), QPoint(width() - 1 - 1, height() - 2 - 1)),
                      CQNUtility::FromColorRef(colour));
}
