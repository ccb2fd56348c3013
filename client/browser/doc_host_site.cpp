#include "browser/doc_host_site.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtDebug>

namespace {

// A cookie without a domain belongs to the host of the page that set it; the store reports
// the domain, so the host is taken from there.
QUrl cookieOrigin(const QNetworkCookie& cookie) {
    QString host = cookie.domain();
    if (host.startsWith(QLatin1Char('.')))
        host.remove(0, 1);
    QUrl url;
    url.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    return url;
}

bool isWebAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// The page a kept page's new window is made on: it takes the first address the window was to
// show, hands it on and goes, so that nothing opens in a window of the document's choosing.
class LinkCatcher : public QWebEnginePage {
public:
    explicit LinkCatcher(CDocHostSite* opener) : QWebEnginePage(opener->profile(), opener), m_opener(opener) {
        // An address the browser shows without asking (about:blank and its fragments) is only
        // seen as the page's address.
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            if (!url.isEmpty() && url != QUrl(QStringLiteral("about:blank")))
                take(url);
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame)
            take(url);
        return false;
    }

private:
    void take(const QUrl& url) {
        if (m_taken)
            return;
        m_taken = true;
        // Handed on once the browser's call has returned: a window must not open inside it.
        QTimer::singleShot(0, m_opener, [opener = m_opener, url] { CDocHostSite::LinkOpener()(opener, url); });
        deleteLater();
    }

    CDocHostSite* m_opener;
    bool m_taken = false;
};

} // namespace

CDocHostSite::CDocHostSite(DocHostOwner* owner, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), m_owner(owner) {
    // Pages run their scripts; plug-ins stay off.
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

bool CDocHostSite::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                                    QString* result) {
    return m_owner->HostPrompt(securityOrigin, msg, defaultValue, result);
}

void CDocHostSite::javaScriptAlert(const QUrl&, const QString& msg) {
    m_owner->HostMessageBox(msg, false);
}

bool CDocHostSite::javaScriptConfirm(const QUrl&, const QString& msg) {
    return m_owner->HostMessageBox(msg, true);
}

void CDocHostSite::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString&, int, const QString&) {
    // Pages' console output is not ours to show; an error that arrives here escaped the page's
    // handler and is only counted.
    if (level == ErrorMessageLevel)
        m_owner->HostConsoleError();
}

std::function<void(CDocHostSite*, const QUrl&)>& CDocHostSite::LinkOpener() {
    static std::function<void(CDocHostSite*, const QUrl&)> open = [](CDocHostSite* page, const QUrl& url) {
        page->OpenInNewWindow(url);
    };
    return open;
}

void CDocHostSite::OpenInNewWindow(const QUrl& url) {
    if (QWebEnginePage* page = m_owner->HostNewWindow())
        page->load(url);
    else if (isWebAddress(url))
        QDesktopServices::openUrl(url);
    else
        qWarning().noquote() << QStringLiteral("browser page: no window for \"%1\"").arg(url.toString());
}

bool CDocHostSite::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!m_keepsOwnPage || !isMainFrame)
        return true;
    // What the view loads itself, reloads of the document in place and jumps within it.
    if (url == m_ownUrl ||
        (!this->url().isEmpty() && url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment)))
        return true;
    // A link the user clicked opens elsewhere; the document stays, with all it shows.
    if (type == NavigationTypeLinkClicked && isWebAddress(url)) {
        QTimer::singleShot(0, this, [this, url] { LinkOpener()(this, url); });
        return false;
    }
    qWarning().noquote()
        << QStringLiteral("browser page: kept its document instead of going to \"%1\"").arg(url.toString());
    return false;
}

QWebEnginePage* CDocHostSite::createWindow(WebWindowType) {
    if (m_keepsOwnPage)
        return new LinkCatcher(this);
    if (QWebEnginePage* page = m_owner->HostNewWindow())
        return page;
    // A link or script that opens a window gets a plain browser window of the client.
    return m_owner->HostPlainWindow();
}

bool ShowPageMessageBox(QWidget* owner, const QString& caption, const QString& text, bool confirm) {
    QMessageBox box(QMessageBox::NoIcon, caption, text,
                    confirm ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Ok;
}

namespace {

QString& profileFolder() {
    static QString folder;
    return folder;
}

// The pages draw Chinese in the face the windows draw it in, in any locale. A face a page names
// that this computer lacks ("宋体") and a page that names none fall back to the standard face,
// which would otherwise be a Latin serif face; and a character the named face lacks takes the
// engine's own fallback, which picks the glyph forms by the first Chinese, Japanese or Korean
// language of the accepted languages (outside a Chinese locale the first CJK face the system
// lists, whose forms are the Japanese ones). Chinese stays last among the accepted languages, so
// servers still see the person's own language first.
void UseChineseFaces(QWebEngineProfile* profile) {
    const QString face = QStringLiteral("Noto Sans CJK SC");
    QWebEngineSettings* settings = profile->settings();
    settings->setFontFamily(QWebEngineSettings::StandardFont, face);
    settings->setFontFamily(QWebEngineSettings::SansSerifFont, face);
    profile->setHttpAcceptLanguage(WithSimplifiedChineseForHan(profile->httpAcceptLanguage()));
}

} // namespace

QString WithSimplifiedChineseForHan(const QString& accepted) {
    QStringList languages;
    for (const QString& entry : accepted.split(QLatin1Char(','), Qt::SkipEmptyParts))
        languages << entry.trimmed();
    const auto primary = [](const QString& entry) {
        return entry.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('-'), 0, 0).trimmed().toLower();
    };
    for (qsizetype i = 0; i < languages.size(); ++i) {
        const QString lang = primary(languages[i]);
        if (lang != QLatin1String("zh") && lang != QLatin1String("ja") && lang != QLatin1String("ko"))
            continue;
        const QString tag = languages[i].section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (tag == QLatin1String("zh") || tag == QLatin1String("zh-cn") || tag == QLatin1String("zh-hans") ||
            tag.startsWith(QLatin1String("zh-hans-")) || tag == QLatin1String("zh-sg"))
            return accepted;
        languages.insert(i, QStringLiteral("zh-CN"));
        return languages.join(QLatin1Char(','));
    }
    languages << QStringLiteral("zh-CN");
    return languages.join(QLatin1Char(','));
}

BrowserServices& BrowserLibraryServices() {
    static BrowserServices services;
    return services;
}

void SetBrowserLibraryProfileFolder(const QString& folder) {
    profileFolder() = folder;
}

QWebEngineProfile* BrowserProfile() {
    static QWebEngineProfile* profile = [] {
        QWebEngineProfile* p = QWebEngineProfile::defaultProfile();
        if (!profileFolder().isEmpty()) {
            p = new QWebEngineProfile(QStringLiteral("vantrel"), QCoreApplication::instance());
            p->setPersistentStoragePath(profileFolder());
            p->setCachePath(profileFolder() + QLatin1Char('/') + QLatin1String(kBrowserCacheFolder));
            p->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        }
        UseChineseFaces(p);
        InstallResScheme(p);
        QWebEngineCookieStore* store = p->cookieStore();
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, store, [](const QNetworkCookie& cookie) {
            if (const auto& added = BrowserLibraryServices().cookieAdded)
                added(cookie, cookieOrigin(cookie));
        });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, store, [](const QNetworkCookie& cookie) {
            if (const auto& removed = BrowserLibraryServices().cookieRemoved)
                removed(cookie, cookieOrigin(cookie));
        });
        store->loadAllCookies();
        return p;
    }();
    return profile;
}

MenuContext ContextOf(const QWebEngineContextMenuRequest& request) {
    if (!request.selectedText().isEmpty())
        return MenuContext::Selection;
    if (request.isContentEditable())
        return MenuContext::Editable;
    if (request.mediaType() == QWebEngineContextMenuRequest::MediaTypeImage)
        return MenuContext::Image;
    return MenuContext::Plain;
}

MenuAnswer ContextMenuAnswer(int mode, MenuContext where) {
    switch (mode) {
    case 0:
        return MenuAnswer::None;
    case 2:
        return where == MenuContext::Selection || where == MenuContext::Editable ? MenuAnswer::Browser
                                                                                 : MenuAnswer::None;
    case 3:
        return where == MenuContext::Selection ? MenuAnswer::Browser : MenuAnswer::Own;
    default:
        return MenuAnswer::Browser;
    }
}

void InstallPageScripts(QWebEnginePage* page, const QString& bridgeShim, bool silence) {
    static const QString bridgeName = QStringLiteral("vantrel-bridge");
    static const QString silenceName = QStringLiteral("vantrel-silence-errors");
    QWebEngineScriptCollection& scripts = page->scripts();
    for (const QString& name : {bridgeName, silenceName})
        for (const QWebEngineScript& old : scripts.find(name))
            scripts.remove(old);
    // Placed into every document, frames included, as it is created: errors raised while a
    // document loads come before any handler set after the load.
    auto atCreation = [&scripts](const QString& name, const QString& source) {
        QWebEngineScript script;
        script.setName(name);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(true);
        script.setSourceCode(source);
        scripts.insert(script);
    };
    if (silence)
        atCreation(silenceName, ErrorHandlerSource());
    atCreation(bridgeName, bridgeShim);
}

HostWebView::HostWebView(QWidget* parent, DocHostOwner* owner) : QWebEngineView(parent), m_owner(owner) {}

void HostWebView::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    const MenuContext where = request ? ContextOf(*request) : MenuContext::Plain;
    switch (ContextMenuAnswer(m_owner->HostMenuMode(), where)) {
    case MenuAnswer::None:
        break;
    case MenuAnswer::Browser: {
        QMenu* menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        break;
    }
    case MenuAnswer::Own:
        m_owner->HostOwnMenu(event->globalPos());
        break;
    }
    event->accept();
}
