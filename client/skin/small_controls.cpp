/*
 * Small controls built on Qt's line edit and label: an edit that centres its text vertically, a
 * link label, a picture that reports clicks, a password field read by permission, and an animation
 * player. The edit puts off styling and measuring until it is shown or its offset is asked for.
 * The picture control builds on the link label, so a left press on it runs the link's handling
 * before its own notice. Link opening and the failure beep go through replaceable functions shared
 * by all links.
 */
#include "skin/small_controls.h"

#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "platform/ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMovie>
#include <QPainter>
#include <QUrl>
#include <cmath>

// --- vertically centred edit ---------------------------------------------------------------------

CVerticalEdit::CVerticalEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CVerticalEdit::PreSubclassWindow() {
    m_styled = true;
    QFont font(m_faceName);
    // The size is kept in tenths of a point: 90 gives 9 pt.
    font.setPointSizeF(m_fontSize / 10.0);
    font.setWeight(m_bold ? QFont::Bold : QFont::Normal);
    font.setItalic(m_italic != 0);
    font.setUnderline(m_underline != 0);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, m_textColour);
    pal.setColor(QPalette::Base, m_background);
    setPalette(pal);
    recomputeFrame();
}

// The 4 pixels taken off and the final 1 are part of the placement. A height of 24 with text 13
// high leaves 7 spare, whose half rounds up to 4, giving offset 3. Text taller than the room gives
// a negative half, which the last line raises to 0.
int CVerticalEdit::VerticalOffset(int clientHeight, int textHeight) {
    const int spare = clientHeight - textHeight - 4;
    // Rounded up, as the half of an odd spare pixel goes to the top.
    const int half = spare > 0 ? (spare + 1) / 2 : -((-spare) / 2);
    return std::max(0, half - 1);
}

void CVerticalEdit::recomputeFrame() {
    // A hidden edit only notes that its margin is out of date; showEvent or CurrentOffset then
    // measures once, however many resizes came before.
    m_frameStale = true;
    if (isVisible())
        fitFrame();
}

void CVerticalEdit::fitFrame() {
    m_frameStale = false;
    // A fixed sample of Chinese and Latin letters is measured rather than the content, so the
    // offset does not shift while the user types.
    const int textHeight = QFontMetrics(font()).boundingRect(QStringLiteral("编辑框VCenterAlign")).height();
    m_offset = VerticalOffset(height(), textHeight);
    setTextMargins(0, m_offset, 0, 0);
}

// Does the pending styling and measuring itself, so the result is right even for an edit that was
// not shown yet.
int CVerticalEdit::CurrentOffset() {
    if (!m_styled)
        PreSubclassWindow();
    if (m_frameStale)
        fitFrame();
    return m_offset;
}

void CVerticalEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    recomputeFrame();
}

void CVerticalEdit::showEvent(QShowEvent* event) {
    // Before the first paint, so that the text is drawn in its font and place.
    if (!m_styled)
        PreSubclassWindow();
    if (m_frameStale)
        fitFrame();
    QLineEdit::showEvent(event);
}

void CVerticalEdit::keyPressEvent(QKeyEvent* event) {
    QLineEdit::keyPressEvent(event);
    // Erasing leaves the bands around the text stale otherwise.
    if (event->key() == Qt::Key_Backspace)
        update();
}

// --- links ---------------------------------------------------------------------------------------

std::function<bool(const QString&)>& CHyperlink::Opener() {
    static std::function<bool(const QString&)> opener = [](const QString& target) {
        // An existing path is opened as a local file; any other text is read as the user would
        // type an address, which supplies a missing scheme.
        const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target) : QUrl::fromUserInput(target);
        return url.isValid() && QDesktopServices::openUrl(url);
    };
    return opener;
}

int CHyperlink::Navigate() {
    if (m_link.isEmpty())
        return 0;
    const auto& open = Opener();
    // Results above 32 mean success, the rule the caller tests: 33 for opened, 2 for failed. An
    // empty link gives 0, also a failure.
    return open && open(m_link) ? 33 : 2;
}

CStaticLink::CStaticLink(const QString& link, bool autoDelete, QWidget* parent)
    : QLabel(parent), m_link(link), m_autoDelete(autoDelete), m_colour(QColor::fromRgb(kNormal)) {
    setMouseTracking(true);
    setCursor(CQNUtility::LoadCursorResource(151));
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

CStaticLink::~CStaticLink() = default;

std::function<void()>& CStaticLink::Beeper() {
    static std::function<void()> beeper = [] { QApplication::beep(); };
    return beeper;
}

void CStaticLink::SetColour(QRgb colour) {
    m_colour = QColor::fromRgb(colour);
    update();
}

void CStaticLink::HitTest() {
    // Runs on every mouse move, so the flag limits the recolouring to the first one. It also keeps
    // the visited colour while the pointer stays on the link.
    if (m_hover)
        return;
    m_hover = 1;
    SetColour(kHover);
}

// Ended by Qt's leave and hide notices, not by asking the display where the pointer is while it
// rests on the link.
void CStaticLink::EndHover() {
    if (!m_hover)
        return;
    m_hover = 0;
    SetColour(kNormal);
}

void CStaticLink::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    HitTest();
}

void CStaticLink::mouseMoveEvent(QMouseEvent* event) {
    QLabel::mouseMoveEvent(event);
    HitTest();
}

void CStaticLink::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    EndHover();
}

void CStaticLink::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    EndHover();
}

void CStaticLink::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // The parent is told of every left press, before the link is tried and even when there is
    // nothing to open.
    platform::postMessage(parentWidget(), WM_LINK_CLICKED, 0, reinterpret_cast<intptr_t>(this));
    // The label's text becomes the link when none was given. It is stored, so changing the text
    // after the first press does not change the target.
    if (m_link.m_link.isEmpty())
        m_link.m_link = text();
    if (m_link.m_link.isEmpty())
        return;
    if (m_link.Navigate() <= 32) {
        if (const auto& beep = Beeper())
            beep();
        return;
    }
    // Lasts until the pointer leaves or the label is hidden, when EndHover returns to the normal
    // colour.
    SetColour(kVisited);
}

void CStaticLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_colour);
    painter.drawText(contentsRect(), int(alignment()), text());
}

// --- picture ------------------------------------------------------------------------------------

CPictureCtrl::CPictureCtrl(bool autoLoad, QWidget* parent)
    : CStaticLink(QString(), false, parent), m_autoLoad(autoLoad) {
    // Undoes the base's translucent background, because paintEvent fills the area around the
    // picture itself.
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);
}

void CPictureCtrl::PreSubclassWindow() {
    // The control's id doubles as the picture's resource id. A picture that was set earlier is
    // kept.
    const int id = platform::DlgItemId(this);
    if (m_autoLoad && id > 0 && !m_picture.IsLoaded())
        SetPicture(id);
}

bool CPictureCtrl::SetPicture(int resourceId) {
    update();
    return m_picture.LoadHtmlResource(resourceId);
}

void CPictureCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    QRect pictureRect;
    if (m_picture.IsLoaded())
        pictureRect = QRect(QPoint(0, 0), m_picture.GetSizeInPixels()).intersected(client);
    // What the picture leaves free gets the window's own background.
    QRegion free(client);
    // For a 100 x 40 picture in a 120 x 40 control, only the 20 pixel strip at the right is
    // filled. With no picture the whole control is.
    free -= pictureRect;
    for (const QRect& r : free)
        painter.fillRect(r, palette().window());
    if (m_picture.IsLoaded()) {
        painter.setClipRect(client);
        m_picture.Render(painter, QRect());
    }
}

void CPictureCtrl::mousePressEvent(QMouseEvent* event) {
    // The base goes first, so the link notice is posted before the picture's. With neither link
    // nor text, the base stops there without a beep.
    CStaticLink::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        platform::postMessage(parentWidget(), WM_APP_EVENT, NOTIFY_PICTURE_CLICKED, reinterpret_cast<intptr_t>(this));
}

// --- password edit ------------------------------------------------------------------------------

CPasswordEdit::CPasswordEdit(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
}

// One permission pays for one read: it is cleared here, so the next call returns an empty string
// until it is granted again.
QString CPasswordEdit::GetWindowText() const {
    if (!m_readPermission)
        return QString();
    m_readPermission = 0;
    return text();
}

// --- animation ----------------------------------------------------------------------------------

CShockwaveflash1::CShockwaveflash1(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
}

CShockwaveflash1::~CShockwaveflash1() {
    // The label lets go of the movie before the member that owns it is destroyed.
    setMovie(nullptr);
}

bool CShockwaveflash1::Create(const QRect& rect, QWidget* parent, int id) {
    // Changing the parent hides a Qt widget, so it has to be shown after this call.
    setParent(parent);
    setGeometry(rect);
    platform::SetDlgItemId(this, id);
    return true;
}

void CShockwaveflash1::LoadMovie(int, const QString& path) {
    // Detached first, since the assignment below deletes the old movie. The new one stands still
    // until Play.
    setMovie(nullptr);
    m_movie = std::make_unique<QMovie>(path);
    setMovie(m_movie.get());
}

void CShockwaveflash1::SetBackgroundColor(const QString& hex) {
    m_background = hex;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(hex));
    setPalette(pal);
}

void CShockwaveflash1::Play() {
    if (!m_movie)
        return;
    // A paused movie goes on from its current frame; start is for one that is not paused.
    if (m_movie->state() == QMovie::Paused)
        m_movie->setPaused(false);
    else
        m_movie->start();
}

void CShockwaveflash1::Pause() {
    if (m_movie && m_movie->state() == QMovie::Running)
        m_movie->setPaused(true);
}
