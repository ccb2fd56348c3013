/*
 * Shows search hits in a popup over the main window while the user goes on typing in the search
 * box. Entries are added first; Search matches the text against them, hands the resulting HTML to
 * the view and shows or hides the popup. ReleaseAfterSearch later gives up the browser page and
 * the native window.
 */
#include "directory/search_result_dlg.h"

#include "directory/element.h"
#include "directory/search_result_view.h"
#include "platform/ui.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace {

// The dialog was laid out in dialog units of the 8-point system font: 4 units are 6 px across
// and 8 units are 13 px down.
int unitsAcross(int units) {
    // Multiplying first keeps the fraction until the end: 7 units give 42 / 4 = 10 px, while 7 *
    // (6 / 4) would give 7.
    return units * 6 / 4;
}
int unitsDown(int units) {
    return units * 13 / 8;
}

} // namespace

CSearchResultDlg::CSearchResultDlg(QWidget* searchBox, UserFinder findUser, ViewContext views)
    : QDialog(searchBox, Qt::Tool | Qt::FramelessWindowHint), m_searchBox(searchBox), m_findUser(std::move(findUser)),
      m_views(std::move(views)) {
    Q_ASSERT(m_findUser);
    // The popup shows while the user types in the box; it must never take the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(unitsAcross(316), unitsDown(182));
    OnInitDialog();
}

CSearchResultDlg::~CSearchResultDlg() = default;

void CSearchResultDlg::OnInitDialog() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_background);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto* place = new QLabel(this);
    place->setGeometry(unitsAcross(7), unitsDown(7), unitsAcross(302), unitsDown(168));
    // The view is created from the label with this id, so the label needs its geometry and id
    // before CreateFromStatic runs.
    platform::SetDlgItemId(place, kViewPlaceId);

    m_view = new CSearchResultView(m_views, this);
    m_view->CreateFromStatic(kViewPlaceId, this);
}

void CSearchResultDlg::AddEntry(const QString& name, const QString& pinyin, const QString& workPhone,
                                const QString& mobile, const QString& qq, const QString& email, int32_t uid) {
    m_search.AddEntry(name, pinyin, workPhone, mobile, qq, email, uid);
}

void CSearchResultDlg::ClearEntries() {
    m_search.ClearEntries();
}

QRect CSearchResultDlg::DirectoryArea(const QRect& mainWindow, const QRect& available) {
    QRect area = mainWindow.adjusted(3, 146, -3, -45);
    if (available.isEmpty())
        return area;
    // Shrinking comes before moving: an area wider than the screen would give std::clamp an upper
    // bound below its lower one, which is undefined.
    area.setWidth(std::min(area.width(), available.width()));
    area.setHeight(std::min(area.height(), available.height()));
    // QRect::right() is left + width - 1, hence the + 1. On a screen 1920 px wide from 0, an area
    // 294 px wide at 1803 moves to 1626.
    area.moveLeft(std::clamp(area.left(), available.left(), available.right() + 1 - area.width()));
    area.moveTop(std::clamp(area.top(), available.top(), available.bottom() + 1 - area.height()));
    return area;
}

void CSearchResultDlg::PlaceOver(const QRect& mainWindow) {
    const QScreen* screen = QGuiApplication::screenAt(mainWindow.center());
    // The window's centre may lie on no screen; with no primary screen either, the empty rectangle
    // makes DirectoryArea skip the fitting.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    setGeometry(DirectoryArea(mainWindow, screen ? screen->availableGeometry() : QRect()));
}

void CSearchResultDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_view)
        m_view->setGeometry(rect().adjusted(unitsAcross(7), unitsDown(7), -unitsAcross(7), -unitsDown(7)));
}

void CSearchResultDlg::ReleaseAfterSearch() {
    QTimer::singleShot(0, this, [this] {
        // By the time the event loop runs this, a new search may have shown the popup again, or
        // the box may still be visible; the page is then kept.
        if (!isHidden() || (m_searchBox && !m_searchBox->isHidden()))
            return;
        m_view->ReleaseBrowserPage();
        // The window goes with the picture it keeps of itself; showing the popup makes it again.
        destroy();
    });
}

int CSearchResultDlg::Search(const QString& text) {
    if (m_search.Search(text) == -1) {
        hide();
        return -1;
    }
    // The new page is handed over before the popup is shown, so it does not come up with the
    // previous result.
    m_view->ShowResultHtml(m_search.BuildResultHtml(m_findUser));
    showNormal();
    update();
    if (m_searchBox)
        m_searchBox->setFocus();
    return 1;
}
