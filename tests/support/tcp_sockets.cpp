/*
 * Asks the kernel over a netlink socket for the TCP sockets on a port and turns its binary replies
 * into TcpSocket values. dumpFamily makes one request for one address family, and tcpSocketsOnPort
 * joins the IPv4 and IPv6 answers or gives up on the first error. The two test-facing functions go
 * through listedOrFailure, which also records a test failure. openSocketsOnPort then narrows the
 * list to this process by matching inodes with its open descriptors.
 */
#include "support/tcp_sockets.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

QHostAddress addressOf(int family, const uint32_t (&words)[4]) {
    if (family == AF_INET) {
        quint32 host = 0;
        std::memcpy(&host, &words[0], sizeof host);
        return QHostAddress(ntohl(host));
    }
    Q_IPV6ADDR bytes;
    std::memcpy(bytes.c, words, sizeof bytes.c);
    return QHostAddress(bytes);
}

// One dump of a family's sockets with the local port: the kernel compares the port itself, so the
// few that match fit one reply and no resumption can list one twice. 0, or the error.
int dumpFamily(int family, uint16_t port, std::vector<TcpSocket>& found) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return errno;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 diag;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.diag.sdiag_family = uint8_t(family);
    request.diag.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state, all set, so that listening and time-wait sockets are listed along
    // with established ones.
    request.diag.idiag_states = ~0u;
    request.diag.id.idiag_sport = htons(port);
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    alignas(nlmsghdr) char buffer[32768];
    // A dump may come in several datagrams, each with several messages. Only NLMSG_DONE ends it
    // successfully, so an empty list is told apart from a broken-off one.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A read of 0 bytes sets no errno; ENODATA stands in, because returning 0 would mean
            // success.
            const int error = got < 0 ? errno : ENODATA;
            ::close(fd);
            return error;
        }
        int left = int(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return 0;
            }
            // A message too short for inet_diag_msg is refused before the copy below could read
            // past its end.
            if (message->nlmsg_type == NLMSG_ERROR || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                int error = EBADMSG;
                if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    nlmsgerr answer;
                    std::memcpy(&answer, NLMSG_DATA(message), sizeof answer);
                    // The kernel sends errors negated, so -13 is returned as 13. Anything else
                    // becomes EBADMSG, which keeps this path from returning 0.
                    error = answer.error < 0 ? -answer.error : EBADMSG;
                }
                ::close(fd);
                return error;
            }
            inet_diag_msg diag;
            // Copies the fixed part only; attributes that may follow it are skipped by NLMSG_NEXT.
            std::memcpy(&diag, NLMSG_DATA(message), sizeof diag);
            TcpSocket socket;
            socket.local = addressOf(diag.idiag_family, diag.id.idiag_src);
            socket.localPort = ntohs(diag.id.idiag_sport);
            socket.remote = addressOf(diag.idiag_family, diag.id.idiag_dst);
            socket.remotePort = ntohs(diag.id.idiag_dport);
            socket.state = diag.idiag_state;
            socket.inode = diag.idiag_inode;
            socket.unread = diag.idiag_rqueue;
            if (socket.localPort == port)
                found.push_back(socket);
        }
    }
}

// The sockets, or a failure of the test that names the kernel's answer.
std::optional<std::vector<TcpSocket>> listedOrFailure(uint16_t port) {
    int error = 0;
    auto sockets = tcpSocketsOnPort(port, &error);
    // ADD_FAILURE does not end the test, so callers still have to deal with the empty optional.
    if (!sockets)
        ADD_FAILURE() << "the kernel did not list the sockets on port " << port << ": " << std::strerror(error);
    return sockets;
}

} // namespace

QString TcpSocket::stateHex() const {
    // Two digits, padded with a zero: state 10 gives "0a", then "0A".
    return QStringLiteral("%1").arg(state, 2, 16, QLatin1Char('0')).toUpper();
}

QString TcpSocket::describe() const {
    return QStringLiteral("%1:%2 > %3:%4 state %5")
        .arg(local.toString())
        .arg(localPort)
        .arg(remote.toString())
        .arg(remotePort)
        .arg(stateHex());
}

std::optional<std::vector<TcpSocket>> tcpSocketsOnPort(uint16_t port, int* error) {
    std::vector<TcpSocket> found;
    for (int family : {AF_INET, AF_INET6}) {
        // An error in either family discards what the other gave, so a caller never takes half a
        // list for a whole one. On success *error is left untouched.
        if (const int failed = dumpFamily(family, port, found)) {
            if (error)
                *error = failed;
            return std::nullopt;
        }
    }
    return found;
}

QStringList tcpStatesOnPort(uint16_t port) {
    const auto sockets = listedOrFailure(port);
    if (!sockets)
        return {QStringLiteral("unreadable")};
    QStringList states;
    for (const TcpSocket& socket : *sockets)
        states << socket.stateHex();
    return states;
}

int openSocketsOnPort(uint16_t port, QStringList* described) {
    QSet<uint64_t> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because a socket's link points to no real file, and entries like that
    // are otherwise left out.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        // The link target may come back with a folder in front, so the marker is searched for, not
        // expected at the start. From "socket:[12345]" the 8 characters of the marker and the
        // closing bracket are cut, leaving 12345.
        const qsizetype open = target.indexOf(QLatin1String("socket:["));
        if (open >= 0)
            ours.insert(target.mid(open + 8).chopped(1).toULongLong());
    }
    const auto sockets = listedOrFailure(port);
    if (!sockets)
        return -1;
    int count = 0;
    for (const TcpSocket& socket : *sockets) {
        // Inode 0 belongs to no descriptor, and an inode missing from the set is not open in this
        // process. A socket held by two descriptors counts once.
        if (socket.inode == 0 || !ours.contains(socket.inode))
            continue;
        ++count;
        if (described)
            *described << socket.describe();
    }
    return count;
}

} // namespace testsupport
