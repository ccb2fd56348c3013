#include "chat/chat.h"

#include "chat/chat_display.h"
#include "chat/chat_host.h"
#include "chat/transfer_blocks.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/settings_store.h"
#include "core/text_conversions.h"
#include "core/user_database.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "transfer/http_flie_thread.h"
#include "transport/client_socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

// Offline files go through the OA web server: our upload lands there and the server tells the
// peer, whose window downloads it on request. Each transfer lives in an HTTP slot of the window.

namespace {

// Colours of the notices we send the peer (COLORREF): red for a refusal, green for a receipt.
constexpr uint32_t kRefusedColour = 255;
constexpr uint32_t kReceivedColour = 0xB000;

QString languageText(const char* key) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), QStringLiteral("Not found"));
}

} // namespace

QString CChat::TempFolder() const {
    const QString data = !m_host.DataFolder().isEmpty() ? m_host.DataFolder() : QDir::tempPath();
    return QDir(data).filePath(QStringLiteral("temp")) + QLatin1Char('/');
}

QString CChat::SizeText(const QString& displayName, uint64_t size) {
    return ChatBlocks::SizeText(CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE6"), QStringLiteral("Not found")),
                                CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE7"), QStringLiteral("Not found")),
                                displayName, size);
}

// --- sending -----------------------------------------------------------------------------------

bool CChat::OpenFileToSend(const QString& path, FileToSend& out) {
    QString usable = path;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        // A file we may not read directly (held by another program) may still be copied; the copy
        // goes into a folder of its own so that no other file is overwritten.
        const QString copyFolder =
            TempFolder() + CQNUtility::GetTimeStampDigits(m_now ? m_now() : QDateTime::currentDateTime());
        const QString name = QFileInfo(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        usable = copyFolder + QLatin1Char('/') + name;
        QFile copy(usable);
        // Nothing that could be sent, said once: the user otherwise sees nothing happen.
        if (name.isEmpty() || !QFileInfo(path).isFile() || !QDir().mkpath(copyFolder) || !QFile::copy(path, usable) ||
            !copy.open(QIODevice::ReadOnly)) {
            if (m_tell)
                m_tell(languageText("CHAT_MESSAGE5"));
            return false;
        }
    }
    const QFileInfo info(usable);
    out.path = usable;
    out.name = info.fileName();
    out.size = static_cast<uint64_t>(info.size());
    out.created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    out.modified = info.lastModified();
    return true;
}

void CChat::OnSendOfflineFiles() {
    for (const QString& path : chooseFilesToSend())
        SendOfflineFile(path);
}

void CChat::SendOfflineFile(const QString& path) {
    FileToSend file;
    if (!OpenFileToSend(path, file))
        return;
    if (m_host.MaxUploadSize() != 0 && file.size > static_cast<uint64_t>(m_host.MaxUploadSize())) {
        if (m_tell)
            m_tell(languageText("CHAT_MESSAGE8"));
        return;
    }
    const QString sizeText = SizeText(GetTransferDisplayName(file.name, 0), file.size);
    auto* thread = CHttpFlieThread::CreateObject();
    const int slot = m_httpSlots.Add(thread);
    thread->SetUrl(m_settings.Live().GetOAServerUrl() + QStringLiteral("/vantrel/api/upload"),
                   m_settings.Live().m_serverUtf8 != 0);
    thread->SetLocalPath(file.path);
    thread->SetDestUid(m_peerUid);
    thread->SetSlot(slot);
    thread->SetFileName(file.name);
    thread->SetTotalSize(static_cast<int64_t>(file.size));
    thread->SetNotifyWindow(this);
    if (m_display)
        m_display->ShowOfflineSendBlock(slot, sizeText);
    thread->Start();
    platform::postMessage(thread, WM_HTTPFILE_UPLOAD, reinterpret_cast<uintptr_t>(this));
    postToMainWindow(NOTIFY_CONTACT_ACTIVITY);
}

void CChat::CancelOfflineUpload(int slot) {
    CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread) {
        if (m_display)
            m_display->SetOfflineSendCancelledState(slot, QString());
        return;
    }
    // An offered file is refused, not cancelled.
    if (m_httpSlots.IsIncoming(slot))
        return;
    if (m_display)
        m_display->SetOfflineSendCancelledState(slot, SlotDisplayName(slot));
    thread->SetCancel(1);
    // The slot is freed now: a reply that still comes for it finds nothing to act on.
    m_httpSlots.Stop(slot);
}

void CChat::EndHttpTransfers() {
    for (int slot = 0; slot < m_httpSlots.Count(); ++slot) {
        if (!m_httpSlots.At(slot))
            continue;
        // Our own uploads are stopped; refusing them would ask the server about a file it never
        // offered us and tell the peer we refused our own file.
        if (m_httpSlots.IsIncoming(slot))
            RejectOfflineFile(slot);
        else
            CancelOfflineUpload(slot);
    }
}

// --- receiving ---------------------------------------------------------------------------------

int CChat::StartOfflineFileDownload(uint32_t sendId, const QString& name, uint64_t size) {
    const auto id = static_cast<int32_t>(sendId);
    const QString key = QStringLiteral("offline:%1").arg(sendId);
    if (m_httpSlots.FindOpen(key) >= 0)
        return -1;
    auto* thread = CHttpFlieThread::CreateObject();
    const int slot = m_httpSlots.Add(thread, true, key);
    thread->SetSlot(slot);
    thread->SetFileName(CutOfflineFileName(name));
    thread->SetTotalSize(static_cast<int64_t>(size));
    thread->SetNotifyWindow(this);
    thread->SetAttachmentId(id);
    // No thread until the user answers: offers cost nothing but their blocks, however many come.
    postToMainWindow(NOTIFY_CONTACT_ACTIVITY);
    return slot;
}

int CChat::StartAttachmentDownload(const QString& id, const QString& name, uint64_t size) {
    // The same attachment mentioned again while its offer is open is not offered twice.
    const QString key = QStringLiteral("attachment:") + id;
    if (m_httpSlots.FindOpen(key) >= 0)
        return -1;
    auto* thread = CHttpFlieThread::CreateObject();
    const int slot = m_httpSlots.Add(thread, true, key);
    thread->SetSlot(slot);
    // Both values come from a received text: encoded, they stay two query values.
    const QString url = QStringLiteral("%1/vantrel/im/down.php?ATTACHMENT_ID=%2&ATTACHMENT_NAME=%3")
                            .arg(m_settings.Live().GetOAServerUrl(), QString::fromLatin1(QUrl::toPercentEncoding(id)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(name)));
    thread->SetDownloadUrl(url);
    thread->SetFileName(name);
    thread->SetTotalSize(static_cast<int64_t>(size));
    thread->SetNotifyWindow(this);
    thread->SetAttachmentId(StringToInt(id));
    thread->SetAttachment(1);
    postToMainWindow(NOTIFY_CONTACT_ACTIVITY);
    return slot;
}

void CChat::ShowOfflineFileOffer(int slot, const QString& timeText) {
    const CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread || !m_httpSlots.IsIncoming(slot) || !m_display)
        return;
    const auto size = static_cast<uint64_t>(thread->GetTotalSize());
    if (thread->IsAttachment()) {
        // Shown under the current time, which its later states keep.
        m_httpSlots.SetOfferText(slot, now());
        m_display->ShowMobileFileOfferBlock(slot, m_peerName, thread->GetFileName(), size);
        return;
    }
    // Drawn with the direct offers' next round, as a row of their entry: a peer that leaves files on
    // and on costs the page a few rows at a time, not a block each.
    m_httpSlots.SetOfferText(slot, timeText);
    m_offlineUnshown.append(slot);
    scheduleOfferRows();
}

QString CChat::GetOfflineFileName(int slot) const {
    const CHttpFlieThread* thread = m_httpSlots.At(slot);
    return thread ? thread->GetFileName() : QString();
}

QString CChat::SlotDisplayName(int slot) const {
    const CHttpFlieThread* thread = m_httpSlots.At(slot);
    return thread ? GetTransferDisplayName(thread->GetFileName(), 0) : QString();
}

void CChat::SaveOfflineFile(int slot, const QString& path) {
    CHttpFlieThread* thread = m_httpSlots.At(slot);
    // A second save of the same offer would write the same file twice at once.
    if (!thread || !m_httpSlots.IsIncoming(slot) || m_httpSlots.IsSaving(slot) || path.isEmpty())
        return;
    m_httpSlots.SetSaving(slot);
    offlineOfferAnswered(slot);
    emit offlineFileAnswered(m_peerUid, static_cast<uint32_t>(thread->GetAttachmentId()), false);
    if (m_display)
        m_display->SetOfflineReceiveAcceptedState(
            slot, SlotDisplayName(slot), static_cast<uint64_t>(thread->GetTotalSize()), m_httpSlots.OfferText(slot));
    thread->SetReject(0);
    thread->SetLocalPath(path);
    thread->Start();
    platform::postMessage(thread, WM_HTTPFILE_DOWNLOAD, reinterpret_cast<uintptr_t>(this), 0,
                          platform::makePayload(OaServerSource(m_settings).Now()));
}

void CChat::RejectOfflineFile(int slot) {
    CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread || !m_httpSlots.IsIncoming(slot))
        return;
    const QString name = SlotDisplayName(slot);
    // One never drawn changes nothing on the page.
    const bool drawn = !m_offlineUnshown.contains(slot);
    offlineOfferAnswered(slot);
    emit offlineFileAnswered(m_peerUid, static_cast<uint32_t>(thread->GetAttachmentId()), false);
    if (m_display && drawn)
        m_display->SetOfflineRefusedState(slot, name);
    // A download already under way stops and leaves nothing; then the server hears the refusal,
    // from the offer's own thread, started now if it was never saved.
    thread->SetCancel(1);
    thread->SetReject(1);
    thread->Start();
    platform::postMessage(thread, WM_HTTPFILE_DOWNLOAD, reinterpret_cast<uintptr_t>(this), 0,
                          platform::makePayload(OaServerSource(m_settings).Now()));
    m_httpSlots.Stop(slot);
    sendNoticeText(QStringLiteral("对方拒绝了离线%1的接收！").arg(name), kRefusedColour);
}

void CChat::DeferOfflineFile(int slot) {
    CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread || !m_httpSlots.IsIncoming(slot))
        return;
    const auto id = static_cast<uint32_t>(thread->GetAttachmentId());
    CPackFileMessage later;
    later.SetType(PT_OFFLINE_FILE_ACK);
    later.SetFromUid(0);
    later.SetToUid(id);
    later.SetSendId(id);
    later.SetRecvId(id);
    m_services.socket.SendToServer(later.Serialize());
    offlineOfferAnswered(slot);
    emit offlineFileAnswered(m_peerUid, id, true);
    if (m_display)
        m_display->SetReceiveNextLoginState(slot, SlotDisplayName(slot));
    thread->SetCancel(1);
    m_httpSlots.Stop(slot);
}

// --- the transfers' reports --------------------------------------------------------------------

bool CChat::OnOfflineFileMessage(platform::Message& message) {
    const int slot = static_cast<int>(message.wParam);
    switch (message.msg) {
    case WM_HTTPFILE_STARTED:
        OnHttpStarted(slot);
        return true;
    case WM_HTTPFILE_PROGRESS:
        OnHttpProgress(slot, static_cast<int>(message.lParam));
        return true;
    case WM_HTTPFILE_SPEED:
        OnHttpSpeed(slot);
        return true;
    case WM_HTTPFILE_DONE: {
        QString reply;
        if (auto* payload = dynamic_cast<platform::ValuePayload<CHttpFileResult>*>(message.object.get()))
            reply = payload->value.reply;
        OnHttpDone(slot, message.lParam ? 1 : 0, reply);
        return true;
    }
    default:
        return false;
    }
}

void CChat::OnHttpStarted(int slot) {
    const CHttpFlieThread* thread = m_httpSlots.At(slot);
    // Voice messages draw their own blocks.
    if (!thread || m_httpSlots.IsIncoming(slot) || thread->GetUploadMode() == 1 || !m_display)
        return;
    m_display->SetOfflineUploadingState(slot, SlotDisplayName(slot), static_cast<uint64_t>(thread->GetTotalSize()));
}

void CChat::OnHttpProgress(int slot, int percent) {
    if (!m_httpSlots.At(slot) || !m_display)
        return;
    if (m_httpSlots.IsIncoming(slot))
        m_display->SetOfflineAcceptProgress(slot, percent);
    else
        m_display->SetOfflineSendProgress(slot, percent);
}

void CChat::OnHttpSpeed(int slot) {
    const CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread || !m_display)
        return;
    if (m_httpSlots.IsIncoming(slot))
        m_display->SetOfflineAcceptProgressText(slot, thread->GetSpeedText());
    else
        m_display->SetOfflineSendProgressText(slot, thread->GetSpeedText());
}

void CChat::OnHttpDone(int slot, int complete, const QString& reply) {
    CHttpFlieThread* thread = m_httpSlots.At(slot);
    if (!thread)
        return;
    const QString name = SlotDisplayName(slot);
    const auto size = static_cast<uint64_t>(thread->GetTotalSize());
    QString html;
    int submit = 0;
    if (!m_httpSlots.IsIncoming(slot)) {
        submit = 1;
        if (m_display)
            html = m_display->SetOfflineUploadFinishedState(slot, name, size, complete, reply);
        else
            html = ChatBlocks::SetOfflineUploadFinishedState(slot, name, size, complete, reply);
        DeleteOwnFolderArchive(thread->GetLocalPath());
        CPackMessage notice;
        notice.SetType(PT_WEB_FILE_NOTICE);
        notice.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
        notice.SetToUid(static_cast<uint32_t>(m_peerUid));
        m_services.socket.SendToServer(notice.Serialize());
    } else {
        const QString path = thread->GetLocalPath();
        const QString offer = m_httpSlots.OfferText(slot);
        // A packed folder that arrived whole is unpacked beside itself; its block says so.
        const int unpacking = complete ? UnpackReceivedFolder(path, 0) : 0;
        if (m_display)
            html = m_display->SetOfflineReceiveFinishedState(slot, name, size, path, complete, unpacking, reply, offer);
        else
            html =
                ChatBlocks::SetOfflineReceiveFinishedState(slot, name, size, path, complete, unpacking, reply, offer);
        // Only a file that arrived whole is reported to the peer as received.
        if (complete)
            sendNoticeText(QStringLiteral("对方完成了离线%1的接收！").arg(name), kReceivedColour);
    }
    m_services.database.AddHistory(m_peerUid, submit, QString(), html);
    m_httpSlots.Stop(slot);
}

// --- helpers -----------------------------------------------------------------------------------

void CChat::sendNoticeText(const QString& text, uint32_t colour) {
    CPackText pack;
    pack.SetType(PT_TEXT);
    pack.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_peerUid));
    pack.SetText(text);
    pack.SetFontSize(9);
    pack.SetColor(colour);
    m_services.socket.SendToServer(pack.Serialize());
}

void CChat::postToMainWindow(int event) {
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, static_cast<uintptr_t>(event),
                              reinterpret_cast<intptr_t>(this));
}

QString CChat::CompleteExtension(const QString& chosenPath, const QString& offeredName) {
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.')))
        return chosenPath;
    const int dot = offeredName.indexOf(QLatin1Char('.'), 1);
    return dot < 0 ? chosenPath : chosenPath + offeredName.mid(dot);
}

QString CChat::GetTransferDisplayName(const QString& name, int folder) {
    if (folder)
        return QStringLiteral("文件夹[%1]").arg(name);
    if (name.contains(CChat::kPackedFolderMarker)) {
        const int dot = name.indexOf(QLatin1Char('.'));
        return QStringLiteral("文件夹[%1]").arg(dot < 0 ? name : name.left(dot));
    }
    return QStringLiteral("文件[%1]").arg(name);
}

QString CChat::CutOfflineFileName(const QString& name) {
    if (name.startsWith(QLatin1Char('*')))
        return name;
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : name;
}
