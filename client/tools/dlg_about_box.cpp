/*
 * Shows the product name, two notices and up to two web links. The addresses come from the
 * settings file, with the server's address standing in for an empty site, and pass through
 * LinkAddress before a label is made. The constructor places the labels and gives them control
 * ids; initialisation adds the OK button and the images. A press on a link posts a message to the
 * box, which finds the address by the label's id and opens it. Name and notices are painted
 * directly and are not controls.
 */
#include "tools/dlg_about_box.h"

#include "core/oa_server_source.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_version.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/theme_images.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

namespace {

// 231 x 165 dialog units of a 9-point face.
constexpr QSize kAboutSize(347, 248);

// The template's static texts: the web address (link 1052), its label, the microblog link.
struct Control {
    int id;
    QRect rect;
};
// The order matters: the site's label comes before its link, because the constructor works out
// from the label how far the link has to move.
constexpr Control kControls[] = {
    {CDlgAboutBox::kSiteLabel, QRect(20, 177, 40, 18)},
    {CDlgAboutBox::kLinkSite, QRect(60, 177, 175, 18)},
    {CDlgAboutBox::kLinkBlog, QRect(245, 177, 90, 18)},
};

} // namespace

// --- link -----------------------------------------------------------------------------------------

void CAboutLink::mousePressEvent(QMouseEvent* event) {
    // Reacts to the press, not the release. The message is posted, so the address opens after this
    // handler has returned.
    if (event->button() == Qt::LeftButton)
        platform::postMessage(parentWidget(), WM_LINK_CLICKED, 0, reinterpret_cast<intptr_t>(this));
    else
        QLabel::mousePressEvent(event);
}

// --- box ------------------------------------------------------------------------------------------

CDlgAboutBox::CDlgAboutBox(AboutAddresses addresses, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_addresses{LinkAddress(addresses.site), LinkAddress(addresses.blog)} {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_centerOnInit = 1;
    m_taskbarButton = 1;
    setObjectName(QStringLiteral("CDlgAboutBox"));
    m_title = CQNUtility::GetLangString(QStringLiteral("ABOUT_TITLE"), QStringLiteral("关于ZAV PC客户端"));
    m_captionHeight = kCaptionHeight;
    m_marginTop = kCaptionHeight;
    setWindowTitle(m_title);
    resize(kAboutSize);
    setFont(CQNUtility::MakeFont(12, 400));
    // A label longer than the Chinese one it was laid out for (another language) moves the start
    // of the site link right by what it needs.
    int push = 0;
    for (const Control& c : kControls) {
        // A link leads somewhere or is not there; the site's label goes with its link.
        const QString& address = c.id == kLinkBlog ? m_addresses.blog : m_addresses.site;
        if (address.isEmpty())
            continue;
        QLabel* label = nullptr;
        if (c.id == kSiteLabel) {
            label = new QLabel(CQNUtility::GetLangString(QStringLiteral("ABOUT_SITE_LABEL"), QStringLiteral("网址:")),
                               this);
            label->setTextFormat(Qt::PlainText);
        } else {
            label = new CAboutLink(this);
            label->setText(c.id == kLinkSite ? address
                                             : CQNUtility::GetLangString(QStringLiteral("ABOUT_BLOG_TEXT"),
                                                                         QStringLiteral("官方微博")));
            // The blog link shows words instead of its address, so the tooltip is where the user
            // can see the target.
            label->setToolTip(address);
        }
        // The font has to be set before sizeHint() below, or the label would be measured in
        // another one.
        label->setFont(font());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QRect place = c.rect;
        if (c.id == kSiteLabel) {
            // A label that needs 52 pixels gives 52 + 4 - 40 = 16: it grows to 56 wide and the
            // site link starts at 76 instead of 60. A label that fits gives 0.
            push = std::max(0, label->sizeHint().width() + 4 - place.width());
            place.setWidth(place.width() + push);
        } else if (c.id == kLinkSite) {
            // setLeft keeps the right edge, so the link gets narrower and does not run into the
            // blog link at 245.
            place.setLeft(place.left() + push);
        }
        label->setGeometry(place);
        platform::SetDlgItemId(label, c.id);
    }
}

CDlgAboutBox::~CDlgAboutBox() = default;

// Returns the address if it is a valid http or https one with a host, else an empty string, which
// the callers treat as no link. Text without a scheme is refused too. The constructor applies it
// to whatever it is given, so addresses that did not come from AddressesFrom meet the same rule.
QString CDlgAboutBox::LinkAddress(const QString& text) {
    // Anything else a click would hand to the desktop to run or open: a file, a script, a scheme
    // of some program's.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url.toString();
}

AboutAddresses CDlgAboutBox::AddressesFrom(const QStringList& settingLines, const QString& oaServer) {
    const QString section = QStringLiteral("Setting");
    QString site = CQNUtility::FindIniValue(settingLines, section, kSiteKey, QString()).trimmed();
    // The server's address steps in only for an empty setting. A site that is filled in but
    // refused by LinkAddress leaves the box without a site link, and the blog has no substitute at
    // all.
    if (site.isEmpty())
        site = oaServer;
    return {LinkAddress(site), LinkAddress(CQNUtility::FindIniValue(settingLines, section, kBlogKey, QString()))};
}

AboutAddresses CDlgAboutBox::ReadAddresses(const OaServerSource& oaServer) {
    QStringList lines;
    CQNUtility::LoadIniLines(CQNUtility::GetSettingIniPath(), lines);
    return AddressesFrom(lines, oaServer.Url());
}

QString CDlgAboutBox::NameLine() {
    return CQNUtility::GetLangString(QStringLiteral("ABOUT_PRODUCT"), QStringLiteral("坤衡云平台PC客户端")) +
           QLatin1Char(' ') + CQNUtility::GetVersionDateText();
}

bool CDlgAboutBox::OnInitDialog() {
    CCustDialog::OnInitDialog();
    // Each of these can be null: a link with an empty address was never made, and the constructor
    // makes no control with the id kLinkSite2.
    m_linkSite = qobject_cast<CStaticLink*>(platform::DlgItem(this, kLinkSite));
    m_linkSite2 = qobject_cast<CStaticLink*>(platform::DlgItem(this, kLinkSite2));
    m_linkBlog = qobject_cast<CStaticLink*>(platform::DlgItem(this, kLinkBlog));
    const int w = width(), h = height();
    m_btnOk = new CPngButton(this);
    // Inclusive corners again give 75 x 29, which at 347 x 248 puts the button at (257, 213),
    // inside the bottom band that starts at 208.
    m_btnOk->setGeometry(QRect(QPoint(w - 90, h - 35), QPoint(w - 15 - 1, h - 6 - 1)));
    m_btnOk->SetPngImages(479, 494, 494, -1);
    m_btnOk->setText(CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK"), QStringLiteral("确定")));
    m_btnOk->SetTextOffset(17, 0);
    m_btnOk->SetTextColors(0xFFFFFF, 0xFFFFFF);
    platform::SetDlgItemId(m_btnOk, IDOK);
    connect(m_btnOk, &QPushButton::clicked, this, [this] { done(IDOK); });
    // A child made after its window is already visible stays hidden until it is shown explicitly.
    m_btnOk->show();
    LoadPngResource(514, QStringLiteral("PNG"), m_pImgLine);
    LoadPngResource(536, QStringLiteral("PNG"), m_pImgLogo);
    return true;
}

intptr_t CDlgAboutBox::onMessage(platform::Message& message) {
    if (message.msg == WM_LINK_CLICKED) {
        OnLinkClicked(reinterpret_cast<QWidget*>(message.lParam));
        return 0;
    }
    return CCustDialog::onMessage(message);
}

// The pointer arrives in a posted message, so its label may be gone by now. It is only compared
// with the present children until a match is found, and read after that.
void CDlgAboutBox::OnLinkClicked(QWidget* link) {
    // The message names a control of this box; anything else is ignored.
    if (!link || !findChildren<QWidget*>().contains(link))
        return;
    QString address;
    switch (platform::DlgItemId(link)) {
    case kLinkBlog:
        address = m_addresses.blog;
        break;
    case kLinkSite:
    case kLinkSite2:
        address = m_addresses.site;
        break;
    default:
        return;
    }
    // An empty link opens nothing.
    CHyperlink(address).Navigate();
}

void CDlgAboutBox::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    const uint32_t panel = ThemeState::Instance().GetThemeImages().PanelColour();
    // The panel colour is fetched at each paint, so a repaint is enough to pick up a changed
    // theme.
    painter->fillRect(QRect(QPoint(2, kCaptionHeight), QPoint(w - 2 - 1, h - 40 - 1)), CQNUtility::FromColorRef(panel));
    const QPen before = painter->pen();
    painter->setPen(Qt::black);
    painter->setFont(font());
    const QString lines[3] = {
        NameLine(),
        CQNUtility::GetLangString(QStringLiteral("ABOUT_NOTICE1"), QStringLiteral("Not found")),
        CQNUtility::GetLangString(QStringLiteral("ABOUT_NOTICE2"), QStringLiteral("Not found")),
    };
    // Each line is 25 high with a gap of 10, so the last ends at 165, above the labels at 177. The
    // rectangles reach x 399, beyond the 347 of the window, whose edge cuts off a longer text.
    const int tops[3] = {70, 105, 140};
    for (int i = 0; i < 3; ++i)
        painter->drawText(QRect(QPoint(20, tops[i]), QPoint(400 - 1, tops[i] + 25 - 1)),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    // Only the pen is put back; the font, and the smoothing set for the logo below, stay changed
    // on the painter.
    painter->setPen(before);
    // Drawn after the panel fill, which would otherwise cover the upper line; each image is
    // stretched to the full width.
    if (!m_pImgLine.isNull()) {
        painter->drawImage(QRect(0, kCaptionHeight, w, m_pImgLine.height()), m_pImgLine);
        painter->drawImage(QRect(0, h - 40, w, m_pImgLine.height()), m_pImgLine);
    }
    if (!m_pImgLogo.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(kLogoRect, m_pImgLogo);
    }
}

void CDlgAboutBox::ResetButtonBackgrounds() {
    CCustDialog::ResetButtonBackgrounds();
    // The base can ask for this before OnInitDialog has made the button.
    if (m_btnOk)
        m_btnOk->update();
}
