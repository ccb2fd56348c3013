/*
 * Draws and runs the panel shown during sign-in: pictures, an animation and a cancel button.
 * OnInitDialog loads the pictures and creates the hidden animation control; a timer started from
 * outside then makes OnTimer load the movie once its file can be read. Showing and hiding the
 * panel plays and pauses the movie, and showing it also reloads released pictures. A press and
 * release on the button posts WM_SWITCH_USER to the parent, which has to act on it.
 */
#include "session/client_loading.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "session/client_login.h"
#include "skin/small_controls.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Files beside the program count when they can be read: a read-only install still shows them.
bool usable(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

CClientLoading::CClientLoading(QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_timers([this](int id) { OnTimer(id); }, this) {
    // Without tracking, move events come only while a button is held and the hover picture would
    // not appear.
    setMouseTracking(true);
}

CClientLoading::~CClientLoading() = default;

QString CClientLoading::AnimationPath() {
    return CQNUtility::GetModuleFolder() + QStringLiteral("login_process.swf");
}

bool CClientLoading::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    LoadPictures();
    m_flash = new CShockwaveflash1(this);
    m_flash->Create(QRect((width() - 120) / 2, 300, 120, 100), this, kAnimationControl);
    m_flash->hide();
    // Set last: setVisible uses it to leave picture loading to this method until the panel is
    // built.
    m_initialised = 1;
    return true;
}

void CClientLoading::LoadPictures() {
    m_picturesLoaded = true;
    CCustChildDialog::LoadPngResource(613, QStringLiteral("PNG"), m_buttonNormal);
    CCustChildDialog::LoadPngResource(612, QStringLiteral("PNG"), m_buttonHoverImage);
    // A missing organisation file leaves no background, so the panel colour is painted; the logo
    // and backdrop below fall back to built-in pictures instead.
    if (!CClientLogin::LoadLogoPicture(QStringLiteral("login_bg.png"), m_background))
        m_background = QImage();
    if (!CClientLogin::LoadLogoPicture(QStringLiteral("login_logo.png"), m_logo))
        CCustChildDialog::LoadPngResource(605, QStringLiteral("PNG"), m_logo);
    if (!CClientLogin::LoadLogoPicture(QStringLiteral("login_bottom.png"), m_bottom))
        m_bottom = QImage();
    if (!CClientLogin::LoadLogoPicture(QStringLiteral("login_bk.png"), m_backdrop))
        CCustChildDialog::LoadPngResource(478, QStringLiteral("PNG"), m_backdrop);
}

void CClientLoading::ReleasePictures() {
    m_picturesLoaded = false;
    m_background = m_logo = m_backdrop = m_bottom = m_buttonNormal = m_buttonHoverImage = QImage();
}

void CClientLoading::setVisible(bool visible) {
    // Released while the main view showed: read again before the panel is drawn or clicked.
    if (visible && m_initialised && !m_picturesLoaded)
        LoadPictures();
    CCustChildDialog::setVisible(visible);
    // The animation plays only while the panel shows: left running behind the main view, it woke
    // the signed-in program ten times a second to decode frames nobody saw.
    if (m_flash && m_animationLoaded) {
        if (visible)
            m_flash->Play();
        else
            m_flash->Pause();
    }
}

void CClientLoading::OnTimer(int id) {
    if (id != kAnimationTimer || !m_flash)
        return;
    const QString path = AnimationPath();
    if (!usable(path)) {
        m_flash->hide();
        return;
    }
    if (m_animationLoaded)
        return;
    // Set before loading, so later ticks return above instead of starting the movie again; the
    // timer itself is not stopped here.
    m_animationLoaded = 1;
    m_flash->LoadMovie(0, path);
    // The 0x37568F of kPanelColour with its red and blue bytes swapped.
    m_flash->SetBackgroundColor(CQNUtility::ColorToHex(0x8F5637));
    m_flash->Play();
    m_flash->update();
    update();
}

QRect CClientLoading::ButtonRect() const {
    // No picture, no button: an empty rectangle contains no point, so hover and click tests fail
    // while the pictures are released.
    if (m_buttonNormal.isNull())
        return QRect();
    return QRect((width() - m_buttonNormal.width()) / 2, 425, m_buttonNormal.width(), m_buttonNormal.height());
}

void CClientLoading::FitHostedChild() {
    if (m_flash) {
        const QRect place((width() - 120) / 2, 300, 120, 100);
        // Compared first so that an unchanged layout moves nothing; a panel 300 wide puts the
        // control at x = 90.
        if (m_flash->geometry() != place)
            m_flash->setGeometry(place);
    }
}

void CClientLoading::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    // The source leaves out 3 pixels left, right and below and 32 above: a 300 x 600 picture gives
    // a 294 x 565 part, stretched over the panel.
    if (!m_background.isNull())
        painter->drawImage(rect(), m_background, QRect(3, 32, m_background.width() - 6, m_background.height() - 35));
    else
        painter->fillRect(rect(), QColor::fromRgb(kPanelColour));
    if (!m_logo.isNull()) {
        // A narrower logo is centred, a wider one starts at the left edge: panel 300, logo 200
        // gives x = 50.
        const int x = m_logo.width() < w ? (w - m_logo.width()) / 2 : 0;
        if (!m_backdrop.isNull())
            painter->drawImage(QRect(x, 10, m_backdrop.width() + 10, m_backdrop.height()), m_backdrop);
        painter->drawImage(QPoint(x, 20), m_logo);
    }
    if (!m_bottom.isNull())
        painter->drawImage(QPoint(0, h - m_bottom.height()), m_bottom);
    const QImage& face = m_buttonHover ? m_buttonHoverImage : m_buttonNormal;
    if (!face.isNull()) {
        const QPoint at((w - 250) / 2, 425);
        painter->drawImage(at, face);
        painter->setFont(CQNUtility::MakeFont(16, 700));
        painter->setPen(Qt::white);
        painter->drawText(QRect(at, face.size()), Qt::AlignCenter,
                          CQNUtility::GetLangString(QStringLiteral("LOADING_BTN_CANCEL"), QStringLiteral("取消登录")));
    }
    // Keeps the control hidden until OnTimer has loaded the movie, whatever showed it before.
    if (m_flash)
        m_flash->setVisible(m_animationLoaded != 0);
}

void CClientLoading::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && ButtonRect().contains(at)) {
        m_buttonPressed = 1;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Anywhere else the panel is the caption: dragging moves the main window.
        if (const auto& move = SystemMoveRunner())
            move(window());
        return;
    }
    CCustChildDialog::mousePressEvent(event);
}

void CClientLoading::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // A press that left the button before its release is forgotten.
        const bool pressed = m_buttonPressed != 0;
        // Cleared before the test, so a release outside the button also ends the press.
        m_buttonPressed = 0;
        if (pressed && ButtonRect().contains(at)) {
            platform::postMessage(parentWidget(), WM_SWITCH_USER);
            return;
        }
    }
    CCustChildDialog::mouseReleaseEvent(event);
}

void CClientLoading::mouseMoveEvent(QMouseEvent* event) {
    const bool over = ButtonRect().contains(event->position().toPoint());
    // Acts on a change of state only, so moving within the button causes no repaints.
    if (over != (m_buttonHover != 0)) {
        m_buttonHover = over ? 1 : 0;
        if (over)
            setCursor(CQNUtility::LoadCursorResource(151));
        else
            unsetCursor();
        update(ButtonRect());
    }
    CCustChildDialog::mouseMoveEvent(event);
}

void CClientLoading::leaveEvent(QEvent* event) {
    // No move event reports the pointer leaving the panel, so the hover state is undone here.
    if (m_buttonHover) {
        m_buttonHover = 0;
        unsetCursor();
        update(ButtonRect());
    }
    CCustChildDialog::leaveEvent(event);
}
