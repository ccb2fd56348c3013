// The host objects of the conference library: against fakes of the library's factories and
// objects (what a faulty library may hand us), and against the real library as the build lays it
// beside the program.

#include "media/conference_host_objects.h"
#include "outside/tarnwick/sample_buffer.h"

#include <QFileInfo>
#include <QLibrary>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using platform::com::E_FAIL;
using platform::com::E_NOINTERFACE;
using platform::com::HRESULT;
using platform::com::IClassFactory;
using platform::com::IID;
using platform::com::IID_IClassFactory;
using platform::com::IID_IUnknown;
using platform::com::IUnknown;
using platform::com::S_OK;

namespace {

// An application object of the library that counts its references instead of deleting itself.
struct FakeApplication final : IXApplication {
    // Starts at 1 for the fake itself, so a host that gives back what it took leaves 1 here.
    // Release counts down and deletes nothing, which lets a test read the count after the host has
    // let go.
    int refs = 1;
    // When false, the object still answers IUnknown but refuses IXApplication: it can be created
    // and yet be of no use, and the creator has to give the IUnknown back.
    bool answersApplication = true;
    HRESULT initResult = 0;
    // Filled before the result is returned, so a start that fails is recorded as well.
    std::vector<IUnknown*> initialisedWith;

    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || (iid == IID_IXApplication && answersApplication)) {
            *object = static_cast<IXApplication*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT Reserved3(int, int) override { return 0; }
    HRESULT Reserved4(int, int) override { return 0; }
    HRESULT Initialize(IUnknown* mainApp) override {
        initialisedWith.push_back(mainApp);
        return initResult;
    }
    HRESULT Uninitialize() override { return 0; }
};

struct FakeFactory final : IClassFactory {
    // GivesNull reports S_OK with a null object and FailsButGivesObject reports E_FAIL with a
    // counted one, so neither the result nor the pointer alone tells the host whether it has
    // something to use or to release.
    enum class Create { Object, Fails, FailsButGivesObject, GivesNull };
    int refs = 1;
    bool answersFactory = true;
    Create create = Create::Object;
    int created = 0;
    FakeApplication product;

    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || (iid == IID_IClassFactory && answersFactory)) {
            *object = static_cast<IClassFactory*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        // Holds the host to one way of creating: no outer object, and IUnknown first, with
        // IXApplication asked of the object afterwards.
        EXPECT_EQ(outer, nullptr);
        EXPECT_EQ(iid, IID_IUnknown);
        ++created;
        *object = nullptr;
        switch (create) {
        case Create::Fails:
            return E_FAIL;
        case Create::GivesNull:
            return S_OK;
        case Create::FailsButGivesObject:
        case Create::Object:
            // The caller's reference: the product goes from 1 to 2 in both cases, also when E_FAIL
            // is returned below. It comes back to 1 only if the host releases the object in spite
            // of the failure.
            product.AddRef();
            *object = static_cast<IUnknown*>(static_cast<IXApplication*>(&product));
            return create == Create::Object ? S_OK : E_FAIL;
        }
        return E_FAIL;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

// Pointers to different bases of one object can differ, so the route through IXMainApp fixes which
// IUnknown is meant when a test compares it with what Initialize received.
IUnknown* hostUnknown(MainApp& app) {
    return static_cast<IXMainApp*>(&app);
}

// The factories outlive the host, whose loader gives its references back when it goes.
struct Registered {
    // Members are destroyed in reverse order, so app, declared last, goes first and its loader can
    // still call Release on these three. With app above them, those calls would reach destroyed
    // objects.
    FakeFactory process, capture, render;
    MainApp app;
    Registered() {
        // The order of these calls decides the places: process, then capture, then render. The
        // name passed along does not move a factory to another place.
        app.Loader().RegisterFactory(u"video.videoprocess", u"1", &process);
        app.Loader().RegisterFactory(u"video.capture", u"1", &capture);
        app.Loader().RegisterFactory(u"video.render", u"1", &render);
    }
};

} // namespace

TEST(ConferenceHostObjects, MainAppAnswersOnlyTheCreateServiceAndItsHelpersOnlyIUnknown) {
    MainApp app;
    // A non-null start value, set again before each refusal, so the null checks prove that the
    // call wrote the pointer and did not just leave it alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(app.QueryInterface(IID_IXMainApp2, &object), S_OK);
    EXPECT_EQ(object, static_cast<IXMainApp2*>(&app.Creator()));
    // IUnknown is among the refusals: the host itself does not answer the interface COM objects
    // normally share, while its helpers below do.
    for (const IID* iid : {&IID_IUnknown, &IID_IXApplication, &IID_IClassFactory, &IID_IZ4MediaInterface}) {
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(app.QueryInterface(*iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    CSample2 sample;
    IUnknown* helpers[] = {&app.Loader(), &app.Creator(), &sample};
    for (IUnknown* helper : helpers) {
        EXPECT_EQ(helper->QueryInterface(IID_IUnknown, &object), S_OK);
        EXPECT_EQ(object, helper);
        for (const IID* iid : {&IID_IXMainApp2, &IID_IClassFactory, &IID_IXApplication}) {
            object = reinterpret_cast<void*>(1);
            EXPECT_EQ(helper->QueryInterface(*iid, &object), E_NOINTERFACE);
            EXPECT_EQ(object, nullptr);
        }
    }
    // Static objects: counting does nothing, whatever the number of calls.
    IUnknown* all[] = {hostUnknown(app), &app.Loader(), &app.Creator(), &sample};
    for (IUnknown* unknown : all) {
        // A real counter could not pass, since its answers to AddRef and Release would differ by
        // one; here both must be 1 in every round.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(unknown->AddRef(), 1u);
            EXPECT_EQ(unknown->Release(), 1u);
        }
    }
    // The library's events and the unused slots end here.
    EXPECT_EQ(app.FireEvent(u"/conf/mm/any", nullptr, nullptr), 0);
    EXPECT_EQ(app.FireEvent(nullptr, nullptr, nullptr), 0);
    // A bitwise OR is 0 only if each operand is 0, so one comparison covers the six slots.
    EXPECT_EQ(app.Reserved3(1, 2, 3) | app.Reserved4(1) | app.Reserved6(1, 2) | app.Reserved7(1, 2) | app.Reserved8(1) |
                  app.Reserved9(1, 2, 3),
              0);
    EXPECT_EQ(sample.OnEvent(1, 2, 3, 4), 0);
}

TEST(ConferenceHostObjects, EachNameCreatesFromItsPlaceInitialisedWithTheHost) {
    Registered r;
    EXPECT_EQ(r.app.Loader().Factory(MediaAppLoder::kProcessPlace), &r.process);
    EXPECT_EQ(r.app.Loader().Factory(MediaAppLoder::kCapturePlace), &r.capture);
    EXPECT_EQ(r.app.Loader().Factory(MediaAppLoder::kRenderPlace), &r.render);
    const std::map<std::u16string, FakeFactory*> byName = {
        {u"video.videoprocess", &r.process}, {u"video.capture", &r.capture}, {u"video.render", &r.render}};
    // The map runs in key order, so creation goes capture, render, videoprocess, which is not the
    // order of registration; each name must still reach its own factory.
    for (const auto& [name, factory] : byName) {
        IXApplication* object = nullptr;
        // CreateInstance raises the product's count from 1 to 2, the query for IXApplication to 3,
        // and giving back the IUnknown leaves the 2 checked below. ASSERT stops here on failure
        // because object is used afterwards.
        ASSERT_EQ(r.app.Creator().CreateObject(name.c_str(), &object), 0);
        EXPECT_EQ(object, static_cast<IXApplication*>(&factory->product));
        EXPECT_EQ(factory->created, 1);
        ASSERT_EQ(factory->product.initialisedWith.size(), 1u);
        EXPECT_EQ(factory->product.initialisedWith[0], hostUnknown(r.app));
        // The caller holds the one reference beside the fake's own.
        EXPECT_EQ(factory->product.refs, 2);
        object->Release();
    }
    // Names are exact.
    for (const char16_t* name :
         {u"video.Capture", u"video.capture ", u"video", u"", static_cast<const char16_t*>(nullptr)}) {
        IXApplication* object = reinterpret_cast<IXApplication*>(1);
        // An unknown name gives the plain result 1. A capital letter, a trailing space, a
        // shortened name, an empty one and a null pointer are all refused, and the out pointer is
        // cleared each time.
        EXPECT_EQ(r.app.Creator().CreateObject(name, &object), 1);
        EXPECT_EQ(object, nullptr);
    }
    // Three is one object per factory from the loop above, so none of the five refused names
    // reached a factory.
    EXPECT_EQ(r.capture.created + r.render.created + r.process.created, 3);
}

TEST(ConferenceHostObjects, NothingIsCreatedBeforeRegistrationAndAFourthRegistrationStoresNothing) {
    // Declared before app so that they are still alive when its loader gives back the references
    // it holds.
    FakeFactory factories[4];
    MainApp app;
    for (const char16_t* name : {u"video.capture", u"video.render", u"video.videoprocess"}) {
        IXApplication* object = nullptr;
        EXPECT_EQ(app.Creator().CreateObject(name, &object), 1);
        EXPECT_EQ(object, nullptr);
    }
    // All four carry one name, which is none of the three the creator is asked for above, so only
    // the order of the calls can place them. The fourth call answers 0 too: the result does not
    // tell the caller that nothing was stored.
    for (FakeFactory& factory : factories)
        EXPECT_EQ(app.Loader().RegisterFactory(u"video.any", u"1", &factory), 0);
    for (int place = 0; place < MediaAppLoder::kPlaces; ++place) {
        EXPECT_EQ(app.Loader().Factory(place), &factories[place]);
        EXPECT_EQ(factories[place].refs, 2) << "the place holds a reference";
    }
    EXPECT_EQ(factories[3].refs, 1) << "the fourth factory is neither asked nor held";
    // Index 3 is one past the last place; it must give null and not read beyond the places.
    EXPECT_EQ(app.Loader().Factory(3), nullptr);
}

TEST(ConferenceHostObjects, ABadFactoryLeavesItsOwnPlaceEmptyAndTheOthersKeepTheirs) {
    for (const bool nullFactory : {true, false}) {
        SCOPED_TRACE(nullFactory ? "null factory" : "no class factory");
        FakeFactory bad, capture, render;
        MainApp app;
        bad.answersFactory = false;
        // The result is 0 although nothing is stored, and the place is used up all the same.
        // Capture and render, registered next, must land in the second and third places, or their
        // names would create the wrong objects.
        EXPECT_EQ(app.Loader().RegisterFactory(u"video.videoprocess", u"1", nullFactory ? nullptr : &bad), 0);
        EXPECT_EQ(app.Loader().RegisterFactory(u"video.capture", u"1", &capture), 0);
        EXPECT_EQ(app.Loader().RegisterFactory(u"video.render", u"1", &render), 0);
        EXPECT_EQ(app.Loader().Factory(MediaAppLoder::kProcessPlace), nullptr);
        // In the null round this factory is not touched at all; in the other its refused query
        // adds no reference. Both leave 1.
        EXPECT_EQ(bad.refs, 1);

        IXApplication* object = nullptr;
        EXPECT_EQ(app.Creator().CreateObject(u"video.videoprocess", &object), 1);
        EXPECT_EQ(object, nullptr);
        ASSERT_EQ(app.Creator().CreateObject(u"video.capture", &object), 0);
        EXPECT_EQ(object, &capture.product);
        object->Release();
        ASSERT_EQ(app.Creator().CreateObject(u"video.render", &object), 0);
        EXPECT_EQ(object, &render.product);
        object->Release();
    }
}

TEST(ConferenceHostObjects, AnObjectThatCannotBeMadeOrStartedGivesOneAndIsLetGo) {
    struct Case {
        const char* name;
        FakeFactory::Create create;
        bool answersApplication;
        HRESULT initResult;
        bool initialised;
    };
    // The rows follow creation step by step: CreateInstance, the query for IXApplication, then
    // Initialize. Only the last row gets as far as Initialize, so it alone expects a recorded
    // call.
    const Case cases[] = {
        {"creation fails", FakeFactory::Create::Fails, true, 0, false},
        {"creation fails but hands out an object", FakeFactory::Create::FailsButGivesObject, true, 0, false},
        {"creation gives no object", FakeFactory::Create::GivesNull, true, 0, false},
        {"object refuses IXApplication", FakeFactory::Create::Object, false, 0, false},
        {"object does not start", FakeFactory::Create::Object, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registered r;
        r.capture.create = c.create;
        r.capture.product.answersApplication = c.answersApplication;
        r.capture.product.initResult = c.initResult;
        IXApplication* object = reinterpret_cast<IXApplication*>(1);
        EXPECT_EQ(r.app.Creator().CreateObject(u"video.capture", &object), 1);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(r.capture.created, 1);
        // In the last row creation and the query have both raised the count before Initialize
        // answers 1, so the failure path has two references to give back, not one.
        EXPECT_EQ(r.capture.product.refs, 1) << "every reference the host got was given back";
        EXPECT_EQ(r.capture.product.initialisedWith.size(), c.initialised ? 1u : 0u);
    }
    // Without a place to put it in, nothing is made.
    Registered r;
    // The out pointer has to be checked before the factory is asked; otherwise an object would
    // exist that nobody could release.
    EXPECT_EQ(r.app.Creator().CreateObject(u"video.capture", nullptr), 1);
    EXPECT_EQ(r.capture.created, 0);
}

namespace {

struct FakeSampleBuffer final : SampleBufferReservedSlots {
    int refs = 1;
    // Feeds GetLength and GetCapacity, while GetDataLength answers -1: a sink that read that slot
    // would print len:-1 where the test expects len:4321.
    long length = 0;
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_ISampleBuffer) {
            *object = static_cast<ISampleBuffer*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    // S_OK with a null data pointer: the sink has to manage with the length and must not read
    // through the data.
    HRESULT GetBuffer(uint8_t** data) override {
        *data = nullptr;
        return S_OK;
    }
    long GetCapacity() override { return length; }
    // Differs from the 0x1234 given to OnSample, so the callback check shows that the format code
    // comes from the argument and not from the buffer.
    int GetFormatCode() override { return 0; }
    HRESULT GetTime(int64_t*, int64_t*) override { return S_OK; }
    HRESULT SetTime(int64_t, int64_t) override { return S_OK; }
    long GetSequence() override { return 0; }
    bool IsKeyFrame() override { return true; }
    HRESULT SetDataLength(long) override { return S_OK; }
    long GetDataLength() override { return -1; } // the sink reads slot 32, not this
    long GetLength() override { return length; }
};

// A sample that is no video buffer (an audio sample).
struct PlainSample final : IUnknown {
    // The result is derived from the pointer, so the two cannot disagree. A query for
    // ISampleBuffer comes out null, which is how the sink tells this sample from a video buffer.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
};

struct RecordingCallback final : CSampleCallback {
    struct Call {
        ISampleBuffer* buffer;
        int value, formatCode, bufferRefs;
    };
    std::vector<Call> calls;
    int OnSampleBuffer(ISampleBuffer* buffer, int value, int formatCode) override {
        // The count is copied during the call because it has dropped again by the time the test
        // looks. The downcast holds only while the tests pass no other kind of ISampleBuffer than
        // FakeSampleBuffer.
        calls.push_back({buffer, value, formatCode, static_cast<FakeSampleBuffer*>(buffer)->refs});
        // Not 0, so the 0 expected from OnSample shows that the callback's result is not handed
        // on.
        return 7;
    }
};

struct RecordingTarget final : IVideoFrameTarget {
    struct Call {
        int kind;
        const void* data;
        int frame, length, width, height;
    };
    std::vector<Call> calls;
    int64_t result = 0;
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    int64_t PushFrame(int kind, const void* data, int frame, int length, int width, int height) override {
        calls.push_back({kind, data, frame, length, width, height});
        return result;
    }
};

} // namespace

TEST(ConferenceHostObjects, TheSampleSinkPassesTheVideoBufferWithValueAndFormatAndGivesItBack) {
    CSample2 sink;
    FakeSampleBuffer buffer;
    buffer.length = 4321;
    PlainSample audio;

    // No callback (as in the client): the buffer is read and given back, nothing is called.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sink.OnSample(0x11, 0x22, &buffer, 5, 0x1234, 1), 0);
    EXPECT_EQ(QString::fromUtf8(testing::internal::GetCapturedStdout()), QStringLiteral("收到数据, len:4321\n"));
    EXPECT_EQ(buffer.refs, 1);

    RecordingCallback callback;
    sink.SetCallback(&callback);
    // This capture spans three calls but expects one line, so the audio sample and the null sample
    // must print nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sink.OnSample(0x11, 0x22, &buffer, 5, 0x1234, 1), 0);
    EXPECT_EQ(sink.OnSample(0x11, 0x22, &audio, 6, 0x99, 1), 0);
    EXPECT_EQ(sink.OnSample(0x11, 0x22, nullptr, 6, 0x99, 1), 0);
    EXPECT_EQ(QString::fromUtf8(testing::internal::GetCapturedStdout()), QStringLiteral("收到数据, len:4321\n"));
    ASSERT_EQ(callback.calls.size(), 1u) << "only samples with a video buffer are passed on";
    EXPECT_EQ(callback.calls[0].buffer, &buffer);
    EXPECT_EQ(callback.calls[0].value, 5);
    EXPECT_EQ(callback.calls[0].formatCode, 0x1234);
    EXPECT_EQ(callback.calls[0].bufferRefs, 2) << "held during the call";
    EXPECT_EQ(buffer.refs, 1) << "and given back after it";
}

TEST(ConferenceHostObjects, TheMediaSinkCountsFramesOfAllSinksAndHandsThemOnAs720p) {
    CMediaSink first, second;
    const char data[] = "frame";
    // The count is static and other tests in the process raise it too, so every check is relative
    // to the value read here.
    const int before = CMediaSink::FrameCount();
    // No target (as in the client): nothing is called.
    EXPECT_EQ(first.OnMediaData(99, data, 5), 0);
    EXPECT_EQ(CMediaSink::FrameCount(), before + 1);

    RecordingTarget target;
    // Needs more than 32 bits: cut to an int it would be 3, so a sink that narrowed the target's
    // result would fail the comparison.
    target.result = (int64_t(1) << 40) + 3;
    first.SetVideoTarget(&target);
    second.SetVideoTarget(&target);
    EXPECT_EQ(first.OnMediaData(0, data, 5), target.result);
    EXPECT_EQ(second.OnMediaData(0, data, 3), target.result);
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[0].kind, 2);
    EXPECT_EQ(target.calls[0].data, data);
    // The call without a target already took before + 1, so the first frame handed on carries
    // before + 2.
    EXPECT_EQ(target.calls[0].frame, before + 2);
    EXPECT_EQ(target.calls[0].length, 5);
    // The size does not follow the data: even five bytes are announced as 1280 × 720.
    EXPECT_EQ(target.calls[0].width, 1280);
    EXPECT_EQ(target.calls[0].height, 720);
    EXPECT_EQ(target.calls[1].frame, before + 3) << "one count shared by every sink";
    EXPECT_EQ(target.calls[1].length, 3);
}

TEST(ConferenceHostObjects, TheProgramCarriesOneOfEachAndTheLibrarysNames) {
    EXPECT_EQ(&TheMainApp(), &TheMainApp());
    void* object = nullptr;
    EXPECT_EQ(TheMainApp().QueryInterface(IID_IXMainApp2, &object), S_OK);
    EXPECT_EQ(object, &TheMainApp().Creator());
    EXPECT_EQ(TheSample2().OnSample(0, 0, nullptr, 0, 0, 1), 0);
    EXPECT_EQ(TheMediaSink().OnMediaData(0, nullptr, 0), 0);
    KeepConferenceHostObjects();
    EXPECT_EQ(QString::fromLatin1(kConferenceLibraryFile),
              QStringLiteral("lib%1.so").arg(QString::fromLatin1(palvoro::kLibraryName)));
    // Compares the characters, where EXPECT_EQ on two C strings would compare addresses.
    EXPECT_STREQ(kConferenceEntryName, palvoro::kEntryName);
}

// ---- The real library ---------------------------------------------------------------------------

namespace {

// Stands between the library's entry and a host's loader: each factory is registered wrapped in
// one that counts what it makes, so the test sees which objects the library makes for itself.
struct CountingFactory final : IClassFactory {
    IClassFactory* inner = nullptr;
    int created = 0;
    // Hands itself out uncounted, matching the fixed AddRef and Release: the wrapper is a member
    // of CountingLoader and lives exactly as long as that does.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        // Counted before forwarding, so an attempt that fails inside the library counts as well.
        ++created;
        return inner->CreateInstance(outer, iid, object);
    }
    HRESULT LockServer(bool lock) override { return inner->LockServer(lock); }
};

struct CountingLoader final : IXMainLoader {
    IXMainLoader* host = nullptr;
    CountingFactory wrapped[MediaAppLoder::kPlaces];
    std::vector<std::u16string> names;
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) override {
        // Taken before the name is added, so the first registration has index 0 and uses
        // wrapped[0], the same place the host's loader gives it.
        const size_t index = names.size();
        names.emplace_back(name);
        // Registrations beyond the last place go through unwrapped, which keeps the index inside
        // the array.
        if (index >= MediaAppLoder::kPlaces)
            return host->RegisterFactory(name, text, factory);
        // The library hands its factories uncounted: the first reference taken keeps them.
        void* asked = nullptr;
        if (factory && factory->QueryInterface(IID_IClassFactory, &asked) == S_OK)
            wrapped[index].inner = static_cast<IClassFactory*>(asked);
        // Without an inner factory the host is given null, so its place stays empty; a wrapper
        // registered then would call through a null pointer on creation.
        return host->RegisterFactory(name, text, wrapped[index].inner ? &wrapped[index] : nullptr);
    }
    // Gives back the one reference per factory taken in RegisterFactory.
    ~CountingLoader() {
        for (CountingFactory& f : wrapped)
            if (f.inner)
                f.inner->Release();
    }
};

class RealPalvoro : public testing::Test {
protected:
    void SetUp() override {
        const QString path = QStringLiteral(VANTREL_BIN_DIR "/") + QString::fromLatin1(kConferenceLibraryFile);
        // A skip in SetUp also keeps the test body from running, so no test meets a null entry.
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "the conference library is not built here: " << path.toStdString();
        // Kept loaded: its objects and factories may outlive a test's scope until the process ends.
        library.setFileName(path);
        // Has to come before load(), since the hint takes effect at loading.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        ASSERT_TRUE(library.load()) << library.errorString().toStdString();
        entry = reinterpret_cast<palvoro::EntryFunction>(library.resolve(kConferenceEntryName));
        ASSERT_NE(entry, nullptr);
    }

    // Made by name, asked for an interface, then stopped and let go.
    template <class T> void expectCreates(MainApp& app, const char16_t* name, const IID& iid) {
        IXApplication* object = nullptr;
        ASSERT_EQ(app.Creator().CreateObject(name, &object), 0);
        ASSERT_NE(object, nullptr);
        void* asked = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, &asked), S_OK);
        ASSERT_NE(asked, nullptr);
        static_cast<T*>(asked)->Release();
        // Stopped while a reference is still held; the Release after it may be the last one.
        EXPECT_EQ(object->Uninitialize(), 0);
        object->Release();
    }

    QLibrary library;
    palvoro::EntryFunction entry = nullptr;
};

} // namespace

TEST_F(RealPalvoro, TheEntryFillsThePlacesInOrderAndEachNameMakesItsObject) {
    MainApp app;
    EXPECT_EQ(entry(&app.Loader()), 42);
    for (int place = 0; place < MediaAppLoder::kPlaces; ++place)
        EXPECT_NE(app.Loader().Factory(place), nullptr) << place;
    expectCreates<IXSampleCapture>(app, u"video.capture", IID_IXSampleCapture);
    expectCreates<IXSampleRender>(app, u"video.render", IID_IXSampleRender);
    expectCreates<IZ4MediaInterface2>(app, u"video.videoprocess", IID_IZ4MediaInterface2);
    IXApplication* object = nullptr;
    EXPECT_EQ(app.Creator().CreateObject(u"video.unknown", &object), 1);
    EXPECT_EQ(object, nullptr);
}

TEST_F(RealPalvoro, TheMediaProcessMakesItsCaptureAndRenderComponentsThroughTheHost) {
    // Declared before app, so app is destroyed first and its loader releases the wrappers while
    // they exist; only then are the library's factories given back.
    CountingLoader loader;
    MainApp app;
    loader.host = &app.Loader();
    EXPECT_EQ(entry(&loader), 42);
    // Must hold before going on, because the checks below pick a wrapper by its place.
    ASSERT_EQ(loader.names, (std::vector<std::u16string>{u"video.videoprocess", u"video.capture", u"video.render"}));

    IXApplication* process = nullptr;
    // The test asks for one object, yet all three counters reach 1: while the media process is
    // being made, the library calls back into the host for the other two.
    ASSERT_EQ(app.Creator().CreateObject(u"video.videoprocess", &process), 0);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(loader.wrapped[MediaAppLoder::kProcessPlace].created, 1);
    EXPECT_EQ(loader.wrapped[MediaAppLoder::kCapturePlace].created, 1) << "its capture component, by name";
    EXPECT_EQ(loader.wrapped[MediaAppLoder::kRenderPlace].created, 1) << "its render component, by name";
    EXPECT_EQ(process->Uninitialize(), 0);
    process->Release();
}
