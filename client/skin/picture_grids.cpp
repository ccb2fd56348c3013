#include "skin/picture_grids.h"

#include "core/app_messages.h"
#include "core/html_sanitiser.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "platform/messages.h"
#include "platform/screen_area.h"
#include "skin/theme_images.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <functional>

namespace {

// Sees every event of the program first while installed on the application.
class EventWatch : public QObject {
public:
    EventWatch(QObject* parent, std::function<bool(QEvent*)> take) : QObject(parent), m_take(std::move(take)) {}
    bool eventFilter(QObject*, QEvent* event) override { return m_take(event); }

private:
    std::function<bool(QEvent*)> m_take;
};

} // namespace

// --- common grid -----------------------------------------------------------------------------

CPictureGrid::CPictureGrid(int templateId, QWidget* owner, int cellSize, uintptr_t pickCode)
    : CCustChildDialog(templateId, nullptr), m_owner(owner), m_cellWidth(cellSize), m_cellHeight(cellSize),
      m_pickCode(pickCode) {}

CPictureGrid::~CPictureGrid() {
    // The watch calls into this pop-up: it goes before the pop-up is half destroyed.
    delete m_outsideWatch;
}

int CPictureGrid::ColumnsFor(int n) const {
    return int(std::sqrt(double(n))) + 1;
}

bool CPictureGrid::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    const int n = int(m_pictureIds.size());
    if (n == 0)
        return false;
    m_columns = ColumnsFor(n);
    m_rows = (n + m_columns - 1) / m_columns;
    setGeometry(WindowRectFor(m_columns, m_rows));
    m_cells.clear();
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns && r * m_columns + c < n; ++c) {
            Cell cell;
            cell.index = r * m_columns + c;
            cell.rect = CellRect(r, c);
            cell.picture = LoadCellPicture(m_pictureIds[cell.index]);
            m_cells.push_back(std::move(cell));
        }
    }
    OnGridReady();
    return true;
}

void CPictureGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        for (const Cell& cell : m_cells) {
            if (!cell.rect.contains(at))
                continue;
            m_pickedIndex = cell.index;
            // The owner reads the picked index from the pop-up.
            if (m_owner)
                platform::postMessage(m_owner.data(), WM_APP_EVENT, m_pickCode, reinterpret_cast<intptr_t>(this));
            close();
            break;
        }
    }
    CCustChildDialog::mousePressEvent(event);
}

void CPictureGrid::showEvent(QShowEvent* event) {
    CCustChildDialog::showEvent(event);
    if (!m_outsideWatch)
        m_outsideWatch = new EventWatch(this, [this](QEvent* e) { return TakesOutsideEvent(e); });
    qApp->installEventFilter(m_outsideWatch);
}

void CPictureGrid::hideEvent(QHideEvent* event) {
    if (m_outsideWatch)
        qApp->removeEventFilter(m_outsideWatch);
    CCustChildDialog::hideEvent(event);
}

bool CPictureGrid::TakesOutsideEvent(QEvent* event) {
    if (!m_closable || !isVisible())
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // The press still goes where it was aimed: a click on another control also does its work.
        if (!frameGeometry().contains(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()))
            OnFocusLost();
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape is the pop-up's while it is open, never the window's below it.
        OnFocusLost();
        return true;
    }
    return false;
}

void CPictureGrid::changeEvent(QEvent* event) {
    CCustChildDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && m_closable)
        OnFocusLost();
}

void CPictureGrid::focusOutEvent(QFocusEvent* event) {
    CCustChildDialog::focusOutEvent(event);
    // Focus moving to a control of the pop-up itself is not a loss.
    if (m_closable && isVisible() && event->reason() != Qt::PopupFocusReason && !isActiveWindow())
        OnFocusLost();
}

// --- theme chooser ---------------------------------------------------------------------------

CIconMenu::CIconMenu(QWidget* owner) : CPictureGrid(139, owner, 64, kPickCode) {
    // A window of its own that belongs to the owner's window: it stays above it and takes clicks
    // while that window is modal (the settings dialog), which blocks every window it does not own.
    if (owner)
        setParent(owner, Qt::Tool | Qt::FramelessWindowHint);
    SetMargins(1, 1, 1, 1);
}

CIconMenu::~CIconMenu() = default;

int CIconMenu::ColumnsFor(int n) const {
    const int columns = CPictureGrid::ColumnsFor(n);
    return columns < 5 ? 4 : columns;
}

QRect CIconMenu::WindowRectFor(int columns, int rows) const {
    const int right = m_anchor.x(), top = m_anchor.y();
    const int left = right - (m_cellWidth * columns + kMarginLeft + kMarginRight + kGap * (columns - 1));
    const int bottom = top + m_cellHeight * rows + kMarginTop + kMarginBottom + kGap * (rows - 1);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect CIconMenu::CellRect(int row, int column) const {
    return QRect(kMarginLeft + column * (m_cellWidth + kGap), kMarginTop + row * (m_cellHeight + kGap), m_cellWidth,
                 m_cellHeight);
}

QImage CIconMenu::LoadCellPicture(int id) const {
    QImage picture;
    CQNUtility::LoadImageResource(id, QStringLiteral("PNG"), picture);
    return picture;
}

void CIconMenu::OnGridReady() {
    Place();
    setWindowTitle(Title());
    activateWindow();
    setFocus();
    m_closable = 1;
    SetTransparency(240);
    CQNUtility::LoadImageResource(500, QStringLiteral("PNG"), m_frame);
    CQNUtility::LoadImageResource(572, QStringLiteral("PNG"), m_titleLeft);
    CQNUtility::LoadImageResource(573, QStringLiteral("PNG"), m_titleMiddle);
    CQNUtility::LoadImageResource(574, QStringLiteral("PNG"), m_titleRight);
}

void CIconMenu::AdjustWindowSize() {
    Place();
}

void CIconMenu::Place() {
    // An owner near the screen's left edge would push the grid off it: moved back inside.
    const QRect wanted = WindowRectFor(m_columns, m_rows);
    setGeometry(platform::KeepInside(wanted, platform::AvailableArea(this, wanted)));
}

QString CIconMenu::Title() {
    return CQNUtility::GetLangString(QStringLiteral("SETUP_PAGE6_BTN_THEME_TIP"), QStringLiteral("Not found"));
}

void CIconMenu::OnFocusLost() {
    close();
}

void CIconMenu::OnDrawForeground(QPainter* painter) {
    const QRect client = rect();
    painter->save();
    painter->setPen(Qt::black);
    painter->setBrush(Qt::white);
    painter->drawRect(client.adjusted(0, 0, -1, -1));
    ThemeState& theme = ThemeState::Instance();
    if (theme.ThemeImage()) {
        // The theme picture is a tile: drawn once it left most of a wide pop-up blank.
        if (theme.IsImageTheme())
            theme.PaintBackground(*painter, client);
        else
            painter->fillRect(client, ThemeColor(theme.ThemeNumber()));
    }
    if (!m_frame.isNull())
        painter->drawImage(client, m_frame);
    // Title bar, centred in the top margin and starting at half the left margin.
    const int titleTop = (kMarginTop - m_titleLeft.height()) / 2;
    int x = kMarginLeft / 2;
    if (!m_titleLeft.isNull()) {
        painter->drawImage(QPoint(x, titleTop), m_titleLeft);
        x += m_titleLeft.width();
    }
    const int middle = client.width() - m_titleLeft.width() - m_titleRight.width() - 10 - 10;
    if (middle > 0 && !m_titleMiddle.isNull()) {
        painter->drawImage(QRect(x, titleTop, middle, m_titleMiddle.height()), m_titleMiddle);
        x += middle;
    }
    if (!m_titleRight.isNull()) {
        painter->drawImage(QPoint(x, titleTop), m_titleRight);
        x += m_titleRight.width();
    }
    painter->setPen(Qt::white);
    painter->setFont(m_font);
    painter->drawText(QRect(kMarginLeft, titleTop, x - kMarginLeft, m_titleLeft.height()),
                      Qt::AlignCenter | Qt::TextSingleLine, Title());
    for (const Cell& cell : m_cells) {
        painter->setPen(Qt::white);
        painter->setBrush(Qt::white);
        painter->drawRect(cell.rect.adjusted(-1, -1, 0, 0));
        if (!cell.picture.isNull())
            painter->drawImage(cell.rect, cell.picture);
    }
    painter->restore();
}

// --- emoticons -------------------------------------------------------------------------------

CFace::CFace(QWidget* parent) : CPictureGrid(212, parent, 30, kPickCode) {}

CFace::~CFace() = default;

QRect CFace::WindowRectFor(int columns, int rows) const {
    const int right = m_anchor.x(), bottom = m_anchor.y();
    return QRect(QPoint(right - m_cellWidth * columns, bottom - m_cellHeight * rows), QPoint(right - 1, bottom - 1));
}

QRect CFace::CellRect(int row, int column) const {
    return QRect(m_cellWidth * column, m_cellHeight * row, m_cellWidth, m_cellHeight);
}

QImage CFace::LoadCellPicture(int id) const {
    // The emoticons of the chat pages; the same pictures the pages show.
    QImage picture;
    CQNUtility::LoadImageFile(EmoticonResourcePath(id), picture);
    return picture;
}

void CFace::OnFocusLost() {
    hide();
}

void CFace::OnDrawForeground(QPainter* painter) {
    painter->save();
    painter->setPen(QColor(222, 222, 222));
    const int w = width();
    for (int i = 1; i < m_rows; ++i)
        painter->drawLine(1, 30 * i, w - 1 - 1, 30 * i);
    for (int j = 1; j < m_columns; ++j)
        painter->drawLine(30 * j, 1, 30 * j, 30 * m_rows - 1 - 1);
    for (const Cell& cell : m_cells)
        if (!cell.picture.isNull())
            painter->drawImage(cell.rect.adjusted(2, 2, -2, -2), cell.picture);
    // The panel lies over the chat's own text: its edge must show where the picker ends. The
    // pictures keep 2 pixels to their cells' edges, so the frame covers none of them.
    painter->setPen(QColor(kFaceFrame));
    painter->drawRect(rect().adjusted(0, 0, -1, -1));
    painter->restore();
}
