/*
 * Provides shared helpers: packing and converting video format codes, formatting media ids,
 * preparing a sample allocator, a calendar time value and a trace log. A format code holds the
 * width in its top 12 bits, the height in the next 12 and a type in the low byte, and the
 * conversions touch only that byte. The time value keeps seconds, local calendar fields and text
 * in step by rebuilding all three on each change. The trace log stamps its lines and names its
 * rotated files with that time value, and reads its options under a separate lock.
 */
#include "confext/utility.h"

#include "confext/cx_object.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <mutex>

// ---- Format codes ----------------------------------------------------------------------------------

namespace {

struct TypePair {
    int host;
    int stack;
};

// Host types 2, 5, 6 and 7 share the stack's JPEG type and come back as 1.
constexpr TypePair kHostToStack[] = {{1, 99}, {2, 99}, {5, 99},   {6, 99},  {7, 99},
                                     {3, 98}, {4, 96}, {49, 101}, {50, 102}};
// A table of its own, because several host types share stack type 99 and the way back needs a
// single answer for each stack type.
constexpr TypePair kStackToHost[] = {{1, 99}, {3, 98}, {4, 96}, {49, 101}, {50, 102}};

} // namespace

// Leaves the low byte zero for the type. 320x240 gives 335544320 + 61440 = 335605760. A height of
// 4096 or more would spill into the width bits.
int MakeFormatCode(int width, int height) {
    // In unsigned arithmetic: a width from 2048 up reaches the sign bit.
    return int((uint32_t(width) << 20) | (uint32_t(height) << 8));
}

namespace {

// The other numbering's type, or -1 (reported) for a type outside the table.
int mapType(int type, bool fromHost) {
    if (fromHost) {
        for (const TypePair& pair : kHostToStack) {
            if (pair.host == type)
                return pair.stack;
        }
    } else {
        for (const TypePair& pair : kStackToHost) {
            if (pair.stack == type)
                return pair.host;
        }
    }
    CONF_ASSERT(false, "FALSE", "utility");
    return -1;
}

// Adds rather than replaces, so the low byte of code has to be zero beforehand. 335605760 with
// type 99 becomes 335605859.
int addType(int code, int type) {
    return type < 0 ? code : int(uint32_t(code) + uint32_t(type));
}

// Clears the old type before adding the new one, so it suits complete codes: 335605859 from the
// stack becomes 335605761 for the host. An unmapped type leaves the whole code as it was.
int replaceType(int code, bool fromHost) {
    const int type = mapType(code & 0xff, fromHost);
    return type < 0 ? code : int((uint32_t(code) & ~0xffu) + uint32_t(type));
}

} // namespace

int HostTypeToStack(int hostType, int code) {
    return addType(code, mapType(hostType, true));
}

int StackTypeToHost(int stackType, int code) {
    return addType(code, mapType(stackType, false));
}

int HostCodeToStack(int hostCode) {
    return replaceType(hostCode, true);
}

int StackCodeToHost(int stackCode) {
    return replaceType(stackCode, false);
}

// Null outputs are skipped, so a caller can ask for one part only.
int SplitFormatCode(int code, int* type, int* width, int* height) {
    if (type)
        *type = code & 0xff;
    // Shifted as unsigned because a width of 2048 sets the sign bit; a signed shift would give
    // -2048.
    if (width)
        *width = int(uint32_t(code) >> 20);
    // The mask cuts off the width bits that the shift leaves above the height.
    if (height)
        *height = (code >> 8) & 0xfff;
    return 0;
}

// Both halves must match in full: mask 6 holds bits 2, but not bits 10, as bit 3 is missing. An
// empty set of bits is true for any mask.
bool MaskHas(uint32_t maskLow, uint32_t maskHigh, uint32_t bitsLow, uint32_t bitsHigh) {
    return (maskLow & bitsLow) == bitsLow && (maskHigh & bitsHigh) == bitsHigh;
}

// ---- Media ids -------------------------------------------------------------------------------------

void FormatMediaId(char16_t* buffer, uint32_t low, uint32_t high) {
    CONF_ASSERT(buffer, "buffer", "utility");
    if (!buffer)
        return;
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        // Takes four bits at a time from the top: the shift runs 28, 24, down to 0. Id 0x100000002
        // becomes "00000001-00000002".
        buffer[i] = kDigits[(high >> (28 - 4 * i)) & 0xf];
        buffer[9 + i] = kDigits[(low >> (28 - 4 * i)) & 0xf];
    }
    buffer[8] = u'-';
    buffer[17] = u'\0';
}

QString MediaIdText(uint64_t mediaId) {
    char16_t text[18];
    FormatMediaId(text, uint32_t(mediaId), uint32_t(mediaId >> 32));
    // The length 17 leaves out the terminator in text[17].
    return QString::fromUtf16(text, 17);
}

// ---- Sample allocator ------------------------------------------------------------------------------

platform::com::HRESULT CreateSampleAllocator(platform::com::ComPtr<platform::dshow::IMemAllocator>& allocator,
                                             long buffers, long size, long alignment, long prefix) {
    using namespace platform::dshow;
    // An allocator passed in is reused. One created here stays in the caller's pointer even when a
    // later step fails.
    if (!allocator) {
        const HRESULT hr = CreateMemoryAllocator(allocator.ReleaseAndGetAddressOf());
        if (platform::com::Failed(hr)) {
            CONF_ASSERT(false, "FALSE", "utility");
            return hr;
        }
    }
    ALLOCATOR_PROPERTIES request{buffers, size, alignment, prefix};
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (platform::com::Failed(hr)) {
        CONF_ASSERT(false, "FALSE", "utility");
        return hr;
    }
    // A commit that finds no memory is a failure too, not a start without buffers.
    hr = allocator->Commit();
    CONF_ASSERT(platform::com::Succeeded(hr), "FALSE", "utility");
    // Any success code is turned into 0, so callers can compare with 0.
    return platform::com::Succeeded(hr) ? 0 : hr;
}

// ---- CConfTime -------------------------------------------------------------------------------------

namespace {

// The value of text[pos .. pos + count) when all of those are digits; otherwise none.
bool readDigits(const QString& text, int pos, int count, int* value) {
    if (text.size() < pos + count)
        return false;
    int result = 0;
    for (int i = pos; i < pos + count; ++i) {
        const QChar c = text.at(i);
        // Compares with ASCII digits only, since the arithmetic below relies on their consecutive
        // codes. On failure *value is not written.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        result = result * 10 + (c.unicode() - u'0');
    }
    *value = result;
    return true;
}

// The field's digits when they are there and in range, else the default.
int readField(const QString& text, int pos, int count, int offset, int low, int high, int fallback) {
    int value = 0;
    if (!readDigits(text, pos, count, &value))
        return fallback;
    // The offset turns the text's numbering into that of std::tm. Month "12" becomes 11 and is
    // kept; "13" becomes 12 and "00" becomes -1, and both fall back.
    value -= offset;
    return value < low || value > high ? fallback : value;
}

// std::tm counts years from 1900 and months from 0: year 124, month 0, day 31 at 09:05:00 gives
// "20240131090500".
QString timeText(const std::tm& fields) {
    return QString::asprintf("%d%02d%02d%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                             fields.tm_hour, fields.tm_min, fields.tm_sec);
}

} // namespace

CConfTime::CConfTime() {
    SetSeconds(int64_t(std::time(nullptr)));
}

CConfTime::CConfTime(int64_t seconds) {
    SetSeconds(seconds);
}

CConfTime::CConfTime(const QString& text) : CConfTime() {
    Parse(text);
}

void CConfTime::SetSeconds(int64_t seconds) {
    const std::time_t value = std::time_t(seconds);
    std::tm fields{};
    // When the seconds have no calendar form, the fields are zeroed and the text reads
    // "19000100000000", while m_seconds still keeps the given number.
    if (!localtime_r(&value, &fields))
        fields = std::tm{};
    m_fields = fields;
    m_seconds = seconds;
    m_text = timeText(m_fields);
}

// Missing or bad fields take defaults one by one instead of rejecting the text: "202405" becomes 1
// May 2024, 00:00:00. Without four leading digits the year is 1900.
void CConfTime::Parse(const QString& text) {
    if (text.isEmpty())
        return;
    std::tm fields{};
    fields.tm_year = 0;
    int year = 0;
    if (readDigits(text, 0, 4, &year))
        fields.tm_year = year - 1900;
    fields.tm_mon = readField(text, 4, 2, 1, 0, 11, 0);
    fields.tm_mday = readField(text, 6, 2, 0, 1, 31, 1);
    fields.tm_hour = readField(text, 8, 2, 0, 0, 23, 0);
    fields.tm_min = readField(text, 10, 2, 0, 0, 59, 0);
    fields.tm_sec = readField(text, 12, 2, 0, 0, 59, 0);
    // Let the time zone rules decide whether summer time applies to that day; a fixed flag
    // would put every time of the other season an hour off.
    fields.tm_isdst = -1;
    // Reads the fields as local time and also normalises them in place, so they are stored only
    // afterwards. "20230231" passes the range check for days and comes out as 3 March 2023.
    const std::time_t seconds = std::mktime(&fields);
    m_fields = fields;
    m_seconds = int64_t(seconds);
    m_text = timeText(m_fields);
}

CConfTime CConfTime::operator+(int64_t seconds) const {
    return CConfTime(m_seconds + seconds);
}

CConfTime CConfTime::operator-(int64_t seconds) const {
    return CConfTime(m_seconds - seconds);
}

CConfTime CConfTime::operator+(const CConfTime& other) const {
    return CConfTime(m_seconds + other.m_seconds);
}

// The difference is meant to be read through Seconds(): 100 - 40 gives 60. Fields() and Text()
// show that 60 as a moment one minute after the epoch.
CConfTime CConfTime::operator-(const CConfTime& other) const {
    return CConfTime(m_seconds - other.m_seconds);
}

// ---- Trace log -------------------------------------------------------------------------------------

namespace {

constexpr qint64 kTraceLogLimit = 0xa00000;

// Kept outside the log, so options can be set before the log exists without creating it.
struct TraceLogOptions {
    std::mutex mutex;
    QString folder;
    qint64 limit = 0;
};

TraceLogOptions& traceLogOptions() {
    static TraceLogOptions options;
    return options;
}

std::atomic<bool> g_traceLogStarted{false};

QString programFolder() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath needs an application object. Without one, the link to the running
    // executable supplies the folder.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// Writes the low byte first whatever the machine's byte order, so 'A' becomes 41 00 in hex. No
// byte order mark is added.
QByteArray utf16LittleEndian(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Writes stamped lines to one file at a time. m_mutex covers the file and its settings, and Start
// takes the options lock inside it, so code holding the options lock must not call in here.
class TraceLog {
public:
    TraceLog() {
        Start();
        g_traceLogStarted.store(true);
    }

    void Restart() {
        std::lock_guard lock(m_mutex);
        m_file.close();
        Start();
    }

    void Write(const QString& text) {
        std::lock_guard lock(m_mutex);
        if (!m_enabled)
            return;
        // Opens the file anew after a rotation, which leaves it closed, and tries again if an
        // earlier open failed.
        if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return;
        m_file.write(utf16LittleEndian(CConfTime().Text() + QLatin1Char('\t') + text + QStringLiteral("\n\r")));
        // Tested after the write, so a line is never split and a file may pass the limit by part
        // of its last line.
        if (m_file.pos() > m_limit)
            Rotate();
    }

private:
    // Under m_mutex, or from the constructor.
    void Start() {
        {
            TraceLogOptions& options = traceLogOptions();
            std::lock_guard lock(options.mutex);
            m_folder = options.folder.isEmpty() ? programFolder() : options.folder;
            m_limit = options.limit > 0 ? options.limit : kTraceLogLimit;
        }
        QFile marker(QStringLiteral("debug.xml"));
        // Only whether the marker can be opened counts; its content is not read. The relative name
        // is looked up in the folder current at this moment.
        m_enabled = marker.open(QIODevice::ReadOnly);
        marker.close();
        m_file.setFileName(QDir(m_folder).filePath(QStringLiteral("dranvex.log")));
        // Opening empties an existing log, and happens even when the marker is absent and Write
        // will add nothing.
        m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }

    void Rotate() {
        m_file.close();
        const QDir folder(m_folder);
        const QString stamp = CConfTime().Text();
        QString target = folder.filePath(QStringLiteral("dranvex_%1.log").arg(stamp));
        // Two rotations within one second would otherwise fail to rename, and the next write
        // would empty the full log.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = folder.filePath(QStringLiteral("dranvex_%1_%2.log").arg(stamp).arg(n));
        // Needs the file closed first. The next Write then finds it closed and starts an empty one
        // under the usual name.
        QFile::rename(m_file.fileName(), target);
    }

    std::mutex m_mutex;
    bool m_enabled = false;
    qint64 m_limit = kTraceLogLimit;
    QString m_folder;
    QFile m_file;
};

// Made on first use; a function-local static, so two threads writing first at once still make
// exactly one log and one lock.
TraceLog& traceLog() {
    static TraceLog log;
    return log;
}

} // namespace

void WriteTraceLog(const QString& text) {
    traceLog().Write(text);
}

void SetTraceLogOptions(const QString& folder, qint64 limit) {
    {
        TraceLogOptions& options = traceLogOptions();
        std::lock_guard lock(options.mutex);
        options.folder = folder;
        options.limit = limit;
    }
    // Runs after the options lock is released: Restart reads the options under that same
    // non-recursive mutex and would block on itself. The flag avoids creating the log merely to
    // restart it.
    if (g_traceLogStarted.load())
        traceLog().Restart();
}
