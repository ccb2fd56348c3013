#pragma once

// Uncompressed PCM sound in memory and in its RIFF WAVE file form: a block of samples and a sound
// made of a format and one such block. The voice messages are recorded into and played from these.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class CWaveBuffer {
public:
    CWaveBuffer() = default;
    virtual ~CWaveBuffer() = default;
    CWaveBuffer(const CWaveBuffer&) = delete;
    CWaveBuffer& operator=(const CWaveBuffer&) = delete;

    // Takes the block (samples × sample size bytes), freeing the old one.
    void SetBuffer(std::unique_ptr<uint8_t[]> data, int samples, int sampleSize);
    // A zeroed block of samples × sample size bytes.
    void New(int samples, int sampleSize);
    // Makes a block first when there is none; then zeroes it and copies as many whole samples as
    // both hold.
    void CopyBuffer(const uint8_t* source, int samples, int sampleSize);

    int GetSampleSize() const { return m_sampleSize; }
    uint8_t* GetBuffer() { return m_data.get(); }
    const uint8_t* GetBuffer() const { return m_data.get(); }
    int GetNumSamples() const { return m_samples; }
    int64_t GetByteLength() const { return int64_t(m_samples) * m_sampleSize; }

private:
    int m_sampleSize = 0;
    std::unique_ptr<uint8_t[]> m_data;
    int m_samples = 0;
};

struct WaveFormat {
    uint16_t formatTag = 1; // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

class CWave {
public:
    static constexpr int kHeaderBytes = 44;

    CWave() = default;
    virtual ~CWave() = default;
    CWave(const CWave& other);
    CWave& operator=(const CWave& other);

    // PCM with these; the samples become empty.
    void BuildFormat(int channels, int samplesPerSec, int bits);
    const WaveFormat& GetFormat() const { return m_format; }
    int GetNumSamples() const { return m_buffer.GetNumSamples(); }
    const uint8_t* GetBuffer() const { return m_buffer.GetBuffer(); }
    int64_t GetBufferLength() const { return m_buffer.GetByteLength(); }
    // With copy, the samples are copied; without it, the block is taken.
    void SetBuffer(std::unique_ptr<uint8_t[]> data, int samples);
    void SetBuffer(const uint8_t* data, int samples);

    // The 44-byte file form: false when the file cannot be written.
    bool Save(const QString& path) const;
    // False, the sound unchanged, for anything but the 44-byte form: another tag, another chunk
    // before the samples, a block align of 0, or fewer sample bytes than the header announces.
    bool Load(const QString& path);

    // The file form as bytes, and read back from bytes (the rules of Load).
    QByteArray FileBytes() const;
    bool ReadFileBytes(const QByteArray& bytes);

private:
    WaveFormat m_format;
    CWaveBuffer m_buffer;
};
