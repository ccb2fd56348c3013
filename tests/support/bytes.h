#pragma once

// Hand-written golden bytes for format tests: hexBytes("01 00 ff") and UTF-16LE spelled units.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace testsupport {

inline QByteArray hexBytes(const char* spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }

inline const uint8_t* u8data(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
inline uint32_t u32size(const QByteArray& b) { return static_cast<uint32_t>(b.size()); }

} // namespace testsupport
