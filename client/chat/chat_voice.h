#pragma once

// The voice side of a one-to-one chat window: recording a voice message and uploading it, and
// the call signalling with the peer. The logic lives here as a plain class; the window hosts it
// through ChatVoiceHost and hands it its commands, its timer and the signals the session gives it.
// Everything runs on the user-interface thread.

#include "chat/http_slots.h"
#include "core/oa_server_source.h"
#include "media/call_ports.h"
#include "media/voice_msg_recorder.h"
#include "transfer/http_flie_thread.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
struct STRUCT_MSG;

// A WAV file of 8000 Hz mono 16-bit PCM samples.
QByteArray MonoPcmWav(const QByteArray& pcm);

// What the whole program shares: at most one recording and at most one call at a time.
struct ChatVoiceShared {
    std::unique_ptr<VoiceRecording> m_pVoiceRecorder;
    // The window whose recording runs (null for the main web panel's).
    const void* m_recorderOwner = nullptr;
    int m_inCall = 0;
    int m_callCounter = 0;
    int64_t m_maxUploadSize = 0;
    MediaThread* m_pVideoThread = nullptr;
    // Makes the recorder of a new recording, whose boxes open over `owner` (the window whose
    // button started it); unset, nothing can be recorded.
    std::function<std::unique_ptr<VoiceRecording>(QWidget* owner)> m_makeRecorder;
};

// What the voice logic needs of its chat window.
class ChatVoiceHost {
public:
    virtual ~ChatVoiceHost() = default;
    virtual int32_t OwnUid() const = 0;
    virtual int32_t PeerUid() const = 0;
    virtual QString OwnName() const = 0;
    virtual QString DataFolder() const = 0; // with a trailing "/"
    virtual int64_t NowSeconds() const = 0;

    virtual void AppendBlock(const QString& html) = 0;
    virtual void SetElementInnerHtml(const QString& elementId, const QString& html) = 0;
    // A page function of the display view with its text arguments.
    virtual void CallScript(const QString& function, const QStringList& args = {}) = 0;

    virtual void SendToServer(const QByteArray& packet) = 0;
    virtual CallPanel* GetCallPanel() = 0;
    // 1 shows the call panel as side panel 3; 0 closes it (and stops the audio engine).
    virtual void SetCallPanel(int show) = 0;

    virtual void StartTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;

    // The framework's box (the application name as caption) and the skinned box.
    virtual void MessageBox(const QString& text) = 0;
    virtual void SkinnedMessageBox(const QString& text) = 0;
    virtual QString GetLangString(const QString& key, const QString& fallback) const = 0;

    // The window that receives the upload thread's reports.
    virtual QObject* NotifyWindow() = 0;
    virtual void PostToMainWindow(int event) = 0;
    // Opens a file to be sent as every send of the window does: the path to send from (the file
    // itself or a copy that could be opened), or empty once the user was told why not.
    virtual QString OpenFileForSending(const QString& path) = 0;
    // A voice block that ended its upload, stored as a history row of the peer (SUBMIT 1).
    virtual void StoreSentBlock(const QString& html) = 0;
};

class ChatVoice {
public:
    static constexpr int kRecordTimer = 3002;
    static constexpr int kRecordTick = 1000;
    static constexpr int kMaxSeconds = 60;

    // `uploads` are the window's upload slots a recorded voice is sent through, to the OA server.
    ChatVoice(ChatVoiceHost& host, ChatVoiceShared& shared, HttpSlots& uploads, OaServerSource oaServer);
    ~ChatVoice();
    ChatVoice(const ChatVoice&) = delete;
    ChatVoice& operator=(const ChatVoice&) = delete;

    // Voice messages.
    void OnRecordVoice();
    void OnTimer(int id);
    // 1 sends the recording, 0 drops it.
    void SendVoiceRecord(int flag);
    // The window closes: a recording of its own is dropped.
    void OnClose();
    // An upload report of a voice slot; false when the slot is not a voice upload of this window.
    bool OnHttpReport(uint32_t msg, int slot, intptr_t lParam, const CHttpFileResult* result);
    int RecordedSeconds() const { return m_recordedSeconds; }
    bool IsRecording() const;

    // Calls.
    void OnStartVoiceCall();
    void CancelVoiceCall(uint32_t id);
    void RejectVoiceCall(uint32_t id);
    void AcceptVoiceCall(uint32_t id);
    void StopVoiceCall(uint32_t id);
    void HangUpAcceptedCall(uint32_t id);
    void OnVoiceCallRequest(uint32_t id);
    void OnVoiceCallCancelled(uint32_t id);
    void OnVoiceCallRejected(uint32_t id);
    void OnVoiceCallAccepted(uint32_t id);
    void OnPeerStoppedVoiceCall(uint32_t id);
    void OnPeerLeftVoiceCall(uint32_t id);
    void OnPeerBusy(uint32_t id);
    // A queued event of kind 10 (a call request that arrived before the window was ready).
    void ShowQueuedCallRequest(const STRUCT_MSG& event);
    void HangUpIfInCall();
    // The window's own flag: 1 from its own request or an accepted incoming one until it ends.
    int m_inCall = 0;
    // 1 between the own request and the peer's acceptance.
    bool IsCalling() const { return m_calling; }

    // The call signal of type with id, from the own id to the peer.
    QByteArray CallSignal(int type, uint32_t id) const;

private:
    void SendSignal(int type, uint32_t id);
    void EnterCall();
    void LeaveCall();
    void EndByPeer(const QString& block);
    void EndWithoutSound(int type, uint32_t id, const QString& block);
    void UploadVoice(const QString& amrPath);

    ChatVoiceHost& m_host;
    ChatVoiceShared& m_shared;
    HttpSlots& m_uploads;
    OaServerSource m_oaServer;
    int m_recordedSeconds = 0;
    QString m_recordPath;
    bool m_calling = false;
    std::vector<int> m_voiceSlots;
};
