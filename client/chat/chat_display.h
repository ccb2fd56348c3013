#pragma once

// The message area of a conversation window: one browser view showing the display page, to
// which every message and block of the conversation is appended.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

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
    // Adds the fragment at the end of the messages and scrolls them to it. Fragments given in one
    // turn of the event loop reach the page together, in order, at the end of that turn (or
    // before any other script this panel or its view is asked to run); fragments given before
    // the page has loaded are added, in order, once it has.
    void AppendToDisplay(const QString& html);
    // Sends the fragments held back so far to the page now.
    void FlushAppends();
    void ShowNotice(const QString& text);
    void SetImageSource(const QString& elementId, const QString& source);

    // Transfer blocks: an offer, request, offline send or folder compression appends its block;
    // each later state rewrites that block. The finished states return what they wrote, for the
    // conversation history.
    void ShowFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size);
    void ShowOfflineFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                   const QString& headerText);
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

    // Whoever scripts the page through the view sees the fragments appended before in the page:
    // they are sent first.
    CChatDisplayHtmlView* View() {
        FlushAppends();
        return m_view;
    }
    bool IsPageLoaded() const { return m_loaded; }

private:
    void onPageLoaded();
    void replaceBlock(const char* prefix, int64_t id, const QString& html);
    void fadeNotice();
    void setProgressText(const QString& barId, const QString& text);
    void setProgressPercent(const QString& barId, int percent);
    bool autoReceive() const;
    std::function<bool()> m_receivesFilesAutomatically;
    ViewContext m_views;

    CChatDisplayHtmlView* m_view = nullptr;
    QStringList m_waiting;
    bool m_loaded = false;
    bool m_flushQueued = false;
};
