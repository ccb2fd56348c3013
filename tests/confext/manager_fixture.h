/*
 * Surrounds a process object with doubles and turns what it does into texts and values that a test
 * can compare. ProcessFixture plants the stack and the host; events then end up in
 * RecordingHost::FireEvent, and samples reach a RecordingSink where a test supplies one. The
 * doubles count references without ever deleting themselves, so a test can read the balance from
 * Refs. Their lists are locked and handed out as copies, because calls may come from other
 * threads. The assertion log is shared by the whole process and emptied by each new fixture, so
 * only one fixture should exist at a time.
 */
#pragma once

// A media process object that was never initialised, holding the recording video stack's
// interfaces and a recording host, for the suites of the capture and render channels and their
// components. The host keeps every event as "path tag(text) mmid=value" (attributes read back
// as texts, as a document holds them).

#include "confext/cx_object.h"
#include "confext/mult_media_process.h"
#include "confext/palvoro.h"
#include "outside/tarnwick/sample_buffer.h"
#include "platform/com.h"
#include "platform/dshow.h"
#include "support/light/fake_outside_libraries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <ostream>

// Readable failures of the texts and lists compared below (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace manager_test {

using platform::com::BSTR;
using platform::com::BstrToQString;
using platform::com::E_NOINTERFACE;
using platform::com::IID_IUnknown;
using platform::com::SysFreeString;

// Takes ownership: the text is copied and then freed, so the caller must not use or free it
// afterwards.
inline QString TakeBstr(BSTR text) {
    const QString result = BstrToQString(text);
    SysFreeString(text);
    return result;
}

// Debug assertions as "source: text".
inline std::mutex& AssertLock() {
    // A static in an inline function is one object for all sources that include this header. It
    // has to be global because the assertion hook is a plain function without context.
    static std::mutex lock;
    return lock;
}
// Returns the list itself, so the caller must hold AssertLock for as long as it uses the
// reference.
inline QStringList& AssertLog() {
    static QStringList log;
    return log;
}
inline void RecordAssert(const char* condition, const char* source) {
    std::lock_guard<std::mutex> lock(AssertLock());
    AssertLog() << QStringLiteral("%1: %2").arg(QString::fromUtf8(source), QString::fromUtf8(condition));
}
inline QStringList Asserts() {
    // The copy is made under the lock, so the result stays valid while further assertions are
    // recorded.
    std::lock_guard<std::mutex> lock(AssertLock());
    return AssertLog();
}

// A host that lives on the test's stack: counts references, never deletes itself.
class RecordingHost final : public IXMainApp {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        // Only IUnknown is answered, so code that asks this host for another interface takes its
        // refusal path.
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return 0;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    uint32_t Release() override { return uint32_t(--m_refs); }
    HRESULT Reserved3(intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved4(intptr_t) override { return 0; }
    // Builds the whole entry before taking the lock, which then covers only the two appends. Path
    // "/a" with tag "mmid", text "x" and attribute 7 gives "/a mmid(x) mmid=7"; without an element
    // the entry is the path alone.
    HRESULT FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) override {
        QString entry = QString::fromUtf16(path);
        if (element) {
            BSTR tag = nullptr;
            BSTR text = nullptr;
            element->get_tagName(&tag);
            element->get_text(&text);
            // Both texts are put in by a single call, so a percent sign inside the tag is not
            // taken for a placeholder.
            entry += QStringLiteral(" %1(%2)").arg(TakeBstr(tag), TakeBstr(text));
            VARIANT mmid;
            if (element->getAttribute(u"mmid", &mmid) == 0) {
                // A number and a text lead to the same entry, so tests need not care how the
                // attribute was stored.
                if (mmid.vt == VT_I4)
                    entry += QStringLiteral(" mmid=%1").arg(mmid.lVal);
                else if (mmid.vt == VT_BSTR)
                    entry += QStringLiteral(" mmid=%1").arg(BstrToQString(mmid.bstrVal));
            }
            // Must follow the formatting, since it frees the string that a text attribute holds.
            VariantClear(&mmid);
        }
        QByteArray bytes;
        if (extra) {
            platform::com::IStream* stream = nullptr;
            // An extra that is not a stream leaves the bytes empty. A successful query adds a
            // reference, which is released after reading.
            if (extra->QueryInterface(platform::com::IID_IStream, reinterpret_cast<void**>(&stream)) == 0 && stream) {
                uint64_t size = 0;
                stream->GetSize(&size);
                bytes.resize(qsizetype(size));
                uint32_t read = 0;
                stream->Read(bytes.data(), uint32_t(size), &read);
                // Reading starts at the stream's current position, so fewer bytes than its size
                // may arrive; the array is cut to what was read.
                bytes.resize(read);
                stream->Release();
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_events << entry;
        // Stored for each event, empty when there is no stream, so that index i in Extras belongs
        // to index i in Events.
        m_extras.push_back(bytes);
        return 0;
    }
    HRESULT Reserved6(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved7(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved8(intptr_t) override { return 0; }
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return 0; }

    QStringList Events() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::vector<QByteArray> Extras() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_extras;
    }
    void Clear() {
        // Both lists are emptied under one lock, which keeps their indexes matched.
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
        m_extras.clear();
    }
    int Refs() const { return m_refs.load(); }

private:
    std::atomic<int> m_refs{0};
    mutable std::mutex m_lock;
    QStringList m_events;
    std::vector<QByteArray> m_extras;
};

struct SinkCall {
    uint32_t low = 0;
    uint32_t high = 0;
    // Kept without a reference, so it serves to compare identity and must not be used once the
    // sample is gone.
    IUnknown* sample = nullptr;
    int value = 0;
    int formatCode = 0;
    int one = 0;
};

class RecordingSink final : public IXSampleEvent2 {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return 0;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Counts for the tests only: reaching zero deletes nothing, and a balance above zero shows who
    // still holds the sink.
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    uint32_t Release() override { return uint32_t(--m_refs); }
    HRESULT OnEvent(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT OnSample(uint32_t low, uint32_t high, IUnknown* sample, int value, int formatCode, int one) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({low, high, sample, value, formatCode, one});
        return 0;
    }
    std::vector<SinkCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    int Refs() const { return m_refs.load(); }

private:
    std::atomic<int> m_refs{0};
    mutable std::mutex m_lock;
    std::vector<SinkCall> m_calls;
};

// A coded sample as the stack hands it out: IMediaSample with a data length, and ISampleBuffer
// unless told otherwise. Lives on the test's stack.
class FakeSample final : public platform::dshow::IMediaSample, public ISampleBuffer {
public:
    // With answersBuffer false, the query for ISampleBuffer is refused although the class
    // implements it, which exercises the caller's path for plain media samples.
    explicit FakeSample(long length, bool answersBuffer = true) : m_length(length), m_answersBuffer(answersBuffer) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        // Both bases lead to IUnknown, so the way through IMediaSample is fixed. IUnknown then has
        // the same address at each query, as COM requires for identity.
        if (iid == IID_IUnknown || iid == platform::dshow::IID_IMediaSample) {
            *object = static_cast<platform::dshow::IMediaSample*>(this);
        } else if (iid == IID_ISampleBuffer && m_answersBuffer) {
            *object = static_cast<ISampleBuffer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++m_refs;
        return 0;
    }
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    uint32_t Release() override { return uint32_t(--m_refs); }
    int Refs() const { return m_refs.load(); }
    IUnknown* Unknown() { return static_cast<platform::dshow::IMediaSample*>(this); }

    // IMediaSample
    HRESULT GetPointer(uint8_t** buffer) override {
        *buffer = nullptr;
        // Succeeds with a null buffer: this sample has a length but no bytes, so it suits code
        // that passes samples on, not code that reads them.
        return 0;
    }
    long GetSize() override { return m_length; }
    // One slot serves both interfaces' GetTime (same signature).
    HRESULT GetTime(int64_t*, int64_t*) override { return 0; }
    HRESULT SetTime(const platform::dshow::REFERENCE_TIME*, const platform::dshow::REFERENCE_TIME*) override {
        return 0;
    }
    HRESULT IsSyncPoint() override { return 0; }
    HRESULT SetSyncPoint(bool) override { return 0; }
    // In DirectShow's answers 0 means yes and 1 means no. The sample is therefore a sync point,
    // but neither preroll nor a discontinuity.
    HRESULT IsPreroll() override { return 1; }
    HRESULT SetPreroll(bool) override { return 0; }
    long GetActualDataLength() override { return m_length; }
    HRESULT SetActualDataLength(long) override { return 0; }
    HRESULT IsDiscontinuity() override { return 1; }
    HRESULT SetDiscontinuity(bool) override { return 0; }
    HRESULT GetMediaTime(int64_t*, int64_t*) override { return 0; }
    HRESULT SetMediaTime(const int64_t*, const int64_t*) override { return 0; }

    // ISampleBuffer
    HRESULT GetBuffer(uint8_t** data) override {
        *data = nullptr;
        return 0;
    }
    long GetCapacity() override { return m_length; }
    int GetFormatCode() override { return 0; }
    HRESULT SetTime(int64_t, int64_t) override { return 0; }
    long GetSequence() override { return 0; }
    bool IsKeyFrame() override { return true; }
    HRESULT SetDataLength(long) override { return 0; }
    long GetDataLength() override { return m_length; }
    // The reserved slots are filled only to make the class complete; they answer 0 and record
    // nothing.
    long Reserved12() override { return 0; }
    long Reserved13() override { return 0; }
    long Reserved14() override { return 0; }
    long Reserved15() override { return 0; }
    long Reserved16() override { return 0; }
    long Reserved17() override { return 0; }
    long Reserved18() override { return 0; }
    long Reserved19() override { return 0; }
    long Reserved20() override { return 0; }
    long Reserved21() override { return 0; }
    long Reserved22() override { return 0; }
    long Reserved23() override { return 0; }
    long Reserved24() override { return 0; }
    long Reserved25() override { return 0; }
    long Reserved26() override { return 0; }
    long Reserved27() override { return 0; }
    long Reserved28() override { return 0; }
    long Reserved29() override { return 0; }
    long Reserved30() override { return 0; }
    long Reserved31() override { return 0; }
    // Gives the same constructor value as the other size and length methods, so they cannot
    // disagree.
    long GetLength() override { return m_length; }

private:
    long m_length;
    bool m_answersBuffer;
    std::atomic<int> m_refs{0};
};

// The process object under test, with the recording stack and host planted.
class ProcessFixture {
public:
    ProcessFixture() {
        // Installed before the process object exists, so assertions raised in its constructor are
        // recorded as well.
        SetConfAssertHook(&RecordAssert);
        {
            std::lock_guard<std::mutex> lock(AssertLock());
            AssertLog().clear();
        }
        process = new CMultMediaProcess();
        // The fixture's own reference, taken before anything is planted, so that a passing AddRef
        // and Release cannot bring the count back to zero and destroy the object.
        process->PrimaryUnknown()->AddRef();
        process->m_nPauseReportDelay = 0;
        process->AdoptStackForTest(&stack);
        process->SetHostForTest(&host);
        // Forgets the calls made while planting, so that a test's log starts with its own actions.
        stack.ClearLog();
    }
    ~ProcessFixture() {
        // Host and stack are withdrawn while the object is still alive. The hook goes last, so
        // assertions during destruction still reach the log.
        process->SetHostForTest(nullptr);
        process->AdoptStackForTest(nullptr);
        process->PrimaryUnknown()->Release();
        SetConfAssertHook(nullptr);
    }
    ProcessFixture(const ProcessFixture&) = delete;
    ProcessFixture& operator=(const ProcessFixture&) = delete;

    // Declared first so that it outlives the process object.
    FakeVideoStack stack;
    RecordingHost host;
    // Not deleted directly: its lifetime hangs on the reference taken in the constructor, and
    // further references would keep it alive past the fixture.
    CMultMediaProcess* process = nullptr;
};

// Holds the one reference a component keeps on a channel.
template <class T> class Held {
public:
    // Uses the object's own count rather than the delegating one, which in an aggregate would
    // belong to the outer object. The pointer must not be null.
    explicit Held(T* object) : m_object(object) { m_object->NonDelegatingAddRef(); }
    // May be the last reference and destroy the object, so pointers obtained from get must not be
    // used after this.
    ~Held() { m_object->NonDelegatingRelease(); }
    // A copy would release a reference that it never took.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

} // namespace manager_test
