/*
 * Runs a frameless browser window: a hosted page, a row of seven share buttons that stays hidden
 * until text is shared, and two painted buttons for the main page and reading mode. Messages enter
 * through onMessage and commands through OnCommand, and both end in the same handlers that change
 * size, title or share state. The application is reached only through the callbacks in m_services.
 * Create must run before Navigate, because the page is made in OnInitDialog. DestroyWindow closes
 * silently, while OnCloseWindow can also notify the main window.
 */
#include "webwindow/web_page_dlg.h"

#include "app/app.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/view_messages.h"
#include "platform/ui.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"
#include "tools/dg_edit_sign.h"
#include "tools/dg_virura_share.h"
#include "webview/web_html_view.h"
#include "webwindow/web_show_dlg.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

namespace {

constexpr int kShareRowWidth = 627;
// The widths add up to kShareRowWidth (2 x 91 + 5 x 89 = 627). Change both together, or
// LayoutContent no longer centres the row.
constexpr int kShareWidths[7] = {91, 89, 89, 89, 89, 89, 91};
constexpr int kShareHeight = 29;

QString lang(const QString& key, const QString& fallback = QStringLiteral("Not found")) {
    return CQNUtility::GetLangString(key, fallback);
}

QString defaultCaption() {
    return lang(QStringLiteral("WEBPAGE_CAPTION"), QStringLiteral("沃澜导航"));
}

} // namespace

// The callbacks hold the application by reference, so it must outlive every window using them. The
// main window is looked up at each call, so the result follows its creation and removal and may be
// null.
WebPageServices WebPageServicesOf(CvantrelProApp& app) {
    return {app.Views(),
            [&app]() -> QObject* {
                MainWindowLink* main = app.GetMainWindow();
                return main ? main->EventTarget() : nullptr;
            },
            [&app] { return app.m_forwardText; }, [&app](const QString& text) { app.m_forwardText = text; }};
}

std::function<IWebPageWindow*()> WebPageDlgMaker(WebPageServices services) {
    // Each call makes a new window with its own copy of the services. The raw pointer needs no
    // delete from the caller: the window queues its own deletion when it closes.
    return [services = std::move(services)]() -> IWebPageWindow* { return new CWebPageDlg(services); };
}

CWebPageDlg::CWebPageDlg(WebPageServices services)
    : CCustDialog(kTemplateId, nullptr), m_services(std::move(services)), m_captionText(defaultCaption()) {
    m_newWindow = 1;
    m_title = m_captionText;
    m_taskbarButton = 1;
    // Qt must not delete the window on close, since OnCloseWindow and DestroyWindow queue the
    // deletion themselves.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CWebPageDlg::~CWebPageDlg() = default;

// The asker is returned by reference to one static object, so assigning to it changes the box for
// all windows. The text goes in as the proposal and is changed only when the box ends with IDOK.
CWebPageDlg::TextAsker& CWebPageDlg::UrlBox() {
    static TextAsker asker = [](QWidget* parent, QString& text) {
        CDgEditSkip box(parent);
        box.m_strUrl = text;
        if (box.exec() != IDOK)
            return false;
        text = box.m_strUrl;
        return true;
    };
    return asker;
}

CWebPageDlg::TextAsker& CWebPageDlg::ShareBox() {
    static TextAsker asker = [](QWidget* parent, QString& text) {
        CDgViruraShare dlg(parent);
        dlg.m_text = text;
        if (dlg.exec() != IDOK)
            return false;
        text = dlg.m_text;
        return true;
    };
    return asker;
}

// --- the opener's interface ------------------------------------------------------------------

void CWebPageDlg::Create() {
    // A second call must not build a second page and another row of buttons.
    if (!m_initialised)
        OnInitDialog();
}

void CWebPageDlg::DestroyWindow() {
    // Setting the flag first makes a WM_CLOSE that is still queued return early in OnCloseWindow,
    // so this path posts no closing notice.
    m_closed = true;
    hide();
    deleteLater();
}

QString CWebPageDlg::GetLocationURL() const {
    CWebHtmlView* view = PageView();
    return view ? view->GetLocationURL() : QString();
}

void CWebPageDlg::BringToForeground() {
    raise();
    activateWindow();
}

void CWebPageDlg::ShowWindow(int) {
    // Maximising is the opener's next call: the window always shows at its own size first.
    show();
}

void CWebPageDlg::Restore() {
    OnCommand(ID_CUST_RESTORE);
}

void CWebPageDlg::Navigate(const QString& url) {
    if (m_page)
        m_page->Navigate(url);
}

void CWebPageDlg::Maximise() {
    // OnMaximize toggles, so without this test a call on a maximised window would restore it.
    if (!m_maximised)
        OnMaximize();
}

void CWebPageDlg::Refresh() {
    if (CWebHtmlView* view = PageView())
        view->Reload();
}

QWebEnginePage* CWebPageDlg::GetPageDispatch() const {
    CWebHtmlView* view = PageView();
    return view ? view->WebPage() : nullptr;
}

CWebHtmlView* CWebPageDlg::PageView() const {
    return m_page ? m_page->View() : nullptr;
}

QRect CWebPageDlg::ScreenRect() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

QRect CWebPageDlg::WorkArea() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : ScreenRect();
}

// --- start ------------------------------------------------------------------------------------

bool CWebPageDlg::OnInitDialog() {
    // Sized before the base step, so the base centres the window at its real size.
    const QRect screen = ScreenRect();
    // OnResizePage adds 50 and 60 to what it is given, so an 800 x 600 screen passes 750 x 540 and
    // the window fills it exactly, while 900 x 640 gives a 950 x 700 window.
    if (screen.width() < 900 || screen.height() < 640)
        OnResizePage(screen.width() - 50, screen.height() - 60);
    else
        OnResizePage(900, 640);
    CCustDialog::OnInitDialog();
    setWindowTitle(m_captionText);

    m_page = new CWebShowDlg(m_services.views, this);
    m_page->OnInitDialog();
    m_page->show();
    m_hostedView = m_page;

    for (int i = 0; i < 7; ++i) {
        auto* b = new CPngButton(this);
        const int n = i + 1;
        b->setText(lang(QStringLiteral("SHARE_TOOLBAR%1").arg(n)));
        // Image ids depend on the position: 811 for the first button, 817 for the second, 815 for
        // the last and 813 for the four between. The id after each serves the second and third
        // image slots.
        const int normal = i == 0 ? 811 : i == 1 ? 817 : i == 6 ? 815 : 813;
        b->SetPngImages(normal, normal + 1, normal + 1, normal);
        if (i < 2)
            b->SetTextMargin(40);
        b->setFixedHeight(kShareHeight);
        b->hide();
        const int id = ID_SHARE_FIRST + i;
        platform::SetDlgItemId(b, id);
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        m_share[size_t(i)] = b;
        // The rectangle is provisional, as the button has no place yet; LayoutContent sets the
        // final one under the same tool id. Ids 10 and 11 below belong to the painted buttons and
        // must also match there.
        m_tooltip.AddTool(b, lang(QStringLiteral("SHARE_TOOLBAR%1_TIP").arg(n)), b->rect(), 1);
    }

    // The pictures come before the tooltips because the button rectangles take their size from
    // them. A picture that fails to load gives an empty rectangle, so that button is neither drawn
    // nor clickable.
    LoadPngResource(683, QStringLiteral("PNG"), m_readingImage);
    LoadPngResource(684, QStringLiteral("PNG"), m_readingHoverImage);
    LoadPngResource(943, QStringLiteral("PNG"), m_mainImage);
    LoadPngResource(944, QStringLiteral("PNG"), m_mainHoverImage);
    if (!m_mainImage.isNull())
        m_tooltip.AddTool(this, lang(QStringLiteral("CLOUD_TIP"), QStringLiteral("ZAV主界面")), MainPageButtonRect(),
                          10);
    if (!m_readingImage.isNull())
        m_tooltip.AddTool(this, lang(QStringLiteral("WEBPAGE_READING_TIP"), QStringLiteral("切换阅读模式")),
                          ReadingButtonRect(), 11);
    m_tooltip.Activate(true);
    LayoutContent();
    raise();
    return true;
}

// --- layout and painting --------------------------------------------------------------------

void CWebPageDlg::LayoutContent() {
    // Also runs from the first OnResizePage in OnInitDialog, before the page and buttons exist,
    // which is why each is tested for null.
    const int W = width(), H = height();
    if (m_page)
        m_page->setGeometry(QRect(QPoint(2, 38), QPoint(W - 2 - 1, H - 3 - 1)));
    // A 950 wide window starts the row at (950 - 627) / 2 = 161. At 628 or less the result is zero
    // or negative, and the row starts at 20 instead.
    int x = (W - kShareRowWidth) / 2;
    if (x <= 0)
        x = 20;
    for (size_t i = 0; i < m_share.size(); ++i) {
        if (!m_share[i])
            continue;
        m_share[i]->setGeometry(x, 0, kShareWidths[i], kShareHeight);
        x += kShareWidths[i];
    }
    if (m_tooltip.IsWindow()) {
        for (CPngButton* b : m_share)
            if (b)
                m_tooltip.SetToolRect(b, 1, b->rect());
        m_tooltip.SetToolRect(this, 10, MainPageButtonRect());
        m_tooltip.SetToolRect(this, 11, ReadingButtonRect());
    }
}

QRect CWebPageDlg::MainPageButtonRect() const {
    // Placed from the right edge so that it follows a resize: in a 950 wide window this button
    // starts at x = 792 and the reading button at 821.
    return m_mainImage.isNull() ? QRect() : QRect(QPoint(width() - 158, 0), m_mainImage.size());
}

QRect CWebPageDlg::ReadingButtonRect() const {
    return m_readingImage.isNull() ? QRect() : QRect(QPoint(width() - 129, 0), m_readingImage.size());
}

void CWebPageDlg::OnDrawForeground(QPainter* painter) {
    if (!m_mainImage.isNull())
        painter->drawImage(MainPageButtonRect().topLeft(),
                           m_mainHover && !m_mainHoverImage.isNull() ? m_mainHoverImage : m_mainImage);
    if (!m_readingImage.isNull())
        painter->drawImage(ReadingButtonRect().topLeft(),
                           m_readingHover && !m_readingHoverImage.isNull() ? m_readingHoverImage : m_readingImage);
}

bool CWebPageDlg::OnSetCursor(const QPoint& pos) {
    const struct {
        QRect r;
        bool* hover;
    } buttons[] = {{MainPageButtonRect(), &m_mainHover}, {ReadingButtonRect(), &m_readingHover}};
    for (const auto& b : buttons) {
        if (!b.r.contains(pos))
            continue;
        // Cursor and repaint are set only on entry. The flag stays up until OnPointerAt sees the
        // pointer outside the rectangle, so the two methods must use the same rectangles.
        if (!*b.hover) {
            *b.hover = true;
            setCursor(CQNUtility::LoadCursorResource(151));
            update(b.r);
        }
        return true;
    }
    return CCustDialog::OnSetCursor(pos);
}

void CWebPageDlg::OnPointerAt(std::optional<QPoint> pos) {
    const struct {
        QRect r;
        bool* hover;
    } buttons[] = {{MainPageButtonRect(), &m_mainHover}, {ReadingButtonRect(), &m_readingHover}};
    for (const auto& b : buttons) {
        // An empty position also counts as outside, so it clears both highlights.
        if (*b.hover && !(pos && b.r.contains(*pos))) {
            *b.hover = false;
            update(b.r);
        }
    }
    CCustDialog::OnPointerAt(pos);
}

// --- messages and commands --------------------------------------------------------------------

intptr_t CWebPageDlg::onMessage(platform::Message& message) {
    // The text messages carry a QString payload; one without it changes nothing but still counts
    // as handled.
    switch (message.msg) {
    case WM_WEBPAGE_RESIZE:
        OnResizePage(int(message.wParam), int(message.lParam));
        return 0;
    case WM_WEBPAGE_TITLE:
        if (const QString* text = message.valueAs<QString>())
            OnSetTitle(*text);
        return 0;
    case WM_WEBPAGE_SHARE:
        if (const QString* text = message.valueAs<QString>())
            OnShareSelection(*text);
        return 0;
    case WM_WEBPAGE_CLICKED:
        OnHideShareToolbar();
        return 0;
    case WM_CLOSE:
        OnCloseWindow();
        return 0;
    default:
        return CCustDialog::onMessage(message);
    }
}

void CWebPageDlg::OnCommand(int id) {
    // Taken before the base sees it, so that reading mode ends before the window is maximised.
    if (id == ID_CUST_MAXRESTORE) {
        OnMaximize();
        return;
    }
    if (id == ID_JUMP_TO_ADDRESS) {
        OnJumpToAddress();
        return;
    }
    if (id >= ID_SHARE_FIRST && id < ID_SHARE_FIRST + 7) {
        onShareCommand(id);
        return;
    }
    CCustDialog::OnCommand(id);
}

void CWebPageDlg::OnResizePage(int width, int height) {
    // A page cannot resize a maximised window, and a custom size set for this window overrides
    // whatever the page asks for.
    if (m_maximised)
        return;
    if (m_customSize) {
        width = m_width;
        height = m_height;
    }
    setGeometry(QRect(geometry().topLeft(), QSize(width + 50, height + 60)));
    // On the first call no window title is set yet, so the default caption from the constructor
    // stays.
    m_captionText = windowTitle().isEmpty() ? m_captionText : windowTitle();
    m_title = m_captionText;
    LayoutContent();
    update();
}

void CWebPageDlg::OnSetTitle(const QString& title) {
    m_captionText = title;
    m_title = title;
    // A window title is plain text whatever the page put in it.
    setWindowTitle(title);
    update(QRect(0, 0, width(), 30));
}

void CWebPageDlg::OnShareSelection(const QString& text) {
    if (m_services.setSharedText)
        m_services.setSharedText(text);
    // The flag sets the second button's label here and later decides in onShareCommand whether the
    // text is opened as a link or searched for.
    m_linkFlag = CQNUtility::IsValidUrl(text) ? 1 : 0;
    if (CPngButton* b = m_share[1]) {
        if (m_linkFlag) {
            b->setText(lang(QStringLiteral("SHARE_TOOLBAR2_URL")));
            m_tooltip.UpdateTipText(lang(QStringLiteral("SHARE_TOOLBAR2_URL")), b, 1);
        } else {
            b->setText(lang(QStringLiteral("SHARE_TOOLBAR2")));
            m_tooltip.UpdateTipText(lang(QStringLiteral("SHARE_TOOLBAR2_TIP")), b, 1);
        }
    }
    for (CPngButton* b : m_share)
        if (b)
            b->show();
}

void CWebPageDlg::OnHideShareToolbar() {
    for (CPngButton* b : m_share)
        if (b)
            b->hide();
}

bool CWebPageDlg::ShareToolbarShown() const {
    // isHidden reports the button's own state, so the answer holds even while the window itself is
    // not on screen.
    return m_share[0] && !m_share[0]->isHidden();
}

void CWebPageDlg::leaveReadingMode() {
    if (!m_readingMode)
        return;
    // Reading mode changes only the geometry, so putting back the rectangle saved on entry undoes
    // it completely.
    setGeometry(m_savedRect);
    m_readingMode = false;
}

void CWebPageDlg::OnMaximize() {
    if (m_maximised) {
        ToggleMaximize();
        return;
    }
    // Reading mode and the maximised state exclude each other: the maximised window restores to
    // the place it had before reading mode.
    leaveReadingMode();
    ToggleMaximize();
}

void CWebPageDlg::ToggleReadingMode() {
    if (m_readingMode) {
        leaveReadingMode();
        return;
    }
    // The maximised state is left before the geometry is saved; otherwise leaving reading mode
    // would bring back the full-screen rectangle.
    if (m_maximised)
        ToggleMaximize();
    m_savedRect = geometry();
    m_readingMode = true;
    // The desktop's panel from what the screen's work area leaves out.
    const QRect screen = ScreenRect();
    // The panel is made relative to the screen's corner, and setGeometry below adds that corner
    // back, so the sums also work on a second screen that does not start at (0, 0).
    const QRect panel = TaskbarFromWorkArea(screen, WorkArea()).translated(-screen.topLeft());
    const int SW = screen.width(), SH = screen.height();
    const int w = m_savedRect.width();
    const int x = (SW - w) / 2;
    int y = 0, h = SH;
    // The window keeps its width, is centred and takes the free height. On a 1920 x 1080 screen
    // with a 40 pixel panel on top, a 950 wide window gets x = 485, y = 40 and height 1040; with
    // the panel at the bottom y is 0. A panel at the side takes nothing off the height.
    if (panel.isEmpty()) {
        y = 0;
        h = SH;
    } else if (panel.width() > panel.height()) {
        y = panel.top() == 0 ? panel.height() : 0;
        h = SH - panel.height();
    } else {
        y = panel.top();
        h = SH;
    }
    setGeometry(QRect(screen.topLeft() + QPoint(x, y), QSize(w, h)));
}

void CWebPageDlg::OnJumpToAddress() {
    QString url = GetLocationURL();
    // The box starts with the current address, and cancelling it leaves the page where it is.
    if (UrlBox() && UrlBox()(this, url))
        Navigate(url);
}

QString CWebPageDlg::WebSearchUrl(const QString& text) {
    QString words = text;
    words.remove(QStringLiteral("\r\n"));
    // Every byte that could end or add a query parameter is escaped; blanks become "+".
    QByteArray query = QUrl::toPercentEncoding(words, QByteArray(), QByteArray("+"));
    // Safe to do only after the encoding, when a typed plus is already "%2B": "a b+c" becomes
    // "a%20b%2Bc" and then "a+b%2Bc".
    query.replace("%20", "+");
    return QString::fromLatin1(kWebSearch) + QString::fromLatin1(query);
}

void CWebPageDlg::postToMain(uint32_t msg, uintptr_t wParam, intptr_t lParam,
                             std::unique_ptr<platform::MessagePayload> object) {
    // Without a callback or a main window the message is dropped, and the unique_ptr frees its
    // payload.
    if (QObject* main = m_services.mainWindow ? m_services.mainWindow() : nullptr)
        platform::postMessage(main, msg, wParam, lParam, std::move(object));
}

void CWebPageDlg::onShareCommand(int id) {
    const QString text = m_services.sharedText ? m_services.sharedText() : QString();
    // Adding 1 makes the cases match the numbers in the SHARE_TOOLBAR1 to SHARE_TOOLBAR7 language
    // keys.
    switch (id - ID_SHARE_FIRST + 1) {
    case 1:
        QGuiApplication::clipboard()->setText(text);
        break;
    case 2:
        CQNUtility::OpenWebPageWindow(m_linkFlag ? text : WebSearchUrl(text), CQNUtility::SW_SHOWNORMAL, 0, 900, 640, 1,
                                      0);
        break;
    case 3:
        postToMain(WM_TOPMENU_CMD, TOPMENU_SHARE_MESSAGE, 0, nullptr);
        break;
    case 4: {
        // The user edits a copy, so the stored shared text stays as it was; only the posted
        // payload carries the changes.
        QString edited = text;
        if (ShareBox() && ShareBox()(this, edited))
            postToMain(WM_TOPMENU_CMD, TOPMENU_SHARE_EDITED, 0, platform::makePayload(edited));
        break;
    }
    case 5:
        postToMain(WM_TOPMENU_CMD, TOPMENU_SHARE_EMAIL, 0, nullptr);
        break;
    case 6:
        postToMain(WM_TOPMENU_CMD, TOPMENU_SHARE_DIARY, 0, nullptr);
        break;
    case 7:
        postToMain(WM_TOPMENU_CMD, TOPMENU_SHARE_TASK, 0, nullptr);
        break;
    default:
        break;
    }
}

void CWebPageDlg::OnCloseWindow() {
    // Ctrl+W, WM_CLOSE and Qt's close event all lead here, possibly more than once; only the first
    // may post the notice and queue the deletion.
    if (m_closed)
        return;
    m_closed = true;
    OnHideShareToolbar();
    // From here on OnNcHitTest returns 0 everywhere, so no point of the closing window counts as
    // caption.
    m_normalHitTest = 1;
    m_captionText = defaultCaption();
    m_title = m_captionText;
    update(QRect(0, 0, width(), 30));
    // Said once: the main window forgets this window and refreshes its counters on it.
    if (m_notifyOnClose)
        postToMain(WM_APP_EVENT, NOTIFY_WEB_PAGE_CLOSED, reinterpret_cast<intptr_t>(this), nullptr);
    hide();
    // Deletion waits for the event loop, so callers still on the stack, such as closeEvent, finish
    // on a live object.
    deleteLater();
}

void CWebPageDlg::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps Qt from closing the window itself; OnCloseWindow hides it instead.
    event->ignore();
    OnCloseWindow();
}

// --- mouse and keys ------------------------------------------------------------------------------

int CWebPageDlg::OnNcHitTest(const QPoint& pos) const {
    if (m_normalHitTest)
        return 0;
    // Every point outside the top right corner counts as caption. The painted buttons need 0 here,
    // or mousePressEvent sends their clicks to OnNcLButtonDown.
    const QRect corner(width() - kCornerWidth, 0, kCornerWidth, kCornerHeight);
    return corner.contains(pos) ? 0 : HTCAPTION;
}

void CWebPageDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        std::unique_ptr<QMenu> menu = LoadMenuResource(kMenuId);
        if (!menu) {
            // The command sits in an unnamed submenu because FirstPopup takes the first submenu,
            // the same shape as a loaded menu resource.
            menu = std::make_unique<QMenu>();
            AddMenuCommand(menu->addMenu(QString()), ID_JUMP_TO_ADDRESS,
                           lang(QStringLiteral("WEBPAGE_JUMP_TO_ADDRESS"), QStringLiteral("页面地址跳转")));
        }
        if (QMenu* popup = FirstPopup(menu.get()))
            if (QAction* chosen = popup->exec(event->globalPosition().toPoint()))
                OnCommand(MenuCommandId(chosen));
        return;
    }
    if (event->button() == Qt::LeftButton && OnNcHitTest(pos) == HTCAPTION) {
        OnNcLButtonDown(HTCAPTION, pos);
        return;
    }
    CCustDialog::mousePressEvent(event);
}

void CWebPageDlg::OnLButtonDown(const QPoint& pos) {
    // An empty rectangle contains no point, so a button without its picture is skipped here.
    if (MainPageButtonRect().contains(pos)) {
        Navigate(m_services.views.OaServerUrl() + QStringLiteral("/theme/classic"));
        return;
    }
    if (ReadingButtonRect().contains(pos)) {
        ToggleReadingMode();
        return;
    }
    CCustDialog::OnLButtonDown(pos);
}

void CWebPageDlg::mouseReleaseEvent(QMouseEvent* event) {
    // The caption's maximise button: reading mode gives the window back first.
    const QPoint pos = event->position().toPoint();
    const int x = CaptionButtonX(1);
    // This has to run before the base handles the release, so that the window is back at its saved
    // rectangle when the base acts on the button.
    if (event->button() == Qt::LeftButton && m_readingMode && !m_maximised && x >= 0 && MaxButton().m_pressed &&
        MaxButton().HitTestAt(x, 0, this, 1, pos))
        leaveReadingMode();
    CCustDialog::mouseReleaseEvent(event);
}

void CWebPageDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    // Reading mode ends before the base handles the double click, keeping it and the maximised
    // state apart.
    if (event->button() == Qt::LeftButton && !m_maximised)
        leaveReadingMode();
    CCustDialog::mouseDoubleClickEvent(event);
}

void CWebPageDlg::keyPressEvent(QKeyEvent* event) {
    // Keys delivered straight to the window take the same route as filtered ones, so Ctrl+W works
    // either way.
    if (PreTranslateMessage(this, event)) {
        event->accept();
        return;
    }
    CCustDialog::keyPressEvent(event);
}

bool CWebPageDlg::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_W && (key->modifiers() & Qt::ControlModifier)) {
            // Posted rather than called, so the key event is finished before onMessage starts
            // closing the window.
            platform::postMessage(this, WM_CLOSE);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}
