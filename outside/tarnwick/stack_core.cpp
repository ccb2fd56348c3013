/*
 * Runs capture channels: a source on the delivery thread produces frames, ProcessFrame scales and
 * captions them, and the result goes to the preview canvas, the recorder and, as coded samples,
 * the host's transport. Host calls change channel state under the core's lock; the delivery side
 * copies what it needs under that lock and does the slow work with it released. Transport and
 * file-audio calls are counted in inFlight, and whoever takes such a pointer away waits for the
 * count to reach zero. Sources are created and deleted by queued work on the delivery thread, so
 * their timers and signals run there too.
 */
#include "outside/tarnwick/stack_core.h"

#include "outside/tarnwick/stack_sample.h"
#include "outside/tarnwick/synthetic_bars.h"

#include <QBuffer>
#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImageWriter>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <chrono>

namespace tarnwick {

namespace {

// How long ending a channel waits for a transport call under way, and the stack for its thread.
constexpr auto kQuietWait = std::chrono::seconds(5);
constexpr unsigned long kThreadWaitMs = 5000;
constexpr int kFileTickMs = 15;
// How far a playing file's clock may run ahead of the pictures handed on: beyond ordinary timer lag.
constexpr int64_t kFileSlackMs = 100;

// Milliseconds between two frames. The clamp keeps the divisor at 1 or more, so a rate of 0 gives
// 1000 ms rather than a division by zero.
int FrameInterval(int frameRate) {
    return 1000 / std::clamp(frameRate, 1, kMaxFrameRate);
}

// The caption texts over the picture: the title at the top, the scrolling text moving along the
// bottom with the frame number.
void DrawCaptions(QImage& picture, const QString& title, const QString& scroll, long number) {
    QPainter painter(&picture);
    QFont font = painter.font();
    // A picture 480 lines high gets 30-pixel letters; below 160 lines the floor of 10 takes over.
    font.setPixelSize(std::max(10, picture.height() / 16));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int band = metrics.height() + 4;
    if (!title.isEmpty()) {
        painter.fillRect(0, 0, picture.width(), band, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, picture.width(), band), Qt::AlignCenter, title);
    }
    if (!scroll.isEmpty()) {
        const int textWidth = metrics.horizontalAdvance(scroll);
        const int travel = picture.width() + textWidth;
        // The text starts just beyond the right edge and moves 4 pixels left per frame until it
        // has left on the other side. With a 640-pixel picture and 160-pixel text the travel is
        // 800: frame 0 gives x = 640, frame 100 gives 240, frame 199 gives -156, and frame 200
        // wraps back to 640.
        const int x = picture.width() - int((number * 4) % std::max(1, travel));
        painter.fillRect(0, picture.height() - band, picture.width(), band, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(QRect(x, picture.height() - band, textWidth + 1, band), Qt::AlignVCenter, scroll);
    }
}

class FrameSource : public QObject {
public:
    FrameSource(StackCore* core, std::weak_ptr<CaptureChannel> channel) : m_core(core), m_channel(std::move(channel)) {}

protected:
    StackCore* m_core;
    // Weak, so a source does not keep its channel alive; each callback locks it first and gives up
    // when the channel is gone.
    std::weak_ptr<CaptureChannel> m_channel;
    // Counts this source's own pictures, so the numbers start again at 1 when a channel opens
    // another source.
    long m_frame = 0;
};

// Bars at the channel's frame rate, made only while the channel runs.
class SyntheticSource final : public FrameSource {
public:
    SyntheticSource(StackCore* core, std::weak_ptr<CaptureChannel> channel) : FrameSource(core, std::move(channel)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start(FrameInterval(kDefaultFrameRate));
    }

private:
    void Tick() {
        const std::shared_ptr<CaptureChannel> channel = m_channel.lock();
        if (!channel)
            return;
        int width, height, rate;
        {
            // The settings are read together, and the lock is dropped before ProcessFrame, which
            // takes it again; holding it across that call would deadlock.
            std::lock_guard lock(m_core->Lock());
            if (!channel->alive || !channel->running)
                return;
            width = channel->width;
            height = channel->height;
            rate = channel->frameRate;
        }
        // A changed rate is picked up here, at the first tick after the change; setting the
        // interval only when it differs keeps the timer from being restarted each time.
        if (m_timer.interval() != FrameInterval(rate))
            m_timer.setInterval(FrameInterval(rate));
        ++m_frame;
        m_core->ProcessFrame(channel, SyntheticBars(width, height, m_frame), m_frame);
    }

    QTimer m_timer{this};
};

// A real camera through Qt Multimedia; frames beyond the channel's rate are skipped.
class CameraSource final : public FrameSource {
public:
    CameraSource(StackCore* core, std::weak_ptr<CaptureChannel> channel, const QCameraDevice& device)
        : FrameSource(core, std::move(channel)), m_camera(device) {
        m_session.setCamera(&m_camera);
        m_session.setVideoSink(&m_sink);
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, this,
                         [this](const QVideoFrame& frame) { OnFrame(frame); });
        const QString name = device.description();
        QObject::connect(&m_camera, &QCamera::errorOccurred, this, [name](QCamera::Error, const QString& text) {
            qWarning("tarnwick: camera \"%s\" failed: %s", qPrintable(name), qPrintable(text));
        });
        m_camera.start();
        m_since.start();
    }

private:
    void OnFrame(const QVideoFrame& frame) {
        const std::shared_ptr<CaptureChannel> channel = m_channel.lock();
        if (!channel || !frame.isValid())
            return;
        int rate;
        {
            std::lock_guard lock(m_core->Lock());
            if (!channel->alive || !channel->running)
                return;
            rate = channel->frameRate;
        }
        // The first picture passes without a wait. After that, with an interval of 100 ms and
        // camera frames every 40 ms, those at 40 and 80 ms are dropped and the one at 120 ms
        // passes and restarts the clock.
        if (m_frame > 0 && m_since.elapsed() < FrameInterval(rate))
            return;
        m_since.restart();
        const QImage image = frame.toImage();
        if (image.isNull())
            return;
        ++m_frame;
        m_core->ProcessFrame(channel, image, m_frame);
    }

    // The session goes before the camera and the sink it joins.
    QCamera m_camera;
    QVideoSink m_sink;
    QMediaCaptureSession m_session;
    QElapsedTimer m_since;
};

// Plays a recording on its channel: every picture in turn when it is due, audio blocks to the
// channel's file-audio stream.
class FileSource final : public FrameSource {
public:
    FileSource(StackCore* core, std::weak_ptr<CaptureChannel> channel) : FrameSource(core, std::move(channel)) {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start(kFileTickMs);
    }

private:
    void Tick() {
        const std::shared_ptr<CaptureChannel> channel = m_channel.lock();
        if (!channel)
            return;
        // Holds copies of the records, because the file is read after the lock is released and the
        // channel's index may be replaced by then.
        std::vector<TwrkRecord> due;
        {
            std::lock_guard lock(m_core->Lock());
            FilePlayback& file = channel->file;
            if (!channel->alive || !file.index || !file.playing)
                return;
            // Another generation means another file was put on the channel, so the open handle is
            // dropped and the new path taken. The count here starts at 0, so a first file needs a
            // nonzero generation for its path to be picked up.
            if (m_generation != file.generation) {
                m_file.close();
                m_file.setFileName(file.path);
                m_generation = file.generation;
            }
            const int64_t position = file.Settle();
            const std::vector<TwrkRecord>& records = file.index->records;
            // One picture a tick: those that fell due meanwhile follow on the next ticks, none skipped.
            while (file.next < records.size() && records[file.next].timeMs <= position) {
                // With audio at 0 and 20 ms, pictures at 0 and 40 ms and the position at 45 ms,
                // this tick takes the first audio block and the first picture, and the next tick
                // takes the other two.
                due.push_back(records[file.next++]);
                if (due.back().kind == TwrkKind::Picture)
                    break;
            }
            if (file.next >= records.size() && position >= file.index->lengthMs) {
                // Once playing is false, Position returns baseMs alone, so the base is moved to
                // the end first; otherwise a finished file would report an earlier time.
                file.SetPosition(file.index->lengthMs);
                file.playing = false;
            }
        }
        if (due.empty())
            return;
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly)) {
            qWarning("tarnwick: cannot read %s: %s", qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
            return;
        }
        std::vector<QByteArray> audio;
        const TwrkRecord* picture = nullptr;
        for (const TwrkRecord& record : due) {
            if (record.kind == TwrkKind::Picture) {
                picture = &record;
            } else if (m_file.seek(record.offset)) {
                audio.push_back(m_file.read(record.length));
            }
        }
        if (!audio.empty())
            m_core->DeliverFileAudio(channel, audio);
        if (picture && m_file.seek(picture->offset)) {
            const QImage image = QImage::fromData(m_file.read(picture->length), "JPEG");
            if (!image.isNull())
                m_core->ProcessFrame(channel, image, ++m_frame);
        }
    }

    QTimer m_timer{this};
    QFile m_file;
    uint64_t m_generation = 0;
};

// Tells the watcher which cameras came and went since the last look.
class DeviceWatch final : public QObject {
public:
    // The cameras present at the start are taken as known, so the watcher hears only of later
    // changes.
    explicit DeviceWatch(StackCore* core) : m_core(core), m_known(CameraNames()) {
        QObject::connect(&m_devices, &QMediaDevices::videoInputsChanged, this, [this] { Changed(); });
    }

private:
    static QStringList CameraNames() {
        QStringList names;
        for (const QCameraDevice& device : QMediaDevices::videoInputs())
            names << device.description();
        return names;
    }

    void Changed() {
        const QStringList now = CameraNames();
        Z4_VideoDevChange* watcher = m_core->DeviceWatcher();
        // The list is brought up to date even without a watcher, so one set later is not told of
        // changes that came before it.
        const QStringList before = std::exchange(m_known, now);
        if (!watcher)
            return;
        for (const QString& name : now)
            if (!before.contains(name))
                watcher->OnVideoDevChange(true, reinterpret_cast<const char16_t*>(name.utf16()));
        for (const QString& name : before)
            if (!now.contains(name))
                watcher->OnVideoDevChange(false, reinterpret_cast<const char16_t*>(name.utf16()));
    }

    StackCore* m_core;
    QMediaDevices m_devices;
    QStringList m_known;
};

} // namespace

// Packs the picture size and the JPEG type into one number: 640 x 480 gives 0x2801E000 plus the
// type bits. Width and height have 12 bits each, so a height of 4096 would read as 0. The shifts
// are done unsigned because a width of 2048 or more reaches the sign bit.
int JpegFormatCode(int width, int height) {
    return int((uint32_t(width) << 20) | (uint32_t(height & 0xfff) << 8) | uint32_t(kTypeJpeg));
}

// Returns an empty array when coding fails; ProcessFrame takes that as a reason to drop the frame
// for both recorder and transport.
QByteArray EncodeJpeg(const QImage& picture, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(picture)) {
        qWarning("tarnwick: JPEG coding failed: %s", qPrintable(writer.errorString()));
        return {};
    }
    return bytes;
}

// Maps a bit rate to a JPEG quality in a straight line: 100 kbps gives 45, and 350 kbps and above
// give 95. Zero or a negative rate means no wish and gives the default.
int QualityForBitRate(int kbps) {
    if (kbps <= 0)
        return kDefaultJpegQuality;
    return std::clamp(25 + kbps / 5, 20, 95);
}

// Only the presence of the variable counts; one set to an empty value offers the camera too.
bool SyntheticCameraOffered() {
    return qEnvironmentVariableIsSet(kSyntheticEnv);
}

QStringList VideoDeviceNames() {
    QStringList names;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        names << device.description();
    // Added last, so offering it does not shift the positions of the real cameras in the list.
    if (SyntheticCameraOffered())
        names << QString::fromUtf16(kSyntheticCameraName);
    return names;
}

// A negative maxLength reads up to the terminating zero; otherwise reading stops at the zero or at
// maxLength, whichever comes first. The length is tested before the character, so a full buffer
// without a terminator is not read past its end.
QString FromWide(const char16_t* text, int maxLength) {
    if (!text)
        return {};
    int length = 0;
    while ((maxLength < 0 || length < maxLength) && text[length])
        ++length;
    return QString::fromUtf16(text, length);
}

// Cuts text that is too long and still returns true: "camera" into a buffer of 4 becomes "cam" and
// the zero. False means only that there was no buffer to write to.
bool CopyToBuffer(const QString& text, char16_t* buffer, int size) {
    if (!buffer || size <= 0)
        return false;
    const int count = std::min(int(text.size()), size - 1);
    std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), count, buffer);
    buffer[count] = 0;
    return true;
}

// A paused file stands at baseMs; a playing one adds the time since the clock was last started,
// held back by Limit. The callers' lock has to cover this, since Tick changes the same fields on
// the delivery thread.
int64_t FilePlayback::Position() const {
    if (!index)
        return 0;
    if (!playing)
        return baseMs;
    return std::min<int64_t>(baseMs + clock.elapsed(), Limit());
}

// A player that falls behind (a busy machine, a slow transport) waits for its pictures rather than
// running past them: the clock stops a little after the first picture not yet handed on.
int64_t FilePlayback::Limit() const {
    // Needs an index; Position checks for one before calling. With the next picture due at 400 ms
    // the clock may show at most 500, and audio records on the way to that picture are passed
    // over.
    const std::vector<TwrkRecord>& records = index->records;
    for (size_t i = next; i < records.size(); ++i)
        if (records[i].kind == TwrkKind::Picture)
            return std::min<int64_t>(records[i].timeMs + kFileSlackMs, index->lengthMs);
    return index->lengthMs;
}

int64_t FilePlayback::Settle() {
    const int64_t position = Position();
    // When the clock has run past the limit, time restarts from the limit. With a limit of 500 ms
    // and a raw time of 700, the base becomes 500; without this, handing on the late picture would
    // make the position leap to 700.
    if (playing && baseMs + clock.elapsed() > position) {
        baseMs = position;
        clock.start();
    }
    return position;
}

void FilePlayback::SetPosition(int64_t ms) {
    baseMs = std::clamp<int64_t>(ms, 0, index ? index->lengthMs : 0);
    clock.start();
    next = 0;
    if (index) {
        const auto& records = index->records;
        // Finds the first record due at or after the new position, which relies on the records
        // being sorted by time. With records at 0, 40 and 80 ms, a seek to 40 continues with the
        // second and a seek to 50 with the third.
        next = size_t(std::lower_bound(records.begin(), records.end(), baseMs,
                                       [](const TwrkRecord& r, int64_t t) { return r.timeMs < t; }) -
                      records.begin());
    }
}

// Takes effect at the next Begin that opens a file; a recording already open stays in its own.
void Recorder::SetPath(const QString& path) {
    std::lock_guard lock(m_lock);
    m_path = path;
}

bool Recorder::Begin() {
    std::lock_guard lock(m_lock);
    // A second Begin succeeds without touching the file or the clock, so the times in the
    // recording keep running on.
    if (m_writer.IsOpen())
        return true;
    if (m_path.isEmpty()) {
        qWarning("tarnwick: recording asked for without a file");
        return false;
    }
    QString error;
    if (!m_writer.Open(m_path, &error)) {
        qWarning("tarnwick: cannot record into %s: %s", qPrintable(m_path), qPrintable(error));
        return false;
    }
    m_clock.start();
    return true;
}

void Recorder::End() {
    std::lock_guard lock(m_lock);
    m_writer.Close();
}

void Recorder::AddChannel(ChannelKind kind, int channel) {
    std::lock_guard lock(m_lock);
    const std::pair key(kind, channel);
    // The order matters, as only the front channel is recorded: adding a channel twice keeps its
    // first place.
    if (std::find(m_channels.begin(), m_channels.end(), key) == m_channels.end())
        m_channels.push_back(key);
}

void Recorder::RemoveChannel(ChannelKind kind, int channel) {
    std::lock_guard lock(m_lock);
    std::erase(m_channels, std::pair(kind, channel));
}

// Lets ProcessFrame find out whether a picture is needed before it spends time on coding. Channels
// behind the front one wait until those before them are removed.
bool Recorder::Wants(ChannelKind kind, int channel) {
    std::lock_guard lock(m_lock);
    return m_writer.IsOpen() && !m_channels.empty() && m_channels.front() == std::pair(kind, channel);
}

void Recorder::AddPicture(ChannelKind kind, int channel, const QByteArray& jpeg, int width, int height, int frameRate) {
    std::lock_guard lock(m_lock);
    // Tested again because the recording may have ended, or the front channel changed, while the
    // picture was being coded.
    if (!m_writer.IsOpen() || m_channels.empty() || m_channels.front() != std::pair(kind, channel))
        return;
    // The first picture written fixes the size and rate; later pictures leave them alone, even
    // when another channel has moved to the front.
    if (!m_writer.HasFormat())
        m_writer.SetFormat(width, height, frameRate);
    if (!m_writer.Write(TwrkKind::Picture, m_clock.elapsed(), jpeg))
        qWarning("tarnwick: writing the recording failed");
}

bool Recorder::AddAudio(const void* data, int length) {
    if (!data || length <= 0)
        return false;
    std::lock_guard lock(m_lock);
    if (!m_writer.IsOpen())
        return false;
    const QByteArray block(static_cast<const char*>(data), length & ~1); // whole 16-bit samples
    return m_writer.Write(TwrkKind::Audio, m_clock.elapsed(), block);
}

StackCore::StackCore() {
    m_thread.setObjectName(QStringLiteral("tarnwick delivery"));
    m_context = new QObject;
    // Work queued to this object runs on the thread it belongs to, so moving it is what makes Post
    // run its work there.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

StackCore::~StackCore() {
    Shutdown();
}

// Ends the channels, the recording and the delivery thread, in that order. A repeated call returns
// true at once. False means the delivery thread may still be running, so the objects it uses have
// to stay.
bool StackCore::Shutdown() {
    std::vector<std::shared_ptr<CaptureChannel>> captures;
    std::vector<std::shared_ptr<RenderChannel>> renders;
    {
        std::unique_lock lock(m_lock);
        if (m_stopped)
            return true;
        m_stopped = true;
        m_watcher = nullptr;
        for (auto& [id, channel] : m_capture) {
            channel->alive = false;
            channel->transport = nullptr;
            channel->file.audio = nullptr;
            captures.push_back(channel);
        }
        for (auto& [id, channel] : m_render)
            renders.push_back(channel);
        m_capture.clear();
        m_render.clear();
        // Every channel is marked dead before the first wait, so no new call starts on one while
        // another is waited for. The loop goes over the local copies because waiting releases the
        // lock.
        for (auto& channel : captures)
            WaitQuiet(lock, *channel);
    }
    for (auto& channel : captures)
        channel->canvas->Detach();
    for (auto& channel : renders)
        channel->canvas->Detach();
    m_recorder.End();

    // A thread cannot wait for its own end, so on the delivery thread the join is left out and the
    // caller is told.
    if (OnDeliveryThread()) {
        qWarning("tarnwick: the stack was destroyed from its own delivery thread; its thread is left running");
        return false;
    }
    // Sources go first, on their own thread; the thread ends once everything queued before ran.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // Sources and the device watch are children of the context, and their timers must be
            // stopped on the thread that runs them.
            qDeleteAll(m_context->children());
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (!m_thread.wait(kThreadWaitMs)) {
        qWarning("tarnwick: the delivery thread did not end within %lu ms", kThreadWaitMs);
        return false;
    }
    // Deleted only after the thread has ended; the null pointer then turns later Post calls into
    // no-ops.
    delete m_context;
    m_context = nullptr;
    return true;
}

bool StackCore::Usable() const {
    std::lock_guard lock(m_lock);
    return !m_stopped && m_thread.isRunning() && QCoreApplication::instance();
}

// The shared pointer keeps the channel's memory valid for the caller even if it is destroyed
// meanwhile; alive tells whether it still counts.
std::shared_ptr<CaptureChannel> StackCore::Capture(int channel) {
    std::lock_guard lock(m_lock);
    const auto it = m_capture.find(channel);
    return it == m_capture.end() ? nullptr : it->second;
}

std::shared_ptr<RenderChannel> StackCore::Render(int channel) {
    std::lock_guard lock(m_lock);
    const auto it = m_render.find(channel);
    return it == m_render.end() ? nullptr : it->second;
}

int StackCore::CreateCapture() {
    std::lock_guard lock(m_lock);
    if (m_stopped)
        return -1;
    // Capture and render channels draw from one counter, so a number never stands for both a
    // capture and a render channel.
    const int id = m_nextChannel++;
    m_capture.emplace(id, std::make_shared<CaptureChannel>(id));
    return id;
}

int StackCore::CreateRender() {
    std::lock_guard lock(m_lock);
    if (m_stopped)
        return -1;
    const int id = m_nextChannel++;
    m_render.emplace(id, std::make_shared<RenderChannel>(id));
    return id;
}

// Takes the channel out of the map and clears its host pointers before waiting, so no new
// transport or audio call can begin. After a normal return the host's objects are no longer in use
// by this channel; the wait ends early after its time limit or on the delivery thread.
bool StackCore::DestroyCapture(int id) {
    std::shared_ptr<CaptureChannel> channel;
    {
        std::unique_lock lock(m_lock);
        const auto it = m_capture.find(id);
        if (it == m_capture.end())
            return false;
        channel = it->second;
        m_capture.erase(it);
        channel->alive = false;
        channel->running = false;
        channel->transport = nullptr;
        channel->file.audio = nullptr;
        WaitQuiet(lock, *channel);
    }
    // The source is deleted later by queued work. Until then its ticks find alive false and do
    // nothing.
    CloseSource(channel);
    channel->canvas->Detach();
    m_recorder.RemoveChannel(Recorder::kCapture, id);
    return true;
}

bool StackCore::DestroyRender(int id) {
    std::shared_ptr<RenderChannel> channel;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_render.find(id);
        if (it == m_render.end())
            return false;
        channel = it->second;
        m_render.erase(it);
    }
    channel->canvas->Detach();
    m_recorder.RemoveChannel(Recorder::kRender, id);
    return true;
}

bool StackCore::SetTransport(int id, Z4_Transport* transport) {
    std::unique_lock lock(m_lock);
    const auto it = m_capture.find(id);
    if (it == m_capture.end())
        return false;
    CaptureChannel& channel = *it->second;
    if (channel.transport != transport) {
        // The pointer is swapped before the wait: calls that start from now on use the new
        // transport, and the wait covers those still inside the old one.
        channel.transport = transport;
        WaitQuiet(lock, channel);
    }
    return true;
}

// The caller must hold the lock. It is released during the wait, since the delivery thread needs
// it to lower inFlight, so other state may have changed on return. File-audio calls are counted as
// well as transport calls.
void StackCore::WaitQuiet(std::unique_lock<std::mutex>& lock, CaptureChannel& channel) {
    // The delivery thread itself (a transport that reconfigures from inside its call) has
    // nothing to wait for but its own call, which ends when it returns.
    if (OnDeliveryThread())
        return;
    if (!m_quiet.wait_for(lock, kQuietWait, [&] { return channel.inFlight == 0; }))
        qWarning("tarnwick: a transport call of channel %d did not return in time", channel.id);
}

// Work runs in the order it was posted, so a close posted after an open finds the source that the
// open made.
void StackCore::Post(std::function<void()> work) {
    if (m_context)
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void StackCore::OpenSource(const std::shared_ptr<CaptureChannel>& channel, SourceKind kind) {
    QString device;
    {
        std::lock_guard lock(m_lock);
        channel->source = kind;
        device = channel->device;
    }
    Post([this, channel, kind, device] {
        // The old source goes before the new one is made, so reopening the same camera does not
        // hold it twice. In the posted work sourceObject needs no lock, because only the delivery
        // thread touches it.
        delete channel->sourceObject;
        channel->sourceObject = nullptr;
        {
            std::lock_guard lock(m_lock);
            // The channel may have been destroyed between the call and this point; opening a
            // source for it now would leave one that nobody closes before Shutdown.
            if (!channel->alive)
                return;
        }
        FrameSource* source = nullptr;
        if (kind == SourceKind::Synthetic) {
            source = new SyntheticSource(this, channel);
        } else if (kind == SourceKind::File) {
            source = new FileSource(this, channel);
        } else if (kind == SourceKind::Camera) {
            for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
                if (camera.description() == device) {
                    source = new CameraSource(this, channel, camera);
                    break;
                }
            }
            if (!source)
                qWarning("tarnwick: camera \"%s\" went away before it opened", qPrintable(device));
        }
        // The context becomes the owner, so Shutdown can delete sources that were not closed one
        // by one.
        if (source)
            source->setParent(m_context);
        channel->sourceObject = source;
    });
}

void StackCore::CloseSource(const std::shared_ptr<CaptureChannel>& channel) {
    Post([channel] {
        delete channel->sourceObject;
        channel->sourceObject = nullptr;
    });
}

void StackCore::SetDeviceWatcher(Z4_VideoDevChange* watcher) {
    {
        std::lock_guard lock(m_lock);
        m_watcher = watcher;
    }
    Post([this] {
        // Made once and on the delivery thread, so changes are reported from there. Later calls
        // only exchange the watcher, and a null one silences the reports.
        if (!m_deviceWatch)
            m_deviceWatch = new DeviceWatch(this);
        m_deviceWatch->setParent(m_context);
    });
}

Z4_VideoDevChange* StackCore::DeviceWatcher() {
    std::lock_guard lock(m_lock);
    return m_watcher;
}

// Must be called without the lock, which it takes for short stretches only. Settings are copied
// once at the top, so a change made during a frame applies from the next one.
void StackCore::ProcessFrame(const std::shared_ptr<CaptureChannel>& channel, const QImage& frame, long number) {
    int width, height, rate, quality;
    QString title, scroll;
    std::shared_ptr<PictureCanvas> canvas;
    bool wantSample;
    {
        std::lock_guard lock(m_lock);
        if (!channel->alive || !channel->running)
            return;
        width = channel->width;
        height = channel->height;
        rate = channel->frameRate;
        quality = channel->quality;
        title = channel->title;
        scroll = channel->scroll;
        if (channel->previewWindow)
            canvas = channel->canvas;
        wantSample = channel->coding && channel->transport;
    }
    // Stretches to the channel's size without keeping proportions, so a 1280 x 720 frame on a 640
    // x 480 channel looks narrower.
    QImage picture = frame.size() == QSize(width, height)
                         ? frame
                         : frame.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.format() != QImage::Format_RGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    if (!title.isEmpty() || !scroll.isEmpty())
        DrawCaptions(picture, title, scroll, number);
    {
        std::lock_guard lock(m_lock);
        channel->last = picture;
    }
    if (canvas)
        canvas->Show(picture);

    // JPEG coding is the costly step, so it is skipped when nobody wants the result and done once
    // when both the recorder and the transport do.
    const bool record = m_recorder.Wants(Recorder::kCapture, channel->id);
    if (!wantSample && !record)
        return;
    const QByteArray jpeg = EncodeJpeg(picture, quality);
    if (jpeg.isEmpty())
        return;
    if (record)
        m_recorder.AddPicture(Recorder::kCapture, channel->id, jpeg, width, height, rate);
    if (wantSample)
        Deliver(channel, jpeg, JpegFormatCode(width, height), number, rate);
}

void StackCore::Deliver(const std::shared_ptr<CaptureChannel>& channel, const QByteArray& jpeg, int formatCode,
                        long number, int frameRate) {
    Z4_Transport* transport;
    {
        std::lock_guard lock(m_lock);
        // Checked again: the channel may have been paused or handed another transport meanwhile.
        if (!channel->alive || !channel->running || !channel->coding || !channel->transport)
            return;
        transport = channel->transport;
        // Raised under the same lock that read the pointer. A thread replacing the transport
        // therefore either sees this call in the count or has swapped the pointer before it was
        // read.
        ++channel->inFlight;
    }
    // Times are in units of 100 ns: at 25 frames a second a frame lasts 400,000 units, and frame 3
    // runs from 1,200,000 to 1,600,000.
    const int64_t duration = 10'000'000 / std::clamp(frameRate, 1, kMaxFrameRate);
    auto* sample = new StackSample(jpeg, formatCode, number, number * duration, (number + 1) * duration);
    transport->OnSample(0, sample, int(number), formatCode);
    // Gives up the reference held here; a transport that keeps the sample beyond its call needs
    // one of its own.
    static_cast<platform::dshow::IMediaSample*>(sample)->Release();
    {
        std::lock_guard lock(m_lock);
        --channel->inFlight;
    }
    // Waiters for different channels share this condition and each checks its own count, so waking
    // just one could wake the wrong one.
    m_quiet.notify_all();
}

// Follows the same counting as Deliver but does not ask whether the channel runs, so a file's
// sound goes on while the pictures are stopped. The blocks belong to the caller's vector and are
// gone after its tick.
void StackCore::DeliverFileAudio(const std::shared_ptr<CaptureChannel>& channel,
                                 const std::vector<QByteArray>& blocks) {
    Z4_FileAuioOutputStream* audio;
    {
        std::lock_guard lock(m_lock);
        if (!channel->alive || !channel->file.audio)
            return;
        audio = channel->file.audio;
        ++channel->inFlight;
    }
    for (const QByteArray& block : blocks)
        audio->OnFileAudio(block.constData(), int(block.size()));
    {
        std::lock_guard lock(m_lock);
        --channel->inFlight;
    }
    m_quiet.notify_all();
}

} // namespace tarnwick
