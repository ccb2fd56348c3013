#pragma once

// The inside of the video stack: its channels, its delivery thread and its recorder. The twelve
// faces of the stack's interface (stack_faces.cpp) are thin and act on this.
//
// Threads: the conference library calls from its worker and from the host's thread; every
// source (camera, synthetic camera, file player, device watch) lives on the stack's own
// delivery thread, which codes the pictures and calls the transports. Channel tables and
// settings are guarded by one lock, which is never held while a transport, a file-audio stream
// or a device watcher is called; ending a channel or changing its transport waits until a call
// into the old transport has returned, so the caller may free it afterwards.

#include "outside/tarnwick/picture_canvas.h"
#include "outside/tarnwick/tarnwick.h"
#include "outside/tarnwick/twrk_file.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {

inline constexpr int kDefaultJpegQuality = 75;
inline constexpr int kDefaultWidth = 320;
inline constexpr int kDefaultHeight = 240;
inline constexpr int kDefaultFrameRate = 15;
inline constexpr int kMaxFrameRate = 60;
// Width and height share a format code with the type: 12 bits each.
inline constexpr int kMaxDimension = 4095;

// The stack's format code of a JPEG picture.
int JpegFormatCode(int width, int height);
QByteArray EncodeJpeg(const QImage& picture, int quality);
// JPEG quality for a bit rate in kbit/s.
int QualityForBitRate(int kbps);

// Names of the cameras that can be opened, the synthetic one last when it is asked for.
QStringList VideoDeviceNames();
bool SyntheticCameraOffered();
QString FromWide(const char16_t* text, int maxLength = -1);
// Copies a name into a caller's buffer of size characters, cut to fit, zero-terminated.
bool CopyToBuffer(const QString& text, char16_t* buffer, int size);

enum class SourceKind { None, Synthetic, Camera, File };

struct FilePlayback {
    std::shared_ptr<const TwrkIndex> index;
    QString path;
    uint64_t generation = 0; // bumped with every open and close
    Z4_FileAuioOutputStream* audio = nullptr;
    bool playing = false;
    int64_t baseMs = 0; // position when playing last started or stopped
    QElapsedTimer clock;
    size_t next = 0; // first record not yet delivered

    int64_t Position() const;
    void SetPosition(int64_t ms);
    // The position to deliver up to; when the clock was held back, it restarts from there.
    int64_t Settle();

private:
    int64_t Limit() const;
};

struct CaptureChannel {
    explicit CaptureChannel(int channelId) : id(channelId) {}
    const int id;
    bool alive = true;

    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int frameRate = kDefaultFrameRate;
    bool optionFlag = false;
    bool running = false;
    bool coding = false;
    Z4_Transport* transport = nullptr;
    int quality = kDefaultJpegQuality;
    int codecA = 0;
    int codecB = 0;
    int inFlight = 0; // calls into the transport or the file-audio stream under way

    SourceKind source = SourceKind::None;
    QString device;
    QObject* sourceObject = nullptr; // delivery thread only
    FilePlayback file;

    bool previewMode = false;
    uint8_t previewDisplay = 0;
    intptr_t previewWindow = 0;
    std::shared_ptr<PictureCanvas> canvas = std::make_shared<PictureCanvas>();

    QString title;
    QString scroll;
    bool regionOn = false;
    std::array<int, 7> region{};
    int property = 0;
    int audioFirst = -1;
    int audioSecond = -1;
    intptr_t option = 0;
    uint8_t optionSwitch = 0;
    bool inVideoWall = false;

    QImage last;
    QByteArray snapshot;
};

struct RenderChannel {
    explicit RenderChannel(int channelId) : id(channelId) {}
    const int id;
    int formatCode = 0;
    uint8_t display = 0;
    intptr_t window = 0;
    std::shared_ptr<PictureCanvas> canvas = std::make_shared<PictureCanvas>();
    intptr_t option = 0;
    uint8_t optionSwitch = 0;
    bool inVideoWall = false;
    QImage last;
    QByteArray snapshot;
};

// Writes the pictures of the first channel added (the others are accepted and wait their turn)
// and the audio handed in, between Begin and End.
class Recorder {
public:
    enum ChannelKind { kCapture, kRender };

    void SetPath(const QString& path);
    bool Begin();
    void End();
    void AddChannel(ChannelKind kind, int channel);
    void RemoveChannel(ChannelKind kind, int channel);
    bool Wants(ChannelKind kind, int channel);
    void AddPicture(ChannelKind kind, int channel, const QByteArray& jpeg, int width, int height, int frameRate);
    bool AddAudio(const void* data, int length);

private:
    std::mutex m_lock;
    QString m_path;
    TwrkWriter m_writer;
    QElapsedTimer m_clock;
    std::vector<std::pair<ChannelKind, int>> m_channels;
};

class StackCore {
public:
    StackCore();
    ~StackCore();
    // False when the delivery thread did not end in time; the core must then be left alone.
    bool Shutdown();
    bool Usable() const;

    std::shared_ptr<CaptureChannel> Capture(int channel);
    std::shared_ptr<RenderChannel> Render(int channel);
    int CreateCapture();
    int CreateRender();
    bool DestroyCapture(int channel);
    bool DestroyRender(int channel);

    // Replaces the channel's transport; returns once the old one is no longer called.
    bool SetTransport(int channel, Z4_Transport* transport);
    // Replaces the channel's source (delivery thread work, queued in order).
    void OpenSource(const std::shared_ptr<CaptureChannel>& channel, SourceKind kind);
    void CloseSource(const std::shared_ptr<CaptureChannel>& channel);
    void SetDeviceWatcher(Z4_VideoDevChange* watcher);
    Z4_VideoDevChange* DeviceWatcher();

    // Delivery thread: one picture of a channel's source, at any size.
    void ProcessFrame(const std::shared_ptr<CaptureChannel>& channel, const QImage& frame, long number);
    // Delivery thread: file audio, outside the lock.
    void DeliverFileAudio(const std::shared_ptr<CaptureChannel>& channel, const std::vector<QByteArray>& blocks);
    // Waits (lock held by lock) until no call into the channel's callbacks is under way.
    void WaitQuiet(std::unique_lock<std::mutex>& lock, CaptureChannel& channel);

    bool OnDeliveryThread() const { return QThread::currentThread() == &m_thread; }
    void Post(std::function<void()> work);

    std::mutex& Lock() { return m_lock; }
    Recorder& GetRecorder() { return m_recorder; }

private:
    void Deliver(const std::shared_ptr<CaptureChannel>& channel, const QByteArray& jpeg, int formatCode, long number,
                 int frameRate);

    mutable std::mutex m_lock;
    std::condition_variable m_quiet;
    std::map<int, std::shared_ptr<CaptureChannel>> m_capture;
    std::map<int, std::shared_ptr<RenderChannel>> m_render;
    int m_nextChannel = 1;
    Z4_VideoDevChange* m_watcher = nullptr;
    QObject* m_deviceWatch = nullptr; // delivery thread only

    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    bool m_stopped = false;
    Recorder m_recorder;
};

} // namespace tarnwick
