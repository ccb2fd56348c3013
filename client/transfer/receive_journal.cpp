#include "transfer/receive_journal.h"

#include "transfer/plain_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QString stateName(ReceiveJournalEntry::State state) {
    switch (state) {
    case ReceiveJournalEntry::State::Ended:
        return QStringLiteral("ended");
    case ReceiveJournalEntry::State::Left:
        return QStringLiteral("left");
    case ReceiveJournalEntry::State::Receiving:
        break;
    }
    return QStringLiteral("receiving");
}

// 64-bit values travel as decimal text: a JSON number holds 53 bits.
QString number(uint64_t value) {
    return QString::number(value);
}

uint64_t numberOf(const QJsonValue& value) {
    return value.toString().toULongLong();
}

QJsonObject toJson(const ReceiveJournalEntry& e) {
    QJsonObject o;
    o.insert(QStringLiteral("recv"), number(e.recvId));
    o.insert(QStringLiteral("send"), number(e.sendId));
    o.insert(QStringLiteral("peer"), QString::number(e.peerUid));
    o.insert(QStringLiteral("name"), e.name);
    o.insert(QStringLiteral("size"), number(e.size));
    o.insert(QStringLiteral("created"), number(e.createdTime));
    o.insert(QStringLiteral("modified"), number(e.modifiedTime));
    o.insert(QStringLiteral("folder"), e.folder);
    o.insert(QStringLiteral("path"), e.path);
    o.insert(QStringLiteral("state"), stateName(e.state));
    o.insert(QStringLiteral("done"), number(e.done));
    o.insert(QStringLiteral("at"), number(uint64_t(e.atMs)));
    return o;
}

// False when the object is no entry of ours: a target we chose is an absolute path, and a peer has an id.
bool fromJson(const QJsonObject& o, ReceiveJournalEntry& e) {
    e.recvId = uint32_t(numberOf(o.value(QStringLiteral("recv"))));
    e.sendId = uint32_t(numberOf(o.value(QStringLiteral("send"))));
    e.peerUid = int32_t(o.value(QStringLiteral("peer")).toString().toInt());
    e.name = o.value(QStringLiteral("name")).toString();
    e.size = numberOf(o.value(QStringLiteral("size")));
    e.createdTime = numberOf(o.value(QStringLiteral("created")));
    e.modifiedTime = numberOf(o.value(QStringLiteral("modified")));
    e.folder = o.value(QStringLiteral("folder")).toBool();
    e.path = o.value(QStringLiteral("path")).toString();
    const QString state = o.value(QStringLiteral("state")).toString();
    e.state = state == QLatin1String("ended")  ? ReceiveJournalEntry::State::Ended
              : state == QLatin1String("left") ? ReceiveJournalEntry::State::Left
                                               : ReceiveJournalEntry::State::Receiving;
    e.done = numberOf(o.value(QStringLiteral("done")));
    e.atMs = int64_t(numberOf(o.value(QStringLiteral("at"))));
    return e.peerUid != 0 && !e.path.isEmpty() && QFileInfo(e.path).isAbsolute();
}

// The end of the plain file at the path, at most maxBytes; nothing when something else lies there.
// Opened without blocking and without following a link: a pipe or a device put in its place must
// not hold the thread, and a link must not lead elsewhere.
QByteArray readTail(const QString& path, qint64 maxBytes, bool& cut) {
    cut = false;
    const int fd = PlainFiles::Open(path, O_RDONLY);
    if (fd < 0)
        return {};
    const int64_t length = PlainFiles::Length(fd);
    QByteArray out;
    if (length > 0) {
        const int64_t take = std::min<int64_t>(length, maxBytes);
        cut = take < length;
        out.resize(qsizetype(take));
        const ssize_t n = ::pread(fd, out.data(), size_t(take), off_t(length - take));
        out.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    return out;
}

// Writes the bytes to a new file beside the path and renames it into place, then syncs: a crash
// leaves the old file or the new one, and a link at the path is replaced, never written through.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    const QString temp =
        path + QStringLiteral(".%1.new").arg(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 12, 16,
                                             QLatin1Char('0'));
    const QByteArray local = QFile::encodeName(temp);
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = PlainFiles::WriteAll(fd, bytes.constData(), size_t(bytes.size())) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(local.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(local.constData());
        return false;
    }
    // The rename itself is kept too.
    PlainFiles::KeepName(path);
    return true;
}

} // namespace

// The thread that writes the journal aside: it takes the newest list handed to it (older ones not yet
// written are skipped) and writes it whole.
class JournalWriter {
public:
    JournalWriter() : m_thread([this] { Run(); }) {}
    ~JournalWriter() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void Write(const QString& path, std::vector<ReceiveJournalEntry> entries) {
        {
            std::lock_guard lock(m_lock);
            m_pending = Pending{path, std::move(entries)};
        }
        m_wake.notify_all();
    }
    void Flush() {
        std::unique_lock lock(m_lock);
        m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
    }

private:
    struct Pending {
        QString path;
        std::vector<ReceiveJournalEntry> entries;
    };

    void Run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (!m_pending) {
                if (m_stop)
                    return;
                continue;
            }
            Pending job = std::move(*m_pending);
            m_pending.reset();
            m_writing = true;
            lock.unlock();
            replaceFile(job.path, ReceiveJournal::Encode(job.entries));
            lock.lock();
            m_writing = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Pending> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread;
};

ReceiveJournal::ReceiveJournal() = default;

ReceiveJournal::~ReceiveJournal() {
    if (m_writer)
        m_writer->Flush();
}

void ReceiveJournal::WriteAside(bool aside) {
    if (!aside && m_writer) {
        m_writer->Flush();
        m_writer.reset();
    } else if (aside && !m_writer) {
        m_writer = std::make_unique<JournalWriter>();
    }
}

QByteArray ReceiveJournal::Encode(const std::vector<ReceiveJournalEntry>& entries) {
    QByteArray out;
    for (const ReceiveJournalEntry& e : entries)
        out += QJsonDocument(toJson(e)).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

std::vector<ReceiveJournalEntry> ReceiveJournal::Decode(const QByteArray& bytes) {
    std::vector<ReceiveJournalEntry> entries;
    const auto take = [&entries](const QJsonObject& o) {
        ReceiveJournalEntry e;
        if (fromJson(o, e))
            entries.push_back(std::move(e));
    };
    if (bytes.startsWith('{') && bytes.contains("\"entries\"")) {
        // The form of earlier versions: one object with the list.
        const QJsonDocument whole = QJsonDocument::fromJson(bytes);
        if (whole.isObject()) {
            for (const QJsonValue& value : whole.object().value(QStringLiteral("entries")).toArray())
                take(value.toObject());
            return entries;
        }
    }
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            take(doc.object());
    }
    return entries;
}

void ReceiveJournal::Open(const QString& path) {
    if (m_writer)
        m_writer->Flush();
    m_path = path;
    m_entries.clear();
    bool cut = false;
    QByteArray bytes = readTail(path, kMaxFileBytes, cut);
    // A file cut at its start begins inside a line: that line is not one.
    if (cut) {
        const qsizetype newline = bytes.indexOf('\n');
        bytes = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    }
    m_entries = Decode(bytes);
    // The newest entries are kept (each peer's transfer once, as Put keeps it).
    std::vector<ReceiveJournalEntry> unique;
    for (auto it = m_entries.rbegin(); it != m_entries.rend() && unique.size() < kMaxEntries; ++it)
        if (std::none_of(unique.begin(), unique.end(), [&](const ReceiveJournalEntry& e) {
                return e.peerUid == it->peerUid && e.sendId == it->sendId;
            }))
            unique.push_back(*it);
    m_entries.assign(unique.rbegin(), unique.rend());
}

void ReceiveJournal::Close() {
    if (m_writer)
        m_writer->Flush();
    m_path.clear();
    m_entries.clear();
}

void ReceiveJournal::Put(const ReceiveJournalEntry& entry) {
    if (!IsOpen())
        return;
    std::erase_if(m_entries,
                  [&](const ReceiveJournalEntry& e) { return e.peerUid == entry.peerUid && e.sendId == entry.sendId; });
    if (m_entries.size() >= kMaxEntries)
        m_entries.erase(m_entries.begin());
    m_entries.push_back(entry);
    Save();
}

const ReceiveJournalEntry* ReceiveJournal::Find(int32_t peerUid, uint32_t sendId) const {
    for (const ReceiveJournalEntry& e : m_entries)
        if (e.peerUid == peerUid && e.sendId == sendId)
            return &e;
    return nullptr;
}

void ReceiveJournal::Remove(int32_t peerUid, uint32_t sendId) {
    RemoveIf([&](const ReceiveJournalEntry& e) { return e.peerUid == peerUid && e.sendId == sendId; });
}

void ReceiveJournal::Replace(std::vector<ReceiveJournalEntry> entries) {
    if (entries.size() > kMaxEntries)
        entries.erase(entries.begin(), entries.end() - kMaxEntries);
    m_entries = std::move(entries);
    Save();
}

QString ReceiveJournal::ResumePathFor(int32_t peerUid, const QString& name, uint64_t size, bool folder) const {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->state == ReceiveJournalEntry::State::Left && it->peerUid == peerUid && it->name == name &&
            it->size == size && it->folder == folder)
            return it->path;
    return {};
}

void ReceiveJournal::Save() {
    if (!IsOpen())
        return;
    if (m_writer)
        m_writer->Write(m_path, m_entries);
    else
        replaceFile(m_path, Encode(m_entries));
}
