#pragma once

// Conversions between the in-memory UTF-16 text and the byte encodings met at the borders:
// UTF-8 (HTTP replies, JSON, the database), GB18030 (chat text bodies), GBK ("ANSI"). Plain
// functions without state, for any thread.
//
// Decoding never fails: each byte that cannot start or continue a sequence becomes U+FFFD.
// Encoding never fails: a character the target cannot represent becomes '?'. Encoders convert
// the text up to its first U+0000, as a zero-terminated wide string would be.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

// Each appends to text; none clears it first.
void AppendUtf8(QString& text, const char* zeroTerminated);
void AppendUtf8String(QString& text, const QByteArray& bytes);
void AppendGb18030(QString& text, const char* zeroTerminated);
void AppendAnsiString(QString& text, const QByteArray& bytes);

// Each converts the whole text and returns the byte count without the terminating zero. The
// buffer forms hand over a new zero-terminated array.
int ToUtf8String(const QString& text, QByteArray& out);
int ToUtf8Buffer(const QString& text, std::unique_ptr<char[]>& out);
int ToGb18030String(const QString& text, QByteArray& out);
int ToGb18030Buffer(const QString& text, std::unique_ptr<char[]>& out);

// false only when the first character is the digit 0 (an empty text gives true).
bool StringToBool(const QString& text);
// The leading decimal number (leading white space and one sign allowed); no digits give 0.
// Out-of-range values are clamped to the type's limits.
int32_t StringToInt(const QString& text);
int64_t StringToInt64(const QString& text);
// The leading floating-point number (decimal point, exponent); no number gives 0.
double StringToDouble(const QString& text);
// The value in radix 2..36 with lower-case letters; only radix 10 writes a minus sign, other
// radixes print the value's bits as unsigned. A radix outside 2..36 counts as 10.
QString IntToString(int32_t value, int radix = 10);
QString Int64ToString(int64_t value, int radix = 10);

// A name and a value.
class CStringPair {
public:
    void SetFirst(const QString& first) { m_first = first; }
    void SetSecond(const QString& second) { m_second = second; }
    QString GetFirst() const { return m_first; }
    QString GetSecond() const { return m_second; }

private:
    QString m_first;
    QString m_second;
};
