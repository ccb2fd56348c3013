#pragma once

// The receiving side's note of its accepted transfers, kept in a small file of the signed-in
// user's, so that a run started after a crash, a kill or a power cut knows what its last run left:
// a body received whole but never named, one received in part (a resume continues it when the
// sender offers the file again), a file named whose done may never have reached the sender. The
// file is written whole (a new file renamed into place, then synced) at each change of a
// transfer's state, never for its data.
//
// The file: one entry per line (a JSON object), oldest first. Only a plain file at its place is
// read (never through a link, never a pipe or a device), at most kMaxFileBytes of its end, so an
// oversized file still gives its newest entries; a line that does not read is skipped. The form
// of earlier versions (one JSON object with an "entries" list) is read too.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct ReceiveJournalEntry {
    enum class State {
        // Accepted and under way.
        Receiving,
        // Named (the done went out, perhaps never to arrive).
        Ended,
        // Ended without the whole file; its body stays beside the target for a resume.
        Left,
    };
    uint32_t recvId = 0;
    uint32_t sendId = 0;
    int32_t peerUid = 0;
    QString name;
    uint64_t size = 0;
    uint64_t createdTime = 0;
    uint64_t modifiedTime = 0;
    bool folder = false;
    // The target chosen: the file's path, or the folder's.
    QString path;
    State state = State::Receiving;
    // Bytes the done named (Ended).
    uint64_t done = 0;
    // When the state was last set, milliseconds since 1970.
    int64_t atMs = 0;
};

// What the last run left of a transfer, as the session window is told (WM_SESSION_FILE_LEFTOVER).
struct ReceiveLeftover {
    int32_t peerUid = 0;
    QString name;
    uint64_t size = 0;
    // Bytes on disk (of a file; 0 for a folder).
    uint64_t received = 0;
    QString path;
    bool folder = false;
    // Its body was whole and is named now; else it waits for the sender to offer it again.
    bool finished = false;
    // Named by the last run already (finished too), which may have shown it before it ended; when,
    // in milliseconds since 1970.
    bool namedBefore = false;
    int64_t namedAtMs = 0;
};

class JournalWriter;

class ReceiveJournal {
public:
    ReceiveJournal();
    ~ReceiveJournal();
    ReceiveJournal(const ReceiveJournal&) = delete;
    ReceiveJournal& operator=(const ReceiveJournal&) = delete;

    // Writes go to a thread of their own (the receive thread must not wait for the disk: a burst of
    // accepted offers would hold up its datagrams); the newest list wins, and Close, Open and the
    // destructor wait until it is written. Off (the default), each change is written before it
    // returns.
    void WriteAside(bool aside);
    // Entries beyond this many are dropped, the oldest first.
    static constexpr size_t kMaxEntries = 256;
    // The most of the file that is read (its end).
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // Reads the file at the path (nothing when there is none or it cannot be read).
    void Open(const QString& path);
    // Waits for what is being written.
    void Close();
    bool IsOpen() const { return !m_path.isEmpty(); }
    const QString& Path() const { return m_path; }

    const std::vector<ReceiveJournalEntry>& Entries() const { return m_entries; }
    // Adds the entry or replaces the one of the same peer and send id.
    void Put(const ReceiveJournalEntry& entry);
    // The entry of that peer and send id, or null.
    const ReceiveJournalEntry* Find(int32_t peerUid, uint32_t sendId) const;
    void Remove(int32_t peerUid, uint32_t sendId);
    // Drops the entries for which `drop` is true.
    template <class Pred> void RemoveIf(Pred drop) {
        const size_t before = m_entries.size();
        std::erase_if(m_entries, drop);
        if (m_entries.size() != before)
            Save();
    }
    // Replaces every entry (one write).
    void Replace(std::vector<ReceiveJournalEntry> entries);
    // A body left by an earlier transfer of that file from that peer, whose target the offer may
    // take again so the body is resumed; empty when there is none.
    QString ResumePathFor(int32_t peerUid, const QString& name, uint64_t size, bool folder) const;

    // The entries as the file holds them, and back.
    static QByteArray Encode(const std::vector<ReceiveJournalEntry>& entries);
    static std::vector<ReceiveJournalEntry> Decode(const QByteArray& bytes);

private:
    void Save();

    QString m_path;
    std::vector<ReceiveJournalEntry> m_entries;
    std::unique_ptr<JournalWriter> m_writer;
};
