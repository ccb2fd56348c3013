#pragma once

// The about box of the main window's menu: the client's name and version, the maker's two
// notice lines, the logo, and links to the maker's web site and microblog page. Run modally;
// its result means nothing.

#include "skin/cust_dialog.h"
#include "skin/small_controls.h"

#include <QImage>
#include <QString>

class CPngButton;
class QLabel;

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

    explicit CDlgAboutBox(QWidget* parent = nullptr);
    ~CDlgAboutBox() override;

    // The maker's addresses, from the language file.
    static QString SiteAddress();
    static QString BlogAddress();
    // The first line: the client's name and its version.
    static QString NameLine();

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;
    void ToggleMaximize() override {}
    // A link control was clicked: 1052 and 1053 open the web site, 1153 the microblog page.
    void OnLinkClicked(QWidget* link);

    CPngButton* OkButton() const { return m_btnOk; }
    const QImage& LogoImage() const { return m_pImgLogo; }

    // Attached at initialisation; 1053 stays unattached (no such control).
    CStaticLink* m_linkSite = nullptr;
    CStaticLink* m_linkSite2 = nullptr;
    CStaticLink* m_linkBlog = nullptr;

private:
    CPngButton* m_btnOk = nullptr;
    QImage m_pImgLine;
    QImage m_pImgLogo;
};
