#include "chat/chat.h"

#include "chat/chat_display.h"
#include "chat/chat_host.h"
#include "chat/transfer_blocks.h"
#include "core/app_messages.h"
#include "core/main_window_link.h"
#include "core/settings_store.h"
#include "transfer/file_transfer_threads.h"

#include <QTimer>
#include <limits>

// The peer's direct offers: each is listed when the session hands it over and drawn later, a few
// times a second at most and only while the display is live, into one entry per burst. What the
// page is asked to do therefore follows the drawings, not the offers: a peer that offers and
// cancels on and on costs the page nothing for each, and one that offers hundreds shows a few rows
// at a time with the count of those still waiting.

void CChat::ShowFileOffer(const CFileOffer& offer) {
    if (!m_host.PRecvThread())
        return;
    // Counted first: with automatic receiving the row accepts the offer as it appears.
    CountTransfer(false, offer.m_recvId);
    if (m_offers.Add(offer))
        scheduleOfferRows();
}

void CChat::scheduleOfferRows() {
    if (m_drawingOffers || (m_offerRowsTimer && m_offerRowsTimer->isActive()))
        return;
    const int64_t wait = m_lastOfferRowsMs < 0 ? 0 : m_lastOfferRowsMs + m_offerRowsIntervalMs - m_steadyMs();
    if (wait <= 0) {
        ShowOfferRows();
        return;
    }
    if (!m_offerRowsTimer) {
        m_offerRowsTimer = new QTimer(this);
        m_offerRowsTimer->setSingleShot(true);
        connect(m_offerRowsTimer, &QTimer::timeout, this, [this] { ShowOfferRows(); });
    }
    m_offerRowsTimer->start(static_cast<int>(wait));
}

void CChat::ShowOfferRows() {
    // Nobody sees the display: drawn when it is live again (its m_onLive).
    if (!m_display || !m_display->IsLive())
        return;
    m_lastOfferRowsMs = m_steadyMs();
    const QList<CFileOffer> rows = TakeDirectOfferRows();
    QStringList blocks = OfferRowBlocks(rows);
    const QList<int> offlineSlots = TakeOfflineOfferRows(blocks);
    const QString line =
        ChatBlocks::OfferEntryLine(m_offers.UnshownCount() + int(m_offlineUnshown.size()), m_offersRefused);
    if (blocks.isEmpty()) {
        if (m_offerEntryId != 0 && line != m_offerEntryLine)
            m_display->SetOfferEntryLine(m_offerEntryId, line);
        m_offerEntryLine = line;
        return;
    }
    AppendOfferEntry(blocks, line);
    // With automatic receiving each offer is accepted as its row appears, as a single offer's block
    // is; the rows it frees are drawn with the next round.
    if (m_settings.Live().m_autoReceiveFiles != 0)
        AcceptShownOffers(rows, offlineSlots);
}

QStringList CChat::OfferRowBlocks(const QList<CFileOffer>& rows) const {
    QStringList blocks;
    for (const CFileOffer& offer : rows)
        // Also a file the server relays for us comes through the receive thread: its row is a
        // direct one, whose links and later states use the receiver-side id.
        blocks << ChatBlocks::ShowFileOfferBlock(static_cast<int32_t>(offer.m_recvId), m_peerName,
                                                 GetTransferDisplayName(offer.m_fileName, int(offer.m_folder)),
                                                 offer.m_fileSize, m_now ? m_now() : QDateTime::currentDateTime());
    return blocks;
}

QList<CFileOffer> CChat::TakeDirectOfferRows(int rows) {
    FileRecvThreadLink* thread = m_host.PRecvThread();
    // What ended before it was drawn leaves nothing but the thread's record, which goes too.
    return m_offers.TakeToShow(
        [this, thread](uint32_t id) {
            const FileItemRef item = thread ? thread->FindItem(id) : nullptr;
            if (item && item->m_stop == 0)
                return true;
            if (item && thread)
                thread->PostThreadMessage(WM_FILERECV_REMOVE, id);
            UncountTransfer(false, id);
            return false;
        },
        int(m_offlineShownWaiting.size()), rows);
}

QList<int> CChat::TakeOfflineOfferRows(QStringList& blocks, int rows) {
    // The offline files the server offers fill the rows left; their links act on the window's HTTP
    // slots, whose numbers are a series of their own.
    QList<int> taken;
    while (!m_offlineUnshown.isEmpty() && m_offers.ShownWaitingCount() + int(m_offlineShownWaiting.size()) < rows) {
        const int slot = m_offlineUnshown.takeFirst();
        const CHttpFlieThread* http = m_httpSlots.At(slot);
        if (!http || !m_httpSlots.IsIncoming(slot))
            continue;
        m_offlineShownWaiting.insert(slot);
        taken << slot;
        blocks << ChatBlocks::ShowOfflineFileOfferBlock(slot, m_peerName, SlotDisplayName(slot),
                                                        static_cast<uint64_t>(http->GetTotalSize()),
                                                        m_httpSlots.OfferText(slot));
    }
    return taken;
}

void CChat::AppendOfferEntry(const QStringList& blocks, const QString& line) {
    const bool last = m_offerEntryId != 0 && m_display->AppendCount() == m_offerEntryAppends;
    if (!last) {
        // The offers still waiting show under the new entry from now on.
        if (m_offerEntryId != 0 && !m_offerEntryLine.isEmpty())
            m_display->SetOfferEntryLine(m_offerEntryId, QString());
        m_offerEntryId = ++m_offerEntrySerial;
    }
    m_offerEntryLine = line;
    m_display->ShowOfferEntry(m_offerEntryId, last, blocks, line);
    m_offerEntryAppends = m_display->AppendCount();
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, NOTIFY_CONTACT_ACTIVITY,
                              reinterpret_cast<intptr_t>(this));
}

void CChat::AcceptShownOffers(const QList<CFileOffer>& rows, const QList<int>& offlineSlots) {
    m_drawingOffers = true;
    for (const CFileOffer& offer : rows)
        SaveDirectFile(static_cast<int32_t>(offer.m_recvId), false);
    for (const int slot : offlineSlots)
        m_display->ReceiveOfflineFileAutomatically(slot);
    m_drawingOffers = false;
    if (m_offers.UnshownCount() > 0 || !m_offlineUnshown.isEmpty())
        scheduleOfferRows();
}

void CChat::offlineOfferAnswered(int slot) {
    const bool waited = m_offlineShownWaiting.remove(slot);
    if (m_offlineUnshown.removeOne(slot) || waited)
        scheduleOfferRows();
}

void CChat::endOffer(uint32_t recvId) {
    if (m_offers.End(recvId))
        scheduleOfferRows();
}

void CChat::RejectWaitingOffers() {
    FileRecvThreadLink* thread = m_host.PRecvThread();
    // No row is drawn for an offer about to be refused.
    m_drawingOffers = true;
    for (const CFileOffer& offer : m_offers.Waiting()) {
        const auto id = static_cast<int32_t>(offer.m_recvId);
        if (m_offers.StateOf(offer.m_recvId) == IncomingOffers::State::Shown) {
            RejectFile(id);
            continue;
        }
        // Never drawn: nothing on the page changes.
        m_offers.End(offer.m_recvId);
        UncountTransfer(false, offer.m_recvId);
        if (thread)
            thread->PostThreadMessage(WM_FILERECV_REJECT, offer.m_recvId);
    }
    // The offline files wait on the server: refused as one by one, their rows drawn or not.
    for (const int slot :
         QList<int>(m_offlineUnshown) + QList<int>(m_offlineShownWaiting.cbegin(), m_offlineShownWaiting.cend()))
        RejectOfflineFile(slot);
    m_drawingOffers = false;
    scheduleOfferRows();
}

void CChat::SaveWaitingOffers() {
    if (!m_display)
        return;
    // Every one gets its row first, which then shows it under way and done.
    m_drawingOffers = true;
    m_lastOfferRowsMs = m_steadyMs();
    const QList<CFileOffer> rows = TakeDirectOfferRows(std::numeric_limits<int>::max());
    QStringList blocks = OfferRowBlocks(rows);
    TakeOfflineOfferRows(blocks, std::numeric_limits<int>::max());
    if (!blocks.isEmpty())
        AppendOfferEntry(blocks, ChatBlocks::OfferEntryLine(0));
    else if (m_offerEntryId != 0 && !m_offerEntryLine.isEmpty())
        m_display->SetOfferEntryLine(m_offerEntryId, QString());
    m_offerEntryLine.clear();
    for (const CFileOffer& offer : m_offers.Waiting())
        SaveDirectFile(static_cast<int32_t>(offer.m_recvId), false);
    for (const int slot : QList<int>(m_offlineShownWaiting.cbegin(), m_offlineShownWaiting.cend()))
        m_display->ReceiveOfflineFileAutomatically(slot);
    m_drawingOffers = false;
    scheduleOfferRows();
}
