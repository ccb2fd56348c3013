/*
 * Two dialogs that ask for one text each, built on a shared base. The base sets up the frame, the
 * OK button and the painting; each derived constructor adds its edit, and its DoDataExchange moves
 * text between controls and members. The members are shown when the dialog opens, and
 * OnCommand(IDOK) reads the controls back before closing, so the caller finds the text in the
 * members afterwards. Each PreTranslateMessage turns Enter and Escape into the same commands.
 */
#include "tools/dg_edit_sign.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/pre_translate.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

// The templates' sizes in pixels: 240 x 180 and 336 x 137 dialog units of a 9-point face.
constexpr QSize kSignSize(360, 270);
// Both sizes come to 1.5 pixels per unit: 336 gives 504, and 137 gives 205.5, rounded up to 206.
constexpr QSize kSkipSize(504, 206);

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// --- shared make ----------------------------------------------------------------------------------

CTextEntryDialog::CTextEntryDialog(int templateId, const QSize& size, const QString& title, QWidget* parent)
    : CCustDialog(templateId, parent) {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_centerOnInit = 1;
    m_taskbarButton = 1;
    m_captionHeight = kCaptionHeight;
    m_marginTop = kCaptionHeight;
    m_title = title;
    setWindowTitle(m_title);
    // Set here because the derived constructors, which run next, copy font() to their controls.
    setFont(CQNUtility::MakeFont(12, 400));
    resize(size);
}

bool CTextEntryDialog::OnInitDialog() {
    CCustDialog::OnInitDialog();
    const int w = width(), h = height();
    m_btnOk = new CPngButton(this);
    // QRect's corner points are inclusive, hence the extra -1: in a 360 x 270 dialog the button
    // spans x 270 to 344 and y 235 to 263, which is 75 x 29 pixels.
    m_btnOk->setGeometry(QRect(QPoint(w - 90, h - 35), QPoint(w - 15 - 1, h - 6 - 1)));
    m_btnOk->SetPngImages(479, 494, 494, -1);
    // OkText() is virtual, so it is asked here and not in the base constructor, where the derived
    // version could not be reached.
    m_btnOk->setText(OkText());
    m_btnOk->SetTextOffset(17, 0);
    m_btnOk->SetTextColors(0xFFFFFF, 0xFFFFFF);
    platform::SetDlgItemId(m_btnOk, IDOK);
    connect(m_btnOk, &QPushButton::clicked, this, [this] { OnCommand(IDOK); });
    m_btnOk->show();
    LoadPngResource(514, QStringLiteral("PNG"), m_pImgLine);
    DoDataExchange(false);
    return true;
}

void CTextEntryDialog::OnCommand(int id) {
    if (id == IDOK) {
        // The controls are read before done(); cancelling skips this, so the members keep their
        // old text.
        DoDataExchange(true);
        done(IDOK);
        return;
    }
    if (id == IDCANCEL) {
        done(IDCANCEL);
        return;
    }
    CCustDialog::OnCommand(id);
}

bool CTextEntryDialog::OwnKey(QObject* receiver) const {
    return skin::KeyBelongsTo(receiver, this);
}

void CTextEntryDialog::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    painter->fillRect(QRect(QPoint(2, kCaptionHeight), QPoint(w - 2 - 1, h - 40 - 1)),
                      CQNUtility::FromColorRef(kContentColour));
    if (!m_pImgLine.isNull()) {
        // Drawn after the fill, which would otherwise cover the upper line. The lower one starts
        // at h - 40, the first row below the fill.
        painter->drawImage(QRect(0, kCaptionHeight, w, m_pImgLine.height()), m_pImgLine);
        painter->drawImage(QRect(0, h - 40, w, m_pImgLine.height()), m_pImgLine);
    }
}

void CTextEntryDialog::ResetButtonBackgrounds() {
    CCustDialog::ResetButtonBackgrounds();
    if (m_btnOk)
        m_btnOk->update();
}

// --- signature ------------------------------------------------------------------------------------

CDgEditSign::CDgEditSign(QWidget* parent)
    : CTextEntryDialog(kTemplateId, kSignSize,
                       CQNUtility::GetLangString(QStringLiteral("SIGN_TITLE"), QStringLiteral("Not found")), parent) {
    // Multi-line and keeping its new lines: (7, 47) 226 x 64 dialog units.
    m_edit = new QPlainTextEdit(this);
    // At 1.5 pixels per unit, (7, 47) gives 10.5 and 70.5, rounded up to 11 and 71, and 226 x 64
    // gives 339 x 96.
    m_edit->setGeometry(11, 71, 339, 96);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->setFont(font());
    platform::SetDlgItemId(m_edit, kEditId);
}

QString CDgEditSign::OkText() const {
    return CQNUtility::GetLangString(QStringLiteral("SETUP_BTN_OK"), QStringLiteral("Not found"));
}

void CDgEditSign::DoDataExchange(bool save) {
    if (save) {
        m_strSign = m_edit->toPlainText();
    } else {
        m_edit->setPlainText(m_strSign);
        // setPlainText leaves the cursor at the start; moving it lets the user go on writing after
        // the existing text.
        m_edit->moveCursor(QTextCursor::End);
        m_edit->setFocus();
    }
}

bool CDgEditSign::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // The plain dialog's keys, not the skinned window's swallowing: Enter in the edit makes a new
    // line, Enter elsewhere is OK, Escape cancels.
    if (event->type() == QEvent::KeyPress && OwnKey(receiver)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            OnCommand(IDCANCEL);
            return true;
        }
        if (isEnter(key)) {
            // The receiver may be the edit or its viewport, so both are tested. Returning false
            // lets the key go on to the edit, which inserts the new line.
            if (receiver == m_edit || receiver == m_edit->viewport())
                return false;
            OnCommand(IDOK);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

// --- page address ---------------------------------------------------------------------------------

CDgEditSkip::CDgEditSkip(QWidget* parent)
    : CTextEntryDialog(kTemplateId, kSkipSize,
                       CQNUtility::GetLangString(QStringLiteral("SKIP_TITLE"), QStringLiteral("Not found")), parent) {
    // The label at (15, 63) and the one-line edit at (59, 59) 265 x 16 dialog units; a long
    // address scrolls sideways.
    m_label = new QLabel(this);
    // Left to itself, QLabel would guess the format and could show a text with tags as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setGeometry(22, 92, 66, 24);
    m_label->setFont(font());
    platform::SetDlgItemId(m_label, kLabelId);
    m_editUrl = new QLineEdit(this);
    m_editUrl->setGeometry(89, 89, 398, 26);
    m_editUrl->setFont(font());
    platform::SetDlgItemId(m_editUrl, kEditId);
}

bool CDgEditSkip::OnInitDialog() {
    // Must come before the base call, whose DoDataExchange(false) copies m_strLabel to the label.
    m_strLabel = CQNUtility::GetLangString(QStringLiteral("SKIP_STATIC1"), QStringLiteral("Not found"));
    return CTextEntryDialog::OnInitDialog();
}

QString CDgEditSkip::OkText() const {
    return CQNUtility::GetLangString(QStringLiteral("SKIP_BTN_OK"), QStringLiteral("Not found"));
}

void CDgEditSkip::DoDataExchange(bool save) {
    if (save) {
        m_strUrl = m_editUrl->text();
        m_strLabel = m_label->text();
    } else {
        m_editUrl->setText(m_strUrl);
        m_label->setText(m_strLabel);
        m_editUrl->setFocus();
    }
}

bool CDgEditSkip::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress && OwnKey(receiver)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Unlike in the signature dialog, Enter is OK even inside the edit, as a single line has
        // no use for it.
        if (isEnter(key->key())) {
            OnCommand(IDOK);
            return true;
        }
        // Ctrl+A selects the address even when the OK button has the focus.
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            m_editUrl->selectAll();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            OnCommand(IDCANCEL);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}
