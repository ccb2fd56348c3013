/*
 * Shows the samples of one media id in a host window through a channel of the video stack. The
 * constructor opens the channel; PushSample then feeds it from the host's thread. A change of
 * format stops delivery and posts a request that ends in ApplyFormat on the worker, which sets the
 * channel up again and lets samples through. Both threads meet in the format code and two flags
 * guarded by m_cs. The calls for recording, options and the video wall fetch a stack interface
 * through the process and pass the channel number on, so they do nothing without a process.
 */
#include "confext/render_manager.h"

#include "confext/cx_object.h"
#include "confext/mult_media_process.h"
#include "confext/utility.h"

using platform::com::ComPtr;

namespace {
constexpr const char* kRenderSource = "rendermanager";
}

// Keeps the process as a plain pointer without a reference, so the process has to outlive this
// object.
CRenderManager::CRenderManager(uint64_t mediaId, CMultMediaProcess* process, intptr_t window)
    : CUnknown("Render Manager test", nullptr), m_pProcess(process), m_mediaId(mediaId), m_window(window) {
    CreateChannel();
}

// Leaves the stack channel alone. CXDSRender calls DestroyChannel before it releases a channel it
// removes.
CRenderManager::~CRenderManager() = default;

StackEngine* CRenderManager::Engine() const {
    return Stack<StackEngine>(tarnwick::kEngine);
}

template <class T> T* CRenderManager::Stack(tarnwick::StackIndex index) const {
    return m_pProcess ? m_pProcess->Stack<T>(index) : nullptr;
}

uint8_t CRenderManager::DisplayFlag() const {
    return m_pProcess ? m_pProcess->m_bDefaultFlag.load() : 0;
}

void CRenderManager::CreateChannel() {
    if (!m_pStat)
        m_pStat = std::make_unique<CaptureStatRing>();
    StackEngine* engine = Engine();
    if (!engine)
        return;
    int channel = -1;
    engine->CreateRenderChannel(&channel);
    m_renderChannel = channel;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_configured) {
            engine->SetRenderFormat(m_renderChannel, m_formatCode, DisplayFlag());
            engine->SetRenderWindow(m_renderChannel, m_window);
            m_configured = true;
        }
    }
    ComPtr<IXMLDOMElement> element;
    // m_pProcess needs no test here: Engine() returns null without a process, and that case has
    // already returned.
    if (platform::com::Failed(m_pProcess->CreateElement(u"mmid", element.ReleaseAndGetAddressOf())) || !element) {
        CONF_ASSERT(false, "false", kRenderSource);
        return;
    }
    // Kept in a named variable because utf16() points into the string's own storage, which must
    // last through put_text.
    const QString text = MediaIdText(m_mediaId);
    element->put_text(reinterpret_cast<const char16_t*>(text.utf16()));
    m_pProcess->FireEvent(u"/conf/mm/play/video/open", element.get(), nullptr);
}

void CRenderManager::DestroyChannel() {
    if (StackEngine* engine = Engine())
        engine->DestroyRenderChannel(m_renderChannel);
}

void CRenderManager::RequestFormat() {
    if (m_pProcess)
        m_pProcess->PostWorker(WM_AV_RENDER_FORMAT, m_mediaId);
}

// The first sample is dropped even at the initial size: the initial code carries type 1, while
// host type 1 maps to 99. At 320x240 that compares 335605859 with 335605761, so a format request
// goes out first.
void CRenderManager::PushSample(IUnknown* sample, int value, int hostFormatCode) {
    if (!m_pProcess || !sample)
        return;
    const int code = HostCodeToStack(hostFormatCode);
    // Carries the decision out of the locked block, so that the request is posted without m_cs
    // held.
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (code != m_formatCode) {
            m_formatCode = code;
            m_accepting = false;
            request = true;
        } else if (!m_accepting) {
            // The format is known but the worker has not applied it yet. The sample is dropped
            // without posting a second request.
            return;
        }
    }
    if (request) {
        // The sample in the new format is dropped; the worker sets the channel up for it.
        RequestFormat();
        return;
    }
    ComPtr<ISampleBuffer> buffer;
    if (platform::com::Failed(
            sample->QueryInterface(IID_ISampleBuffer, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()))) ||
        !buffer)
        return;
    if (m_pStat)
        m_pStat->Add(buffer->GetDataLength(), value);
    if (auto* io = Stack<StackSampleIO>(tarnwick::kSampleIO))
        io->Render(m_renderChannel, buffer.get(), value);
}

void CRenderManager::ApplyFormat() {
    StackEngine* engine = Engine();
    if (!engine)
        return;
    // Held across the stack calls, so PushSample cannot record yet another code between the setup
    // and the moment m_accepting turns true.
    std::lock_guard<std::mutex> lock(m_cs);
    // Two quick changes post two requests. The first run applies the latest code, and the second
    // finds m_accepting set and leaves.
    if (m_accepting)
        return;
    if (m_configured) {
        engine->StopRenderFormat(m_renderChannel);
        engine->StopRenderWindow(m_renderChannel);
    }
    engine->SetRenderFormat(m_renderChannel, m_formatCode, DisplayFlag());
    engine->SetRenderWindow(m_renderChannel, m_window);
    m_configured = true;
    m_accepting = true;
}

void CRenderManager::Reconfigure() {
    SetDisplayMode(DisplayFlag());
}

// The mode is not stored, so the next ApplyFormat goes back to the process's flag. m_accepting is
// untouched: a channel waiting for a new format goes on dropping samples.
void CRenderManager::SetDisplayMode(uint8_t mode) {
    StackEngine* engine = Engine();
    if (!engine)
        return;
    int code = 0;
    {
        // The host's thread may be changing the format at the same time.
        std::lock_guard<std::mutex> lock(m_cs);
        code = m_formatCode;
    }
    engine->StopRenderFormat(m_renderChannel);
    engine->StopRenderWindow(m_renderChannel);
    engine->SetRenderFormat(m_renderChannel, code, mode);
    engine->SetRenderWindow(m_renderChannel, m_window);
}

void CRenderManager::StartRecording() {
    if (auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder))
        recorder->StartRenderChannel(m_renderChannel, 0);
}

void CRenderManager::StopRecording() {
    if (auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder))
        recorder->StopRenderChannel(m_renderChannel);
}

void CRenderManager::Snapshot() {
    auto* snapshot = Stack<StackSnapshot>(tarnwick::kSnapshot);
    if (!snapshot)
        return;
    const uint8_t* data = nullptr;
    int length = 0;
    // A length of zero passes and raises the event with an empty stream; a positive length must
    // come with data.
    if (snapshot->RenderSnapshot(m_renderChannel, &data, &length) != 0 || length < 0 || (length > 0 && !data))
        return;
    ComPtr<platform::com::IStream> stream;
    if (platform::com::Failed(platform::com::CreateStreamOnMemory(stream.ReleaseAndGetAddressOf())) || !stream)
        return;
    stream->SetSize(uint64_t(length));
    if (length > 0)
        stream->Write(data, uint32_t(length), nullptr);
    // Writing leaves the position behind the last byte, so it goes back to the start for whoever
    // reads the stream from the event.
    stream->Seek(0, 0, nullptr);
    ComPtr<IXMLDOMElement> element;
    if (platform::com::Failed(m_pProcess->CreateElement(u"paramer", element.ReleaseAndGetAddressOf())) || !element)
        return;
    const QString text = MediaIdText(m_mediaId);
    element->put_text(reinterpret_cast<const char16_t*>(text.utf16()));
    m_pProcess->FireEvent(u"/conf/mm/capture/picture", element.get(), stream.get());
}

int CRenderManager::AverageKbps() {
    return m_pStat ? m_pStat->AverageKbps() : 0;
}

void CRenderManager::SetOptionValue(int value) {
    if (auto* display = Stack<StackDisplay>(tarnwick::kDisplay))
        display->SetRenderOption(m_renderChannel, value);
}

void CRenderManager::SetOptionSwitch(uint8_t value) {
    if (auto* display = Stack<StackDisplay>(tarnwick::kDisplay))
        display->SetRenderSwitch(m_renderChannel, value);
}

void CRenderManager::JoinVideoWall(int a, int b) {
    if (auto* wall = Stack<StackVideoWall>(tarnwick::kVideoWall))
        wall->JoinRender(m_renderChannel, a, b);
}

void CRenderManager::LeaveVideoWall() {
    if (auto* wall = Stack<StackVideoWall>(tarnwick::kVideoWall))
        wall->LeaveRender(m_renderChannel);
}
