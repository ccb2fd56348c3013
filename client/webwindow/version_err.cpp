/*
 * Builds a fixed-size modal notice from three translated text lines, a download link and an OK
 * button. The constructor sets the size, and OnInitDialog places the controls from it once.
 * ShowVersionErr keeps the dialog on the stack and blocks in exec until it ends.
 */
#include "webwindow/version_err.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "skin/theme_images.h"

#include <QLabel>
#include <QPainter>

namespace {

constexpr QSize kSize(460, 200);

} // namespace

CVersionErr::CVersionErr(const QString& oaServer, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_oaServer(oaServer) {
    m_showMaxButton = 0;
    m_resizable = 0;
    m_taskbarButton = 1;
    m_centerOnInit = 1;
    resize(kSize);
}

CVersionErr::~CVersionErr() = default;

QString CVersionErr::DownloadUrl(const QString& oaServer) {
    QString base = oaServer;
    // One trailing slash is dropped because the path brings its own: "host/" and "host" both give
    // "host/vantrel/download/imserver".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(kDownloadPath);
}

bool CVersionErr::OnInitDialog() {
    m_title = CQNUtility::GetLangString(QStringLiteral("VERSIONERR_TITLE"), QStringLiteral("错误提示"));
    CCustDialog::OnInitDialog();
    const int W = width(), H = height();
    const struct {
        int id;
        const char* key;
        const char* fallback;
        int y;
    } texts[] = {
        {kTextId1, "VERSIONERR_TEXT1", "    您所安装的ZAV PC客户端为较新版本，而所要连接的聿川即", 48},
        {kTextId2, "VERSIONERR_TEXT2", "时通讯服务端版本较旧，请下载更新即时通讯服务端。", 70},
        {kTextId3, "VERSIONERR_DOWNLOAD", "即时通讯服务端最新版本下载页面：", 104},
    };
    for (const auto& t : texts) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        // Keys are plain ASCII but the fallbacks hold Chinese text, so only the latter need
        // decoding as UTF-8.
        label->setText(CQNUtility::GetLangString(QString::fromLatin1(t.key), QString::fromUtf8(t.fallback)));
        label->setGeometry(18, t.y, W - 36, 20);
        platform::SetDlgItemId(label, t.id);
        label->show();
    }
    const QString url = DownloadUrl(m_oaServer);
    m_link = new CStaticLink(url, false, this);
    // Plain text keeps any markup characters in the server address from being rendered as rich
    // text.
    m_link->setTextFormat(Qt::PlainText);
    m_link->setText(url);
    m_link->setGeometry(18, 126, W - 36, 20);
    platform::SetDlgItemId(m_link, kLinkId);
    m_link->show();

    m_ok = new CPngButton(this);
    // QRect takes inclusive corners, hence the extra -1. At 460 x 200 the button covers x 370 to
    // 438 and y 173 to 193, which is 69 x 21.
    m_ok->setGeometry(QRect(QPoint(W - 90, H - 27), QPoint(W - 21 - 1, H - 6 - 1)));
    m_ok->SetPngImages(479, 494, 494, -1);
    m_ok->SetTextOffset(17, 0);
    m_ok->SetTextColors(0x7B1C00, 0xFFFFFF);
    m_ok->setText(CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK"), QStringLiteral("确定")));
    platform::SetDlgItemId(m_ok, IDOK);
    m_ok->show();
    connect(m_ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    return true;
}

void CVersionErr::OnDrawForeground(QPainter* painter) {
    // The colour is read at each paint, so a changed theme shows at the next repaint.
    const uint32_t colour = ThemeState::Instance().GetThemeImages().PanelColour();
    painter->fillRect(QRect(QPoint(2, m_captionHeight), QPoint(width() - 2 - 1, height() - 2 - 1)),
                      CQNUtility::FromColorRef(colour));
}

int ShowVersionErr(const QString& oaServer) {
    CVersionErr dlg(oaServer);
    return dlg.exec();
}
