/*
 * Lets the user mark a rectangle on a still picture of the primary screen, draw shapes and text on
 * it, and put the result on the clipboard or into a file. Mouse events move the m_bSelecting,
 * m_bSelected, m_bEditing, m_bDrawing and m_bTextOpen flags through selecting, drawing and typing.
 * The shape being made lives in m_curShape and is copied to m_arrShapes when finished.
 * RedrawOverlay rebuilds m_frame from the untouched m_snapshot, and paintEvent shows it.
 * CopySelection composes results from m_snapshot and the shapes, so the tip, red frame and tool
 * bar stay out of them.
 */
#include "media/screen_dlg.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "platform/screen_snapshot.h"
#include "platform/ui.h"
#include "skin/skin_btn.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <algorithm>
#include <cmath>

namespace {

// Image resource ids for the states of one button. The drawing tools use the same image for
// pressed and disabled, because ChooseTool disables the tool in use and that face marks it as
// chosen.
struct ButtonFaces {
    int id;
    int normal, hover, pressed, disabled;
};

// In the order the tool bar lays them out from its right end.
constexpr std::array<ButtonFaces, 8> kButtons{{
    {CScreenDlg::kFinish, 300, 306, 306, 300},
    {CScreenDlg::kCancel, 303, 304, 304, 303},
    {CScreenDlg::kSave, 302, 307, 307, 302},
    {CScreenDlg::kUndo, 301, 305, 305, 301},
    {CScreenDlg::kArrow, 329, 328, 328, 328},
    {CScreenDlg::kText, 327, 326, 326, 326},
    {CScreenDlg::kEllipse, 324, 325, 325, 325},
    {CScreenDlg::kRectangle, 323, 322, 322, 322},
}};

// The tools of which one at a time is in use. Each id must also be in kButtons, because
// ShowToolbar and ChooseTool dereference what Button returns for it.
constexpr std::array<int, 4> kToolButtons{CScreenDlg::kRectangle, CScreenDlg::kEllipse, CScreenDlg::kText,
                                          CScreenDlg::kArrow};

constexpr int kNormalCursor = 231;
constexpr int kDrawingCursor = 254;
// A COLORREF keeps red in its lowest byte, so 255 is pure red.
const QColor kRed = CQNUtility::FromColorRef(255);

// A rectangle given by two corners in any order, right and bottom exclusive.
QRect normalisedRect(const QPoint& a, const QPoint& b) {
    // Corners (10,20) and (4,5) give left 4, top 5, width 6 and height 15: columns 4 to 9 are
    // inside, column 10 is not.
    const int left = std::min(a.x(), b.x()), top = std::min(a.y(), b.y());
    return QRect(left, top, std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

// The outline a 1-pixel pen gives a rectangle whose right and bottom are exclusive.
void outline(QPainter& painter, const QRect& r) {
    // A one-pixel pen covers one pixel more than the width drawRect is given, so a rectangle 6
    // wide is passed as 5. An empty one draws nothing.
    if (r.width() > 0 && r.height() > 0)
        painter.drawRect(QRect(r.x(), r.y(), r.width() - 1, r.height() - 1));
}

} // namespace

CScreenDlg::CScreenDlg(QWidget* parent, const SnapshotFactory& snapshot)
    : platform::MessageReceiver<QDialog>(parent), m_dlgStyle(nullptr) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Moves must arrive with no button held too, since the tip shows the cursor's position and
    // colour before a selection starts.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_fontText = CQNUtility::MakeFont(14, 400);

    m_bmpToolbar = ToolbarStrip();
    m_sizeToolbar = m_bmpToolbar.size();

    // The picture is taken once; nothing of the live screen is read again.
    std::unique_ptr<platform::ScreenSnapshot> source = snapshot ? snapshot() : platform::createScreenSnapshot();
    if (source)
        m_snapshot = source->GrabPrimaryScreen();
    if (!m_snapshot.isNull()) {
        const qreal ratio = m_snapshot.devicePixelRatio();
        m_snapshot = m_snapshot.convertToFormat(QImage::Format_RGB32);
        m_snapshot.setDevicePixelRatio(ratio);
        // Mouse positions, the selection and the shapes are in logical pixels, the image in
        // physical ones. A 2880 by 1800 picture at ratio 2 makes a 1440 by 900 overlay.
        const QSize logical = m_snapshot.deviceIndependentSize().toSize();
        m_nScreenWidth = logical.width();
        m_nScreenHeight = logical.height();
    }
    m_rcTip = QRect(5, 5, 172, 146);
    CQNUtility::LoadImageResource(230, QStringLiteral("BMP"), m_bmpTipBack);
    setGeometry(0, 0, m_nScreenWidth, m_nScreenHeight);
    SetOverlayCursor(kNormalCursor);

    m_buttons = CreateToolButtons(this);
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const int id = kButtons[i].id;
        // The id is captured by value because the loop variable is gone when the click comes.
        // m_buttons has the order of kButtons, so the index pairs each button with its id.
        connect(m_buttons[i], &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }

    m_editText = new QPlainTextEdit(this);
    platform::SetDlgItemId(m_editText, kTextBox);
    m_editText->setFrameStyle(QFrame::NoFrame);
    m_editText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping at the widget's width goes with the word wrap DrawScreenShape uses when the typed
    // text is later painted into the same rectangle.
    m_editText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editText->document()->setDocumentMargin(0);
    m_editText->hide();
    ApplyTextFont();

    // Makes the style panel a child inside the overlay instead of a window of its own. It is a
    // member, so it is destroyed, and leaves the child list, before the base class deletes the
    // remaining children.
    m_dlgStyle.setParent(this, Qt::Widget);
    m_dlgStyle.hide();
    ++s_open;

    m_putOnClipboard = [](const QImage& picture) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setImage(picture);
        // Read back: a clipboard that refused the picture may still hold an older one.
        return clipboard->image().convertToFormat(QImage::Format_RGB32) ==
               picture.convertToFormat(QImage::Format_RGB32);
    };
    m_askSavePath = [this](QString& filter) {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({QStringLiteral("Save File(*.png)"), QStringLiteral("Save File(*.bmp)"),
                               QStringLiteral("Save File(*.jpg)")});
        dialog.selectFile(QStringLiteral("capture.png"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        filter = dialog.selectedNameFilter();
        return dialog.selectedFiles().constFirst();
    };
    m_tellUser = [this](const QString& text) { CQNUtility::ShowMessageBox(text, this); };
}

CScreenDlg::~CScreenDlg() {
    --s_open;
}

int CScreenDlg::exec() {
    // With no picture there is nothing to select from, so the user is told and the caller gets
    // Rejected without the overlay being shown.
    if (m_snapshot.isNull()) {
        m_tellUser(CQNUtility::GetLangString("SCREEN_CAPTURE_UNAVAILABLE"));
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    // Builds the first frame now, so the tip is already there before the mouse moves.
    RedrawOverlay();
    show();
    raise();
    activateWindow();
    setFocus();
    return QDialog::exec();
}

// Replaces %d, %i and %u with the numbers in turn and %% with a percent sign: "%d%%" with 50 gives
// "50%". Other sequences, a lone % at the end and placeholders beyond the last number stay as they
// are, so a translated text with too many placeholders reads no number that is not there.
QString CScreenDlg::FormatNumbers(const QString& format, std::initializer_list<int> numbers) {
    QString out;
    auto next = numbers.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format.at(i + 1);
            if (kind == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
            if ((kind == QLatin1Char('d') || kind == QLatin1Char('i') || kind == QLatin1Char('u')) &&
                next != numbers.end()) {
                out += QString::number(*next++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::array<CSkinBtn*, 8> CScreenDlg::CreateToolButtons(QWidget* parent) {
    // Paired by index with kButtons, so the two lists must keep the same order.
    const std::array<QString, 8> tips{
        CQNUtility::GetLangString("SCREEN_TIP1"), CQNUtility::GetLangString("SCREEN_TIP2"),
        CQNUtility::GetLangString("SCREEN_TIP3"), CQNUtility::GetLangString("SCREEN_TIP4"),
        CQNUtility::GetLangString("SCREEN_TIP5"), CQNUtility::GetLangString("SCREEN_TIP6"),
        CQNUtility::GetLangString("SCREEN_TIP7"), CQNUtility::GetLangString("SCREEN_TIP8")};
    std::array<CSkinBtn*, 8> buttons{};
    for (size_t i = 0; i < kButtons.size(); ++i) {
        const ButtonFaces& faces = kButtons[i];
        auto* button = new CSkinBtn(parent);
        button->SetImages(faces.normal, faces.hover, faces.pressed, faces.disabled);
        button->resize(20, 20);
        // Clicking a button leaves the keyboard focus where it was, with the dialog or an open
        // text box.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setToolTip(tips[i]);
        platform::SetDlgItemId(button, faces.id);
        button->hide();
        buttons[i] = button;
    }
    return buttons;
}

QImage CScreenDlg::ToolbarStrip() {
    QImage strip;
    CQNUtility::LoadImageResource(236, QStringLiteral("BMP"), strip);
    return strip;
}

// Searches kButtons for the id and returns the button at the same index, or null for an id that is
// not listed.
CSkinBtn* CScreenDlg::Button(int id) const {
    for (size_t i = 0; i < kButtons.size(); ++i)
        if (kButtons[i].id == id)
            return m_buttons[i];
    return nullptr;
}

QRect CScreenDlg::SelectionRect() const {
    return normalisedRect(QPoint(m_selLeft, m_selTop), QPoint(m_selRight, m_selBottom));
}

bool CScreenDlg::PointInSelection(const QPoint& point) const {
    // Tested on the normalised rectangle, so a selection dragged up and left takes shapes too.
    return SelectionRect().contains(point);
}

void CScreenDlg::SetOverlayCursor(int id) {
    const QString path = CQNUtility::ResourcePath(id, QStringLiteral("CURSOR"));
    // Both cross-hairs point with their centre.
    m_hCursor = path.isEmpty() ? QCursor(Qt::CrossCursor) : QCursor(QPixmap(path), 15, 15);
    setCursor(m_hCursor);
}

void CScreenDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_frame.isNull() ? m_snapshot : m_frame);
}

// Composes a whole new frame in layers: snapshot, tip, red selection frame, then the tool strip
// and shapes while editing, or the info box while dragging. Starting again from the snapshot means
// nothing old has to be erased. Handlers that change visible state call this, as paintEvent only
// shows the last frame.
void CScreenDlg::RedrawOverlay() {
    if (m_snapshot.isNull())
        return;
    const QRect leftPlace(5, 5, 172, 146);
    const QRect rightPlace(m_nScreenWidth - 177, 5, 172, 146);
    // The tip jumps to the other top corner when the cursor enters its place, so it does not cover
    // what the user points at. Anywhere else it stays where it is.
    if (leftPlace.contains(m_ptCursor))
        m_rcTip = rightPlace;
    else if (rightPlace.contains(m_ptCursor))
        m_rcTip = leftPlace;

    const qreal ratio = m_snapshot.devicePixelRatio();
    const QImage& shown = m_frame.isNull() ? m_snapshot : m_frame;
    // Turns the logical cursor into an image pixel: x 100 at ratio 2 is pixel 200. The clamp keeps
    // the lookup inside the image when a drag leaves the overlay.
    const QPoint physical(std::clamp(int(m_ptCursor.x() * ratio), 0, shown.width() - 1),
                          std::clamp(int(m_ptCursor.y() * ratio), 0, shown.height() - 1));
    const QColor under = shown.pixelColor(physical);

    QImage frame = m_snapshot.copy();
    frame.setDevicePixelRatio(ratio);
    QPainter painter(&frame);
    const QFont font = CQNUtility::MakeFont(12, 400);
    painter.setFont(font);

    QBrush pattern(m_bmpTipBack);
    // A textured brush tiles from the painter's origin, so it is shifted to make the bitmap start
    // at the tip's own corner in either place.
    pattern.setTransform(QTransform::fromTranslate(m_rcTip.left(), m_rcTip.top()));
    painter.fillRect(m_rcTip, pattern);
    painter.setPen(QPen(CQNUtility::FromColorRef(0x008EFF), 1));
    painter.setBrush(Qt::NoBrush);
    outline(painter, m_rcTip);

    QStringList lines{
        FormatNumbers(CQNUtility::GetLangString("SCREEN_TEXT1"), {m_ptCursor.x(), m_ptCursor.y()}),
        FormatNumbers(CQNUtility::GetLangString("SCREEN_TEXT2"), {under.red(), under.green(), under.blue()})};
    if (m_bEditing)
        lines << CQNUtility::GetLangString("SCREEN_TEXT3") << CQNUtility::GetLangString("SCREEN_TEXT4")
              << CQNUtility::GetLangString("SCREEN_TEXT5");
    else if (m_bSelecting)
        lines << CQNUtility::GetLangString("SCREEN_TEXT6") << CQNUtility::GetLangString("SCREEN_TEXT4")
              << CQNUtility::GetLangString("SCREEN_TEXT5");
    else
        lines << CQNUtility::GetLangString("SCREEN_TEXT7") << CQNUtility::GetLangString("SCREEN_TEXT4")
              << CQNUtility::GetLangString("SCREEN_TEXT8");
    for (int i = 0; i < lines.size(); ++i)
        CQNUtility::DrawTextTransparent(painter, m_rcTip.left() + 5, m_rcTip.top() + 40 + 20 * i, lines.at(i), &font,
                                        Qt::white);

    if (m_bSelecting || m_bSelected) {
        QPen frameEdge(kRed, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        painter.setPen(frameEdge);
        painter.setBrush(Qt::NoBrush);
        const QPoint corners[] = {{m_selLeft, m_selTop},
                                  {m_selRight, m_selTop},
                                  {m_selRight, m_selBottom},
                                  {m_selLeft, m_selBottom},
                                  {m_selLeft, m_selTop - 1}};
        painter.drawPolyline(corners, 5);
        if (m_bEditing) {
            // The buttons are child windows and paint themselves over the strip.
            painter.drawImage(
                QPoint(std::max(m_selLeft, m_selRight) - m_sizeToolbar.width(), std::max(m_selTop, m_selBottom) + 2),
                m_bmpToolbar);
            DrawAllShapes(painter);
        }
    }
    if (m_bSelecting && !m_bEditing)
        DrawInfoBox(painter);
    // The painter must let go of the image before the image is moved into m_frame.
    painter.end();
    m_frame = std::move(frame);
    update();
}

// Draws the box that follows the cursor during a selection drag, with the anchor, the size so far
// and the cursor position under their titles. It has six rows, which the height relies on.
void CScreenDlg::DrawInfoBox(QPainter& painter) {
    const QFont font = CQNUtility::MakeFont(12, 400);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height() + metrics.leading() + 2;
    const QString title = CQNUtility::GetLangString("SCREEN_TEXT9");
    // A little room either side so the text does not touch the frame.
    const int width = metrics.horizontalAdvance(title) + 6;
    const int height = 6 * lineHeight;
    QRect box(m_ptCursor.x() + 3, m_ptCursor.y() - height - 3, width, height);
    // Normally the box sits 3 pixels right of and above the cursor; near an edge it flips to the
    // other side at the same distance. With a width of 100 on a 1920 screen and the cursor at
    // 1850, the left edge goes from 1853 to 1747, so the box ends 3 pixels before the cursor.
    if (m_ptCursor.x() + width >= m_nScreenWidth)
        box.translate(-(width + 6), 0);
    if (m_ptCursor.y() - height <= 0)
        box.translate(0, height + 6);
    painter.save();
    painter.fillRect(box, CQNUtility::FromColorRef(0xEAEDEE));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    outline(painter, box);
    const QStringList rows{
        title,
        FormatNumbers(QStringLiteral(" (%d,%d)"), {m_selLeft, m_selTop}),
        CQNUtility::GetLangString("SCREEN_TEXT10"),
        FormatNumbers(QStringLiteral(" (%d,%d)"), {m_selRight - m_selLeft, m_selBottom - m_selTop}),
        CQNUtility::GetLangString("SCREEN_TEXT11"),
        FormatNumbers(QStringLiteral(" (%d,%d)"), {m_ptCursor.x(), m_ptCursor.y()}),
    };
    for (int i = 0; i < rows.size(); ++i)
        CQNUtility::DrawTextTransparent(painter, box.left() + 3, box.top() + 2 + i * lineHeight, rows.at(i), &font,
                                        Qt::black);
    painter.restore();
}

// Places the buttons leftwards from the selection's right edge in steps of 30: with the edge at
// 500, the first stands at 470 and the eighth at 260. The larger coordinates are taken because the
// corners may still be in the order they were dragged.
void CScreenDlg::LayoutToolbar() {
    const int right = std::max(m_selLeft, m_selRight), bottom = std::max(m_selTop, m_selBottom);
    int x = right - 30;
    for (CSkinBtn* button : m_buttons) {
        button->move(x, bottom + 6);
        x -= 30;
    }
    m_dlgStyle.move(right - m_sizeToolbar.width(), bottom + 40);
}

void CScreenDlg::ShowToolbar(bool show) {
    for (CSkinBtn* button : m_buttons)
        button->setVisible(show);
    if (show) {
        // Enables the tool that ChooseTool disabled for an earlier selection, so the bar opens
        // with none marked.
        for (int id : kToolButtons)
            Button(id)->setEnabled(true);
    } else {
        m_dlgStyle.hide();
    }
    // Type 0 means no tool, so a press inside a new selection draws nothing until a tool is
    // chosen.
    m_curShape.nType = 0;
}

void CScreenDlg::DrawAllShapes(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // Lines run through pixel centres, so a one-pixel line covers whole pixels at any device pixel
    // ratio (at 2 it would otherwise straddle two logical pixels).
    painter.translate(0.5, 0.5);
    for (const CDrawScreenShape& shape : m_arrShapes)
        DrawScreenShape(painter, shape);
    if (m_bDrawing) {
        // Text has no characters yet while its area is being dragged, so a plain red rectangle
        // stands for it.
        if (m_curShape.nType == 4) {
            painter.setPen(QPen(kRed, 1));
            outline(painter, normalisedRect(m_curShape.ptStart, m_curShape.ptEnd));
        } else if (m_curShape.nType != 0) {
            DrawScreenShape(painter, m_curShape);
        }
    }
    painter.restore();
}

// Paints one shape by its type: 1 rectangle, 2 ellipse, 3 arrow, 4 text; 0 paints nothing. The
// same code serves the overlay and the final picture, so both look alike. The painter's state is
// saved and restored so that one shape's pen and font do not reach the next.
void CScreenDlg::DrawScreenShape(QPainter& painter, const CDrawScreenShape& shape) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor colour = CQNUtility::FromColorRef(shape.crColor);
    painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const QRect area = normalisedRect(shape.ptStart, shape.ptEnd);
    switch (shape.nType) {
    case 1:
        outline(painter, area);
        break;
    case 2:
        if (area.width() > 0 && area.height() > 0)
            painter.drawEllipse(QRect(area.x(), area.y(), area.width() - 1, area.height() - 1));
        break;
    case 3: {
        // With both ends on one point the arrow has no direction to derive its head from.
        if (shape.ptStart == shape.ptEnd)
            break;
        constexpr double pi = 3.1415926;
        // The angle points from the tip back to the start, and the two head lines leave the tip 30
        // degrees either side of it, about 10 pixels long. An arrow from (0,0) to (100,0) has
        // angle pi and head ends (92,-4) and (92,4), as the int casts cut fractions toward zero.
        const double a =
            std::atan2(double(shape.ptStart.y() - shape.ptEnd.y()), double(shape.ptStart.x() - shape.ptEnd.x()));
        const QPoint head1 = shape.ptEnd + QPoint(int(10 * std::cos(a + pi / 6)), int(10 * std::sin(a + pi / 6)));
        const QPoint head2 = shape.ptEnd + QPoint(int(10 * std::cos(a - pi / 6)), int(10 * std::sin(a - pi / 6)));
        painter.drawLine(shape.ptStart, shape.ptEnd);
        painter.drawLine(shape.ptEnd, head1);
        painter.drawLine(shape.ptEnd, head2);
        break;
    }
    case 4:
        if (shape.strText.isEmpty() || shape.ptStart == shape.ptEnd)
            break;
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(CQNUtility::MakeFont(shape.nSize, 400));
        // Wraps within the rectangle of the text box, which OnLButtonUp stored in the shape.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shape.strText);
        break;
    default:
        break;
    }
    painter.restore();
}

void CScreenDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
}

void CScreenDlg::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(event->position().toPoint());
}

void CScreenDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRButtonUp();
}

// Finishes the capture only while editing. Otherwise the event is swallowed: Qt sends the second
// press of a double click here instead of to mousePressEvent, so that press sets no anchor.
void CScreenDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_bEditing)
        OnOK();
}

void CScreenDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnOK();
        return;
    case Qt::Key_Escape:
        OnCancel();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Before a selection exists, a press sets its anchor, with both corners on the same point. Once it
// exists, a press inside it starts a shape, provided a tool is chosen.
void CScreenDlg::OnLButtonDown(const QPoint& point) {
    if (!m_bSelected) {
        m_bSelecting = 1;
        m_selLeft = m_selRight = point.x();
        m_selTop = m_selBottom = point.y();
    }
    if (m_bEditing && m_curShape.nType != 0) {
        if (m_bTextOpen) {
            // This click only closes the text box; it starts no shape.
            CommitText();
            RedrawOverlay();
        } else if (PointInSelection(point)) {
            m_curShape.ptStart = m_curShape.ptEnd = point;
            m_bDrawing = 1;
        }
    }
}

void CScreenDlg::OnMouseMove(const QPoint& point) {
    m_ptCursor = point;
    // Until the selection is fixed its second corner follows the cursor even with no button down.
    // This stays invisible, because the frame is drawn only while selecting or selected, and the
    // next press sets both corners anew.
    if (!m_bSelected) {
        m_selRight = point.x();
        m_selBottom = point.y();
    }
    // Outside the selection the shape keeps its last end that lay inside.
    if (m_bDrawing && PointInSelection(point))
        m_curShape.ptEnd = point;
    if (!m_bTextOpen)
        RedrawOverlay();
}

// Ends whichever drag is under way: the selection, which then gets its tool bar, a text area,
// which opens the text box, or another shape, which is added to the list.
void CScreenDlg::OnLButtonUp(const QPoint& point) {
    if (!m_bSelected && (point.x() == m_selLeft || point.y() == m_selTop)) {
        // A click, or a drag back onto the anchor's row or column, selects nothing.
        m_bSelecting = 0;
    } else if (m_bSelecting && !m_bSelected) {
        m_selRight = point.x();
        m_selBottom = point.y();
        m_bSelecting = 0;
        m_bSelected = 1;
        m_bEditing = 1;
        LayoutToolbar();
        ShowToolbar(true);
    } else if (m_bEditing && m_curShape.nType != 0 && m_bDrawing) {
        if (m_curShape.nType == 4) {
            QRect area = normalisedRect(m_curShape.ptStart, m_curShape.ptEnd);
            // A small drag still gives room to type: an area 10 by 5 becomes 50 by 20 with the
            // same top left corner.
            area.setWidth(std::max(area.width(), 50));
            area.setHeight(std::max(area.height(), 20));
            m_curShape.ptStart = area.topLeft();
            // Adds width and height instead of using bottomRight(), which lies one pixel short.
            // The end is exclusive, so normalisedRect gives back exactly the text box's area.
            m_curShape.ptEnd = area.topLeft() + QPoint(area.width(), area.height());
            m_editText->setGeometry(area);
            m_editText->show();
            m_editText->raise();
            m_editText->moveCursor(QTextCursor::Start);
            m_editText->setFocus();
            m_bDrawing = 0;
            m_bTextOpen = 1;
        } else if (m_curShape.ptStart != m_curShape.ptEnd) {
            m_arrShapes.append(m_curShape);
            m_bDrawing = 0;
        }
    }
    if (!m_bTextOpen)
        RedrawOverlay();
}

// Steps back one stage: during a drag or while editing it drops the shapes and the selection and
// lets the user select again; with no selection it closes the dialog.
void CScreenDlg::OnRButtonUp() {
    if (!m_bEditing && !m_bSelecting) {
        OnCancel();
        return;
    }
    m_arrShapes.clear();
    m_bSelecting = 0;
    DropSelection();
}

void CScreenDlg::CloseTextBox() {
    m_editText->hide();
    m_editText->clear();
    m_bTextOpen = 0;
    // Gives the keyboard back to the dialog, so Enter and Escape reach keyPressEvent again.
    setFocus();
}

// Turns typed text into a shape and closes the box; it does nothing when no box is open, so
// callers need not check. The text is read first because CloseTextBox clears it. An empty text
// leaves no shape.
void CScreenDlg::CommitText() {
    if (!m_bTextOpen)
        return;
    const QString text = m_editText->toPlainText();
    CloseTextBox();
    if (!text.isEmpty()) {
        // Works on a copy, so m_curShape keeps its tool, colour and size for the next text and
        // does not carry this one's words.
        CDrawScreenShape shape = m_curShape;
        shape.strText = text;
        m_arrShapes.append(shape);
    }
}

// Returns to the state before a selection. Text still in the box is discarded, not committed, and
// ShowToolbar also resets the tool. The finished shapes are left alone, so OnRButtonUp clears them
// itself and undo comes here only when none are left.
void CScreenDlg::DropSelection() {
    m_bSelected = 0;
    m_bDrawing = 0;
    // Typing into a box whose selection is gone would go nowhere: the box goes with it.
    CloseTextBox();
    SetOverlayCursor(kNormalCursor);
    m_bEditing = 0;
    ShowToolbar(false);
    RedrawOverlay();
}

// Puts the corners in order. The rectangle stays the same, so a tool bar already placed still fits
// it.
void CScreenDlg::Normalise() {
    if (m_selLeft > m_selRight)
        std::swap(m_selLeft, m_selRight);
    if (m_selTop > m_selBottom)
        std::swap(m_selTop, m_selBottom);
}

void CScreenDlg::ApplyTextFont() {
    m_fontText = CQNUtility::MakeFont(m_curShape.nSize, 400);
    m_editText->setFont(m_fontText);
    const QColor colour = CQNUtility::FromColorRef(m_curShape.crColor);
    // Transparent over the picture, with a dashed edge so the user sees where the text goes.
    m_editText->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; "
                                             "border: 1px dashed %1; }")
                                  .arg(colour.name()));
    m_editText->viewport()->setAutoFillBackground(false);
}

void CScreenDlg::ChooseTool(int id, int type) {
    // Text typed under the previous tool becomes its shape before the tool changes.
    CommitText();
    // Only the chosen tool is disabled, which shows its marked face and keeps it from being
    // clicked again.
    for (int tool : kToolButtons)
        Button(tool)->setEnabled(tool != id);
    // Must follow CommitText, which copies m_curShape: with the type changed first, typed text
    // would be stored as a shape of the new type.
    m_curShape.nType = type;
    m_dlgStyle.show();
    m_dlgStyle.raise();
    SetOverlayCursor(kDrawingCursor);
    if (type == 4)
        ApplyTextFont();
    RedrawOverlay();
}

void CScreenDlg::OnCommand(int id) {
    switch (id) {
    case kFinish:
        OnOK();
        // Cleared only after OnOK, which draws these shapes into the picture.
        m_arrShapes.clear();
        m_curShape.nType = 0;
        break;
    case kCancel:
        OnCancel();
        break;
    case kSave:
        OnSave();
        break;
    case kUndo:
        // Takes off the newest shape; with none left, undo gives up the selection itself.
        if (!m_arrShapes.isEmpty()) {
            m_arrShapes.removeLast();
            RedrawOverlay();
        } else {
            DropSelection();
        }
        break;
    case kRectangle:
        ChooseTool(id, 1);
        break;
    case kEllipse:
        ChooseTool(id, 2);
        break;
    case kArrow:
        ChooseTool(id, 3);
        break;
    case kText:
        ChooseTool(id, 4);
        break;
    default:
        break;
    }
}

intptr_t CScreenDlg::onMessage(platform::Message& message) {
    // Takes the colour and size from the style panel into m_curShape. Finished shapes hold copies
    // and keep their look, while an open text box changes at once and is committed with the new
    // values.
    if (message.msg == WM_SCREEN_STYLE_CHANGED) {
        m_curShape.crColor = m_dlgStyle.m_crColor;
        m_curShape.nSize = m_dlgStyle.m_nSize;
        ApplyTextFont();
        return 1;
    }
    return 0;
}

// Returns the selected part of the snapshot with the shapes drawn in, at physical resolution. The
// result is null without a finished selection, which is how OnOK and OnSave learn there is nothing
// to deliver.
QImage CScreenDlg::CopySelection() const {
    const QRect area = SelectionRect();
    if (!m_bSelected || area.isEmpty() || m_snapshot.isNull())
        return {};
    const qreal ratio = m_snapshot.devicePixelRatio();
    // The annotations go onto a copy, so a save followed by the copy to the clipboard draws them once.
    QImage composed = m_snapshot.copy();
    composed.setDevicePixelRatio(ratio);
    QPainter painter(&composed);
    DrawAllShapes(painter);
    painter.end();
    // Scales the selection to image pixels: at ratio 1.5, a width of 101 becomes 151.5 and rounds
    // to 152. The intersection drops what rounding, or a drag past the screen's edge, puts outside
    // the image.
    const QRect physical = QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                                 qRound(area.height() * ratio))
                               .intersected(composed.rect());
    QImage picture = composed.copy(physical);
    picture.setDevicePixelRatio(1);
    return picture;
}

// Commits open text, composes the picture and ends with Accepted only once the clipboard holds it.
// Enter pressed before anything is selected gives a null picture and so ends with Rejected.
void CScreenDlg::OnOK() {
    // Text still being typed belongs to the picture.
    CommitText();
    Normalise();
    const QImage picture = CopySelection();
    // Ending accepted without our picture on the clipboard would make the chat insert an older one.
    if (picture.isNull() || !m_putOnClipboard(picture)) {
        done(QDialog::Rejected);
        return;
    }
    m_picture = picture;
    done(QDialog::Accepted);
}

void CScreenDlg::OnCancel() {
    m_arrShapes.clear();
    m_curShape.nType = 0;
    done(QDialog::Rejected);
}

void CScreenDlg::OnSave() {
    CommitText();
    Normalise();
    const QImage picture = CopySelection();
    if (picture.isNull())
        return;
    QString filter = QStringLiteral("Save File(*.png)");
    const QString path = m_askSavePath(filter);
    // After a failed write the overlay stays open with its selection and shapes, so the user can
    // try another place.
    if (!path.isEmpty() && !WriteSelection(picture, path, filter)) {
        m_tellUser(CQNUtility::GetLangString("SCREEN_SAVE_FAILED"));
        return;
    }
    OnOK();
}

// Picks the format from the path's extension, or from the chosen filter when the path has none:
// "shot" with the filter "Save File(*.jpg)" is written to "shot.jpg". The path's own extension
// wins over the filter, and png is the fallback.
bool CScreenDlg::WriteSelection(const QImage& picture, QString path, const QString& filter) {
    QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty()) {
        static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
        const QRegularExpressionMatch match = pattern.match(filter);
        extension = match.hasMatch() ? match.captured(1).toLower() : QStringLiteral("png");
        // A name such as "shot." has an empty suffix but already ends in a dot, so no second one
        // is added.
        if (!path.endsWith(QLatin1Char('.')))
            path += QLatin1Char('.');
        path += extension;
    }
    if (extension == QLatin1String("png"))
        return CQNUtility::SaveBitmapAsPng(picture, path) == 1;
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return CQNUtility::SaveBitmapAsJpeg(picture, path) == 1;
    CQNUtility::BitmapInfo info;
    if (!CQNUtility::CreateBitmapInfo(picture, info))
        return false;
    return CQNUtility::WriteBitmapFile(path, info, picture) == 1;
}
