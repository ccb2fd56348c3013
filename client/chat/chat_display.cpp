/*
 * Turns a conversation into scripts for one browser page. New fragments queue in m_waiting and are
 * added at the end of the messages; changes to what the page already holds go through runOrKeep,
 * which keeps one script per key. Both wait until the page has loaded and the window can be seen,
 * and a flush then sends fragments before changes, so that a change finds its element. A transfer
 * appends its block once, and later states find it again by prefix plus id, so the same id must be
 * used throughout. ChatBlocks makes the HTML; the code here decides when and where it goes.
 */
#include "chat/chat_display.h"

#include "chat/chat_display_html_view.h"
#include "chat/transfer_blocks.h"
#include "platform/ui.h"
#include "webview/page_script.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTimer>
#include <utility>

// No view exists until OnInitDialog; fragments given before that wait in m_waiting. The clock
// starts here because elapsed() means nothing on a timer that was never started, and m_lastFlushMs
// at -1 stands for "nothing sent yet".
CChatDisplay::CChatDisplay(std::function<bool()> receivesFilesAutomatically, ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_receivesFilesAutomatically(std::move(receivesFilesAutomatically)),
      m_views(std::move(views)) {
    SetMargins(1, 1, 0, 0);
    m_clock.start();
}

// The view is not deleted by hand: it was made with this panel as its parent, and Qt deletes
// children with their parent.
CChatDisplay::~CChatDisplay() = default;

// Must run once the panel sits in its final window, since the event filter is installed on
// whatever window() returns at that moment.
bool CChatDisplay::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    auto* place = new QLabel(this);
    place->setGeometry(20, 60, 232, 68);
    // The label must carry this id before CreateFromStatic is given the same id below.
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CChatDisplayHtmlView(m_views, this);
    // Set before the view is created from the placeholder, so that a page that finishes early is
    // still reported.
    m_view->m_onLoaded = [this] { onPageLoaded(); };
    m_view->CreateFromStatic(kViewPlaceId, this);
    m_hostedChild = m_view;
    FitHostedChild();
    // Shown, hidden and minimised are the window's own states.
    if (QWidget* top = window(); top && top != this) {
        // A panel that is its own window is not filtered; there the end of the page load is what
        // makes it live.
        top->installEventFilter(this);
        m_filtering = true;
    }
    return true;
}

bool CChatDisplay::eventFilter(QObject* watched, QEvent* event) {
    // Minimising also sends WindowStateChange, but IsLive is false then and nothing is queued. The
    // queued call tests again in becameLive, because the state may have changed once more by the
    // time it runs. The event itself is passed on, not swallowed.
    if (m_filtering && watched == window() &&
        (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) && IsLive())
        // After the event: the window's new state is its own by then.
        QMetaObject::invokeMethod(
            this, [this] { becameLive(); }, Qt::QueuedConnection);
    return CCustChildDialog::eventFilter(watched, event);
}

// With the page loaded, a window never shown is hidden without the explicit mark and counts as
// live; one shown and then hidden has both and does not; one shown again is no longer hidden and
// does.
bool CChatDisplay::IsLive() const {
    if (!m_view || !m_loaded)
        return false;
    const QWidget* top = window();
    if (top->isMinimized())
        return false;
    // Hidden after it showed (never shown at all is a panel of its own, seen as it is).
    return !(top->isHidden() && top->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

// Runs after each load, also one started by ReloadPage. The flag is set first because becameLive
// tests it through IsLive. In a minimised window nothing is sent yet; the window's next event does
// that.
void CChatDisplay::onPageLoaded() {
    m_loaded = true;
    becameLive();
}

void CChatDisplay::becameLive() {
    if (!IsLive())
        return;
    // What was held back goes out before m_onLive, so the listener finds the page up to date.
    FlushAppends(false);
    if (m_onLive)
        m_onLive();
}

// Clearing m_loaded makes everything given during the load wait for the new page. What still
// waited belonged to the old page and is dropped. m_appendCount goes on counting, so a count
// remembered from before never matches by accident after new appends.
void CChatDisplay::ReloadPage() {
    m_loaded = false;
    m_waiting.clear();
    m_keptKeys.clear();
    m_kept.clear();
    if (m_view)
        m_view->NavigateResource(199);
}

// The count rises even when the fragment has to wait, since its place in the order is settled
// here. While the display is not live no flush is queued: becameLive sends the fragments later.
void CChatDisplay::AppendToDisplay(const QString& html) {
    m_waiting << html;
    ++m_appendCount;
    if (!IsLive() || m_flushQueued)
        return;
    // Messages that arrive together (a conversation's queued events, a burst from the peer) cost
    // one script and one layout of the page rather than one each; a peer that sends on and on gets
    // its messages drawn together a few times a second.
    m_flushQueued = true;
    // With the last flush at 1000 ms, an append at 1030 gives 30 and waits 70 ms more; one at 1250
    // gives 250 and goes at the end of this turn. Before the first flush the pace counts as
    // already kept.
    const qint64 since = m_lastFlushMs < 0 ? kAppendPaceMs : m_clock.elapsed() - m_lastFlushMs;
    if (since < kAppendPaceMs)
        QTimer::singleShot(static_cast<int>(kAppendPaceMs - since), this, [this] { FlushAppends(false); });
    else
        QMetaObject::invokeMethod(
            this, [this] { FlushAppends(false); }, Qt::QueuedConnection);
}

// Fragments stay held back if the window cannot be seen; View() is the caller that sends them
// regardless.
void CChatDisplay::FlushAppends() {
    FlushAppends(false);
}

void CChatDisplay::FlushAppends(bool evenUnseen) {
    // Cleared before the early return: otherwise later appends would rely on a flush that has
    // already come and gone. A direct call does not stop a timer still running; that one later
    // sends what came since, or finds nothing.
    m_flushQueued = false;
    if (!m_view || !m_loaded || (!evenUnseen && !IsLive()))
        return;
    if (!m_waiting.isEmpty()) {
        m_lastFlushMs = m_clock.elapsed();
        // The queue is emptied before any script runs, so a call that leads back here cannot send
        // the same fragments twice.
        const QStringList waiting = std::exchange(m_waiting, {});
        // Each fragment is added where the messages end rather than rewriting the page: the blocks
        // shown so far keep their state and the page does not parse every message again. Very
        // long runs go in slices so that no call carries an unbounded argument list.
        constexpr qsizetype kSlice = 500;
        // 1200 fragments make three calls, starting at 0, 500 and 1000; mid() cuts the last one to
        // the 200 that are left.
        for (qsizetype i = 0; i < waiting.size(); i += kSlice)
            m_view->RunScript(pagescript::Call(QStringLiteral("appendToDisplay"), waiting.mid(i, kSlice)));
    }
    if (!m_keptKeys.isEmpty()) {
        // What changed while nobody could see it, each block's latest state, in one script.
        QString script;
        // Keys run in the order they were first given. The semicolon is needed because the
        // progress scripts end in "})()" without one, and the next "(function" would be read as a
        // call on their result.
        for (const QString& key : std::exchange(m_keptKeys, {}))
            script += m_kept.value(key) + QLatin1Char(';');
        m_kept.clear();
        m_view->RunScript(script);
    }
}

// A script that replaces a kept one takes over its place in the order, so each script under a key
// must set the whole state and not add to the last. Progress of 10, 40 and 70 percent given while
// minimised leaves one script, the one for 70. A progress script may thus run after its block's
// newer state, which is why those scripts test for a missing element.
void CChatDisplay::runOrKeep(const QString& key, const QString& script) {
    if (!m_view)
        return;
    if (IsLive()) {
        // A block appended in this turn is sent first, so that its state finds it.
        FlushAppends(false);
        m_view->RunScript(script);
        return;
    }
    // The list holds a key once and gives the order; the hash below holds the script and is
    // overwritten each time.
    if (!m_kept.contains(key))
        m_keptKeys << key;
    m_kept.insert(key, script);
}

void CChatDisplay::ShowNotice(const QString& text) {
    // A notice fades after a few seconds: one nobody can see now is not shown later either.
    if (!IsLive())
        return;
    FlushAppends(false);
    m_view->CallJScript1(QStringLiteral("showMsg"), text);
}

// The "img:" prefix keeps these keys apart from the block keys, which are bare element ids.
void CChatDisplay::SetImageSource(const QString& elementId, const QString& source) {
    runOrKeep(QStringLiteral("img:") + elementId,
              pagescript::Call(QStringLiteral("LoadImageSrc"), {elementId, source}));
}

// Compares only the last part of each image's path, so pictures of the same name in different
// folders all load again. The old query is cut off first: for "a b.png", a source
// "pics/a%20b.png?17" matches and becomes "pics/a%20b.png?" plus the current time. The new query
// makes the browser fetch the file instead of using its cached result. A source that cannot be
// decoded is compared as it stands.
void CChatDisplay::ReloadPicture(const QString& fileName) {
    runOrKeep(QStringLiteral("picture:") + fileName,
              QStringLiteral("(function(n){var l=document.images;for(var i=0;i<l.length;i++){"
                             "var s=(l[i].getAttribute('src')||'').split('?')[0];"
                             "if((function(x){try{return decodeURI(x)}catch(e){return "
                             "x}})(s).split(/[\\\\/]/).pop()===n)l[i].src=s+'?'+Date.now();}})(%1);")
                  .arg(pagescript::Literal(fileName)));
}

// --- transfer blocks ---------------------------------------------------------------------------

void CChatDisplay::replaceBlock(const char* prefix, int64_t id, const QString& html) {
    // A block that is no longer on the page (reloaded meanwhile) is simply not found.
    const QString elementId = QString::fromLatin1(prefix) + QString::number(id);
    // The element id is also the key, so a block's states replace one another while unseen: if
    // send 12 is accepted and then finishes while the window is minimised, only the finished state
    // is written.
    runOrKeep(elementId, pagescript::SetInnerHTML(elementId, html));
}

// Called after states that answer an offer on this side. Nothing is kept for later, because a
// notice fades by itself in the meantime. The page function is called by exactly this spelling.
void CChatDisplay::fadeNotice() {
    if (!IsLive())
        return;
    FlushAppends(false);
    m_view->CallJScript0(QStringLiteral("hiedMsg"));
}

// The entry's id names two elements, "_ROWS" for its rows and "_MORE" for the line under them. An
// extension changes the existing fragment, so it does not raise AppendCount. The rows come last in
// the call because their number varies.
void CChatDisplay::ShowOfferEntry(int64_t entryId, bool extend, const QStringList& rows, const QString& line) {
    const QString entry = QLatin1String(ChatBlocks::kOfferEntry) + QString::number(entryId);
    if (extend)
        runOrKeep(entry + QStringLiteral("_ROWS"),
                  pagescript::Call(QStringLiteral("extendEntry"),
                                   QStringList{entry + QStringLiteral("_ROWS"), entry + QStringLiteral("_MORE"), line} +
                                       rows));
    else
        AppendToDisplay(ChatBlocks::OfferEntryBlock(entryId, rows, line));
}

// Only the "_MORE" element is written, so the rows above keep the state they have.
void CChatDisplay::SetOfferEntryLine(int64_t entryId, const QString& line) {
    const QString id = QLatin1String(ChatBlocks::kOfferEntry) + QString::number(entryId) + QStringLiteral("_MORE");
    runOrKeep(id, pagescript::SetInnerHTML(id, line));
}

// Asked anew for each offer, so a changed setting counts from the next one. Without a function,
// offers wait for the user.
bool CChatDisplay::autoReceive() const {
    return m_receivesFilesAutomatically && m_receivesFilesAutomatically();
}

// The block is appended before the save starts, because the save's states rewrite it and have to
// find it. SendFileSave is the method behind the page's own link, so automatic and manual saving
// take the same path.
void CChatDisplay::ShowFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size) {
    AppendToDisplay(ChatBlocks::ShowFileOfferBlock(id, sender, fileName, size));
    if (autoReceive() && m_view)
        m_view->SendFileSave(QString::number(id));
}

// Uses the offline save, which picks the target path in the view and takes the id as the offer's
// slot.
void CChatDisplay::ShowOfflineFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                             const QString& headerText) {
    AppendToDisplay(ChatBlocks::ShowOfflineFileOfferBlock(id, sender, fileName, size, headerText));
    if (autoReceive() && m_view)
        m_view->SendOfflineFileSave(QString::number(id));
}

void CChatDisplay::ReceiveOfflineFileAutomatically(int32_t id) {
    if (autoReceive() && m_view)
        m_view->SendOfflineFileSave(QString::number(id));
}

// Not saved automatically, whatever autoReceive would say.
void CChatDisplay::ShowMobileFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size) {
    AppendToDisplay(ChatBlocks::ShowMobileFileOfferBlock(id, sender, fileName, size));
}

void CChatDisplay::ShowFileRequestBlock(int32_t id, const QString& peerName, const QString& sizeText) {
    AppendToDisplay(ChatBlocks::ShowFileRequestBlock(id, peerName, sizeText));
}

void CChatDisplay::ShowOfflineSendBlock(int32_t id, const QString& sizeText) {
    AppendToDisplay(ChatBlocks::ShowOfflineSendBlock(id, sizeText));
}

void CChatDisplay::ShowFolderCompressBlock(int64_t compressionId, const QString& folderName, uint64_t size) {
    AppendToDisplay(ChatBlocks::ShowFolderCompressBlock(compressionId, folderName, size));
}

void CChatDisplay::ShowFolderUnpackFailedBlock(int64_t id, const QString& archivePath, const QString& reason) {
    AppendToDisplay(ChatBlocks::ShowFolderUnpackFailedBlock(id, archivePath, reason));
}

// Direct sends, direct receives, offline sends and offline receives each have their own prefix, so
// the same number may be in use in all four at once. The wrong prefix here would change another
// transfer's block.
void CChatDisplay::SetSendAcceptedState(int32_t id, const QString& name, uint64_t size) {
    replaceBlock(ChatBlocks::kSendSpan, id, ChatBlocks::SetSendAcceptedState(id, name, size));
}

void CChatDisplay::SetReceiveAcceptedState(int32_t id, const QString& name, uint64_t size) {
    replaceBlock(ChatBlocks::kAcceptSpan, id, ChatBlocks::SetReceiveAcceptedState(id, name, size));
    fadeNotice();
}

// The header text is passed again with each state because the block's content is replaced as a
// whole; what the new HTML leaves out is gone from the page.
void CChatDisplay::SetOfflineReceiveAcceptedState(int32_t id, const QString& name, uint64_t size,
                                                  const QString& headerText) {
    replaceBlock(ChatBlocks::kOfflineAcceptSpan, id,
                 ChatBlocks::SetOfflineReceiveAcceptedState(id, name, size, headerText));
    fadeNotice();
}

void CChatDisplay::SetOfflineUploadingState(int32_t id, const QString& name, uint64_t size) {
    replaceBlock(ChatBlocks::kOfflineSendSpan, id, ChatBlocks::SetOfflineUploadingState(id, name, size));
}

// The HTML is built once for both the page and the caller, so the history gets the same text. It
// is returned even if the script is only kept for later.
QString CChatDisplay::SetSendFinishedState(int32_t id, const QString& name, uint64_t size, int success) {
    const QString html = ChatBlocks::SetSendFinishedState(id, name, size, success);
    replaceBlock(ChatBlocks::kSendSpan, id, html);
    return html;
}

QString CChatDisplay::SetSendUnconfirmedState(int32_t id, const QString& name, uint64_t size, const QString& reason) {
    const QString html = ChatBlocks::SetSendUnconfirmedState(id, name, size, reason);
    replaceBlock(ChatBlocks::kSendSpan, id, html);
    return html;
}

QString CChatDisplay::SetReceiveFinishedState(int32_t id, const QString& name, uint64_t size, const QString& path,
                                              int success, int folder, const QString& reason) {
    const QString html = ChatBlocks::SetReceiveFinishedState(id, name, size, path, success, folder, reason);
    replaceBlock(ChatBlocks::kAcceptSpan, id, html);
    return html;
}

QString CChatDisplay::SetOfflineReceiveFinishedState(int32_t id, const QString& name, uint64_t size,
                                                     const QString& path, int success, int folder,
                                                     const QString& reason, const QString& headerText) {
    const QString html =
        ChatBlocks::SetOfflineReceiveFinishedState(id, name, size, path, success, folder, reason, headerText);
    replaceBlock(ChatBlocks::kOfflineAcceptSpan, id, html);
    return html;
}

QString CChatDisplay::SetOfflineUploadFinishedState(int32_t id, const QString& name, uint64_t size, int success,
                                                    const QString& reason) {
    const QString html = ChatBlocks::SetOfflineUploadFinishedState(id, name, size, success, reason);
    replaceBlock(ChatBlocks::kOfflineSendSpan, id, html);
    return html;
}

// The text goes in as markup, so the caller must have escaped any names in it.
void CChatDisplay::SetSendBlockState(int32_t id, const QString& html) {
    replaceBlock(ChatBlocks::kSendSpan, id, html);
}

void CChatDisplay::SetPeerRefusedState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kSendSpan, id, ChatBlocks::SetPeerRefusedState(id, name));
}

void CChatDisplay::SetUploadTooLargeState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kOfflineSendSpan, id, ChatBlocks::SetUploadTooLargeState(id, name));
}

void CChatDisplay::SetReceiveNextLoginState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kOfflineAcceptSpan, id, ChatBlocks::SetReceiveNextLoginState(id, name));
    fadeNotice();
}

void CChatDisplay::SetOfflineRefusedState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kOfflineAcceptSpan, id, ChatBlocks::SetOfflineRefusedState(id, name));
    fadeNotice();
}

void CChatDisplay::SetRefusedState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kAcceptSpan, id, ChatBlocks::SetRefusedState(id, name));
    fadeNotice();
}

// Unlike SetRefusedState, this leaves a notice on the page alone.
void CChatDisplay::SetPeerCancelledState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kAcceptSpan, id, ChatBlocks::SetPeerCancelledState(id, name));
}

void CChatDisplay::SetPeerSwitchedToOfflineState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kAcceptSpan, id, ChatBlocks::SetPeerSwitchedToOfflineState(id, name));
}

void CChatDisplay::SetSendCancelledState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kSendSpan, id, ChatBlocks::SetSendCancelledState(id, name));
}

void CChatDisplay::SetOfflineSendCancelledState(int32_t id, const QString& name) {
    replaceBlock(ChatBlocks::kOfflineSendSpan, id, ChatBlocks::SetOfflineSendCancelledState(id, name));
}

// Folder compressions share the send prefix with direct sends, so their ids must not meet those of
// sends on the page.
void CChatDisplay::SetFolderCompressedState(int64_t compressionId, const QString& folderName) {
    replaceBlock(ChatBlocks::kSendSpan, compressionId, ChatBlocks::SetFolderCompressedState(compressionId, folderName));
}

void CChatDisplay::SetFolderCompressCancelledState(int64_t compressionId, const QString& folderName) {
    replaceBlock(ChatBlocks::kSendSpan, compressionId,
                 ChatBlocks::SetFolderCompressCancelledState(compressionId, folderName));
}

// --- progress of running transfers -------------------------------------------------------------

void CChatDisplay::SetProgressText(const QString& barId, const QString& text) {
    // innerText: a speed text never becomes markup.
    runOrKeep(barId + QStringLiteral("_TITLE"),
              QStringLiteral("(function(){var e=document.getElementById(%1);if(e)e.innerText=%2;})()")
                  .arg(pagescript::Literal(barId + QStringLiteral("_TITLE")), pagescript::Literal(text)));
}

// The width is kept under the bar's id and the text under its "_TITLE" id, so neither pushes out
// the other while unseen. 137 is shown as "100%", 42 as "42%".
void CChatDisplay::SetProgressPercent(const QString& barId, int percent) {
    const QString text = QString::number(percent > 100 ? 100 : percent) + QLatin1Char('%');
    // All three values go into one arg call, which fills the markers in a single pass, so the
    // percent sign inside a value is not taken for a marker.
    runOrKeep(barId, QStringLiteral("(function(){var t=%3;var e=document.getElementById(%1);if(e)e.style.width=t;"
                                    "var d=document.getElementById(%2);if(d)d.title=t;})()")
                         .arg(pagescript::Literal(barId), pagescript::Literal(barId + QStringLiteral("_DIV")),
                              pagescript::Literal(text)));
}

// The bar ids built here and below must match those in the block's HTML. Send 7 has the bar
// "PROGRESS_SEND_7", its text in "PROGRESS_SEND_7_TITLE" and its frame in "PROGRESS_SEND_7_DIV".
void CChatDisplay::SetSendProgressText(int32_t id, const QString& text) {
    SetProgressText(QStringLiteral("PROGRESS_SEND_") + QString::number(id), text);
}

void CChatDisplay::SetAcceptProgressText(int32_t id, const QString& text) {
    SetProgressText(QStringLiteral("PROGRESS_ACCEPT_") + QString::number(id), text);
}

void CChatDisplay::SetOfflineSendProgressText(int32_t id, const QString& text) {
    SetProgressText(QStringLiteral("PROGRESS_OFFLINE_SEND_") + QString::number(id), text);
}

void CChatDisplay::SetOfflineAcceptProgressText(int32_t id, const QString& text) {
    SetProgressText(QStringLiteral("PROGRESS_OFFLINE_ACCEPT_") + QString::number(id), text);
}

void CChatDisplay::SetSendProgress(int32_t id, int percent) {
    SetProgressPercent(QStringLiteral("PROGRESS_SEND_") + QString::number(id), percent);
}

void CChatDisplay::SetAcceptProgress(int32_t id, int percent) {
    SetProgressPercent(QStringLiteral("PROGRESS_ACCEPT_") + QString::number(id), percent);
}

void CChatDisplay::SetOfflineSendProgress(int32_t id, int percent) {
    SetProgressPercent(QStringLiteral("PROGRESS_OFFLINE_SEND_") + QString::number(id), percent);
}

void CChatDisplay::SetOfflineAcceptProgress(int32_t id, int percent) {
    SetProgressPercent(QStringLiteral("PROGRESS_OFFLINE_ACCEPT_") + QString::number(id), percent);
}
