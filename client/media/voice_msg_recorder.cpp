#include "media/voice_msg_recorder.h"

#include "platform/messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace {

const QString kNoDeviceText = QStringLiteral("没有找到音频设备！");
const QString kCannotOpenText = QStringLiteral("音频文件打开不了，文件可能损坏。");
const QString kCannotPlayText = QStringLiteral("音频文件播放不了，文件可能损坏。");

constexpr char kAmrTag[] = "#!AMR\n";
constexpr int kAmrTagBytes = 6;
constexpr int kFrameSamples = 160;
constexpr int kMaxFrameBytes = 32;

// Bytes of a frame of the mode in the header byte, the header included; 0 for modes 8-15.
int FrameBytes(uint8_t header) {
    static constexpr int kBytes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    const int mode = (header >> 3) & 0x0F;
    return mode < 8 ? kBytes[mode] : 0;
}

} // namespace

// --- converters ---------------------------------------------------------------------------------

int ConvertAmrFileToWav(const QString& amrPath, const QString& wavPath) {
    QFile amr(amrPath);
    if (!amr.open(QIODevice::ReadOnly) || amr.read(kAmrTagBytes) != QByteArray(kAmrTag, kAmrTagBytes))
        return 0;
    CWave wave;
    wave.BuildFormat(1, 8000, 16);
    // The header goes out first, so that a file that cannot be decoded is a sound of no samples.
    if (!wave.Save(wavPath))
        return 0;

    // The first frame's header byte is the reference: later frames are found by it, and only a
    // mode with a frame length can be decoded (the decoder takes no length).
    char first = 0;
    amr.getChar(&first);
    const uint8_t reference = uint8_t(first);
    const int frameBytes = FrameBytes(reference);
    if (frameBytes == 0)
        return 0;

    QByteArray samples;
    void* decoder = Decoder_Interface_init();
    if (!decoder)
        return 0;
    uint8_t frame[kMaxFrameBytes] = {};
    short pcm[kFrameSamples] = {};
    frame[0] = reference;
    // The first frame is decoded even when the file ends inside it (its missing bits are 0).
    amr.read(reinterpret_cast<char*>(frame) + 1, frameBytes - 1);
    int frames = 0;
    for (;;) {
        Decoder_Interface_Decode(decoder, frame, pcm, 0);
        ++frames;
        samples.append(reinterpret_cast<const char*>(pcm), int(sizeof pcm));
        std::memset(frame, 0, sizeof frame);
        std::memset(pcm, 0, sizeof pcm);
        char c = 0;
        bool found = false;
        while (amr.getChar(&c))
            if (uint8_t(c) == reference) {
                found = true;
                break;
            }
        // A frame cut off by the end of the file is not decoded.
        if (!found || amr.read(reinterpret_cast<char*>(frame) + 1, frameBytes - 1) != frameBytes - 1)
            break;
        frame[0] = reference;
    }
    Decoder_Interface_exit(decoder);
    wave.SetBuffer(reinterpret_cast<const uint8_t*>(samples.constData()), frames * kFrameSamples);
    return wave.Save(wavPath) ? frames : 0;
}

int ConvertWavFileToAmr(const QString& wavPath, const QString& amrPath, int channels, int bits) {
    QFile wav(wavPath);
    if (!wav.open(QIODevice::ReadOnly))
        return 0;
    QFile amr(amrPath);
    if (!amr.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    amr.write(kAmrTag, kAmrTagBytes);

    // Past the RIFF header, chunk by chunk to the samples; the format chunk is skipped by its
    // length like any other.
    wav.skip(12);
    bool data = false;
    for (QByteArray chunk = wav.read(8); chunk.size() == 8; chunk = wav.read(8)) {
        if (chunk.startsWith("data")) {
            data = true;
            break;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(chunk.constData()) + 4;
        const qint64 length = qint64(p[0]) | (qint64(p[1]) << 8) | (qint64(p[2]) << 16) | (qint64(p[3]) << 24);
        if (wav.skip(length) != length)
            break;
    }
    if (!data)
        return 0;

    void* encoder = Encoder_Interface_init(0);
    if (!encoder)
        return 0;
    const int sampleBytes = bits / 8;
    const int frameBytes = kFrameSamples * channels * sampleBytes;
    const bool known = (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
    int frames = 0;
    while (known) {
        const QByteArray in = wav.read(frameBytes);
        // A partial frame at the end is left out.
        if (in.size() < frameBytes)
            break;
        const auto* b = reinterpret_cast<const uint8_t*>(in.constData());
        // A fresh block per frame: the encoder rewrites the samples it is given.
        short speech[kFrameSamples];
        for (int i = 0; i < kFrameSamples; ++i) {
            const int at = i * channels * sampleBytes;
            if (bits == 16) {
                const auto left = int16_t(b[at] | (b[at + 1] << 8));
                if (channels == 1) {
                    speech[i] = left;
                } else {
                    const auto right = int16_t(b[at + 2] | (b[at + 3] << 8));
                    // The average, without the wrap of a 16-bit sum.
                    speech[i] = short((int(left) + int(right)) >> 1);
                }
            } else {
                speech[i] = short(b[at] << 7);
            }
        }
        unsigned char out[64];
        const int bytes = Encoder_Interface_Encode(encoder, MR122, speech, out, 0);
        if (bytes > 0)
            amr.write(reinterpret_cast<const char*>(out), bytes);
        ++frames;
    }
    Encoder_Interface_exit(encoder);
    return frames;
}

// --- the recorder and player --------------------------------------------------------------------

CVoiceMsgRecorder::CVoiceMsgRecorder(MessageBoxFn box) : m_box(std::move(box)) {}

CVoiceMsgRecorder::~CVoiceMsgRecorder() {
    // Nothing may reach the owner from a player that is going.
    m_player.SetOwner(nullptr);
}

CVoiceMsgRecorder::MessageBoxFn CVoiceMsgRecorder::PlainBoxOver(QWidget* owner) {
    return [owner = QPointer<QWidget>(owner)](const QString& text) {
        // Without an owner the box would open at the middle of the screen, apart from the window
        // whose button started the recording.
        QWidget* parent = owner ? owner->window() : QApplication::activeWindow();
        QMessageBox::information(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    };
}

void CVoiceMsgRecorder::Box(const QString& text) const {
    if (m_box)
        m_box(text);
    else
        PlainBoxOver(nullptr)(text);
}

void CVoiceMsgRecorder::TellPlayOver() {
    platform::postMessage(m_owner, WM_VOICE_PLAY_DONE, 0, 0);
}

int CVoiceMsgRecorder::StartRecording() {
    if (m_player.IsPlaying() && !m_player.Close()) {
        Box(m_player.GetError());
        return 0;
    }
    m_wave.BuildFormat(1, 8000, 16);
    if (!m_device.IsInputFormat(m_wave)) {
        Box(kNoDeviceText);
        return 0;
    }
    m_recorder.SetWaveFormat(m_wave.GetFormat());
    m_recorder.SetDevice(m_device);
    if (!m_recorder.Open() || !m_recorder.Record(4096)) {
        Box(m_recorder.GetError());
        return 0;
    }
    return 1;
}

void CVoiceMsgRecorder::StopRecording() {
    if (!m_recorder.Close()) {
        Box(m_recorder.GetError());
        return;
    }
    m_wave = m_recorder.GetWave();
    m_wave.Save(m_recordPath);
}

void CVoiceMsgRecorder::PlayWave() {
    if (m_playPath.isEmpty())
        return;
    // An idle player may still be open for another sound's format.
    if (m_player.IsOpen() && !m_player.Close()) {
        Box(m_player.GetError());
        TellPlayOver();
        return;
    }
    if (!m_wave.Load(m_playPath)) {
        Box(kCannotOpenText);
        TellPlayOver();
        return;
    }
    if (!m_device.IsOutputFormat(m_wave)) {
        Box(kNoDeviceText);
        TellPlayOver();
        return;
    }
    m_player.SetOwner(m_owner);
    m_player.SetWave(m_wave);
    m_player.SetDevice(m_device);
    if (!m_player.Open()) {
        Box(kCannotOpenText + m_player.GetError());
        TellPlayOver();
        return;
    }
    // A play that fails is over for the owner by the player's own notice.
    if (!m_player.Play(-1, -1))
        Box(kCannotPlayText + m_player.GetError());
}

void CVoiceMsgRecorder::StopPlaying() {
    if (!m_player.Close())
        Box(m_player.GetError());
}

void CVoiceMsgRecorder::ConvertAmrToWav(const QString& amrPath, const QString& wavPath) {
    ConvertAmrFileToWav(amrPath, wavPath);
}

void CVoiceMsgRecorder::ConvertWavToAmr(const QString& wavPath, const QString& amrPath) {
    ConvertWavFileToAmr(wavPath, amrPath, 1, 16);
}
