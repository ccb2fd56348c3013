// The video stack as the conference library sees it: CreateVideoStack and the twelve faces of
// VideoStack, each a thin table of operations over the stack's core. Slot 0 of a face only lets
// go of it; the stack ends with VideoStack::Destroy.

#include "outside/tarnwick/stack_core.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QImageWriter>
#include <QMediaDevices>
#include <QSize>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// Picture sizes the synthetic camera offers.
constexpr QSize kSyntheticSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}, {1280, 720}};

// Picture sizes a device can deliver, looked up by the name shown to the user. The device list is
// read afresh at each call, so an index got from CapabilityCount holds just as long as the devices
// stay as they are. An unknown name gives an empty list, which callers see as a count of 0.
QList<QSize> CapabilitiesOf(const QString& device) {
    QList<QSize> sizes;
    // The synthetic camera is answered from the fixed table, and only while it is offered. When it
    // is not, its name falls through to the real cameras and normally matches none of them.
    if (device == QString::fromUtf16(kSyntheticCameraName) && SyntheticCameraOffered()) {
        for (const QSize& size : kSyntheticSizes)
            sizes << size;
        return sizes;
    }
    for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
        if (camera.description() != device)
            continue;
        // A camera lists one resolution several times, once per pixel format or rate, so repeats
        // are dropped. 640x480 in two pixel formats gives one entry, at the place where it first
        // came up.
        for (const QCameraFormat& format : camera.videoFormats())
            if (!sizes.contains(format.resolution()))
                sizes << format.resolution();
        // Names need not be unique. With two cameras of the same name the first one answers, and
        // their sizes are not mixed.
        break;
    }
    return sizes;
}

// Writes the picture through a QBuffer into a byte array in memory. A picture that cannot be
// written gives an empty array instead of partial bytes, and SnapshotFace::Take relies on that to
// report failure.
QByteArray EncodePng(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    return writer.write(picture) ? bytes : QByteArray();
}

// The texts of a caption record: the first at byte 56, the second at byte 120.
QString CaptionText(const void* record, int secondLength) {
    // The first text is 32 characters, 64 bytes, so it fills bytes 56 to 119 and ends where the
    // second begins. The record must therefore hold 120 + 2 * secondLength bytes: 184 for a title
    // (32 characters) and 2168 for a scroll text (1024 characters).
    const auto* bytes = static_cast<const uint8_t*>(record);
    char16_t first[32];
    std::vector<char16_t> second(static_cast<size_t>(secondLength));
    // Copying by bytes avoids reading char16_t through a pointer that may not be aligned for it,
    // as the record comes as a bare void pointer.
    std::memcpy(first, bytes + 56, sizeof first);
    std::memcpy(second.data(), bytes + 120, second.size() * sizeof(char16_t));
    // The length is passed along because a text that fills its whole field has no terminating
    // zero.
    const QString a = FromWide(first, 32).trimmed();
    const QString b = FromWide(second.data(), secondLength).trimmed();
    // The space goes in only between two texts that are both there: "Room" and "Two" give "Room
    // Two", while "Room" and an empty second text give "Room" with no trailing space.
    return a.isEmpty() || b.isEmpty() ? a + b : a + QLatin1Char(' ') + b;
}

// Common base of the faces. It borrows the core and never frees it: Stack owns both, so a face
// pointer is good only until VideoStack::Destroy. The faces inherit it privately, which keeps the
// core out of reach of callers who hold a face.
class Face {
public:
    explicit Face(StackCore* core) : m_core(core) {}

protected:
    StackCore* m_core;
};

// Channel creation, preview, render windows and capture settings. Most slots only change fields of
// a channel under the core's lock. Results are 0 for success and nonzero for failure, with the
// reserved slots answering 0 so that a caller goes on.
class EngineFace final : public StackEngine, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Check() override { return m_core->Usable() ? 0 : 1; }
    int Reserved2() override { return 0; }
    int Reserved3() override { return 0; }
    // Nothing is started here: the core runs from its construction, so this gives the same answer
    // as Check.
    int Start(int) override { return m_core->Usable() ? 0 : 1; }
    int Reset() override { return 0; }
    int Reserved6() override { return 0; }
    int CreateCaptureChannel(int* channel) override {
        // The result of CreateCapture is written out even when it is negative and the call fails,
        // so the caller must look at the return value before using the number.
        if (!channel)
            return 1;
        *channel = m_core->CreateCapture();
        return *channel < 0 ? 1 : 0;
    }
    int CreateRenderChannel(int* channel) override {
        if (!channel)
            return 1;
        *channel = m_core->CreateRender();
        return *channel < 0 ? 1 : 0;
    }
    int DestroyCaptureChannel(int channel) override { return m_core->DestroyCapture(channel) ? 0 : 1; }
    int DestroyRenderChannel(int channel) override { return m_core->DestroyRender(channel) ? 0 : 1; }
    int Reserved11() override { return 0; }
    int Reserved12() override { return 0; }
    int Reserved13() override { return 0; }
    int Reserved14() override { return 0; }
    // An unknown channel gives -1 here, where most slots of this face give 1; WithCapture takes
    // the failure value as a parameter for this reason.
    int SetPreviewMode(int channel, uint8_t display) override {
        return WithCapture(channel, -1, [&](CaptureChannel& c) {
            c.previewMode = true;
            c.previewDisplay = display;
        });
    }
    int StopPreviewMode(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.previewMode = false; });
    }
    // Remembers the preview window and draws into it from now on. A zero window is refused with -1
    // and leaves an earlier one in place; StopPreviewWindow is the way to let go of it.
    int SetPreviewWindow(int channel, intptr_t window) override {
        if (!window)
            return -1;
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return -1;
        {
            // The lock covers the field alone. The canvas is attached after the block, so window
            // work does not hold up other threads that need the channel tables.
            std::lock_guard lock(m_core->Lock());
            capture->previewWindow = window;
        }
        capture->canvas->Attach(window);
        return 0;
    }
    // Forgets the window and detaches the canvas. The preview mode flag is separate and stays as
    // SetPreviewMode or StopPreviewMode left it.
    int StopPreviewWindow(int channel) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        {
            std::lock_guard lock(m_core->Lock());
            capture->previewWindow = 0;
        }
        capture->canvas->Detach();
        return 0;
    }
    int SetRenderFormat(int channel, int formatCode, uint8_t display) override {
        return WithRender(channel, [&](RenderChannel& r) {
            r.formatCode = formatCode;
            r.display = display;
        });
    }
    // Detaches the canvas from its window but keeps the channel, its format and its last picture,
    // so SetRenderWindow can attach another window later and RenderSnapshot still has a picture to
    // give.
    int StopRenderWindow(int channel) override {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        {
            std::lock_guard lock(m_core->Lock());
            render->window = 0;
        }
        render->canvas->Detach();
        return 0;
    }
    int SetRenderWindow(int channel, intptr_t window) override {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        {
            std::lock_guard lock(m_core->Lock());
            render->window = window;
        }
        render->canvas->Attach(window);
        return 0;
    }
    // Only the format code goes back to 0; the display number set together with it is kept.
    int StopRenderFormat(int channel) override {
        return WithRender(channel, [](RenderChannel& r) { r.formatCode = 0; });
    }
    // Sets size and rate for a capture channel. A size out of range is refused as a whole and the
    // old settings stay, while a rate out of range is corrected: 0 becomes 15 and 120 becomes 60.
    int SetCaptureFormat(int channel, int width, int height, int frameRate, uint8_t flag) override {
        // Each side has 12 bits in the stack's format code, so 4095 is the largest that fits. A
        // 4096x2160 request would spill into the neighbouring bits and is refused.
        if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
            qWarning("tarnwick: capture format %dx%d refused", width, height);
            return 1;
        }
        return WithCapture(channel, 1, [&](CaptureChannel& c) {
            c.width = width;
            c.height = height;
            c.frameRate = frameRate > 0 ? std::min(frameRate, kMaxFrameRate) : kDefaultFrameRate;
            c.optionFlag = flag != 0;
        });
    }
    // Stopping and pausing do the same: they clear the running flag and leave the source open, so
    // RunCapture can go on without opening the device again.
    int StopCapture(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.running = false; });
    }
    int RunCapture(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.running = true; });
    }
    int PauseCapture(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.running = false; });
    }
    int Reserved27() override { return 0; }
    int Reserved28() override { return 0; }
    // Coding is a flag of its own beside running: starting or stopping one does not change the
    // other, and the two can be set in either order.
    int StartCoding(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.coding = true; });
    }
    int StopCoding(int channel) override {
        return WithCapture(channel, 1, [](CaptureChannel& c) { c.coding = false; });
    }

private:
    // Finds the channel, then applies the change with the lock held. The lookup must come first,
    // because the channel table is guarded by the same lock and a std::mutex cannot be taken twice
    // by one thread. For that reason the change must not call anything that takes the lock either.
    // The shared pointer keeps the channel alive to the end of the call even if another thread
    // destroys it meanwhile.
    template <class F> int WithCapture(int channel, int failure, F change) {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return failure;
        std::lock_guard lock(m_core->Lock());
        change(*capture);
        return 0;
    }
    template <class F> int WithRender(int channel, F change) {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        std::lock_guard lock(m_core->Lock());
        change(*render);
        return 0;
    }
};

// One codec: JPEG, whose quality follows the bit rate the caller writes into the record.
class CodecsFace final : public StackCodecs, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Count() override { return 1; }
    // Fills the caller's record, which must be kCodecRecordSize bytes long. Only index 0 exists,
    // matching Count.
    int GetCodec(int index, uint8_t* record) override {
        if (index != 0 || !record)
            return 1;
        // Clearing first leaves zeros in the bytes that are not set below, so the caller never
        // reads leftovers of its own buffer.
        std::memset(record, 0, kCodecRecordSize);
        const char16_t name[] = u"JPEG";
        // The name lies at the start and takes 10 bytes, four characters and the terminating zero.
        std::memcpy(record, name, sizeof name);
        const int32_t type = kTypeJpeg;
        const int32_t bitRate = 256;
        // The numbers are copied by bytes because a uint8_t record promises no alignment for an
        // int32_t.
        std::memcpy(record + 64, &type, sizeof type);
        std::memcpy(record + kCodecRecordBitRateOffset, &bitRate, sizeof bitRate);
        return 0;
    }
    // Takes only the bit rate from the record and turns it into a JPEG quality for this channel;
    // name and type are not looked at, as there is one codec. The usual round is GetCodec, change
    // the bit rate, ApplyCodec.
    int ApplyCodec(int channel, const uint8_t* record) override {
        if (!record)
            return 1;
        int32_t bitRate = 0;
        std::memcpy(&bitRate, record + kCodecRecordBitRateOffset, sizeof bitRate);
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        capture->quality = QualityForBitRate(bitRate);
        return 0;
    }
    int Reserved4() override { return 0; }
    int SetValues(int channel, int a, int b) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        capture->codecA = a;
        capture->codecB = b;
        return 0;
    }
};

class VideoDevicesFace final : public StackVideoDevices, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Count() override { return int(VideoDeviceNames().size()); }
    // The list is built anew for each call, so an index from an earlier Count may be past the end
    // once a device is unplugged; the range check turns that into a failure.
    int GetName(int index, char16_t* buffer, int size) override {
        const QStringList names = VideoDeviceNames();
        if (index < 0 || index >= names.size())
            return 1;
        return CopyToBuffer(names.at(index), buffer, size) ? 0 : 1;
    }
    // Finds out what kind of device the name stands for, stores the name in the channel and has
    // the core replace the source. Opening is queued for the delivery thread, so 0 means that the
    // device was found and not that pictures are coming already.
    int Open(int channel, const char16_t* name) override {
        const QString device = FromWide(name);
        const auto capture = m_core->Capture(channel);
        if (!capture) {
            qWarning("tarnwick: no capture channel %d to open \"%s\" on", channel, qPrintable(device));
            return 1;
        }
        // None stays in place when neither the synthetic camera nor a real one bears the name. An
        // empty name is not compared with the cameras at all, so it cannot match one without a
        // description.
        SourceKind kind = SourceKind::None;
        if (device == QString::fromUtf16(kSyntheticCameraName) && SyntheticCameraOffered()) {
            kind = SourceKind::Synthetic;
        } else if (!device.isEmpty()) {
            for (const QCameraDevice& camera : QMediaDevices::videoInputs())
                if (camera.description() == device)
                    kind = SourceKind::Camera;
        }
        if (kind == SourceKind::None) {
            qWarning("tarnwick: no video device \"%s\"", qPrintable(device));
            return 1;
        }
        {
            // The name must be in the channel before OpenSource is called: the call carries only
            // the channel and the kind, so the channel is where the name can be found when the
            // queued work runs.
            std::lock_guard lock(m_core->Lock());
            capture->device = device;
        }
        m_core->OpenSource(capture, kind);
        return 0;
    }
    int Reserved4() override { return 0; }
    int Reserved5() override { return 0; }
    int SetDevChange(Z4_VideoDevChange* watcher) override {
        m_core->SetDeviceWatcher(watcher);
        return 0;
    }
    int CapabilityCount(const char16_t* name) override { return int(CapabilitiesOf(FromWide(name)).size()); }
    int GetCapability(const char16_t* name, int index, int* width, int* height) override {
        const QList<QSize> sizes = CapabilitiesOf(FromWide(name));
        if (index < 0 || index >= sizes.size() || !width || !height)
            return 1;
        *width = sizes.at(index).width();
        *height = sizes.at(index).height();
        return 0;
    }
    // No device here has a settings dialog of its own.
    int HasSourceDialog(int channel, uint8_t* has) override { return NoDialog(channel, has); }
    int HasFormatDialog(int channel, uint8_t* has) override { return NoDialog(channel, has); }
    int HasDisplayDialog(int channel, uint8_t* has) override { return NoDialog(channel, has); }
    int HasCrossbarDialog(int channel, uint8_t* has) override { return NoDialog(channel, has); }
    int ShowSourceDialog(int, intptr_t) override { return 1; }
    int ShowDisplayDialog(int, intptr_t) override { return 1; }
    int ShowCrossbarDialog(int, intptr_t) override { return 1; }
    // The property is a plain number kept with the channel: this returns what SetProperty stored
    // last, or 0 if it was never set. It is not asked of the device.
    int GetProperty(int channel, int* value) override {
        const auto capture = m_core->Capture(channel);
        if (!capture || !value)
            return 1;
        std::lock_guard lock(m_core->Lock());
        *value = capture->property;
        return 0;
    }
    int SetProperty(int channel, int value) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        capture->property = value;
        return 0;
    }
    // A channel has a single input, number 0. The channel is still looked up so that an unknown
    // one is reported as a failure.
    int GetInput(int channel, int* index) override {
        if (!m_core->Capture(channel) || !index)
            return 1;
        *index = 0;
        return 0;
    }
    // The name of input 0 is that of the device last accepted by Open. Until then the channel has
    // no name and the call fails.
    int GetInputName(int channel, int index, char16_t* buffer, int size) override {
        const auto capture = m_core->Capture(channel);
        if (!capture || index != 0)
            return 1;
        QString device;
        {
            // Takes a copy under the lock, since Open may replace the name from another thread;
            // the copying into the caller's buffer then needs no lock.
            std::lock_guard lock(m_core->Lock());
            device = capture->device;
        }
        if (device.isEmpty())
            return 1;
        return CopyToBuffer(device, buffer, size) ? 0 : 1;
    }

private:
    // Shared answer of the four dialog questions: "no" for an existing channel, a failure for an
    // unknown channel or a null pointer.
    int NoDialog(int channel, uint8_t* has) {
        if (!has || !m_core->Capture(channel))
            return 1;
        *has = 0;
        return 0;
    }
};

// Plays a recorded file as the source of a capture channel. Open loads the index and leaves the
// file stopped at 0, Play and Pause start and stop its clock, and Close drops the index. The slots
// between Open and Close go through WithFile and fail while no file is open. The position is kept
// in milliseconds and is worked out from a base and a running clock.
class FilePlayerFace final : public StackFilePlayer, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Open(int channel, const char16_t* path, int width, int height, int frameRate, int, uint8_t flag,
             Z4_FileAuioOutputStream* audio) override {
        const QString file = FromWide(path);
        const auto capture = m_core->Capture(channel);
        if (!capture || file.isEmpty()) {
            qWarning("tarnwick: cannot play \"%s\" on channel %d", qPrintable(file), channel);
            return 1;
        }
        QString error;
        // The index is read before the lock is taken, so disk access holds up nobody. It also
        // means that a file that cannot be read leaves the one already open on the channel
        // untouched.
        std::optional<TwrkIndex> index = ReadTwrkIndex(file, &error);
        if (!index) {
            qWarning("tarnwick: cannot play %s: %s", qPrintable(file), qPrintable(error));
            return 1;
        }
        // Copied now because the index is moved into the channel below, after which its header
        // must not be read through this variable.
        const TwrkHeader header = index->header;
        {
            std::unique_lock lock(m_core->Lock());
            // When the audio stream changes, the old one is taken out first so that no new call
            // into it begins, and then the calls under way are waited for. After Open returns the
            // caller may free the old stream. The same stream given again needs no wait.
            if (capture->file.audio != audio) {
                capture->file.audio = nullptr;
                m_core->WaitQuiet(lock, *capture);
            }
            FilePlayback& playback = capture->file;
            // The index is shared and constant, so whoever still holds the previous one can finish
            // with it after it has been replaced here.
            playback.index = std::make_shared<const TwrkIndex>(std::move(*index));
            playback.path = file;
            // Work begun for the previous file can tell from the changed number that it is out of
            // date, even when the same path is opened again.
            ++playback.generation;
            playback.audio = audio;
            playback.playing = false;
            // Comes after the new index is in place and playing is off, so the position is set for
            // this file and not for the one before it.
            playback.SetPosition(0);
            capture->width = Dimension(width, header.width, kDefaultWidth);
            capture->height = Dimension(height, header.height, kDefaultHeight);
            // The caller's rate comes first, then the file's, then the default, with 60 as the
            // top: asked 0 with 100 in the file gives 60, and 0 in both gives 15.
            const int rate = frameRate > 0 ? frameRate : header.frameRate;
            capture->frameRate = rate > 0 ? std::min(rate, kMaxFrameRate) : kDefaultFrameRate;
            capture->optionFlag = flag != 0;
            capture->running = false;
            // A channel that already plays files keeps its source object; the new index is in the
            // channel by now. Only another kind of source has to be replaced, and that happens
            // after the lock is released.
            if (capture->source == SourceKind::File)
                return 0;
        }
        m_core->OpenSource(capture, SourceKind::File);
        return 0;
    }
    // Opening has done the work already, so this only reports whether the channel has a file open.
    int Prepare(int channel) override {
        return WithFile(channel, [](CaptureChannel&) {});
    }
    // Starts or resumes. A second Play while playing leaves the position and the clock alone, so
    // it does not jump; it only sets the running flag again, which StopCapture may have cleared.
    int Play(int channel) override {
        return WithFile(channel, [](CaptureChannel& c) {
            if (!c.file.playing) {
                // A file played to its end starts again from the beginning; otherwise it goes on
                // after the last record it delivered.
                if (c.file.baseMs >= c.file.index->lengthMs)
                    c.file.SetPosition(0);
                else
                    c.file.clock.start();
                c.file.playing = true;
            }
            c.running = true;
        });
    }
    // Drops the file and stops the channel. It succeeds as well when no file is open. The source
    // kind is not changed here, so a later Open can find the file source still in place and go on
    // with it.
    int Close(int channel) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        {
            std::unique_lock lock(m_core->Lock());
            FilePlayback& playback = capture->file;
            playback.index.reset();
            playback.path.clear();
            ++playback.generation;
            playback.playing = false;
            playback.baseMs = 0;
            playback.next = 0;
            capture->running = false;
            // With a stream attached, the pointer is cleared before waiting, so that once this
            // returns the stream is no longer called and its owner may free it. Without one there
            // is nothing to wait for.
            if (playback.audio) {
                playback.audio = nullptr;
                m_core->WaitQuiet(lock, *capture);
            }
        }
        return 0;
    }
    int Pause(int channel) override {
        return WithFile(channel, [](CaptureChannel& c) {
            if (c.file.playing) {
                // The position is read while playing is still set, because it depends on the
                // running clock; it then becomes the base from which Play goes on.
                const int64_t position = c.file.Position();
                c.file.playing = false;
                c.file.baseMs = position;
            }
            c.running = false;
        });
    }
    int GetStreams(int channel, uint8_t* hasVideo, uint8_t* hasAudio) override {
        if (!hasVideo || !hasAudio)
            return 1;
        return WithFile(channel, [&](CaptureChannel& c) {
            *hasVideo = c.file.index->hasVideo ? 1 : 0;
            *hasAudio = c.file.index->hasAudio ? 1 : 0;
        });
    }
    int Reserved7() override { return 0; }
    int GetLength(int channel, int64_t* length) override {
        if (!length)
            return 1;
        return WithFile(channel, [&](CaptureChannel& c) { *length = c.file.index->lengthMs; });
    }
    int Seek(int channel, int64_t position) override {
        return WithFile(channel, [&](CaptureChannel& c) { c.file.SetPosition(position); });
    }
    int GetPosition(int channel, int64_t* position) override {
        if (!position)
            return 1;
        return WithFile(channel, [&](CaptureChannel& c) { *position = c.file.Position(); });
    }

private:
    // Picks the first positive value of asked, recorded and fallback, and cuts it to 4095. Asked 0
    // and recorded 640 give 640; asked 5000 gives 4095, where SetCaptureFormat would refuse.
    static int Dimension(int asked, int recorded, int fallback) {
        const int value = asked > 0 ? asked : recorded > 0 ? recorded : fallback;
        return std::min(value, kMaxDimension);
    }
    // Runs the work under the lock for a channel with an open file. The check of the index is what
    // lets the callers' lambdas use it without testing it again; the lock keeps Close from
    // dropping it in between.
    template <class F> int WithFile(int channel, F work) {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        if (!capture->file.index)
            return 1;
        work(*capture);
        return 0;
    }
};

class SampleIOFace final : public StackSampleIO, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    // Passing null takes the transport away. The call returns only when the old transport is no
    // longer being called, so it must not be made with the core's lock held.
    int SetTransport(int channel, Z4_Transport* transport) override {
        return m_core->SetTransport(channel, transport) ? 0 : 1;
    }
    // Shows one received JPEG picture on a render channel and hands it to the recorder if that
    // wants it. The picture is decoded on the caller's thread, and data that does not decode
    // leaves the last good picture standing.
    int Render(int channel, ISampleBuffer* sample, int) override {
        if (!sample)
            return 1;
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        uint8_t* data = nullptr;
        if (platform::com::Failed(sample->GetBuffer(&data)) || !data)
            return 1;
        const long length = sample->GetDataLength();
        const long capacity = sample->GetCapacity();
        // A capacity of 0 or less counts as not given and is not compared. Otherwise the length
        // must fit: 5000 bytes in a buffer of 4096 are refused before anything is read.
        if (length <= 0 || (capacity > 0 && length > capacity))
            return 1;
        // This makes a copy of the bytes, so nothing below depends on the sample's buffer any
        // longer.
        const QByteArray jpeg(reinterpret_cast<const char*>(data), qsizetype(length));
        const QImage picture = QImage::fromData(jpeg, "JPEG");
        if (picture.isNull())
            return 1;
        {
            std::lock_guard lock(m_core->Lock());
            render->last = picture;
        }
        render->canvas->Show(picture);
        Recorder& recorder = m_core->GetRecorder();
        // The received bytes are recorded as they are, without coding them a second time. A sample
        // carries no frame rate, so the default of 15 is given.
        if (recorder.Wants(Recorder::kRender, channel))
            recorder.AddPicture(Recorder::kRender, channel, jpeg, picture.width(), picture.height(), kDefaultFrameRate);
        return 0;
    }
};

class RegionFace final : public StackRegion, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int SetRegion(int channel, int v1, int v2, int v3, int v4, int v5, int v6, int v7) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        // The seven numbers are kept as given, unchecked, and set under the same lock as the flag,
        // so a reader holding the lock never sees the region switched on with half of the old
        // numbers. ClearRegion resets the flag alone.
        capture->region = {v1, v2, v3, v4, v5, v6, v7};
        capture->regionOn = true;
        return 0;
    }
    int ClearRegion(int channel) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        capture->regionOn = false;
        return 0;
    }
};

// Lists the audio inputs and remembers two choices per channel. Choosing opens no device; the
// fields stay at -1 until a valid index is stored.
class AudioDevicesFace final : public StackAudioDevices, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Count() override { return int(Names().size()); }
    int GetName(int index, char16_t* buffer, int size) override {
        const QStringList names = Names();
        if (index < 0 || index >= names.size())
            return 1;
        return CopyToBuffer(names.at(index), buffer, size) ? 0 : 1;
    }
    int SelectSecond(int channel, int index) override { return Select(channel, index, false); }
    int SelectFirst(int channel, int index) override { return Select(channel, index, true); }
    // The same devices are offered to every existing channel; an unknown channel has none, so the
    // answer is a count of 0 and not an error code.
    int ChannelCount(int channel) override { return m_core->Capture(channel) ? int(Names().size()) : 0; }
    int ChannelName(int channel, int index, char16_t* buffer, int size) override {
        if (!m_core->Capture(channel))
            return 1;
        return GetName(index, buffer, size);
    }

private:
    static QStringList Names() {
        QStringList names;
        for (const QAudioDevice& device : QMediaDevices::audioInputs())
            names << device.description();
        return names;
    }
    // Stores the index and not the name, so it refers to the device list as it stood at this call.
    // Both choices may name the same device.
    int Select(int channel, int index, bool first) {
        const auto capture = m_core->Capture(channel);
        if (!capture || index < 0 || index >= Names().size())
            return 1;
        std::lock_guard lock(m_core->Lock());
        (first ? capture->audioFirst : capture->audioSecond) = index;
        return 0;
    }
};

// Passes the calls on to the core's recorder, which has a lock of its own, so the core's lock is
// not taken here. Pictures do not come through this face: they reach the recorder from the
// channels added with the Start calls.
class RecorderFace final : public StackRecorder, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Begin() override { return Rec().Begin() ? 0 : 1; }
    int End() override {
        Rec().End();
        return 0;
    }
    int SetPath(const char16_t* path) override {
        Rec().SetPath(FromWide(path));
        return 0;
    }
    int AudioData(const void* data, int length) override { return Rec().AddAudio(data, length) ? 0 : 1; }
    int StartCaptureChannel(int channel, int) override {
        if (!m_core->Capture(channel))
            return 1;
        Rec().AddChannel(Recorder::kCapture, channel);
        return 0;
    }
    // Unlike starting, stopping does not ask whether the channel exists, so one that has been
    // destroyed can still be taken off the recorder's list.
    int StopCaptureChannel(int channel) override {
        Rec().RemoveChannel(Recorder::kCapture, channel);
        return 0;
    }
    int StartRenderChannel(int channel, int) override {
        if (!m_core->Render(channel))
            return 1;
        Rec().AddChannel(Recorder::kRender, channel);
        return 0;
    }
    int StopRenderChannel(int channel) override {
        Rec().RemoveChannel(Recorder::kRender, channel);
        return 0;
    }
    int Reserved9() override { return 0; }
    int Reserved10() override { return 0; }
    // The recorder takes its audio from AudioData, and pictures only from channels: sources of
    // their own (microphone, screen, a screen area) are accepted and add nothing.
    int StartAudio(int, int) override { return 0; }
    int StopAudio() override { return 0; }
    int StartScreen(const int32_t*, int, int) override { return 0; }
    int StopScreen() override { return 0; }
    int StartArea(const int32_t*, int, int) override { return 0; }
    int StopArea() override { return 0; }

private:
    Recorder& Rec() { return m_core->GetRecorder(); }
};

// Gives the last picture of a channel as a PNG. The bytes belong to the channel: the pointer
// handed out holds until the next snapshot of the same channel or the end of the channel, so the
// caller copies what it wants to keep and frees nothing.
class SnapshotFace final : public StackSnapshot, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int CaptureSnapshot(int channel, const uint8_t** data, int* length) override {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        return Take(capture->last, capture->snapshot, data, length);
    }
    int RenderSnapshot(int channel, const uint8_t** data, int* length) override {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        return Take(render->last, render->snapshot, data, length);
    }

private:
    // Takes the lock twice, with the PNG coding in between, so that a large picture does not hold
    // up the other threads. The references point into the channel, which the caller's shared
    // pointer keeps alive meanwhile.
    int Take(const QImage& last, QByteArray& snapshot, const uint8_t** data, int* length) {
        if (!data || !length)
            return 1;
        QImage picture;
        {
            std::lock_guard lock(m_core->Lock());
            // Copying a QImage shares its pixels, so this is quick. A new picture replaces the
            // channel's one without changing this copy.
            picture = last;
        }
        if (picture.isNull())
            return 1;
        const QByteArray png = EncodePng(picture);
        if (png.isEmpty())
            return 1;
        std::lock_guard lock(m_core->Lock());
        // The channel must own the bytes before their address is given out, as the local array
        // ends with this function. A failure further up leaves the previous snapshot and the
        // caller's pointers as they were.
        snapshot = png;
        *data = reinterpret_cast<const uint8_t*>(snapshot.constData());
        *length = int(snapshot.size());
        return 0;
    }
};

class CaptionsFace final : public StackCaptions, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int SetTitle(int channel, const void* record) override {
        if (!record)
            return 1;
        // Title and scroll records differ only in the length of the second text, 32 against 1024
        // characters; a shorter record must not be passed as a scroll text.
        return Set(channel, &CaptureChannel::title, CaptionText(record, 32));
    }
    int SetScroll(int channel, const void* record) override {
        if (!record)
            return 1;
        return Set(channel, &CaptureChannel::scroll, CaptionText(record, 1024));
    }
    int ClearTitle(int channel) override { return Set(channel, &CaptureChannel::title, {}); }
    int ClearScroll(int channel) override { return Set(channel, &CaptureChannel::scroll, {}); }

private:
    // The member pointer selects title or scroll, so that setting and clearing share one path.
    // Clearing stores an empty text.
    int Set(int channel, QString CaptureChannel::*field, const QString& text) {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        (*capture).*field = text;
        return 0;
    }
};

// A video wall is a display arrangement of the host's; joining it is remembered and changes
// nothing here.
class VideoWallFace final : public StackVideoWall, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int Reserved1() override { return 0; }
    int Reserved2() override { return 0; }
    int JoinCapture(int channel, int, int) override { return MarkCapture(channel, true); }
    int LeaveCapture(int channel) override { return MarkCapture(channel, false); }
    int JoinRender(int channel, int, int) override { return MarkRender(channel, true); }
    int LeaveRender(int channel) override { return MarkRender(channel, false); }

private:
    int MarkCapture(int channel, bool in) {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        capture->inVideoWall = in;
        return 0;
    }
    int MarkRender(int channel, bool in) {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        std::lock_guard lock(m_core->Lock());
        render->inVideoWall = in;
        return 0;
    }
};

// Keeps a value and a switch for each channel, under the lock and without interpreting them.
// Capture and render channels have separate numbers here, so the same channel number may be given
// to either kind only if it exists as that kind.
class DisplayFace final : public StackDisplay, Face {
public:
    using Face::Face;
    int Release() override { return 0; }
    int SetCaptureOption(int channel, intptr_t value) override {
        return OnCapture(channel, [&](CaptureChannel& c) { c.option = value; });
    }
    int SetRenderOption(int channel, intptr_t value) override {
        return OnRender(channel, [&](RenderChannel& r) { r.option = value; });
    }
    int SetCaptureSwitch(int channel, uint8_t value) override {
        return OnCapture(channel, [&](CaptureChannel& c) { c.optionSwitch = value; });
    }
    int SetRenderSwitch(int channel, uint8_t value) override {
        return OnRender(channel, [&](RenderChannel& r) { r.optionSwitch = value; });
    }

private:
    template <class F> int OnCapture(int channel, F change) {
        const auto capture = m_core->Capture(channel);
        if (!capture)
            return 1;
        std::lock_guard lock(m_core->Lock());
        change(*capture);
        return 0;
    }
    template <class F> int OnRender(int channel, F change) {
        const auto render = m_core->Render(channel);
        if (!render)
            return 1;
        std::lock_guard lock(m_core->Lock());
        change(*render);
        return 0;
    }
};

// Owns the core and the twelve faces, which are plain members, so asking for a face allocates
// nothing and gives the same pointer each time.
class Stack final : public VideoStack {
public:
    Stack() = default;

    // Ends the stack and with it the faces handed out. The caller's pointer is cleared first, and
    // only if it really points to this stack. If the delivery thread does not end in time, neither
    // the stack nor the core is deleted; the result is 0 in both cases.
    int Destroy(VideoStack** self, int) override {
        if (self && *self == this)
            *self = nullptr;
        if (m_core->Shutdown())
            delete this;
        else
            (void)m_core.release(); // its thread may still run: leaving it alone is the only safe way
        return 0;
    }

    // Hands out the face with the given index; the caller does not own it. An unknown index stores
    // null and returns 1, so a caller that ignores the result still gets no stray pointer.
    int GetInterface(int index, void** object, VideoStack*) override {
        if (!object)
            return 1;
        void* face = nullptr;
        switch (index) {
        case kEngine:
            // The cast to the interface must come before the conversion to void*: the caller turns
            // the pointer straight back into the interface type, and that part of a face need not
            // lie at the face's own address.
            face = static_cast<StackEngine*>(&m_engine);
            break;
        case kCodecs:
            face = static_cast<StackCodecs*>(&m_codecs);
            break;
        case kVideoDevices:
            face = static_cast<StackVideoDevices*>(&m_videoDevices);
            break;
        case kFilePlayer:
            face = static_cast<StackFilePlayer*>(&m_filePlayer);
            break;
        case kSampleIO:
            face = static_cast<StackSampleIO*>(&m_sampleIO);
            break;
        case kRegion:
            face = static_cast<StackRegion*>(&m_region);
            break;
        case kAudioDevices:
            face = static_cast<StackAudioDevices*>(&m_audioDevices);
            break;
        case kRecorder:
            face = static_cast<StackRecorder*>(&m_recorder);
            break;
        case kSnapshot:
            face = static_cast<StackSnapshot*>(&m_snapshot);
            break;
        case kCaptions:
            face = static_cast<StackCaptions*>(&m_captions);
            break;
        case kVideoWall:
            face = static_cast<StackVideoWall*>(&m_videoWall);
            break;
        case kDisplay:
            face = static_cast<StackDisplay*>(&m_display);
            break;
        default:
            break;
        }
        *object = face;
        return face ? 0 : 1;
    }

private:
    // Private, so that the stack cannot be deleted from outside or placed on the stack frame;
    // Destroy has to shut the core down first.
    ~Stack() = default;

    // Must stay above the faces: members are built in the order of declaration, and each face
    // takes the core's address when it is built. In reverse order the faces go before the core.
    std::unique_ptr<StackCore> m_core = std::make_unique<StackCore>();
    EngineFace m_engine{m_core.get()};
    CodecsFace m_codecs{m_core.get()};
    VideoDevicesFace m_videoDevices{m_core.get()};
    FilePlayerFace m_filePlayer{m_core.get()};
    SampleIOFace m_sampleIO{m_core.get()};
    RegionFace m_region{m_core.get()};
    AudioDevicesFace m_audioDevices{m_core.get()};
    RecorderFace m_recorder{m_core.get()};
    SnapshotFace m_snapshot{m_core.get()};
    CaptionsFace m_captions{m_core.get()};
    VideoWallFace m_videoWall{m_core.get()};
    DisplayFace m_display{m_core.get()};
};

} // namespace

} // namespace tarnwick

// Makes a new stack and hands it to the caller, who ends it with Destroy. On failure the result is
// 1 and, if a pointer was given, it is null.
extern "C" __attribute__((visibility("default"))) int CreateVideoStack(VideoStack** stack) {
    if (!stack)
        return 1;
    *stack = nullptr;
    // The application object is also needed just below, where its thread is compared with the
    // current one.
    if (!QCoreApplication::instance()) {
        qWarning("tarnwick: the video stack needs a running application");
        return 1;
    }
    // The media back end keeps its device monitor on the thread that first asks for devices; let
    // that be the application's own rather than a worker's that may end.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        (void)QMediaDevices::videoInputs();
    *stack = new tarnwick::Stack;
    return 0;
}
