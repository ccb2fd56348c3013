/*
 * Reads text files line by line, as UTF-16LE or in a code page, and turns code-page bytes into
 * wide text. Open settles the encoding once, from the flags and the byte-order mark, and
 * ReadString then picks the matching reader by m_isUnicode. Every open is binary, so line ends
 * reach the readers untouched and are dealt with here.
 */
#include "core/stdio_file_ex.h"

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <optional>
#include <stdio.h>
#include <string>

namespace {

std::optional<platform::Codepage> codepageFromNumber(int codePage) {
    switch (codePage) {
    case CodePages::kAnsi:
    case CodePages::kSystemAnsi:
    case CodePages::kGbk:
        return platform::Codepage::GBK;
    case CodePages::kGb18030:
        return platform::Codepage::GB18030;
    case CodePages::kUtf8:
        return platform::Codepage::Utf8;
    default:
        return std::nullopt;
    }
}

} // namespace

int MultiByteToWide(const char* bytes, char16_t* wide, int bufferLength, int codePage) {
    if (!wide || bufferLength <= 0)
        return 0;
    // Clearing comes before the checks, so each later return of 0 leaves an empty string; it also
    // supplies the terminator, as the copy below writes none.
    std::memset(wide, 0, sizeof(char16_t) * static_cast<size_t>(bufferLength));
    const std::optional<platform::Codepage> source = codepageFromNumber(codePage);
    if (!bytes || !source)
        return 0;
    const QString text = platform::decodeText(bytes, static_cast<qsizetype>(std::strlen(bytes)), *source);
    // One unit stays reserved for the terminator: a buffer of 4 takes 3 units, and a text of 4
    // gives 0 rather than a cut text.
    if (text.size() >= bufferLength)
        return 0;
    std::memcpy(wide, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size()));
    return static_cast<int>(text.size());
}

CStdioFileEx::~CStdioFileEx() {
    Close();
}

bool CStdioFileEx::IsFileUnicode(const QString& path) {
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return false;
    unsigned char mark[2] = {0, 0};
    const size_t n = std::fread(mark, 1, 2, f);
    std::fclose(f);
    return n == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

void CStdioFileEx::ProcessFlags(const QString& path, unsigned& flags) {
    m_isUnicode = false;
    // modeRead is 0 and cannot be tested as a bit, so a read-only open is recognised by the
    // absence of the other three.
    if ((flags & typeText) && !(flags & (modeCreate | modeWrite | modeReadWrite))) {
        m_isUnicode = IsFileUnicode(path);
        if (m_isUnicode)
            flags = (flags & ~typeText) | typeBinary;
    }
    m_openFlags = flags;
}

int CStdioFileEx::Open(const QString& path, unsigned flags) {
    Close();
    ProcessFlags(path, flags);
    const char* mode = "rb";
    // modeCreate goes first because it empties an existing file. Without it, modeReadWrite needs
    // the file to exist, and modeWrite alone adds at the end.
    if (flags & modeCreate)
        mode = (flags & modeReadWrite) ? "w+b" : "wb";
    else if (flags & modeReadWrite)
        mode = "r+b";
    else if (flags & modeWrite)
        mode = "ab";
    m_file = std::fopen(QFile::encodeName(path).constData(), mode);
    return m_file ? 1 : 0;
}

void CStdioFileEx::Close() {
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool CStdioFileEx::readUnicodeLine(QString& line) {
    // Byte by byte without a lock per call (the stream is this object's alone): the language files
    // are read whole at start-up, and a locked read per unit was most of that time.
    std::u16string read;
    bool any = false;
    for (;;) {
        const int low = getc_unlocked(m_file);
        // The second byte is read only after a first one, and a lone byte at the end of the file
        // is dropped.
        const int high = low == EOF ? EOF : getc_unlocked(m_file);
        if (high == EOF)
            break;
        any = true;
        // Low byte first: 2D 4E gives U+4E2D.
        const char16_t c = static_cast<char16_t>(low | (high << 8));
        if (c == u'\n')
            break;
        read.push_back(c);
    }
    // An empty line also leaves read empty; any tells it from the end of the file.
    if (any)
        line = QString::fromStdU16String(read);
    return any;
}

bool CStdioFileEx::readMultibyteLine(QString& line) {
    QByteArray bytes;
    int c = 0;
    // The length is tested before the read, so the byte after a full chunk stays in the stream for
    // the next call.
    while (bytes.size() < kMaxMultibyteLine && (c = getc_unlocked(m_file)) != EOF) {
        bytes.append(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (bytes.isEmpty())
        return false;
    // What text mode does on the Windows side: CR LF arrives as LF.
    if (bytes.endsWith("\r\n"))
        bytes.remove(bytes.size() - 2, 1);
    const QString text = platform::decodeText(bytes, m_codePage);
    if (!text.isEmpty())
        line = text;
    return true;
}

bool CStdioFileEx::ReadString(QString& line) {
    if (!m_file)
        return false;
    // Position 0 means nothing was read yet: the mark is skipped once, or it would show up as
    // U+FEFF in the first line.
    if (m_isUnicode && std::ftell(m_file) == 0) {
        unsigned char mark[2];
        if (std::fread(mark, 1, 2, m_file) != 2)
            return false;
    }
    if (!(m_isUnicode ? readUnicodeLine(line) : readMultibyteLine(line)))
        return false;
    // A CR LF line arrives as "abc\r" from the Unicode reader and as "abc\n" from the multibyte
    // one, so usually one unit goes.
    if (line.size() >= 2 && line.endsWith(QLatin1String("\r\n")))
        line.chop(2);
    else if (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return true;
}

bool CStdioFileEx::WriteString(const QString& text) {
    if (!m_file)
        return false;
    const QByteArray bytes = platform::encodeText(text, m_isUnicode ? platform::Codepage::Utf16LE : m_codePage);
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file) ==
           static_cast<size_t>(bytes.size());
}
