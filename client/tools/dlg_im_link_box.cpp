/*
 * Runs a modeless status box that turns raw link counters into six centred lines of text.
 * OnInitDialog builds the close button, starts the timer and takes the first reading; each tick
 * then calls Update, which formats the strings and asks for a repaint, and OnDrawForeground draws
 * what Lines returns. The byte counts of the previous reading are the state between ticks, so
 * speeds depend on Update running once per tick.
 */
#include "tools/dlg_im_link_box.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_text.h"
#include "platform/ui.h"
#include "skin/png_button.h"

#include <QPainter>

namespace {

constexpr int kRowHeight = 30;

} // namespace

// The box deletes itself once finished, so it must be created with new. The statistics function is
// called on opening and on every tick, so it must be set and stay usable as long as the box lives.
CDlgImLinkBox::CDlgImLinkBox(std::function<ImLinkStatistics()> statistics, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_statistics(std::move(statistics)) {
    setObjectName(QStringLiteral("CDlgImLinkBox"));
    m_edgeResizing = 0;
    m_resizable = 0;
    m_showMaxButton = 0;
    m_centerOnInit = 1;
    m_taskbarButton = 1;
    m_marginTop = m_marginLeft = m_marginRight = m_marginBottom = 0;
    m_captionHeight = kTitleHeight;
    m_title = QStringLiteral("即时通讯状态");
    setWindowTitle(m_title);
    setFont(CQNUtility::MakeFont(12, 400));
    resize(360, 275);
    // A closed box is gone: the next command makes a fresh one.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

CDlgImLinkBox::~CDlgImLinkBox() = default;

bool CDlgImLinkBox::OnInitDialog() {
    CCustDialog::OnInitDialog();
    const int h = height();
    m_btnClose = new CPngButton(this);
    platform::SetDlgItemId(m_btnClose, IDCANCEL);
    // QRect takes inclusive corners, hence the extra -1. At 360 by 275 the button covers x 140 to
    // 219 and y 240 to 268, centred in the width.
    m_btnClose->setGeometry(QRect(QPoint(140, h - 35), QPoint(220 - 1, h - 6 - 1)));
    m_btnClose->SetPngImages(479, 494, 494, -1);
    m_btnClose->SetTextOffset(17, 0);
    m_btnClose->SetTextColors(0, 0);
    m_btnClose->setText(QStringLiteral("关闭"));
    m_btnClose->show();
    connect(m_btnClose, &QPushButton::clicked, this, [this] { DoClose(); });
    LoadPngResource(514, QStringLiteral("PNG"), m_pImgLine);
    m_timers.SetTimer(kTimer, kTickMs);
    // The counters are running totals, so the baseline is read before the first Update. With 5000
    // bytes already sent the first speed is then near 0, not 5000 per second.
    const ImLinkStatistics now = m_statistics();
    m_nSentAtLastTick = now.bytesSent;
    m_nRecvAtLastTick = now.bytesReceived;
    Update();
    return true;
}

void CDlgImLinkBox::OnTimer(int id) {
    if (id == kTimer)
        Update();
    CCustDialog::OnTimer(id);
}

void CDlgImLinkBox::Update() {
    const ImLinkStatistics now = m_statistics();
    const uint64_t sent = now.bytesSent, received = now.bytesReceived;
    // The difference counts as bytes per second only because a tick is 1000 ms: 12000 and then
    // 15000 bytes sent gives 3000.
    const uint64_t sentDelta = sent - m_nSentAtLastTick, receivedDelta = received - m_nRecvAtLastTick;
    m_nSentAtLastTick = sent;
    m_nRecvAtLastTick = received;
    m_strSpeed = QStringLiteral("上传速度：%1/s 下载速度：%2/s")
                     .arg(CQNUtility::FormatFileSize(sentDelta), CQNUtility::FormatFileSize(receivedDelta));
    m_strTraffic = QStringLiteral("上传流量：%1 下载流量：%2")
                       .arg(CQNUtility::FormatFileSize(sent), CQNUtility::FormatFileSize(received));
    m_strStart = QStringLiteral("软件启动时间：%1").arg(now.startTime);
    m_strLogin = QStringLiteral("登录时间：%1").arg(now.loginTime);
    m_strHeartbeat = QStringLiteral("共发送%1个心跳包，丢失%2个").arg(now.keepAlivesSent).arg(now.keepAlivesLost);
    m_rcText = ContentRect();
    // Leaves out the bottom 38 pixels, where the button row is and no text changes.
    update(m_rcText.adjusted(0, 0, 0, -38));
}

QStringList CDlgImLinkBox::Lines() const {
    return {m_strLine0, m_strStart, m_strLogin, m_strHeartbeat, m_strSpeed, m_strTraffic};
}

QRect CDlgImLinkBox::ContentRect() const {
    return QRect(QPoint(1, kTitleHeight), QPoint(width() - 2, height() - 2));
}

void CDlgImLinkBox::OnDrawForeground(QPainter* painter) {
    const QRect content = ContentRect();
    painter->fillRect(content, QColor::fromRgb(kFill));
    painter->save();
    painter->setFont(font());
    painter->setPen(Qt::black);
    const QStringList lines = Lines();
    // Six rows of 30 pixels start at y 50 and end at 229, above the lower line image at 235 in a
    // box 275 high.
    for (int i = 0; i < lines.size(); ++i)
        painter->drawText(QRect(content.left(), content.top() + i * kRowHeight, content.width(), kRowHeight),
                          Qt::AlignCenter | Qt::TextSingleLine, lines[i]);
    painter->restore();
    if (!m_pImgLine.isNull()) {
        CQNUtility::DrawImage(*painter, QRect(0, content.top(), width(), m_pImgLine.height()), &m_pImgLine);
        // The bottom one sits over the button row, as in the other skinned boxes.
        CQNUtility::DrawImage(*painter, QRect(0, height() - 40, width(), m_pImgLine.height()), &m_pImgLine);
    }
}

// The window is shaped even when painter is null; only the glow needs one.
void CDlgImLinkBox::DrawFrame(QPainter* painter) {
    // Only the two top corners are cut.
    CQNUtility::SetRoundedWindowRegion(this, true, true, false, false);
    if (painter)
        CQNUtility::DrawGlowFrame(*painter, QRect(0, 0, width() - 1, height() - 1), CQNUtility::FromColorRef(0x404040),
                                  100, false, 2);
}
