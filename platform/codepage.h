#pragma once

// Text conversion between the in-memory UTF-16 text and the byte encodings the client meets:
// UTF-16LE, UTF-8, GB18030 (chat text on the wire) and GBK (the Windows side's "ANSI" code page 936).
//
// Decoding never fails: each byte that cannot start or continue a valid sequence becomes U+FFFD.
// Encoding never fails: a character the target cannot represent becomes '?', as the Windows
// converters do with their default character. Lone surrogates count as unrepresentable.

#include <QByteArray>
#include <QString>

namespace platform {

enum class Codepage { Utf16LE, Utf8, GB18030, GBK };

QByteArray encodeText(const QString& text, Codepage target);
QString decodeText(const QByteArray& bytes, Codepage source);
QString decodeText(const char* bytes, qsizetype length, Codepage source);

// "ANSI" texts and files: GBK.
inline QByteArray toAnsi(const QString& text) { return encodeText(text, Codepage::GBK); }
inline QString fromAnsi(const QByteArray& bytes) { return decodeText(bytes, Codepage::GBK); }

} // namespace platform
