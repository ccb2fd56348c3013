#pragma once

// The about box of the main window's menu: the client's name and version, the maker's two
// notice lines, the logo, and links to the organisation's web site and microblog page. Run
// modally; its result means nothing.

#include "skin/cust_dialog.h"
#include "skin/small_controls.h"

#include <QImage>
#include <QString>
#include <QStringList>

class CPngButton;
class OaServerSource;
class QLabel;

// Where the box's links lead: the organisation's own pages, each an http or https address, or
// empty for a link the box does not show.
struct AboutAddresses {
    QString site;
    QString blog;
};

// A link of the about box: it looks and hovers like any link but opens nothing itself, so that
// the box alone decides what a click opens, and opens it once.
class CAboutLink : public CStaticLink {
    Q_OBJECT
public:
    explicit CAboutLink(QWidget* parent = nullptr) : CStaticLink(QString(), false, parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class CDlgAboutBox : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 100;
    // The web-site links (the template has no 1053) and the microblog link; the label beside
    // the web address.
    enum : int { kLinkSite = 1052, kLinkSite2 = 1053, kLinkBlog = 1153, kSiteLabel = 1085 };
    static constexpr int kCaptionHeight = 50;
    // Where the logo is drawn, scaled.
    static constexpr QRect kLogoRect{240, 55, 80, 80};

    // The keys of the program's "setting.ini" ([Setting]) that name the addresses.
    static inline const QString kSiteKey = QStringLiteral("AboutSiteUrl");
    static inline const QString kBlogKey = QStringLiteral("AboutBlogUrl");

    explicit CDlgAboutBox(AboutAddresses addresses, QWidget* parent = nullptr);
    ~CDlgAboutBox() override;

    // The addresses the lines of "setting.ini" name; without a site of its own the organisation's
    // site is its OA server. A value that is no http or https address shows no link.
    static AboutAddresses AddressesFrom(const QStringList& settingLines, const QString& oaServer);
    // The same from the program's "setting.ini" as it is now, and the OA server the source names.
    static AboutAddresses ReadAddresses(const OaServerSource& oaServer);
    // The text as the address of a link: an http or https address with a host; else empty.
    static QString LinkAddress(const QString& text);

    const AboutAddresses& Addresses() const { return m_addresses; }
    // The first line: the client's name and its version.
    static QString NameLine();

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;
    void ToggleMaximize() override {}
    // A link control was clicked: 1052 and 1053 open the web site, 1153 the microblog page,
    // each only when the box has its address.
    void OnLinkClicked(QWidget* link);

    CPngButton* OkButton() const { return m_btnOk; }
    const QImage& LogoImage() const { return m_pImgLogo; }

    // Attached at initialisation; 1053 stays unattached (no such control), and a link without an
    // address is not made.
    CStaticLink* m_linkSite = nullptr;
    CStaticLink* m_linkSite2 = nullptr;
    CStaticLink* m_linkBlog = nullptr;

private:
    const AboutAddresses m_addresses;
    CPngButton* m_btnOk = nullptr;
    QImage m_pImgLine;
    QImage m_pImgLogo;
};
