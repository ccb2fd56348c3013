#pragma once

// The conference media library's interfaces as the library and its host share them: the entry,
// the host's objects the library calls back, the library's objects the host drives, and the
// records passed between them. Interfaces are COM-style (IUnknown slots first, counted); their
// slots are in declaration order, and none has a virtual destructor.
//
// Wide texts are UTF-16 (char16_t); counted texts are BSTRs (platform/com.h). A window is the
// address of a QWidget in the same process, carried as intptr_t.

#include "platform/com.h"

#include <cstdint>

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::IClassFactory;
using platform::com::IID;
using platform::com::IUnknown;

class CMultMediaProcess;
struct VideoDesc;
struct CaptionBlock;

// ---- Identifiers -------------------------------------------------------------------------------

inline constexpr IID IID_IXApplication = {0x1FFA36EB, 0x7AC8, 0x4D26, {0xA5, 0x13, 0x92, 0x92, 0x89, 0x2D, 0x8C, 0x9C}};
inline constexpr IID IID_IXMainApp2 = {0xB5C3B4EE, 0x34D6, 0x4A2C, {0xA8, 0xE0, 0xB7, 0xC7, 0x42, 0xEB, 0x7A, 0x3E}};
inline constexpr IID IID_IZ4MediaInterface = {
    0x5AA64BFA, 0xD260, 0x46E8, {0xB4, 0x9F, 0x20, 0x85, 0x2E, 0xF5, 0x3D, 0xFB}};
inline constexpr IID IID_IZ4MediaInterface2 = {
    0x243955D3, 0x811F, 0x4716, {0x89, 0xFF, 0x68, 0x2A, 0x3A, 0x61, 0x15, 0xB7}};
inline constexpr IID IID_IDSVideoEnumer = {
    0x7B7F612D, 0x647F, 0x482B, {0x92, 0xF6, 0x3E, 0x02, 0xDF, 0x91, 0xED, 0x00}};
inline constexpr IID IID_IAudioEnumer = {0x1E985F5E, 0xA92D, 0x4AC7, {0x98, 0x2F, 0x05, 0xC2, 0x11, 0x5F, 0x10, 0xB4}};
inline constexpr IID IID_IXSampleCapture = {
    0x788EB1B5, 0xE419, 0x4B34, {0xBB, 0x2A, 0xD2, 0x3A, 0x9A, 0x53, 0x21, 0x2D}};
inline constexpr IID IID_IXSampleRender = {
    0xEDAC1EAB, 0x981C, 0x4A59, {0xAD, 0xE1, 0x6B, 0x82, 0xA8, 0x85, 0xC8, 0x58}};
inline constexpr IID IID_IXReportPick = {0x6F126EDD, 0x4F08, 0x4B72, {0x86, 0x66, 0x38, 0x4C, 0x3D, 0xF3, 0xA5, 0x28}};
inline constexpr IID IID_IXReportSet = {0x58AD3E49, 0xFE8F, 0x4180, {0xAC, 0xED, 0x6B, 0x7C, 0x8F, 0xB2, 0xBD, 0x0F}};
inline constexpr IID IID_IDSVideoDialog = {
    0x99CEFFA2, 0x4B64, 0x443F, {0xB7, 0x82, 0xF0, 0x6D, 0x22, 0xB7, 0x69, 0x88}};
// The capture and render components answer this with their object's base part.
inline constexpr IID IID_IXComponentBase = {
    0xF093EF0F, 0x04D3, 0x4C18, {0x98, 0xB1, 0x33, 0x09, 0x99, 0x77, 0x41, 0x53}};

// ---- The library's entry ------------------------------------------------------------------------

// Registers the three factories ("video.videoprocess", "video.capture", "video.render", each
// with the text "1") and returns 42.
struct IXMainLoader;
extern "C" int LoadConferenceExtension(IXMainLoader* loader);

namespace palvoro {
inline constexpr char kLibraryName[] = "palvoro";
inline constexpr char kEntryName[] = "LoadConferenceExtension";
using EntryFunction = int (*)(IXMainLoader* loader);
inline constexpr int kEntryResult = 42;
} // namespace palvoro

// ---- Minimal XML elements (events carry one) ----------------------------------------------------

struct VARIANT {
    uint16_t vt = 0; // VT_EMPTY, VT_I4 or VT_BSTR
    int32_t lVal = 0;
    BSTR bstrVal = nullptr;
};
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_BSTR = 8;
inline void VariantClear(VARIANT* v) {
    if (v->vt == VT_BSTR)
        platform::com::SysFreeString(v->bstrVal);
    *v = VARIANT{};
}

struct IXMLDOMElement : IUnknown {
    virtual HRESULT get_tagName(BSTR* name) = 0;                                  // 3
    virtual HRESULT get_text(BSTR* text) = 0;                                     // 4
    virtual HRESULT put_text(const char16_t* text) = 0;                           // 5
    virtual HRESULT setAttribute(const char16_t* name, const VARIANT& value) = 0; // 6
    // S_FALSE with VT_EMPTY when the element has no such attribute.
    virtual HRESULT getAttribute(const char16_t* name, VARIANT* value) = 0; // 7
    virtual HRESULT get_xml(BSTR* xml) = 0;                                 // 8

protected:
    ~IXMLDOMElement() = default;
};

// ---- Host side ----------------------------------------------------------------------------------

struct IXMainLoader : IUnknown {
    virtual HRESULT RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) = 0; // 3

protected:
    ~IXMainLoader() = default;
};

struct IXApplication;

struct IXMainApp : IUnknown {
    virtual HRESULT Reserved3(intptr_t a, intptr_t b, intptr_t c) = 0; // 3
    virtual HRESULT Reserved4(intptr_t a) = 0;                         // 4
    // 5: synchronous, on the raising thread; element and extra stay the caller's.
    virtual HRESULT FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) = 0;
    virtual HRESULT Reserved6(intptr_t a, intptr_t b) = 0;             // 6
    virtual HRESULT Reserved7(intptr_t a, intptr_t b) = 0;             // 7
    virtual HRESULT Reserved8(intptr_t a) = 0;                         // 8
    virtual HRESULT Reserved9(intptr_t a, intptr_t b, intptr_t c) = 0; // 9

protected:
    ~IXMainApp() = default;
};

struct IXMainApp2 : IUnknown {
    // 3: creates a library object by its registered name and returns it initialised with the host.
    virtual HRESULT CreateObject(const char16_t* name, IXApplication** object) = 0;

protected:
    ~IXMainApp2() = default;
};

struct IXSampleEvent : IUnknown {
    virtual HRESULT OnEvent(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0; // 3

protected:
    ~IXSampleEvent() = default;
};

// The host's sample sink. 4: (media id low, media id high, the sample, the sample's value, the
// host's format code, 1). The sample answers IMediaSample; video samples also ISampleBuffer.
struct IXSampleEvent2 : IXSampleEvent {
    virtual HRESULT OnSample(uint32_t mediaIdLow, uint32_t mediaIdHigh, IUnknown* sample, int value, int formatCode,
                             int one) = 0;

protected:
    ~IXSampleEvent2() = default;
};

// The host's raw media sink: 0 (ignored, data, length) → the inner call's 64-bit result.
struct IMediaSink {
    virtual int64_t OnMediaData(intptr_t ignored, const void* data, int length) = 0;

protected:
    ~IMediaSink() = default;
};

// ---- Library objects ------------------------------------------------------------------------------

struct IXApplication : IUnknown {
    virtual HRESULT Reserved3(int a, int b) = 0;       // 3: returns 0
    virtual HRESULT Reserved4(int a, int b) = 0;       // 4: returns 0
    virtual HRESULT Initialize(IUnknown* mainApp) = 0; // 5
    virtual HRESULT Uninitialize() = 0;                // 6

protected:
    ~IXApplication() = default;
};

struct HostVideoDesc;
struct RecordDesc;
struct AudioDesc;
struct AudioStatus;

// Slots 3-37; IZ4MediaInterface2 adds 38-40. Results: 0 success, 1 failure; posting slots return
// nonzero when posted, 0 when the worker is gone.
struct IZ4MediaInterface : IUnknown {
    virtual int PushRenderSample(uint32_t idLow, uint32_t idHigh, IUnknown* sample, int value, int formatCode,
                                 int unused1, int unused2) = 0; // 3
    virtual int SendToAudioTerminal(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                    intptr_t g) = 0;                                                    // 4
    virtual int SetEventSink(IXSampleEvent2* sink) = 0;                                                 // 5
    virtual int Reserved6(intptr_t a) = 0;                                                              // 6
    virtual int Reserved7(intptr_t a) = 0;                                                              // 7
    virtual int AddCaptureChannel(const HostVideoDesc* desc) = 0;                                       // 8
    virtual int QueryCaptureChannel(HostVideoDesc* desc) = 0;                                           // 9
    virtual int SetRecordDesc(const RecordDesc* desc) = 0;                                              // 10
    virtual int Reserved11(intptr_t a) = 0;                                                             // 11
    virtual int SetAudioDesc(const AudioDesc* desc) = 0;                                                // 12
    virtual int GetAudioStatus(AudioStatus* status) = 0;                                                // 13
    virtual int SetChannelValue(uint32_t idLow, uint32_t idHigh, intptr_t ignored, intptr_t value) = 0; // 14
    virtual int CloseChannel(uint32_t idLow, uint32_t idHigh) = 0;                                      // 15
    virtual int Reserved16(intptr_t a, intptr_t b, intptr_t c) = 0;                                     // 16: 0
    virtual int Reserved17(intptr_t a, intptr_t b, intptr_t c) = 0;                                     // 17: 1
    virtual int ChannelRequest(uint32_t idLow, uint32_t idHigh) = 0;                                    // 18
    virtual int StartRecording() = 0;                                                                   // 19
    virtual int StopRecording() = 0;                                                                    // 20
    virtual int AudioTerminalCommand3() = 0;                                                            // 21
    virtual int AudioTerminalCommand4() = 0;                                                            // 22
    virtual int AudioTerminalCommand5(int a, int b) = 0;                                                // 23
    virtual int AudioTerminalCommand6(int a, int b) = 0;                                                // 24
    virtual int AudioTerminalCommand16(int a, int b, int c) = 0;                                        // 25
    virtual int SetAudioVolume(int volume) = 0;                                                         // 26
    virtual int AudioTerminalCommand19(int value) = 0;                                                  // 27
    virtual int AudioTerminalCommand21(int value) = 0;                                                  // 28
    virtual int Reserved29(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;                         // 29
    virtual int SetAudioReportWindow(intptr_t window) = 0;                                              // 30
    virtual int SetReportWindow(intptr_t window) = 0;                                                   // 31
    virtual int BroadcastCommand() = 0;                                                                 // 32
    virtual int SetCaptionBlock(const uint8_t* packed) = 0;                                      // 33: 1 + 8 × 4 bytes
    virtual int SetCapturePair(const int32_t* record) = 0;                                       // 34: {switch, a, b}
    virtual int SetChannelQuad(uint32_t idLow, uint32_t idHigh, int w, int x, int y, int z) = 0; // 35
    virtual int SetChannelFlagA(uint32_t idLow, uint32_t idHigh, uint8_t flag) = 0;              // 36
    virtual int SetChannelFlagB(uint32_t idLow, uint32_t idHigh, uint8_t flag) = 0;              // 37

protected:
    ~IZ4MediaInterface() = default;
};

struct IZ4MediaInterface2 : IZ4MediaInterface {
    virtual int CreateAudioTerminal(int a, int b) = 0; // 38
    virtual int GetUnknown(IUnknown** object) = 0;     // 39
    virtual int GetUnknown2(IUnknown** object) = 0;    // 40

protected:
    ~IZ4MediaInterface2() = default;
};

struct IDSVideoEnumer : IUnknown {
    virtual HRESULT Reserved3(intptr_t a) = 0;                           // 3
    virtual HRESULT GetCount(uint32_t* count) = 0;                       // 4
    virtual HRESULT GetName(int index, BSTR* name, intptr_t unused) = 0; // 5
    virtual HRESULT Reserved6(intptr_t a, intptr_t b) = 0;               // 6

protected:
    ~IDSVideoEnumer() = default;
};

// Directions: 1 capture, 0 playback.
struct IAudioEnumer : IUnknown {
    virtual HRESULT Reserved3() = 0;                                                     // 3
    virtual HRESULT GetCount(uint8_t direction, int* count) = 0;                         // 4
    virtual HRESULT FindDevice(const char16_t* name, uint8_t direction, int* index) = 0; // 5
    virtual HRESULT GetDeviceId(int index, uint8_t direction, int* id) = 0;              // 6
    virtual HRESULT GetName(int index, uint8_t direction, BSTR* name) = 0;               // 7

protected:
    ~IAudioEnumer() = default;
};

struct IXSampleCapture : IUnknown {
    virtual int HasChannel(uint64_t mediaId) = 0;                     // 3
    virtual int SetChannelDesc(const VideoDesc* desc) = 0;            // 4
    virtual int QueryChannel(HostVideoDesc* desc) = 0;                // 5
    virtual int SetRegion(const int32_t* nine) = 0;                   // 6
    virtual int SetCaptions(const CaptionBlock* block) = 0;           // 7
    virtual int Tick() = 0;                                           // 8
    virtual int RestartAll() = 0;                                     // 9
    virtual int SetProcess(CMultMediaProcess* process) = 0;           // 10
    virtual int RemoveChannel(uint64_t mediaId) = 0;                  // 11
    virtual int SetCodecValues(uint64_t mediaId, int a, int b) = 0;   // 12
    virtual int SetPreview(uint64_t mediaId, intptr_t window) = 0;    // 13
    virtual int EndPreview(uint64_t mediaId) = 0;                     // 14
    virtual int StartRecording() = 0;                                 // 15
    virtual int StopRecording() = 0;                                  // 16
    virtual int Snapshot(uint64_t mediaId) = 0;                       // 17
    virtual int SetSampleSink(IXSampleEvent2* sink) = 0;              // 18
    virtual int SetOptionValue(uint64_t mediaId, intptr_t value) = 0; // 19
    virtual int SetOptionSwitch(uint64_t mediaId, uint8_t value) = 0; // 20
    virtual int JoinVideoWall(uint64_t mediaId, int a, int b) = 0;    // 21
    virtual int LeaveVideoWall(uint64_t mediaId) = 0;                 // 22
    virtual int SetPreviewFlag(uint64_t mediaId, uint8_t value) = 0;  // 23

protected:
    ~IXSampleCapture() = default;
};

struct IXSampleRender : IUnknown {
    virtual int HasChannel(uint64_t mediaId) = 0;                                              // 3
    virtual int SetProcess(CMultMediaProcess* process) = 0;                                    // 4
    virtual int AddChannel(uint64_t mediaId, intptr_t window) = 0;                             // 5
    virtual int RemoveChannel(uint64_t mediaId) = 0;                                           // 6
    virtual int StartRecording() = 0;                                                          // 7
    virtual int StopRecording() = 0;                                                           // 8
    virtual int Snapshot(uint64_t mediaId) = 0;                                                // 9
    virtual int ReconfigureAll() = 0;                                                          // 10
    virtual int Tick() = 0;                                                                    // 11
    virtual int PushSample(uint64_t mediaId, IUnknown* sample, int value, int formatCode) = 0; // 12
    virtual int SetOptionValue(uint64_t mediaId, intptr_t value) = 0;                          // 13
    virtual int SetOptionSwitch(uint64_t mediaId, uint8_t value) = 0;                          // 14
    virtual int JoinVideoWall(uint64_t mediaId, int a, int b) = 0;                             // 15
    virtual int LeaveVideoWall(uint64_t mediaId) = 0;                                          // 16
    virtual int SetDisplayMode(uint64_t mediaId, uint8_t value) = 0;                           // 17
    virtual int ApplyFormat(uint64_t mediaId) = 0;                                             // 18

protected:
    ~IXSampleRender() = default;
};

struct IXReportPick : IUnknown {
    virtual HRESULT GetValue(int* value) = 0;                          // 3
    virtual HRESULT GetItemCount(int* count, int fromA) = 0;           // 4
    virtual HRESULT GetItemA(int index, uint64_t* id, int* value) = 0; // 5
    virtual HRESULT GetItemB(int index, uint64_t* id, int* value) = 0; // 6

protected:
    ~IXReportPick() = default;
};

struct IXReportSet : IUnknown {
    virtual HRESULT SetValue(int value) = 0;                                  // 3
    virtual HRESULT SetItemA(uint32_t idLow, uint32_t idHigh, int value) = 0; // 4
    virtual HRESULT SetItemB(uint32_t idLow, uint32_t idHigh, int value) = 0; // 5

protected:
    ~IXReportSet() = default;
};

// A capture device's configuration dialogs. "Has" slots return 0 when offered, 1 when not;
// "show" slots take one value that is not passed on.
struct IDSVideoDialog : IUnknown {
    virtual int HasSourceDialog() = 0;              // 3
    virtual int HasDialog4() = 0;                   // 4
    virtual int HasDialog5() = 0;                   // 5
    virtual int HasDialog6() = 0;                   // 6
    virtual int ShowDialog7(intptr_t a) = 0;        // 7
    virtual int ShowDialog8(intptr_t a) = 0;        // 8
    virtual int ShowDialog9(intptr_t a) = 0;        // 9
    virtual int HasFormatDialog() = 0;              // 10
    virtual int HasDialog11() = 0;                  // 11
    virtual int HasDialog12() = 0;                  // 12
    virtual int HasCrossbarDialog() = 0;            // 13
    virtual int HasDisplayDialog() = 0;             // 14
    virtual int ShowSourceDialog(intptr_t a) = 0;   // 15
    virtual int ShowDialog16(intptr_t a) = 0;       // 16
    virtual int ShowDialog17(intptr_t a) = 0;       // 17
    virtual int ShowCrossbarDialog(intptr_t a) = 0; // 18
    virtual int ShowDisplayDialog(intptr_t a) = 0;  // 19

protected:
    ~IDSVideoDialog() = default;
};

// ---- Report messages ------------------------------------------------------------------------------
// Registered by name in the process-wide table (platform/messages.h); wParam 0, lParam the report
// object's IUnknown (the receiver releases the reference that came with it) or, for the play
// position, a 64-bit value.
namespace palvoro {
inline constexpr char16_t kReportAudioVolume[] = u"Z4REPORT_AUDIO_VOLUME";
inline constexpr char16_t kReportMicVolume[] = u"Z4REPORT_MIC_VOLUME";
inline constexpr char16_t kReportVideoInfor[] = u"Z4REPORT_VIDEO_INFOR";
inline constexpr char16_t kReportSystemVolumeSeting[] = u"Z4REPORT_SYSTEM_VOLUME_SETING";
inline constexpr char16_t kReportMicVolumeSeting[] = u"Z4REPORT_MIC_VOLUME_SETING";
inline constexpr char16_t kReportFilePlayPosition[] = u"Z4REPORT_FILE_PLAY_POSITION";
} // namespace palvoro

// ---- Records the host fills ----------------------------------------------------------------------
// Native structs in the fields' order, pointers 8 bytes. Gaps of the 32-bit layout are reserved
// fields; from the file-mode byte on the record is packed. Readers and writers address fields by
// name only.

struct HostVideoDesc {
    int32_t reserved00 = 0;
    int32_t reserved04 = 0;
    uint64_t mask = 0;
    BSTR deviceName = nullptr; // 0x20
    int32_t reserved10 = 0;
    int32_t reserved14 = 0;
    BSTR sourceText = nullptr; // 0x40000
    int32_t valueK = 0;        // 0x1
    int32_t valueL = 0;        // 0x80
    int32_t valueM = 0;        // 0x40
    int32_t valueN = 0;        // 0x2
    int32_t frameRate = 0;     // 0x10
    int32_t bitRate = 0;       // 0x4
    int32_t width = 0;         // 0x8 (above 640: only the mask, the always-copied values and the width)
    int32_t height = 0;        // 0x8
    uint64_t mediaId = 0;      // 0x100
    int32_t audioRequest = 0;  // query: 2 asks for the audio device list
    int32_t reserved44 = 0;
    BSTR audioDeviceName = nullptr; // query of 0x20000 | 0x10000
    IUnknown* referenceA = nullptr; // 0x400
    IUnknown* referenceB = nullptr; // 0x200
    IUnknown* referenceC = nullptr; // 0x4000 (the query answers with the channel's IDSVideoDialog)
    BSTR textD = nullptr;           // 0x80000 (the query answers with the capability list)
    int32_t playingFlag = 0;        // query of 0x1000
    int32_t valueE = 0;             // always copied
    int32_t valueF = 0;             // always copied
    int32_t queriedProperty = 0;    // query of 0x100000
    int32_t deviceProperty = 0;     // 0x200000
    int32_t reserved6c = 0;
    BSTR inputName = nullptr;                         // query of 0x400000
    int32_t valueO = 0;                               // 0x800000
    int32_t filePlayState = 0;                        // 0x2000
    int32_t devicePlayState = 0;                      // 0x1000
    uint8_t fileMode = 0;                             // 0x1000000
    BSTR filePath __attribute__((packed)) = nullptr;  // 0x2000000
    uint8_t audioSwitch = 0;                          // 0x8000000
    int32_t playPosition __attribute__((packed)) = 0; // 0x4000000
    uint8_t reserved86[16] = {};
    int32_t valueJ __attribute__((packed)) = 0; // 0x10000000
};

struct RecordDesc {
    int32_t reserved00 = 0;
    uint32_t mask = 0;
    int32_t recordAudio = 0; // 0x1
    int32_t reserved0c = 0;
    BSTR sourceName = nullptr;  // 0x1000 ("SCREEN" records the screen)
    int32_t recordChannels = 0; // 0x2
    int32_t area14 = 0;         // 0x8
    int32_t area18 = 0;         // 0x8
    int32_t area1c = 0;         // 0x8
    int32_t area20 = 0;         // 0x8
    int32_t area24 = 0;         // 0x40
    int32_t area28 = 0;         // 0x80
    int32_t recordArea = 0;     // 0x100
    uint64_t value30 = 0;       // 0x200
    int32_t value38 = 0;        // 0x400
    int32_t reserved3c = 0;
    BSTR text3c = nullptr;         // 0x800
    BSTR text40 = nullptr;         // 0x2000
    BSTR path = nullptr;           // 0x10
    IUnknown* reference = nullptr; // 0x20
    int32_t value4c = 0;           // 0x10000
    int32_t reserved50 = 0;
};

struct AudioDesc {
    int32_t value00 = 0; // always
    uint32_t mask = 0;   // always
    int32_t value08 = 0; // 0x1: terminal operation 12
    int32_t value0c = 0; // 0x2: terminal operation 11
    int32_t value10 = 0; // 0x10: terminal operation 10
    int32_t value14 = 0; // 0x80
    int32_t value18 = 0; // 0x20
    int32_t value1c = 0; // 0x40: terminal operation 8; handed to the sink with every audio sample
    int32_t value20 = 0; // 0x80
    int32_t value24 = 0; // 0x80
    int32_t value28 = 0; // 0x400
    int32_t reserved2c = 0;
    IUnknown* reference2c = nullptr;   // 0x200
    IUnknown* reference30 = nullptr;   // 0x100
    BSTR captureDeviceName = nullptr;  // 0x4: direction 1
    BSTR playbackDeviceName = nullptr; // 0x8: direction 0
    int32_t value3c = 0;               // always
    int32_t value40 = 0;               // always
    int32_t value44 = 0;               // 0x800
    int32_t reserved48 = 0;
};

struct AudioStatus {
    int32_t reserved00 = 0;
    int32_t reserved04 = 0;
    int32_t value08 = 0; // terminal operation 15
    int32_t value0c = 0; // terminal operation 14
    int32_t value10 = 0; // terminal operation 13
    int32_t value14 = 0; // terminal operation 9's second value AND 4
};
