/*
 * Exercises the client's UDP sockets over real loopback ports, along with the port choice, sender
 * checks, host lookup and byte counters around them. In the client tests a datagram goes from a
 * fake server or a direct forward through the session socket to a worker in its own thread, which
 * keeps what it admits for the test to compare. The session side and the worker share a registry,
 * through which each publishes its port, so a worker must have announced itself ready before its
 * port is read. Traffic counters are passed to a socket separately, and a socket built without
 * them adds nothing to the totals. Results arrive asynchronously, so the tests poll with a time
 * limit instead of reading at once.
 */
#include "transport/client_socket.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "platform/messages.h"
#include "session/host_resolver.h"
#include "support/fake_messaging_server.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "transport/messaging_server.h"
#include "transport/thread_control_data.h"

#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::waitUntil;

namespace {

// A worker thread with its own socket, as the file-send thread has: binds from base + 3,
// publishes its port and takes what the registry's session socket relays.
class RelayWorker : public platform::MessageObject {
public:
    explicit RelayWorker(CThreadControlData& registry) : m_registry(registry) {}

    // Runs in the worker's own thread, because Client queues the call after moving the object
    // there. The socket is therefore created in the thread that later reads from it.
    void start(int startPort) {
        m_socket = new CQNSocket(nullptr, this);
        if (m_socket->CreateWorkerSocket(startPort)) {
            // The port goes in before the ready flag: Client waits on the flag alone, and its
            // tests read the port straight afterwards. If the bind fails neither is set, and that
            // wait runs out.
            m_registry.SetFileSendPort(m_socket->GetPort());
            m_registry.SetFileSendReady(1);
        }
        m_socket->SetOwnerThread(this);
    }
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_SOCKET_DATA) {
            Datagram d;
            // One notice may stand for several datagrams, so this reads until nothing more is
            // admitted. The lock covers just the append, not the socket read.
            while (m_socket->ReceiveAdmitted(d, m_registry)) {
                std::lock_guard lock(m_mutex);
                m_received.append(d.data);
            }
        }
        return 0;
    }
    // Returns a copy made under the lock, since the test thread polls this while the worker thread
    // may be appending.
    QList<QByteArray> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    CThreadControlData& m_registry;
    CQNSocket* m_socket = nullptr;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_received;
};

// What the session window does: reads each waiting datagram (its socket counts it) and relays it
// to the file-send thread.
class RelayingSession : public platform::MessageObject {
public:
    explicit RelayingSession(CClientSocket& socket) : m_socket(socket) {}
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg == WM_SOCKET_DATA) {
            Datagram d;
            // Takes one datagram per notice and passes its payload on unchanged. The counter rises
            // after the forward call, so it shows that a datagram was read here, not that a worker
            // received it.
            if (m_socket.ReceiveFrom(d)) {
                m_socket.ForwardToFileSendThread(d.data.constData(), static_cast<int>(d.data.size()));
                ++relayed;
            }
        }
        return 0;
    }
    int relayed = 0;

private:
    CClientSocket& m_socket;
};

// One client: registry, session socket with its session window, file-send worker thread.
struct Client {
    // Declaration order matters: the socket is built from the registry and counters, and the
    // session from the socket. Destruction runs in reverse, so nothing outlives what it refers to.
    CThreadControlData registry;
    TrafficCounters traffic;
    CClientSocket socket{registry, traffic};
    RelayingSession session{socket};
    QThread thread;
    RelayWorker* worker = nullptr;

    // The two arguments are independent start ports: the session socket searches from the first,
    // while the worker's start is derived from the second. The tests pass the same value for both.
    Client(int sessionStart, int base) {
        EXPECT_EQ(socket.CreateSessionSocketAt(sessionStart), 1);
        socket.SetOwnerWindow(&session);
        worker = new RelayWorker(registry);
        worker->moveToThread(&thread);
        // The worker lives in the thread, so it is deleted there as the thread finishes. It has no
        // parent, and this connection is what frees it.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        // The worker belongs to another thread, so this call is queued to that thread's event loop
        // and returns at once.
        QMetaObject::invokeMethod(worker, [this, base] { worker->start(FileSendStartPort(base)); });
        // Blocks until the worker has published its port; without this a test could send to port
        // 0.
        EXPECT_TRUE(waitUntil([this] { return registry.GetFileSendReady() == 1; }));
    }
    // The thread must have ended before the members go: destroying a running QThread aborts the
    // program, and the worker still uses the registry until then.
    ~Client() {
        thread.quit();
        thread.wait();
    }
};

// A start port p such that p .. p+span-1 are all free now.
int freeRun(int span) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives 30000 to 59999. The largest span asked for here is 12, so the highest port probed
        // is 60010, which still fits in 16 bits.
        const int p = 30000 + static_cast<int>(QRandomGenerator::global()->bounded(30000u));
        bool ok = true;
        // Each probe closes at the end of its round, so the ports are free again but not reserved.
        // Another process could still take one before the test binds it.
        for (int i = 0; i < span && ok; ++i) {
            QUdpSocket probe;
            ok = probe.bind(QHostAddress::AnyIPv4, static_cast<quint16>(p + i), QAbstractSocket::DontShareAddress);
        }
        if (ok)
            return p;
    }
    // Zero means that every attempt met a port already in use.
    return 0;
}

} // namespace

// The range holds 23834 ports and splits at 13083 into two equal halves. An even spread puts about
// 2000 of the 4000 draws in each, so the bound of 1000 catches a lopsided choice without failing
// by chance. A base of 24999 leaves a single possible port.
TEST(SessionSocket, StartPortLiesInTheRange) {
    int lowHalf = 0, highHalf = 0;
    for (int i = 0; i < 4000; ++i) {
        const int p = SessionStartPort(1166, nullptr);
        ASSERT_GE(p, 1166);
        ASSERT_LE(p, 24999);
        (p < (1166 + 25000) / 2 ? lowHalf : highHalf)++;
    }
    EXPECT_GT(lowHalf, 1000);
    EXPECT_GT(highHalf, 1000);
    EXPECT_EQ(SessionStartPort(24999, nullptr), 24999);
}

TEST(SessionSocket, BaseWithoutAStartPortIsLoggedAndReplacedByTheDefault) {
    testsupport::TempProgramFolder folder;
    CLogFile log;
    // Covers the first value past the range, one well past it, zero and a negative. The accepted
    // bases 1200 and 24999 at the end show that valid values come back unchanged.
    const int bases[] = {25000, 30000, 0, -5};
    for (int base : bases) {
        EXPECT_EQ(EffectiveClientPortBase(base, &log), 1166) << base;
        const int p = SessionStartPort(base, nullptr);
        EXPECT_GE(p, 1166) << base;
        EXPECT_LT(p, 25000) << base;
    }
    const QByteArray logged = testsupport::TempProgramFolder::readFile(log.GetFilePath(QDateTime::currentDateTime()));
    EXPECT_TRUE(logged.contains("Client port base 25000")) << logged.constData();
    EXPECT_TRUE(logged.contains("Client port base -5"));
    EXPECT_EQ(EffectiveClientPortBase(1200, &log), 1200);
    EXPECT_EQ(EffectiveClientPortBase(24999, &log), 24999);
}

TEST(SessionSocket, BindsTheNextFreePortHoweverManyAreTaken) {
    for (int taken : {1, 6}) {
        // Asks for one port more than will be held, so the port expected next is known to be free.
        // With 6 taken, start to start+5 are held and the socket must land on start+6.
        const int start = freeRun(taken + 1);
        ASSERT_NE(start, 0);
        // The holders must stay alive until the checks are done, since destroying one would
        // release its port.
        std::vector<std::unique_ptr<QUdpSocket>> holders;
        for (int i = 0; i < taken; ++i) {
            holders.push_back(std::make_unique<QUdpSocket>());
            ASSERT_TRUE(holders.back()->bind(QHostAddress::AnyIPv4, static_cast<quint16>(start + i),
                                             QAbstractSocket::DontShareAddress));
        }
        CThreadControlData registry;
        TrafficCounters traffic;
        CClientSocket socket(registry, traffic);
        ASSERT_EQ(socket.CreateSessionSocketAt(start), 1);
        EXPECT_EQ(socket.GetPort(), start + taken);
        // Creating the session socket also publishes its port to the registry, both as session
        // port and as switch port, and raises the switch ready flag.
        EXPECT_EQ(registry.GetSessionPort(), start + taken);
        EXPECT_EQ(registry.GetSwitchPort(), start + taken);
        EXPECT_EQ(registry.GetSwitchReady(), 1);
    }
}

TEST(SessionSocket, TwoClientsOnOneMachineEachReachTheirOwnWorker) {
    testsupport::FakeMessagingServer server;
    // Twelve free ports leave room for two session sockets and two workers, including the steps
    // each takes past a port the other client holds.
    const int base = freeRun(12);
    ASSERT_NE(base, 0);
    // Both start from the same ports, as two clients with the same settings do.
    Client a(base, base);
    Client b(base, base);
    EXPECT_NE(a.socket.GetPort(), b.socket.GetPort());
    EXPECT_NE(a.registry.GetFileSendPort(), b.registry.GetFileSendPort());
    // The worker's start is base + 3. The first client gets exactly that, so the second, starting
    // from the same number, has to move on.
    EXPECT_EQ(a.registry.GetFileSendPort(), base + 3) << "the first client's worker got its start port";

    // The explicit length of 8 keeps the zero second byte; built as a plain C string the array
    // would end after one byte.
    server.sendTo(a.socket.GetPort(), QByteArray("\x1c\x00 for a", 8));
    server.sendTo(b.socket.GetPort(), QByteArray("\x1c\x00 for b", 8));
    ASSERT_TRUE(waitUntil([&] { return a.worker->received().size() == 1 && b.worker->received().size() == 1; }));
    EXPECT_EQ(a.worker->received().first(), QByteArray("\x1c\x00 for a", 8));
    EXPECT_EQ(b.worker->received().first(), QByteArray("\x1c\x00 for b", 8));
}

TEST(SessionSocket, LargeDatagramIsForwardedWhole) {
    testsupport::FakeMessagingServer server;
    const int base = freeRun(8);
    ASSERT_NE(base, 0);
    Client client(base, base);
    QByteArray big(60000, '\0');
    // Byte i is 7 * i modulo 256, so neighbouring bytes differ and a shifted or damaged payload
    // shows up, which a block of zeros would hide.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    server.sendTo(client.socket.GetPort(), big);
    ASSERT_TRUE(waitUntil([&] { return !client.worker->received().isEmpty(); }));
    EXPECT_EQ(client.worker->received().first(), big);
    // One read and one relay of 60000 bytes give 60000 each way. The worker's own read adds
    // nothing, because its socket was built without counters.
    EXPECT_EQ(client.traffic.BytesReceived, 60000u) << "the session socket counts what it reads";
    EXPECT_EQ(client.traffic.BytesSent, 60000u) << "and what it relays";
}

TEST(SessionSocket, WorkerAdmitsOnlyRelaysFromItsSessionSocket) {
    const int base = freeRun(8);
    ASSERT_NE(base, 0);
    Client client(base, base);
    QUdpSocket stranger;
    // Port 0 lets the system pick a port. The stranger thus shares the loopback address with the
    // session socket and differs in port alone.
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram("\x1c\x00 forged", 9, QHostAddress::LocalHost,
                           static_cast<quint16>(client.registry.GetFileSendPort()));
    // Calls the forward directly, without the session window, so the datagram really leaves from
    // the session socket's port.
    client.socket.ForwardToFileSendThread("\x1c\x00 relayed", 10);
    ASSERT_TRUE(waitUntil([&] { return !client.worker->received().isEmpty(); }));
    // The forged datagram was sent first; had it been admitted it would be here too.
    stranger.writeDatagram("\x1c\x00 forged", 9, QHostAddress::LocalHost,
                           static_cast<quint16>(client.registry.GetFileSendPort()));
    // The second round shows that a refused datagram does not stop later relays from getting
    // through. The exact list comparison also rules out both forged ones.
    client.socket.ForwardToFileSendThread("\x1c\x00 again", 8);
    ASSERT_TRUE(waitUntil([&] { return client.worker->received().size() == 2; }));
    EXPECT_EQ(client.worker->received(),
              QList<QByteArray>({QByteArray("\x1c\x00 relayed", 10), QByteArray("\x1c\x00 again", 8)}));
}

TEST(SessionSocket, OriginOfADatagram) {
    CThreadControlData registry;
    // Setting the port in the registry is enough; no socket needs to be open for the
    // classification.
    registry.SetSessionPort(20000);
    struct Case {
        const char* address;
        uint16_t port;
        DatagramOrigin expected;
    } cases[] = {
        {"127.0.0.1", 20000, DatagramOrigin::SessionRelay}, {"::ffff:127.0.0.1", 20000, DatagramOrigin::SessionRelay},
        {"127.0.0.1", 20001, DatagramOrigin::OtherLocal},   {"127.0.0.2", 20000, DatagramOrigin::OtherLocal},
        {"::1", 20000, DatagramOrigin::OtherLocal},         {"10.1.2.3", 20000, DatagramOrigin::RemoteHost},
        {"192.168.0.7", 1199, DatagramOrigin::RemoteHost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyDatagramOrigin(QHostAddress(QString::fromLatin1(c.address)), c.port, registry), c.expected)
            << c.address << ":" << c.port;

    // Port 0 is the hard case here: a plain comparison with a session port that was never set
    // could take it for a match.
    CThreadControlData unbound;
    EXPECT_EQ(ClassifyDatagramOrigin(QHostAddress::LocalHost, 0, unbound), DatagramOrigin::OtherLocal)
        << "no session socket yet: nothing is a relay";
}

TEST(SessionSocket, DatagramsWaitingBeforeTheOwnerIsSetAreAnnounced) {
    CThreadControlData registry;
    TrafficCounters traffic;
    CClientSocket socket(registry, traffic);
    ASSERT_EQ(socket.CreateSessionSocketAt(freeRun(1)), 1);
    QUdpSocket sender;
    sender.writeDatagram("\x02\x00", 2, QHostAddress::LocalHost, socket.GetPort());
    // Makes sure the datagram has already arrived while there is no owner. Otherwise an ordinary
    // arrival notice could satisfy the test.
    ASSERT_TRUE(waitUntil([&] { return socket.HasPendingDatagrams(); }));
    RelayingSession session(socket);
    socket.SetOwnerWindow(&session);
    EXPECT_TRUE(waitUntil([&] { return session.relayed == 1; }));
}

TEST(SessionSocket, SendsToTheServerAndForwardsToUnboundPortsAreLost) {
    testsupport::FakeMessagingServer server;
    const ServerEndpoint endpoint{QHostAddress(QHostAddress::LocalHost), server.port()};
    CThreadControlData registry;
    TrafficCounters traffic;
    CClientSocket socket(registry, traffic);
    ASSERT_EQ(socket.CreateSessionSocketAt(freeRun(1)), 1);
    socket.SetServer(endpoint);

    // The first byte 0x4c is 76, the type the fake server is asked for below. These 6 bytes and
    // the 3 forwarded ones make the 9 expected.
    socket.SendToServer(QByteArray("\x4c\x00\x01\x00\x00\x00", 6));
    socket.ForwardToVideoThread("\x01\x02\x03", 3); // media port still 0
    EXPECT_EQ(traffic.BytesSent, 9u) << "both are counted";

    // This worker does get the counters, so the total staying at 9 instead of 15 comes from the
    // kind of send, not from a missing counter.
    CQNSocket worker(&traffic);
    ASSERT_EQ(worker.CreateWorkerSocket(freeRun(1)), 1);
    worker.SetServer(endpoint);
    worker.SendToServer("\x4c\x00\x02\x00\x00\x00", 6);
    EXPECT_EQ(traffic.BytesSent, 9u) << "a worker's direct send to the server is not counted";

    ASSERT_TRUE(server.waitForType(76, 2));
    const auto got = server.receivedOfType(76);
    // The entries are matched by arrival order, session socket first and worker second, and the
    // source ports show that each sent from its own socket.
    EXPECT_EQ(got[0].fromPort, socket.GetPort());
    EXPECT_EQ(got[1].fromPort, worker.GetPort());
}

TEST(ServerEndpoint, OnlyTheServersAddressAndPortAreTheServer) {
    const ServerEndpoint server{QHostAddress(QStringLiteral("10.1.2.3")), 1189};
    struct Case {
        const char* address;
        uint16_t port;
        bool expected;
    } cases[] = {
        {"10.1.2.3", 1189, true},  {"::ffff:10.1.2.3", 1189, true}, {"10.1.2.3", 1190, false},
        {"10.1.2.4", 1189, false}, {"127.0.0.1", 1189, false},      {"::1", 1189, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.IsSender(QHostAddress(QString::fromLatin1(c.address)), c.port), c.expected)
            << c.address << ":" << c.port;
    // A null address and port 0 equal the unresolved endpoint field by field, so equality alone
    // would wrongly accept this sender.
    EXPECT_FALSE((ServerEndpoint{QHostAddress(), 0}).IsSender(QHostAddress(), 0)) << "unresolved: nobody is the server";
    EXPECT_EQ(LiteralAddress(QStringLiteral("10.1.2.3")), QHostAddress(QStringLiteral("10.1.2.3")));
    EXPECT_TRUE(LiteralAddress(QStringLiteral("localhost")).isNull()) << "a name is never looked up here";
    EXPECT_TRUE(LiteralAddress(QString()).isNull());
}

TEST(HostResolver, SystemResolverAnswersLaterWithAnIPv4Address) {
    auto resolver = MakeSystemHostResolver();
    bool answered = false;
    QHostAddress found;
    // The callback writes to locals by reference, and runs only once the event loop turns, which
    // is why the flag must still be false right after the call.
    resolver->Lookup(QStringLiteral("localhost"), [&](const QHostAddress& a) {
        answered = true;
        found = a;
    });
    EXPECT_FALSE(answered) << "the caller is never held up by the lookup";
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // An IPv4 address is required even on machines where the name also stands for the IPv6
    // loopback.
    EXPECT_EQ(found, QHostAddress(QHostAddress::LocalHost));
}

TEST(TrafficCounters, ExactUnderConcurrentAdds) {
    // The sockets of several threads count into one run's counters, as the session, transfer and
    // call threads do: each sends to itself and reads what arrived.
    TrafficCounters traffic;
    const int start = freeRun(1);
    ASSERT_NE(start, 0);
    constexpr int kThreads = 4, kSends = 2000;
    std::atomic<uint64_t> read{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&traffic, &read, start] {
            CQNSocket socket(&traffic);
            // All four threads start from the same port number, so each must end up on a port of
            // its own. A failed assertion here leaves just this thread's function.
            ASSERT_EQ(socket.Create(start), 1);
            const QByteArray payload(100, 'p');
            uint64_t mine = 0;
            Datagram d;
            for (int i = 0; i < kSends; ++i) {
                socket.SendToCounted(payload.constData(), 1 + i % 100, socket.GetPort(), QStringLiteral("127.0.0.1"));
                // Drains whatever has arrived so far. Datagrams still on their way after the last
                // send are never read, so the received total is compared with what was read, not
                // with what was sent.
                while (socket.ReceiveFrom(d))
                    mine += uint64_t(d.data.size());
            }
            read += mine;
        });
    }
    for (auto& th : threads)
        th.join();
    // Lengths run from 1 to 100, which add up to 5050, and 2000 sends repeat that 20 times: 101000
    // bytes per thread and 404000 for all four.
    uint64_t perThread = 0;
    for (int i = 0; i < kSends; ++i)
        perThread += 1 + i % 100;
    EXPECT_EQ(traffic.BytesSent, kThreads * perThread);
    // Keeps the next check from passing with zero on both sides.
    EXPECT_GT(read.load(), 0u);
    EXPECT_EQ(traffic.BytesReceived, read.load()) << "every datagram read is counted once";
}

namespace {

// An owner that reads one datagram per notice, as the session window does, and counts the
// notices that found nothing to read.
class CountingOwner : public platform::MessageObject {
public:
    explicit CountingOwner(CQNSocket& socket, int maxLength = kMaxDatagramRead)
        : m_socket(socket), m_maxLength(maxLength) {}
    intptr_t onMessage(platform::Message& message) override {
        if (message.msg != WM_SOCKET_DATA)
            return 0;
        ++notices;
        Datagram d;
        if (m_socket.ReceiveFrom(d, m_maxLength))
            received.append(d.data);
        // Asks for another turn when something is still waiting, so a burst is worked off one
        // datagram per notice.
        if (m_socket.HasPendingDatagrams())
            platform::postMessage(this, WM_SOCKET_DATA);
        return 0;
    }
    int notices = 0;
    QList<QByteArray> received;

private:
    CQNSocket& m_socket;
    int m_maxLength;
};

// Runs the loop as the program's own does, sleeping until something happens, until the condition
// holds or the deadline passes. (waitUntil's pauses between rounds hide what one turn leaves behind.)
bool runLoopUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    // The timer also wakes the loop: waiting for events would otherwise sleep without end if
    // nothing else happened.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    // The condition is tested before the deadline, so a result that arrives in the same turn as
    // the timeout still counts as success.
    while (!condition()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

TEST(SessionSocket, EachDatagramCostsTheOwnerOneNotice) {
    CQNSocket socket(nullptr);
    ASSERT_EQ(socket.CreateWorkerSocket(freeRun(1)), 1);
    CountingOwner owner(socket);
    socket.SetOwnerThread(&owner);
    QUdpSocket sender;
    QList<QByteArray> sent;
    for (int i = 0; i < 5; ++i) {
        sent.append(QByteArray("one-") + QByteArray::number(i));
        sender.writeDatagram(sent.last(), QHostAddress::LocalHost, socket.GetPort());
        ASSERT_TRUE(runLoopUntil([&] { return owner.received.size() == i + 1; })) << i;
        // The loop goes on idle, as between two messages: two more turns of it.
        int turns = 0;
        // The second call is queued from inside the first, so it lines up behind a leftover notice
        // posted before then. Waiting for both also keeps the captured local alive until they have
        // run.
        QMetaObject::invokeMethod(
            &owner,
            [&] {
                ++turns;
                QMetaObject::invokeMethod(
                    &owner, [&] { ++turns; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(runLoopUntil([&] { return turns == 2; }));
    }
    // Then several at once, before the loop runs: each read once, in order.
    for (int i = 0; i < 3; ++i) {
        sent.append(QByteArray("burst-") + QByteArray::number(i));
        sender.writeDatagram(sent.last(), QHostAddress::LocalHost, socket.GetPort());
    }
    ASSERT_TRUE(runLoopUntil([&] { return owner.received.size() == sent.size(); }));
    // Five single datagrams and a burst of three make 8 in all, which must match in content, order
    // and number of notices.
    EXPECT_EQ(owner.received, sent);
    // Notices for datagrams that were already taken would be turns of the loop spent on nothing.
    EXPECT_EQ(owner.notices, sent.size());
}

TEST(SessionSocket, ADatagramReadAheadIsCutToTheOwnersLength) {
    CQNSocket socket(nullptr);
    ASSERT_EQ(socket.CreateWorkerSocket(freeRun(1)), 1);
    // With a limit of 4, the ten digits come out as 0123 and the rest is dropped. The next read
    // gives ab, not the remaining digits.
    CountingOwner owner(socket, 4);
    socket.SetOwnerThread(&owner);
    QUdpSocket sender;
    sender.writeDatagram("0123456789", 10, QHostAddress::LocalHost, socket.GetPort());
    sender.writeDatagram("ab", 2, QHostAddress::LocalHost, socket.GetPort());
    ASSERT_TRUE(waitUntil([&] { return owner.received.size() == 2; }));
    EXPECT_EQ(owner.received, (QList<QByteArray>{"0123", "ab"}));
    // Closing forgets what was read ahead.
    sender.writeDatagram("late", 4, QHostAddress::LocalHost, socket.GetPort());
    ASSERT_TRUE(waitUntil([&] { return socket.HasPendingDatagrams(); }));
    socket.Close();
    EXPECT_FALSE(socket.HasPendingDatagrams());
    Datagram d;
    // After closing, a read must fail as well, so the late datagram can be neither reported nor
    // fetched.
    EXPECT_FALSE(socket.ReceiveFrom(d));
}
