#include "skin/message_box.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "platform/ui.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

PasswordResetHost* g_passwordResetHost = nullptr;

// Client sizes of the two box layouts.
constexpr QSize kMessageBoxSize(340, 160);
constexpr QSize kMessageBoxOkSize(360, 260);

constexpr QRgb kBandColour = 0xFFE8EBF2; // RGB(232, 235, 242)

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

void SetPasswordResetHost(PasswordResetHost* host) {
    g_passwordResetHost = host;
}
PasswordResetHost* GetPasswordResetHost() {
    return g_passwordResetHost;
}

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

bool CMessageBox::OnInitDialog() {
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
    if (m_type == 0) {
        painter->drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    } else {
        const QRect measured = QFontMetrics(font()).boundingRect(QRect(0, 0, w, h), Qt::TextWordWrap, m_text);
        const int top = (h - measured.height()) / 2;
        painter->drawText(QRect(1, top, w - 2, measured.height()), Qt::AlignHCenter | Qt::TextWordWrap, m_text);
    }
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

CMessageBoxOk::CMessageBoxOk(QWidget* parent) : CCustDialog(906, parent) {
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
    m_emailEdit->setGeometry(25, 184, 310, 23);
}

CMessageBoxOk::~CMessageBoxOk() = default;

QRect CMessageBoxOk::LinkRect() const {
    const int w = width(), h = height();
    return fromEdges(w - 200, h - 35, w - 85, h - 6);
}

bool CMessageBoxOk::OnInitDialog() {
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
    const QFontMetrics metrics(font());
    const QRect measured = metrics.boundingRect(QRect(0, 0, w, h), Qt::TextWordWrap, m_text);
    painter->drawText(fromEdges(25, 65, w - 15, 65 + measured.height()), Qt::TextWordWrap, m_text);
    if (m_type != 0) {
        const int top = (h - measured.height()) / 2;
        painter->drawText(QRect(1, top, w - 2, measured.height()), Qt::AlignHCenter | Qt::TextWordWrap, m_text);
    }
    const QString user = g_passwordResetHost ? g_passwordResetHost->SignedInUserName() : QString();
    const struct {
        int y;
        QString text;
    } lines[] = {
        {92, QStringLiteral("如果您的密码丢失或遗忘，可找回密码。")},
        {142, QStringLiteral("请输入用户 %1 设置的“电子邮件外发默认邮箱”，").arg(user)},
        {159, QStringLiteral("我们将发送一封电子邮件给您，让您重设密码。")},
    };
    for (const auto& line : lines) {
        const QRect r = metrics.boundingRect(QRect(25, line.y, w - 50, h), Qt::TextWordWrap, line.text);
        painter->drawText(QRect(25, line.y, w - 50, r.height()), Qt::TextWordWrap, line.text);
    }
    painter->restore();
    // The link sits in the lower band, which the fill above leaves alone; the band lines last.
    drawBands(*painter, m_band, w, h);
}

void CMessageBoxOk::ResetButtonBackgrounds() {
    if (m_okButton)
        m_okButton->SetBackgroundCaptured(0);
}

void CMessageBoxOk::OnTimer(int id) {
    if (id == 1) {
        if (m_link.CheckMouseLeave()) {
            m_timers.KillTimer(1);
            m_linkHovering = 0;
        }
        return;
    }
    CCustDialog::OnTimer(id);
}

void CMessageBoxOk::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_link.HitTestRect(1, pos)) {
        setCursor(CQNUtility::LoadCursorResource(151));
        if (!m_linkHovering) {
            m_timers.SetTimer(1, 10);
            m_linkHovering = 1;
        }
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
        if (g_passwordResetHost)
            g_passwordResetHost->OpenRetrievePasswordPage(g_passwordResetHost->SignedInUserName(), m_email);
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

int ShowMessageBoxOk(const QString& text, QWidget* parent, int type) {
    CMessageBoxOk box(parent);
    box.m_text = text;
    if (type != 0)
        box.m_type = type;
    return box.exec() == IDOK ? 1 : 0;
}

} // namespace CQNUtility
