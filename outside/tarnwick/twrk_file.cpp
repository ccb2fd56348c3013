/*
 * Stores timed picture and audio payloads in one file and later builds an index of them. The
 * writer puts down a header on Open, appends records and rewrites the header on Close, because the
 * format and length gathered in m_header are known only by then. ReadTwrkIndex checks the header,
 * hops from one record header to the next without loading payloads, and returns their offsets
 * sorted by time. The encoders and the reader rely on the same byte offsets, so a layout change
 * has to touch both.
 */
#include "outside/tarnwick/twrk_file.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// The explicit template argument at each call fixes how many bytes are added, whatever type the
// field or variable has.
template <class T> void Put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <class T> T Get(const char* bytes) {
    return qFromLittleEndian<T>(bytes);
}

} // namespace

QByteArray EncodeTwrkHeader(const TwrkHeader& header) {
    // The length is given because kTwrkMagic has no terminating zero.
    QByteArray out(kTwrkMagic, 4);
    Put<uint32_t>(out, kTwrkVersion);
    Put<int32_t>(out, header.width);
    Put<int32_t>(out, header.height);
    Put<int32_t>(out, header.frameRate);
    Put<int64_t>(out, header.lengthMs);
    return out;
}

QByteArray EncodeTwrkRecord(TwrkKind kind, int64_t timeMs, const QByteArray& payload) {
    QByteArray out;
    out.reserve(kTwrkRecordHeaderSize + payload.size());
    Put<uint8_t>(out, static_cast<uint8_t>(kind));
    Put<int64_t>(out, timeMs);
    Put<int32_t>(out, int32_t(payload.size()));
    out.append(payload);
    return out;
}

std::optional<TwrkIndex> ReadTwrkIndex(const QString& path, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open: %1").arg(file.errorString()));
    const QByteArray head = file.read(kTwrkHeaderSize);
    // The size test comes first, so neither memcmp nor the fixed offsets below reach past a short
    // read.
    if (head.size() < kTwrkHeaderSize || std::memcmp(head.constData(), kTwrkMagic, 4) != 0)
        return fail(QStringLiteral("not a recording of this stack"));
    if (Get<uint32_t>(head.constData() + 4) != kTwrkVersion)
        return fail(QStringLiteral("recording version %1 is unknown").arg(Get<uint32_t>(head.constData() + 4)));
    TwrkIndex index;
    index.header.width = Get<int32_t>(head.constData() + 8);
    index.header.height = Get<int32_t>(head.constData() + 12);
    index.header.frameRate = Get<int32_t>(head.constData() + 16);
    index.header.lengthMs = Get<int64_t>(head.constData() + 20);
    if (index.header.width < 0 || index.header.height < 0 || index.header.frameRate < 0 || index.header.lengthMs < 0)
        return fail(QStringLiteral("recording header is damaged"));

    const qint64 size = file.size();
    qint64 at = kTwrkHeaderSize;
    while (size - at >= kTwrkRecordHeaderSize) {
        file.seek(at);
        const QByteArray rh = file.read(kTwrkRecordHeaderSize);
        if (rh.size() < kTwrkRecordHeaderSize)
            break;
        const uint8_t kind = Get<uint8_t>(rh.constData());
        const int64_t time = Get<int64_t>(rh.constData() + 1);
        const int32_t length = Get<int32_t>(rh.constData() + 9);
        const qint64 payload = at + kTwrkRecordHeaderSize;
        // A cut-off or damaged tail ends the file where the last whole record ends.
        if (length < 0 || length > size - payload || time < 0)
            break;
        // Other kinds are stepped over rather than refused, but their length must still be valid
        // because the next position depends on it.
        if (kind == uint8_t(TwrkKind::Picture) || kind == uint8_t(TwrkKind::Audio)) {
            index.records.push_back({TwrkKind(kind), time, payload, length});
            (kind == uint8_t(TwrkKind::Picture) ? index.hasVideo : index.hasAudio) = true;
            index.lengthMs = std::max(index.lengthMs, time);
        }
        // The first record starts at 28 and its payload at 41, so a length of 100 puts the next
        // record at 141.
        at = payload + length;
    }
    // Records may lie out of time order in the file; the stable sort keeps file order among those
    // with equal times.
    std::stable_sort(index.records.begin(), index.records.end(),
                     [](const TwrkRecord& a, const TwrkRecord& b) { return a.timeMs < b.timeMs; });
    // A header that was never completed still says 0, and then the latest record time counts: 0
    // and 4200 give 4200.
    index.lengthMs = std::max(index.lengthMs, index.header.lengthMs);
    return index;
}

bool TwrkWriter::Open(const QString& path, QString* error) {
    // Must come before the reset of m_header, since Close writes those values into the previous
    // recording.
    Close();
    m_header = {};
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    return m_file.write(EncodeTwrkHeader(m_header)) == kTwrkHeaderSize;
}

bool TwrkWriter::Write(TwrkKind kind, int64_t timeMs, const QByteArray& payload) {
    if (!m_file.isOpen())
        return false;
    const QByteArray record = EncodeTwrkRecord(kind, timeMs, payload);
    if (m_file.write(record) != record.size())
        return false;
    // Counts only records written in full, and a time of 900 after one of 1000 leaves the length
    // at 1000.
    m_header.lengthMs = std::max(m_header.lengthMs, timeMs);
    return true;
}

void TwrkWriter::SetFormat(int width, int height, int frameRate) {
    m_header.width = width;
    m_header.height = height;
    m_header.frameRate = frameRate;
}

void TwrkWriter::Close() {
    if (!m_file.isOpen())
        return;
    // The header has a fixed size, so rewriting it at position 0 ends exactly where the first
    // record begins.
    if (m_file.seek(0))
        m_file.write(EncodeTwrkHeader(m_header));
    m_file.close();
}

} // namespace tarnwick
