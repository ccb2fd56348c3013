#pragma once

// The object a host creates as "video.videoprocess": it creates the capture and render
// components through the host, the video stack and the audio terminal, and carries out the host's
// commands on its own worker thread ("AVProcessMgr").

#include "confext/channel_records.h"
#include "confext/cx_object.h"
#include "outside/melvex/melvex.h"
#include "outside/tarnwick/tarnwick.h"
#include "platform/dshow.h"
#include "platform/messages.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;
class CRoportInfor;
struct IXMLDOMDocument;

// Worker messages.
enum : uint32_t {
    WM_AV_CHANNEL_VALUE = 8114,
    WM_AV_CLOSE_CHANNEL = 8119,
    WM_AV_RECORD = 8130,
    WM_AV_CAPTURE_DESC = 8131,
    WM_AV_AUDIO_DESC = 8132,
    WM_AV_TERMINAL_3 = 8135,
    WM_AV_TERMINAL_4 = 8136,
    WM_AV_TERMINAL_5 = 8137,
    WM_AV_TERMINAL_6 = 8138,
    WM_AV_TERMINAL_16 = 8139,
    WM_AV_VOLUME = 8140,
    WM_AV_TERMINAL_19 = 8141,
    WM_AV_TERMINAL_21 = 8142,
    WM_AV_CHANNEL_REQUEST = 8147,
    WM_AV_BROADCAST = 8148,
    WM_AV_VIDEO_TITLE = 8154,
    WM_AV_REGION = 8155,
    WM_AV_CODEC_PAIR = 8157,
    WM_AV_OPTION_VALUE = 8159,
    WM_AV_OPTION_SWITCH = 8160,
    WM_AV_DISPLAY_MODE = 8161,
    WM_AV_RENDER_FORMAT = 8162,
};

// Where the process object gets the video stack and the audio terminal. Empty: the libraries
// "tarnwick" and "melvex" beside the conference library (or the files named), loaded on first
// use. Tests hand in factories of fakes.
struct OutsideLibraries {
    QString videoStackFile;
    QString audioTerminalFile;
    std::function<int(VideoStack**)> createVideoStack;
    std::function<AudioTerminal*(IAudioNetAgent*, int, int, int)> createAudioTerminal;
};
void SetOutsideLibraries(const OutsideLibraries& libraries);

class CMultMediaProcess : public CXApp,
                          public IZ4MediaInterface2,
                          public IAudioNetAgent,
                          public Z4_FileAuioOutputStream,
                          public Z4_VideoDevChange,
                          public IDSVideoEnumer,
                          public IAudioEnumer {
public:
    CMultMediaProcess();
    ~CMultMediaProcess() override;

    // One IUnknown for every COM part.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    // IXApplication
    HRESULT Initialize(IUnknown* mainApp) override;
    HRESULT Uninitialize() override;

    // IZ4MediaInterface2
    int PushRenderSample(uint32_t idLow, uint32_t idHigh, IUnknown* sample, int value, int formatCode, int unused1,
                         int unused2) override;
    int SendToAudioTerminal(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                            intptr_t g) override;
    int SetEventSink(IXSampleEvent2* sink) override;
    int Reserved6(intptr_t a) override;
    int Reserved7(intptr_t a) override;
    int AddCaptureChannel(const HostVideoDesc* desc) override;
    int QueryCaptureChannel(HostVideoDesc* desc) override;
    int SetRecordDesc(const RecordDesc* desc) override;
    int Reserved11(intptr_t a) override;
    int SetAudioDesc(const AudioDesc* desc) override;
    int GetAudioStatus(AudioStatus* status) override;
    int SetChannelValue(uint32_t idLow, uint32_t idHigh, intptr_t ignored, intptr_t value) override;
    int CloseChannel(uint32_t idLow, uint32_t idHigh) override;
    int Reserved16(intptr_t a, intptr_t b, intptr_t c) override;
    int Reserved17(intptr_t a, intptr_t b, intptr_t c) override;
    int ChannelRequest(uint32_t idLow, uint32_t idHigh) override;
    int StartRecording() override;
    int StopRecording() override;
    int AudioTerminalCommand3() override;
    int AudioTerminalCommand4() override;
    int AudioTerminalCommand5(int a, int b) override;
    int AudioTerminalCommand6(int a, int b) override;
    int AudioTerminalCommand16(int a, int b, int c) override;
    int SetAudioVolume(int volume) override;
    int AudioTerminalCommand19(int value) override;
    int AudioTerminalCommand21(int value) override;
    int Reserved29(intptr_t a, intptr_t b, intptr_t c, intptr_t d) override;
    int SetAudioReportWindow(intptr_t window) override;
    int SetReportWindow(intptr_t window) override;
    int BroadcastCommand() override;
    int SetCaptionBlock(const uint8_t* packed) override;
    int SetCapturePair(const int32_t* record) override;
    int SetChannelQuad(uint32_t idLow, uint32_t idHigh, int w, int x, int y, int z) override;
    int SetChannelFlagA(uint32_t idLow, uint32_t idHigh, uint8_t flag) override;
    int SetChannelFlagB(uint32_t idLow, uint32_t idHigh, uint8_t flag) override;
    int CreateAudioTerminal(int a, int b) override;
    int GetUnknown(IUnknown** object) override;
    int GetUnknown2(IUnknown** object) override;

    // IAudioNetAgent (from the audio terminal's threads)
    int OnAudioData(const void* data, int length, int timeMs, int end, const uint32_t* mediaId, int unused) override;
    int OnAudioNotify(int a, int b, int c) override;
    int OnVolumeReport(intptr_t a, intptr_t b) override;
    int OnRecordAudio(intptr_t a, intptr_t b, int c, int d) override;
    int OnAudioState(int a, int b) override;

    // Z4_FileAuioOutputStream (from the file player's thread)
    void OnFileAudio(const void* data, int length) override;
    // Z4_VideoDevChange (from the stack's device-watch thread)
    void OnVideoDevChange(bool arrived, const char16_t* deviceName) override;

    // The application base's slot of the same name stays callable beside the enumerators' own.
    using CXApp::Reserved3;
    // IDSVideoEnumer
    HRESULT Reserved3(intptr_t a) override;
    HRESULT GetCount(uint32_t* count) override;
    HRESULT GetName(int index, BSTR* name, intptr_t unused) override;
    HRESULT Reserved6(intptr_t a, intptr_t b) override;
    // IAudioEnumer
    HRESULT Reserved3() override;
    HRESULT GetCount(uint8_t direction, int* count) override;
    HRESULT FindDevice(const char16_t* name, uint8_t direction, int* index) override;
    HRESULT GetDeviceId(int index, uint8_t direction, int* id) override;
    HRESULT GetName(int index, uint8_t direction, BSTR* name) override;

    // ---- Used by the capture and render managers ----
    // An element of the object's document; E_FAIL without a document.
    HRESULT CreateElement(const char16_t* tag, IXMLDOMElement** element);
    // Hands the event to the host's FireEvent when a host is held; nothing otherwise.
    void FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra);
    // The stack's sub-interface of an index (null when the stack is gone).
    template <class T> T* Stack(tarnwick::StackIndex index) const { return static_cast<T*>(m_pStackIf[index]); }
    StackEngine* Engine() const { return Stack<StackEngine>(tarnwick::kEngine); }
    // Posts a worker message with a channel id {low, high} (also its wParam, for the messages
    // that take a plain value there); 0 when the worker is gone.
    int PostWorker(uint32_t msg, uint64_t id, intptr_t lParam = 0);
    // Posts a report message (by its registered name) to a window with lParam = the report
    // object's IUnknown. The message takes a reference of its own, which rides as its payload: it
    // is released after delivery (a receiver that keeps the report takes the payload or its own
    // reference), and at once when the window is gone.
    void PostReport(intptr_t window, const char16_t* name, IUnknown* report);
    // "Z4REPORT_FILE_PLAY_POSITION" to the audio report window: the position is the message's
    // own value (lParam, and an int64_t payload), not the address of one.
    void PostPlayPosition(int64_t position);

    // Test seams (mult_media_process_seams.cpp) for an object that was never initialised: take
    // the twelve interfaces of a stack, and a host with a fresh event document.
    void AdoptStackForTest(VideoStack* stack);
    void SetHostForTest(IUnknown* host);

    // Set by 8114 on a capture channel, cleared by 8119.
    std::atomic<bool> m_bCaptureChannelOpen{false};
    // The display flag stored by 8161 for channel {0, 0}.
    std::atomic<uint8_t> m_bDefaultFlag{0};
    std::atomic<bool> m_bFileAudioStarted{false};
    AudioTerminal* m_pIAudioTerm = nullptr;
    std::recursive_mutex m_csAudio;
    std::atomic<intptr_t> m_hVideoReportWnd{0};
    std::atomic<intptr_t> m_hAudioReportWnd{0};
    platform::com::ComPtr<IXReportSet> m_pReportSet1;
    platform::com::ComPtr<IXReportSet> m_pReportSet2;

    // Intervals (ms): the worker's report tick, the pause before a restarted channel reports its
    // pause, the wait of Initialize for the worker, and Uninitialize's bound.
    int m_nTickInterval = 1000;
    int m_nPauseReportDelay = 1500;
    int m_nStartPause = 500;
    int m_nQuitWait = 100000;

private:
    // The rest is the implementation's own; only the code of this class uses it.
    friend class AVProcessWorker;
    friend class AVProcessThread;
    friend struct ProcessTestAccess;
    struct WorkerLink;

    int StartSequence();
    bool ConnectComponents();
    bool CreateStack();
    void ReleaseStack();
    bool StartWorker();
    void Teardown();
    // On the worker: a message or a tick. Both first look at the quit flag.
    void WorkerMessage(platform::Message& message);
    void WorkerTick();
    bool QuitIfAsked();
    bool CaptureOwns(const platform::com::ComPtr<IXSampleCapture>& capture, uint64_t id);
    void StartRecord();
    void StopRecord();
    void ApplyAudioSettings();
    void ApplyAudioValues(AudioTerminal* terminal, uint32_t mask, int v08, int v0c, int v10, int v1c);
    void CloseAudioTerminal();
    void FireVideoTitle(uintptr_t output, intptr_t value);
    // Copies taken under m_csParts, so a host thread never uses a part that teardown releases.
    platform::com::ComPtr<IXSampleCapture> Capture();
    platform::com::ComPtr<IXSampleRender> Render();
    void ClearRecordDesc();
    // Posts a command whose record travels with the message.
    template <class T> int PostRecord(uint32_t msg, uint64_t id, T record);
    void ClearAudioDesc();

    std::unique_ptr<QThread> m_hThread;
    std::atomic<intptr_t> m_dwThreadId{-1};
    std::atomic<bool> m_bQuit{false};
    // Set once the worker has run the teardown (worker thread only).
    bool m_bQuitDone = false;
    int m_dwTimerID = 0;
    // The worker's receiver while its loop runs; shared with the thread so a post never reaches a
    // receiver that is gone.
    std::shared_ptr<WorkerLink> m_link;
    // Guards the component, sink, allocator and document pointers against teardown on the worker.
    std::mutex m_csParts;
    platform::com::ComPtr<IXApplication> m_pCaptureApp;
    platform::com::ComPtr<IXSampleCapture> m_pCapture;
    platform::com::ComPtr<IXApplication> m_pRenderApp;
    platform::com::ComPtr<IXSampleRender> m_pRender;
    platform::com::ComPtr<IXSampleEvent2> m_pEventSink;
    platform::com::ComPtr<IXMLDOMDocument> m_pXmlDoc;
    platform::com::ComPtr<platform::dshow::IMemAllocator> m_pAllocator;
    bool m_bRecording = false;
    // Guards the stack and its interfaces against teardown while a host or audio thread uses them.
    std::recursive_mutex m_csStack;
    VideoStack* m_pStack = nullptr;
    void* m_pStackIf[tarnwick::kStackInterfaceCount] = {};
    RecordDesc m_recordDesc;
    std::mutex m_csRecord;
    AudioDesc m_audioDesc;
    std::mutex m_csAudioDesc;
    std::atomic<int> m_nAudioSampleCount{0};
    // Tests make a start step fail (1..5; 0 none).
    int m_nFailStep = 0;
};
