#pragma once

// Who is signed in and what the server handed out at sign-in. One instance, owned by the
// application object; written on the UI thread. Worker threads read the user id and the
// file-size limit, hence atomics for those two.

#include <QString>
#include <atomic>
#include <cstdint>

// What the record needs of the application: its two signed-in flags and the main window's
// reconnect command.
class ClientInfoHost {
public:
    virtual ~ClientInfoHost() = default;
    virtual bool IsImSignedIn() const = 0;
    virtual bool IsOaPageSignedIn() const = 0;
    virtual bool HasMainWindow() const = 0;
    // Command 11900 to the main window: sign in to the messaging server again.
    virtual void SendReconnectCommand() = 0;
};

class CClientInfo {
public:
    explicit CClientInfo(ClientInfoHost* host = nullptr) : m_host(host) {}
    void SetHost(ClientInfoHost* host) { m_host = host; }

    void SetLogoPath(const QString& path) { m_logoPath = path; }
    QString GetLogoPath() const { return m_logoPath; }
    void SetTitle(const QString& title) { m_title = title; }
    QString GetTitle() const { return m_title; }

    // A different name while signed in means another account took over: the messaging session
    // is started again. While only the OA page is signed in, the stored name stays.
    void SetUserName(const QString& name);
    QString GetUserName() const { return m_userName; }

    void SetServerText(const QString& text) { m_serverText = text; }
    QString GetServerText() const { return m_serverText; }
    void SetUid(int32_t uid) { m_uid = uid; }
    int32_t GetUid() const { return m_uid; }
    void SetUserNameCopy(const QString& name) { m_userNameCopy = name; }
    QString GetUserNameCopy() const { return m_userNameCopy; }
    void SetUiFlag(int32_t flag) { m_uiFlag = flag; }
    int32_t GetUiFlag() const { return m_uiFlag; }
    void SetLoginOption(int32_t limit) { m_loginOption = limit; }
    int32_t GetLoginOption() const { return m_loginOption; }
    void SetSessionReady(int32_t ready) { m_sessionReady = ready; }
    int32_t IsSessionReady() const { return m_sessionReady; }
    // KiB; file transfer compares sizes with this value times 1024.
    void SetLimit(int32_t kib) { m_limit = kib; }
    int32_t GetLimit() const { return m_limit; }
    void SetLoginOption2(int32_t flag) { m_loginOption2 = flag; }
    int32_t GetLoginOption2() const { return m_loginOption2; }

private:
    ClientInfoHost* m_host;
    QString m_logoPath = QStringLiteral("attachment/im/logo.bmp");
    QString m_title = QStringLiteral("ZAV PC客户端");
    QString m_userName;
    QString m_serverText;
    std::atomic<int32_t> m_uid{0};
    QString m_userNameCopy;
    int32_t m_uiFlag = 0;
    int32_t m_loginOption = 0;
    int32_t m_sessionReady = 0;
    std::atomic<int32_t> m_limit{1024};
    int32_t m_loginOption2 = 0;
};
