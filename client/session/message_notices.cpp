// The session window's kept notices and its bound on queued texts: group, discussion and
// offline-file notices are kept on disk before the server hears they arrived, and offered again
// after a run that ended before the person saw them; the texts of a chat that is not open stay in
// memory only as the newest few per peer, the rest read back from the history when it opens.

#include "chat/chat.h"
#include "chat/group_chat.h"
#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_text.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "directory/directory_model.h"
#include "session/message.h"

#include <QPointer>
#include <algorithm>

namespace {

// Notices the person saw are kept this long for their keys: the server sends a notice again within
// seconds, or at the next sign-in.
constexpr qint64 kSeenNoticesKeptSeconds = 7 * 24 * 3600;

} // namespace

struct CMessage::NoticeKept : platform::MessagePayload {
    QNPendingNotice notice;
    HistoryWriter::Kept kept = HistoryWriter::Kept::Failed;
};

void CMessage::KeepNotice(const QNPendingNotice& arrived) {
    QNPendingNotice notice = arrived;
    // An offline file's key is its id at the server; a group's or a discussion's, the sender's
    // serial and the words, as a text's.
    if (notice.kind != STRUCT_MSG::KindOfflineFile)
        notice.textHash = CQNSQLite::ReceivedTextHash(notice.content);
    if (notice.time.isEmpty())
        notice.time = CQNUtility::GetCurrentTimeText();
    notice.arrived = m_now();
    switch (TakeKey(notice.sender, notice.serial, size_t(notice.textHash), notice.kind)) {
    case TextState::Kept:
        AcknowledgeNotice(notice);
        return;
    case TextState::Writing:
        return; // acknowledged once its row is on disk
    case TextState::New:
        break;
    }
    auto kept = std::make_shared<std::unique_ptr<NoticeKept>>(std::make_unique<NoticeKept>());
    (*kept)->notice = notice;
    const QPointer<QObject> self(this);
    m_services.database.AddNotice(notice, [self, kept](HistoryWriter::Kept outcome) {
        if (!*kept)
            return;
        (*kept)->kept = outcome;
        platform::postMessage(self, WM_SESSION_NOTICE_KEPT, 0, 0, std::move(*kept));
    });
}

void CMessage::AcknowledgeNotice(const QNPendingNotice& notice) {
    if (notice.kind == STRUCT_MSG::KindOfflineFile)
        AcknowledgeOfflineFile(notice.serial);
    else
        SendAck(notice.serial);
}

void CMessage::OnNoticeKept(platform::Message& message) {
    const std::unique_ptr<NoticeKept> kept = message.takeObject<NoticeKept>();
    if (!kept)
        return;
    const QNPendingNotice& notice = kept->notice;
    const ReceivedKey key{notice.sender, notice.serial, size_t(notice.textHash), notice.kind};
    if (kept->kept == HistoryWriter::Kept::Failed) {
        // Not on disk: not acknowledged, so the server may send it again; the person learns of it
        // now all the same.
        m_recentTexts.remove(key);
    } else {
        if (auto it = m_recentTexts.find(key); it != m_recentTexts.end())
            it->kept = true;
        AcknowledgeNotice(notice);
        // Sent again after a run that ended between the commit and the acknowledgement: that run's
        // notice is on disk and offered from there (RestoreKeptNotices), not twice.
        if (kept->kept == HistoryWriter::Kept::AlreadyKept)
            return;
    }
    ShowNotice(notice);
}

void CMessage::ShowNotice(const QNPendingNotice& notice) {
    const int from = static_cast<int32_t>(notice.sender);
    switch (notice.kind) {
    case STRUCT_MSG::KindGroupText:
    case STRUCT_MSG::KindDiscussText: {
        const bool group = notice.kind == STRUCT_MSG::KindGroupText;
        // Opened while the notice was written: the window reloads its page, which shows it.
        if (CGroupChat* g = group ? FindGroupChat(notice.peer) : FindDiscussChat(notice.peer)) {
            g->m_lastSender = from;
            if (TakeAlert(-notice.peer - 1))
                g->ShowAndFlash();
            g->StartRefreshTimer();
            NoticesSeen(notice.kind, notice.peer);
            return;
        }
        QueueEvent(notice.kind, notice.peer, notice.content, from, notice.time);
        return;
    }
    case STRUCT_MSG::KindOfflineFile:
        AnnounceOfflineFile(from, notice.serial, notice.content, static_cast<uint64_t>(notice.size), notice.time);
        return;
    default:
        return;
    }
}

void CMessage::NoticesSeen(int kind, int peer) {
    QNPendingNotice which;
    which.kind = kind;
    which.peer = peer;
    m_services.database.NoticesSeen(which);
}

void CMessage::OnOfflineFileAnswered(int32_t from, uint32_t fileId, bool later) {
    QNPendingNotice which;
    which.kind = STRUCT_MSG::KindOfflineFile;
    which.peer = from;
    which.sender = static_cast<uint32_t>(from);
    which.serial = fileId;
    // Left to the next sign-in: the server offers it again then, and that offer is a new notice.
    if (later) {
        m_services.database.ForgetNotice(which);
        m_recentTexts.remove(ReceivedKey{which.sender, fileId, 0, STRUCT_MSG::KindOfflineFile});
    } else {
        m_services.database.NoticesSeen(which);
    }
}

void CMessage::RestoreKeptNotices() {
    CppSQLite3DB& db = m_services.database.Get();
    const QString& path = m_services.database.Path();
    if (!db.IsOpen() || path == m_noticesRestoredFor)
        return;
    m_noticesRestoredFor = path;
    const QList<QNPendingNotice> kept =
        CQNSQLite::LoadPendingNotices(&db, m_now() - kSeenNoticesKeptSeconds,
                                      {STRUCT_MSG::KindGroupText, STRUCT_MSG::KindDiscussText},
                                      int(kUnreadNoticesPerConversation));
    for (const QNPendingNotice& notice : kept) {
        // Kept in this run already: shown when it was kept.
        const ReceivedKey key{notice.sender, notice.serial, size_t(notice.textHash), notice.kind};
        if (m_recentTexts.contains(key))
            continue;
        // Known from now on: a copy the server still sends is acknowledged and not shown again.
        m_recentTexts.insert(key, TakenText{true, m_steadyMs()});
        m_recentTextOrder.emplace_back(m_steadyMs(), key);
        ShowNotice(notice);
    }
}

// --- queued texts, bounded -----------------------------------------------------------------------

void CMessage::BoundPendingTexts(int peer) {
    QList<STRUCT_MSG>& pending = m_notices.PendingEvents();
    qsizetype held = 0;
    for (const STRUCT_MSG& e : pending)
        held += e.peer == peer && e.kind == STRUCT_MSG::KindText;
    const qsizetype keep = std::max(0, m_pendingTextsInMemory);
    // Oldest first; a text without a row (one the disk refused) stays as it is.
    for (qsizetype i = 0; i < pending.size() && held > keep; ++i) {
        STRUCT_MSG& e = pending[i];
        if (e.peer != peer || e.kind != STRUCT_MSG::KindText || e.value <= 0)
            continue;
        --held;
        const int64_t row = e.value;
        // The peer's event just before: a range that ends on the row before this one takes it.
        qsizetype before = i - 1;
        while (before >= 0 && (pending[before].peer != peer || pending[before].IsGroupKind()))
            --before;
        // A range is read back under one sender name: a page's message that names its sender
        // itself starts a range of its own.
        if (before >= 0 && pending[before].kind == STRUCT_MSG::KindStoredTexts &&
            pending[before].lastRow + 1 == row && pending[before].extra == e.extra) {
            pending[before].lastRow = row;
            pending.removeAt(i);
            --i;
            continue;
        }
        e.kind = STRUCT_MSG::KindStoredTexts;
        e.lastRow = row;
        e.text.clear();
        e.content.clear();
    }
}

QList<STRUCT_MSG> CMessage::ReadStoredTexts(const STRUCT_MSG& range) {
    QList<STRUCT_MSG> texts;
    const QList<QNHistoryRow> rows =
        CQNSQLite::LoadHistoryRange(range.peer, range.value, range.lastRow, &m_services.database.Get());
    for (const QNHistoryRow& row : rows) {
        if (row.submit != 0)
            continue;
        STRUCT_MSG text;
        text.kind = STRUCT_MSG::KindText;
        text.peer = range.peer;
        text.text = row.content;
        text.content = row.time;
        text.value = row.id;
        text.extra = range.extra;
        texts.append(text);
    }
    if (texts.size() != range.lastRow - range.value + 1)
        m_services.log.Write(QStringLiteral("Queued texts of %1: %2 of the rows %3 to %4 read back")
                                 .arg(range.peer)
                                 .arg(texts.size())
                                 .arg(range.value)
                                 .arg(range.lastRow),
                             2);
    return texts;
}
