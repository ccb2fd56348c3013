/*
 * Runs the sign-in form: it fills name, password, server and check boxes from the live settings,
 * the saved accounts and the keyring, and paints the fields as text. The members hold the form's
 * values; an edit control is shown while its field is active, and ReadControls copies the text
 * back when the field is left. Buttons, menu entries and posted commands meet in OnCommand.
 * OnLogin checks the input, writes it to the settings, takes the sign-in lock and posts
 * WM_START_LOGIN to the parent, which carries on. OnInitDialog must run first, as it creates the
 * controls.
 */
#include "session/client_login.h"

#include "core/client_info.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "platform/keyring.h"
#include "platform/ui.h"
#include "session/session_host.h"
#include "session/sign_in_lock.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"

#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

namespace {

constexpr int kUserCombo = 1034;
constexpr int kPasswordEdit = 1016;
// The button ids and the two menu commands all arrive in one switch in OnCommand, so they must
// stay distinct.
constexpr int kLoginButton = 1;
constexpr int kServerButton = 1154;
constexpr int kSetupButton = 1009;
constexpr int kSavePasswordCheck = 1155;
constexpr int kAutoLoginCheck = 1156;
constexpr int kPrivateUrlCommand = 32878;
constexpr int kPublicUrlCommand = 32879;

// The panel's pictures (PNG resources).
constexpr int kFieldAreaPicture = 834;
constexpr int kLogoPicture = 605;
constexpr int kBackdropPicture = 478;
constexpr int kLoginPicture = 606;
constexpr int kLoginHoverPicture = 604;
constexpr int kServerPicture = 830;
constexpr int kSetupPicture = 475;
constexpr int kSetupHoverPicture = 827;
constexpr int kCheckOffPicture = 828;
constexpr int kCheckOnPicture = 829;

int checkPicture(int on) {
    return on ? kCheckOnPicture : kCheckOffPicture;
}

QString serverLabel(int useBackup) {
    return useBackup
               ? CQNUtility::GetLangString(QStringLiteral("CLIENT_LOGIN_PUBLIC_URL"), QStringLiteral("ZAV外网地址"))
               : CQNUtility::GetLangString(QStringLiteral("CLIENT_LOGIN_PRIVATE_URL"), QStringLiteral("ZAV内网地址"));
}

// The messaging host inside an address: no scheme, no port, no path.
QString hostOfAddress(QString host) {
    int at = host.indexOf(QStringLiteral("//"));
    if (at > 0)
        host = host.mid(at + 2);
    at = host.indexOf(QLatin1Char(':'));
    if (at > 0)
        host = host.left(at);
    // A path after the host reaches no socket.
    at = host.indexOf(QLatin1Char('/'));
    if (at > 0)
        host = host.left(at);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

} // namespace

std::function<int(QWidget*)>& SetupDialogRunner() {
    // Starts empty, and the setup command then asks the session host for the dialog. The static
    // lives as long as the program, so the returned reference may be assigned to.
    static std::function<int(QWidget*)> runner;
    return runner;
}

std::function<void(QWidget*)>& SystemMoveRunner() {
    // Shared with the loading panel. The default hands the drag to the window system and does
    // nothing for a window without a native handle; an empty function turns dragging off, as
    // callers test it first.
    static std::function<void(QWidget*)> runner = [](QWidget* window) {
        if (window && window->windowHandle())
            window->windowHandle()->startSystemMove();
    };
    return runner;
}

bool CClientLogin::LoadLogoPicture(const QString& name, QImage& image) {
    const QString path = CQNUtility::GetModuleFolder() + QStringLiteral("Logo/") + name;
    const QFileInfo info(path);
    // False for a missing, unreadable or undecodable file alike; callers then clear the picture or
    // load a built-in one, so do not rely on the image after false.
    return info.isFile() && info.isReadable() && CQNUtility::LoadImageFile(path, image) && !image.isNull();
}

CClientLogin::CClientLogin(SessionHost& host, CClientInfo& user, UserDatabase& database, SettingsStore& settings,
                           SignInLock& signInLock, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_host(host), m_user(user), m_database(database), m_settings(settings),
      m_signInLock(signInLock) {
    setMouseTracking(true);
    m_showMessage = [this](const QString& text) { return CQNUtility::ShowMessageBox(text, this); };
}

CClientLogin::~CClientLogin() = default;

CPngButton* CClientLogin::Button(int id) const {
    // Null for an unknown id, and for all ids before OnInitDialog has made the buttons, so test
    // the result where the panel may not be built yet.
    return m_buttons.value(id, nullptr);
}

int CClientLogin::ReferenceX() const {
    // The right edge of the centred field area, from which the fields and checks are placed
    // leftwards. Panel 300 and area 250 give 25 + 250 = 275; 250 is also assumed while the size is
    // unknown.
    const int w = m_fieldAreaSize.isEmpty() ? 250 : m_fieldAreaSize.width();
    return (width() - w) / 2 + w;
}

QRect CClientLogin::UserFieldArea() const {
    const int c = ReferenceX();
    // QRect takes both corners as inside, hence the - 1: with c = 275 the area runs from x = 70 to
    // 236, 167 wide, and from y = 217 to 251, 35 high.
    return QRect(QPoint(c - 205, 217), QPoint(c - 38 - 1, 252 - 1));
}

QRect CClientLogin::PasswordFieldArea() const {
    const int c = ReferenceX();
    return QRect(QPoint(c - 205, 265), QPoint(c - 38 - 1, 300 - 1));
}

bool CClientLogin::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    setWindowTitle(CQNUtility::GetLangString(QStringLiteral("LOGIN_TEXT_TITLE"), QStringLiteral("用户登录")));
    m_fieldAreaSize = CQNUtility::ImageResourceSize(kFieldAreaPicture, QStringLiteral("PNG"));

    // The two fields; drawn as text until clicked.
    m_userCombo = new QComboBox(this);
    m_userCombo->setEditable(true);
    m_userCombo->setInsertPolicy(QComboBox::NoInsert);
    m_userCombo->setFocusPolicy(Qt::ClickFocus);
    platform::SetDlgItemId(m_userCombo, kUserCombo);
    m_userCombo->setGeometry(87, 222, 157, 30);
    m_passwordEdit = new CVerticalEdit(this);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setFocusPolicy(Qt::ClickFocus);
    platform::SetDlgItemId(m_passwordEdit, kPasswordEdit);
    m_passwordEdit->setGeometry(87, 270, 157, 30);

    // 1. Saved accounts, newest first.
    m_accounts.LoadFromFile(CQNUtility::GetUserFilePath(QStringLiteral("login.qn")));
    for (int i = int(m_accounts.size()) - 1; i >= 0; --i)
        m_userCombo->addItem(m_accounts[i].m_userName);
    // Adding items selects the first one; this undoes it so that no saved account looks chosen. It
    // runs before the connections below, so m_userName is not touched.
    m_userCombo->setCurrentIndex(-1);

    // 2, 3. What the settings hold.
    {
        const CSetupData& live = m_settings.Live();
        m_userName = live.m_userName;
        m_password = live.m_password;
        // A password in the settings ticks the box whatever the flag says; without one the
        // remembered flag decides.
        m_savePassword = m_password.isEmpty() ? live.m_rememberPassword : 1;
        m_serverAddress = live.m_useBackup ? live.m_oaServerBackup : live.m_oaServer;
        m_autoLogin = live.m_autoLogin;
        m_useBackup = live.m_useBackup;
    }
    WriteControls();
    connect(m_userCombo, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!m_exchanging)
            m_userName = text;
    });
    // Qt emits this for a choice by the user, not for a change made in code, so filling the list
    // starts no lookup.
    connect(m_userCombo, &QComboBox::activated, this, [this](int index) {
        // A saved account fills the name only; its remembered password is looked up to recognise
        // the account, never shown.
        m_userName = m_userCombo->itemText(index);
        AskKeyring(m_userName, false);
    });

    // 4. Buttons and their tooltips.
    const auto makeButton = [this](int id, const QRect& r, int normal, int hover) {
        auto* b = new CPngButton(this);
        platform::SetDlgItemId(b, id);
        b->setGeometry(r);
        b->SetPngImages(normal, hover, -1, -1);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(CQNUtility::LoadCursorResource(151));
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        m_buttons.insert(id, b);
        return b;
    };
    const int w = width();
    CPngButton* login =
        makeButton(kLoginButton, QRect(QPoint((w - 250) / 2, 425), QPoint((w - 250) / 2 + 250 - 1, 463)), kLoginPicture,
                   kLoginHoverPicture);
    login->setText(CQNUtility::GetLangString(QStringLiteral("LOGIN_BTN_OK"), QStringLiteral("登  录")));
    login->SetTextColors(0xFFFFFF, 0xFFFFFF);
    login->setFont(CQNUtility::MakeFont(16, 700));
    login->SetOwnFont(0);
    CPngButton* server = makeButton(kServerButton, QRect(87, 315, 158, 31), kServerPicture, -1);
    server->SetTextMargin(10);
    server->setText(serverLabel(m_useBackup));
    makeButton(kSetupButton, QRect(252, 323, 24, 24), kSetupPicture, kSetupHoverPicture);
    makeButton(kSavePasswordCheck, QRect(67, 368, 20, 20), checkPicture(m_savePassword), -1);
    makeButton(kAutoLoginCheck, QRect(167, 368, 20, 20), checkPicture(m_autoLogin), -1);
    login->setToolTip(CQNUtility::GetLangString(QStringLiteral("LOGIN_BTN_OK_TIP"), QStringLiteral("登录")));
    m_buttons.value(kSetupButton)
        ->setToolTip(CQNUtility::GetLangString(QStringLiteral("LOGIN_BTN_SETUP_TIP"), QStringLiteral("设置")));

    // 5. Signing in by itself, but never with an empty password: a remembered one may still be
    // on its way from the keyring.
    if (m_settings.Live().m_autoLogin && m_settings.Live().m_autoLoginArmed) {
        // OnLogin works from the members and controls set up above, so this has to stay below
        // them. In the other case the flag must be raised before AskKeyring is called, as its
        // answer uses the flag up.
        if (!m_password.isEmpty())
            OnLogin();
        else
            m_autoLoginWaitsForKeyring = true;
    }
    if (m_password.isEmpty() && !m_userName.isEmpty())
        AskKeyring(m_userName, true);

    // 6. Fields drawn as text; the panel pictures are read by the first paint.
    m_userCombo->hide();
    m_passwordEdit->hide();
    m_initialised = 1;
    return true;
}

void CClientLogin::LoadPanelImages() {
    if (CCustChildDialog::LoadPngResource(kFieldAreaPicture, QStringLiteral("PNG"), m_fieldArea))
        m_fieldAreaSize = m_fieldArea.size();
    // Background and bottom strip have no built-in substitute and are left null, which the
    // painting tests for; logo and backdrop have one.
    if (!LoadLogoPicture(QStringLiteral("login_bg.png"), m_background))
        m_background = QImage();
    if (!LoadLogoPicture(QStringLiteral("login_logo.png"), m_logo))
        CCustChildDialog::LoadPngResource(kLogoPicture, QStringLiteral("PNG"), m_logo);
    if (!LoadLogoPicture(QStringLiteral("login_bottom.png"), m_bottom))
        m_bottom = QImage();
    if (!LoadLogoPicture(QStringLiteral("login_bk.png"), m_backdrop))
        CCustChildDialog::LoadPngResource(kBackdropPicture, QStringLiteral("PNG"), m_backdrop);
}

std::vector<int> CClientLogin::FirstPaintPictures() {
    // Both check pictures are listed because either state may come from the settings; the hover
    // pictures of the login and setup buttons are left out. Keep the list in step with
    // OnInitDialog and LoadPanelImages.
    return {kFieldAreaPicture, kLogoPicture,  kBackdropPicture, kLoginPicture,
            kServerPicture,    kSetupPicture, kCheckOffPicture, kCheckOnPicture};
}

void CClientLogin::ReleasePictures() {
    // Read again by the next paint, as at the first.
    m_panelImagesLoaded = false;
    m_background = m_logo = m_bottom = m_backdrop = m_fieldArea = QImage();
    for (CPngButton* button : std::as_const(m_buttons))
        button->ReleasePictures();
}

void CClientLogin::AskKeyring(const QString& user, bool forForm) {
    if (user.isEmpty())
        return;
    // The answer can arrive after the panel is gone. The guarded pointer is null then, and the
    // callback returns before it touches a member.
    QPointer<CClientLogin> self(this);
    platform::keyring().read(LoginPasswordKey(user),
                             [self, user, forForm](std::optional<QString> secret, const QString&) {
                                 if (!self)
                                     return;
                                 const QString remembered = secret.value_or(QString());
                                 // Kept by name even when the form does not want it: OnLogin
                                 // compares the typed password with it.
                                 if (!remembered.isEmpty())
                                     self->m_remembered.insert(user, remembered);
                                 if (!forForm)
                                     return;
                                 // Taken and cleared before the checks, so an answer that is
                                 // turned down does not leave an automatic sign-in waiting.
                                 const bool autoLogin = self->m_autoLoginWaitsForKeyring;
                                 self->m_autoLoginWaitsForKeyring = false;
                                 // The user may have typed another name or a password meanwhile: those win.
                                 if (remembered.isEmpty() || self->m_userName != user || !self->m_password.isEmpty())
                                     return;
                                 self->m_password = remembered;
                                 self->m_savePassword = 1;
                                 self->WriteControls();
                                 self->update();
                                 if (autoLogin)
                                     self->OnLogin();
                             });
}

void CClientLogin::ReadControls() {
    // Both controls are created together in OnInitDialog, so testing one covers both; before that
    // the members stay as they are.
    if (!m_userCombo)
        return;
    m_userName = m_userCombo->currentText();
    m_password = m_passwordEdit->text();
}

void CClientLogin::WriteControls() {
    if (!m_userCombo)
        return;
    // setEditText emits editTextChanged at once; the flag keeps that handler from writing back
    // into m_userName while the members are the source.
    m_exchanging = true;
    m_userCombo->setEditText(m_userName);
    m_passwordEdit->setText(m_password);
    m_exchanging = false;
}

void CClientLogin::FitHostedChild() {
    if (!m_userCombo)
        return;
    const int w = width();
    if (CPngButton* login = Button(kLoginButton)) {
        const int bw = login->width();
        login->move(bw < w ? (w - bw) / 2 : 0, 425);
    }
    // With no room beside the field area the fixed positions from OnInitDialog stay.
    // OnDrawForeground makes a like test for its labels.
    if (std::max(0, m_fieldAreaSize.width()) >= w)
        return;
    const int c = ReferenceX();
    // With c = 275 the combo covers x = 75 to 231, 157 wide. It lies inside UserFieldArea, the
    // larger area that takes clicks, so the two must move together.
    const QRect combo(QPoint(c - 200, 222), QPoint(c - 43 - 1, 252 - 1));
    if (m_userCombo->geometry() != combo) {
        m_userCombo->setGeometry(combo);
        m_userCombo->setFont(CQNUtility::MakeFont(13, 400));
    }
    // One pixel taller and back, so the edit centres its text again.
    const QRect edit(QPoint(c - 200, 270), QPoint(c - 43 - 1, 300 - 2));
    if (m_passwordEdit->geometry() != edit) {
        m_passwordEdit->setGeometry(edit.adjusted(0, 0, 0, 1));
        m_passwordEdit->setGeometry(edit);
    }
    const auto place = [this](int id, int x, int y) {
        if (CPngButton* b = Button(id); b && b->pos() != QPoint(x, y))
            b->move(x, y);
    };
    place(kSetupButton, c - 35, 319);
    place(kServerButton, c - 200, 315);
    place(kSavePasswordCheck, c - 220, 368);
    place(kAutoLoginCheck, c - 120, 368);
}

void CClientLogin::OnDrawForeground(QPainter* painter) {
    const int w = width(), h = height();
    // Read here, not when the panel is built: the window is on the screen before they are decoded.
    if (!m_panelImagesLoaded) {
        // Set before loading, so a picture that cannot be read is not tried again at each paint;
        // ReleasePictures clears it.
        m_panelImagesLoaded = true;
        LoadPanelImages();
    }
    // 1. Background.
    if (!m_background.isNull()) {
        // Cuts 2 pixels off the left, right and bottom and 32 off the top: a 300 x 600 picture
        // leaves 296 x 566, stretched over the panel.
        const QRect source(2, 32, m_background.width() - 4, m_background.height() - 34);
        painter->drawImage(rect(), m_background, source);
    } else {
        painter->fillRect(rect(), QColor::fromRgb(kPanelColour));
    }
    // 2. Bottom strip.
    if (!m_bottom.isNull())
        painter->drawImage(QPoint(0, h - m_bottom.height()), m_bottom);
    // 3. Logo and backdrop.
    if (!m_logo.isNull()) {
        const int x = m_logo.width() < w ? (w - m_logo.width()) / 2 : 0;
        if (!m_backdrop.isNull())
            painter->drawImage(QRect(x, 10, m_backdrop.width() + 10, m_backdrop.height()), m_backdrop);
        painter->drawImage(QPoint(x, 20), m_logo);
    }
    // 4. Field area and the labels of the checks.
    const int c = ReferenceX();
    // The value c is computed after the pictures are loaded, since loading can change the field
    // area's size. These fixed places serve a field area at least as wide as the panel.
    QPoint saveLabel(85, 372), autoLabel(190, 372);
    if (m_fieldArea.width() < w) {
        painter->drawImage(QPoint((w - m_fieldArea.width()) / 2, kFieldTop), m_fieldArea);
        saveLabel = QPoint(c - 195, 372);
        autoLabel = QPoint(c - 95, 372);
    } else {
        painter->drawImage(QPoint(0, kFieldTop), m_fieldArea);
    }
    painter->setFont(CQNUtility::MakeFont(12, 700));
    painter->setPen(Qt::black);
    const auto label = [painter](QPoint at, const QString& text) {
        painter->drawText(QRect(at, QSize(90, 16)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    };
    label(saveLabel, CQNUtility::GetLangString(QStringLiteral("CLIENT_LOGIN_SAVE_PASS"), QStringLiteral("记住密码")));
    label(autoLabel, CQNUtility::GetLangString(QStringLiteral("CLIENT_LOGIN_AUTO_LOGIN"), QStringLiteral("自动登录")));
    // 5, 6. The fields: their controls while active, else drawn text.
    const auto field = [painter](QPoint at, const QFont& font, const QString& text, const QString& hint) {
        painter->setFont(font);
        painter->setPen(text.isEmpty() ? QColor::fromRgb(kHintColour) : QColor(Qt::black));
        painter->drawText(QRect(at, QSize(157, 22)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          text.isEmpty() ? hint : text);
    };
    // Painting brings the controls in line with the flags. A handler can therefore clear a flag
    // and call update, and the control disappears with the next paint.
    m_userCombo->setVisible(m_userFieldActive != 0);
    if (!m_userFieldActive)
        field(QPoint(c - 200, 226), CQNUtility::MakeFont(13, 400), m_userName,
              CQNUtility::GetLangString(QStringLiteral("LOGIN_HINT_USER"), QStringLiteral("请输入用户名")));
    m_passwordEdit->setVisible(m_passwordFieldActive != 0);
    // One dot per character is drawn, so the field shows the password's length and not the
    // password: three characters give three dots.
    if (!m_passwordFieldActive)
        field(QPoint(c - 200, 275), CQNUtility::MakeFont(12, 400), QString(m_password.size(), QChar(0x25CF)),
              CQNUtility::GetLangString(QStringLiteral("LOGIN_HINT_PASSWORD"), QStringLiteral("请输入密码")));
    // 7. Check images and the server label.
    if (CPngButton* b = Button(kSavePasswordCheck); b && b->ImageId(0) != checkPicture(m_savePassword))
        b->SetPngImages(checkPicture(m_savePassword), -1, -1, -1);
    // Compared first, so a paint that finds nothing changed leaves the button alone. It also picks
    // up values set elsewhere, such as those from the setup dialog.
    if (CPngButton* b = Button(kAutoLoginCheck); b && b->ImageId(0) != checkPicture(m_autoLogin))
        b->SetPngImages(checkPicture(m_autoLogin), -1, -1, -1);
    if (CPngButton* b = Button(kServerButton); b && b->text() != serverLabel(m_useBackup))
        b->setText(serverLabel(m_useBackup));
}

void CClientLogin::SetUserFieldActive(bool active) {
    // Leaves the other field alone: a caller switching fields has to read and clear that one
    // first, as OnTabKey does.
    m_userFieldActive = active ? 1 : 0;
    m_userCombo->setVisible(active);
    if (active) {
        m_userCombo->setFocus(Qt::OtherFocusReason);
        if (m_userCombo->lineEdit())
            m_userCombo->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
    update();
}

void CClientLogin::SetPasswordFieldActive(bool active) {
    m_passwordFieldActive = active ? 1 : 0;
    m_passwordEdit->setVisible(active);
    if (active) {
        m_passwordEdit->setFocus(Qt::OtherFocusReason);
        m_passwordEdit->setCursorPosition(int(m_passwordEdit->text().size()));
    }
    update();
}

void CClientLogin::OnTabKey() {
    if (m_userFieldActive) {
        // Read before the control is hidden, because the painted text comes from the members. Tab
        // and Backtab both end here: with two fields, forward and back are the same step, and with
        // no active field nothing happens.
        ReadControls();
        m_userFieldActive = 0;
        m_userCombo->hide();
        SetPasswordFieldActive(true);
        ReadControls();
    } else if (m_passwordFieldActive) {
        ReadControls();
        m_passwordFieldActive = 0;
        m_passwordEdit->hide();
        SetUserFieldActive(true);
    }
}

bool CClientLogin::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // Qt sends ShortcutOverride ahead of KeyPress; accepting it has the key delivered as a normal
    // press. Acting on KeyPress alone runs the step once per key press event.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Only between the two fields, never along the focus chain.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                OnTabKey();
            return event->type() == QEvent::KeyPress;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                OnLogin();
            return event->type() == QEvent::KeyPress;
        }
    }
    return CCustChildDialog::PreTranslateMessage(receiver, event);
}

void CClientLogin::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        CCustChildDialog::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const bool inUser = UserFieldArea().contains(at), inPassword = PasswordFieldArea().contains(at);
    // Leaving an active field shows it as text again.
    if (m_userFieldActive && !inUser) {
        // The typed text has to reach the members before the flag goes down, since the repaint
        // draws it from them.
        ReadControls();
        m_userFieldActive = 0;
        update();
    }
    if (m_passwordFieldActive && !inPassword) {
        ReadControls();
        m_passwordFieldActive = 0;
        update();
    }
    // A left field was dealt with above, so one click can leave one field and enter the other. A
    // click inside the field already active falls through all three branches.
    if (inUser && !m_userFieldActive) {
        m_userCombo->show();
        SetUserFieldActive(true);
    } else if (inPassword && !m_passwordFieldActive) {
        SetPasswordFieldActive(true);
    } else if (!inUser && !inPassword) {
        m_userCombo->setVisible(m_userFieldActive != 0);
        m_passwordEdit->setVisible(m_passwordFieldActive != 0);
        if (const auto& move = SystemMoveRunner())
            move(window());
    }
}

void CClientLogin::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (UserFieldArea().contains(at) || PasswordFieldArea().contains(at))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    CCustChildDialog::mouseMoveEvent(event);
}

intptr_t CClientLogin::onMessage(platform::Message& message) {
    if (message.msg == platform::WM_COMMAND)
        OnCommand(int(message.wParam));
    return 0;
}

void CClientLogin::CopyAndSave() {
    // Replaces the whole stored copy, so changes made to the live settings for other reasons are
    // saved along with it.
    m_settings.Stored() = m_settings.Live();
    m_settings.Save();
}

int CClientLogin::ShowBox(const QString& text) {
    // Without a message function the answer is 0, which OnLogin counts as not confirmed.
    return m_showMessage ? m_showMessage(text) : 0;
}

void CClientLogin::ShowServerMenu() {
    auto* menu = new QMenu(this);
    // popup returns while the menu is still open, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The address in use carries a check, so the choice reads at a glance.
    QAction* internal = AddMenuCommand(menu, kPrivateUrlCommand, QStringLiteral("ZAV内网地址"));
    QAction* external = AddMenuCommand(menu, kPublicUrlCommand, QStringLiteral("ZAV外网地址"));
    internal->setCheckable(true);
    external->setCheckable(true);
    (m_useBackup ? external : internal)->setChecked(true);
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { OnCommand(MenuCommandId(action)); });
    CPngButton* button = Button(kServerButton);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void CClientLogin::OnCommand(int id) {
    switch (id) {
    case kLoginButton:
        OnLogin();
        break;
    case kServerButton:
        ShowServerMenu();
        break;
    case kPrivateUrlCommand:
    case kPublicUrlCommand: {
        m_useBackup = id == kPublicUrlCommand ? 1 : 0;
        if (CPngButton* b = Button(kServerButton))
            b->setText(serverLabel(m_useBackup));
        // The live flag and the address change together before the save; OnLogin picks by this
        // flag which address it overwrites.
        m_settings.Live().m_useBackup = m_useBackup;
        m_serverAddress = m_useBackup ? m_settings.Live().m_oaServerBackup : m_settings.Live().m_oaServer;
        CopyAndSave();
        update();
        break;
    }
    case kSavePasswordCheck:
    case kAutoLoginCheck: {
        int& flag = id == kSavePasswordCheck ? m_savePassword : m_autoLogin;
        flag = flag ? 0 : 1;
        if (CPngButton* b = Button(id))
            b->SetPngImages(checkPicture(flag), -1, -1, -1);
        (id == kSavePasswordCheck ? m_settings.Live().m_rememberPassword : m_settings.Live().m_autoLogin) = flag;
        CopyAndSave();
        update();
        break;
    }
    case kSetupButton: {
        const auto& run = SetupDialogRunner();
        // A replacement runner goes first, else the session host shows the dialog. A result other
        // than 1 leaves the form unchanged.
        if ((run ? run(this) : m_host.RunSetupDialogBeforeLogin(this)) != 1)
            break;
        const CSetupData& live = m_settings.Live();
        // With no user name in the settings, the name and password held in the members are kept.
        if (!live.m_userName.isEmpty()) {
            m_userName = live.m_userName;
            m_password = live.m_password;
        }
        m_savePassword = live.m_rememberPassword;
        m_serverAddress = live.m_useBackup ? live.m_oaServerBackup : live.m_oaServer;
        m_autoLogin = live.m_autoLogin;
        m_useBackup = live.m_useBackup;
        WriteControls();
        update();
        break;
    }
    default:
        break;
    }
}

void CClientLogin::OnLogin() {
    // 1.
    if (m_passwordFieldActive)
        m_password = m_passwordEdit->text();
    // A field that is not active was copied to its member when it was left, so the member is
    // current.
    if (m_userFieldActive)
        m_userName = m_userCombo->currentText();
    // 2, 3. Input problems leave everything as it was.
    if (m_userName.isEmpty()) {
        ShowBox(CQNUtility::GetLangString(QStringLiteral("LOGIN_MESSAGE"), QStringLiteral("请输入用户名！")));
        return;
    }
    QString address = m_serverAddress;
    // Seven characters are the bare scheme, which counts as no address.
    if ((address.contains(QStringLiteral("http://")) && address.size() <= 7) || address.isEmpty()) {
        ShowBox(CQNUtility::GetLangString(QStringLiteral("LOGIN_MESSAGE1"), QStringLiteral("请设置服务器地址！")));
        return;
    }
    CSetupData& live = m_settings.Live();
    // 4. The address with a scheme.
    if (!address.contains(QStringLiteral("//")) || address.startsWith(QStringLiteral("//")))
        address.prepend(QStringLiteral("http://"));
    (live.m_useBackup ? live.m_oaServerBackup : live.m_oaServer) = address;
    // The form keeps the completed address, so a second attempt does not add another scheme.
    m_serverAddress = address;
    // 5. The messaging host: the one set, else the address's host.
    QString messagingHost = live.GetIMServerHost();
    // An empty messaging host falls back to the server address, and hostOfAddress then cuts either
    // one down to the bare host.
    if (messagingHost.isEmpty())
        messagingHost = address;
    (live.m_useBackup ? live.m_imServerBackup : live.m_imServer) = hostOfAddress(messagingHost);
    // 6. Into the settings and the file.
    live.m_userName = m_userName;
    live.m_password = m_password;
    if (m_savePassword)
        CopyAndSave();
    live.m_autoLogin = m_autoLogin;
    if (m_autoLogin) {
        CopyAndSave();
    } else {
        // Only the blanks of the stored copy are filled, so an account already stored is not
        // replaced by the one typed now. If the password box is ticked, the whole copy was made
        // above.
        CSetupData& stored = m_settings.Stored();
        if (stored.m_userName.isEmpty())
            stored.m_userName = live.m_userName;
        if (stored.m_oaServer.isEmpty())
            stored.m_oaServer = live.m_oaServer;
        if (stored.m_imServer.isEmpty())
            stored.m_imServer = live.m_imServer;
        m_settings.Save();
    }
    // 7. A saved account whose remembered password was typed: its database opens before the
    // server answers. Nothing matches without a remembered password.
    CLoginUser account;
    account.m_userName = m_userName;
    // Stands for not found: if it is still there after FindByName, no saved account was matched
    // and the early opening is skipped.
    account.m_uid = -2;
    m_accounts.FindByName(account);
    if (account.m_uid != -2) {
        const QString remembered = account.m_password.isEmpty() ? m_remembered.value(m_userName) : account.m_password;
        // The emptiness test matters: without it, an account with nothing remembered would match
        // an empty typed password.
        if (!remembered.isEmpty() && remembered == m_password) {
            m_user.SetUid(account.m_uid);
            m_database.Open();
        }
    }
    // 8.
    if (!m_settingsSavedThisRun) {
        m_settingsSavedThisRun = true;
        m_settings.Save();
    }
    // 9. One sign-in per user and server on this computer.
    if (!m_signInLock.TryAcquire(live.GetOAServerUrl(), live.m_userName)) {
        // Reached when the lock for this server and user could not be taken. An answer of 1
        // returns to the form, any other asks the parent to end the program.
        const int ok = ShowBox(CQNUtility::GetLangString(
            QStringLiteral("MESSAGE_TEXT6"),
            QStringLiteral("该用户已在本机登录此服务器。\n选“确定”返回登录界面，选“取消”退出程序。")));
        if (ok == 1) {
            live.m_autoLogin = 0;
            // Step 7 may have opened the account's database, and after the return to the form
            // another user may sign in.
            m_database.ReopenOnNextUse();
        } else {
            platform::postMessage(parentWidget(), platform::WM_COMMAND, ID_APP_EXIT_COMMAND);
        }
        return;
    }
    // 10.
    platform::postMessage(parentWidget(), WM_START_LOGIN);
}
