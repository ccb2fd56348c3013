// Remote assistance and the other actions of the one-to-one chat window.

#include "chat/chat_actions.h"

#include "chat/chat.h"
#include "chat/chat_host.h"
#include "chat/chat_shared.h"
#include "chat/chat_voice_host.h"
#include "chat/chat_write.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/main_window_link.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_web_page.h"
#include "core/settings_store.h"
#include "directory/member_info.h"
#include "media/dlg_audio.h"
#include "media/far_ctrl_server.h"
#include "media/far_screen_client.h"
#include "platform/ui.h"
#include "protocol/pack_types.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

constexpr int kRemoteAssistCommand = CChat::kRemoteAssistTool;
constexpr int kEmailCommand = CChat::kEmailTool;
constexpr int kDiscussionCommand = 13820;
constexpr int kCardMenuCommand = 12302;
constexpr int kCopyPeerCard = 32841, kCopyOwnCard = 32842, kCopySignature = 32843, kRefreshCardCommand = 32840;

// The signature line takes no clicks of its own: a double-click on it copies it.
class DoubleClickRelay : public QObject {
public:
    DoubleClickRelay(QObject* parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick && m_action) {
            m_action();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

void RemoteAssist::OnRemoteAssist() {
    AssistPanel* panel = m_host.Panel();
    // An exchange under way keeps its panel as it is: its role and the status of where it stands
    // (a viewer connected and watching is not a request waiting for its answer). The button then
    // only hides the panel or brings it back.
    const bool underWay = (panel && panel->IsListening()) || m_invited;
    if (panel && !underWay)
        panel->SetRole(1);
    if (m_host.OwnUid() == m_host.PeerUid()) {
        m_host.SkinnedMessageBox(m_host.GetLangString(QStringLiteral("CHAT_MESSAGE3"), QStringLiteral("Not found")));
        return;
    }
    if (panel && panel->IsPanelVisible()) {
        // Only the panel goes: an exchange under way goes on, and the toggle strip brings the panel
        // back. It ends by the panel's own buttons or with the window.
        m_host.ShowSidePanel(-1);
        m_host.SetToggleFlag(1);
        m_host.SetMinWidth(500);
        return;
    }
    m_host.SetDefaultSidePanel(2);
    m_host.ShowSidePanel(2);
    m_host.SetToggleFlag(0);
    if (panel && !underWay)
        panel->OnStartServer();
    m_host.SetMinWidth(700);
}

void RemoteAssist::OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token) {
    m_remoteAddress = addresses;
    m_remotePort = port;
    m_remoteLevel = level;
    m_remoteToken = token;
    m_invited = true;
    m_host.SetDefaultSidePanel(2);
    if (AssistPanel* panel = m_host.Panel())
        panel->SetRole(0);
    m_host.ShowSidePanel(2);
    m_host.SetToggleFlag(0);
    m_host.SetMinWidth(700);
}

void RemoteAssist::OnRemoteAssistAccepted() {
    AssistPanel* panel = m_host.Panel();
    if (!panel)
        return;
    panel->ShowAcceptedStatus();
    // The peer is about to watch this screen: the panel that says so, and whose cancel ends it,
    // comes back even when the button or the history had put it away. An accept with nothing
    // offered shows nothing.
    if (panel->IsListening() && !panel->IsPanelVisible()) {
        m_host.SetDefaultSidePanel(2);
        m_host.ShowSidePanel(2);
        m_host.SetToggleFlag(0);
        m_host.SetMinWidth(700);
    }
}

void RemoteAssist::OnRemoteAssistStopped() {
    if (AssistPanel* panel = m_host.Panel())
        panel->StopServer();
    m_host.PostEvent(kEndedEvent);
}

void RemoteAssist::OnRemoteAssistCancelled() {
    m_host.PostEvent(kEndedEvent);
}

bool RemoteAssist::OnAppEvent(int code) {
    switch (code) {
    case kAcceptedEvent:
        if (RemoteScreen* screen = m_host.Screen())
            screen->ShowAndConnect(m_remoteAddress, m_remotePort, m_remoteLevel, m_remoteToken);
        return true;
    case kScreenClosedEvent:
        if (AssistPanel* panel = m_host.Panel())
            panel->PressRefuse();
        return true;
    case kEndedEvent:
        End();
        return true;
    default:
        return false;
    }
}

void RemoteAssist::OnWindowClosing() {
    AssistPanel* panel = m_host.Panel();
    const bool sharing = panel && panel->IsListening();
    if (!sharing && !m_invited)
        return;
    // Without this the peer would wait on a screen that no longer comes, or offer one nobody views.
    if (panel) {
        panel->StopServer();
        if (sharing)
            panel->TellPeer(PT_REMOTE_CANCEL);
        if (m_invited)
            panel->TellPeer(PT_REMOTE_STOP);
    }
    m_invited = false;
    if (RemoteScreen* screen = m_host.Screen())
        screen->Disconnect();
    // A window shown again opens no panel of an exchange that is over.
    m_host.SetDefaultSidePanel(0);
}

void RemoteAssist::End() {
    // A peer's ending signal when nothing is under way (a stray one, or one of a flood of offers
    // and cancels) changes nothing: no panel comes and goes.
    AssistPanel* shown = m_host.Panel();
    if (!m_invited && !(shown && (shown->IsListening() || shown->IsPanelVisible())))
        return;
    m_invited = false;
    // Whatever ended the exchange, the sharer stops listening.
    if (AssistPanel* panel = m_host.Panel())
        panel->StopServer();
    m_host.SetDefaultSidePanel(0);
    m_host.ShowSidePanel(-1);
    m_host.ShowSidePanel(0);
    m_host.SetToggleFlag(1);
    if (RemoteScreen* screen = m_host.Screen())
        screen->Disconnect();
    m_host.SetMinWidth(500);
}

// --- the window ----------------------------------------------------------------------------------

int32_t ChatActionsHost::OwnUid() const {
    return m_chat.Services().user.GetUid();
}

int32_t ChatActionsHost::PeerUid() const {
    return m_chat.m_peerUid;
}

void ChatActionsHost::SkinnedMessageBox(const QString& text) {
    if (m_chat.m_tell)
        m_chat.m_tell(text);
}

QString ChatActionsHost::GetLangString(const QString& key, const QString& fallback) const {
    return CQNUtility::GetLangString(key, fallback);
}

void ChatActionsHost::SetDefaultSidePanel(int n) {
    m_chat.m_defaultSidePanel = n;
}

void ChatActionsHost::ShowSidePanel(int n) {
    m_chat.ShowSidePanel(n);
}

void ChatActionsHost::SetMinWidth(int width) {
    m_chat.SetMinimumTrackWidth(width);
}

void ChatActionsHost::PostEvent(int code) {
    platform::postMessage(&m_chat, WM_APP_EVENT, static_cast<uintptr_t>(code), reinterpret_cast<intptr_t>(&m_chat));
}

AssistPanel* ChatActionsHost::Panel() {
    return m_chat.m_assistPanel;
}

RemoteScreen* ChatActionsHost::Screen() {
    return m_chat.m_remoteScreen;
}

RemoteAssist& CChat::Assist() {
    if (!m_actionsHost)
        m_actionsHost = std::make_unique<ChatActionsHost>(*this);
    return m_actionsHost->Assist();
}

bool CChat::OnActionCommand(int id) {
    switch (id) {
    case kRemoteAssistCommand:
        Assist().OnRemoteAssist();
        return true;
    case kEmailCommand:
        OnEmail();
        return true;
    case kDiscussionCommand:
        OnCreateDiscussion();
        return true;
    case kCardMenuCommand:
        OnCardMenu();
        return true;
    case kCopySignature:
        OnCopySignature();
        return true;
    case kCopyOwnCard:
        OnCopyOwnCard();
        return true;
    case kCopyPeerCard:
        OnCopyPeerCard();
        return true;
    default:
        return false;
    }
}

bool CChat::OnActionEvent(int code) {
    return Assist().OnAppEvent(code);
}

void CChat::OnRemoteAssistStart(const QString& addresses, uint32_t port, int level, const QString& token) {
    Assist().OnRemoteAssistStart(addresses, port, level, token);
}

void CChat::OnRemoteAssistStopped() {
    Assist().OnRemoteAssistStopped();
}

void CChat::OnRemoteAssistCancelled() {
    Assist().OnRemoteAssistCancelled();
}

void CChat::OnRemoteAssistAccepted() {
    Assist().OnRemoteAssistAccepted();
}

void CChat::OnEmail() {
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, NOTIFY_SEND_EMAIL, reinterpret_cast<intptr_t>(this));
}

void CChat::OnCreateDiscussion() {
    const QString url = QStringLiteral("%1/vantrel/im_discuss/disc_create.php?UID_STR=%2")
                            .arg(m_settings.Live().GetOAServerUrl())
                            .arg(m_peerUid);
    CQNUtility::OpenWebPageWindow(url, CQNUtility::SW_SHOWNORMAL, 0, 500, 200, 1, 1);
}

void CChat::CopySignature() {
    QApplication::clipboard()->setText(SignatureText());
}

void CChat::CreateActionPanels() {
    auto* callPanel = new CDlgAudio(m_media, m_shared.Media().engine, this);
    callPanel->hide();
    // The panel's boxes go through the window's, so that tests and the window agree on one.
    callPanel->m_tell = [this](const QString& text) {
        if (m_tell)
            m_tell(text);
    };
    auto* assistPanel = new CFarCtrlServer(m_services.socket, m_services.user, m_shared.Media().sharer, this);
    assistPanel->hide();
    assistPanel->m_tell = callPanel->m_tell;
    auto* screen = new CFarScreenClient(m_shared.Media().viewer, this);
    screen->hide();
    delete m_sidePanels[PanelRemote];
    delete m_sidePanels[PanelCall];
    m_sidePanels[PanelRemote] = assistPanel;
    m_sidePanels[PanelCall] = callPanel;
    m_assistPanel = assistPanel;
    m_remoteScreen = screen;
    VoiceHost().m_callPanel = callPanel;
    if (m_signature)
        m_signature->installEventFilter(new DoubleClickRelay(m_signature, [this] { CopySignature(); }));
}

void CChat::OnCardMenu() {
    QMenu menu(this);
    menu.setTitle(QStringLiteral("IDR_MENU_CHAT"));
    const std::pair<int, const char16_t*> items[] = {{kRefreshCardCommand, u"刷新名片信息"},
                                                     {kCopySignature, u"复制个性签名"},
                                                     {kCopyOwnCard, u"复制本人信息"},
                                                     {kCopyPeerCard, u"复制对方信息"}};
    for (const auto& [id, text] : items)
        menu.addAction(QString::fromUtf16(text))->setData(id);
    // Bottom-aligned at the button's top left: the menu opens upwards from it.
    QPoint at = QCursor::pos();
    if (m_cardButton)
        at = m_cardButton->mapToGlobal(QPoint(0, 0));
    if (const int command = TrackMenuUpwards(menu, at, m_trackMenu))
        OnCommand(command);
}

void CChat::OnCopyOwnCard() {
    if (m_memberInfo)
        if (IUserCard* card = m_memberInfo->LowerCard())
            card->OnCopyCard();
}

void CChat::OnCopyPeerCard() {
    if (m_memberInfo)
        if (IUserCard* card = m_memberInfo->UpperCard())
            card->OnCopyCard();
}

void CChat::InsertScreenCapture() {
    if (m_write)
        m_write->OnScreenCapture();
}
