/*
 * Lets a test play the host side of the media process object without real capture or rendering.
 * FakeHost owns one FakeCapture and one FakeRender, hands them out by name from CreateObject, and
 * unpacks raised events into plain values that can be read later. Most component methods return
 * whatever the log's Call gives back, so the log also decides their results. FakeSink works apart
 * from the log and copies the samples it receives. The fakes hold the log by raw pointer and are
 * never freed by Release, so the test must keep the log and the fakes alive for as long as the
 * object under test can call them.
 */
#pragma once

// A recording host and recording capture and render components for the media process object:
// every call lands in one FakeCallLog (the fake stack's), so one log shows the order across host,
// components and stack.

#include "confext/channel_records.h"
#include "confext/palvoro.h"
#include "platform/dshow.h"
#include "support/light/fake_outside_libraries.h"

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace proc_test {

using platform::com::ComPtr;
using platform::com::E_NOINTERFACE;
using platform::com::IID_IUnknown;

// The id passes through intptr_t, so a 32-bit build would keep only its low half.
inline FakeArg Id(uint64_t id) {
    return FakeArg::Value(intptr_t(id));
}

// Counts references like every COM object; never frees itself (the test owns it), so a test can
// look at it after the object under test let go.
class Counted {
public:
    long Refs() const { return m_refs; }

protected:
    uint32_t Up() { return uint32_t(++m_refs); }
    uint32_t Down() { return uint32_t(--m_refs); }
    // Starts at 1 for the test's own share: once Refs() is back at 1, every reference taken has
    // been returned. Atomic because references may be counted from several threads.
    std::atomic<long> m_refs{1};
};

class FakeCapture final : public IXApplication, public IXSampleCapture, public Counted {
public:
    explicit FakeCapture(FakeCallLog* log) : m_log(log) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        // Both interface bases contain an IUnknown, so a direct cast would be ambiguous. Going
        // through IXApplication each time gives one fixed identity pointer.
        if (iid == IID_IUnknown || iid == IID_IXApplication)
            *object = static_cast<IXApplication*>(this);
        else if (iid == IID_IXSampleCapture)
            *object = static_cast<IXSampleCapture*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        // Reached only on a match. The refusing branch nulls the pointer and returns the error in
        // one comma expression, with no reference taken.
        Up();
        return 0;
    }
    uint32_t AddRef() override { return Up(); }
    uint32_t Release() override { return Down(); }

    HRESULT Reserved3(int, int) override { return 0; }
    HRESULT Reserved4(int, int) override { return 0; }
    // Logs the host pointer but takes no reference, so a component never shows up in the host's
    // count. The name "CaptureApp" keeps this 5 apart from the 5 that QueryChannel logs under
    // "Capture".
    HRESULT Initialize(IUnknown* app) override {
        return HRESULT(m_log->Call("CaptureApp", 5, {FakeArg::Pointer(app)}));
    }
    HRESULT Uninitialize() override { return HRESULT(m_log->Call("CaptureApp", 6, {})); }

    // The log's result is dropped here and the answer comes from channels, where 0 means present.
    // With channels = {7}, id 7 gives 0 and id 8 gives 1.
    int HasChannel(uint64_t id) override {
        m_log->Call("Capture", 3, {Id(id)});
        std::lock_guard lock(m_lock);
        return channels.count(id) ? 0 : 1;
    }
    int SetChannelDesc(const VideoDesc* desc) override {
        {
            // The record is copied because the log is given only its address. The inner scope
            // releases the lock before the log is called. desc must not be null.
            std::lock_guard lock(m_lock);
            lastDesc = *desc;
        }
        return int(m_log->Call("Capture", 4, {FakeArg::Pointer(desc)}));
    }
    int QueryChannel(HostVideoDesc* desc) override { return int(m_log->Call("Capture", 5, {FakeArg::Pointer(desc)})); }
    // Reads exactly nine values, so the caller must pass at least that many.
    int SetRegion(const int32_t* nine) override {
        {
            std::lock_guard lock(m_lock);
            lastRegion.assign(nine, nine + 9);
        }
        return int(m_log->Call("Capture", 6, {FakeArg::Pointer(nine)}));
    }
    int SetCaptions(const CaptionBlock* block) override {
        return int(m_log->Call("Capture", 7, {FakeArg::Pointer(block)}));
    }
    int Tick() override { return int(m_log->Call("Capture", 8, {})); }
    int RestartAll() override { return int(m_log->Call("Capture", 9, {})); }
    int SetProcess(CMultMediaProcess* process) override {
        return int(m_log->Call("Capture", 10, {FakeArg::Pointer(process)}));
    }
    int RemoveChannel(uint64_t id) override { return int(m_log->Call("Capture", 11, {Id(id)})); }
    int SetCodecValues(uint64_t id, int a, int b) override {
        return int(m_log->Call("Capture", 12, {Id(id), FakeArg::Value(a), FakeArg::Value(b)}));
    }
    int SetPreview(uint64_t id, intptr_t window) override {
        return int(m_log->Call("Capture", 13, {Id(id), FakeArg::Value(window)}));
    }
    int EndPreview(uint64_t id) override { return int(m_log->Call("Capture", 14, {Id(id)})); }
    int StartRecording() override { return int(m_log->Call("Capture", 15, {})); }
    int StopRecording() override { return int(m_log->Call("Capture", 16, {})); }
    int Snapshot(uint64_t id) override { return int(m_log->Call("Capture", 17, {Id(id)})); }
    int SetSampleSink(IXSampleEvent2* sink) override {
        return int(m_log->Call("Capture", 18, {FakeArg::Pointer(sink)}));
    }
    // value is really the address of four int32 values. They are logged one by one, so a test can
    // compare contents rather than a pointer.
    int SetOptionValue(uint64_t id, intptr_t value) override {
        // The record is the object's until the call returns: read it now.
        const auto* quad = reinterpret_cast<const int32_t*>(value);
        return int(m_log->Call("Capture", 19,
                               {Id(id), FakeArg::Value(quad[0]), FakeArg::Value(quad[1]), FakeArg::Value(quad[2]),
                                FakeArg::Value(quad[3])}));
    }
    int SetOptionSwitch(uint64_t id, uint8_t value) override {
        return int(m_log->Call("Capture", 20, {Id(id), FakeArg::Value(value)}));
    }
    int JoinVideoWall(uint64_t id, int a, int b) override {
        return int(m_log->Call("Capture", 21, {Id(id), FakeArg::Value(a), FakeArg::Value(b)}));
    }
    int LeaveVideoWall(uint64_t id) override { return int(m_log->Call("Capture", 22, {Id(id)})); }
    int SetPreviewFlag(uint64_t id, uint8_t value) override {
        return int(m_log->Call("Capture", 23, {Id(id), FakeArg::Value(value)}));
    }

    // Public so that a test can hold it while filling channels or reading the last values if other
    // threads may be calling in.
    std::mutex m_lock;
    std::set<uint64_t> channels; // ids HasChannel answers 0 for
    VideoDesc lastDesc;
    std::vector<int32_t> lastRegion;

private:
    // Not owned; it is used without a null check on nearly every call.
    FakeCallLog* m_log;
};

class FakeRender final : public IXApplication, public IXSampleRender, public Counted {
public:
    explicit FakeRender(FakeCallLog* log) : m_log(log) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IXApplication)
            *object = static_cast<IXApplication*>(this);
        else if (iid == IID_IXSampleRender)
            *object = static_cast<IXSampleRender*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        Up();
        return 0;
    }
    uint32_t AddRef() override { return Up(); }
    uint32_t Release() override { return Down(); }

    HRESULT Reserved3(int, int) override { return 0; }
    HRESULT Reserved4(int, int) override { return 0; }
    HRESULT Initialize(IUnknown* app) override { return HRESULT(m_log->Call("RenderApp", 5, {FakeArg::Pointer(app)})); }
    HRESULT Uninitialize() override { return HRESULT(m_log->Call("RenderApp", 6, {})); }

    // Unlike in FakeCapture, the answer is the log's return value; there is no channel set to
    // fill.
    int HasChannel(uint64_t id) override { return int(m_log->Call("Render", 3, {Id(id)})); }
    int SetProcess(CMultMediaProcess* process) override {
        return int(m_log->Call("Render", 4, {FakeArg::Pointer(process)}));
    }
    int AddChannel(uint64_t id, intptr_t window) override {
        return int(m_log->Call("Render", 5, {Id(id), FakeArg::Value(window)}));
    }
    int RemoveChannel(uint64_t id) override { return int(m_log->Call("Render", 6, {Id(id)})); }
    int StartRecording() override { return int(m_log->Call("Render", 7, {})); }
    int StopRecording() override { return int(m_log->Call("Render", 8, {})); }
    int Snapshot(uint64_t id) override { return int(m_log->Call("Render", 9, {Id(id)})); }
    int ReconfigureAll() override { return int(m_log->Call("Render", 10, {})); }
    int Tick() override { return int(m_log->Call("Render", 11, {})); }
    int PushSample(uint64_t id, IUnknown* sample, int value, int formatCode) override {
        // Returns before the log is touched, so a result prepared there has no effect in quiet
        // mode.
        if (quiet)
            return 0;
        return int(m_log->Call("Render", 12,
                               {Id(id), FakeArg::Pointer(sample), FakeArg::Value(value), FakeArg::Value(formatCode)}));
    }
    // Same layout as in the capture fake: value is the address of four int32 values that are read
    // before the call returns.
    int SetOptionValue(uint64_t id, intptr_t value) override {
        const auto* quad = reinterpret_cast<const int32_t*>(value);
        return int(m_log->Call("Render", 13,
                               {Id(id), FakeArg::Value(quad[0]), FakeArg::Value(quad[1]), FakeArg::Value(quad[2]),
                                FakeArg::Value(quad[3])}));
    }
    int SetOptionSwitch(uint64_t id, uint8_t value) override {
        return int(m_log->Call("Render", 14, {Id(id), FakeArg::Value(value)}));
    }
    int JoinVideoWall(uint64_t id, int a, int b) override {
        return int(m_log->Call("Render", 15, {Id(id), FakeArg::Value(a), FakeArg::Value(b)}));
    }
    int LeaveVideoWall(uint64_t id) override { return int(m_log->Call("Render", 16, {Id(id)})); }
    int SetDisplayMode(uint64_t id, uint8_t value) override {
        return int(m_log->Call("Render", 17, {Id(id), FakeArg::Value(value)}));
    }
    int ApplyFormat(uint64_t id) override { return int(m_log->Call("Render", 18, {Id(id)})); }

    // Stress runs push many samples: they are counted, not logged.
    std::atomic<bool> quiet{false};

private:
    FakeCallLog* m_log;
};

// A snapshot of one event that can be read after the raising call has returned. The exception is
// extra, a raw pointer held without a reference: compare it, but do not call through it.
struct FiredEvent {
    QString path;
    // Tells an event raised without an element from one whose element has empty text.
    bool element = false;
    QString text;
    // The integer attributes an event of the process object may carry, by name.
    std::map<QString, int> attributes;
    IUnknown* extra = nullptr;
};

// The host: IXMainApp (events) and IXMainApp2 (components by name).
class FakeHost final : public IXMainApp, public IXMainApp2, public Counted {
public:
    explicit FakeHost(FakeCallLog* log) : m_log(log), capture(log), render(log) {}

    // Takes the same cast path as QueryInterface does for IID_IUnknown, so both give the same
    // pointer.
    IUnknown* Unknown() { return static_cast<IXMainApp*>(this); }

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown)
            *object = static_cast<IXMainApp*>(this);
        else if (iid == IID_IXMainApp2 && offerMainApp2)
            *object = static_cast<IXMainApp2*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        Up();
        return 0;
    }
    uint32_t AddRef() override { return Up(); }
    uint32_t Release() override { return Down(); }

    HRESULT Reserved3(intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved4(intptr_t) override { return 0; }
    // Everything needed is read from the element during the call, since no reference to it is
    // kept. The order is then fixed: log entry, stored event, callback.
    HRESULT FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) override {
        FiredEvent event;
        event.path = QString::fromUtf16(path);
        event.extra = extra;
        if (element) {
            event.element = true;
            BSTR text = nullptr;
            element->get_text(&text);
            event.text = platform::com::BstrToQString(text);
            // get_text hands over a string that the caller must free, and event.text already has
            // its own copy.
            platform::com::SysFreeString(text);
            // The first two names differ only in a trailing space and are separate keys in the
            // map.
            for (const char16_t* name : {u"ScrollOrTitle ", u"ScrollOrTitle", u"output", u"error"}) {
                VARIANT value;
                // Elements keep attribute values as text.
                if (element->getAttribute(name, &value) == 0 && value.vt == VT_I4)
                    event.attributes[QString::fromUtf16(name)] = value.lVal;
                else if (value.vt == VT_BSTR)
                    event.attributes[QString::fromUtf16(name)] = platform::com::BstrToQString(value.bstrVal).toInt();
                // Frees the string a text value carries; without it each pass of the loop could
                // leak one.
                VariantClear(&value);
            }
        }
        m_log->Call("Host", 5, {FakeArg::Text(path)});
        {
            std::lock_guard lock(m_lock);
            m_events.push_back(event);
        }
        // m_lock is already released here, so the callback may call Events() or ClearEvents()
        // without deadlock. onEvent itself is read without the lock, so set it before events can
        // arrive.
        if (onEvent)
            onEvent(event.path);
        return 0;
    }
    HRESULT Reserved6(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved7(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved8(intptr_t) override { return 0; }
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return 0; }

    HRESULT CreateObject(const char16_t* name, IXApplication** object) override {
        // Logged before the name is checked, so refused requests also appear in the log.
        m_log->Call("Host", 3, {FakeArg::Text(name)});
        *object = nullptr;
        const QString which = QString::fromUtf16(name);
        IXApplication* app = nullptr;
        if (which == QLatin1String("video.capture") && offerCapture)
            app = &capture;
        else if (which == QLatin1String("video.render") && offerRender)
            app = &render;
        // An unknown name and a component switched off by its offer flag end the same way: E_FAIL
        // and a null pointer.
        if (!app)
            return platform::com::E_FAIL;
        // This reference belongs to the caller. A first request for "video.capture" takes the
        // component's count from 1 to 2 and logs "Host" 3, then "CaptureApp" 5. A second request
        // returns the same component, not a new one.
        app->AddRef();
        app->Initialize(Unknown());
        *object = app;
        return 0;
    }

    // Returns a copy made under the lock, so a test can walk through it while further events
    // arrive.
    std::vector<FiredEvent> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    void ClearEvents() {
        std::lock_guard lock(m_lock);
        m_events.clear();
    }

    // Runs after each event is noted, on the raising thread.
    std::function<void(const QString&)> onEvent;
    // Clearing one of these flags makes the matching query or creation fail, for testing how the
    // object copes with a host that lacks that part.
    bool offerMainApp2 = true;
    bool offerCapture = true;
    bool offerRender = true;

private:
    FakeCallLog* m_log;
    std::mutex m_lock;
    std::vector<FiredEvent> m_events;

public:
    // Held by value, so both components die with the host; an object still holding pointers to
    // them must go first.
    FakeCapture capture;
    FakeRender render;
};

// The host's sample sink: keeps what each sample carried.
class FakeSink final : public IXSampleEvent2, public Counted {
public:
    struct Got {
        uint32_t low = 0, high = 0;
        int value = 0, formatCode = 0, one = 0;
        QByteArray data;
        int64_t start = 0, end = 0;
    };

    // Needs no cast, as this class has a single IUnknown base, unlike the other fakes.
    IUnknown* Unknown() { return this; }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid != IID_IUnknown)
            return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IUnknown*>(this);
        Up();
        return 0;
    }
    uint32_t AddRef() override { return Up(); }
    uint32_t Release() override { return Down(); }
    HRESULT OnEvent(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT OnSample(uint32_t low, uint32_t high, IUnknown* sample, int value, int formatCode, int one) override {
        Got got{low, high, value, formatCode, one, {}, 0, 0};
        void* object = nullptr;
        // A null sample, or one that does not offer IMediaSample, is still counted and kept, with
        // empty data and both times at 0.
        if (sample && sample->QueryInterface(platform::dshow::IID_IMediaSample, &object) == 0) {
            auto* media = static_cast<platform::dshow::IMediaSample*>(object);
            uint8_t* data = nullptr;
            media->GetPointer(&data);
            // Copies the bytes, because the pointer leads into the sample's own buffer, which may
            // be reused or freed after this call.
            got.data = QByteArray(reinterpret_cast<const char*>(data), int(media->GetActualDataLength()));
            media->GetTime(&got.start, &got.end);
            // Balances the reference taken by QueryInterface; without it the sample would never be
            // given back.
            media->Release();
        }
        // Counted even when keep is false, so long runs can check totals without storing every
        // sample.
        ++count;
        if (keep) {
            std::lock_guard lock(m_lock);
            samples.push_back(got);
        }
        return 0;
    }

    // Hold this while reading samples if deliveries may still be running; count is atomic and
    // needs no lock.
    std::mutex m_lock;
    std::vector<Got> samples;
    std::atomic<int> count{0};
    // Read without the lock on the delivering thread, so set it before samples start to flow.
    bool keep = true;
};

} // namespace proc_test
