/*
 * Runs the media side of a conference for the host: a worker thread drives the capture and render
 * components, the video stack and the audio terminal. Initialize builds these parts in a fixed
 * order and starts the worker last. Channel, recording and audio setting commands are then posted
 * as messages that own their data, and WorkerMessage carries them out. Component and sink
 * references are copied under a lock and called after it is released. Samples, reports and events
 * flow back through the sink, the report windows and the host. Uninitialize sets a flag, on which
 * the worker tears everything down and releases the host.
 */
#include "confext/mult_media_process.h"

#include "confext/av_process_worker.h"
#include "confext/report_infor.h"
#include "confext/utility.h"
#include "confext/xml_dom.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <array>
#include <cstring>
#include <dlfcn.h>

using platform::com::ComPtr;
using platform::com::E_FAIL;
using platform::com::E_NOINTERFACE;
using platform::com::E_POINTER;
using platform::com::IID_IUnknown;
using platform::com::S_OK;
namespace dshow = platform::dshow;

namespace {

constexpr char kProcessSource[] = "mult_media_process";

// ---- Outside libraries -------------------------------------------------------------------------

std::mutex& librariesLock() {
    // A function-local static is built on first use, so the lock is ready even if
    // SetOutsideLibraries is called while other static objects are still being constructed.
    static std::mutex lock;
    return lock;
}

OutsideLibraries& librariesSetting() {
    static OutsideLibraries setting;
    return setting;
}

// The folder of the conference library itself: the outside libraries are installed beside it.
QString libraryFolder() {
    Dl_info info{};
    // dladdr finds the loaded file that contains the address of this very function, which is the
    // library rather than the program. The program's folder is used only when that lookup gives no
    // file name.
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname && *info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

// Loaded once and kept for the life of the process: their threads may outlive any one object.
QFunctionPointer resolveEntry(const QString& file, const char* defaultName, const char* entry) {
    static std::mutex lock;
    static std::map<QString, std::unique_ptr<QLibrary>> loaded;
    const QString path = file.isEmpty() ? libraryFolder() + QLatin1Char('/') + QLatin1String(defaultName) : file;
    // Held over lookup, load and resolve, so two threads asking for the same path share one
    // QLibrary instead of both filling the map entry.
    std::lock_guard guard(lock);
    // The entry stays in the map even when the load fails. A later call for the same path finds
    // it, does not try to load again and returns null.
    auto& library = loaded[path];
    if (!library) {
        library = std::make_unique<QLibrary>(path);
        if (!library->load())
            qWarning().noquote() << "conference media: cannot load" << path << ":" << library->errorString();
    }
    return library->isLoaded() ? library->resolve(entry) : nullptr;
}

int createVideoStack(VideoStack** stack) {
    // The settings are copied so that neither the replacement function nor the loading of a
    // library runs under librariesLock. A function set in the settings wins; otherwise the entry
    // is looked up in the named file, or in the default library if no file is named.
    OutsideLibraries setting;
    {
        std::lock_guard lock(librariesLock());
        setting = librariesSetting();
    }
    if (setting.createVideoStack)
        return setting.createVideoStack(stack);
    auto entry = reinterpret_cast<tarnwick::EntryFunction>(
        resolveEntry(setting.videoStackFile, tarnwick::kLibraryName, tarnwick::kEntryName));
    // A missing entry point is reported as 1, which CreateStack takes as failure like any other
    // nonzero result.
    return entry ? entry(stack) : 1;
}

AudioTerminal* createAudioTerminal(IAudioNetAgent* agent, int a, int b, int one) {
    OutsideLibraries setting;
    {
        std::lock_guard lock(librariesLock());
        setting = librariesSetting();
    }
    if (setting.createAudioTerminal)
        return setting.createAudioTerminal(agent, a, b, one);
    auto entry = reinterpret_cast<melvex::EntryFunction>(
        resolveEntry(setting.audioTerminalFile, melvex::kLibraryName, melvex::kEntryName));
    // Here failure is a null terminal rather than a code; CreateAudioTerminal turns it into 1.
    return entry ? entry(agent, a, b, one) : nullptr;
}

// ---- The two report objects every process object shares ----------------------------------------

std::mutex& reportsLock() {
    static std::mutex lock;
    return lock;
}
// Forgotten by every process object's destructor; each living process object holds a reference
// to the ones it took, so a pointer here never outlives its object unnoticed.
CRoportInfor* g_report[2] = {nullptr, nullptr};

// The object's own references, taken under the lock the start assigns them under (the audio
// terminal may report before the start is done).
ComPtr<IXReportSet> reportOf(const ComPtr<IXReportSet>& held) {
    // The argument is a reference to the member, so the pointer is read and counted here under the
    // lock and not earlier, at the call.
    std::lock_guard lock(reportsLock());
    return held;
}

// ---- Worker message payloads -------------------------------------------------------------------

// The pair {a, b} every worker message carries (a channel id as {low, high}).
struct PairPayload : platform::MessagePayload {
    // The id 0x0000000200000001 splits into a = 1 and b = 2, and Id() joins them again. Commands
    // that need two plain integers instead of a channel use the same two halves.
    PairPayload(uint64_t id) : a(uint32_t(id)), b(uint32_t(id >> 32)) {}
    uint32_t a;
    uint32_t b;
    uint64_t Id() const { return uint64_t(a) | uint64_t(b) << 32; }
};

// The pair with the record a command hands over; freed with the message, handled or not.
template <class T> struct RecordPayload : PairPayload {
    // The record is moved into the payload, so the message has its own copy and the poster's
    // variable may go as soon as the post returns.
    RecordPayload(uint64_t id, T r) : PairPayload(id), record(std::move(r)) {}
    T record;
};

using Quad = std::array<int32_t, 4>;
using CodecPair = std::array<int32_t, 2>;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// MakeId(uint32_t(-2), uint32_t(-1)) gives 0xFFFFFFFFFFFFFFFE.
uint64_t MakeId(uint32_t low, uint32_t high) {
    return uint64_t(low) | uint64_t(high) << 32;
}

// A report message's reference: released when the message is gone, delivered or not.
struct ReportReference : platform::MessagePayload {
    // Adopts a reference the caller already holds and adds none. PostReport passes in the one its
    // QueryInterface call returned, and the destructor gives it back.
    explicit ReportReference(IUnknown* unknown) : report(unknown) {}
    ~ReportReference() override {
        if (report)
            report->Release();
    }
    IUnknown* report;
};

// ---- Owned copies of the host's records -----------------------------------------------------------

void assignText(BSTR& field, BSTR text) {
    // The copy is made before the old text is freed, so text may be the field's own string.
    // Copying by stored length also keeps any null characters inside the text. If the allocation
    // fails the field ends up null.
    BSTR copy = text ? platform::com::SysAllocStringLen(text, platform::com::SysStringLen(text)) : nullptr;
    platform::com::SysFreeString(field);
    field = copy;
}

void assignReference(IUnknown*& field, IUnknown* reference) {
    // The new reference is counted before the old one is released; assigning the object a field
    // already holds could otherwise destroy it in between. The field is also updated before
    // Release, so code run by that release sees the new value.
    if (reference)
        reference->AddRef();
    IUnknown* old = field;
    field = reference;
    if (old)
        old->Release();
}

QString textOf(BSTR text) {
    return platform::com::BstrToQString(text);
}

// What the recorder operations read, copied under the record lock.
struct RecordView {
    uint32_t mask = 0;
    int recordAudio = 0;
    int recordChannels = 0;
    int recordArea = 0;
    QString sourceName;
    QString path;
    int32_t area[7] = {};
    // True only when all the given bits are set. The tests below ask for the mask bit and the
    // value together, because SetRecordDesc keeps old values of fields whose bit is clear. With
    // recordAudio still 1 from an earlier record and a new mask of 0x2, Audio() is false.
    bool Has(uint32_t bit) const { return (mask & bit) == bit; }
    bool Audio() const { return Has(0x1) && recordAudio != 0; }
    bool Area() const { return Has(0x100) && recordArea != 0; }
    bool Screen() const { return Has(0x1000) && sourceName == QLatin1String("SCREEN"); }
    bool Channels() const { return Has(0x2) && recordChannels != 0; }
};

} // namespace

// The settings are read when a stack or terminal is created, so a change affects later creations
// and leaves existing ones as they are.
void SetOutsideLibraries(const OutsideLibraries& libraries) {
    std::lock_guard lock(librariesLock());
    librariesSetting() = libraries;
}

// ---- Construction and identity --------------------------------------------------------------------

CMultMediaProcess::CMultMediaProcess() : m_link(std::make_shared<WorkerLink>()) {
    m_link->process = this;
}

CMultMediaProcess::~CMultMediaProcess() {
    if (m_hThread && m_hThread->isRunning()) {
        if (QThread::currentThread() == m_hThread.get()) {
            // Destroyed on its own worker (the host let go of it during an event): the quit runs
            // here, and the thread ends by itself without coming back to this object.
            m_bQuit = true;
            QuitIfAsked();
            m_link->process = nullptr;
            (void)m_hThread.release();
        } else {
            // The flag must be set before the wake is posted: the worker tests it when it handles
            // the message, and would otherwise carry on until its next tick.
            m_bQuit = true;
            PostWorker(WM_AV_WAKE, 0);
            if (!m_hThread->wait(QDeadlineTimer(m_nQuitWait))) {
                // Deleting a QThread that is still running ends the program, so after a timed-out
                // wait the thread object is deliberately given up instead.
                qWarning() << "conference media: worker did not end; abandoned";
                (void)m_hThread.release();
            }
        }
    }
    m_link->process = nullptr;
    m_hThread.reset();
    // Covers the ways here on which no worker ran the teardown. After a completed Teardown the
    // stack members are already null and this does nothing.
    ReleaseStack();
    {
        std::lock_guard lock(m_csParts);
        m_pCapture.Reset();
        m_pCaptureApp.Reset();
        m_pRender.Reset();
        m_pRenderApp.Reset();
        m_pEventSink.Reset();
        m_pXmlDoc.Reset();
        if (m_pAllocator)
            m_pAllocator->Decommit();
        m_pAllocator.Reset();
    }
    {
        std::lock_guard lock(m_csAudio);
        if (m_pIAudioTerm) {
            m_pIAudioTerm->Release();
            m_pIAudioTerm = nullptr;
        }
    }
    // The two records own their texts and references through raw pointers, so they must be emptied
    // by hand before the members go.
    ClearRecordDesc();
    ClearAudioDesc();
    m_pReportSet1.Reset();
    m_pReportSet2.Reset();
    std::lock_guard lock(reportsLock());
    g_report[0] = nullptr;
    g_report[1] = nullptr;
}

// These three overrides fill the IUnknown slots of the interface bases together, so a reference
// taken through one interface and dropped through another counts on the same object.
HRESULT CMultMediaProcess::QueryInterface(const IID& iid, void** object) {
    return m_pOwner->NonDelegatingQueryInterface(iid, object);
}
uint32_t CMultMediaProcess::AddRef() {
    return m_pOwner->NonDelegatingAddRef();
}
uint32_t CMultMediaProcess::Release() {
    return m_pOwner->NonDelegatingRelease();
}

HRESULT CMultMediaProcess::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    // Each interface base lies at its own place in the object, and the pointer leaves as void*,
    // which cannot be adjusted afterwards. The cast therefore has to name the base the caller will
    // use.
    if (iid == IID_IZ4MediaInterface2 || iid == IID_IZ4MediaInterface)
        return GetInterface(static_cast<IZ4MediaInterface2*>(this), object);
    if (iid == IID_IDSVideoEnumer)
        return GetInterface(static_cast<IDSVideoEnumer*>(this), object);
    if (iid == IID_IAudioEnumer)
        return GetInterface(static_cast<IAudioEnumer*>(this), object);
    // IXApplication and IUnknown are answered by the base classes, which also set the result to
    // null for an unknown identifier.
    return CXApp::NonDelegatingQueryInterface(iid, object);
}

// ---- Start and stop ---------------------------------------------------------------------------------

HRESULT CMultMediaProcess::Initialize(IUnknown* mainApp) {
    CONF_ASSERT(mainApp != nullptr, "NULL != pUnkApp", kProcessSource);
    {
        std::lock_guard lock(m_cs);
        CXApp::Initialize(mainApp);
    }
    // Runs without m_cs, because the start calls into the host and waits for the worker. Another
    // thread in FireEvent needs m_cs and would be held up all that time.
    return StartSequence();
}

// Returns 0 on success and 1 on failure. The steps run from the sample allocator to the worker,
// which comes last so that its first message finds the parts in place. Setting m_nFailStep to a
// number from 1 to 5 makes that step fail. A failure undoes the parts through Teardown on the
// calling thread but keeps the host, which Uninitialize releases later.
int CMultMediaProcess::StartSequence() {
    auto fail = [this] {
        CONF_ASSERT(false, "FALSE", kProcessSource);
        Teardown();
        return 1;
    };
    // 1: the allocator of audio samples.
    {
        ComPtr<dshow::IMemAllocator> allocator;
        {
            std::lock_guard lock(m_csParts);
            // An allocator left from an earlier start is handed in again. The local copy lets the
            // creation run outside m_csParts, and the member is replaced only on success.
            allocator = m_pAllocator;
        }
        if (m_nFailStep == 1 || platform::com::Failed(CreateSampleAllocator(allocator, 30, 490000, 1, 0)))
            return fail();
        std::lock_guard lock(m_csParts);
        m_pAllocator = allocator;
    }
    // 2: the document events build their elements in.
    {
        bool created = false;
        {
            std::lock_guard lock(m_csParts);
            if (!m_pXmlDoc && m_nFailStep != 2) {
                IXMLDOMDocument* document = nullptr;
                if (platform::com::Succeeded(CreateXmlDocument(u"Microsoft.XMLDOM", &document)))
                    m_pXmlDoc.Attach(document);
            }
            // The result is carried out of the scope so that fail() runs after the lock is
            // released: Teardown takes m_csParts itself.
            created = bool(m_pXmlDoc);
        }
        if (!created)
            return fail();
    }
    // 3: the shared report objects.
    if (m_nFailStep == 3)
        return fail();
    {
        std::lock_guard lock(reportsLock());
        // The pair is made by the first start that finds none, and later starts share it.
        // Assigning to the two members below adds this object's references while the lock is still
        // held.
        for (CRoportInfor*& report : g_report) {
            if (!report)
                report = new CRoportInfor();
        }
        m_pReportSet1 = static_cast<IXReportSet*>(g_report[0]);
        m_pReportSet2 = static_cast<IXReportSet*>(g_report[1]);
    }
    // 4: the components and the stack.
    if (m_nFailStep == 4 || !ConnectComponents())
        return fail();
    // 5: the worker.
    if (m_nFailStep == 5 || !StartWorker())
        return fail();
    if (m_nStartPause > 0)
        QThread::msleep(static_cast<unsigned long>(m_nStartPause));
    return 0;
}

// Gets the host's creator interface, then capture, then render, and creates the stack only if
// render exists. A missing capture component is tolerated; the result is true only when the stack
// came up completely.
bool CMultMediaProcess::ConnectComponents() {
    ComPtr<IUnknown> host;
    {
        std::lock_guard lock(m_cs);
        host = m_pMainApp;
    }
    CONF_ASSERT(host, "m_pMainApp", kProcessSource);
    if (!host)
        return false;
    ComPtr<IXMainApp2> app2;
    {
        void* object = nullptr;
        if (platform::com::Failed(host->QueryInterface(IID_IXMainApp2, &object)) || !object)
            return false;
        // QueryInterface has already counted this reference. Attach takes it over, where an
        // ordinary assignment would count it twice and leak one. The created components below are
        // adopted in the same way.
        app2.Attach(static_cast<IXMainApp2*>(object));
    }
    ComPtr<IXApplication> captureApp;
    {
        IXApplication* created = nullptr;
        app2->CreateObject(u"video.capture", &created);
        captureApp.Attach(created);
    }
    ComPtr<IXSampleCapture> capture;
    if (captureApp) {
        void* object = nullptr;
        captureApp->QueryInterface(IID_IXSampleCapture, &object);
        capture.Attach(static_cast<IXSampleCapture*>(object));
        CONF_ASSERT(capture, "m_pCapture", kProcessSource);
        std::lock_guard lock(m_csParts);
        m_pCaptureApp = captureApp;
        m_pCapture = capture;
    }
    // Called after the block that holds m_csParts has ended, so a component that calls back into
    // this object does not meet the lock held by its own caller.
    if (capture)
        capture->SetProcess(this);
    ComPtr<IXApplication> renderApp;
    {
        IXApplication* created = nullptr;
        app2->CreateObject(u"video.render", &created);
        renderApp.Attach(created);
    }
    bool stack = false;
    if (renderApp) {
        void* object = nullptr;
        renderApp->QueryInterface(IID_IXSampleRender, &object);
        ComPtr<IXSampleRender> render;
        render.Attach(static_cast<IXSampleRender*>(object));
        CONF_ASSERT(render, "m_pRender", kProcessSource);
        {
            std::lock_guard lock(m_csParts);
            m_pRenderApp = renderApp;
            m_pRender = render;
        }
        if (render)
            render->SetProcess(this);
        stack = CreateStack();
    }
    // Without the stack the components stay held: the teardown that follows uninitialises them,
    // so they let go of the host too.
    return stack;
}

// Fetches the engine interface first and goes on only if its Check returns 0. Any failure returns
// at once and leaves what was obtained in m_pStackIf and m_pStack, for the ReleaseStack in
// Teardown to give back.
bool CMultMediaProcess::CreateStack() {
    std::lock_guard lock(m_csStack);
    VideoStack* stack = nullptr;
    if (createVideoStack(&stack) != 0 || !stack)
        return false;
    m_pStack = stack;
    stack->GetInterface(tarnwick::kEngine, &m_pStackIf[tarnwick::kEngine], stack);
    StackEngine* engine = Engine();
    if (!engine || engine->Check() != 0)
        return false;
    for (int index = tarnwick::kCodecs; index < tarnwick::kStackInterfaceCount; ++index) {
        if (stack->GetInterface(index, &m_pStackIf[index], stack) != 0 || !m_pStackIf[index]) {
            // ReleaseStack calls Release on every slot that is not null, so a slot whose request
            // failed must not keep whatever the call left in it.
            m_pStackIf[index] = nullptr;
            return false;
        }
    }
    engine->Start(0);
    // Registered last, once all interfaces are present; from here on the stack can report device
    // changes to OnVideoDevChange.
    Stack<StackVideoDevices>(tarnwick::kVideoDevices)->SetDevChange(static_cast<Z4_VideoDevChange*>(this));
    return true;
}

void CMultMediaProcess::ReleaseStack() {
    std::lock_guard lock(m_csStack);
    void* interfaces[tarnwick::kStackInterfaceCount];
    // The slots are copied and the members zeroed before the first Release, so a repeated call,
    // such as the destructor's after Teardown, finds only nulls.
    std::memcpy(interfaces, m_pStackIf, sizeof interfaces);
    std::memset(m_pStackIf, 0, sizeof m_pStackIf);
    // Slot 0 of every sub-interface releases it; the classes share no base, so each is named.
    if (interfaces[tarnwick::kEngine])
        static_cast<StackEngine*>(interfaces[tarnwick::kEngine])->Release();
    if (interfaces[tarnwick::kCodecs])
        static_cast<StackCodecs*>(interfaces[tarnwick::kCodecs])->Release();
    if (interfaces[tarnwick::kVideoDevices])
        static_cast<StackVideoDevices*>(interfaces[tarnwick::kVideoDevices])->Release();
    if (interfaces[tarnwick::kFilePlayer])
        static_cast<StackFilePlayer*>(interfaces[tarnwick::kFilePlayer])->Release();
    if (interfaces[tarnwick::kSampleIO])
        static_cast<StackSampleIO*>(interfaces[tarnwick::kSampleIO])->Release();
    if (interfaces[tarnwick::kRegion])
        static_cast<StackRegion*>(interfaces[tarnwick::kRegion])->Release();
    if (interfaces[tarnwick::kAudioDevices])
        static_cast<StackAudioDevices*>(interfaces[tarnwick::kAudioDevices])->Release();
    if (interfaces[tarnwick::kRecorder])
        static_cast<StackRecorder*>(interfaces[tarnwick::kRecorder])->Release();
    if (interfaces[tarnwick::kSnapshot])
        static_cast<StackSnapshot*>(interfaces[tarnwick::kSnapshot])->Release();
    if (interfaces[tarnwick::kCaptions])
        static_cast<StackCaptions*>(interfaces[tarnwick::kCaptions])->Release();
    if (interfaces[tarnwick::kVideoWall])
        static_cast<StackVideoWall*>(interfaces[tarnwick::kVideoWall])->Release();
    if (interfaces[tarnwick::kDisplay])
        static_cast<StackDisplay*>(interfaces[tarnwick::kDisplay])->Release();
    // The stack is destroyed after the interfaces that were obtained from it. Destroy gets the
    // address of a local copy, and the member is set to null here whatever that call does to the
    // copy.
    if (m_pStack) {
        VideoStack* stack = m_pStack;
        stack->Destroy(&stack, 0);
        m_pStack = nullptr;
    }
}

bool CMultMediaProcess::StartWorker() {
    // Both flags are cleared so that an object whose earlier worker has quit can start again; with
    // m_bQuitDone still set, the new worker would ignore every message.
    m_bQuit = false;
    m_bQuitDone = false;
    // The thread stays in a local until it is known to be ready. Uninitialize takes a null
    // m_hThread to mean that there is no worker, so a failed start must not leave one there.
    auto thread = std::make_unique<AVProcessThread>(this, m_link);
    thread->start();
    // The worker's receiver must exist before Initialize returns, or the host's first commands
    // would be refused.
    const bool started = thread->isRunning() || thread->isFinished();
    const bool ready = started && m_link->ready.tryAcquire(1, m_nQuitWait);
    // The start fails if the worker does not signal within m_nQuitWait, and also if it signals but
    // m_dwThreadId is -1, the value QuitIfAsked stores when a worker ends.
    if (!ready || m_dwThreadId == -1) {
        if (thread->isRunning()) {
            thread->quit();
            thread->wait(QDeadlineTimer(m_nQuitWait));
        }
        return false;
    }
    m_hThread = std::move(thread);
    return true;
}

// There are three ways through: without a worker the host is released here, on the worker itself
// only the flag is set, and from any other thread the worker is woken and waited for. The result
// is 0 in each case, even after a timeout.
HRESULT CMultMediaProcess::Uninitialize() {
    if (!m_hThread) {
        // No worker to do it (never started, or the start failed): release the host here, or
        // host and object would hold each other for ever.
        ComPtr<IUnknown> host;
        {
            std::lock_guard lock(m_cs);
            // This copy is declared outside the locked block, so the host's last reference, if
            // this is it, goes after m_cs is free.
            host = m_pMainApp;
            CXApp::Uninitialize();
        }
        return 0;
    }
    m_bQuit = true;
    if (QThread::currentThread() == m_hThread.get())
        return 0; // asked from an event on the worker: it quits once this message is done
    // Keeps this object alive while the worker releases the host (which may hold the last
    // reference to it).
    ComPtr<IUnknown> self(PrimaryUnknown());
    PostWorker(WM_AV_WAKE, 0);
    if (m_hThread->wait(QDeadlineTimer(m_nQuitWait))) {
        // Deleted only after a successful wait. On a timeout m_hThread stays set, and a later
        // Uninitialize or the destructor waits for the worker again.
        m_hThread.reset();
    } else {
        qWarning() << "conference media: worker did not end within" << m_nQuitWait << "ms";
    }
    return 0;
}

// Runs on the worker through QuitIfAsked, or on the starting thread after a failed start. Parts
// are moved out of their members under the lock and shut down outside it, so other threads find
// them gone rather than half closed. The host is left alone because closing the audio terminal
// still fires an event to it.
void CMultMediaProcess::Teardown() {
    // The capture component first: its channels deliver into the stack and the sink.
    ComPtr<IXApplication> captureApp;
    {
        std::lock_guard lock(m_csParts);
        captureApp = std::move(m_pCaptureApp);
        m_pCapture.Reset();
    }
    if (captureApp)
        captureApp->Uninitialize();
    captureApp.Reset();
    // Must come before ReleaseStack, since stopping needs the recorder interface. Capture()
    // already returns null here, so only render is told to stop recording.
    StopRecord();
    CloseAudioTerminal();
    // Closes what is left of every channel, as message 8119 would; capture is gone, so render.
    if (ComPtr<IXSampleRender> render = Render())
        render->RemoveChannel(MakeId(uint32_t(-2), uint32_t(-1)));
    ComPtr<IXApplication> renderApp;
    {
        std::lock_guard lock(m_csParts);
        renderApp = std::move(m_pRenderApp);
        m_pRender.Reset();
    }
    if (renderApp)
        renderApp->Uninitialize();
    renderApp.Reset();
    ComPtr<IXSampleEvent2> sink;
    {
        std::lock_guard lock(m_csParts);
        // Moved into a local so that a last Release of the host's sink runs outside m_csParts.
        sink = std::move(m_pEventSink);
    }
    sink.Reset();
    ReleaseStack();
    ComPtr<dshow::IMemAllocator> allocator;
    ComPtr<IXMLDOMDocument> document;
    {
        std::lock_guard lock(m_csParts);
        // Once the member is empty, OnAudioData finds no allocator and turns further blocks away.
        allocator = std::move(m_pAllocator);
        document = std::move(m_pXmlDoc);
    }
    if (allocator)
        allocator->Decommit();
}

// ---- The worker ---------------------------------------------------------------------------------------

bool CMultMediaProcess::QuitIfAsked() {
    if (m_bQuitDone)
        return true;
    if (!m_bQuit)
        return false;
    // Set before the teardown, so a tick or message handled while it runs returns at once instead
    // of starting a second teardown.
    m_bQuitDone = true;
    Teardown();
    ComPtr<IUnknown> host;
    {
        std::lock_guard lock(m_cs);
        host = m_pMainApp;
        CXApp::Uninitialize();
    }
    // The base class gave up its reference under m_cs, so the host stayed alive through this copy
    // and is let go here without the lock.
    host.Reset();
    m_dwThreadId = -1;
    QThread::currentThread()->exit(0);
    return true;
}

void CMultMediaProcess::WorkerTick() {
    if (QuitIfAsked())
        return;
    if (ComPtr<IXSampleRender> render = Render())
        render->Tick();
    if (ComPtr<IXSampleCapture> capture = Capture())
        capture->Tick();
    // Read once so that the test and the post use the same window, even if SetReportWindow changes
    // it meanwhile. With a window of 0 no report is posted.
    const intptr_t window = m_hVideoReportWnd;
    if (ComPtr<IXReportSet> report1 = reportOf(m_pReportSet1); window && report1)
        PostReport(window, palvoro::kReportVideoInfor, report1.get());
}

// Returns a counted copy, so the component outlives the caller's use of it even if Teardown
// empties the member at the same moment. Render() works the same way. Callers must expect null.
ComPtr<IXSampleCapture> CMultMediaProcess::Capture() {
    std::lock_guard lock(m_csParts);
    return m_pCapture;
}

ComPtr<IXSampleRender> CMultMediaProcess::Render() {
    std::lock_guard lock(m_csParts);
    return m_pRender;
}

bool CMultMediaProcess::CaptureOwns(const ComPtr<IXSampleCapture>& capture, uint64_t id) {
    // HasChannel answers 0 for a channel it has, so 0 means yes here. Without a capture component
    // the answer is false and the caller turns to render.
    return capture && capture->HasChannel(id) == 0;
}

// Carries out one posted command. Those for a channel go to capture if it owns the id, otherwise
// to render if there is one, and are dropped if neither applies. The component copies taken at the
// top stay valid for the whole message.
void CMultMediaProcess::WorkerMessage(platform::Message& message) {
    if (QuitIfAsked())
        return;
    const auto* pair = message.objectAs<PairPayload>();
    const uint64_t id = pair ? pair->Id() : 0;
    // The halves return to signed values here: a poster's -1 travels as 0xFFFFFFFF and becomes -1
    // again.
    const int a = pair ? int(pair->a) : 0;
    const int b = pair ? int(pair->b) : 0;
    ComPtr<IXSampleCapture> capture = Capture();
    ComPtr<IXSampleRender> render = Render();
    // Runs the action with m_csAudio held, so CloseAudioTerminal cannot take the terminal away
    // during the call. Without a terminal the command is dropped.
    auto terminalDo = [this](auto&& action) {
        std::lock_guard lock(m_csAudio);
        if (m_pIAudioTerm)
            action(m_pIAudioTerm);
    };
    switch (message.msg) {
    case WM_AV_CHANNEL_VALUE:
        if (CaptureOwns(capture, id)) {
            capture->SetPreview(id, message.lParam);
            m_bCaptureChannelOpen = true;
        } else if (render) {
            render->AddChannel(id, message.lParam);
        }
        break;
    case WM_AV_CLOSE_CHANNEL:
        CONF_ASSERT(id != ~uint64_t(0), "-1 != iChannID", kProcessSource);
        if (CaptureOwns(capture, id)) {
            capture->EndPreview(id);
            m_bCaptureChannelOpen = false;
        } else if (render) {
            render->RemoveChannel(id);
        }
        break;
    case WM_AV_RECORD:
        // PostWorker puts the id in wParam as well, so StartRecording's 0 and StopRecording's 1
        // arrive here. Other values do nothing.
        if (message.wParam == 0)
            StartRecord();
        else if (message.wParam == 1)
            StopRecord();
        break;
    case WM_AV_CAPTURE_DESC:
        if (auto* desc = message.objectAs<RecordPayload<VideoDesc>>(); desc && capture)
            capture->SetChannelDesc(&desc->record);
        break;
    case WM_AV_AUDIO_DESC:
        // The message carries no settings. They are read from m_audioDesc now, so what is applied
        // is what the latest SetAudioDesc left there.
        ApplyAudioSettings();
        break;
    case WM_AV_TERMINAL_3:
        terminalDo([](AudioTerminal* t) { t->Command3(); });
        break;
    case WM_AV_TERMINAL_4:
        terminalDo([](AudioTerminal* t) { t->Command4(); });
        break;
    case WM_AV_TERMINAL_5:
        terminalDo([&](AudioTerminal* t) { t->Command5(a, b); });
        break;
    case WM_AV_TERMINAL_6:
        terminalDo([&](AudioTerminal* t) { t->Command6(a, b); });
        break;
    case WM_AV_TERMINAL_16:
        terminalDo([&](AudioTerminal* t) {
            // The AND of two integers is -1 only when both are -1: -1 and 5 give 5, which goes to
            // Command16. The pair {-1, -1} selects Command18, which takes just the value.
            if ((a & b) == -1)
                t->Command18(int(message.lParam));
            else
                t->Command16(a, b, int(message.lParam));
        });
        break;
    case WM_AV_VOLUME:
        terminalDo([&](AudioTerminal* t) { t->SetVolume(int(message.wParam)); });
        break;
    case WM_AV_TERMINAL_19:
        terminalDo([&](AudioTerminal* t) { t->SetValue19(int(message.wParam)); });
        break;
    case WM_AV_TERMINAL_21:
        terminalDo([&](AudioTerminal* t) { t->SetValue21(int(message.wParam)); });
        break;
    case WM_AV_CHANNEL_REQUEST:
        if (CaptureOwns(capture, id))
            capture->Snapshot(id);
        else if (render)
            render->Snapshot(id);
        break;
    case WM_AV_BROADCAST:
        if (render)
            render->ReconfigureAll();
        if (capture)
            capture->RestartAll();
        break;
    case WM_AV_VIDEO_TITLE:
        FireVideoTitle(message.wParam, message.lParam);
        break;
    case WM_AV_REGION:
        if (auto* region = message.objectAs<RecordPayload<RegionBlock>>(); region && capture) {
            const RegionBlock& r = region->record;
            const int32_t nine[9] = {r.enabled,   r.values[0], r.values[1], r.values[2], r.values[3],
                                     r.values[4], r.values[5], r.values[6], r.unchanged};
            capture->SetRegion(nine);
        }
        break;
    case WM_AV_CODEC_PAIR:
        if (auto* values = message.objectAs<RecordPayload<CodecPair>>(); values && capture)
            capture->SetCodecValues(id, values->record[0], values->record[1]);
        break;
    case WM_AV_OPTION_VALUE:
        if (auto* quad = message.objectAs<RecordPayload<Quad>>()) {
            // The address points into the payload and is good only while this message is being
            // handled.
            const intptr_t record = reinterpret_cast<intptr_t>(quad->record.data());
            if (CaptureOwns(capture, id))
                capture->SetOptionValue(id, record);
            else if (render)
                render->SetOptionValue(id, record);
        }
        break;
    case WM_AV_OPTION_SWITCH:
        if (CaptureOwns(capture, id))
            capture->SetOptionSwitch(id, uint8_t(message.lParam));
        else if (render)
            render->SetOptionSwitch(id, uint8_t(message.lParam));
        break;
    case WM_AV_DISPLAY_MODE:
        // Id 0 stands for no channel here: the flag is kept in m_bDefaultFlag and neither
        // component is called.
        if (id == 0)
            m_bDefaultFlag = uint8_t(message.lParam);
        else if (CaptureOwns(capture, id))
            capture->SetPreviewFlag(id, uint8_t(message.lParam));
        else if (render)
            render->SetDisplayMode(id, uint8_t(message.lParam));
        break;
    case WM_AV_RENDER_FORMAT:
        if (render)
            render->ApplyFormat(id);
        break;
    default:
        break;
    }
}

// Returns 1 if the message was queued and 0 if there is no worker. The link's lock covers both the
// check and the post, so the receiver cannot be withdrawn in between. The id also travels in the
// payload, since uintptr_t would lose its upper half where pointers have 32 bits.
int CMultMediaProcess::PostWorker(uint32_t msg, uint64_t id, intptr_t lParam) {
    std::lock_guard lock(m_link->lock);
    if (!m_link->worker)
        return 0;
    return platform::postMessage(m_link->worker, msg, uintptr_t(id), lParam, std::make_unique<PairPayload>(id)) ? 1 : 0;
}

template <class T> int CMultMediaProcess::PostRecord(uint32_t msg, uint64_t id, T record) {
    // Same locking and results as PostWorker. Without a worker the record is simply destroyed with
    // the parameter.
    std::lock_guard lock(m_link->lock);
    if (!m_link->worker)
        return 0;
    return platform::postMessage(m_link->worker, msg, uintptr_t(id), 0,
                                 std::make_unique<RecordPayload<T>>(id, std::move(record)))
               ? 1
               : 0;
}

void CMultMediaProcess::PostReport(intptr_t window, const char16_t* name, IUnknown* report) {
    IUnknown* identity = nullptr;
    if (report) {
        void* object = nullptr;
        // This reference passes to the ReportReference below, which releases it with the message.
        // The receiver gets the plain IUnknown address in lParam and must add its own reference to
        // keep the report longer. A null report is posted as 0.
        if (platform::com::Succeeded(report->QueryInterface(IID_IUnknown, &object)))
            identity = static_cast<IUnknown*>(object);
    }
    // A window is the address of a QWidget, whose QObject part is at the same address; the post
    // only looks the address up among live receivers and never reads through it.
    platform::postMessage(reinterpret_cast<QObject*>(window), ReportMessage(name), 0,
                          reinterpret_cast<intptr_t>(identity), std::make_unique<ReportReference>(identity));
}

// The position goes into lParam and, in full, into an int64_t payload, because intptr_t may be
// narrower than 64 bits.
void CMultMediaProcess::PostPlayPosition(int64_t position) {
    platform::postMessage(reinterpret_cast<QObject*>(m_hAudioReportWnd.load()),
                          ReportMessage(palvoro::kReportFilePlayPosition), 0, intptr_t(position),
                          platform::makePayload<int64_t>(position));
}

// ---- Recording ---------------------------------------------------------------------------------------

namespace {
// The caller must hold m_csRecord. Texts are copied into QStrings, so the view stays valid after
// the lock is released and SetRecordDesc replaces the originals.
RecordView viewOf(const RecordDesc& d) {
    RecordView v;
    v.mask = d.mask;
    v.recordAudio = d.recordAudio;
    v.recordChannels = d.recordChannels;
    v.recordArea = d.recordArea;
    v.sourceName = textOf(d.sourceName);
    v.path = textOf(d.path);
    // The order is the one passed to the recorder and is not that of the field names: area1c comes
    // before area18, and area28 before area24.
    const int32_t area[7] = {d.area14, d.area1c, d.area18, d.area20, d.area28, d.area24, d.value4c};
    std::memcpy(v.area, area, sizeof area);
    return v;
}
} // namespace

void CMultMediaProcess::StartRecord() {
    // Worker only, as is the stack's release: no lock needed to read it here.
    auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder);
    if (!recorder)
        return;
    RecordView record;
    {
        std::lock_guard lock(m_csRecord);
        // Working from a copy keeps m_csRecord free during the recorder calls, so a host thread in
        // SetRecordDesc does not wait for them.
        record = viewOf(m_recordDesc);
    }
    // Without the path bit nothing can be written. The host gets the event, and StopRecord then
    // clears the mask, so a new SetRecordDesc is needed before the next try.
    if (!record.Has(0x10)) {
        FireEvent(u"record.errer", nullptr, nullptr);
        StopRecord();
        return;
    }
    // The pointer belongs to record.path, which lives until this method returns.
    recorder->SetPath(reinterpret_cast<const char16_t*>(record.path.utf16()));
    if (record.Audio()) {
        recorder->Begin();
        m_bRecording = true;
        recorder->StartAudio(0, 0);
    }
    if (record.Area())
        recorder->StartArea(record.area, 0, 0);
    if (record.Screen()) {
        recorder->Begin();
        m_bRecording = true;
        recorder->StartScreen(record.area, 0, 0);
    }
    if (record.Channels()) {
        recorder->Begin();
        m_bRecording = true;
        if (ComPtr<IXSampleCapture> capture = Capture())
            capture->StartRecording();
        if (ComPtr<IXSampleRender> render = Render())
            render->StartRecording();
    }
}

// Called for the stop command, by Teardown and by StartRecord when the path is missing. The mask
// in m_recordDesc decides what is stopped, so it must still be the one the recording was started
// with.
void CMultMediaProcess::StopRecord() {
    // Worker only, as is the stack's release: no lock needed to read it here.
    auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder);
    if (!recorder)
        return;
    RecordView record;
    {
        std::lock_guard lock(m_csRecord);
        record = viewOf(m_recordDesc);
    }
    if (record.Audio())
        recorder->StopAudio();
    if (record.Area())
        recorder->StopArea();
    if (record.Screen())
        recorder->StopScreen();
    if (record.Channels()) {
        if (ComPtr<IXSampleCapture> capture = Capture())
            capture->StopRecording();
        if (ComPtr<IXSampleRender> render = Render())
            render->StopRecording();
    }
    // End is due only if StartRecord called Begin; clearing the flag keeps a second stop from
    // calling it again.
    if (m_bRecording) {
        recorder->End();
        m_bRecording = false;
    }
    std::lock_guard lock(m_csRecord);
    // With an empty mask a repeated stop finds nothing to do, and a new start is refused until the
    // host supplies another record.
    m_recordDesc.mask = 0;
}

// ---- Audio -------------------------------------------------------------------------------------------

void CMultMediaProcess::ApplyAudioValues(AudioTerminal* terminal, uint32_t mask, int v08, int v0c, int v10, int v1c) {
    // The caller holds m_csAudio. Only values whose bit is set are passed on: a mask of 0x41 calls
    // SetValue12 and SetFrameValue and leaves the other two as the terminal has them.
    if (mask & 0x1)
        terminal->SetValue12(v08);
    if (mask & 0x2)
        terminal->SetValue11(v0c);
    if (mask & 0x10)
        terminal->SetValue10(v10);
    if (mask & 0x40)
        terminal->SetFrameValue(v1c, 0x9800);
}

// Copies the settings, then either opens the devices or just passes on the changed values. The
// settings lock is released before m_csAudio is taken, so the two are never held together here.
void CMultMediaProcess::ApplyAudioSettings() {
    uint32_t mask = 0;
    int v08 = 0, v0c = 0, v10 = 0, v1c = 0, v20 = 0, v24 = 0, v28 = 0;
    QString captureName, playbackName;
    {
        std::lock_guard lock(m_csAudioDesc);
        const AudioDesc& d = m_audioDesc;
        mask = d.mask;
        v08 = d.value08;
        v0c = d.value0c;
        v10 = d.value10;
        v1c = d.value1c;
        v20 = d.value20;
        v24 = d.value24;
        v28 = d.value28;
        captureName = textOf(d.captureDeviceName);
        playbackName = textOf(d.playbackDeviceName);
    }
    // A unique_lock because it has to be dropped around the events below.
    std::unique_lock lock(m_csAudio);
    AudioTerminal* terminal = m_pIAudioTerm;
    if (!terminal)
        return;
    // The bits for the two device names and value28 call for opening the devices. A mask of 0x11
    // only sets values, while 0x15 includes 0x4 and goes on to open.
    if (!(mask & (0x4 | 0x8 | 0x400))) {
        ApplyAudioValues(terminal, mask, v08, v0c, v10, v1c);
        return;
    }
    // Opening the device.
    if (captureName.isEmpty() || playbackName.isEmpty())
        return;
    // The last argument gives the direction, 1 for capture and 0 for playback. The utf16 pointers
    // stay valid because both strings live to the end of the method.
    const int captureIndex = terminal->FindDevice(reinterpret_cast<const char16_t*>(captureName.utf16()), 1);
    const int playbackIndex = terminal->FindDevice(reinterpret_cast<const char16_t*>(playbackName.utf16()), 0);
    // An index is used only if it lies below the count: with two devices, 0 and 1 are looked up,
    // while 2 or -1 gives the id -1.
    const int captureCount = terminal->DeviceCount(1);
    const int playbackCount = terminal->DeviceCount(0);
    // A name that was not found (-1) has no device id.
    const int captureId = captureIndex >= 0 && captureIndex < captureCount ? terminal->DeviceId(captureIndex, 1) : -1;
    const int playbackId =
        playbackIndex >= 0 && playbackIndex < playbackCount ? terminal->DeviceId(playbackIndex, 0) : -1;
    if (mask & 0x800)
        terminal->SelectBeforeOpen();
    // Open reports success with a nonzero result, unlike the HRESULT methods around it.
    const bool opened = terminal->Open(v28, captureId, playbackId, 1, v20, v24) != 0;
    if (opened) {
        ApplyAudioValues(terminal, mask, v08, v0c, v10, v1c);
        // The event runs host code, which may ask for the audio status or device list and so need
        // m_csAudio. It is therefore fired unlocked.
        lock.unlock();
        FireEvent(u"/conf/mm/capture/audio/start", nullptr, PrimaryUnknown());
    } else {
        lock.unlock();
        FireEvent(u"/conf/mm/capture/audio/stop", nullptr, PrimaryUnknown());
        lock.lock();
        // The terminal may have been closed while the lock was free, so the member is read again
        // and the earlier local pointer is not used. The values are applied even though the
        // devices did not open.
        if (m_pIAudioTerm)
            ApplyAudioValues(m_pIAudioTerm, mask, v08, v0c, v10, v1c);
    }
}

void CMultMediaProcess::CloseAudioTerminal() {
    AudioTerminal* terminal = nullptr;
    {
        std::lock_guard lock(m_csAudio);
        // Only the caller that swaps out a non-null pointer goes on to close it; a second call
        // finds null and returns.
        std::swap(terminal, m_pIAudioTerm);
        // The next terminal needs its own PrepareFileAudio call, which OnFileAudio makes while
        // this flag is false.
        m_bFileAudioStarted = false;
    }
    if (!terminal)
        return;
    // Outside the lock: closing may wait for the terminal's threads, which may be inside a host
    // callback that asks for the terminal (and finds it gone).
    terminal->Close();
    FireEvent(u"/conf/mm/capture/audio/stop", nullptr, PrimaryUnknown());
    terminal->Release();
}

// ---- Events ------------------------------------------------------------------------------------------

HRESULT CMultMediaProcess::CreateElement(const char16_t* tag, IXMLDOMElement** element) {
    if (!element)
        return E_POINTER;
    *element = nullptr;
    ComPtr<IXMLDOMDocument> document;
    {
        std::lock_guard lock(m_csParts);
        document = m_pXmlDoc;
    }
    if (!document)
        return E_FAIL;
    const HRESULT hr = document->createElement(tag, element);
    // Success needs both a good code and an element, so callers may use the pointer after S_OK.
    // Other failures are reduced to E_FAIL. The caller owns the element.
    return platform::com::Succeeded(hr) && *element ? S_OK : E_FAIL;
}

void CMultMediaProcess::FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) {
    // The counted copy keeps the host alive through the call, and m_cs is free while host code
    // runs. Once the host has been released, events are dropped without notice.
    ComPtr<IUnknown> host;
    {
        std::lock_guard lock(m_cs);
        host = m_pMainApp;
    }
    // The host's application object is its IXMainApp, handed over as IUnknown.
    if (host)
        static_cast<IXMainApp*>(host.get())->FireEvent(path, element, extra);
}

void CMultMediaProcess::FireVideoTitle(uintptr_t output, intptr_t value) {
    ComPtr<IXMLDOMElement> element;
    {
        IXMLDOMElement* created = nullptr;
        if (platform::com::Succeeded(CreateElement(u"videotitle", &created)))
            element.Attach(created);
    }
    CONF_ASSERT(element, "FALSE", kProcessSource);
    if (element) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = int32_t(value);
        element->setAttribute(u"ScrollOrTitle ", v);
        v.lVal = int32_t(output);
        element->setAttribute(u"output", v);
        v.lVal = 0;
        element->setAttribute(u"error", v);
    }
    // Sent even if no element could be made; the host then gets null. OnVideoDevChange differs and
    // sends nothing in that case.
    FireEvent(u"/conf/mm/ctrlvideotitle/output", element.get(), nullptr);
}

void CMultMediaProcess::OnVideoDevChange(bool arrived, const char16_t* deviceName) {
    ComPtr<IXMLDOMElement> element;
    {
        IXMLDOMElement* created = nullptr;
        if (platform::com::Succeeded(CreateElement(u"device", &created)))
            element.Attach(created);
    }
    CONF_ASSERT(element, "FALSE", kProcessSource);
    if (!element)
        return;
    // A null device name is sent as an empty text, and the event still goes out.
    element->put_text(deviceName ? deviceName : u"");
    FireEvent(arrived ? u"/conf/mm/device/video/arrived" : u"/conf/mm/device/video/removed", element.get(), nullptr);
}

// ---- IZ4MediaInterface2 -----------------------------------------------------------------------------

int CMultMediaProcess::PushRenderSample(uint32_t idLow, uint32_t idHigh, IUnknown* sample, int value, int formatCode,
                                        int, int) {
    // Samples go straight to render on the caller's thread and are not queued to the worker.
    // Without a render component the sample is dropped, and the result is still 0.
    if (ComPtr<IXSampleRender> render = Render())
        render->PushSample(MakeId(idLow, idHigh), sample, value, formatCode);
    return 0;
}

int CMultMediaProcess::SendToAudioTerminal(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                           intptr_t g) {
    // Held during Send so that the terminal cannot be closed in the middle of it. A call with a
    // equal to 0, or without a terminal, does nothing and also returns 0.
    std::lock_guard lock(m_csAudio);
    if (m_pIAudioTerm && a != 0)
        m_pIAudioTerm->Send(a, b, c, d, e, f, g);
    return 0;
}

int CMultMediaProcess::SetEventSink(IXSampleEvent2* sink) {
    // Null is reported but still stored, after which OnAudioData has no sink to deliver to.
    CONF_ASSERT(sink != nullptr, "NULL != pEvent", kProcessSource);
    ComPtr<IXSampleEvent2> kept(sink);
    ComPtr<IXSampleCapture> capture;
    {
        std::lock_guard lock(m_csParts);
        // The old sink's last reference may go here; it is released outside the lock below.
        std::swap(kept, m_pEventSink);
        capture = m_pCapture;
    }
    if (capture)
        capture->SetSampleSink(sink);
    return 0;
}

int CMultMediaProcess::Reserved6(intptr_t) {
    return 0;
}
int CMultMediaProcess::Reserved7(intptr_t) {
    return 0;
}

int CMultMediaProcess::AddCaptureChannel(const HostVideoDesc* desc) {
    CONF_ASSERT(desc != nullptr, "false", kProcessSource);
    if (!desc)
        return 1;
    bool widthAboveLimit = false;
    VideoDesc record = BuildVideoDesc(*desc, &widthAboveLimit);
    // A width above what the channel can take leaves the record half copied (no device name, no
    // media id): refused rather than posted as if whole.
    if (widthAboveLimit)
        return 1;
    // The record was built on the caller's thread, so desc may be reused once this returns. The 0
    // that follows means the description was accepted, not that the channel exists yet or that a
    // worker took the message.
    PostRecord(WM_AV_CAPTURE_DESC, desc->mediaId, std::move(record));
    return 0;
}

// Answers at once on the caller's thread. Without a capture component desc is left untouched and
// the result is still 0.
int CMultMediaProcess::QueryCaptureChannel(HostVideoDesc* desc) {
    if (ComPtr<IXSampleCapture> capture = Capture())
        capture->QueryChannel(desc);
    return 0;
}

// Stores the description for the next start and posts nothing. The mask is replaced as a whole,
// while a field is copied only if its bit is set and otherwise keeps its earlier value. Texts are
// duplicated and the reference is counted, so the caller keeps ownership of its own record.
int CMultMediaProcess::SetRecordDesc(const RecordDesc* desc) {
    CONF_ASSERT(desc != nullptr, "pRecord", kProcessSource);
    if (!desc)
        return 1;
    std::lock_guard lock(m_csRecord);
    RecordDesc& r = m_recordDesc;
    const uint32_t mask = desc->mask;
    r.mask = mask;
    if (mask & 0x1)
        r.recordAudio = desc->recordAudio;
    if (mask & 0x1000)
        assignText(r.sourceName, desc->sourceName);
    if (mask & 0x2)
        r.recordChannels = desc->recordChannels;
    if (mask & 0x8) {
        r.area14 = desc->area14;
        r.area18 = desc->area18;
        r.area1c = desc->area1c;
        r.area20 = desc->area20;
    }
    if (mask & 0x40)
        r.area24 = desc->area24;
    if (mask & 0x80)
        r.area28 = desc->area28;
    if (mask & 0x100)
        r.recordArea = desc->recordArea;
    if (mask & 0x200)
        r.value30 = desc->value30;
    if (mask & 0x400)
        r.value38 = desc->value38;
    if (mask & 0x800)
        assignText(r.text3c, desc->text3c);
    if (mask & 0x2000)
        assignText(r.text40, desc->text40);
    if (mask & 0x10)
        assignText(r.path, desc->path);
    if (mask & 0x20)
        assignReference(r.reference, desc->reference);
    if (mask & 0x10000)
        r.value4c = desc->value4c;
    return 0;
}

int CMultMediaProcess::Reserved11(intptr_t) {
    CONF_ASSERT(false, "FALSE", kProcessSource);
    return 0;
}

int CMultMediaProcess::SetAudioDesc(const AudioDesc* desc) {
    CONF_ASSERT(desc != nullptr, "false", kProcessSource);
    if (!desc)
        return 1;
    {
        std::lock_guard lock(m_csAudioDesc);
        AudioDesc& a = m_audioDesc;
        const uint32_t mask = desc->mask;
        // These fields and the mask are copied whatever bits are set; the ones below need their
        // bit.
        a.value00 = desc->value00;
        a.mask = mask;
        a.value3c = desc->value3c;
        a.value40 = desc->value40;
        if (mask & 0x1)
            a.value08 = desc->value08;
        if (mask & 0x2)
            a.value0c = desc->value0c;
        if (mask & 0x10)
            a.value10 = desc->value10;
        // One bit covers three fields. Of these, value20 and value24 are passed to Open, which
        // runs only if the mask also has one of 0x4, 0x8 or 0x400.
        if (mask & 0x80) {
            a.value14 = desc->value14;
            a.value20 = desc->value20;
            a.value24 = desc->value24;
        }
        if (mask & 0x20)
            a.value18 = desc->value18;
        if (mask & 0x40)
            a.value1c = desc->value1c;
        if (mask & 0x400)
            a.value28 = desc->value28;
        if (mask & 0x200)
            assignReference(a.reference2c, desc->reference2c);
        if (mask & 0x100)
            assignReference(a.reference30, desc->reference30);
        if (mask & 0x4)
            assignText(a.captureDeviceName, desc->captureDeviceName);
        if (mask & 0x8)
            assignText(a.playbackDeviceName, desc->playbackDeviceName);
        if (mask & 0x800)
            a.value44 = desc->value44;
    }
    // Posted after the new values are stored, because the worker reads them from m_audioDesc and
    // not from the message.
    PostWorker(WM_AV_AUDIO_DESC, 0);
    return 0;
}

int CMultMediaProcess::GetAudioStatus(AudioStatus* status) {
    CONF_ASSERT(status != nullptr, "NULL != pAudio", kProcessSource);
    std::lock_guard lock(m_csAudio);
    CONF_ASSERT(m_pIAudioTerm != nullptr, "NULL != m_pIAudioTerm", kProcessSource);
    // Without a terminal the result is still 0 and status stays unchanged, so a caller should fill
    // it in beforehand to notice this.
    if (!status || !m_pIAudioTerm)
        return 0;
    status->value08 = m_pIAudioTerm->GetValue15();
    status->value0c = m_pIAudioTerm->GetValue14();
    status->value10 = m_pIAudioTerm->GetValue13();
    int first = 0, second = 0;
    m_pIAudioTerm->Query(&first, &second);
    // Keeps one bit in place, so the field is 0 or 4 and never 1: a second value of 6 gives 4, and
    // 3 gives 0.
    status->value14 = second & 4;
    return 0;
}

// Like the other commands that return PostWorker's result, this gives 1 when queued and 0 when
// there is no worker, the reverse of SetRecordDesc and SetAudioDesc, where 0 is success.
int CMultMediaProcess::SetChannelValue(uint32_t idLow, uint32_t idHigh, intptr_t, intptr_t value) {
    return PostWorker(WM_AV_CHANNEL_VALUE, MakeId(idLow, idHigh), value);
}

int CMultMediaProcess::CloseChannel(uint32_t idLow, uint32_t idHigh) {
    return PostWorker(WM_AV_CLOSE_CHANNEL, MakeId(idLow, idHigh));
}

int CMultMediaProcess::Reserved16(intptr_t, intptr_t, intptr_t) {
    return 0;
}
int CMultMediaProcess::Reserved17(intptr_t, intptr_t, intptr_t) {
    return 1;
}

int CMultMediaProcess::ChannelRequest(uint32_t idLow, uint32_t idHigh) {
    return PostWorker(WM_AV_CHANNEL_REQUEST, MakeId(idLow, idHigh));
}

int CMultMediaProcess::StartRecording() {
    return PostWorker(WM_AV_RECORD, 0);
}
int CMultMediaProcess::StopRecording() {
    return PostWorker(WM_AV_RECORD, 1);
}
int CMultMediaProcess::AudioTerminalCommand3() {
    return PostWorker(WM_AV_TERMINAL_3, 0);
}
int CMultMediaProcess::AudioTerminalCommand4() {
    return PostWorker(WM_AV_TERMINAL_4, 0);
}
int CMultMediaProcess::AudioTerminalCommand5(int a, int b) {
    return PostWorker(WM_AV_TERMINAL_5, MakeId(uint32_t(a), uint32_t(b)));
}
int CMultMediaProcess::AudioTerminalCommand6(int a, int b) {
    return PostWorker(WM_AV_TERMINAL_6, MakeId(uint32_t(a), uint32_t(b)));
}
int CMultMediaProcess::AudioTerminalCommand16(int a, int b, int c) {
    return PostWorker(WM_AV_TERMINAL_16, MakeId(uint32_t(a), uint32_t(b)), c);
}
int CMultMediaProcess::SetAudioVolume(int volume) {
    // The check only reports. A volume outside 0 to 99 is posted all the same.
    CONF_ASSERT(volume >= 0 && volume < 100, "iVolume >= 0 && iVolume < 100", kProcessSource);
    // Cast to 32 bits first, because widening a negative int directly would also fill the upper
    // half of the id with ones.
    return PostWorker(WM_AV_VOLUME, uint64_t(uint32_t(volume)));
}
int CMultMediaProcess::AudioTerminalCommand19(int value) {
    return PostWorker(WM_AV_TERMINAL_19, uint64_t(uint32_t(value)));
}
int CMultMediaProcess::AudioTerminalCommand21(int value) {
    return PostWorker(WM_AV_TERMINAL_21, uint64_t(uint32_t(value)));
}
int CMultMediaProcess::Reserved29(intptr_t, intptr_t, intptr_t, intptr_t) {
    return 0;
}

int CMultMediaProcess::SetAudioReportWindow(intptr_t window) {
    m_hAudioReportWnd = window;
    return 0;
}
int CMultMediaProcess::SetReportWindow(intptr_t window) {
    m_hVideoReportWnd = window;
    return 0;
}
int CMultMediaProcess::BroadcastCommand() {
    return PostWorker(WM_AV_BROADCAST, 0);
}

int CMultMediaProcess::SetCaptionBlock(const uint8_t* packed) {
    CONF_ASSERT(packed != nullptr, "false", kProcessSource);
    if (!packed)
        return 1;
    // The block is unpacked before the post, so the caller's buffer is not needed once this
    // returns.
    PostRecord(WM_AV_REGION, 0, RegionFromPacked(packed));
    return 0;
}

int CMultMediaProcess::SetCapturePair(const int32_t* record) {
    CONF_ASSERT(record != nullptr, "false", kProcessSource);
    if (!record)
        return 1;
    // The record must hold three integers. The first is a switch: {1, 5, 6} posts the pair {5, 6},
    // while {0, 5, 6} posts nothing and still returns 0.
    if (record[0] != 0)
        PostRecord(WM_AV_CODEC_PAIR, 0, CodecPair{record[1], record[2]});
    return 0;
}

int CMultMediaProcess::SetChannelQuad(uint32_t idLow, uint32_t idHigh, int w, int x, int y, int z) {
    // The first two values change places: w = 1, x = 2, y = 3, z = 4 is sent as {2, 1, 3, 4}.
    return PostRecord(WM_AV_OPTION_VALUE, MakeId(idLow, idHigh), Quad{x, w, y, z});
}

int CMultMediaProcess::SetChannelFlagA(uint32_t idLow, uint32_t idHigh, uint8_t flag) {
    // Reduced to 0 or 1 here; the worker narrows lParam to one byte, which then loses nothing.
    return PostWorker(WM_AV_OPTION_SWITCH, MakeId(idLow, idHigh), flag ? 1 : 0);
}

int CMultMediaProcess::SetChannelFlagB(uint32_t idLow, uint32_t idHigh, uint8_t flag) {
    // With both id halves 0 this sets m_bDefaultFlag on the worker instead of changing a channel.
    return PostWorker(WM_AV_DISPLAY_MODE, MakeId(idLow, idHigh), flag ? 1 : 0);
}

int CMultMediaProcess::CreateAudioTerminal(int a, int b) {
    std::lock_guard lock(m_csAudio);
    // An existing terminal is kept, and a and b are then ignored. Holding the lock across the
    // creation stops two callers from each making one. This runs on the caller's thread, so the
    // result is known on return.
    if (!m_pIAudioTerm)
        m_pIAudioTerm = createAudioTerminal(static_cast<IAudioNetAgent*>(this), a, b, 1);
    return m_pIAudioTerm ? 0 : 1;
}

int CMultMediaProcess::GetUnknown(IUnknown** object) {
    if (!object)
        return 1;
    // The caller receives a counted reference and has to release it.
    return GetInterface(PrimaryUnknown(), reinterpret_cast<void**>(object));
}

int CMultMediaProcess::GetUnknown2(IUnknown** object) {
    return GetUnknown(object);
}

// ---- IAudioNetAgent ---------------------------------------------------------------------------------

int CMultMediaProcess::OnAudioData(const void* data, int length, int timeMs, int end, const uint32_t* mediaId, int) {
    // Copies one audio block into a pooled sample and hands it to the sink on the caller's thread.
    // Every path returns 1, so the result does not tell whether the block was delivered or
    // dropped.
    ComPtr<dshow::IMemAllocator> allocator;
    ComPtr<IXSampleEvent2> sink;
    {
        std::lock_guard lock(m_csParts);
        allocator = m_pAllocator;
        sink = m_pEventSink;
    }
    if (!allocator || !data || length < 0)
        return 1;
    dshow::IMediaSample* sample = nullptr;
    // Never waits: the terminal's thread drops a block rather than stall on a busy host.
    if (platform::com::Failed(allocator->GetBuffer(&sample, nullptr, nullptr, dshow::AM_GBF_NOWAIT)) || !sample)
        return 1;
    ComPtr<dshow::IMediaSample> held;
    // Takes over the reference from GetBuffer, so each return below gives the sample back to the
    // allocator.
    held.Attach(sample);
    uint8_t* buffer = nullptr;
    // A block longer than the buffer is refused before anything is copied.
    if (platform::com::Failed(sample->SetActualDataLength(length)) ||
        platform::com::Failed(sample->GetPointer(&buffer)) || !buffer)
        return 1;
    std::memcpy(buffer, data, size_t(length));
    // Turns milliseconds into units of 100 nanoseconds: 20 becomes 200000. The widening comes
    // first because 300000 ms, five minutes, times 10000 would overflow a 32-bit int.
    const dshow::REFERENCE_TIME start = dshow::REFERENCE_TIME(timeMs) * 10000;
    const dshow::REFERENCE_TIME stop = end;
    sample->SetTime(&start, &stop);
    if (sink) {
        int value = 0;
        {
            std::lock_guard lock(m_csAudioDesc);
            value = m_audioDesc.value1c;
        }
        const uint32_t low = mediaId ? mediaId[0] : 0;
        const uint32_t high = mediaId ? mediaId[1] : 0;
        // The sink gets the number of samples delivered before this one, so the first carries 0.
        // The counter stays put while no sink is set.
        sink->OnSample(low, high, sample, m_nAudioSampleCount.load(), value, 0);
        ++m_nAudioSampleCount;
    }
    return 1;
}

int CMultMediaProcess::OnAudioNotify(int, int, int) {
    return 1;
}

int CMultMediaProcess::OnVolumeReport(intptr_t a, intptr_t b) {
    const intptr_t window = m_hAudioReportWnd;
    const ComPtr<IXReportSet> report1 = reportOf(m_pReportSet1);
    const ComPtr<IXReportSet> report2 = reportOf(m_pReportSet2);
    // The arguments take three forms. With b = 0, a is the address of two integers, system volume
    // then microphone volume; with b = 1, a is the microphone level itself; with a = -1, b is the
    // address of a list of channel levels. Other combinations are ignored and return 1.
    if (a != -1 && b == 0) {
        const auto* volumes = reinterpret_cast<const int32_t*>(a);
        if (!volumes)
            return 0;
        const int32_t system = volumes[0];
        const int32_t mic = volumes[1];
        // A value of -1 means there is nothing to report for that side, so either report can go
        // out without the other.
        if (mic != -1 && report2) {
            report2->SetValue(mic);
            PostReport(window, palvoro::kReportMicVolumeSeting, report2.get());
        }
        if (system != -1 && report1) {
            report1->SetItemA(uint32_t(-1), uint32_t(-1), system);
            PostReport(window, palvoro::kReportSystemVolumeSeting, report1.get());
        }
    } else if (a != -1 && b == 1) {
        if (report1) {
            report1->SetValue(int(a));
            if (window)
                PostReport(window, palvoro::kReportMicVolume, report1.get());
        }
    } else if (a == -1) {
        const auto* list = reinterpret_cast<const uint8_t*>(b);
        if (!list)
            return 0;
        int32_t count = 0;
        std::memcpy(&count, list, sizeof count);
        if (report1) {
            report1->SetItemA(0, 0, 0);
            for (int32_t i = 0; i < count; ++i) {
                uint64_t id = 0, level = 0;
                // The list has a 4-byte count at offset 0 and 16-byte entries from offset 8, each
                // an 8-byte id followed by an 8-byte level. Entry 1 thus has its id at 24 and its
                // level at 32. Copying with memcpy avoids any demand on the list's alignment.
                std::memcpy(&id, list + 8 + i * 16, sizeof id);
                std::memcpy(&level, list + 16 + i * 16, sizeof level);
                report1->SetItemA(uint32_t(id), uint32_t(id >> 32), int(uint32_t(level)));
            }
            if (window)
                PostReport(window, palvoro::kReportAudioVolume, report1.get());
        }
    }
    return 1;
}

int CMultMediaProcess::OnRecordAudio(intptr_t a, intptr_t b, int, int) {
    if (a == 0 || b == 0) {
        CONF_ASSERT(false, "FALSE", kProcessSource);
        return 1;
    }
    // This does not run on the worker, unlike StartRecord, so the lock is needed to keep
    // ReleaseStack from releasing the recorder during the call.
    std::lock_guard lock(m_csStack);
    if (auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder))
        recorder->AudioData(reinterpret_cast<const void*>(a), int(b));
    return 1;
}

int CMultMediaProcess::OnAudioState(int, int) {
    return 1;
}

void CMultMediaProcess::OnFileAudio(const void* data, int length) {
    std::lock_guard lock(m_csAudio);
    // PrepareFileAudio is called once for each terminal, before its first block. The flag stays
    // false while there is no terminal, so one created later is still prepared.
    if (!m_bFileAudioStarted && m_pIAudioTerm) {
        m_pIAudioTerm->PrepareFileAudio();
        m_bFileAudioStarted = true;
    }
    if (m_pIAudioTerm)
        m_pIAudioTerm->FileAudio(data, length);
}

// ---- Device lists -------------------------------------------------------------------------------------

HRESULT CMultMediaProcess::Reserved3(intptr_t) {
    return 0;
}

HRESULT CMultMediaProcess::GetCount(uint32_t* count) {
    CONF_ASSERT(count != nullptr, "NULL != dwNum", kProcessSource);
    // Keeps the device interface alive during the query. Without a stack the count is left as the
    // caller set it, and the result is 0 either way, so callers should preset it.
    std::lock_guard lock(m_csStack);
    if (count)
        if (auto* devices = Stack<StackVideoDevices>(tarnwick::kVideoDevices))
            *count = uint32_t(devices->Count());
    return 0;
}

HRESULT CMultMediaProcess::GetName(int index, BSTR* name, intptr_t) {
    std::lock_guard lock(m_csStack);
    auto* devices = Stack<StackVideoDevices>(tarnwick::kVideoDevices);
    if (!devices || !name)
        return 0;
    char16_t buffer[100] = {};
    if (devices->GetName(index, buffer, 100) == 0) {
        // Ends the text even if the stack filled the whole buffer, so a name has at most 99
        // characters. The caller owns the returned string; on failure name is not written.
        buffer[99] = 0;
        *name = platform::com::SysAllocString(buffer);
    }
    return 0;
}

HRESULT CMultMediaProcess::Reserved6(intptr_t, intptr_t) {
    return 0;
}

HRESULT CMultMediaProcess::Reserved3() {
    return 0;
}

HRESULT CMultMediaProcess::GetCount(uint8_t direction, int* count) {
    // The lock keeps the terminal open during the query, as in the three methods below. Direction
    // is 1 for capture and 0 for playback, and without a terminal the output is untouched.
    std::lock_guard lock(m_csAudio);
    if (m_pIAudioTerm && count)
        *count = m_pIAudioTerm->DeviceCount(direction);
    return 0;
}

HRESULT CMultMediaProcess::FindDevice(const char16_t* name, uint8_t direction, int* index) {
    std::lock_guard lock(m_csAudio);
    if (m_pIAudioTerm && index)
        *index = m_pIAudioTerm->FindDevice(name, direction);
    return 0;
}

HRESULT CMultMediaProcess::GetDeviceId(int index, uint8_t direction, int* id) {
    std::lock_guard lock(m_csAudio);
    if (m_pIAudioTerm && id)
        *id = m_pIAudioTerm->DeviceId(index, direction);
    return 0;
}

HRESULT CMultMediaProcess::GetName(int index, uint8_t direction, BSTR* name) {
    std::lock_guard lock(m_csAudio);
    if (m_pIAudioTerm && name) {
        // The terminal's text is copied while the lock is held, and the copy belongs to the
        // caller. If the terminal has no name for the index, name is set to null.
        const char16_t* text = m_pIAudioTerm->DeviceName(index, direction);
        *name = text ? platform::com::SysAllocString(text) : nullptr;
    }
    return 0;
}

// ---- Records ---------------------------------------------------------------------------------------------

void CMultMediaProcess::ClearRecordDesc() {
    std::lock_guard lock(m_csRecord);
    RecordDesc& r = m_recordDesc;
    // The texts and the reference must be given up before the record is overwritten below, since
    // that assignment would replace the raw pointers without freeing them.
    for (BSTR* text : {&r.sourceName, &r.text3c, &r.text40, &r.path})
        assignText(*text, nullptr);
    assignReference(r.reference, nullptr);
    r = RecordDesc{};
}

void CMultMediaProcess::ClearAudioDesc() {
    std::lock_guard lock(m_csAudioDesc);
    AudioDesc& a = m_audioDesc;
    assignText(a.captureDeviceName, nullptr);
    assignText(a.playbackDeviceName, nullptr);
    assignReference(a.reference2c, nullptr);
    assignReference(a.reference30, nullptr);
    // The mask is cleared as well, so no old value counts as set. The owned texts and references
    // were released above.
    a = AudioDesc{};
}
