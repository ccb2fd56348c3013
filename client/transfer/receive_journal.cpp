#include "transfer/receive_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The file is the user's own; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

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

} // namespace

void ReceiveJournal::Open(const QString& path) {
    m_path = path;
    m_entries.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject o = value.toObject();
        ReceiveJournalEntry e;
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
        // Only an absolute target is one we chose.
        if (e.peerUid == 0 || e.path.isEmpty() || !QFileInfo(e.path).isAbsolute())
            continue;
        if (m_entries.size() < kMaxEntries)
            m_entries.push_back(std::move(e));
    }
}

void ReceiveJournal::Close() {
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
    QJsonArray list;
    for (const ReceiveJournalEntry& e : m_entries) {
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
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("entries"), list);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Written whole and renamed into place: a crash leaves the old list or the new one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    file.commit();
}
