#pragma once

// Little-endian fields inside the remote-desktop blocks and images. Callers check the bounds
// first: these only read and write where they are told.

#include <QByteArray>
#include <cstdint>

namespace far {

inline uint32_t loadU32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

inline uint16_t loadU16(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(u[0] | (u[1] << 8));
}

inline void storeU32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = char(v >> (8 * i));
}

inline void appendU32(QByteArray& out, uint32_t v) {
    char bytes[4];
    storeU32(bytes, v);
    out.append(bytes, 4);
}

inline void appendU16(QByteArray& out, uint16_t v) {
    const char bytes[2] = {char(v), char(v >> 8)};
    out.append(bytes, 2);
}

} // namespace far
