// The session window's conversations: incoming texts, group and discussion traffic, shakes and
// refusals; the resend queue's acknowledgements and give-ups; the pending-event queue with its
// notifications (tray blinking, pop-ups, the floating window, the alert sound); and opening and
// closing the conversation windows.

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_window_rules.h"
#include "chat/conversation_window_factory.h"
#include "chat/group_chat.h"
#include "chat/received_files.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "directory/directory_model.h"
#include "platform/sound.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "session/message.h"
#include "skin/tray_icon.h"
#include "tools/float_wnd.h"
#include "transport/socket_communication_array.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <algorithm>

namespace {

// How long and how many received texts are remembered to recognise a repeated datagram. The
// server sends a text again every few seconds until our acknowledgement reaches it, so a receiver
// that fell behind a burst meets the copies as late as it fell behind, after thousands of others.
constexpr int64_t kRememberTextsMs = 5 * 60 * 1000;
constexpr size_t kRememberedTexts = 100000;
// Beyond this a text's write that has not reported back is taken for lost (well past the writer's
// gathering time and its flush time-out).
constexpr int64_t kWriteReportMs = 30 * 1000;

// A sender's pop-up keeps its first few events and items; its count goes on counting.
constexpr qsizetype kPopupItemsKept = 8;

bool IsOneToOneKind(int kind) {
    return kind != STRUCT_MSG::KindGroupText && kind != STRUCT_MSG::KindDiscussText;
}

QString WithSlash(QString folder) {
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

// --- helpers ---------------------------------------------------------------------------------

bool CMessage::IsOwnUid(uint32_t uid) const {
    const int32_t own = m_services.user.GetUid();
    return own != 0 && static_cast<int32_t>(uid) == own;
}

void CMessage::SendAck(uint32_t serial) {
    CPackBase ack;
    ack.SetType(PT_ACK);
    ack.SetValue(serial);
    SendToServer(ack.Serialize());
}

CChat* CMessage::FindChat(int uid) const {
    for (CChat* c : m_openChats)
        if (c->m_peerUid == uid)
            return c;
    return nullptr;
}

CGroupChat* CMessage::FindGroupChat(int groupId) const {
    for (CGroupChat* g : m_openGroups)
        if (g->m_groupId == groupId)
            return g;
    return nullptr;
}

CGroupChat* CMessage::FindDiscussChat(int groupId) const {
    for (CGroupChat* g : m_openDiscussions)
        if (g->m_groupId == groupId)
            return g;
    return nullptr;
}

void CMessage::SetWindowFactory(std::unique_ptr<ConversationWindowFactory> factory) {
    m_windowFactory = std::move(factory);
}

QList<CChat*> CMessage::GetHiddenChats() const {
    std::lock_guard lock(m_hiddenLock);
    return m_hiddenChats;
}

CMessage::WindowReaper::~WindowReaper() {
    for (CChat* c : self->m_openChats)
        delete c;
    for (CChat* c : self->m_hiddenChats)
        delete c;
    for (CChat* c : self->m_waitingChats)
        delete c;
    for (CGroupChat* g : self->m_openGroups)
        delete g;
    for (CGroupChat* g : self->m_openDiscussions)
        delete g;
    self->m_openChats.clear();
    self->m_hiddenChats.clear();
    self->m_waitingChats.clear();
    self->m_offerOpenedChats.clear();
    self->m_openGroups.clear();
    self->m_openDiscussions.clear();
}

CMessage::TextState CMessage::TakeText(uint32_t from, uint32_t serial, const QString& html, int kind) {
    // A resend that crossed our acknowledgement carries the same serial and bytes, even when
    // other texts arrived in between. The same words sent twice within one second carry the same
    // time but new serials: they are two messages, and comparing the text alone would lose one.
    return TakeKey(from, serial, qHash(html), kind);
}

CMessage::TextState CMessage::TakeKey(uint32_t from, uint32_t serial, size_t hash, int kind) {
    const ReceivedKey key{from, serial, hash, kind};
    const int64_t now = m_steadyMs();
    while (!m_recentTextOrder.empty() && (now - m_recentTextOrder.front().first >= kRememberTextsMs ||
                                          m_recentTextOrder.size() >= kRememberedTexts)) {
        m_recentTexts.remove(m_recentTextOrder.front().second);
        m_recentTextOrder.pop_front();
    }
    const auto found = m_recentTexts.constFind(key);
    if (found != m_recentTexts.cend()) {
        if (found->kept)
            return TextState::Kept;
        // A write that never reported back (the writer gave up at an end) is no reason to leave
        // the text unacknowledged for good: it is taken again, and the disk knows it if it is kept.
        if (now - found->since < kWriteReportMs)
            return TextState::Writing;
    }
    m_recentTexts.insert(key, TakenText{false, now});
    m_recentTextOrder.emplace_back(now, key);
    return TextState::New;
}

void CMessage::PlayAlertSound() {
    if (m_settings.Live().m_muteSounds)
        return;
    platform::soundPlayer().PlayAsync(CQNUtility::GetModuleFolder() + QStringLiteral("msg.wav"));
}

void CMessage::AppendForWindow(CChat* chat, const STRUCT_MSG& event) {
    m_notices.PendingEvents().append(event);
    // A reused window took its queue when it was opened; what comes after would wait for the
    // next opening.
    if (chat && chat->m_takenOnce)
        platform::postMessage(chat, WM_CHAT_FLUSH_PENDING, 1);
}

// --- incoming conversation packets -----------------------------------------------------------

struct CMessage::TextKept : platform::MessagePayload {
    uint32_t from = 0;
    uint32_t serial = 0;
    QString html;
    QString display;
    QString time;
    HistoryWriter::Kept kept = HistoryWriter::Kept::Failed;
    qint64 rowId = 0;
};

void CMessage::OnTextIn(const uint8_t* data, uint32_t length) {
    CPackText text;
    if (!text.Read(data, length))
        return;
    // Not ours to keep: nothing waits for the disk.
    if (!IsOwnUid(text.GetToUid())) {
        SendAck(text.GetValue());
        return;
    }
    const QString html = text.ToHtml();
    const auto from = static_cast<int32_t>(text.GetFromUid());
    switch (TakeText(text.GetFromUid(), text.GetValue(), html)) {
    case TextState::Kept:
        SendAck(text.GetValue());
        return;
    case TextState::Writing:
        return; // acknowledged once its row is on disk
    case TextState::New:
        break;
    }

    // A peer's text never carries a working link into our bridge, stored or shown. Its pictures
    // are fetched behind it: the text is shown and stored now, with a place for each.
    QString display = ReceivedFiles::NeutraliseOpenLinks(html);
    if (display.contains(QStringLiteral("[im]"))) {
        const QString dataFolder = m_host.DataFolder();
        const QString folder = PictureFolder(from, true);
        display = m_pictures->Place(from, display, folder, m_settings.Live().GetOAServerUrl());
        // Stored with the marker the display expands, in the form the other clients store.
        if (!dataFolder.isEmpty()) {
            if (folder.startsWith(dataFolder))
                display.replace(folder, QStringLiteral("INFO_MODULEFILEDIR\\") +
                                            folder.mid(dataFolder.size()).replace(QLatin1Char('/'), QLatin1Char('\\')));
            display.replace(dataFolder, QStringLiteral("INFO_MODULEFILEDIR\\"));
        }
    }

    // The server forgets a text once acknowledged: the acknowledgement waits for the row's commit,
    // and the row carries the text's key, so that a copy sent again after a crash between the two
    // is known for one already kept.
    auto kept = std::make_unique<TextKept>();
    kept->from = text.GetFromUid();
    kept->serial = text.GetValue();
    kept->html = html;
    kept->display = display;
    kept->time = CQNUtility::GetCurrentTimeText();
    const HistoryWriter::ReceivedText key{kept->from, kept->serial, CQNSQLite::ReceivedTextHash(html)};
    const QString time = kept->time;
    auto carried = std::make_shared<std::unique_ptr<TextKept>>(std::move(kept));
    const QPointer<QObject> self(this);
    m_services.database.AddReceivedRow(
        from, time, display, key, [self, carried](HistoryWriter::Kept outcome, qint64 rowId) {
            if (!*carried)
                return;
            (*carried)->kept = outcome;
            (*carried)->rowId = rowId;
            platform::postMessage(self, WM_SESSION_TEXT_KEPT, 0, 0, std::move(*carried));
        });
}

QString CMessage::PictureFolder(int peer, bool underSaveFolder) {
    const QString dataFolder = m_host.DataFolder();
    const QString base = !underSaveFolder || m_settings.Live().m_fileFolder.isEmpty()
                             ? dataFolder
                             : WithSlash(m_settings.Live().m_fileFolder);
    return base + QStringLiteral("users/") + QString::number(peer) + QStringLiteral("/images/");
}

void CMessage::OnPictureArrived(int peer, const QString& target, bool stored) {
    if (!stored)
        return; // its place stays empty; the stored text names the file the server did not give
    if (CChat* chat = FindChat(peer))
        if (CChatDisplay* display = chat->Display())
            display->ReloadPicture(QFileInfo(target).fileName());
}

void CMessage::OnTextKept(platform::Message& message) {
    const std::unique_ptr<TextKept> kept = message.takeObject<TextKept>();
    if (!kept)
        return;
    const ReceivedKey key{kept->from, kept->serial, qHash(kept->html)};
    if (kept->kept == HistoryWriter::Kept::Failed) {
        // Not on disk: not acknowledged, so the server keeps it and sends it again; the copy is
        // taken anew then. The person sees it now all the same.
        m_recentTexts.remove(key);
    } else {
        if (auto it = m_recentTexts.find(key); it != m_recentTexts.end())
            it->kept = true;
        SendAck(kept->serial);
        // A copy of a text kept in an earlier run, sent again because the acknowledgement never
        // left: in the history once, and shown then.
        if (kept->kept == HistoryWriter::Kept::AlreadyKept)
            return;
    }

    const auto from = static_cast<int32_t>(kept->from);
    const QString& display = kept->display;
    const QString& now = kept->time;
    if (CChat* chat = FindChat(from)) {
        // Flashed once for a burst; every text is shown.
        if (TakeAlert(from))
            chat->ShowAndFlash();
        chat->ShowReceivedMessage(display, now);
    } else {
        // With its row, so that it need not stay in memory while the chat is not open.
        QueueEvent(STRUCT_MSG::KindText, from, display, -1, now, QString(), kept->rowId);
    }
    TouchRecentContact(from);

    MainWindowLink* w = m_host.GetMainWindow();
    if (!w)
        return;
    const int status = w->GetOwnStatus();
    const CSetupData& setup = m_settings.Live();
    if ((status == 2 && setup.m_replyWhenAway) || (status == 1 && setup.m_replyWhenBusy)) {
        CPackText reply;
        reply.SetType(PT_AUTO_REPLY);
        reply.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
        reply.SetToUid(static_cast<uint32_t>(from));
        reply.SetText(setup.m_autoReplyText.isEmpty()
                          ? QStringLiteral("[自动回复]您好，我现在有事不在，一会再和您联系。")
                          : QStringLiteral("[自动回复]") + setup.m_autoReplyText);
        reply.SetFontSize(12);
        reply.SetColor(0xFF0000);
        SendToServer(reply.Serialize());
    }
}

void CMessage::OnGroupTextIn(const uint8_t* data, uint32_t length) {
    CPackText text;
    if (!text.Read(data, length))
        return;
    // The server puts the group id in the receiver field of each member's copy.
    const auto groupId = static_cast<int32_t>(text.GetToUid());
    const auto from = static_cast<int32_t>(text.GetFromUid());
    const CGroupRecord* record = m_directory.GetGroups().FindById(groupId);
    // The words live at the OA server: what must outlive us is only the notice that the group has
    // something unread. An open window reloads the group's page, and a group that does not
    // announce shows nothing: there is nothing to keep, so the acknowledgement goes now.
    if (!FindGroupChat(groupId) && record && record->GetAlertMode() == CGroupRecord::AlertAnnounce) {
        QNPendingNotice notice;
        notice.kind = STRUCT_MSG::KindGroupText;
        notice.peer = groupId;
        notice.sender = text.GetFromUid();
        notice.serial = text.GetValue();
        notice.content = ReceivedFiles::NeutraliseOpenLinks(text.ToHtml());
        KeepNotice(notice);
        return;
    }
    SendAck(text.GetValue());
    if (CGroupChat* g = FindGroupChat(groupId)) {
        g->m_lastSender = from;
        if (TakeAlert(-groupId - 1))
            g->ShowAndFlash();
        if (CGroupRecord* record = m_directory.GetGroups().FindById(groupId))
            g->m_name = record->GetName();
        g->StartRefreshTimer();
        return;
    }
    QueueEvent(STRUCT_MSG::KindGroupText, groupId, ReceivedFiles::NeutraliseOpenLinks(text.ToHtml()), from,
               CQNUtility::GetCurrentTimeText());
}

void CMessage::OnDiscussTextIn(const uint8_t* data, uint32_t length) {
    CPackText text;
    if (!text.Read(data, length))
        return;
    // As a group's: only the notice of an unread discussion outlives us; an open window reloads,
    // and a change of the discussion groups has the page fetch them anew.
    if (text.GetStyle() != 700 && !FindDiscussChat(static_cast<int32_t>(text.GetToUid()))) {
        QNPendingNotice notice;
        notice.kind = STRUCT_MSG::KindDiscussText;
        notice.peer = static_cast<int32_t>(text.GetToUid());
        notice.sender = text.GetFromUid();
        notice.serial = text.GetValue();
        notice.content = ReceivedFiles::NeutraliseOpenLinks(text.GetText());
        KeepNotice(notice);
        return;
    }
    SendAck(text.GetValue());
    if (text.GetStyle() == 700) {
        // The discussion groups changed; no message. The page reads its groups again, a few times a
        // second at most.
        TellKey(kGroupsKey);
        return;
    }
    const auto groupId = static_cast<int32_t>(text.GetToUid());
    const auto from = static_cast<int32_t>(text.GetFromUid());
    if (CGroupChat* g = FindDiscussChat(groupId)) {
        g->m_lastSender = from;
        if (TakeAlert(-groupId - 1))
            g->ShowAndFlash();
        g->StartRefreshTimer();
        return;
    }
    QueueEvent(STRUCT_MSG::KindDiscussText, groupId, ReceivedFiles::NeutraliseOpenLinks(text.GetText()), from,
               CQNUtility::GetCurrentTimeText());
}

void CMessage::OnAutoReplyIn(const uint8_t* data, uint32_t length) {
    CPackText text;
    if (!text.Read(data, length) || !IsOwnUid(text.GetToUid()))
        return;
    const auto from = static_cast<int32_t>(text.GetFromUid());
    ShowOrQueueSystemNotice(from, ReceivedFiles::NeutraliseOpenLinks(text.ToHtml()));
    TouchRecentContact(from);
}

void CMessage::ShowOrQueueSystemNotice(int32_t uid, const QString& text) {
    if (CChat* chat = FindChat(uid)) {
        if (TakeAlert(uid))
            chat->ShowAndFlash();
        chat->ShowSystemMessage(text);
        return;
    }
    QueueEvent(STRUCT_MSG::KindSystemLine, uid, text, -1, CQNUtility::GetCurrentTimeText());
}

void CMessage::OnShake(const uint8_t* data, uint32_t length) {
    CPackMessage shake;
    if (!shake.Read(data, length) || !IsOwnUid(shake.GetToUid()))
        return;
    platform::postMessage(this, WM_SESSION_SHAKE, shake.GetFromUid());
}

int CMessage::OnShakeNotify(int uid) {
    if (CChat* chat = FindChat(uid)) {
        // A peer's client lets its user shake once in an interval; more than that from a peer shakes
        // nothing, and does not take the window from whatever the user does meanwhile.
        if (!TakeTurn(m_shakesShown, uid, chatrules::ShakeLimit::kIntervalMs))
            return 0;
        chat->Restore();
        chat->OnShake(1, QString());
    } else {
        // One waiting shake stands for all that come before the window opens.
        const QList<STRUCT_MSG>& pending = m_notices.PendingEvents();
        if (std::any_of(pending.cbegin(), pending.cend(),
                        [uid](const STRUCT_MSG& e) { return e.kind == STRUCT_MSG::KindShake && e.peer == uid; }))
            return 0;
        QueueEvent(STRUCT_MSG::KindShake, uid, QString(), -1, CQNUtility::GetCurrentTimeText());
    }
    TouchRecentContact(uid);
    return 0;
}

bool CMessage::TakeTurn(QHash<int32_t, int64_t>& shown, int32_t peer, int64_t gapMs, int64_t keepMs) {
    const int64_t now = m_steadyMs();
    const auto last = shown.constFind(peer);
    if (last != shown.cend() && now - last.value() < gapMs)
        return false;
    const int64_t keep = std::max(gapMs, keepMs);
    if (shown.size() > 64)
        shown.removeIf([now, keep](const auto& s) { return now - s.value() >= keep; });
    shown.insert(peer, now);
    return true;
}

void CMessage::OnTextRefused(const uint8_t* data, uint32_t length) {
    CPackMessage refused;
    if (!refused.Read(data, length) || !IsOwnUid(refused.GetToUid()))
        return;
    const auto from = static_cast<int32_t>(refused.GetFromUid());
    const QString notice = QStringLiteral("信息没有发送成功，您还不是授权用户，请联系管理员。");
    if (CChat* chat = FindChat(from)) {
        if (TakeAlert(from))
            chat->ShowAndFlash();
        chat->ShowRedNotice(notice);
        return;
    }
    QueueEvent(STRUCT_MSG::KindNotice, from, notice, -1, CQNUtility::GetCurrentTimeText());
}

void CMessage::OnGroupDeleted(const uint8_t* data, uint32_t length) {
    CPackMessage deleted;
    if (!deleted.Read(data, length))
        return;
    TellKey(kGroupsKey);
    if (CGroupChat* g = FindGroupChat(static_cast<int32_t>(deleted.GetToUid())))
        g->OnGroupDeleted();
}

void CMessage::OnDiscussDeleted(const uint8_t* data, uint32_t length) {
    CPackMessage deleted;
    if (!deleted.Read(data, length))
        return;
    TellKey(kGroupsKey);
    if (CGroupChat* g = FindDiscussChat(static_cast<int32_t>(deleted.GetToUid())))
        g->OnGroupDeleted();
}

void CMessage::TouchRecentContact(int32_t uid) {
    QList<int>& recent = m_notices.RecentContacts();
    if (!recent.isEmpty() && recent.constLast() == uid)
        return; // already the most recent: nothing to tell or save
    recent.removeAll(uid);
    recent.append(uid);
    TellRecentChanged();
}

// --- telling the OA page, paced ---------------------------------------------------------------

void CMessage::TellRemind(int id) {
    TellKey(id);
}

void CMessage::TellRecentChanged() {
    TellKey(kRecentKey);
}

void CMessage::TellKey(int64_t key) {
    const bool reload = key == kGroupsKey;
    if (m_noticeIntervalMs > 0 &&
        !(reload ? m_reloadPacer.Take(key, m_steadyMs(), kReloadPaceFactor * m_noticeIntervalMs)
                 : m_pacer.Take(key, m_steadyMs(), m_noticeIntervalMs))) {
        ArmTellTimer();
        return;
    }
    Told(key);
}

void CMessage::Told(int64_t key) {
    MainWindowLink* w = m_host.GetMainWindow();
    const auto uid = static_cast<int32_t>(static_cast<uint32_t>(key & 0xFFFFFFFF));
    if (key >= kPopupKeys) {
        for (const QPointer<CFloatWnd2>& p : m_notices.Reminders().Popups())
            if (p && p->m_nType == CFloatWnd2::TypeSender && p->m_nPeerUid == uid && p->m_nCount > 0)
                p->SetItemCount(p->m_nCount);
    } else if (key >= kPresenceKeys) {
        if (CChat* chat = FindChat(uid))
            chat->OnPeerStateChanged();
    } else if (key >= kProfileKeys) {
        WriteProfile(uid);
    } else if (key == kRecentKey) {
        if (w)
            w->NotifyRecentChanged();
        m_host.UpdateActiveUsers();
    } else if (key == kGroupsKey) {
        if (w)
            w->RefreshImGroup();
    } else if (w) {
        w->NewMessageRemind(static_cast<int>(key));
    }
}

void CMessage::ArmTellTimer() {
    const int64_t next = m_pacer.NextDueMs(m_noticeIntervalMs);
    const int64_t reload = m_reloadPacer.NextDueMs(kReloadPaceFactor * m_noticeIntervalMs);
    const int64_t due = next < 0 ? reload : reload < 0 ? next : std::min(next, reload);
    if (due < 0)
        return;
    if (!m_tellTimer) {
        m_tellTimer = new QTimer(this);
        m_tellTimer->setSingleShot(true);
        connect(m_tellTimer, &QTimer::timeout, this, [this] { TellUntold(); });
    }
    const int64_t wait = std::max<int64_t>(0, due - m_steadyMs());
    if (!m_tellTimer->isActive() || m_tellTimer->remainingTime() > wait)
        m_tellTimer->start(static_cast<int>(wait));
}

void CMessage::TellUntold(bool all) {
    const int64_t now = m_steadyMs();
    for (const int64_t key : all ? m_pacer.TakeAll(now) : m_pacer.TakeDue(now, m_noticeIntervalMs))
        Told(key);
    for (const int64_t key :
         all ? m_reloadPacer.TakeAll(now) : m_reloadPacer.TakeDue(now, kReloadPaceFactor * m_noticeIntervalMs))
        Told(key);
    ArmTellTimer();
}

// --- resend queue ----------------------------------------------------------------------------

void CMessage::OnAck(const uint8_t* data, uint32_t length) {
    CPackBase ack;
    if (!ack.Read(data, length))
        return;
    m_notices.ResendQueue().Acknowledge(ack.GetValue());
}

void CMessage::OnResendQueueTimer() {
    m_notices.ResendQueue().ResendPass([this](const QByteArray& bytes) { SendToServer(bytes); },
                                       [this](const QByteArray& bytes) { ShowUnsentNotice(bytes); });
}

void CMessage::ShowUnsentNotice(const QByteArray& bytes) {
    // A mass message reads as its text part; its receiver field is 0.
    CPackText text;
    if (!text.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size())))
        return;
    text.SetColor(0xC0C0C0);
    const QString html = text.ToHtml();
    const auto peer = static_cast<int32_t>(text.GetToUid());
    if (CChat* chat = FindChat(peer)) {
        chat->ShowAndFlash();
        chat->ShowUnsentNotice(html);
        return;
    }
    CUserRecord* record = m_directory.GetUsers().FindByUid(peer);
    if (!record)
        return;
    CChat* chat = OpenChatWindow(record);
    STRUCT_MSG event;
    event.kind = STRUCT_MSG::KindNotice;
    event.peer = peer;
    event.text = html;
    event.content = CQNUtility::GetCurrentTimeText();
    AppendForWindow(chat, event);
}

// --- pending events and notifications --------------------------------------------------------

void CMessage::UpdateFloatCount() {
    if (m_noticeHost.FloatWnd())
        m_noticeHost.FloatWnd()->SetMessageCount(static_cast<int>(m_unreadIds.size()));
}

namespace {
// What a sender's pop-up lists: the message as plain text, for its tooltip.
tagSMS_DATA PopupItem(const STRUCT_MSG& event) {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = event.text;
    text.remove(tags);
    return {0, event.extra, text};
}
} // namespace

void CMessage::ClosePopup(CFloatWnd2* popup) {
    if (!popup)
        return;
    popup->SetItemCount(0);
}

void CMessage::ShowSummaryEvent(const STRUCT_MSG& event, const std::function<bool(const STRUCT_MSG&)>& replaces) {
    m_notices.SummaryQueue().removeIf(replaces);
    m_notices.SummaryQueue().append(event);
    if (!m_notices.SummaryPopup())
        m_notices.SummaryPopup() = m_noticeHost.NewPopup(CFloatWnd2::TypeSummary, nullptr);
    m_notices.SummaryPopup()->SetItemCount(static_cast<int>(m_notices.SummaryQueue().size()));
}

void CMessage::QueueEvent(int kind, int peer, const QString& text, int value2, const QString& content,
                          const QString& extra, intptr_t value, const QString& block) {
    STRUCT_MSG event;
    event.block = block;
    event.kind = kind;
    event.peer = peer;
    event.text = text;
    event.content = content;
    event.value = value;
    event.value2 = value2;
    event.extra = extra;
    QueueEvent(std::move(event));
}

void CMessage::QueueEvent(STRUCT_MSG event) {
    const int kind = event.kind;
    const int peer = event.peer;
    const int mode = m_settings.Live().m_reminderStyle;

    if (!IsOneToOneKind(kind)) {
        const bool group = kind == STRUCT_MSG::KindGroupText;
        if (group) {
            const CGroupRecord* record = m_directory.GetGroups().FindById(peer);
            if (!record || record->GetAlertMode() != CGroupRecord::AlertAnnounce)
                return;
        }
        const int key = group ? 0 : 1;
        // The group's words are on its page: its newest notice stands for the ones before it.
        m_notices.PendingEvents().removeIf([&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == peer; });
        m_notices.PendingEvents().append(event);
        m_timers.SetTimer(group ? kTimerGroupBlink : kTimerDiscussBlink, m_blinkInterval);
        if (m_unreadIds.count(peer) >= kUnreadNoticesPerConversation)
            m_unreadIds.removeOne(peer); // its oldest
        m_unreadIds.append(peer);
        if (mode == 0) {
            if (m_host.IsEarlyEventWindowOpen()) {
                ShowSummaryEvent(event, [&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == peer; });
            } else {
                m_notices.GroupPopupQueue().removeIf(
                    [&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == peer; });
                m_notices.GroupPopupQueue().append(event);
                m_groupTips.removeAll(qMakePair(peer, key));
                m_groupTips.append(qMakePair(peer, key));
                if (!m_notices.GroupPopup())
                    m_notices.GroupPopup() = m_noticeHost.NewPopup(CFloatWnd2::TypeGroups, nullptr);
                // Counted by groups: another text of a group already counted changes nothing shown.
                CFloatWnd2* groups = m_notices.GroupPopup();
                if (groups->m_nCount != static_cast<int>(m_groupTips.size()) || !groups->m_bShown)
                    groups->SetItemCount(static_cast<int>(m_groupTips.size()));
            }
        } else if (mode == 1) {
            UpdateFloatCount();
        }
    } else {
        CUserRecord* record = m_directory.GetUsers().FindByUid(peer);
        // A sender missing from our directory (joined since the last download) is still
        // announced, under the id as the name.
        if (!record && event.extra.isEmpty())
            event.extra = QString::number(peer);
        m_notices.PendingEvents().append(event);
        if (kind == STRUCT_MSG::KindText)
            BoundPendingTexts(peer);
        m_blinkCounts[peer] = 0;
        m_unreadIds.removeAll(peer);
        m_unreadIds.append(peer);
        m_timers.SetTimer(-peer, m_blinkInterval);
        if (mode == 0) {
            if (m_host.IsEarlyEventWindowOpen()) {
                ShowSummaryEvent(event, [&](const STRUCT_MSG& e) { return IsOneToOneKind(e.kind) && e.peer == peer; });
            } else {
                CFloatWnd2* popup = nullptr;
                for (const QPointer<CFloatWnd2>& p : m_notices.Reminders().Popups())
                    if (p && p->m_nType == CFloatWnd2::TypeSender && p->m_nPeerUid == peer && p->m_nCount > 0)
                        popup = p;
                if (popup) {
                    // The pop-up shows the count and its first item: the items after the first
                    // few would only take memory while a peer sends on and on.
                    if (popup->m_events.size() < kPopupItemsKept) {
                        popup->AddEvent(event);
                        popup->m_items.append(PopupItem(event));
                    }
                    // Its count shows a few times a second: a burst repaints it once per round.
                    ++popup->m_nCount;
                    TellKey(kPopupKeys | static_cast<uint32_t>(peer));
                } else {
                    for (const QPointer<CFloatWnd2>& p : m_notices.Reminders().Closed())
                        if (p && p->m_nType == CFloatWnd2::TypeSender && p->m_nPeerUid == peer)
                            popup = p;
                    if (!popup) {
                        popup = m_noticeHost.NewPopup(CFloatWnd2::TypeSender, record);
                        popup->m_nPeerUid = peer;
                        popup->m_bShake = kind == STRUCT_MSG::KindShake ? 1 : 0;
                    }
                    popup->AddEvent(event);
                    popup->m_items = {PopupItem(event)};
                    popup->SetItemCount(1);
                }
            }
        } else if (mode == 1) {
            UpdateFloatCount();
        }
    }

    if (m_host.GetMainWindow()) {
        TellRemind(peer);
        // One sound for a burst of the conversation's events.
        if (TakeAlert(IsOneToOneKind(kind) ? peer : -peer - 1))
            PlayAlertSound();
    }
}

void CMessage::OnBlinkTimer(int id) {
    MainWindowLink* w = m_host.GetMainWindow();
    CTrayIcon* tray = w ? w->TrayIcon() : nullptr;
    int count = 0;
    QIcon icon;
    if (id == kTimerGroupBlink) {
        count = ++m_groupBlinkCount;
    } else if (id == kTimerDiscussBlink) {
        count = ++m_discussBlinkCount;
    } else if (id < 0) {
        const int uid = -id;
        count = ++m_blinkCounts[uid];
        if (count % 2 == 1 && m_settings.Live().m_reminderAvatar) {
            QImage image;
            CUserRecord* record = m_directory.GetUsers().FindByUid(uid);
            if (record && record->GetAvatarImage()) {
                image = *record->GetAvatarImage();
            } else {
                const QString folder = m_host.DataFolder() + QStringLiteral("Cache/%1/").arg(uid);
                QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
                // A plain file name only: the cache folder is where avatars live.
                const QString name = QFileInfo(ini.value(QStringLiteral("Setting/Avatar")).toString()).fileName();
                if (!name.isEmpty() && QFileInfo(folder + name).isFile())
                    image = CQNUtility::ReadImageFile(folder + name);
                // The same default pictures as the chat window's: the second for a SEX value of 0.
                if (image.isNull())
                    CQNUtility::LoadImageResource(record && record->IsSexZero() ? 592 : 591, QStringLiteral("PNG"),
                                                  image);
            }
            if (!image.isNull())
                icon = QIcon(QPixmap::fromImage(image));
        }
    } else {
        return;
    }
    if (count % 2 == 1) {
        if (!tray)
            return;
        if (!icon.isNull())
            tray->SetIcon(icon);
        else
            tray->SetIconById(476);
    } else {
        m_noticeHost.RefreshTrayTip();
    }
}

void CMessage::StopSenderBlink(int uid) {
    m_timers.KillTimer(-uid);
    m_blinkCounts.remove(uid);
    m_noticeHost.RefreshTrayTip();
}

void CMessage::CloseSenderPopup(int uid) {
    const QList<QPointer<CFloatWnd2>> shown = m_notices.Reminders().Popups();
    for (const QPointer<CFloatWnd2>& p : shown)
        if (p && p->m_nType == CFloatWnd2::TypeSender && p->m_nPeerUid == uid)
            ClosePopup(p);
}

void CMessage::OnPopupCleanupTimer() {
    for (const QPointer<CFloatWnd2>& p : m_notices.Reminders().Closed()) {
        if (!p || p->m_nCount >= 1)
            continue;
        if (m_notices.SummaryPopup() == p)
            m_notices.SummaryPopup() = nullptr;
        if (m_notices.Popup100() == p)
            m_notices.Popup100() = nullptr;
        delete p.data();
    }
    m_notices.Reminders().Closed().clear();
}

// --- opening and closing windows -------------------------------------------------------------

CChat* CMessage::OpenChatFor(int uid, const QString& name, CUserRecord* record) {
    CChat* chat = FindChat(uid);
    // Opened by the person (or for a call): no longer one of the windows offers brought up.
    if (chat)
        m_offerOpenedChats.removeAll(chat);
    if (!chat) {
        for (qsizetype i = 0; i < m_waitingChats.size(); ++i) {
            if (m_waitingChats.at(i)->m_peerUid == uid) {
                chat = m_waitingChats.takeAt(i);
                break;
            }
        }
        if (chat) {
            // One that never showed makes its page now and takes its queue when the page has
            // loaded; one that waited after it was closed takes it as a reused window does.
            m_openChats.append(chat);
            if (chat->m_takenOnce)
                platform::sendMessage(chat, WM_CHAT_FLUSH_PENDING, 1);
        }
    }
    if (!chat) {
        {
            std::lock_guard lock(m_hiddenLock);
            for (qsizetype i = 0; i < m_hiddenChats.size(); ++i) {
                if (m_hiddenChats.at(i)->m_peerUid == uid) {
                    chat = m_hiddenChats.takeAt(i);
                    break;
                }
            }
        }
        if (chat) {
            m_openChats.append(chat);
            platform::sendMessage(chat, WM_CHAT_FLUSH_PENDING, 1);
        } else {
            chat = m_windowFactory->NewChat();
            connect(chat, &CChat::closed, this, &CMessage::OnChatClosed);
            connect(chat, &CChat::offlineFileAnswered, this, &CMessage::OnOfflineFileAnswered);
            chat->m_peerUid = uid;
            chat->m_peerName = name;
            if (record)
                chat->m_sex = record->IsSexZero() ? 1 : 0;
            m_openChats.append(chat);
        }
    }
    chat->Restore();

    m_unreadIds.removeAll(uid);
    const int mode = m_settings.Live().m_reminderStyle;
    if (mode == 0 && !m_notices.Reminders().Popups().isEmpty()) {
        m_notices.SummaryQueue().removeIf([&](const STRUCT_MSG& e) { return IsOneToOneKind(e.kind) && e.peer == uid; });
        if (m_notices.SummaryPopup())
            m_notices.SummaryPopup()->SetItemCount(static_cast<int>(m_notices.SummaryQueue().size()));
        if (m_notices.ReminderPopup())
            m_notices.ReminderPopup()->m_events.removeIf([&](const STRUCT_MSG& e) { return e.peer == uid; });
        CloseSenderPopup(uid);
    } else if (mode == 1) {
        UpdateFloatCount();
    }
    // A mark still to come would mark the conversation the user just opened.
    m_pacer.Drop(uid);
    if (MainWindowLink* w = m_host.GetMainWindow())
        w->CancelMessageRemind(uid);
    StopSenderBlink(uid);
    if (record)
        record->ClearAvatar();
    return chat;
}

CChat* CMessage::ChatForOffer(int uid, bool& waiting, const QString& nameWithoutRecord) {
    waiting = false;
    CUserRecord* record = m_directory.GetUsers().FindByUid(uid);
    if (!record && nameWithoutRecord.isEmpty())
        return nullptr;
    const QString name = record ? record->GetName() : nameWithoutRecord;
    // With room again (a window offers opened was closed), a waiting chat comes up as well. Automatic
    // receiving does not lift the bound: a waiting chat's offers are received as soon as it is
    // opened, and every offering peer would otherwise bring up a window with its pages.
    if (m_offerOpenedChats.size() < m_maxChatsOpenedByOffers) {
        CChat* chat = OpenChatFor(uid, name, record);
        if (chat)
            m_offerOpenedChats.append(chat);
        return chat;
    }
    for (CChat* chat : m_waitingChats) {
        if (chat->m_peerUid == uid) {
            waiting = true;
            return chat;
        }
    }
    // A window the person closed is taken as it is, so that the peer never has two.
    CChat* chat = nullptr;
    {
        std::lock_guard lock(m_hiddenLock);
        for (qsizetype i = 0; i < m_hiddenChats.size(); ++i) {
            if (m_hiddenChats.at(i)->m_peerUid == uid) {
                chat = m_hiddenChats.takeAt(i);
                break;
            }
        }
    }
    if (!chat) {
        chat = m_windowFactory->NewChat();
        connect(chat, &CChat::closed, this, &CMessage::OnChatClosed);
        chat->m_peerUid = uid;
        chat->m_peerName = name;
        chat->m_sex = record && record->IsSexZero() ? 1 : 0;
    }
    m_waitingChats.append(chat);
    waiting = true;
    return chat;
}

CChat* CMessage::OpenChatWindow(CUserRecord* record) {
    if (!record)
        return nullptr;
    return OpenChatFor(record->GetUid(), record->GetName(), record);
}

CChat* CMessage::CreateChatWindow(int uid, const QString& name) {
    return OpenChatFor(uid, name, m_directory.GetUsers().FindByUid(uid));
}

CChat* CMessage::OpenChatByUid(int uid) {
    return OpenChatWindow(m_directory.GetUsers().FindByUid(uid));
}

void CMessage::AfterGroupOpened(int groupId, int key) {
    const int kind = key == 0 ? STRUCT_MSG::KindGroupText : STRUCT_MSG::KindDiscussText;
    m_unreadIds.removeAll(groupId);
    const int mode = m_settings.Live().m_reminderStyle;
    if (mode == 0) {
        m_notices.SummaryQueue().removeIf([&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == groupId; });
        m_groupTips.removeAll(qMakePair(groupId, key));
        m_notices.GroupPopupQueue().removeIf([&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == groupId; });
        if (m_notices.SummaryPopup())
            m_notices.SummaryPopup()->SetItemCount(static_cast<int>(m_notices.SummaryQueue().size()));
        if (m_notices.GroupPopup())
            m_notices.GroupPopup()->SetItemCount(static_cast<int>(m_groupTips.size()));
    } else if (mode == 1) {
        UpdateFloatCount();
    }
    NoticesSeen(kind, groupId);
    if (key == 0) {
        m_notices.RemoveQueuedGroupNotices(groupId);
        if (!m_notices.HasQueuedGroupNotice()) {
            m_timers.KillTimer(kTimerGroupBlink);
            m_noticeHost.RefreshTrayTip();
        }
    } else if (!m_notices.HasQueuedDiscussNotice()) {
        m_timers.KillTimer(kTimerDiscussBlink);
        m_noticeHost.RefreshTrayTip();
    }
}

CGroupChat* CMessage::OpenGroupWindow(CGroupRecord* record) {
    if (!record)
        return nullptr;
    CGroupChat* g = FindGroupChat(record->GetId());
    if (!g) {
        g = m_windowFactory->NewGroupChat(this);
        g->m_groupId = record->GetId();
        g->m_name = record->GetName();
        g->m_memberText = record->GetMemberText();
        g->m_members = record->GetMembers();
        g->m_kind = CGroupChat::KindGroup;
        m_openGroups.append(g);
    }
    g->showNormal();
    AfterGroupOpened(record->GetId(), 0);
    return g;
}

CGroupChat* CMessage::CreateGroupChatWindow(int groupId, const QString& name) {
    m_notices.RemoveQueuedDiscussNotices(groupId);
    CGroupChat* g = FindDiscussChat(groupId);
    if (!g) {
        g = m_windowFactory->NewGroupChat(this);
        g->m_groupId = groupId;
        g->m_name = name;
        g->m_kind = CGroupChat::KindDiscuss;
        m_openDiscussions.append(g);
    }
    g->showNormal();
    AfterGroupOpened(groupId, 1);
    return g;
}

void CMessage::OpenConversation(CCustRecord* record) {
    if (!record)
        return;
    if (record->GetKind() == CCustRecord::KindUser)
        OpenChatWindow(static_cast<CUserRecord*>(record));
    else if (record->GetKind() == CCustRecord::KindGroup)
        OpenGroupWindow(static_cast<CGroupRecord*>(record));
}

int CMessage::OpenFromEvent(const STRUCT_MSG& event) {
    if (event.kind == STRUCT_MSG::KindGroupText)
        return OpenGroupWindow(m_directory.GetGroups().FindById(event.peer)) ? 1 : 0;
    if (event.kind == STRUCT_MSG::KindDiscussText)
        return CreateGroupChatWindow(event.peer, event.text) ? 1 : 0;
    if (CUserRecord* record = m_directory.GetUsers().FindByUid(event.peer))
        return OpenChatWindow(record) ? 1 : 0;
    return CreateChatWindow(event.peer, event.extra.isEmpty() ? QString::number(event.peer) : event.extra) ? 1 : 0;
}

namespace {
// The first queued event of a peer of the same family (one-to-one or that group kind).
const STRUCT_MSG* FirstPendingLike(const QList<STRUCT_MSG>& queue, const STRUCT_MSG& like) {
    for (const STRUCT_MSG& e : queue) {
        if (e.peer != like.peer)
            continue;
        if (like.IsGroupKind() ? e.kind == like.kind : !e.IsGroupKind())
            return &e;
    }
    return nullptr;
}
} // namespace

int CMessage::OpenNextGroupTip() {
    if (m_groupTips.isEmpty()) {
        if (m_notices.GroupPopup())
            m_notices.GroupPopup()->SetItemCount(0);
        return 0;
    }
    const QPair<int, int> tip = m_groupTips.takeLast();
    if (tip.first == 0) {
        if (MainWindowLink* w = m_host.GetMainWindow())
            w->ShowSms(m_host.IsImSignedIn() ? 1 : 0);
    } else {
        STRUCT_MSG like;
        like.kind = tip.second == 0 ? STRUCT_MSG::KindGroupText : STRUCT_MSG::KindDiscussText;
        like.peer = tip.first;
        if (const STRUCT_MSG* e = FirstPendingLike(m_notices.PendingEvents(), like)) {
            const STRUCT_MSG copy = *e;
            OpenFromEvent(copy);
        }
    }
    if (m_notices.GroupPopup())
        m_notices.GroupPopup()->SetItemCount(static_cast<int>(m_groupTips.size()));
    return 1;
}

int CMessage::OpenFromSummaryPopup() {
    if (m_notices.SummaryQueue().isEmpty()) {
        if (m_notices.SummaryPopup())
            m_notices.SummaryPopup()->SetItemCount(0);
        return 0;
    }
    const STRUCT_MSG newest = m_notices.SummaryQueue().last();
    if (newest.peer == 0) {
        m_notices.SummaryQueue().removeLast();
        if (MainWindowLink* w = m_host.GetMainWindow())
            w->ShowSms(m_host.IsImSignedIn() ? 1 : 0);
        if (m_notices.SummaryPopup())
            m_notices.SummaryPopup()->SetItemCount(static_cast<int>(m_notices.SummaryQueue().size()));
        return 1;
    }
    const STRUCT_MSG* e = FirstPendingLike(m_notices.PendingEvents(), newest);
    const STRUCT_MSG copy = e ? *e : newest;
    // Opening takes the entry out of the summary; one that opens nothing must not stay forever.
    if (!OpenFromEvent(copy)) {
        m_notices.SummaryQueue().removeLast();
        if (m_notices.SummaryPopup())
            m_notices.SummaryPopup()->SetItemCount(static_cast<int>(m_notices.SummaryQueue().size()));
    }
    return 1;
}

int CMessage::OpenNextReminder() {
    CFloatWnd2* popup = m_notices.ReminderPopup();
    if (!popup || popup->m_events.isEmpty()) {
        if (popup)
            popup->SetItemCount(0);
        return 0;
    }
    const STRUCT_MSG newest = popup->m_events.takeLast();
    if (newest.peer == 0) {
        if (MainWindowLink* w = m_host.GetMainWindow())
            w->ShowSms(m_host.IsImSignedIn() ? 1 : 0);
    }
    popup->SetItemCount(static_cast<int>(popup->m_events.size()));
    return 1;
}

int CMessage::OpenFromSenderPopup(CFloatWnd2* popup) {
    if (!popup)
        return 0;
    const int uid = popup->m_nPeerUid;
    ClosePopup(popup);
    StopSenderBlink(uid);
    if (uid == 0) {
        if (MainWindowLink* w = m_host.GetMainWindow())
            w->ShowSms(m_host.IsImSignedIn() ? 1 : 0);
        return 1;
    }
    STRUCT_MSG like;
    like.kind = STRUCT_MSG::KindText;
    like.peer = uid;
    const STRUCT_MSG* e = FirstPendingLike(m_notices.PendingEvents(), like);
    const STRUCT_MSG copy = e ? *e : like;
    return OpenFromEvent(copy);
}

void CMessage::RemindStillUnread() {
    MainWindowLink* w = m_host.GetMainWindow();
    if (!w)
        return;
    QList<int> told;
    for (const int id : m_unreadIds) {
        // 0 stands for the OA short messages, which the page counts on its own.
        if (id == 0 || told.contains(id))
            continue;
        const QList<STRUCT_MSG>& pending = m_notices.PendingEvents();
        if (std::none_of(pending.begin(), pending.end(), [id](const STRUCT_MSG& e) { return e.peer == id; }))
            continue;
        told.append(id);
        w->NewMessageRemind(id);
    }
}

int CMessage::OpenNextUnread() {
    if (m_unreadIds.isEmpty()) {
        UpdateFloatCount();
        return 0;
    }
    const int id = m_unreadIds.takeLast();
    if (id == 0) {
        if (MainWindowLink* w = m_host.GetMainWindow())
            w->ShowSms(m_host.IsImSignedIn() ? 1 : 0);
        UpdateFloatCount();
        return 1;
    }
    for (const STRUCT_MSG& e : m_notices.PendingEvents()) {
        if (e.peer == id) {
            const STRUCT_MSG copy = e;
            OpenFromEvent(copy);
            UpdateFloatCount();
            return 1;
        }
    }
    STRUCT_MSG like;
    like.kind = STRUCT_MSG::KindText;
    like.peer = id;
    OpenFromEvent(like);
    UpdateFloatCount();
    return 1;
}

void CMessage::OnChatClosed(CChat* chat) {
    if (!chat || !m_openChats.removeAll(chat))
        return;
    m_offerOpenedChats.removeAll(chat);
    if (!m_settings.Live().m_chatCacheMode) {
        chat->hide();
        chat->deleteLater();
        return;
    }
    CChat* oldest = nullptr;
    {
        std::lock_guard lock(m_hiddenLock);
        if (m_hiddenChats.size() >= m_maxHiddenChats)
            oldest = m_hiddenChats.takeFirst();
        m_hiddenChats.append(chat);
    }
    chat->hide();
    if (oldest)
        oldest->deleteLater();
}

void CMessage::OnGroupChatClosed(CGroupChat* chat) {
    if (!chat)
        return;
    const qsizetype removed =
        chat->m_kind == CGroupChat::KindDiscuss ? m_openDiscussions.removeAll(chat) : m_openGroups.removeAll(chat);
    if (!removed)
        return;
    chat->hide();
    chat->deleteLater();
}

void CMessage::DestroyHiddenChats() {
    std::lock_guard lock(m_hiddenLock);
    if (m_settings.Live().m_chatCacheMode) {
        for (auto it = m_hiddenChats.rbegin(); it != m_hiddenChats.rend(); ++it)
            (*it)->deleteLater();
    }
    m_hiddenChats.clear();
}

void CMessage::HangUpAllCalls() {
    for (CChat* chat : m_openChats)
        chat->HangUpIfInCall();
}

void CMessage::OnChatWindowsLanguageChanged() {
    // Told by message, each in its turn after this handler; the discussion windows are not told.
    for (CChat* chat : m_openChats)
        platform::postMessage(chat, WM_LANGUAGE_CHANGED, 0, 0);
    for (CGroupChat* g : m_openGroups)
        platform::postMessage(g, WM_LANGUAGE_CHANGED, 0, 0);
}
