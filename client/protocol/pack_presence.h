#pragma once

#include "protocol/pack_base.h"

#include <QString>

// A user id and a state (presence, logout, keep-alive, user flag, and a transfer id for the
// offline-too-large notice). The client only ever sends state 0.
class CPackState : public CPackBase {
public:
    CPackState();

    void SetUid(uint32_t uid) { m_uid = uid; }
    void SetState(uint32_t state) { m_state = state; }
    uint32_t GetUid() const { return m_uid; }
    uint32_t GetState() const { return m_state; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_uid = 0xFFFFFFFFu;
    uint32_t m_state = 0;
};

// A user id and a text: a personal signature, or an avatar name.
class CPackSign : public CPackBase {
public:
    CPackSign();

    void SetUid(uint32_t uid) { m_uid = uid; }
    void SetSign(const QString& sign) { m_sign = sign; }
    uint32_t GetUid() const { return m_uid; }
    const QString& GetSign() const { return m_sign; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_uid = 0xFFFFFFFFu;
    QString m_sign;
};

// A port and a dotted address: the server's redirect, or the rendezvous host's answer.
class CPackIpAndPort : public CPackBase {
public:
    CPackIpAndPort() = default;

    void SetPort(uint32_t port) { m_port = port; }
    void SetIp(const QString& ip) { m_ip = ip; }
    uint32_t GetPort() const { return m_port; }
    const QString& GetIp() const { return m_ip; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_port = 0;
    QString m_ip;
};
