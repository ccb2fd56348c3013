#pragma once

// The message area of a conversation window: one browser view showing the display page, to
// which every message and block of the conversation is appended.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class CChatDisplayHtmlView;

class CChatDisplay : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 113;
    static constexpr int kViewPlaceId = 1019;

    // receivesFilesAutomatically says, when an offer is shown, whether it is accepted at once.
    // Its view is made with `views`.
    CChatDisplay(std::function<bool()> receivesFilesAutomatically, ViewContext views, QWidget* parent = nullptr);
    ~CChatDisplay() override;

    bool OnInitDialog() override;

    // Loads the display page again, empty.
    void ReloadPage();
    // Whether what is given now reaches the page now: its page has loaded and its window can be
    // seen (not minimised, and not hidden after it showed; a panel whose window never showed
    // counts as seen). Otherwise fragments and block states wait, each block's latest state
    // only, and notices that would fade unseen are not shown at all.
    bool IsLive() const;
    // Told when the display becomes live again: its page loaded, or its window showed or came
    // back from being minimised.
    std::function<void()> m_onLive;
    // How many fragments were appended so far: a block is still the last one when the count is
    // what it was right after the block's append.
    int64_t AppendCount() const { return m_appendCount; }
    // A burst of the peer's offers as one entry (ChatBlocks::OfferEntryBlock): appended with its
    // first rows, or (`extend`, the entry being the last fragment appended) more rows for it and
    // its line under them anew.
    void ShowOfferEntry(int64_t entryId, bool extend, const QStringList& rows, const QString& line);
    // The line under an entry's rows anew.
    void SetOfferEntryLine(int64_t entryId, const QString& line);
    // Adds the fragment at the end of the messages and scrolls them to it. Fragments given in one
    // turn of the event loop reach the page together, in order, at the end of that turn (or
    // before any other script this panel or its view is asked to run); fragments given before
    // the page has loaded are added, in order, once it has.
    void AppendToDisplay(const QString& html);
    // Sends the fragments held back so far to the page now.
    void FlushAppends();
    void ShowNotice(const QString& text);
    void SetImageSource(const QString& elementId, const QString& source);
    // A picture shown before its file was there arrived: every image of that file name loads anew.
    void ReloadPicture(const QString& fileName);

    // Transfer blocks: an offer, request, offline send or folder compression appends its block;
    // each later state rewrites that block. The finished states return what they wrote, for the
    // conversation history.
    void ShowFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size);
    void ShowOfflineFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                   const QString& headerText);
    // An offline offer drawn as a row of an offer entry: saved at once with automatic receiving, as
    // its block would be.
    void ReceiveOfflineFileAutomatically(int32_t id);
    void ShowMobileFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size);
    void ShowFileRequestBlock(int32_t id, const QString& peerName, const QString& sizeText);
    void ShowOfflineSendBlock(int32_t id, const QString& sizeText);
    void ShowFolderCompressBlock(int64_t compressionId, const QString& folderName, uint64_t size);
    void ShowFolderUnpackFailedBlock(int64_t id, const QString& archivePath, const QString& reason);
    void SetSendAcceptedState(int32_t id, const QString& name, uint64_t size);
    void SetReceiveAcceptedState(int32_t id, const QString& name, uint64_t size);
    void SetOfflineReceiveAcceptedState(int32_t id, const QString& name, uint64_t size, const QString& headerText);
    void SetOfflineUploadingState(int32_t id, const QString& name, uint64_t size);
    QString SetSendFinishedState(int32_t id, const QString& name, uint64_t size, int success);
    QString SetSendUnconfirmedState(int32_t id, const QString& name, uint64_t size, const QString& reason);
    QString SetReceiveFinishedState(int32_t id, const QString& name, uint64_t size, const QString& path, int success,
                                    int folder, const QString& reason);
    QString SetOfflineReceiveFinishedState(int32_t id, const QString& name, uint64_t size, const QString& path,
                                           int success, int folder, const QString& reason, const QString& headerText);
    QString SetOfflineUploadFinishedState(int32_t id, const QString& name, uint64_t size, int success,
                                          const QString& reason);
    void SetPeerRefusedState(int32_t id, const QString& name);
    void SetUploadTooLargeState(int32_t id, const QString& name);
    void SetReceiveNextLoginState(int32_t id, const QString& name);
    void SetOfflineRefusedState(int32_t id, const QString& name);
    void SetRefusedState(int32_t id, const QString& name);
    void SetPeerCancelledState(int32_t id, const QString& name);
    void SetPeerSwitchedToOfflineState(int32_t id, const QString& name);
    void SetSendCancelledState(int32_t id, const QString& name);
    void SetOfflineSendCancelledState(int32_t id, const QString& name);
    void SetFolderCompressedState(int64_t compressionId, const QString& folderName);
    void SetFolderCompressCancelledState(int64_t compressionId, const QString& folderName);

    // Writes a state into a direct send's block (SENDSPAN + id).
    void SetSendBlockState(int32_t id, const QString& html);

    // Progress of a running transfer's block: the text above its bar, and the bar's width (a
    // percent above 100 shows as 100). A block no longer on the page is not found.
    void SetSendProgressText(int32_t id, const QString& text);
    void SetAcceptProgressText(int32_t id, const QString& text);
    void SetOfflineSendProgressText(int32_t id, const QString& text);
    void SetOfflineAcceptProgressText(int32_t id, const QString& text);
    void SetSendProgress(int32_t id, int percent);
    void SetAcceptProgress(int32_t id, int percent);
    void SetOfflineSendProgress(int32_t id, int percent);
    void SetOfflineAcceptProgress(int32_t id, int percent);
    // The bar's title element (bar id + "_TITLE") gets the text as plain text.
    void SetProgressText(const QString& barId, const QString& text);
    // The bar's width and the title of its frame (bar id + "_DIV") become "n%".
    void SetProgressPercent(const QString& barId, int percent);

    // Whoever scripts the page through the view sees the fragments appended and the states given
    // before in the page: they are sent first, also while the window cannot be seen.
    CChatDisplayHtmlView* View() {
        FlushAppends(true);
        return m_view;
    }
    bool IsPageLoaded() const { return m_loaded; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onPageLoaded();
    void becameLive();
    void FlushAppends(bool evenUnseen);
    // Runs the script now, or keeps it under `key` until the display is live, in place of what
    // was kept under that key before.
    void runOrKeep(const QString& key, const QString& script);
    void replaceBlock(const char* prefix, int64_t id, const QString& html);
    void fadeNotice();
    void setProgressText(const QString& barId, const QString& text);
    void setProgressPercent(const QString& barId, int percent);
    bool autoReceive() const;
    std::function<bool()> m_receivesFilesAutomatically;
    ViewContext m_views;

    CChatDisplayHtmlView* m_view = nullptr;
    QStringList m_waiting;
    // Scripts that change what is on the page, kept while it is not live: in the order first
    // given, each key's latest.
    QStringList m_keptKeys;
    QHash<QString, QString> m_kept;
    int64_t m_appendCount = 0;
    // Fragments reach the page at most this often (milliseconds), and when they last did.
    static constexpr qint64 kAppendPaceMs = 100;
    QElapsedTimer m_clock;
    qint64 m_lastFlushMs = -1;
    bool m_loaded = false;
    bool m_flushQueued = false;
    bool m_filtering = false;
};
