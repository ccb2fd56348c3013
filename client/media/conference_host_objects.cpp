/*
 * Gives a conference library the host objects it calls back into. The loader keeps registered
 * factories by order of arrival, and CreateExt later finds one by name, makes an object with it
 * and starts that object with the application object. CreateExt itself is reached by asking
 * MainApp for IXMainApp2, and factories must be registered before anything is created by name.
 * Samples and raw frames take separate paths, through CSample2 and CMediaSink, which pass them on
 * only when a callback or video target is set.
 */
#include "media/conference_host_objects.h"

#include "outside/tarnwick/sample_buffer.h"

#include <QString>
#include <cstdio>
#include <string_view>

using platform::com::E_NOINTERFACE;
using platform::com::E_POINTER;
using platform::com::Failed;
using platform::com::IID_IClassFactory;
using platform::com::IID_IUnknown;
using platform::com::S_OK;

namespace {

// What the library's factories are registered and asked for under.
constexpr char16_t kProcessName[] = u"video.videoprocess";
constexpr char16_t kCaptureName[] = u"video.capture";
constexpr char16_t kRenderName[] = u"video.render";

bool sameName(const char16_t* a, const char16_t* b) {
    return std::u16string_view(a) == std::u16string_view(b);
}

int placeOf(const char16_t* name) {
    // Null is ruled out first because sameName builds string views, which need a valid terminated
    // string. An unknown name gives -1, which Factory turns into null.
    if (!name)
        return -1;
    if (sameName(name, kCaptureName))
        return MediaAppLoder::kCapturePlace;
    if (sameName(name, kRenderName))
        return MediaAppLoder::kRenderPlace;
    if (sameName(name, kProcessName))
        return MediaAppLoder::kProcessPlace;
    return -1;
}

// The helper objects answer IUnknown with themselves and nothing else.
HRESULT answerUnknownOnly(IUnknown* self, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    *object = self;
    return S_OK;
}

// Built during static initialisation, in this order, and kept to the end of the process.
MainApp g_mainApp;
CMediaSink g_mediaSink;
CSample2 g_sample2;

} // namespace

std::atomic<int> CMediaSink::s_frames{0};

// ---- MediaAppLoder ------------------------------------------------------------------------------

MediaAppLoder::~MediaAppLoder() {
    // Gives back the reference RegisterFactory kept from QueryInterface for each filled place.
    for (IClassFactory*& factory : m_factories) {
        if (factory)
            factory->Release();
        factory = nullptr;
    }
}

HRESULT MediaAppLoder::QueryInterface(const IID& iid, void** object) {
    return answerUnknownOnly(this, iid, object);
}

HRESULT MediaAppLoder::RegisterFactory(const char16_t*, const char16_t*, IClassFactory* factory) {
    if (m_registrations >= kPlaces)
        return 0;
    // The place is used up before the factory is checked: if the second call passes null, place 1
    // stays empty and the third factory still goes to place 2, where "video.render" looks.
    const int place = m_registrations++;
    // A bad registration must not shift the others: their places are how names find them.
    if (!factory)
        return 0;
    void* asked = nullptr;
    if (Failed(factory->QueryInterface(IID_IClassFactory, &asked)) || !asked)
        return 0;
    // QueryInterface already counted this reference for the loader, so it is stored without
    // another AddRef.
    m_factories[place] = static_cast<IClassFactory*>(asked);
    return 0;
}

IClassFactory* MediaAppLoder::Factory(int place) const {
    return place >= 0 && place < kPlaces ? m_factories[place] : nullptr;
}

// ---- CreateExt ----------------------------------------------------------------------------------

HRESULT CreateExt::QueryInterface(const IID& iid, void** object) {
    return answerUnknownOnly(this, iid, object);
}

HRESULT CreateExt::CreateObject(const char16_t* name, IXApplication** object) {
    if (object)
        *object = nullptr;
    IClassFactory* factory = m_pMainApp->Loader().Factory(placeOf(name));
    // The result was nulled above, so each return of 1 from here on leaves the caller with a null
    // object.
    if (!factory || !object)
        return 1;
    IUnknown* created = nullptr;
    if (Failed(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&created))) || !created) {
        if (created)
            created->Release();
        return 1;
    }
    void* asked = nullptr;
    const HRESULT hr = created->QueryInterface(IID_IXApplication, &asked);
    // A successful query gave `asked` a reference of its own, so the one from CreateInstance goes
    // on both paths.
    created->Release();
    if (Failed(hr) || !asked)
        return 1;
    auto* application = static_cast<IXApplication*>(asked);
    // An object that did not start is no use to the caller: it goes, and the caller is told.
    if (application->Initialize(static_cast<IXMainApp*>(m_pMainApp)) != 0) {
        application->Release();
        return 1;
    }
    *object = application;
    return 0;
}

// ---- MainApp ------------------------------------------------------------------------------------

HRESULT MainApp::QueryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IID_IUnknown is refused here too, unlike in the helper objects.
    if (iid != IID_IXMainApp2)
        return E_NOINTERFACE;
    *object = static_cast<IXMainApp2*>(&m_createExt);
    return S_OK;
}

// ---- CSample2 -----------------------------------------------------------------------------------

HRESULT CSample2::QueryInterface(const IID& iid, void** object) {
    return answerUnknownOnly(this, iid, object);
}

HRESULT CSample2::OnSample(uint32_t, uint32_t, IUnknown* sample, int value, int formatCode, int) {
    if (!sample)
        return 0;
    void* asked = nullptr;
    if (Failed(sample->QueryInterface(IID_ISampleBuffer, &asked)) || !asked)
        return 0;
    auto* buffer = static_cast<ISampleBuffer*>(asked);
    const QByteArray line = QStringLiteral("收到数据, len:%1\n").arg(buffer->GetLength()).toUtf8();
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
    // The callback borrows the buffer: the reference taken by QueryInterface is released right
    // after it returns, so a callback that keeps the buffer must add its own.
    if (m_pCallback)
        m_pCallback->OnSampleBuffer(buffer, value, formatCode);
    buffer->Release();
    return 0;
}

// ---- CMediaSink ---------------------------------------------------------------------------------

int64_t CMediaSink::OnMediaData(intptr_t, const void* data, int length) {
    // Counted before the target check, so frames without a target still advance the number. The
    // first frame is 1, and the atomic add gives concurrent callers different numbers.
    const int frame = s_frames.fetch_add(1) + 1;
    if (!m_pVideo)
        return 0;
    return m_pVideo->PushFrame(kFrameKind, data, frame, length, kFrameWidth, kFrameHeight);
}

// ---- The program's instances --------------------------------------------------------------------

MainApp& TheMainApp() {
    return g_mainApp;
}

CMediaSink& TheMediaSink() {
    return g_mediaSink;
}

CSample2& TheSample2() {
    return g_sample2;
}

void KeepConferenceHostObjects() {
    // Touching the objects is enough: referenced, the file and its globals are linked in.
    (void)&g_mainApp;
    (void)&g_mediaSink;
    (void)&g_sample2;
}
