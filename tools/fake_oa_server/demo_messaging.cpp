#include "tools/fake_oa_server/demo_messaging.h"

#include "protocol/pack_apply_list.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_messaging_server.h"
#include "support/fake_transfer_server.h"
#include "tools/fake_oa_server/demo_site.h"

#include <QDateTime>
#include <algorithm>

namespace fakeoa {

namespace {

// Reads the datagram into the packet; false when it does not read.
template <class Pack> bool readPack(Pack& pack, const testsupport::ReceivedDatagram& d) {
    return pack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size())) == 1;
}

QByteArray bare(int16_t type, uint32_t value = 1) {
    CPackBase p;
    p.SetType(uint16_t(type));
    p.SetValue(value);
    return p.Serialize();
}

QByteArray userState(uint32_t uid, uint32_t state) {
    CPackState pack;
    pack.SetType(PT_USER_STATE);
    pack.SetUid(uid);
    pack.SetState(state);
    return pack.Serialize();
}

constexpr int kOnlinePageSize = 50;

// A relayed packet always names the session's user as its sender.
void stampSender(CPackMessage& pack, uint32_t uid) {
    pack.SetFromUid(uid);
}
void stampSender(CPackSign& pack, uint32_t uid) {
    pack.SetUid(uid);
}

} // namespace

DemoMessaging::DemoMessaging(testsupport::FakeMessagingServer& server, Log log)
    : m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }), m_server(server), m_log(std::move(log)) {
    // Transfers reach a user where the user signed in; its session passes them on to its threads.
    m_transfers = std::make_unique<testsupport::FakeTransferServer>(
        server,
        [this](uint32_t uid) -> std::optional<testsupport::UdpEndpoint> {
            std::lock_guard lock(m_mutex);
            const auto it = m_sessions.constFind(uid);
            if (it == m_sessions.constEnd())
                return std::nullopt;
            return testsupport::UdpEndpoint{QHostAddress(QHostAddress::LocalHost), it->port};
        },
        m_log);
}

DemoMessaging::~DemoMessaging() {
    m_server.clearHandlers();
}

qint64 DemoMessaging::Now() const {
    return m_clock();
}

template <class Pack> void DemoMessaging::Relay(int16_t type, std::function<Relayed(Pack&, uint32_t from)> relay) {
    m_server.onType(type, [this, type, relay](const testsupport::ReceivedDatagram& d) -> QList<QByteArray> {
        Pack pack;
        if (!readPack(pack, d))
            return {};
        Relayed done;
        {
            std::lock_guard lock(m_mutex);
            const uint32_t from = SenderLocked(d);
            if (!from) {
                done.what = QStringLiteral("from port %1 refused: not signed in").arg(d.fromPort);
            } else {
                stampSender(pack, from);
                done = relay(pack, from);
            }
        }
        m_log(QStringLiteral("udp type %1 %2").arg(type).arg(done.what));
        return done.replies;
    });
}

void DemoMessaging::Serve() {
    using Member = QList<QByteArray> (DemoMessaging::*)(const testsupport::ReceivedDatagram&);
    const std::pair<int16_t, Member> routes[] = {
        {PT_LOGIN, &DemoMessaging::OnLogin},
        {PT_LOGOUT, &DemoMessaging::OnLogout},
        {PT_ACK, &DemoMessaging::OnAck},
        {PT_GET_ONLINE_USERS, &DemoMessaging::OnOnlineUsers},
        {PT_GROUP_LIST, &DemoMessaging::OnGroupList},
    };
    // Captured by name: clang 14, which checks every source alone, cannot capture a structured binding.
    for (const auto& [type, member] : routes)
        m_server.onType(type, [this, member = member](const testsupport::ReceivedDatagram& d) {
            return (this->*member)(d);
        });

    Relay<CPackText>(PT_TEXT, [this](CPackText& text, uint32_t from) { return RelayText(text, from); });
    // A mass message's text part reaches each receiver as a text to it.
    Relay<CPackFanout>(PT_FANOUT, [this](CPackFanout& fanout, uint32_t from) {
        CPackText text(fanout);
        for (uint32_t to : fanout.GetRecipients()) {
            text.SetToUid(to);
            RelayText(text, from);
        }
        return Relayed{QStringLiteral("mass message of %1 to %2 users").arg(from).arg(fanout.GetCount()),
                       {bare(PT_ACK, fanout.GetValue())}};
    });
    Relay<CPackMessage>(PT_SHAKE, [this](CPackMessage& shake, uint32_t from) {
        shake.SetType(PT_SHAKE_NOTIFY);
        SendLocked(shake.GetToUid(), shake.Serialize());
        return Relayed{QStringLiteral("shake %1 -> %2").arg(from).arg(shake.GetToUid()), {}};
    });
    Relay<CPackText>(PT_AUTO_REPLY, [this](CPackText& reply, uint32_t from) {
        SendLocked(reply.GetToUid(), reply.Serialize());
        return Relayed{QStringLiteral("automatic reply %1 -> %2").arg(from).arg(reply.GetToUid()), {}};
    });
    Relay<CPackText>(PT_GROUP_TEXT,
                     [this](CPackText& notice, uint32_t from) { return RelayGroupNotice(notice, from); });
    // Who belongs to a discussion the page knows, not this server: everyone else hears of it. A
    // changed discussion group reaches them as a discussion notice whose style 700 only makes them
    // refresh their group lists.
    for (int16_t type : {PT_DISCUSS_TEXT, PT_GROUP_NOTICE}) {
        Relay<CPackText>(type, [this, type](CPackText& notice, uint32_t from) {
            notice.SetValue(++m_noticeSerial);
            if (type == PT_GROUP_NOTICE) {
                notice.SetType(PT_DISCUSS_TEXT);
                notice.SetStyle(700);
            }
            SendToOthersLocked(from, notice.Serialize());
            return Relayed{QStringLiteral("discussion notice of %1 in %2").arg(from).arg(notice.GetToUid()), {}};
        });
    }
    // Remote assistance: the offer of the sharer's address and port, and the answers to it, go to
    // the peer as they came; the log names the port so that whoever watches can find the sharer.
    Relay<CPackFileMessageIpAndPort>(PT_REMOTE_ADDRESS, [this](CPackFileMessageIpAndPort& offer, uint32_t from) {
        SendLocked(offer.GetToUid(), offer.Serialize());
        return Relayed{QStringLiteral("remote assistance offered %1 -> %2 at port %3")
                           .arg(from)
                           .arg(offer.GetToUid())
                           .arg(offer.GetPort()),
                       {}};
    });
    for (int16_t type : {PT_REMOTE_STOP, PT_REMOTE_CANCEL, PT_REMOTE_REFUSE}) {
        Relay<CPackMessage>(type, [this](CPackMessage& answer, uint32_t from) {
            SendLocked(answer.GetToUid(), answer.Serialize());
            return Relayed{QStringLiteral("remote assistance %1 -> %2").arg(from).arg(answer.GetToUid()), {}};
        });
    }
    // The end of an upload to the web server: a file left there for the receiver is offered to it.
    Relay<CPackMessage>(PT_WEB_FILE_NOTICE, [this](CPackMessage& notice, uint32_t from) {
        return OfferLeftFilesLocked(from, notice.GetToUid());
    });
    Relay<CPackSign>(PT_SIGN, [this](CPackSign& sign, uint32_t from) {
        m_signatures.insert(from, sign.GetSign());
        SendToOthersLocked(from, sign.Serialize());
        // The text on one line of the log: line breaks and backslashes escaped.
        QString text = sign.GetSign();
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
            .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
        return Relayed{QStringLiteral("signature of %1: %2").arg(QString::number(from), text), {}};
    });
    m_transfers->serve();
    m_server.relayCalls([this](const testsupport::ReceivedDatagram& d) {
        {
            std::lock_guard lock(m_mutex);
            SenderLocked(d);
        }
        m_log(QStringLiteral("udp type %1 (%2 bytes) from port %3").arg(d.type()).arg(d.data.size()).arg(d.fromPort));
    });
    m_server.onType(PT_KEEPALIVE, [this](const testsupport::ReceivedDatagram& d) { return OnKeepAlive(d); });
    // The rest only keeps a session fresh and is logged.
    m_server.onAny([this](const testsupport::ReceivedDatagram& d) {
        {
            std::lock_guard lock(m_mutex);
            SenderLocked(d);
        }
        m_log(QStringLiteral("udp type %1 (%2 bytes) from port %3").arg(d.type()).arg(d.data.size()).arg(d.fromPort));
        return QList<QByteArray>();
    });
}

uint32_t DemoMessaging::SenderLocked(const testsupport::ReceivedDatagram& d) {
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->port == d.fromPort) {
            it->lastSeen = Now();
            return it.key();
        }
    }
    return 0;
}

void DemoMessaging::SendLocked(uint32_t uid, const QByteArray& bytes) {
    const auto it = m_sessions.constFind(uid);
    if (it != m_sessions.constEnd())
        m_server.sendTo(it->port, bytes);
}

void DemoMessaging::SendToOthersLocked(uint32_t except, const QByteArray& bytes) {
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
        if (it.key() != except)
            m_server.sendTo(it->port, bytes);
}

void DemoMessaging::DeliverLocked(uint32_t to, uint32_t serial, const QByteArray& bytes) {
    if (!m_sessions.contains(to)) {
        m_offline[to].push_back(Delivery{serial, bytes, 0});
        return;
    }
    m_pending[to].push_back(Delivery{serial, bytes, Now()});
    SendLocked(to, bytes);
}

void DemoMessaging::SignOutLocked(uint32_t uid) {
    m_sessions.remove(uid);
    // What it did not acknowledge waits for its next sign-in, ahead of what came later.
    std::deque<Delivery> unacknowledged = m_pending.take(uid);
    std::deque<Delivery>& offline = m_offline[uid];
    offline.insert(offline.begin(), unacknowledged.begin(), unacknowledged.end());
    if (offline.empty())
        m_offline.remove(uid);
    SendToOthersLocked(uid, userState(uid, 0));
}

QList<QByteArray> DemoMessaging::OnLogin(const testsupport::ReceivedDatagram& d) {
    CPackLogin login;
    if (!readPack(login, d))
        return {};
    for (const DemoAccount& a : DemoAccounts()) {
        if (ScrambleText(a.login) != login.GetScrambledUserName() ||
            ScrambleText(a.password) != login.GetScrambledPassword())
            continue;
        CPackLoginReply reply;
        reply.SetResult(1);
        reply.SetUid(a.uid);
        reply.SetUserName(a.name);
        reply.SetExtra1(50);
        reply.SetExtra3(1);
        int delivered = 0;
        {
            std::lock_guard lock(m_mutex);
            // A client that signs in as someone else from the same socket has left the old user.
            QList<uint32_t> replaced;
            for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
                if (it->port == d.fromPort && it.key() != a.uid)
                    replaced << it.key();
            for (uint32_t uid : replaced)
                SignOutLocked(uid);
            const bool wasOnline = m_sessions.contains(a.uid);
            // A client that signs in again while signed in keeps the status its user chose.
            m_sessions[a.uid] = Session{d.fromPort, Now(), m_sessions.value(a.uid).status};
            // Calls between the demo users are relayed to the session's socket.
            m_server.addRelayUser(a.uid, d.fromPort);
            if (!wasOnline)
                SendToOthersLocked(a.uid, userState(a.uid, 1));
            // Kept texts follow the reply, which the client must have taken first: its user id
            // and database come with it. They are pending from now on, so the next tick sends
            // again what is lost.
            std::deque<Delivery> kept = m_offline.take(a.uid);
            std::deque<Delivery>& pending = m_pending[a.uid];
            pending.insert(pending.end(), kept.begin(), kept.end());
            for (Delivery& p : pending) {
                p.lastSent = Now();
                m_server.sendTo(d.fromPort, p.bytes);
            }
            delivered = int(pending.size());
            for (const QByteArray& offer : m_fileOffers.take(a.uid))
                m_server.sendTo(d.fromPort, offer);
        }
        m_log(QStringLiteral("udp type %1 login accepted: %2 (%3)").arg(PT_LOGIN).arg(a.login).arg(a.uid));
        if (delivered)
            m_log(QStringLiteral("udp texts waiting for %1 sent: %2").arg(a.uid).arg(delivered));
        return {reply.Serialize()};
    }
    m_log(QStringLiteral("udp type %1 login refused").arg(PT_LOGIN));
    CPackLoginReply reply;
    reply.SetResult(2);
    return {reply.Serialize()};
}

QList<QByteArray> DemoMessaging::OnKeepAlive(const testsupport::ReceivedDatagram& d) {
    CPackState pack;
    const bool read = readPack(pack, d);
    enum class Answer { Alive, SignInAgain, Nothing } answer = Answer::Nothing;
    {
        std::lock_guard lock(m_mutex);
        if (SenderLocked(d))
            answer = Answer::Alive;
        // A session this server let go (its client was silent too long) is asked to sign in again:
        // answered as alive, its client would stay out for good, its texts held here. Not a user
        // signed in at another socket: that socket is the user's session now.
        else if (read && DemoAccountByUid(pack.GetUid()) && !m_sessions.contains(pack.GetUid()))
            answer = Answer::SignInAgain;
    }
    switch (answer) {
    case Answer::Alive:
        m_log(QStringLiteral("udp type %1 keepalive").arg(d.type()));
        return {bare(PT_ALIVE_ACK)};
    case Answer::SignInAgain:
        m_log(QStringLiteral("udp type %1 keepalive of %2 from port %3: not signed in, asked to sign in again")
                  .arg(d.type())
                  .arg(pack.GetUid())
                  .arg(d.fromPort));
        return {bare(PT_RELOGIN)};
    case Answer::Nothing:
        break;
    }
    m_log(QStringLiteral("udp type %1 keepalive from port %2: no session there, not answered")
              .arg(d.type())
              .arg(d.fromPort));
    return {};
}

QList<QByteArray> DemoMessaging::OnLogout(const testsupport::ReceivedDatagram& d) {
    CPackState pack;
    readPack(pack, d);
    bool signedOut = false;
    {
        std::lock_guard lock(m_mutex);
        // The organisation paging thread says goodbye from a port of its own: only the session's
        // logout ends the session.
        const uint32_t uid = SenderLocked(d);
        if (uid && uid == pack.GetUid()) {
            SignOutLocked(uid);
            signedOut = true;
        }
    }
    m_log(QStringLiteral("udp type %1 logout of %2%3")
              .arg(d.type())
              .arg(pack.GetUid())
              .arg(signedOut ? QStringLiteral(", signed out") : QString()));
    return {};
}

DemoMessaging::Relayed DemoMessaging::RelayText(CPackText& text, uint32_t from) {
    const uint32_t to = text.GetToUid();
    QString fate = QStringLiteral("dropped: no such user");
    if (DemoAccountByUid(to)) {
        fate =
            m_sessions.contains(to) ? QStringLiteral("delivered") : QStringLiteral("kept until the receiver signs in");
        CPackText in(text);
        in.SetType(PT_TEXT_IN);
        DeliverLocked(to, in.GetValue(), in.Serialize());
    }
    return {QStringLiteral("text %1 -> %2 (serial %3) %4").arg(from).arg(to).arg(text.GetValue()).arg(fate),
            {bare(PT_ACK, text.GetValue())}};
}

void DemoMessaging::LeaveFile(uint32_t from, uint32_t to, uint32_t id, const QString& name, uint64_t size) {
    std::lock_guard lock(m_mutex);
    m_leftFiles.append(LeftFile{from, to, id, name, size});
}

DemoMessaging::Relayed DemoMessaging::OfferLeftFilesLocked(uint32_t from, uint32_t to) {
    int offered = 0;
    const bool online = m_sessions.contains(to);
    for (qsizetype i = 0; i < m_leftFiles.size();) {
        const LeftFile file = m_leftFiles.at(i);
        if (file.from != from || file.to != to) {
            ++i;
            continue;
        }
        m_leftFiles.removeAt(i);
        CPackFile offer;
        offer.SetType(PT_OFFLINE_FILE);
        offer.SetFromUid(from);
        offer.SetToUid(to);
        offer.SetSendId(file.id);
        offer.SetFileSize(file.size);
        // The web server stores a file under a name of its own: a stamp, a dot and the file's name,
        // which the receiver cuts off again.
        offer.SetFileName(QStringLiteral("%1.%2").arg(QDateTime::currentSecsSinceEpoch()).arg(file.name));
        const QByteArray bytes = offer.Serialize();
        if (online)
            SendLocked(to, bytes);
        else
            m_fileOffers[to].append(bytes);
        ++offered;
    }
    return {QStringLiteral("offline file notice %1 -> %2: %3 file(s) offered%4")
                .arg(from)
                .arg(to)
                .arg(offered)
                .arg(offered && !online ? QStringLiteral(" at the next sign-in") : QString()),
            {}};
}

DemoMessaging::Relayed DemoMessaging::RelayGroupNotice(CPackText& notice, uint32_t from) {
    const DemoGroup* group = DemoGroupById(notice.GetToUid());
    if (!group || !group->members.contains(from))
        return {QStringLiteral("group notice of %1 in %2 refused: no such group of theirs")
                    .arg(from)
                    .arg(notice.GetToUid()),
                {}};
    notice.SetValue(++m_noticeSerial);
    // The messages themselves are on the group's page; the notice only makes the members look.
    const QByteArray bytes = notice.Serialize();
    int told = 0;
    for (uint32_t member : group->members) {
        if (member != from && m_sessions.contains(member)) {
            SendLocked(member, bytes);
            ++told;
        }
    }
    return {QStringLiteral("group notice of %1 in %2 to %3 members").arg(from).arg(group->id).arg(told), {}};
}

QList<QByteArray> DemoMessaging::OnAck(const testsupport::ReceivedDatagram& d) {
    CPackBase ack;
    if (!readPack(ack, d))
        return {};
    uint32_t uid = 0;
    bool matched = false;
    {
        std::lock_guard lock(m_mutex);
        uid = SenderLocked(d);
        auto it = m_pending.find(uid);
        if (it != m_pending.end()) {
            const auto hit =
                std::find_if(it->begin(), it->end(), [&](const Delivery& p) { return p.serial == ack.GetValue(); });
            matched = hit != it->end();
            if (matched)
                it->erase(hit);
        }
    }
    // Group and discussion notices are acknowledged too; nothing waits for those acks.
    m_log(QStringLiteral("udp type %1 %2 by %3 (serial %4)")
              .arg(d.type())
              .arg(matched ? QStringLiteral("text acknowledged") : QStringLiteral("acknowledgement of nothing pending"))
              .arg(uid)
              .arg(ack.GetValue()));
    return {};
}

QList<QByteArray> DemoMessaging::OnOnlineUsers(const testsupport::ReceivedDatagram& d) {
    CPackApplyList request;
    if (!readPack(request, d))
        return {};
    const QList<uint32_t> online = Online();
    {
        std::lock_guard lock(m_mutex);
        SenderLocked(d);
    }
    m_log(QStringLiteral("udp type %1 online users asked from %2").arg(d.type()).arg(request.GetStart()));
    // A page holds the ids from the start index; the next request starts past its cursor.
    const qsizetype start = qsizetype(request.GetStart());
    if (start >= online.size())
        return {bare(PT_ONLINE_USERS_DONE)};
    CPackActiveUserList page;
    for (qsizetype i = start; i < online.size() && i < start + kOnlinePageSize; ++i) {
        page.GetUids().append(online[i]);
        page.SetCursor(uint32_t(i));
    }
    return {page.Serialize()};
}

QList<QByteArray> DemoMessaging::OnGroupList(const testsupport::ReceivedDatagram& d) {
    CPackApplyList request;
    if (!readPack(request, d))
        return {};
    {
        std::lock_guard lock(m_mutex);
        SenderLocked(d);
    }
    m_log(QStringLiteral("udp type %1 groups asked from %2").arg(d.type()).arg(request.GetStart()));
    // Sequence numbers are the groups' places from 1.
    CPackGroupList page;
    const QList<DemoGroup>& groups = DemoGroups();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (uint32_t(i + 1) < request.GetStart())
            continue;
        CPackGroup g;
        g.m_seq = uint32_t(i + 1);
        g.m_id = groups[i].id;
        g.m_name = groups[i].name;
        QStringList members;
        for (uint32_t uid : groups[i].members)
            members << QString::number(uid);
        g.m_members = members.join(QLatin1Char(','));
        page.GetGroups().append(g);
    }
    if (page.GetGroups().isEmpty())
        return {bare(PT_GROUPS_DONE)};
    return {page.Serialize()};
}

void DemoMessaging::Tick() {
    QList<uint32_t> silent;
    int resent = 0;
    {
        std::lock_guard lock(m_mutex);
        const qint64 now = Now();
        for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
            if (now - it->lastSeen > m_sessionTimeoutMs)
                silent << it.key();
        for (uint32_t uid : silent)
            SignOutLocked(uid);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            for (Delivery& p : *it) {
                if (now - p.lastSent >= m_resendIntervalMs) {
                    p.lastSent = now;
                    SendLocked(it.key(), p.bytes);
                    ++resent;
                }
            }
        }
    }
    for (uint32_t uid : silent)
        m_log(QStringLiteral("udp session of %1 timed out, signed out").arg(uid));
    if (resent)
        m_log(QStringLiteral("udp unacknowledged texts sent again: %1").arg(resent));
}

QList<uint32_t> DemoMessaging::Online() const {
    std::lock_guard lock(m_mutex);
    QList<uint32_t> ids = m_sessions.keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString DemoMessaging::Signature(uint32_t uid) const {
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_signatures.constFind(uid);
        if (it != m_signatures.constEnd())
            return *it;
    }
    const DemoAccount* a = DemoAccountByUid(uid);
    return a ? a->signature : QString();
}

bool DemoMessaging::SetStatus(uint32_t uid, int status) {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(uid);
    if (it == m_sessions.end())
        return false;
    it->status = status;
    return true;
}

QHash<uint32_t, int> DemoMessaging::Statuses() const {
    std::lock_guard lock(m_mutex);
    QHash<uint32_t, int> statuses;
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
        statuses.insert(it.key(), it->status);
    return statuses;
}

} // namespace fakeoa
