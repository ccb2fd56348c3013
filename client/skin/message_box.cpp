#include "skin/message_box.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "platform/ui.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QUrl>
#include <QtMath>
#include <algorithm>
#include <memory>

namespace {

// Client sizes of the two box layouts.
constexpr QSize kMessageBoxSize(340, 160);
constexpr QSize kMessageBoxOkSize(360, 260);
constexpr int kEmailTop = 184;

constexpr QRgb kBandColour = 0xFFE8EBF2; // RGB(232, 235, 242)

// The caption band above the message.
constexpr int kTopBand = 50;
// Room kept between a one-line message and each side of the box.
constexpr int kSideMargin = 10;
// A message centred in the whole box must stay clear of the caption band: the box is at least
// this much taller than the text.
constexpr int kVerticalRoom = 2 * (kTopBand + 5);
// A wrapped message widens its box in these steps, up to lines of about eighty characters
// before the box grows taller instead.
constexpr int kWidthStep = 20;
constexpr int kReadableWidth = 560;

// Text laid out in lines no wider than a width: lines break between words, and inside a word
// only when the word alone is wider than the line. What is measured is exactly what is drawn.
class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, int width, Qt::Alignment alignment) {
        QString paragraphs = text;
        paragraphs.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        paragraphs.replace(QLatin1Char('\n'), QChar::LineSeparator);
        paragraphs.replace(QLatin1Char('\r'), QChar::LineSeparator);
        m_layout = std::make_unique<QTextLayout>(paragraphs, font);
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
            m_naturalWidth = std::max(m_naturalWidth, qCeil(line.naturalTextWidth()));
        }
        m_layout->endLayout();
        m_height = qCeil(y);
    }
    int height() const { return m_height; }
    int naturalWidth() const { return m_naturalWidth; }
    void draw(QPainter& painter, const QPoint& topLeft) const { m_layout->draw(&painter, topLeft); }

private:
    std::unique_ptr<QTextLayout> m_layout;
    int m_height = 0;
    int m_naturalWidth = 0;
};

// Where a box may grow to: the screen's free area, less a margin.
QSize largestBox(const QWidget* box) {
    const QScreen* screen = box->screen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(800, 600);
    return area - QSize(40, 40);
}

// The single-line width of a text, as one line of the layout sees it.
int oneLineWidth(const QString& text, const QFont& font) {
    return WrappedText(text, font, QWIDGETSIZE_MAX / 2, Qt::AlignLeft).naturalWidth();
}

void setUpButton(CPngButton* button, int id, const QRect& rect, const QString& caption) {
    platform::SetDlgItemId(button, id);
    button->setGeometry(rect);
    button->SetPngImages(479, 494, 494, -1);
    button->SetTextOffset(17, 0);
    button->SetTextColors(0xFFFFFF, 0xFFFFFF);
    button->setText(caption);
    button->show();
}

QRect fromEdges(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

void drawBands(QPainter& painter, const QImage& band, int width, int height) {
    if (band.isNull())
        return;
    CQNUtility::DrawImage(painter, QRect(0, 50, width, band.height()), &band);
    CQNUtility::DrawImage(painter, QRect(0, height - 40, width, band.height()), &band);
}

} // namespace

QString RetrievePasswordUrl(const QString& serverAddress, const QString& userName, const QString& email) {
    return QStringLiteral("%1/vantrel/retrieve_pwd.php?username=%2&email=%3")
        .arg(serverAddress, QString::fromLatin1(QUrl::toPercentEncoding(userName)),
             QString::fromLatin1(QUrl::toPercentEncoding(email)));
}

// --- CMessageBox ----------------------------------------------------------------------------

CMessageBox::CMessageBox(QWidget* parent) : CCustDialog(111, parent) {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_centerOnInit = 1;
    m_taskbarButton = 1;
    m_captionHeight = 50;
    resize(kMessageBoxSize);
    setFont(CQNUtility::MakeFont(12, 400));
}

CMessageBox::~CMessageBox() = default;

QRect CMessageBox::TextRect() const {
    const int w = width(), h = height();
    const int inset = m_type == 0 ? kSideMargin : 1;
    const WrappedText text(m_text, font(), w - 2 * inset, Qt::AlignHCenter);
    return QRect(inset, (h - text.height()) / 2, w - 2 * inset, text.height());
}

void CMessageBox::FitToText() {
    // A long reason from the server would be cut at both sides of a one-line box, or below the
    // band of a wrapped one: the box grows, up to the screen, until the whole text fits.
    const QSize largest = largestBox(this).expandedTo(kMessageBoxSize);
    int w = kMessageBoxSize.width();
    if (m_type == 0)
        w = std::clamp(oneLineWidth(m_text, font()) + 2 * kSideMargin, w, largest.width());
    const int inset = m_type == 0 ? kSideMargin : 1;
    int textHeight = WrappedText(m_text, font(), w - 2 * inset, Qt::AlignHCenter).height();
    if (textHeight + kVerticalRoom > kMessageBoxSize.height() && w < largest.width()) {
        // Taller than the box: wider lines first, so the box does not become a column, but only
        // as wide as it takes, and no wider than lines one reads at a glance until the height
        // runs out too (a paragraph drawn as one line across the screen is no easier to read).
        const int readable = std::min(largest.width(), kReadableWidth);
        const auto heightAt = [&](int width) {
            return WrappedText(m_text, font(), width - 2 * inset, Qt::AlignHCenter).height();
        };
        while (w < readable && heightAt(w) + kVerticalRoom > kMessageBoxSize.height())
            w = std::min(readable, w + kWidthStep);
        while (w < largest.width() && heightAt(w) + kVerticalRoom > largest.height())
            w = std::min(largest.width(), w + kWidthStep);
        textHeight = heightAt(w);
    }
    const int h = std::clamp(textHeight + kVerticalRoom, kMessageBoxSize.height(), largest.height());
    resize(w, h);
}

bool CMessageBox::OnInitDialog() {
    FitToText();
    CCustDialog::OnInitDialog();
    m_title = CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT_TITLE"), QStringLiteral("Not found"));
    setWindowTitle(m_title);
    const int w = width(), h = height();
    m_okButton = new CPngButton(this);
    setUpButton(m_okButton, IDOK, fromEdges(w - 160, h - 35, w - 85, h - 6),
                CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK"), QStringLiteral("Not found")));
    m_cancelButton = new CPngButton(this);
    setUpButton(m_cancelButton, IDCANCEL, fromEdges(w - 80, h - 35, w - 5, h - 6),
                CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_CANCEL"), QStringLiteral("Not found")));
    connect(m_okButton, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    LoadPngResource(514, QStringLiteral("PNG"), m_band);
    return true;
}

void CMessageBox::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    painter->fillRect(fromEdges(1, 50, w - 1, h - 40), QColor::fromRgb(kBandColour));
    painter->save();
    painter->setFont(font());
    painter->setPen(Qt::black);
    // One line centred in the box when it fits (the box was made wide enough), else wrapped;
    // vertically centred either way.
    const QRect area = TextRect();
    WrappedText(m_text, font(), area.width(), Qt::AlignHCenter).draw(*painter, area.topLeft());
    painter->restore();
    drawBands(*painter, m_band, w, h);
}

void CMessageBox::ResetButtonBackgrounds() {
    if (m_okButton)
        m_okButton->SetBackgroundCaptured(0);
    if (m_cancelButton)
        m_cancelButton->SetBackgroundCaptured(0);
}

// --- CMessageBoxOk --------------------------------------------------------------------------

CMessageBoxOk::CMessageBoxOk(PasswordResetHost& host, QWidget* parent) : CCustDialog(906, parent), m_host(host) {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_centerOnInit = 1;
    m_taskbarButton = 1;
    m_captionHeight = 50;
    resize(kMessageBoxOkSize);
    setFont(CQNUtility::MakeFont(12, 400));
    // The e-mail field: 17, 113 dialog units, 202 x 14.
    m_emailEdit = new QLineEdit(this);
    platform::SetDlgItemId(m_emailEdit, 1124);
    m_emailEdit->setGeometry(25, kEmailTop, 310, 23);
}

CMessageBoxOk::~CMessageBoxOk() = default;

QRect CMessageBoxOk::LinkRect() const {
    const int w = width(), h = height();
    return fromEdges(w - 200, h - 35, w - 85, h - 6);
}

CMessageBoxOk::Layout CMessageBoxOk::ComputeLayout() const {
    // The message and the fixed texts take their places from the top; one that needs more
    // lines than its place holds pushes everything below it down, so nothing overlaps.
    const int w = width();
    Layout layout;
    const WrappedText message(m_text, font(), w - 40, Qt::AlignLeft);
    layout.message = QRect(25, 65, w - 40, message.height());
    int shift = 0;
    // A message pushed down keeps a little room above the first fixed text.
    int bottom = layout.message.bottom() + 1 + 8;
    const QString user = m_host.SignedInUserName();
    const struct {
        int y;
        QString text;
    } lines[] = {
        {92, QStringLiteral("如果您的密码丢失或遗忘，可找回密码。")},
        {142, QStringLiteral("请输入用户 %1 设置的“电子邮件外发默认邮箱”，").arg(user)},
        {159, QStringLiteral("我们将发送一封电子邮件给您，让您重设密码。")},
    };
    for (const auto& line : lines) {
        shift = std::max(shift, bottom - line.y);
        const WrappedText text(line.text, font(), w - 50, Qt::AlignLeft);
        layout.lines.append({QRect(25, line.y + shift, w - 50, text.height()), line.text});
        bottom = line.y + shift + text.height();
    }
    shift = std::max(shift, bottom - kEmailTop);
    layout.email = QRect(25, kEmailTop + shift, 310, 23);
    layout.height = kMessageBoxOkSize.height() + shift;
    return layout;
}

bool CMessageBoxOk::OnInitDialog() {
    const Layout layout = ComputeLayout();
    resize(width(), std::min(layout.height, std::max(kMessageBoxOkSize.height(), largestBox(this).height())));
    m_emailEdit->setGeometry(layout.email);
    CCustDialog::OnInitDialog();
    m_title = CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT_PASS_TITLE"), QStringLiteral("Not found"));
    setWindowTitle(m_title);
    const int w = width(), h = height();
    m_okButton = new CPngButton(this);
    setUpButton(m_okButton, IDOK, fromEdges(w - 80, h - 35, w - 5, h - 6),
                CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK_OK"), QStringLiteral("重新登录")));
    connect(m_okButton, &QPushButton::clicked, this, [this] { done(IDOK); });
    m_link.LoadImages(479, 494, 494);
    const QRect link = LinkRect();
    m_link.SetRect(link.left(), link.top(), link.left() + link.width(), link.top() + link.height());
    m_link.SetText(
        CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK_FINDPASS"), QStringLiteral("发送验证电子邮件")));
    m_link.SetTextOffset(10);
    m_link.SetOwnerWindow(this);
    LoadPngResource(514, QStringLiteral("PNG"), m_band);
    return true;
}

void CMessageBoxOk::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    painter->save();
    painter->setFont(font());
    m_link.Draw(*painter, LinkRect());
    painter->fillRect(fromEdges(1, 50, w - 1, h - 40), QColor::fromRgb(kBandColour));
    painter->setPen(Qt::black);
    const Layout layout = ComputeLayout();
    WrappedText(m_text, font(), layout.message.width(), Qt::AlignLeft).draw(*painter, layout.message.topLeft());
    if (m_type != 0) {
        const WrappedText centred(m_text, font(), w - 2, Qt::AlignHCenter);
        centred.draw(*painter, QPoint(1, (h - centred.height()) / 2));
    }
    for (const auto& line : layout.lines)
        WrappedText(line.text, font(), line.rect.width(), Qt::AlignLeft).draw(*painter, line.rect.topLeft());
    painter->restore();
    // The link sits in the lower band, which the fill above leaves alone; the band lines last.
    drawBands(*painter, m_band, w, h);
}

void CMessageBoxOk::ResetButtonBackgrounds() {
    if (m_okButton)
        m_okButton->SetBackgroundCaptured(0);
}

void CMessageBoxOk::OnPointerAt(std::optional<QPoint> pos) {
    if (m_linkHovering &&
        (m_link.CheckMouseLeave(pos.value_or(QPoint(-1, -1))) || (m_link.State() != 1 && m_link.State() != 2)))
        m_linkHovering = 0;
    CCustDialog::OnPointerAt(pos);
}

void CMessageBoxOk::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_link.HitTestRect(1, pos)) {
        setCursor(CQNUtility::LoadCursorResource(151));
        m_linkHovering = 1;
        return;
    }
    CCustDialog::mouseMoveEvent(event);
}

void CMessageBoxOk::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_link.HitTestRect(2, event->position().toPoint())) {
        m_linkPressed = 1;
        return;
    }
    CCustDialog::mousePressEvent(event);
}

void CMessageBoxOk::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_linkPressed && m_link.HitTestRect(1, event->position().toPoint())) {
        m_linkPressed = 0;
        m_email = m_emailEdit->text();
        m_host.OpenRetrievePasswordPage(m_host.SignedInUserName(), m_email);
        done(IDOK);
        return;
    }
    m_linkPressed = 0;
    CCustDialog::mouseReleaseEvent(event);
}

// --- the CQNUtility entry points ---------------------------------------------------------------

namespace CQNUtility {

int ShowMessageBox(const QString& text, QWidget* parent, int type) {
    CMessageBox box(parent);
    box.m_text = text;
    if (type != 0)
        box.m_type = type;
    return box.exec() == IDOK ? 1 : 0;
}

void ShowNoticeBox(const QString& text, QWidget* parent, int type) {
    auto* box = new CMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->m_text = text;
    if (type != 0)
        box->m_type = type;
    // Its buttons end it with done(), which deletes it as a close does.
    box->show();
}

int ShowMessageBoxOk(PasswordResetHost& host, const QString& text, QWidget* parent, int type) {
    CMessageBoxOk box(host, parent);
    box.m_text = text;
    if (type != 0)
        box.m_type = type;
    return box.exec() == IDOK ? 1 : 0;
}

} // namespace CQNUtility
