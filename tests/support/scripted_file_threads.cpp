/*
 * Keeps transfer items in a map by id and plays both directions of the traffic around them.
 * Windows look items up and post messages, which are written down and not acted on; tests add
 * items and send reports back through PostTransferReport. An item is shared between the map and
 * whoever looked it up, so a change made through one is seen by the other.
 */
#include "scripted_file_threads.h"

namespace testsupport {

namespace {
// A null result stands for an unknown id, including one dropped by Forget(). Using find instead of
// operator[] keeps a lookup from adding an empty entry.
FileItemRef find(const std::map<uint32_t, FileItemRef>& items, uint32_t id) {
    const auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
}
} // namespace

// The two dates are accepted for the interface's sake and dropped. Ids count up from 1 and are not
// reused after Forget().
uint32_t ScriptedSendThread::AddFileItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                                         const QDateTime&, const QDateTime&, QObject* owner) {
    auto item = std::make_shared<CFileItem>();
    item->m_sendId = nextId++;
    item->m_localPath = path;
    item->m_fileName = name;
    item->m_fileSize = size;
    item->m_peerUid = peerUid;
    item->m_ownerWindow->Set(owner);
    items[item->m_sendId] = item;
    return item->m_sendId;
}

uint32_t ScriptedSendThread::AddFolderItem(const QString& path, const QString& name, uint64_t totalSize,
                                           int32_t peerUid, QObject* owner) {
    const uint32_t id = AddFileItem(path, name, totalSize, peerUid, {}, {}, owner);
    // The entry is certain to exist, as AddFileItem has just stored it under this id.
    items[id]->m_folder = 1;
    return id;
}

FileItemRef ScriptedSendThread::FindItem(uint32_t sendId) const {
    return find(items, sendId);
}

bool ScriptedSendThread::PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
    // Only the message and wParam are written down; lParam is ignored, and the post always
    // succeeds.
    posted << QStringLiteral("%1:%2").arg(msg).arg(wParam);
    return true;
}

bool ScriptedSendThread::Report(uint32_t id, uint32_t msg, uintptr_t code) {
    // After Forget() the item passed here is null, so the id goes along separately.
    return PostTransferReport(find(items, id), msg, code, id);
}

FileItemRef ScriptedRecvThread::FindItem(uint32_t recvId) const {
    return find(items, recvId);
}

QString ScriptedRecvThread::GetItemName(uint32_t recvId) const {
    const FileItemRef item = find(items, recvId);
    // An unknown id gives an empty name, and GetItemSize gives 0 for it.
    return item ? item->m_fileName : QString();
}

uint64_t ScriptedRecvThread::GetItemSize(uint32_t recvId) const {
    const FileItemRef item = find(items, recvId);
    return item ? item->m_fileSize : 0;
}

int ScriptedRecvThread::SetItemSavePath(uint32_t recvId, const QString& path, bool replace) {
    const FileItemRef item = find(items, recvId);
    // An unknown id returns 0 and leaves no line in savePaths, so that list holds accepted paths
    // only.
    if (!item)
        return 0;
    item->m_replaceAllowed = replace;
    item->m_savePath = path;
    item->m_localPath = path;
    savePaths << QStringLiteral("%1:%2").arg(recvId).arg(path);
    return 1;
}

bool ScriptedRecvThread::PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
    posted << QStringLiteral("%1:%2").arg(msg).arg(wParam);
    return true;
}

uint32_t ScriptedRecvThread::AddOffer(int32_t peerUid, QObject* owner, const QString& name, uint64_t size,
                                      uint32_t folder, uint32_t offline, uint32_t picture) {
    auto item = std::make_shared<CFileItem>();
    item->m_recvId = nextId++;
    // The two ids are kept apart: the first offer gets receiver id 101 and sender id 1101. The map
    // is keyed by the receiver's.
    item->m_sendId = item->m_recvId + 1000;
    item->m_peerUid = peerUid;
    item->m_fileName = name;
    item->m_fileSize = size;
    item->m_folder = folder;
    item->m_offline = offline;
    item->m_autoAccept = picture;
    item->m_ownerWindow->Set(owner);
    items[item->m_recvId] = item;
    return item->m_recvId;
}

CFileOffer ScriptedRecvThread::OfferOf(uint32_t recvId) const {
    const FileItemRef item = find(items, recvId);
    // Built from the item as it is now, so changes made since AddOffer are the ones it starts
    // from. An unknown id gives a default offer.
    return item ? item->MakeOffer() : CFileOffer{};
}

bool ScriptedRecvThread::Report(uint32_t id, uint32_t msg, uintptr_t code) {
    return PostTransferReport(find(items, id), msg, code, id);
}

} // namespace testsupport
