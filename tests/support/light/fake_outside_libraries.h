/*
 * Each fake turns a virtual call into an interface name, a slot number and a list of tagged
 * arguments, and passes them to the FakeCallLog it was given. The log stores the call, picks the
 * scripted answer and returns it, which the fake converts to the operation's return type. The
 * fakes hold no device or channel state, so a test scripts what the library should see, runs it,
 * and then compares the log. The video stack and the audio terminal are each their own log, so
 * calls to one do not appear in the other's list.
 */
#pragma once

// Recording fakes of the video stack and the audio terminal: every operation is logged as
// "Iface.slot(args)" and answered by a scripted result or handler, so tests check the exact calls
// the conference library makes, in order. Thread-safe: the library calls from several threads.

#include "outside/melvex/melvex.h"
#include "outside/tarnwick/tarnwick.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// One argument, tagged with how it is to be printed. The tag matters to ToString alone; value is
// filled for all three kinds, so a handler can read it without looking at kind.
struct FakeArg {
    enum Kind { kValue, kPointer, kText };
    Kind kind = kValue;
    // Signed, so a negative argument such as -1 is logged as -1.
    intptr_t value = 0; // the value, or the pointer's address
    // Stays empty for a null text as well; value is then 0.
    QString text;       // for kText

    // Also used for window handles and other pointer-sized numbers, which are then logged in full
    // decimal instead of as an asterisk.
    static FakeArg Value(intptr_t v) { return {kValue, v, {}}; }
    // Drops const and the pointed-to type. What lies behind the pointer is not copied, so the log
    // shows that a pointer was passed but not its contents.
    static FakeArg Pointer(const void* p) { return {kPointer, reinterpret_cast<intptr_t>(p), {}}; }
    static FakeArg Text(const char16_t* t);
};

// A call as it was made. Copies can be kept for as long as a test likes, but the addresses in args
// are good only while the caller's objects live, in practice during the handler.
struct FakeCall {
    QString iface;
    int slot = 0;
    std::vector<FakeArg> args;
    // "Engine.23(3,320,240,15,0)": values in decimal, pointers as "*" (null as "0"), texts quoted.
    QString ToString() const;
    // Reads argument index as a pointer to T, counting from 0 with the channel included: in
    // VideoDevices.8(name,index,width,height) the height is Out(3) typed int. The type is not
    // checked and must match the caller's variable, and a null argument comes back as null. An
    // index past the last argument throws std::out_of_range.
    template <class T> T* Out(size_t index) const { return reinterpret_cast<T*>(args.at(index).value); }
};

// The shared core of the fakes: a list of calls in the order they took the lock, and the scripts
// that answer them. Scripts and list are independent, so clearing one leaves the other as it was.
class FakeCallLog {
public:
    using Handler = std::function<intptr_t(const FakeCall&)>;

    // Runs on the caller's thread and returns the handler's value, else the set result, else 0.
    // The handler is a copy taken under the lock, so replacing it does not stop a run already
    // under way; whatever it captures must outlive that run.
    intptr_t Call(const char* iface, int slot, std::initializer_list<FakeArg> args);

    // The result of "Iface.slot" from now on (default 0), or a handler that may also fill the
    // call's out-parameters. A handler wins over a result.
    void SetResult(const QString& op, intptr_t result);
    // Does not erase a result set earlier, which stays hidden behind the handler. SetResult, by
    // contrast, removes the handler.
    void SetHandler(const QString& op, Handler handler);
    // Removes handler and result together, so the operation answers 0 again. On a FakeVideoStack
    // this also drops the built-in handlers of Engine.7 and Engine.8, after which no channel
    // number is written.
    void ClearScript(const QString& op);

    // Builds the texts anew from the stored calls each time, so the list returned is a snapshot
    // that later calls do not change.
    QStringList Log() const;
    // Only the entries that start with one of the prefixes ("Engine.", "Recorder.3").
    QStringList LogOf(const QStringList& prefixes) const;
    // For checks the text cannot express, such as comparing the exact address of a pointer that
    // Log shows as an asterisk.
    std::vector<FakeCall> Calls() const;
    // Leaves the scripts in place, and with them the channel counter of a FakeVideoStack, so
    // numbering goes on where it was.
    void ClearLog();

private:
    // Guards the list and both script tables. It is mutable because the const readers lock it too.
    mutable std::mutex m_lock;
    std::vector<FakeCall> m_calls;
    std::map<QString, intptr_t> m_results;
    std::map<QString, Handler> m_handlers;
};

// The engine's 31 slots, 0 to 30. The slot numbers are the names tests script and compare by, so
// changing one here silently detaches scripts written for it.
class FakeStackEngine final : public StackEngine {
public:
    // The owner is borrowed and must outlive the fake. In FakeVideoStack this holds because the
    // fakes are members, destroyed before the FakeCallLog base.
    explicit FakeStackEngine(FakeCallLog* owner) : m_owner(owner) {}
    // Logs Engine.0() and frees nothing, so the object stays usable and a later call on it is
    // still recorded.
    int Release() override { return int(m_owner->Call("Engine", 0, {})); }
    int Check() override { return int(m_owner->Call("Engine", 1, {})); }
    int Reserved2() override { return int(m_owner->Call("Engine", 2, {})); }
    int Reserved3() override { return int(m_owner->Call("Engine", 3, {})); }
    int Start(int mode) override { return int(m_owner->Call("Engine", 4, {FakeArg::Value(intptr_t(mode))})); }
    int Reset() override { return int(m_owner->Call("Engine", 5, {})); }
    int Reserved6() override { return int(m_owner->Call("Engine", 6, {})); }
    // The log shows Engine.7(*), not the number handed out; that number appears as the first
    // argument of the channel's later calls. A SetResult on Engine.7 replaces the built-in
    // handler, so the caller's variable is then left untouched, which suits a test of a failed
    // creation.
    int CreateCaptureChannel(int* channel) override {
        return int(m_owner->Call("Engine", 7, {FakeArg::Pointer(channel)}));
    }
    // Numbered from the same counter as capture channels, so within one stack a number seen in the
    // log belongs to a single channel, whichever kind it is.
    int CreateRenderChannel(int* channel) override {
        return int(m_owner->Call("Engine", 8, {FakeArg::Pointer(channel)}));
    }
    // The number is not given back: after channels 1 and 2, destroying 1 and creating another
    // yields 3.
    int DestroyCaptureChannel(int channel) override {
        return int(m_owner->Call("Engine", 9, {FakeArg::Value(intptr_t(channel))}));
    }
    int DestroyRenderChannel(int channel) override {
        return int(m_owner->Call("Engine", 10, {FakeArg::Value(intptr_t(channel))}));
    }
    int Reserved11() override { return int(m_owner->Call("Engine", 11, {})); }
    int Reserved12() override { return int(m_owner->Call("Engine", 12, {})); }
    int Reserved13() override { return int(m_owner->Call("Engine", 13, {})); }
    int Reserved14() override { return int(m_owner->Call("Engine", 14, {})); }
    int SetPreviewMode(int channel, uint8_t display) override {
        return int(m_owner->Call("Engine", 15, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(display))}));
    }
    int StopPreviewMode(int channel) override {
        return int(m_owner->Call("Engine", 16, {FakeArg::Value(intptr_t(channel))}));
    }
    // The window is logged as a decimal number, so a test can compare it with the handle it passed
    // in; a null window reads 0.
    int SetPreviewWindow(int channel, intptr_t window) override {
        return int(m_owner->Call("Engine", 17, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(window))}));
    }
    int StopPreviewWindow(int channel) override {
        return int(m_owner->Call("Engine", 18, {FakeArg::Value(intptr_t(channel))}));
    }
    int SetRenderFormat(int channel, int formatCode, uint8_t display) override {
        return int(m_owner->Call("Engine", 19,
                                 {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(formatCode)),
                                  FakeArg::Value(intptr_t(display))}));
    }
    // The render pairs are nested, unlike the preview ones: format is set by 19 and stopped by 22,
    // the window set by 21 and stopped by 20. Expected logs must use these numbers.
    int StopRenderWindow(int channel) override {
        return int(m_owner->Call("Engine", 20, {FakeArg::Value(intptr_t(channel))}));
    }
    int SetRenderWindow(int channel, intptr_t window) override {
        return int(m_owner->Call("Engine", 21, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(window))}));
    }
    int StopRenderFormat(int channel) override {
        return int(m_owner->Call("Engine", 22, {FakeArg::Value(intptr_t(channel))}));
    }
    int SetCaptureFormat(int channel, int width, int height, int frameRate, uint8_t flag) override {
        return int(m_owner->Call("Engine", 23,
                                 {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(width)),
                                  FakeArg::Value(intptr_t(height)), FakeArg::Value(intptr_t(frameRate)),
                                  FakeArg::Value(intptr_t(flag))}));
    }
    int StopCapture(int channel) override {
        return int(m_owner->Call("Engine", 24, {FakeArg::Value(intptr_t(channel))}));
    }
    int RunCapture(int channel) override {
        return int(m_owner->Call("Engine", 25, {FakeArg::Value(intptr_t(channel))}));
    }
    int PauseCapture(int channel) override {
        return int(m_owner->Call("Engine", 26, {FakeArg::Value(intptr_t(channel))}));
    }
    int Reserved27() override { return int(m_owner->Call("Engine", 27, {})); }
    int Reserved28() override { return int(m_owner->Call("Engine", 28, {})); }
    int StartCoding(int channel) override {
        return int(m_owner->Call("Engine", 29, {FakeArg::Value(intptr_t(channel))}));
    }
    int StopCoding(int channel) override {
        return int(m_owner->Call("Engine", 30, {FakeArg::Value(intptr_t(channel))}));
    }

private:
    FakeCallLog* m_owner;
};

// Codec operations. With no script the count is 0, so a test that wants codecs listed must script
// both Codecs.1 and Codecs.2.
class FakeStackCodecs final : public StackCodecs {
public:
    explicit FakeStackCodecs(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Codecs", 0, {})); }
    int Count() override { return int(m_owner->Call("Codecs", 1, {})); }
    // A plain result leaves the record untouched. A handler fills it through Out(1) typed uint8_t,
    // choosing the contents by the index in args[0].
    int GetCodec(int index, uint8_t* record) override {
        return int(m_owner->Call("Codecs", 2, {FakeArg::Value(intptr_t(index)), FakeArg::Pointer(record)}));
    }
    // The record appears as an asterisk; its bytes can be inspected in a handler while the call is
    // running.
    int ApplyCodec(int channel, const uint8_t* record) override {
        return int(m_owner->Call("Codecs", 3, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(record)}));
    }
    int Reserved4() override { return int(m_owner->Call("Codecs", 4, {})); }
    int SetValues(int channel, int a, int b) override {
        return int(m_owner->Call(
            "Codecs", 5,
            {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }

private:
    FakeCallLog* m_owner;
};

// Camera operations, answering a count of 0 until VideoDevices.1 is scripted. Device names given
// to the library come from handlers, and names it passes back are logged as quoted text.
class FakeStackVideoDevices final : public StackVideoDevices {
public:
    explicit FakeStackVideoDevices(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("VideoDevices", 0, {})); }
    int Count() override { return int(m_owner->Call("VideoDevices", 1, {})); }
    // A handler writes the name through Out(1) typed char16_t and has to stay within the size in
    // args[2], the end mark included. Without one the buffer keeps what the caller had in it.
    int GetName(int index, char16_t* buffer, int size) override {
        return int(
            m_owner->Call("VideoDevices", 2,
                          {FakeArg::Value(intptr_t(index)), FakeArg::Pointer(buffer), FakeArg::Value(intptr_t(size))}));
    }
    // Opening Cam on channel 1 logs VideoDevices.3(1,"Cam").
    int Open(int channel, const char16_t* name) override {
        return int(m_owner->Call("VideoDevices", 3, {FakeArg::Value(intptr_t(channel)), FakeArg::Text(name)}));
    }
    int Reserved4() override { return int(m_owner->Call("VideoDevices", 4, {})); }
    int Reserved5() override { return int(m_owner->Call("VideoDevices", 5, {})); }
    // The fake raises no change events itself. A handler can take the watcher from Out(0) and keep
    // it for the test to call, for as long as the watcher lives.
    int SetDevChange(Z4_VideoDevChange* watcher) override {
        return int(m_owner->Call("VideoDevices", 6, {FakeArg::Pointer(watcher)}));
    }
    // The returned value is the count itself. A set result applies to every device name; to give
    // two cameras different counts, use a handler that looks at args[0].text.
    int CapabilityCount(const char16_t* name) override {
        return int(m_owner->Call("VideoDevices", 7, {FakeArg::Text(name)}));
    }
    // Width and height are Out(2) and Out(3), both int; index, in args[1], tells the handler which
    // size is asked for.
    int GetCapability(const char16_t* name, int index, int* width, int* height) override {
        return int(m_owner->Call(
            "VideoDevices", 8,
            {FakeArg::Text(name), FakeArg::Value(intptr_t(index)), FakeArg::Pointer(width), FakeArg::Pointer(height)}));
    }
    // The answer is a single byte, so a handler must write through Out(1) typed uint8_t; typed int
    // it would overwrite the bytes after it. The same goes for the three queries that follow.
    int HasSourceDialog(int channel, uint8_t* has) override {
        return int(m_owner->Call("VideoDevices", 9, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(has)}));
    }
    int HasFormatDialog(int channel, uint8_t* has) override {
        return int(m_owner->Call("VideoDevices", 10, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(has)}));
    }
    int HasDisplayDialog(int channel, uint8_t* has) override {
        return int(m_owner->Call("VideoDevices", 11, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(has)}));
    }
    int HasCrossbarDialog(int channel, uint8_t* has) override {
        return int(m_owner->Call("VideoDevices", 12, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(has)}));
    }
    // Returns at once unless a handler waits, and shows nothing. The parent window is logged in
    // decimal.
    int ShowSourceDialog(int channel, intptr_t parent) override {
        return int(
            m_owner->Call("VideoDevices", 13, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(parent))}));
    }
    int ShowDisplayDialog(int channel, intptr_t parent) override {
        return int(
            m_owner->Call("VideoDevices", 14, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(parent))}));
    }
    int ShowCrossbarDialog(int channel, intptr_t parent) override {
        return int(
            m_owner->Call("VideoDevices", 15, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(parent))}));
    }
    // Does not report what SetProperty stored: the two are separate log entries, and a test that
    // needs a round trip must link them with handlers.
    int GetProperty(int channel, int* value) override {
        return int(m_owner->Call("VideoDevices", 16, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(value)}));
    }
    int SetProperty(int channel, int value) override {
        return int(
            m_owner->Call("VideoDevices", 17, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(value))}));
    }
    // The index goes out through Out(1) and the return value is separate, so a SetResult alone
    // changes what is returned but not the index.
    int GetInput(int channel, int* index) override {
        return int(m_owner->Call("VideoDevices", 18, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(index)}));
    }
    // The buffer is argument 2 here, not 1 as in GetName, because the channel comes first; its
    // size is argument 3.
    int GetInputName(int channel, int index, char16_t* buffer, int size) override {
        return int(m_owner->Call("VideoDevices", 19,
                                 {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(index)),
                                  FakeArg::Pointer(buffer), FakeArg::Value(intptr_t(size))}));
    }

private:
    FakeCallLog* m_owner;
};

// File playback operations. No file is opened and no time passes, so length, position and the
// streams present are whatever handlers write.
class FakeStackFilePlayer final : public StackFilePlayer {
public:
    explicit FakeStackFilePlayer(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("FilePlayer", 0, {})); }
    // Eight arguments in one entry: channel 4 with a.avi at 320 by 240, rate 15, one 1, flag 0 and
    // a stream object logs FilePlayer.1(4,"a.avi",320,240,15,1,0,*). A handler can take the audio
    // object from Out(7) and feed it as the player would.
    int Open(int channel, const char16_t* path, int width, int height, int frameRate, int one, uint8_t flag,
             Z4_FileAuioOutputStream* audio) override {
        return int(
            m_owner->Call("FilePlayer", 1,
                          {FakeArg::Value(intptr_t(channel)), FakeArg::Text(path), FakeArg::Value(intptr_t(width)),
                           FakeArg::Value(intptr_t(height)), FakeArg::Value(intptr_t(frameRate)),
                           FakeArg::Value(intptr_t(one)), FakeArg::Value(intptr_t(flag)), FakeArg::Pointer(audio)}));
    }
    int Prepare(int channel) override {
        return int(m_owner->Call("FilePlayer", 2, {FakeArg::Value(intptr_t(channel))}));
    }
    int Play(int channel) override { return int(m_owner->Call("FilePlayer", 3, {FakeArg::Value(intptr_t(channel))})); }
    int Close(int channel) override { return int(m_owner->Call("FilePlayer", 4, {FakeArg::Value(intptr_t(channel))})); }
    int Pause(int channel) override { return int(m_owner->Call("FilePlayer", 5, {FakeArg::Value(intptr_t(channel))})); }
    // Two separate bytes, Out(1) for video and Out(2) for audio. Unscripted, both keep the
    // caller's initial values.
    int GetStreams(int channel, uint8_t* hasVideo, uint8_t* hasAudio) override {
        return int(
            m_owner->Call("FilePlayer", 6,
                          {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(hasVideo), FakeArg::Pointer(hasAudio)}));
    }
    int Reserved7() override { return int(m_owner->Call("FilePlayer", 7, {})); }
    // Written through Out(1) typed int64_t; typed int it would set just half of the caller's
    // variable.
    int GetLength(int channel, int64_t* length) override {
        return int(m_owner->Call("FilePlayer", 8, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(length)}));
    }
    int Seek(int channel, int64_t position) override {
        return int(
            m_owner->Call("FilePlayer", 9, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(position))}));
    }
    // Independent of Seek: a position set there is logged under FilePlayer.9 but not returned
    // here.
    int GetPosition(int channel, int64_t* position) override {
        return int(m_owner->Call("FilePlayer", 10, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(position)}));
    }

private:
    FakeCallLog* m_owner;
};

// The passage of samples between library and stack. The fake produces none; a test that wants the
// library to receive some drives the transport object itself.
class FakeStackSampleIO final : public StackSampleIO {
public:
    explicit FakeStackSampleIO(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("SampleIO", 0, {})); }
    // A handler on SampleIO.1 can save the transport from Out(1) together with the channel in
    // args[0], which gives the test a way to call into the library.
    int SetTransport(int channel, Z4_Transport* transport) override {
        return int(m_owner->Call("SampleIO", 1, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(transport)}));
    }
    // Takes no reference to the sample. A handler that wants its contents must read them before
    // returning, or hold a reference of its own.
    int Render(int channel, ISampleBuffer* sample, int value) override {
        return int(m_owner->Call(
            "SampleIO", 2,
            {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(sample), FakeArg::Value(intptr_t(value))}));
    }

private:
    FakeCallLog* m_owner;
};

// Region operations. The values are passed on as they come, with no range check, so a test sees
// precisely what the library computed.
class FakeStackRegion final : public StackRegion {
public:
    explicit FakeStackRegion(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Region", 0, {})); }
    // Eight numbers, the channel first: v1 is args[1] and v7 is args[7].
    int SetRegion(int channel, int v1, int v2, int v3, int v4, int v5, int v6, int v7) override {
        return int(
            m_owner->Call("Region", 1,
                          {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(v1)),
                           FakeArg::Value(intptr_t(v2)), FakeArg::Value(intptr_t(v3)), FakeArg::Value(intptr_t(v4)),
                           FakeArg::Value(intptr_t(v5)), FakeArg::Value(intptr_t(v6)), FakeArg::Value(intptr_t(v7))}));
    }
    int ClearRegion(int channel) override {
        return int(m_owner->Call("Region", 2, {FakeArg::Value(intptr_t(channel))}));
    }

private:
    FakeCallLog* m_owner;
};

// Audio device operations. Count and ChannelCount return their number directly, and both are 0
// until scripted, so by default no names need to be supplied.
class FakeStackAudioDevices final : public StackAudioDevices {
public:
    explicit FakeStackAudioDevices(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("AudioDevices", 0, {})); }
    int Count() override { return int(m_owner->Call("AudioDevices", 1, {})); }
    int GetName(int index, char16_t* buffer, int size) override {
        return int(
            m_owner->Call("AudioDevices", 2,
                          {FakeArg::Value(intptr_t(index)), FakeArg::Pointer(buffer), FakeArg::Value(intptr_t(size))}));
    }
    // Slot 3 is the second selection and slot 4 the first, so the order of the numbers is the
    // reverse of the names; a test must not swap them when writing expected logs.
    int SelectSecond(int channel, int index) override {
        return int(
            m_owner->Call("AudioDevices", 3, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(index))}));
    }
    int SelectFirst(int channel, int index) override {
        return int(
            m_owner->Call("AudioDevices", 4, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(index))}));
    }
    int ChannelCount(int channel) override {
        return int(m_owner->Call("AudioDevices", 5, {FakeArg::Value(intptr_t(channel))}));
    }
    // Has a channel in front of the index, which makes the buffer Out(2) and its size args[3], one
    // place later than in GetName.
    int ChannelName(int channel, int index, char16_t* buffer, int size) override {
        return int(m_owner->Call("AudioDevices", 6,
                                 {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(index)),
                                  FakeArg::Pointer(buffer), FakeArg::Value(intptr_t(size))}));
    }

private:
    FakeCallLog* m_owner;
};

// Recording operations; nothing is written to disk. Slots reach 16, so the prefix Recorder.1 also
// matches slots 10 to 16; write Recorder.1( with the bracket to select Begin alone.
class FakeStackRecorder final : public StackRecorder {
public:
    explicit FakeStackRecorder(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Recorder", 0, {})); }
    int Begin() override { return int(m_owner->Call("Recorder", 1, {})); }
    int End() override { return int(m_owner->Call("Recorder", 2, {})); }
    int SetPath(const char16_t* path) override { return int(m_owner->Call("Recorder", 3, {FakeArg::Text(path)})); }
    // The log has the length but not the data. A handler that collects the audio must copy length
    // bytes from Out(0) before it returns.
    int AudioData(const void* data, int length) override {
        return int(m_owner->Call("Recorder", 4, {FakeArg::Pointer(data), FakeArg::Value(intptr_t(length))}));
    }
    // Capture and render have different slots, 5 and 7, and the same arguments, so the slot is
    // what tells them apart in the log.
    int StartCaptureChannel(int channel, int zero) override {
        return int(m_owner->Call("Recorder", 5, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(zero))}));
    }
    int StopCaptureChannel(int channel) override {
        return int(m_owner->Call("Recorder", 6, {FakeArg::Value(intptr_t(channel))}));
    }
    int StartRenderChannel(int channel, int zero) override {
        return int(m_owner->Call("Recorder", 7, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(zero))}));
    }
    int StopRenderChannel(int channel) override {
        return int(m_owner->Call("Recorder", 8, {FakeArg::Value(intptr_t(channel))}));
    }
    int Reserved9() override { return int(m_owner->Call("Recorder", 9, {})); }
    int Reserved10() override { return int(m_owner->Call("Recorder", 10, {})); }
    int StartAudio(int a, int b) override {
        return int(m_owner->Call("Recorder", 11, {FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int StopAudio() override { return int(m_owner->Call("Recorder", 12, {})); }
    // The area is logged as an asterisk, or 0 when null; its numbers can be read through Out(0)
    // typed const int32_t during the call.
    int StartScreen(const int32_t* area, int a, int b) override {
        return int(m_owner->Call("Recorder", 13,
                                 {FakeArg::Pointer(area), FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int StopScreen() override { return int(m_owner->Call("Recorder", 14, {})); }
    // Same arguments as StartScreen, so in a log just the slot, 15 against 13, shows which one was
    // used.
    int StartArea(const int32_t* area, int a, int b) override {
        return int(m_owner->Call("Recorder", 15,
                                 {FakeArg::Pointer(area), FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int StopArea() override { return int(m_owner->Call("Recorder", 16, {})); }

private:
    FakeCallLog* m_owner;
};

// Snapshot operations. The fake has no picture of its own: without a handler the call returns 0
// and both out-parameters stay as they were.
class FakeStackSnapshot final : public StackSnapshot {
public:
    explicit FakeStackSnapshot(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Snapshot", 0, {})); }
    // A handler sets the caller's pointer through Out(1) typed const uint8_t pointer, and the
    // length through Out(2) typed int. The bytes it points to belong to the test and must outlive
    // the library's use of them, so a handler's local array will not do.
    int CaptureSnapshot(int channel, const uint8_t** data, int* length) override {
        return int(m_owner->Call(
            "Snapshot", 1, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(data), FakeArg::Pointer(length)}));
    }
    int RenderSnapshot(int channel, const uint8_t** data, int* length) override {
        return int(m_owner->Call(
            "Snapshot", 2, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(data), FakeArg::Pointer(length)}));
    }

private:
    FakeCallLog* m_owner;
};

// Caption operations. The records come as untyped pointers, so their contents are visible to
// handlers alone, who must know the layout.
class FakeStackCaptions final : public StackCaptions {
public:
    explicit FakeStackCaptions(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Captions", 0, {})); }
    int SetTitle(int channel, const void* record) override {
        return int(m_owner->Call("Captions", 1, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(record)}));
    }
    int SetScroll(int channel, const void* record) override {
        return int(m_owner->Call("Captions", 2, {FakeArg::Value(intptr_t(channel)), FakeArg::Pointer(record)}));
    }
    int ClearTitle(int channel) override {
        return int(m_owner->Call("Captions", 3, {FakeArg::Value(intptr_t(channel))}));
    }
    int ClearScroll(int channel) override {
        return int(m_owner->Call("Captions", 4, {FakeArg::Value(intptr_t(channel))}));
    }

private:
    FakeCallLog* m_owner;
};

// Video wall operations. Joining is not tracked, so leaving a channel that never joined is logged
// and answered like any other call.
class FakeStackVideoWall final : public StackVideoWall {
public:
    explicit FakeStackVideoWall(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("VideoWall", 0, {})); }
    int Reserved1() override { return int(m_owner->Call("VideoWall", 1, {})); }
    int Reserved2() override { return int(m_owner->Call("VideoWall", 2, {})); }
    // Channel 2 with a 0 and b 1 logs VideoWall.3(2,0,1); the render counterpart differs by its
    // slot, 5.
    int JoinCapture(int channel, int a, int b) override {
        return int(m_owner->Call(
            "VideoWall", 3,
            {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int LeaveCapture(int channel) override {
        return int(m_owner->Call("VideoWall", 4, {FakeArg::Value(intptr_t(channel))}));
    }
    int JoinRender(int channel, int a, int b) override {
        return int(m_owner->Call(
            "VideoWall", 5,
            {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int LeaveRender(int channel) override {
        return int(m_owner->Call("VideoWall", 6, {FakeArg::Value(intptr_t(channel))}));
    }

private:
    FakeCallLog* m_owner;
};

// Display settings, options as pointer-sized numbers and switches as single bytes. Both are logged
// in decimal and not remembered.
class FakeStackDisplay final : public StackDisplay {
public:
    explicit FakeStackDisplay(FakeCallLog* owner) : m_owner(owner) {}
    int Release() override { return int(m_owner->Call("Display", 0, {})); }
    int SetCaptureOption(int channel, intptr_t value) override {
        return int(m_owner->Call("Display", 1, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(value))}));
    }
    int SetRenderOption(int channel, intptr_t value) override {
        return int(m_owner->Call("Display", 2, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(value))}));
    }
    // A byte is logged as a number, so a switch turned on with 1 reads Display.3(channel,1).
    int SetCaptureSwitch(int channel, uint8_t value) override {
        return int(m_owner->Call("Display", 3, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(value))}));
    }
    int SetRenderSwitch(int channel, uint8_t value) override {
        return int(m_owner->Call("Display", 4, {FakeArg::Value(intptr_t(channel)), FakeArg::Value(intptr_t(value))}));
    }

private:
    FakeCallLog* m_owner;
};
// The stack: slot 1 hands out the twelve fakes above, all logging into this object. By default
// Engine.7 and Engine.8 hand out channel numbers 1, 2, 3 ... and the rest answer 0.
class FakeVideoStack final : public VideoStack, public FakeCallLog {
public:
    // Installs the channel handlers, so a test may replace them at any time after construction.
    FakeVideoStack();
    ~FakeVideoStack();

    // The test owns the stack: this marks it destroyed and clears the caller's pointer, and the
    // log can still be read afterwards.
    int Destroy(VideoStack** self, int zero) override;                      // "Stack.0(zero)"
    // The stack argument is neither used nor logged. On failure the result is 1 and, if object is
    // not null, it is set to null.
    int GetInterface(int index, void** object, VideoStack* stack) override; // "Stack.1(index)"

    // The fetch of this index hands out null (the start must fail).
    void FailInterface(int index) { m_failIndex = index; }
    // Kept apart from the log, so it still holds after ClearLog.
    bool Destroyed() const { return m_destroyed; }
    // Direct access for a test, neither logged nor affected by FailInterface. T must be the
    // interface type for that index, such as StackRegion for kRegion, and not the fake class,
    // because the cast from void is unchecked.
    template <class T> T* Interface(tarnwick::StackIndex index) { return static_cast<T*>(m_interfaces[index]); }

private:
    // Addresses into the objects held by m_owned, already converted to their interface types. Set
    // in the constructor and not changed later, so they are read without the lock.
    void* m_interfaces[tarnwick::kStackInterfaceCount] = {};
    // A shared_ptr to void remembers how to delete the type it was made with, so one list can own
    // twelve unrelated classes.
    std::vector<std::shared_ptr<void>> m_owned;
    // One index at a time. The default -1 matches no valid index, and FailInterface(-1) restores
    // normal fetching.
    int m_failIndex = -1;
    bool m_destroyed = false;
    // Numbering starts at 1, so a test can tell a channel that was handed out from a variable
    // still at 0.
    int m_nextChannel = 1;
};

// The terminal's slots 0 to 33 without a log of their own, as a base for the class that adds one.
// Getters do not reflect earlier setters; each returns its own script's answer.
class FakeAudioTerminalSlots : public AudioTerminal {
public:
    explicit FakeAudioTerminalSlots(FakeCallLog* owner) : m_owner(owner) {}
    // Has no return value, so a result set for Terminal.0 has no effect, while a handler still
    // runs.
    void Release() override { m_owner->Call("Terminal", 0, {}); }
    int Open(int mode, int captureId, int playbackId, int one, int a, int b) override {
        return int(m_owner->Call("Terminal", 1,
                                 {FakeArg::Value(intptr_t(mode)), FakeArg::Value(intptr_t(captureId)),
                                  FakeArg::Value(intptr_t(playbackId)), FakeArg::Value(intptr_t(one)),
                                  FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int Close() override { return int(m_owner->Call("Terminal", 2, {})); }
    int Command3() override { return int(m_owner->Call("Terminal", 3, {})); }
    int Command4() override { return int(m_owner->Call("Terminal", 4, {})); }
    int Command5(int a, int b) override {
        return int(m_owner->Call("Terminal", 5, {FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    int Command6(int a, int b) override {
        return int(m_owner->Call("Terminal", 6, {FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b))}));
    }
    // The data address goes in as a plain number, so the log shows it in decimal rather than as an
    // asterisk and the text may differ from run to run. Out(0) still works, since it looks at the
    // value and not at the kind.
    int Send(intptr_t data, intptr_t length, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) override {
        return int(m_owner->Call("Terminal", 7,
                                 {FakeArg::Value(intptr_t(data)), FakeArg::Value(intptr_t(length)),
                                  FakeArg::Value(intptr_t(c)), FakeArg::Value(intptr_t(d)), FakeArg::Value(intptr_t(e)),
                                  FakeArg::Value(intptr_t(f)), FakeArg::Value(intptr_t(g))}));
    }
    int SetFrameValue(int value, int constant) override {
        return int(m_owner->Call("Terminal", 8, {FakeArg::Value(intptr_t(value)), FakeArg::Value(intptr_t(constant))}));
    }
    // Two separate int out-parameters, Out(0) and Out(1); here there is no channel in front of
    // them.
    int Query(int* first, int* second) override {
        return int(m_owner->Call("Terminal", 9, {FakeArg::Pointer(first), FakeArg::Pointer(second)}));
    }
    int SetValue10(int value) override { return int(m_owner->Call("Terminal", 10, {FakeArg::Value(intptr_t(value))})); }
    int SetValue11(int value) override { return int(m_owner->Call("Terminal", 11, {FakeArg::Value(intptr_t(value))})); }
    int SetValue12(int value) override { return int(m_owner->Call("Terminal", 12, {FakeArg::Value(intptr_t(value))})); }
    // The number returned is the answer itself, 0 unless scripted with SetResult.
    int GetValue13() override { return int(m_owner->Call("Terminal", 13, {})); }
    int GetValue14() override { return int(m_owner->Call("Terminal", 14, {})); }
    int GetValue15() override { return int(m_owner->Call("Terminal", 15, {})); }
    int Command16(int a, int b, int c) override {
        return int(m_owner->Call(
            "Terminal", 16, {FakeArg::Value(intptr_t(a)), FakeArg::Value(intptr_t(b)), FakeArg::Value(intptr_t(c))}));
    }
    int Reserved17() override { return int(m_owner->Call("Terminal", 17, {})); }
    int Command18(int c) override { return int(m_owner->Call("Terminal", 18, {FakeArg::Value(intptr_t(c))})); }
    int SetValue19(int value) override { return int(m_owner->Call("Terminal", 19, {FakeArg::Value(intptr_t(value))})); }
    int SetVolume(int volume) override {
        return int(m_owner->Call("Terminal", 20, {FakeArg::Value(intptr_t(volume))}));
    }
    int SetValue21(int value) override { return int(m_owner->Call("Terminal", 21, {FakeArg::Value(intptr_t(value))})); }
    int Reserved22() override { return int(m_owner->Call("Terminal", 22, {})); }
    int PrepareFileAudio() override { return int(m_owner->Call("Terminal", 23, {})); }
    int StopFileAudio() override { return int(m_owner->Call("Terminal", 24, {})); }
    int SetFileAudioSwitch(uint8_t on) override {
        return int(m_owner->Call("Terminal", 25, {FakeArg::Value(intptr_t(on))}));
    }
    // As with the recorder, the log keeps the length and not the sound data.
    int FileAudio(const void* data, int length) override {
        return int(m_owner->Call("Terminal", 26, {FakeArg::Pointer(data), FakeArg::Value(intptr_t(length))}));
    }
    int SelectBeforeOpen() override { return int(m_owner->Call("Terminal", 27, {})); }
    int Reserved28() override { return int(m_owner->Call("Terminal", 28, {})); }
    int Reserved29() override { return int(m_owner->Call("Terminal", 29, {})); }
    // One set result answers for both directions. A handler can tell them apart by args[0].
    int DeviceCount(uint8_t direction) override {
        return int(m_owner->Call("Terminal", 30, {FakeArg::Value(intptr_t(direction))}));
    }
    // The name is argument 0 and the direction argument 1, the same place direction has in
    // DeviceId and DeviceName.
    int FindDevice(const char16_t* name, uint8_t direction) override {
        return int(m_owner->Call("Terminal", 31, {FakeArg::Text(name), FakeArg::Value(intptr_t(direction))}));
    }
    int DeviceId(int index, uint8_t direction) override {
        return int(
            m_owner->Call("Terminal", 32, {FakeArg::Value(intptr_t(index)), FakeArg::Value(intptr_t(direction))}));
    }
    // The scripted value is taken as the address of a null-terminated char16_t text, which the
    // test must keep alive while the library may read it. Unscripted, the name is null.
    const char16_t* DeviceName(int index, uint8_t direction) override {
        return reinterpret_cast<const char16_t*>(
            m_owner->Call("Terminal", 33, {FakeArg::Value(intptr_t(index)), FakeArg::Value(intptr_t(direction))}));
    }

protected:
    // Protected, so an object cannot be deleted through a pointer to this class.
    ~FakeAudioTerminalSlots() = default;

private:
    FakeCallLog* m_owner;
};
// The audio terminal. Slot 0 logs "Terminal.0" and marks it released; the test keeps the object.
class FakeAudioTerminal final : public FakeAudioTerminalSlots, public FakeCallLog {
public:
    // The slots base is built before the log base, so its constructor may store this pointer but
    // must not call through it.
    FakeAudioTerminal() : FakeAudioTerminalSlots(this) {}
    ~FakeAudioTerminal() = default;
    // Worked out from the log, so ClearLog makes it false again. The bracket in the prefix pins it
    // to slot 0.
    bool Released() const { return !LogOf({"Terminal.0("}).isEmpty(); }
};
