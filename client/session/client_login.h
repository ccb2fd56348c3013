#pragma once

// The sign-in form shown inside the main window before a session exists: user name with the
// saved accounts, password, the choice of the internal or external server address, the
// remember-password and log-in-automatically checks, the settings button and the log-in button.
// On log-in it checks the input, writes the server address into the settings, makes sure the
// same user is not signed in twice on this computer for the same server, and asks the main
// window to start the sign-in.

#include "session/login_user.h"
#include "skin/cust_child_dialog.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class CClientInfo;
class CPngButton;
class CVerticalEdit;
class QComboBox;
class SessionHost;
class SettingsStore;
class SignInLock;
class UserDatabase;

// To the main window: switch to the progress panel and start the sign-in.
inline constexpr uint32_t WM_START_LOGIN = 20042;
// To the main window: abandon the sign-in and start again for a new one.
inline constexpr uint32_t WM_SWITCH_USER = 20043;
// Command that ends the program.
inline constexpr uintptr_t ID_APP_EXIT_COMMAND = 32798;

// The settings dialog as the login panel runs it (modal, marked as opened from the login
// panel): 1 when closed with OK, after it has put its values into the live settings and saved.
// Empty, the panel runs its host's; a test puts another in.
std::function<int(QWidget* parent)>& SetupDialogRunner();

// Starts moving the window that holds a panel, as dragging its caption would. The desktop's own
// move unless a test puts another in.
std::function<void(QWidget* window)>& SystemMoveRunner();

class CClientLogin : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 550;
    static constexpr int kFieldTop = 210;
    static constexpr QRgb kPanelColour = 0xFF37568F; // RGB(55,86,143)

    // A picture of the Logo folder beside the program (the organisation's own), used when it can
    // be read: a read-only install must still show it. False when it is missing or no picture.
    static bool LoadLogoPicture(const QString& name, QImage& image);
    static constexpr QRgb kHintColour = 0xFF999999; // RGB(153,153,153)
    // The PNG resources the panel's first paint decodes (the start decodes them ahead of it).
    static std::vector<int> FirstPaintPictures();

    // The settings are those the panel reads and saves; the host holds the database; the lock keeps
    // one sign-in per user and server on this computer. All outlive the panel.
    CClientLogin(SessionHost& host, CClientInfo& user, UserDatabase& database, SettingsStore& settings,
                 SignInLock& signInLock, QWidget* parent = nullptr);
    ~CClientLogin() override;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void OnDrawForeground(QPainter* painter) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message& message) override;

    void OnLogin();
    void OnCommand(int id);
    // Lets go of the decoded pictures while the panel is not shown; its next paint reads them again.
    void ReleasePictures();

    // The boxes the panel shows (LOGIN_MESSAGE, LOGIN_MESSAGE1, MESSAGE_TEXT6): 1 for OK.
    // Tests answer them.
    std::function<int(const QString& text)> m_showMessage;

    // The right edge of the centred field-area picture, from which the fields are placed.
    int ReferenceX() const;
    QRect UserFieldArea() const;
    QRect PasswordFieldArea() const;

    QComboBox* UserCombo() const { return m_userCombo; }
    CVerticalEdit* PasswordEdit() const { return m_passwordEdit; }
    CPngButton* Button(int id) const;

    QString m_userName;
    QString m_password;
    QString m_serverAddress;
    int m_savePassword = 0;
    int m_autoLogin = 0;
    int m_useBackup = 0;
    int m_userFieldActive = 0;
    int m_passwordFieldActive = 0;
    CLoginUserArray m_accounts;

    bool m_panelImagesLoaded = false;
    QImage m_background, m_logo, m_bottom, m_backdrop, m_fieldArea;
    // The field area's size from its header, for the layout before the first paint decodes it.
    QSize m_fieldAreaSize;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Reads the controls into the panel's fields.
    void ReadControls();
    void WriteControls();
    void SetUserFieldActive(bool active);
    void SetPasswordFieldActive(bool active);
    void OnTabKey();
    void ShowServerMenu();
    void CopyAndSave();
    int ShowBox(const QString& text);
    // The password the keyring keeps for a user, asked for once it is needed.
    void AskKeyring(const QString& user, bool forForm);
    void LoadPanelImages();

    SessionHost& m_host;
    CClientInfo& m_user;
    UserDatabase& m_database;
    SettingsStore& m_settings;
    SignInLock& m_signInLock;
    QComboBox* m_userCombo = nullptr;
    CVerticalEdit* m_passwordEdit = nullptr;
    QHash<int, CPngButton*> m_buttons;
    // Remembered passwords the keyring answered with, by user name.
    QHash<QString, QString> m_remembered;
    bool m_autoLoginWaitsForKeyring = false;
    bool m_settingsSavedThisRun = false;
    bool m_exchanging = false;
};
