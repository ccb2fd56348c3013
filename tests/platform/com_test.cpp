/*
 * Checks the GUID text form and the class factory together with the counting behind it. A small
 * Counter class stands in for a real COM object; the factory creates it, and both the factory and
 * its objects hold the ModuleLock while they live. The test follows that lock's count through
 * creation, refused requests, release and a server lock.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::com;

constexpr IID IID_ICounter = {0x1B2C3D4E, 0x0102, 0x4304, {0x85, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};

struct ICounter : IUnknown {
    virtual int Next() = 0;

protected:
    // Protected, so an object cannot be deleted through an ICounter pointer and has to go through
    // Release.
    ~ICounter() = default;
};

int g_destroyed = 0;

// The interface's AddRef and Release forward to RefCounted, which holds the count; the module
// passed to it is the one kept in use.
class Counter final : public ICounter, public RefCounted {
public:
    explicit Counter(ModuleLock* module) : RefCounted(module) {}
    ~Counter() override { ++g_destroyed; }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return QueryInterfaceTable({{&IID_IUnknown, this}, {&IID_ICounter, this}}, iid, object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }
    int Next() override { return ++m_value; }

private:
    int m_value = 0;
};

} // namespace

TEST(ComGuid, TextFormRoundTripsAndRejectsOtherForms) {
    const GUID clsid = {0xABE0E881, 0xC1BC, 0x4C1E, {0xA0, 0xCB, 0x5A, 0x6C, 0xB9, 0x16, 0xCB, 0xE9}};
    EXPECT_EQ(GuidToString(clsid), QStringLiteral("{ABE0E881-C1BC-4C1E-A0CB-5A6CB916CBE9}"));
    EXPECT_EQ(GuidFromString(QStringLiteral("{abe0e881-c1bc-4c1e-a0cb-5a6cb916cbe9}")), clsid);
    EXPECT_EQ(GuidToString(IID_IUnknown), QStringLiteral("{00000000-0000-0000-C000-000000000046}"));
    // In order: no braces, a last group one digit short, a missing hyphen, a digit that is not
    // hexadecimal, and an empty text.
    for (const char* bad : {"ABE0E881-C1BC-4C1E-A0CB-5A6CB916CBE9", "{ABE0E881-C1BC-4C1E-A0CB-5A6CB916CBE}",
                            "{ABE0E881-C1BC-4C1E-A0CB5A6CB916CBE9}", "{GBE0E881-C1BC-4C1E-A0CB-5A6CB916CBE9}", ""})
        EXPECT_FALSE(GuidFromString(QString::fromLatin1(bad))) << bad;
}

TEST(ComClassFactory, CreatesCountedObjectsThatHoldTheModuleUntilTheLastRelease) {
    ModuleLock module;
    g_destroyed = 0;
    auto* factory = new ClassFactory<Counter>(&module);
    IClassFactory* cf = nullptr;
    // This query takes the factory's only reference, which is why the single Release further down
    // returns 0.
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
    EXPECT_EQ(module.Count(), 1);

    ICounter* counter = nullptr;
    ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(counter->Next(), 1);
    EXPECT_EQ(module.Count(), 2);

    // Wrong interface, aggregation, no out pointer: nothing is created or leaked.
    void* none = &module;
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cf->CreateInstance(counter, IID_ICounter, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_ICounter, nullptr), E_POINTER);
    // The one destruction comes from the wrong-interface call, where a Counter is built, refuses
    // the interface and is destroyed. The other two calls add neither a destruction nor a module
    // count.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(module.Count(), 2);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(g_destroyed, 2);

    EXPECT_EQ(cf->LockServer(true), S_OK);
    // The count was 3 - 1 = 2 here, one for the factory and one for LockServer, so releasing the
    // factory leaves 1.
    EXPECT_EQ(cf->Release(), 0u);
    EXPECT_EQ(module.Count(), 1);
    // The server lock outlives the factory until it is given back.
    module.Unlock();
    EXPECT_EQ(module.Count(), 0);
}
