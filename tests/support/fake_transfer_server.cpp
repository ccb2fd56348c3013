/*
 * Passes file-transfer packets between two users and stores offline files in memory between upload
 * and download. serve() registers the handlers; packets of a direct transfer go through OnRouted
 * to the other user's session. An upload runs from OnOfflineOffer through OnOfflineData, each
 * answer asking for the next offset, until the end packet completes the file and OfferLocked
 * offers it to its receiver. The download then runs through OnOfflineAccept, OnOfflineRequest and
 * OnOfflineDone. The handlers send through Send and return empty lists; m_mutex guards the
 * transfer state, and m_sessions is called while it is free.
 */
#include "support/fake_transfer_server.h"

#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_messaging_server.h"
#include "support/fake_rendezvous_host.h"
#include "support/wait.h"

#include <QUdpSocket>
#include <algorithm>
#include <memory>

namespace testsupport {

namespace {

// A result of Read other than 1 counts as unreadable.
template <class Pack> bool readPack(Pack& pack, const QByteArray& data) {
    return pack.Read(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size())) == 1;
}

// The type is the first two bytes, low byte first: 300 (0x012C) is written as 2C 01. The bytes
// must hold at least those two, which OnRouted ensures by reading the packet first. The parameter
// is a copy, so the received datagram keeps its own type.
QByteArray retyped(QByteArray bytes, int16_t type) {
    bytes[0] = char(uint16_t(type) & 0xFF);
    bytes[1] = char(uint16_t(type) >> 8);
    return bytes;
}

QString dotted(const QHostAddress& host) {
    return QHostAddress(host.toIPv4Address()).toString();
}

// Chooses the packet class that readParties uses. Address packets are also the ones whose
// endpoints OnRouted may rewrite.
enum class Kind { File, Message, Address, Data };

// Who sends a type to the server, and what the other side gets.
struct Route {
    int16_t in;
    int16_t out;
    Kind kind;
    bool fromReceiver; // sent by the receiving side's thread (else by the sending side's)
};

// One row per type that OnRouted accepts. serve() registers its handlers from this table, so a new
// row is enough to have another type passed on.
constexpr Route kRoutes[] = {
    {PT_FILE_OFFER, PT_FILE_OFFER_IN, Kind::File, false},
    {PT_FILE_OFFER_ACK, PT_FILE_OFFER_ACK_IN, Kind::Message, true},
    {PT_FILE_CANCEL, PT_FILE_CANCEL_IN, Kind::Message, false},
    {PT_FILE_REJECT, PT_FILE_REJECT_IN, Kind::Message, true},
    {PT_FILE_ACCEPT, PT_FILE_ACCEPT_IN, Kind::Address, true},
    {PT_FILE_ADDRESS, PT_FILE_ADDRESS_IN, Kind::Address, false},
    {PT_FILE_READDRESS, PT_FILE_READDRESS_IN, Kind::Address, true},
    {PT_FILE_RECONNECT, PT_FILE_RECONNECT_IN, Kind::Address, true},
    // Sent to the server's address instead of the peer's: passed on unchanged.
    {PT_FILE_CHUNK_REQUEST, PT_FILE_CHUNK_REQUEST, Kind::Data, true},
    {PT_FILE_CHUNK, PT_FILE_CHUNK, Kind::Data, false},
    {PT_FILE_END, PT_FILE_END, Kind::Data, false},
    {PT_FILE_END_ACK, PT_FILE_END_ACK, Kind::Data, true},
    {PT_RELAY_CHUNK_REQUEST, PT_RELAY_CHUNK_REQUEST_IN, Kind::Data, true},
    {PT_RELAY_CHUNK, PT_RELAY_CHUNK_IN, Kind::Data, false},
    {PT_RELAY_END, PT_RELAY_END_IN, Kind::Data, false},
    {PT_RELAY_END_ACK, PT_RELAY_END_ACK_IN, Kind::Data, true},
    {PT_FILE_TO_OFFLINE, PT_FILE_TO_OFFLINE, Kind::Message, false},
};

// Null for a type without a row; otherwise a pointer into the static table, which stays valid.
const Route* routeOf(int16_t type) {
    const auto it =
        std::find_if(std::begin(kRoutes), std::end(kRoutes), [type](const Route& r) { return r.in == type; });
    return it == std::end(kRoutes) ? nullptr : it;
}

// Reads the two user ids of a transfer packet with the class of its kind; false when it does not
// read (short or cut).
bool readParties(Kind kind, const QByteArray& data, uint32_t& from, uint32_t& to) {
    // The ids are written after the whole packet has been read, so from and to keep their values
    // when it fails.
    auto take = [&](auto& pack) {
        if (!readPack(pack, data))
            return false;
        from = pack.GetFromUid();
        to = pack.GetToUid();
        return true;
    };
    switch (kind) {
    case Kind::File: {
        CPackFile pack;
        return take(pack);
    }
    case Kind::Message: {
        CPackFileMessage pack;
        return take(pack);
    }
    case Kind::Address: {
        CPackFileMessageIpAndPort pack;
        return take(pack);
    }
    case Kind::Data: {
        auto pack = std::make_unique<CPackFileData>();
        return take(*pack);
    }
    }
    return false;
}

} // namespace

FakeTransferServer::FakeTransferServer(FakeMessagingServer& server, SessionLookup sessions, Log log)
    : m_server(server), m_sessions(std::move(sessions)), m_log(std::move(log)) {
    // A bound socket that takes packets and answers nothing. A closed port could instead give the
    // sender a port-unreachable error, which is not the same as silence.
    QUdpSocket* hole =
        m_blackHole.bind(0, [this](QUdpSocket&, const QByteArray&, const UdpEndpoint&) { ++m_swallowed; });
    m_blackHolePort = hole ? hole->localPort() : 0;
}

FakeTransferServer::~FakeTransferServer() = default;

void FakeTransferServer::serve() {
    using Member = QList<QByteArray> (FakeTransferServer::*)(const ReceivedDatagram&);
    std::vector<std::pair<int16_t, Member>> routes = {
        {PT_PROBE, &FakeTransferServer::OnProbe},
        {PT_OFFLINE_OFFER, &FakeTransferServer::OnOfflineOffer},
        {PT_OFFLINE_CHUNK, &FakeTransferServer::OnOfflineData},
        {PT_OFFLINE_END, &FakeTransferServer::OnOfflineData},
        {PT_OFFLINE_CANCEL, &FakeTransferServer::OnOfflineCancel},
        {PT_OFFLINE_FILE_ACK, &FakeTransferServer::OnOfflineStatus},
        {PT_OFFLINE_REJECT, &FakeTransferServer::OnOfflineStatus},
        {PT_OFFLINE_ACCEPT, &FakeTransferServer::OnOfflineAccept},
        {PT_OFFLINE_CHUNK_REQUEST, &FakeTransferServer::OnOfflineRequest},
        {PT_OFFLINE_END_ACK, &FakeTransferServer::OnOfflineDone},
    };
    for (const Route& r : kRoutes)
        routes.emplace_back(r.in, &FakeTransferServer::OnRouted);
    // The handlers hold this object's address, so it must outlive their use by the server. The
    // member pointer is copied into the lambda because the loop's own names end with each round.
    for (const auto& [type, member] : routes)
        m_server.onType(type, [this, member = member](const ReceivedDatagram& d) { return (this->*member)(d); });
}

// The types are those of the outgoing packets, since Announced and OnRouted compare them with the
// route's out type. Each call replaces the earlier set.
void FakeTransferServer::announceUnreachable(bool on, std::set<int16_t> types) {
    std::lock_guard lock(m_mutex);
    m_unreachable = on;
    m_unreachableTypes = std::move(types);
}

UdpEndpoint FakeTransferServer::unreachable() const {
    return {QHostAddress(QHostAddress::LocalHost), m_blackHolePort};
}

void FakeTransferServer::carryThroughServer(bool on) {
    std::lock_guard lock(m_mutex);
    m_carryThroughServer = on;
}

// The map gets the outgoing type, the announcing user and the endpoint, which is already the
// unreachable one if that applies. It runs with m_mutex held. An empty function turns the mapping
// off.
void FakeTransferServer::mapAnnounced(std::function<UdpEndpoint(int16_t, uint32_t, const UdpEndpoint&)> map) {
    std::lock_guard lock(m_mutex);
    m_map = std::move(map);
}

// An endpoint left out keeps its earlier value. A receiving endpoint also triggers the offer of
// files waiting for that user, as learning one from a packet does.
void FakeTransferServer::setThreadEndpoints(uint32_t uid, std::optional<UdpEndpoint> sendThread,
                                            std::optional<UdpEndpoint> recvThread) {
    std::lock_guard lock(m_mutex);
    if (sendThread)
        m_sendThreads[uid] = *sendThread;
    if (recvThread) {
        m_recvThreads[uid] = *recvThread;
        OfferLocked(uid, false);
    }
}

void FakeTransferServer::setOfflineLimit(uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_offlineLimit = bytes;
}

void FakeTransferServer::setOfflineChunk(uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    // At least 1: a chunk of 0 bytes would leave the download asking for the same offset for ever.
    m_offlineChunk = std::clamp<uint32_t>(bytes, 1, CPackFileData::kMaxChunk);
}

QList<FakeTransferServer::StoredFile> FakeTransferServer::storedFiles() const {
    std::lock_guard lock(m_mutex);
    QList<StoredFile> files;
    for (const auto& [id, file] : m_files)
        files.append(file);
    return files;
}

// Offers again even the files already offered, but not those downloaded. Nothing is sent while the
// user's receiving endpoint is unknown.
void FakeTransferServer::offerStoredFiles(uint32_t uid) {
    std::lock_guard lock(m_mutex);
    OfferLocked(uid, true);
}

// Counts packets handed to the server for sending, by outgoing type; it does not show that they
// arrived. The counts have their own mutex because Send often runs with m_mutex held.
int FakeTransferServer::delivered(int16_t type) const {
    std::lock_guard lock(m_countMutex);
    const auto it = m_delivered.find(type);
    return it == m_delivered.end() ? 0 : it->second;
}

bool FakeTransferServer::waitForDelivered(int16_t type, int count, int timeoutMs) const {
    return waitUntil([&] { return delivered(type) >= count; }, timeoutMs);
}

void FakeTransferServer::Note(const QString& line) const {
    if (m_log)
        m_log(line);
}

// Gives the user's session if the packet came from the session's host, else nothing. Hosts are
// compared as IPv4, so a plain and an IPv4-mapped form of one address match. Without a lookup
// function nobody counts as signed in.
std::optional<UdpEndpoint> FakeTransferServer::SignedIn(uint32_t uid, const ReceivedDatagram& d) const {
    std::optional<UdpEndpoint> session = m_sessions ? m_sessions(uid) : std::nullopt;
    // A transfer packet comes from one of the user's threads, never from the session's own port,
    // but always from the host the user signed in from.
    if (!session || session->host.toIPv4Address() != d.from.toIPv4Address())
        return std::nullopt;
    return session;
}

void FakeTransferServer::Send(const UdpEndpoint& to, const QByteArray& bytes, int16_t type) {
    m_server.sendTo(to.port, bytes, to.host);
    // Counted after sending, so a test that sees the count knows that the packet has been passed
    // to the server.
    std::lock_guard lock(m_countMutex);
    ++m_delivered[type];
}

bool FakeTransferServer::ToSession(uint32_t uid, const QByteArray& bytes, int16_t type) {
    const std::optional<UdpEndpoint> session = m_sessions ? m_sessions(uid) : std::nullopt;
    if (!session) {
        Note(QStringLiteral("udp type %1 to %2 dropped: not signed in").arg(type).arg(uid));
        return false;
    }
    Send(*session, bytes, type);
    return true;
}

// Records where a user's sending or receiving thread was last seen. The caller holds m_mutex.
void FakeTransferServer::LearnLocked(uint32_t uid, bool recvThread, const ReceivedDatagram& d,
                                     const std::optional<UdpEndpoint>& session) {
    const UdpEndpoint from{d.from, d.fromPort};
    if (session && *session == from)
        return; // passed on by the session: says nothing of the threads
    if (!recvThread) {
        m_sendThreads[uid] = from;
        return;
    }
    // Worked out before the entry is overwritten, since afterwards the two would be equal. Waiting
    // files are offered when the endpoint is new or has changed, not on each packet.
    const bool isNew = !m_recvThreads.contains(uid) || !(m_recvThreads.value(uid) == from);
    m_recvThreads[uid] = from;
    if (isNew)
        OfferLocked(uid, false);
}

// Gives the endpoint to name to the peer: the real one, replaced by the black hole if that type is
// set unreachable, then passed through the map, which has the last word. The caller holds m_mutex.
UdpEndpoint FakeTransferServer::Announced(int16_t type, uint32_t uid, const UdpEndpoint& as) const {
    UdpEndpoint out = as;
    if (m_unreachable && m_unreachableTypes.count(type))
        out = unreachable();
    if (m_map)
        out = m_map(type, uid, out);
    return out;
}

// Takes one packet of a direct transfer from check to delivery: it must read, its sender must be
// signed in at that host, and the receiver must have a session. A packet that fails is noted and
// dropped, and the sender gets no answer.
QList<QByteArray> FakeTransferServer::OnRouted(const ReceivedDatagram& d) {
    const Route* route = routeOf(d.type());
    uint32_t from = 0;
    uint32_t to = 0;
    if (!route || !readParties(route->kind, d.data, from, to)) {
        Note(QStringLiteral("udp type %1 (%2 bytes) dropped: does not read").arg(d.type()).arg(d.data.size()));
        return {};
    }
    const std::optional<UdpEndpoint> session = SignedIn(from, d);
    if (!session) {
        Note(QStringLiteral("udp type %1 from %2 refused: not signed in there").arg(d.type()).arg(from));
        return {};
    }
    // By default the peer gets the sender's bytes with nothing but the type changed.
    QByteArray out = retyped(d.data, route->out);
    {
        std::lock_guard lock(m_mutex);
        // The peers' own packets (39 to 42), sent to the server's address instead of the peer's.
        const bool viaServerAddress = route->in >= PT_FILE_CHUNK_REQUEST && route->in <= PT_FILE_END_ACK;
        if (viaServerAddress && !m_carryThroughServer) {
            Note(QStringLiteral("udp type %1 %2 -> %3 dropped: not carried").arg(route->in).arg(from).arg(to));
            return {};
        }
        if (!viaServerAddress)
            LearnLocked(from, route->fromReceiver, d, session);
        // The packet is taken apart and written again when an endpoint may change; otherwise the
        // sender's own bytes go on.
        const bool rewritten = m_map || (m_unreachable && m_unreachableTypes.count(route->out));
        if (route->kind == Kind::Address && rewritten) {
            CPackFileMessageIpAndPort pack;
            // The result needs no check: readParties has already read these bytes with the same
            // class.
            readPack(pack, d.data);
            const UdpEndpoint first =
                Announced(route->out, from, {QHostAddress(pack.GetIpList()), uint16_t(pack.GetPort())});
            // The pack still carries the incoming type from the read, so the outgoing one must be
            // set again here.
            pack.SetType(uint16_t(route->out));
            pack.SetIpList(dotted(first.host));
            pack.SetPort(first.port);
            // The second endpoint is optional and is left alone unless both its address and its
            // port are given.
            if (pack.GetText2Length() && pack.GetPort2()) {
                const UdpEndpoint second =
                    Announced(route->out, from, {QHostAddress(pack.GetText2()), uint16_t(pack.GetPort2())});
                pack.SetText2(dotted(second.host));
                pack.SetPort2(second.port);
            }
            out = pack.Serialize();
        }
    }
    // Done after m_mutex is released, because ToSession calls the session lookup.
    if (ToSession(to, out, route->out))
        Note(QStringLiteral("udp type %1 %2 -> %3 as %4").arg(route->in).arg(from).arg(to).arg(route->out));
    return {};
}

// Tells the sender the address and port its probe came from, without asking whether anyone is
// signed in there.
QList<QByteArray> FakeTransferServer::OnProbe(const ReceivedDatagram& d) {
    CPackBase probe;
    if (!readPack(probe, d.data))
        return {};
    Send({d.from, d.fromPort}, ProbeReply(dotted(d.from), d.fromPort), PT_PROBE);
    return {};
}

// Starts an upload, or resumes it when the same offer comes again, by asking the uploader for the
// first byte not yet stored.
QList<QByteArray> FakeTransferServer::OnOfflineOffer(const ReceivedDatagram& d) {
    CPackFile offer;
    if (!readPack(offer, d.data))
        return {};
    const std::optional<UdpEndpoint> session = SignedIn(offer.GetFromUid(), d);
    if (!session)
        return {};
    const uint32_t uploader = offer.GetFromUid();
    const UdpEndpoint thread{d.from, d.fromPort};
    std::lock_guard lock(m_mutex);
    LearnLocked(uploader, false, d, session);
    // Refused before anything is stored. A file of exactly the limit is accepted.
    if (offer.GetFileSize() > m_offlineLimit) {
        CPackState refused;
        refused.SetType(PT_OFFLINE_TOO_LARGE);
        // The uid field carries the uploader's send id here, which tells it which offer was
        // refused.
        refused.SetUid(offer.GetSendId());
        Send(thread, refused.Serialize(), PT_OFFLINE_TOO_LARGE);
        Note(QStringLiteral("udp type %1 offline file of %2 refused: too large").arg(d.type()).arg(uploader));
        return {};
    }
    // Send ids are chosen by the uploaders, so the uploader is part of the key: two users may use
    // the same number.
    const auto key = std::make_pair(uploader, offer.GetSendId());
    auto it = m_uploads.find(key);
    if (it == m_uploads.end()) {
        Upload upload;
        upload.offlineId = m_nextOfflineId++;
        upload.sendId = offer.GetSendId();
        upload.peer = offer.GetToUid();
        upload.flags = offer.GetFlags();
        upload.created = offer.GetValue64A();
        upload.modified = offer.GetValue64B();
        it = m_uploads.emplace(key, upload).first;
        StoredFile file;
        file.id = upload.offlineId;
        file.uploader = uploader;
        file.receiver = offer.GetToUid();
        file.name = offer.GetFileName();
        file.size = offer.GetFileSize();
        m_files[file.id] = file;
    }
    // Taken from each offer, so answers follow the uploader if its port changes.
    it->second.thread = thread;
    const StoredFile& file = m_files[it->second.offlineId];
    if (file.complete)
        return {}; // the done notice went out; a late resend of the offer changes nothing
    // A resent offer asks again from what is stored so far.
    auto request = std::make_unique<CPackFileData>();
    request->SetType(PT_OFFLINE_CHUNK_REQUEST);
    // The request names the file's receiver as its source, and the offline id stands in the
    // receive id.
    request->SetFromUid(file.receiver);
    request->SetToUid(uploader);
    request->SetSendId(it->second.sendId);
    request->SetRecvId(file.id);
    // With 3000 bytes stored the request names offset 3000; for a new file it is 0.
    request->SetOffset(uint64_t(file.data.size()));
    Send(thread, request->Serialize(), PT_OFFLINE_CHUNK_REQUEST);
    Note(QStringLiteral("udp type %1 offline file %2 of %3 for %4: asked from %5")
             .arg(d.type())
             .arg(file.id)
             .arg(uploader)
             .arg(file.receiver)
             .arg(file.data.size()));
    return {};
}

// Takes a chunk or the end of an upload. Each chunk is answered with a request for the next
// offset, so the uploader is led through the file one step at a time.
QList<QByteArray> FakeTransferServer::OnOfflineData(const ReceivedDatagram& d) {
    auto data = std::make_unique<CPackFileData>();
    if (!readPack(*data, d.data) || !SignedIn(data->GetFromUid(), d))
        return {};
    const uint32_t uploader = data->GetFromUid();
    std::lock_guard lock(m_mutex);
    auto it = m_uploads.find({uploader, data->GetSendId()});
    if (it == m_uploads.end())
        return {};
    Upload& upload = it->second;
    upload.thread = {d.from, d.fromPort};
    StoredFile& file = m_files[upload.offlineId];
    auto answer = std::make_unique<CPackFileData>();
    answer->SetFromUid(file.receiver);
    answer->SetToUid(uploader);
    answer->SetSendId(upload.sendId);
    answer->SetRecvId(file.id);
    if (d.type() == PT_OFFLINE_CHUNK) {
        // Only the chunk that continues the file counts; a repeat is answered with the next request.
        if (data->GetOffset() == uint64_t(file.data.size()) && !file.complete)
            file.data.append(reinterpret_cast<const char*>(data->GetData()), int(data->GetDataLength()));
        answer->SetType(PT_OFFLINE_CHUNK_REQUEST);
        answer->SetOffset(uint64_t(file.data.size()));
        Send(upload.thread, answer->Serialize(), PT_OFFLINE_CHUNK_REQUEST);
        return {};
    }
    // A repeated end packet is acknowledged again, in case the first answer was lost, but the file
    // is noted and offered the first time alone.
    const bool first = !file.complete;
    file.complete = true;
    answer->SetType(PT_OFFLINE_END_ACK);
    answer->SetOffset(uint64_t(file.data.size()));
    Send(upload.thread, answer->Serialize(), PT_OFFLINE_END_ACK);
    if (first) {
        Note(QStringLiteral("udp type %1 offline file %2 stored: %3 bytes")
                 .arg(d.type())
                 .arg(file.id)
                 .arg(file.data.size()));
        OfferLocked(file.receiver, false);
    }
    return {};
}

QList<QByteArray> FakeTransferServer::OnOfflineCancel(const ReceivedDatagram& d) {
    CPackFileMessage cancel;
    if (!readPack(cancel, d.data) || !SignedIn(cancel.GetFromUid(), d))
        return {};
    std::lock_guard lock(m_mutex);
    auto it = m_uploads.find({cancel.GetFromUid(), cancel.GetSendId()});
    if (it == m_uploads.end())
        return {};
    // Copied out first, because erasing the upload makes the iterator invalid.
    const uint32_t id = it->second.offlineId;
    // A download already under way stops here too: OnOfflineRequest no longer finds the file and
    // stays silent.
    m_files.erase(id);
    m_offered.erase(id);
    m_uploads.erase(it);
    Note(QStringLiteral("udp type %1 offline file %2 cancelled by its uploader").arg(d.type()).arg(id));
    return {};
}

QList<QByteArray> FakeTransferServer::OnOfflineStatus(const ReceivedDatagram& d) {
    // Listed (72, from 1) or dismissed (72, from 0), or rejected (73): to = the offline id.
    CPackFileMessage status;
    if (!readPack(status, d.data))
        return {};
    uint32_t receiver = 0;
    {
        // Locked just long enough to find the receiver, then released for the session lookup. The
        // file may be gone when the lock is taken again; erasing an id that is no longer there
        // does nothing.
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(status.GetToUid());
        if (it == m_files.end())
            return {};
        receiver = it->second.receiver;
    }
    const std::optional<UdpEndpoint> session = SignedIn(receiver, d);
    if (!session)
        return {};
    std::lock_guard lock(m_mutex);
    // The answer came from the receiver's receiving thread, so its endpoint is learnt; if it is
    // new, other waiting files are offered there.
    LearnLocked(receiver, true, d, session);
    if (d.type() == PT_OFFLINE_REJECT) {
        m_files.erase(status.GetToUid());
        m_offered.erase(status.GetToUid());
        Note(QStringLiteral("udp type %1 offline file %2 rejected by %3")
                 .arg(d.type())
                 .arg(status.GetToUid())
                 .arg(receiver));
    } else {
        Note(QStringLiteral("udp type %1 offline file %2 %3 by %4")
                 .arg(d.type())
                 .arg(status.GetToUid())
                 .arg(status.GetFromUid() ? QStringLiteral("listed") : QStringLiteral("dismissed"))
                 .arg(receiver));
    }
    return {};
}

QList<QByteArray> FakeTransferServer::OnOfflineAccept(const ReceivedDatagram& d) {
    // from = the offline id, to = the receiver itself.
    CPackFile accept;
    if (!readPack(accept, d.data))
        return {};
    const std::optional<UdpEndpoint> session = SignedIn(accept.GetToUid(), d);
    if (!session)
        return {};
    const UdpEndpoint thread{d.from, d.fromPort};
    std::lock_guard lock(m_mutex);
    const auto file = m_files.find(accept.GetFromUid());
    // The file must be completely uploaded and meant for the user who accepts it.
    if (file == m_files.end() || !file->second.complete || file->second.receiver != accept.GetToUid())
        return {};
    // Taken: learning the receiver's thread below must not offer it again.
    m_offered.insert(file->first);
    LearnLocked(accept.GetToUid(), true, d, session);
    // A resent accept gets the same download.
    auto download = std::find_if(m_downloads.begin(), m_downloads.end(), [&](const auto& entry) {
        return entry.second.offlineId == file->first && entry.second.receiver == thread &&
               entry.second.recvId == accept.GetRecvId();
    });
    if (download == m_downloads.end())
        download = m_downloads.emplace(m_nextDownloadId++, Download{file->first, accept.GetRecvId(), thread}).first;
    CPackFileMessage start;
    start.SetType(PT_OFFLINE_ACCEPT);
    start.SetFromUid(file->second.uploader);
    start.SetToUid(file->second.receiver);
    // The download id goes out as the send id, and the receiver's requests must quote it for
    // OnOfflineRequest to find the download.
    start.SetSendId(download->first);
    start.SetRecvId(accept.GetRecvId());
    Send(thread, start.Serialize(), PT_OFFLINE_ACCEPT);
    Note(QStringLiteral("udp type %1 offline file %2 taken by %3 as %4")
             .arg(d.type())
             .arg(file->first)
             .arg(file->second.receiver)
             .arg(download->first));
    return {};
}

// Builds the packet that answers a request for offset: a chunk, or the end once nothing is left.
// The type is returned beside the bytes for Send to count.
std::pair<int16_t, QByteArray> FakeTransferServer::OfflineChunk(const StoredFile& file, uint32_t downloadId,
                                                                const Download& download, uint64_t offset) const {
    auto chunk = std::make_unique<CPackFileData>();
    chunk->SetFromUid(file.uploader);
    chunk->SetToUid(file.receiver);
    chunk->SetSendId(downloadId);
    chunk->SetRecvId(download.recvId);
    chunk->SetOffset(offset);
    // An empty file meets this at offset 0, so its first request is answered with the end.
    if (offset >= uint64_t(file.data.size())) {
        chunk->SetType(PT_OFFLINE_END);
        return {PT_OFFLINE_END, chunk->Serialize()};
    }
    chunk->SetType(PT_OFFLINE_CHUNK);
    // With a limit of 1000 and a file of 2500 bytes, offset 2000 gives 500 bytes and offset 2500
    // the end. The subtraction cannot wrap, as offsets at or past the end have returned above.
    const auto n = uint32_t(std::min<uint64_t>(m_offlineChunk, uint64_t(file.data.size()) - offset));
    chunk->SetData(reinterpret_cast<const uint8_t*>(file.data.constData()) + offset, n);
    return {PT_OFFLINE_CHUNK, chunk->Serialize()};
}

// No progress is kept on this side: the receiver names each offset, so repeating a request whose
// answer was lost brings the same chunk again.
QList<QByteArray> FakeTransferServer::OnOfflineRequest(const ReceivedDatagram& d) {
    // From the downloading receive thread: send id = the download's, the offset wanted.
    auto request = std::make_unique<CPackFileData>();
    if (!readPack(*request, d.data))
        return {};
    std::lock_guard lock(m_mutex);
    const auto download = m_downloads.find(request->GetSendId());
    // Requests must come from the endpoint that accepted the file; others go unanswered.
    if (download == m_downloads.end() || !(download->second.receiver == UdpEndpoint{d.from, d.fromPort}))
        return {};
    const auto file = m_files.find(download->second.offlineId);
    if (file == m_files.end())
        return {};
    const auto [type, chunk] = OfflineChunk(file->second, download->first, download->second, request->GetOffset());
    Send(download->second.receiver, chunk, type);
    return {};
}

QList<QByteArray> FakeTransferServer::OnOfflineDone(const ReceivedDatagram& d) {
    // From the receiver: to = the offline id, offset = the bytes it has.
    auto done = std::make_unique<CPackFileData>();
    if (!readPack(*done, d.data))
        return {};
    const uint32_t id = done->GetToUid();
    uint32_t receiver = 0;
    uint32_t uploader = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(id);
        if (it == m_files.end())
            return {};
        receiver = it->second.receiver;
        uploader = it->second.uploader;
    }
    const std::optional<UdpEndpoint> session = SignedIn(receiver, d);
    if (!session)
        return {};
    // Looked up here, before the lock is taken again, to keep session lookups outside m_mutex.
    const bool uploaderOnline = m_sessions && m_sessions(uploader);
    std::lock_guard lock(m_mutex);
    // Searched again, since a cancel or a rejection may have removed the file while the lock was
    // free.
    const auto file = m_files.find(id);
    if (file == m_files.end())
        return {};
    LearnLocked(receiver, true, d, session);
    // Keeps OfferLocked from offering the file again, even through offerStoredFiles.
    file->second.downloaded = true;
    Note(QStringLiteral("udp type %1 offline file %2 downloaded by %3").arg(d.type()).arg(id).arg(receiver));
    // Uploads are keyed by uploader and send id, so finding one by its offline id takes a search.
    const auto upload = std::find_if(m_uploads.begin(), m_uploads.end(),
                                     [&](const auto& entry) { return entry.second.offlineId == id; });
    // The file counts as downloaded even when there is no uploader to tell.
    if (upload == m_uploads.end() || !uploaderOnline)
        return {};
    auto notice = std::make_unique<CPackFileData>();
    notice->SetType(PT_OFFLINE_END_ACK);
    notice->SetFromUid(receiver);
    notice->SetToUid(uploader);
    notice->SetSendId(upload->second.sendId);
    notice->SetRecvId(id);
    notice->SetOffset(done->GetOffset());
    // Goes to the thread that last sent a packet of this upload, not to the uploader's session.
    Send(upload->second.thread, notice->Serialize(), PT_OFFLINE_END_ACK);
    return {};
}

// Sends the user's receiving thread an offer for each complete file not yet downloaded, leaving
// out those already offered unless again is set. The caller holds m_mutex. While the thread's
// endpoint is unknown the files simply wait: LearnLocked calls this once a packet reveals it.
void FakeTransferServer::OfferLocked(uint32_t uid, bool again) {
    const auto thread = m_recvThreads.constFind(uid);
    if (thread == m_recvThreads.constEnd())
        return;
    for (const auto& [id, file] : m_files) {
        if (file.receiver != uid || !file.complete || file.downloaded || (!again && m_offered.count(id)))
            continue;
        const auto upload = std::find_if(m_uploads.begin(), m_uploads.end(),
                                         [&, id = id](const auto& entry) { return entry.second.offlineId == id; });
        CPackFile offer;
        offer.SetType(PT_OFFLINE_FILE);
        offer.SetFromUid(file.uploader);
        offer.SetToUid(uid);
        // The offline id travels as the send id. The receiver hands it back as the from id when it
        // accepts, and as the to id when it lists, dismisses, rejects or finishes the file.
        offer.SetSendId(id);
        offer.SetFileSize(uint64_t(file.data.size()));
        offer.SetFileName(file.name);
        // Flags and times are kept with the upload, not with the file, so without an upload entry
        // the offer goes out without them.
        if (upload != m_uploads.end()) {
            offer.SetFlags(upload->second.flags);
            offer.SetValue64A(upload->second.created);
            offer.SetValue64B(upload->second.modified);
        }
        Send(*thread, offer.Serialize(), PT_OFFLINE_FILE);
        m_offered.insert(id);
    }
}

} // namespace testsupport
