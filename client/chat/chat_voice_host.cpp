// The chat window's voice messages and calls: its commands, timer and upload reports go to its
// ChatVoice, and the session's call signals too; the window answers what the logic asks.

#include "chat/chat_voice_host.h"

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_host.h"
#include "chat/chat_shared.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "transport/client_socket.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Commands of the window's tool bar and of its call panel.
constexpr int kRecordVoiceCommand = CChat::kRecordVoiceTool;
constexpr int kStartCallCommand = CChat::kStartCallTool;
// The four panel commands carry no call id of their own, so OnVoiceCommand passes 0 for each.
constexpr int kPanelCancel = 1108;
constexpr int kPanelAccept = 1109;
constexpr int kPanelReject = 1110;
constexpr int kPanelHangUp = 1111;

} // namespace

// --- the host ----------------------------------------------------------------------------------

ChatVoiceWindowHost::ChatVoiceWindowHost(CChat& chat, ChatVoiceShared& shared) : m_chat(chat) {
    // The host hands itself over while still under construction. That works because ChatVoice's
    // constructor only stores the references and calls nothing on them.
    m_voice = std::make_unique<ChatVoice>(*this, shared, m_chat.m_httpSlots, OaServerSource(m_chat.Settings()));
}

ChatVoiceWindowHost::~ChatVoiceWindowHost() {
    // The logic lets go of its recording and call while the host still answers.
    m_voice.reset();
}

// Needs the display's view to exist already: without it nothing is registered, and the page's two
// calls stay unanswered until this runs again.
void ChatVoiceWindowHost::ConnectDisplay() {
    CChatDisplay* display = m_chat.Display();
    if (!display || !display->View())
        return;
    display->View()->AddExternal(QStringLiteral("SendRecord"), [this](const QJsonArray& args) {
        // Going through QVariant makes the number 0 and the text "0" equal, and both drop the
        // recording. A call without arguments gives an empty text, which counts as sending.
        const QString send = args.isEmpty() ? QString() : args.at(0).toVariant().toString();
        // Queued: the page's call returns before the window changes the page.
        QTimer::singleShot(0, &m_chat, [this, send] { m_voice->SendVoiceRecord(send == QLatin1String("0") ? 0 : 1); });
        return QJsonValue();
    });
    display->View()->AddExternal(QStringLiteral("SetAcceptedCallLeftState"), [this](const QJsonArray& args) {
        // A missing argument or one that is not a number becomes id 0.
        const auto id = args.isEmpty() ? 0u : static_cast<uint32_t>(args.at(0).toVariant().toUInt());
        QTimer::singleShot(0, &m_chat, [this, id] { m_voice->HangUpAcceptedCall(id); });
        return QJsonValue();
    });
}

int32_t ChatVoiceWindowHost::OwnUid() const {
    return m_chat.Services().user.GetUid();
}

int32_t ChatVoiceWindowHost::PeerUid() const {
    return m_chat.m_peerUid;
}

QString ChatVoiceWindowHost::OwnName() const {
    return m_chat.Services().user.GetUserName();
}

// ChatVoice appends "Record.wav" and "Record" directly to this text, so the trailing slash must be
// there.
QString ChatVoiceWindowHost::DataFolder() const {
    return CQNUtility::WithSlash(m_chat.Host().DataFolder());
}

// Uses the window's own clock, as StoreSentBlock does. ChatVoice puts these seconds into the name
// of the converted recording.
int64_t ChatVoiceWindowHost::NowSeconds() const {
    return m_chat.m_now().toSecsSinceEpoch();
}

void ChatVoiceWindowHost::AppendBlock(const QString& html) {
    if (CChatDisplay* display = m_chat.Display())
        display->AppendToDisplay(html);
}

void ChatVoiceWindowHost::SetElementInnerHtml(const QString& elementId, const QString& html) {
    CChatDisplay* display = m_chat.Display();
    if (!display || !display->View() || !display->View()->BrowserWidget())
        return;
    // Both texts ride as one JSON array, never spliced into the script.
    const QByteArray args = QJsonDocument(QJsonArray{elementId, html}).toJson(QJsonDocument::Compact);
    // For the id "a" and the html "<b>" the script ends in (["a","<b>"]); and an element that is
    // no longer on the page is skipped. The single arg() call does not rescan what it inserts, so
    // a "%1" inside the html survives.
    const QString script =
        QStringLiteral("(function(a){var e=document.getElementById(a[0]);if(e)e.innerHTML=a[1];})(%1);")
            .arg(QString::fromUtf8(args));
    display->View()->RunScript(script);
}

void ChatVoiceWindowHost::CallScript(const QString& function, const QStringList& args) {
    if (CChatDisplay* display = m_chat.Display())
        if (display->View())
            display->View()->CallJScript(function, args);
}

void ChatVoiceWindowHost::SendToServer(const QByteArray& packet) {
    m_chat.Services().socket.SendToServer(packet);
}

// ChatVoice's ending paths finish with SetCallPanel(0) and never stop the panel's sound
// themselves, so it has to stop here.
void ChatVoiceWindowHost::SetCallPanel(int show) {
    m_chat.SetCallPanel(show);
    if (!show && m_callPanel)
        m_callPanel->StopAudio();
}

void ChatVoiceWindowHost::StartTimer(int id, int ms) {
    // A reference into the hash: an unknown id inserts a null entry, and the assignment below
    // fills it. Each id thus gets one timer, connected once, however often it is started.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(&m_chat);
        QObject::connect(timer, &QTimer::timeout, &m_chat, [this, id] { m_voice->OnTimer(id); });
    }
    // The timer repeats until KillTimer, and starting a running one begins its interval anew. With
    // 1000 ms ticks, the 60th tick makes ChatVoice send the recording.
    timer->start(ms);
}

void ChatVoiceWindowHost::KillTimer(int id) {
    // SendVoiceRecord calls this even when no recording ever started, so an unknown id must do
    // nothing. A stopped timer stays in the hash for the next start.
    if (QTimer* timer = m_timers.value(id))
        timer->stop();
}

void ChatVoiceWindowHost::MessageBox(const QString& text) {
    if (m_chat.m_tell)
        m_chat.m_tell(text);
}

void ChatVoiceWindowHost::SkinnedMessageBox(const QString& text) {
    if (m_chat.m_tell)
        m_chat.m_tell(text);
}

QString ChatVoiceWindowHost::GetLangString(const QString& key, const QString& fallback) const {
    return CQNUtility::GetLangString(key, fallback);
}

QObject* ChatVoiceWindowHost::NotifyWindow() {
    return &m_chat;
}

void ChatVoiceWindowHost::PostToMainWindow(int event) {
    if (MainWindowLink* w = m_chat.Host().GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, static_cast<uintptr_t>(event),
                              reinterpret_cast<intptr_t>(&m_chat));
}

QString ChatVoiceWindowHost::OpenFileForSending(const QString& path) {
    CChat::FileToSend file;
    // The returned path may differ from the one passed in. UploadVoice takes an empty one as the
    // sign to give up.
    return m_chat.OpenFileToSend(path, file) ? file.path : QString();
}

void ChatVoiceWindowHost::StoreSentBlock(const QString& html) {
    CQNSQLite::AddHistory(m_chat.m_peerUid, 1, CQNUtility::GetCurrentTimeText(m_chat.m_now()), html,
                          &m_chat.Services().database.Get());
}

// --- the window ----------------------------------------------------------------------------------

ChatVoiceWindowHost& CChat::VoiceHost() {
    if (!m_voiceHost)
        m_voiceHost = std::make_unique<ChatVoiceWindowHost>(*this, m_shared.Voice());
    return *m_voiceHost;
}

bool CChat::IsInVoiceCall() const {
    // Asks without creating the host: a window that has not used voice yet is simply not in a
    // call.
    return m_voiceHost && m_voiceHost->Voice().m_inCall;
}

// True means the command was a voice command, not that it succeeded: a refused call start or a
// failed accept still returns true.
bool CChat::OnVoiceCommand(int id) {
    ChatVoice& voice = VoiceHost().Voice();
    switch (id) {
    case kRecordVoiceCommand:
        voice.OnRecordVoice();
        return true;
    case kStartCallCommand:
        voice.OnStartVoiceCall();
        return true;
    case kPanelCancel:
        voice.CancelVoiceCall(0);
        return true;
    case kPanelAccept:
        voice.AcceptVoiceCall(0);
        return true;
    case kPanelReject:
        voice.RejectVoiceCall(0);
        return true;
    case kPanelHangUp:
        // Sends PT_CALL_STOP and shows a block, unlike the page's SetAcceptedCallLeftState, which
        // sends PT_CALL_LEAVE and adds none.
        voice.StopVoiceCall(0);
        return true;
    default:
        return false;
    }
}

bool CChat::OnVoiceMessage(platform::Message& message) {
    // Relies on the upload messages having consecutive numbers from STARTED to SPEED. Without a
    // host no voice upload can have begun, so none is created here.
    if (message.msg < WM_HTTPFILE_STARTED || message.msg > WM_HTTPFILE_SPEED || !m_voiceHost)
        return false;
    const CHttpFileResult* result = nullptr;
    // Stays null when the message has no payload or one of another type; OnHttpReport then uses an
    // empty reply. The message owns the value, so the pointer must not be kept after this call.
    if (auto* payload = dynamic_cast<platform::ValuePayload<CHttpFileResult>*>(message.object.get()))
        result = &payload->value;
    // False also comes back for progress and speed of a voice slot, which the window draws itself.
    return m_voiceHost->Voice().OnHttpReport(message.msg, static_cast<int>(message.wParam), message.lParam, result);
}

void CChat::HangUpIfInCall() {
    // May create the host just to ask. A new ChatVoice is in no call, so nothing is sent then.
    VoiceHost().Voice().HangUpIfInCall();
}

void CChat::OnVoiceCallRequest(uint32_t id) {
    // The busy check covers the whole program: a call in another window also gets PT_CALL_BUSY as
    // the answer, and this window shows nothing.
    VoiceHost().Voice().OnVoiceCallRequest(id);
}

// This handler and the four after it all go through EndByPeer and differ only in the block shown.
// Once one has ended the call, a second signal changes nothing.
void CChat::OnVoiceCallCancelled(uint32_t id) {
    VoiceHost().Voice().OnVoiceCallCancelled(id);
}

void CChat::OnVoiceCallRejected(uint32_t id) {
    VoiceHost().Voice().OnVoiceCallRejected(id);
}

void CChat::OnPeerStoppedVoiceCall(uint32_t id) {
    VoiceHost().Voice().OnPeerStoppedVoiceCall(id);
}

void CChat::OnPeerLeftVoiceCall(uint32_t id) {
    VoiceHost().Voice().OnPeerLeftVoiceCall(id);
}

void CChat::OnPeerBusy(uint32_t id) {
    VoiceHost().Voice().OnPeerBusy(id);
}

void CChat::OnVoiceCallAccepted(uint32_t id, uint32_t, uint32_t, const QString&) {
    // The media thread takes the peer's ports and address from the relayed datagram.
    VoiceHost().Voice().OnVoiceCallAccepted(id);
}
