#include "chat/chat.h"

#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_host.h"
#include "chat/received_files.h"
#include "chat/transfer_blocks.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/path_helper.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "tools/browse_folder_dialog.h"
#include "transfer/file_transfer_threads.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <utility>

// Direct transfers run in the file-send and file-receive threads; the window hands them the
// user's choices and shows what they report.

namespace {

QString sizeText(const QString& label, uint64_t size) {
    return ChatBlocks::SizeText(CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE6"), QStringLiteral("Not found")),
                                CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE7"), QStringLiteral("Not found")),
                                label, size);
}

QString label(const CFileItem& item) {
    return CChat::GetTransferDisplayName(item.m_fileName, static_cast<int>(item.m_folder));
}

int64_t countKey(bool sending, uint32_t id) {
    return (static_cast<int64_t>(sending ? 1 : 0) << 32) | id;
}

// The folder the user picks in the folder chooser, empty when cancelled.
QString chooseFolder(QWidget* parent, const QString& start) {
    CBrowseFolderDialog dialog(QStringLiteral("选择文件夹"), parent, start, CBrowseFolderDialog::kDefaultFlags);
    return dialog.DoModal() == IDOK ? dialog.GetFolderPath() : QString();
}

} // namespace

void CChat::CountTransfer(bool sending, uint32_t id) {
    if (!m_countedTransfers.contains(countKey(sending, id))) {
        m_countedTransfers.insert(countKey(sending, id));
        ++m_transferCount;
    }
}

void CChat::UncountTransfer(bool sending, uint32_t id) {
    // A transfer we cancelled may still report its end; it was counted down already.
    if (m_countedTransfers.remove(countKey(sending, id)) && m_transferCount > 0)
        --m_transferCount;
}

static void tellMainWindow(ChatHost& host, CChat* chat) {
    if (MainWindowLink* w = host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, NOTIFY_CONTACT_ACTIVITY,
                              reinterpret_cast<intptr_t>(chat));
}

void CChat::SendFileOrFolder(const QString& path, int folder) {
    // Brought to the front so the user sees the new block (a click injected at the window's
    // centre would land on whatever lies there, such as a link).
    raise();
    activateWindow();
    FileSendThreadLink* thread = m_host.PSendThread();
    if (!folder) {
        FileToSend file;
        if (!OpenFileToSend(path, file))
            return;
        if (thread) {
            const uint32_t id =
                thread->AddFileItem(file.path, file.name, file.size, m_peerUid, file.created, file.modified, this);
            // A packed folder is registered without an offer: it goes on as an offline file.
            if (!file.name.contains(CChat::kPackedFolderMarker)) {
                if (m_display)
                    m_display->ShowFileRequestBlock(static_cast<int32_t>(id), m_peerName,
                                                    sizeText(GetTransferDisplayName(file.name, 0), file.size));
                thread->PostThreadMessage(WM_FILESEND_OFFER, id);
            }
            CountTransfer(true, id);
        }
    } else {
        const QString name = QDir(path).dirName();
        int files = 0;
        int64_t total = 0;
        CQNUtility::ListFilesRecursive(path, files, total);
        const uint64_t size = total > 0 ? static_cast<uint64_t>(total) : 0;
        if (thread) {
            const uint32_t id = thread->AddFolderItem(path, name, size, m_peerUid, this);
            // What is offered is what the thread's own look at the folder found to send.
            const FileItemRef added = thread->FindItem(id);
            const uint64_t offered = added ? added->m_fileSize : size;
            if (m_display)
                m_display->ShowFileRequestBlock(static_cast<int32_t>(id), m_peerName,
                                                sizeText(GetTransferDisplayName(name, 1), offered));
            thread->PostThreadMessage(WM_FILESEND_OFFER, id);
            CountTransfer(true, id);
        }
    }
    tellMainWindow(m_host, this);
}

QStringList CChat::chooseFilesToSend() {
    if (m_chooseFilesToSend)
        return m_chooseFilesToSend();
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QString(), CQNUtility::GetFileChooserFolder());
    if (!chosen.isEmpty())
        CQNUtility::RememberFileChooserFolder(chosen.first());
    return chosen;
}

void CChat::OnSendFiles() {
    for (const QString& path : chooseFilesToSend())
        SendFileOrFolder(path, 0);
}

void CChat::OnSendFolder() {
    QString folder;
    if (m_chooseFolderToSend) {
        folder = m_chooseFolderToSend();
    } else {
        // Where files to send were last chosen, as the file button's chooser opens.
        folder = chooseFolder(this, CQNUtility::GetFileChooserFolder());
        if (!folder.isEmpty())
            CQNUtility::RememberFileChooserFolder(folder);
    }
    if (!folder.isEmpty())
        SendFileOrFolder(folder, 1);
}

void CChat::SendPastedFiles(const QStringList& paths) {
    const CUserRecord* peer = m_host.FindUserRecord(m_peerUid);
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            SendFileOrFolder(path, 1);
        else if (peer && peer->GetOnlineState() != 0)
            SendFileOrFolder(path, 0);
        else
            SendOfflineFile(path);
    }
}

QString CChat::PlainFileName(const QString& name) {
    return ReceivedFiles::PlainName(name);
}

QString CChat::ReceivePath(const QString& offeredName) const {
    return ReceivedFiles::DefaultTarget(ReceiveFolder(), offeredName, QString(), false);
}

QString CChat::ReceiveFolder() const {
    QString folder = m_settings.Stored().m_fileFolder;
    if (folder.isEmpty())
        return m_host.DocumentsFolder();
    QDir().mkpath(folder);
    return folder;
}

QStringList CChat::ReceiveFolders() const {
    return ReceivedFiles::Folders(ReceivedFiles::SettingFolders(m_host, m_settings));
}

QString CChat::ChooseSavePath(const QString& offeredName) {
    // The offered name only ever contributes a plain file name.
    const QString plain = PlainFileName(offeredName);
    QString chosen;
    if (m_chooseSavePath) {
        chosen = m_chooseSavePath(plain);
    } else {
        const QString start = m_settings.Live().m_fileFolder;
        chosen = QFileDialog::getSaveFileName(this, QString(), QDir(start).filePath(plain));
    }
    // The open links of what lands there may open it.
    if (QFileInfo(chosen).isAbsolute())
        ReceivedFiles::RememberChosenFolder(QFileInfo(chosen).absolutePath());
    return chosen;
}

void CChat::CancelFileSend(int32_t id) {
    FileSendThreadLink* thread = m_host.PSendThread();
    const FileItemRef item = thread ? thread->FindItem(static_cast<uint32_t>(id)) : nullptr;
    if (!item)
        return;
    if (m_display)
        m_display->SetSendCancelledState(id, label(*item));
    thread->PostThreadMessage(WM_FILESEND_CANCEL, static_cast<uint32_t>(id));
    UncountTransfer(true, static_cast<uint32_t>(id));
}

void CChat::RejectFile(int32_t id) {
    FileRecvThreadLink* thread = m_host.PRecvThread();
    const FileItemRef item = thread ? thread->FindItem(static_cast<uint32_t>(id)) : nullptr;
    if (!item)
        return;
    // An offer never drawn has no block to change.
    if (m_display && m_offers.StateOf(static_cast<uint32_t>(id)) != IncomingOffers::State::Unshown)
        m_display->SetRefusedState(id, label(*item));
    thread->PostThreadMessage(WM_FILERECV_REJECT, static_cast<uint32_t>(id));
    UncountTransfer(false, static_cast<uint32_t>(id));
    endOffer(static_cast<uint32_t>(id));
}

void CChat::SwitchToOffline(int32_t id) {
    FileSendThreadLink* thread = m_host.PSendThread();
    const FileItemRef item = thread ? thread->FindItem(static_cast<uint32_t>(id)) : nullptr;
    if (!item)
        return;
    CancelFileSend(id);
    if (item->m_folder)
        SendFolderOffline(item->m_localPath);
    else
        SendOfflineFile(item->m_localPath);
}

void CChat::CancelPeerTransfers() {
    if (FileSendThreadLink* thread = m_host.PSendThread())
        thread->PostThreadMessage(WM_FILE_CANCEL_PEER, static_cast<uintptr_t>(m_peerUid));
    if (FileRecvThreadLink* thread = m_host.PRecvThread())
        thread->PostThreadMessage(WM_FILE_CANCEL_PEER, static_cast<uintptr_t>(m_peerUid));
}

// --- saving a direct file --------------------------------------------------------------------

void CChat::SaveDirectFile(int32_t id, bool chooseWhere) {
    FileRecvThreadLink* thread = m_host.PRecvThread();
    if (!thread)
        return;
    const auto recvId = static_cast<uint32_t>(id);
    const QString name = thread->GetItemName(recvId);
    // Named as its offer row and its later states name it.
    const FileItemRef offeredItem = thread->FindItem(recvId);
    const QString shownName = GetTransferDisplayName(name, offeredItem && offeredItem->m_folder ? 1 : 0);
    // replace: the person chose to save over what lies there.
    const auto accept = [&](const QString& path, bool notice, bool replace) {
        if (thread->SetItemSavePath(recvId, path, replace) != 1)
            return; // the transfer went meanwhile: nothing runs, so nothing says it does
        thread->PostThreadMessage(WM_FILERECV_ACCEPT, recvId, 0);
        // Its row no longer waits: the next offer may show.
        m_offers.Answer(recvId);
        scheduleOfferRows();
        if (!m_display)
            return;
        if (notice)
            m_display->ShowNotice(
                CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT10"), QStringLiteral("Not found")));
        m_display->SetReceiveAcceptedState(id, shownName, thread->GetItemSize(recvId));
    };
    const auto ended = [&] {
        const FileItemRef item = thread->FindItem(recvId);
        return !item || item->m_stop != 0;
    };

    if (!chooseWhere) {
        if (name.isEmpty() && m_ask(QStringLiteral("没有获取到文件名称！是否另存为指定文件名称？"))) {
            SaveDirectFile(id, true);
            return;
        }
        // Where an earlier transfer of this file left what arrived, receiving continues it. An empty
        // name would save onto the folder itself: nothing is saved.
        const QString path =
            ReceivedFiles::DefaultTarget(ReceiveFolder(), name, offeredItem ? offeredItem->m_resumePath : QString(),
                                         offeredItem && offeredItem->m_folder);
        if (!path.isEmpty() && !ended())
            accept(path, false, false);
        return;
    }

    const FileItemRef item = thread->FindItem(recvId);
    if (!item)
        return;
    // The peer's name only ever contributes a plain file name.
    const QString plain = PlainFileName(name);
    const QString start = m_settings.Live().m_fileFolder;
    if (!item->m_folder && !name.contains(CChat::kPackedFolderMarker)) {
        const QString chosen = ChooseSavePath(plain);
        if (chosen.isEmpty())
            return;
        if (!QFileInfo(chosen).isAbsolute()) {
            m_tell(QStringLiteral("无法保存到此处。请选择其他位置。"));
            return;
        }
        if (QFileInfo::exists(chosen)) {
            // Opened for appending: the test must not empty the user's file.
            QFile probe(chosen);
            while (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
                if (!m_ask(QStringLiteral("文件不可写，是否重试？")))
                    return;
        }
        if (ended())
            return;
        // The save dialog asked before it let the person choose a file that is there.
        accept(CompleteExtension(chosen, plain), true, true);
        return;
    }

    const QString folder = m_chooseSaveFolder ? m_chooseSaveFolder(start) : chooseFolder(this, start);
    if (folder.isEmpty() || plain.isEmpty())
        return;
    ReceivedFiles::RememberChosenFolder(folder);
    const QString path = CQNUtility::WithSlash(folder) + plain;
    if (ended())
        return;
    const bool there = QFileInfo::exists(path);
    if (item->m_folder && there && !m_ask(QStringLiteral("文件夹已经存在是否进行覆盖？")))
        return;
    accept(path, true, there);
}

// --- the threads' reports ----------------------------------------------------------------------

bool CChat::OnDirectTransferMessage(platform::Message& message) {
    const bool report = message.msg == WM_FILESEND_REFUSED || message.msg == WM_FILERECV_CANCELLED ||
                        message.msg == WM_FILERECV_TO_OFFLINE ||
                        (message.msg == WM_APP_EVENT && message.wParam >= FILE_EVENT_SEND_STARTED &&
                         message.wParam <= FILE_EVENT_OFFERS_REFUSED);
    if (!report)
        return false;
    // Holds the item while it is shown, whatever the thread does with it meanwhile.
    const FileItemRef* ref = message.valueAs<FileItemRef>();
    if (!ref || !*ref)
        return true;
    const FileItemRef keep = *ref;
    CFileItem& item = *keep;
    const auto sendId = static_cast<int32_t>(item.m_sendId);
    const auto recvId = static_cast<int32_t>(item.m_recvId);
    FileSendThreadLink* sender = m_host.PSendThread();
    FileRecvThreadLink* receiver = m_host.PRecvThread();
    CChatDisplay* display = m_display;

    switch (message.msg) {
    case WM_FILESEND_REFUSED:
        if (!sender)
            return true;
        // A direct send keeps its states in its own block, also once the server relays it: the
        // offline-upload blocks are numbered by HTTP slot, and the same number may be another's.
        if (display) {
            if (item.m_offline)
                display->SetSendBlockState(sendId, ChatBlocks::SetUploadTooLargeState(sendId, label(item)));
            else
                display->SetPeerRefusedState(sendId, label(item));
        }
        sender->PostThreadMessage(WM_FILESEND_REMOVE, item.m_sendId);
        UncountTransfer(true, item.m_sendId);
        return true;
    case WM_FILERECV_CANCELLED:
    case WM_FILERECV_TO_OFFLINE:
        if (!receiver)
            return true;
        // An offer that was never drawn has no block: nothing on the page changes.
        if (const auto drawn = m_offers.StateOf(item.m_recvId); !drawn || *drawn == IncomingOffers::State::Unshown)
            display = nullptr;
        endOffer(item.m_recvId);
        if (display) {
            if (message.msg == WM_FILERECV_CANCELLED)
                display->SetPeerCancelledState(recvId, label(item));
            else
                display->SetPeerSwitchedToOfflineState(recvId, label(item));
        }
        receiver->PostThreadMessage(WM_FILERECV_REMOVE, item.m_recvId);
        UncountTransfer(false, item.m_recvId);
        return true;
    default:
        break;
    }

    switch (message.wParam) {
    case FILE_EVENT_SEND_STARTED:
        // Relayed or not, the running send is cancelled through the send thread and its progress
        // goes to the direct bar, so it shows the direct running state.
        if (display && !item.IsPicture())
            display->SetSendAcceptedState(sendId, label(item), item.m_fileSize);
        return true;
    case FILE_EVENT_SEND_DONE:
    case FILE_EVENT_SEND_FAILED:
        if (!item.IsPicture()) {
            QString html;
            if (message.wParam == FILE_EVENT_SEND_FAILED) {
                // The source could not be read whole (the receiver was told to stop), or the receiver
                // never confirmed the whole file; a confirmation that still comes is shown as the
                // transfer's end (FILE_EVENT_SEND_DONE).
                const QString reason = CQNUtility::GetLangString(
                    item.Failed() ? QStringLiteral("CHAT_SEND_SOURCE_FAILED") : QStringLiteral("CHAT_SEND_UNCONFIRMED"),
                    QStringLiteral("Not found"));
                html = display ? display->SetSendUnconfirmedState(sendId, label(item), item.m_fileSize, reason)
                               : ChatBlocks::SetSendUnconfirmedState(sendId, label(item), item.m_fileSize, reason);
            } else if (item.m_offline) {
                html = ChatBlocks::SetOfflineUploadFinishedState(sendId, label(item), item.m_fileSize, 1, QString());
                if (display)
                    display->SetSendBlockState(sendId, html);
            } else if (display) {
                html = display->SetSendFinishedState(sendId, label(item), item.m_fileSize, 1);
            }
            // A folder's archive goes once it arrived; one not confirmed may be sent again.
            if (!item.m_offline && message.wParam == FILE_EVENT_SEND_DONE)
                DeleteOwnFolderArchive(item.m_localPath);
            // A confirmation after the send was given up turns its row, as it turns its block: one
            // transfer, one outcome.
            if (message.wParam == FILE_EVENT_SEND_DONE && !item.m_unconfirmedRow.isEmpty())
                m_services.database.ReplaceHistory(m_peerUid, 1, std::exchange(item.m_unconfirmedRow, {}), html);
            else
                m_services.database.AddHistory(m_peerUid, 1, QString(), html);
            if (message.wParam == FILE_EVENT_SEND_FAILED)
                item.m_unconfirmedRow = html;
            tellMainWindow(m_host, this);
        }
        if (sender)
            sender->PostThreadMessage(WM_FILESEND_CLOSE, item.m_sendId);
        UncountTransfer(true, item.m_sendId);
        return true;
    case FILE_EVENT_RECV_STARTED:
        if (display && !item.IsPicture())
            display->SetReceiveAcceptedState(recvId, label(item), item.m_fileSize);
        return true;
    case FILE_EVENT_RECV_DONE:
        if (item.IsPicture()) {
            // The picture's placeholder is named after the file, up to its first ".".
            if (display)
                display->SetImageSource(item.m_fileName.section(QLatin1Char('.'), 0, 0), item.m_localPath);
        } else {
            const QString html =
                display ? display->SetReceiveFinishedState(recvId, label(item), item.m_fileSize, item.m_localPath, 1,
                                                           static_cast<int>(item.m_folder), QString())
                        : QString();
            m_services.database.AddHistory(m_peerUid, 0, QString(), html);
            UnpackReceivedFolder(item.m_localPath, static_cast<int>(item.m_folder));
        }
        tellMainWindow(m_host, this);
        if (receiver)
            receiver->PostThreadMessage(WM_FILERECV_CLOSE, item.m_recvId);
        UncountTransfer(false, item.m_recvId);
        endOffer(item.m_recvId);
        return true;
    case FILE_EVENT_OFFERS_REFUSED:
        // Offers beyond the bound were refused (the sender was told): the offers' line says so.
        m_offersRefused = true;
        if (display)
            display->ShowNotice(
                CQNUtility::GetLangString(QStringLiteral("CHAT_OFFERS_REFUSED"), QStringLiteral("Not found")));
        scheduleOfferRows();
        return true;
    case FILE_EVENT_OFFER_LAPSED:
    case FILE_EVENT_OFFER_GAVE_WAY: {
        // A waiting offer ended: its row, if drawn, says why; one never drawn just goes.
        if (message.wParam == FILE_EVENT_OFFER_GAVE_WAY)
            m_offersRefused = true;
        const auto drawn = m_offers.StateOf(item.m_recvId);
        if (display && drawn && *drawn != IncomingOffers::State::Unshown) {
            const QString reason = CQNUtility::GetLangString(message.wParam == FILE_EVENT_OFFER_LAPSED
                                                                 ? QStringLiteral("CHAT_OFFER_LAPSED")
                                                                 : QStringLiteral("CHAT_OFFER_GAVE_WAY"),
                                                             QStringLiteral("Not found"));
            m_services.database.AddHistory(m_peerUid, 0, QString(),
                                           display->SetReceiveFinishedState(recvId, label(item), item.m_fileSize,
                                                                            item.m_localPath, 0,
                                                                            static_cast<int>(item.m_folder), reason));
        }
        if (receiver)
            receiver->PostThreadMessage(WM_FILERECV_CLOSE, item.m_recvId);
        UncountTransfer(false, item.m_recvId);
        endOffer(item.m_recvId);
        scheduleOfferRows();
        return true;
    }
    case FILE_EVENT_RECV_FAILED:
    case FILE_EVENT_RECV_STALLED:
        if (!item.IsPicture()) {
            const QString reason = CQNUtility::GetLangString(message.wParam == FILE_EVENT_RECV_STALLED
                                                                 ? QStringLiteral("CHAT_RECV_STALLED")
                                                                 : QStringLiteral("CHAT_RECV_FAILED"),
                                                             QStringLiteral("Not found"));
            const QString html =
                display ? display->SetReceiveFinishedState(recvId, label(item), item.m_fileSize, item.m_localPath, 0,
                                                           static_cast<int>(item.m_folder), reason)
                        : QString();
            m_services.database.AddHistory(m_peerUid, 0, QString(), html);
        }
        // Also a picture's: nothing else would let the thread forget it.
        if (receiver)
            receiver->PostThreadMessage(WM_FILERECV_CLOSE, item.m_recvId);
        UncountTransfer(false, item.m_recvId);
        endOffer(item.m_recvId);
        return true;
    default:
        break;
    }

    if (item.IsPicture())
        return true;
    if (message.wParam == FILE_EVENT_NO_PATH) {
        if (display)
            display->ShowNotice(
                CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT17"), QStringLiteral("Not found")));
        SwitchToOffline(sendId);
        return true;
    }
    if (!display)
        return true;
    switch (message.wParam) {
    case FILE_EVENT_PROGRESS:
        if (item.ReportSide() == 1)
            display->SetSendProgress(sendId, item.Percent());
        else
            display->SetAcceptProgress(recvId, item.Percent());
        return true;
    case FILE_EVENT_SPEED:
        if (item.ReportSide() == 1)
            display->SetSendProgressText(sendId, item.SpeedText());
        else
            display->SetAcceptProgressText(recvId, item.SpeedText());
        return true;
    case FILE_EVENT_NOTICE_1074:
        display->ShowNotice(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT13"), QStringLiteral("Not found")));
        return true;
    case FILE_EVENT_NOTICE_1075:
        display->ShowNotice(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT14"), QStringLiteral("Not found")));
        return true;
    case FILE_EVENT_NOTICE_1076:
        display->ShowNotice(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT15"), QStringLiteral("Not found")));
        return true;
    case FILE_EVENT_RELAYED:
        display->ShowNotice(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT11"), QStringLiteral("Not found")));
        return true;
    default:
        return true;
    }
}
