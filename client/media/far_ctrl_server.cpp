/*
 * Runs one side of a remote-assistance offer inside a chat window. OnStartServer starts a sharer,
 * whose WM_FAR_LISTENING message comes back to onMessage, which sends address and port to the
 * peer. Once the peer has accepted, ShowPacket83Status lets a viewer in. The buttons reach the
 * peer through TellPeer and the chat window through postToWindow. m_sharer is the state they
 * share: it is set while an offer stands, and a listening message that finds it empty is dropped.
 */
#include "media/far_ctrl_server.h"

#include "media/far_sharer.h"

#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "protocol/pack_file.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "transport/client_socket.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

CFarCtrlServer::CFarCtrlServer(CClientSocket& socket, const CClientInfo& user, MediaParts::SharerFactory makeSharer,
                               QWidget* parent)
    : CCustChildDialog(kTemplateId, parent) {
    Q_ASSERT(makeSharer);
    SetMargins(1, 1, 1, 1);
    resize(200, 400);
    m_status = new QLabel(QStringLiteral("静态"), this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    platform::SetDlgItemId(m_status, kStatus);
    const int ids[5] = {kInvite, kCancel, kAccept, kRefuse, kStopControl};
    const char16_t* texts[5] = {u"远程协助", u"取消", u"接受", u"拒绝", u"停止受控"};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(QString::fromUtf16(texts[i]), this);
        platform::SetDlgItemId(b, ids[i]);
        b->resize(80, 26);
        b->setVisible(ids[i] == kCancel);
        const int id = ids[i];
        connect(b, &QPushButton::clicked, this, [this, id] {
            switch (id) {
            case kCancel:
                OnCancel();
                break;
            case kAccept:
                OnAccept();
                break;
            case kRefuse:
                OnRefuse();
                break;
            case kInvite:
                OnStartServer();
                break;
            default:
                // "停止受控" has nothing to stop on this side.
                break;
            }
        });
        m_buttons[i] = b;
    }
    LoadPngResource(571, QStringLiteral("PNG"), m_picture);
    // The lambdas here keep references to the socket and the user, so both must outlive the panel.
    // A missing factory yields null, which OnStartServer treats as a failed start.
    m_makeSharer = [&socket, make = std::move(makeSharer)] { return make ? make(socket) : nullptr; };
    m_send = [&socket](const QByteArray& bytes) { socket.SendToServer(bytes); };
    m_ownUid = [&user] { return user.GetUid(); };
    // Looked up at each call, because the peer belongs to whatever parent the panel has then; a
    // parent that is no ConversationPeer gives 0.
    m_peerUid = [this] {
        auto* chat = dynamic_cast<ConversationPeer*>(parentWidget());
        return chat ? chat->PeerUid() : 0;
    };
    // The address the sharer listens on: the one the route to the messaging server leaves from.
    m_localAddress = [&socket] { return FarSharer::OfferedAddress(socket).toString(); };
    m_tell = [this](const QString& text) { QMessageBox::warning(this, QStringLiteral("Remote Control Server"), text); };
}

CFarCtrlServer::~CFarCtrlServer() {
    if (m_sharer)
        m_sharer->Close();
}

void CFarCtrlServer::SetRole(int role) {
    m_role = role;
    setStatus(role ? CQNUtility::GetLangString(QStringLiteral("ASSISTANCE_STATIC1"), QStringLiteral("Not found"))
                   : CQNUtility::GetLangString(QStringLiteral("ASSISTANCE_STATIC2"), QStringLiteral("Not found")));
    // The indexes follow the order of ids in the constructor: 1 cancel, 2 accept, 3 refuse, 4
    // stop. Role 0 shows accept and refuse, another role shows cancel alone.
    m_buttons[2]->setVisible(role == 0);
    m_buttons[3]->setVisible(role == 0);
    m_buttons[1]->setVisible(role != 0);
    m_buttons[4]->setVisible(false);
    m_status->setVisible(true);
    layoutControls();
}

void CFarCtrlServer::OnStartServer() {
    if (m_sharer)
        return;
    std::unique_ptr<ScreenSharer> sharer = m_makeSharer ? m_makeSharer() : nullptr;
    // A sharer that fails to start stays in the local variable: it can still be asked for the
    // reason, and it is destroyed on return, leaving IsListening false.
    if (!sharer || !sharer->Start(this)) {
        // Where the screen cannot be shared here no invitation goes out, and the panel says why.
        const bool unavailable = sharer && sharer->Unavailable();
        const QString why = unavailable ? CQNUtility::GetLangString(QStringLiteral("REMOTE_ASSIST_UNAVAILABLE"),
                                                                    QStringLiteral("Not found"))
                                        : QStringLiteral("Failed to Create Socket Thread");
        if (unavailable)
            setStatus(why);
        if (m_tell)
            m_tell(why);
        return;
    }
    // Start only posts its message, so m_sharer is in place before onMessage looks for it.
    m_sharer = std::move(sharer);
}

// A repeated call returns at once, which lets the window's end step call this after OnCancel
// already has.
void CFarCtrlServer::StopServer() {
    if (!m_sharer)
        return;
    m_sharer->Close();
    m_sharer.reset();
    m_port = 0;
}

// Without a sharer only the text changes.
void CFarCtrlServer::ShowPacket83Status() {
    setStatus(CQNUtility::GetLangString(QStringLiteral("ASSISTANCE_STATIC4"), QStringLiteral("Not found")));
    if (m_sharer)
        m_sharer->AdmitViewer();
}

void CFarCtrlServer::OnCancel() {
    // The window ends its side on 13810; the peer's window on 81.
    StopServer();
    postToWindow(AssistPanel::kEndedEvent);
    TellPeer(PT_REMOTE_CANCEL);
}

void CFarCtrlServer::OnAccept() {
    setStatus(CQNUtility::GetLangString(QStringLiteral("ASSISTANCE_STATIC3"), QStringLiteral("Not found")));
    m_buttons[2]->hide();
    m_buttons[3]->hide();
    m_buttons[1]->show();
    postToWindow(AssistPanel::kAcceptedEvent);
    TellPeer(PT_REMOTE_REFUSE);
}

void CFarCtrlServer::OnRefuse() {
    postToWindow(AssistPanel::kEndedEvent);
    TellPeer(PT_REMOTE_STOP);
}

QString CFarCtrlServer::StatusText() const {
    return m_status->text();
}

intptr_t CFarCtrlServer::onMessage(platform::Message& message) {
    if (message.msg == platform::WM_COMMAND) {
        // The window's 20030 presses "拒绝" this way.
        const int id = static_cast<int>(message.wParam & 0xFFFF);
        if (id == kRefuse)
            OnRefuse();
        else if (id == kCancel)
            OnCancel();
        else if (id == kAccept)
            OnAccept();
        return 0;
    }
    if (message.msg != WM_FAR_LISTENING)
        return CCustChildDialog::onMessage(message);
    // A sharer stopped meanwhile offers nothing.
    if (!m_sharer)
        return 0;
    // Stored before the parent check, so OwnAddress and ListeningPort answer even when no offer
    // can be sent.
    m_ownAddress = m_localAddress ? m_localAddress() : QString();
    m_port = static_cast<int>(message.wParam);
    if (!parentWidget() || !m_send)
        return 0;
    CPackFileMessageIpAndPort offer;
    offer.SetType(PT_REMOTE_ADDRESS);
    offer.SetFromUid(static_cast<uint32_t>(m_ownUid ? m_ownUid() : 0));
    offer.SetToUid(static_cast<uint32_t>(m_peerUid ? m_peerUid() : 0));
    offer.SetPort(static_cast<uint32_t>(m_port));
    offer.SetIpList(m_ownAddress);
    // Existing clients read past this pair; ours connect with it.
    const int level = m_sharer->Level();
    const QString token = m_sharer->Token();
    // Level and token travel together or not at all; asking for a positive level also keeps a
    // negative one out of the unsigned cast.
    if (level > 0 && !token.isEmpty()) {
        offer.SetPort2(static_cast<uint32_t>(level));
        offer.SetText2(token);
    }
    m_send(offer.Serialize());
    return 0;
}

void CFarCtrlServer::TellPeer(int type) {
    // A panel without its window has no peer to tell.
    if (!parentWidget() || !m_send)
        return;
    CPackMessage signal;
    signal.SetType(static_cast<uint16_t>(type));
    signal.SetFromUid(static_cast<uint32_t>(m_ownUid ? m_ownUid() : 0));
    signal.SetToUid(static_cast<uint32_t>(m_peerUid ? m_peerUid() : 0));
    m_send(signal.Serialize());
}

void CFarCtrlServer::postToWindow(int code) {
    if (QWidget* parent = parentWidget())
        platform::postMessage(parent, WM_APP_EVENT, static_cast<uintptr_t>(code), reinterpret_cast<intptr_t>(this));
}

void CFarCtrlServer::setStatus(const QString& text) {
    m_status->setText(text);
}

void CFarCtrlServer::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    layoutControls();
}

void CFarCtrlServer::layoutControls() {
    const int w = width(), h = height();
    const int ih = m_picture.isNull() ? 0 : m_picture.height();
    // With no picture in a 200 by 400 panel, y0 is 200 + 30 = 230 and x0 is (200 - 80) / 2 = 60. A
    // picture 100 high gives 150 + 100 + 30 = 280.
    const int y0 = (h - ih) / 2 + ih + 30;
    const int x0 = (w - m_buttons[2]->width()) / 2;
    // Cancel, accept and stop can share one spot because SetRole and OnAccept never show two of
    // them together. Refuse goes below accept: 230 + 26 + 20 = 276.
    for (int i : {1, 2, 4})
        m_buttons[i]->move(x0, y0);
    m_buttons[3]->move(x0, y0 + m_buttons[3]->height() + 20);
    // The status reaches 20 pixels past the buttons on both sides: x0 60 gives sx 40 and a width
    // of 120. In a panel 60 wide x0 is -10, and the limit holds sx at 0.
    const int sx = std::max(0, x0 - 20);
    m_status->setGeometry(sx, y0 - 80, std::max(0, w - 2 * sx), 70);
}

// A fifth of the spare height stays above the picture: 100 high in 400 starts at 60.
void CFarCtrlServer::OnDrawForeground(QPainter* painter) {
    if (!m_picture.isNull())
        painter->drawImage((width() - m_picture.width()) / 2, (height() - m_picture.height()) / 5, m_picture);
}
