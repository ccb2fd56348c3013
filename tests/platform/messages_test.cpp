/*
 * Posts and sends messages to a recording receiver and checks their order, thread, parameters and
 * result, and when each payload is freed. The receiver notes what its handler was given and can
 * move the payload out to keep it alive. Payloads count their own destruction in a counter that
 * belongs to the test and outlives the receiver, so one more death per payload means it was
 * neither leaked nor freed twice. Posted messages arrive only while the event loop runs, so the
 * tests wait on a condition before they look at the record.
 */
#include "platform/messages.h"
#include "support/wait.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using testsupport::waitUntil;

namespace {

// Counts its own destruction so tests can see who freed a payload.
struct Tracked : MessagePayload {
    // The counter is borrowed: it must outlive the payload, which may die as late as its receiver
    // does.
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    int* deaths;
};

class Recorder : public MessageObject {
public:
    struct Seen {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
        QThread* thread;
    };
    // Runs on the thread that delivers the message and appends without a lock, so the record may
    // be read only from that thread. The result is ten times the message number, which lets a
    // sender tell it from a default: 42 gives 420.
    intptr_t onMessage(Message& m) override {
        seen.push_back({m.msg, m.wParam, m.lParam, QThread::currentThread()});
        if (keepObjects)
            kept.push_back(std::move(m.object));
        return static_cast<intptr_t>(m.msg) * 10;
    }
    std::vector<Seen> seen;
    std::vector<std::unique_ptr<MessagePayload>> kept;
    bool keepObjects = false;
};

} // namespace

TEST(Messages, PostedMessagesArriveInOrderWithTheirParameters) {
    Recorder r;
    postMessage(&r, 20040, 20013, 1);
    postMessage(&r, 1025, 7, -3);
    EXPECT_TRUE(r.seen.empty()) << "posting must not deliver synchronously";
    ASSERT_TRUE(waitUntil([&] { return r.seen.size() == 2; }));
    EXPECT_EQ(r.seen[0].msg, 20040u);
    EXPECT_EQ(r.seen[0].w, 20013u);
    EXPECT_EQ(r.seen[0].l, 1);
    EXPECT_EQ(r.seen[1].msg, 1025u);
    EXPECT_EQ(r.seen[1].l, -3);
}

TEST(Messages, SendDeliversAtOnceAndReturnsTheHandlersResult) {
    Recorder r;
    EXPECT_EQ(sendMessage(&r, 42, 1, 2), 420);
    ASSERT_EQ(r.seen.size(), 1u);
}

TEST(Messages, PayloadOwnershipFollowsTheMessage) {
    int deaths = 0;
    {
        // The receiver did not take the object: it dies with the delivered message.
        Recorder r;
        postMessage(&r, 1, 0, 0, std::make_unique<Tracked>(&deaths));
        ASSERT_TRUE(waitUntil([&] { return r.seen.size() == 1; }));
        // The record grows inside the handler, while the message still holds its payload; the
        // count is read only after the event loop has handed control back.
        EXPECT_EQ(deaths, 1);
    }
    {
        // The receiver took it: alive until the receiver lets it go.
        Recorder r;
        r.keepObjects = true;
        postMessage(&r, 1, 0, 0, std::make_unique<Tracked>(&deaths));
        ASSERT_TRUE(waitUntil([&] { return r.seen.size() == 1; }));
        // Still the one death of the block above: the second payload now sits in the receiver's
        // list.
        EXPECT_EQ(deaths, 1);
        r.kept.clear();
        EXPECT_EQ(deaths, 2);
    }
    {
        // Target gone before delivery: Qt drops the event and the payload with it.
        auto* r = new Recorder;
        postMessage(r, 1, 0, 0, std::make_unique<Tracked>(&deaths));
        delete r;
        EXPECT_EQ(deaths, 3);
    }
    // A null target is refused with false, and the payload handed over dies with the call instead
    // of going back to the caller.
    EXPECT_FALSE(postMessage(nullptr, 1, 0, 0, std::make_unique<Tracked>(&deaths)));
    EXPECT_EQ(deaths, 4);
}

TEST(Messages, ValuePayloadsAndTakingTypedObjects) {
    Message m{1, 0, 0, makePayload(std::vector<int>{1, 2, 3})};
    ASSERT_NE(m.valueAs<std::vector<int>>(), nullptr);
    EXPECT_EQ(m.valueAs<std::vector<int>>()->size(), 3u);
    // Asking for a type other than the stored one gives null, not a reinterpreted value.
    EXPECT_EQ(m.valueAs<int>(), nullptr);
    EXPECT_EQ(m.takeObject<Tracked>(), nullptr);
    EXPECT_NE(m.object, nullptr) << "a failed take keeps the object";
    // Reading names the wrapped type, but taking names the payload class around it, since
    // ownership of the whole object moves.
    auto taken = m.takeObject<ValuePayload<std::vector<int>>>();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(m.object, nullptr);
}

TEST(Messages, PostFromWorkerThreadsReachesTheTargetsThread) {
    Recorder r;
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads post 250 messages each, 1000 in all. The message number carries the sender and
    // the first parameter its running count, which the order check below relies on.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&r, t] {
            for (int i = 0; i < 250; ++i)
                postMessage(&r, static_cast<uint32_t>(t), static_cast<uintptr_t>(i));
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    ASSERT_TRUE(waitUntil([&] { return r.seen.size() == 1000; }));
    for (const auto& s : r.seen)
        EXPECT_EQ(s.thread, QThread::currentThread());
    // Each sender's messages keep their order.
    std::vector<uintptr_t> last(4, 0);
    // Each sender starts at 0, which is not greater than the initial 0 in the list, so a sender's
    // first message is only noted and not compared.
    std::vector<bool> any(4, false);
    for (const auto& s : r.seen) {
        if (any[s.msg]) {
            EXPECT_GT(s.w, last[s.msg]);
        }
        any[s.msg] = true;
        last[s.msg] = s.w;
    }
}

TEST(Messages, TargetGoneBeforeThePostGetsNothingAndThePayloadIsFreed) {
    int deaths = 0;
    auto* r = new Recorder;
    // After the delete the guarded pointer is null while the plain one keeps the old address, so
    // both forms of a vanished target are tried.
    const QPointer<QObject> guarded(r);
    QObject* stale = r;
    delete r;
    EXPECT_FALSE(postMessage(stale, 1, 0, 0, std::make_unique<Tracked>(&deaths)));
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(postMessage(guarded, 1, 0, 0, std::make_unique<Tracked>(&deaths)));
    EXPECT_EQ(deaths, 2);

    // An object that handles no messages takes none.
    QObject plain;
    EXPECT_FALSE(postMessage(&plain, 1, 0, 0, std::make_unique<Tracked>(&deaths)));
    EXPECT_EQ(deaths, 3);
}

TEST(Messages, PostsFromAnotherThreadWhileTheTargetIsDestroyed) {
    // The worker posts until the target is gone; the target goes on its own thread meanwhile.
    // Every payload is freed exactly once, delivered or not.
    std::atomic<int> deaths{0};
    // The counter is atomic because payloads die on two threads: refused ones on the worker,
    // delivered or dropped ones on the target's thread.
    struct Counted : MessagePayload {
        explicit Counted(std::atomic<int>* d) : deaths(d) {}
        ~Counted() override { ++*deaths; }
        std::atomic<int>* deaths;
    };
    for (int round = 0; round < 20; ++round) {
        auto* r = new Recorder;
        const QPointer<QObject> guarded(r);
        std::atomic<bool> started{false};
        std::atomic<int> posts{0};
        // The loop ends only at a refused post, whose payload is freed too and so is counted after
        // the loop: five accepted and one refused make six posts and six deaths.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            started = true;
            while (postMessage(guarded, 7, 0, 0, std::make_unique<Counted>(&deaths)))
                ++posts;
            ++posts; // the refused one
        }));
        // The counter runs on through all rounds, so each round compares only its own increase.
        const int before = deaths;
        worker->start();
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
        delete r;
        // The worker uses this round's locals by reference, and both counts are final only once it
        // has ended.
        ASSERT_TRUE(worker->wait(5000));
        EXPECT_EQ(deaths - before, posts.load());
    }
}
