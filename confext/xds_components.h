/*
 * Declares two components that each map 64-bit media ids to channel managers and expose them
 * through a sample interface. Calls that take a media id are meant for one channel, while others,
 * such as Tick and StartRecording, name none. The classes share no state: each has its own map and
 * its own pointer to the media process. The capture side also holds a sink, while the render side
 * is handed its samples through PushSample.
 */
#pragma once

// The two creatable components that hold channels: "video.capture" keeps the capture channel,
// "video.render" the render channels. The media process object is their only caller: it hands
// itself over first, then drives them from its worker and, for the query and the render samples,
// from the host's thread.

#include "confext/capture_manager.h"
#include "confext/cx_object.h"
#include "confext/palvoro.h"
#include "confext/render_manager.h"

#include <map>

class CXDSDevCapture : public CXApp, public IXSampleCapture {
public:
    CXDSDevCapture();
    ~CXDSDevCapture() override;

    CXOBJECT_DELEGATE_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    HRESULT Initialize(IUnknown* mainApp) override;
    HRESULT Uninitialize() override;

    int HasChannel(uint64_t mediaId) override;
    int SetChannelDesc(const VideoDesc* desc) override;
    int QueryChannel(HostVideoDesc* desc) override;
    int SetRegion(const int32_t* nine) override;
    int SetCaptions(const CaptionBlock* block) override;
    int Tick() override;
    int RestartAll() override;
    int SetProcess(CMultMediaProcess* process) override;
    int RemoveChannel(uint64_t mediaId) override;
    int SetCodecValues(uint64_t mediaId, int a, int b) override;
    int SetPreview(uint64_t mediaId, intptr_t window) override;
    int EndPreview(uint64_t mediaId) override;
    int StartRecording() override;
    int StopRecording() override;
    int Snapshot(uint64_t mediaId) override;
    int SetSampleSink(IXSampleEvent2* sink) override;
    int SetOptionValue(uint64_t mediaId, intptr_t value) override;
    int SetOptionSwitch(uint64_t mediaId, uint8_t value) override;
    int JoinVideoWall(uint64_t mediaId, int a, int b) override;
    int LeaveVideoWall(uint64_t mediaId) override;
    int SetPreviewFlag(uint64_t mediaId, uint8_t value) override;

private:
    // No bodies here, so these can be instantiated only where their definitions are visible; a
    // call from another source file would not link.
    template <class F> int ByMediaId(uint64_t mediaId, F&& f);
    template <class F> int First(F&& f);
    template <class F> void All(F&& f);

    // At most one manager per media id, walked in ascending id order. The pointers are raw:
    // erasing an entry or destroying the map frees no manager.
    std::map<uint64_t, CCaptureManager*> m_channels;
    CMultMediaProcess* m_pProcess = nullptr;
    // Counted, unlike the process pointer above, so the sink stays alive for as long as it is held
    // here.
    platform::com::ComPtr<IXSampleEvent2> m_pSink;
};

class CXDSRender : public CXApp, public IXSampleRender {
public:
    CXDSRender();
    ~CXDSRender() override;

    CXOBJECT_DELEGATE_UNKNOWN
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    HRESULT Initialize(IUnknown* mainApp) override;
    HRESULT Uninitialize() override;

    int HasChannel(uint64_t mediaId) override;
    int SetProcess(CMultMediaProcess* process) override;
    int AddChannel(uint64_t mediaId, intptr_t window) override;
    int RemoveChannel(uint64_t mediaId) override;
    int StartRecording() override;
    int StopRecording() override;
    int Snapshot(uint64_t mediaId) override;
    int ReconfigureAll() override;
    int Tick() override;
    // The sample arrives as a bare IUnknown, so anything beyond its reference count has to be
    // queried for first.
    int PushSample(uint64_t mediaId, IUnknown* sample, int value, int formatCode) override;
    int SetOptionValue(uint64_t mediaId, intptr_t value) override;
    int SetOptionSwitch(uint64_t mediaId, uint8_t value) override;
    int JoinVideoWall(uint64_t mediaId, int a, int b) override;
    int LeaveVideoWall(uint64_t mediaId) override;
    int SetDisplayMode(uint64_t mediaId, uint8_t value) override;
    int ApplyFormat(uint64_t mediaId) override;

private:
    template <class F> int ByMediaId(uint64_t mediaId, F&& f);
    template <class F> void All(F&& f);

    std::map<uint64_t, CRenderManager*> m_channels;
    // Starts null and holds no reference, so the process has to outlive its use here.
    CMultMediaProcess* m_pProcess = nullptr;
};
