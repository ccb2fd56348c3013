// The player and the recorder over fake device ports: which bytes reach the device, how buffers
// rotate, and that every play ends for its owner exactly once.

#include "media/wave_device.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace {

// Takes buffers and hands them back when the test says so.
struct FakeOutPort : WaveOutPort {
    // Handed over by the player in Open; each call tells it that one buffer has come back.
    std::function<void()> done;
    QByteArray written;
    std::deque<int> pending;
    int maxPending = 0;
    int writes = 0;
    // The default of -1 matches no write, since counting starts at 0.
    int failAtWrite = -1; // 0-based index of the write the device refuses
    bool Open(const CWaveDevice&, const WaveFormat&, std::function<void()> d) override {
        done = std::move(d);
        return true;
    }
    bool Write(const uint8_t* data, int bytes) override {
        // A refused write still counts in writes, but reaches neither written nor pending, so no
        // completion follows for it.
        if (writes++ == failAtWrite)
            return false;
        written.append(reinterpret_cast<const char*>(data), bytes);
        pending.push_back(bytes);
        maxPending = std::max(maxPending, int(pending.size()));
        return true;
    }
    // Hands back each queued buffer through done, as a device does when reset. A player that
    // refilled from these callbacks would keep the loop going until its sound ran out, and the
    // extra bytes would show in written.
    bool Reset() override {
        while (!pending.empty())
            Complete();
        return true;
    }
    bool Close() override { return true; }
    QString ErrorText() const override { return QStringLiteral("refused"); }
    void Complete() {
        // Popped before the callback, because done may call Write at once and pending must already
        // show the free place.
        pending.pop_front();
        done();
    }
    // Also completes buffers that the callbacks queue meanwhile, so a play runs to its end.
    void CompleteAll() {
        while (!pending.empty())
            Complete();
    }
};

struct DeviceOwner : platform::MessageObject {
    int done = 0;
    intptr_t onMessage(platform::Message& m) override {
        // A notice with other parameters is not counted, so the tests also pin both to zero.
        if (m.msg == WM_VOICE_PLAY_DONE && m.wParam == 0 && m.lParam == 0)
            ++done;
        return 0;
    }
};

// n samples of 8000 Hz mono 16-bit sound whose bytes count up.
CWave Counting(int samples) {
    CWave wave;
    wave.BuildFormat(1, 8000, 16);
    std::vector<uint8_t> bytes(size_t(samples) * 2);
    // The i / 256 term shifts the pattern by one in each 256-byte block: byte 0 is 0, byte 256 is
    // 1, byte 4096 is 16. Buffers swapped or sent twice therefore fail the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 256);
    wave.SetBuffer(bytes.data(), samples);
    return wave;
}

// Takes byte offsets, not samples, with the end left out.
QByteArray BytesOf(const CWave& wave, int from, int to) {
    return QByteArray(reinterpret_cast<const char*>(wave.GetBuffer()) + from, to - from);
}

struct Player {
    CWaveOut out;
    // Owned by out; this plain pointer only lets the test drive the fake and is valid as long as
    // out keeps that port.
    FakeOutPort* port;
    DeviceOwner owner;
    explicit Player(const CWave& wave) {
        auto fake = std::make_unique<FakeOutPort>();
        port = fake.get();
        out.SetPort(std::move(fake));
        out.SetWave(wave);
        out.SetOwner(&owner);
        EXPECT_TRUE(out.Open());
    }
    // Notices arrive through the event loop, so the count is stale until events are run. The
    // second pass picks up what the first one posted. The count is a running total, not the number
    // since the last call.
    int DoneNotices() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return owner.done;
    }
};

TEST(WaveOut, PlayHandsTheDeviceTheSamplesFromFirstToLastInBuffersOfAtMost4096Bytes) {
    const CWave wave = Counting(10000); // 20000 bytes: four whole buffers and a part
    const struct {
        const char* what;
        // In samples, the last one excluded; -1 means the start or the end of the sound. At two
        // bytes a sample, 1000 to 4000 becomes bytes 2000 to 8000.
        int first, last;
        int from, to; // bytes expected
    } cases[] = {
        {"the whole sound", -1, -1, 0, 20000},
        {"from a sample to the end", 100, -1, 200, 20000},
        {"from the start to a sample", -1, 5, 0, 10},
        {"a middle part", 1000, 4000, 2000, 8000},
        {"a last sample past the end is the end", 9000, 50000, 18000, 20000},
        {"one buffer", 0, 2048, 0, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Player p(wave);
        ASSERT_TRUE(p.out.Play(c.first, c.last));
        EXPECT_TRUE(p.out.IsPlaying());
        // Each completion may queue another buffer, so the loop ends only when the player has
        // nothing left to send.
        while (!p.port->pending.empty())
            p.port->Complete();
        EXPECT_EQ(p.port->written, BytesOf(wave, c.from, c.to));
        EXPECT_LE(p.port->maxPending, CWaveOut::kBuffers);
        EXPECT_FALSE(p.out.IsPlaying());
        EXPECT_EQ(p.DoneNotices(), 1);
    }
    // Three buffers go at once, the next only when one came back.
    Player p(wave);
    ASSERT_TRUE(p.out.Play());
    EXPECT_EQ(p.port->pending, (std::deque<int>{4096, 4096, 4096}));
    p.port->Complete();
    EXPECT_EQ(p.port->pending, (std::deque<int>{4096, 4096, 4096}));
    p.port->Complete();
    // The fifth buffer is the rest: 20000 - 4 × 4096 = 3616 bytes.
    EXPECT_EQ(p.port->pending, (std::deque<int>{4096, 4096, 3616}));
    EXPECT_EQ(p.DoneNotices(), 0) << "nothing is over while buffers play";
}

// The owner learns once per play that it is over, however it ends.
TEST(WaveOut, EveryPlayEndsForItsOwnerExactlyOnce) {
    {
        SCOPED_TRACE("played to the end; the last buffers come back one by one");
        Player p(Counting(10000));
        ASSERT_TRUE(p.out.Play());
        p.port->Complete();
        p.port->Complete();
        p.port->Complete();
        // Three of the five buffers are back and two still play, so the end must not be told yet,
        // although all the data has been handed over.
        EXPECT_EQ(p.DoneNotices(), 0);
        p.port->CompleteAll();
        EXPECT_EQ(p.DoneNotices(), 1);
        // Stopping or closing a player that is done adds nothing.
        EXPECT_TRUE(p.out.Stop());
        EXPECT_TRUE(p.out.Close());
        EXPECT_EQ(p.DoneNotices(), 1);
    }
    {
        SCOPED_TRACE("stopped in the middle");
        Player p(Counting(10000));
        ASSERT_TRUE(p.out.Play());
        p.port->Complete();
        EXPECT_TRUE(p.out.Stop());
        EXPECT_TRUE(p.port->pending.empty());
        EXPECT_FALSE(p.out.IsPlaying());
        EXPECT_EQ(p.DoneNotices(), 1);
        // Three buffers went out at Play and one after the completion, 16384 bytes in all. A
        // refill during the stop would bring the fifth and reach 20000.
        EXPECT_LT(p.port->written.size(), 20000) << "nothing is queued after the stop";
    }
    {
        SCOPED_TRACE("played again while playing: the first play ends, the second plays");
        Player p(Counting(10000));
        ASSERT_TRUE(p.out.Play());
        ASSERT_TRUE(p.out.Play(0, 100));
        // This notice belongs to the first play; the second one's single 200-byte buffer is still
        // pending.
        EXPECT_EQ(p.DoneNotices(), 1);
        p.port->CompleteAll();
        EXPECT_EQ(p.DoneNotices(), 2);
    }
    {
        SCOPED_TRACE("a sound of no samples queues nothing and succeeds");
        Player p(Counting(0));
        EXPECT_TRUE(p.out.Play());
        EXPECT_EQ(p.port->writes, 0);
        // No buffer will ever come back to end this play, so the notice has to come without a
        // completion.
        EXPECT_EQ(p.DoneNotices(), 1);
    }
    {
        SCOPED_TRACE("the device refuses the first buffer");
        Player p(Counting(10000));
        // Again nothing is queued that could come back, yet the owner must still hear the end.
        p.port->failAtWrite = 0;
        EXPECT_FALSE(p.out.Play());
        EXPECT_EQ(p.out.GetError(), QStringLiteral("refused"));
        EXPECT_EQ(p.DoneNotices(), 1);
    }
    {
        SCOPED_TRACE("the device refuses a later buffer: what it took still plays, then the play ends");
        const CWave wave = Counting(10000);
        Player p(wave);
        p.port->failAtWrite = 1;
        EXPECT_FALSE(p.out.Play());
        // Play reports failure, but the first buffer is still with the device, and the end waits
        // for it.
        EXPECT_EQ(p.DoneNotices(), 0);
        p.port->CompleteAll();
        // The fake refuses only that one write, so a player that carried on after the refusal
        // would show more than 4096 bytes here.
        EXPECT_EQ(p.port->written, BytesOf(wave, 0, 4096));
        EXPECT_EQ(p.DoneNotices(), 1);
    }
    {
        SCOPED_TRACE("a player that is not open");
        // Built by hand because Player opens its CWaveOut. Even a play that cannot start owes its
        // owner the notice.
        CWaveOut out;
        DeviceOwner owner;
        out.SetOwner(&owner);
        out.SetWave(Counting(100));
        EXPECT_FALSE(out.Play());
        QCoreApplication::processEvents();
        EXPECT_EQ(owner.done, 1);
    }
}

// Fills the buffers the recorder adds when the test says so.
struct FakeInPort : WaveInPort {
    std::function<void(const uint8_t*, int)> filled;
    // Sizes of the empty buffers waiting to be filled, oldest first.
    std::deque<int> buffers;
    bool Open(const CWaveDevice&, const WaveFormat&, std::function<void(const uint8_t*, int)> f) override {
        filled = std::move(f);
        return true;
    }
    bool AddBuffer(int bytes) override {
        buffers.push_back(bytes);
        return true;
    }
    bool Start() override { return true; }
    bool Reset() override {
        std::deque<int> back;
        // The queue is emptied before the callbacks run, so a buffer the recorder wrongly adds
        // while stopping stays visible in buffers and is not handed back in this loop.
        back.swap(buffers);
        // Only the oldest buffer can be part-filled; the others come back with 0 bytes.
        for (size_t i = 0; i < back.size(); ++i)
            filled(reinterpret_cast<const uint8_t*>(partial.constData()), i == 0 ? int(partial.size()) : 0);
        partial.clear();
        return true;
    }
    bool Close() override { return true; }
    QString ErrorText() const override { return {}; }
    // Fills the first buffer with bytes of one value.
    void Fill(char value) {
        // Needs a queued buffer: front() on an empty deque is undefined.
        const int bytes = buffers.front();
        buffers.pop_front();
        const QByteArray data(bytes, value);
        // data lives only for this call, so the recorder has to copy the bytes before returning.
        filled(reinterpret_cast<const uint8_t*>(data.constData()), bytes);
    }
    // What the oldest buffer holds at the next Reset, which then clears it. It should be no longer
    // than that buffer.
    QByteArray partial;
};

TEST(WaveIn, RecordsBuffersInOrderKeepsTwoQueuedAndAnAtOnceStopIsAHeaderOnlyFile) {
    CWaveIn in;
    auto fake = std::make_unique<FakeInPort>();
    FakeInPort* port = fake.get();
    in.SetPort(std::move(fake));
    WaveFormat format;
    format.channels = 1;
    format.samplesPerSec = 8000;
    format.bitsPerSample = 16;
    in.SetWaveFormat(format);
    ASSERT_TRUE(in.Open());

    // Stopped before any buffer filled: no samples, and the file is the 44-byte header.
    ASSERT_TRUE(in.Record(4096));
    EXPECT_EQ(port->buffers, (std::deque<int>{4096, 4096}));
    ASSERT_TRUE(in.Stop());
    // Both buffers came back with 0 bytes, which must add no samples.
    EXPECT_EQ(in.GetNumSamples(), 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Record.wav"));
    ASSERT_TRUE(in.GetWave().Save(path));
    EXPECT_EQ(QFileInfo(path).size(), CWave::kHeaderBytes);

    // Recording again drops the last recording; a part-filled buffer counts at the stop.
    ASSERT_TRUE(in.Record(8));
    port->Fill('a');
    EXPECT_EQ(port->buffers, (std::deque<int>{8, 8})) << "a filled buffer is replaced";
    port->Fill('b');
    port->partial = QByteArray("cc", 2);
    // Closes without a Stop first, so closing alone must collect the part-filled buffer.
    ASSERT_TRUE(in.Close());
    EXPECT_TRUE(port->buffers.empty()) << "nothing is queued once stopping";
    // 8 + 8 + 2 bytes are 18, or 9 samples of two bytes.
    EXPECT_EQ(in.GetNumSamples(), 9);
    const CWave wave = in.GetWave();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(wave.GetBuffer()), int(wave.GetBufferLength())),
              QByteArray("aaaaaaaabbbbbbbbcc"));
    // The test left this field unset; 1 channel of 16 bits makes 2 bytes.
    EXPECT_EQ(wave.GetFormat().blockAlign, 2);
}

} // namespace
