#pragma once

// One capture channel: a camera or a media file driven through the video stack, its settings
// applied by their change mask, its coded samples handed to the host's sink and its state changes
// raised as events through the media process object.

#include "confext/channel_records.h"
#include "confext/palvoro.h"
#include "outside/melvex/melvex.h"
#include "outside/tarnwick/tarnwick.h"
#include "platform/com.h"
#include "platform/dshow.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CMultMediaProcess;

// Bits per second over the last ten seconds: one total per second, closed by each report tick.
class CaptureStatRing {
public:
    // From the delivery thread: one sample of length bytes.
    void Add(long length, int value);
    // Once a second: the average of the ten closed seconds in kbit/s, then closes the current one.
    int AverageKbps();

private:
    std::mutex m_cs;
    // Bits, 64 wide: nothing closes a second while nobody asks for the average, and a fast source
    // passes 2^31 bits within seconds.
    int64_t m_totals[10] = {};
    int64_t m_running = 0;
    int m_counter = 0;
    int m_lastValue = 0;
};

class CCaptureManager : public platform::dshow::CUnknown, public Z4_Transport, public IDSVideoDialog {
public:
    CCaptureManager(uint64_t mediaId, CMultMediaProcess* process);
    ~CCaptureManager() override;

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    // IDSVideoDialog's IUnknown slots reach the manager's own.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    uint64_t MediaId() const { return m_mediaId.load(); }
    // The capture component gives the channel a new key; events and samples carry it from now on.
    void SetMediaId(uint64_t mediaId) { m_mediaId.store(mediaId); }

    void SetSampleSink(IXSampleEvent2* sink);
    void SetDesc(const VideoDesc& desc);
    void ApplyDesc(bool force);
    void Stop();
    void Restart();
    void Query(HostVideoDesc* host);
    void SetRegion(const int32_t* nine);
    void SetCaptions(const CaptionBlock& block);
    int AverageKbps();
    void ReportPosition();
    void SetPreview(intptr_t window);
    void EndPreview();
    void SetPreviewFlag(uint8_t flag);
    void StartRecording();
    void StopRecording();
    void Snapshot();
    void SetOptionValue(int value);
    void SetOptionSwitch(uint8_t value);
    void SetCodecValues(int a, int b);
    void JoinVideoWall(int a, int b);
    void LeaveVideoWall();

    // Z4_Transport, on the stack's delivery thread.
    int OnSample(int ignored, platform::dshow::IMediaSample* sample, int value, int formatCode) override;

    // IDSVideoDialog
    int HasSourceDialog() override;
    int HasDialog4() override { return 1; }
    int HasDialog5() override { return 1; }
    int HasDialog6() override { return 1; }
    int ShowDialog7(intptr_t) override { return 0; }
    int ShowDialog8(intptr_t) override { return 0; }
    int ShowDialog9(intptr_t) override { return 0; }
    int HasFormatDialog() override;
    int HasDialog11() override { return 1; }
    int HasDialog12() override { return 1; }
    int HasCrossbarDialog() override;
    int HasDisplayDialog() override;
    int ShowSourceDialog(intptr_t) override;
    int ShowDialog16(intptr_t) override { return 0; }
    int ShowDialog17(intptr_t) override { return 0; }
    int ShowCrossbarDialog(intptr_t) override;
    int ShowDisplayDialog(intptr_t) override;

    // For tests and the component: what the manager currently holds.
    int CaptureChannel() const { return m_captureChannel; }
    int FileChannel() const { return m_fileChannel; }
    int PlayState() const { return m_playState; }
    int HostFormatCode() const { return m_hostFormatCode.load(); }
    const VideoDesc& CurrentDesc() const { return m_current; }
    const VideoDesc& StoredDesc() const { return m_stored; }

private:
    bool OpenDevice(bool reopen);
    bool OpenFileChannel();
    void ApplyDeviceSettings(bool force);
    void ApplyFileSettings(bool force);
    void ApplyPlayState();
    void RaiseStarted(bool file);
    void RaiseFileType(int kind);
    void ReportPause();
    void StopCapture();
    void StopFile();
    bool SelectAudioDevice(int channel);
    void ApplyCodec(int channel);
    // Before a channel is reconfigured: captions and region off, preview and coding stopped.
    void ClearChannelExtras(int channel);
    // Samples flow: the transport set, the codec applied, coding started.
    void StartDelivery(int channel);
    // The host's captions and region put back; those switched off are cleared too when asked.
    void RestoreCaptionsAndRegion(int channel, bool clearWhenOff);
    void TakeFileState(VideoDesc& target) const;

    // The capture channel when there is one, else the file channel.
    int Channel() const { return m_captureChannel != -1 ? m_captureChannel : m_fileChannel; }
    template <class T> T* Stack(tarnwick::StackIndex index) const;
    StackEngine* Engine() const;
    AudioTerminal* LockedTerminal(std::unique_lock<std::recursive_mutex>& lock) const;

    // Events: an element of the process object's document (null when none can be made).
    platform::com::ComPtr<IXMLDOMElement> Element(const char16_t* tag, const QString& text, bool mmidAttribute,
                                                  bool mmidAsText = false) const;
    void Fire(const char16_t* path, IXMLDOMElement* element, IUnknown* extra = nullptr) const;
    // Fires with the element or, when none could be made, reports it (and fires bare when asked).
    void FireChecked(const char16_t* path, IXMLDOMElement* element, bool fireBare) const;
    static const char16_t* StateText(int state);

    std::unique_ptr<CaptureStatRing> m_pStat;
    CMultMediaProcess* m_pProcess;
    // Read by the delivery thread: the reference is taken under the lock and used outside it.
    std::mutex m_csSink;
    platform::com::ComPtr<IXSampleEvent2> m_pSink;
    platform::com::Bstr m_deviceName;
    platform::com::Bstr m_filePath;
    VideoDesc m_current;
    VideoDesc m_stored;
    RegionBlock m_region;
    CaptionBlock m_captions;
    // 0: taken from the next sample's format. Shared with the delivery thread.
    std::atomic<int> m_hostFormatCode{0};
    std::atomic<uint64_t> m_mediaId;
    int m_playState = 2;
    int m_captureChannel = -1;
    int m_fileChannel = -1;
    intptr_t m_previewWindow = 0;
};
