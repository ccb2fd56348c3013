#pragma once

// Small operations every component shares: video format codes and the mapping of their type
// between the host's numbering and the video stack's, the text of a media id, the all-bits mask
// test, the audio sample allocator, the conference time value and the trace log.

#include "platform/com.h"
#include "platform/dshow.h"

#include <QString>
#include <cstdint>
#include <ctime>

// width << 20 | height << 8; the caller adds the type. Height stays below 4096.
int MakeFormatCode(int width, int height);
// code + the type of the other numbering; a type outside the table is reported and the code comes
// back unchanged.
int HostTypeToStack(int hostType, int code);
int StackTypeToHost(int stackType, int code);
// Convert a whole format code (width and height kept, type mapped).
int HostCodeToStack(int hostCode);
int StackCodeToHost(int stackCode);
int SplitFormatCode(int code, int* type, int* width, int* height);
// True when every bit of bits is set in mask.
bool MaskHas(uint32_t maskLow, uint32_t maskHigh, uint32_t bitsLow, uint32_t bitsHigh);
inline bool MaskHas(uint64_t mask, uint64_t bits) {
    return MaskHas(uint32_t(mask), uint32_t(mask >> 32), uint32_t(bits), uint32_t(bits >> 32));
}
// "%08x-%08x", high word first, into a buffer of at least 18 characters.
void FormatMediaId(char16_t* buffer, uint32_t low, uint32_t high);
QString MediaIdText(uint64_t mediaId);
// Creates the allocator when the pointer is empty, sets the properties and commits.
platform::com::HRESULT CreateSampleAllocator(platform::com::ComPtr<platform::dshow::IMemAllocator>& allocator,
                                             long buffers, long size, long alignment, long prefix);

class CConfTime {
public:
    // The current time.
    CConfTime();
    explicit CConfTime(int64_t seconds);
    // "YYYYMMDDhhmmss"; an empty text leaves the time as the default constructor made it.
    explicit CConfTime(const QString& text);
    CConfTime(const CConfTime&) = default;
    CConfTime& operator=(const CConfTime&) = default;
    virtual ~CConfTime() = default;

    void SetSeconds(int64_t seconds);
    void Parse(const QString& text);
    int64_t Seconds() const { return m_seconds; }
    const std::tm& Fields() const { return m_fields; }
    // "%d%0.2d%0.2d%0.2d%0.2d%0.2d": year, month 1-12, day, hour, minute, second.
    const QString& Text() const { return m_text; }

    CConfTime operator+(int64_t seconds) const;
    CConfTime operator-(int64_t seconds) const;
    CConfTime operator+(const CConfTime& other) const;
    CConfTime operator-(const CConfTime& other) const;
    friend bool operator==(const CConfTime& a, const CConfTime& b) { return a.m_seconds == b.m_seconds; }
    friend auto operator<=>(const CConfTime& a, const CConfTime& b) { return a.m_seconds <=> b.m_seconds; }

private:
    std::tm m_fields{};
    int64_t m_seconds = 0;
    QString m_text;
};

// Appends "time\ttext\n\r" (UTF-16) to "dranvex.log" beside the program when a "debug.xml" in the
// current folder enabled logging; rotates above the size limit.
void WriteTraceLog(const QString& text);
// Replaces the log's folder (empty: the program's) and size limit (0: 10 MiB) and starts the log
// afresh, as on its first use, if it already exists; otherwise its first use takes them. For tests.
void SetTraceLogOptions(const QString& folder, qint64 limit);
