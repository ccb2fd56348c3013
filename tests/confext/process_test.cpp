// The media process object on recording fakes: the start sequence and its teardown, the host's
// commands through the worker to the components and the audio terminal, audio samples and
// reports, recording, and the worker's life.

#include "confext/av_process_worker.h"
#include "confext/mult_media_process.h"
#include "confext/report_infor.h"
#include "process_fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QWidget>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// Reaches what only the object's own code uses: a failing start step, the worker's receiver.
struct ProcessTestAccess {
    // The failing step is read while Initialize runs, so it has to be set before Start. The table
    // in StartFailures uses it for steps 1, 2, 3 and 5, and breaks the start through the fakes in
    // its other rows.
    static void FailStep(CMultMediaProcess& process, int step) { process.m_nFailStep = step; }
    // The lock covers both the check and the post, so code that clears the worker under the same
    // lock cannot do it in between. The payload is taken by value: when there is no worker it is
    // destroyed here, and the caller gets false.
    static bool Post(CMultMediaProcess& process, uint32_t msg, std::unique_ptr<platform::MessagePayload> payload) {
        std::lock_guard lock(process.m_link->lock);
        return process.m_link->worker && platform::postMessage(process.m_link->worker, msg, 0, 0, std::move(payload));
    }
    // Answers an empty string once there is no thread, so a comparison fails plainly instead of
    // reading through null.
    static QString ThreadName(CMultMediaProcess& process) {
        return process.m_hThread ? process.m_hThread->objectName() : QString();
    }
};

namespace proc_test {
namespace {

// Asserts can be raised on the worker as well as on the test's own thread, so the list is touched
// only with this lock held.
std::mutex g_assertLock;
QStringList g_asserts;

// Keeps the text of the failed condition and drops the second argument. That is why tests compare
// with literal source text such as "-1 != iChannID", and why rewording an assert in the object
// breaks them.
void RecordAssert(const char* condition, const char*) {
    std::lock_guard lock(g_assertLock);
    g_asserts << QString::fromLatin1(condition);
}

// Returns a copy made under the lock; the caller can go through it while another thread is still
// adding.
QStringList Asserts() {
    std::lock_guard lock(g_assertLock);
    return g_asserts;
}

void ClearAsserts() {
    std::lock_guard lock(g_assertLock);
    g_asserts.clear();
}

// Released when the worker has handled it (or dropped it): everything posted before it is done.
struct Barrier : platform::MessagePayload {
    // The semaphore is borrowed, not owned: it has to live until the payload is destroyed.
    explicit Barrier(QSemaphore* s) : done(s) {}
    // Releasing in the destructor makes the barrier open however the message ends: handled, thrown
    // away from the queue, or never posted.
    ~Barrier() override { done->release(); }
    QSemaphore* done;
};

// Waits until the worker has gone through all that was posted before this call. False means that
// there is no worker or that 20 seconds went by. It must not be called on the worker itself, which
// would then wait for a message only it can handle.
bool Drain(CMultMediaProcess& process) {
    QSemaphore done;
    // When the post is refused, the payload has already been destroyed inside Post, while the
    // semaphore is still alive.
    if (!ProcessTestAccess::Post(process, 8199, std::make_unique<Barrier>(&done)))
        return false;
    return done.tryAcquire(1, 20000);
}

// Polls the condition and handles this thread's Qt events between the checks. Report windows
// receive their messages on this thread, so a plain sleep would leave them in the queue and the
// condition would not come true. A condition that already holds returns at once, with no event
// handled.
bool WaitUntil(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        // The 10 ms cap brings control back to the time check even when events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The count an object holds now (AddRef then Release answers it).
long RefsOf(IUnknown* object) {
    // The pair leaves the count as it was. Release answers the count after its own decrement,
    // which is the value from before the AddRef.
    object->AddRef();
    return long(object->Release());
}

// The high half is 5 and the low half 1. Since neither is zero, a command that lost or swapped a
// half would show a different number in the log.
constexpr uint64_t kCaptureId = 0x0000000500000001ull;
// This id is never put in the capture fake's channel list, so commands for it end at the render
// component.
constexpr uint64_t kProcessRenderId = 2;
// The logs print ids as signed decimals; this one reads 21474836481, which is 5 * 4294967296 + 1.
const QString kCaptureText = QString::number(qint64(kCaptureId));

// The engine check sits between interface 0 and the rest: it runs as soon as the engine has been
// fetched, and a failure there means that no other interface is asked for.
QStringList StackFetches() {
    QStringList log{"Stack.1(0)", "Engine.1()"};
    // Starts at 1 because the fetch of interface 0 is already in the list.
    for (int i = 1; i < tarnwick::kStackInterfaceCount; ++i)
        log << QStringLiteral("Stack.1(%1)").arg(i);
    return log;
}

// The interfaces are let go in the order in which they were fetched, and the stack that handed
// them out goes last. The "interface 5 missing" row relies on this order: it expects the first
// five entries and then the stack.
const QStringList kStackRelease = {"Engine.0()",   "Codecs.0()",   "VideoDevices.0()", "FilePlayer.0()",
                                   "SampleIO.0()", "Region.0()",   "AudioDevices.0()", "Recorder.0()",
                                   "Snapshot.0()", "Captions.0()", "VideoWall.0()",    "Display.0()",
                                   "Stack.0(0)"};

// The complete log of a start that succeeds: capture component, render component, stack
// interfaces, then two closing calls on the engine and the video devices. A "*" stands for a
// pointer argument, whose value differs from run to run.
QStringList StartLog() {
    return QStringList{"Host.3(\"video.capture\")", "CaptureApp.5(*)", "Capture.10(*)",
                       "Host.3(\"video.render\")",  "RenderApp.5(*)",  "Render.4(*)"} +
           StackFetches() + QStringList{"Engine.4(0)", "VideoDevices.6(*)"};
}

// Each test gets an object that has been created but not started, so it can still change the
// fakes, the libraries and the object's fields before calling Start. The create functions capture
// this fixture, which is why TearDown resets the libraries before the fixture goes away.
class ProcessTest : public ::testing::Test {
public:
    void SetUp() override {
        ClearAsserts();
        // Installed before the object exists, so asserts from its construction and start are
        // recorded too.
        SetConfAssertHook(&RecordAssert);
        OutsideLibraries libraries;
        // The flag is read at each call, not when the function is installed, so a test may set
        // stackFails after SetUp. A failure gives both a null stack and a nonzero result.
        libraries.createVideoStack = [this](VideoStack** created) {
            *created = stackFails ? nullptr : &stack;
            return stackFails ? 1 : 0;
        };
        libraries.createAudioTerminal = [this](IAudioNetAgent* agent, int a, int b, int one) -> AudioTerminal* {
            // The creation is written to the stack's log, under the name "Melvex", because no
            // terminal need exist yet. It is noted before the failure flag is looked at, so failed
            // attempts are counted as well.
            stack.Call("Melvex", 7,
                       {FakeArg::Pointer(agent), FakeArg::Value(a), FakeArg::Value(b), FakeArg::Value(one)});
            return terminalFails ? nullptr : &terminal;
        };
        SetOutsideLibraries(libraries);
        process = new CMultMediaProcess();
        // This is the test's own reference. TearDown gives it back, unless the test has handed the
        // object over and set the pointer to null.
        process->PrimaryUnknown()->AddRef();
        process->m_nStartPause = 0;
        // No tick unless a test asks for one: logs stay exact.
        process->m_nTickInterval = 3600000;
        process->m_nQuitWait = 20000;
    }
    // Calls Uninitialize even if the test already did; a repeated call has nothing left to do. The
    // object goes first, while the libraries and the assert hook it may use are still installed.
    void TearDown() override {
        if (process) {
            process->Uninitialize();
            process->PrimaryUnknown()->Release();
        }
        SetOutsideLibraries({});
        SetConfAssertHook(nullptr);
    }

    int Start() { return process->Initialize(host.Unknown()); }
    // Stack calls come first and terminal calls after them, whatever their order in time. Only the
    // order within each half can be relied on.
    QStringList Logs() { return stack.Log() + terminal.Log(); }
    // Clears the two call logs and the host's events. Recorded asserts and the samples in a sink
    // stay; tests that compare those clear them separately.
    void ClearLogs() {
        stack.ClearLog();
        terminal.ClearLog();
        host.ClearEvents();
    }

    FakeVideoStack stack;
    FakeAudioTerminal terminal;
    // The host and its capture and render components write to the stack's log, so one list shows
    // the order of calls across all of them.
    FakeHost host{&stack};
    // Outlive the object, which may hold them until its teardown.
    FakeSink sink;
    // Two sinks for the threaded test, which swaps them while audio is being delivered.
    FakeSink sinks[2];
    bool stackFails = false;
    bool terminalFails = false;
    // Null after a test has given its reference away; TearDown then leaves the object alone.
    CMultMediaProcess* process = nullptr;
};

// ---- Start and teardown ---------------------------------------------------------------------------------

TEST_F(ProcessTest, StartsComponentsAndStackInOrderAndTearsAllDownOnUninitialize) {
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(stack.Log(), StartLog());
    EXPECT_EQ(ProcessTestAccess::ThreadName(*process), QStringLiteral("AVProcessMgr"));
    // Created after the start log has been compared, since the creation would add a "Melvex" line
    // to it.
    ASSERT_EQ(process->CreateAudioTerminal(3, 4), 0);
    ClearLogs();

    // The logs are compared straight after this call with no Drain, so Uninitialize may return
    // only when the worker has finished the teardown.
    EXPECT_EQ(process->Uninitialize(), 0);
    // The audio stop event is here because a terminal exists; a teardown without one has no such
    // line. The components go down before the stack's interfaces are released.
    EXPECT_EQ(stack.Log(), QStringList({"CaptureApp.6()", "Host.5(\"/conf/mm/capture/audio/stop\")", "Render.6(-2)",
                                        "RenderApp.6()"}) +
                               kStackRelease);
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.2()", "Terminal.0()"}));
    // Everything the object held of the host's is given back.
    EXPECT_EQ(host.Refs(), 1);
    EXPECT_EQ(host.capture.Refs(), 1);
    EXPECT_EQ(host.render.Refs(), 1);
    EXPECT_TRUE(Asserts().isEmpty()) << Asserts().join(", ").toStdString();
}

// One way for the start to fail: what to break, the calls still made before the failure, and the
// calls that undo them.
struct StartFailure {
    const char* name;
    // Runs after the audio terminal has been created and before Start.
    std::function<void(ProcessTest&, FakeHost&, FakeVideoStack&, CMultMediaProcess&)> arrange;
    QStringList start;    // after "Melvex.7(*,3,4,1)"
    QStringList teardown; // the rest of the log
};

// The parameter is a row's index in StartFailures, not the row itself.
class StartFailureTest : public ProcessTest, public ::testing::WithParamInterface<int> {};

// What remains to be undone in the stack's log when the start fails before a component is up: just
// the stop event for the terminal made beforehand.
const QStringList kTerminalStop = {"Host.5(\"/conf/mm/capture/audio/stop\")"};
const QStringList kComponentsUp = {"Host.3(\"video.capture\")", "CaptureApp.5(*)", "Capture.10(*)",
                                   "Host.3(\"video.render\")",  "RenderApp.5(*)",  "Render.4(*)"};
// Capture is closed first, and the render component gets its call 6 before its application part
// does. Tests without a terminal leave out the second entry.
const QStringList kComponentsDown = {"CaptureApp.6()", "Host.5(\"/conf/mm/capture/audio/stop\")", "Render.6(-2)",
                                     "RenderApp.6()"};

// Builds the rows in the order in which the start reaches them, so the expected start log grows
// from nothing to the whole StartLog. Teardown matches what was done: without a render component
// only the capture side is closed, and when interface 5 is missing, interfaces 0 to 4 are released
// but not the one that failed. A new start step needs a row here and its calls in the later rows.
std::vector<StartFailure> StartFailures() {
    // Makes an arrange function for a numbered step. The number is captured by value because the
    // parameter is gone by the time the row is used.
    auto step = [](int n) {
        return
            [n](ProcessTest&, FakeHost&, FakeVideoStack&, CMultMediaProcess& p) { ProcessTestAccess::FailStep(p, n); };
    };
    return {
        {"allocator", step(1), {}, kTerminalStop},
        {"document", step(2), {}, kTerminalStop},
        {"reports", step(3), {}, kTerminalStop},
        {"no IXMainApp2",
         [](ProcessTest&, FakeHost& h, FakeVideoStack&, CMultMediaProcess&) { h.offerMainApp2 = false; },
         {},
         kTerminalStop},
        {"no render component",
         [](ProcessTest&, FakeHost& h, FakeVideoStack&, CMultMediaProcess&) { h.offerRender = false; },
         {"Host.3(\"video.capture\")", "CaptureApp.5(*)", "Capture.10(*)", "Host.3(\"video.render\")"},
         {"CaptureApp.6()", "Host.5(\"/conf/mm/capture/audio/stop\")"}},
        {"no stack", [](ProcessTest& t, FakeHost&, FakeVideoStack&, CMultMediaProcess&) { t.stackFails = true; },
         kComponentsUp, kComponentsDown},
        {"engine check",
         [](ProcessTest&, FakeHost&, FakeVideoStack& s, CMultMediaProcess&) { s.SetResult("Engine.1", 5); },
         kComponentsUp + QStringList{"Stack.1(0)", "Engine.1()"},
         kComponentsDown + QStringList{"Engine.0()", "Stack.0(0)"}},
        {"interface 5 missing",
         [](ProcessTest&, FakeHost&, FakeVideoStack& s, CMultMediaProcess&) { s.FailInterface(5); },
         kComponentsUp + QStringList{"Stack.1(0)", "Engine.1()", "Stack.1(1)", "Stack.1(2)", "Stack.1(3)", "Stack.1(4)",
                                     "Stack.1(5)"},
         kComponentsDown + QStringList{"Engine.0()", "Codecs.0()", "VideoDevices.0()", "FilePlayer.0()", "SampleIO.0()",
                                       "Stack.0(0)"}},
        {"worker", step(5), StartLog(), kComponentsDown + kStackRelease},
    };
}

// The terminal is created first, so even a failure at the first step has something to tear down,
// and its creation heads the expected log.
TEST_P(StartFailureTest, FailureAtEachStepReturnsOneAfterTheFullTeardown) {
    // The row has to be a copy: the vector is a temporary that dies at the end of this statement,
    // and a reference into it would dangle.
    const StartFailure row = StartFailures()[size_t(GetParam())];
    SCOPED_TRACE(row.name);
    ASSERT_EQ(process->CreateAudioTerminal(3, 4), 0);
    row.arrange(*this, host, stack, *process);
    EXPECT_EQ(Start(), 1);
    // One comparison covers creation, start and teardown together, so an extra call between the
    // phases fails too.
    EXPECT_EQ(stack.Log(), QStringList{"Melvex.7(*,3,4,1)"} + row.start + row.teardown);
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.2()", "Terminal.0()"}));
    // Uses contains and not equality, so a row may raise further asserts on its way.
    EXPECT_TRUE(Asserts().contains("FALSE"));
    // Nothing runs: commands are refused.
    EXPECT_EQ(process->CloseChannel(1, 0), 0);
    // A failed start has already cleaned up, and Uninitialize after it still answers 0. The counts
    // below would show a second release.
    EXPECT_EQ(process->Uninitialize(), 0);
    EXPECT_EQ(host.Refs(), 1);
    EXPECT_EQ(host.capture.Refs(), 1);
    EXPECT_EQ(host.render.Refs(), 1);
}

// The end of the range is exclusive: nine rows give indexes 0 to 8. It follows the table's size,
// so a new row runs without a change here.
INSTANTIATE_TEST_SUITE_P(Steps, StartFailureTest, ::testing::Range(0, int(StartFailures().size())));

TEST_F(ProcessTest, OutsideLibrariesThatCannotBeLoadedFailTheStartAndTheTerminal) {
    // The create functions stay empty here, which leaves the object with the two file names.
    // Neither file exists, so loading fails.
    OutsideLibraries missing;
    missing.videoStackFile = QStringLiteral("/nonexistent/libtarnwick.so");
    missing.audioTerminalFile = QStringLiteral("/nonexistent/libmelvex.so");
    // Replaces the set installed by SetUp although the object already exists: it looks the
    // libraries up when it needs them, not when it is constructed.
    SetOutsideLibraries(missing);
    EXPECT_EQ(process->CreateAudioTerminal(0, 0), 1);
    EXPECT_EQ(Start(), 1);
    // The two mid calls cut out entry 1, the audio stop event, because no terminal was ever
    // created.
    EXPECT_EQ(stack.Log(), kComponentsUp + kComponentsDown.mid(0, 1) + kComponentsDown.mid(2));
}

TEST_F(ProcessTest, IdleUninitializeReturnsWithoutWaitingForATick) {
    // 100 seconds between ticks against a bound of 5 seconds below: a worker that noticed the end
    // only at its next tick could not pass.
    process->m_nTickInterval = 100000;
    ASSERT_EQ(Start(), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(process->Uninitialize(), 0);
    // A bound, not a benchmark: without the wake the worker would sleep until its next tick.
    EXPECT_LT(timer.elapsed(), 5000);
}

// The last reference is dropped inside a host event that the worker raises, so the whole teardown
// runs on the worker thread. It cannot wait there for that same thread to end, as it does when
// Uninitialize is called from outside.
TEST_F(ProcessTest, ObjectReleasedByItsHostDuringAnEventTearsDownOnItsWorker) {
    ASSERT_EQ(Start(), 0);
    // Setting the fixture's pointer to null keeps TearDown from using an object that is gone by
    // then.
    CMultMediaProcess* held = std::exchange(process, nullptr);
    host.onEvent = [&](const QString&) {
        // The pointer is emptied before Release runs, so an event raised during the teardown finds
        // null and does not release a second time.
        if (held)
            std::exchange(held, nullptr)->PrimaryUnknown()->Release();
    };
    ClearLogs();
    ASSERT_EQ(held->PostWorker(WM_AV_VIDEO_TITLE, 0, 1), 1);
    // The object dies on another thread, so the test has to poll. Both conditions are needed: the
    // stack destroyed and the last reference to the host given back.
    ASSERT_TRUE(WaitUntil([&] { return stack.Destroyed() && host.Refs() == 1; }));
    // The title event comes first because the teardown starts inside it. There is no audio stop
    // event, as this test creates no terminal.
    const QStringList expected =
        QStringList{"Host.5(\"/conf/mm/ctrlvideotitle/output\")", "CaptureApp.6()", "Render.6(-2)", "RenderApp.6()"} +
        kStackRelease;
    EXPECT_EQ(stack.Log(), expected);
}

TEST_F(ProcessTest, CommandsAfterTheWorkerEndedAreRefused) {
    ASSERT_EQ(Start(), 0);
    // A nonzero answer means the command was queued; the same call after Uninitialize answers 0.
    EXPECT_NE(process->CloseChannel(1, 0), 0);
    ASSERT_EQ(process->Uninitialize(), 0);
    ClearLogs();
    EXPECT_EQ(process->CloseChannel(1, 0), 0);
    EXPECT_EQ(process->PostWorker(WM_AV_RENDER_FORMAT, 1), 0);
    EXPECT_EQ(process->SetChannelQuad(1, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(process->SetAudioVolume(5), 0);
    // Refused commands leave no trace: they are dropped, not kept for later.
    EXPECT_TRUE(stack.Log().isEmpty());
}

// ---- One row per command ----------------------------------------------------------------------------------

struct SlotRow {
    const char* name;
    // Makes the call on the test's thread. Most rows only queue a message, so the effect shows in
    // the log after a Drain.
    std::function<int(CMultMediaProcess&)> call;
    int result; // -1: any nonzero (posted)
    // Compared with Logs(), so stack entries come before terminal entries.
    QStringList log;
    // The exact list of asserts; an empty one means that none may be raised.
    QStringList asserts;
};

// Puts the capture id in place of %1: C("Capture.13(%1,77)") gives "Capture.13(21474836481,77)".
QString C(const char* format) {
    return QString::fromLatin1(format).arg(kCaptureText);
}

TEST_F(ProcessTest, EachCommandReachesItsComponentOrTerminalSlot) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
    // The capture fake knows this one id. Channel commands ask it first through Capture.3, and an
    // id it does not know goes on to the render component.
    host.capture.channels = {kCaptureId};
    // The host passes an id as two 32-bit halves, low half first: here 1 and 5.
    const uint32_t cl = uint32_t(kCaptureId), ch = uint32_t(kCaptureId >> 32);
    // One byte followed by eight little-endian 32-bit numbers with no padding, 1 + 8 * 4 = 33
    // bytes. The numbers therefore start at odd addresses and have to be copied out, not read
    // through an int pointer. The check after the loop expects nine separate values.
    const uint8_t packed[33] = {1,  10, 0, 0, 0,  20, 0, 0, 0,  30, 0, 0, 0,    40, 0, 0, 0,
                                50, 0,  0, 0, 60, 0,  0, 0, 70, 0,  0, 0, 0x80, 0,  0, 0};
    // The first number is a switch: any nonzero value sends the other two on, and zero sends
    // nothing. The 7 itself is not passed along; the call receives 0, 5, 6.
    const int32_t pairOn[3] = {7, 5, 6};
    const int32_t pairOff[3] = {0, 5, 6};
    // Some rows pin down details that are easy to lose. Command 35 swaps its first two values, so
    // 1,2,3,4 arrives as 2,1,3,4. Commands 36 and 37 turn any nonzero byte into 1. Command 25
    // changes to Terminal.18 only when both leading values are -1. Volume 100 and id -1 raise an
    // assert and are still carried out. In command 14 the 99 reaches no component, just the 77.
    const std::vector<SlotRow> rows = {
        {"14 capture",
         [&](auto& p) { return p.SetChannelValue(cl, ch, 99, 77); },
         -1,
         {C("Capture.3(%1)"), C("Capture.13(%1,77)")},
         {}},
        {"14 render",
         [&](auto& p) { return p.SetChannelValue(2, 0, 99, 77); },
         -1,
         {"Capture.3(2)", "Render.5(2,77)"},
         {}},
        {"15 capture",
         [&](auto& p) { return p.CloseChannel(cl, ch); },
         -1,
         {C("Capture.3(%1)"), C("Capture.14(%1)")},
         {}},
        {"15 render", [&](auto& p) { return p.CloseChannel(2, 0); }, -1, {"Capture.3(2)", "Render.6(2)"}, {}},
        {"15 id -1",
         [&](auto& p) { return p.CloseChannel(uint32_t(-1), uint32_t(-1)); },
         -1,
         {"Capture.3(-1)", "Render.6(-1)"},
         {"-1 != iChannID"}},
        {"18 capture",
         [&](auto& p) { return p.ChannelRequest(cl, ch); },
         -1,
         {C("Capture.3(%1)"), C("Capture.17(%1)")},
         {}},
        {"18 render", [&](auto& p) { return p.ChannelRequest(2, 0); }, -1, {"Capture.3(2)", "Render.9(2)"}, {}},
        {"21", [&](auto& p) { return p.AudioTerminalCommand3(); }, -1, {"Terminal.3()"}, {}},
        {"22", [&](auto& p) { return p.AudioTerminalCommand4(); }, -1, {"Terminal.4()"}, {}},
        {"23", [&](auto& p) { return p.AudioTerminalCommand5(5, 6); }, -1, {"Terminal.5(5,6)"}, {}},
        {"24", [&](auto& p) { return p.AudioTerminalCommand6(7, 8); }, -1, {"Terminal.6(7,8)"}, {}},
        {"25", [&](auto& p) { return p.AudioTerminalCommand16(1, 2, 3); }, -1, {"Terminal.16(1,2,3)"}, {}},
        {"25 both -1", [&](auto& p) { return p.AudioTerminalCommand16(-1, -1, 9); }, -1, {"Terminal.18(9)"}, {}},
        {"25 one -1", [&](auto& p) { return p.AudioTerminalCommand16(-1, 0, 9); }, -1, {"Terminal.16(-1,0,9)"}, {}},
        {"26", [&](auto& p) { return p.SetAudioVolume(42); }, -1, {"Terminal.20(42)"}, {}},
        {"26 volume 100",
         [&](auto& p) { return p.SetAudioVolume(100); },
         -1,
         {"Terminal.20(100)"},
         {"iVolume >= 0 && iVolume < 100"}},
        {"27", [&](auto& p) { return p.AudioTerminalCommand19(11); }, -1, {"Terminal.19(11)"}, {}},
        {"28", [&](auto& p) { return p.AudioTerminalCommand21(12); }, -1, {"Terminal.21(12)"}, {}},
        {"32", [&](auto& p) { return p.BroadcastCommand(); }, -1, {"Render.10()", "Capture.9()"}, {}},
        {"33", [&](auto& p) { return p.SetCaptionBlock(packed); }, 0, {"Capture.6(*)"}, {}},
        {"33 null", [&](auto& p) { return p.SetCaptionBlock(nullptr); }, 1, {}, {"false"}},
        {"34", [&](auto& p) { return p.SetCapturePair(pairOn); }, 0, {"Capture.12(0,5,6)"}, {}},
        {"34 off", [&](auto& p) { return p.SetCapturePair(pairOff); }, 0, {}, {}},
        {"34 null", [&](auto& p) { return p.SetCapturePair(nullptr); }, 1, {}, {"false"}},
        {"35 capture",
         [&](auto& p) { return p.SetChannelQuad(cl, ch, 1, 2, 3, 4); },
         -1,
         {C("Capture.3(%1)"), C("Capture.19(%1,2,1,3,4)")},
         {}},
        {"35 render",
         [&](auto& p) { return p.SetChannelQuad(2, 0, 1, 2, 3, 4); },
         -1,
         {"Capture.3(2)", "Render.13(2,2,1,3,4)"},
         {}},
        {"36 capture",
         [&](auto& p) { return p.SetChannelFlagA(cl, ch, 0x80); },
         -1,
         {C("Capture.3(%1)"), C("Capture.20(%1,1)")},
         {}},
        {"36 render", [&](auto& p) { return p.SetChannelFlagA(2, 0, 0); }, -1, {"Capture.3(2)", "Render.14(2,0)"}, {}},
        {"37 capture",
         [&](auto& p) { return p.SetChannelFlagB(cl, ch, 7); },
         -1,
         {C("Capture.3(%1)"), C("Capture.23(%1,1)")},
         {}},
        {"37 render",
         [&](auto& p) { return p.SetChannelFlagB(2, 0, 0xff); },
         -1,
         {"Capture.3(2)", "Render.17(2,1)"},
         {}},
        {"37 default", [&](auto& p) { return p.SetChannelFlagB(0, 0, 5); }, -1, {}, {}},
        {"8162",
         [&](auto& p) { return p.PostWorker(WM_AV_RENDER_FORMAT, kProcessRenderId); },
         -1,
         {"Render.18(2)"},
         {}},
        {"6, 7, 16, 29",
         [&](auto& p) { return p.Reserved6(1) + p.Reserved7(1) + p.Reserved16(1, 2, 3) + p.Reserved29(1, 2, 3, 4); },
         0,
         {},
         {}},
        {"17", [&](auto& p) { return p.Reserved17(1, 2, 3); }, 1, {}, {}},
        {"11", [&](auto& p) { return p.Reserved11(1); }, 0, {}, {"FALSE"}},
    };
    for (const SlotRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Logs and asserts are emptied for each row, so a row sees its own calls only.
        ClearLogs();
        ClearAsserts();
        const int result = row.call(*process);
        if (row.result == -1)
            EXPECT_NE(result, 0);
        else
            EXPECT_EQ(result, row.result);
        // Must come before the comparisons: it waits for the queued work, including asserts raised
        // on the worker.
        ASSERT_TRUE(Drain(*process));
        EXPECT_EQ(Logs(), row.log);
        EXPECT_EQ(Asserts(), row.asserts);
    }
    // Shows the packed bytes of row 33 widened to nine 32-bit values, with the leading byte first.
    EXPECT_EQ(host.capture.lastRegion, std::vector<int32_t>({1, 10, 20, 30, 40, 50, 60, 70, 0x80}));
    // Set by the "37 default" row: id 0 names no channel, so the flag is kept in the object, as 1
    // for the 5 passed in, and no component is called.
    EXPECT_EQ(process->m_bDefaultFlag.load(), 1);
}

TEST_F(ProcessTest, ChannelValueAndCloseTrackTheOpenCaptureChannel) {
    ASSERT_EQ(Start(), 0);
    host.capture.channels = {kCaptureId};
    // Id 2 is not a capture channel, so setting its value must not mark the capture channel as
    // open.
    process->SetChannelValue(2, 0, 0, 1);
    ASSERT_TRUE(Drain(*process));
    EXPECT_FALSE(process->m_bCaptureChannelOpen);
    process->SetChannelValue(uint32_t(kCaptureId), uint32_t(kCaptureId >> 32), 0, 1);
    // The worker changes the flag, so reading it before the queue is empty would show the old
    // state.
    ASSERT_TRUE(Drain(*process));
    EXPECT_TRUE(process->m_bCaptureChannelOpen);
    process->CloseChannel(uint32_t(kCaptureId), uint32_t(kCaptureId >> 32));
    ASSERT_TRUE(Drain(*process));
    EXPECT_FALSE(process->m_bCaptureChannelOpen);
}

TEST_F(ProcessTest, CaptureChannelRecordIsBuiltAndAWidthAbove640Refused) {
    ASSERT_EQ(Start(), 0);
    HostVideoDesc desc;
    // The record holds just the pointer, so this string has to outlive the calls that use it.
    platform::com::Bstr name(QStringLiteral("Cam A"));
    // The mask says which fields count; a field whose bit is missing is ignored whatever it holds.
    desc.mask = vd::kSize | vd::kDeviceName | vd::kMediaId;
    desc.deviceName = name.get();
    desc.width = 640;
    desc.height = 480;
    desc.mediaId = kCaptureId;
    ClearLogs();
    EXPECT_EQ(process->AddCaptureChannel(&desc), 0);
    ASSERT_TRUE(Drain(*process));
    EXPECT_EQ(stack.Log(), QStringList{"Capture.4(*)"});
    {
        // Takes the component's own lock, since its record was written on the worker thread.
        std::lock_guard lock(host.capture.m_lock);
        EXPECT_EQ(host.capture.lastDesc.width, 640);
        EXPECT_EQ(host.capture.lastDesc.height, 480);
        EXPECT_EQ(host.capture.lastDesc.deviceName.toQString(), QStringLiteral("Cam A"));
        EXPECT_EQ(host.capture.lastDesc.mediaId, kCaptureId);
        // The test never sets this field in its record: the object fills it in when it builds the
        // one for the component.
        EXPECT_EQ(host.capture.lastDesc.codecIndex, 2);
    }

    // Half a record would open an empty device name on a channel without its id.
    ClearLogs();
    // One above the limit; the 640 used before is the largest width accepted.
    desc.width = 641;
    EXPECT_EQ(process->AddCaptureChannel(&desc), 1);
    // Shows that the refusal queued nothing. An empty log before this wait would prove little.
    ASSERT_TRUE(Drain(*process));
    EXPECT_TRUE(stack.Log().isEmpty());

    // The width counts only where the record says it is meant.
    desc.mask = vd::kMediaId;
    // The width is still 641 here but its bit is gone from the mask, so the record is accepted.
    EXPECT_EQ(process->AddCaptureChannel(&desc), 0);
    ASSERT_TRUE(Drain(*process));
    EXPECT_EQ(stack.Log(), QStringList{"Capture.4(*)"});

    ClearAsserts();
    EXPECT_EQ(process->AddCaptureChannel(nullptr), 1);
    EXPECT_EQ(Asserts(), QStringList{"false"});
}

TEST_F(ProcessTest, DirectCallsReachTheirTargetsOnTheCallersThread) {
    ASSERT_EQ(Start(), 0);
    ClearLogs();
    // The halves 2 and 1 join to 1 * 4294967296 + 2 = 4294967298, and 0x1401e001 is logged in
    // decimal as 335667201.
    EXPECT_EQ(process->PushRenderSample(2, 1, sink.Unknown(), 5, 0x1401e001, 0, 0), 0);
    HostVideoDesc query;
    EXPECT_EQ(process->QueryCaptureChannel(&query), 0);
    EXPECT_EQ(process->SetEventSink(&sink), 0);
    // Compared without a Drain: these three calls are finished when they return and do not pass
    // through the worker's queue.
    EXPECT_EQ(stack.Log(), QStringList({"Render.12(4294967298,*,5,335667201)", "Capture.5(*)", "Capture.18(*)"}));
    // One count is the fake's own and the other belongs to the object, which holds the sink until
    // it is replaced.
    EXPECT_EQ(sink.Refs(), 2);
    ClearAsserts();
    // A null sink raises an assert but is still carried out: the old sink is released and the
    // answer is 0.
    EXPECT_EQ(process->SetEventSink(nullptr), 0);
    EXPECT_EQ(sink.Refs(), 1);
    EXPECT_EQ(Asserts(), QStringList{"NULL != pEvent"});
}

// ---- Identity -----------------------------------------------------------------------------------------------

TEST_F(ProcessTest, AnswersItsInterfacesWithOneIdentity) {
    // COM identity: asking any interface of an object for IUnknown must give the same pointer each
    // time, because callers compare these pointers to tell whether two interfaces belong to one
    // object.
    IUnknown* identity = process->PrimaryUnknown();
    for (const IID& iid : {IID_IZ4MediaInterface, IID_IZ4MediaInterface2, IID_IDSVideoEnumer, IID_IAudioEnumer,
                           IID_IXApplication, IID_IUnknown}) {
        void* object = nullptr;
        ASSERT_EQ(identity->QueryInterface(iid, &object), 0);
        auto* part = static_cast<IUnknown*>(object);
        void* back = nullptr;
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, &back), 0);
        EXPECT_EQ(back, identity);
        // Each successful query added a reference. Both are given back in every pass, or the
        // object would outlive the test.
        static_cast<IUnknown*>(back)->Release();
        part->Release();
    }
    // Starts from a pointer that is not null, so the check below proves that a failed query writes
    // null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(identity->QueryInterface(IID_IXSampleRender, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    IUnknown* got = nullptr;
    EXPECT_EQ(process->GetUnknown(&got), 0);
    EXPECT_EQ(got, identity);
    // GetUnknown hands out a counted reference, which the caller has to release.
    got->Release();
    EXPECT_EQ(process->GetUnknown2(&got), 0);
    EXPECT_EQ(got, identity);
    got->Release();
}

// ---- Audio ----------------------------------------------------------------------------------------------------

TEST_F(ProcessTest, AudioTerminalIsCreatedOnceAndAnswersTheDeviceLists) {
    // A failed creation is not remembered: the next call tries again. Once it has worked, a
    // further call answers 0 without creating anything, so three calls leave two "Melvex" lines.
    // None of this needs the object to be started.
    terminalFails = true;
    EXPECT_EQ(process->CreateAudioTerminal(1, 2), 1);
    terminalFails = false;
    EXPECT_EQ(process->CreateAudioTerminal(1, 2), 0);
    EXPECT_EQ(process->CreateAudioTerminal(1, 2), 0);
    EXPECT_EQ(stack.LogOf({"Melvex."}), QStringList({"Melvex.7(*,1,2,1)", "Melvex.7(*,1,2,1)"}));

    // The fake returns this address as a bare number, so the text has to stay alive until GetName
    // has read it.
    static const char16_t kName[] = u"Speaker";
    terminal.SetResult("Terminal.30", 3);
    terminal.SetResult("Terminal.31", 2);
    terminal.SetResult("Terminal.32", 17);
    terminal.SetResult("Terminal.33", reinterpret_cast<intptr_t>(kName));
    int count = 0, index = 0, id = 0;
    BSTR name = nullptr;
    EXPECT_EQ(process->GetCount(uint8_t(1), &count), 0);
    EXPECT_EQ(process->FindDevice(u"Mic", 1, &index), 0);
    EXPECT_EQ(process->GetDeviceId(2, 0, &id), 0);
    EXPECT_EQ(process->GetName(1, uint8_t(0), &name), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(id, 17);
    EXPECT_EQ(platform::com::BstrToQString(name), QStringLiteral("Speaker"));
    // GetName gives the caller a string of its own, which the caller frees.
    platform::com::SysFreeString(name);
    EXPECT_EQ(terminal.Log(),
              QStringList({"Terminal.30(1)", "Terminal.31(\"Mic\",1)", "Terminal.32(2,0)", "Terminal.33(1,0)"}));

    terminal.ClearLog();
    // With a first argument of 0 nothing is sent, though the answer is 0 as well. Only the second
    // call shows up in the log.
    EXPECT_EQ(process->SendToAudioTerminal(0, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(process->SendToAudioTerminal(1, 2, 3, 4, 5, 6, 7), 0);
    terminal.SetResult("Terminal.15", 1);
    terminal.SetResult("Terminal.14", 2);
    terminal.SetResult("Terminal.13", 3);
    // Writes 6 through the second output pointer. The status then holds 4 in value14, so that
    // field is worked out from the terminal's answer and is not a plain copy.
    terminal.SetHandler("Terminal.9", [](const FakeCall& call) {
        *call.Out<int>(1) = 6;
        return intptr_t(0);
    });
    AudioStatus status;
    EXPECT_EQ(process->GetAudioStatus(&status), 0);
    EXPECT_EQ(status.value08, 1);
    EXPECT_EQ(status.value0c, 2);
    EXPECT_EQ(status.value10, 3);
    EXPECT_EQ(status.value14, 4);
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.7(1,2,3,4,5,6,7)", "Terminal.15()", "Terminal.14()",
                                           "Terminal.13()", "Terminal.9(*,*)"}));
}

TEST_F(ProcessTest, AudioSettingsOpenTheNamedDevicesAndRaiseStartOrStop) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
    // Stands in for the name lookup: "Mic" is found at index 1, "Spk" at index 0, and any other
    // name gives -1.
    terminal.SetHandler("Terminal.31", [](const FakeCall& call) {
        return intptr_t(call.args[0].text == QLatin1String("Mic") ? 1 : (call.args[0].text == "Spk" ? 0 : -1));
    });
    terminal.SetResult("Terminal.30", 2);
    // Makes ids that can be told from indexes: 101 for the microphone and 100 for the speaker, as
    // they appear in the Terminal.1 call.
    terminal.SetHandler("Terminal.32", [](const FakeCall& call) { return 100 + call.args[0].value; });
    // A nonzero answer means that the devices were opened, which raises the start event; 0 raises
    // the stop event further down.
    terminal.SetResult("Terminal.1", 1);
    platform::com::Bstr mic(QStringLiteral("Mic")), speaker(QStringLiteral("Spk")), none(QStringLiteral("Gone"));
    AudioDesc desc;
    desc.mask = 0x4 | 0x8 | 0x1 | 0x40 | 0x80 | 0x400 | 0x800;
    desc.captureDeviceName = mic.get();
    desc.playbackDeviceName = speaker.get();
    desc.value08 = 5;
    desc.value1c = 9;
    desc.value20 = 8000;
    desc.value24 = 1;
    desc.value28 = 3;
    ClearLogs();
    EXPECT_EQ(process->SetAudioDesc(&desc), 0);
    ASSERT_TRUE(Drain(*process));
    // Both names are looked up and both device counts read before any id is fetched. The values of
    // the record are applied after the attempt to open.
    const QStringList lookUp = {"Terminal.31(\"Mic\",1)", "Terminal.31(\"Spk\",0)", "Terminal.30(1)", "Terminal.30(0)"};
    EXPECT_EQ(terminal.Log(),
              lookUp + QStringList({"Terminal.32(1,1)", "Terminal.32(0,0)", "Terminal.27()",
                                    "Terminal.1(3,101,100,1,8000,1)", "Terminal.12(5)", "Terminal.8(9,38912)"}));
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].path, QStringLiteral("/conf/mm/capture/audio/start"));
    EXPECT_EQ(host.Events()[0].extra, process->PrimaryUnknown());

    // Opening fails: stop, and the values are applied anyway. A name not found has no device id.
    terminal.SetResult("Terminal.1", 0);
    desc.captureDeviceName = none.get();
    // With this bit cleared, the expected log no longer has Terminal.27 ahead of the opening call.
    desc.mask &= ~0x800u;
    ClearLogs();
    process->SetAudioDesc(&desc);
    ASSERT_TRUE(Drain(*process));
    // "Gone" has index -1, so no id is fetched for it and -1 is passed in its place.
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.31(\"Gone\",1)", "Terminal.31(\"Spk\",0)", "Terminal.30(1)",
                                           "Terminal.30(0)", "Terminal.32(0,0)", "Terminal.1(3,-1,100,1,8000,1)",
                                           "Terminal.12(5)", "Terminal.8(9,38912)"}));
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].path, QStringLiteral("/conf/mm/capture/audio/stop"));

    // Without a device bit only the values go to the terminal.
    desc.mask = 0x1 | 0x2 | 0x10 | 0x40;
    desc.value0c = 6;
    desc.value10 = 7;
    ClearLogs();
    process->SetAudioDesc(&desc);
    ASSERT_TRUE(Drain(*process));
    EXPECT_EQ(terminal.Log(),
              QStringList({"Terminal.12(5)", "Terminal.11(6)", "Terminal.10(7)", "Terminal.8(9,38912)"}));
    EXPECT_TRUE(host.Events().empty());
}

TEST_F(ProcessTest, AudioBlocksReachTheSinkAsSamplesAndLongOnesAreRefused) {
    ASSERT_EQ(Start(), 0);
    process->SetEventSink(&sink);
    AudioDesc desc;
    // Only value1c is marked. It becomes the format code of the samples below, and with no Drain
    // before the first block it has to be stored by the time SetAudioDesc returns.
    desc.mask = 0x40;
    desc.value1c = 0x55;
    process->SetAudioDesc(&desc);
    const uint32_t id[2] = {3, 4};
    const char data[] = "abcd";
    // The id comes as two halves, low first. The time 20 becomes a start of 200000, a factor of
    // 10000, while the 7 is passed on unchanged as the end.
    EXPECT_EQ(process->OnAudioData(data, 4, 20, 7, id, 0), 1);
    // A fourth argument of -1 sets the sample's value to 1 and still arrives as the end.
    EXPECT_EQ(process->OnAudioData(data, 2, 40, -1, id, 0), 1);
    ASSERT_EQ(sink.samples.size(), 2u);
    const FakeSink::Got& first = sink.samples[0];
    EXPECT_EQ(first.low, 3u);
    EXPECT_EQ(first.high, 4u);
    EXPECT_EQ(first.value, 0);
    EXPECT_EQ(first.formatCode, 0x55);
    EXPECT_EQ(first.one, 0);
    EXPECT_EQ(first.data, QByteArray("abcd"));
    EXPECT_EQ(first.start, 200000);
    EXPECT_EQ(first.end, 7);
    EXPECT_EQ(sink.samples[1].value, 1);
    EXPECT_EQ(sink.samples[1].end, -1);

    // One byte past the allocator's buffer: nothing is copied and nothing delivered.
    std::vector<char> big(490001, 'x');
    EXPECT_EQ(process->OnAudioData(big.data(), int(big.size()), 0, 0, id, 0), 1);
    EXPECT_EQ(sink.count.load(), 2);
    EXPECT_EQ(process->OnAudioData(big.data(), 490000, 0, 0, id, 0), 1);
    EXPECT_EQ(sink.count.load(), 3);

    // Samples go back to the allocator: more blocks than it has buffers all arrive.
    sink.keep = false;
    for (int i = 0; i < 40; ++i)
        process->OnAudioData(data, 4, i, 0, id, 0);
    // Three samples from before plus the 40 of the loop.
    EXPECT_EQ(sink.count.load(), 43);
}

TEST_F(ProcessTest, FileAudioPreparesTheTerminalOnceAndRecordedAudioGoesToTheRecorder) {
    ASSERT_EQ(Start(), 0);
    const char data[16] = {};
    // With no terminal yet, the data is dropped and does not count as the first block: Terminal.23
    // is still expected once the terminal exists.
    process->OnFileAudio(data, 16);
    ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
    process->OnFileAudio(data, 16);
    process->OnFileAudio(data, 8);
    // Terminal.23 comes once, before the first block that can be played; later blocks go straight
    // to Terminal.26.
    EXPECT_EQ(terminal.Log(), QStringList({"Terminal.23()", "Terminal.26(*,16)", "Terminal.26(*,8)"}));
    EXPECT_TRUE(process->m_bFileAudioStarted);

    ClearLogs();
    EXPECT_EQ(process->OnRecordAudio(reinterpret_cast<intptr_t>(data), 16, 0, 0), 1);
    // A null block raises an assert and never reaches the recorder, yet the answer stays 1.
    EXPECT_EQ(process->OnRecordAudio(0, 16, 0, 0), 1);
    EXPECT_EQ(stack.Log(), QStringList{"Recorder.4(*,16)"});
    EXPECT_EQ(Asserts(), QStringList{"FALSE"});
    EXPECT_EQ(process->OnAudioNotify(1, 2, 3), 1);
    EXPECT_EQ(process->OnAudioState(1, 2), 1);
}

// ---- Reports ------------------------------------------------------------------------------------------------

// A host window: reads each report as a host would and notes what came.
class ReportWindow final : public platform::MessageReceiver<QWidget> {
public:
    struct Got {
        uint32_t msg = 0;
        intptr_t lParam = 0;
        int value = 0;
        int systemVolume = 0;
        std::vector<std::pair<uint64_t, int>> items;
        int64_t position = 0;
    };
    // The cast to QWidget comes first so that the number is the address of the QWidget part, which
    // can differ from that of the whole object when there are several bases.
    intptr_t Handle() { return reinterpret_cast<intptr_t>(static_cast<QWidget*>(this)); }
    // Runs on the thread that handles the window's events, the same one that reads the received
    // list in the tests, so the list needs no lock.
    intptr_t onMessage(platform::Message& m) override {
        Got got;
        got.msg = m.msg;
        got.lParam = m.lParam;
        // The value has to be tried first. A play position is also found in lParam, so taking any
        // nonzero lParam for an object would call through a number such as 0x123456789.
        if (const int64_t* position = m.valueAs<int64_t>()) {
            got.position = *position;
        } else if (m.lParam) {
            void* object = nullptr;
            // The pointer in lParam belongs to the message. The query takes a reference of its
            // own, given back below, and the message releases the one it carries.
            reinterpret_cast<IUnknown*>(m.lParam)->QueryInterface(IID_IXReportPick, &object);
            auto* pick = static_cast<IXReportPick*>(object);
            pick->GetValue(&got.value);
            uint64_t id = 0;
            // Index -1 stands for the system volume; real items start at 0.
            pick->GetItemA(-1, &id, &got.systemVolume);
            int count = 0;
            pick->GetItemCount(&count, 1);
            for (int i = 0; i < count; ++i) {
                int value = 0;
                pick->GetItemA(i, &id, &value);
                got.items.emplace_back(id, value);
            }
            pick->Release();
        }
        received.push_back(got);
        return 0;
    }
    std::vector<Got> received;
};

// Starts the object first, because the two report sets are there only after a successful start,
// and notes their counts before any report is sent.
class ReportTest : public ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        ASSERT_EQ(Start(), 0);
        // Bare pointers with no reference added, so that the counts taken below are the object's
        // own.
        report1 = process->m_pReportSet1.get();
        report2 = process->m_pReportSet2.get();
        ASSERT_TRUE(report1 && report2);
        refs1 = RefsOf(report1);
        refs2 = RefsOf(report2);
    }
    // Every reference a message took is back once the messages are handled.
    void ExpectReferencesBack() {
        // Messages still in the queue hold references; handling them first lets these go before
        // the counts are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(RefsOf(report1), refs1);
        EXPECT_EQ(RefsOf(report2), refs2);
    }
    IUnknown* report1 = nullptr;
    IUnknown* report2 = nullptr;
    long refs1 = 0, refs2 = 0;
};

TEST_F(ReportTest, MicrophoneLevelIsReportedWithAReferenceTheMessageReleases) {
    ReportWindow window;
    process->SetAudioReportWindow(window.Handle());
    // With 1 as the second argument, the first is the level itself and not a pointer.
    EXPECT_EQ(process->OnVolumeReport(33, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() == 1; }));
    EXPECT_EQ(window.received[0].msg, ReportMessage(palvoro::kReportMicVolume));
    EXPECT_EQ(window.received[0].value, 33);
    ExpectReferencesBack();
}

TEST_F(ReportTest, VolumeSettingsAreReportedEvenWithoutAWindowAndReferencesAlwaysComeBack) {
    // With 0 as the second argument, the first is the address of two numbers: system volume, then
    // microphone volume. They are reported the other way round, microphone 50 first and system 40
    // second.
    const int32_t volumes[2] = {40, 50};
    // No window: the posts fail and give their references back at once.
    EXPECT_EQ(process->OnVolumeReport(reinterpret_cast<intptr_t>(volumes), 0), 1);
    ExpectReferencesBack();

    ReportWindow window;
    process->SetAudioReportWindow(window.Handle());
    EXPECT_EQ(process->OnVolumeReport(reinterpret_cast<intptr_t>(volumes), 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() == 2; }));
    EXPECT_EQ(window.received[0].msg, ReportMessage(palvoro::kReportMicVolumeSeting));
    EXPECT_EQ(window.received[0].value, 50);
    EXPECT_EQ(window.received[1].msg, ReportMessage(palvoro::kReportSystemVolumeSeting));
    EXPECT_EQ(window.received[1].systemVolume, 40);
    ExpectReferencesBack();

    // Unchanged (-1) values are neither stored nor reported.
    const int32_t unchanged[2] = {-1, -1};
    EXPECT_EQ(process->OnVolumeReport(reinterpret_cast<intptr_t>(unchanged), 0), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.received.size(), 2u);

    // A window that is gone: the references come back too.
    auto* gone = new ReportWindow;
    // The object keeps the handle of a window that is deleted on the next line, so both kinds of
    // report below are sent to a window that no longer exists.
    process->SetAudioReportWindow(gone->Handle());
    delete gone;
    EXPECT_EQ(process->OnVolumeReport(reinterpret_cast<intptr_t>(volumes), 0), 1);
    EXPECT_EQ(process->OnVolumeReport(7, 1), 1);
    ExpectReferencesBack();
}

TEST_F(ReportTest, LevelListReplacesTheItemsAndIsReported) {
    ReportWindow window;
    process->SetAudioReportWindow(window.Handle());
    // The layout the object reads: a count, four bytes it ignores, then pairs of 64-bit numbers,
    // id and value. The id keeps all 64 bits while the value is cut to its low 32, so 0x100000009
    // is reported as 9.
    struct {
        int32_t count = 2;
        int32_t unread = 0x7777;
        uint64_t entries[4] = {0x100000002ull, 0x100000009ull, 7, 3};
    } list;
    // With -1 as the first argument, the second is the address of the list.
    EXPECT_EQ(process->OnVolumeReport(-1, reinterpret_cast<intptr_t>(&list)), 1);
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() == 1; }));
    EXPECT_EQ(window.received[0].msg, ReportMessage(palvoro::kReportAudioVolume));
    EXPECT_EQ(window.received[0].items, (std::vector<std::pair<uint64_t, int>>{{7, 3}, {0x100000002ull, 9}}));

    // An empty list is still reported, and it removes the earlier items.
    list.count = 0;
    EXPECT_EQ(process->OnVolumeReport(-1, reinterpret_cast<intptr_t>(&list)), 1);
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() == 2; }));
    EXPECT_TRUE(window.received[1].items.empty());
    ExpectReferencesBack();

    // The early exits and the combination that means nothing.
    EXPECT_EQ(process->OnVolumeReport(-1, 0), 0);
    EXPECT_EQ(process->OnVolumeReport(0, 0), 0);
    EXPECT_EQ(process->OnVolumeReport(5, 2), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.received.size(), 2u);
}

TEST_F(ReportTest, PlayPositionTravelsAsAValue) {
    ReportWindow window;
    process->SetAudioReportWindow(window.Handle());
    // Needs more than 32 bits, so a position cut to an int on its way would show.
    process->PostPlayPosition(0x123456789ll);
    process->PostPlayPosition(42);
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() == 2; }));
    EXPECT_EQ(window.received[0].msg, ReportMessage(palvoro::kReportFilePlayPosition));
    EXPECT_EQ(window.received[0].position, 0x123456789ll);
    EXPECT_EQ(window.received[0].lParam, 0x123456789ll);
    // Each message keeps its own value: a later one does not change an earlier one.
    EXPECT_EQ(window.received[1].position, 42);
}

TEST_F(ProcessTest, EachTickRunsTheComponentsThenReportsVideo) {
    // Set before the start, like the other tests that change the tick interval.
    process->m_nTickInterval = 20;
    ASSERT_EQ(Start(), 0);
    ReportWindow window;
    ClearLogs();
    process->SetReportWindow(window.Handle());
    ASSERT_TRUE(WaitUntil([&] { return window.received.size() >= 2; }));
    EXPECT_EQ(window.received[0].msg, ReportMessage(palvoro::kReportVideoInfor));
    // A copy, because the worker keeps ticking and adding to the log while the entries are
    // compared.
    const QStringList log = stack.Log();
    const qsizetype render = log.indexOf("Render.11()");
    // The position is checked with asserts that end the test, since the next entry is read by
    // index.
    ASSERT_GE(render, 0);
    ASSERT_LT(render + 1, log.size());
    EXPECT_EQ(log[render + 1], QStringLiteral("Capture.8()"));
    IUnknown* report1 = process->m_pReportSet1.get();
    // Ends the ticks, so no further report can be queued after this point.
    process->Uninitialize();
    // Messages the window has not handled yet hold their references; they go with the messages.
    QCoreApplication::processEvents();
    // One reference is left: those taken for messages have all been returned.
    EXPECT_EQ(RefsOf(report1), 1);
}

// ---- Events ------------------------------------------------------------------------------------------------------

TEST_F(ProcessTest, DeviceChangesAndVideoTitlesRaiseTheirEvents) {
    ASSERT_EQ(Start(), 0);
    // The flag picks the event, arrived for true and removed for false, and the device name
    // travels as the event's text.
    process->OnVideoDevChange(true, u"Cam A");
    process->OnVideoDevChange(false, u"Cam B");
    EXPECT_EQ(process->PostWorker(WM_AV_VIDEO_TITLE, 1, 77), 1);
    ASSERT_TRUE(Drain(*process));
    const std::vector<FiredEvent> events = host.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].path, QStringLiteral("/conf/mm/device/video/arrived"));
    EXPECT_EQ(events[0].text, QStringLiteral("Cam A"));
    EXPECT_EQ(events[0].extra, nullptr);
    EXPECT_EQ(events[1].path, QStringLiteral("/conf/mm/device/video/removed"));
    EXPECT_EQ(events[1].text, QStringLiteral("Cam B"));
    EXPECT_EQ(events[2].path, QStringLiteral("/conf/mm/ctrlvideotitle/output"));
    // The blank at the end of "ScrollOrTitle " is part of the key. The last posted value, 77,
    // arrives under it.
    EXPECT_EQ(events[2].attributes,
              (std::map<QString, int>{{QStringLiteral("ScrollOrTitle "), 77}, {"output", 1}, {"error", 0}}));
}

// ---- Recording ---------------------------------------------------------------------------------------------

TEST_F(ProcessTest, RecordingStartsAndStopsEveryPartTheSettingsName) {
    ASSERT_EQ(Start(), 0);
    platform::com::Bstr path(QStringLiteral("/tmp/meeting.rec")), screen(QStringLiteral("SCREEN"));
    RecordDesc desc;
    // Each part of the recording needs its bit here as well as its own field.
    desc.mask = 0x10 | 0x1 | 0x100 | 0x1000 | 0x2 | 0x8 | 0x40 | 0x80 | 0x10000;
    desc.path = path.get();
    desc.sourceName = screen.get();
    desc.recordAudio = 1;
    desc.recordArea = 1;
    desc.recordChannels = 1;
    desc.area14 = 1;
    desc.area18 = 2;
    desc.area1c = 3;
    desc.area20 = 4;
    desc.area24 = 5;
    desc.area28 = 6;
    desc.value4c = 7;
    EXPECT_EQ(process->SetRecordDesc(&desc), 0);
    std::vector<int32_t> area;
    // Copies the seven numbers while the call is running, because the recorder is lent the address
    // for the call only.
    stack.SetHandler("Recorder.15", [&](const FakeCall& call) {
        const int32_t* values = call.Out<const int32_t>(0);
        area.assign(values, values + 7);
        return intptr_t(0);
    });
    ClearLogs();
    EXPECT_NE(process->StartRecording(), 0);
    ASSERT_TRUE(Drain(*process));
    // The path is set first and each recorder part is followed by Recorder.1; the capture and
    // render channels come last.
    EXPECT_EQ(stack.Log(),
              QStringList({"Recorder.3(\"/tmp/meeting.rec\")", "Recorder.1()", "Recorder.11(0,0)", "Recorder.15(*,0,0)",
                           "Recorder.1()", "Recorder.13(*,0,0)", "Recorder.1()", "Capture.15()", "Render.7()"}));
    // The fields hold 1 to 7 in order, so the result shows two swaps: the second with the third,
    // and the fifth with the sixth.
    EXPECT_EQ(area, std::vector<int32_t>({1, 3, 2, 4, 6, 5, 7}));

    ClearLogs();
    EXPECT_NE(process->StopRecording(), 0);
    ASSERT_TRUE(Drain(*process));
    // The parts are stopped one by one and Recorder.2 closes the recording, so it has to stay
    // last.
    EXPECT_EQ(stack.Log(), QStringList({"Recorder.12()", "Recorder.16()", "Recorder.14()", "Capture.16()", "Render.8()",
                                        "Recorder.2()"}));
    // Stopping cleared the settings: a second stop does nothing.
    ClearLogs();
    process->StopRecording();
    ASSERT_TRUE(Drain(*process));
    EXPECT_TRUE(stack.Log().isEmpty());
    EXPECT_TRUE(host.Events().empty());
}

TEST_F(ProcessTest, RecordingWithoutAPathRaisesRecordErrerAndStops) {
    ASSERT_EQ(Start(), 0);
    RecordDesc desc;
    // Audio is asked for but no path is marked.
    desc.mask = 0x1;
    desc.recordAudio = 1;
    process->SetRecordDesc(&desc);
    ClearLogs();
    process->StartRecording();
    ASSERT_TRUE(Drain(*process));
    // The spelling "record.errer" is the event's real name, so a host has to listen for exactly
    // that. The stop that follows touches only the audio part, the one the settings name.
    EXPECT_EQ(stack.Log(), QStringList({"Host.5(\"record.errer\")", "Recorder.12()"}));
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_FALSE(host.Events()[0].element);
    EXPECT_EQ(host.Events()[0].extra, nullptr);

    ClearAsserts();
    EXPECT_EQ(process->SetRecordDesc(nullptr), 1);
    EXPECT_EQ(Asserts(), QStringList{"pRecord"});
}

// ---- Device lists -------------------------------------------------------------------------------------------

TEST_F(ProcessTest, VideoDeviceListComesFromTheStack) {
    // Starts from 9 to show that the call leaves the variable alone and still answers 0 when there
    // is no stack.
    uint32_t count = 9;
    EXPECT_EQ(process->GetCount(&count), 0);
    EXPECT_EQ(count, 9u); // no stack yet: untouched
    ASSERT_EQ(Start(), 0);
    stack.SetResult("VideoDevices.1", 2);
    // Knows device 1 only; asking for any other index fails.
    stack.SetHandler("VideoDevices.2", [](const FakeCall& call) {
        if (call.args[0].value != 1)
            return intptr_t(1);
        // Eight bytes are three 16-bit characters and the terminating zero.
        std::memcpy(call.Out<char16_t>(1), u"Cam", 8);
        return intptr_t(0);
    });
    EXPECT_EQ(process->GetCount(&count), 0);
    EXPECT_EQ(count, 2u);
    BSTR name = nullptr;
    // A name that cannot be read still gives 0; the caller sees the failure by the null name.
    EXPECT_EQ(process->GetName(0, &name, 0), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(process->GetName(1, &name, 0), 0);
    EXPECT_EQ(platform::com::BstrToQString(name), QStringLiteral("Cam"));
    platform::com::SysFreeString(name);
}

// ---- Timers and threads ----------------------------------------------------------------------------------------

TEST(ProcessWorkers, EachWorkersTickDrivesItsOwnObject) {
    FakeVideoStack stacks[2];
    // Hands out the stacks in turn, so the object started first gets stack 0, the same one its
    // host writes to.
    std::atomic<int> next{0};
    OutsideLibraries libraries;
    libraries.createVideoStack = [&](VideoStack** created) {
        *created = &stacks[next++ % 2];
        return 0;
    };
    SetOutsideLibraries(libraries);
    FakeHost hosts[2] = {FakeHost(&stacks[0]), FakeHost(&stacks[1])};
    CMultMediaProcess* processes[2] = {new CMultMediaProcess, new CMultMediaProcess};
    for (int i = 0; i < 2; ++i) {
        // This test does without the fixture, so it takes, tears down and releases the references
        // itself.
        processes[i]->PrimaryUnknown()->AddRef();
        processes[i]->m_nStartPause = 0;
        processes[i]->m_nTickInterval = 20;
        ASSERT_EQ(processes[i]->Initialize(hosts[i].Unknown()), 0);
    }
    // Both stacks have to see their capture component tick. If the ticks of both workers went to
    // one object, the wait on the other stack would run out.
    for (FakeVideoStack& s : stacks)
        EXPECT_TRUE(WaitUntil([&] { return s.LogOf({"Capture.8("}).size() >= 2; }));
    for (CMultMediaProcess* p : processes) {
        p->Uninitialize();
        p->PrimaryUnknown()->Release();
    }
    // The create function refers to locals of this test, so it has to be removed before they go.
    SetOutsideLibraries({});
}

// Host threads change the sink, push samples and query while the terminal's thread delivers audio
// and reports, and the worker tears everything down in the middle.
TEST_F(ProcessTest, HostCallsWhileTheOutsideThreadsDeliverAndTheWorkerTearsDown) {
    // A short tick keeps the worker busy between the calls of the other threads.
    process->m_nTickInterval = 5;
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
    host.render.quiet = true;
    // The sinks let each sample go at once, so neither the allocator's buffers nor the final
    // counts depend on what a sink has kept.
    sinks[0].keep = sinks[1].keep = false;
    ReportWindow window;
    process->SetAudioReportWindow(window.Handle());
    std::atomic<int> progress{0};
    // Plays the terminal's thread: audio blocks, volume reports and file audio in turn, going on
    // after the teardown has begun.
    std::thread audio([&] {
        const uint32_t id[2] = {1, 0};
        const char data[320] = {};
        const int32_t volumes[2] = {1, 2};
        for (int i = 0; i < 3000; ++i, ++progress) {
            process->OnAudioData(data, 320, 0, 0, id, 0);
            process->OnVolumeReport(reinterpret_cast<intptr_t>(volumes), 0);
            process->OnFileAudio(data, 320);
        }
    });
    // A second host thread that pushes samples and asks for state while the main thread replaces
    // the sink and ends the object.
    std::thread pusher([&] {
        for (int i = 0; i < 3000; ++i) {
            process->PushRenderSample(1, 0, sinks[0].Unknown(), 0, 0, 0, 0);
            AudioStatus status;
            process->GetAudioStatus(&status);
            uint32_t count = 0;
            process->GetCount(&count);
        }
    });
    bool uninitialized = false;
    // Runs until the audio thread has finished its 3000 rounds, changing the sink in each pass;
    // every change releases the old sink and holds the new one while a delivery may be under way.
    for (int i = 0; progress < 3000; ++i) {
        process->SetEventSink(&sinks[i % 2]);
        process->SetChannelValue(1, 0, 0, i);
        // Tears down once, about halfway, so that both threads call the object before, during and
        // after it.
        if (!uninitialized && progress > 1500) {
            process->Uninitialize();
            uninitialized = true;
        }
        // Lets the window handle its reports, which would otherwise pile up with the references
        // they hold.
        QCoreApplication::processEvents();
    }
    // Both threads use locals of this test by reference and have to end before the counts are
    // read.
    audio.join();
    pusher.join();
    QCoreApplication::processEvents();
    // Drops the object's last hold on a sink; only then can both counts be back at 1.
    process->SetEventSink(nullptr);
    EXPECT_EQ(sinks[0].Refs(), 1);
    EXPECT_EQ(sinks[1].Refs(), 1);
    // Makes sure that audio really got through, since the counts above would also match if every
    // block had been refused.
    EXPECT_GT(sinks[0].count + sinks[1].count, 0);
    EXPECT_EQ(host.Refs(), 1);
}

} // namespace
} // namespace proc_test
