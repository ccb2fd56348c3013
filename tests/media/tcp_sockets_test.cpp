// The socket count the remote-assistance rows rest on: each socket on the port once, however busy
// the machine's socket table is.

#include "support/tcp_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A TCP socket on 127.0.0.1, listening when asked; its port in *port.
int loopbackSocket(bool listening, uint16_t* port = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listening) {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        if (port)
            *port = ntohs(address.sin_port);
    }
    return fd;
}

bool connectTo(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

// A listener and the connection it accepted, read again and again while another thread opens and
// closes connections elsewhere: the table the kernel lists changes between every two reads, which
// made a page-by-page reading count one socket twice or miss it.
TEST(TcpSockets, EachSocketOnThePortIsCountedOnceWhileOtherConnectionsComeAndGo) {
    uint16_t port = 0;
    const int listener = loopbackSocket(true, &port);
    ASSERT_GE(listener, 0);
    const int client = loopbackSocket(false);
    ASSERT_TRUE(connectTo(client, port));
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        uint16_t otherPort = 0;
        const int other = loopbackSocket(true, &otherPort);
        while (other >= 0 && !stop) {
            const int c = loopbackSocket(false);
            if (connectTo(c, otherPort)) {
                const int s = ::accept4(other, nullptr, nullptr, SOCK_CLOEXEC);
                // The side that closes first keeps the time-wait entry: the table grows as it goes.
                ::close(c);
                if (s >= 0)
                    ::close(s);
                ++churned;
            } else {
                ::close(c);
            }
        }
        if (other >= 0)
            ::close(other);
    });

    int wrong = 0;
    QStringList lastWrong;
    for (int read = 0; read < 300; ++read) {
        QStringList described;
        const int count = testsupport::openSocketsOnPort(port, &described);
        if (count != 2) {
            ++wrong;
            lastWrong = described;
        }
    }
    stop = true;
    churn.join();
    EXPECT_GT(churned.load(), 0) << "nothing changed the table meanwhile";
    EXPECT_EQ(wrong, 0) << "last wrong count lists: " << lastWrong.join(QStringLiteral(", ")).toStdString();

    const auto sockets = testsupport::tcpSocketsOnPort(port);
    ASSERT_TRUE(sockets.has_value());
    QStringList states;
    for (const testsupport::TcpSocket& socket : *sockets)
        states << socket.stateHex();
    states.sort();
    EXPECT_EQ(states, (QStringList{QStringLiteral("01"), QStringLiteral("0A")}));

    ::close(accepted);
    ::close(client);
    ::close(listener);
}
