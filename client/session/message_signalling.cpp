// The session window's share of calls, remote assistance and file transfers: it hands the
// peer's signalling to the peer's chat window, opening the window where the user must answer,
// acknowledges offline files and passes on the offers of the file-receive thread.

#include "chat/chat.h"
#include "chat/transfer_blocks.h"
#include "core/client_info.h"
#include "core/markup_escape.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"
#include "session/message.h"
#include "transfer/file_item.h"
#include "transfer/receive_journal.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

// Reads a call signal meant for the signed-in user.
bool ReadCall(const uint8_t* data, uint32_t length, CPackVideo& call, int32_t ownUid) {
    return call.Read(data, length) && ownUid != 0 && static_cast<int32_t>(call.GetToUid()) == ownUid;
}

} // namespace

CChat* CMessage::ShowOrOpenChat(int uid) {
    if (CChat* chat = FindChat(uid)) {
        // Flashed once for a burst of the peer's signals.
        if (TakeAlert(uid))
            chat->ShowAndFlash();
        return chat;
    }
    return OpenChatByUid(uid);
}

void CMessage::OnCallRequest(const uint8_t* data, uint32_t length) {
    CPackVideo call;
    if (!ReadCall(data, length, call, m_services.user.GetUid()))
        return;
    const auto peer = static_cast<int32_t>(call.GetFromUid());
    if (!TakeInvitation(m_calls, peer, data, length, &CMessage::OnCallRequest))
        return;
    if (CChat* chat = FindChat(peer)) {
        if (TakeAlert(peer))
            chat->ShowAndFlash();
        chat->OnVoiceCallRequest(call.GetCallId());
        return;
    }
    CChat* chat = OpenChatByUid(peer);
    if (!chat)
        return;
    STRUCT_MSG event;
    event.kind = STRUCT_MSG::KindCallRequest;
    event.peer = peer;
    event.value = call.GetCallId();
    event.content = CQNUtility::GetCurrentTimeText();
    AppendForWindow(chat, event);
}

#define VANTREL_CALL_SIGNAL(Handler, Operation)                                                                        \
    void CMessage::Handler(const uint8_t* data, uint32_t length) {                                                     \
        CPackVideo call;                                                                                               \
        if (!ReadCall(data, length, call, m_services.user.GetUid()))                                                   \
            return;                                                                                                    \
        if (CChat* chat = FindChat(static_cast<int32_t>(call.GetFromUid())))                                           \
            chat->Operation(call.GetCallId());                                                                         \
    }

void CMessage::OnCallCancelled(const uint8_t* data, uint32_t length) {
    CPackVideo call;
    if (!ReadCall(data, length, call, m_services.user.GetUid()))
        return;
    const auto peer = static_cast<int32_t>(call.GetFromUid());
    NoteWithdrawn(m_calls, peer);
    if (CChat* chat = FindChat(peer))
        chat->OnVoiceCallCancelled(call.GetCallId());
}

VANTREL_CALL_SIGNAL(OnCallRejected, OnVoiceCallRejected)
VANTREL_CALL_SIGNAL(OnCallStopped, OnPeerStoppedVoiceCall)
VANTREL_CALL_SIGNAL(OnCallLeft, OnPeerLeftVoiceCall)
VANTREL_CALL_SIGNAL(OnCallBusy, OnPeerBusy)
#undef VANTREL_CALL_SIGNAL

void CMessage::OnCallAccepted(const uint8_t* data, uint32_t length) {
    // The dispatcher relays the datagram to the media thread after this, window or not.
    CPackVideo call;
    if (!ReadCall(data, length, call, m_services.user.GetUid()))
        return;
    if (CChat* chat = FindChat(static_cast<int32_t>(call.GetFromUid())))
        chat->OnVoiceCallAccepted(call.GetCallId(), call.GetPort1(), call.GetPort2(), call.GetAddress());
}

bool CMessage::TakeInvitation(Invitations& invitations, int32_t peer, const uint8_t* data, uint32_t length,
                              void (CMessage::*again)(const uint8_t*, uint32_t)) {
    const int64_t now = m_steadyMs();
    const auto withdrawn = invitations.withdrawn.constFind(peer);
    if (invitations.releasing != peer && withdrawn != invitations.withdrawn.cend() &&
        now - withdrawn.value() < kInvitationGapMs) {
        const bool timed = invitations.held.contains(peer);
        invitations.held.insert(peer, QByteArray(reinterpret_cast<const char*>(data), int(length)));
        if (!timed) {
            const auto wait = std::chrono::milliseconds(kInvitationGapMs - (now - withdrawn.value()));
            QTimer::singleShot(wait, this, [this, &invitations, peer, again] {
                const QByteArray held = invitations.held.take(peer);
                if (held.isEmpty())
                    return;
                invitations.releasing = peer;
                (this->*again)(reinterpret_cast<const uint8_t*>(held.constData()), uint32_t(held.size()));
                invitations.releasing = 0;
            });
        }
        return false;
    }
    TakeTurn(invitations.shown, peer, 0, kInvitationGapMs);
    return true;
}

void CMessage::NoteWithdrawn(Invitations& invitations, int32_t peer) {
    // What it held is withdrawn with it (an empty entry keeps its timer from arming twice).
    if (const auto held = invitations.held.find(peer); held != invitations.held.end())
        held->clear();
    const auto shown = invitations.shown.constFind(peer);
    if (shown != invitations.shown.cend() && m_steadyMs() - shown.value() < kInvitationGapMs)
        TakeTurn(invitations.withdrawn, peer, 0, kInvitationGapMs);
}

void CMessage::OnRemoteAssistOffer(const uint8_t* data, uint32_t length) {
    CPackFileMessageIpAndPort offer;
    if (!offer.Read(data, length) || !IsOwnUid(offer.GetToUid()))
        return;
    if (!TakeInvitation(m_assists, static_cast<int32_t>(offer.GetFromUid()), data, length,
                        &CMessage::OnRemoteAssistOffer))
        return;
    // The optional pair: the sharer's level and the token its viewer proves itself with.
    const int level = static_cast<int>(std::min<uint32_t>(offer.GetPort2(), INT32_MAX));
    if (CChat* chat = ShowOrOpenChat(static_cast<int32_t>(offer.GetFromUid())))
        chat->OnRemoteAssistStart(offer.GetIpList(), offer.GetPort(), level, offer.GetText2());
}

#define VANTREL_REMOTE_SIGNAL(Handler, Operation)                                                                      \
    void CMessage::Handler(const uint8_t* data, uint32_t length) {                                                     \
        CPackMessage signal;                                                                                           \
        if (!signal.Read(data, length) || !IsOwnUid(signal.GetToUid()))                                                \
            return;                                                                                                    \
        if (CChat* chat = ShowOrOpenChat(static_cast<int32_t>(signal.GetFromUid())))                                   \
            chat->Operation();                                                                                         \
    }

VANTREL_REMOTE_SIGNAL(OnRemoteAssistStopped, OnRemoteAssistStopped)
VANTREL_REMOTE_SIGNAL(OnRemoteAssistAccepted, OnRemoteAssistAccepted)

void CMessage::OnRemoteAssistCancelled(const uint8_t* data, uint32_t length) {
    CPackMessage signal;
    if (!signal.Read(data, length) || !IsOwnUid(signal.GetToUid()))
        return;
    const auto peer = static_cast<int32_t>(signal.GetFromUid());
    NoteWithdrawn(m_assists, peer);
    // What a withdrawal can end lives in the peer's open window; without one nothing is under way,
    // and a window opened or flashed for it would only come and go.
    if (CChat* chat = FindChat(peer))
        chat->OnRemoteAssistCancelled();
}
#undef VANTREL_REMOTE_SIGNAL

void CMessage::OnOfflineFile(const uint8_t* data, uint32_t length) {
    CPackFile offer;
    if (!offer.Read(data, length))
        return;
    const uint64_t stamp = offer.GetValue64B();
    const auto high = static_cast<uint32_t>(stamp >> 32);
    const auto low = static_cast<uint32_t>(stamp & 0xFFFFFFFFu);
    // The server forgets the notice once acknowledged, and nothing else tells the person that a
    // file waits there: it is kept on disk first, and acknowledged and offered once kept.
    QNPendingNotice notice;
    notice.kind = STRUCT_MSG::KindOfflineFile;
    notice.peer = static_cast<int32_t>(offer.GetFromUid());
    notice.sender = offer.GetFromUid();
    notice.serial = offer.GetSendId();
    notice.content = offer.GetFileName();
    notice.size = static_cast<qint64>(offer.GetFileSize());
    notice.time =
        high != 0 && low != 0 ? CQNUtility::FormatTime(static_cast<int32_t>(high)) : CQNUtility::GetCurrentTimeText();
    KeepNotice(notice);
}

void CMessage::AcknowledgeOfflineFile(uint32_t fileId) {
    // The server's id of the stored file goes in every id field of the acknowledgement.
    CPackFileMessage ack;
    ack.SetType(PT_OFFLINE_FILE_ACK);
    ack.SetValue(1);
    ack.SetFromUid(1);
    ack.SetToUid(fileId);
    ack.SetSendId(fileId);
    ack.SetRecvId(fileId);
    SendToServer(ack.Serialize());
}

void CMessage::AnnounceOfflineFile(int32_t from, uint32_t fileId, const QString& name, uint64_t size,
                                   const QString& timeText) {
    STRUCT_MSG event;
    event.kind = STRUCT_MSG::KindOfflineFile;
    event.peer = from;
    event.content = timeText;
    // One sound and one flash for a burst of the peer's files.
    const bool alert = TakeAlert(from);
    if (CChat* chat = FindChat(from)) {
        const int slot = chat->StartOfflineFileDownload(fileId, name, size);
        if (slot >= 0) {
            if (alert)
                chat->ShowAndFlash();
            if (chat->m_takenOnce) {
                chat->ShowOfflineFileOffer(slot, timeText);
            } else {
                event.value = slot;
                m_notices.PendingEvents().append(event);
            }
        }
    } else {
        bool waiting = false;
        if (CChat* opened = ChatForOffer(from, waiting)) {
            const int slot = opened->StartOfflineFileDownload(fileId, name, size);
            if (slot >= 0) {
                event.value = slot;
                if (waiting) {
                    event.text = EscapeMarkup(opened->SlotDisplayName(slot), MarkupEscape::HtmlAttribute);
                    QueueEvent(event);
                } else {
                    AppendForWindow(opened, event);
                }
            }
        }
    }
    if (alert)
        PlayAlertSound();
}

void CMessage::OnFileRefused(const uint8_t* data, uint32_t length) {
    CPackFile refused;
    if (!refused.Read(data, length) || !IsOwnUid(refused.GetToUid()))
        return;
    const auto from = static_cast<int32_t>(refused.GetFromUid());
    const QString notice =
        QStringLiteral("[%1]没有发送成功，您还不是授权用户，请联系管理员。").arg(refused.GetFileName());
    // An open window shows it as the text refusal does.
    if (CChat* chat = FindChat(from)) {
        if (TakeAlert(from))
            chat->ShowAndFlash();
        chat->ShowRedNotice(notice);
        return;
    }
    QueueEvent(STRUCT_MSG::KindNotice, from, notice, -1, CQNUtility::GetCurrentTimeText());
}

void CMessage::OnFileLeftover(const ReceiveLeftover& left) {
    if (left.finished) {
        const int folder = left.folder ? 1 : 0;
        const QString label = CChat::GetTransferDisplayName(left.name, folder);
        // Named by the last run, which may have shown it and kept its line before it ended.
        if (left.namedBefore &&
            HistoryShowsReceived(left.peerUid, ChatBlocks::ReceivedOpenLinks(label, left.path, folder), left.namedAtMs))
            return;
        const QDateTime now = QDateTime::currentDateTime();
        // Kept as a finished receive's row is, whether or not a window shows it now.
        m_services.database.AddHistory(left.peerUid, 0, QString(),
                                       ChatBlocks::ReceivedEarlierState(label, left.size, left.path, folder, now));
        const QString block =
            ChatBlocks::ReceivedEarlierBlock(++m_transferLines, label, left.size, left.path, folder, now);
        if (CChat* chat = FindChat(left.peerUid)) {
            chat->ShowTransferLine(block);
            return;
        }
        // The pop-up's line says it in words.
        const QString sentence = QStringLiteral("%1上次已全部收到，现已保存为%2。").arg(label, left.path);
        QueueEvent(STRUCT_MSG::KindTransferLine, left.peerUid, sentence, -1, CQNUtility::GetCurrentTimeText(now),
                   QString(), 0, block);
        return;
    }
    QString notice;
    if (left.folder)
        notice = QStringLiteral("文件夹[%1]上次没有接收完。请对方再次发送，接收到原来的位置时将从中断处继续。")
                     .arg(left.name);
    else
        notice =
            QStringLiteral("文件[%1]上次没有接收完（已收到%2/%3）。请对方再次发送，接收到原来的位置时将从中断处继续。")
                .arg(left.name, CQNUtility::FormatFileSize(left.received), CQNUtility::FormatFileSize(left.size));
    if (CChat* chat = FindChat(left.peerUid)) {
        chat->ShowRedNotice(notice);
        return;
    }
    QueueEvent(STRUCT_MSG::KindNotice, left.peerUid, notice, -1, CQNUtility::GetCurrentTimeText());
}

bool CMessage::HistoryShowsReceived(int32_t peer, const QString& links, int64_t sinceMs) {
    CppSQLite3DB& db = m_services.database.Get();
    if (!db.IsOpen() || CQNSQLite::CountHistory(peer, &db) == 0)
        return false;
    // A row's time is the start of its line, to the second.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(sinceMs - sinceMs % 1000);
    const qsizetype timeChars = CQNUtility::GetCurrentTimeText(since).size();
    const QList<QNHistoryRow> rows = CQNSQLite::SearchHistory(peer, links, &db);
    return std::any_of(rows.cbegin(), rows.cend(), [&](const QNHistoryRow& row) {
        if (row.submit != 0 || !row.content.contains(QStringLiteral(" 接收完毕！")))
            return false;
        const QDateTime at = QDateTime::fromString(row.content.left(timeChars), QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
        return at.isValid() && at >= since;
    });
}

void CMessage::OnSendConfirmedLate(const CFileItem& item) {
    const int32_t peer = item.m_peerUid;
    const QString label = CChat::GetTransferDisplayName(item.m_fileName, static_cast<int>(item.m_folder));
    // The send's own line, as a window that saw it end would have stored it: in the place of the row
    // its window wrote when it gave the send up, so the send keeps one outcome.
    const QString row =
        ChatBlocks::SetSendFinishedState(static_cast<int32_t>(item.m_sendId), label, item.m_fileSize, 1);
    if (!item.m_unconfirmedRow.isEmpty())
        m_services.database.ReplaceHistory(peer, 1, item.m_unconfirmedRow, row);
    else
        m_services.database.AddHistory(peer, 1, QString(), row);
    const QString line =
        CQNUtility::GetLangString(QStringLiteral("CHAT_SEND_CONFIRMED_LATE"), QStringLiteral("Not found"));
    QString text = line;
    text.replace(QLatin1String("%s"), label);
    ShowOrQueueSystemNotice(peer, EscapeMarkup(text, MarkupEscape::HtmlAttribute));
}

bool CMessage::TakeAlert(int32_t peer) {
    // One alert for a peer's events within this long of the last one.
    constexpr int64_t kAlertGapMs = 3000;
    const int64_t now = m_steadyMs();
    if (m_alerts.size() > 64)
        m_alerts.removeIf([now](const auto& alerted) { return now - alerted.value() >= kAlertGapMs; });
    const auto found = m_alerts.constFind(peer);
    if (found != m_alerts.cend() && now - found.value() < kAlertGapMs)
        return false;
    m_alerts.insert(peer, now);
    return true;
}

int CMessage::OnFileOfferReady(const CFileOffer& offer) {
    // Cancelled (or refused, or forgotten) before anyone saw it: no window opens, nothing alerts.
    if (offer.Ended())
        return 0;
    const int32_t peer = offer.m_peerUid;
    // Whatever shows the transfer holds its own copy: the thread may free its item at any time.
    const auto setOwner = [&offer](CChat* chat) {
        if (offer.m_owner)
            offer.m_owner->Set(chat);
    };
    const bool alert = TakeAlert(peer);
    if (offer.m_autoAccept) {
        if (CChat* chat = FindChat(peer)) {
            if (alert)
                chat->ShowAndFlash();
            setOwner(chat);
            ++chat->m_incomingTransfers;
        }
        if (alert)
            PlayAlertSound();
        return 0;
    }
    STRUCT_MSG event;
    event.kind = STRUCT_MSG::KindFileOffer;
    event.peer = peer;
    event.value = static_cast<intptr_t>(offer.m_sendId);
    event.offer = std::make_shared<const CFileOffer>(offer);
    event.content = CQNUtility::GetCurrentTimeText();
    CChat* chat = FindChat(peer);
    if (!chat) {
        bool waiting = false;
        chat = ChatForOffer(peer, waiting);
        if (chat && waiting) {
            event.text = EscapeMarkup(CChat::GetTransferDisplayName(offer.m_fileName, int(offer.m_folder)),
                                      MarkupEscape::HtmlAttribute);
            QueueEvent(event);
        } else if (chat) {
            AppendForWindow(chat, event);
        }
    } else {
        if (alert)
            chat->ShowAndFlash();
        if (chat->m_takenOnce)
            chat->ShowFileOffer(offer);
        else
            m_notices.PendingEvents().append(event);
    }
    if (chat)
        setOwner(chat);
    if (alert)
        PlayAlertSound();
    return 0;
}
