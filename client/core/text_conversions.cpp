/*
 * Converts text to and from UTF-8, GB18030 and ANSI bytes, and numbers to and from text. The
 * encoders share toString and toBuffer, which differ only in who holds the bytes. Parsing first
 * cuts the text to its ASCII start and leaves the rest to the C library; StringToInt narrows the
 * result of StringToInt64.
 */
#include "core/text_conversions.h"

#include "platform/codepage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace {

using platform::Codepage;

// Cutting here keeps the returned count equal to what strlen finds in the result; a zero inside
// the text would make the two differ.
QString upToZero(const QString& text) {
    const qsizetype zero = text.indexOf(QChar(0));
    return zero < 0 ? text : text.left(zero);
}

// The count is in bytes, not characters: U+4E2D gives 3 in UTF-8 and 2 in GB18030.
int toString(const QString& text, Codepage cp, QByteArray& out) {
    out = platform::encodeText(upToZero(text), cp);
    return static_cast<int>(out.size());
}

int toBuffer(const QString& text, Codepage cp, std::unique_ptr<char[]>& out) {
    const QByteArray bytes = platform::encodeText(upToZero(text), cp);
    // The extra byte holds the terminator, so an empty text still yields a one-byte array and not
    // null.
    out = std::make_unique<char[]>(static_cast<size_t>(bytes.size()) + 1);
    std::memcpy(out.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    out[static_cast<size_t>(bytes.size())] = '\0';
    return static_cast<int>(bytes.size());
}

// The leading part strtoll/strtod would read: ASCII only, so converting to Latin-1 is exact
// for it; anything else stops the number.
QByteArray numberPrefix(const QString& text) {
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const QChar c : text) {
        // Without this test the cast would keep only the low byte, and U+0131 would pass as the
        // digit 1 (0x31).
        if (c.unicode() > 0x7F || c.unicode() == 0)
            break;
        ascii.append(static_cast<char>(c.unicode()));
    }
    return ascii;
}

QString unsignedInRadix(uint64_t value, int radix) {
    // The loop below writes no digit for 0.
    if (value == 0)
        return QStringLiteral("0");
    QString digits;
    // Digits come out lowest first, hence prepend: 254 in radix 16 gives 14 "e", then 15 "f" in
    // front, "fe".
    while (value > 0) {
        const int d = static_cast<int>(value % static_cast<uint64_t>(radix));
        digits.prepend(QLatin1Char(d < 10 ? static_cast<char>('0' + d) : static_cast<char>('a' + d - 10)));
        value /= static_cast<uint64_t>(radix);
    }
    return digits;
}

} // namespace

void AppendUtf8(QString& text, const char* zeroTerminated) {
    if (zeroTerminated)
        text +=
            platform::decodeText(zeroTerminated, static_cast<qsizetype>(std::strlen(zeroTerminated)), Codepage::Utf8);
}

// The length comes from the array, so unlike the pointer form this one does not stop at a zero
// byte.
void AppendUtf8String(QString& text, const QByteArray& bytes) {
    text += platform::decodeText(bytes, Codepage::Utf8);
}

void AppendGb18030(QString& text, const char* zeroTerminated) {
    if (zeroTerminated)
        text += platform::decodeText(zeroTerminated, static_cast<qsizetype>(std::strlen(zeroTerminated)),
                                     Codepage::GB18030);
}

void AppendAnsiString(QString& text, const QByteArray& bytes) {
    text += platform::fromAnsi(bytes);
}

int ToUtf8String(const QString& text, QByteArray& out) {
    return toString(text, Codepage::Utf8, out);
}
int ToUtf8Buffer(const QString& text, std::unique_ptr<char[]>& out) {
    return toBuffer(text, Codepage::Utf8, out);
}
int ToGb18030String(const QString& text, QByteArray& out) {
    return toString(text, Codepage::GB18030, out);
}
int ToGb18030Buffer(const QString& text, std::unique_ptr<char[]>& out) {
    return toBuffer(text, Codepage::GB18030, out);
}

bool StringToBool(const QString& text) {
    // Only the first character counts: "0" and "01" are false, while "false" and " 0" are true.
    return text.isEmpty() || text.at(0) != QLatin1Char('0');
}

int64_t StringToInt64(const QString& text) {
    const QByteArray ascii = numberPrefix(text);
    errno = 0;
    // strtoll itself stops at the 64-bit limits and at the first character that does not fit: "
    // -42abc" gives -42.
    const long long v = std::strtoll(ascii.constData(), nullptr, 10);
    return static_cast<int64_t>(v);
}

int32_t StringToInt(const QString& text) {
    const int64_t v = StringToInt64(text);
    // Compared in 64 bits before the cast: 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number.
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double StringToDouble(const QString& text) {
    const QByteArray ascii = numberPrefix(text);
    // The texts come from files and the server, always with a decimal point; the process locale
    // (set from the user's environment when the application starts) may have a comma instead.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // "1.5" gives 1.5 and "1,5" gives 1 under any process locale. Nothing is clamped here: "1e999"
    // gives infinity.
    return strtod_l(ascii.constData(), nullptr, cLocale);
}

QString IntToString(int32_t value, int radix) {
    if (radix < 2 || radix > 36)
        radix = 10;
    if (radix == 10)
        return QString::number(value);
    // The cast to 32 bits must come before the widening to 64: -1 in radix 16 is "ffffffff", where
    // direct widening would print sixteen digits.
    return unsignedInRadix(static_cast<uint32_t>(value), radix);
}

QString Int64ToString(int64_t value, int radix) {
    if (radix < 2 || radix > 36)
        radix = 10;
    if (radix == 10)
        return QString::number(value);
    return unsignedInRadix(static_cast<uint64_t>(value), radix);
}
