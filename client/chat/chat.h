#pragma once

// The one-to-one chat window, as far as the session needs it: the operations through which the
// session hands it events, and its taking of the queued events of its peer. Every operation is
// virtual so that the full window (display page, panels) can fill them in.

#include "platform/messages.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <cstdint>

struct CFileOffer;
struct STRUCT_MSG;

// The session window tells a chat window to take its peer's queued events (wParam 1 when reused).
inline constexpr uint32_t WM_CHAT_FLUSH_PENDING = 2024;

class CChat : public platform::MessageReceiver<QWidget> {
public:
    explicit CChat(QWidget* parent = nullptr);
    ~CChat() override;

    int32_t m_peerUid = 0;
    QString m_peerName;
    int32_t m_sex = 0;
    // 1 once the window has taken its queued events.
    int m_takenOnce = 0;
    // Transfers the receive thread accepted by itself for this window.
    int m_incomingTransfers = 0;

    intptr_t onMessage(platform::Message& message) override;

    // Takes every queued event of the peer that this window shows (not group kinds 5 and 11).
    virtual void OnFlushPending(uintptr_t reused);

    // Show the window normally and flash it once.
    virtual void ShowAndFlash();
    virtual void Restore();

    virtual void ShowReceivedMessage(const QString& html, const QString& timeText);
    virtual void ShowSystemMessage(const QString& html);
    // The red line "系统提示：以下信息可能没有发送成功！" followed by the message.
    virtual void ShowUnsentNotice(const QString& html);
    virtual void ShowRedNotice(const QString& text);
    virtual void OnShake(int shake, const QString& text);
    virtual void ShowFileOffer(const CFileOffer& offer);
    virtual void ShowOfflineFileOffer(int slot, const QString& timeText);
    virtual void InsertScreenCapture() {}
    virtual void HangUpIfInCall() {}

    // Starts the download of an offline file and returns its slot, or -1 when that file is
    // already present.
    virtual int StartOfflineFileDownload(uint32_t sendId, const QString& name, uint64_t size);
    virtual int StartAttachmentDownload(const QString& id, const QString& name, uint64_t size);

    virtual void OnVoiceCallRequest(uint32_t) {}
    virtual void OnVoiceCallCancelled(uint32_t) {}
    virtual void OnVoiceCallRejected(uint32_t) {}
    virtual void OnPeerStoppedVoiceCall(uint32_t) {}
    virtual void OnPeerLeftVoiceCall(uint32_t) {}
    virtual void OnPeerBusy(uint32_t) {}
    virtual void OnVoiceCallAccepted(uint32_t, uint32_t, uint32_t, const QString&) {}

    virtual void OnRemoteAssistStart(const QString&, uint32_t) {}
    virtual void OnRemoteAssistStopped() {}
    virtual void OnRemoteAssistCancelled() {}
    virtual void OnRemoteAssistRefused() {}

    virtual void OnLanguageChanged() {}

    // Sends a chat text to the peer as the chat window does: font and style from the settings,
    // the sending time in the style word, through the resend queue. Returns the serial.
    uint32_t SendChatText(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    // The display is ready once the window is first shown: it then takes its queued events.
    void showEvent(QShowEvent* event) override;
    // Hands one queued event to the operation that shows it.
    virtual void ShowQueuedEvent(const STRUCT_MSG& event);

private:
    QSet<QString> m_downloads;
    bool m_displayReady = false;
    int m_nextSlot = 0;
};
