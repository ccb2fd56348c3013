/*
 * Holds PCM samples in memory and turns them into, or reads them from, a RIFF WAVE file with a
 * fixed 44-byte header. CWave pairs a format with one CWaveBuffer, and the format's block align is
 * the buffer's sample size, so a format has to be built before samples are set. Save writes what
 * FileBytes lays out; Load hands the file to ReadFileBytes, which expects the same offsets.
 */
#include "media/wave.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstring>

namespace {

void AppendU16(QByteArray& out, uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void AppendU32(QByteArray& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((v >> shift) & 0xFF));
}

// Little-endian, and the caller has checked that at + 1 is inside the array. The uint8_t casts
// stop a byte of 0x80 or more from being sign-extended: bytes 40 1F give 0x1F40, 8000.
uint16_t U16At(const QByteArray& in, int at) {
    return uint16_t(uint8_t(in[at]) | (uint8_t(in[at + 1]) << 8));
}

uint32_t U32At(const QByteArray& in, int at) {
    return uint32_t(U16At(in, at)) | (uint32_t(U16At(in, at + 2)) << 16);
}

} // namespace

void CWaveBuffer::SetBuffer(std::unique_ptr<uint8_t[]> data, int samples, int sampleSize) {
    m_data = std::move(data);
    // Without a block the count is 0 whatever was passed, so GetByteLength never announces bytes
    // that do not exist.
    m_samples = m_data ? samples : 0;
    m_sampleSize = sampleSize;
}

void CWaveBuffer::New(int samples, int sampleSize) {
    // Multiplied in 64 bits, so that large counts do not overflow int; a negative count or size
    // ends as no block.
    const int64_t bytes = int64_t(std::max(samples, 0)) * std::max(sampleSize, 0);
    SetBuffer(bytes > 0 ? std::make_unique<uint8_t[]>(size_t(bytes)) : nullptr, samples, sampleSize);
}

void CWaveBuffer::CopyBuffer(const uint8_t* source, int samples, int sampleSize) {
    if (!m_data)
        New(samples, sampleSize);
    // An existing block keeps its size: 160 samples copied into a block of 100 are cut to 100.
    // With nothing to copy, the block keeps its old content, as the zeroing comes after this
    // check.
    const int64_t bytes = int64_t(std::min(samples, m_samples)) * sampleSize;
    if (bytes <= 0 || !source || !m_data)
        return;
    std::memset(m_data.get(), 0, size_t(GetByteLength()));
    std::memcpy(m_data.get(), source, size_t(std::min(bytes, GetByteLength())));
}

CWave::CWave(const CWave& other) : m_format(other.m_format) {
    m_buffer.New(other.m_buffer.GetNumSamples(), other.m_buffer.GetSampleSize());
    m_buffer.CopyBuffer(other.m_buffer.GetBuffer(), other.m_buffer.GetNumSamples(), other.m_buffer.GetSampleSize());
}

CWave& CWave::operator=(const CWave& other) {
    if (this == &other)
        return *this;
    // New comes before the copy because CopyBuffer does not enlarge an existing block. It also
    // frees the old samples, which is why self-assignment has to return earlier.
    m_format = other.m_format;
    m_buffer.New(other.m_buffer.GetNumSamples(), other.m_buffer.GetSampleSize());
    m_buffer.CopyBuffer(other.m_buffer.GetBuffer(), other.m_buffer.GetNumSamples(), other.m_buffer.GetSampleSize());
    return *this;
}

void CWave::BuildFormat(int channels, int samplesPerSec, int bits) {
    m_format = WaveFormat{};
    m_format.channels = uint16_t(channels);
    m_format.samplesPerSec = uint32_t(samplesPerSec);
    // One channel of 16 bits at 8000 Hz gives 16000 bytes a second and a block align of 2.
    m_format.avgBytesPerSec = uint32_t(samplesPerSec * channels * bits / 8);
    m_format.blockAlign = uint16_t(channels * bits / 8);
    m_format.bitsPerSample = uint16_t(bits);
    m_buffer.New(0, m_format.blockAlign);
}

void CWave::SetBuffer(std::unique_ptr<uint8_t[]> data, int samples) {
    m_buffer.SetBuffer(std::move(data), samples, m_format.blockAlign);
}

void CWave::SetBuffer(const uint8_t* data, int samples) {
    // New frees the old block first, so data must not point into this wave's own samples. A null
    // data leaves silence of the given length.
    m_buffer.New(samples, m_format.blockAlign);
    m_buffer.CopyBuffer(data, samples, m_format.blockAlign);
}

QByteArray CWave::FileBytes() const {
    const uint32_t length = uint32_t(GetBufferLength());
    QByteArray out;
    out.reserve(kHeaderBytes + int(length));
    out.append("RIFF", 4);
    // The RIFF length leaves out its own 8 leading bytes: 44 - 8 = 36. With 320 sample bytes it is
    // 356, in a file of 364.
    AppendU32(out, length + 36);
    out.append("WAVEfmt ", 8);
    AppendU32(out, 16);
    AppendU16(out, m_format.formatTag);
    AppendU16(out, m_format.channels);
    AppendU32(out, m_format.samplesPerSec);
    AppendU32(out, m_format.avgBytesPerSec);
    AppendU16(out, m_format.blockAlign);
    AppendU16(out, m_format.bitsPerSample);
    out.append("data", 4);
    AppendU32(out, length);
    if (length > 0)
        out.append(reinterpret_cast<const char*>(GetBuffer()), int(length));
    return out;
}

bool CWave::ReadFileBytes(const QByteArray& bytes) {
    if (bytes.size() < kHeaderBytes || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " ||
        bytes.mid(36, 4) != "data")
        return false;
    WaveFormat format;
    format.formatTag = U16At(bytes, 20);
    format.channels = U16At(bytes, 22);
    format.samplesPerSec = U32At(bytes, 24);
    format.avgBytesPerSec = U32At(bytes, 28);
    format.blockAlign = U16At(bytes, 32);
    format.bitsPerSample = U16At(bytes, 34);
    const uint32_t length = U32At(bytes, 40);
    // The header's length is taken only as far as the file holds it: a length past the end would
    // have us allocate what a stranger's header says.
    if (format.blockAlign == 0 || int64_t(length) > int64_t(bytes.size()) - kHeaderBytes)
        return false;
    // Whole samples only: 321 bytes at a block align of 2 give 160, and the odd byte is dropped.
    // Members are first changed below, after the checks, so a refused file leaves the sound as it
    // was.
    const int samples = int(length / format.blockAlign);
    m_format = format;
    m_buffer.New(samples, format.blockAlign);
    m_buffer.CopyBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()) + kHeaderBytes, samples, format.blockAlign);
    return true;
}

bool CWave::Save(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The open has already truncated the file, so a write that fails does not bring the earlier
    // content back.
    const QByteArray bytes = FileBytes();
    return file.write(bytes) == bytes.size();
}

bool CWave::Load(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ReadFileBytes(file.readAll());
}
