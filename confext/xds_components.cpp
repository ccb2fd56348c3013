/*
 * Implements two components that keep channels in a map by media id, one for capture and one for
 * rendering. The host's calls arrive with an id, a helper finds the channel, and the channel does
 * the work; the result is 0 when a channel was found and 1 when not, with a few calls that return
 * 0 regardless. Each map entry owns one reference, taken on creation and given up on removal, in
 * Uninitialize or in the destructor. SetProcess has to come before channels are created, because
 * each channel receives the process pointer in its constructor. Capture keeps a single channel and
 * renames it, while rendering keeps one per id.
 */
#include "confext/xds_components.h"

#include "confext/mult_media_process.h"

#include <mutex>

using platform::com::ComPtr;

namespace {
constexpr const char* kXdsCaptureSource = "xdsdevcapture";
constexpr const char* kXdsRenderSource = "xdsrender";

// Files the rate in the report's second map. The id travels as two halves, so 0x100000002 goes as
// low 2 and high 1. Without a process or report object nothing is recorded.
void ReportKbps(CMultMediaProcess* process, uint64_t mediaId, int kbps) {
    if (!process)
        return;
    if (IXReportSet* report = process->m_pReportSet1.get())
        report->SetItemB(uint32_t(mediaId), uint32_t(mediaId >> 32), kbps);
}
} // namespace

// ---- CXDSDevCapture -----------------------------------------------------------------------------

CXDSDevCapture::CXDSDevCapture() = default;

CXDSDevCapture::~CXDSDevCapture() {
    // Normally emptied by Uninitialize; a host that skipped it must not leak the channels.
    for (auto& [id, channel] : m_channels)
        if (channel)
            channel->NonDelegatingRelease();
}

HRESULT CXDSDevCapture::NonDelegatingQueryInterface(const IID& iid, void** object) {
    // The cast selects the part of the object that carries this interface; its address can differ
    // from that of the whole object.
    if (iid == IID_IXSampleCapture)
        return GetInterface(static_cast<IXSampleCapture*>(this), object);
    if (iid == IID_IXComponentBase)
        return GetInterface(PrimaryUnknown(), object);
    return CXApp::NonDelegatingQueryInterface(iid, object);
}

HRESULT CXDSDevCapture::Initialize(IUnknown* mainApp) {
    return CXApp::Initialize(mainApp);
}

HRESULT CXDSDevCapture::Uninitialize() {
    ComPtr<IXSampleEvent2> sink;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cs);
        m_pProcess = nullptr;
        for (auto& [id, channel] : m_channels) {
            if (!channel) {
                CONF_ASSERT(false, "pChannel != NULL", kXdsCaptureSource);
                continue;
            }
            // Stopped explicitly, since releasing ends the channel only if nobody else holds a
            // reference.
            channel->Stop();
            channel->NonDelegatingRelease();
        }
        m_channels.clear();
        // Moved out under the lock but released after it. A last release can run the host's own
        // code, which should not happen while m_cs is held.
        sink = std::move(m_pSink);
    }
    sink.Reset();
    return CXApp::Uninitialize();
}

// An unknown id quietly returns 1, while an entry without a channel is reported as well. It takes
// no lock itself.
template <class F> int CXDSDevCapture::ByMediaId(uint64_t mediaId, F&& f) {
    auto it = m_channels.find(mediaId);
    if (it == m_channels.end())
        return 1;
    if (!it->second) {
        CONF_ASSERT(false, "FALSE", kXdsCaptureSource);
        return 1;
    }
    f(it->second);
    return 0;
}

// Serves calls that do not pick a channel by id. Unlike ByMediaId it also reports an empty map,
// because these calls expect a channel to exist.
template <class F> int CXDSDevCapture::First(F&& f) {
    if (m_channels.empty() || !m_channels.begin()->second) {
        CONF_ASSERT(false, "FALSE", kXdsCaptureSource);
        return 1;
    }
    f(m_channels.begin()->second);
    return 0;
}

// Visits the channels in ascending order of id and skips empty entries, so one bad entry does not
// stop the rest. The callback must not add or remove channels while the loop runs.
template <class F> void CXDSDevCapture::All(F&& f) {
    for (auto& [id, channel] : m_channels) {
        if (!channel) {
            CONF_ASSERT(false, "pChannel != NULL", kXdsCaptureSource);
            continue;
        }
        f(id, channel);
    }
}

// The answer is a status, not a truth value: 0 means the id is present and 1 means it is absent.
int CXDSDevCapture::HasChannel(uint64_t mediaId) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return m_channels.count(mediaId) ? 0 : 1;
}

// Finds, creates or takes over a channel and then applies the settings to it. Id 0 addresses the
// channel already there and does nothing when there is none. The result is 0 in every case, so it
// does not tell whether settings were applied.
int CXDSDevCapture::SetChannelDesc(const VideoDesc* desc) {
    if (!desc) {
        CONF_ASSERT(false, "pVideoDesc", kXdsCaptureSource);
        return 0;
    }
    // The settings are applied under the component lock too, so that a query from the host's
    // thread never reads a channel half-way through an apply.
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    CCaptureManager* channel = nullptr;
    const uint64_t mediaId = desc->mediaId;
    if (mediaId != 0) {
        if (auto it = m_channels.find(mediaId); it != m_channels.end()) {
            channel = it->second;
        } else if (m_channels.empty()) {
            channel = new CCaptureManager(mediaId, m_pProcess);
            // This reference belongs to the map entry. RemoveChannel, Uninitialize or the
            // destructor gives it back.
            channel->NonDelegatingAddRef();
            channel->SetSampleSink(m_pSink.get());
            m_channels.emplace(mediaId, channel);
        } else {
            // One capture channel at a time: a new id takes over the channel already there.
            auto first = m_channels.begin();
            channel = first->second;
            // With channel A under id 5, a description for id 7 stops A, renames it and stores it
            // under 7. The map's reference moves along with it, so no count changes.
            m_channels.erase(first);
            if (!channel) {
                CONF_ASSERT(false, "pChannel != NULL", kXdsCaptureSource);
            } else {
                // Stopped while it still has its old id, and renamed only afterwards.
                channel->Stop();
                channel->SetMediaId(mediaId);
                m_channels.emplace(mediaId, channel);
            }
        }
    } else if (!m_channels.empty()) {
        channel = m_channels.begin()->second;
    }
    if (channel) {
        channel->SetDesc(*desc);
        channel->ApplyDesc(false);
    }
    return 0;
}

int CXDSDevCapture::QueryChannel(HostVideoDesc* desc) {
    if (!desc)
        return 1;
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    // Reads the first channel whatever id the description carries.
    return First([&](CCaptureManager* c) { c->Query(desc); });
}

int CXDSDevCapture::SetRegion(const int32_t* nine) {
    if (!nine)
        return 1;
    return First([&](CCaptureManager* c) { c->SetRegion(nine); });
}

int CXDSDevCapture::SetCaptions(const CaptionBlock* block) {
    if (!block)
        return 1;
    auto apply = [&](CCaptureManager* c) { c->SetCaptions(*block); };
    // Id 0 means the first channel, and any other id must match exactly.
    return block->mediaId == 0 ? First(apply) : ByMediaId(block->mediaId, apply);
}

// Publishes each channel's average rate under its id and lets the channel report its position. The
// position is reported even when no process is set to take the rate.
int CXDSDevCapture::Tick() {
    All([&](uint64_t id, CCaptureManager* c) {
        ReportKbps(m_pProcess, id, c->AverageKbps());
        c->ReportPosition();
    });
    return 0;
}

int CXDSDevCapture::RestartAll() {
    // A restart applies the settings again: under the lock, as SetChannelDesc does.
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    All([](uint64_t, CCaptureManager* c) { c->Restart(); });
    return 0;
}

// A null process is reported but stored all the same. Channels that already exist keep the pointer
// they were created with.
int CXDSDevCapture::SetProcess(CMultMediaProcess* process) {
    CONF_ASSERT(process != nullptr, "pV2Process", kXdsCaptureSource);
    m_pProcess = process;
    return 0;
}

int CXDSDevCapture::RemoveChannel(uint64_t mediaId) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    auto it = m_channels.find(mediaId);
    if (it == m_channels.end())
        return 1;
    CCaptureManager* channel = it->second;
    // Taken out of the map before stopping. A call that comes back in on this thread during Stop
    // passes the recursive lock and no longer finds the id.
    m_channels.erase(it);
    if (!channel) {
        CONF_ASSERT(false, "FALSE", kXdsCaptureSource);
        return 1;
    }
    channel->Stop();
    channel->NonDelegatingRelease();
    return 0;
}

// The media id is ignored; the values go to the first channel.
int CXDSDevCapture::SetCodecValues(uint64_t, int a, int b) {
    return First([&](CCaptureManager* c) { c->SetCodecValues(a, b); });
}

int CXDSDevCapture::SetPreview(uint64_t mediaId, intptr_t window) {
    return ByMediaId(mediaId, [&](CCaptureManager* c) { c->SetPreview(window); });
}

int CXDSDevCapture::EndPreview(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CCaptureManager* c) { c->EndPreview(); });
}

int CXDSDevCapture::StartRecording() {
    All([](uint64_t, CCaptureManager* c) { c->StartRecording(); });
    return 0;
}

int CXDSDevCapture::StopRecording() {
    All([](uint64_t, CCaptureManager* c) { c->StopRecording(); });
    return 0;
}

int CXDSDevCapture::Snapshot(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CCaptureManager* c) { c->Snapshot(); });
}

// The new sink is handed to a channel when SetChannelDesc creates one, so it should be set before
// the first description arrives.
int CXDSDevCapture::SetSampleSink(IXSampleEvent2* sink) {
    // Declared outside the locked block so that the previous sink is released after m_cs is free.
    ComPtr<IXSampleEvent2> old;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cs);
        old = std::move(m_pSink);
        m_pSink = sink;
    }
    return 0;
}

int CXDSDevCapture::SetOptionValue(uint64_t mediaId, intptr_t value) {
    // Narrowed to int, so where pointers have 64 bits only the low 32 bits of the value reach the
    // channel.
    return ByMediaId(mediaId, [&](CCaptureManager* c) { c->SetOptionValue(int(value)); });
}

int CXDSDevCapture::SetOptionSwitch(uint64_t mediaId, uint8_t value) {
    return ByMediaId(mediaId, [&](CCaptureManager* c) { c->SetOptionSwitch(value); });
}

int CXDSDevCapture::JoinVideoWall(uint64_t mediaId, int a, int b) {
    return ByMediaId(mediaId, [&](CCaptureManager* c) { c->JoinVideoWall(a, b); });
}

int CXDSDevCapture::LeaveVideoWall(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CCaptureManager* c) { c->LeaveVideoWall(); });
}

int CXDSDevCapture::SetPreviewFlag(uint64_t mediaId, uint8_t value) {
    return ByMediaId(mediaId, [&](CCaptureManager* c) { c->SetPreviewFlag(value); });
}

// ---- CXDSRender ---------------------------------------------------------------------------------

CXDSRender::CXDSRender() = default;

// Releases what is still in the map. After Uninitialize the map is empty, so nothing is released
// twice.
CXDSRender::~CXDSRender() {
    for (auto& [id, channel] : m_channels)
        if (channel)
            channel->NonDelegatingRelease();
}

HRESULT CXDSRender::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (iid == IID_IXSampleRender)
        return GetInterface(static_cast<IXSampleRender*>(this), object);
    if (iid == IID_IXComponentBase)
        return GetInterface(PrimaryUnknown(), object);
    return CXApp::NonDelegatingQueryInterface(iid, object);
}

HRESULT CXDSRender::Initialize(IUnknown* mainApp) {
    return CXApp::Initialize(mainApp);
}

HRESULT CXDSRender::Uninitialize() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_cs);
        m_pProcess = nullptr;
        for (auto& [id, channel] : m_channels) {
            if (!channel) {
                CONF_ASSERT(false, "pChannel != NULL", kXdsRenderSource);
                continue;
            }
            // Needed before the release, because the channel's destructor does not destroy its
            // stack channel. It works through the channel's own process pointer, so clearing the
            // component's pointer above does not hinder it.
            channel->DestroyChannel();
            channel->NonDelegatingRelease();
        }
        m_channels.clear();
    }
    return CXApp::Uninitialize();
}

template <class F> int CXDSRender::ByMediaId(uint64_t mediaId, F&& f) {
    auto it = m_channels.find(mediaId);
    if (it == m_channels.end())
        return 1;
    if (!it->second) {
        CONF_ASSERT(false, "FALSE", kXdsRenderSource);
        return 1;
    }
    f(it->second);
    return 0;
}

template <class F> void CXDSRender::All(F&& f) {
    for (auto& [id, channel] : m_channels) {
        if (!channel) {
            CONF_ASSERT(false, "pChannel != NULL", kXdsRenderSource);
            continue;
        }
        f(id, channel);
    }
}

int CXDSRender::HasChannel(uint64_t mediaId) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return m_channels.count(mediaId) ? 0 : 1;
}

int CXDSRender::SetProcess(CMultMediaProcess* process) {
    CONF_ASSERT(process != nullptr, "pV2Process", kXdsRenderSource);
    m_pProcess = process;
    return 0;
}

// Adding an id that is already present succeeds and changes nothing; the existing channel keeps
// its window.
int CXDSRender::AddChannel(uint64_t mediaId, intptr_t window) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (m_channels.count(mediaId))
        return 0;
    // The constructor opens the stack channel and raises the open event before the map holds the
    // id. With no process set, the channel number stays -1 and no event is raised.
    auto* channel = new CRenderManager(mediaId, m_pProcess, window);
    channel->NonDelegatingAddRef();
    m_channels.emplace(mediaId, channel);
    return 0;
}

int CXDSRender::RemoveChannel(uint64_t mediaId) {
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    auto it = m_channels.find(mediaId);
    if (it == m_channels.end())
        return 1;
    // Copied before the erase, which makes the iterator invalid.
    CRenderManager* channel = it->second;
    m_channels.erase(it);
    if (!channel) {
        CONF_ASSERT(false, "FALSE", kXdsRenderSource);
        return 1;
    }
    channel->DestroyChannel();
    channel->NonDelegatingRelease();
    return 0;
}

int CXDSRender::StartRecording() {
    All([](uint64_t, CRenderManager* c) { c->StartRecording(); });
    return 0;
}

int CXDSRender::StopRecording() {
    All([](uint64_t, CRenderManager* c) { c->StopRecording(); });
    return 0;
}

int CXDSRender::Snapshot(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CRenderManager* c) { c->Snapshot(); });
}

// Applies the process's current display flag to each channel, replacing any mode that
// SetDisplayMode gave a single one.
int CXDSRender::ReconfigureAll() {
    All([](uint64_t, CRenderManager* c) { c->Reconfigure(); });
    return 0;
}

int CXDSRender::Tick() {
    // The rate comes from the samples that PushSample counted, so samples dropped during a format
    // change do not add to it.
    All([&](uint64_t id, CRenderManager* c) { ReportKbps(m_pProcess, id, c->AverageKbps()); });
    return 0;
}

int CXDSRender::PushSample(uint64_t mediaId, IUnknown* sample, int value, int formatCode) {
    // Held for the whole delivery, so RemoveChannel on another thread cannot release the channel
    // while it handles the sample. The channel takes its own lock inside this one.
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return ByMediaId(mediaId, [&](CRenderManager* c) { c->PushSample(sample, value, formatCode); });
}

int CXDSRender::SetOptionValue(uint64_t mediaId, intptr_t value) {
    return ByMediaId(mediaId, [&](CRenderManager* c) { c->SetOptionValue(int(value)); });
}

int CXDSRender::SetOptionSwitch(uint64_t mediaId, uint8_t value) {
    return ByMediaId(mediaId, [&](CRenderManager* c) { c->SetOptionSwitch(value); });
}

int CXDSRender::JoinVideoWall(uint64_t mediaId, int a, int b) {
    return ByMediaId(mediaId, [&](CRenderManager* c) { c->JoinVideoWall(a, b); });
}

int CXDSRender::LeaveVideoWall(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CRenderManager* c) { c->LeaveVideoWall(); });
}

int CXDSRender::SetDisplayMode(uint64_t mediaId, uint8_t value) {
    return ByMediaId(mediaId, [&](CRenderManager* c) { c->SetDisplayMode(value); });
}

// Second half of a format change: the request carries the media id, not a pointer, so a channel
// removed in the meantime simply gives 1 here.
int CXDSRender::ApplyFormat(uint64_t mediaId) {
    return ByMediaId(mediaId, [](CRenderManager* c) { c->ApplyFormat(); });
}
