#pragma once

// The modal settings dialog: six page buttons over six stacked pages, OK and Cancel. OK reads
// every page, normalises the server addresses, writes the live settings, applies autostart and the
// hot keys at once, copies the live settings into the stored copy and saves the file. Cancel takes
// nothing (page 4's quick-reply edits are already in the live settings and stay for the run).
// The dialog is made with what it changes: the settings, the main window's hot keys, what its
// pages open and what OK tells the program.

#include "settings/setup_pages.h"
#include "skin/cust_dialog.h"

#include <QChar>
#include <QImage>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class CDrawButton;
class CPngButton;
class CSetupPage;
class CSetupPage1;
class CSetupPage2;
class CSetupPage3;
class CSetupPage4;
class CSetupPage5;
class CSetupPage6;
class SettingsStore;

// The main window's global hot keys, as the settings dialog changes them (the desktop's grab
// behind them); tests give a recording one.
class SetupHotKeys {
public:
    virtual ~SetupHotKeys() = default;
    virtual void UnregisterHotKey(int id) = 0;
    // False when the desktop refused the key (another program holds it).
    virtual bool RegisterHotKey(int id, Qt::KeyboardModifiers modifiers, QChar key) = 0;
};

// What OK tells the program beyond the settings: the folder a received-files folder left empty
// becomes, the tray's icon set and tip, and a restart when the user accepts a new service mode.
struct SetupProgram {
    QString documentsFolder;
    std::function<void()> refreshTrayTip;
    std::function<void()> restartProgram;
};

// The show/hide and screen-capture hot keys' ids.
inline constexpr int kHotKeyShowHide = 32773;
inline constexpr int kHotKeyCapture = 13640;

// The OA address as stored: blanks removed, "http://" in front unless the text holds a "//"
// after its first character.
QString NormaliseOaAddress(const QString& typed);
// The messaging host as stored: the typed host, or the normalised OA address when none was typed,
// without blanks, scheme, port and trailing "/".
QString NormaliseImHost(const QString& typed, const QString& normalisedOa);

class CSetup : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kFirstPageButton = 13501;

    // hotKeys: null when there is no main window. The settings and hot keys outlive the dialog.
    CSetup(SettingsStore& settings, SetupHotKeys* hotKeys, SetupPageServices pages, SetupProgram program,
           QWidget* parent = nullptr);
    ~CSetup() override;

    bool OnInitDialog() override;
    void LayoutContent() override;
    void ResetButtonBackgrounds() override;
    void OnDrawForeground(QPainter* painter) override;
    void OnCommand(int id) override;
    void DoClose() override;

    // Page n (1..6) becomes the visible one and its button the selected one.
    void ShowPage(int n);
    void OnOK();
    void OnCancel();

    CSetupPage* Page(int n) const; // 1..6
    CSetupPage* CurrentPage() const { return m_current; }
    CDrawButton* PageButton(int n) const { return m_pageButtons[size_t(n - 1)]; }
    CPngButton* OkButton() const { return m_okButton; }
    CPngButton* CancelButton() const { return m_cancelButton; }
    SetupHotKeys* HotKeys() const { return m_hotKeys; }

    // Set by the login panel before the dialog runs.
    int m_beforeLogin = 0;
    // The template id of the page shown first (the message editor asks for 210, the quick replies).
    int m_initialPage = 117;

    // The boxes OK shows: the fields it could not take, and the restart question. 1 on OK.
    std::function<int(const QString& text)> m_showMessage;

private:
    // Before the pages, which are made with them.
    SettingsStore& m_settings;
    SetupHotKeys* m_hotKeys;
    SetupPageServices m_services;
    SetupProgram m_program;
    CSetupPage1* m_page1;
    CSetupPage2* m_page2;
    CSetupPage3* m_page3;
    CSetupPage4* m_page4;
    CSetupPage5* m_page5;
    CSetupPage6* m_page6;
    CSetupPage* m_current = nullptr;
    std::array<CDrawButton*, 6> m_pageButtons{};
    CPngButton* m_okButton = nullptr;
    CPngButton* m_cancelButton = nullptr;
    QImage m_image514, m_image492;
};
