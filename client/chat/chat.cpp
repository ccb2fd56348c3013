/*
 * Runs the window of a conversation with one peer. OnInitDialog builds the display, the editor,
 * the buttons, the side panels and a cache thread; afterwards button presses and shortcuts pass
 * through OnCommand, and posted events through onMessage. Outgoing text is prepared by the editor
 * and goes to SendText, which shows, stores and transmits it, while events that waited in the
 * queue are taken by FlushPendingMessages and drawn one by one. Window size and send key live in
 * the shared settings. Closing hides the window and clears its state, so the same object can be
 * used again.
 */
#include "chat/chat.h"

#include "chat/chat_actions.h"
#include "chat/chat_display.h"
#include "chat/chat_host.h"
#include "chat/chat_shared.h"
#include "chat/chat_text_rules.h"
#include "chat/chat_voice_host.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/conversation_events.h"
#include "chat/conversation_window_factory.h"
#include "chat/group_chat.h"
#include "chat/history.h"
#include "chat/received_files.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "directory/cache_thread.h"
#include "directory/directory_model.h"
#include "directory/member_info.h"
#include "directory/org_xml_data.h"
#include "platform/ui.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "skin/message_box.h"
#include "skin/picture_grids.h"
#include "skin/png_button.h"
#include "transfer/http_flie_thread.h"
#include "transport/client_socket.h"
#include "transport/socket_communication_array.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <chrono>

// The windows made here work on the factory's own settings and shared state, so a change made
// through one of them is seen by the others.
CChat* ConversationWindowFactory::NewChat() {
    return new CChat(m_host, m_media, m_services, m_directory, m_queues, m_settings, m_shared);
}

CGroupChat* ConversationWindowFactory::NewGroupChat(QWidget* sessionWindow) {
    return new CGroupChat(m_host, m_services, m_queues, m_settings, m_shared, sessionWindow);
}

namespace {

// These numbers serve both as control ids and as the commands handled in OnCommand, since
// makeButton sends a button's id as its command.
constexpr int kSendButton = 12500, kSendKeyArrow = 12501, kSendAccel = CChatWrite::kSendAccelCommand,
              kShakeCommand = 13000, kExitButton = 13300, kToggleCommand = 32817, kCardMenu = 12302,
              kRefreshCard = 32840, kSendFilesButton = CChat::kSendFilesTool,
              kSendOfflineFilesButton = CChat::kSendOfflineFilesTool, kSendFolderButton = CChat::kSendFolderTool;
static_assert(kSendFilesButton == CChatWrite::kSendFilesCommand, "the editor hands the file button back");
constexpr int kToggleWidth = 7, kToggleHeight = 194;

// The title text is a format with one "%s" for the peer's name.
QString FormatTitle(QString format, const QString& name) {
    // Plain replacement instead of printf formatting: a percent sign in the peer's name stays as
    // it is.
    return format.replace(QStringLiteral("%s"), name);
}

} // namespace

CChat::CChat(ChatHost& host, MediaHost& media, SessionServices services, DirectoryModel& directory, ChatQueues queues,
             SettingsStore& settings, ChatShared& shared, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_host(host), m_media(media), m_services(services), m_directory(directory),
      m_queues(queues), m_settings(settings), m_shared(shared) {
    m_minTrackSize = QSize(500, 590);
    m_titleX = 55;
    m_taskbarButton = 1;
    m_centerOnInit = 0;
    // The clocks, the two message boxes and the upload are held as callables, and the rest of the
    // class goes through them, so each can be replaced without touching the code that uses it.
    m_ticks = chatrules::SystemTicks();
    m_now = [] { return QDateTime::currentDateTime(); };
    // A steady clock, since refreshHistory measures an interval with it: a change of the system
    // time must not stretch or cut the wait.
    m_steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    m_ask = [this](const QString& text) {
        CMessageBox box(this);
        box.m_text = text;
        box.m_type = 1;
        return box.exec() == IDOK;
    };
    m_tell = [this](const QString& text) {
        CMessageBox box(this);
        box.m_text = text;
        box.exec();
    };
    // A picture goes up before its message, on this thread, through an HTTP transfer used
    // directly rather than as a thread of its own.
    m_upload = [this](const QString& path, const QString& fileName, uint64_t size) {
        // The peer's uid and the server address are read when the upload runs, not when the window
        // is constructed, so a value set later counts. The call blocks until the transfer ends,
        // and an empty string reports failure.
        CHttpFlieThread upload;
        upload.SetUrl(m_settings.Live().GetOAServerUrl() + QStringLiteral("/vantrel/api/upload"),
                      m_settings.Live().m_serverUtf8 != 0);
        upload.SetLocalPath(path);
        upload.SetDestUid(m_peerUid);
        upload.SetFileName(fileName);
        upload.SetTotalSize(static_cast<int64_t>(size));
        upload.SetUploadMode(3);
        upload.SetNotifyWindow(this);
        return upload.Upload() ? upload.GetReply() : QString();
    };
}

CChat::~CChat() {
    // Signing out takes the windows with it: the assistance peer is told while the socket is open.
    if (m_actionsHost)
        m_actionsHost->Assist().OnWindowClosing();
    // The drop lists are emptied before the remaining members go.
    m_senderList.RemoveAll();
    m_receiverList.RemoveAll();
    if (m_cacheThread) {
        // The thread loses its notify window before it is ended, so that no further result is
        // addressed to a window that is being destroyed.
        m_cacheThread->SetNotifyWindow(nullptr);
        m_cacheThread.reset();
    }
    // The display exists once OnInitDialog has run; a window that was constructed but never
    // initialised has nothing to save.
    if (m_display)
        m_settings.Save();
}

// The folder for history and pictures: the configured one, or the data folder when the setting is
// empty. The result ends with a slash, and callers append paths such as "users/..." directly to
// it.
QString CChat::BaseFolder() const {
    return m_settings.Live().m_historyFolder.isEmpty() ? CQNUtility::WithSlash(m_host.DataFolder())
                                                       : CQNUtility::WithSlash(m_settings.Live().m_historyFolder);
}

// Lists the folders whose pictures the display may show: the images of the peer and of the user in
// the history folder, the peer's images in the received-files folder, and the temp folder. It is
// built from the current settings on each call, so a folder changed while the window is open
// counts for the next message.
HtmlSanitiserPolicy CChat::DisplayPolicy() const {
    HtmlSanitiserPolicy policy;
    const QString base = BaseFolder();
    const int own = m_services.user.GetUid();
    // Received pictures are kept under the received-files folder when one is set.
    const QString received = m_settings.Live().m_fileFolder.isEmpty()
                                 ? CQNUtility::WithSlash(m_host.DataFolder())
                                 : CQNUtility::WithSlash(m_settings.Live().m_fileFolder);
    for (const QString& folder :
         {base + QStringLiteral("users/%1/images/").arg(m_peerUid), base + QStringLiteral("users/%1/images/").arg(own),
          received + QStringLiteral("users/%1/images/").arg(m_peerUid),
          CQNUtility::WithSlash(m_host.DataFolder()) + QStringLiteral("temp/")}) {
        // canonicalFilePath resolves links and dots but returns an empty string for a folder that
        // does not exist; the path as written is used then, so the folder is still listed if it is
        // created later.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        policy.pictureFolders << (canonical.isEmpty() ? folder : CQNUtility::WithSlash(canonical));
    }
    policy.oaServer = m_settings.Live().GetOAServerUrl();
    return policy;
}

// --- initialisation ------------------------------------------------------------------------

CPngButton* CChat::makeButton(int id, int normal, int hover, int pressed, int disabled) {
    // The dialog is the button's parent and deletes it. The id is captured by value, so a click
    // arrives in OnCommand as if the command had come from a menu or a shortcut.
    auto* b = new CPngButton(this);
    platform::SetDlgItemId(b, id);
    b->SetPngImages(normal, hover, pressed, disabled);
    connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
}

bool CChat::OnInitDialog() {
    CCustDialog::OnInitDialog();
    // The shake limit is kept in the shared state per peer, so a new window takes over the last
    // tick instead of starting fresh.
    m_lastShakeTick = m_shared.Shakes(m_ticks).LastTick(m_peerUid);
    CenterOnScreen();
    m_title = CQNUtility::GetLangString(QStringLiteral("CHAT_TEXT_TITLE"), QStringLiteral("Not found"));
    m_title = FormatTitle(m_title, m_peerName);
    setWindowTitle(m_title);

    // Id, then the pictures at rest, under the pointer, pressed and disabled.
    static const int tools[7][5] = {
        {kSendFilesTool, 484, 565, 565, 484},    {kSendOfflineFilesTool, 537, 566, 566, 537},
        {kSendFolderTool, 638, 639, 639, 638},   {kEmailTool, 559, 569, 569, 559},
        {kRemoteAssistTool, 567, 568, 568, 567}, {kRecordVoiceTool, 645, 646, 646, 645},
        {kStartCallTool, 695, 694, 694, 695}};
    for (int i = 0; i < 7; ++i) {
        CPngButton* b = makeButton(tools[i][0], tools[i][1], tools[i][2], tools[i][3], tools[i][4]);
        b->SetStateBackground(1);
        // The buttons are 42 wide at a step of 50, so the left edges run from 10 to 310 with gaps
        // of 8.
        b->setGeometry(10 + 50 * i, 58, 42, 42);
        m_toolButtons << b;
    }
    m_cardButton = makeButton(kCardMenu, 584, 584, 584, -1);
    m_cardButton->resize(16, 16);
    m_sendKeyButton = makeButton(kSendKeyArrow, 481, 498, 498, -1);
    m_sendKeyButton->resize(20, 26);
    m_sendButton = makeButton(kSendButton, 480, 496, 496, -1);
    m_sendButton->resize(64, 26);
    m_exitButton = makeButton(kExitButton, 479, 494, 494, -1);
    m_exitButton->resize(64, 26);
    for (CPngButton* b : {m_sendButton, m_exitButton}) {
        b->SetTextOffset(17, 0);
        b->SetTextColors(0xFFFFFF, 0xFFFFFF);
    }
    m_sendButton->setText(CQNUtility::GetLangString(QStringLiteral("CHAT_BTN_SEND"), QStringLiteral("Not found")));
    m_exitButton->setText(CQNUtility::GetLangString(QStringLiteral("CHAT_BTN_EXIT"), QStringLiteral("Not found")));
    // Made without pictures because they depend on whether a side panel is open; setToggleFlag
    // supplies them.
    m_toggle = makeButton(kToggleCommand, -1, -1, -1, -1);
    m_toggle->resize(kToggleWidth, kToggleHeight);
    setToggleFlag(1);

    m_signature = new QLabel(this);
    m_signature->setTextFormat(Qt::PlainText);
    platform::SetDlgItemId(m_signature, 1083);
    QPalette pal = m_signature->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_signature->setPalette(pal);

    // The setting is read through the reference each time the display asks, so switching automatic
    // receiving on or off works for a window that is already open.
    m_display = new CChatDisplay([&settings = m_settings] { return settings.Live().m_autoReceiveFiles != 0; },
                                 m_shared.Views(), this);
    m_write = new CChatWrite(m_host, m_settings, m_shared.Views(), this);
    m_write->m_sendFiles = [this](const QStringList& paths) { SendPastedFiles(paths); };
    // Offers that waited while nobody could see the display are drawn when it can be seen.
    m_display->m_onLive = [this] { scheduleOfferRows(); };
    m_display->show();
    m_write->show();
    m_memberInfo = new CMemberInfo(m_shared.Cards(), this);
    m_memberInfo->resize(200, 400);
    m_memberInfo->hide();
    // The local history browser of this peer; its page's "Close" closes the whole window.
    auto* history = new CHistory(this, HistorySourceOf(m_host, m_services, m_settings, m_shared.Views()), m_peerUid,
                                 m_peerName, 0, [this] { DoClose(); });
    history->resize(360, 400);
    history->hide();
    // The position in this array is the panel number that ShowSidePanel takes. A slot that is null
    // counts as no panel, so asking for it closes the open one.
    m_sidePanels = {m_memberInfo, history, nullptr, nullptr};
    CreateActionPanels();
    m_memberInfo->ShowUsers(m_peerUid, m_services.user.GetUid());

    CCustDialog::LoadPngResource(519, QStringLiteral("PNG"), m_frame);
    // Shows what the peer's cache folder already holds, without waiting for the network.
    // fetchPeerCard below asks for newer data, and WM_CARD_READY and WM_AVATAR_READY run these
    // same two methods again.
    OnCardReady();
    OnAvatarReady();

    m_cacheThread =
        std::make_unique<CCacheThread>(OaServerSource(m_settings), &m_directory.GetOrgData(), &m_services.log);
    // The uid source, the data folder and the notify window are set before Start, so that the
    // running thread never finds them half prepared.
    m_cacheThread->m_ownUid = [&user = m_services.user] { return int32_t(user.GetUid()); };
    if (!m_host.DataFolder().isEmpty())
        m_cacheThread->m_dataFolder = CQNUtility::WithSlash(m_host.DataFolder());
    m_cacheThread->SetNotifyWindow(this);
    m_cacheThread->Start();
    fetchPeerCard();

    m_shakeTimer = new QTimer(this);
    m_shakeTimer->setInterval(chatrules::kShakeStepMs);
    // Each tick places the window at an offset from its home position, not from where it stands,
    // so rounding or a stray move does not add up. The tick after the last step stops the timer
    // and puts the window back exactly.
    connect(m_shakeTimer, &QTimer::timeout, this, [this] {
        if (m_shakeStep >= chatrules::kShakeSteps) {
            m_shakeTimer->stop();
            move(m_shakeHome.topLeft());
            return;
        }
        move(m_shakeHome.topLeft() + chatrules::ShakeOffset(m_shakeStep++));
    });

    // The smallest width follows the panel: 700 with one open and 500 without. OnToggleSidePanel
    // keeps the same pair.
    if (m_settings.Live().m_showSidebar) {
        ShowSidePanel(m_defaultSidePanel);
        m_minTrackSize.setWidth(700);
    } else {
        ShowSidePanel(-1);
        m_minTrackSize.setWidth(500);
    }

    if (ToolTip().IsWindow()) {
        // A control that was not created is skipped, and a text missing from the language file
        // shows as "Not found".
        auto tip = [&](QWidget* w, const char* key) {
            if (w)
                ToolTip().AddTool(w, CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found")),
                                  w->rect(), platform::DlgItemId(w));
        };
        tip(m_sendButton, "CHAT_BTN_SEND_TIP");
        tip(platform::DlgItem(this, kSendOfflineFilesTool), "CHAT_BTN_SEND_OFFLINE_FILE_TIP");
        tip(platform::DlgItem(this, kSendFilesTool), "CHAT_BTN_SENDFILE_TIP");
        tip(platform::DlgItem(this, kRemoteAssistTool), "CHAT_BTN_TEAMVIEWER");
        tip(platform::DlgItem(this, kEmailTool), "CHAT_BTN_SEND_EMAIL");
        tip(m_sendKeyButton, "CHAT_BTN_SEND_SETUP");
        tip(m_cardButton, "CHAT_BTN_REFRESH");
        tip(platform::DlgItem(this, kSendFolderTool), "CHAT_BTN_SEND_FOLDER_TIP");
        tip(platform::DlgItem(this, kRecordVoiceTool), "CHAT_BTN_VOICE_TIP");
        tip(platform::DlgItem(this, kStartCallTool), "CHAT_BTN_AUDIO_TIP");
        ToolTip().AddTool(m_signature, QStringLiteral("这家伙很懒,什么都没有留下 "), m_signature->rect(), 1083);
    }
    VoiceHost().ConnectDisplay();
    LayoutContent();
    return true;
}

// --- layout and painting -------------------------------------------------------------------

void CChat::LayoutContent() {
    // Without the editor the controls have not been built yet, and there is nothing to place.
    if (!m_write)
        return;
    const int left = 8, top = 96, right = width() - 8, bottom = height() - 5;
    // The width is shared out from the right edge: x starts there and moves left past the panel
    // and the toggle strip, and what remains belongs to the display and the editor.
    int x = right;
    QWidget* panel = m_openPanel >= 0 ? m_sidePanels[size_t(m_openPanel)] : nullptr;
    if (panel) {
        const int w = panel->width();
        panel->setGeometry(x - w, top + 5, w, std::max(0, (bottom - 36) - (top + 5)));
        x -= w;
    } else {
        // With no panel the right margin of 8 is given back, so the toggle strip lies at the very
        // edge of the window.
        x += 8;
    }
    if (!m_maximised && !isMaximized()) {
        // Kept without the side panel: the window is opened at this width and the panel widens
        // it again.
        const int w = width() - (panel ? panel->width() + 8 : 0);
        // A window 708 wide with the 200 wide member panel is remembered as 500. Live and stored
        // settings are both written: the first serves the next window, the second goes out with
        // the next save.
        m_settings.Live().m_chatWidth = m_settings.Stored().m_chatWidth = w;
        m_settings.Live().m_chatHeight = m_settings.Stored().m_chatHeight = height();
    }
    const int mid = static_cast<int>((top + bottom - 5) / 2.0);
    m_toggle->setGeometry(x - kToggleWidth, static_cast<int>(mid - kToggleHeight / 2.0), kToggleWidth, kToggleHeight);
    x -= kToggleWidth;
    // The display gets three fifths of the height. At a window height of 590 bottom is 585 and d
    // is 101 + 454 * 3 / 5 = 373, so the display covers 101 to 373; the editor starts one pixel
    // higher, at 372, and ends at 549.
    const int d = top + 5 + ((bottom - top) - 35) * 3 / 5;
    m_display->setGeometry(left, top + 5, std::max(0, x - left), std::max(0, d - (top + 5)));
    m_write->setGeometry(left, d - 1, std::max(0, x - left), std::max(0, (bottom - 36) - (d - 1)));
    x -= 29;
    const int y = bottom - 31;
    m_cardButton->move(x + 170, y + 10);
    m_sendKeyButton->move(x, y);
    m_sendButton->move(x - 66, y);
    m_exitButton->move(x - 146, y);
    m_signature->setGeometry(m_titleX, 30, std::max(0, width() - m_titleX - 40), 14);
}

void CChat::CenterOnScreen() {
    // Raises remembered sizes that are too small before using them: 420 by 300 becomes 500 by 590,
    // the minimum set in the constructor. The raised values stay in the live settings.
    m_settings.Live().m_chatWidth = std::max(m_settings.Live().m_chatWidth, m_minTrackSize.width());
    m_settings.Live().m_chatHeight = std::max(m_settings.Live().m_chatHeight, m_minTrackSize.height());
    const int w = m_settings.Live().m_chatWidth;
    const int h = m_settings.Live().m_chatHeight;
    resize(w, h);
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s)
        move(s->geometry().width() / 2 - w / 2, s->geometry().height() / 2 - h / 2);
}

void CChat::OnDrawForeground(QPainter* painter) {
    const QRect place(8, 8, 42, 42);
    // A null avatar means that none was cached or that its file could not be read; the host's
    // default picture for the peer's sex stands in, and if that is null too the place stays empty.
    if (!m_avatar.isNull()) {
        painter->drawImage(place, m_avatar);
        return;
    }
    const QImage fallback = m_host.DefaultAvatar(m_sex ? 1 : 0);
    if (!fallback.isNull())
        painter->drawImage(place, fallback);
}

QWidget* CChat::SidePanelWidget(int n) const {
    // Numbers outside 0 to 3 give null, among them the -1 that stands for a closed panel.
    return n >= 0 && n < 4 ? m_sidePanels[size_t(n)] : nullptr;
}

QString CChat::SignatureText() const {
    return m_signature ? m_signature->text() : QString();
}

// --- side panels -----------------------------------------------------------------------------

void CChat::ShowSidePanel(int n) {
    // Opens panel n, or closes the open one when n names no panel, and changes the window's width
    // by as much as the panel takes, so the conversation keeps its own width. Asking for the panel
    // already open does nothing.
    if (n == m_openPanel)
        return;
    QWidget* previous = SidePanelWidget(m_openPanel);
    const int previousWidth = previous ? previous->width() : 0;
    if (previous)
        previous->hide();
    if (QWidget* panel = SidePanelWidget(n)) {
        // Opening from the closed state adds the panel and a gap of 8, for the member panel 208.
        // Changing from member to history adds only the difference, 360 - 200 = 160, as the gap is
        // there already.
        const int delta = previous ? panel->width() - previousWidth : panel->width() + 8;
        m_openPanel = n;
        resize(width() + delta, height());
        panel->show();
    } else if (previous) {
        // Undoes what opening added, gap included: closing the 360 wide history takes 368 off the
        // window.
        m_openPanel = -1;
        resize(width() - (previousWidth + 8), height());
    }
    setToggleFlag(m_openPanel < 0 ? 1 : 0);
    if (m_cardButton)
        m_cardButton->hide();
    LayoutContent();
}

void CChat::setToggleFlag(int flag) {
    // An unchanged flag returns early, which saves loading the pictures and repainting on every
    // panel change.
    if (!m_toggle || flag == m_toggleFlag)
        return;
    m_toggleFlag = flag;
    // Open: the strip shows its arrow only under the pointer; closed: it always shows the other one.
    if (flag)
        m_toggle->SetPngImages(534, 534, 534, 534);
    else
        m_toggle->SetPngImages(-1, 433, -1, 534);
    m_toggle->update();
}

void CChat::OnToggleSidePanel() {
    // Opens the default panel, which SetCallPanel may have switched to the call panel, or closes
    // whichever is open.
    if (m_openPanel < 0) {
        ShowSidePanel(m_defaultSidePanel);
        m_minTrackSize.setWidth(700);
    } else {
        ShowSidePanel(-1);
        m_minTrackSize.setWidth(500);
    }
}

void CChat::ToggleHistory() {
    // With the history open this goes back to the default panel; otherwise the history replaces
    // what is shown. A panel is open afterwards in either case, hence the common minimum of 700 at
    // the end.
    if (m_openPanel == PanelHistory) {
        ShowSidePanel(-1);
        ShowSidePanel(m_defaultSidePanel);
    } else {
        ShowSidePanel(PanelHistory);
        if (auto* history = qobject_cast<CHistory*>(SidePanelWidget(PanelHistory)); history && history->Child()) {
            // Rows may have come while the panel was closed without this window showing them (a
            // message sent from the portal's box): it opens with what the database holds.
            if (history->Child()->View() && history->Child()->View()->HasCompletedDocument())
                history->Refresh();
            // The page is laid out anew at its shown size: the last rows come into view only when
            // it is scrolled once that has happened.
            history->Child()->StartScrollTimers();
        }
    }
    m_minTrackSize.setWidth(700);
}

void CChat::refreshHistory() {
    auto* history = qobject_cast<CHistory*>(SidePanelWidget(PanelHistory));
    if (!history)
        return;
    // It reads the conversation's last page again: once for a burst of messages, not once each.
    const int64_t now = m_steadyMs();
    if (m_historyRefreshTimer && m_historyRefreshTimer->isActive())
        return;
    // A negative last time means that no refresh has happened yet, so the first call runs at once.
    // With an interval of 1000 ms, a last refresh at 5000 and a call at 5300, the wait is 700 ms;
    // further calls return above while the timer runs.
    const int64_t wait = m_lastHistoryRefreshMs < 0 ? 0 : m_lastHistoryRefreshMs + kHistoryRefreshMs - now;
    if (wait <= 0) {
        m_lastHistoryRefreshMs = now;
        history->Refresh();
        return;
    }
    if (!m_historyRefreshTimer) {
        m_historyRefreshTimer = new QTimer(this);
        m_historyRefreshTimer->setSingleShot(true);
        // The timer comes back through this method instead of refreshing directly, so the last
        // refresh time is updated, and a timer that fires slightly early simply waits out the
        // remainder.
        connect(m_historyRefreshTimer, &QTimer::timeout, this, [this] { refreshHistory(); });
    }
    m_historyRefreshTimer->start(static_cast<int>(wait));
}

void CChat::SetCallPanel(int on) {
    if (on) {
        // The default is changed along with the panel, so that the toggle strip and HideForReuse
        // return to the call panel while the call lasts and to the member panel after it.
        m_defaultSidePanel = PanelCall;
        ShowSidePanel(PanelCall);
    } else {
        m_defaultSidePanel = PanelMember;
        ShowSidePanel(-1);
        ShowSidePanel(PanelMember);
    }
}

// --- messages and commands -------------------------------------------------------------------

intptr_t CChat::onMessage(platform::Message& message) {
    // The voice and transfer handlers see a message first, and one that takes it ends the handling
    // here. What they leave is sorted by message, and WM_APP_EVENT further by the code in wParam.
    if (OnVoiceMessage(message))
        return 0;
    if (OnDirectTransferMessage(message) || OnOfflineFileMessage(message) || OnFolderMessage(message))
        return 0;
    switch (message.msg) {
    case WM_CHAT_FLUSH_PENDING:
        FlushPendingMessages(message.wParam);
        return 1;
    case WM_LANGUAGE_CHANGED:
        OnLanguageChanged();
        return 0;
    case WM_AVATAR_READY:
        OnAvatarReady();
        return 0;
    case WM_CARD_READY:
        OnCardReady();
        return 0;
    case WM_APP_EVENT:
        switch (message.wParam) {
        case CFace::kPickCode:
            // A face was picked: the code is passed on to the editor, where the text is, with its
            // lParam unchanged.
            if (m_write)
                platform::postMessage(m_write, WM_APP_EVENT, CFace::kPickCode, message.lParam);
            break;
        case CChatWrite::kMessageReadyEvent:
            // The editor has left the finished message in these two fields, once as HTML for the
            // display and once as text for the packet.
            if (m_write)
                SendText(m_write->m_messageHtml, m_write->m_messageBody);
            break;
        case CHistory::kClosedEvent:
            // The history panel closed itself; the editor's history button does the closing.
            if (m_write)
                platform::postMessage(m_write, WM_APP_EVENT, CHistory::kClosedEvent, message.lParam);
            break;
        case CHAT_EVENT_CLOSE:
            DoClose();
            break;
        case kShakeCommand:
            OnSendShake();
            break;
        default:
            // Codes not known here belong to the actions of the window, such as its transfers.
            OnActionEvent(static_cast<int>(message.wParam));
            break;
        }
        return 0;
    default:
        return CCustDialog::onMessage(message);
    }
}

void CChat::OnCommand(int id) {
    switch (id) {
    case kSendButton:
        // With nothing to send the quick replies open under the button.
        if (m_write && m_sendButton) {
            const QRect anchor(m_sendButton->mapToGlobal(QPoint(0, 0)), m_sendButton->size());
            m_write->Send(&anchor);
        }
        break;
    case kSendAccel:
        if (m_write)
            m_write->Send(nullptr);
        break;
    case kSendKeyArrow:
        OnSendKeyMenu();
        break;
    case chatrules::kSendEnter:
        OnSendKeyEnter();
        break;
    case chatrules::kSendCtrlEnter:
        OnSendKeyCtrlEnter();
        break;
    case kShakeCommand:
        OnSendShake();
        break;
    case kToggleCommand:
        OnToggleSidePanel();
        break;
    case kRefreshCard:
        RefreshCard();
        break;
    case kSendFilesButton:
        OnSendFiles();
        break;
    case kSendOfflineFilesButton:
        OnSendOfflineFiles();
        break;
    case kSendFolderButton:
        OnSendFolder();
        break;
    case ID_CUST_CLOSE:
    case kExitButton:
        DoClose();
        break;
    default:
        // The order matters: the base class gets a command only when neither the voice nor the
        // action handler has taken it.
        if (!OnVoiceCommand(id) && !OnActionCommand(id))
            CCustDialog::OnCommand(id);
        break;
    }
}

bool CChat::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // A menu or dialog of the window has its own keys: Esc or Enter there is not the window's.
    if (auto* widget = qobject_cast<QWidget*>(receiver); widget && widget->window() != this)
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            if (m_write)
                m_write->Send(nullptr);
        } else if (key->key() == Qt::Key_Escape) {
            // DoClose can refuse, so the key is consumed here; the base class must not act on it a
            // second time.
            DoClose();
            return true;
        } else if ((key->modifiers() & Qt::AltModifier) && key->key() == Qt::Key_C) {
            DoClose();
            return true;
        } else if ((key->modifiers() & Qt::AltModifier) && key->key() == Qt::Key_S) {
            OnCommand(kSendAccel);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

void CChat::OnSendKeyMenu() {
    if (!m_sendKeyButton)
        return;
    auto* menu = new QMenu(this);
    // popup returns at once while the menu stays open, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& [command, key] : {std::pair{chatrules::kSendEnter, "MENU_SEND_ENTER"},
                                       std::pair{chatrules::kSendCtrlEnter, "MENU_SEND_CTRL_ENTER"}}) {
        QAction* item = menu->addAction(CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found")));
        item->setCheckable(true);
        item->setChecked(m_settings.Stored().m_sendKey == command);
        item->setData(command);
        // The command is captured with an initialiser because a C++17 lambda cannot capture a
        // structured binding by name.
        connect(item, &QAction::triggered, this, [this, command = command] { OnCommand(command); });
    }
    menu->popup(m_sendKeyButton->mapToGlobal(QPoint(0, 27)));
}

void CChat::OnSendKeyEnter() {
    // Choosing the key that is already set writes nothing to disk.
    if (m_settings.Stored().m_sendKey != chatrules::kSendEnter) {
        m_settings.Stored().m_sendKey = chatrules::kSendEnter;
        m_settings.Save();
    }
}

void CChat::OnSendKeyCtrlEnter() {
    if (m_settings.Stored().m_sendKey != chatrules::kSendCtrlEnter) {
        m_settings.Stored().m_sendKey = chatrules::kSendCtrlEnter;
        m_settings.Save();
    }
}

void CChat::OnLanguageChanged() {
    // The format is read again because m_title already has the name filled in and no "%s" left to
    // replace.
    m_title = CQNUtility::GetLangString(QStringLiteral("CHAT_TEXT_TITLE"), QStringLiteral("Not found"));
    m_title = FormatTitle(m_title, m_peerName);
    setWindowTitle(m_title);
    if (m_sendButton)
        m_sendButton->setText(CQNUtility::GetLangString(QStringLiteral("CHAT_BTN_SEND"), QStringLiteral("Not found")));
    if (m_exitButton)
        m_exitButton->setText(CQNUtility::GetLangString(QStringLiteral("CHAT_BTN_EXIT"), QStringLiteral("Not found")));
    if (ToolTip().IsWindow()) {
        for (const auto& [id, key] :
             {std::pair{kSendButton, "CHAT_BTN_SEND_TIP"}, std::pair{kSendFilesButton, "CHAT_BTN_SENDFILE_TIP"},
              std::pair{kSendOfflineFilesButton, "CHAT_BTN_SEND_OFFLINE_FILE_TIP"},
              std::pair{kSendKeyArrow, "CHAT_BTN_SEND_SETUP"}, std::pair{kSendFolderButton, "CHAT_BTN_SEND_FOLDER_TIP"},
              std::pair{static_cast<int>(kRecordVoiceTool), "CHAT_BTN_VOICE_TIP"}})
            if (QWidget* w = platform::DlgItem(this, id))
                ToolTip().UpdateTipText(CQNUtility::GetLangString(QLatin1String(key), QStringLiteral("Not found")), w,
                                        id);
    }
    // The children hold texts of their own. The message is posted, so each changes its language
    // after this method has returned.
    for (QWidget* w : {static_cast<QWidget*>(m_display), static_cast<QWidget*>(m_write), SidePanelWidget(PanelHistory)})
        if (w)
            platform::postMessage(w, WM_LANGUAGE_CHANGED, 0);
    update();
}

// --- the queue -------------------------------------------------------------------------------

void CChat::FlushPendingMessages(uintptr_t reused) {
    // Taken out first: showing an event may queue or open nothing, but must not see it again.
    const QList<STRUCT_MSG> mine =
        m_queues.TakeEvents([this](const STRUCT_MSG& e) { return e.peer == m_peerUid && !e.IsGroupKind(); });
    // Only the one-to-one events of this peer were taken, in one go; group events and those of
    // other peers stay queued for their own windows.
    for (const STRUCT_MSG& e : mine)
        ShowQueuedEvent(e);
    // The value 1 marks a window that is shown again: its card may be out of date, whereas a new
    // window has just fetched it in OnInitDialog.
    if (reused == 1)
        RefreshCard();
    m_takenOnce = 1;
}

void CChat::ShowQueuedEvent(const STRUCT_MSG& e) {
    // The kind decides which fields are read. For a text, text holds the message and content its
    // time; for an offline file, value is the number and content goes with it; for a call request,
    // value is the number of the call.
    switch (e.kind) {
    case STRUCT_MSG::KindShake:
        // Shown with the time it arrived; a shake that waited is not replayed.
        OnShake(0, e.content);
        break;
    case STRUCT_MSG::KindText:
        ShowReceivedMessage(e.text, e.content);
        break;
    case STRUCT_MSG::KindFileOffer:
        // An offer event without its offer data is dropped silently.
        if (e.offer)
            ShowFileOffer(*e.offer);
        break;
    case STRUCT_MSG::KindNotice:
        // An unsent message comes back as its HTML block; a refusal is a plain sentence.
        if (e.text.startsWith(QLatin1String("<div")))
            ShowUnsentNotice(e.text);
        else
            ShowRedNotice(e.text);
        break;
    case STRUCT_MSG::KindSystemLine:
        ShowSystemMessage(e.text);
        break;
    case STRUCT_MSG::KindTransferLine:
        ShowTransferLine(e.block);
        break;
    case STRUCT_MSG::KindOfflineFile:
        ShowOfflineFileOffer(static_cast<int>(e.value), e.content);
        break;
    case STRUCT_MSG::KindCallRequest:
        OnVoiceCallRequest(static_cast<uint32_t>(e.value));
        break;
    default:
        break;
    }
}

// --- showing -----------------------------------------------------------------------------------

void CChat::append(const QString& html) {
    // Before OnInitDialog has created the display, the HTML is dropped, not kept for later.
    if (m_display)
        m_display->AppendToDisplay(html);
}

QString CChat::now() const {
    return CQNUtility::GetCurrentTimeText(m_now());
}

void CChat::ShowAndFlash() {
    // Shown first, since alert marks the window in the taskbar and does nothing for one that is
    // already active.
    show();
    QApplication::alert(this);
}

void CChat::Restore() {
    showNormal();
    OnCommand(ID_CUST_RESTORE);
    activateWindow();
}

void CChat::ShowReceivedMessage(const QString& html, const QString& timeText) {
    // The text is the peer's, so it is turned into a fragment under the display policy and never
    // appended as it came. The history panel is refreshed afterwards, as for each kind of line
    // that the history may hold.
    append(chattext::ReceivedFragment(m_peerName, timeText, html, BaseFolder(), DisplayPolicy()));
    refreshHistory();
}

void CChat::ShowSystemMessage(const QString& html) {
    // A peer without a user record gets no system line at all.
    if (!m_host.FindUserRecord(m_peerUid))
        return;
    append(chattext::SystemFragment(m_peerName, m_peerUid, now(), html, BaseFolder(), DisplayPolicy()));
}

void CChat::ShowUnsentNotice(const QString& html) {
    append(chattext::UnsentFragment(html, BaseFolder(), DisplayPolicy()));
    refreshHistory();
}

void CChat::ShowRedNotice(const QString& text) {
    append(chattext::RedFragment(text));
    refreshHistory();
}

void CChat::ShowTransferLine(const QString& block) {
    // Appended as it is, without the display policy, so a caller has to pass finished HTML built
    // by the client and not text from outside.
    append(block);
    refreshHistory();
}

void CChat::OnShake(int shake, const QString& text) {
    // The line is written either way; a shake of 0, as used for queued events, leaves the window
    // still.
    append(chattext::ShakeReceivedFragment(text));
    if (shake)
        ShakeWindow();
}

// --- sending -----------------------------------------------------------------------------------

uint32_t CChat::SendChatText(const QString& text) {
    // Packs the text with the font settings of this moment, so the peer sees it in the sender's
    // style. The style word joins the time of day with bold, italic and underline.
    const CSetupData& setup = m_settings.Live();
    CPackText pack;
    pack.SetType(PT_TEXT);
    pack.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_peerUid));
    pack.SetText(text);
    pack.SetStyle(chattext::StyleWord(m_now().time(), setup.m_fontBold, setup.m_fontItalic, setup.m_fontUnderline));
    pack.SetFontSize(static_cast<uint32_t>(setup.m_fontSize));
    pack.SetFontName(setup.m_fontName);
    pack.SetColor(static_cast<uint32_t>(setup.m_fontColor));
    CClientSocket& socket = m_services.socket;
    // The queue does the sending, through the lambda, and tracks the acknowledgement. The lambda
    // holds the socket and not the window, so it does not depend on the window staying alive.
    return m_queues.SendAwaitingAck(pack, [&socket](const QByteArray& b) { socket.SendToServer(b); });
}

QString CChat::UploadPicture(const QString& path) {
    const QFileInfo info(path);
    // An empty token reports a path that is no file, or that no upload is set. Name and size go to
    // the upload and again to the token, so both describe the same picture.
    if (!info.isFile() || !m_upload)
        return {};
    return ChatPictureSend::TokenFromReply(m_upload(path, info.fileName(), static_cast<uint64_t>(info.size())),
                                           info.fileName(), static_cast<uint64_t>(info.size()));
}

// Sends one message in a fixed order: prepare its pictures, show it, store it, transmit it. Three
// forms come out of the preparation: r.messageHtml for the display, its stored form for the
// database and r.packetText for the peer.
int CChat::SendText(const QString& messageHtml, const QString& packetText) {
    ChatPictureSend pictures;
    pictures.tempFolder = CQNUtility::WithSlash(m_host.DataFolder()) + QStringLiteral("temp/");
    pictures.baseFolder = BaseFolder();
    // mkpath also succeeds when the folder exists, so it can run before each message.
    QDir().mkpath(pictures.baseFolder);
    pictures.peerUid = m_peerUid;
    pictures.ownUid = m_services.user.GetUid();
    pictures.upload = m_upload;
    const ChatPictureSend::Result r = pictures.Prepare(messageHtml, packetText);

    // Taken once, so that the display and the history carry the same time even if the clock moves
    // on in between.
    const QString time = now();
    append(chattext::SentFragment(m_services.user.GetUserName(), time, r.messageHtml));
    // Pasted markup may have come from a peer's message: it is stored as text that acts on nothing.
    m_services.database.AddHistory(m_peerUid, 1, time,
                                   ReceivedFiles::NeutraliseOpenLinks(pictures.StoredForm(r.messageHtml)));
    SendChatText(r.packetText);
    // A failed picture does not hold the message back: the text has gone out already, and a red
    // line tells the user what is missing.
    if (!r.failed.isEmpty())
        append(chattext::RedFragment(
            CQNUtility::GetLangString(QStringLiteral("CHAT_PICTURE_NOT_SENT"), QStringLiteral("Not found"))));
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, NOTIFY_CONTACT_ACTIVITY, reinterpret_cast<intptr_t>(this));
    refreshHistory();
    return 1;
}

// --- shake -------------------------------------------------------------------------------------

void CChat::OnSendShake() {
    chatrules::ShakeLimit limit = m_shared.Shakes(m_ticks);
    const bool allowed = limit.Allowed(m_peerUid);
    // A refused shake still leaves a line, so the user sees that the press was noticed; nothing is
    // sent then.
    append(chattext::ShakeSentFragment(now(), allowed));
    if (!allowed)
        return;
    CPackMessage pack;
    pack.SetType(PT_SHAKE);
    pack.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_peerUid));
    m_services.socket.SendToServer(pack.Serialize());
    ShakeWindow();
    // Recorded after sending and only on this path, so this method does not count a refused
    // attempt against the peer's limit.
    limit.Record(m_peerUid);
    m_lastShakeTick = m_ticks();
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, NOTIFY_CONTACT_ACTIVITY, reinterpret_cast<intptr_t>(this));
}

void CChat::ShakeWindow() {
    // A second shake during a running one is ignored: the home position would be read from a
    // displaced window, and it would come to rest in the wrong place.
    if (!m_shakeTimer || m_shakeTimer->isActive())
        return;
    m_shakeHome = geometry();
    m_shakeStep = 0;
    m_shakeTimer->start();
}

bool CChat::IsShaking() const {
    return m_shakeTimer && m_shakeTimer->isActive();
}

// --- avatar, signature, card ---------------------------------------------------------------------

QString CChat::peerCacheFolder() const {
    // With the peer 42 this gives "Cache/42/" below the data folder. The avatar and the
    // setting.ini with the peer's status are read from there.
    const QString data = CQNUtility::WithSlash(m_host.DataFolder());
    return data + QStringLiteral("Cache/%1/").arg(m_peerUid);
}

void CChat::OnAvatarReady() {
    const QString folder = peerCacheFolder();
    QDir().mkpath(folder);
    QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
    // The value is cut to 511 characters and passed through PlainCacheName, since it is joined to
    // the folder as a file name and must not lead out of it.
    const QString avatar = chatrules::PlainCacheName(ini.value(QStringLiteral("Setting/Avatar")).toString().left(511));
    const QString doomed =
        chatrules::PlainCacheName(ini.value(QStringLiteral("Setting/AvatarDelete")).toString().left(511));
    // Cleared first, so a missing or unreadable file shows the default picture and not the
    // previous avatar.
    m_avatar = QImage();
    if (!avatar.isEmpty()) {
        const QImage image = CQNUtility::ReadImageFile(folder + avatar);
        if (!image.isNull())
            m_avatar = image;
    }
    update(QRect(5, 5, m_frame.isNull() ? 50 : m_frame.width(), m_frame.isNull() ? 50 : m_frame.height()));
    if (!ini.value(QStringLiteral("Setting/AvatarDelete")).toString().isEmpty()) {
        // With Avatar "b.png" and AvatarDelete "a.png", a.png is removed; if both name b.png, the
        // file is in use and stays. The entry is emptied in either case, so the same request is
        // not handled twice.
        if (!doomed.isEmpty() && doomed != avatar)
            QFile::remove(folder + doomed);
        ini.setValue(QStringLiteral("Setting/AvatarDelete"), QString());
    }
}

void CChat::OnCardReady() {
    const QString folder = peerCacheFolder();
    QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
    // A missing file or key gives an empty string, which clears the signature.
    ShowPeerSignature(ini.value(QStringLiteral("Setting/MY_STATUS")).toString().left(511));
    if (m_memberInfo)
        m_memberInfo->ShowUsers(m_peerUid, m_services.user.GetUid());
}

void CChat::ShowPeerSignature(const QString& status) {
    if (m_signature)
        m_signature->setText(status);
    if (ToolTip().IsWindow() && m_signature) {
        const QString tip = QStringLiteral("双击个性签名复制到剪贴板\n个性签名：%1").arg(status);
        // The label may have no tip yet, since OnInitDialog shows the card before it adds the
        // tips.
        if (ToolTip().FindTool(m_signature, 1083))
            ToolTip().UpdateTipText(tip, m_signature, 1083);
        else
            ToolTip().AddTool(m_signature, tip, m_signature->rect(), 1083);
    }
}

void CChat::fetchPeerCard() {
    if (!m_cacheThread)
        return;
    // Only asks: photo and card are fetched by the cache thread, and the window is named as the
    // one to be told.
    PostCacheRequest(m_cacheThread.get(), WM_CACHE_FETCH_PHOTO, m_peerUid, this);
    PostCacheRequest(m_cacheThread.get(), WM_CACHE_FETCH_CARD, m_peerUid, this);
}

void CChat::OnPeerStateChanged() {
    if (m_memberInfo)
        if (IUserCard* card = m_memberInfo->UpperCard())
            card->RefreshOnlineState();
}

void CChat::RefreshCard() {
    // The fetch runs in the background, so ShowUsers first draws what is known now; OnCardReady
    // draws the card again when the new data is there.
    fetchPeerCard();
    if (m_memberInfo)
        m_memberInfo->ShowUsers(m_peerUid, m_services.user.GetUid());
    refreshHistory();
    focusEditor();
}

// --- focus, closing and reuse ---------------------------------------------------------------------

void CChat::focusEditor() {
    // Puts the caret in the element TEXT of the editor's page. A click on the window's own surface
    // ends here too, so typing goes on without aiming at the editor.
    if (m_write && m_write->View())
        m_write->View()->FocusElement(QStringLiteral("TEXT"));
}

void CChat::mousePressEvent(QMouseEvent* event) {
    focusEditor();
    CCustDialog::mousePressEvent(event);
}

void CChat::DoClose() {
    // A call must be ended first, so the window stays open with a message. Running transfers only
    // need the user's consent: on a no nothing is changed, on a yes they are cancelled and the
    // window hides.
    if (m_inCall || IsInVoiceCall()) {
        m_tell(QStringLiteral("当前正在语音通话,请先关闭语音通话！"));
        return;
    }
    const QString question = CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE1"), QStringLiteral("Not found"));
    if (m_transferCount >= 1) {
        if (!m_ask(question))
            return;
        CancelPeerTransfers();
        HideForReuse();
        return;
    }
    // Reached only when no peer transfer is counted, so the question comes up once at most.
    if (m_httpSlots.AnyRunning()) {
        if (!m_ask(question))
            return;
        EndHttpTransfers();
        HideForReuse();
        return;
    }
    HideForReuse();
}

// Hides the window and brings it back to the state of a new one, as the object lives on. Running
// work is expected to be cancelled by then, which DoClose does before calling this; here only the
// records of it are dropped.
void CChat::HideForReuse() {
    // A recording of this window goes with it, else the recorder stays taken.
    if (m_voiceHost)
        m_voiceHost->Voice().OnClose();
    if (m_actionsHost)
        m_actionsHost->Assist().OnWindowClosing();
    m_transferCount = 0;
    m_countedTransfers.clear();
    // The page is emptied: what it showed of the offers goes with it.
    m_offers.Clear();
    m_offlineUnshown.clear();
    m_offlineShownWaiting.clear();
    m_offerEntryId = 0;
    m_offerEntryLine.clear();
    m_offersRefused = false;
    hide();
    // Done after hide, so the change of width is not seen. The next opening starts with the panel
    // that the settings ask for, whatever was open before.
    if (m_settings.Live().m_showSidebar)
        ShowSidePanel(m_defaultSidePanel);
    else
        ShowSidePanel(-1);
    if (m_display)
        m_display->ReloadPage();
    // Emitted last, so whoever listens finds the window hidden and already reset.
    emit closed(this);
}

void CChat::closeEvent(QCloseEvent* event) {
    // The window is never destroyed by a close: it hides for reuse (or refuses).
    event->ignore();
    DoClose();
}
