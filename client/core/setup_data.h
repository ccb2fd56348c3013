#pragma once

// Every user setting of the client, stored in "VantrelSetupFile.QN" as the archive form the
// Windows clients share: the fields one after another, no header, each field present only in
// files written by a version at least as new as the one that introduced it.
//
// The file's password field is always written empty: a remembered password lives in the desktop
// keyring under LoginPasswordKey(user name), the same entry the saved accounts use. The file is
// replaced atomically and readable by its owner only.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

// Keyring key of an account's password.
QString LoginPasswordKey(const QString& userName);

namespace platform {
class ArchiveReader;
class ArchiveWriter;
} // namespace platform

class CSetupData {
public:
    struct Rect {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Point {
        int32_t x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    static constexpr int kDefaultServerPort = 1189;
    static constexpr int kSendCtrlEnter = 32783;
    static constexpr int kSendEnter = 32784;

    CSetupData();

    // Loading: 1 when the whole record was read; 0 for a missing, unreadable or damaged file,
    // which keeps the fields read before the damage and the previous values of the rest.
    int Load(const QString& path);
    // Where the last Load found the file damaged: the byte offset at which reading stopped; -1
    // after a whole file or when there was no file to read.
    qsizetype GetDamageOffset() const { return m_own.damageOffset; }
    // Whether the last Load read a file older than 2011-08-30, whose client may have left pages
    // in the browser's cache that the current OA pages do not work with: the loader's caller
    // empties the cache (CQNUtility::ClearUrlCache).
    bool AsksForUrlCacheClear() const { return m_own.urlCacheStale; }
    // 1 when the file was written. Stamps the record with the client version first, and moves a
    // remembered password to the keyring (or drops it there when it is no longer remembered).
    int Save(const QString& path);
    // For a file that another program writes for the client (the demo servers write one into each
    // program folder): a received-files folder that is this process's default is written as the
    // mark that each loader reads as its own documents folder, not as this process's home.
    void LeaveDefaultFileFolderToLoader();

    // A quick reply as it is shown and sent: the phrases a settings file starts with are the
    // program's own texts, in the language of the program; a phrase the user wrote stays as written.
    static QString QuickReplyText(const QString& stored);

    // The file form, both ways. Reading returns false at the first damaged field.
    void Serialize(platform::ArchiveWriter& ar) const;
    bool Serialize(platform::ArchiveReader& ar);

    // The OA address in use (the backup one when chosen) without one trailing "/".
    QString GetOAServerUrl() const;
    // The messaging server host in use.
    QString GetIMServerHost() const;
    // Back to the configured server after a redirect: each login starts from here.
    void RestoreServerAddress();

    // Stored fields, in declaration order.
    double m_version;
    QString m_userName;
    QString m_password; // plain, in memory only
    QString m_oaServer;
    QString m_imServer;
    int m_autoLogin = 0;
    int m_autoStart = 1; // 0 autostart and ask at exit, 1 autostart, 2 no autostart
    int m_reservedMode = 0;
    int m_pageLog = 1;
    Rect m_mainRect;
    Point m_floatPos;
    int m_serverPort = kDefaultServerPort; // the saved server port
    int m_clientPortBase = 1166;
    int m_fontItalic = 0;
    int m_fontUnderline = 0;
    int m_fontBold = 0;
    QString m_fontName;
    int m_fontSize = 14;
    int m_fontColor = 0;  // 0x00BBGGRR
    QString m_fileFolder; // received files
    QStringList m_quickReplies;
    int m_sendKey = kSendCtrlEnter;
    int m_hotKeyCustom = 0;
    QString m_hotKeyChar;
    QList<uint32_t> m_idList; // obsolete: loads as zeros, always saved empty
    int m_serviceMode = 0;    // 0 after every load
    int m_theme = 1;
    int m_captureKeyCustom = 0;
    QString m_captureKeyChar;
    int m_showSidebar = 1;
    int m_autoLoginArmed = 1; // the second auto-login switch: the login panel signs in by itself only when set
    int m_chatWidth = 480;
    int m_chatHeight = 480;
    int m_groupWidth = 480;
    int m_groupHeight = 480;
    int m_showWeather = 1;
    int m_memoryAlert = 0;
    QString m_historyFolder; // the chat-record folder; empty: the data folder
    int m_maxPhysicalMB = 300;
    int m_maxVirtualMB = 500;
    QString m_oaServerBackup;
    QString m_imServerBackup;
    int m_useBackup = 0;
    int m_asyncUserList = 0; // the organisation paging switch: 0 pages on the session socket, else the switch thread
    int m_reservedFlag = 0;
    int m_closeAction = 0; // 0 hide to the tray, 1 exit
    int m_awayMinutes = 10;
    QString m_autoReplyText;
    int m_replyWhenAway = 0;
    int m_replyWhenBusy = 0;
    int m_muteSounds = 0; // the sound-off switch
    int m_autoReceiveFiles = 0;
    int m_hotKeyEnabled = 1;
    int m_captureKeyEnabled = 1;
    int m_themePicture = 1;
    int m_chatCacheMode = 1;  // the reuse-chat-windows switch
    int m_reminderAvatar = 0; // the show-sender-avatar-in-tray switch
    int m_trayIconSet = 0;
    int m_homePortal = 0;
    int m_newsNotices = 1;
    int m_rememberPassword = 0; // the save-password flag
    int m_reminderStyle = 0;    // the notification mode: 0 pop-ups, 1 floating window, 2 neither
    int m_trayClickClears = 1;

    // Run-time fields, never stored. The saved port and host are m_serverPort and GetIMServerHost();
    // a server redirect changes only these two.
    int m_curServerPort = kDefaultServerPort;
    QString m_curServerHost;
    // Whether the OA server exchanges its texts as UTF-8 (else GB18030), as its page's "IS_UN"
    // says: the texts of the HTTP requests to it and its replies follow it. 0 at start.
    int m_serverUtf8 = 0;

    // Called once the keyring handed back the remembered password that Load asked it for (the
    // keyring answers asynchronously), so the owner can pass it on to its other copy. Belongs to
    // this object: copying the record neither copies nor replaces it.
    void SetPasswordRestoredHandler(std::function<void()> handler) { m_own.passwordRestored = std::move(handler); }

    // Told once per process when the keyring refused to keep a password.
    static std::function<void(const QString& error)>& KeyringFailureNotice();

private:
    void SyncKeyring() const;
    void RestorePasswordFromKeyring();

    // What belongs to this object and not to the settings it holds. The token ties keyring answers
    // to this object: a copy gets its own, so an answer meant for one record never lands in
    // another, nor in one that is gone.
    struct Own {
        Own() = default;
        Own(const Own&) {}
        Own& operator=(const Own&) { return *this; }
        std::shared_ptr<char> token = std::make_shared<char>();
        std::function<void()> passwordRestored;
        qsizetype damageOffset = -1;
        bool urlCacheStale = false;
    };
    Own m_own;
};
