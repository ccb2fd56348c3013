#pragma once

// The one-to-one chat window: the display of the conversation above the editor, the tool
// buttons, one side panel at a time at the right edge (member information, history, remote
// assistance, call), the avatar and signature of the peer. The session opens it, hands it the
// events of its peer directly once it is ready and queues them before; the window takes the
// queued ones when its display page has loaded. Closing hides it for reuse.

#include "chat/chat_picture_send.h"
#include "chat/chat_queues.h"
#include "chat/chat_window_rules.h"
#include "chat/http_slots.h"
#include "chat/incoming_offers.h"
#include "core/html_sanitiser.h"
#include "core/session_services.h"
#include "media/assist_ports.h"
#include "skin/cust_dialog.h"
#include "transfer/send_file.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CChatDisplay;
class CChatWrite;
class ChatHost;
class ChatShared;
class DirectoryModel;
class MediaHost;
class SettingsStore;
class ChatVoiceWindowHost;
class ChatActionsHost;
class AssistPanel;
class RemoteAssist;
class RemoteScreen;
class CMemberInfo;
class CCacheThread;
class ChatFolderJobs;
class CPngButton;
class QLabel;
class QMenu;
class QTimer;
struct CFileOffer;
struct STRUCT_MSG;

// The session window tells a chat window to take its peer's queued events (wParam 1 when
// reused); the display view does when its page has loaded (wParam 0).
inline constexpr uint32_t WM_CHAT_FLUSH_PENDING = 2024;

class CChat : public CCustDialog, public ConversationPeer {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 112;
    // The tool bar's buttons, left to right: their ids are the commands they send to OnCommand.
    // The file button's command reaches the editor too (CChatWrite::kSendFilesCommand).
    enum ToolButton : int {
        kSendFilesTool = 12300,
        kSendOfflineFilesTool = 13808,
        kSendFolderTool = 13815,
        kEmailTool = 13811,
        kRemoteAssistTool = 13810,
        kRecordVoiceTool = 13824,
        kStartCallTool = 13817,
    };
    // Archives of packed folders carry this word in their names.
    static constexpr QLatin1StringView kPackedFolderMarker{"QNFolser7z"};
    enum SidePanel { PanelMember = 0, PanelHistory = 1, PanelRemote = 2, PanelCall = 3 };

    // The hosts are what the window and its call and assistance panels ask of the application,
    // `services` the signed-in user's record, log, socket and database, `directory` the one whose
    // organisation tree the member panel caches, the queues what it shares with the session, the
    // settings those of the run, `shared` what it shares with the other windows; they outlive the
    // window.
    CChat(ChatHost& host, MediaHost& media, SessionServices services, DirectoryModel& directory, ChatQueues queues,
          SettingsStore& settings, ChatShared& shared, QWidget* parent = nullptr);
    ~CChat() override;

    ChatHost& Host() const { return m_host; }
    const SessionServices& Services() const { return m_services; }
    SettingsStore& Settings() const { return m_settings; }

    int32_t m_peerUid = 0;
    QString m_peerName;
    int32_t m_sex = 0;
    // The ready flag: 1 once the window first took its queued events.
    int m_takenOnce = 0;
    // Transfers the receive thread accepted by itself for this window.
    int m_incomingTransfers = 0;
    // Direct transfers of this window not yet finished.
    int m_transferCount = 0;
    // Direct TCP transfers of this window, sending and receiving; nothing starts one yet, and the
    // destructor stops and frees what they hold.
    CSendFileArray m_senderList;
    CSendFileArray m_receiverList;
    // 1 while this window's voice call or call request is active.
    int m_inCall = 0;
    // HTTP transfers of this window (offline files, attachments, voice messages); an ended slot
    // is null and its number is never used again.
    HttpSlots m_httpSlots;
    int m_defaultSidePanel = PanelMember;

    // What the window uses from outside, replaceable in tests.
    // Asks the user to confirm; true on OK.
    std::function<bool(const QString& text)> m_ask;
    // Tells the user something (a message box).
    std::function<void(const QString& text)> m_tell;
    ChatPictureSend::Uploader m_upload;
    chatrules::TickClock m_ticks;
    std::function<QDateTime()> m_now;

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;
    void OnCommand(int id) override;
    void LayoutContent() override;
    void OnDrawForeground(QPainter* painter) override;
    void CenterOnScreen() override;
    void DoClose() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    // Takes every queued event of the peer (not group kinds 5 and 11) in queue order.
    virtual void FlushPendingMessages(uintptr_t reused);

    virtual void ShowAndFlash();
    virtual void Restore();

    virtual void ShowReceivedMessage(const QString& html, const QString& timeText);
    virtual void ShowSystemMessage(const QString& html);
    // The red line "系统提示：以下信息可能没有发送成功！" followed by the message.
    virtual void ShowUnsentNotice(const QString& html);
    virtual void ShowRedNotice(const QString& text);
    // A transfer's line appended as its block (the session wrote its history row).
    virtual void ShowTransferLine(const QString& block);
    // A shake from the peer; shake 0 only shows it (a queued one).
    virtual void OnShake(int shake, const QString& text);
    virtual void ShowFileOffer(const CFileOffer& offer);
    virtual void ShowOfflineFileOffer(int slot, const QString& timeText);
    // The editor's screen capture: the overlay runs and an accepted picture goes into the editor.
    virtual void InsertScreenCapture();
    virtual void HangUpIfInCall();

    // Starts the download of an offline file and returns its slot, or -1 when that file is
    // already present.
    virtual int StartOfflineFileDownload(uint32_t sendId, const QString& name, uint64_t size);
    virtual int StartAttachmentDownload(const QString& id, const QString& name, uint64_t size);

    // --- voice messages and calls (chat_voice_host.cpp) ---
    // The call signals of the peer, handed on by the session.
    virtual void OnVoiceCallRequest(uint32_t id);
    virtual void OnVoiceCallCancelled(uint32_t id);
    virtual void OnVoiceCallRejected(uint32_t id);
    virtual void OnPeerStoppedVoiceCall(uint32_t id);
    virtual void OnPeerLeftVoiceCall(uint32_t id);
    virtual void OnPeerBusy(uint32_t id);
    virtual void OnVoiceCallAccepted(uint32_t id, uint32_t port1, uint32_t port2, const QString& address);
    // The window's voice side; its logic is Voice().
    ChatVoiceWindowHost& VoiceHost();
    // A voice command (record, call, the call panel's buttons); false when id is none.
    bool OnVoiceCommand(int id);
    // An upload report the voice logic takes; false when it leaves it to the window.
    bool OnVoiceMessage(platform::Message& message);
    // True while this window's call or call request is active.
    bool IsInVoiceCall() const;
    std::unique_ptr<ChatVoiceWindowHost> m_voiceHost;

    // --- remote assistance and other actions (chat_actions.cpp) ---
    // The peer's remote-assistance packets, handed on by the session (77, 80, 81, 83).
    virtual void OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token);
    virtual void OnRemoteAssistStopped();
    virtual void OnRemoteAssistCancelled();
    virtual void OnRemoteAssistAccepted();
    // Remote assistance (13810), e-mail (13811), discussion page (13820); false for other ids.
    bool OnActionCommand(int id);
    // Events 20029, 20030 and 13810 of the remote-assistance panel; false for other codes.
    bool OnActionEvent(int code);
    RemoteAssist& Assist();
    void OnEmail();
    void OnCreateDiscussion();
    // The signature line's text to the clipboard.
    void CopySignature();
    // The peer's signature line (and its tip): from the peer's card, and when the server says the
    // peer changed it.
    void ShowPeerSignature(const QString& status);
    // A row of this conversation stored without this window showing it (a message sent from the
    // portal's box): an open history panel shows it too.
    void OnHistoryRowStored() { refreshHistory(); }
    void SetMinimumTrackWidth(int width) { m_minTrackSize.setWidth(width); }
    int MinimumTrackWidth() const { return m_minTrackSize.width(); }
    // The remote-assistance panel and remote screen window; none until given.
    AssistPanel* m_assistPanel = nullptr;
    RemoteScreen* m_remoteScreen = nullptr;
    std::unique_ptr<ChatActionsHost> m_actionsHost;
    // The call panel (side panel 3), the remote-assistance panel (side panel 2) and the remote
    // screen window, made once by the window's initialisation.
    void CreateActionPanels();
    // The card menu (12302) and its copy commands (32843, 32842, 32841).
    void OnCardMenu();
    void OnCopySignature() { CopySignature(); }
    void OnCopyOwnCard();
    void OnCopyPeerCard();
    // Shows a menu at a screen point and returns the chosen command, 0 for none; replaceable in tests.
    std::function<int(QMenu& menu, const QPoint& at)> m_trackMenu;

    virtual void OnLanguageChanged();

    // --- files, folders and offline files: what the display's links ask of the window ---------
    // Chooses where to save a file offered under that name (a save dialog); empty when declined.
    std::function<QString(const QString& offeredName)> m_chooseSavePath;
    // The Save As dialog (or m_chooseSavePath) opened on the plain form of an offered name, in the
    // save folder; empty when the user cancelled.
    QString ChooseSavePath(const QString& offeredName);
    // A name from a peer or the server as a plain file name: its last part, never "." or "..".
    static QString PlainFileName(const QString& name);
    virtual void CancelFileSend(int32_t id);
    virtual void RejectFile(int32_t id);
    // The entry's "refuse all": every direct offer of the peer still waiting for an answer, shown
    // or not, is refused (the peer is told for each).
    void RejectWaitingOffers();
    // The entry's "save all": every offer of the peer still waiting for an answer, shown or not, is
    // drawn and saved into the receive folder, as its save link would.
    void SaveWaitingOffers();
    virtual void SwitchToOffline(int32_t id);
    // Accepts a direct offer into the receive folder, or where the user chooses.
    virtual void SaveDirectFile(int32_t id, bool chooseWhere);
    virtual void CancelOfflineUpload(int slot);
    virtual void RejectOfflineFile(int slot);
    virtual void DeferOfflineFile(int slot);
    virtual void CancelFolderCompression(int64_t compressionId);
    virtual QString GetOfflineFileName(int slot) const;
    virtual void SaveOfflineFile(int slot, const QString& path);
    // A chosen save path without an extension takes the offered name's ("report" for an offered
    // "report.doc" gives "report.doc").
    static QString CompleteExtension(const QString& chosenPath, const QString& offeredName);
    // The label of a transfer: "文件夹[name]" for a folder or a packed folder (its name up to the
    // first "."), else "文件[name]".
    static QString GetTransferDisplayName(const QString& name, int folder);
    // The name an offline file is offered under: the server's name loses everything up to and
    // including its first "." unless it starts with "*" or ".".
    static QString CutOfflineFileName(const QString& name);

    // --- the peer's direct offers as entries of the display (chat_offers.cpp) ---
    // The offers handed to the window until their transfers end.
    const IncomingOffers& Offers() const { return m_offers; }
    // Offers are drawn at most once in this many milliseconds (the first of a quiet spell at once),
    // and only while the display is live: an offer that ends before then never shows.
    int m_offerRowsIntervalMs = 250;
    // Milliseconds of a steady clock; tests give their own.
    std::function<int64_t()> m_steadyMs;
    // Draws what is due: the offers still alive that have rows free, the entry's line.
    void ShowOfferRows();
    // The direct offers that take the free rows (those that ended meanwhile are let go).
    QList<CFileOffer> TakeDirectOfferRows(int rows = IncomingOffers::kShownWaiting);
    // The offline offers that take the rows left: their blocks are added, their slots returned.
    QList<int> TakeOfflineOfferRows(QStringList& blocks, int rows = IncomingOffers::kShownWaiting);
    // The blocks of these direct offers' rows.
    QStringList OfferRowBlocks(const QList<CFileOffer>& rows) const;
    // The rows go into the last entry while nothing came after it, else into a new one.
    void AppendOfferEntry(const QStringList& blocks, const QString& line);
    // Automatic receiving takes the offers just shown.
    void AcceptShownOffers(const QList<CFileOffer>& rows, const QList<int>& offlineSlots);

    // --- direct transfers between the two clients (chat_files_direct.cpp) ---
    // Hands a file (folder 0) or a folder to the file-send thread and shows its block.
    virtual void SendFileOrFolder(const QString& path, int folder);
    // The send and receive threads' reports for this window; false for other messages.
    bool OnDirectTransferMessage(platform::Message& message);
    // Closing while transfers run: every transfer with the peer ends in both threads.
    void CancelPeerTransfers();
    // Chooses a folder to save a received folder or packed folder into, starting at the given
    // one; empty when declined.
    std::function<QString(const QString& startFolder)> m_chooseSaveFolder;
    // The file button (12300) and the offline-file button (13808): the chosen files, each sent
    // directly or offline. The folder button (13815): the chosen folder, offered directly.
    void OnSendFiles();
    void OnSendOfflineFiles();
    void OnSendFolder();
    // Files pasted or dropped into the editor: a folder is offered directly; a file goes directly
    // while the peer is online, else offline.
    void SendPastedFiles(const QStringList& paths);
    // The choosers behind those buttons (tests give their own); empty when the user cancelled.
    std::function<QStringList()> m_chooseFilesToSend;
    std::function<QString()> m_chooseFolderToSend;
    // The transfers m_transferCount counts (sending side: id | 1 << 32), so that each counts
    // down once however many reports about its end arrive.
    QSet<int64_t> m_countedTransfers;
    void CountTransfer(bool sending, uint32_t id);
    void UncountTransfer(bool sending, uint32_t id);

    // --- offline files through the OA server (chat_files.cpp) ---
    // A file about to be sent, read once before it goes to a transfer.
    struct FileToSend {
        QString path;
        QString name;
        uint64_t size = 0;
        QDateTime created;
        QDateTime modified;
    };
    // Opens the file to be sent (a copy when the file itself cannot be read); false when it
    // cannot be sent, after telling the user where that is needed.
    bool OpenFileToSend(const QString& path, FileToSend& out);
    virtual void SendOfflineFile(const QString& path);
    // The HTTP transfers' reports for this window's offline files; false for other messages.
    bool OnOfflineFileMessage(platform::Message& message);
    // The size text of a send block: "CHAT_MESSAGE6" (from 1 MB) or "CHAT_MESSAGE7" applied to
    // the label and the size.
    static QString SizeText(const QString& displayName, uint64_t size);
    // Ends every HTTP transfer of the window as it closes: our own uploads are cancelled, offered
    // files refused (the peer is told).
    void EndHttpTransfers();
    // Where copies of files to send and packed folders are made: the data folder's "temp/".
    QString TempFolder() const;
    // The display name of an HTTP slot's file ("文件[name]", or a folder label), empty when none.
    QString SlotDisplayName(int slot) const;

    // --- folders: packing for sending, unpacking what arrived (chat_folders.cpp) ---
    // Packs a folder into an archive of the own temporary folder and sends that offline; a
    // path that is no folder is sent as a file.
    virtual void SendFolderOffline(const QString& path);
    // The packing jobs' results for this window; false for other messages.
    bool OnFolderMessage(platform::Message& message);
    // Called with every file received (directly or offline) and its folder flag: a packed folder
    // (a file whose name carries the marker) is unpacked beside itself and deleted once
    // unpacked. 1 when its unpacking started, 0 for a folder transfer or any other file.
    int UnpackReceivedFolder(const QString& localPath, int folder);
    // A received archive the user asked to open: unpacked beside itself, then its folder shown.
    // False when the path is no file.
    bool OpenReceivedArchive(const QString& path);
    // Deletes an archive this client packed, and nothing else: a file whose name carries the
    // marker, lying in the own temporary folder. True when it was deleted.
    bool DeleteOwnFolderArchive(const QString& path) const;
    // Where folders are packed: the data folder's "temp/".
    QString FolderArchiveFolder() const;
    // The archive a folder of that name is packed into at that time.
    QString FolderArchivePath(const QString& folderName, const QDateTime& at) const;
    // The archiver the packing jobs run; empty for 7zz (tests give a stand-in).
    QString m_archiver;
    // Packing and unpacking jobs of this window that have not reported yet.
    int PendingFolderJobs() const;
    // Whether a packing job with that id is still in the packing list.
    bool IsPackingFolder(int64_t compressionId) const;

    // Sends a chat text to the peer as the chat window does: font and style from the settings,
    // the sending time in the style word, through the resend queue. Returns the serial.
    uint32_t SendChatText(const QString& text);
    // Sends the editor's message: pictures moved and uploaded, the own copy shown and stored,
    // the packet through the resend queue. Returns 1.
    int SendText(const QString& messageHtml, const QString& packetText);
    // The attachment token of an uploaded picture, or empty.
    QString UploadPicture(const QString& path);

    void OnSendShake();
    // Moves the window along the shake's path, one step per 20 ms timer tick.
    void ShakeWindow();
    bool IsShaking() const;

    void ShowSidePanel(int n);
    void OnToggleSidePanel();
    void ToggleHistory();
    void SetCallPanel(int on);
    int OpenSidePanel() const { return m_openPanel; }
    QWidget* SidePanelWidget(int n) const;
    int IsHistoryShown() const { return m_historyShown; }

    void HideForReuse();
    void OnAvatarReady();
    void OnCardReady();
    void RefreshCard();
    // The session heard that the peer came or went: the peer's card asks again at once rather
    // than at its next minute.
    void OnPeerStateChanged();
    CCacheThread* CacheThread() const { return m_cacheThread.get(); }
    // The send-key menu under the arrow beside the send button: Enter or Ctrl+Enter sends.
    void OnSendKeyMenu();
    void OnSendKeyEnter();
    void OnSendKeyCtrlEnter();
    // The side-panel strip's flag: 0 while a panel is open, 1 while none is; it picks the strip's pictures.
    int ToggleFlag() const { return m_toggleFlag; }

    CChatDisplay* Display() const { return m_display; }
    CChatWrite* Write() const { return m_write; }
    const QImage& Avatar() const { return m_avatar; }
    QString SignatureText() const;
    uint32_t LastShakeTick() const { return m_lastShakeTick; }

    // Where pictures shown in the display may come from.
    HtmlSanitiserPolicy DisplayPolicy() const;
    // The chat-record folder (or the data folder), ending with "/".
    QString BaseFolder() const;
    // Where a received file named by the peer or the server lands in the receive folder: the
    // save folder of the settings (made when missing; the documents folder when none is set),
    // the name reduced to a plain file name, "[n]" added when that file exists. Empty when the
    // name leaves nothing to save under.
    QString ReceivePath(const QString& offeredName) const;
    // The folder received files go to unless the person picks another.
    QString ReceiveFolder() const;
    // The folders the open links of received files may reach (see ReceivedFiles::Folders).
    QStringList ReceiveFolders() const;

    // ConversationPeer: the panels in the window ask it who the peer is.
    int32_t PeerUid() const override { return m_peerUid; }
    QString PeerName() const override { return m_peerName; }

signals:
    // The window was closed and hid; whoever opened it forgets or keeps it.
    void closed(CChat* chat);
    // The person answered an offline file's offer (its id at the server, the peer): saved or
    // refused, or left to the next sign-in (later).
    void offlineFileAnswered(int32_t peer, uint32_t fileId, bool later);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Hands one queued event to the operation that shows it.
    virtual void ShowQueuedEvent(const STRUCT_MSG& event);

private:
    QStringList chooseFilesToSend();
    void append(const QString& html);
    QString now() const;
    void focusEditor();
    QString peerCacheFolder() const;
    // Asks the cache for the peer's picture and card.
    void fetchPeerCard();
    CPngButton* makeButton(int id, int normal, int hover, int pressed, int disabled);
    void setToggleFlag(int flag);
    // The history panel reloads its rows, so an open one follows the conversation: at once, or
    // kHistoryRefreshMs after its last reload.
    void refreshHistory();
    static constexpr int64_t kHistoryRefreshMs = 500;
    QTimer* m_historyRefreshTimer = nullptr;
    int64_t m_lastHistoryRefreshMs = -1;

    ChatHost& m_host;
    MediaHost& m_media;
    SessionServices m_services;
    DirectoryModel& m_directory;
    ChatQueues m_queues;
    SettingsStore& m_settings;
    ChatShared& m_shared;
    CChatDisplay* m_display = nullptr;
    CChatWrite* m_write = nullptr;
    CMemberInfo* m_memberInfo = nullptr;
    // The peer's picture and card from the OA server; answers come as WM_AVATAR_READY and
    // WM_CARD_READY.
    std::unique_ptr<CCacheThread> m_cacheThread;
    std::array<QWidget*, 4> m_sidePanels{};
    QList<CPngButton*> m_toolButtons;
    CPngButton* m_cardButton = nullptr;
    CPngButton* m_sendKeyButton = nullptr;
    CPngButton* m_sendButton = nullptr;
    CPngButton* m_exitButton = nullptr;
    CPngButton* m_toggle = nullptr;
    QLabel* m_signature = nullptr;
    QImage m_frame;
    QImage m_avatar;
    QTimer* m_shakeTimer = nullptr;
    QRect m_shakeHome;
    int m_shakeStep = 0;
    int m_openPanel = -1;
    int m_toggleFlag = -1;
    int m_historyShown = 0;
    uint32_t m_lastShakeTick = 0;
    void OnHttpStarted(int slot);
    void OnHttpProgress(int slot, int percent);
    void OnHttpSpeed(int slot);
    void OnHttpDone(int slot, int complete, const QString& reply);
    // Draws the offers now, or when the interval since the last drawing has passed.
    void scheduleOfferRows();
    // The offer ended or was answered: its row is free.
    void endOffer(uint32_t recvId);
    IncomingOffers m_offers;
    QTimer* m_offerRowsTimer = nullptr;
    int64_t m_lastOfferRowsMs = -1;
    // The entry offers are drawn into, and the display's append count right after it was appended
    // or extended: it takes more rows while nothing else came after it.
    int64_t m_offerEntryId = 0;
    int64_t m_offerEntrySerial = 0;
    int64_t m_offerEntryAppends = -1;
    QString m_offerEntryLine;
    // The thread refused offers of the peer beyond the bound of waiting ones (or one gave way):
    // the entry's line says so.
    bool m_offersRefused = false;
    bool m_drawingOffers = false;
    // Offline files the server offers, drawn with the direct offers into the same entries and
    // sharing their rows: the slots not drawn yet, oldest first, and those drawn that wait for the
    // person's answer.
    QList<int> m_offlineUnshown;
    QSet<int> m_offlineShownWaiting;
    // The person answered the offline offer (saved, refused or left for later): its row is free.
    void offlineOfferAnswered(int slot);
    // A text from us to the peer at font size 9 in that colour, sent once (not kept for resending).
    void sendNoticeText(const QString& text, uint32_t colour);
    void postToMainWindow(int event);
    // The folder jobs, a child object that stops those still running when the window goes.
    ChatFolderJobs* folderJobs();
    ChatFolderJobs* m_folderJobs = nullptr;
};
