/*
 * Shows the stored messages of one conversation in a browser view, by pages, by day or by search,
 * and lets the user delete, clear and export them. Script calls from the page reach CHistoryChild
 * as window messages; it reads rows through pages(), turns them into HTML and writes that into the
 * page's HISTORY element. The first reading waits for the page's load message, because the element
 * is not there before. m_searchText is filled only while a search is being loaded, and
 * m_lastSearch remembers it for later reloads. CHistory is the frame that hosts the browser and
 * refreshes it.
 */
#include "chat/history.h"

#include "chat/chat_display_html_view.h"
#include "chat/chat_host.h"
#include "chat/received_files.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/history_export.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/setup_data.h"
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "skin/small_controls.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

// Timer ids, not times: the delays are given where the timers are set.
constexpr int kScrollSoon = 2000;
constexpr int kScrollLater = 2001;
// The four page commands must stay consecutive and in this order, since OnInitDialog gives button
// i the id kFirst + i.
constexpr int kFirst = 13101, kPrevious = 13102, kNext = 13103, kLast = 13104, kSearch = 13105;
constexpr int kRefresh = 13704;

// A link of the bottom band: it only tells the browser it was clicked, it opens nothing itself.
class BandLink : public CStaticLink {
public:
    using CStaticLink::CStaticLink;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The link's own address travels in lParam. CHistoryChild::onMessage only compares it with
        // its two links to tell which was clicked.
        if (event->button() == Qt::LeftButton)
            platform::postMessage(parentWidget(), WM_LINK_CLICKED, 0, reinterpret_cast<intptr_t>(this));
    }
};

// The page label's text takes two integers in "%d" places; nothing else of it is a format.
QString formatTwoNumbers(QString format, int first, int second) {
    // Each number takes the first "%d" still left, so "%d / %d" with 3 and 12 becomes "3 / 12". A
    // translated text with fewer places simply shows fewer numbers.
    for (int value : {first, second}) {
        const qsizetype at = format.indexOf(QLatin1String("%d"));
        if (at < 0)
            break;
        format.replace(at, 2, QString::number(value));
    }
    return format;
}

// A search that reads many rows not indexed yet straight from the table takes a moment: the
// pointer says so while it runs.
class BusyWhileUnindexed {
public:
    // Shows the wait cursor only for a search, and only if more rows than one indexing step are
    // still unindexed. The decision is kept in m_on, because the count may have changed by the
    // time the object is destroyed.
    BusyWhileUnindexed(HistoryPages& book, bool searching)
        : m_on(searching && book.Database() &&
               HistorySearchIndex::ForDatabase(book.Database()).UnindexedRows(book.Table()) >
                   HistorySearchIndex::kStepRows) {
        if (m_on)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Override cursors form a stack in Qt, so each one set has to be restored exactly once.
    ~BusyWhileUnindexed() {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
    }
    // A copy would restore the cursor a second time.
    BusyWhileUnindexed(const BusyWhileUnindexed&) = delete;
    BusyWhileUnindexed& operator=(const BusyWhileUnindexed&) = delete;

private:
    bool m_on;
};

// The page's script may pass nothing, which gives an empty string. Callers that want a row id then
// get 0 from toInt.
QString firstArg(const QJsonArray& args) {
    return args.isEmpty() ? QString() : args.at(0).toVariant().toString();
}

} // namespace

// --- view -----------------------------------------------------------------------------------

CHistoryHtmlView::CHistoryHtmlView(ViewContext context, QWidget* parent) : CKemHtmlView(std::move(context), parent) {
    // Registers the functions the page's script can call. All of them rely on the parent widget,
    // which is expected to be the CHistoryChild that made this view.
    AddExternal(QStringLiteral("SearchHistory"), [this](const QJsonArray& args) {
        platform::sendMessage(parentWidget(), WM_HISTORY_SHOW_DAY, uintptr_t(firstArg(args).toInt()));
        return QJsonValue();
    });
    AddExternal(QStringLiteral("SearchContent"), [this](const QJsonArray& args) {
        QString text = firstArg(args);
        // The message carries the address of a local string, so it has to be sent and handled
        // before this function returns. Posting it would leave the receiver with a dead pointer.
        platform::sendMessage(parentWidget(), WM_HISTORY_SEARCH, reinterpret_cast<uintptr_t>(&text));
        return QJsonValue();
    });
    AddExternal(QStringLiteral("RemoveHistory"), [this](const QJsonArray& args) {
        // The removal is posted, so the table is touched only after the script's call has
        // returned.
        platform::postMessage(parentWidget(), WM_HISTORY_REMOVE, uintptr_t(firstArg(args).toInt()));
        return QJsonValue();
    });
    // The open links of finished transfers, under the rules of the conversation's own display.
    AddExternal(QStringLiteral("OpenSendFile"), [this](const QJsonArray& args) {
        ReceivedFiles::OpenFile(firstArg(args), openFolders(), CChatDisplayHtmlView::Opener(),
                                CChatDisplayHtmlView::ItemShower(), refusalLog(), tellUnshown());
        return QJsonValue();
    });
    AddExternal(QStringLiteral("OpenSendFolder"), [this](const QJsonArray& args) {
        ReceivedFiles::OpenFolder(firstArg(args), openFolders(), CChatDisplayHtmlView::Opener(),
                                  CChatDisplayHtmlView::ItemShower(), refusalLog(), tellUnshown());
        return QJsonValue();
    });
    AddExternal(QStringLiteral("GotoVC"), [this](const QJsonArray& args) {
        GotoVC(firstArg(args));
        return QJsonValue();
    });
}

// The folders come from the browser's current row context at every click. Under any other parent
// the list is the one for an empty set of settings.
QStringList CHistoryHtmlView::openFolders() const {
    const auto* child = qobject_cast<const CHistoryChild*>(parentWidget());
    return child ? HistoryPages::OpenFolders(child->RowContext()) : ReceivedFiles::Folders({});
}

std::function<void(const QString& item)> CHistoryHtmlView::tellUnshown() {
    // In a box over the window, after the page's call has returned, while the view lives.
    return [view = QPointer<CHistoryHtmlView>(this)](const QString& item) {
        if (!view)
            return;
        QTimer::singleShot(0, view.data(), [view, item] {
            if (view)
                CQNUtility::ShowMessageBox(ReceivedFiles::UnshownText(item), view->window(), 1);
        });
    };
}

CLogFile* CHistoryHtmlView::refusalLog() const {
    const auto* child = qobject_cast<const CHistoryChild*>(parentWidget());
    return child ? child->Log() : nullptr;
}

void CHistoryHtmlView::GotoVC(const QString& text) {
    // Only the exact word "Close" does anything; other arguments are ignored.
    if (text != QLatin1String("Close"))
        return;
    auto* child = qobject_cast<CHistoryChild*>(parentWidget());
    if (child && child->m_closeChat) {
        // Returns straight after the callback, which may take down the window this view sits in.
        child->m_closeChat();
        return;
    }
    // Without a host's callback: the window three parents up (browser, panel, chat window).
    QWidget* p = this;
    for (int i = 0; i < 3 && p; ++i)
        p = p->parentWidget();
    if (p)
        platform::sendMessage(p, platform::WM_COMMAND, ID_CUST_CLOSE);
}

void CHistoryHtmlView::OnInitialUpdate() {
    SetContextMenuMode(1);
    // Files dropped on the history are never opened by the browser.
    BrowserWidget()->setAcceptDrops(false);
    // Links in stored messages open in a window of their own, never in place of the history.
    SetKeepsOwnPage(true);
    // The page is loaded from the program's resources. Its completion sets off the first reading
    // of rows, through OnDocumentComplete.
    NavigateResource(200);
}

// The posted message leads to GoToLastPage, which fills the page. Until then there is no HISTORY
// element to write into.
void CHistoryHtmlView::OnDocumentComplete(const QString& url) {
    CKemHtmlView::OnDocumentComplete(url);
    platform::postMessage(parentWidget(), WM_HISTORY_PAGE_LOADED);
}

bool CHistoryHtmlView::eventFilter(QObject* watched, QEvent* event) {
    // The page can be neither reloaded (F5) nor opened in a new window (Ctrl+N).
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F5 || (key->key() == Qt::Key_N && (key->modifiers() & Qt::ControlModifier))) {
            // Accepting a ShortcutOverride tells Qt not to use the key as a shortcut. The key
            // press that follows comes through here too and is swallowed in turn.
            event->accept();
            return true;
        }
        // Enter searches and Esc returns to the last page from anywhere in the browser, the page too.
        const bool enterOrEsc =
            key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape;
        // Qt sends the ShortcutOverride before the press, so acting on both would run the search
        // twice. Combinations with Alt are left to the base class.
        if (enterOrEsc && event->type() == QEvent::KeyPress && !(key->modifiers() & Qt::AltModifier)) {
            if (auto* child = qobject_cast<CHistoryChild*>(parentWidget()))
                return child->PreTranslateMessage(watched, event);
        }
    }
    return CKemHtmlView::eventFilter(watched, event);
}

// --- browser --------------------------------------------------------------------------------

CHistoryChild::CHistoryChild(HistorySource source, QWidget* parent)
    : CCustLeafDialog(kTemplateId, parent), m_source(std::move(source)),
      m_timers([this](int id) { OnTimer(id); }, this) {
    // Gives the dialog a size before its controls are placed; LayoutControls sets their final
    // places once OnInitDialog has made the rest.
    resize(400, 360);
    // The controls of the dialog, by their ids.
    m_placeholder = new QLabel(this);
    platform::SetDlgItemId(m_placeholder, 1019);
    m_placeholder->setGeometry(0, kTopBand, width(), height() - kTopBand - 25);
    m_linkClear = new BandLink(QString(), false, this);
    m_linkClear->setText(QStringLiteral("清空消息记录"));
    platform::SetDlgItemId(m_linkClear, 1056);
    m_linkExport = new BandLink(QString(), false, this);
    m_linkExport->setText(QStringLiteral("导出"));
    platform::SetDlgItemId(m_linkExport, 1057);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    platform::SetDlgItemId(m_edit, 1123);
}

CHistoryChild::~CHistoryChild() = default;

// Use this rather than m_pages directly. The database is asked for on first need and again until
// there is one, and the peer and mode are copied in at every call because they are public fields
// set after construction.
HistoryPages& CHistoryChild::pages() {
    if (!m_pages.Database() && m_source.database)
        m_pages.SetDatabase(m_source.database());
    m_pages.m_peerId = m_peerId;
    m_pages.m_mode = m_mode;
    return m_pages;
}

// Asks the source afresh each time, so changed settings reach the next page that is formatted.
// Without a source the context is a default one.
HistoryRowContext CHistoryChild::RowContext() const {
    return m_source.rows ? m_source.rows() : HistoryRowContext();
}

void CHistoryChild::RelabelLinks() {
    m_linkClear->setText(
        CQNUtility::GetLangString(QStringLiteral("HIST_CHILD_BTN_REMOVE"), QStringLiteral("Not found")));
    m_linkExport->setText(
        CQNUtility::GetLangString(QStringLiteral("HIST_CHILD_BTN_EXPORT"), QStringLiteral("Not found")));
    // The links are measured again for the new texts; LayoutControls uses their size hints to keep
    // them apart.
    m_linkClear->adjustSize();
    m_linkExport->adjustSize();
}

bool CHistoryChild::OnInitDialog() {
    CCustLeafDialog::OnInitDialog();
    RelabelLinks();
    LoadBitmap(m_bottom, 225);
    GetBitmapSize(m_bottom, m_bottomSize);
    const int images[4][3] = {{290, 438, 442}, {292, 439, 443}, {293, 440, 444}, {291, 441, 445}};
    for (int i = 0; i < 4; ++i) {
        auto* b = new CSkinBtn(this);
        b->SetImages(images[i][0], images[i][1], images[i][1], images[i][2]);
        b->resize(16, 16);
        // The page buttons stay off until SetPageButtons knows how many pages there are.
        b->setEnabled(false);
        platform::SetDlgItemId(b, kFirst + i);
        // The index is copied into the handler: the third button, i = 2, sends 13103, which is
        // kNext.
        connect(b, &QPushButton::clicked, this, [this, i] { OnCommand(kFirst + i); });
        m_pageButtons[i] = b;
        b->show();
    }
    m_view = new CHistoryHtmlView(m_source.views, this);
    m_view->CreateFromStatic(1019, this);
    CCustChildDialog::LoadPngResource(908, QStringLiteral("PNG"), m_searchBand);
    m_edit->hide();
    m_searchButton = new CPngButton(this);
    m_searchButton->SetPngImages(909, 910, 910, 909);
    m_searchButton->setText(QStringLiteral("搜索"));
    m_searchButton->resize(40, 24);
    platform::SetDlgItemId(m_searchButton, kSearch);
    connect(m_searchButton, &QPushButton::clicked, this, [this] { OnCommand(kSearch); });
    m_searchButton->show();
    // Comes last because the layout uses the view, the four page buttons and the search button
    // without testing each of them.
    LayoutControls();
    return true;
}

QRect CHistoryChild::SearchBoxRect() const {
    // The second point is the last pixel inside the rectangle, hence the step back by one. At a
    // width of 400 the box runs from x 146 to 304 and from y 6 to 23. The editor, the hit test and
    // the painted band all depend on this place.
    return QRect(QPoint(146, 6), QPoint(width() - 95, 24) - QPoint(1, 1));
}
QRect CHistoryChild::ClearButtonRect() const {
    return QRect(width() - 105, 0, 26, 30);
}

void CHistoryChild::LayoutControls() {
    // The view serves as the sign that OnInitDialog has made the controls. A resize before that
    // has nothing to place.
    if (!m_view)
        return;
    const int w = width(), h = height();
    const int b = m_bottomSize.height() > 0 ? m_bottomSize.height() : 25;
    m_view->setGeometry(0, kTopBand, w, std::max(0, h - b - kTopBand));
    // The buttons stand 20 pixels apart from x 90, so the fourth begins at 150. The page label is
    // drawn to the left of them.
    for (int i = 0; i < 4; ++i)
        m_pageButtons[i]->setGeometry(90 + 20 * i, h - 22, 16, 16);
    // The links keep their places for the short texts they were made for; a longer text (another
    // language) moves them left by what it measures, so that neither covers the other.
    const int clearX = std::min(w - 80, w - kLinkRightMargin - m_linkClear->sizeHint().width());
    const int exportX = std::min(w - 120, clearX - kLinkGap - m_linkExport->sizeHint().width());
    m_linkClear->setGeometry(clearX, h - 18, m_linkClear->sizeHint().width(), m_linkClear->sizeHint().height());
    m_linkExport->setGeometry(exportX, h - 18, m_linkExport->sizeHint().width(), m_linkExport->sizeHint().height());
    m_edit->setGeometry(SearchBoxRect());
    m_searchButton->setGeometry(w - 70, 3, 40, 24);
}

void CHistoryChild::resizeEvent(QResizeEvent* event) {
    CCustLeafDialog::resizeEvent(event);
    LayoutControls();
}

void CHistoryChild::OnDrawForeground(QPainter* painter) {
    // Painting lays the controls out as well, which is how links measured anew after a language
    // change move to their new places.
    LayoutControls();
    DrawBands(*painter);
}

void CHistoryChild::DrawBands(QPainter& p) {
    // GoToLastPage writes m_searchBoxText back into the editor, so each paint copies what has been
    // typed; a reload then does not wipe it.
    m_searchBoxText = m_edit->text();
    const int w = width(), h = height();
    const int b = m_bottomSize.height() > 0 ? m_bottomSize.height() : 25;
    TileBitmap(m_bottom, p, QRect(0, h - b, w, b));
    p.fillRect(QRect(0, 0, w, kTopBand), QColor(0xEA, 0xEA, 0xEA));
    p.setFont(CQNUtility::MakeFont(12, 700));
    p.setPen(Qt::black);
    p.drawText(QRect(10, 10, 110, 16), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("本地消息记录查询："));
    if (!m_searchBand.isNull()) {
        p.drawImage(QRect(120, 0, 26, 30), m_searchBand, QRect(0, 0, 26, 30));
        // The band image is a column of 26 by 30 pieces: left end, middle, right end and clear
        // button. The middle is stretched and reaches 10 pixels under the right end, so the right
        // end has to be drawn after it.
        p.drawImage(QRect(146, 0, std::max(0, w - 231), 30), m_searchBand, QRect(0, 30, 26, 30));
        p.drawImage(QRect(w - 95, 0, 26, 30), m_searchBand, QRect(0, 60, 26, 30));
    }
    // The editor is visible while the box is active or holds text. Otherwise it is hidden, and a
    // click on its place arrives at mousePressEvent.
    if (!m_searchActive && m_searchBoxText.isEmpty()) {
        m_edit->hide();
    } else {
        m_edit->show();
        if (!m_searchBand.isNull())
            p.drawImage(ClearButtonRect(), m_searchBand, QRect(0, 90, 26, 30));
    }
    p.setPen(QColor(0x4D, 0x4D, 0x4D));
    p.setFont(CQNUtility::MakeFont(12, 400));
    const QString label =
        formatTwoNumbers(CQNUtility::GetLangString(QStringLiteral("HIST_CHILD_TEXT1"), QStringLiteral("Not found")),
                         m_currentPage, m_pageCount);
    p.drawText(QRect(QPoint(5, h - 22), QPoint(w, h - 2)), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               label);
}

void CHistoryChild::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pt = event->position().toPoint();
        // A press anywhere else makes the box inactive, and if it is empty the next paint hides
        // the editor.
        m_searchActive = SearchBoxRect().contains(pt);
        if (m_searchActive) {
            m_edit->show();
            m_edit->setFocus();
        }
        // Only remembers where the press fell. The search is cleared on release, and only if that
        // also lies on the button; each new left press sets the flag again.
        m_clearPressed = ClearButtonRect().contains(pt);
        update(QRect(146, 0, width() - 146, kTopBand));
    }
    CCustLeafDialog::mousePressEvent(event);
}

void CHistoryChild::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_clearPressed &&
        ClearButtonRect().contains(event->position().toPoint())) {
        m_clearPressed = false;
        // The stored text must be emptied along with the editor, or GoToLastPage would put the old
        // search back.
        m_searchBoxText.clear();
        m_edit->clear();
        update(ClearButtonRect());
        m_searchText.clear();
        m_currentPage = 0;
        // GoToLastPage loads nothing while the day view is on, so the flag has to be dropped
        // before the call.
        m_dayView = false;
        GoToLastPage();
    }
    CCustLeafDialog::mouseReleaseEvent(event);
}

// Takes Enter and Esc before the focused control sees them. The view's event filter also calls
// this, so the keys work from within the page.
bool CHistoryChild::PreTranslateMessage(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnSearch();
            return true;
        }
        if (key == Qt::Key_Escape) {
            OnEscape();
            return true;
        }
    }
    return CCustLeafDialog::PreTranslateMessage(receiver, event);
}

void CHistoryChild::OnEscape() {
    m_edit->clear();
    // GoToLastPage copies m_searchBoxText into the editor, so clearing the editor alone would not
    // last.
    m_searchBoxText.clear();
    m_searchText = m_searchBoxText;
    m_currentPage = 0;
    GoToLastPage();
}

void CHistoryChild::OnTimer(int id) {
    if (id != kScrollSoon && id != kScrollLater)
        return;
    // The timers would otherwise go on repeating; killing each at its first tick makes it a single
    // scroll.
    m_timers.KillTimer(id);
    if (m_view)
        m_view->ScrollElementToBottom(QStringLiteral("HISTORY"));
}

// Scrolls twice, after 100 and after 500 milliseconds, so that content which has grown in between
// is still followed to its end.
void CHistoryChild::StartScrollTimers() {
    m_timers.SetTimer(kScrollSoon, 100);
    m_timers.SetTimer(kScrollLater, 500);
}

void CHistoryChild::WritePage(const QString& html) {
    // The HTML is kept even when there is no view to show it.
    m_lastHtml = html;
    if (!m_view)
        return;
    m_view->SetElementInnerHTML(QStringLiteral("HISTORY"), html);
}

// OnCommand adds or subtracts one without checking the range, so disabling the buttons at either
// end is what keeps clicks between the first and the last page.
void CHistoryChild::SetPageButtons() {
    bool on[4] = {true, true, true, true};
    if (m_pageCount == 1)
        on[0] = on[1] = on[2] = on[3] = false;
    else if (m_currentPage == 1)
        on[0] = on[1] = false;
    else if (m_currentPage == m_pageCount)
        on[2] = on[3] = false;
    for (int i = 0; i < 4; ++i) {
        if (m_pageButtons[i])
            m_pageButtons[i]->setEnabled(on[i]);
    }
}

// Reads and writes what m_searchText and m_currentPage ask for: all hits of a search, or one page
// of the table. A negative peer id means there is no conversation, and nothing is touched.
void CHistoryChild::ShowPage() {
    if (m_peerId < 0)
        return;
    update();
    HistoryPages& book = pages();
    const HistoryRowContext context = RowContext();
    const bool searching = !m_searchText.isEmpty();
    QList<QNHistoryRow> rows;
    {
        // The braces end the wait cursor as soon as the rows are read, before they are formatted.
        BusyWhileUnindexed busy(book, searching);
        rows = searching ? book.SearchRows(m_searchText) : book.PageRows(m_currentPage);
    }
    const QString function = searching ? QStringLiteral("change_div_bg_Search") : QStringLiteral("change_div_bg");
    QString html;
    for (const QNHistoryRow& row : rows)
        html += HistoryPages::FormatRow(m_mode, row, function, m_peerName, context, false);
    WritePage(html);
    if (m_view) {
        m_view->CallJScript0(QStringLiteral("RemoveTempObj"));
        // Runs after WritePage, since the highlighting works on the HTML just put into the page.
        if (searching)
            m_view->CallJScript1(QStringLiteral("HighlightText"), m_searchText);
    }
    m_timers.SetTimer(kScrollSoon, 100);
    // Search hits are not split into pages. Setting both numbers to 1 makes the label read so and
    // switches all four page buttons off.
    if (searching)
        m_pageCount = m_currentPage = 1;
    SetPageButtons();
    update();
}

// Reloads after a change or a search. Despite the name, PageAfterReload picks the page from the
// one shown so far, the new page count and whether a search is on.
void CHistoryChild::GoToLastPage() {
    m_edit->setText(m_searchBoxText);
    // A day the user has jumped to stays in place: a reload, such as one for a new message,
    // updates only the search box.
    if (m_dayView)
        return;
    update(QRect(146, 0, width() - 146, kTopBand));
    if (m_peerId < 0)
        return;
    // Rows may have been added or deleted since the last page was shown, so they are counted
    // before the page is chosen.
    const int rows = pages().CountRows();
    KeepIndexing();
    m_pageCount = HistoryPages::PageCountFor(rows);
    m_currentPage = HistoryPages::PageAfterReload(m_currentPage, m_pageCount, rows, !m_searchText.isEmpty());
    ShowPage();
}

void CHistoryChild::KeepIndexing() {
    // Started on opening and restarted after anything that made the index read the table afresh.
    HistoryPages& book = pages();
    // Indexing needs both a conversation and an open database; without either nothing is started.
    if (m_peerId >= 0 && book.Database())
        m_indexSteps.Start(book.Database(), book.Table());
}

// The search text is in force only during GoToLastPage. It is cleared afterwards so that the page
// buttons read ordinary pages again, while m_lastSearch keeps it for Refresh and for finding a
// day's first hit.
void CHistoryChild::OnSearch() {
    m_searchBoxText = m_edit->text();
    m_dayView = false;
    m_searchText = m_searchBoxText;
    GoToLastPage();
    m_searchText.clear();
    m_lastSearch = m_searchBoxText;
}

// A search started by the page itself. It follows the steps of OnSearch but leaves the text of the
// search box as it is.
void CHistoryChild::OnSearchContent(const QString& text) {
    m_searchText = text;
    GoToLastPage();
    m_searchText.clear();
    m_lastSearch = text;
}

// Jumps from a row, such as a search hit, to its day in the full conversation. The row's date and
// the last search give the first matching row of that day, and that row's number decides the page.
void CHistoryChild::OnShowMessageDay(int id) {
    m_dayView = true;
    HistoryPages& book = pages();
    const QString date = book.MessageDate(id);
    if (m_peerId < 0)
        return;
    update();
    m_pageCount = HistoryPages::PageCountFor(book.CountRows());
    // The last page stands in when the row has no date, no row of the day matches, or the row's
    // page cannot be told. The jump target is then empty.
    m_currentPage = m_pageCount;
    QString gotoId;
    if (!date.isEmpty()) {
        BusyWhileUnindexed busy(book, !m_lastSearch.isEmpty());
        const int first = book.FirstRowOfDay(date, m_lastSearch);
        // The row's place among the rows that are there now, whatever was deleted before it.
        const int page = first >= 0 ? book.PageOfRow(first) : 0;
        if (page > 0) {
            gotoId = QString::number(first);
            m_currentPage = page;
        }
    }
    const HistoryRowContext context = RowContext();
    QString html;
    // Reads the page without the search as a filter, so the messages around the hit are seen as
    // well.
    for (const QNHistoryRow& row : book.PageRows(m_currentPage))
        html += HistoryPages::FormatRow(m_mode, row, QStringLiteral("change_div_bg"), m_peerName, context, true);
    WritePage(html);
    m_lastGoto = gotoId;
    if (m_view) {
        // The order matters: the scroll to the end comes first and the jump to the row overrides
        // it. For the same reason no scroll timer is started here, as it would move the page away
        // from the row.
        m_view->ScrollElementToBottom(QStringLiteral("HISTORY"));
        m_view->CallJScript1(QStringLiteral("GotoPoint"), gotoId);
        m_view->CallJScript0(QStringLiteral("RemoveTempObj"));
    }
    SetPageButtons();
}

// Deletes the row from the table and does not rewrite the page. The page count follows at the next
// GoToLastPage.
void CHistoryChild::OnRemoveMessage(int id) {
    pages().RemoveRow(id);
}

void CHistoryChild::ClearHistory() {
    if (m_peerId < 0)
        return;
    const QString question =
        CQNUtility::GetLangString(QStringLiteral("HIST_CHILD_MESSAGE1"), QStringLiteral("Not found"));
    const int ok = m_askClear ? m_askClear(question) : CQNUtility::ShowMessageBox(question, m_view);
    // Any answer but 1 leaves both the page and the table untouched.
    if (ok != 1)
        return;
    WritePage(QString());
    pages().Clear();
}

// Gives back the path written, or an empty string if the user cancelled or the export returned 0.
QString CHistoryChild::ExportToMht() {
    const QString offered = QStringLiteral("%1.mht").arg(m_peerName);
    // The dialog opens where files were last chosen (or in the documents folder): a bare name
    // would open it in the program's working folder.
    QString path = m_chooseExportFile
                       ? m_chooseExportFile(offered)
                       : QFileDialog::getSaveFileName(m_view, QString(),
                                                      QDir(CQNUtility::GetFileChooserFolder()).filePath(offered),
                                                      QStringLiteral("WEB 档案,单个文件(*.MHT) (*.MHT *.mht)"));
    if (path.isEmpty())
        return {};
    CQNUtility::RememberFileChooserFolder(path);
    // Only the file name is looked at, so a dot in a folder's name does not count. "notes" becomes
    // "notes.mht", while "notes.v2" is kept as typed.
    if (!QFileInfo(path).fileName().contains(QLatin1Char('.')))
        path += QStringLiteral(".mht");
    HistoryExportContext context;
    context.showError = m_showExportError ? m_showExportError
                                          : [this](const QString& text) { CQNUtility::ShowMessageBox(text, m_view); };
    // The context is read once, so the own name, folders and server in the export belong together.
    const HistoryRowContext rows = RowContext();
    context.db = pages().Database();
    context.ownName = rows.ownName;
    context.historyFolder = rows.historySetting;
    context.dataFolder = rows.dataFolder;
    context.oaServer = rows.oaServer;
    const int written = ExportHistory(context, m_peerId, m_peerName, path, m_mode);
    return written ? path : QString();
}

// The page commands only move m_currentPage and share the ShowPage at the end. The search returns
// early because it loads its own page, and unknown ids change nothing.
void CHistoryChild::OnCommand(int id) {
    switch (id) {
    case kFirst:
        m_currentPage = 1;
        break;
    case kPrevious:
        m_currentPage -= 1;
        break;
    case kNext:
        m_currentPage += 1;
        break;
    case kLast:
        m_currentPage = m_pageCount;
        break;
    case kSearch:
        OnSearch();
        return;
    default:
        return;
    }
    ShowPage();
}

intptr_t CHistoryChild::onMessage(platform::Message& m) {
    switch (m.msg) {
    case platform::WM_COMMAND:
        OnCommand(int(m.wParam));
        return 1;
    case WM_HISTORY_PAGE_LOADED:
        GoToLastPage();
        return 1;
    case WM_HISTORY_REMOVE:
        OnRemoveMessage(int(m.wParam));
        return 1;
    case WM_HISTORY_SHOW_DAY:
        OnShowMessageDay(int(m.wParam));
        return 1;
    case WM_HISTORY_SEARCH:
        // The string belongs to the sender, which waits for this call. It is valid only until the
        // return, so it must not be kept by address.
        if (m.wParam)
            OnSearchContent(*reinterpret_cast<const QString*>(m.wParam));
        return 1;
    case WM_LINK_CLICKED:
        if (m.lParam == reinterpret_cast<intptr_t>(m_linkClear))
            ClearHistory();
        else if (m.lParam == reinterpret_cast<intptr_t>(m_linkExport))
            ExportToMht();
        return 1;
    case WM_LANGUAGE_CHANGED:
        m_linkClear->setText(
            CQNUtility::GetLangString(QStringLiteral("HIST_CHILD_BTN_REMOVE"), QStringLiteral("Not found")));
        m_linkClear->adjustSize();
        update();
        return 1;
    default:
        return CCustLeafDialog::onMessage(m);
    }
}

// --- panel ----------------------------------------------------------------------------------

CHistory::CHistory(QWidget* parent, HistorySource source, int peerId, const QString& peerName, int mode,
                   std::function<void()> closeChat)
    : CCustChildDialog(kTemplateId, parent) {
    SetMargins(1, 1, 1, 1);
    // The child reads these fields whenever it fetches rows, so they are filled in here before it
    // is first shown.
    m_child = new CHistoryChild(std::move(source), this);
    m_child->m_peerId = peerId;
    m_child->m_peerName = peerName;
    m_child->m_mode = mode;
    m_child->m_closeChat = std::move(closeChat);
    m_hostedChild = m_child;
}

CHistory::~CHistory() = default;

bool CHistory::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    m_title = CQNUtility::GetLangString(QStringLiteral("HIST_TEXT_TITLE"), QStringLiteral("Not found"));
    m_child->show();
    FitHostedChild();
    return true;
}

// The child fills the whole panel; an unchanged size is left alone.
void CHistory::FitHostedChild() {
    if (m_child && m_child->geometry() != rect())
        m_child->setGeometry(rect());
}

void CHistory::Refresh() {
    // A browser that was never opened has nothing on screen to follow: its first opening shows the
    // last page as it is then. Reloading it for every message would read and index the whole
    // conversation for a panel nobody looked at.
    if (!m_initialised)
        return;
    // Repeats the last search, so a new message does not throw the user out of the results. The
    // box text is set too, because GoToLastPage copies it into the editor.
    m_child->m_searchText = m_child->m_lastSearch;
    m_child->m_searchBoxText = m_child->m_lastSearch;
    m_child->GoToLastPage();
    // Cleared as after any search, so that the page buttons do not go on searching.
    m_child->m_searchText.clear();
}

// The panel neither hides nor destroys itself: it posts kClosedEvent and leaves the rest to its
// parent.
void CHistory::DoClose() {
    platform::postMessage(parentWidget(), WM_APP_EVENT, kClosedEvent, 0);
}

bool CHistory::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // Only keys meant for the panel itself are taken here. In the browser inside it Enter starts a
    // search instead.
    if (event->type() == QEvent::KeyPress && receiver == this) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Refresh();
            return true;
        }
    }
    return CCustChildDialog::PreTranslateMessage(receiver, event);
}

intptr_t CHistory::onMessage(platform::Message& m) {
    if (m.msg == platform::WM_COMMAND && m.wParam == uintptr_t(kRefresh)) {
        Refresh();
        return 1;
    }
    if (m.msg == WM_LANGUAGE_CHANGED) {
        m_title = CQNUtility::GetLangString(QStringLiteral("HIST_TEXT_TITLE"), QStringLiteral("Not found"));
        setWindowTitle(m_title);
        // The child is not told of the new language by anyone else here, so the message is passed
        // on for it to relabel its own controls.
        platform::sendMessage(m_child, WM_LANGUAGE_CHANGED);
        update();
        return 1;
    }
    return CCustChildDialog::onMessage(m);
}
