/*
 * Checks how a reference-counted object built on CXApp is created by its class factory, queried
 * for interfaces, tied to a host and destroyed. Tests that call create() get a ProbeApp holding
 * one reference and must release it themselves, since the fixture frees nothing. Results come back
 * through globals: the assertion hook appends to g_asserts and the ProbeApp destructor bumps
 * g_destroyed, and SetUp resets both. Two tests build what they need without create(): one drives
 * the factory directly, the other exercises only CONF_ASSERT.
 */
#include "confext/cx_object.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using platform::com::E_NOINTERFACE;
using platform::com::IID_IClassFactory;
using platform::com::IID_IUnknown;
using platform::com::S_OK;

namespace {

// What the assertion hook saw, as "text|source".
QStringList g_asserts;
// Both texts go through a single arg call, so a "%2" inside the condition is not mistaken for a
// placeholder. Entries stay in call order, which lets tests compare the whole list.
void recordAssert(const char* condition, const char* source) {
    g_asserts << QStringLiteral("%1|%2").arg(QString::fromUtf8(condition), QString::fromUtf8(source));
}

constexpr IID IID_IProbe = {0x0B1E2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// An interface of the most derived class, answered before CXApp's and CXObject's.
struct IProbe : IUnknown {
    virtual int Value() = 0;

protected:
    // Protected and non-virtual, so deleting through an IProbe pointer does not compile; callers
    // can only end their use with Release.
    ~IProbe() = default;
};

int g_destroyed = 0;

class ProbeApp final : public CXApp, public IProbe {
public:
    ProbeApp() = default;
    ~ProbeApp() override {
        ++g_destroyed;
        // Cleanup code that asks the dying object for an interface and drops it again.
        void* again = nullptr;
        // Inside this body the object is still a full ProbeApp, so virtual calls still reach the
        // overrides below.
        if (PrimaryUnknown()->QueryInterface(IID_IUnknown, &again) == S_OK)
            static_cast<IUnknown*>(again)->Release();
    }

    // The IUnknown methods that come in through IProbe must work on the same count as those of
    // CXApp; the shared-count test checks this.
    CXOBJECT_DELEGATE_UNKNOWN

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override {
        // Only the extra interface is handled here and the rest goes to the base. The cast
        // matters: the IProbe part has its own address, and the caller will use the returned void
        // pointer as an IProbe.
        if (iid == IID_IProbe)
            return GetInterface(static_cast<IProbe*>(this), object);
        return CXApp::NonDelegatingQueryInterface(iid, object);
    }
    int Value() override { return 7; }
    // Hands out the raw pointer without adding a reference, so comparing it leaves the host's
    // count unchanged.
    IUnknown* Host() const { return m_pMainApp.get(); }
    // Writes the count directly, bypassing AddRef and Release, so a test can set up values such as
    // -1.
    void ForceCount(int32_t count) { m_cRef.store(count); }
};

// A host object that only counts its references.
class CountingHost final : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    // Starts at 0 because the test keeps the host on its stack and takes no counted reference. A
    // value of 1 therefore means exactly one reference is held elsewhere.
    int refs = 0;
};

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts.clear();
        g_destroyed = 0;
        SetConfAssertHook(&recordAssert);
    }
    void TearDown() override { SetConfAssertHook(nullptr); }

    // A new object holding one reference, made as the host makes it.
    ProbeApp* create() {
        auto* factory = new CBaseClassFactory<ProbeApp>();
        // A new factory counts 0: in the CreateInstance test one QueryInterface brings it to 1.
        // This reference keeps it alive during creation, and the Release below ends it.
        factory->PrimaryUnknown()->AddRef();
        IUnknown* object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), 0);
        factory->PrimaryUnknown()->Release();
        IProbe* probe = nullptr;
        // The query raises the count from 1 to 2 and dropping object brings it back to 1, so the
        // returned pointer carries the reference taken for probe.
        EXPECT_EQ(object->QueryInterface(IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
        object->Release();
        return static_cast<ProbeApp*>(probe);
    }
};

} // namespace

TEST_F(ObjectModel, QueryInterfaceWalksTheChainFromMostDerivedToBase) {
    ProbeApp* app = create();
    IUnknown* primary = app->PrimaryUnknown();
    struct Row {
        const char* name;
        IID iid;
        HRESULT result;
        void* expected;
    };
    const Row rows[] = {
        {"own interface", IID_IProbe, S_OK, static_cast<IProbe*>(app)},
        {"application", IID_IXApplication, S_OK, static_cast<IXApplication*>(app)},
        {"unknown", IID_IUnknown, S_OK, primary},
        {"class factory", IID_IClassFactory, E_NOINTERFACE, nullptr},
        {"host's interface", IID_IXMainApp2, E_NOINTERFACE, nullptr},
    };
    for (const Row& row : rows) {
        // Preset to a non-null value, so a refused query that forgets to write null is noticed.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(primary->QueryInterface(row.iid, &object), row.result) << row.name;
        EXPECT_EQ(object, row.expected) << row.name;
        if (object)
            static_cast<IUnknown*>(object)->Release();
    }
    // Each successful row released what it got, so only the reference from create() is left.
    EXPECT_EQ(app->RefCount(), 1);
    EXPECT_EQ(primary->QueryInterface(IID_IUnknown, nullptr), platform::com::E_POINTER);
    app->Release();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_TRUE(g_asserts.isEmpty()) << g_asserts.join(',').toStdString();
}

// COM identity rule: whichever interface is asked, IID_IUnknown must yield the same pointer, as
// that is how callers tell whether two interfaces belong to one object.
TEST_F(ObjectModel, EveryInterfaceAnswersTheSamePrimaryUnknown) {
    ProbeApp* app = create();
    IUnknown* parts[] = {app->PrimaryUnknown(), static_cast<IXApplication*>(app), static_cast<IProbe*>(app)};
    for (IUnknown* part : parts) {
        IUnknown* identity = nullptr;
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, app->PrimaryUnknown());
        identity->Release();
    }
    // The parts share one count.
    EXPECT_EQ(static_cast<IXApplication*>(app)->AddRef(), 2u);
    // Each step uses a different interface pointer: the count goes 1, 2, 3 on the way up and 2, 1,
    // 0 on the way down, and only the 0 may destroy.
    EXPECT_EQ(app->PrimaryUnknown()->AddRef(), 3u);
    EXPECT_EQ(app->RefCount(), 3);
    EXPECT_EQ(static_cast<IProbe*>(app)->Release(), 2u);
    EXPECT_EQ(app->PrimaryUnknown()->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(static_cast<IXApplication*>(app)->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectModel, LastReleaseDestroysOnceEvenWhenTheDestructorTakesAReference) {
    ProbeApp* app = create();
    app->AddRef();
    EXPECT_EQ(app->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    // The destructor's QueryInterface/Release pair runs on a count set back to 1: it would
    // otherwise reach 0 a second time and delete the object again (ASan sees a double free).
    EXPECT_EQ(app->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_TRUE(g_asserts.isEmpty()) << g_asserts.join(',').toStdString();
}

TEST_F(ObjectModel, CreateInstanceIgnoresOuterAndIdentifier) {
    auto* factory = new CBaseClassFactory<ProbeApp>();
    IClassFactory* cf = nullptr;
    ASSERT_EQ(factory->PrimaryUnknown()->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
    EXPECT_EQ(factory->RefCount(), 1);
    CountingHost outer;
    // ProbeApp refuses IID_IXMainApp2, yet creation with it must still succeed, which shows that
    // the identifier is not consulted.
    const IID asked[] = {IID_IUnknown, IID_IProbe, IID_IXMainApp2};
    for (const IID& iid : asked) {
        for (IUnknown* outerObject : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(&outer)}) {
            IUnknown* object = nullptr;
            EXPECT_EQ(cf->CreateInstance(outerObject, iid, reinterpret_cast<void**>(&object)), 0);
            ASSERT_NE(object, nullptr);
            IProbe* probe = nullptr;
            ASSERT_EQ(object->QueryInterface(IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
            auto* app = static_cast<ProbeApp*>(probe);
            // The primary IUnknown with one reference (and the probe's).
            EXPECT_EQ(object, app->PrimaryUnknown());
            EXPECT_EQ(app->RefCount(), 2);
            probe->Release();
            EXPECT_EQ(object->Release(), 0u);
        }
    }
    // Three identifiers times two outer values gives six objects, each destroyed within its own
    // pass.
    EXPECT_EQ(g_destroyed, 6);
    EXPECT_EQ(outer.refs, 0);
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_IUnknown, nullptr), platform::com::E_POINTER);
    EXPECT_EQ(cf->LockServer(true), 0);
    EXPECT_EQ(cf->LockServer(false), 0);
    // The factory's own interfaces: the host's last reference destroys it.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cf->QueryInterface(IID_IXApplication, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cf->Release(), 0u);
}

TEST_F(ObjectModel, InitializeHoldsTheHostAndUninitializeReleasesIt) {
    ProbeApp* app = create();
    CountingHost first;
    CountingHost second;
    IXApplication* application = app;
    EXPECT_EQ(application->Reserved3(1, 2), 0);
    EXPECT_EQ(application->Reserved4(3, 4), 0);

    struct Step {
        const char* name;
        IUnknown* host; // null: Uninitialize
        int firstRefs;
        int secondRefs;
    };
    // The rows run in order on one object, so each expectation builds on the previous row.
    // Repeating the same host must leave its count at 1, not 2.
    const Step steps[] = {
        {"first host", &first, 1, 0},    {"same host again", &first, 1, 0},     {"another host", &second, 0, 1},
        {"uninitialize", nullptr, 0, 0}, {"uninitialize twice", nullptr, 0, 0}, {"host once more", &first, 1, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.host ? application->Initialize(step.host) : application->Uninitialize(), 0) << step.name;
        EXPECT_EQ(first.refs, step.firstRefs) << step.name;
        EXPECT_EQ(second.refs, step.secondRefs) << step.name;
        EXPECT_EQ(app->Host(), step.firstRefs ? &first : step.secondRefs ? &second : nullptr) << step.name;
    }
    // An object released while still initialised lets go of its host too.
    application->Release();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(first.refs, 0);
}

TEST_F(ObjectModel, CountsFromManyThreadsDestroyOnce) {
    ProbeApp* app = create();
    // Makes 4 x 20000 = 80000 balanced pairs. The reference from create() is held throughout, so
    // the count never properly reaches 0 here, and a lost update would leave it different from 1.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([app] {
            for (int i = 0; i < 20000; ++i) {
                app->AddRef();
                app->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(app->RefCount(), 1);
    EXPECT_EQ(g_destroyed, 0);
    app->Release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectModel, BrokenCountsAreReportedAndGoOn) {
    ProbeApp* app = create();
    // A count driven below zero by someone's extra Release.
    app->ForceCount(-1);
    // Going from -1 to 0 fails the "lRef > 0" check, but the call must still return 1 and carry
    // on.
    EXPECT_EQ(app->PrimaryUnknown()->AddRef(), 1u);
    EXPECT_EQ(g_asserts, QStringList{QStringLiteral("lRef > 0|cxbase")});
    app->ForceCount(0);
    // Going from 0 to -1 fails the "lRef >= 0" check and must not destroy the object. The count is
    // then set to 1 so that a normal Release can end it.
    EXPECT_EQ(app->PrimaryUnknown()->Release(), 1u);
    EXPECT_EQ(g_asserts, (QStringList{QStringLiteral("lRef > 0|cxbase"), QStringLiteral("lRef >= 0|cxbase")}));
    EXPECT_EQ(g_destroyed, 0);
    app->ForceCount(1);
    app->Release();
    EXPECT_EQ(g_destroyed, 1);
}

namespace {
QStringList g_logLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_logLines << text;
}
} // namespace

TEST_F(ObjectModel, FailedCheckReachesTheHookAndTheLogAndCarriesOn) {
    g_logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&captureLog);
    int reached = 0;
    CONF_ASSERT(1 + 1 == 3, "pRecord", "multmediaprocess");
    ++reached;
    CONF_ASSERT(true, "never", "utility");
    // With no hook set, a failed check must still be logged: the log ends with two lines while
    // g_asserts keeps one.
    SetConfAssertHook(nullptr);
    CONF_ASSERT(false, "quiet", "xdsrender");
    ++reached;
    // Put back before the checks, because a failing ASSERT_EQ returns at once and would leave
    // captureLog installed for later tests.
    qInstallMessageHandler(previous);
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(g_asserts, QStringList{QStringLiteral("pRecord|multmediaprocess")});
    ASSERT_EQ(g_logLines.size(), 2);
    EXPECT_TRUE(g_logLines[0].contains(QStringLiteral("pRecord")) &&
                g_logLines[0].contains(QStringLiteral("multmediaprocess")))
        << g_logLines[0].toStdString();
    EXPECT_TRUE(g_logLines[1].contains(QStringLiteral("quiet")) && g_logLines[1].contains(QStringLiteral("xdsrender")));
}
