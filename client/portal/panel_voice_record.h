#pragma once

// The main web panel's voice recording: the page starts it (OA_SMS "RECORD") and ends it
// (SendRecord), and a sent recording goes to the OA server as an AMR file on an upload thread of
// its own. There is one recording in the whole program: a chat window's recording is the chat
// window's to end, and the panel only ever ends the one it started.

#include "chat/chat_voice.h"
#include "core/oa_server_source.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

class PanelVoiceHost {
public:
    virtual ~PanelVoiceHost() = default;
    virtual QString DataFolder() const = 0; // with a trailing "/"
    virtual int64_t NowSeconds() const = 0;
    virtual int64_t MaxUploadSize() const = 0;
    // Seconds the panel's recording clock has counted.
    virtual int RecordSeconds() const = 0;
    // The client's skinned box with a language text.
    virtual void MessageBox(const QString& text) = 0;
    // The panel: receives the upload thread's reports.
    virtual QObject* NotifyWindow() = 0;
    // NOTIFY_CONTACT_ACTIVITY to the main window with the panel as lParam.
    virtual void PostVoiceSent() = 0;
};

class PanelVoiceRecord {
public:
    static constexpr int kUploadMode = 2;
    static constexpr int kMaxSeconds = 60;

    // A sent recording goes to the OA server as the source names it then.
    PanelVoiceRecord(PanelVoiceHost& host, ChatVoiceShared& shared, OaServerSource oaServer);
    ~PanelVoiceRecord();
    PanelVoiceRecord(const PanelVoiceRecord&) = delete;
    PanelVoiceRecord& operator=(const PanelVoiceRecord&) = delete;

    // Any recording in the program (the page's "RECORD" is refused meanwhile).
    bool IsAnyRecording() const { return m_shared.m_pVoiceRecorder != nullptr; }
    // The panel's own recording runs.
    bool IsRecording() const;
    // Makes the program's recorder and starts it; false (and nothing kept) when it did not start.
    bool StartRecording();
    // The page's SendRecord after the recording display was hidden: "0" (or anything reading as
    // 0) drops the recording, another number sends it.
    void SendRecord(const QString& send);
    // WM_HTTPFILE_DONE reached the panel: that upload's thread is stopped.
    void OnUploadEnded(uintptr_t slot);

    QString RecordPath() const { return m_host.DataFolder() + QStringLiteral("Record.wav"); }
    int UploadsRunning() const;

private:
    QString OpenForSending(const QString& path);
    void Upload(const QString& path);

    PanelVoiceHost& m_host;
    ChatVoiceShared& m_shared;
    OaServerSource m_oaServer;
    HttpSlots m_slots;
};
