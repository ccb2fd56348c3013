/*
 * Converts between QString and byte encodings, with UTF-16LE as the common form and iconv for the
 * rest. Decoding turns the source into UTF-16LE bytes and feeds those to the UTF-16LE branch of
 * the same function; encoding lays the text out as UTF-16LE and converts from there.
 * Converter::run stops at a bad sequence and hands back its position, so each caller puts in its
 * own replacement, skips ahead and calls it again until the input is used up.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace platform {
namespace {

const char* iconvName(Codepage cp) {
    switch (cp) {
    case Codepage::Utf16LE:
        return "UTF-16LE";
    case Codepage::Utf8:
        return "UTF-8";
    case Codepage::GB18030:
        return "GB18030";
    case Codepage::GBK:
        return "GBK";
    }
    return "UTF-8";
}

// Owns one iconv descriptor; copying is deleted because two owners would close it twice.
// iconv_open reports failure as -1 rather than null, so valid() has to be checked before run.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible; returns false at an invalid or incomplete sequence,
    // leaving in/inLeft at the offending byte.
    bool run(const char*& in, size_t& inLeft, std::vector<char>& out) {
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            char* inPtr = const_cast<char*>(in);
            size_t r = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            in = inPtr;
            out.insert(out.end(), buffer, outPtr);
            if (r == static_cast<size_t>(-1)) {
                // A full buffer is no failure: in and inLeft already stand past what was
                // converted, so the next round goes on with an empty buffer.
                if (errno == E2BIG)
                    continue;
                // Puts the descriptor back in its initial state, so that the caller's next run
                // starts afresh after the skipped bytes.
                iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        return true;
    }

private:
    iconv_t m_cd;
};

} // namespace

QString decodeText(const char* bytes, qsizetype length, Codepage source) {
    if (length <= 0)
        return QString();
    if (source == Codepage::Utf16LE) {
        QString text;
        text.reserve(length / 2 + 1);
        // Bytes 2D 4E give 0x2D | 0x4E << 8 = U+4E2D. The casts to uint8_t keep a byte above 7F
        // from sign-extending over the other half.
        for (qsizetype i = 0; i + 1 < length; i += 2)
            text.append(QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                     (static_cast<uint8_t>(bytes[i + 1]) << 8))));
        if (length % 2)
            text.append(QChar(0xFFFD));
        return text;
    }
    Converter conv("UTF-16LE", iconvName(source));
    if (!conv.valid())
        return QString();
    std::vector<char> out;
    out.reserve(static_cast<size_t>(length) * 2);
    const char* in = bytes;
    size_t left = static_cast<size_t>(length);
    while (!conv.run(in, left, out)) {
        // One bad byte at a time, so that a valid sequence right after it survives.
        out.push_back(static_cast<char>(0xFD));
        out.push_back(static_cast<char>(0xFF));
        ++in;
        --left;
    }
    return decodeText(out.data(), static_cast<qsizetype>(out.size()), Codepage::Utf16LE);
}

QString decodeText(const QByteArray& bytes, Codepage source) {
    return decodeText(bytes.constData(), bytes.size(), source);
}

QByteArray encodeText(const QString& text, Codepage target) {
    if (text.isEmpty())
        return QByteArray();
    QByteArray utf16;
    utf16.resize(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        utf16[2 * i] = static_cast<char>(u & 0xFF);
        utf16[2 * i + 1] = static_cast<char>(u >> 8);
    }
    if (target == Codepage::Utf16LE)
        return utf16;

    Converter conv(iconvName(target), "UTF-16LE");
    if (!conv.valid())
        return QByteArray();
    std::vector<char> out;
    out.reserve(static_cast<size_t>(utf16.size()));
    const char* in = utf16.constData();
    size_t left = static_cast<size_t>(utf16.size());
    while (!conv.run(in, left, out)) {
        // Skip the whole unrepresentable character: a surrogate pair is one character.
        size_t skip = 2;
        // For U+1F600 and target GBK, in stands at 3D D8 00 DE: D83D and DE00 form a pair, so four
        // bytes go and one '?' comes out. A lone surrogate loses just its own two bytes.
        if (left >= 4) {
            const auto hi = static_cast<char16_t>(static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8));
            const auto lo = static_cast<char16_t>(static_cast<uint8_t>(in[2]) | (static_cast<uint8_t>(in[3]) << 8));
            if (QChar::isHighSurrogate(hi) && QChar::isLowSurrogate(lo))
                skip = 4;
        }
        if (skip > left)
            skip = left;
        out.push_back('?');
        in += skip;
        left -= skip;
    }
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace platform
