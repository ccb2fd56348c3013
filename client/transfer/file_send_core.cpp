#include "transfer/file_send_core.h"

#include "core/app_messages.h"
#include "platform/messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/plain_files.h"
#include "transfer/transfer_speed.h"
#include "transport/messaging_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The IPv4 address of a dotted text, or 0 when it is none.
quint32 ipv4Of(const QString& text) {
    return Ipv4Of(LiteralAddress(text));
}

uint32_t defaultTick() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Never 0: the chunk-size control reads 0 as "no request yet".
    return uint32_t(clock.elapsed()) + 1;
}

bool isFileType(int16_t type) {
    return (type >= PT_FILE_OFFER && type <= PT_FILE_RECONNECT_IN) ||
           (type >= PT_OFFLINE_OFFER && type <= PT_OFFLINE_ACCEPT) || type == PT_FILE_TO_OFFLINE;
}

// Chunks to one address whose ends may prove receipt at once: the first answer and those to
// repeated requests may all have arrived.
constexpr size_t kPendingProofs = 4;
// Starts and ends of chunks sent that an item keeps: what a receiver asks again after a loss, or
// late.
constexpr size_t kRecentOffsets = 32;
// Sends that ended unconfirmed and still take a late confirmation.
constexpr size_t kMaxUnconfirmed = 64;

// What a peer sends to the sending side.
bool isPeerType(int16_t type) {
    return type == PT_FILE_PROBE_ANSWER || type == PT_FILE_CHUNK_REQUEST || type == PT_FILE_END_ACK;
}

} // namespace

void ScanFolderEntries(ChilrenFileItemArray& entries, const QString& folder, const QString& root) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    // Relative folder as it travels: "\" directly inside the sent folder, else "\sub\...\".
    QString relative = folder.mid(root.size());
    relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!relative.endsWith(QLatin1Char('\\')))
        relative += QLatin1Char('\\');
    if (!relative.startsWith(QLatin1Char('\\')))
        relative.prepend(QLatin1Char('\\'));
    while (const dirent* found = ::readdir(dir)) {
        const QByteArray local(found->d_name);
        if (local == "." || local == "..")
            continue;
        const QString name = QFile::decodeName(local);
        if (name.contains(QLatin1Char('\\')))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, local.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        auto entry = std::make_unique<FolderChildrenItem>();
        entry->SetRelativeDir(relative);
        entry->SetName(name);
        if (S_ISDIR(st.st_mode)) {
            entry->SetIsFolder(1);
            entries.AddEntry(std::move(entry));
            ScanFolderEntries(entries, path, root);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        const int fd = ::openat(dirFd, local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        const bool plain = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
        ::close(fd);
        if (!plain)
            continue;
        uint64_t created = 0, modified = 0;
        FileTimesOf(path, created, modified);
        entry->SetCreated(created);
        entry->SetModified(modified);
        entry->SetIsEmpty(opened.st_size == 0 ? 1 : 0);
        entry->SetSize(uint64_t(opened.st_size));
        entry->SetStamp(int64_t(opened.st_mtim.tv_sec) * 1000000000 + opened.st_mtim.tv_nsec);
        entries.AddEntry(std::move(entry));
    }
    ::closedir(dir);
}

FileSendCore::FileSendCore(TransferContext context)
    : m_context(std::move(context)), m_tick(defaultTick),
      m_resolve([](const QString& host) { return LiteralAddress(host); }),
      m_trim([](uint32_t bound) { return QRandomGenerator::global()->bounded(bound + 1); }) {}

// --- the chat window's calls ----------------------------------------------------------------------

uint32_t FileSendCore::AddItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                               uint64_t created, uint64_t modified, QObject* owner, uint32_t image, uint32_t offline) {
    auto item = std::make_shared<CFileItem>();
    item->m_localPath = path;
    item->m_fileName = name;
    item->m_fileSize = size;
    item->m_peerUid = peerUid;
    item->m_createdTime = created;
    item->m_modifiedTime = modified;
    item->m_ownerWindow->Set(owner);
    item->m_autoAccept = image;
    item->m_offline = offline;
    // As it is when offered: what the send reads must still be this file.
    if (const int fd = PlainFiles::Open(path, O_RDONLY, PlainFiles::Links::Follow); fd >= 0) {
        item->m_sourceStamp = ModificationStamp(fd);
        ::close(fd);
    }
    return List(item);
}

uint32_t FileSendCore::AddFolderItem(const QString& path, const QString& name, uint64_t totalSize, int32_t peerUid,
                                     QObject* owner) {
    auto item = std::make_shared<CFileItem>();
    item->m_localPath = path;
    item->m_fileName = name;
    item->m_fileSize = totalSize;
    item->m_peerUid = peerUid;
    item->m_ownerWindow->Set(owner);
    item->m_folder = 1;
    // Scanned before the item is listed: the thread never sees half a list of entries. What is
    // offered is what the scan will send, so that the receiver can hold the folder to its size.
    ScanFolderEntries(item->m_entries, path, path);
    uint64_t scanned = 0;
    for (int i = 0; i < item->m_entries.GetCount(); ++i)
        scanned += item->m_entries.GetAt(i)->GetSize();
    item->m_fileSize = scanned;
    Q_UNUSED(totalSize);
    return List(item);
}

uint32_t FileSendCore::List(const FileItemRef& item) {
    std::lock_guard lock(m_lock);
    item->m_sendId = m_sendIds.Next([this](uint32_t id) {
        FileItemRef known;
        return m_items.FindBySendId(id, known) != 0;
    });
    ItemState& state = m_states[item->m_sendId];
    state = ItemState{};
    state.offered = item->m_fileSize;
    m_items.Add(item);
    return item->m_sendId;
}

FileSendCore::Kept FileSendCore::KeptCounts() const {
    std::lock_guard lock(m_lock);
    return Kept{size_t(m_items.GetCount()), m_states.size(), m_unconfirmed.size()};
}

FileItemRef FileSendCore::FindItem(uint32_t sendId) const {
    return Find(sendId);
}

FileItemRef FileSendCore::Find(uint32_t sendId) const {
    std::lock_guard lock(m_lock);
    FileItemRef item;
    m_items.FindBySendId(sendId, item);
    return item;
}

template <class Packet>
FileItemRef FileSendCore::StoredItemOf(Packet& packet, const uint8_t* data, uint32_t length) const {
    const int32_t own = m_context.ownUid ? m_context.ownUid() : 0;
    if (!packet.Read(data, length) || int32_t(packet.GetToUid()) != own)
        return nullptr;
    return Find(packet.GetSendId());
}

template <class Packet>
FileItemRef FileSendCore::ItemOf(Packet& packet, const uint8_t* data, uint32_t length, bool heard) {
    // The server passes on what the peer wrote: another user naming our send id is not the peer.
    FileItemRef item = StoredItemOf(packet, data, length);
    if (!item || int32_t(packet.GetFromUid()) != item->m_peerUid)
        return nullptr;
    if (heard)
        Touch(item->m_sendId);
    return item;
}

void FileSendCore::Touch(uint32_t sendId) {
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(sendId);
    if (state != m_states.end()) {
        state->second.silentTicks = 0;
        state->second.silentCarryMs = 0;
        state->second.silentAgedAt = m_tick();
    }
}

bool FileSendCore::SilenceOver(const FileItemRef& item, Output& out) {
    ItemState& state = StateOf(item->m_sendId);
    if (!state.watching || item->m_stop != 0)
        return false;
    const uint32_t now = m_tick();
    const auto tickMs = uint32_t(std::max(m_timing.resendMs, 1));
    state.silentCarryMs += std::min(now - state.silentAgedAt, tickMs);
    state.silentAgedAt = now;
    for (; state.silentCarryMs >= tickMs; state.silentCarryMs -= tickMs)
        ++state.silentTicks;
    if (state.silentTicks <= m_timing.receiverSilentTicks)
        return false;
    GiveUp(out, item);
    return true;
}

void FileSendCore::Watch(CFileItem& item, Output& out) {
    ItemState& state = StateOf(item.m_sendId);
    // Once watched, only what moves the transfer on counts the receiver's silence from anew.
    if (!state.watching) {
        state.silentTicks = 0;
        state.silentCarryMs = 0;
        state.silentAgedAt = m_tick();
    }
    state.watching = true;
    out.timers.push_back({item.m_sendId, m_timing.resendMs});
}

bool FileSendCore::OfflineOffered(uint32_t sendId) const {
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(sendId);
    return state != m_states.end() && state->second.offlineOffered;
}

template <class Packet> FileItemRef FileSendCore::OfflineItemOf(Packet& packet, const uint8_t* data, uint32_t length) {
    // A relayed packet names any send id it likes: a direct transfer, or another peer's file, is
    // none of the server's offline business.
    FileItemRef item = ItemOf(packet, data, length);
    return item && OfflineOffered(item->m_sendId) ? item : nullptr;
}

FileSendCore::ItemState& FileSendCore::StateOf(uint32_t sendId) {
    std::lock_guard lock(m_lock);
    return m_states[sendId];
}

bool FileSendCore::AdmitsPeer(uint32_t sendId, int32_t fromUid, const QHostAddress& from, uint16_t port) const {
    const quint32 address = Ipv4Of(from);
    if (address == 0)
        return false;
    const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
    const bool fromServerHost = address == Ipv4Of(server.host);
    std::lock_guard lock(m_lock);
    FileItemRef item;
    if (!m_items.FindBySendId(sendId, item) || item->m_peerUid != fromUid || item->m_stop != 0)
        return false;
    const auto state = m_states.find(sendId);
    if (state == m_states.end() || state->second.announced.empty())
        return false;
    const std::vector<quint32>& announced = state->second.announced;
    if (!fromServerHost && std::find(announced.begin(), announced.end(), address) == announced.end())
        return false;
    // Once the peer spoke from an address, another port there is someone else.
    const auto pin = state->second.pinned.find(address);
    return pin == state->second.pinned.end() || pin->second == port;
}

void FileSendCore::Heard(uint32_t sendId, const QHostAddress& from, uint16_t port, uint32_t bytes) {
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(sendId);
    if (state == m_states.end())
        return;
    state->second.pinned.emplace(Ipv4Of(from), port);
    PeerBudget& budget = state->second.budgets[(uint64_t(Ipv4Of(from)) << 16) | port];
    budget.heardCredit = std::min(kMaxCredit, budget.heardCredit + kHeardMultiple * uint64_t(bytes));
}

FileSendCore::PeerBudget* FileSendCore::BudgetOf(uint32_t sendId, const QHostAddress& from, uint16_t port) {
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(sendId);
    if (state == m_states.end())
        return nullptr;
    return &state->second.budgets[(uint64_t(Ipv4Of(from)) << 16) | port];
}

void FileSendCore::Remember(uint32_t sendId, uint64_t offset) {
    std::vector<uint64_t>& recent = StateOf(sendId).recent;
    if (std::find(recent.begin(), recent.end(), offset) != recent.end())
        return;
    if (recent.size() >= kRecentOffsets)
        recent.erase(recent.begin());
    recent.push_back(offset);
}

FileSendCore::Verdict FileSendCore::Judge(PeerBudget& budget, const CFileItem& item, uint64_t offset,
                                          uint32_t requestBytes) {
    const auto proof = std::find_if(budget.pending.begin(), budget.pending.end(),
                                    [offset](const PeerBudget::Sent& sent) { return sent.end == offset; });
    if (proof != budget.pending.end()) {
        budget.proofCredit = std::min(kMaxCredit, budget.proofCredit + kProofMultiple * proof->length);
        // The receiver took one of the chunks in flight: no other end is its next step any more.
        budget.pending.clear();
        budget.sentBeginning = false;
        return Verdict::Proof;
    }
    ItemState& state = StateOf(item.m_sendId);
    // The first request, a folder's next entry, or a chunk asked again (lost, or late).
    if (offset == 0 || offset == item.m_done ||
        std::find(state.recent.begin(), state.recent.end(), offset) != state.recent.end()) {
        if (offset != 0)
            budget.sentBeginning = false;
        return Verdict::Known;
    }
    // Once per file or entry, right after its beginning (asked again, perhaps), the receiver names
    // where the body it kept from an earlier transfer ends.
    if (budget.sentBeginning && !state.resumed && (item.m_folder || offset <= item.m_fileSize)) {
        state.resumed = true;
        Remember(item.m_sendId, offset);
        return Verdict::Known;
    }
    // No receiver's next step: a guess at an acknowledgement spends what the address had; only this
    // request's own bytes still count.
    budget.heardCredit = std::min(budget.heardCredit, kHeardMultiple * uint64_t(requestBytes));
    budget.proofCredit = 0;
    budget.pending.clear();
    return Verdict::Guess;
}

int FileSendCore::AnswerRoom(const PeerBudget* budget, const CFileItem& item, int headerBytes) const {
    if (!budget)
        return item.m_chunkSize;
    const uint64_t room = budget->heardCredit + budget->proofCredit;
    if (room < uint64_t(headerBytes))
        return -1;
    return int(std::min<uint64_t>(uint64_t(item.m_chunkSize), room - uint64_t(headerBytes)));
}

int FileSendCore::Shorten(const PeerBudget* budget, int read, bool& drawn) {
    drawn = false;
    // The server, and an address that earned plenty, get whole chunks.
    if (!budget || budget->proofCredit >= kDrawBelow)
        return read;
    // A length the address cannot know beforehand: only one that received the chunk can ask for
    // the offset after it. A chunk the file's end cut short is drawn too, or a folder of small
    // files would never earn anything.
    const uint32_t bound = uint32_t(read) / kDrawShare;
    if (bound == 0)
        return read;
    drawn = true;
    return read - int(std::min(m_trim(bound), bound));
}

void FileSendCore::Spent(uint32_t sendId, PeerBudget* budget, uint64_t offset, int sent, bool drawn, int bytes) {
    Remember(sendId, offset);
    if (sent > 0)
        Remember(sendId, offset + uint64_t(sent));
    if (!budget)
        return;
    const uint64_t cost = uint64_t(bytes);
    const uint64_t fromProofs = std::min(cost, budget->proofCredit);
    budget->proofCredit -= fromProofs;
    budget->heardCredit -= std::min(cost - fromProofs, budget->heardCredit);
    if (drawn) {
        if (budget->pending.size() >= kPendingProofs)
            budget->pending.erase(budget->pending.begin());
        budget->pending.push_back({offset + uint64_t(sent), uint32_t(sent)});
    }
    if (offset == 0 && sent > 0)
        budget->sentBeginning = true;
}

void FileSendCore::Unpin(uint32_t sendId) {
    // The server announced the peer anew (it starts over, perhaps behind a new mapping).
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(sendId);
    if (state != m_states.end())
        state->second.pinned.clear();
}

void FileSendCore::Announce(uint32_t sendId, const QString& ip) {
    const quint32 address = ipv4Of(ip);
    if (address == 0)
        return;
    std::lock_guard lock(m_lock);
    std::vector<quint32>& announced = m_states[sendId].announced;
    if (std::find(announced.begin(), announced.end(), address) == announced.end())
        announced.push_back(address);
}

void FileSendCore::Remove(uint32_t sendId, Output& out) {
    FileItemRef item = Find(sendId);
    if (!item)
        return;
    item->m_stop = 1;
    item->m_resendBuffer.clear();
    // A removed item's timer would otherwise keep firing for nothing.
    out.timers.push_back({sendId, 0});
    std::lock_guard lock(m_lock);
    m_items.RemoveBySendId(sendId);
    m_states.erase(sendId);
}

bool FileSendCore::IsServer(const QHostAddress& from, uint16_t port) const {
    const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
    return Ipv4Of(server.host) != 0 && Ipv4Of(server.host) == Ipv4Of(from) && server.port == port;
}

// --- sending --------------------------------------------------------------------------------------

void FileSendCore::FillCommon(CPackFileMessage& packet, uint16_t type, const CFileItem& item) const {
    packet.SetType(type);
    packet.SetFromUid(uint32_t(m_context.ownUid ? m_context.ownUid() : 0));
    packet.SetToUid(uint32_t(item.m_peerUid));
    packet.SetSendId(item.m_sendId);
    // Until the receiver answered the offer its id stays the class's -1.
    std::lock_guard lock(m_lock);
    const auto state = m_states.find(item.m_sendId);
    if (state != m_states.end() && state->second.recvIdKnown)
        packet.SetRecvId(item.m_recvId);
}

void FileSendCore::SendToServer(QByteArray bytes, Output& out) const {
    Outgoing o;
    o.bytes = std::move(bytes);
    o.toServer = true;
    out.sent.push_back(std::move(o));
}

void FileSendCore::SendTo(const QString& ip, uint32_t port, QByteArray bytes, Output& out) const {
    const QHostAddress host = LiteralAddress(ip);
    if (host.isNull() || port == 0 || port > 65535)
        return;
    Outgoing o;
    o.bytes = std::move(bytes);
    o.host = host;
    o.port = uint16_t(port);
    out.sent.push_back(std::move(o));
}

void FileSendCore::SendToPeer(const CFileItem& item, QByteArray bytes, Output& out) const {
    SendTo(item.m_peerAddress, item.m_peerPort, std::move(bytes), out);
}

void FileSendCore::Keep(CFileItem& item, const QByteArray& bytes, Output& out, bool toTimer) {
    item.m_resendBuffer = bytes;
    ItemState& state = StateOf(item.m_sendId);
    state.endKept = false;
    if (toTimer)
        out.timers.push_back({item.m_sendId, m_timing.resendMs});
}

void FileSendCore::DropKept(CFileItem& item, Output& out) {
    item.m_resendBuffer.clear();
    ItemState& state = StateOf(item.m_sendId);
    state.endKept = false;
    state.offerAcked = false;
    // A watched send keeps its timer: it measures the receiver's silence.
    out.timers.push_back({item.m_sendId, state.watching && item.m_stop == 0 ? m_timing.resendMs : 0});
}

void FileSendCore::Report(Output& out, const FileItemRef& item, uint32_t msg, uintptr_t code) {
    out.reports.push_back({item, msg, code});
    if (m_postReports)
        PostTransferReport(item, msg, code, item->m_sendId);
}

void FileSendCore::Started(Output& out, const FileItemRef& item) {
    ItemState& state = StateOf(item->m_sendId);
    // A repeated first request (its answer was lost) starts nothing new.
    if (state.started)
        return;
    state.started = true;
    Report(out, item, WM_APP_EVENT, FILE_EVENT_SEND_STARTED);
}

void FileSendCore::Finish(Output& out, const FileItemRef& item) {
    const bool first = item->m_stop == 0;
    item->m_stop = 1;
    StateOf(item->m_sendId).watching = false;
    DropKept(*item, out);
    // FinishSend posts the done report itself, once.
    item->FinishSend();
    if (first)
        out.reports.push_back({item, WM_APP_EVENT, FILE_EVENT_SEND_DONE});
}

void FileSendCore::OnDone(const FileItemRef& item, uint64_t offset, Output& out) {
    if (item->m_stop != 0)
        return;
    // Only a done that covers the whole transfer confirms it: a file's receiver names every byte it
    // was offered (one started again confirms so what its last run completed, perhaps after our end
    // went unanswered); a folder's had the end, which goes only after every entry was read whole.
    const ItemState& state = StateOf(item->m_sendId);
    if (item->m_folder ? !state.endSent || offset != LastEntryBytes(*item) : offset < state.offered)
        return;
    Finish(out, item);
}

void FileSendCore::EndNotCompleted(Output& out, const FileItemRef& item, bool keepForLateDone) {
    item->m_stop = 1;
    item->m_resendBuffer.clear();
    item->CloseFile();
    {
        std::lock_guard lock(m_lock);
        const auto state = m_states.find(item->m_sendId);
        if (state != m_states.end()) {
            state->second.watching = false;
            state->second.endKept = false;
        }
        if (keepForLateDone) {
            const uint32_t now = m_tick();
            std::erase_if(m_unconfirmed, [&](const Unconfirmed& u) {
                return u.sendId == item->m_sendId || now - u.atTick > m_timing.unconfirmedKeepMs;
            });
            if (m_unconfirmed.size() >= kMaxUnconfirmed)
                m_unconfirmed.erase(m_unconfirmed.begin());
            m_unconfirmed.push_back({item, item->m_sendId, item->m_peerUid, ipv4Of(item->m_peerAddress),
                                     uint16_t(item->m_peerPort), now,
                                     state != m_states.end() ? state->second.offered : item->m_fileSize});
        }
    }
    out.timers.push_back({item->m_sendId, 0});
    Report(out, item, WM_APP_EVENT, FILE_EVENT_SEND_FAILED);
    // Without a window nobody would close it.
    if (!item->m_ownerWindow || !item->m_ownerWindow->Get())
        Remove(item->m_sendId, out);
}

void FileSendCore::GiveUp(Output& out, const FileItemRef& item) {
    EndNotCompleted(out, item, true);
}

void FileSendCore::ConfirmLate(const uint8_t* data, uint32_t length, Output& out, const QHostAddress* from,
                               uint16_t port) {
    CPackFileData done;
    const int32_t own = m_context.ownUid ? m_context.ownUid() : 0;
    if (!done.Read(data, length) || int32_t(done.GetToUid()) != own)
        return;
    FileItemRef item;
    {
        std::lock_guard lock(m_lock);
        const uint32_t now = m_tick();
        for (auto it = m_unconfirmed.begin(); it != m_unconfirmed.end(); ++it) {
            if (it->sendId != done.GetSendId() || it->peerUid != int32_t(done.GetFromUid()) ||
                now - it->atTick > m_timing.unconfirmedKeepMs)
                continue;
            if (from && (it->peerIp == 0 || Ipv4Of(*from) != it->peerIp || port != it->peerPort))
                return;
            // The receiver names the file whole, or the folder's end it had.
            if (it->item->m_folder ? done.GetOffset() != LastEntryBytes(*it->item) : done.GetOffset() < it->offered)
                return;
            item = it->item;
            m_unconfirmed.erase(it);
            break;
        }
    }
    if (!item)
        return;
    const bool window = item->m_ownerWindow && item->m_ownerWindow->Get();
    item->FinishSend();
    // The window that showed the send is gone: the session writes it where History and a chat
    // opened later show it.
    QObject* session = window || !m_context.sessionWindow ? nullptr : m_context.sessionWindow();
    if (session)
        platform::postMessage(session, WM_SESSION_SEND_CONFIRMED, 0, 0, platform::makePayload(item));
    out.reports.push_back({item, WM_APP_EVENT, FILE_EVENT_SEND_DONE, !window});
}

void FileSendCore::SetPeer(CFileItem& item, Origin origin, const QHostAddress& from, uint16_t port) {
    if (origin == Origin::Server) {
        // A request the server passed on is answered to the server, never to a relay's source.
        const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
        item.m_peerAddress = QHostAddress(Ipv4Of(server.host)).toString();
        item.m_peerPort = server.port;
        return;
    }
    item.m_peerAddress = QHostAddress(Ipv4Of(from)).toString();
    item.m_peerPort = port;
}

bool FileSendCore::PayResend(const CFileItem& item, int bytes) {
    const QHostAddress peer = LiteralAddress(item.m_peerAddress);
    if (IsServer(peer, uint16_t(item.m_peerPort)))
        return true;
    PeerBudget* budget = BudgetOf(item.m_sendId, peer, uint16_t(item.m_peerPort));
    if (!budget)
        return false;
    const uint64_t cost = uint64_t(bytes);
    if (budget->heardCredit + budget->proofCredit < cost)
        return false;
    const uint64_t fromProofs = std::min(cost, budget->proofCredit);
    budget->proofCredit -= fromProofs;
    budget->heardCredit -= cost - fromProofs;
    return true;
}

// --- received datagrams ---------------------------------------------------------------------------

void FileSendCore::LetGoOfUnconfirmed() {
    std::lock_guard lock(m_lock);
    const uint32_t now = m_tick();
    std::erase_if(m_unconfirmed, [&](const Unconfirmed& u) { return now - u.atTick > m_timing.unconfirmedKeepMs; });
}

FileSendCore::Output FileSendCore::OnDatagram(const QByteArray& datagram, const QHostAddress& from, uint16_t fromPort,
                                              bool sessionRelay) {
    Output out;
    LetGoOfUnconfirmed();
    const auto* data = reinterpret_cast<const uint8_t*>(datagram.constData());
    const auto length = uint32_t(datagram.size());
    int16_t type = 0;
    if (!PeekPacketType(data, length, type))
        return out;
    const int32_t own = m_context.ownUid ? m_context.ownUid() : 0;
    const bool fromServer = sessionRelay || IsServer(from, fromPort);

    if (type == PT_PROBE) {
        if (!m_probedHost.isNull() && Ipv4Of(from) == Ipv4Of(m_probedHost) && fromPort == m_probedPort)
            OnProbeReply(data, length);
        return out;
    }
    if (own == 0 || !isFileType(type))
        return out;

    if (!fromServer) {
        // A peer: only its own packets for a transfer of ours under way, from where the server
        // said it is (or from the server's host, when the peer sends through it).
        if (!isPeerType(type))
            return out;
        CPackFileMessage head;
        if (!head.Read(data, length) || int32_t(head.GetToUid()) != own)
            return out;
        if (!AdmitsPeer(head.GetSendId(), int32_t(head.GetFromUid()), from, fromPort)) {
            // A receiver that was stopped longer than we waited may still confirm from where it spoke.
            if (type == PT_FILE_END_ACK)
                ConfirmLate(data, length, out, &from, fromPort);
            return out;
        }
        Heard(head.GetSendId(), from, fromPort, length);
    }
    const Origin origin = fromServer ? Origin::Server : Origin::Peer;

    switch (type) {
    case PT_FILE_OFFER_ACK_IN:
        OnOfferAck(data, length, out);
        break;
    case PT_FILE_REJECT_IN:
        OnReject(data, length, out);
        break;
    case PT_FILE_ACCEPT_IN:
        OnAccept(data, length, out);
        break;
    case PT_FILE_READDRESS_IN:
        OnAddressIn(data, length, false, out);
        break;
    case PT_FILE_RECONNECT_IN:
        OnAddressIn(data, length, true, out);
        break;
    case PT_FILE_PROBE_ANSWER: {
        CPackFileMessage ack;
        if (const FileItemRef item = ItemOf(ack, data, length))
            OnHelloAck(item, from, fromPort, origin, out);
        break;
    }
    case PT_FILE_CHUNK_REQUEST: {
        auto request = std::make_unique<CPackFileData>();
        if (const FileItemRef item = ItemOf(*request, data, length, false))
            OnDataRequest(item, *request, origin, from, fromPort, length, out);
        break;
    }
    case PT_RELAY_CHUNK_REQUEST_IN:
        OnRelayRequest(data, length, out);
        break;
    case PT_FILE_END_ACK:
    case PT_RELAY_END_ACK_IN: {
        // A done that confirms nothing is no sign of a receiver at work: repeated, it would keep
        // the send waiting for good.
        auto done = std::make_unique<CPackFileData>();
        const FileItemRef item = ItemOf(*done, data, length, false);
        if (item && item->m_stop == 0)
            OnDone(item, done->GetOffset(), out);
        // Given up but not yet closed by its window: the done may still come late.
        else if (fromServer)
            ConfirmLate(data, length, out);
        else if (item)
            ConfirmLate(data, length, out, &from, fromPort);
        break;
    }
    case PT_OFFLINE_END_ACK: {
        // The server holds the file only when it names every byte offered.
        auto done = std::make_unique<CPackFileData>();
        if (const FileItemRef item = OfflineItemOf(*done, data, length);
            item && item->m_stop == 0 && done->GetOffset() >= StateOf(item->m_sendId).offered)
            Finish(out, item);
        break;
    }
    case PT_OFFLINE_TOO_LARGE:
        OnOfflineRefused(data, length, out);
        break;
    case PT_OFFLINE_CHUNK_REQUEST:
        OnOfflineRequest(data, length, out);
        break;
    default:
        break;
    }
    return out;
}

void FileSendCore::OnOfferAck(const uint8_t* data, uint32_t length, Output& out) {
    CPackFileMessage ack;
    const FileItemRef item = ItemOf(ack, data, length);
    if (!item)
        return;
    item->m_recvId = ack.GetRecvId();
    ItemState& state = StateOf(item->m_sendId);
    state.recvIdKnown = true;
    // The offer waits for the person on the other side; it stays kept, and goes again only now and
    // then (a receiver started again meanwhile shows it anew, the same one answers it again).
    if (item->m_stop == 0 && !item->m_resendBuffer.isEmpty() && !state.watching && !state.started) {
        state.offerAcked = true;
        state.offerAgainWait = 0;
        return;
    }
    DropKept(*item, out);
}

void FileSendCore::OnReject(const uint8_t* data, uint32_t length, Output& out) {
    CPackFileMessage reject;
    const FileItemRef item = ItemOf(reject, data, length);
    if (!item)
        return;
    StateOf(item->m_sendId).watching = false;
    DropKept(*item, out);
    Report(out, item, WM_FILESEND_REFUSED, 0);
}

void FileSendCore::OnAccept(const uint8_t* data, uint32_t length, Output& out) {
    CPackFileMessageIpAndPort accept;
    const FileItemRef item = ItemOf(accept, data, length);
    if (!item)
        return;
    CFileItem& it = *item;
    // Accepted: the offer is answered.
    if (StateOf(it.m_sendId).offerAcked) {
        StateOf(it.m_sendId).offerAcked = false;
        it.m_resendBuffer.clear();
    }
    it.m_peerAddress = accept.GetIpList();
    it.m_peerPort = accept.GetPort();
    it.m_direct = 0;
    it.m_stage = 1;
    Unpin(it.m_sendId);
    Announce(it.m_sendId, accept.GetIpList());
    Announce(it.m_sendId, accept.GetText2());
    Watch(it, out);

    CPackFileMessage hello;
    FillCommon(hello, PT_FILE_PROBE, it);
    const QByteArray helloBytes = hello.Serialize();
    if (accept.GetPort2() != 0 && !accept.GetText2().isEmpty())
        SendTo(accept.GetText2(), accept.GetPort2(), helloBytes, out);
    SendToPeer(it, helloBytes, out);

    CPackFileMessageIpAndPort address;
    FillCommon(address, PT_FILE_ADDRESS, it);
    const QString local = m_context.localIp ? m_context.localIp() : QString();
    address.SetPort(m_boundPort);
    address.SetIpList(local);
    address.SetPort2(m_boundPort);
    address.SetText2(local);
    SendToServer(address.Serialize(), out);
}

void FileSendCore::OnHelloAck(const FileItemRef& item, const QHostAddress& from, uint16_t port, Origin origin,
                              Output& out) {
    SetPeer(*item, origin, from, port);
    if (item->m_direct != 0)
        return;
    item->m_direct = 1;
    CPackFileMessage hello;
    FillCommon(hello, PT_FILE_PROBE, *item);
    const QByteArray bytes = hello.Serialize();
    SendToPeer(*item, bytes, out);
    Keep(*item, bytes, out);
}

void FileSendCore::OnDataRequest(const FileItemRef& item, CPackFileData& request, Origin origin,
                                 const QHostAddress& from, uint16_t port, uint32_t requestBytes, Output& out) {
    CFileItem& it = *item;
    // A request within what there is to send shows the receiver at work (a repeated one: an answer
    // was lost). One past the end of a folder's entry or of the file asks for nothing there is:
    // coming again and again it would keep a send whose receiver is gone waiting for good.
    const FolderChildrenItem* current = it.m_entries.Current();
    const uint64_t limit =
        it.m_folder ? (current && !current->IsFolder() ? current->GetSize() : 0) : StateOf(it.m_sendId).offered;
    const bool within = request.GetOffset() <= limit;
    AnswerRequest(item, request, origin, from, port, requestBytes, out);
    if (it.m_stop != 0)
        return;
    if (within)
        Touch(it.m_sendId);
    else
        SilenceOver(item, out);
}

void FileSendCore::AnswerRequest(const FileItemRef& item, CPackFileData& request, Origin origin,
                                 const QHostAddress& from, uint16_t port, uint32_t requestBytes, Output& out) {
    CFileItem& it = *item;
    // A request again and again after the end (a lost done, or someone asking in the receiver's
    // name) keeps the send waiting only as long as a silent receiver would.
    if (it.m_stop == 0 && EndWaitOver(StateOf(it.m_sendId), false)) {
        GiveUp(out, item);
        return;
    }
    if (it.m_stop != 0)
        return;
    SetPeer(it, origin, from, port);
    // The timer now only watches the receiver's silence: nothing kept is resent (an end is kept
    // again below), but an end already sent stays kept: a request the receiver repeated before it
    // had the end comes late, and the done to that end may be lost.
    Watch(it, out);
    if (!StateOf(it.m_sendId).endSent) {
        it.m_resendBuffer.clear();
        StateOf(it.m_sendId).endKept = false;
    }
    const uint64_t offset = request.GetOffset();
    if (offset == 0 && (!it.m_folder || it.m_entries.GetCurrentIndex() == -1))
        Started(out, item);
    PeerBudget* budget = origin == Origin::Peer ? BudgetOf(it.m_sendId, from, port) : nullptr;
    if (budget)
        Judge(*budget, it, offset, requestBytes);
    UpdateTransferSpeed(it, offset, m_tick());
    if (it.m_folder) {
        AnswerFolderRequest(item, offset, budget, out);
        return;
    }
    auto answer = std::make_unique<CPackFileData>();
    const uint64_t room = RoomInSource(it, offset);
    if (room > 0) {
        const int wanted = AnswerRoom(budget, it, offset == 0 ? 62 : 34);
        if (wanted <= 0)
            return; // nothing more for this address until it sends or proves more
        const int read = it.ReadChunk(offset, int(std::min<uint64_t>(uint64_t(wanted), room)),
                                      reinterpret_cast<char*>(answer->GetData()));
        if (read <= 0) {
            SourceFailed(out, item,
                         QStringLiteral("\"%1\" could not be read past %2 of its %3 bytes")
                             .arg(it.m_localPath)
                             .arg(offset)
                             .arg(StateOf(it.m_sendId).offered));
            return;
        }
        bool drawn = false;
        const int length = Shorten(budget, read, drawn);
        FillCommon(*answer, PT_FILE_CHUNK, it);
        answer->SetOffset(offset);
        answer->SetDataLength(uint32_t(length));
        it.m_done = offset;
        const QByteArray bytes = answer->Serialize();
        Spent(it.m_sendId, budget, offset, length, drawn, int(bytes.size()));
        SendToPeer(it, bytes, out);
        return;
    }
    if (it.m_fileSize == 0) {
        // An empty file: one chunk without data makes the receiver create it; the size of 1
        // turns the next request into the end.
        it.m_fileSize = 1;
        FillCommon(*answer, PT_FILE_CHUNK, it);
        answer->SetOffset(offset);
        answer->SetDataLength(0);
        const QByteArray bytes = answer->Serialize();
        Spent(it.m_sendId, budget, offset, 0, false, int(bytes.size()));
        SendToPeer(it, bytes, out);
        return;
    }
    FillCommon(*answer, PT_FILE_END, it);
    answer->SetOffset(offset);
    answer->SetDataLength(0);
    const QByteArray end = answer->Serialize();
    Spent(it.m_sendId, budget, offset, 0, false, int(end.size()));
    SendToPeer(it, end, out);
    EndSent(it, end, offset, out);
}

uint64_t FileSendCore::LastEntryBytes(const CFileItem& item) {
    // What a folder's receiver names in its done: the bytes of the body it had open last.
    const int count = item.m_entries.GetCount();
    const FolderChildrenItem* last = count > 0 ? item.m_entries.GetAt(count - 1) : nullptr;
    return last && !last->IsFolder() ? last->GetSize() : 0;
}

uint64_t FileSendCore::RoomInSource(const CFileItem& item, uint64_t offset) const {
    uint64_t size = 0;
    if (item.m_folder) {
        const FolderChildrenItem* entry = item.m_entries.Current();
        size = entry && !entry->IsFolder() ? entry->GetSize() : 0;
    } else {
        std::lock_guard lock(m_lock);
        const auto state = m_states.find(item.m_sendId);
        size = state != m_states.end() ? state->second.offered : item.m_fileSize;
    }
    return offset < size ? size - offset : 0;
}

void FileSendCore::SourceFailed(Output& out, const FileItemRef& item, const QString& reason) {
    item->SetSourceFailure(reason);
    CPackFileMessage cancel;
    FillCommon(cancel, item->m_offline ? PT_OFFLINE_CANCEL : PT_FILE_CANCEL, *item);
    SendToServer(cancel.Serialize(), out);
    // Nothing can confirm it any more: its receiver stops.
    EndNotCompleted(out, item, false);
}

void FileSendCore::EndSent(CFileItem& item, const QByteArray& end, uint64_t, Output& out) {
    // Kept: a lost done must not leave the transfer hanging.
    Keep(item, end, out);
    ItemState& state = StateOf(item.m_sendId);
    state.endKept = true;
    state.endTries = 0;
    state.endWait = 0;
    state.endGap = m_timing.endBackoffTicks;
    if (!state.endSent) {
        state.endAgedMs = 0;
        state.endAgedAt = m_tick();
    }
    state.endSent = true;
}

bool FileSendCore::EndWaitOver(ItemState& state, bool tick) {
    if (!state.endSent)
        return false;
    const uint32_t now = m_tick();
    // A tick of the timer is a whole one: the timer runs a tick after the last input restarted it.
    state.endAgedMs +=
        tick ? uint32_t(m_timing.resendMs) : std::min<uint32_t>(now - state.endAgedAt, uint32_t(m_timing.resendMs));
    state.endAgedAt = now;
    return state.endAgedMs > uint32_t(m_timing.endWaitTicks) * uint32_t(m_timing.resendMs);
}

void FileSendCore::ResendEnd(CFileItem& item, ItemState& state, Output& out) {
    if (state.endTries < m_timing.endResends) {
        ++state.endTries;
        // A forged request for the end would otherwise get the end back once per resend.
        if (PayResend(item, int(item.m_resendBuffer.size())))
            SendToPeer(item, item.m_resendBuffer, out);
        return;
    }
    // The path to the peer's address may have died with the end: the server's may still carry it.
    if (++state.endWait < state.endGap)
        return;
    state.endWait = 0;
    state.endGap = std::min(state.endGap * 2, m_timing.endBackoffMaxTicks);
    SendToServer(item.m_resendBuffer, out);
}

void FileSendCore::AnswerFolderRequest(const FileItemRef& item, uint64_t offset, PeerBudget* budget, Output& out) {
    CFileItem& it = *item;
    ItemState& state = StateOf(it.m_sendId);
    auto answer = std::make_unique<CPackFileData>();
    answer->SetOffset(offset);
    answer->SetDataLength(0);
    const auto send = [&](uint16_t type, int sent, bool drawn) {
        FillCommon(*answer, type, it);
        const QByteArray bytes = answer->Serialize();
        Spent(it.m_sendId, budget, offset, sent, drawn, int(bytes.size()));
        SendToPeer(it, bytes, out);
        return bytes;
    };
    const auto sendEnd = [&] { EndSent(it, send(PT_FILE_END, 0, false), offset, out); };
    // The read bytes in the answer's buffer, as many as go to the address.
    const auto sendChunk = [&](int read) {
        bool drawn = false;
        const int length = read > 0 ? Shorten(budget, read, drawn) : 0;
        answer->SetDataLength(uint32_t(length));
        send(PT_FILE_CHUNK, length, drawn);
    };

    const auto unreadable = [&](const FolderChildrenItem& e) {
        SourceFailed(out, item,
                     QStringLiteral("\"%1\" of the folder could not be read past %2 of its %3 bytes")
                         .arg(e.GetName())
                         .arg(offset)
                         .arg(e.GetSize()));
    };
    FolderChildrenItem* entry = it.m_entries.Current();
    if (entry && offset != 0) {
        // Further into the current file entry, up to the length it had when the folder was scanned.
        if (const uint64_t room = RoomInSource(it, offset); room > 0) {
            const int wanted = AnswerRoom(budget, it, 34);
            if (wanted <= 0)
                return; // nothing more for this address until it sends or proves more
            const int read = it.ReadChunk(offset, int(std::min<uint64_t>(uint64_t(wanted), room)),
                                          reinterpret_cast<char*>(answer->GetData()));
            if (read <= 0) {
                unreadable(*entry);
                return;
            }
            it.m_done = offset;
            sendChunk(read);
            return;
        }
        state.entryFinished = true;
        if (it.m_entries.GetCurrentIndex() < it.m_entries.GetCount() - 1) {
            it.m_done = offset;
            sendChunk(0);
        } else {
            sendEnd();
        }
        return;
    }
    // Names travel as UTF-16; the room is judged before the list moves on.
    const int nextIndex = it.m_entries.GetCurrentIndex() + 1;
    const FolderChildrenItem* next = entry && !state.entryFinished         ? entry
                                     : nextIndex < it.m_entries.GetCount() ? it.m_entries.GetAt(nextIndex)
                                                                           : nullptr;
    const int header = 62 + (next ? 2 * int(next->GetRelativeDir().size() + next->GetName().size()) : 0);
    const int wanted = AnswerRoom(budget, it, header);
    // An entry with data waits for room: an answer without its data would end it empty.
    if (wanted < 0 || (wanted == 0 && next && !next->IsFolder() && !next->IsEmpty()))
        return;
    if (!entry || state.entryFinished) {
        // The receiver took the current entry whole and asks for the next one.
        it.m_folderBase += it.m_done;
        it.m_done = 0;
        it.CloseFile();
        state.entryFinished = false;
        state.resumed = false;
        if (!it.m_entries.MoveNext()) {
            sendEnd();
            return;
        }
        entry = it.m_entries.Current();
    }
    // The first answer of an entry (again, when the first one was lost): it names the entry.
    answer->SetEntryFlag(entry->IsFolder() ? 1 : 0);
    answer->SetEntryPath(entry->GetRelativeDir());
    answer->SetEntryName(entry->GetName());
    int read = 0;
    if (!entry->IsFolder()) {
        answer->SetEntryCreationTime(entry->GetCreated());
        answer->SetEntryWriteTime(entry->GetModified());
        const uint64_t room = RoomInSource(it, offset);
        read = wanted > 0 && room > 0 ? it.ReadChunk(offset, int(std::min<uint64_t>(uint64_t(wanted), room)),
                                                     reinterpret_cast<char*>(answer->GetData()))
                                      : 0;
        if (room > 0 && read <= 0) {
            unreadable(*entry);
            return;
        }
    }
    it.m_done = offset;
    // A folder or an empty file is whole with this one answer, also when it is the last entry:
    // the end follows on the receiver's next request.
    if (read == 0)
        state.entryFinished = true;
    sendChunk(read);
}

void FileSendCore::OnAddressIn(const uint8_t* data, uint32_t length, bool rendezvous, Output& out) {
    CPackFileMessageIpAndPort in;
    const FileItemRef item = ItemOf(in, data, length);
    if (!item)
        return;
    if (!rendezvous && !item->IsPicture()) {
        // Public addresses are tried only for pictures; a file goes offline instead.
        Report(out, item, WM_APP_EVENT, FILE_EVENT_NO_PATH);
        return;
    }
    CFileItem& it = *item;
    it.m_peerAddress = in.GetIpList();
    it.m_peerPort = in.GetPort();
    it.m_direct = 0;
    it.m_stage = 2;
    Watch(it, out);
    Unpin(it.m_sendId);
    Announce(it.m_sendId, in.GetIpList());
    CPackFileMessage hello;
    FillCommon(hello, PT_FILE_PROBE, it);
    SendToPeer(it, hello.Serialize(), out);
    if (rendezvous)
        SendRendezvousProbe(out);
    else
        SendServerProbe(out);
    SendAddress(item, out);
}

void FileSendCore::SendAddress(const FileItemRef& item, Output& out) {
    CPackFileMessageIpAndPort address;
    // An address with no host would make the receiver turn away every hello that follows.
    KnowOwnAddress();
    FillCommon(address, PT_FILE_ADDRESS, *item);
    address.SetPort(m_publicPort);
    address.SetIpList(m_publicIp);
    SendToServer(address.Serialize(), out);
}

void FileSendCore::AnswerChunk(const FileItemRef& item, uint64_t offset, uint16_t dataType, uint16_t endType,
                               bool toServer, Output& out) {
    CFileItem& it = *item;
    UpdateTransferSpeed(it, offset, m_tick());
    auto answer = std::make_unique<CPackFileData>();
    // A folder has no entries here: it reads nothing and ends at once.
    const uint64_t room = it.m_folder ? 0 : RoomInSource(it, offset);
    const int read = room > 0 ? it.ReadChunk(offset, int(std::min<uint64_t>(uint64_t(it.m_chunkSize), room)),
                                             reinterpret_cast<char*>(answer->GetData()))
                              : 0;
    if (room > 0 && read <= 0) {
        SourceFailed(out, item,
                     QStringLiteral("\"%1\" could not be read past %2 of its %3 bytes")
                         .arg(it.m_localPath)
                         .arg(offset)
                         .arg(StateOf(it.m_sendId).offered));
        return;
    }
    FillCommon(*answer, read > 0 ? dataType : endType, it);
    answer->SetOffset(offset);
    answer->SetDataLength(uint32_t(read > 0 ? read : 0));
    if (read > 0)
        it.m_done = offset;
    const QByteArray bytes = answer->Serialize();
    if (toServer)
        SendToServer(bytes, out);
    else
        SendToPeer(it, bytes, out);
    // The server's acknowledgement of an offline file's end may be lost: the end goes again until it comes.
    if (read <= 0 && endType == PT_OFFLINE_END)
        Keep(it, bytes, out);
}

void FileSendCore::OnRelayRequest(const uint8_t* data, uint32_t length, Output& out) {
    auto request = std::make_unique<CPackFileData>();
    const FileItemRef item = ItemOf(*request, data, length);
    if (!item || item->m_stop != 0)
        return;
    if (EndWaitOver(StateOf(item->m_sendId), false)) {
        GiveUp(out, item);
        return;
    }
    if (item->m_done == 0)
        Started(out, item);
    Watch(*item, out);
    if (!StateOf(item->m_sendId).endSent)
        item->m_resendBuffer.clear();
    // No folder sequencing here: a folder reads nothing and ends at once.
    AnswerChunk(item, request->GetOffset(), PT_RELAY_CHUNK, PT_RELAY_END, true, out);
}

void FileSendCore::OnOfflineRequest(const uint8_t* data, uint32_t length, Output& out) {
    auto request = std::make_unique<CPackFileData>();
    const FileItemRef item = OfflineItemOf(*request, data, length);
    if (!item || item->m_stop != 0)
        return;
    SetPeer(*item, Origin::Server, {}, 0);
    if (item->m_done == 0)
        Started(out, item);
    item->m_recvId = request->GetRecvId();
    StateOf(item->m_sendId).recvIdKnown = true;
    // The server takes the file: from now on its silence is watched.
    Watch(*item, out);
    DropKept(*item, out);
    AnswerChunk(item, request->GetOffset(), PT_OFFLINE_CHUNK, PT_OFFLINE_END, true, out);
}

void FileSendCore::OnOfflineRefused(const uint8_t* data, uint32_t length, Output& out) {
    CPackState refused;
    if (!refused.Read(data, length))
        return;
    // The notice carries the send id where other packets carry a user: no to-id to test. It
    // answers an offline offer that nothing has asked data of yet.
    const FileItemRef item = Find(refused.GetUid());
    if (!item || !OfflineOffered(item->m_sendId) || StateOf(item->m_sendId).started)
        return;
    DropKept(*item, out);
    Report(out, item, WM_FILESEND_REFUSED, 0);
}

// --- probes ---------------------------------------------------------------------------------------

void FileSendCore::KnowOwnAddress() {
    if (m_publicIp.isEmpty() && m_context.publicIpFromPage)
        m_publicIp = m_context.publicIpFromPage();
    if (m_publicPort == 0)
        m_publicPort = m_boundPort;
}

void FileSendCore::SendServerProbe(Output& out) {
    KnowOwnAddress();
    const TransferServerAddress server = m_context.server ? m_context.server() : TransferServerAddress{};
    m_probedHost = server.host;
    m_probedPort = server.port;
    CPackBase probe;
    probe.SetType(PT_PROBE);
    SendToServer(probe.Serialize(), out);
}

void FileSendCore::SendRendezvousProbe(Output& out) {
    // No rendezvous host set: this stage is skipped.
    if (m_context.rendezvousHost.isEmpty())
        return;
    const QHostAddress host = m_resolve(m_context.rendezvousHost);
    if (Ipv4Of(host) == 0)
        return;
    m_probedHost = host;
    m_probedPort = m_context.rendezvousPort;
    CPackBase probe;
    probe.SetType(PT_PROBE);
    Outgoing o;
    o.bytes = probe.Serialize();
    o.host = QHostAddress(Ipv4Of(host));
    o.port = m_context.rendezvousPort;
    out.sent.push_back(std::move(o));
}

void FileSendCore::OnProbeReply(const uint8_t* data, uint32_t length) {
    CPackIpAndPort reply;
    if (!reply.Read(data, length) || ipv4Of(reply.GetIp()) == 0)
        return;
    // One of our own addresses is no public one; compared whole, not as a piece of the list.
    const QString locals = m_context.localIpList ? m_context.localIpList() : QString();
    for (const QString& local : locals.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (ipv4Of(local.trimmed()) == ipv4Of(reply.GetIp()))
            return;
    m_publicIp = QHostAddress(ipv4Of(reply.GetIp())).toString();
    if (reply.GetPort() != m_boundPort && reply.GetPort() != 0 && reply.GetPort() <= 65535)
        m_publicPort = reply.GetPort();
}

// --- thread messages and the timer ----------------------------------------------------------------

void FileSendCore::OnSendOffer(const FileItemRef& item, uint16_t type, Output& out) {
    CFileItem& it = *item;
    CPackFile offer;
    FillCommon(offer, type, it);
    offer.SetFileSize(it.m_fileSize);
    offer.SetFlags(it.m_autoAccept);
    offer.SetFileName(it.m_fileName);
    const bool offline = type == PT_OFFLINE_OFFER;
    if (offline)
        StateOf(it.m_sendId).offlineOffered = true;
    if (offline || !it.m_folder) {
        offer.SetValue64A(it.m_createdTime);
        offer.SetValue64B(it.m_modifiedTime);
    }
    offer.SetKind(offline ? 0 : it.m_folder);
    const QByteArray bytes = offer.Serialize();
    SendToServer(bytes, out);
    Keep(it, bytes, out);
}

FileSendCore::Output FileSendCore::OnThreadMessage(uint32_t msg, uintptr_t wParam) {
    Output out;
    LetGoOfUnconfirmed();
    if (msg == WM_FILE_CANCEL_PEER) {
        std::vector<FileItemRef> items;
        {
            std::lock_guard lock(m_lock);
            for (int i = m_items.GetCount() - 1; i >= 0; --i)
                if (m_items.GetAt(i)->m_peerUid == int32_t(wParam))
                    items.push_back(m_items.GetAt(i));
        }
        for (const FileItemRef& item : items) {
            CPackFileMessage cancel;
            FillCommon(cancel, PT_FILE_CANCEL, *item);
            SendToServer(cancel.Serialize(), out);
            Remove(item->m_sendId, out);
        }
        return out;
    }
    const auto sendId = uint32_t(wParam);
    const FileItemRef item = Find(sendId);
    if (!item)
        return out;
    switch (msg) {
    case WM_FILESEND_OFFER:
        OnSendOffer(item, PT_FILE_OFFER, out);
        break;
    case WM_FILESEND_OFFLINE_OFFER:
        OnSendOffer(item, PT_OFFLINE_OFFER, out);
        break;
    case WM_FILESEND_CANCEL:
    case WM_FILESEND_ABORT: {
        CPackFileMessage cancel;
        const uint16_t type = msg == WM_FILESEND_ABORT ? PT_FILE_TO_OFFLINE
                              : item->m_offline        ? PT_OFFLINE_CANCEL
                                                       : PT_FILE_CANCEL;
        FillCommon(cancel, type, *item);
        SendToServer(cancel.Serialize(), out);
        Remove(sendId, out);
        break;
    }
    case WM_FILESEND_REMOVE:
    case WM_FILESEND_CLOSE:
        Remove(sendId, out);
        break;
    case WM_FILESEND_PUBLIC_ADDRESS:
    case WM_FILESEND_RENDEZVOUS_ADDRESS:
        SendAddress(item, out);
        break;
    default:
        break;
    }
    return out;
}

FileSendCore::Output FileSendCore::OnTimer(uint32_t sendId) {
    Output out;
    LetGoOfUnconfirmed();
    const FileItemRef item = Find(sendId);
    if (!item) {
        out.timers.push_back({sendId, 0});
        return out;
    }
    CFileItem& it = *item;
    ItemState& state = StateOf(sendId);
    state.silentAgedAt = m_tick();
    state.silentCarryMs = 0;
    if (state.watching && it.m_stop == 0 &&
        (++state.silentTicks > m_timing.receiverSilentTicks || EndWaitOver(state, true))) {
        GiveUp(out, item);
        return out;
    }
    if (it.m_stop == 0)
        it.ReportStill(true);
    if (it.m_resendBuffer.isEmpty())
        return out;
    if (state.offerAcked) {
        if (++state.offerAgainWait >= m_timing.offerAgainTicks) {
            state.offerAgainWait = 0;
            SendToServer(it.m_resendBuffer, out);
        }
        return out;
    }
    if (state.endKept) {
        // Until the receiver's done confirms it, or its silence ends the send.
        ResendEnd(it, state, out);
        return out;
    }
    if (it.m_direct != 0) {
        it.m_tries += 1;
        // Sent once more this time; the item's tries never go back, so a hello is resent only
        // a few times over the item's life. A watched send keeps its timer for the silence.
        if (it.m_tries <= m_timing.maxHelloResends + 1)
            SendToPeer(it, it.m_resendBuffer, out);
        if (it.m_tries > m_timing.maxHelloResends && !state.watching)
            out.timers.push_back({sendId, 0});
        return out;
    }
    SendToServer(it.m_resendBuffer, out);
    return out;
}
