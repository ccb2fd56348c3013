#include "media/desktop_calendar.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "platform/wallpaper.h"
#include "skin/skin_btn.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace {

// The buttons sit on the strip from 24 pixels left of its right end, one every 30 pixels.
void placeButtons(const std::array<CSkinBtn*, 8>& buttons, int stripRight, int y) {
    int x = stripRight - 24;
    for (CSkinBtn* button : buttons) {
        button->move(x, y);
        x -= 30;
    }
}

} // namespace

CQNDesktopCalendar::CQNDesktopCalendar(QWidget* parent, const SnapshotFactory& snapshot,
                                       const WallpaperFactory& wallpaper)
    : CScreenDlg(parent, snapshot) {
    // The screen's picture only gives the canvas its size and pixel ratio; without one the
    // primary screen's size does, as the wallpaper does not need the screen's content.
    qreal ratio = 1;
    if (!m_snapshot.isNull()) {
        ratio = m_snapshot.devicePixelRatio();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        ratio = screen->devicePixelRatio();
        m_nScreenWidth = screen->geometry().width();
        m_nScreenHeight = screen->geometry().height();
        setGeometry(0, 0, m_nScreenWidth, m_nScreenHeight);
    }
    m_snapshot = QImage(qRound(m_nScreenWidth * ratio), qRound(m_nScreenHeight * ratio), QImage::Format_RGB32);
    m_snapshot.setDevicePixelRatio(ratio);

    m_positionBox = new QComboBox(this);
    platform::SetDlgItemId(m_positionBox, kPositionBox);
    m_positionBox->addItems({QStringLiteral("居中"), QStringLiteral("平铺"), QStringLiteral("拉伸"),
                             QStringLiteral("适应"), QStringLiteral("填充")});
    m_positionBox->setCurrentIndex(kCentre);
    m_positionBox->setFocusPolicy(Qt::NoFocus);
    m_positionBox->resize(72, 22);
    connect(m_positionBox, &QComboBox::currentIndexChanged, this, [this](int index) { SetPosition(index); });

    m_wallpaper = wallpaper ? wallpaper() : platform::createWallpaper();
    // Without a readable wallpaper the canvas starts blank; the user may open a picture.
    const QString current = m_wallpaper->CurrentPicture();
    if (!current.isEmpty())
        LoadPicture(current);

    // The whole display is the editing area from the start.
    m_selLeft = m_selTop = 0;
    m_selRight = m_nScreenWidth;
    m_selBottom = m_nScreenHeight;
    m_bSelected = 1;
    m_bEditing = 1;
    LayoutToolbar();
    ShowToolbar(true);
    ComposeCanvas();

    m_askPicturePath = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Open File(*.jpg)"));
    };
}

CQNDesktopCalendar::~CQNDesktopCalendar() = default;

QList<QRect> CQNDesktopCalendar::PicturePlaces(QSize display, QSize picture, int position) {
    const int dw = display.width(), dh = display.height();
    const int pw = picture.width(), ph = picture.height();
    if (dw <= 0 || dh <= 0 || pw <= 0 || ph <= 0)
        return {};
    auto centred = [&](int w, int h) { return QRect((dw - w) / 2, (dh - h) / 2, w, h); };
    // Which side meets the display's edge first, compared without rounding.
    const bool wider = qint64(pw) * dh > qint64(ph) * dw;
    switch (position) {
    case kTile: {
        QList<QRect> tiles;
        for (int y = 0; y < dh; y += ph)
            for (int x = 0; x < dw; x += pw)
                tiles.append(QRect(x, y, pw, ph));
        return tiles;
    }
    case kStretch:
        return {QRect(0, 0, dw, dh)};
    case kFit:
        return {wider ? centred(dw, int(qint64(ph) * dw / pw)) : centred(int(qint64(pw) * dh / ph), dh)};
    case kFill:
        return {wider ? centred(int(qint64(pw) * dh / ph), dh) : centred(dw, int(qint64(ph) * dw / pw))};
    case kCentre:
    default:
        return {centred(pw, ph)};
    }
}

QString CQNDesktopCalendar::DesktopBitmapPath() {
    return CQNUtility::GetDataFolder() + QStringLiteral("Desktop.bmp");
}

bool CQNDesktopCalendar::LoadPicture(const QString& path) {
    QImage picture = CQNUtility::ReadImageFile(path, true);
    if (picture.isNull())
        return false;
    m_picture = std::move(picture);
    m_strPicturePath = path;
    return true;
}

void CQNDesktopCalendar::SetPosition(int position) {
    m_nPosition = std::clamp(position, int(kCentre), int(kFill));
    if (m_positionBox->currentIndex() != m_nPosition)
        m_positionBox->setCurrentIndex(m_nPosition); // comes back here once, with nothing to change
    ComposeCanvas();
    RedrawOverlay();
}

void CQNDesktopCalendar::ComposeCanvas() {
    const qreal ratio = m_snapshot.devicePixelRatio();
    QImage canvas(m_snapshot.size(), QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    QPainter painter(&canvas);
    // A white field with a black edge under the picture, as a bare device context paints it.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(0, 0, m_nScreenWidth - 1, m_nScreenHeight - 1));
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const QRect& place : PicturePlaces(QSize(m_nScreenWidth, m_nScreenHeight), m_picture.size(), m_nPosition))
            painter.drawImage(place, m_picture);
    }
    painter.end();
    m_snapshot = std::move(canvas);
}

QRect CQNDesktopCalendar::StripRect() const {
    return QRect(QPoint((m_nScreenWidth - m_sizeToolbar.width()) / 2, 0), m_sizeToolbar);
}

void CQNDesktopCalendar::RedrawOverlay() {
    QImage frame = m_snapshot.copy();
    frame.setDevicePixelRatio(m_snapshot.devicePixelRatio());
    QPainter painter(&frame);
    DrawAllShapes(painter);
    // The buttons are child windows and paint themselves over the strip.
    painter.drawImage(StripRect().topLeft(), m_bmpToolbar);
    painter.end();
    m_frame = std::move(frame);
    update();
}

void CQNDesktopCalendar::LayoutToolbar() {
    const QRect strip = StripRect();
    placeButtons(m_buttons, strip.left() + strip.width(), 3);
    // The position box stands just left of the strip, on its middle line.
    m_positionBox->move(strip.left() - m_positionBox->width() - 6,
                        strip.top() + (strip.height() - m_positionBox->height()) / 2);
    m_dlgStyle.move(strip.left(), strip.bottom() + 6);
}

void CQNDesktopCalendar::OnCommand(int id) {
    switch (id) {
    case kFinish:
        // The annotations stay while the dialog stays open after a failed save.
        OnOK();
        break;
    case kSave:
        OpenPicture();
        break;
    case kUndo:
        // There is no selection to drop: the whole display is the picture.
        if (!m_arrShapes.isEmpty()) {
            m_arrShapes.removeLast();
            RedrawOverlay();
        }
        break;
    default:
        CScreenDlg::OnCommand(id);
        break;
    }
}

void CQNDesktopCalendar::OpenPicture() {
    const QString path = m_askPicturePath();
    if (path.isEmpty())
        return;
    if (!LoadPicture(path)) {
        m_tellUser(CQNUtility::GetLangString("DESKTOP_PICTURE_UNREADABLE"));
        return;
    }
    ComposeCanvas();
    RedrawOverlay();
}

void CQNDesktopCalendar::OnOK() {
    // Text still being typed belongs to the picture.
    CommitText();
    const QImage picture = CopySelection();
    const QString path = DesktopBitmapPath();
    // Written whole or not at all: a failed write keeps the previous file and the dialog open.
    CQNUtility::BitmapInfo info;
    if (picture.isNull() || !CQNUtility::CreateBitmapInfo(picture, info) ||
        CQNUtility::WriteBitmapFile(path, info, picture) != 1) {
        m_tellUser(CQNUtility::GetLangString("DESKTOP_SAVE_FAILED"));
        return;
    }
    if (!m_wallpaper->Available())
        m_tellUser(CQNUtility::GetLangString("DESKTOP_WALLPAPER_UNAVAILABLE"));
    else if (!m_wallpaper->SetPicture(path))
        m_tellUser(CQNUtility::GetLangString("DESKTOP_SET_FAILED"));
    done(QDialog::Accepted);
}

void CQNDesktopCalendar::OnRButtonUp() {
    // The first right click takes the annotations away, the next one leaves.
    if (m_arrShapes.isEmpty() && !m_bTextOpen) {
        OnCancel();
        return;
    }
    CommitText();
    m_arrShapes.clear();
    m_bDrawing = 0;
    RedrawOverlay();
}

intptr_t CQNDesktopCalendar::onMessage(platform::Message& message) {
    // Commands of a tool bar that stands apart from the composer (CQNDesktopToolbar).
    if (message.msg == platform::WM_COMMAND) {
        OnCommand(int(message.wParam & 0xFFFF));
        return 1;
    }
    return CScreenDlg::onMessage(message);
}

// --- the tool bar that stands apart --------------------------------------------------------------

CQNDesktopToolbar::CQNDesktopToolbar(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
    m_bmpToolbar = CScreenDlg::ToolbarStrip();
    m_sizeToolbar = m_bmpToolbar.size();
    setFixedSize(m_sizeToolbar);
    m_buttons = CScreenDlg::CreateToolButtons(this);
    placeButtons(m_buttons, m_sizeToolbar.width(), 3);
    for (CSkinBtn* button : m_buttons) {
        button->show();
        const int id = platform::DlgItemId(button);
        connect(button, &QPushButton::clicked, this, [this, id] {
            // Each command under its own id: open and undo are not the finish command.
            if (QWidget* owner = parentWidget())
                platform::postMessage(owner, platform::WM_COMMAND, uintptr_t(id));
        });
    }
}

void CQNDesktopToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_bmpToolbar);
}
