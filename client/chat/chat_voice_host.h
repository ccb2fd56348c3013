#pragma once

// The chat window's side of its voice logic: what ChatVoice asks of its host, answered by the
// window, its display page, the application and the session socket.

#include "chat/chat_voice.h"

#include <QHash>
#include <QTimer>
#include <memory>

class CChat;

class ChatVoiceWindowHost : public ChatVoiceHost {
public:
    // `shared` is the program's one recording and one call, which every window's voice logic sees.
    ChatVoiceWindowHost(CChat& chat, ChatVoiceShared& shared);
    ~ChatVoiceWindowHost() override;

    ChatVoice& Voice() { return *m_voice; }
    // The display page's voice calls: "SendRecord" ends the recording ("0" drops it) and
    // "SetAcceptedCallLeftState" hangs up the accepted call of that id.
    void ConnectDisplay();

    int32_t OwnUid() const override;
    int32_t PeerUid() const override;
    QString OwnName() const override;
    QString DataFolder() const override;
    int64_t NowSeconds() const override;
    void AppendBlock(const QString& html) override;
    void SetElementInnerHtml(const QString& elementId, const QString& html) override;
    void CallScript(const QString& function, const QStringList& args = {}) override;
    void SendToServer(const QByteArray& packet) override;
    CallPanel* GetCallPanel() override { return m_callPanel; }
    void SetCallPanel(int show) override;
    void StartTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void MessageBox(const QString& text) override;
    void SkinnedMessageBox(const QString& text) override;
    QString GetLangString(const QString& key, const QString& fallback) const override;
    QObject* NotifyWindow() override;
    void PostToMainWindow(int event) override;
    // The window's slots: voice uploads and offline files share their numbering.
    QString OpenFileForSending(const QString& path) override;
    void StoreSentBlock(const QString& html) override;

    // The call panel the window shows as side panel 3 (none until one is given).
    CallPanel* m_callPanel = nullptr;

private:
    CChat& m_chat;
    QHash<int, QTimer*> m_timers;
    std::unique_ptr<ChatVoice> m_voice;
};
