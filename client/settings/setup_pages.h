#pragma once

// The six pages of the settings dialog: account and servers, ports and folders, start and close,
// quick and automatic replies, hot keys and send key, display and reminders. Each page reads its
// values from the settings records when it starts, labels its controls from the language file and
// moves the values between its controls and its members; the dialog's OK handler takes the
// members. Only page 4's quick-reply list is written by a page itself, into the live record. The
// dialog hands each page the settings and the services it was made with.

#include "skin/cust_child_dialog.h"
#include "skin/picture_grids.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class CPngButton;
class CSetupData;
class QAbstractButton;
class QLineEdit;
class QListWidget;
class SettingsStore;

// What the pages open: the quick-reply editor, the folder chooser and the confirmation box. The
// program's creators of the dialog pass Standard(); tests pass recording ones.
struct SetupPageServices {
    // On OK: true with the edited text.
    std::function<bool(QWidget* parent, QString& text)> editQuickReply;
    // On a chosen folder: true with it.
    std::function<bool(QWidget* parent, const QString& title, const QString& start, QString& folder)> browseFolder;
    // 1 when the user confirmed.
    std::function<int(QWidget* parent, const QString& text)> confirm;

    // The editor, chooser and message box of the program.
    static SetupPageServices Standard();
};

class CSetupPage : public CCustChildDialog {
    Q_OBJECT
public:
    enum class Kind {
        Static,
        Edit,
        Password,
        Number,
        ReadOnlyEdit,
        MultiLine,
        UpperEdit,
        Check,
        Radio,
        Button,
        List,
        Combo
    };
    struct Control {
        int id;
        Kind kind;
        QRect rect;
    };
    struct Label {
        int id;
        const char* key;
        const char* fallback; // the default when the language file lacks the key
    };

    // The settings and services belong to the dialog and outlive the page.
    CSetupPage(int templateId, SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // Moves the values: save true from the controls into the members. A number field that does
    // not hold a number in its range keeps its member and its label goes to badFields.
    virtual void DoDataExchange(bool save, QStringList* badFields = nullptr) = 0;
    void OnDrawForeground(QPainter* painter) override;

    QWidget* Item(int id) const;
    QLineEdit* Edit(int id) const;
    QAbstractButton* Button(int id) const;
    // The label a message names a field by: the text of its label control, without a trailing colon.
    QString FieldName(int labelId) const;

protected:
    virtual QList<Control> Controls() const = 0;
    virtual QList<Label> Labels() const = 0;
    // Section titles: drawn 25 pixels above the named control.
    virtual QList<Label> Titles() const { return {}; }
    virtual void LoadMembers() = 0;
    virtual void AfterControls() {}
    // A button of the page was pressed.
    virtual void OnPageCommand(int) {}

    // Helpers for the exchange.
    void Exchange(bool save, int id, QString& value);
    void ExchangeCheck(bool save, int id, int& value);
    // A radio group of consecutive ids: value is the index of the checked one.
    void ExchangeRadio(bool save, const QList<int>& ids, int& value);
    void ExchangeNumber(bool save, int id, int& value, int low, int high, int labelId, QStringList* badFields);

    // The record the page fields come from: the stored copy, or the live one where a page says so.
    CSetupData& Stored() const;
    CSetupData& Live() const;

    SettingsStore& m_settings;
    const SetupPageServices& m_services;
    QFont m_titleFont;
};

class CSetupPage1 : public CSetupPage {
    Q_OBJECT
public:
    CSetupPage1(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(117, settings, services, parent) {}
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;

    QString m_userName, m_password, m_oaServer, m_imServer, m_oaServerBackup, m_imServerBackup;
    int m_autoLogin = 0, m_useBackup = 0;

    // Whether the person changed the account on the page. The page shows the stored copy, whose
    // password is empty unless remembered: taking it unchanged would replace the running
    // session's password and every later re-login would be refused.
    bool AccountEdited() const { return m_userName != m_shownUserName || m_password != m_shownPassword; }

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    void LoadMembers() override;

private:
    QString m_shownUserName, m_shownPassword;
};

class CSetupPage2 : public CSetupPage {
    Q_OBJECT
public:
    CSetupPage2(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(118, settings, services, parent) {}
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;
    void OnBrowse(int id);
    void OnPageCommand(int id) override { OnBrowse(id); }

    int m_serverPort = 0, m_clientPortBase = 0;
    QString m_fileFolder, m_historyFolder;
    int m_asyncUserList = 0, m_muteSounds = 0, m_autoReceiveFiles = 0;

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    QList<Label> Titles() const override;
    void LoadMembers() override;
};

class CSetupPage3 : public CSetupPage {
    Q_OBJECT
public:
    CSetupPage3(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(119, settings, services, parent) {}
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;

    int m_autoStart = 0, m_closeAction = 0, m_serviceMode = 0, m_memoryAlert = 0;
    int m_maxPhysicalMB = 0, m_maxVirtualMB = 0;

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    QList<Label> Titles() const override;
    void LoadMembers() override;
    void AfterControls() override;
};

class CSetupPage4 : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int kAdd = 1039, kModify = 1040, kDelete = 1041, kUp = 1042, kDown = 1043, kList = 1044;

    CSetupPage4(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(210, settings, services, parent) {}
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;
    void OnCommand(int id);
    void OnPageCommand(int id) override { OnCommand(id); }
    // The list line of phrase i (from 0).
    static QString ListLine(int i, const QString& phrase);
    void FillList();
    void UpdateButtons();
    QListWidget* List() const;

    int m_awayMinutes = 0;
    QString m_autoReplyText;
    int m_replyWhenAway = 0, m_replyWhenBusy = 0;

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    QList<Label> Titles() const override;
    void LoadMembers() override;
    void AfterControls() override;
};

class CSetupPage5 : public CSetupPage {
    Q_OBJECT
public:
    CSetupPage5(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(213, settings, services, parent) {}
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;

    int m_hotKeyCustom = 0, m_sendKey = 0, m_captureKeyCustom = 0;
    QString m_hotKeyText, m_captureKeyText;
    int m_hotKeyEnabled = 0, m_captureKeyEnabled = 0;

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    QList<Label> Titles() const override;
    void LoadMembers() override;
    void AfterControls() override;

private:
    void OnRadio();
    void OnKeyEdited(int id, const QString& prefix);
    QString m_lastText[2];
};

class CSetupPage6 : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int kTrayButton = 13814;

    CSetupPage6(SettingsStore& settings, const SetupPageServices& services, QWidget* parent = nullptr)
        : CSetupPage(553, settings, services, parent) {}
    ~CSetupPage6() override;
    void DoDataExchange(bool save, QStringList* badFields = nullptr) override;
    intptr_t onMessage(platform::Message& message) override;
    void OnTrayButton();
    CPngButton* TrayButton() const { return m_trayButton; }
    CIconMenu* IconMenu() const { return m_iconMenu; }

    int m_reminderAvatar = 0, m_trayIconSet = 0, m_homePortal = 0, m_newsNotices = 0, m_reminderStyle = 0;
    int m_showWeather = 0, m_showSidebar = 0, m_chatCacheMode = 0, m_trayClickClears = 0;

protected:
    QList<Control> Controls() const override;
    QList<Label> Labels() const override;
    QList<Label> Titles() const override;
    void LoadMembers() override;
    void AfterControls() override;

private:
    CPngButton* m_trayButton = nullptr;
    QPointer<CIconMenu> m_iconMenu;
};
