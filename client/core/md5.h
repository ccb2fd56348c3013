#pragma once

// MD5 message digest (RFC 1321). The OA web server compares the digest of a cached file (org.zip,
// avatars) with its own copy to decide whether to send new content.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CMd5 {
public:
    CMd5();

    void Update(const void* data, size_t length);
    // Pads, appends the bit count and stores the digest; the working state is then cleared, so
    // a finished context must be Reset before it digests anything else.
    void Finish();
    void Reset();

    const std::array<uint8_t, 16>& Digest() const { return m_digest; }
    // 32 lower-case hexadecimal digits of the digest.
    std::string HexDigest() const;

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2]; // bits processed, low word first
    uint8_t m_buffer[64];
    std::array<uint8_t, 16> m_digest{};
};

// Digest of a whole file as lower-case hex, or nothing when it cannot be opened or read.
std::optional<std::string> Md5OfFile(const QString& path);
