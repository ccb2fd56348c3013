#pragma once

// A line-oriented text file that reads UTF-16LE files starting with the byte-order mark FF FE
// and multibyte files in a chosen code page through one loop, delivering lines without their
// line ends.

#include "platform/codepage.h"

#include <QString>
#include <cstdio>

// Code page numbers as the Windows side gives them. -1 (and 0) mean the system's ANSI code
// page, which is GBK here.
namespace CodePages {
constexpr int kAnsi = -1;
constexpr int kSystemAnsi = 0;
constexpr int kGbk = 936;
constexpr int kGb18030 = 54936;
constexpr int kUtf8 = 65001;
} // namespace CodePages

// Clears the first bufferLength units of wide, then converts bytes up to their first zero from
// the code page into it, zero-terminated. Returns the number of UTF-16 units without the
// terminator; 0 when the bytes are null, the code page is unknown or the text and its terminator
// do not fit (the buffer then stays cleared). Bytes that form no character become U+FFFD.
int MultiByteToWide(const char* bytes, char16_t* wide, int bufferLength, int codePage);

class CStdioFileEx {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    // Longest chunk of a multibyte line delivered at once; a longer line arrives in chunks.
    static constexpr int kMaxMultibyteLine = 4095;

    CStdioFileEx() = default;
    ~CStdioFileEx();
    CStdioFileEx(const CStdioFileEx&) = delete;
    CStdioFileEx& operator=(const CStdioFileEx&) = delete;

    // The code page of multibyte files; GBK (the Windows side's "ANSI") unless set.
    void SetCodePage(platform::Codepage codePage) { m_codePage = codePage; }

    // 1 on success. Read-only text opens check for the byte-order mark and then read the file
    // as binary UTF-16LE; opens with the write or create flag never do.
    int Open(const QString& path, unsigned flags);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    bool IsUnicode() const { return m_isUnicode; }
    unsigned GetOpenFlags() const { return m_openFlags; }

    // The next line without CR LF or a final CR or LF; false at the end of the file.
    bool ReadString(QString& line);
    // Appends the text in the file's encoding (UTF-16LE for a Unicode file, else the code page).
    bool WriteString(const QString& text);

    static bool IsFileUnicode(const QString& path);

private:
    void ProcessFlags(const QString& path, unsigned& flags);
    bool readUnicodeLine(QString& line);
    bool readMultibyteLine(QString& line);

    std::FILE* m_file = nullptr;
    bool m_isUnicode = false;
    unsigned m_openFlags = 0;
    platform::Codepage m_codePage = platform::Codepage::GBK;
};
