/*
 * Runs the post editor and keeps its text, counter and OK button in step. The constructor makes
 * the edit and the counter label, and initialisation adds OK and fills the edit from m_text. From
 * then on each text change goes through UpdateCounter, which copies the edit back into m_text, so
 * m_text holds the edited text even after a cancel and the owner must look at the result first.
 * OK, Escape and the button all end in OnCommand, which checks the limit once more.
 */
#include "tools/dg_virura_share.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/png_button.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

constexpr QSize kShareSize(460, 300);
constexpr int kTitleBar = 50;
constexpr int kMargin = 12;
constexpr QColor kContent(232, 235, 242);

} // namespace

CDgViruraShare::CDgViruraShare(QWidget* parent) : CCustDialog(kTemplateId, parent) {
    m_showMaxButton = 0;
    m_showMinButton = 0;
    m_resizable = 0;
    m_title = QStringLiteral("发布到zu分享");
    m_captionHeight = kTitleBar;
    m_marginTop = kTitleBar;
    setWindowTitle(m_title);
    resize(kShareSize);

    m_edit = new QPlainTextEdit(this);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    platform::SetDlgItemId(m_edit, kEditId);
    m_counterLabel = new QLabel(QStringLiteral("您还可以输入 200 个字"), this);
    m_counterLabel->setTextFormat(Qt::PlainText);
    // It stands on the theme's band below the content, beside the white-lettered OK button.
    QPalette light = m_counterLabel->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    m_counterLabel->setPalette(light);
    platform::SetDlgItemId(m_counterLabel, kCounterId);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        // UpdateCounter overwrites m_text, so a change before initialisation would lose the post
        // the owner has set.
        if (m_initialised)
            UpdateCounter();
    });
    LayoutContent();
}

CDgViruraShare::~CDgViruraShare() = default;

QString CDgViruraShare::CounterText(int n) {
    // Exactly 200 is still allowed and reads as 0 left; 205 reads as 5 over.
    return n > kLimit ? QStringLiteral("您已超过%1个字").arg(n - kLimit)
                      : QStringLiteral("您还可以输入%1个字").arg(kLimit - n);
}

bool CDgViruraShare::OnInitDialog() {
    CCustDialog::OnInitDialog();
    CenterOnScreen();
    const int w = width(), h = height();
    m_ok = new CPngButton(this);
    // QRect includes both corner points, hence the -1: the button is 75 x 29, at (370, 265) in the
    // 460 x 300 window. LayoutContent repeats this geometry, and the two must stay equal.
    m_ok->setGeometry(QRect(QPoint(w - 90, h - 35), QPoint(w - 15 - 1, h - 6 - 1)));
    m_ok->SetPngImages(479, 494, 494, -1);
    m_ok->setText(CQNUtility::GetLangString(QStringLiteral("SETUP_BTN_OK"), QStringLiteral("Not found")));
    m_ok->SetTextOffset(17, 0);
    m_ok->SetTextColors(0xFFFFFF, 0xFFFFFF);
    platform::SetDlgItemId(m_ok, IDOK);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnCommand(IDOK); });
    LoadPngResource(514, QStringLiteral("PNG"), m_pLine);
    {
        // Filling the edit must not count twice; the counter follows from the text below.
        const QSignalBlocker quiet(m_edit);
        m_edit->setPlainText(m_text);
    }
    m_edit->moveCursor(QTextCursor::End);
    // Comes after the button is made and the edit is filled, since it sets the first counter text
    // and decides whether OK shows at all.
    UpdateCounter();
    m_edit->setFocus();
    return true;
}

void CDgViruraShare::UpdateCounter() {
    m_text = m_edit->toPlainText();
    // Counts UTF-16 units, so a character outside the basic plane, such as most emoji, uses up two
    // of the 200.
    const int n = int(m_text.size());
    m_counter = CounterText(n);
    if (m_ok)
        m_ok->setVisible(n <= kLimit);
    m_counterLabel->setText(m_counter);
    update();
}

void CDgViruraShare::OnCommand(int id) {
    if (id == IDOK) {
        m_text = m_edit->toPlainText();
        // The button is hidden over the limit; a command that comes anyway publishes nothing.
        if (m_text.size() <= kLimit)
            done(IDOK);
        return;
    }
    if (id == IDCANCEL) {
        done(IDCANCEL);
        return;
    }
    CCustDialog::OnCommand(id);
}

bool CDgViruraShare::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // Only key presses aimed at a widget of this window are handled here. True means the key is
    // consumed, false lets it travel on to its receiver without asking the base.
    if (event->type() == QEvent::KeyPress && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->window() == this) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            OnCommand(IDCANCEL);
            return true;
        }
        // The post may run over several lines: Enter in the edit breaks the line.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && receiver == m_edit->viewport())
            return false;
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && receiver == m_edit)
            return false;
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

void CDgViruraShare::LayoutContent() {
    // The base may lay out before the edit exists, and OK is made later still, so each is checked.
    CCustDialog::LayoutContent();
    if (!m_edit)
        return;
    const int w = width(), h = height();
    // The edit keeps 10 pixels to the title bar and to the 40-pixel bottom band: at 300 high it
    // runs from y 60 for 190 pixels. The counter below is 120 narrower than the window, so it ends
    // at x 352, short of OK at 370.
    m_edit->setGeometry(kMargin, kTitleBar + 10, w - 2 * kMargin, h - 40 - 10 - (kTitleBar + 10));
    m_counterLabel->setGeometry(kMargin, h - 32, w - 120, 22);
    if (m_ok)
        m_ok->setGeometry(QRect(QPoint(w - 90, h - 35), QPoint(w - 15 - 1, h - 6 - 1)));
}

void CDgViruraShare::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    // The fill goes first so that the separator lines lie on top of it. It spares 2 pixels at each
    // side and the bottom band of 40.
    painter->fillRect(QRect(QPoint(2, kTitleBar), QPoint(w - 2 - 1, h - 40 - 1)), kContent);
    if (!m_pLine.isNull()) {
        painter->drawImage(QRect(0, kTitleBar, w, m_pLine.height()), m_pLine);
        painter->drawImage(QRect(0, h - 40, w, m_pLine.height()), m_pLine);
    }
}

void CDgViruraShare::ResetButtonBackgrounds() {
    if (m_ok)
        m_ok->update();
}
