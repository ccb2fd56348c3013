/*
 * Checks sound storage at two levels: CWave as a whole file image, and the CWaveBuffer block that
 * holds samples. One hand-written 48-byte image is the reference. TwoSamples builds the same sound
 * through the API, so saving, loading, rejected input and copying are each judged by comparing
 * FileBytes with that image.
 */
#include "media/wave.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// 8000 Hz, mono, 16-bit, two samples 0x0102 and 0x0304, written out by hand from the file form.
const QByteArray kTwoSamples = QByteArray::fromHex("52494646"
                                                   "28000000"
                                                   "57415645666d7420"
                                                   "10000000"
                                                   "0100"
                                                   "0100"
                                                   "401f0000"
                                                   "803e0000"
                                                   "0200"
                                                   "1000"
                                                   "64617461"
                                                   "04000000"
                                                   "02010403");

CWave TwoSamples() {
    CWave wave;
    wave.BuildFormat(1, 8000, 16);
    const uint8_t samples[] = {0x02, 0x01, 0x04, 0x03};
    // The count is in samples, not bytes: 2 samples of 16 bits take the 4 bytes above, low byte
    // first. BuildFormat comes first, giving the sample width.
    wave.SetBuffer(samples, 2);
    return wave;
}

TEST(Wave, TheFileFormIsTheFortyFourByteHeaderAndTheSamplesBothWays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("语音.wav"));
    ASSERT_TRUE(TwoSamples().Save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kTwoSamples);

    // Starts without a format, so the values below can only come from the file: 1 channel of 16
    // bits gives blockAlign 2, and 8000 * 2 gives 16000 bytes per second.
    CWave loaded;
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.GetFormat().samplesPerSec, 8000u);
    EXPECT_EQ(loaded.GetFormat().avgBytesPerSec, 16000u);
    EXPECT_EQ(loaded.GetFormat().blockAlign, 2);
    EXPECT_EQ(loaded.GetNumSamples(), 2);
    EXPECT_EQ(loaded.FileBytes(), kTwoSamples);

    // A recording stopped at once is the header alone.
    CWave empty;
    empty.BuildFormat(1, 8000, 16);
    EXPECT_EQ(empty.FileBytes().size(), CWave::kHeaderBytes);
    EXPECT_EQ(empty.FileBytes().mid(40, 4), QByteArray::fromHex("00000000"));
}

TEST(Wave, AnythingButTheFortyFourByteFormIsRefusedAndChangesNothing) {
    const auto with = [](int at, const QByteArray& bytes) {
        QByteArray file = kTwoSamples;
        // Overwrites as many bytes as it inserts, so the image stays 48 bytes long and later
        // header fields keep their offsets; each patched case differs only in the named field.
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"another chunk before the samples", with(36, "LIST")},
        {"not RIFF", with(0, "RIFX")},
        {"not a wave format", with(8, "AVI fmt ")},
        {"block align 0", with(32, QByteArray::fromHex("0000"))},
        {"more sample bytes announced than the file holds", with(40, QByteArray::fromHex("ffffff7f"))},
        {"cut inside the header", kTwoSamples.left(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A filled wave for each case, so a reader that stored part of the header before refusing
        // would show in the FileBytes comparison.
        CWave wave = TwoSamples();
        EXPECT_FALSE(wave.ReadFileBytes(c.bytes));
        EXPECT_EQ(wave.FileBytes(), kTwoSamples);
    }
    CWave wave;
    EXPECT_FALSE(wave.Load(QStringLiteral("/nonexistent/voice.wav")));
}

TEST(Wave, CopyBufferZeroesTheBlockAndCopiesTheWholeSamplesBothHold) {
    CWaveBuffer buffer;
    const uint8_t first[] = {1, 2, 3, 4, 5, 6};
    buffer.CopyBuffer(first, 3, 2); // no block yet: one of three samples is made
    ASSERT_EQ(buffer.GetNumSamples(), 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.GetBuffer()), 6), QByteArray("\1\2\3\4\5\6", 6));
    const uint8_t shorter[] = {9, 9};
    // One 2-byte sample goes into the 6-byte block: bytes 0 and 1 become 9, and the other four are
    // cleared rather than keeping 3 to 6.
    buffer.CopyBuffer(shorter, 1, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.GetBuffer()), 6), QByteArray("\x09\x09\0\0\0\0", 6));
    const uint8_t longer[] = {7, 7, 7, 7, 7, 7, 7, 7};
    // Four samples are offered but the block holds three, so only 6 of the 8 bytes fit.
    buffer.CopyBuffer(longer, 4, 2);
    EXPECT_EQ(buffer.GetNumSamples(), 3) << "the block keeps its size";
    buffer.CopyBuffer(longer, 0, 2);
    EXPECT_EQ(buffer.GetBuffer()[0], 7) << "nothing to copy leaves the block";

    // A copied sound owns its own samples.
    CWave original = TwoSamples();
    CWave copy(original);
    original.SetBuffer(longer, 4);
    EXPECT_EQ(copy.FileBytes(), kTwoSamples);
    // Self-assignment must keep the samples; releasing the old block before copying would lose
    // them.
    copy = copy;
    EXPECT_EQ(copy.FileBytes(), kTwoSamples);
}

} // namespace
