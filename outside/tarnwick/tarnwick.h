#pragma once

// The video stack's interface as the conference library and the stack library share it. The
// stack captures from cameras, codes every picture as a JPEG sample, renders samples and
// previews into the host's widgets, plays and records files, and takes snapshots.
//
// Both sides see each other only as tables of operations in a fixed slot order: no interface
// here is reference counted, slot 0 of each sub-interface releases it, and an interface has a
// virtual destructor only where it is the last slot. Results are ints; 0 is success unless an
// operation says otherwise. Channels are ints handed out by StackEngine 7 and 8; -1 is none.
//
// A window is the address of a QWidget in the calling process (intptr_t); the stack paints into
// it from the widget's own thread and forgets it when the widget is destroyed.

#include "outside/tarnwick/sample_buffer.h"
#include "platform/dshow.h"

#include <cstdint>

// Per coded sample, on the stack's delivery thread: slot 0 (ignored, the sample, the sample's
// value, the stack's format code). The sample answers IMediaSample and ISampleBuffer; take a
// reference to keep it past the call.
class Z4_Transport {
public:
    virtual int OnSample(int ignored, platform::dshow::IMediaSample* sample, int value, int formatCode) = 0;
    virtual ~Z4_Transport() = default;
};

// A camera came or went; from the stack's device-watch thread.
class Z4_VideoDevChange {
public:
    virtual void OnVideoDevChange(bool arrived, const char16_t* deviceName) = 0;
    virtual ~Z4_VideoDevChange() = default;
};

// The audio of a playing file: 16-bit mono PCM at 8000 Hz, from the player's thread.
class Z4_FileAuioOutputStream {
public:
    virtual void OnFileAudio(const void* data, int length) = 0;
    virtual ~Z4_FileAuioOutputStream() = default;
};

class StackEngine {
public:
    virtual int Release() = 0;                                                     // 0
    virtual int Check() = 0;                                                       // 1: 0 when the engine works
    virtual int Reserved2() = 0;                                                   // 2
    virtual int Reserved3() = 0;                                                   // 3
    virtual int Start(int mode) = 0;                                               // 4
    virtual int Reset() = 0;                                                       // 5: after a failure
    virtual int Reserved6() = 0;                                                   // 6
    virtual int CreateCaptureChannel(int* channel) = 0;                            // 7
    virtual int CreateRenderChannel(int* channel) = 0;                             // 8
    virtual int DestroyCaptureChannel(int channel) = 0;                            // 9
    virtual int DestroyRenderChannel(int channel) = 0;                             // 10
    virtual int Reserved11() = 0;                                                  // 11
    virtual int Reserved12() = 0;                                                  // 12
    virtual int Reserved13() = 0;                                                  // 13
    virtual int Reserved14() = 0;                                                  // 14
    virtual int SetPreviewMode(int channel, uint8_t display) = 0;                  // 15: -1 failure
    virtual int StopPreviewMode(int channel) = 0;                                  // 16
    virtual int SetPreviewWindow(int channel, intptr_t window) = 0;                // 17: -1 failure
    virtual int StopPreviewWindow(int channel) = 0;                                // 18
    virtual int SetRenderFormat(int channel, int formatCode, uint8_t display) = 0; // 19
    virtual int StopRenderWindow(int channel) = 0;                                 // 20
    virtual int SetRenderWindow(int channel, intptr_t window) = 0;                 // 21
    virtual int StopRenderFormat(int channel) = 0;                                 // 22
    virtual int SetCaptureFormat(int channel, int width, int height, int frameRate, uint8_t flag) = 0; // 23
    virtual int StopCapture(int channel) = 0;                                                          // 24
    virtual int RunCapture(int channel) = 0;                                                           // 25
    virtual int PauseCapture(int channel) = 0;                                                         // 26
    virtual int Reserved27() = 0;                                                                      // 27
    virtual int Reserved28() = 0;                                                                      // 28
    virtual int StartCoding(int channel) = 0;                                                          // 29
    virtual int StopCoding(int channel) = 0;                                                           // 30

protected:
    ~StackEngine() = default;
};

// Bytes of the record StackCodecs 2 fills; the bit rate (kbit/s) sits at byte 68.
inline constexpr int kCodecRecordSize = 128;
inline constexpr int kCodecRecordBitRateOffset = 68;

class StackCodecs {
public:
    virtual int Release() = 0;                                      // 0
    virtual int Count() = 0;                                        // 1
    virtual int GetCodec(int index, uint8_t* record) = 0;           // 2: 0-based index
    virtual int ApplyCodec(int channel, const uint8_t* record) = 0; // 3
    virtual int Reserved4() = 0;                                    // 4
    virtual int SetValues(int channel, int a, int b) = 0;           // 5

protected:
    ~StackCodecs() = default;
};

class StackVideoDevices {
public:
    virtual int Release() = 0;                                                               // 0
    virtual int Count() = 0;                                                                 // 1
    virtual int GetName(int index, char16_t* buffer, int size) = 0;                          // 2
    virtual int Open(int channel, const char16_t* name) = 0;                                 // 3
    virtual int Reserved4() = 0;                                                             // 4
    virtual int Reserved5() = 0;                                                             // 5
    virtual int SetDevChange(Z4_VideoDevChange* watcher) = 0;                                // 6
    virtual int CapabilityCount(const char16_t* name) = 0;                                   // 7
    virtual int GetCapability(const char16_t* name, int index, int* width, int* height) = 0; // 8
    virtual int HasSourceDialog(int channel, uint8_t* has) = 0;                              // 9
    virtual int HasFormatDialog(int channel, uint8_t* has) = 0;                              // 10
    virtual int HasDisplayDialog(int channel, uint8_t* has) = 0;                             // 11
    virtual int HasCrossbarDialog(int channel, uint8_t* has) = 0;                            // 12
    virtual int ShowSourceDialog(int channel, intptr_t parent) = 0;                          // 13
    virtual int ShowDisplayDialog(int channel, intptr_t parent) = 0;                         // 14
    virtual int ShowCrossbarDialog(int channel, intptr_t parent) = 0;                        // 15
    virtual int GetProperty(int channel, int* value) = 0;                                    // 16
    virtual int SetProperty(int channel, int value) = 0;                                     // 17
    virtual int GetInput(int channel, int* index) = 0;                                       // 18
    virtual int GetInputName(int channel, int index, char16_t* buffer, int size) = 0;        // 19

protected:
    ~StackVideoDevices() = default;
};

class StackFilePlayer {
public:
    virtual int Release() = 0; // 0
    virtual int Open(int channel, const char16_t* path, int width, int height, int frameRate, int one, uint8_t flag,
                     Z4_FileAuioOutputStream* audio) = 0;                          // 1
    virtual int Prepare(int channel) = 0;                                          // 2
    virtual int Play(int channel) = 0;                                             // 3
    virtual int Close(int channel) = 0;                                            // 4
    virtual int Pause(int channel) = 0;                                            // 5
    virtual int GetStreams(int channel, uint8_t* hasVideo, uint8_t* hasAudio) = 0; // 6
    virtual int Reserved7() = 0;                                                   // 7
    virtual int GetLength(int channel, int64_t* length) = 0;                       // 8: milliseconds
    virtual int Seek(int channel, int64_t position) = 0;                           // 9
    virtual int GetPosition(int channel, int64_t* position) = 0;                   // 10

protected:
    ~StackFilePlayer() = default;
};

class StackSampleIO {
public:
    virtual int Release() = 0;                                             // 0
    virtual int SetTransport(int channel, Z4_Transport* transport) = 0;    // 1: null stops delivery
    virtual int Render(int channel, ISampleBuffer* sample, int value) = 0; // 2

protected:
    ~StackSampleIO() = default;
};

class StackRegion {
public:
    virtual int Release() = 0;                                                                      // 0
    virtual int SetRegion(int channel, int v1, int v2, int v3, int v4, int v5, int v6, int v7) = 0; // 1
    virtual int ClearRegion(int channel) = 0;                                                       // 2

protected:
    ~StackRegion() = default;
};

class StackAudioDevices {
public:
    virtual int Release() = 0;                                                       // 0
    virtual int Count() = 0;                                                         // 1
    virtual int GetName(int index, char16_t* buffer, int size) = 0;                  // 2
    virtual int SelectSecond(int channel, int index) = 0;                            // 3
    virtual int SelectFirst(int channel, int index) = 0;                             // 4
    virtual int ChannelCount(int channel) = 0;                                       // 5
    virtual int ChannelName(int channel, int index, char16_t* buffer, int size) = 0; // 6

protected:
    ~StackAudioDevices() = default;
};

class StackRecorder {
public:
    virtual int Release() = 0;                                      // 0
    virtual int Begin() = 0;                                        // 1
    virtual int End() = 0;                                          // 2
    virtual int SetPath(const char16_t* path) = 0;                  // 3
    virtual int AudioData(const void* data, int length) = 0;        // 4
    virtual int StartCaptureChannel(int channel, int zero) = 0;     // 5
    virtual int StopCaptureChannel(int channel) = 0;                // 6
    virtual int StartRenderChannel(int channel, int zero) = 0;      // 7
    virtual int StopRenderChannel(int channel) = 0;                 // 8
    virtual int Reserved9() = 0;                                    // 9
    virtual int Reserved10() = 0;                                   // 10
    virtual int StartAudio(int a, int b) = 0;                       // 11
    virtual int StopAudio() = 0;                                    // 12
    virtual int StartScreen(const int32_t* area, int a, int b) = 0; // 13: seven values
    virtual int StopScreen() = 0;                                   // 14
    virtual int StartArea(const int32_t* area, int a, int b) = 0;   // 15: seven values
    virtual int StopArea() = 0;                                     // 16

protected:
    ~StackRecorder() = default;
};

class StackSnapshot {
public:
    virtual int Release() = 0; // 0
    // The PNG bytes stay the stack's until the channel's next snapshot or its end.
    virtual int CaptureSnapshot(int channel, const uint8_t** data, int* length) = 0; // 1
    virtual int RenderSnapshot(int channel, const uint8_t** data, int* length) = 0;  // 2

protected:
    ~StackSnapshot() = default;
};

// The caption record: byte layout as CaptionRecord below; titles take the short form.
class StackCaptions {
public:
    virtual int Release() = 0;                                  // 0
    virtual int SetTitle(int channel, const void* record) = 0;  // 1
    virtual int SetScroll(int channel, const void* record) = 0; // 2
    virtual int ClearTitle(int channel) = 0;                    // 3
    virtual int ClearScroll(int channel) = 0;                   // 4

protected:
    ~StackCaptions() = default;
};

class StackVideoWall {
public:
    virtual int Release() = 0;                              // 0
    virtual int Reserved1() = 0;                            // 1
    virtual int Reserved2() = 0;                            // 2
    virtual int JoinCapture(int channel, int a, int b) = 0; // 3
    virtual int LeaveCapture(int channel) = 0;              // 4
    virtual int JoinRender(int channel, int a, int b) = 0;  // 5
    virtual int LeaveRender(int channel) = 0;               // 6

protected:
    ~StackVideoWall() = default;
};

class StackDisplay {
public:
    virtual int Release() = 0;                                     // 0
    virtual int SetCaptureOption(int channel, intptr_t value) = 0; // 1
    virtual int SetRenderOption(int channel, intptr_t value) = 0;  // 2
    virtual int SetCaptureSwitch(int channel, uint8_t value) = 0;  // 3
    virtual int SetRenderSwitch(int channel, uint8_t value) = 0;   // 4

protected:
    ~StackDisplay() = default;
};

// The stack: slot 1 hands out the sub-interface of an index (0 StackEngine ... 11 StackDisplay,
// in the order of the classes above); slot 0 destroys the stack and nulls the caller's pointer.
class VideoStack {
public:
    virtual int Destroy(VideoStack** self, int zero) = 0;
    virtual int GetInterface(int index, void** object, VideoStack* stack) = 0;

protected:
    ~VideoStack() = default;
};

namespace tarnwick {

enum StackIndex {
    kEngine = 0,
    kCodecs,
    kVideoDevices,
    kFilePlayer,
    kSampleIO,
    kRegion,
    kAudioDevices,
    kRecorder,
    kSnapshot,
    kCaptions,
    kVideoWall,
    kDisplay,
    kStackInterfaceCount
};

// Stack format types: 99 a JPEG picture.
inline constexpr int kTypeJpeg = 99;

// The library as QLibrary names it beside the program, and its entry.
inline constexpr char kLibraryName[] = "tarnwick";
inline constexpr char kEntryName[] = "CreateVideoStack";
// Fills the stack (null on failure); returns 0 on success.
using EntryFunction = int (*)(VideoStack** stack);

// When set (any value), the device list holds one more camera, kSyntheticCameraName, which
// shows moving colour bars with the frame's number; nothing else offers it.
inline constexpr char kSyntheticEnv[] = "TARNWICK_SYNTHETIC_CAMERA";
inline constexpr char16_t kSyntheticCameraName[] = u"Synthetic Colour Bars";

} // namespace tarnwick

// The caption record the stack reads (byte offsets fixed): see the conference library's records.
inline constexpr int kCaptionTitleRecordSize = 120 + 32 * 2;
inline constexpr int kCaptionScrollRecordSize = 120 + 1024 * 2;

extern "C" int CreateVideoStack(VideoStack** stack);
