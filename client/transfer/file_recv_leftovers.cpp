// The receiving side's note of transfers (ReceiveJournal): what it writes as a transfer changes
// state, and what a run started again does with what its last run left. The datagrams and timers
// are in file_recv_core.cpp.

#include "core/app_messages.h"
#include "platform/messages.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "transfer/file_orbit.h"
#include "transfer/file_recv_core.h"
#include "transfer/plain_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

// A path inside the folder, by their real places (links resolved as far as the path exists).
bool inside(const QString& path, const QString& folder) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        return false;
    // The target itself may be missing: its folder's real place counts.
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    const QString real = parent + QLatin1Char('/') + info.fileName();
    return real.startsWith(base + QLatin1Char('/'));
}

} // namespace

void FileRecvCore::OpenJournal(RecvStep& step) {
    const int32_t own = OwnUid();
    if (own == m_journalUid)
        return;
    m_journalUid = own;
    m_journal.Close();
    m_repeats.clear();
    const QString path = own != 0 && m_context.receiveJournal ? m_context.receiveJournal(own) : QString();
    if (path.isEmpty())
        return;
    m_journal.Open(path);
    TakeLeftovers(step);
}

void FileRecvCore::Note(const CFileItem& item, ReceiveJournalEntry::State state, uint64_t done) {
    if (!m_journal.IsOpen() || item.IsPicture() || item.m_offline || item.m_localPath.isEmpty())
        return;
    ReceiveJournalEntry entry;
    entry.recvId = item.m_recvId;
    entry.sendId = item.m_sendId;
    entry.peerUid = item.m_peerUid;
    // The name offered: a folder's entries change the item's name as they arrive.
    const ReceiveJournalEntry* noted = m_journal.Find(item.m_peerUid, item.m_sendId);
    entry.name = noted ? noted->name : item.m_fileName;
    entry.size = item.m_fileSize;
    entry.createdTime = noted ? noted->createdTime : item.m_createdTime;
    entry.modifiedTime = noted ? noted->modifiedTime : item.m_modifiedTime;
    entry.folder = item.m_folder != 0;
    entry.path = QFileInfo(item.m_localPath).absoluteFilePath();
    entry.state = state;
    entry.done = done;
    entry.atMs = m_wallMs();
    // Named transfers are repeated to their senders only for so long: older ones go as the note is written.
    const int64_t now = entry.atMs;
    const int64_t keep = m_timing.endedNoteMs;
    m_journal.RemoveIf([&](const ReceiveJournalEntry& e) {
        return e.state == ReceiveJournalEntry::State::Ended && now - e.atMs > keep &&
               !(e.peerUid == entry.peerUid && e.sendId == entry.sendId);
    });
    m_journal.Put(entry);
}

void FileRecvCore::NoteLeft(const CFileItem& item) {
    const ReceiveJournalEntry* noted = m_journal.Find(item.m_peerUid, item.m_sendId);
    if (!noted || noted->state == ReceiveJournalEntry::State::Left)
        return;
    const bool bodyLeft = noted->folder ? QFileInfo(noted->path).isDir() : QFileInfo::exists(noted->path + ".imb");
    if (bodyLeft)
        Note(item, ReceiveJournalEntry::State::Left);
    else
        m_journal.Remove(item.m_peerUid, item.m_sendId);
}

void FileRecvCore::Unnote(const CFileItem& item) {
    if (m_journal.Find(item.m_peerUid, item.m_sendId))
        m_journal.Remove(item.m_peerUid, item.m_sendId);
}

QByteArray FileRecvCore::NotedDone(const CPackFileMessage& end, bool relay) const {
    const ReceiveJournalEntry* noted = m_journal.Find(static_cast<int32_t>(end.GetFromUid()), end.GetSendId());
    if (!noted || noted->state != ReceiveJournalEntry::State::Ended || noted->recvId != end.GetRecvId() ||
        m_wallMs() - noted->atMs > m_timing.endedNoteMs)
        return {};
    CPackFileData done;
    done.SetType(relay ? PT_RELAY_END_ACK : PT_FILE_END_ACK);
    done.SetFromUid(static_cast<uint32_t>(OwnUid()));
    done.SetToUid(static_cast<uint32_t>(noted->peerUid));
    done.SetSendId(noted->sendId);
    done.SetRecvId(noted->recvId);
    done.SetOffset(noted->done);
    done.SetDataLength(0);
    return done.Serialize();
}

void FileRecvCore::ConfirmLeftover(RecvStep& step, const ReceiveJournalEntry& entry, uint64_t done) {
    if (!(entry.folder ? PlainFiles::KeepFolder(entry.path, true) : PlainFiles::KeepFile(entry.path))) {
        Log(step, QStringLiteral("not confirmed: \"%1\" cannot be kept: %2").arg(entry.path, PlainFiles::LastError()));
        return;
    }
    ConfirmThroughServer(step, entry, done);
}

void FileRecvCore::ConfirmThroughServer(RecvStep& step, const ReceiveJournalEntry& entry, uint64_t done) {
    CPackFileData packet;
    packet.SetType(PT_FILE_END_ACK);
    packet.SetFromUid(static_cast<uint32_t>(OwnUid()));
    packet.SetToUid(static_cast<uint32_t>(entry.peerUid));
    packet.SetSendId(entry.sendId);
    packet.SetRecvId(entry.recvId);
    packet.SetOffset(done);
    packet.SetDataLength(0);
    const QByteArray bytes = packet.Serialize();
    ToServer(step, bytes);
    // One datagram may be lost: it goes again a few times, a while apart.
    const int64_t gap = int64_t(std::max(m_timing.confirmAgainTicks, 1)) * std::max(m_timing.tickMs, 1);
    if (m_timing.confirmRepeats > 0) {
        if (m_repeats.empty())
            step.timers.emplace_back(kRepeatTimer, true);
        m_repeats.push_back({bytes, m_clockMs() + gap, gap * 2, m_timing.confirmRepeats});
    }
    // A sender still resending its end through the server hears the done again.
    Completed c;
    c.recvId = entry.recvId;
    c.sendId = entry.sendId;
    c.peerUid = entry.peerUid;
    c.done = bytes;
    c.atMs = m_clockMs();
    KeepCompleted(std::move(c));
}

void FileRecvCore::RepeatConfirmations(RecvStep& step) {
    const int64_t now = m_clockMs();
    for (Repeat& r : m_repeats) {
        if (now < r.dueMs)
            continue;
        ToServer(step, r.bytes);
        r.dueMs = now + r.gapMs;
        r.gapMs *= 2;
        --r.left;
    }
    std::erase_if(m_repeats, [](const Repeat& r) { return r.left <= 0; });
    if (m_repeats.empty())
        step.timers.emplace_back(kRepeatTimer, false);
}

bool FileRecvCore::InReceiveFolders(const QString& path) const {
    if (!m_context.receiveFolders)
        return true;
    const QStringList folders = m_context.receiveFolders();
    return std::any_of(folders.begin(), folders.end(), [&](const QString& f) { return inside(path, f); });
}

bool FileRecvCore::NameLeftBody(const ReceiveJournalEntry& entry) const {
    const QString body = entry.path + QStringLiteral(".imb");
    const QString header = entry.path + QStringLiteral(".imh");
    if (entry.folder || !PlainFiles::IsPlainFile(body))
        return false;
    CFileOrbit orbit;
    const bool ours = orbit.Load(header) && orbit.m_name == entry.name && orbit.m_size == entry.size &&
                      orbit.m_createdTime == entry.createdTime && orbit.m_modifiedTime == entry.modifiedTime;
    if (!ours || uint64_t(QFileInfo(body).size()) != entry.size)
        return false;
    if (::rename(QFile::encodeName(body).constData(), QFile::encodeName(entry.path).constData()) != 0)
        return false;
    PlainFiles::RemoveFileOrLink(header);
    return true;
}

void FileRecvCore::TellLeftover(RecvStep& step, ReceiveLeftover left) {
    step.leftovers.push_back(left);
    if (QObject* session = m_context.sessionWindow ? m_context.sessionWindow() : nullptr)
        platform::postMessage(session, WM_SESSION_FILE_LEFTOVER, 0, 0, platform::makePayload(std::move(left)));
}

bool FileRecvCore::TakeLeftReceive(RecvStep&, ReceiveJournalEntry& entry, int64_t now) {
    // Kept for a resume as long as its body is there, for a month.
    return now - entry.atMs <= m_timing.leftNoteMs &&
           (entry.folder ? QFileInfo(entry.path).isDir() : QFileInfo::exists(entry.path + ".imb"));
}

bool FileRecvCore::TakeEndedReceive(RecvStep& step, ReceiveJournalEntry& entry, int64_t now) {
    // Its done may never have reached the sender, which still takes it for a while.
    if (now - entry.atMs > m_timing.endedNoteMs)
        return false;
    // Noted as named, but the run ended before the body took its name: it takes it now.
    if (!entry.folder && PlainFiles::IsPlainFile(entry.path + QStringLiteral(".imb"))) {
        ReceiveLeftover left{entry.peerUid, entry.name, entry.size, 0, entry.path, false, false};
        left.received = uint64_t(std::max<qint64>(QFileInfo(entry.path + QStringLiteral(".imb")).size(), 0));
        if (!NameLeftBody(entry)) {
            entry.state = ReceiveJournalEntry::State::Left;
            entry.atMs = now;
            TellLeftover(step, left);
            return true;
        }
        left.finished = true;
        Log(step, QStringLiteral("named \"%1\", which the last run received whole").arg(entry.path));
        ConfirmLeftover(step, entry, entry.done);
        TellLeftover(step, left);
        return false;
    }
    if (entry.folder ? QFileInfo(entry.path).isDir() : QFileInfo(entry.path).isFile()) {
        ConfirmLeftover(step, entry, entry.done);
        // The run that named it may have ended before it showed it: the session tells the person
        // unless its history holds the line already.
        ReceiveLeftover left{entry.peerUid, entry.name, entry.size, entry.size, entry.path, entry.folder, true};
        if (entry.folder)
            left.received = 0;
        left.namedBefore = true;
        left.namedAtMs = entry.atMs;
        TellLeftover(step, left);
    }
    return false;
}

bool FileRecvCore::TakeUnfinishedReceive(RecvStep& step, ReceiveJournalEntry& entry, int64_t now) {
    ReceiveLeftover left{entry.peerUid, entry.name, entry.size, 0, entry.path, entry.folder, false};
    bool keep = false;
    if (entry.folder) {
        // A folder is told for a resume when any of it arrived.
        if (!QFileInfo(entry.path).isDir())
            return false;
        keep = true;
    } else if (PlainFiles::IsPlainFile(entry.path + QStringLiteral(".imb"))) {
        left.received = uint64_t(std::max<qint64>(QFileInfo(entry.path + QStringLiteral(".imb")).size(), 0));
        // Whole by its header: it takes its name now, and the sender hears it arrived.
        if (NameLeftBody(entry)) {
            left.finished = true;
            Log(step, QStringLiteral("named \"%1\", which the last run received whole").arg(entry.path));
            ConfirmLeftover(step, entry, entry.size);
        } else {
            keep = true;
        }
    }
    // Else accepted, but the last run ended before it wrote a byte: told all the same, so the person
    // can have it sent again; whatever lies at the target is not its file.
    if (keep) {
        entry.state = ReceiveJournalEntry::State::Left;
        entry.atMs = now;
    }
    TellLeftover(step, left);
    return keep;
}

void FileRecvCore::TakeLeftovers(RecvStep& step) {
    const int64_t now = m_wallMs();
    std::vector<ReceiveJournalEntry> keep;
    bool changed = false;
    for (ReceiveJournalEntry entry : m_journal.Entries()) {
        // Only what lies where received files go is acted on.
        if (!InReceiveFolders(entry.path)) {
            Log(step,
                QStringLiteral("left the note of \"%1\" alone: it lies outside the receive folders").arg(entry.path));
            if (now - entry.atMs <= m_timing.leftNoteMs)
                keep.push_back(entry);
            else
                changed = true;
            continue;
        }
        const ReceiveJournalEntry before = entry;
        bool kept = false;
        switch (entry.state) {
        case ReceiveJournalEntry::State::Left:
            kept = TakeLeftReceive(step, entry, now);
            break;
        case ReceiveJournalEntry::State::Ended:
            kept = TakeEndedReceive(step, entry, now);
            break;
        case ReceiveJournalEntry::State::Receiving:
            kept = TakeUnfinishedReceive(step, entry, now);
            break;
        }
        changed = changed || !kept || entry.state != before.state || entry.atMs != before.atMs;
        if (kept)
            keep.push_back(entry);
    }
    if (changed)
        m_journal.Replace(std::move(keep));
}
