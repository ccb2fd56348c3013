/*
 * Lets the page in a view steer the windows around it. The constructor offers the page two calls,
 * OA_SMS and OA_MSG, each of which looks up a named command in its own table and runs it. Commands
 * about the window itself go to the view's grandparent; chats, menus and searches go to the main
 * window registered with SetBrowserMainWindow. Events on the browser widget pass through
 * eventFilter first, once watchPage has installed it.
 */
#include "webview/web_html_view.h"

#include "core/app_messages.h"
#include "core/qn_utility_text.h"
#include "core/view_messages.h"
#include "platform/messages.h"
#include "webview/page_links.h"
#include "webview/page_message_record.h"
#include "webview/page_script.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>

namespace {

// A plain pointer that is not owned here: null until it is set, and to be reset before the window
// goes away.
BrowserMainWindow* g_mainWindow = nullptr;

// The grandparent hears a click on the page (the navigation window hides its share toolbar).
constexpr uint32_t kWebPageClicked = 1349;

// An index past the end gives "", so the commands need not check how many arguments the page
// passed.
QString text(const QJsonArray& args, int i) {
    return args.at(i).toString();
}

QObject* mainWindowTarget() {
    BrowserMainWindow* main = GetBrowserMainWindow();
    return main ? main->MessageTarget() : nullptr;
}

// The two halves of the time arrive in reverse: argument 3 becomes text 1 and argument 2 text 2.
// With "B" as argument 2 and "A" as argument 3, TimeText gives "A  B". Without a main window the
// message is dropped.
void sendPageMessage(uint32_t msg, int id, const QJsonArray& args) {
    QObject* main = mainWindowTarget();
    if (!main)
        return;
    PageMessageRecord record;
    record.m_id = id;
    record.m_text1 = text(args, 3);
    record.m_text2 = text(args, 2);
    record.m_text3 = text(args, 4);
    record.m_text4 = text(args, 5);
    platform::sendMessage(main, msg, 0, id, platform::makePayload(record));
}

// One local file among the URLs is enough; a dragged web link does not count.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

} // namespace

void SetBrowserMainWindow(BrowserMainWindow* window) {
    g_mainWindow = window;
}

BrowserMainWindow* GetBrowserMainWindow() {
    return g_mainWindow;
}

// Returns a reference, so callers set the text by assigning to it. All views share this one text,
// and it stays until it is overwritten.
QString& WebForwardText() {
    static QString text;
    return text;
}

CWebHtmlView::CWebHtmlView(ViewContext context, QWidget* parent, EngineStart start)
    : CKemHtmlView(std::move(context), parent, start) {
    addBuiltInCommands();
    AddExternal(QStringLiteral("OA_SMS"), [this](const QJsonArray& args) {
        // The command name is the third argument here, after the command's own two: OA_SMS("12",
        // "CLOSE", "DISC_CREATE"). OA_MSG has it first. An unknown name answers "".
        const auto it = m_smsCommands.find(args.at(2).toString());
        return it == m_smsCommands.end() ? QJsonValue(QString()) : it->second(args);
    });
    AddExternal(QStringLiteral("OA_MSG"), [this](const QJsonArray& args) {
        const auto it = m_msgCommands.find(args.at(0).toString());
        return it == m_msgCommands.end() ? QJsonValue(QString()) : it->second(args);
    });
    // A page made inside the base constructor cannot reach this class's OnBrowserPageMade, as
    // virtual calls do not go down to a class not yet constructed. It is watched from here; a page
    // made later is watched from the override.
    if (HasBrowserPage())
        watchPage();
}

void CWebHtmlView::OnBrowserPageMade() {
    CKemHtmlView::OnBrowserPageMade();
    watchPage();
}

// Needs the browser widget to exist, hence the two places it is called from.
void CWebHtmlView::watchPage() {
    // A page that closes itself closes the window around it.
    OnWindowCloseRequested(this, [this] { closeGrandparent(); });
    BrowserWidget()->installEventFilter(this);
}

void CWebHtmlView::addBuiltInCommands() {
    AddSmsCommand(QStringLiteral("NAV_TITLE"), [this](const QJsonArray&) {
        postTitle(GetDocumentTitle());
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("SET_SIZE"), [this](const QJsonArray& args) {
        if (QWidget* gp = grandparent())
            platform::sendMessage(gp, oamsg::kWebPageResize, uintptr_t(oasms::ToInt(text(args, 0))),
                                  oasms::ToInt(text(args, 1)));
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("SET_MAX"), [this](const QJsonArray&) {
        if (QWidget* gp = grandparent())
            platform::postMessage(gp, oamsg::kCommand, oamsg::kToggleMaximised, 0);
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("CLOSE_WINDOW"), [this](const QJsonArray&) {
        closeGrandparent();
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("GET_VERSION"), [](const QJsonArray&) { return QJsonValue(oasms::VersionText()); });
    // Only the id and text 4 are filled in; the other texts stay empty.
    AddSmsCommand(QStringLiteral("SEND_MSG"), [](const QJsonArray& args) {
        if (QObject* main = mainWindowTarget()) {
            PageMessageRecord record;
            record.m_id = oasms::ToInt(text(args, 0));
            record.m_text4 = text(args, 1);
            platform::sendMessage(main, WM_APP_EVENT, NOTIFY_OPEN_CHAT, record.m_id, platform::makePayload(record));
        }
        return QJsonValue(QString());
    });
    // The two arguments act independently: "0" with "CLOSE" announces nothing but still closes the
    // window.
    AddSmsCommand(QStringLiteral("DISC_CREATE"), [this](const QJsonArray& args) {
        const int id = oasms::ToInt(text(args, 0));
        if (id > 0)
            platform::sendMessage(mainWindowTarget(), WM_APP_EVENT, NOTIFY_DISCUSSION_CREATED, id);
        if (text(args, 1) == QLatin1String("CLOSE"))
            closeGrandparent();
        return QJsonValue(QString());
    });
    // One handler serves both names below, so OPEN_URL and SET_OFFSET behave alike.
    const Command openUrl = [this](const QJsonArray& args) {
        OpenUrl(text(args, 0), text(args, 1));
        return QJsonValue(QString());
    };
    AddSmsCommand(QStringLiteral("OPEN_URL"), openUrl);
    AddSmsCommand(QStringLiteral("SET_OFFSET"), openUrl);
    AddSmsCommand(QStringLiteral("click_menu"), [](const QJsonArray& args) {
        if (BrowserMainWindow* main = GetBrowserMainWindow()) {
            // Only "2" is changed, to "0"; any other second argument goes to the panel as it came.
            const QString second = text(args, 1) == QLatin1String("2") ? QStringLiteral("0") : text(args, 1);
            main->CallMainPanel({QStringLiteral("click_menu"), text(args, 0), second});
        }
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("vantrel_search_more"), [](const QJsonArray& args) {
        if (BrowserMainWindow* main = GetBrowserMainWindow()) {
            // The browser runs no other page's script while this page waits for its answer, so
            // the panel's answer cannot be handed back here: the call is made, the answer is
            // empty.
            main->CallMainPanel({QStringLiteral("vantrel_search_more"), text(args, 0), text(args, 1)});
        }
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("reset_hide_search"), [](const QJsonArray&) {
        if (BrowserMainWindow* main = GetBrowserMainWindow()) {
            main->HideSearchResult();
            platform::sendMessage(main->MessageTarget(), WM_HIDE_SEARCH);
        }
        return QJsonValue(QString());
    });
    AddSmsCommand(QStringLiteral("FW_CONTENT"), [](const QJsonArray&) {
        // Works on a copy, so the stored text keeps its line ends for the next call. Only the pair
        // CR LF becomes a break; a lone LF stays.
        QString copy = WebForwardText();
        copy.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
        return QJsonValue(copy);
    });

    AddMsgCommand(QStringLiteral("RECEIVE_MSG"), [](const QJsonArray& args) {
        sendPageMessage(oamsg::kPageMessage, oasms::ToInt(text(args, 1)), args);
        return QJsonValue(QString());
    });
    AddMsgCommand(QStringLiteral("SEND_MSG"), [](const QJsonArray& args) {
        // Every id of the list is followed by ","; what follows the last "," is not an id.
        QString list = text(args, 1);
        QString id;
        // Each round takes one id off the front of the local list: "5,9,12" sends to 5 and 9, and
        // 12 is left out. Each id gets the same texts from args.
        while (CQNUtility::SplitAtFirst(list, QLatin1Char(','), id)) {
            const int uid = oasms::ToInt(id);
            sendPageMessage(oamsg::kPageMessage2, uid, args);
        }
        return QJsonValue(QString());
    });
}

// The size text has two uses: it gives the window's size, and exactly "MAX" also sets the notify
// value to 1. A link that yields no URL opens nothing.
void CWebHtmlView::OpenUrl(const QString& link, const QString& sizeText) {
    const QString url = oasms::PageLinkUrl(link, Views());
    if (url.isEmpty())
        return;
    const int notify = sizeText == QLatin1String("MAX") ? 1 : 0;
    oasms::OpenWindow(Views(), url, oasms::WebViewWindowSize(sizeText), notify, 1);
}

// Looked up at each use rather than stored, so it follows a change of parent; null when the view
// has fewer than two levels above it.
QWidget* CWebHtmlView::grandparent() const {
    QWidget* parent = parentWidget();
    return parent ? parent->parentWidget() : nullptr;
}

// The fallback is queued, so the window does not close while the page's call or the event that
// asked for it is still being handled.
void CWebHtmlView::closeGrandparent() {
    QWidget* gp = grandparent();
    if (!gp)
        return;
    // A window that takes the program's messages hears WM_CLOSE; any other is closed.
    if (!platform::postMessage(gp, oamsg::kClose))
        QMetaObject::invokeMethod(gp, "close", Qt::QueuedConnection);
}

// An empty title is not passed on, so it cannot blank the title the window already shows.
void CWebHtmlView::postTitle(const QString& title) {
    QWidget* gp = grandparent();
    if (!title.isEmpty() && gp)
        platform::postMessage(gp, WM_VIEW_TITLE, 0, 0, platform::makePayload(QString(title)));
}

void CWebHtmlView::OnInitialUpdate() {
    NavigateResource(kDefaultPage);
}

// The parent hears that the document is complete, while the title goes to the grandparent. The
// title comes later, when the script answers.
void CWebHtmlView::OnDocumentComplete(const QString& url) {
    CKemHtmlView::OnDocumentComplete(url);
    platform::sendMessage(parentWidget(), WM_VIEW_DOCUMENT_COMPLETE);
    m_url = url;
    // document.title: the browser's own title falls back to the address.
    RunScript(QStringLiteral("document.title"), [this](const QVariant& title) { postTitle(title.toString()); });
}

// Returning true keeps an event from the page; whatever is not consumed here goes on to the base
// class.
bool CWebHtmlView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the Ctrl bit is tested, so Ctrl+Shift+W closes the window as well.
        if (key->key() == Qt::Key_W && (key->modifiers() & Qt::ControlModifier)) {
            closeGrandparent();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The click is only reported; it still goes on to the page.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            if (QWidget* gp = grandparent())
                platform::postMessage(gp, kWebPageClicked);
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        // Files dragged over the page are taken and dropped on the floor: the page stays.
        if (carriesFiles(static_cast<QDropEvent*>(event)->mimeData())) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The action set here holds only with a plain accept(); acceptProposedAction() would
            // put the proposed one back. The drag must be accepted, or Qt delivers no Drop event
            // to the case below.
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            return true;
        }
        break;
    case QEvent::Drop:
        if (carriesFiles(static_cast<QDropEvent*>(event)->mimeData())) {
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        break;
    default:
        break;
    }
    return CKemHtmlView::eventFilter(watched, event);
}
