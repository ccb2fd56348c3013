#include "tools/dlg_bar.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/theme_images.h"
#include "tools/qr_encoder.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <memory>

namespace {

// Room for a business card's code (about 60 modules with the quiet zone) at four pixels a module.
constexpr QSize kBarSize(300, 325);
// Where control 1116 stands inside the window: below the caption, with an even border.
constexpr int kBorder = 8;
constexpr int kTop = 33;
// The frame line around the white card the code is drawn on.
constexpr int kFrame = 1;

bool hasNonAscii(const QByteArray& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

CDlgBar::CDlgBar(QWidget* parent) : CCustDialog(kTemplateId, parent) {
    m_showMaxButton = 0;
    m_showMinButton = 0;
    // Not resizable: a press anywhere but on the close button drags the window.
    m_resizable = 0;
    m_taskbarButton = 1;
    resize(kBarSize);

    m_pictureCtrl = new QWidget(this);
    platform::SetDlgItemId(m_pictureCtrl, kPictureId);
    m_pictureCtrl->installEventFilter(this);
    m_failure = new QLabel(m_pictureCtrl);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->hide();
    LayoutContent();

    // The window has no owner that would delete it: once closed, by its button or by losing
    // the activation, it goes.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

CDlgBar::~CDlgBar() = default;

bool CDlgBar::OnInitDialog() {
    return CCustDialog::OnInitDialog();
}

void CDlgBar::SetCaption(const QString& text) {
    m_title = text;
    setWindowTitle(text);
    update();
}

QString CDlgBar::CardTitle(const QString& name) {
    QString format = CQNUtility::GetLangString(QStringLiteral("CARD_BAR_TEXT"), QStringLiteral("%s的二维码名片"));
    // Only the first "%s" takes the name, and the name itself is never read as a format.
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    return at < 0 ? format : format.replace(at, 2, name);
}

bool CDlgBar::BuildCode(const QByteArray& utf8) {
    m_picture = QImage();
    auto encoder = std::make_unique<CQrEncoder>();
    // The text is UTF-8: a Chinese character's first two bytes would pass for Shift JIS kanji,
    // and without the character-set designator scanners guess Shift JIS or Big5.
    encoder->m_kanjiAllowed = false;
    if (hasNonAscii(utf8))
        encoder->m_eci = 26;
    const bool encoded = !utf8.isEmpty() && encoder->EncodeData(CQrEncoder::LevelM, 0, true, -1, utf8.constData(),
                                                                int(std::min<qsizetype>(utf8.size(), 1 << 20)));
    if (encoded) {
        const int n = encoder->m_size;
        m_picture = QImage(n + 2 * kQuietZone, n + 2 * kQuietZone, QImage::Format_Mono);
        m_picture.setColor(0, qRgb(255, 255, 255));
        m_picture.setColor(1, qRgb(0, 0, 0));
        m_picture.fill(0);
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                if (encoder->m_modules[x][y])
                    m_picture.setPixel(x + kQuietZone, y + kQuietZone, 1);
            }
        }
    }
    m_failure->setText(encoded ? QString()
                               : CQNUtility::GetLangString(QStringLiteral("CARD_BAR_FAILED"),
                                                           QStringLiteral("无法生成二维码：内容为空或太长。")));
    m_failure->setVisible(!encoded);
    m_pictureCtrl->update();
    return encoded;
}

QString CDlgBar::FailureText() const {
    return m_failure->isHidden() ? QString() : m_failure->text();
}

void CDlgBar::LayoutContent() {
    const QRect place(QPoint(kBorder, kTop), QPoint(width() - kBorder - 1, height() - kBorder - 1));
    if (m_pictureCtrl && m_pictureCtrl->geometry() != place)
        m_pictureCtrl->setGeometry(place);
    if (m_failure)
        m_failure->setGeometry(m_pictureCtrl->rect().adjusted(10, 0, -10, 0));
}

void CDlgBar::resizeEvent(QResizeEvent* event) {
    CCustDialog::resizeEvent(event);
    LayoutContent();
}

void CDlgBar::OnDrawForeground(QPainter* painter) {
    const uint32_t colour = ThemeState::Instance().GetThemeImages().PanelColour();
    painter->fillRect(QRect(QPoint(2, m_captionHeight), QPoint(width() - 2 - 1, height() - 2 - 1)),
                      CQNUtility::FromColorRef(colour));
}

void CDlgBar::paintPicture(QWidget* control) {
    QPainter painter(control);
    // The code sits on a white card with a thin frame, the notice of a failure too.
    painter.fillRect(control->rect(), Qt::white);
    painter.setPen(QColor(0xC8, 0xC8, 0xC8));
    painter.drawRect(control->rect().adjusted(0, 0, -1, -1));
    if (m_picture.isNull())
        return;
    // Whole pixels per module, centred: a fractional scale draws modules of unequal widths or
    // grey edges, which scanners read badly.
    const int side = m_picture.width();
    const int scale = std::max(1, (std::min(control->width(), control->height()) - 2 * kFrame) / side);
    const QSize drawn(side * scale, side * scale);
    const QPoint origin((control->width() - drawn.width()) / 2, (control->height() - drawn.height()) / 2);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(origin, drawn), m_picture);
}

bool CDlgBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pictureCtrl && event->type() == QEvent::Paint) {
        paintPicture(m_pictureCtrl);
        return true;
    }
    return CCustDialog::eventFilter(watched, event);
}

bool CDlgBar::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        m_wasActive = true;
    } else if (event->type() == QEvent::WindowDeactivate && m_wasActive && isVisible()) {
        // A look at the code and a click elsewhere is all it is for.
        m_wasActive = false;
        done(IDCANCEL);
    }
    return CCustDialog::event(event);
}
