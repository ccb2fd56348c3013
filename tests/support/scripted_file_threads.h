#pragma once

// Stand-ins for the two direct-transfer threads: they keep transfer items as the threads do,
// write down every thread message a window posts to them ("1725:7" for WM_FILESEND_OFFER of
// transfer 7), and play the threads' reports to the window that owns a transfer.

#include "transfer/file_transfer_threads.h"

#include <QStringList>
#include <map>

namespace testsupport {

class ScriptedSendThread : public FileSendThreadLink {
public:
    uint32_t AddFileItem(const QString& path, const QString& name, uint64_t size, int32_t peerUid,
                         const QDateTime& created, const QDateTime& modified, QObject* owner) override;
    uint32_t AddFolderItem(const QString& path, const QString& name, uint64_t totalSize, int32_t peerUid,
                           QObject* owner) override;
    FileItemRef FindItem(uint32_t sendId) const override;
    bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) override;

    // Reports about transfer id as the thread does: msg WM_APP_EVENT with an event code, or one
    // of the report messages. Delivered once the window's thread runs its queue.
    bool Report(uint32_t id, uint32_t msg, uintptr_t code = 0);
    // The thread forgot the transfer (it ended on the thread's side).
    void Forget(uint32_t id) { items.erase(id); }

    std::map<uint32_t, FileItemRef> items;
    QStringList posted;
    uint32_t nextId = 1;
};

class ScriptedRecvThread : public FileRecvThreadLink {
public:
    FileItemRef FindItem(uint32_t recvId) const override;
    QString GetItemName(uint32_t recvId) const override;
    uint64_t GetItemSize(uint32_t recvId) const override;
    int SetItemSavePath(uint32_t recvId, const QString& path, bool replace = false) override;
    bool PostThreadMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam = 0) override;

    // A new offer from the peer as the thread builds it: the item, owned by `owner`, and the
    // copy the session hands to the chat window. Returns the receiver-side id.
    uint32_t AddOffer(int32_t peerUid, QObject* owner, const QString& name, uint64_t size, uint32_t folder = 0,
                      uint32_t offline = 0, uint32_t picture = 0);
    CFileOffer OfferOf(uint32_t recvId) const;
    bool Report(uint32_t id, uint32_t msg, uintptr_t code = 0);
    void Forget(uint32_t id) { items.erase(id); }

    std::map<uint32_t, FileItemRef> items;
    QStringList posted;
    // "id:path" for every save path set.
    QStringList savePaths;
    uint32_t nextId = 101;
};

} // namespace testsupport
