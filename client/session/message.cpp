/*
 * Keeps one sign-in with the messaging server going and routes what comes back. StartLogin resets
 * the session, settles the server's address through UseCurrentServer and calls SendLogin; timers
 * then repeat the last request, send keep-alives and start over when these go unanswered. Incoming
 * data passes from OnSocketReceive through TakeDatagram to DispatchDatagram, which relays it or
 * calls the handler for its type. A handler may open a box with an event loop of its own, so
 * m_inDispatch lets only one dispatch run at a time and later datagrams queue behind it.
 */
#include "session/message.h"

#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_text.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "directory/client_switch_thread.h"
#include "directory/directory_model.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_catalogue.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "session/host_resolver.h"
#include "session/login_user.h"
#include "skin/tray_icon.h"
#include "transfer/file_item.h"
#include "transfer/receive_journal.h"
#include "transport/client_socket.h"
#include "transport/messaging_server.h"
#include "transport/socket_communication_array.h"

#include <QDateTime>
#include <chrono>
#include <utility>

namespace {

// Peers reach the session socket only with the chunk types of a direct transfer.
bool IsPeerType(int16_t type) {
    // Both ends are included, so this relies on the packet types being numbered with nothing but
    // direct-transfer types between the two.
    return type >= PT_FILE_CHUNK_REQUEST && type <= PT_FILE_END_ACK;
}

// What may wait for a running handler: beyond it the server's datagrams are dropped (its
// requests are resent) rather than held without bound.
constexpr qsizetype kMaxHeldBytes = 8 * 1024 * 1024;

// Replaces only the first placeholder, and the inserted text is not searched again, so a name that
// itself contains one is shown as it is. A format without a placeholder comes back unchanged.
QString FormatWithOneText(QString format, const QString& arg) {
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    if (at >= 0)
        format.replace(at, 2, arg);
    return format;
}

} // namespace

CMessage::CMessage(SessionHost& host, SessionServices services, DirectoryModel& directory,
                   SessionNoticeHost& noticeHost, NoticeCentre& notices, SettingsStore& settings,
                   const ProgramEnding& ending, std::unique_ptr<ToolWindowFactory> tools,
                   std::unique_ptr<ConversationWindowFactory> windows, QWidget* parent)
    : platform::MessageReceiver<QWidget>(parent), m_host(host), m_services(services), m_directory(directory),
      m_noticeHost(noticeHost), m_notices(notices), m_settings(settings), m_ending(ending),
      m_timers([this](int id) { OnTimer(id); }, this), m_resolver(MakeSystemHostResolver()) {
    m_now = [] { return QDateTime::currentSecsSinceEpoch(); };
    m_steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The clock is wrapped in a lambda rather than copied, so a test that replaces m_steadyMs
    // later also changes the time the fetcher and the location lookup see.
    m_pictures = std::make_unique<PictureFetcher>(
        [this] { return m_steadyMs(); },
        [this](int peer, const QString& target, bool stored) { OnPictureArrived(peer, target, stored); });
    m_locations = std::make_unique<LocationLookup>(
        [this] { return m_steadyMs(); }, [this](int peer) { OnPageLocationFound(peer); },
        [](const QString& request) { return LookUpPageAddress(request); });
    m_toolFactory = std::move(tools);
    m_windowFactory = std::move(windows);
    // Queued texts beyond the few held per peer are read back from the history through this window.
    m_notices.StoredTexts() = [this](const STRUCT_MSG& range) { return ReadStoredTexts(range); };
    setAttribute(Qt::WA_DontShowOnScreen);
    hide();
    // Done last, so the host gets a pointer to a window whose members are all set.
    m_host.SetSessionWindow(this);
}

// The timers go first so that no tick reaches a window being torn down. The notice centre outlives
// this window and its callback captures this, so it must be cleared. The host's pointer is cleared
// only while it still names this window; another one registered meanwhile stays.
CMessage::~CMessage() {
    m_timers.KillAll();
    m_notices.StoredTexts() = nullptr;
    if (m_host.GetMainDlgMember2() == this)
        m_host.SetSessionWindow(nullptr);
    m_services.socket.SetOwnerWindow(nullptr);
}

// Only the clean-up timer starts here, and it runs independently of the sign-in. The session's
// other fixed timers are set by StartLogin and SendLogin.
int CMessage::OnInitDialog() {
    m_services.socket.SetOwnerWindow(this);
    m_timers.SetTimer(kTimerPopupCleanup, m_popupCleanupInterval);
    return 1;
}

// Messages that carry an object are checked for it first, and one without its payload is answered
// with 0. The handlers that take the whole message unpack it themselves.
intptr_t CMessage::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_SOCKET_DATA:
        OnSocketReceive();
        return 0;
    case WM_SESSION_RELOGIN:
        OnRelogin();
        return 0;
    case WM_LANGUAGE_CHANGED:
        OnLanguageChanged();
        return 0;
    case WM_SESSION_SHAKE:
        return OnShakeNotify(static_cast<int>(message.wParam));
    case WM_SESSION_FILE_OFFER:
        if (const CFileOffer* offer = message.valueAs<CFileOffer>())
            return OnFileOfferReady(*offer);
        return 0;
    case WM_SESSION_FILE_LEFTOVER:
        if (const ReceiveLeftover* left = message.valueAs<ReceiveLeftover>())
            OnFileLeftover(*left);
        return 0;
    case WM_SESSION_SEND_CONFIRMED:
        // Two checks are needed: the payload may be missing, and the reference inside it may be
        // empty. The handler takes the item by reference and so cannot be told of either.
        if (const FileItemRef* item = message.valueAs<FileItemRef>(); item && *item)
            OnSendConfirmedLate(**item);
        return 0;
    case WM_SESSION_USER_STATE:
        OnUserStateChanged(static_cast<uint32_t>(message.wParam), static_cast<int32_t>(message.lParam));
        return 0;
    case WM_SESSION_ORG_READY:
        OnOrgReady();
        return 0;
    case WM_SESSION_SAVE_GROUPS:
        OnSaveGroups();
        return 0;
    case WM_THREAD_START:
        OnPagingDone(message);
        return 0;
    case WM_SESSION_TEXT_KEPT:
        OnTextKept(message);
        return 0;
    case WM_SESSION_NOTICE_KEPT:
        OnNoticeKept(message);
        return 0;
    case WM_SESSION_PAGE_KEPT:
        OnPageKept(message);
        return 0;
    default:
        return 0;
    }
}

void CMessage::SendToServer(const QByteArray& bytes) {
    m_services.socket.SendToServer(bytes);
}

// There is one slot, so a new request ends the resending of the one before. This does not start
// the resend timer; the caller has to.
void CMessage::SendAndStoreLastRequest(const QByteArray& bytes) {
    SendToServer(bytes);
    m_lastRequest = bytes;
}

// Posted, not called, so the main window reacts from the event loop and not inside the packet
// handler. Without a main window the event is dropped.
void CMessage::PostToMainWindow(uintptr_t code, intptr_t value) {
    if (MainWindowLink* w = m_host.GetMainWindow())
        platform::postMessage(w->EventTarget(), WM_APP_EVENT, code, value);
}

// The pending lookup is cancelled on the old resolver because its id means nothing to the new one.
// Raising the generation also makes an answer already on its way count as superseded.
void CMessage::SetHostResolver(std::unique_ptr<HostResolver> resolver) {
    if (m_lookupPending)
        m_resolver->Cancel(m_lookupId);
    m_lookupPending = false;
    ++m_lookupGeneration;
    m_resolver = std::move(resolver);
}

// A changed host drops the old address at once, so a login to a new name cannot go to the former
// server while the lookup runs. An unchanged host keeps its address and is still looked up again.
void CMessage::UseCurrentServer() {
    const QString& host = m_settings.Live().m_curServerHost;
    if (host != m_serverHost) {
        m_serverHost = host;
        m_server.address = QHostAddress();
        m_lookupFailureLogged = false;
    }
    m_server.port = static_cast<uint16_t>(m_settings.Live().m_curServerPort);
    const QHostAddress literal = LiteralAddress(host);
    if (!literal.isNull()) {
        if (m_lookupPending)
            m_resolver->Cancel(m_lookupId);
        m_lookupPending = false;
        m_server.address = literal;
    } else {
        // Looked up afresh at every login start, never per datagram.
        LookUpServer();
    }
    // Also run while the address is still null, so the socket and the paging thread stop holding
    // the former server's address.
    HandServerOver();
}

// Keeps at most one lookup pending. An empty host name asks nothing, and the address then stays as
// it is.
void CMessage::LookUpServer() {
    if (m_lookupPending)
        m_resolver->Cancel(m_lookupId);
    m_lookupPending = false;
    if (m_serverHost.isEmpty() || !m_resolver)
        return;
    // The callback keeps its own copy of the number: if lookup 5 is replaced by lookup 6, a late
    // answer to 5 no longer equals the counter and is ignored.
    const uint32_t generation = ++m_lookupGeneration;
    m_lookupPending = true;
    const int id = m_resolver->Lookup(m_serverHost, [this, generation](const QHostAddress& address) {
        if (generation != m_lookupGeneration)
            return;
        m_lookupPending = false;
        OnServerLookedUp(address);
    });
    // A resolver may answer before it returns.
    if (m_lookupPending && generation == m_lookupGeneration)
        m_lookupId = id;
}

// A null address means the lookup failed. The address in use is then left alone, so a server
// already known stays reachable through a failing resolver.
void CMessage::OnServerLookedUp(const QHostAddress& address) {
    if (address.isNull()) {
        // Logged once until a lookup succeeds again: the resend tick retries every few seconds.
        if (!m_lookupFailureLogged)
            m_services.log.Write(QStringLiteral("The messaging server %1 cannot be resolved").arg(m_serverHost), 3);
        m_lookupFailureLogged = true;
        return;
    }
    m_lookupFailureLogged = false;
    // This return cannot strand a waiting login: SendLogin lets one wait only when the address is
    // null, and a null answer has already left above.
    if (address == m_server.address)
        return;
    m_server.address = address;
    HandServerOver();
    // SendLogin works out the waiting flag anew, so the request goes out now and the flag falls.
    if (m_loginWaitsForServer)
        SendLogin();
}

void CMessage::HandServerOver() {
    m_services.socket.SetServer(m_server);
    m_host.PublishTransferServer(m_server.address, m_server.port);
    // The paging thread sends to the server from a socket of its own: it gets its own copy.
    if (CClientSwitchThread* thread = m_host.GetSwitchThread())
        platform::postMessage(thread, WM_SERVER_ADDRESS, 0, 0, platform::makePayload(m_server));
}

void CMessage::StartLogin() {
    // Ending by a signal: no new sign-in, whoever asks (the missed keep-alives, the server's
    // "sign in again", the main window).
    if (m_ending.IsEnding())
        return;
    m_host.SetImSignedIn(0);
    // Stopped and set again so that both count a full interval from this start.
    m_timers.KillTimer(kTimerResendQueue);
    m_timers.KillTimer(kTimerHeartbeat);
    m_timers.SetTimer(kTimerResendQueue, m_resendQueueInterval);
    m_timers.SetTimer(kTimerHeartbeat, m_heartbeatInterval);
    if (MainWindowLink* w = m_host.GetMainWindow())
        w->ShowLoginPending();
    // Undo a redirect: every new session starts at the configured server.
    m_settings.Live().RestoreServerAddress();
    // Reads the host and port from the live settings, so it has to follow the restore; the other
    // way round the new session would still go to the redirect's server.
    UseCurrentServer();
    m_services.user.SetSessionReady(0);
    m_host.UpdateActiveUsers();
    ClearGroups();
    // Needed when the missed keep-alives caused this start: left at 4, the count would be 5 at the
    // next tick and start the session over again before the server had time to answer.
    m_missedKeepAlives = 0;
    SendLogin();
}

// Also called directly for a redirect and for a late lookup answer. It renews only the request and
// its two timers, not the session state that StartLogin resets.
void CMessage::SendLogin() {
    m_loginPending = 1;
    m_loginAccepted = false;
    m_timers.KillTimer(kTimerLastRequest);
    m_timers.KillTimer(kTimerKeepAlive);
    CPackLogin login;
    login.SetUserName(m_settings.Live().m_userName.trimmed());
    login.SetPassword(m_settings.Live().m_password);
    // Kept before anything is sent, so the resend tick has it to repeat. The probe is not kept and
    // goes out once per call.
    m_lastRequest = login.Serialize();
    // With no address for the server's name yet, the request waits for the lookup's answer (the
    // probe with it); the timers run as usual, so an answer that never comes ends in a new start.
    m_loginWaitsForServer = m_server.address.isNull();
    if (!m_loginWaitsForServer) {
        SendToServer(m_lastRequest);
        SendToServer(QByteArray(reinterpret_cast<const char*>(kVersionProbe), sizeof kVersionProbe));
    }
    m_timers.SetTimer(kTimerLastRequest, m_lastRequestInterval);
    // Keep-alives run from the request on, at the shorter login pace. With the default 8000 ms and
    // no answer at all, the ticks at 8, 16, 24 and 32 seconds count 1 to 4, and the fourth calls
    // StartLogin.
    m_timers.SetTimer(kTimerKeepAlive, m_loginKeepAliveInterval);
}

void CMessage::OnTimer(int id) {
    switch (id) {
    case kTimerLastRequest:
        ResendLastRequest();
        break;
    case kTimerKeepAlive:
        KeepAliveTick();
        break;
    case kTimerResendQueue:
        OnResendQueueTimer();
        break;
    case kTimerHeartbeat:
        SendHeartbeat();
        break;
    case kTimerPopupCleanup:
        OnPopupCleanupTimer();
        break;
    default:
        // Every id without a case above arrives here, the group and discussion blink timers among
        // them.
        OnBlinkTimer(id);
        break;
    }
}

// Runs at each tick until the timer is stopped, as OnLoginReply does; the tick does not count its
// attempts.
void CMessage::ResendLastRequest() {
    if (m_server.address.isNull()) {
        // No answer from the resolver yet, or a failed one: ask once more (one lookup per tick).
        if (!m_lookupPending)
            LookUpServer();
        return;
    }
    if (!m_lastRequest.isEmpty())
        SendToServer(m_lastRequest);
}

// The count rises before the send and OnAliveAck sets it back to 0, so 1 here means the previous
// keep-alive was answered and 2 or more means at least one was not. If answers stop, the first
// unanswered send happens at 1, losses are counted at 2, 3 and 4, and 4 starts a new login: three
// intervals, or 90 seconds at the signed-in pace.
void CMessage::KeepAliveTick() {
    ++m_missedKeepAlives;
    const auto uid = static_cast<uint32_t>(m_services.user.GetUid());
    CPackState keepAlive;
    keepAlive.SetType(PT_KEEPALIVE);
    keepAlive.SetUid(uid);
    SendToServer(keepAlive.Serialize());
    ++m_statistics.KeepAlivesSent;
    if (m_missedKeepAlives > 1) {
        ++m_statistics.KeepAlivesLost;
        if (m_statistics.KeepAlivesLost > m_statistics.KeepAlivesSent)
            m_statistics.KeepAlivesLost = m_statistics.KeepAlivesSent;
    }
    CPackState status;
    status.SetType(PT_STATUS);
    status.SetUid(uid);
    SendToServer(status.Serialize());
    if (m_missedKeepAlives > 3)
        StartLogin();
}

// Its timer is set in StartLogin, so it also ticks while a sign-in is unanswered. The tick doubles
// as the moment when the collected notes on unknown senders are written to the log.
void CMessage::SendHeartbeat() {
    for (const QString& line : m_strangers.Flush(m_now()))
        m_services.log.Write(line, 4);
    CPackBase heartbeat;
    heartbeat.SetType(PT_HEARTBEAT);
    heartbeat.SetValue(static_cast<uint32_t>(m_services.user.GetUid()));
    SendToServer(heartbeat.Serialize());
}

void CMessage::OnRelogin() {
    StartLogin();
}

void CMessage::OnLanguageChanged() {
    OnChatWindowsLanguageChanged();
}

void CMessage::OnLoginReply(const uint8_t* data, uint32_t length) {
    // Stopped before the reply is read, so even an unreadable one ends the resending. The
    // keep-alive timer still runs, and without acknowledgements it leads to a new start.
    m_timers.KillTimer(kTimerLastRequest);
    CPackLoginReply reply;
    if (!reply.Read(data, length))
        return;
    const uint32_t result = reply.GetResult();
    if (result == 1) {
        m_loginAccepted = true;
        CClientInfo& info = m_services.user;
        info.SetUid(static_cast<int32_t>(reply.GetUid()));
        info.SetUserName(reply.GetUserName());
        info.SetUserNameCopy(reply.GetUserName());
        info.SetLoginOption(reply.GetExtra1());
        info.SetLoginOption2(static_cast<int32_t>(reply.GetExtra3()));
        if (MainWindowLink* w = m_host.GetMainWindow()) {
            if (CTrayIcon* tray = w->TrayIcon())
                tray->SetTooltipText(
                    CQNUtility::GetLangString(QStringLiteral("MAIN_TRAYICON_TIP"), QStringLiteral("Not found")) +
                    reply.GetUserName());
        }
        m_services.database.Open();
        m_directory.ApplyOrgToUsers();
        m_statistics.LoginTimeText = CQNUtility::GetCurrentTimeText();
        // Moves the keep-alive from the login pace to the signed-in one, by default from 8000 to
        // 30000 ms.
        m_timers.SetTimer(kTimerKeepAlive, m_keepAliveInterval);

        CPackApplyList online;
        online.SetType(PT_GET_ONLINE_USERS);
        online.SetValue(reply.GetUid());
        online.SetStart(0);
        SendToServer(online.Serialize());
        // Until an online-user page replaces it, the login request stays the last request.
        m_timers.SetTimer(kTimerLastRequest, m_lastRequestInterval);

        const CSetupData& setup = m_settings.Live();
        // Name and password come from the settings, trimmed as SendLogin trims them, so the stored
        // entry holds what was sent and not the spelling in the reply.
        RememberAccount(
            CQNUtility::GetUserFilePath(QStringLiteral("login.qn")), setup.m_userName.trimmed(), setup.m_password,
            static_cast<int32_t>(reply.GetUid()), setup.m_rememberPassword != 0, [this](bool ok) {
                // The order matters: on success the host is not asked, so its permission to warn
                // is not used up.
                if (ok || !m_host.TakeKeyringWarning())
                    return;
                m_services.log.Write(QStringLiteral("No keyring answered; the password is not remembered"), 3);
                // A notice, not the failed-sign-in box; wrapped, so the whole sentence shows. It holds
                // no other window: a chat window that opens over it must still take the clicks.
                CQNUtility::ShowNoticeBox(
                    CQNUtility::GetLangString(
                        QStringLiteral("MESSAGE_KEYRING_UNAVAILABLE"),
                        QStringLiteral("No keyring is available: the password was not remembered.")),
                    nullptr, 1);
            });
    } else if (result == 5 && m_loginPending == 1) {
        // Without this the missed count would soon start the same refused login again. Clearing
        // the pending mark before the box opens also means that a second copy of this reply opens
        // no second box; it only reaches the post at the end.
        m_timers.KillTimer(kTimerKeepAlive);
        m_loginPending = 0;
        // Told before the box opens: the box runs its own loop until the user closes it.
        PostToMainWindow(NOTIFY_LOGIN_RESULT, static_cast<intptr_t>(result));
        CQNUtility::ShowMessageBox(
            FormatWithOneText(CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT12"), QStringLiteral("Not found")),
                              reply.GetUserName()));
        // The result was already posted above, and going on would post it twice.
        return;
    }
    // Reached by an accepted login once the session is set up, and by other results with no
    // further action here.
    PostToMainWindow(NOTIFY_LOGIN_RESULT, static_cast<intptr_t>(result));
}

// TakeDatagram calls this while another handler is still running, so it must stay free of boxes
// and of anything that depends on the order of datagrams.
void CMessage::OnAliveAck(const uint8_t*, uint32_t) {
    m_missedKeepAlives = 0;
}

// The new server is written only to the live settings, where the next StartLogin undoes it. An
// empty host in the packet keeps the current one and changes the port alone.
void CMessage::OnRedirect(const uint8_t* data, uint32_t length) {
    CPackIpAndPort redirect;
    if (!redirect.Read(data, length))
        return;
    if (!redirect.GetIp().isEmpty())
        m_settings.Live().m_curServerHost = redirect.GetIp();
    m_settings.Live().m_curServerPort = static_cast<int>(redirect.GetPort());
    UseCurrentServer();
    // Not StartLogin, which would restore the configured server and so cancel the redirect just
    // taken.
    SendLogin();
}

void CMessage::OnKicked(const uint8_t* data, uint32_t length) {
    CPackMessage kicked;
    if (!kicked.Read(data, length))
        return;
    // Packets carry unsigned uids and the client's own is signed, so the cast is needed to compare
    // like with like. A notice meant for another uid is ignored.
    if (static_cast<int32_t>(kicked.GetToUid()) != m_services.user.GetUid())
        return;
    const auto from = static_cast<int32_t>(kicked.GetFromUid());
    TouchRecentContact(from);
    ShowOrQueueSystemNotice(from, QStringLiteral("您好，您已被管理员强制退出。"));
    if (MainWindowLink* w = m_host.GetMainWindow())
        w->OnSwitchUser();
}

void CMessage::OnUserFlag(const uint8_t* data, uint32_t length) {
    CPackState flag;
    if (!flag.Read(data, length))
        return;
    // Any value other than 0 becomes 1. It overwrites the option that the login reply filled in.
    if (static_cast<int32_t>(flag.GetUid()) == m_services.user.GetUid())
        m_services.user.SetLoginOption2(flag.GetValue() != 0 ? 1 : 0);
}

void CMessage::OnUnknownDatagram(const uint8_t* data, uint32_t length) {
    if (length < 1 || data[0] != 0x47 || m_versionNoticeShown)
        return;
    // Set before the notice is shown, so another such datagram arriving meanwhile cannot show it
    // twice.
    m_versionNoticeShown = 1;
    if (MainWindowLink* w = m_host.GetMainWindow())
        w->ShowVersionNotice();
}

bool CMessage::PassToPeerTransfer(const Datagram& d) const {
    int16_t type = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.data.constData());
    if (!PeekPacketType(bytes, static_cast<uint32_t>(d.data.size()), type) || !IsPeerType(type))
        return false;
    return m_host.HandToPeerTransfer(d);
}

// Takes at most one datagram per message and posts itself again when more wait, so under heavy
// traffic other window events still get their turn.
void CMessage::OnSocketReceive() {
    // The clock counts whole seconds, so the window is still open at 10 and closes from 11 on.
    // This is checked only when data arrives.
    if (m_host.IsEarlyEventWindowOpen() && m_now() - m_host.GetEarlyEventStart() > 10)
        m_host.CloseEarlyEventWindow();

    Datagram d;
    if (m_services.socket.ReceiveFrom(d, static_cast<int>(kMaxDatagram))) {
        // The packet type is a 16-bit value, so anything shorter than two bytes cannot be
        // dispatched.
        if (d.data.size() >= 2) {
            // Only what the server sent is dispatched (and relayed to the workers as the server's).
            if (m_server.IsSender(d.from, d.fromPort)) {
                TakeDatagram(std::move(d.data));
            } else if (!PassToPeerTransfer(d)) {
                for (const QString& line : m_strangers.Note(d.from, d.fromPort, m_now()))
                    m_services.log.Write(line, 4);
            }
        }
    }
    // The socket announces the next datagram only after a read: take what still waits, also
    // while a handler's box is open (the datagrams are then held, not dispatched).
    if (m_services.socket.HasPendingDatagrams())
        platform::postMessage(this, WM_SOCKET_DATA);
}

// The outermost call dispatches its datagram and then everything held meanwhile; a nested call,
// made from a box's loop, only stores. A handler therefore never finds another handler's work half
// done beneath it, the alive-ack aside.
void CMessage::TakeDatagram(QByteArray data) {
    if (m_inDispatch) {
        // A handler is still running (a modal box it opened runs a loop of its own). An alive-ack
        // only clears the missed count, and the keep-alive timer goes on ticking inside the box:
        // it is taken at once, so answered keep-alives never restart the session. Every other
        // datagram waits and is dispatched after the handler, in order.
        int16_t type = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        if (PeekPacketType(bytes, static_cast<uint32_t>(data.size()), type) && type == PT_ALIVE_ACK) {
            OnAliveAck(bytes, static_cast<uint32_t>(data.size()));
            return;
        }
        // The limit is 8388608 bytes. With 8388000 held, a datagram of 1000 bytes is dropped,
        // while one of 500 bytes after it still fits.
        if (m_heldBytes + data.size() > kMaxHeldBytes) {
            if (!m_heldOverflowLogged)
                m_services.log.Write(QStringLiteral("Dropped server datagrams: too many wait for an open box"), 3);
            m_heldOverflowLogged = true;
            return;
        }
        // The counter must match the bytes in m_held: added here, taken off when the datagram
        // leaves the queue.
        m_heldBytes += data.size();
        m_held.push_back(std::move(data));
        return;
    }
    m_inDispatch = true;
    // Every reader is bounded by the length, so the datagram is read where it lies.
    DispatchDatagram(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size()));
    // The queue is tested anew each round because a handler's box may add to it. New arrivals go
    // to the back, so the server's order is kept.
    while (!m_held.empty()) {
        const QByteArray next = std::move(m_held.front());
        // Removed before its handler runs, so it no longer counts against the limit while that
        // handler's box is open.
        m_held.pop_front();
        m_heldBytes -= next.size();
        DispatchDatagram(reinterpret_cast<const uint8_t*>(next.constData()), static_cast<uint32_t>(next.size()));
    }
    // The queue is empty again, so the next overflow is a new event and gets its own log line.
    m_heldOverflowLogged = false;
    m_inDispatch = false;
}

// Relaying is decided first and ends the call. A type that RelayTargetOf assigns to a target never
// reaches the switch below, so a case added there for it would not run.
void CMessage::DispatchDatagram(const uint8_t* data, uint32_t length) {
    int16_t type = 0;
    if (!PeekPacketType(data, length, type))
        return;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int len = static_cast<int>(length);
    CClientSocket& socket = m_services.socket;

    switch (RelayTargetOf(type)) {
    case RelayTarget::Server:
        socket.SendToServer(bytes, len);
        return;
    case RelayTarget::ReceiveThread:
        socket.ForwardToFileRecvThread(bytes, len);
        return;
    case RelayTarget::SendThread:
        socket.ForwardToFileSendThread(bytes, len);
        return;
    case RelayTarget::None:
        break;
    }

    switch (type) {
    case PT_LOGIN_REPLY:
        OnLoginReply(data, length);
        break;
    case PT_USER_STATE:
        OnUserState(data, length);
        break;
    case PT_UNIT_INFO:
        OnUnitInfo(data, length);
        break;
    case PT_DEPARTMENT_LIST:
        OnDepartmentList(data, length);
        break;
    case PT_DEPARTMENTS_DONE:
        OnDepartmentsDone();
        break;
    case PT_USERS_DONE:
        OnUsersDone();
        break;
    case PT_USER_LIST:
        OnUserList(data, length);
        break;
    case PT_ONLINE_USERS:
        OnOnlineUsers(data, length);
        break;
    case PT_ONLINE_USERS_DONE:
        OnOnlineUsersDone();
        break;
    case PT_ALIVE_ACK:
        OnAliveAck(data, length);
        break;
    case PT_RELOGIN:
        // Posted so that the new login starts from the event loop, after this datagram's dispatch
        // has returned.
        platform::postMessage(this, WM_SESSION_RELOGIN);
        break;
    case PT_SHAKE_NOTIFY:
        OnShake(data, length);
        break;
    case PT_TEXT_IN:
        if (!m_textsLeftToServer) {
            OnTextIn(data, length);
        } else if (!std::exchange(m_textLeftLogged, true)) {
            // The exchange sets the mark and gives back its former value, so only the first such
            // text is logged.
            m_services.log.Write(QStringLiteral("A text came while the program ends: left to the server"), 2);
        }
        break;
    case PT_GROUP_LIST:
        OnGroupList(data, length);
        break;
    case PT_GROUPS_DONE:
        OnGroupsDone();
        break;
    case PT_GROUP_TEXT:
        OnGroupTextIn(data, length);
        break;
    case PT_SIGN:
        OnSign(data, length);
        break;
    case PT_AVATAR_CHANGED:
        OnAvatarChanged(data, length);
        break;
    case PT_OFFLINE_FILE:
        OnOfflineFile(data, length);
        break;
    case PT_ACK:
        OnAck(data, length);
        break;
    case PT_REMOTE_ADDRESS:
        OnRemoteAssistOffer(data, length);
        break;
    case PT_AUTO_REPLY:
        OnAutoReplyIn(data, length);
        break;
    case PT_REMOTE_STOP:
        OnRemoteAssistStopped(data, length);
        break;
    case PT_REMOTE_CANCEL:
        OnRemoteAssistCancelled(data, length);
        break;
    case PT_REMOTE_REFUSE:
        OnRemoteAssistAccepted(data, length);
        break;
    case PT_KICKED:
        OnKicked(data, length);
        break;
    case PT_TEXT_REFUSED:
        OnTextRefused(data, length);
        break;
    case PT_FILE_REFUSED:
        OnFileRefused(data, length);
        break;
    case PT_USER_FLAG:
        OnUserFlag(data, length);
        break;
    case PT_REDIRECT:
        OnRedirect(data, length);
        break;
    case PT_VIDEO_ACCEPT:
    case PT_VIDEO_MEDIA:
    case PT_CALL_MEDIA:
    case PT_MEDIA_ADDRESS:
        // Passed on byte for byte; nothing on this thread reads these packets.
        socket.ForwardToVideoThread(bytes, len);
        break;
    case PT_CALL_REQUEST:
        OnCallRequest(data, length);
        break;
    case PT_CALL_CANCEL:
        OnCallCancelled(data, length);
        break;
    case PT_CALL_REJECT:
        OnCallRejected(data, length);
        break;
    case PT_CALL_ACCEPT:
        OnCallAccepted(data, length);
        // The one type in this switch that is both handled here and forwarded: the handler runs
        // first, then the video thread gets the same bytes.
        socket.ForwardToVideoThread(bytes, len);
        break;
    case PT_CALL_STOP:
        OnCallStopped(data, length);
        break;
    case PT_CALL_LEAVE:
        OnCallLeft(data, length);
        break;
    case PT_CALL_BUSY:
        OnCallBusy(data, length);
        break;
    case PT_DISCUSS_TEXT:
        OnDiscussTextIn(data, length);
        break;
    case PT_GROUP_DELETED:
        OnGroupDeleted(data, length);
        break;
    case PT_DISCUSS_DELETED:
        OnDiscussDeleted(data, length);
        break;
    // Recognised and ignored.
    case PT_BROWSER_NOTICE:
    case PT_IGNORED_55:
    case PT_STATE:
    case PT_VIDEO_CALL_FIRST:
    case PT_VIDEO_SIGNAL_502:
    case PT_VIDEO_SIGNAL_503:
    case PT_VIDEO_SIGNAL_505:
    case PT_VIDEO_SIGNAL_506:
        break;
    default:
        // The ignored types above need their cases to stay out of here, where a first byte of 0x47
        // would be taken as a reason for the version notice.
        OnUnknownDatagram(data, length);
        break;
    }
}
