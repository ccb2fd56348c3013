// The conversation display, the message editor and the history keep their built-in pages: a
// peer's link, clicked, opens in a new window and the page stays where it was.

#include "browser/doc_host_site.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_write_html_view.h"
#include "chat/history.h"
#include "core/html_sanitiser.h"
#include "core/qn_utility_web_page.h"
#include "platform/ui.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "webview/page_script.h"
#include "webwindow/web_page_dlg.h"

#include <QDesktopServices>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// Each chat view is hosted in a dialog of its own and reached through one set of closures, so the
// same test body can run on the display, the editor and the history. A test waits for pageReady,
// puts a sanitised link into the page, clicks it and looks at where the address went: to the
// fixture's recorder, to the desktop's URL handler or into a new web window. The link opener, the
// URL handler and the window factory are process-wide, so whatever is put there has to be taken
// out again.
constexpr int kPlaceholderId = 1042;

// A dialog holding one of the views in its placeholder's place, on its built-in page. The
// display and the history are browser views; the editor is the drop-taking kind.
struct HostedView {
    QString name;
    // Where peers' messages go in the page (the editor's: beside its editable block, in which
    // links are not followed).
    QString container;
    std::unique_ptr<QDialog> dialog;
    // Not owned here. It comes from the view's WebView(), and the closures below hold the view's
    // plain pointer too, so none of them may be used once the view is gone.
    QWebEngineView* web = nullptr;
    std::function<bool()> completed;
    std::function<void(const QUrl&)> navigate;
    std::function<bool(int)> navigateResource;
    QString url() const { return web->url().toString(); }
};

// Erases the view's type: the closures keep the typed pointer, so the three classes need only
// offer the same method names. WebView() is read before CreateFromStatic runs, so a view must have
// its web view from construction on.
template <class View> HostedView host(const QString& name, const QString& container, View* view) {
    HostedView h{name,
                 container,
                 std::make_unique<QDialog>(),
                 view->WebView(),
                 [view] { return view->HasCompletedDocument(); },
                 [view](const QUrl& url) { view->Navigate(url); },
                 [view](int id) { return view->NavigateResource(id); }};
    auto* placeholder = new QLabel(h.dialog.get());
    // The id has to be set before CreateFromStatic, which is given only this number and the dialog
    // to find the placeholder by.
    platform::SetDlgItemId(placeholder, kPlaceholderId);
    placeholder->setGeometry(0, 0, 500, 400);
    h.dialog->resize(500, 400);
    view->CreateFromStatic(kPlaceholderId, h.dialog.get());
    h.dialog->show();
    return h;
}

QVariant js(const HostedView& h, const QString& script) {
    return testsupport::evalJs(h.web, script);
}

// Asks the view first and the document second, so no script runs until the view reports a
// completed document. Gives false after 30 seconds, which callers turn into a failed assertion.
bool pageReady(const HostedView& h) {
    return waitUntil(
        [&] { return h.completed() && js(h, QStringLiteral("document.readyState === 'complete'")).toBool(); }, 30000);
}

// Takes what would go to the desktop's browser.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it must stay a slot
    // taking one QUrl.
    void open(const QUrl& url) { opened << url; }
};

class PageLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // Every path is answered with a good page, so a view that wrongly followed a link would
        // really land there and show a changed address.
        foreign.serve("/.*", 200, "<html><body>Looks like the conversation</body></html>", "text/html");
        saved = CDocHostSite::LinkOpener();
        // Records instead of opening. The lambda holds the fixture's pointer, so TearDown has to
        // put the saved opener back before the fixture is destroyed.
        CDocHostSite::LinkOpener() = [this](CDocHostSite* page, const QUrl& url) { opened.append({page, url}); };
        views.push_back(host(QStringLiteral("display"), QStringLiteral("#DISPLAY"),
                             new CChatDisplayHtmlView(testsupport::ViewServer())));
        views.push_back(host(QStringLiteral("editor"), QStringLiteral("body"),
                             new CChatWriteHtmlView(testsupport::ViewServer(), nullptr)));
        views.push_back(host(QStringLiteral("history"), QStringLiteral("#HISTORY"),
                             new CHistoryHtmlView(testsupport::ViewServer())));
    }
    void TearDown() override { CDocHostSite::LinkOpener() = saved; }

    // Puts the peer's HTML, as the sanitiser lets it through, at the top of the page and gives
    // back the middle of the link it holds.
    QPoint insertLink(const HostedView& h, const QString& peerHtml) {
        const QString safe = SanitiseHtml(peerHtml, HtmlSanitiserPolicy{});
        // The link is scrolled into view before it is measured, because the rectangle is relative
        // to the visible area, as the click position is. Both literals go into one arg call, so a
        // "%2" inside the first is not taken for a placeholder.
        const QVariant rect =
            js(h, QStringLiteral("(function(){document.querySelector(%1).insertAdjacentHTML('afterbegin', %2);"
                                 "var a = document.querySelector('a'); a.scrollIntoView();"
                                 "var r = a.getBoundingClientRect();"
                                 "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2});})()")
                      .arg(pagescript::Literal(h.container), pagescript::Literal(safe)));
        // If the script gave nothing, the object is empty and the point becomes (0, 0). No error
        // is raised here.
        const QJsonObject at = QJsonDocument::fromJson(rect.toString().toUtf8()).object();
        return QPoint(qRound(at.value(QStringLiteral("x")).toDouble()),
                      qRound(at.value(QStringLiteral("y")).toDouble()));
    }

    testsupport::FakeWebServer foreign;
    std::function<void(CDocHostSite*, const QUrl&)> saved;
    QList<QPair<QWebEnginePage*, QUrl>> opened;
    // Declared last and so destroyed first: the dialogs go while the server is still up.
    std::vector<HostedView> views;
};

} // namespace

TEST_F(PageLinks, APeersLinkOpensInANewWindowAndThePageStays) {
    const char* targets[] = {"", " target=\"_top\"", " target=\"_blank\""};
    for (HostedView& h : views) {
        ASSERT_TRUE(pageReady(h)) << h.name.toStdString();
        const QString ownPage = h.url();
        ASSERT_TRUE(ownPage.startsWith(QLatin1String("res:"))) << ownPage.toStdString();
        for (const char* target : targets) {
            // A real mouse press goes through the web engine's input handling, while click() only
            // raises the event inside the page. With three targets that makes six rounds for each
            // view.
            for (const bool mouse : {true, false}) {
                // The part between the quotes names the target, so ' target="_top"' gives
                // "/display-_top-mouse" and no target gives "/display--mouse". Each round has its
                // own path, which keeps the request count below to that round.
                const QString path = QStringLiteral("/%1-%2-%3")
                                         .arg(h.name, QString::fromLatin1(target).section(QLatin1Char('"'), 1, 1),
                                              mouse ? QStringLiteral("mouse") : QStringLiteral("event"));
                const QString href = foreign.url(path);
                SCOPED_TRACE(path.toStdString());
                opened.clear();
                const QPoint at =
                    insertLink(h, QStringLiteral("<a href=\"%1\"%2 style=\"font-size:30px\">peer link</a>")
                                      .arg(href, QString::fromLatin1(target)));
                if (mouse) {
                    // Qt WebEngine takes mouse input in a child widget, the focus proxy, and not
                    // in the view itself. It may not be there yet.
                    ASSERT_TRUE(waitUntil([&] { return h.web->focusProxy() != nullptr; }, 10000));
                    QTest::mouseClick(h.web->focusProxy(), Qt::LeftButton, {}, at);
                } else {
                    js(h, QStringLiteral("document.querySelector('a').click(); true"));
                }
                ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 20000));
                EXPECT_EQ(opened.size(), 1);
                EXPECT_EQ(opened[0].first, h.web->page());
                EXPECT_EQ(opened[0].second, QUrl(href));
                // The page is the one it was, still showing what it showed.
                EXPECT_EQ(h.url(), ownPage);
                // The inserted link is still the only one. A reloaded page would have lost it.
                EXPECT_EQ(js(h, QStringLiteral("document.querySelectorAll('a').length")).toInt(), 1);
                // The address was handed to the opener without being requested from the server.
                EXPECT_EQ(foreign.countFor(path.toStdString()), 0);
                // The next round looks for the first link in the document and expects to count
                // one, so this one must go.
                js(h, QStringLiteral("document.querySelector('a').remove(); true"));
            }
        }
    }
}

TEST_F(PageLinks, ByDefaultTheDisplaysLinksOpenInTheWebWindowAndTheOthersInTheDesktopBrowser) {
    // Puts back the opener that SetUp replaced, since its behaviour is what is tested here.
    CDocHostSite::LinkOpener() = saved;
    BrowserCatcher desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &desktop, "open");
    // The navigation windows opened meanwhile, made as the program makes them.
    QList<IWebPageWindow*> made;
    const auto makeWindow = WebPageDlgMaker(
        {testsupport::ViewServer(), [] { return nullptr; }, [] { return QString(); }, [](const QString&) {}});
    // Keeps a pointer to each window made, so the test can see both that one was opened and that
    // none was.
    CQNUtility::SetWebPageWindowFactory([&made, makeWindow] {
        made << makeWindow();
        return made.last();
    });
    for (HostedView& h : views) {
        SCOPED_TRACE(h.name.toStdString());
        ASSERT_TRUE(pageReady(h));
        const QString ownPage = h.url();
        const QString href = foreign.url(QStringLiteral("/default-") + h.name);
        desktop.opened.clear();
        made.clear();
        insertLink(h, QStringLiteral("<a href=\"%1\">peer link</a>").arg(href));
        js(h, QStringLiteral("document.querySelector('a').click(); true"));
        if (h.name == QLatin1String("display")) {
            // The window exists before its address is set, so both are waited for. The size check
            // also guards the index.
            ASSERT_TRUE(waitUntil([&] { return made.size() == 1 && made[0]->GetLocationURL() == href; }, 30000));
            EXPECT_EQ(made[0]->m_newWindow, 1);
            // Clearing the list in the next round drops only the pointer, so the window is closed
            // here.
            made[0]->DestroyWindow();
        } else {
            ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }, 20000));
            EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl(href)});
            EXPECT_TRUE(made.isEmpty());
        }
        EXPECT_EQ(h.url(), ownPage);
        js(h, QStringLiteral("document.querySelector('a').remove(); true"));
    }
    // The handler and the factory refer to locals of this test and are removed before those go out
    // of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    CQNUtility::SetWebPageWindowFactory(nullptr);
}

TEST_F(PageLinks, TheViewsOwnLoadsStillGo) {
    // Each load must finish well and leave the page at its address.
    auto loads = [](HostedView& h, const std::function<void()>& load) {
        // The spy is made before the load starts, so a quick finish is not missed. The signal's
        // first argument tells whether the load succeeded.
        QSignalSpy finished(h.web->page(), &QWebEnginePage::loadFinished);
        load();
        return waitUntil([&] { return !finished.isEmpty(); }, 30000) && finished.first().first().toBool();
    };
    for (HostedView& h : views) {
        SCOPED_TRACE(h.name.toStdString());
        ASSERT_TRUE(pageReady(h));
        const QString ownPage = h.url();
        // Reloaded as the display's reload does: an empty page again.
        js(h, QStringLiteral("window.marker = 1; true"));
        ASSERT_TRUE(loads(h, [&] { h.navigate(QUrl(ownPage)); }));
        EXPECT_EQ(h.url(), ownPage);
        // A property of window lives as long as its document, so its absence shows that the page
        // was really loaded anew, although the address is the same.
        EXPECT_TRUE(js(h, QStringLiteral("window.marker === undefined")).toBool());
        // Another address the view loads itself, and back to a built-in page.
        const QString other = foreign.url(QStringLiteral("/own-load"));
        ASSERT_TRUE(loads(h, [&] { h.navigate(QUrl(other)); }));
        EXPECT_EQ(h.url(), other);
        ASSERT_TRUE(loads(h, [&] { h.navigateResource(199); }));
        EXPECT_TRUE(h.url().startsWith(QLatin1String("res:"))) << h.url().toStdString();
        // None of the three loads was taken for a clicked link and passed to the opener.
        EXPECT_TRUE(opened.isEmpty());
    }
}

#include "page_links_test.moc"
