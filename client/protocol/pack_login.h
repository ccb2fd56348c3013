#pragma once

#include "protocol/pack_base.h"

#include <QString>

// The packet layer's scrambler for the login fields: the same result as CQNUtility::XorScramble
// with the program's key word.
QString ScrambleText(const QString& text);

// Login request. It has a 4-byte type slot (type, two zero bytes) and no header value; the
// datagram ends with two zero bytes after the version that the server expects.
class CPackLogin : public CPackBase {
public:
    CPackLogin();

    void SetUserName(const QString& name) { m_userName = ScrambleText(name); }
    void SetPassword(const QString& password) { m_password = ScrambleText(password); }
    void SetVersion(double version) { m_version = version; }

    // The scrambled forms, as they travel.
    const QString& GetScrambledUserName() const { return m_userName; }
    const QString& GetScrambledPassword() const { return m_password; }
    double GetVersion() const { return m_version; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    QString m_userName;
    QString m_password;
    double m_version;
};

// Login result. Results 1 (accepted) and 5 (refused with a reason) carry the user id, a text and
// up to three optional values; the datagram always ends with four zero bytes.
class CPackLoginReply : public CPackBase {
public:
    CPackLoginReply();

    uint32_t GetResult() const { return m_result; }
    uint32_t GetUid() const { return m_uid; }
    const QString& GetUserName() const { return m_userName; }
    int32_t GetExtra1() const { return static_cast<int32_t>(m_extra1); }
    uint32_t GetExtra3() const { return m_extra3; }

    void SetResult(uint32_t v) { m_result = v; }
    void SetUid(uint32_t v) { m_uid = v; }
    void SetUserName(const QString& v) { m_userName = v; }
    void SetExtra1(uint32_t v) { m_extra1 = v; }
    void SetExtra2(uint32_t v) { m_extra2 = v; }
    void SetExtra3(uint32_t v) { m_extra3 = v; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    bool HasBody() const { return m_result == 1 || m_result == 5; }

    uint32_t m_result = 0;
    uint32_t m_uid = 0;
    QString m_userName;
    uint32_t m_extra1 = 0;
    uint32_t m_extra2 = 0; // sent by the server, meaning not known to the client
    uint32_t m_extra3 = 0;
};
