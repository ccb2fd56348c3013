/*
 * Exercises a reference-counted report object that is written through one interface and read
 * through another. The ReportObject fixture holds one reference on each part, and its teardown
 * checks that dropping both destroys the object exactly once. Two maps, A and B, are written by id
 * and read by index in id order, next to a single value. Side A gives the ids zero and all ones a
 * special meaning, while side B stores both like other ids. The remaining tests cover the
 * registered message numbers and the use of one object from several threads.
 */
#include "confext/report_infor.h"
#include "platform/messages.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using platform::com::ComPtr;
using platform::com::E_NOINTERFACE;
using platform::com::IID_IUnknown;

namespace {

// Both 32-bit words set. On side A this id stands for the single value, on side B it is an entry.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// Tells the test when the object is destroyed.
class TrackedReport : public CRoportInfor {
public:
    explicit TrackedReport(std::atomic<int>* deaths) : m_deaths(deaths) {}
    // Runs on the last Release, through whichever part that comes, so the counter must outlive the
    // object.
    ~TrackedReport() override { ++*m_deaths; }

private:
    std::atomic<int>* m_deaths;
};

class ReportObject : public ::testing::Test {
protected:
    void SetUp() override {
        auto* report = new TrackedReport(&deaths);
        // PrimaryUnknown adds no reference; the two queries that follow bring the count to 2.
        unknown = report->PrimaryUnknown();
        ASSERT_EQ(unknown->QueryInterface(IID_IXReportPick, reinterpret_cast<void**>(pick.ReleaseAndGetAddressOf())),
                  0);
        ASSERT_EQ(unknown->QueryInterface(IID_IXReportSet, reinterpret_cast<void**>(set.ReleaseAndGetAddressOf())), 0);
    }
    void TearDown() override {
        // Dropped by hand, before the members are destroyed, so that the count of deaths can still
        // be checked: 0 would mean a leaked reference, 2 a double destruction.
        pick.Reset();
        set.Reset();
        EXPECT_EQ(deaths.load(), 1);
    }

    std::atomic<int> deaths{0};
    IUnknown* unknown = nullptr; // no reference of its own: the two parts hold the object
    ComPtr<IXReportPick> pick;
    ComPtr<IXReportSet> set;
};

TEST_F(ReportObject, BothPartsShareOneIdentityAndCount) {
    IUnknown* viaPick = nullptr;
    IUnknown* viaSet = nullptr;
    ASSERT_EQ(pick->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaPick)), 0);
    ASSERT_EQ(set->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaSet)), 0);
    // COM identity: a query for IUnknown must give the same pointer from whichever interface it is
    // asked, since callers compare these pointers to tell objects apart.
    EXPECT_EQ(viaPick, unknown);
    EXPECT_EQ(viaSet, unknown);
    viaPick->Release();
    viaSet->Release();

    IXReportSet* setFromPick = nullptr;
    ASSERT_EQ(pick->QueryInterface(IID_IXReportSet, reinterpret_cast<void**>(&setFromPick)), 0);
    EXPECT_EQ(setFromPick, set.get());
    setFromPick->Release();

    // Starts non-null to show that a refused query clears the caller's pointer.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(set->QueryInterface(IID_IXApplication, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // A reference taken through one part and dropped through the other.
    set->AddRef();
    pick->Release();
    // The shared count went from 2 to 3 and back to 2. With a count for each part, the pick side
    // would have reached zero here.
    EXPECT_EQ(deaths.load(), 0);
}

struct ReadACase {
    const char* name;
    int index;
    HRESULT result;
    uint64_t id;
    int value;
};

TEST_F(ReportObject, ReadingItemsAByIndex) {
    // Four item writes leave three entries, because the second write to id 5 replaces 50 with 55.
    // In id order they are 3, 5 and 0x100000000.
    set->SetValue(9);
    set->SetItemA(5, 0, 50);
    set->SetItemA(3, 0, 30);
    set->SetItemA(0, 1, 7); // 0x100000000: above every id with a zero high word
    set->SetItemA(5, 0, 55);
    int count = -1;
    // The second argument picks the map: 1 counts side A, 0 counts side B.
    ASSERT_EQ(pick->GetItemCount(&count, 1), 0);
    ASSERT_EQ(count, 3);

    const ReadACase cases[] = {
        {"minus one reads the value", -1, 0, kAllOnes, 9},
        {"first in id order", 0, 0, 3, 30},
        {"replaced value", 1, 0, 5, 55},
        {"high word counts", 2, 0, 0x100000000ull, 7},
        {"index equal to the count", 3, 1, 0, 0},
        {"far beyond", 1000, 1, 0, 0},
        {"other negative index", -2, 1, 0, 0},
    };
    for (const ReadACase& c : cases) {
        // Values that no row expects, so an output left unwritten is noticed. On this side a read
        // outside the map returns 1 and sets both outputs to zero; 1 is a success code for an
        // HRESULT, so a caller has to compare with 0.
        uint64_t id = 0xDEAD;
        int value = -77;
        EXPECT_EQ(pick->GetItemA(c.index, &id, &value), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(ReportObject, ReadingItemsBOutsideTheMapWritesNothing) {
    set->SetItemB(2, 0, 20);
    set->SetItemB(1, 0, 10);
    set->SetItemB(0, 0, 5); // id 0 is an ordinary id on this side
    set->SetItemB(0xFFFFFFFF, 0xFFFFFFFF, 99);
    int count = -1;
    ASSERT_EQ(pick->GetItemCount(&count, 0), 0);
    EXPECT_EQ(count, 4);

    // Unlike side A, a miss leaves the caller's 0xDEAD and -77 as they were, and index -1 is a
    // miss instead of a way to the single value.
    const struct {
        int index;
        HRESULT result;
        uint64_t id;
        int value;
    } cases[] = {{0, 0, 0, 5}, {1, 0, 1, 10}, {3, 0, kAllOnes, 99}, {4, 1, 0xDEAD, -77}, {-1, 1, 0xDEAD, -77}};
    for (const auto& c : cases) {
        uint64_t id = 0xDEAD;
        int value = -77;
        EXPECT_EQ(pick->GetItemB(c.index, &id, &value), c.result) << c.index;
        EXPECT_EQ(id, c.id) << c.index;
        EXPECT_EQ(value, c.value) << c.index;
    }
    // itemsA untouched by all of it
    ASSERT_EQ(pick->GetItemCount(&count, 1), 0);
    EXPECT_EQ(count, 0);
}

struct WriteACase {
    const char* name;
    uint32_t low, high;
    int value;
    int expectedCount; // of itemsA, which starts with ids 1 and 2
    int expectedValue; // starts at 4
};

TEST_F(ReportObject, WritingItemsAByIdTable) {
    const WriteACase cases[] = {
        {"zero id empties, whatever the value", 0, 0, 12345, 0, 4},
        {"all ones sets the value only", 0xFFFFFFFF, 0xFFFFFFFF, -3, 2, -3},
        {"low word all ones is an ordinary id", 0xFFFFFFFF, 0, 8, 3, 4},
        {"high word only is an ordinary id", 0, 1, 8, 3, 4},
        {"existing id is replaced", 2, 0, 8, 2, 4},
    };
    for (const WriteACase& c : cases) {
        // The zero id empties the map but leaves the value, which is why the value is put back to
        // 4 separately. Each row then starts from ids 1 and 2.
        set->SetItemA(0, 0, 0);
        set->SetValue(4);
        set->SetItemA(1, 0, 10);
        set->SetItemA(2, 0, 20);
        EXPECT_EQ(set->SetItemA(c.low, c.high, c.value), 0) << c.name;
        int count = -1, value = 0;
        pick->GetItemCount(&count, 1);
        pick->GetValue(&value);
        EXPECT_EQ(count, c.expectedCount) << c.name;
        EXPECT_EQ(value, c.expectedValue) << c.name;
        if (c.expectedCount > 0 && !(c.low == 0 && c.high == 0)) {
            // Widened before the shift, since shifting a 32-bit number by 32 is undefined. Low 0
            // and high 1 give 0x100000000.
            const uint64_t id = (uint64_t(c.high) << 32) | c.low;
            bool found = false;
            // The reading side has no lookup by id, so the entry is searched for by index.
            for (int i = 0; i < count; ++i) {
                uint64_t got = 0;
                int v = 0;
                pick->GetItemA(i, &got, &v);
                if (got == id) {
                    found = true;
                    EXPECT_EQ(v, c.value) << c.name;
                }
            }
            // The all-ones write must have changed the value alone and left no entry behind.
            EXPECT_EQ(found, id != kAllOnes) << c.name;
        }
    }
}

TEST(ReportMessages, SixDistinctNamesRegisteredWhenTheLibraryLoaded) {
    // A name registered only now gets a number above those registered before it.
    const uint32_t probe = platform::registerMessageName(QStringLiteral("ReportMessages.Probe"));
    const char16_t* names[] = {palvoro::kReportAudioVolume,     palvoro::kReportMicVolume,
                               palvoro::kReportVideoInfor,      palvoro::kReportSystemVolumeSeting,
                               palvoro::kReportMicVolumeSeting, palvoro::kReportFilePlayPosition};
    std::set<uint32_t> numbers;
    for (const char16_t* name : names) {
        const uint32_t number = ReportMessage(name);
        const QString text = QString::fromUtf16(name);
        EXPECT_GT(number, 0xC000u) << text.toStdString();
        // Numbers rise with each new name, so one below the probe's was handed out before this
        // test asked. A name first registered by the ReportMessage call would land above it.
        EXPECT_LT(number, probe) << text.toStdString();
        EXPECT_EQ(platform::registerMessageName(text), number) << text.toStdString();
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 6u);
    // Registering again must leave the numbers as they are; a null name gives 0, which lies
    // outside the range checked above.
    RegisterReportMessages();
    EXPECT_EQ(ReportMessage(palvoro::kReportVideoInfor), platform::registerMessageName("Z4REPORT_VIDEO_INFOR"));
    EXPECT_EQ(ReportMessage(nullptr), 0u);
}

// Writers and readers on several threads at once: every entry a reader sees is whole (its value
// belongs to its id), and counting through both parts from every thread loses no reference.
TEST_F(ReportObject, ConcurrentWritersAndReadersSeeWholeEntries) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    // Ties a value to its id, so a reader can check a pair without knowing who wrote it: id 1 goes
    // with 8. An empty result of 0 and 0 does not fit the rule and is checked separately.
    auto valueOf = [](uint64_t id) { return int(id * 7 + 1); };
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Stays within 1 to 257, so no write hits the two special ids by accident. Thread
                // 1 starts at 102 and goes on with 115.
                const uint64_t id = 1 + uint64_t((i * 13 + t * 101) % 257);
                set->SetItemA(uint32_t(id), 0, valueOf(id));
                set->SetItemB(uint32_t(id), uint32_t(t), valueOf(id));
                // Empties side A now and then, so a count that a reader has just taken may be out
                // of date when it reads.
                if (i % 97 == 0)
                    set->SetItemA(0, 0, 0);
                // Writers add through one part and release through the other, and readers do it
                // the opposite way round. Each round balances, so the total must end where it
                // began.
                set->AddRef();
                set->SetValue(i);
                pick->Release();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                pick->AddRef();
                int count = 0;
                pick->GetItemCount(&count, 1);
                // First, middle, last and one past the end. Because of the writers either result
                // is allowed for these, but 0 must come with a matching pair and 1 with two zeros.
                for (int index : {0, count / 2, std::max(count - 1, 0), count}) {
                    uint64_t id = 0;
                    int value = 0;
                    const HRESULT hr = pick->GetItemA(index, &id, &value);
                    if (hr == 0 && value != valueOf(id))
                        torn = true;
                    if (hr == 1 && (id != 0 || value != 0))
                        torn = true;
                }
                uint64_t id = 0;
                int value = 0;
                // The high word holds the writer's number and is masked off before the check. A
                // miss writes nothing on this side, so just the hits are checked.
                if (pick->GetItemB(i % 64, &id, &value) == 0 && value != valueOf(id & 0xFFFFFFFF))
                    torn = true;
                set->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(deaths.load(), 0);
    // Two references remain: the fixture's parts.
    unknown->AddRef();
    // Release returns the count that is left: 2 held by the fixture, plus 1, minus 1.
    EXPECT_EQ(unknown->Release(), 2u);
}

} // namespace
