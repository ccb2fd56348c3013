#pragma once

// One file transfer as the transfer threads keep it, the entries of a folder being sent, the
// thread's list of items, and the copy of an incoming offer that the file-receive thread hands to
// the session window. The item belongs to its thread; the windows read it through the shared
// reference a report carries, so nothing they hold goes when the thread forgets its item.
//
// A partial receive stays on disk beside its target as the body received so far (target +
// ".imb") and a header (target + ".imh", see CFileOrbit), so a later offer of the same file
// continues where the earlier one stopped.

#include "transport/socket_packet.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The chat window that shows a transfer. The session window sets it on the UI thread; the
// transfer thread reads it when it reports to that window, which may close while the transfer
// runs. Shared by the item and every copy of its offer.
class TransferOwner {
public:
    void Set(QObject* window) {
        std::lock_guard lock(m_lock);
        m_window = window;
    }
    // Post to it with platform::postMessage, which drops the message when the window is gone.
    QPointer<QObject> Get() const {
        std::lock_guard lock(m_lock);
        return m_window;
    }

private:
    mutable std::mutex m_lock;
    QPointer<QObject> m_window;
};

class CFileItem;

// An incoming offer as WM_SESSION_FILE_OFFER carries it (by value, owned by the message) and as
// a queued event keeps it.
struct CFileOffer {
    int32_t m_peerUid = 0;
    // The offer's mode flags: non-zero when the receive thread accepted the transfer by itself.
    uint32_t m_autoAccept = 0;
    QString m_fileName;
    uint64_t m_fileSize = 0;
    // The sender-side id by which the thread finds the transfer again.
    uint32_t m_sendId = 0;
    std::shared_ptr<TransferOwner> m_owner;
    // The receiver-side id the chat window's block and links use.
    uint32_t m_recvId = 0;
    // The file lies on the server for an offline user (or the server refused it as too large).
    uint32_t m_offline = 0;
    uint32_t m_folder = 0;
    // The thread's item it was made from.
    std::weak_ptr<const CFileItem> m_item;

    // True once the transfer it offers ended (cancelled by the sender, refused, forgotten by the
    // thread) before anyone showed it; an offer that was made from no shared item never ends so.
    bool Ended() const;
};

// One entry of a folder being sent. The relative folder begins and ends with a backslash, as it
// travels: a single one for entries directly inside the sent folder.
class FolderChildrenItem {
public:
    void SetRelativeDir(const QString& dir) { m_relativeDir = dir; }
    const QString& GetRelativeDir() const { return m_relativeDir; }
    void SetName(const QString& name) { m_name = name; }
    const QString& GetName() const { return m_name; }
    void SetCreated(uint64_t time) { m_createdTime = time; }
    uint64_t GetCreated() const { return m_createdTime; }
    void SetModified(uint64_t time) { m_modifiedTime = time; }
    uint64_t GetModified() const { return m_modifiedTime; }
    void SetIsFolder(int folder) { m_isFolder = folder; }
    int IsFolder() const { return m_isFolder; }
    void SetIsEmpty(int empty) { m_isEmpty = empty; }
    int IsEmpty() const { return m_isEmpty; }
    // A file's length when the folder was scanned: what it sends of it, and all it must send.
    void SetSize(uint64_t size) { m_size = size; }
    uint64_t GetSize() const { return m_size; }
    // Its modification time then (nanoseconds since 1970; 0: not known): a file changed since is
    // not what the folder was offered with.
    void SetStamp(int64_t stamp) { m_stamp = stamp; }
    int64_t GetStamp() const { return m_stamp; }

private:
    QString m_relativeDir;
    QString m_name;
    uint64_t m_createdTime = 0;
    uint64_t m_modifiedTime = 0;
    int m_isFolder = 0;
    int m_isEmpty = 0;
    uint64_t m_size = 0;
    int64_t m_stamp = 0;
};

class ChilrenFileItemArray {
public:
    void AddEntry(std::unique_ptr<FolderChildrenItem> entry) { m_entries.push_back(std::move(entry)); }
    int GetCurrentIndex() const { return m_current; }
    // The entry at the index, made current; null (and nothing changes) outside the list.
    FolderChildrenItem* SelectAt(int index);
    // 0 when the current entry is already the last; else moves on (from -1 to 0) and returns 1.
    int MoveNext();
    // The current entry, or null while the index is -1.
    FolderChildrenItem* Current() const;
    int GetCount() const { return int(m_entries.size()); }
    FolderChildrenItem* GetAt(int index) const { return m_entries.at(size_t(index)).get(); }

private:
    std::vector<std::unique_ptr<FolderChildrenItem>> m_entries;
    int m_current = -1;
};

// The modification time of the open file in nanoseconds since 1970; 0 when it cannot be read.
int64_t ModificationStamp(int fd);

// FILETIME values (100 ns since 1601-01-01, UTC) of a file: its birth time where the file system
// keeps one, else its modification time, and its modification time. False when it cannot be read.
bool FileTimesOf(const QString& path, uint64_t& created, uint64_t& modified);

// Ids a peer must echo to reach a transfer start at a random point in each run (below 2^30, so
// they stay positive where pages take them as signed numbers), so that a host that was never told
// them cannot guess them; NextTransferId hands out the next one, never 0xFFFFFFFF (which stands
// for "no transfer").
uint32_t FirstTransferId();
uint32_t NextTransferId(uint32_t& next);

// Where a received folder entry goes: root + entry folder + entry name, with the entry folder's
// backslashes as separators. Empty when the entry would leave the root or names something no
// peer may name here (an absolute or drive path, "." or "..", a separator or NUL in the name, a
// part longer than a file name may be).
QString ReceivedEntryPath(const QString& root, const QString& entryFolder, const QString& entryName);
// Creates the folders below root that lead to `folder` (root itself exists), never through a
// link and never over a file. False when `folder` does not lie below root or cannot be made.
bool MakeFoldersBelow(const QString& root, const QString& folder);

class CFileItem : public std::enable_shared_from_this<CFileItem> {
public:
    CFileItem();
    ~CFileItem();
    CFileItem(const CFileItem&) = delete;
    CFileItem& operator=(const CFileItem&) = delete;

    int32_t m_peerUid = 0;
    uint32_t m_autoAccept = 0;
    std::shared_ptr<TransferOwner> m_ownerWindow = std::make_shared<TransferOwner>();
    QString m_fileName;
    uint64_t m_fileSize = 0;
    uint32_t m_sendId = 0;

    CSocketPacket m_socketPacket;

    // What the chat window reads of a direct transfer. The thread writes these before it posts the
    // report that makes the window read them; progress and speed change while the window reads,
    // so they sit behind a lock.
    uint32_t m_recvId = 0;
    // Sending side: the source file or folder. Receiving side: the file once received.
    QString m_localPath;
    QString m_savePath;
    // Receiving side: where an earlier transfer of the same file from the same peer left its body
    // (set before the offer is told); receiving there continues it.
    QString m_resumePath;
    // Sending side, the UI thread's alone: the history row written when the send ended unconfirmed,
    // whose place a confirmation that still comes takes.
    QString m_unconfirmedRow;
    // Sending side: the source's modification time when it was offered (nanoseconds since 1970; 0:
    // not known). A source changed since is not sent: its first bytes may no longer be the offered.
    int64_t m_sourceStamp = 0;
    // Receiving side: the person chose to save over what lies at the place; else what is found there
    // when the body is named stays, and the body takes "name[n].ext" beside it.
    bool m_replaceAllowed = false;
    uint32_t m_offline = 0;
    uint32_t m_folder = 0;
    // 0 while the transfer runs; non-zero once it was cancelled or has ended.
    std::atomic<int> m_stop{0};

    // A picture of a message: accepted without asking, never shown as a transfer block.
    bool IsPicture() const { return m_autoAccept != 0; }

    // side 1: the sending side reported, 0: the receiving side.
    void SetProgress(int percent, int side) {
        std::lock_guard lock(m_progressLock);
        m_percent = percent;
        m_reportSide = side;
    }
    void SetSpeedText(const QString& text, int side) {
        std::lock_guard lock(m_progressLock);
        m_speedText = text;
        m_reportSide = side;
    }
    int Percent() const {
        std::lock_guard lock(m_progressLock);
        return m_percent;
    }
    int ReportSide() const {
        std::lock_guard lock(m_progressLock);
        return m_reportSide;
    }
    QString SpeedText() const {
        std::lock_guard lock(m_progressLock);
        return m_speedText;
    }

    // The copy that goes to the session window.
    CFileOffer MakeOffer() const {
        return CFileOffer{m_peerUid,     m_autoAccept, m_fileName, m_fileSize, m_sendId,
                          m_ownerWindow, m_recvId,     m_offline,  m_folder,   weak_from_this()};
    }

    // What the threads keep of a running transfer.
    QString m_peerAddress;
    uint32_t m_peerPort = 0;
    int32_t m_reportId = -1;
    int32_t m_reportedPercent = 0;
    uint32_t m_timerId = 0;
    int32_t m_tries = 0;
    uint64_t m_speedSampleBytes = 0;
    int64_t m_speedSampleTime = 0;
    uint32_t m_direct = 0;
    uint32_t m_stage = 0;
    // Sending side: offset of the last chunk sent. Receiving side: bytes in the current body.
    uint64_t m_done = 0;
    QByteArray m_resendBuffer;
    int32_t m_chunkSize = 512;
    uint64_t m_createdTime = 0;
    uint64_t m_modifiedTime = 0;
    int32_t m_chunkPhase = 0;
    int32_t m_largestChunk = 512;
    int32_t m_halvedFromChunk = 512;
    // Bytes of the folder's entries completed before the current one.
    uint64_t m_folderBase = 0;
    uint32_t m_offlineId = 0;
    uint32_t m_lastRequestTick = 0;
    int32_t m_lastRequestInterval = 0;
    ChilrenFileItemArray m_entries;
    // Receiving side: the current entry of a folder.
    QString m_entryFolder;
    QString m_entryName;
    uint32_t m_entryIsFolder = 0;
    // Receiving side: the entries of a folder begun so far, and whether the last request asked
    // for the next entry (offset 0 after an entry's end, or the first).
    uint32_t m_entryCount = 0;
    bool m_nextEntryAsked = true;
    uint32_t m_relayAllowed = 1;

    // Sending side: up to count bytes of the source (the current entry of a folder) from offset;
    // the bytes read, 0 at its end or when it cannot be opened. Reports progress and speed.
    int ReadChunk(uint64_t offset, int count, char* buffer);
    // Receiving side: on the first call opens the body, resuming a matching one (then returns
    // its length and writes nothing), else starts it anew; otherwise appends the bytes. The new
    // count of bytes in the body. After a failure (see Failed) nothing more is written.
    uint64_t WriteChunk(uint32_t count, const char* data);
    void FinishSend();
    // Renames the body to its target and removes the header; the done report follows. False,
    // with the body and header kept for a later resume, when the body is missing (an empty file's
    // is made here), shorter than the file (a folder: its entries' bytes short of its size), or
    // cannot take its name.
    bool FinishReceive();
    // Completes the current entry of a folder: its body takes the entry's name. False as for
    // FinishReceive; the folder base grows by the entry's bytes either way.
    bool CompleteEntry();
    // Receiving side: what was written of the body is on disk, not only in the page cache, before
    // anyone hears it arrived (the done lets the sender, or the server, forget it). False, with the
    // reason kept, when the disk refused.
    bool KeepBody();
    // Receiving side, a single file: its body holds every byte offered.
    bool BodyWhole() const { return !m_folder && m_fd >= 0 && m_done == m_fileSize; }
    // progressBytes: how far the transfer is (the whole folder's bytes for a folder).
    void ReportSpeed(bool sending, uint64_t progressBytes);
    // Called on the transfer's timer: once nothing moved for two seconds the speed shown falls to
    // zero beside the progress where it stopped.
    void ReportStill(bool sending);

    // Receiving side: the first bytes (up to count) of the body of the current file as written so far.
    QByteArray BodyHead(int count) const;
    // Receiving side: closes and deletes the body and header this item made or took up, never the
    // received file itself (a picture nobody asked for that did not arrive leaves nothing behind).
    void DiscardBody();

    // The body or source while one is open.
    bool HasOpenFile() const { return m_fd >= 0; }
    void CloseFile();
    // Why the last write or finish failed (the receiving side), or why the source could not be sent
    // (the sending side); empty while nothing failed.
    bool Failed() const { return !m_failure.isEmpty(); }
    const QString& Failure() const { return m_failure; }
    // Sending side: the source cannot be read to the size offered.
    void SetSourceFailure(const QString& reason) { Fail(reason); }
    // Seconds since 1970 as the speed report reads them; tests give their own clock.
    void SetClock(std::function<int64_t()> clock);

private:
    // Where the body of the current file or entry goes (empty when a peer's entry is refused).
    QString TargetPath() const;
    bool OpenBody(const QString& target, bool& resumed);
    // The completed body takes the target's name (or, when something lies there that nobody chose
    // to save over, the next free "name[n].ext" beside it) and its header goes; the name it took.
    bool NameBody(const QString& target, bool replace, QString* named = nullptr);
    bool Fail(const QString& reason);
    // The progress text: the speed and how far the transfer is, of the whole.
    QString SpeedLine(uint64_t speed, uint64_t bytes) const;
    void ReportProgress(uint64_t bytes, int side);
    bool HasOwner() const;

    int m_fd = -1;
    // A body (and header) of this item's lies beside the target.
    bool m_bodyMade = false;
    // A sync of the body failed: what it held may be gone, whatever a later sync says.
    bool m_bodyLost = false;
    int m_finished = 0;
    bool m_finishedWell = false;
    // The last speed measured, bytes per second.
    uint64_t m_lastSpeed = 0;
    // How far the transfer was at the last speed report.
    uint64_t m_speedProgress = 0;
    // The speed's first sample was taken (at the first data).
    bool m_speedStarted = false;
    QString m_failure;
    std::function<int64_t()> m_clock;

    mutable std::mutex m_progressLock;
    int m_percent = 0;
    int m_reportSide = 0;
    QString m_speedText;
};

using FileItemRef = std::shared_ptr<CFileItem>;

inline bool CFileOffer::Ended() const {
    // Made from no item at all (an empty pointer, not one whose item went): nothing to end.
    const std::weak_ptr<const CFileItem> none;
    if (!m_item.owner_before(none) && !none.owner_before(m_item))
        return false;
    const std::shared_ptr<const CFileItem> item = m_item.lock();
    return !item || item->m_stop != 0;
}

// The items of one thread. Lookups run from the newest item back and take the first match.
class CFileItemArray {
public:
    void Add(FileItemRef item) { m_items.push_back(std::move(item)); }
    int FindBySendId(uint32_t id, FileItemRef& item) const;
    int FindByRecvId(uint32_t id, FileItemRef& item) const;
    // Forgets the item (its open file is closed; a report still on its way keeps the record);
    // 1 when there was one.
    int RemoveBySendId(uint32_t id);
    int RemoveByRecvId(uint32_t id);
    int GetCount() const { return int(m_items.size()); }
    const FileItemRef& GetAt(int index) const { return m_items.at(size_t(index)); }

private:
    int Find(uint32_t CFileItem::*id, uint32_t value, FileItemRef& item) const;
    int Remove(uint32_t CFileItem::*id, uint32_t value);
    std::vector<FileItemRef> m_items;
};
