#pragma once

#include "protocol/pack_base.h"

#include <QByteArray>
#include <QString>

// Call signalling between two clients through the server: who calls whom, the call id, two
// ports and an address (the media endpoint where one is announced).
class CPackVideo : public CPackBase {
public:
    CPackVideo();

    void SetFromUid(uint32_t uid) { m_fromUid = uid; }
    uint32_t GetFromUid() const { return m_fromUid; }
    void SetToUid(uint32_t uid) { m_toUid = uid; }
    uint32_t GetToUid() const { return m_toUid; }
    void SetCallId(uint32_t id) { m_callId = id; }
    uint32_t GetCallId() const { return m_callId; }
    void SetPort1(uint32_t port) { m_port1 = port; }
    uint32_t GetPort1() const { return m_port1; }
    void SetPort2(uint32_t port) { m_port2 = port; }
    uint32_t GetPort2() const { return m_port2; }
    void SetAddress(const QString& address) { m_address = address; }
    const QString& GetAddress() const { return m_address; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_fromUid = 0;
    uint32_t m_toUid = 0;
    uint32_t m_callId = 0;
    uint32_t m_port1 = 0;
    uint32_t m_port2 = 0;
    QString m_address;
};

// One encoded audio frame of a call, tagged with the call record's three ids. The packet owns
// its frame bytes.
class CPackAudioData : public CPackBase {
public:
    CPackAudioData();

    void SetFromUid(uint32_t uid) { m_fromUid = uid; }
    uint32_t GetFromUid() const { return m_fromUid; }
    void SetToUid(uint32_t uid) { m_toUid = uid; }
    uint32_t GetToUid() const { return m_toUid; }
    void SetCallId(uint32_t id) { m_callId = id; }
    uint32_t GetCallId() const { return m_callId; }
    void SetFrame(const QByteArray& frame) { m_frame = frame; }
    const QByteArray& GetFrame() const { return m_frame; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_fromUid = 0;
    uint32_t m_toUid = 0;
    uint32_t m_callId = 0;
    QByteArray m_frame;
};

// One video frame. The client only receives it: the fourth and fifth numbers and the flag go to
// the video sink with the frame; the two numbers after the flag are not used.
class CPackVideoData : public CPackBase {
public:
    CPackVideoData();

    void SetNumber(int index, uint32_t value) { m_numbers[index] = value; } // index 0..4
    uint32_t GetNumber(int index) const { return m_numbers[index]; }
    void SetFlag(uint8_t flag) { m_flag = flag; }
    uint8_t GetFlag() const { return m_flag; }
    void SetUnused(uint32_t a, uint32_t b) {
        m_unusedA = a;
        m_unusedB = b;
    }
    uint32_t GetUnusedA() const { return m_unusedA; }
    uint32_t GetUnusedB() const { return m_unusedB; }
    void SetFrame(const QByteArray& frame) { m_frame = frame; }
    const QByteArray& GetFrame() const { return m_frame; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_numbers[5] = {0, 0, 0, 0, 0};
    uint8_t m_flag = 0;
    uint32_t m_unusedA = 0;
    uint32_t m_unusedB = 0;
    QByteArray m_frame;
};
