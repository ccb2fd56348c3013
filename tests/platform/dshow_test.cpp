/*
 * Exercises two parts of platform::dshow: a reference-counted base object that can live inside an
 * outer object, and a memory allocator that lends samples from a fixed pool. An allocator goes
 * through SetProperties, Commit, GetBuffer and Decommit, and a sample returns to the pool by its
 * last Release. Samples still out hold the allocator alive and block a change of its properties.
 * The makeAllocator and take helpers shorten that path; take never waits, while the threaded tests
 * call GetBuffer directly so that it blocks.
 */
#include "platform/dshow.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <vector>

using namespace platform::dshow;
using platform::com::ComPtr;
using platform::com::E_INVALIDARG;
using platform::com::E_NOINTERFACE;
using platform::com::E_POINTER;
using platform::com::IID_IUnknown;
using platform::com::S_FALSE;
using platform::com::S_OK;

namespace {

// Limit for waits that should succeed; it is reached only if a thread was not woken or is stuck,
// so a generous value does not slow a passing run.
constexpr auto kDeadline = std::chrono::seconds(20);

// ---- CUnknown -------------------------------------------------------------------------------------

constexpr IID IID_IPing = {0x4F0A1B2C, 0x3D4E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

struct IPing : IUnknown {
    virtual int Ping() = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through an IPing pointer; its
    // lifetime is left to Release.
    ~IPing() = default;
};

// Shared by the tests that create a Pinger, so each of them sets it to zero first.
int g_pingDestroyed = 0;

// Carries two sets of the IUnknown methods. The public set, reached through IPing, forwards to the
// owner: the outer object if there is one, otherwise the Pinger's own non-delegating side. The
// non-delegating set from CUnknown does the real counting and lookup.
class Pinger final : public CUnknown, public IPing {
public:
    explicit Pinger(IUnknown* outer) : CUnknown("pinger", outer) {}
    ~Pinger() override {
        ++g_pingDestroyed;
        // A QueryInterface/Release pair while the object goes.
        void* again = nullptr;
        // The destructor runs when the count has dropped to zero, and this pair raises it and
        // drops it again. If the second drop counted as a last release, the object would be
        // deleted twice; the tests therefore expect exactly one destruction.
        if (NonDelegatingQueryInterface(IID_IPing, &again) == S_OK)
            static_cast<IPing*>(again)->Release();
    }

    HRESULT QueryInterface(const IID& iid, void** object) override { return GetOwner()->QueryInterface(iid, object); }
    uint32_t AddRef() override { return GetOwner()->AddRef(); }
    uint32_t Release() override { return GetOwner()->Release(); }

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override {
        // Only the class's own interface is answered here. Everything else, IUnknown included,
        // goes to the base, which also refuses unknown ids.
        if (iid == IID_IPing)
            return GetInterface(static_cast<IPing*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    int Ping() override { return 1; }
};

// An outer object that only counts.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A bare tally with no lifetime attached: reaching zero deletes nothing, so an Outer can live
    // on the stack.
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    int refs = 0;
};

} // namespace

TEST(DshowUnknown, CountStartsAtZeroAndTheLastReleaseDeletesOnce) {
    g_pingDestroyed = 0;
    auto* pinger = new Pinger(nullptr);
    // A new object holds no reference, not even for its creator. The first successful
    // QueryInterface below takes the first one.
    EXPECT_EQ(pinger->RefCount(), 0);
    EXPECT_STREQ(pinger->Name(), "pinger");
    EXPECT_EQ(pinger->GetOwner(), pinger->NonDelegatingUnknown());

    IUnknown* identity = nullptr;
    ASSERT_EQ(pinger->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, pinger->NonDelegatingUnknown());
    EXPECT_EQ(pinger->RefCount(), 1);
    IPing* ping = nullptr;
    ASSERT_EQ(identity->QueryInterface(IID_IPing, reinterpret_cast<void**>(&ping)), S_OK);
    EXPECT_EQ(ping->Ping(), 1);
    // Asked through the interface, IUnknown is the same identity.
    IUnknown* again = nullptr;
    ASSERT_EQ(ping->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, identity);
    // Starts as a non-null value, so the null found afterwards proves that the failed query
    // cleared it.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ping->QueryInterface(IID_IMediaSample, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ping->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // One reference each for identity, ping and again; the two failed queries must not have added
    // any.
    EXPECT_EQ(pinger->RefCount(), 3);
    again->Release();
    ping->Release();
    EXPECT_EQ(g_pingDestroyed, 0);
    // The third of three releases, so the count reaches 0 and the object is gone; pinger and
    // identity must not be used after this.
    EXPECT_EQ(identity->Release(), 0u);
    EXPECT_EQ(g_pingDestroyed, 1);
}

TEST(DshowUnknown, WithAnOuterObjectTheInterfacesDelegateToIt) {
    g_pingDestroyed = 0;
    Outer outer;
    auto* pinger = new Pinger(&outer);
    EXPECT_EQ(pinger->GetOwner(), &outer);
    EXPECT_NE(pinger->NonDelegatingUnknown(), &outer);
    IPing* ping = pinger;
    // The reference lands on the outer object, so outer.refs becomes 1 while the inner count stays
    // 0.
    ping->AddRef();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(pinger->RefCount(), 0);
    ping->Release();
    EXPECT_EQ(outer.refs, 0);
    // The inner object's own life is its non-delegating count.
    pinger->NonDelegatingUnknown()->AddRef();
    // The inner count goes from 0 to 1 and back, which deletes the Pinger. The outer object must
    // still exist at that moment, because the Release in the destructor is forwarded to it.
    pinger->NonDelegatingUnknown()->Release();
    EXPECT_EQ(g_pingDestroyed, 1);
}

// ---- Memory allocator -----------------------------------------------------------------------------

namespace {

// Returns an allocator that is already committed and ready to lend. The checks are EXPECT rather
// than ASSERT because gtest's fatal macros work only in functions that return void.
ComPtr<IMemAllocator> makeAllocator(long buffers, long size, long alignment = 1, long prefix = 0) {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(CreateMemoryAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES request{buffers, size, alignment, prefix};
    ALLOCATOR_PROPERTIES actual;
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

// Asks for a sample without waiting. The pointer starts as a non-null value, so a null result
// shows that GetBuffer itself cleared it on failure. On success the caller owns one reference and
// must Release it to give the sample back.
IMediaSample* take(IMemAllocator* allocator, HRESULT* result = nullptr) {
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(0x1);
    const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (result)
        *result = hr;
    return sample;
}

} // namespace

TEST(MemoryAllocator, LendsThirtyBuffersOf490000BytesAndNoMore) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateMemoryAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES request{30, 490000, 1, 0};
    ALLOCATOR_PROPERTIES actual;
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 30);
    EXPECT_EQ(actual.cbBuffer, 490000);
    EXPECT_EQ(actual.cbAlign, 1);
    EXPECT_EQ(actual.cbPrefix, 0);
    ALLOCATOR_PROPERTIES got;
    ASSERT_EQ(allocator->GetProperties(&got), S_OK);
    EXPECT_EQ(got.cbBuffer, 490000);
    // Nothing is lent before the commit.
    HRESULT hr = S_OK;
    EXPECT_EQ(take(allocator.get(), &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);

    std::vector<IMediaSample*> lent;
    // A set drops repeated addresses, so a size of 30 after the loop means 30 distinct buffers.
    std::set<uint8_t*> buffers;
    for (int i = 0; i < 30; ++i) {
        IMediaSample* sample = take(allocator.get(), &hr);
        ASSERT_EQ(hr, S_OK) << i;
        EXPECT_EQ(sample->GetSize(), 490000);
        uint8_t* data = nullptr;
        ASSERT_EQ(sample->GetPointer(&data), S_OK);
        // Every byte of every buffer is its own (ASan sees any overlap or short block).
        std::memset(data, i, 490000);
        buffers.insert(data);
        lent.push_back(sample);
    }
    EXPECT_EQ(buffers.size(), 30u);
    EXPECT_EQ(take(allocator.get(), &hr), nullptr);
    // The pool does not grow: with all 30 samples out, a request that may not wait ends as a
    // timeout.
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    // The last Release hands a sample back: it is lent again.
    uint8_t* returned = nullptr;
    // The address is noted before the Release, since afterwards the sample belongs to the pool
    // again.
    lent.back()->GetPointer(&returned);
    EXPECT_EQ(lent.back()->Release(), 0u);
    lent.pop_back();
    IMediaSample* again = take(allocator.get(), &hr);
    ASSERT_EQ(hr, S_OK);
    uint8_t* data = nullptr;
    again->GetPointer(&data);
    // The other 29 samples are still out, so the one just returned is the only one that can be
    // lent.
    EXPECT_EQ(data, returned);
    lent.push_back(again);
    for (IMediaSample* sample : lent)
        sample->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, SampleLongerThanItsBufferIsRefused) {
    ComPtr<IMemAllocator> allocator = makeAllocator(2, 490000);
    IMediaSample* sample = take(allocator.get());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
    struct Row {
        long length;
        HRESULT result;
        long kept;
    };
    // The rows run in order on one sample, so their order matters. A refused length leaves the
    // previous one in place: 490001 is one byte too long and the length stays at the 490000 set by
    // the row before. A negative length is refused with the same code as one that is too long.
    const Row rows[] = {{1000, S_OK, 1000},
                        {490000, S_OK, 490000},
                        {490001, VFW_E_BUFFER_OVERFLOW, 490000},
                        {10000000, VFW_E_BUFFER_OVERFLOW, 490000},
                        {-1, VFW_E_BUFFER_OVERFLOW, 490000},
                        {0, S_OK, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(sample->SetActualDataLength(row.length), row.result) << row.length;
        EXPECT_EQ(sample->GetActualDataLength(), row.kept) << row.length;
    }
    sample->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, PropertiesAreCheckedAndFixedWhileInUse) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateMemoryAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
    // No properties have been set yet, so there is no size to allocate.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    struct Row {
        const char* name;
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
    };
    // Each row spoils one thing in an otherwise valid request. The last asks for 2^40 buffers of
    // 2^40 bytes, 2^80 in total, which a 64-bit size cannot hold; a product that wrapped round
    // could look small enough to allocate.
    const Row rows[] = {
        {"no buffers", {0, 100, 1, 0}, E_INVALIDARG},
        {"empty buffers", {2, 0, 1, 0}, E_INVALIDARG},
        {"negative prefix", {2, 100, 1, -1}, E_INVALIDARG},
        {"no alignment", {2, 100, 0, 0}, E_INVALIDARG},
        {"alignment not a power of two", {2, 100, 3, 0}, E_INVALIDARG},
        {"more than memory can hold", {1L << 40, 1L << 40, 1, 0}, platform::com::E_OUTOFMEMORY},
    };
    ALLOCATOR_PROPERTIES actual;
    for (const Row& row : rows)
        EXPECT_EQ(allocator->SetProperties(&row.request, &actual), row.result) << row.name;
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    // The null destination is reported even though the request, the row with no buffers, is
    // invalid too.
    EXPECT_EQ(allocator->SetProperties(&rows[0].request, nullptr), E_POINTER);

    // Alignment rounds the size up; data is aligned with the prefix in front of it.
    ALLOCATOR_PROPERTIES request{3, 100, 64, 8};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    // 100 is rounded up to the next multiple of 64, which is 128. The prefix of 8 is not part of
    // this figure.
    EXPECT_EQ(actual.cbBuffer, 128);
    EXPECT_EQ(actual.cbAlign, 64);
    EXPECT_EQ(actual.cbPrefix, 8);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    IMediaSample* sample = take(allocator.get());
    ASSERT_NE(sample, nullptr);
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
    // Fills the 8 prefix bytes in front of the data and all 128 data bytes, so a block that is
    // short at either end shows up under a memory checker.
    std::memset(data - 8, 0x5a, 8 + 128);
    // Decommitted but a sample still out: the properties stay as they are.
    allocator->Decommit();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    // The last sample is home and the allocator is decommitted, so the properties may change
    // again.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST(MemoryAllocator, SampleStateIsFreshOnEveryLoan) {
    // With a single buffer the second loan must be the same sample, so anything left over from the
    // first would be visible.
    ComPtr<IMemAllocator> allocator = makeAllocator(1, 64);
    IMediaSample* sample = take(allocator.get());
    ASSERT_NE(sample, nullptr);
    REFERENCE_TIME start = 0, end = 0;
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    const REFERENCE_TIME s = 10000, e = 20000;
    sample->SetTime(&s, nullptr);
    // A start without a stop is a success with its own code, and the end is then reported as start
    // plus one: 10000 gives 10001.
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 10000);
    EXPECT_EQ(end, 10001);
    sample->SetTime(&s, &e);
    EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
    EXPECT_EQ(end, 20000);
    EXPECT_EQ(sample->GetTime(nullptr, &end), E_POINTER);
    int64_t mediaStart = 0, mediaEnd = 0;
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), VFW_E_MEDIA_TIME_NOT_SET);
    const int64_t ms = 3, me = 4;
    sample->SetMediaTime(&ms, &me);
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaEnd), S_OK);
    EXPECT_EQ(mediaEnd, 4);
    // The flag getters answer S_OK for yes and S_FALSE for no. Both are success codes, so the
    // exact value has to be compared.
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    sample->SetSyncPoint(true);
    sample->SetPreroll(true);
    sample->SetDiscontinuity(true);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    sample->SetActualDataLength(10);
    IMediaSample* asMedia = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample, reinterpret_cast<void**>(&asMedia)), S_OK);
    EXPECT_EQ(asMedia, sample);
    // The query added a reference. Without this Release the next one would not be the last, the
    // sample would stay out and the take below would find the pool empty.
    asMedia->Release();
    sample->Release();

    IMediaSample* next = take(allocator.get());
    ASSERT_EQ(next, sample);
    EXPECT_EQ(next->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(next->GetMediaTime(&mediaStart, &mediaEnd), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(next->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(next->IsPreroll(), S_FALSE);
    EXPECT_EQ(next->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(next->GetActualDataLength(), 0);
    // A lent sample comes back only by its Release.
    EXPECT_EQ(allocator->ReleaseBuffer(next), E_INVALIDARG);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
    next->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, AWaiterGetsTheReturnedSample) {
    ComPtr<IMemAllocator> allocator = makeAllocator(1, 16);
    IMediaSample* held = take(allocator.get());
    ASSERT_NE(held, nullptr);
    // The thread uses a plain pointer and holds no reference. That works because the future is
    // declared after the allocator and so is destroyed first, and the destructor of a std::async
    // future waits for its thread.
    IMemAllocator* raw = allocator.get();
    auto waiter = std::async(std::launch::async, [raw] {
        IMediaSample* sample = nullptr;
        // Without AM_GBF_NOWAIT the call blocks while the pool is empty.
        const HRESULT hr = raw->GetBuffer(&sample, nullptr, nullptr, 0);
        if (sample)
            sample->Release();
        return hr;
    });
    // Still waiting while the only sample is out.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // This is the only sample, so the waiter can succeed only with the one returned here.
    held->Release();
    const bool woke = waiter.wait_for(kDeadline) == std::future_status::ready;
    // A waiter nobody woke would hold the test forever: the decommit lets it go.
    allocator->Decommit();
    ASSERT_TRUE(woke);
    EXPECT_EQ(waiter.get(), S_OK);
}

TEST(MemoryAllocator, ConcurrentHoldersNeverShareABuffer) {
    ComPtr<IMemAllocator> allocator = makeAllocator(2, 64);
    IMemAllocator* raw = allocator.get();
    // Fills each borrowed buffer with the holder's own id and reads it back; a byte with another
    // value means that someone else wrote to it during the loan. A failed GetBuffer returns -1, so
    // a result of 0 means that every loan succeeded and none clashed.
    auto holder = [raw](uint8_t id) {
        int clashes = 0;
        for (int i = 0; i < 3000; ++i) {
            IMediaSample* sample = nullptr;
            if (raw->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK)
                return -1;
            uint8_t* data = nullptr;
            sample->GetPointer(&data);
            std::memset(data, id, 64);
            for (int k = 0; k < 64; ++k)
                clashes += data[k] != id;
            sample->Release();
        }
        return clashes;
    };
    std::vector<std::future<int>> holders;
    // Four holders compete for two samples, so the blocking path and the hand-over between threads
    // are used as well.
    for (uint8_t id = 1; id <= 4; ++id)
        holders.push_back(std::async(std::launch::async, holder, id));
    for (auto& h : holders) {
        ASSERT_EQ(h.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(h.get(), 0);
    }
    // Both samples are back.
    IMediaSample* a = take(raw);
    IMediaSample* b = take(raw);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    a->Release();
    b->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, DecommitWakesAWaiterWithNotCommitted) {
    ComPtr<IMemAllocator> allocator = makeAllocator(1, 16);
    IMediaSample* held = take(allocator.get());
    ASSERT_NE(held, nullptr);
    IMemAllocator* raw = allocator.get();
    auto waiter = std::async(std::launch::async, [raw] {
        // Non-null at the start, so the null checked below must have been stored by the failing
        // GetBuffer.
        IMediaSample* sample = reinterpret_cast<IMediaSample*>(0x1);
        const HRESULT hr = raw->GetBuffer(&sample, nullptr, nullptr, 0);
        return std::make_pair(hr, sample);
    });
    // Gives the thread time to get inside GetBuffer. If the decommit came first, the test would
    // see a plain refusal and not the waking of a waiter.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    const bool woke = waiter.wait_for(kDeadline) == std::future_status::ready;
    if (!woke) {
        // Let the stuck waiter go (with the sample) so that the failure is reported rather than
        // the test hanging.
        allocator->Commit();
        held->Release();
    }
    ASSERT_TRUE(woke);
    const auto [hr, sample] = waiter.get();
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    // The sample still out is intact and goes back normally; a new commit lends again.
    uint8_t* data = nullptr;
    held->GetPointer(&data);
    std::memset(data, 1, 16);
    held->Release();
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* again = take(allocator.get());
    ASSERT_NE(again, nullptr);
    again->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, RecommitWhileASampleIsOutReusesTheBuffers) {
    ComPtr<IMemAllocator> allocator = makeAllocator(2, 32);
    IMediaSample* held = take(allocator.get());
    ASSERT_NE(held, nullptr);
    allocator->Decommit();
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Of the two buffers one is still held from before the decommit, so the new commit has just
    // this one left to lend. A third sample would mean that the pool had been allocated afresh.
    IMediaSample* other = take(allocator.get());
    ASSERT_NE(other, nullptr);
    HRESULT hr = S_OK;
    EXPECT_EQ(take(allocator.get(), &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    // The old one comes back into the pool rather than being lost or freed.
    held->Release();
    IMediaSample* back = take(allocator.get());
    // The other sample is still out, so the free one must be the sample just released. Only the
    // addresses are compared.
    EXPECT_EQ(back, held);
    back->Release();
    other->Release();
    allocator->Decommit();
}

TEST(MemoryAllocator, SampleOutlivesTheReleaseOfTheAllocator) {
    for (const bool decommitFirst : {false, true}) {
        // A raw pointer, so that the test can drop the owner's reference itself and look at the
        // count that Release returns.
        IMemAllocator* allocator = nullptr;
        ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
        ALLOCATOR_PROPERTIES request{2, 1024, 1, 0};
        ALLOCATOR_PROPERTIES actual;
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        IMediaSample* first = take(allocator);
        IMediaSample* second = take(allocator);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // The owner lets go while both samples are out, committed or not.
        if (decommitFirst)
            allocator->Decommit();
        // What remains is one reference for each of the two samples out. From here on the
        // allocator pointer is no longer the test's to use; the samples alone keep the buffers
        // valid.
        EXPECT_EQ(allocator->Release(), 2u) << decommitFirst;
        uint8_t* data = nullptr;
        first->GetPointer(&data);
        std::memset(data, 0x11, 1024);
        EXPECT_EQ(first->SetActualDataLength(1024), S_OK);
        first->Release();
        second->GetPointer(&data);
        std::memset(data, 0x22, 1024);
        // The last sample's Release frees the buffers and the allocator; ASan reports any use
        // after that.
        EXPECT_EQ(second->Release(), 0u) << decommitFirst;
    }
}

TEST(MemoryAllocator, AnswersItsInterfaces) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateMemoryAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(allocator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // COM compares objects by their IUnknown pointer, so the query has to give the same address as
    // the plain conversion.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(allocator.get()));
    unknown->Release();
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CreateMemoryAllocator(nullptr), E_POINTER);
    // The allocator was never committed, yet the answer is E_POINTER: the missing destination is
    // reported ahead of the state.
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}
