#include "transfer/file_recv_core.h"

#include "core/app_messages.h"
#include "core/archive_limits.h"
#include "core/log_file.h"
#include "platform/messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_orbit.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/plain_files.h"
#include "transport/messaging_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr size_t kMaxCompleted = 64;
// Refusals of one peer logged in each period (the rest are counted).
constexpr int64_t kRefusalLogPeriodMs = 10000;
constexpr int kRefusalLinesPerPeriod = 10;
constexpr uint32_t kNoticeGreen = 0x00B000;
constexpr uint32_t kNoticeRed = 255;

template <class Packet> bool ReadPacket(Packet& packet, const QByteArray& bytes) {
    return packet.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size())) == 1;
}

// One form for comparing addresses: an IPv4-mapped IPv6 sender is its IPv4 address.
QHostAddress Plain(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

QString IpText(const QHostAddress& address) {
    return Plain(address).toString();
}

enum class PictureKind { None, Png, Jpeg, Gif, Bmp };

// The kind of picture a name says it holds. A hidden name never says one, and neither does a
// name of the transfers' own bookkeeping (the body and header beside a target end in ".imb" and
// ".imh", never in a picture's extension).
PictureKind PictureKindOfName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return PictureKind::None;
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".imb")) || lower.endsWith(QLatin1String(".imh")))
        return PictureKind::None;
    if (!lower.contains(QLatin1Char('.')))
        return PictureKind::None;
    const QString extension = lower.section(QLatin1Char('.'), -1);
    if (extension == QLatin1String("png"))
        return PictureKind::Png;
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return PictureKind::Jpeg;
    if (extension == QLatin1String("gif"))
        return PictureKind::Gif;
    if (extension == QLatin1String("bmp"))
        return PictureKind::Bmp;
    return PictureKind::None;
}

// How many first bytes tell a picture of the kind.
int HeadBytes(PictureKind kind) {
    switch (kind) {
    case PictureKind::Png:
        return 8;
    case PictureKind::Jpeg:
        return 3;
    case PictureKind::Gif:
        return 6;
    case PictureKind::Bmp:
        return 18;
    case PictureKind::None:
        break;
    }
    return 0;
}

bool HeadIsPicture(PictureKind kind, const QByteArray& head) {
    const auto u8 = [&head](int i) { return uint8_t(head.at(i)); };
    if (head.size() < HeadBytes(kind))
        return false;
    switch (kind) {
    case PictureKind::Png:
        return head.startsWith(QByteArray::fromHex("89504e470d0a1a0a"));
    case PictureKind::Jpeg:
        return u8(0) == 0xFF && u8(1) == 0xD8 && u8(2) == 0xFF;
    case PictureKind::Gif:
        return head.startsWith("GIF87a") || head.startsWith("GIF89a");
    case PictureKind::Bmp: {
        // "BM", then the size, two reserved words and the pixels' offset, then the size of one
        // of the known information headers.
        const uint32_t info =
            uint32_t(u8(14)) | uint32_t(u8(15)) << 8 | uint32_t(u8(16)) << 16 | uint32_t(u8(17)) << 24;
        static constexpr uint32_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
        return head.startsWith("BM") &&
               std::find(std::begin(kInfoSizes), std::end(kInfoSizes), info) != std::end(kInfoSizes);
    }
    case PictureKind::None:
        break;
    }
    return false;
}

// A name a peer chose, fit for one line of the log.
QString LoggedName(const QString& name) {
    QString shown = name.left(300);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    return shown;
}

} // namespace

FileRecvCore::FileRecvCore(TransferContext context)
    : m_context(std::move(context)), m_rendezvousPort(m_context.rendezvousPort),
      // Steady: a picture's pace is measured on it, and a wall clock set forward would end one.
      m_clockMs([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      m_wallMs([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    SetTiming(m_timing);
}

void FileRecvCore::SetTiming(const Timing& timing) {
    m_timing = timing;
    PictureLedger::Pace pace;
    pace.windowMs = timing.pictureWindowMs;
    pace.windowBytes = timing.pictureWindowBytes;
    pace.slowBytesPerSecond = timing.pictureSlowBytesPerSecond;
    m_ledger.SetPace(pace);
}

bool FileRecvCore::ForUs(CPackFileMessage& packet, const QByteArray& bytes) const {
    return ReadPacket(packet, bytes) && static_cast<int32_t>(packet.GetToUid()) == OwnUid();
}

int32_t FileRecvCore::OwnUid() const {
    return m_context.ownUid ? m_context.ownUid() : 0;
}

TransferServerAddress FileRecvCore::Server() const {
    return m_context.server ? m_context.server() : TransferServerAddress{};
}

bool FileRecvCore::IsServer(const QHostAddress& from, uint16_t port) const {
    const TransferServerAddress server = Server();
    return !server.host.isNull() && server.port == port && Plain(server.host) == Plain(from);
}

void FileRecvCore::Log(RecvStep& step, const QString& line) const {
    step.log << line;
    if (m_context.log)
        m_context.log->Write(QStringLiteral("CClientFileRecvThread: ") + line, 3);
}

// --- sending ------------------------------------------------------------------------------------

void FileRecvCore::ToServer(RecvStep& step, const QByteArray& bytes) const {
    const TransferServerAddress server = Server();
    // Nothing goes out while the server's address is unknown; the timers send it again.
    if (server.host.isNull() || server.port == 0)
        return;
    step.sends.push_back({bytes, server.host, server.port});
}

void FileRecvCore::ToPeer(RecvStep& step, const CFileItem& item, const QByteArray& bytes) const {
    const QHostAddress host(item.m_peerAddress);
    if (host.isNull() || item.m_peerPort == 0)
        return;
    step.sends.push_back({bytes, host, static_cast<uint16_t>(item.m_peerPort)});
}

void FileRecvCore::SendKept(RecvStep& step, CFileItem& item, const QByteArray& bytes) const {
    ToServer(step, bytes);
    Keep(item, bytes);
    StartTimer(step, item);
}

void FileRecvCore::StartTimer(RecvStep& step, CFileItem& item) const {
    item.m_timerId = 1;
    step.timers.emplace_back(item.m_recvId, true);
}

void FileRecvCore::StopTimer(RecvStep& step, CFileItem& item) const {
    item.m_timerId = 0;
    step.timers.emplace_back(item.m_recvId, false);
}

QByteArray FileRecvCore::FileMessage(int16_t type, const CFileItem& item) const {
    CPackFileMessage packet;
    packet.SetType(static_cast<uint16_t>(type));
    packet.SetFromUid(static_cast<uint32_t>(OwnUid()));
    packet.SetToUid(static_cast<uint32_t>(item.m_peerUid));
    packet.SetSendId(item.m_sendId);
    packet.SetRecvId(item.m_recvId);
    return packet.Serialize();
}

QByteArray FileRecvCore::DataPacket(int16_t type, const CFileItem& item, uint64_t offset) const {
    CPackFileData packet;
    packet.SetType(static_cast<uint16_t>(type));
    packet.SetFromUid(static_cast<uint32_t>(OwnUid()));
    packet.SetToUid(static_cast<uint32_t>(item.m_peerUid));
    packet.SetSendId(item.m_sendId);
    packet.SetRecvId(item.m_recvId);
    packet.SetOffset(offset);
    return packet.Serialize();
}

QByteArray FileRecvCore::OfflineRequest(const CFileItem& item) const {
    // The server serves the stored file itself: the request leaves the sender's id at 0.
    CPackFileData request;
    request.SetType(PT_OFFLINE_CHUNK_REQUEST);
    request.SetToUid(static_cast<uint32_t>(item.m_peerUid));
    request.SetSendId(item.m_sendId);
    request.SetRecvId(item.m_recvId);
    request.SetOffset(item.m_done);
    return request.Serialize();
}

QByteArray FileRecvCore::OfflineStatus(const CFileItem& item, uint32_t from, int16_t type) const {
    // The server's own id of the file stands where the peer's would.
    CPackFileMessage status;
    status.SetType(static_cast<uint16_t>(type));
    status.SetFromUid(from);
    status.SetToUid(item.m_offlineId);
    status.SetSendId(item.m_sendId);
    status.SetRecvId(item.m_recvId);
    return status.Serialize();
}

QByteArray FileRecvCore::Notice(const CFileItem& item, const QString& name, const QString& format,
                                uint32_t colour) const {
    CPackText text;
    text.SetFromUid(static_cast<uint32_t>(OwnUid()));
    text.SetToUid(static_cast<uint32_t>(item.m_peerUid));
    text.SetColor(colour);
    text.SetFontSize(9);
    // Put in piece by piece: an "%1" inside the name must stay as it is.
    QString body = format;
    body.replace(QLatin1String("%s"), name);
    text.SetText(body);
    return text.Serialize();
}

// --- reports and the list -----------------------------------------------------------------------

void FileRecvCore::Report(RecvStep& step, const FileItemRef& item, uint32_t msg, uintptr_t code) const {
    step.reports.push_back({item, msg, code});
    PostTransferReport(item, msg, code, item->m_recvId);
}

void FileRecvCore::TellSession(RecvStep& step, const CFileItem& item) const {
    CFileOffer offer = item.MakeOffer();
    step.offers.push_back(offer);
    if (QObject* session = m_context.sessionWindow ? m_context.sessionWindow() : nullptr)
        platform::postMessage(session, WM_SESSION_FILE_OFFER, 0, 0, platform::makePayload(std::move(offer)));
}

void FileRecvCore::Remove(RecvStep& step, uint32_t recvId) {
    const FileItemRef item = m_items.Find(recvId);
    if (!item)
        return;
    // A window still asking about it learns that it ended.
    item->m_stop = 1;
    if (item->m_timerId)
        StopTimer(step, *item);
    // A picture that did not arrive leaves nothing behind (one that did has no body any more).
    if (item->IsPicture())
        item->DiscardBody();
    Stopped(*item);
    // A transfer closed while under way (its sender cancelled, the chat closed) leaves its body.
    if (const ReceiveJournalEntry* noted = m_journal.Find(item->m_peerUid, item->m_sendId);
        noted && noted->state == ReceiveJournalEntry::State::Receiving)
        NoteLeft(*item);
    m_watch.erase(recvId);
    ForgetOffer(recvId);
    m_items.Remove(recvId);
    m_listShrank = true;
    m_announced.erase(recvId);
    m_pinned.erase(recvId);
    m_started.erase(recvId);
    m_searchedOnce.erase(recvId);
    m_checkedHeads.erase(recvId);
}

void FileRecvCore::ForgetWithoutOwner(RecvStep& step, const FileItemRef& item) {
    if (!item->m_ownerWindow || !item->m_ownerWindow->Get())
        Remove(step, item->m_recvId);
}

void FileRecvCore::Fail(RecvStep& step, const FileItemRef& item, const QString& reason, bool tellSender,
                        uintptr_t code) {
    Log(step, QStringLiteral("transfer %1 from %2 failed: %3").arg(item->m_recvId).arg(item->m_peerUid).arg(reason));
    if (item->m_timerId)
        StopTimer(step, *item);
    item->m_resendBuffer.clear();
    // What we never asked for does not stay on disk for a resume nobody asks for either.
    if (item->IsPicture())
        item->DiscardBody();
    m_searchedOnce.erase(item->m_recvId);
    Stopped(*item);
    // The sender stops offering data nobody can store.
    if (tellSender && !item->m_offline)
        ToServer(step, FileMessage(PT_FILE_REJECT, *item));
    item->m_stop = 1;
    m_watch.erase(item->m_recvId);
    NoteLeft(*item);
    Report(step, item, WM_APP_EVENT, code);
    ForgetWithoutOwner(step, item);
}

void FileRecvCore::Complete(RecvStep& step, const FileItemRef& item, bool relay) {
    // The done names the bytes of the current body (a folder's: its last entry's), as it always has.
    const uint64_t doneBytes = item->m_done;
    // A file is noted as named before it is: a run started after a crash in between names its body
    // then. A folder is noted once it is whole.
    const QString target = item->m_localPath;
    if (!item->m_folder && item->BodyWhole() && item->KeepBody())
        Note(*item, ReceiveJournalEntry::State::Ended, item->m_fileSize);
    if (!item->FinishReceive()) {
        // Nothing is confirmed: the sender hears that it could not be stored.
        Fail(step, item, item->Failure(), true);
        return;
    }
    // A folder once it is whole; a file again when it took another name beside what lay there.
    if (item->m_folder || item->m_localPath != target)
        Note(*item, ReceiveJournalEntry::State::Ended, item->m_folder ? doneBytes : item->m_fileSize);
    StopTimer(step, *item);
    item->m_stop = 1;
    Stopped(*item);
    m_watch.erase(item->m_recvId);
    const QByteArray done = DataPacket(relay ? PT_RELAY_END_ACK : PT_FILE_END_ACK, *item, doneBytes);
    if (relay)
        ToServer(step, done);
    else
        ToPeer(step, *item, done);
    Keep(*item, done);
    Remember(item, done, relay);
    Reported(step, item, true);
}

void FileRecvCore::CompleteWithoutEnd(RecvStep& step, const FileItemRef& item) {
    Log(step, QStringLiteral("transfer %1 from %2 holds all %3 bytes but no end came: it takes its name")
                  .arg(item->m_recvId)
                  .arg(item->m_peerUid)
                  .arg(item->m_fileSize));
    // As for an end that came: the body is kept before the journal says it ended.
    if (item->KeepBody())
        Note(*item, ReceiveJournalEntry::State::Ended, item->m_fileSize);
    if (!item->FinishReceive()) {
        Fail(step, item, item->Failure(), false, FILE_EVENT_RECV_STALLED);
        return;
    }
    StopTimer(step, *item);
    item->m_stop = 1;
    Stopped(*item);
    m_watch.erase(item->m_recvId);
    // Its sender may have given up waiting: it takes a late done through the server.
    ReceiveJournalEntry entry;
    entry.recvId = item->m_recvId;
    entry.sendId = item->m_sendId;
    entry.peerUid = item->m_peerUid;
    ConfirmThroughServer(step, entry, item->m_fileSize);
    Reported(step, item, true);
}

void FileRecvCore::Reported(RecvStep& step, const FileItemRef& item, bool stored) {
    if (!stored) {
        Fail(step, item, item->Failure(), false);
        return;
    }
    // FinishReceive posted it; listed like the others.
    step.reports.push_back({item, WM_APP_EVENT, FILE_EVENT_RECV_DONE});
    ForgetWithoutOwner(step, item);
}

void FileRecvCore::ReportStarted(RecvStep& step, const FileItemRef& item) {
    if (m_started.insert(item->m_recvId).second)
        Report(step, item, WM_APP_EVENT, FILE_EVENT_RECV_STARTED);
}

void FileRecvCore::Remember(const FileItemRef& item, const QByteArray& done, bool relay) {
    Completed c;
    c.recvId = item->m_recvId;
    c.sendId = item->m_sendId;
    c.peerUid = item->m_peerUid;
    c.done = done;
    c.relay = relay;
    const auto found = m_announced.find(item->m_recvId);
    if (found != m_announced.end())
        c.addresses = found->second;
    if (!item->m_peerAddress.isEmpty())
        c.addresses << Plain(QHostAddress(item->m_peerAddress));
    c.atMs = m_clockMs();
    KeepCompleted(std::move(c));
}

void FileRecvCore::KeepCompleted(Completed completed) {
    LetGoOfCompleted();
    if (m_completed.size() >= kMaxCompleted)
        m_completed.erase(m_completed.begin());
    m_completed.push_back(std::move(completed));
}

void FileRecvCore::LetGoOfCompleted() {
    const int64_t now = m_clockMs();
    std::erase_if(m_completed, [&](const Completed& c) { return now - c.atMs > m_timing.completedKeepMs; });
}

const FileRecvCore::Completed* FileRecvCore::FindCompleted(const CPackFileMessage& packet, bool relay) const {
    const int64_t now = m_clockMs();
    for (auto it = m_completed.rbegin(); it != m_completed.rend(); ++it)
        if (it->recvId == packet.GetRecvId() && it->sendId == packet.GetSendId() &&
            it->peerUid == static_cast<int32_t>(packet.GetFromUid()) && it->relay == relay &&
            now - it->atMs <= m_timing.completedKeepMs)
            return &*it;
    return nullptr;
}

// --- peers --------------------------------------------------------------------------------------

bool FileRecvCore::IsAnnounced(uint32_t recvId, const QHostAddress& from) const {
    const QHostAddress plain = Plain(from);
    const TransferServerAddress server = Server();
    if (!server.host.isNull() && Plain(server.host) == plain)
        return true;
    const auto found = m_announced.find(recvId);
    return found != m_announced.end() && found->second.contains(plain);
}

void FileRecvCore::Announce(uint32_t recvId, const QString& ip) {
    const QHostAddress address(ip);
    if (address.isNull())
        return;
    QList<QHostAddress>& list = m_announced[recvId];
    if (!list.contains(Plain(address)))
        list << Plain(address);
}

bool FileRecvCore::IsPinnedElsewhere(uint32_t recvId, const QHostAddress& from, uint16_t port) const {
    const auto pins = m_pinned.find(recvId);
    if (pins == m_pinned.end())
        return false;
    const auto pin = pins->second.find(Ipv4Of(from));
    return pin != pins->second.end() && pin->second != port;
}

FileItemRef FileRecvCore::PeerItem(const CPackFileMessage& packet, bool fromServer, const QHostAddress& from,
                                   uint16_t port) {
    if (static_cast<int32_t>(packet.GetToUid()) != OwnUid())
        return nullptr;
    const FileItemRef item = m_items.Find(packet.GetRecvId());
    if (!item || item->m_offline || item->m_stage == 0 || item->m_peerUid != static_cast<int32_t>(packet.GetFromUid()))
        return nullptr;
    if (!fromServer) {
        if (!IsAnnounced(item->m_recvId, from) || IsPinnedElsewhere(item->m_recvId, from, port))
            return nullptr;
        // The peer has spoken from this address: another port there is someone else.
        m_pinned[item->m_recvId].emplace(Ipv4Of(from), port);
    }
    return item;
}

void FileRecvCore::Progressed(uint32_t recvId) {
    const auto watch = m_watch.find(recvId);
    if (watch != m_watch.end()) {
        watch->second = SenderWatch{};
        watch->second.agedAtMs = m_clockMs();
    }
}

bool FileRecvCore::Stalled(RecvStep& step, const FileItemRef& item, bool tick) {
    const auto found = m_watch.find(item->m_recvId);
    if (found == m_watch.end() || item->m_stop != 0)
        return false;
    SenderWatch& watch = found->second;
    const int64_t tickMs = std::max(m_timing.tickMs, 1);
    const int64_t now = m_clockMs();
    watch.silentMs += tick ? tickMs : std::clamp<int64_t>(now - watch.agedAtMs, 0, tickMs);
    watch.agedAtMs = now;
    if (watch.silentMs <= int64_t(m_timing.senderSilentTicks) * tickMs)
        return false;
    // Every byte is here and only the end never came: the file is whole all the same.
    if (!item->m_folder && !item->IsPicture() && HoldsEverything(*item)) {
        CompleteWithoutEnd(step, item);
        return true;
    }
    Fail(step, item, QStringLiteral("no progress for %1 ticks").arg(m_timing.senderSilentTicks), false,
         FILE_EVENT_RECV_STALLED);
    return true;
}

namespace {

// Something lies at the path (a link too, followed or not).
bool occupied(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool FileRecvCore::TargetHeld(const QString& target, uint32_t self) const {
    const QString wanted = absoluteClean(target);
    return m_items.Any([&](const CFileItem& other) {
        if (other.m_recvId == self || other.m_localPath.isEmpty() || absoluteClean(other.m_localPath) != wanted)
            return false;
        // One under way, or one that left its body beside the target for a resume.
        return other.m_stop == 0 || occupied(wanted + QStringLiteral(".imb"));
    });
}

QString FileRecvCore::FreeTarget(const CFileItem& item) const {
    const QString path = item.m_localPath;
    if (!TargetHeld(path, item.m_recvId))
        return path;
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = item.m_folder ? -1 : path.lastIndexOf(QLatin1Char('.'));
    const qsizetype split = dot > nameStart ? dot : path.size();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate =
            path.left(split) + QLatin1Char('[') + QString::number(n) + QLatin1Char(']') + path.mid(split);
        if (!TargetHeld(candidate, item.m_recvId) && !occupied(candidate) &&
            !occupied(candidate + QStringLiteral(".imb")) && !occupied(candidate + QStringLiteral(".imh")))
            return candidate;
    }
    return {};
}

bool FileRecvCore::HoldsEverything(const CFileItem& item) const {
    if (item.m_offline)
        return false;
    if (item.m_folder)
        return item.m_entryCount > 0 && item.m_folderBase + item.m_done >= item.m_fileSize;
    return item.HasOpenFile() && item.m_done >= item.m_fileSize;
}

void FileRecvCore::SeekEnd(RecvStep& step, const FileItemRef& item) {
    SenderWatch& watch = m_watch[item->m_recvId];
    if (!watch.seeking) {
        watch.seeking = true;
        watch.seekWait = 0;
        watch.seekGap = m_timing.endSeekTicks;
    }
    if (++watch.seekWait < watch.seekGap || item->m_resendBuffer.isEmpty())
        return;
    watch.seekWait = 0;
    watch.seekGap = std::min(watch.seekGap * 2, m_timing.endSeekMaxTicks);
    // The relay's requests go to the server anyway; a direct request goes to the peer and to the
    // server's address, which passes it on when the path to the peer died with the end.
    const TransferServerAddress server = Server();
    const bool atServer = item->m_stage == 4 || (Plain(QHostAddress(item->m_peerAddress)) == Plain(server.host) &&
                                                 item->m_peerPort == server.port);
    if (!atServer)
        ToPeer(step, *item, item->m_resendBuffer);
    ToServer(step, item->m_resendBuffer);
}

bool FileRecvCore::AdmitsPeer(int32_t peerUid, const QHostAddress& from, uint16_t port) const {
    return m_items.AnyOfPeer(peerUid, [&](const CFileItem& item) {
        return !item.m_offline && item.m_stage != 0 && item.m_stop == 0 && IsAnnounced(item.m_recvId, from) &&
               !IsPinnedElsewhere(item.m_recvId, from, port);
    });
}

FileRecvCore::Kept FileRecvCore::KeptCounts() const {
    Kept k;
    k.items = size_t(m_items.Count());
    k.completed = m_completed.size();
    k.watched = m_watch.size();
    k.announced = m_announced.size();
    k.pinned = m_pinned.size();
    k.started = m_started.size();
    k.pictureChecks = m_searchedOnce.size() + m_checkedHeads.size();
    k.refusalLogs = m_refusalsLogged.size() + m_refusalPeriods.size();
    return k;
}

FileItemRef FileRecvCore::FindItem(uint32_t recvId) const {
    return m_items.Find(recvId);
}

int FileRecvCore::SetItemSavePath(uint32_t recvId, const QString& path, bool replace) {
    const FileItemRef item = m_items.Find(recvId);
    if (!item)
        return 0;
    item->m_localPath = path;
    item->m_savePath = path;
    item->m_replaceAllowed = replace;
    return 1;
}

// --- probes -------------------------------------------------------------------------------------

void FileRecvCore::ProbeServer(RecvStep& step) {
    if (m_publicIp.isEmpty() && m_context.publicIpFromPage)
        m_publicIp = m_context.publicIpFromPage();
    if (m_publicPort == 0)
        m_publicPort = m_ownPort;
    const TransferServerAddress server = Server();
    m_probedHost = server.host;
    m_probedPort = server.port;
    CPackBase probe;
    probe.SetType(PT_PROBE);
    ToServer(step, probe.Serialize());
}

void FileRecvCore::ProbeRendezvous(RecvStep& step) {
    if (m_rendezvousHost.isNull())
        return;
    m_probedHost = m_rendezvousHost;
    m_probedPort = m_rendezvousPort;
    CPackBase probe;
    probe.SetType(PT_PROBE);
    step.sends.push_back({probe.Serialize(), m_rendezvousHost, m_rendezvousPort});
}

void FileRecvCore::OnProbeReply(RecvStep& step, const QByteArray& bytes, const QHostAddress& from, uint16_t port) {
    if (m_probedHost.isNull() || Plain(m_probedHost) != Plain(from) || m_probedPort != port)
        return;
    CPackIpAndPort reply;
    if (!ReadPacket(reply, bytes))
        return;
    const QStringList own = (m_context.localIpList ? m_context.localIpList() : QString()).split(QLatin1Char(','));
    // Our own address means the replier sits inside our network: no public address learnt.
    if (!own.contains(reply.GetIp()))
        m_publicIp = reply.GetIp();
    if (reply.GetPort() != m_ownPort)
        m_publicPort = reply.GetPort();
    Q_UNUSED(step);
}

// --- input --------------------------------------------------------------------------------------

void FileRecvCore::BeforeInput(RecvStep& step) {
    OpenJournal(step);
    LetGoOfCompleted();
    EndStalledPictures(step);
    const int64_t now = m_clockMs();
    EndLapsedOffers(step, now);
    ListWaitingOffline(step, now);
}

RecvStep FileRecvCore::OnDatagram(const QByteArray& bytes, const QHostAddress& from, uint16_t fromPort,
                                  bool sessionRelay) {
    RecvStep step;
    int16_t type = 0;
    if (!PeekPacketType(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()),
                        type) ||
        OwnUid() == 0)
        return step;
    BeforeInput(step);
    if (type == PT_PROBE) {
        OnProbeReply(step, bytes, from, fromPort);
        return step;
    }
    const bool fromServer = sessionRelay || IsServer(from, fromPort);
    // What the server relayed is answered to the server, never to the relaying socket.
    QHostAddress source = from;
    uint16_t sourcePort = fromPort;
    if (sessionRelay) {
        const TransferServerAddress server = Server();
        source = server.host;
        sourcePort = server.port;
    }
    switch (type) {
    case PT_FILE_PROBE:
        OnHello(step, bytes, fromServer, from, fromPort, source, sourcePort);
        return step;
    case PT_FILE_CHUNK:
        OnData(step, bytes, fromServer, from, source, sourcePort);
        return step;
    case PT_FILE_END:
        OnDataEnd(step, bytes, fromServer, from, source, sourcePort);
        return step;
    default:
        break;
    }
    if (!fromServer)
        return step;
    switch (type) {
    case PT_FILE_OFFER_IN:
        OnOffer(step, bytes);
        break;
    case PT_FILE_CANCEL_IN:
        OnSenderCancel(step, bytes, WM_FILERECV_CANCELLED);
        break;
    case PT_FILE_TO_OFFLINE:
        OnSenderCancel(step, bytes, WM_FILERECV_TO_OFFLINE);
        break;
    case PT_FILE_ADDRESS_IN:
        OnSenderAddress(step, bytes);
        break;
    case PT_RELAY_CHUNK_IN:
        OnRelayData(step, bytes);
        break;
    case PT_RELAY_END_IN:
        OnRelayEnd(step, bytes);
        break;
    case PT_OFFLINE_FILE:
        OnOfflineOffer(step, bytes);
        break;
    case PT_OFFLINE_ACCEPT:
        OnOfflineStart(step, bytes);
        break;
    case PT_OFFLINE_CHUNK:
        OnOfflineData(step, bytes);
        break;
    case PT_OFFLINE_END:
        OnOfflineEnd(step, bytes);
        break;
    default:
        break;
    }
    return step;
}

RecvStep FileRecvCore::OnThreadMessage(uint32_t msg, uintptr_t wParam) {
    RecvStep step;
    const auto recvId = static_cast<uint32_t>(wParam);
    BeforeInput(step);
    switch (msg) {
    case WM_FILERECV_ACCEPT:
        OnRecvAccept(step, recvId);
        break;
    case WM_FILERECV_REJECT:
        OnRecvReject(step, recvId);
        break;
    case WM_FILERECV_REMOVE:
    case WM_FILERECV_CLOSE:
        Remove(step, recvId);
        break;
    case WM_FILE_CANCEL_PEER:
        OnCancelPeer(step, static_cast<int32_t>(wParam));
        break;
    case WM_FILERECV_OFFLINE_DISMISS:
        OnOfflineDismiss(step, recvId);
        break;
    case WM_FILERECV_TRY_PUBLIC:
        OnTryPublic(step, recvId);
        break;
    case WM_FILERECV_TRY_RENDEZVOUS:
        OnTryRendezvous(step, recvId);
        break;
    case WM_FILERECV_TRY_RELAY:
        OnTryRelay(step, recvId);
        break;
    default:
        break;
    }
    return step;
}

// --- offers -------------------------------------------------------------------------------------

uint32_t FileRecvCore::NewRecvId() {
    return m_recvIds.Next([this](uint32_t id) { return m_items.Find(id) != nullptr; });
}

FileItemRef FileRecvCore::OfferedItem(uint32_t sendId, int32_t peer) const {
    return m_items.Offered(peer, sendId);
}

void FileRecvCore::HeardData(const FileItemRef& item) {
    if (item->IsPicture())
        m_searchedOnce.erase(item->m_recvId);
}

void FileRecvCore::EndStalledPictures(RecvStep& step) {
    const int64_t now = m_clockMs();
    LetGoOfRefusalLogs(step, now);
    const auto behind = m_ledger.TakeBehindPace(now, [this](uint32_t id) {
        const FileItemRef item = m_items.Find(id);
        return item ? item->m_done : 0;
    });
    for (const auto& [id, reason] : behind) {
        const FileItemRef item = m_items.Find(id);
        if (item && !item->m_stop)
            Fail(step, item, reason, true);
    }
}

void FileRecvCore::Stopped(const CFileItem& item) {
    // One whose every byte came arrived; one that ended short of that keeps its sender from simply
    // offering its next one into the room it left while others wait.
    m_ledger.Ended(item.m_recvId, m_clockMs(), item.m_done >= item.m_fileSize);
}

bool FileRecvCore::PictureHeadHolds(RecvStep& step, const FileItemRef& item, bool whole) {
    if (!item->IsPicture() || item->m_offline || m_checkedHeads.count(item->m_recvId) != 0)
        return true;
    const PictureKind kind = PictureKindOfName(item->m_fileName);
    const int need = HeadBytes(kind);
    if (!whole && item->m_done < std::min<uint64_t>(uint64_t(need), item->m_fileSize))
        return true;
    if (!HeadIsPicture(kind, item->BodyHead(need))) {
        Fail(step, item,
             QStringLiteral("refused \"%1\": its first bytes are no picture of its kind")
                 .arg(LoggedName(item->m_fileName)),
             true);
        return false;
    }
    m_checkedHeads.insert(item->m_recvId);
    return true;
}

void FileRecvCore::OnOffer(RecvStep& step, const QByteArray& bytes) {
    CPackFile offer;
    if (!ForUs(offer, bytes))
        return;
    const auto peer = static_cast<int32_t>(offer.GetFromUid());
    const int64_t now = m_clockMs();
    // The sender offers again until it hears from us: the same offer gets the same answer.
    if (const FileItemRef known = OfferedItem(offer.GetSendId(), peer)) {
        if (IsWaiting(*known))
            HeardOffer(known->m_recvId, now);
        ToServer(step, FileMessage(PT_FILE_OFFER_ACK, *known));
        return;
    }
    auto item = std::make_shared<CFileItem>();
    item->m_fileName = offer.GetFileName();
    item->m_fileSize = offer.GetFileSize();
    item->m_peerUid = peer;
    item->m_sendId = offer.GetSendId();
    item->m_autoAccept = offer.GetFlags();
    item->m_folder = offer.GetKind() != 0 ? 1 : 0;
    if (!item->m_folder) {
        item->m_createdTime = offer.GetValue64A();
        item->m_modifiedTime = offer.GetValue64B();
    }

    if (item->IsPicture()) {
        TakePicture(step, item, now);
        return;
    }
    if (QString why; !MakeRoom(step, peer, now, why)) {
        RefuseForBound(step, *item, why, now);
        return;
    }
    item->m_recvId = NewRecvId();
    item->m_resumePath = m_journal.ResumePathFor(peer, item->m_fileName, item->m_fileSize, item->m_folder != 0);
    m_items.Add(item);
    HeardOffer(item->m_recvId, now);
    TellSession(step, *item);
    ToServer(step, FileMessage(PT_FILE_OFFER_ACK, *item));
}

QString FileRecvCore::PictureRefusal(const CFileItem& item, const QString& target, int64_t now) {
    // Only a single file is taken without asking; a folder is always the user's choice.
    if (item.m_folder)
        return QStringLiteral("a picture may not be a folder");
    if (PictureKindOfName(item.m_fileName) == PictureKind::None)
        return QStringLiteral("\"%1\" is no picture's name").arg(LoggedName(item.m_fileName));
    if (QString refusal = m_ledger.PeerRefusal(item.m_peerUid, item.m_fileSize, now); !refusal.isEmpty())
        return refusal;
    if (target.isEmpty())
        return QStringLiteral("a picture may not be named \"%1\"").arg(LoggedName(item.m_fileName));
    // Its name is what the message shows it by: a second picture of that name while the first is
    // under way would write into the first's body.
    if (TargetHeld(target, kNoId))
        return QStringLiteral("a picture named \"%1\" is under way").arg(LoggedName(item.m_fileName));
    if (!QDir().mkpath(QFileInfo(target).path()))
        return QStringLiteral("cannot make the picture folder \"%1\"").arg(QFileInfo(target).path());
    return {};
}

void FileRecvCore::TakePicture(RecvStep& step, const FileItemRef& item, int64_t now) {
    const int32_t peer = item->m_peerUid;
    const QString folder = m_context.imageFolder ? m_context.imageFolder(peer) : QString();
    const QString target = ReceivedEntryPath(folder, QString(), item->m_fileName);
    QString refusal = PictureRefusal(*item, target, now);
    // Last, once nothing else refuses it: what gives way for it is cut for good.
    std::optional<std::vector<uint32_t>> givingWay;
    if (refusal.isEmpty()) {
        givingWay = m_ledger.GiveWayFor(peer, item->m_fileSize, now, refusal);
        if (!givingWay && refusal.isEmpty())
            refusal = QStringLiteral("no room for it");
    }
    if (!refusal.isEmpty()) {
        item->m_recvId = kNoId;
        LogRefusal(step, peer, refusal, now);
        ToServer(step, FileMessage(PT_FILE_REJECT, *item));
        return;
    }
    const auto doneOf = [this](uint32_t id) {
        const FileItemRef known = m_items.Find(id);
        return known ? known->m_done : 0;
    };
    for (const uint32_t id : *givingWay)
        if (const FileItemRef slow = m_items.Find(id))
            Fail(step, slow, m_ledger.GaveWayReason(id, peer, now, doneOf), true);
    item->m_recvId = NewRecvId();
    m_items.Add(item);
    m_ledger.Admit(item->m_recvId, peer, item->m_fileSize, now);
    ToServer(step, FileMessage(PT_FILE_OFFER_ACK, *item));
    TellSession(step, *item);
    item->m_localPath = target;
    item->m_savePath = target;
    // A picture takes the place of the peer's picture of that name: the messages show it by its name.
    item->m_replaceAllowed = true;
    OnRecvAccept(step, item->m_recvId);
}

bool FileRecvCore::IsWaiting(const CFileItem& item) const {
    return item.m_stop == 0 && !item.IsPicture() && m_watch.count(item.m_recvId) == 0;
}

bool FileRecvCore::MakeRoom(RecvStep& step, int32_t peer, int64_t nowMs, QString& why) {
    const int ofPeer = m_items.CountOfPeer(peer);
    if (ofPeer >= kMaxPeerTransfersListed) {
        why = QStringLiteral("%1 of its transfers are listed already").arg(ofPeer);
        return false;
    }
    if (m_items.Count() < kMaxTransfersListed)
        return true;
    // All are listed: the peer holding most gives way with its newest offer still waiting, as long
    // as it holds at least two more than this one will. Transfers the person took never give way.
    std::vector<std::pair<int, int32_t>> holders;
    m_items.ForEachPeer([&](int32_t other, int listed) {
        if (other != peer && listed >= ofPeer + 2)
            holders.emplace_back(listed, other);
    });
    std::sort(holders.begin(), holders.end(), std::greater<>());
    for (const auto& [listed, holder] : holders) {
        const FileItemRef waiting = m_items.NewestOfPeer(holder, [this](const CFileItem& i) { return IsWaiting(i); });
        if (!waiting)
            continue;
        const QString reason = QStringLiteral("%1 transfers are listed, %2 of them %3's: its newest offer waiting gave "
                                              "way to one of %4, who has %5")
                                   .arg(m_items.Count())
                                   .arg(listed)
                                   .arg(holder)
                                   .arg(peer)
                                   .arg(ofPeer);
        if (waiting->m_offline) {
            // Dismissed, not refused: the server keeps it for the next sign-in.
            ToServer(step, OfflineStatus(*waiting, 0));
        } else {
            ToServer(step, FileMessage(PT_FILE_REJECT, *waiting));
            if (TellBoundOnce(holder, nowMs))
                ToServer(step, Notice(*waiting, waiting->m_fileName,
                                      QStringLiteral("对方等待处理的文件请求过多，文件[%s]未被接收，请稍后再发送。"),
                                      kNoticeRed));
        }
        Fail(step, waiting, reason, false, FILE_EVENT_OFFER_GAVE_WAY);
        // Its place is free now, not once its window closed it: the report holds the item.
        Remove(step, waiting->m_recvId);
        return true;
    }
    why = QStringLiteral("%1 transfers are listed already, and no peer with more has an offer waiting")
              .arg(m_items.Count());
    return false;
}

FileRecvCore::RefusalsLogged& FileRecvCore::RefusalPeriodOf(int32_t peer, int64_t nowMs) {
    RefusalsLogged& logged = m_refusalsLogged[peer];
    if (!logged.started || nowMs - logged.periodStartMs >= kRefusalLogPeriodMs) {
        logged.started = true;
        logged.periodStartMs = nowMs;
        logged.lines = 0;
        logged.told = false;
        m_refusalPeriods.emplace_back(nowMs, peer);
    }
    return logged;
}

bool FileRecvCore::TellBoundOnce(int32_t peer, int64_t nowMs) {
    RefusalsLogged& logged = RefusalPeriodOf(peer, nowMs);
    if (logged.told)
        return false;
    logged.told = true;
    return true;
}

void FileRecvCore::RefuseForBound(RecvStep& step, const CFileItem& offer, const QString& why, int64_t nowMs) {
    const int32_t peer = offer.m_peerUid;
    LogRefusal(step, peer, why, nowMs);
    CFileItem refused;
    refused.m_peerUid = peer;
    refused.m_sendId = offer.m_sendId;
    refused.m_recvId = kNoId;
    ToServer(step, FileMessage(PT_FILE_REJECT, refused));
    if (!TellBoundOnce(peer, nowMs))
        return;
    // The sender's chat would say only that this person refused it.
    ToServer(step, Notice(refused, offer.m_fileName,
                          QStringLiteral("对方等待处理的文件请求过多，文件[%s]未被接收，请稍后再发送。"), kNoticeRed));
    // The person sees it in the peer's window, which its listed offers opened.
    if (const FileItemRef listed = m_items.NewestOfPeer(peer, [](const CFileItem&) { return true; }))
        Report(step, listed, WM_APP_EVENT, FILE_EVENT_OFFERS_REFUSED);
}

void FileRecvCore::HeardOffer(uint32_t recvId, int64_t nowMs) {
    ForgetOffer(recvId);
    m_offerHeard.emplace(nowMs, recvId);
    m_offerHeardAt[recvId] = nowMs;
}

void FileRecvCore::ForgetOffer(uint32_t recvId) {
    const auto found = m_offerHeardAt.find(recvId);
    if (found == m_offerHeardAt.end())
        return;
    m_offerHeard.erase({found->second, recvId});
    m_offerHeardAt.erase(found);
}

void FileRecvCore::EndLapsedOffers(RecvStep& step, int64_t nowMs) {
    while (!m_offerHeard.empty() && nowMs - m_offerHeard.begin()->first >= m_timing.offerLapseMs) {
        const uint32_t recvId = m_offerHeard.begin()->second;
        ForgetOffer(recvId);
        const FileItemRef item = m_items.Find(recvId);
        if (item && IsWaiting(*item))
            Fail(step, item,
                 QStringLiteral("its sender has not offered it for %1 s: it stopped offering it or went offline")
                     .arg(m_timing.offerLapseMs / 1000),
                 false, FILE_EVENT_OFFER_LAPSED);
        if (item)
            Remove(step, recvId);
    }
}

void FileRecvCore::LogRefusal(RecvStep& step, int32_t peer, const QString& refusal, int64_t nowMs, bool held) {
    // A sender that offers on and on is not written down each time: the log is a file too. A few
    // lines in each period, then a count of those left out with the next one.
    RefusalsLogged& logged = RefusalPeriodOf(peer, nowMs);
    if (logged.lines >= kRefusalLinesPerPeriod) {
        ++logged.unlogged;
        return;
    }
    ++logged.lines;
    QString line =
        (held ? QStringLiteral("left an offer of %1 unanswered: %2") : QStringLiteral("refused an offer of %1: %2"))
            .arg(peer)
            .arg(refusal);
    if (logged.unlogged)
        line += QStringLiteral(" (%1 more since the last line)").arg(logged.unlogged);
    logged.unlogged = 0;
    Log(step, line);
}

void FileRecvCore::LetGoOfRefusalLogs(RecvStep& step, int64_t nowMs) {
    // A period later than its own end: a peer that offers on has begun its next period by then,
    // and what it left out goes with that period's first line.
    while (!m_refusalPeriods.empty() && nowMs - m_refusalPeriods.front().first >= 2 * kRefusalLogPeriodMs) {
        const auto [start, peer] = m_refusalPeriods.front();
        m_refusalPeriods.pop_front();
        const auto found = m_refusalsLogged.find(peer);
        if (found == m_refusalsLogged.end() || found->second.periodStartMs != start)
            continue;
        if (found->second.unlogged)
            Log(step, QStringLiteral("%1 more offers of %2 were refused or left unanswered after the last line")
                          .arg(found->second.unlogged)
                          .arg(peer));
        m_refusalsLogged.erase(found);
    }
}

void FileRecvCore::OnOfflineOffer(RecvStep& step, const QByteArray& bytes) {
    CPackFile offer;
    if (!ForUs(offer, bytes))
        return;
    const int64_t now = m_clockMs();
    if (m_offlineWaitingIds.count(offer.GetSendId()) != 0)
        return;
    QString why;
    if (MakeRoom(step, static_cast<int32_t>(offer.GetFromUid()), now, why)) {
        ListOffline(step, offer);
        return;
    }
    // The server offers it again only at the next sign-in: it waits here, unanswered, for room.
    LogRefusal(step, static_cast<int32_t>(offer.GetFromUid()), why, now, true);
    if (m_offlineWaiting.size() >= kMaxOfflineOffersWaiting)
        return;
    m_offlineWaiting.emplace_back(static_cast<int32_t>(offer.GetFromUid()), bytes);
    m_offlineWaitingIds.insert(offer.GetSendId());
}

void FileRecvCore::ListOffline(RecvStep& step, const CPackFile& offer) {
    auto item = std::make_shared<CFileItem>();
    item->m_offline = 1;
    item->m_offlineId = offer.GetSendId();
    item->m_peerUid = static_cast<int32_t>(offer.GetFromUid());
    item->m_fileName = offer.GetFileName();
    item->m_fileSize = offer.GetFileSize();
    item->m_autoAccept = offer.GetFlags();
    item->m_createdTime = offer.GetValue64A();
    item->m_modifiedTime = offer.GetValue64B();
    item->m_recvId = NewRecvId();
    m_items.Add(item);
    TellSession(step, *item);
    ToServer(step, OfflineStatus(*item, 1));
}

void FileRecvCore::ListWaitingOffline(RecvStep& step, int64_t nowMs) {
    // Only once something left the list, and only into room there is as things are: a held-back
    // file makes no one else's offer give way while nobody offers anything.
    if (!m_listShrank)
        return;
    m_listShrank = false;
    while (!m_offlineWaiting.empty() && m_items.Count() < kMaxTransfersListed) {
        // The oldest whose peer is below its own bound.
        const auto next = std::find_if(m_offlineWaiting.begin(), m_offlineWaiting.end(), [&](const auto& held) {
            return m_items.CountOfPeer(held.first) < kMaxPeerTransfersListed;
        });
        if (next == m_offlineWaiting.end())
            return;
        const QByteArray bytes = next->second;
        m_offlineWaiting.erase(next);
        CPackFile offer;
        if (!ReadPacket(offer, bytes))
            continue;
        m_offlineWaitingIds.erase(offer.GetSendId());
        QString why;
        if (MakeRoom(step, static_cast<int32_t>(offer.GetFromUid()), nowMs, why))
            ListOffline(step, offer);
    }
}

// --- refusals -----------------------------------------------------------------------------------

void FileRecvCore::OnSenderCancel(RecvStep& step, const QByteArray& bytes, uint32_t msg) {
    CPackFileMessage packet;
    if (!ForUs(packet, bytes))
        return;
    const int32_t peer = static_cast<int32_t>(packet.GetFromUid());
    FileItemRef item;
    if (packet.GetRecvId() == 0xFFFFFFFFu) {
        // A sender that cancels before our answer to its offer reached it knows no receive id:
        // its own id and the peer name the offer, as for a repeated offer.
        item = OfferedItem(packet.GetSendId(), peer);
        if (!item)
            return;
    } else {
        item = m_items.Find(packet.GetRecvId());
        if (!item || item->m_peerUid != peer)
            return;
    }
    // A receive that already ended (named, or failed) stays as it ended: the sender's cancel
    // crossed our done.
    if (item->m_stop != 0)
        return;
    if (item->m_timerId)
        StopTimer(step, *item);
    item->m_resendBuffer.clear();
    item->m_stop = 1;
    Stopped(*item);
    Report(step, item, msg);
    ForgetWithoutOwner(step, item);
}

void FileRecvCore::OnRecvReject(RecvStep& step, uint32_t recvId) {
    const FileItemRef item = FindItem(recvId);
    if (!item)
        return;
    // The user wants none of it.
    Unnote(*item);
    if (item->m_offline) {
        ToServer(step, OfflineStatus(*item, 0, PT_OFFLINE_REJECT));
        ToServer(step, Notice(*item, item->m_fileName, QStringLiteral("对方拒绝了离线文件[%s]的接收！"), kNoticeRed));
    } else {
        ToServer(step, FileMessage(PT_FILE_REJECT, *item));
    }
    Remove(step, recvId);
}

void FileRecvCore::OnCancelPeer(RecvStep& step, int32_t peerUid) {
    const std::vector<FileItemRef> items = m_items.OfPeer(peerUid);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const FileItemRef& item = *it;
        if (item->m_offline) {
            ToServer(step, OfflineStatus(*item, 0));
        } else {
            ToServer(step, FileMessage(PT_FILE_REJECT, *item));
        }
        Remove(step, item->m_recvId);
    }
}

void FileRecvCore::OnOfflineDismiss(RecvStep& step, uint32_t recvId) {
    const FileItemRef item = FindItem(recvId);
    if (!item)
        return;
    if (item->m_offline)
        ToServer(step, OfflineStatus(*item, 0));
    Remove(step, recvId);
}

// --- finding a path -----------------------------------------------------------------------------

void FileRecvCore::OnRecvAccept(RecvStep& step, uint32_t recvId) {
    const FileItemRef item = FindItem(recvId);
    if (!item || item->m_stop)
        return;
    if (item->m_localPath.isEmpty()) {
        Log(step, QStringLiteral("transfer %1 accepted without a place to save it").arg(recvId));
        return;
    }
    // The first accept starts the watch on the sender and the note; a restart of the path stages
    // keeps both.
    SenderWatch watch;
    watch.agedAtMs = m_clockMs();
    ForgetOffer(recvId);
    if (m_watch.emplace(recvId, watch).second) {
        // No two receives listed at once write to one place, whoever chose it.
        if (!item->IsPicture()) {
            const QString free = FreeTarget(*item);
            if (free.isEmpty()) {
                Fail(step, item, QStringLiteral("no free name beside \"%1\"").arg(item->m_localPath), true);
                return;
            }
            if (free != item->m_localPath) {
                Log(step, QStringLiteral("transfer %1 goes to \"%2\": another transfer writes to \"%3\"")
                              .arg(recvId)
                              .arg(free, item->m_localPath));
                item->m_localPath = free;
                item->m_savePath = free;
            }
        }
        if (!item->IsPicture() && !item->m_offline)
            Note(*item, ReceiveJournalEntry::State::Receiving);
    }
    if (item->m_offline) {
        CPackFile accept;
        accept.SetType(PT_OFFLINE_ACCEPT);
        accept.SetFromUid(item->m_offlineId);
        accept.SetToUid(static_cast<uint32_t>(OwnUid()));
        accept.SetSendId(item->m_sendId);
        accept.SetRecvId(item->m_recvId);
        accept.SetFileName(item->m_fileName);
        accept.SetFileSize(item->m_fileSize);
        SendKept(step, *item, accept.Serialize());
        return;
    }
    item->m_direct = 0;
    item->m_stage = 1;
    CPackFileMessageIpAndPort accept;
    accept.SetType(PT_FILE_ACCEPT);
    accept.SetFromUid(static_cast<uint32_t>(OwnUid()));
    accept.SetToUid(static_cast<uint32_t>(item->m_peerUid));
    accept.SetSendId(item->m_sendId);
    accept.SetRecvId(item->m_recvId);
    const QString ip = m_context.localIp ? m_context.localIp() : QString();
    accept.SetPort(m_ownPort);
    accept.SetIpList(ip);
    accept.SetPort2(m_ownPort);
    accept.SetText2(ip);
    SendKept(step, *item, accept.Serialize());
}

void FileRecvCore::OnTryPublic(RecvStep& step, uint32_t recvId) {
    SendPublicAddress(step, recvId, PT_FILE_READDRESS, 2);
}

void FileRecvCore::OnTryRendezvous(RecvStep& step, uint32_t recvId) {
    SendPublicAddress(step, recvId, PT_FILE_RECONNECT, 3);
}

void FileRecvCore::SendPublicAddress(RecvStep& step, uint32_t recvId, int16_t type, uint32_t stage) {
    const FileItemRef item = FindItem(recvId);
    if (!item || item->m_stop || item->m_offline)
        return;
    if (stage == 2)
        ProbeServer(step);
    else
        ProbeRendezvous(step);
    CPackFileMessageIpAndPort address;
    address.SetType(static_cast<uint16_t>(type));
    address.SetFromUid(static_cast<uint32_t>(OwnUid()));
    address.SetToUid(static_cast<uint32_t>(item->m_peerUid));
    address.SetSendId(item->m_sendId);
    address.SetRecvId(item->m_recvId);
    address.SetPort(m_publicPort);
    address.SetIpList(m_publicIp);
    item->m_direct = 0;
    item->m_stage = stage;
    SendKept(step, *item, address.Serialize());
}

void FileRecvCore::OnTryRelay(RecvStep& step, uint32_t recvId) {
    const FileItemRef item = FindItem(recvId);
    if (!item || item->m_stop || item->m_offline)
        return;
    item->m_direct = 1;
    item->m_stage = 4;
    SendKept(step, *item, DataPacket(PT_RELAY_CHUNK_REQUEST, *item, item->m_done));
    ReportStarted(step, item);
}

void FileRecvCore::MakeTargetFolder(RecvStep& step, const CFileItem& item) const {
    if (item.m_folder && !QDir().mkpath(item.m_localPath))
        Log(step, QStringLiteral("cannot make the folder \"%1\"").arg(item.m_localPath));
}

void FileRecvCore::RequestData(RecvStep& step, const FileItemRef& item, uint64_t offset, bool sendNow) {
    const QByteArray bytes = DataPacket(PT_FILE_CHUNK_REQUEST, *item, offset);
    if (sendNow)
        ToPeer(step, *item, bytes);
    Keep(*item, bytes);
    StartTimer(step, *item);
}

void FileRecvCore::StartServerRelay(RecvStep& step, const FileItemRef& item) {
    item->m_relayAllowed = 0;
    const TransferServerAddress server = Server();
    item->m_peerAddress = IpText(server.host);
    item->m_peerPort = server.port;
    item->m_direct = 1;
    MakeTargetFolder(step, *item);
    RequestData(step, item, item->m_done, true);
    ReportStarted(step, item);
}

RecvStep FileRecvCore::OnTimer(uint32_t recvId) {
    RecvStep step;
    BeforeInput(step);
    if (recvId == kRepeatTimer) {
        RepeatConfirmations(step);
        return step;
    }
    const FileItemRef item = FindItem(recvId);
    // A removed transfer's timer ends with it.
    if (!item || !item->m_timerId) {
        step.timers.emplace_back(recvId, false);
        return step;
    }
    if (Stalled(step, item, true))
        return step;
    item->ReportStill(false);
    if (item->m_offline) {
        // The server carries it: the kept request goes again, without limit.
        if (!item->m_resendBuffer.isEmpty())
            ToServer(step, item->m_resendBuffer);
        return step;
    }
    ++item->m_tries;
    if (item->m_direct)
        TickOnPath(step, item);
    else
        TickInStage(step, item);
    return step;
}

void FileRecvCore::TickOnPath(RecvStep& step, const FileItemRef& item) {
    const uint32_t recvId = item->m_recvId;
    if (item->m_tries <= m_timing.directSilentTicks) {
        if (!item->m_resendBuffer.isEmpty()) {
            if (item->m_stage == 4)
                ToServer(step, item->m_resendBuffer);
            else
                ToPeer(step, *item, item->m_resendBuffer);
        }
        return;
    }
    if (HoldsEverything(*item)) {
        // Only the end is missing: no new path is looked for (a file's stage past the first
        // would make its sender give up on it), the end is asked for where it may come from.
        SeekEnd(step, item);
        return;
    }
    // An unasked picture starts its path search over once: its sender may never mean to send it,
    // and while it is under way it holds its share of what pictures may hold.
    if (item->IsPicture() && !m_searchedOnce.insert(recvId).second) {
        Fail(step, item, QStringLiteral("no data of the picture through its path stages"), true);
        return;
    }
    item->m_tries = 0;
    item->m_direct = 0;
    item->m_stage = 1;
    StopTimer(step, *item);
    ProbeServer(step);
    OnRecvAccept(step, recvId);
}

void FileRecvCore::TickInStage(RecvStep& step, const FileItemRef& item) {
    const uint32_t recvId = item->m_recvId;
    if (item->m_tries <= m_timing.stageTicks) {
        switch (item->m_stage) {
        case 1:
            OnRecvAccept(step, recvId);
            break;
        case 2:
            OnTryPublic(step, recvId);
            break;
        case 3:
            OnTryRendezvous(step, recvId);
            break;
        default:
            break;
        }
        return;
    }
    if (item->m_relayAllowed) {
        // Tries keep counting: this lasts until the direct limit passes.
        StartServerRelay(step, item);
        return;
    }
    item->m_tries = 0;
    switch (item->m_stage) {
    case 1:
        StopTimer(step, *item);
        ProbeServer(step);
        OnTryPublic(step, recvId);
        break;
    case 2:
        StopTimer(step, *item);
        if (!m_rendezvousHost.isNull()) {
            ProbeRendezvous(step);
            OnTryRendezvous(step, recvId);
            break;
        }
        // Without a rendezvous host its stage is skipped: the relay test follows at once.
        item->m_stage = 3;
        StartTimer(step, *item);
        TryRelay(step, item);
        break;
    case 3:
        TryRelay(step, item);
        break;
    default:
        break;
    }
}

void FileRecvCore::TryRelay(RecvStep& step, const FileItemRef& item) {
    const uint64_t limit = uint64_t(std::max(m_context.relayLimitKb ? m_context.relayLimitKb() : 1024, 0)) * 1024;
    // A folder is never relayed: the relay carries one file, and a folder would end empty.
    if (item->m_fileSize <= limit && !item->m_folder) {
        OnTryRelay(step, item->m_recvId);
        Report(step, item, WM_APP_EVENT, FILE_EVENT_RELAYED);
    } else if (item->IsPicture()) {
        // No stage is left for it: an unasked picture does not wait here without end.
        Fail(step, item, QStringLiteral("no path for the picture, which is too large to relay"), true);
    }
}

// --- the handshake ------------------------------------------------------------------------------

void FileRecvCore::OnSenderAddress(RecvStep& step, const QByteArray& bytes) {
    CPackFileMessageIpAndPort address;
    if (!ForUs(address, bytes))
        return;
    const FileItemRef item = m_items.Find(address.GetRecvId());
    if (!item || item->m_offline || item->m_stop || item->m_stage == 0 ||
        item->m_peerUid != static_cast<int32_t>(address.GetFromUid()))
        return;
    Announce(item->m_recvId, address.GetIpList());
    Announce(item->m_recvId, address.GetText2());
    // The sender's hello can overtake its address, which comes the long way through the server.
    // A path a hello has proved is kept: starting over would stall the handshake until the
    // sender's next resend, seconds later. The same holds for the server's own address: every
    // repeated accept draws another address, and one that arrives late would otherwise throw away
    // the once-only carrying through the server and leave the file to the relay or to no path.
    if (item->m_direct && item->m_stage != 4)
        return;
    item->m_direct = 0;
    item->m_peerAddress = address.GetIpList();
    item->m_peerPort = address.GetPort();
    // The sender starts over, perhaps behind a new mapping: its ports are learnt anew.
    m_pinned.erase(item->m_recvId);
    const QByteArray ack = FileMessage(PT_FILE_PROBE_ANSWER, *item);
    if (address.GetPort2() != 0 && !address.GetText2().isEmpty()) {
        const QHostAddress second(address.GetText2());
        if (!second.isNull())
            step.sends.push_back({ack, second, static_cast<uint16_t>(address.GetPort2())});
    }
    ToPeer(step, *item, ack);
    Keep(*item, ack);
    StartTimer(step, *item);
}

void FileRecvCore::OnHello(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from,
                           uint16_t port, const QHostAddress& source, uint16_t sourcePort) {
    CPackFileMessage hello;
    if (!ReadPacket(hello, bytes))
        return;
    const FileItemRef item = PeerItem(hello, fromServer, from, port);
    if (!item || item->m_stop || Stalled(step, item, false))
        return;
    if (!item->m_direct) {
        item->m_peerAddress = IpText(source);
        item->m_peerPort = sourcePort;
        item->m_direct = 1;
        const QByteArray ack = FileMessage(PT_FILE_PROBE_ANSWER, *item);
        ToPeer(step, *item, ack);
        Keep(*item, ack);
        StartTimer(step, *item);
        return;
    }
    MakeTargetFolder(step, *item);
    RequestData(step, item, item->m_done, true);
    ReportStarted(step, item);
}

// --- the data phase -----------------------------------------------------------------------------

void FileRecvCore::OnData(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from,
                          const QHostAddress& source, uint16_t sourcePort) {
    CPackFileData data;
    if (!ReadPacket(data, bytes))
        return;
    const FileItemRef item = PeerItem(data, fromServer, from, sourcePort);
    if (!item || item->m_stop || Stalled(step, item, false))
        return;
    item->m_peerAddress = IpText(source);
    item->m_peerPort = sourcePort;
    item->m_tries = 0;
    bool progress = false;
    uint64_t next = 0;
    if (item->m_folder) {
        OnFolderData(step, item, data, progress);
        if (item->m_stop)
            return;
        // An entry's end (no data where we stand) asks for the next entry.
        next = data.GetDataLength() == 0 && progress ? 0 : item->m_done;
        if (data.GetDataLength() == 0 && progress)
            item->m_nextEntryAsked = true;
    } else {
        if (data.GetOffset() == item->m_done) {
            const bool opened = item->HasOpenFile();
            const uint64_t before = item->m_done;
            item->WriteChunk(data.GetDataLength(), reinterpret_cast<const char*>(data.GetData()));
            if (item->Failed()) {
                Fail(step, item, item->Failure(), true);
                return;
            }
            progress = item->m_done != before || opened != item->HasOpenFile();
            if (progress)
                HeardData(item);
            if (!PictureHeadHolds(step, item, false))
                return;
        }
        next = item->m_done;
    }
    if (progress)
        Progressed(item->m_recvId);
    // A chunk that is not the one asked for is answered by the timer alone.
    RequestData(step, item, next, progress);
}

void FileRecvCore::OnFolderData(RecvStep& step, const FileItemRef& item, CPackFileData& data, bool& progress) {
    // The start of the current entry again (its answer crossed our timer's request) begins nothing.
    const bool repeated = item->m_entryCount > 0 && item->m_entryFolder == data.GetEntryPath() &&
                          item->m_entryName == data.GetEntryName();
    // Another entry's start begins it only when we asked for the next entry: one that comes while
    // the current entry is under way answers an earlier request, overtaken on its way, and would
    // name the current entry with what it holds so far.
    if (data.GetOffset() == 0 && !repeated && !item->m_nextEntryAsked)
        return;
    if (data.GetOffset() == 0 && !repeated) {
        item->m_nextEntryAsked = false;
        // A new entry begins: the one before it is complete.
        if (item->HasOpenFile() && !item->CompleteEntry()) {
            Fail(step, item, item->Failure(), true);
            return;
        }
        const int maxEntries = CQNUtility::GetArchiveLimits().maxEntries;
        if (++item->m_entryCount > uint32_t(maxEntries)) {
            Fail(step, item, QStringLiteral("the folder has more than %1 entries").arg(maxEntries), true);
            return;
        }
        item->m_entryFolder = data.GetEntryPath();
        item->m_entryName = data.GetEntryName();
        item->m_createdTime = data.GetEntryCreationTime();
        item->m_modifiedTime = data.GetEntryWriteTime();
        item->m_entryIsFolder = data.GetEntryFlag() != 0 ? 1 : 0;
        if (item->m_entryIsFolder) {
            const QString root = QDir::cleanPath(item->m_localPath);
            const QString path = ReceivedEntryPath(root, item->m_entryFolder, item->m_entryName);
            if (path.isEmpty()) {
                Fail(step, item,
                     QStringLiteral("refused the folder entry \"%1\" \"%2\"")
                         .arg(item->m_entryFolder, item->m_entryName),
                     true);
                return;
            }
            if (!QDir().mkpath(root) || !MakeFoldersBelow(root, path)) {
                Fail(step, item, QStringLiteral("cannot make the folder \"%1\"").arg(path), true);
                return;
            }
            progress = true;
            return;
        }
    }
    if (item->m_entryIsFolder) {
        // The end of a folder entry: the next entry is asked for.
        progress = data.GetDataLength() == 0;
        return;
    }
    if (data.GetOffset() != item->m_done)
        return;
    const bool opened = item->HasOpenFile();
    const uint64_t before = item->m_done;
    item->WriteChunk(data.GetDataLength(), reinterpret_cast<const char*>(data.GetData()));
    if (item->Failed()) {
        Fail(step, item, item->Failure(), true);
        return;
    }
    // Written, an empty entry's body made, or an entry's end reached where we stand.
    progress = item->m_done != before || opened != item->HasOpenFile() || data.GetDataLength() == 0;
}

void FileRecvCore::OnDataEnd(RecvStep& step, const QByteArray& bytes, bool fromServer, const QHostAddress& from,
                             const QHostAddress& source, uint16_t sourcePort) {
    CPackFileData end;
    if (!ForUs(end, bytes))
        return;
    const FileItemRef item = PeerItem(end, fromServer, from, sourcePort);
    if (!item || item->m_stop) {
        // Our answer to an end may be lost: a transfer completed a moment ago answers again, and
        // one the note names answers an end the server passes on (its sender slept, say).
        const Completed* completed = FindCompleted(end, false);
        if (completed && (fromServer || completed->addresses.contains(Plain(from))))
            step.sends.push_back({completed->done, source, sourcePort});
        else if (const QByteArray noted = fromServer ? NotedDone(end, false) : QByteArray(); !noted.isEmpty())
            step.sends.push_back({noted, source, sourcePort});
        return;
    }
    if (EndTooSoon(step, *item) || !PictureHeadHolds(step, item, true))
        return;
    item->m_peerAddress = IpText(source);
    item->m_peerPort = sourcePort;
    Complete(step, item, false);
}

bool FileRecvCore::EndTooSoon(RecvStep& step, const CFileItem& item) const {
    // The sender ends only past the last byte it offered (a folder's: its entries' together, and
    // only once asked for data): an end before that was overtaken on its way, or sent in its name.
    // Whatever the sender still owes is asked for again; a sender that cannot send it leaves the
    // transfer to stall.
    const bool whole = item.m_folder
                           ? m_started.count(item.m_recvId) != 0 && item.m_folderBase + item.m_done >= item.m_fileSize
                           : item.m_done >= item.m_fileSize;
    if (whole)
        return false;
    Log(step, QStringLiteral("transfer %1 from %2: an end before %3 was left aside")
                  .arg(item.m_recvId)
                  .arg(item.m_peerUid)
                  .arg(QStringLiteral("byte %1 of %2")
                           .arg(item.m_folder ? item.m_folderBase + item.m_done : item.m_done)
                           .arg(item.m_fileSize)));
    return true;
}

// --- relay mode ---------------------------------------------------------------------------------

void FileRecvCore::OnRelayData(RecvStep& step, const QByteArray& bytes) {
    CPackFileData data;
    if (!ReadPacket(data, bytes))
        return;
    const FileItemRef item = PeerItem(data, true, QHostAddress(), 0);
    if (!item || item->m_stop || item->m_stage != 4 || Stalled(step, item, false))
        return;
    // Relayed data is traffic too: a slow relay is not a silent one.
    item->m_tries = 0;
    bool progress = false;
    if (data.GetOffset() == item->m_done && data.GetDataLength() > 0) {
        const bool opened = item->HasOpenFile();
        const uint64_t before = item->m_done;
        item->WriteChunk(data.GetDataLength(), reinterpret_cast<const char*>(data.GetData()));
        if (item->Failed()) {
            Fail(step, item, item->Failure(), true);
            return;
        }
        progress = item->m_done != before || opened != item->HasOpenFile();
        if (progress)
            HeardData(item);
        if (!PictureHeadHolds(step, item, false))
            return;
    }
    const QByteArray request = DataPacket(PT_RELAY_CHUNK_REQUEST, *item, item->m_done);
    if (progress) {
        Progressed(item->m_recvId);
        SendKept(step, *item, request);
        return;
    }
    // The answer to a request our timer repeated (the first answer was only late) is not asked
    // for again at once: each such answer would start one more request-and-answer loop beside
    // the first, every loop's repeat halves the sender's chunk, and on a slow relay the loops
    // multiply until the transfer crawls in the smallest chunks. The timer repeats the request.
    Keep(*item, request);
    StartTimer(step, *item);
}

void FileRecvCore::OnRelayEnd(RecvStep& step, const QByteArray& bytes) {
    CPackFileData end;
    if (!ForUs(end, bytes))
        return;
    const FileItemRef item = PeerItem(end, true, QHostAddress(), 0);
    if (!item || item->m_stop) {
        if (const Completed* completed = FindCompleted(end, true))
            ToServer(step, completed->done);
        else if (const QByteArray noted = NotedDone(end, true); !noted.isEmpty())
            ToServer(step, noted);
        return;
    }
    if (EndTooSoon(step, *item) || !PictureHeadHolds(step, item, true))
        return;
    Complete(step, item, true);
}

// --- offline files ------------------------------------------------------------------------------

FileItemRef FileRecvCore::AcceptedOfflineItem(uint32_t recvId) const {
    const FileItemRef item = m_items.Find(recvId);
    // Only an accepted file under way has a place to go.
    if (!item || !item->m_offline || item->m_stop || item->m_localPath.isEmpty())
        return nullptr;
    return item;
}

void FileRecvCore::OnOfflineStart(RecvStep& step, const QByteArray& bytes) {
    CPackFileMessage accept;
    if (!ForUs(accept, bytes))
        return;
    const FileItemRef item = AcceptedOfflineItem(accept.GetRecvId());
    if (!item)
        return;
    item->m_sendId = accept.GetSendId();
    SendKept(step, *item, OfflineRequest(*item));
    ReportStarted(step, item);
}

void FileRecvCore::OnOfflineData(RecvStep& step, const QByteArray& bytes) {
    CPackFileData data;
    if (!ForUs(data, bytes))
        return;
    const FileItemRef item = AcceptedOfflineItem(data.GetRecvId());
    if (!item || Stalled(step, item, false))
        return;
    if (data.GetOffset() == item->m_done && data.GetDataLength() > 0) {
        item->WriteChunk(data.GetDataLength(), reinterpret_cast<const char*>(data.GetData()));
        if (item->Failed()) {
            Fail(step, item, item->Failure(), false);
            return;
        }
        Progressed(item->m_recvId);
    }
    SendKept(step, *item, OfflineRequest(*item));
}

void FileRecvCore::OnOfflineEnd(RecvStep& step, const QByteArray& bytes) {
    CPackFileData end;
    if (!ForUs(end, bytes))
        return;
    const FileItemRef item = AcceptedOfflineItem(end.GetRecvId());
    if (!item)
        return;
    // Finishing names the file as it was saved; the notice names it as it was offered.
    const QString offeredName = item->m_fileName;
    if (!item->FinishReceive()) {
        // Not stored: the server keeps the file, and nobody hears that it arrived.
        Fail(step, item, item->Failure(), false);
        return;
    }
    ToServer(step, Notice(*item, offeredName, QStringLiteral("对方完成了离线文件[%s]的接收！"), kNoticeGreen));
    CPackFileData done;
    done.SetType(PT_OFFLINE_END_ACK);
    done.SetFromUid(static_cast<uint32_t>(OwnUid()));
    done.SetToUid(item->m_offlineId);
    done.SetSendId(item->m_sendId);
    done.SetRecvId(item->m_recvId);
    done.SetOffset(item->m_done);
    const QByteArray out = done.Serialize();
    ToServer(step, out);
    Keep(*item, out);
    StopTimer(step, *item);
    item->m_stop = 1;
    m_watch.erase(item->m_recvId);
    Reported(step, item, true);
}
