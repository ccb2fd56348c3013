#pragma once

// The stack's own recording format, written by the recorder and read by the file player:
//
//   header  "TWRK" | u32 version (1) | i32 width | i32 height | i32 frame rate | i64 length ms
//   record  u8 kind | i64 time ms | i32 length | length bytes
//
// little-endian throughout. A picture record holds one JPEG; an audio record 16-bit mono PCM at
// 8000 Hz. The recorder fills the header's format and length when it ends; a file cut short by
// a crash still plays up to its last whole record.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

inline constexpr char kTwrkMagic[4] = {'T', 'W', 'R', 'K'};
inline constexpr uint32_t kTwrkVersion = 1;
inline constexpr int kTwrkHeaderSize = 4 + 4 + 4 + 4 + 4 + 8;
inline constexpr int kTwrkRecordHeaderSize = 1 + 8 + 4;
inline constexpr int kTwrkAudioRate = 8000;

enum class TwrkKind : uint8_t { Picture = 1, Audio = 2 };

struct TwrkHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;
    int64_t lengthMs = 0;
};

QByteArray EncodeTwrkHeader(const TwrkHeader& header);
QByteArray EncodeTwrkRecord(TwrkKind kind, int64_t timeMs, const QByteArray& payload);

struct TwrkRecord {
    TwrkKind kind;
    int64_t timeMs;
    qint64 offset; // of the payload in the file
    int32_t length;
};

// The index of a recorded file: what it holds and where each record's bytes lie.
struct TwrkIndex {
    TwrkHeader header;
    std::vector<TwrkRecord> records; // in time order
    bool hasVideo = false;
    bool hasAudio = false;
    int64_t lengthMs = 0;
};

// Reads the header and every whole record; none when the file is not one of ours.
std::optional<TwrkIndex> ReadTwrkIndex(const QString& path, QString* error);

// Writes a recording: the header first with what is known, records as they come, then the
// format and length into the header at the end.
class TwrkWriter {
public:
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return m_file.isOpen(); }
    bool Write(TwrkKind kind, int64_t timeMs, const QByteArray& payload);
    // The picture format, from the first picture written.
    void SetFormat(int width, int height, int frameRate);
    bool HasFormat() const { return m_header.width > 0; }
    void Close();

private:
    QFile m_file;
    TwrkHeader m_header;
};

} // namespace tarnwick
