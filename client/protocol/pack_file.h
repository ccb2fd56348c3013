#pragma once

#include "protocol/pack_message.h"

#include <QString>

// File-transfer signalling: the two-party part plus the transfer's number on each side.
class CPackFileMessage : public CPackMessage {
public:
    CPackFileMessage() = default;

    void SetSendId(uint32_t id) { m_sendId = id; }
    uint32_t GetSendId() const { return m_sendId; }
    void SetRecvId(uint32_t id) { m_recvId = id; }
    uint32_t GetRecvId() const { return m_recvId; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_sendId = 0xFFFFFFFFu;
    uint32_t m_recvId = 0xFFFFFFFFu; // -1 until the receiver has answered the offer
};

// A file offer or description. Times are Windows FILETIME values (100 ns since 1601).
class CPackFile : public CPackFileMessage {
public:
    CPackFile() = default;

    void SetFileSize(uint64_t size) { m_fileSize = size; }
    uint64_t GetFileSize() const { return m_fileSize; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFileName(const QString& name) { m_fileName = name; }
    const QString& GetFileName() const { return m_fileName; }
    void SetValue64A(uint64_t creationTime) { m_creationTime = creationTime; }
    uint64_t GetValue64A() const { return m_creationTime; }
    void SetValue64B(uint64_t writeTime) { m_writeTime = writeTime; }
    uint64_t GetValue64B() const { return m_writeTime; }
    // 0 an ordinary file; non-zero a folder whose entry list the transfer record holds.
    void SetKind(uint32_t kind) { m_kind = kind; }
    uint32_t GetKind() const { return m_kind; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint64_t m_fileSize = 0;
    uint32_t m_flags = 0;
    QString m_fileName;
    uint64_t m_creationTime = 0;
    uint64_t m_writeTime = 0;
    uint32_t m_kind = 0;
};

// One chunk of a file. The data sits in the packet's own buffer so that a sender reads the file
// straight into it; the chunk at offset 0 also describes the folder entry that starts there.
class CPackFileData final : public CPackFileMessage {
public:
    static constexpr uint32_t kBufferSize = 33792;
    static constexpr uint32_t kMaxChunk = 32752; // the most a sender puts in one chunk

    CPackFileData() = default;

    void SetOffset(uint64_t offset) { m_offset = offset; }
    uint64_t GetOffset() const { return m_offset; }
    // Refused (false, nothing changed) when the count does not fit the buffer.
    bool SetDataLength(uint32_t n);
    uint32_t GetDataLength() const { return m_dataLength; }
    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }
    // Copies n bytes into the buffer and sets the count; refused like SetDataLength.
    bool SetData(const uint8_t* data, uint32_t n);

    void SetEntryFlag(uint32_t isFolder) { m_entryFlag = isFolder; }
    uint32_t GetEntryFlag() const { return m_entryFlag; }
    // Relative folder of the entry, ending with a backslash.
    void SetEntryPath(const QString& path) { m_entryPath = path; }
    const QString& GetEntryPath() const { return m_entryPath; }
    void SetEntryName(const QString& name) { m_entryName = name; }
    const QString& GetEntryName() const { return m_entryName; }
    void SetEntryCreationTime(uint64_t t) { m_entryCreationTime = t; }
    uint64_t GetEntryCreationTime() const { return m_entryCreationTime; }
    void SetEntryWriteTime(uint64_t t) { m_entryWriteTime = t; }
    uint64_t GetEntryWriteTime() const { return m_entryWriteTime; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint64_t m_offset = 0;
    uint32_t m_dataLength = 0;
    uint32_t m_entryFlag = 0;
    QString m_entryPath;
    QString m_entryName;
    uint64_t m_entryCreationTime = 0;
    uint64_t m_entryWriteTime = 0;
    uint8_t m_data[kBufferSize];
};

// Where a worker thread (or a remote-assistance listener) can be reached, with an optional
// second address that the receiver probes as well.
class CPackFileMessageIpAndPort : public CPackFileMessage {
public:
    CPackFileMessageIpAndPort() = default;

    void SetPort(uint32_t port) { m_port = port; }
    uint32_t GetPort() const { return m_port; }
    void SetIpList(const QString& ip) { m_ip = ip; }
    const QString& GetIpList() const { return m_ip; }
    void SetPort2(uint32_t port) { m_port2 = port; }
    uint32_t GetPort2() const { return m_port2; }
    void SetText2(const QString& ip) { m_text2 = ip; }
    const QString& GetText2() const { return m_text2; }
    uint32_t GetText2Length() const { return static_cast<uint32_t>(m_text2.size()); }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    bool HasSecondAddress() const { return m_port2 != 0 && !m_text2.isEmpty(); }

    uint32_t m_port = 0;
    QString m_ip;
    uint32_t m_port2 = 0;
    QString m_text2;
};
