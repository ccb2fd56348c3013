// The audio engine's sink: frames from the engine's own thread reach the media thread's queue
// and wake that thread.

#include "platform/messages.h"
#include "media/audio_sink.h"
#include "support/wait.h"

#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Stands in for the media thread: frames are recorded on the caller's thread, while messages to
// target are handled on a real Qt thread.
class RecordingMediaThread : public AudioPacketQueue {
public:
    RecordingMediaThread() {
        thread.start();
        target.moveToThread(&thread);
    }
    ~RecordingMediaThread() override {
        // The event loop must end and the thread be joined before the members go, since destroying
        // a running QThread aborts the program.
        thread.quit();
        thread.wait();
    }
    void QueueAudioPacket(const QByteArray& frame) override {
        std::lock_guard lock(mutex);
        frames << frame;
    }
    QObject* MessageTarget() override { return &target; }

    struct Target : platform::MessageObject {
        intptr_t onMessage(platform::Message& m) override {
            std::lock_guard lock(mutex);
            messages << m.msg;
            onThread = QThread::currentThread();
            return 0;
        }
        // Guards messages and onThread only; the outer mutex guards frames, and neither handler
        // takes both.
        std::mutex mutex;
        QList<uint32_t> messages;
        QThread* onThread = nullptr;
    } target;
    QThread thread;
    std::mutex mutex;
    QList<QByteArray> frames;
};

TEST(AudioSink, FramesFromAnotherThreadReachTheMediaThreadOnlyWithAnEngine) {
    RecordingMediaThread media;
    CAudioSink sink;
    sink.SetMediaThread(&media);
    int results[2] = {0, 0};
    int engine = 0;
    // Joining at once makes the result safe to read and ends the call before frames is checked.
    std::thread([&] { results[0] = sink.OnAudioData("ab", 2); }).join();
    EXPECT_EQ(results[0], 1);
    {
        // The scope frees the lock before the next frame; held longer, it would block
        // QueueAudioPacket and the join would never return.
        std::lock_guard lock(media.mutex);
        EXPECT_TRUE(media.frames.isEmpty()) << "no engine yet";
    }

    sink.SetEngine(&engine);
    // The length is passed because the middle byte is zero: as a C string, only one byte would
    // count.
    std::thread([&] { results[1] = sink.OnAudioData("\x01\x00\x02", 3); }).join();
    EXPECT_EQ(results[1], 1);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(media.target.mutex);
        return !media.target.messages.isEmpty();
    }));
    std::lock_guard lock(media.target.mutex);
    EXPECT_EQ(media.target.messages, QList<uint32_t>{WM_MEDIA_SEND_AUDIO});
    EXPECT_EQ(media.target.onThread, &media.thread);
    std::lock_guard frames(media.mutex);
    EXPECT_EQ(media.frames, QList<QByteArray>{QByteArray("\x01\x00\x02", 3)});
    EXPECT_EQ(sink.OnAudioNotify(5, 0), 1);
}

} // namespace
