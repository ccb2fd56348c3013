/*
 * Runs the window of one group or discussion conversation: a message page, an editor, and a side
 * panel that shows either the members or the history. OnInitDialog builds these parts and loads
 * their server pages, while m_kind picks the addresses, packet type and wording. The editor
 * reports a finished message as an event; SendGroupText then uploads its pictures, hands the HTML
 * to the message page and sends a notice packet. An arrival restarts a timer, and the pages reload
 * when it runs out. CloseWindow hides the window first and then passes it on to be destroyed.
 */
#include "chat/group_chat.h"

#include "chat/chat_host.h"
#include "chat/chat_shared.h"
#include "chat/chat_text_rules.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "chat/conversation_events.h"
#include "chat/group_panels.h"
#include "chat/history.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/cust_record.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "platform/ui.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "skin/message_box.h"
#include "skin/picture_grids.h"
#include "skin/png_button.h"
#include "transfer/file_item.h"
#include "transfer/file_transfer_threads.h"
#include "transfer/http_flie_thread.h"
#include "transport/client_socket.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <chrono>

namespace {

// OnCommand switches on these ids, whether they come from a button, a menu item or a key. kAttach
// and kGroupSendAccel take their values from CChatWrite, so they must keep following its
// constants.
constexpr int kAttach = CChatWrite::kSendFilesCommand, kSend = 12500, kSendArrow = 12501,
              kGroupSendAccel = CChatWrite::kSendAccelCommand, kGroupShake = 13000, kExit = 13300,
              kMessageSetup = 13812, kAddMember = 13822, kRemoveMember = 13823, kToggle = 32817, kPrompt = 32819,
              kSilent = 32818, kSendEnter = 32784, kSendCtrlEnter = 32783, kAltC = 10200;
constexpr int kGroupToggleWidth = 7, kGroupToggleHeight = 194;
constexpr uint32_t kPendingEvents = 2024;

// The side-panel strip: bitmap 363 at rest, 320 under the pointer and pressed, with the arrow
// picture over it while the pointer is on it.
class PanelStrip : public COwnerDrawButton {
public:
    explicit PanelStrip(QWidget* parent) : COwnerDrawButton(parent) {
        CCustDialog::LoadBitmap(m_rest, 363);
        CCustDialog::LoadBitmap(m_lit, 320);
        CQNUtility::LoadImageResource(433, QStringLiteral("PNG"), m_arrow);
    }

protected:
    // State 1 draws the lit face with the arrow over it, state 2 the lit face alone. A picture
    // that failed to load is skipped, leaving that layer undrawn.
    void DrawFace(QPainter& painter) override {
        const QImage& face = m_state == 1 || m_state == 2 ? m_lit : m_rest;
        if (!face.isNull())
            painter.drawImage(rect(), face);
        if (m_state == 1 && !m_arrow.isNull())
            CQNUtility::DrawImage(
                painter, QRect(0, (height() - m_arrow.height()) / 2, m_arrow.width(), m_arrow.height()), &m_arrow);
    }

private:
    QImage m_rest, m_lit, m_arrow;
};

} // namespace

CGroupChat::CGroupChat(ChatHost& host, SessionServices services, ChatQueues queues, SettingsStore& settings,
                       ChatShared& shared, QWidget*)
    : CCustDialog(kTemplateId, nullptr), m_host(host), m_services(services), m_queues(queues), m_settings(settings),
      m_shared(shared), m_timers([this](int id) { OnTimer(id); }, this) {
    m_toolbarHeight = 32;
    m_taskbarButton = 1;
    m_centerOnInit = 0;
    m_minTrackSize = QSize(480, 480);
    // The tick source, the clock and the message function are kept in members, so the rest of the
    // class goes through them and they can be replaced without touching its logic.
    m_ticks = chatrules::SystemTicks();
    // A steady clock in milliseconds: the refresh deadline is compared with it, and a change of
    // the system time must neither delay nor hasten a reload.
    m_clock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    m_tell = [this](const QString& text) { CQNUtility::ShowMessageBox(text, this, 1); };
}

// Uploads still running are asked to stop by a posted message, not waited for. Null entries are
// uploads that ended or never started. Settings are saved only if m_write was made, that is, once
// the window was really set up.
CGroupChat::~CGroupChat() {
    m_timers.KillAll();
    for (CHttpFlieThread* t : m_uploads)
        if (t)
            platform::postMessage(t, WM_THREAD_STOP);
    if (m_write)
        m_settings.Save();
}

// --- server addresses -------------------------------------------------------------------------

QString CGroupChat::server() const {
    return m_settings.Live().GetOAServerUrl();
}

// The result ends in exactly the slash the callers rely on, as they append "temp/" or "users/"
// directly: "/home/data" becomes "/home/data/", and a folder that already ends in a slash is left
// as it is.
QString CGroupChat::dataFolder() const {
    QString folder = m_host.DataFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString CGroupChat::MessageListUrl() const {
    return m_kind == KindDiscuss
               ? QStringLiteral("%1/vantrel/im_discuss/disc_group_msg_list_ajax.php?DISCUSS_MSG_GROUP_ID=%2")
                     .arg(server())
                     .arg(m_groupId)
               : QStringLiteral("%1/vantrel/group/MsgList/MSG_GROUP_ID/%2#bottom").arg(server()).arg(m_groupId);
}

QString CGroupChat::HistoryUrl() const {
    return m_kind == KindDiscuss
               ? QStringLiteral("%1/vantrel/im_discuss/disc_group_msg_history.php?DISCUSS_MSG_GROUP_ID=%2")
                     .arg(server())
                     .arg(m_groupId)
               : QStringLiteral("%1/vantrel/group/MsgHistory/MSG_GROUP_ID/%2").arg(server()).arg(m_groupId);
}

QString CGroupChat::MemberListUrl() const {
    return m_kind == KindDiscuss
               ? QStringLiteral("%1/vantrel/im_discuss/disc_group_user_list.php?DISCUSS_MSG_GROUP_ID=%2")
                     .arg(server())
                     .arg(m_groupId)
               : QStringLiteral("%1/vantrel/group/UserList/MSG_GROUP_ID/%2").arg(server()).arg(m_groupId);
}

// UploadImage passes 2 for a discussion and 1 for a group, to mark a picture inside a message. A
// file sent on its own goes out with 0.
QString CGroupChat::UploadUrl(int mixFlag) const {
    return m_kind == KindDiscuss
               ? QStringLiteral("%1/vantrel/im_discuss/disc_group_attach_send.php?DISCUSS_MSG_GROUP_ID=%2&MIX_FLAG=%3")
                     .arg(server())
                     .arg(m_groupId)
                     .arg(mixFlag)
               : QStringLiteral("%1/vantrel/group/AttachSend/MSG_GROUP_ID/%2/MIX_FLAG/%3")
                     .arg(server())
                     .arg(m_groupId)
                     .arg(mixFlag);
}

// --- initialisation ---------------------------------------------------------------------------

CPngButton* CGroupChat::makeButton(int id, int normal, int hover, int pressed, int disabled) {
    // The id is stored on the widget, so platform::DlgItem can find the button, and captured by
    // the click handler, so a click reaches OnCommand. The window is the parent and deletes the
    // button.
    auto* b = new CPngButton(this);
    platform::SetDlgItemId(b, id);
    b->SetPngImages(normal, hover, pressed, disabled);
    connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
}

bool CGroupChat::OnInitDialog() {
    CCustDialog::OnInitDialog();
    m_lastShake = m_shared.Shakes(m_ticks).LastTick(m_groupId);
    // Sizes the window before the children exist. LayoutContent returns at once while m_write is
    // null, so a layout set off by this resize touches nothing.
    CenterOnScreen();

    // kMessageSetup and kAddMember share x 70 on purpose: one of them is hidden further down,
    // depending on whether this is a group or a discussion.
    const struct {
        int id, x, normal, hover;
    } tools[] = {{kAttach, 10, 537, 566},
                 {kMessageSetup, 70, 587, 586},
                 {kAddMember, 70, 660, 661},
                 {kRemoveMember, 130, 662, 663}};
    for (const auto& t : tools) {
        CPngButton* b = makeButton(t.id, t.normal, t.hover, t.hover, t.normal);
        b->setGeometry(t.x, 27, 42, 42);
        b->show();
    }
    m_sendKeyButton = makeButton(kSendArrow, 481, 498, 498, -1);
    m_sendKeyButton->resize(20, 26);
    m_sendButton = makeButton(kSend, 480, 496, 496, -1);
    m_sendButton->resize(64, 26);
    m_exitButton = makeButton(kExit, 479, 494, 494, -1);
    m_exitButton->resize(64, 26);
    for (CPngButton* b : {m_sendButton, m_exitButton}) {
        b->SetTextOffset(17, 0);
        b->SetTextColors(0xFFFFFF, 0xFFFFFF);
    }
    m_toggle = new PanelStrip(this);
    platform::SetDlgItemId(m_toggle, kToggle);
    connect(m_toggle, &QPushButton::clicked, this, [this] { OnCommand(kToggle); });
    m_toggle->resize(kGroupToggleWidth, kGroupToggleHeight);

    m_display = new CGroupChatDisplay(m_shared.Views(), this);
    m_display->m_groupId = m_groupId;
    m_display->show();
    // LayoutContent takes a non-null m_write as the sign that the buttons, the strip and the
    // display exist, and uses them unchecked. Whatever it places must therefore be created above
    // this line.
    m_write = new CChatWrite(m_host, m_settings, m_shared.Views(), this);
    m_write->m_ownerKind = 2;
    // Each file gets its own upload thread and its own slot in m_uploads, so one that cannot be
    // read or started does not hold back the others.
    m_write->m_sendAttachments = [this](const QStringList& paths) {
        for (const QString& path : paths)
            SendAttachment(path, 0);
    };
    m_write->show();
    m_history = new CGroupChatDisplay(m_shared.Views(), this);
    m_history->m_groupId = m_groupId;
    m_history->resize(360, 400);
    m_history->hide();
    m_memberInfo = new CGroupMemInfo(this, m_kind, OaServerSource(m_settings), m_shared.Views());
    m_memberInfo->resize(kSidePanelWidth, 400);
    m_memberInfo->hide();
    // The order is the panel index used elsewhere: 0 is the member list, 1 the history.
    // ShowSidePanel and ToggleHistory depend on it.
    m_sidePanels = {m_memberInfo, m_history};

    // A group sets how its messages arrive; a discussion has members to add and remove.
    platform::DlgItem(this, m_kind == KindDiscuss ? kMessageSetup : kAddMember)->hide();
    if (m_kind != KindDiscuss)
        platform::DlgItem(this, kRemoveMember)->hide();
    applyTexts();
    if (ToolTip().IsWindow()) {
        auto tip = [&](int id, const char* key) {
            if (QWidget* w = platform::DlgItem(this, id))
                ToolTip().AddTool(w, CQNUtility::GetLangString(key), w->rect(), id);
        };
        tip(kSend, "CHAT_BTN_SEND_TIP");
        tip(kAttach, "CHAT_BTN_SEND_OFFLINE_FILE_TIP");
        tip(kSendArrow, "CHAT_BTN_SEND_SETUP");
        tip(kMessageSetup, "GROUP_MESSAGE_SETUP");
        tip(kAddMember, "GROUP_DISCUSSION_ADD");
        tip(kRemoveMember, "GROUP_DISCUSSION_EXIT");
    }

    m_display->Navigate(MessageListUrl());
    m_history->Navigate(HistoryUrl());
    // Both panels are hidden at this point, so starting from -1 makes ShowSidePanel(0) count as an
    // opening: the window grows by the member panel's width and the message area keeps the width
    // that CenterOnScreen gave it.
    m_currentPanel = -1;
    ShowSidePanel(0);
    m_memberInfo->SetGroupId(m_groupId);
    // The member list needs its view before it can load a page, so the view is made here if it is
    // not there yet. The pointer is checked again below, since it may still be null.
    if (!m_memberInfo->UserList()->View())
        m_memberInfo->UserList()->OnInitDialog();
    if (CGroupChatDisplayHtmlView* v = m_memberInfo->UserList()->View())
        v->Navigate2(MemberListUrl());
    LayoutContent();
    return true;
}

void CGroupChat::applyTexts() {
    // The name is put in by plain text replacement, not by formatting, so a percent sign in a
    // group's name stays as typed. It also runs on a language change, hence the checks on the
    // buttons.
    const QString format = CQNUtility::GetLangString(m_kind == KindDiscuss ? "CHAT_DISCUSS_TITLE" : "CHAT_GROUP_TITLE");
    m_title = QString(format).replace(QStringLiteral("%s"), m_name);
    setWindowTitle(m_title);
    if (m_sendButton)
        m_sendButton->setText(CQNUtility::GetLangString("CHAT_BTN_SEND"));
    if (m_exitButton)
        m_exitButton->setText(CQNUtility::GetLangString("CHAT_BTN_EXIT"));
}

void CGroupChat::OnLanguageChanged() {
    applyTexts();
    if (ToolTip().IsWindow()) {
        for (const auto& [id, key] :
             {std::pair{kSend, "CHAT_BTN_SEND_TIP"}, std::pair{kAttach, "CHAT_BTN_SENDFILE_TIP"},
              std::pair{kSendArrow, "CHAT_BTN_SEND_SETUP"}})
            if (QWidget* w = platform::DlgItem(this, id))
                ToolTip().UpdateTipText(CQNUtility::GetLangString(key), w, id);
    }
    // The children are told by posted messages, so they redo their texts after this handler has
    // returned.
    for (QWidget* w :
         {static_cast<QWidget*>(m_display), static_cast<QWidget*>(m_write), static_cast<QWidget*>(m_history)})
        if (w)
            platform::postMessage(w, WM_LANGUAGE_CHANGED);
    update();
}

// --- layout, size and side panels ---------------------------------------------------------------

void CGroupChat::LayoutContent() {
    if (!m_write)
        return;
    // Worked through for a 760 x 500 window with a panel 200 wide: right is 752 and bottom 495,
    // the panel starts at x 552, the strip at 545, and the display and editor fill x 8 to 545.
    const int left = 8, top = 66, right = width() - 8, bottom = height() - 5;
    int x = right;
    QWidget* panel = m_currentPanel >= 0 ? m_sidePanels[size_t(m_currentPanel)] : nullptr;
    if (panel) {
        const int w = panel->width();
        panel->setGeometry(x - w, top + 5, w, std::max(0, (bottom - 36) - (top + 5)));
        x -= w;
    } else {
        // Without a panel the right margin is given back, so x equals the window's width and the
        // strip sits flush with the window's edge.
        x += 8;
    }
    if (!m_maximised && !isMaximized()) {
        // Kept without the side panel, which widens the next window again: otherwise each window
        // closed with its panel open would open the next one wider.
        const int w = width() - (panel ? panel->width() : 0);
        // Both copies of the settings get the size, so neither can bring back an older one. A
        // maximised window is left out, as its size is not one to open the next window with.
        m_settings.Live().m_groupWidth = m_settings.Stored().m_groupWidth = w;
        m_settings.Live().m_groupHeight = m_settings.Stored().m_groupHeight = height();
    }
    const double mid = (top + bottom - 5) / 2.0;
    m_toggle->setGeometry(x - kGroupToggleWidth, static_cast<int>(mid - kGroupToggleHeight / 2), kGroupToggleWidth,
                          kGroupToggleHeight);
    x -= kGroupToggleWidth;
    const int h = bottom - top;
    // The line between display and editor gives the display three fifths of the height less 35. At
    // a window height of 500, h is 429 and d is 71 + 1182 / 5 = 307, so the display is 236 high.
    // The editor starts at d - 1, one pixel over the display's last row, and ends 36 above bottom.
    const int d = top + 5 + 3 * (h - 35) / 5;
    m_display->setGeometry(left, top + 5, std::max(0, x - left), std::max(0, d - (top + 5)));
    m_write->setGeometry(left, d - 1, std::max(0, x - left), std::max(0, (bottom - 36) - (d - 1)));
    // The three buttons are placed leftwards from the strip. With x at 545 the arrow stands at
    // 520, Send at 454 and Exit at 374; Send is 64 wide, which leaves 2 pixels before the arrow.
    const int y = bottom - 31;
    m_sendKeyButton->move(x - 25, y);
    m_sendButton->move(x - 91, y);
    m_exitButton->move(x - 171, y);
}

void CGroupChat::CenterOnScreen() {
    // The live size is raised to the minimum before use, so a saved 300 x 600 opens as 480 x 600.
    // On a 1920 x 1080 screen a 480 x 480 window is moved to 720, 300.
    m_settings.Live().m_groupWidth = std::max(m_settings.Live().m_groupWidth, m_minTrackSize.width());
    m_settings.Live().m_groupHeight = std::max(m_settings.Live().m_groupHeight, m_minTrackSize.height());
    const int w = m_settings.Live().m_groupWidth;
    const int h = m_settings.Live().m_groupHeight;
    resize(w, h);
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s)
        move((s->geometry().width() - w) / 2, (s->geometry().height() - h) / 2);
}

// An index other than 0 or 1 means no panel. The window's width changes by the difference between
// the panels, so the message area keeps its width: going from a panel 200 wide to one 360 wide
// adds 160, and asking for the panel already shown adds 0.
void CGroupChat::ShowSidePanel(int index) {
    QWidget* current = m_currentPanel >= 0 ? m_sidePanels[size_t(m_currentPanel)] : nullptr;
    QWidget* next = index >= 0 && index < 2 ? m_sidePanels[size_t(index)] : nullptr;
    const bool visible = current && !current->isHidden();
    if (visible && next) {
        current->hide();
        m_widthDelta = next->width() - current->width();
        next->show();
    } else if (visible) {
        m_widthDelta = -current->width();
        current->hide();
    } else if (next) {
        m_widthDelta = next->width();
        next->show();
    } else {
        m_widthDelta = 0;
    }
    // Must be set before the resize: LayoutContent subtracts the current panel's width before it
    // stores the window's width, and with the old index it would store a wrong one.
    m_currentPanel = next ? index : -1;
    resize(width() + m_widthDelta, height());
    LayoutContent();
}

void CGroupChat::ToggleHistory() {
    // Read before the first ShowSidePanel call, which hides the history. Closing and then opening
    // swaps the panels: history gives way to members, while members or no panel give way to
    // history. The history page is loaded again only when it opens.
    const bool shown = m_history && !m_history->isHidden();
    ShowSidePanel(-1);
    ShowSidePanel(shown ? 0 : 1);
    if (!shown && m_history)
        m_history->Navigate(HistoryUrl());
}

// --- sending ------------------------------------------------------------------------------------

int CGroupChat::SendGroupText(const QString& messageHtml, const QString&) {
    // Only the HTML is sent; the plain body in the second parameter is not used. The result is
    // always 1.
    QString html = messageHtml;
    // The server's emoticons 0 and 14 are each other's pictures in the editor.
    static const QRegularExpression face(QStringLiteral("(<img src=\")(21100|21114)(\")"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString swapped;
    qsizetype last = 0;
    // Both numbers are exchanged in one pass over the original text. Two replacements in a row
    // would undo each other: 21100 would become 21114 and then, with the real 21114s, turn back
    // into 21100.
    for (auto it = face.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        swapped += html.mid(last, m.capturedStart() - last) + m.captured(1) +
                   (m.captured(2) == QLatin1String("21100") ? QStringLiteral("21114") : QStringLiteral("21100")) +
                   m.captured(3);
        last = m.capturedEnd();
    }
    // Adds what follows the last match. With no match, swapped is empty and last is 0, so the text
    // comes through unchanged.
    html = swapped + html.mid(last);

    const QString temp = dataFolder() + QStringLiteral("temp/");
    QStringList names;
    // Finds the pictures that lie in the temp folder by what stands between that folder and ".png"
    // in a src attribute, so that the path can be rebuilt from the name. Pictures from elsewhere
    // stay as they are.
    CQNUtility::CollectBetweenMarkers(html, QStringLiteral("src=\"") + temp, QStringLiteral(".png"), names);
    // An empty name would stand for a file called just ".png", so it is dropped before the list
    // decides whether there is anything to upload.
    names.removeAll(QString());
    if (!names.isEmpty()) {
        const QString images = dataFolder() + QStringLiteral("users/%1/images/").arg(m_groupId);
        // The folders are created from the outside in, because the picture's move below needs its
        // target folder to exist.
        CQNUtility::CreateFolder(dataFolder() + QStringLiteral("users/"));
        CQNUtility::CreateFolder(dataFolder() + QStringLiteral("users/%1/").arg(m_groupId));
        CQNUtility::CreateFolder(images);
        for (const QString& n : names) {
            const QString from = temp + n + QStringLiteral(".png");
            const QString to = images + n + QStringLiteral(".png");
            if (QFile::exists(from)) {
                // QFile::rename does not overwrite, so an older picture of the same name has to go
                // first. If the temp file is no longer there, the one already in the images folder
                // is uploaded.
                QFile::remove(to);
                QFile::rename(from, to);
            }
            // This upload finishes before the next line runs, since the server's reply takes the
            // place of the local path in the message.
            const QString reply = UploadImage(to);
            // The editor keeps the picture's path in a "temp" attribute for its own click handler;
            // the server's page has no use for it.
            html.remove(QRegularExpression(QStringLiteral(" temp=\"") + QRegularExpression::escape(from) +
                                           QStringLiteral("\"")));
            // Has to come after the temp attribute is removed: it replaces the local path wherever
            // it stands, and the pattern above would then find nothing to match.
            html.replace(from, reply);
        }
        // These handlers call functions of the editor's page. They are removed in both spellings,
        // unquoted and quoted.
        for (const QString& handler :
             {QStringLiteral("onclick=imgClick(this);"), QStringLiteral("onerror=imgErr(this);"),
              QStringLiteral(" onclick=\"imgClick(this);\""), QStringLiteral(" onerror=\"imgErr(this);\"")})
            html.remove(handler);
        m_display->SendGroupSms(html);
        // Emptied last, because readablePath may have placed the copy being uploaded under this
        // folder.
        CQNUtility::DeleteFolderFiles(temp);
    } else if (m_display) {
        m_display->SendGroupSms(html);
    }
    sendNotification();
    return 1;
}

// The packet carries the type and the two ids but no text; the message itself goes through the
// page. The type tells a group from a discussion, whose ids may be equal.
void CGroupChat::sendNotification() {
    CPackText pack;
    pack.SetType(m_kind == KindDiscuss ? PT_DISCUSS_TEXT : PT_GROUP_TEXT);
    pack.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_groupId));
    // Sent once: a lost notice only delays the members' refresh until the next message.
    m_services.socket.SendToServer(pack.Serialize());
}

// Returns a path that can be opened for reading: the given one if possible, otherwise a copy in a
// temp folder of its own. Empty means neither worked, and callers then send nothing.
QString CGroupChat::readablePath(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return path;
    // Turns the time into a folder name by replacing the characters that a path cannot hold or
    // would split on: "10:20:30" becomes "10620630". The separate folder lets the copy keep its
    // file name, which is the name given to the upload.
    QString stamp = CQNUtility::GetCurrentTimeText();
    stamp.replace(QLatin1Char('/'), QLatin1Char('1'));
    stamp.remove(QLatin1Char(' '));
    stamp.replace(QLatin1Char('-'), QLatin1Char('2'));
    stamp.replace(QLatin1Char(':'), QLatin1Char('6'));
    const QString folder = dataFolder() + QStringLiteral("temp/") + stamp + QLatin1Char('/');
    QDir().mkpath(folder);
    const QString copy = folder + QFileInfo(path).fileName();
    // QFile::copy refuses to overwrite, so a file of that name already in the folder also ends in
    // an empty result.
    if (!QFile::copy(path, copy))
        return {};
    QFile reopened(copy);
    if (!reopened.open(QIODevice::ReadOnly)) {
        m_tell(CQNUtility::GetLangString("CHAT_MESSAGE5"));
        return {};
    }
    return copy;
}

QString CGroupChat::UploadImage(const QString& path) {
    const QString sent = readablePath(path);
    if (sent.isEmpty())
        return {};
    const QFileInfo info(sent);
    // Unlike SendAttachment, this uses the object without starting a thread: Upload is called
    // directly and the reply is read right after it. It takes no slot in m_uploads, and the caller
    // waits until it is done.
    CHttpFlieThread upload;
    upload.SetUrl(UploadUrl(m_kind == KindDiscuss ? 2 : 1), m_settings.Live().m_serverUtf8 != 0);
    upload.SetLocalPath(sent);
    upload.SetDestUid(m_groupId);
    upload.SetFileName(info.fileName());
    upload.SetTotalSize(info.size());
    upload.SetNotifyWindow(this);
    upload.Upload();
    return upload.GetReply();
}

void CGroupChat::SendAttachment(const QString& path, int mixFlag) {
    const QString sent = readablePath(path);
    if (sent.isEmpty())
        return;
    const QFileInfo info(sent);
    auto* thread = CHttpFlieThread::CreateObject();
    m_uploads.append(thread);
    thread->SetUrl(UploadUrl(m_kind == KindDiscuss ? mixFlag : 0), m_settings.Live().m_serverUtf8 != 0);
    thread->SetLocalPath(sent);
    thread->SetDestUid(m_groupId);
    // The slot is the index just appended, so the third attachment gets 2. It comes back with
    // WM_HTTPFILE_DONE, which is why entries are set to null but never removed: removal would
    // shift the later slots.
    thread->SetSlot(static_cast<int32_t>(m_uploads.size() - 1));
    thread->SetFileName(info.fileName());
    thread->SetTotalSize(info.size());
    thread->SetNotifyWindow(this);
    // A thread that did not start will report nothing, so it is deleted here and its slot cleared.
    // Otherwise the destructor would post to a deleted object.
    if (!thread->Start()) {
        m_uploads.last() = nullptr;
        delete thread;
        return;
    }
    // Posted only after the start succeeded; this message is what sets the upload going.
    platform::postMessage(thread, WM_HTTPFILE_UPLOAD, reinterpret_cast<uintptr_t>(this));
}

intptr_t CGroupChat::onUploadDone(uintptr_t slot, intptr_t complete) {
    // Converted through the signed type, so that a slot of -1 arrives as a negative index and is
    // refused. An empty entry means the upload has already been dealt with.
    const auto index = static_cast<qsizetype>(static_cast<intptr_t>(slot));
    if (index < 0 || index >= m_uploads.size() || !m_uploads.at(index))
        return 0;
    CHttpFlieThread*& entry = m_uploads[index];
    CHttpFlieThread* thread = entry;
    sendNotification();
    if (!complete) {
        // The members are told anyway (the page may hold part of it); the sender learns it failed.
        m_lastUploadError = CQNUtility::GetLangString("GROUP_ATTACH_FAILED");
        m_tell(m_lastUploadError);
    }
    // The stop is posted before the slot is cleared. After that neither a second report for this
    // slot nor the destructor reaches the thread again.
    platform::postMessage(thread, WM_THREAD_STOP);
    entry = nullptr;
    if (m_display && m_display->View())
        m_display->View()->RefreshMessages();
    return 0;
}

// --- arrivals ---------------------------------------------------------------------------------

void CGroupChat::ShowAndFlash() {
    // QApplication::alert marks the window in the taskbar only while it is not the active one, so
    // a user already reading it is not disturbed.
    show();
    QApplication::alert(this);
}

void CGroupChat::StartRefreshTimer(const QString&, const QString&) {
    // Each arrival restarts the wait, so a burst of messages reloads the page once.
    m_refreshDue = m_clock() + m_refreshDelay;
    m_timers.SetTimer(kTimerRefresh, m_refreshDelay);
}

void CGroupChat::OnTimer(int id) {
    if (id == kTimerRefresh) {
        // A deadline of -1 means no reload is due. With one at 5000 and a wake-up at 4990, the
        // timer is set again for the remaining 10.
        const qint64 left = m_refreshDue - m_clock();
        if (m_refreshDue >= 0 && left > 0) {
            // Woken before the clock says so (a coarse timer): wait out the rest.
            m_timers.SetTimer(kTimerRefresh, static_cast<int>(left));
        } else {
            m_timers.KillTimer(kTimerRefresh);
            if (m_refreshDue >= 0) {
                // Cleared before the reload, so a further tick finds nothing due and does not load
                // the pages twice.
                m_refreshDue = -1;
                ReloadMessagePage();
            }
        }
    }
    CCustDialog::OnTimer(id);
}

void CGroupChat::ReloadMessagePage() {
    if (m_display && m_display->View())
        m_display->View()->RefreshMessages();
    if (m_history)
        m_history->Navigate(HistoryUrl());
}

intptr_t CGroupChat::onPendingEvents() {
    // Only this window's kind: a discussion and a group may share an id.
    const int kind = m_kind == KindDiscuss ? STRUCT_MSG::KindDiscussText : STRUCT_MSG::KindGroupText;
    // Only events that match both the id and the kind are taken. Each restarts the same timer, so
    // five of them still lead to one reload, and none leads to no reload.
    const qsizetype taken =
        m_queues.TakeEvents([&](const STRUCT_MSG& e) { return e.peer == m_groupId && e.kind == kind; }).size();
    for (qsizetype i = 0; i < taken; ++i)
        StartRefreshTimer();
    return 1;
}

void CGroupChat::OnGroupDeleted() {
    const QString key =
        m_kind == KindDiscuss ? QStringLiteral("CHAT_DISCUSS_DELETE_TIP") : QStringLiteral("CHAT_GROUP_DELETE_TIP");
    // The window owns the box; wrapped, so the whole sentence shows.
    CQNUtility::ShowMessageBox(CQNUtility::GetLangString(key, QStringLiteral("Not found")), this, 1);
    CloseWindow();
}

// --- commands ---------------------------------------------------------------------------------

void CGroupChat::OnShakeCommand() {
    chatrules::ShakeLimit limit = m_shared.Shakes(m_ticks);
    const bool allowed = limit.Allowed(m_groupId);
    // The page gets its line in either case, with the wording chosen by allowed. A refused shake
    // ends here: no packet, no movement and no new entry in the limit.
    if (m_display)
        m_display->SendGroupSms(chattext::ShakeSentFragment(CQNUtility::GetCurrentTimeText(), allowed));
    if (!allowed)
        return;
    CPackMessage pack;
    pack.SetType(PT_SHAKE);
    pack.SetFromUid(static_cast<uint32_t>(m_services.user.GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_groupId));
    m_services.socket.SendToServer(pack.Serialize());
    // Every step is an offset from this one position, so the steps do not add up, and the last
    // timer puts the window back exactly. With the window as their context, the timers lapse if it
    // is destroyed meanwhile.
    const QPoint home = pos();
    for (int i = 0; i < chatrules::kShakeSteps; ++i)
        QTimer::singleShot(chatrules::kShakeStepMs * (i + 1), this,
                           [this, home, i] { move(home + chatrules::ShakeOffset(i)); });
    QTimer::singleShot(chatrules::kShakeStepMs * (chatrules::kShakeSteps + 1), this, [this, home] { move(home); });
    limit.Record(m_groupId);
    m_lastShake = m_ticks();
}

void CGroupChat::OnPromptMessages(int silent) {
    CGroupRecord* record = m_host.FindGroupRecord(m_groupId);
    // Choosing the mode that is already set ends here, without a database write. Otherwise the
    // record changes first, because SetGroupState stores what the record holds.
    if (!record || record->GetAlertMode() == silent)
        return;
    record->SetAlertMode(silent);
    CQNSQLite::SetGroupState(*record, &m_services.database.Get());
}

void CGroupChat::OnCommand(int id) {
    switch (id) {
    case kSend:
        if (m_write) {
            // The button's place on the screen goes along with the request; the keyboard routes
            // pass null instead. The text comes back later as kMessageReadyEvent, which leads to
            // SendGroupText.
            const QRect r(m_sendButton->mapToGlobal(QPoint(0, 0)), m_sendButton->size());
            m_write->Send(&r);
        }
        return;
    case kGroupSendAccel:
        if (m_write)
            m_write->Send(nullptr);
        return;
    case kSendArrow: {
        // popup returns at once, so the menu has to outlive this function; it is created on the
        // heap and deletes itself on closing.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto& [cmd, key] :
             {std::pair{kSendEnter, "MENU_SEND_ENTER"}, std::pair{kSendCtrlEnter, "MENU_SEND_CTRL_ENTER"}}) {
            QAction* a = menu->addAction(CQNUtility::GetLangString(key));
            a->setCheckable(true);
            // The editor sends by the settings pages' copy, so that copy says which item is current.
            a->setChecked(m_settings.Stored().m_sendKey == cmd);
            connect(a, &QAction::triggered, this, [this, cmd = cmd] { OnCommand(cmd); });
        }
        menu->popup(m_sendKeyButton->mapToGlobal(QPoint(0, 27)));
        return;
    }
    case kSendEnter:
    case kSendCtrlEnter:
        // Only a real change is written. Both copies get it, because the menu's tick and the
        // editor go by the stored one, and it is saved at once instead of at closing.
        if (m_settings.Stored().m_sendKey != id) {
            m_settings.Live().m_sendKey = m_settings.Stored().m_sendKey = id;
            m_settings.Save();
        }
        return;
    case kAttach: {
        const QString path = QFileDialog::getOpenFileName(this, QString(), CQNUtility::GetFileChooserFolder());
        if (!path.isEmpty()) {
            CQNUtility::RememberFileChooserFolder(path);
            SendAttachment(path, 0);
        }
        return;
    }
    case kMessageSetup: {
        CGroupRecord* record = m_host.FindGroupRecord(m_groupId);
        if (!record)
            return;
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto& [cmd, key] :
             {std::pair{kPrompt, "MENU_GROUP_PROMPT"}, std::pair{kSilent, "MENU_GROUP_SILENT"}}) {
            QAction* a = menu->addAction(CQNUtility::GetLangString(key));
            a->setCheckable(true);
            // Ticks exactly one of the two items: mode 0 ticks kPrompt, any other value ticks
            // kSilent.
            a->setChecked((record->GetAlertMode() != 0) == (cmd == kSilent));
            connect(a, &QAction::triggered, this, [this, cmd = cmd] { OnCommand(cmd); });
        }
        menu->popup(mapToGlobal(QPoint(112, 27)));
        return;
    }
    case kPrompt:
        OnPromptMessages(0);
        return;
    case kSilent:
        OnPromptMessages(1);
        return;
    case kAddMember:
    case kRemoveMember:
        // The server's member page does the adding and removing itself; the buttons only call its
        // script functions. Without a view the click does nothing.
        if (CGroupChatDisplayHtmlView* v = m_memberInfo ? m_memberInfo->UserList()->View() : nullptr)
            v->CallJScript0(id == kAddMember ? QStringLiteral("add_user") : QStringLiteral("del_user"));
        return;
    case kGroupShake:
        OnShakeCommand();
        return;
    case kToggle:
        // The strip closes whichever panel is open, the history included, but when none is open it
        // always brings back the member list.
        ShowSidePanel(m_currentPanel >= 0 ? -1 : 0);
        return;
    case kAltC:
    case kExit:
        CloseWindow();
        return;
    default:
        CCustDialog::OnCommand(id);
    }
}

bool CGroupChat::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // A menu or dialog of the window has its own keys: Esc or Enter there is not the window's.
    if (auto* widget = qobject_cast<QWidget*>(receiver); widget && widget->window() != this)
        return false;
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Enter sends whatever the send key setting says. Control is tested as one bit,
        // because the Enter key of the number pad also carries the keypad modifier. The Alt keys
        // below compare the whole set, so Ctrl+Alt+C is not taken for Alt+C.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier) &&
            m_write) {
            m_write->Send(nullptr);
            return true;
        }
        if (key->modifiers() == Qt::AltModifier && key->key() == Qt::Key_C) {
            OnCommand(kAltC);
            return true;
        }
        if (key->modifiers() == Qt::AltModifier && key->key() == Qt::Key_S) {
            OnCommand(kGroupSendAccel);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

void CGroupChat::onAppEvent(uintptr_t code, intptr_t lParam) {
    switch (code) {
    case CFace::kPickCode:
    case CHistory::kClosedEvent:
        // Meant for the editor but delivered to the window, so it is passed on with its code and
        // parameter unchanged.
        if (m_write)
            platform::postMessage(m_write, WM_APP_EVENT, code, lParam);
        break;
    case CChatWrite::kMessageReadyEvent:
        if (m_write)
            SendGroupText(m_write->m_messageHtml, m_write->m_messageBody);
        break;
    case CHAT_EVENT_CLOSE:
        CloseWindow();
        break;
    case FILE_EVENT_NOTICE_1074:
    case FILE_EVENT_NOTICE_1075:
    case FILE_EVENT_NOTICE_1076:
    case FILE_EVENT_RELAYED: {
        // A transfer that has already stopped has nothing more to say.
        const auto* item = reinterpret_cast<const CFileItem*>(lParam);
        if (!item || item->m_stop != 0 || !m_display || !m_display->View())
            break;
        // Indexed by the distance from FILE_EVENT_NOTICE_1074, so the four codes must stay
        // consecutive and in the order of the case labels. FILE_EVENT_NOTICE_1076 gives 2, which
        // is "MESSAGE_TEXT15".
        static const char* const keys[] = {"MESSAGE_TEXT13", "MESSAGE_TEXT14", "MESSAGE_TEXT15", "MESSAGE_TEXT11"};
        m_display->View()->CallJScript1(QStringLiteral("showMsg"),
                                        CQNUtility::GetLangString(keys[code - FILE_EVENT_NOTICE_1074]));
        break;
    }
    default:
        break;
    }
}

intptr_t CGroupChat::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_LANGUAGE_CHANGED:
        OnLanguageChanged();
        return 0;
    case WM_HTTPFILE_DONE:
        // wParam carries the slot that SendAttachment assigned, lParam whether the upload was
        // completed.
        return onUploadDone(message.wParam, message.lParam);
    case kPendingEvents:
        return onPendingEvents();
    case WM_APP_EVENT:
        onAppEvent(message.wParam, message.lParam);
        return 0;
    case WM_FILERECV_CANCELLED:
    // Taken here without any action, so these two do not reach the base class.
    case WM_FILESEND_REFUSED:
        return 0;
    default:
        return CCustDialog::onMessage(message);
    }
}

// --- focus ------------------------------------------------------------------------------------

void CGroupChat::focusEditor() {
    if (m_write && m_write->View())
        m_write->View()->FocusElement(QStringLiteral("TEXT"));
}

void CGroupChat::showEvent(QShowEvent* event) {
    CCustDialog::showEvent(event);
    focusEditor();
}

void CGroupChat::changeEvent(QEvent* event) {
    CCustDialog::changeEvent(event);
    // Qt sends this event on losing activation as well as on gaining it; the second test keeps
    // only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        focusEditor();
}

void CGroupChat::focusInEvent(QFocusEvent* event) {
    CCustDialog::focusInEvent(event);
    focusEditor();
}

// --- closing ----------------------------------------------------------------------------------

void CGroupChat::CloseWindow() {
    // Hiding comes first because closeEvent reads visibility as "not closed yet". The handover
    // below is posted, so the window still exists while the button or key handler that led here
    // returns.
    hide();
    MainWindowLink* main = m_host.GetMainWindow();
    if (main) {
        // The main window hands it to the session, which forgets and destroys the window.
        platform::postMessage(main->EventTarget(), WM_APP_EVENT, NOTIFY_GROUP_CHAT_CLOSED, reinterpret_cast<intptr_t>(this));
        return;
    }
    // Nobody to hand it to: the window ends itself.
    QWidget::close();
}

void CGroupChat::DoClose() {
    CloseWindow();
}

void CGroupChat::closeEvent(QCloseEvent* event) {
    // A visible window is being closed from outside, by its close box for example: the event is
    // refused and CloseWindow takes over. When CloseWindow itself calls QWidget::close the window
    // is already hidden, so the event is accepted and the two do not call each other endlessly.
    if (isVisible()) {
        event->ignore();
        CloseWindow();
        return;
    }
    event->accept();
}
