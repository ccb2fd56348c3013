#include "chat/chat.h"

#include "chat/conversation_window_factory.h"
#include "chat/group_chat.h"
#include "chat/struct_msg.h"
#include "core/app_messages.h"
#include "core/qn_utility_text.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "session/message.h"
#include "shell/app.h"

#include <QApplication>
#include <QCloseEvent>

CChat* ConversationWindowFactory::NewChat() {
    return new CChat();
}

CGroupChat* ConversationWindowFactory::NewGroupChat(QWidget* sessionWindow) {
    return new CGroupChat(sessionWindow);
}

CChat::CChat(QWidget* parent) : platform::MessageReceiver<QWidget>(parent) {}

CChat::~CChat() = default;

intptr_t CChat::onMessage(platform::Message& message) {
    if (message.msg == WM_CHAT_FLUSH_PENDING)
        OnFlushPending(message.wParam);
    else if (message.msg == WM_LANGUAGE_CHANGED)
        OnLanguageChanged();
    return 0;
}

void CChat::OnFlushPending(uintptr_t) {
    CvantrelProApp* app = GetApp();
    if (!app)
        return;
    // Taken out first: showing an event may queue or open nothing, but must not see it again.
    QList<STRUCT_MSG> mine;
    QList<STRUCT_MSG>& queue = app->m_pendingEvents;
    for (qsizetype i = 0; i < queue.size();) {
        const STRUCT_MSG& e = queue.at(i);
        if (e.peer == m_peerUid && !e.IsGroupKind()) {
            mine.append(e);
            queue.removeAt(i);
        } else {
            ++i;
        }
    }
    m_takenOnce = 1;
    for (const STRUCT_MSG& e : mine)
        ShowQueuedEvent(e);
}

void CChat::ShowQueuedEvent(const STRUCT_MSG& e) {
    switch (e.kind) {
    case STRUCT_MSG::KindShake:
        OnShake(1, e.text);
        break;
    case STRUCT_MSG::KindText:
        ShowReceivedMessage(e.text, e.content);
        break;
    case STRUCT_MSG::KindFileOffer:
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

void CChat::ShowAndFlash() {
    show();
    QApplication::alert(this);
}

void CChat::Restore() {
    showNormal();
    activateWindow();
}

void CChat::ShowReceivedMessage(const QString&, const QString&) {}
void CChat::ShowSystemMessage(const QString&) {}
void CChat::ShowUnsentNotice(const QString&) {}
void CChat::ShowRedNotice(const QString&) {}
void CChat::OnShake(int, const QString&) {}
void CChat::ShowFileOffer(const CFileOffer&) {}
void CChat::ShowOfflineFileOffer(int, const QString&) {}

int CChat::StartOfflineFileDownload(uint32_t sendId, const QString&, uint64_t) {
    const QString key = QStringLiteral("offline:%1").arg(sendId);
    if (m_downloads.contains(key))
        return -1;
    m_downloads.insert(key);
    return m_nextSlot++;
}

int CChat::StartAttachmentDownload(const QString& id, const QString&, uint64_t) {
    const QString key = QStringLiteral("attachment:") + id;
    if (m_downloads.contains(key))
        return -1;
    m_downloads.insert(key);
    return m_nextSlot++;
}

uint32_t CChat::SendChatText(const QString& text) {
    CvantrelProApp* app = GetApp();
    if (!app)
        return 0;
    const CSetupData& setup = app->m_setup;
    CPackText pack;
    pack.SetType(PT_TEXT);
    pack.SetFromUid(static_cast<uint32_t>(app->GetClientData().GetUid()));
    pack.SetToUid(static_cast<uint32_t>(m_peerUid));
    pack.SetText(text);
    uint32_t style = 0;
    if (setup.m_fontItalic)
        style |= kStyleItalic;
    if (setup.m_fontBold)
        style |= kStyleBold;
    if (setup.m_fontUnderline)
        style |= kStyleUnderline;
    style |= static_cast<uint32_t>(GetTimeOfDayNumber()) << 16;
    pack.SetStyle(style);
    pack.SetFontSize(static_cast<uint32_t>(setup.m_fontSize));
    pack.SetFontName(setup.m_fontName);
    pack.SetColor(static_cast<uint32_t>(setup.m_fontColor));
    CClientSocket& socket = app->GetSocket();
    return app->m_resendQueue.AddAndSend(pack, [&socket](const QByteArray& b) { socket.SendToServer(b); });
}

void CChat::closeEvent(QCloseEvent* event) {
    event->accept();
    if (CvantrelProApp* app = GetApp())
        if (CMessage* session = app->GetMainDlgMember2())
            session->OnChatClosed(this);
}

void CChat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_displayReady) {
        m_displayReady = true;
        platform::postMessage(this, WM_CHAT_FLUSH_PENDING, 0);
    }
}
