#include "chat/chat_voice.h"

#include "chat/call_blocks.h"
#include "chat/transfer_blocks.h"
#include "chat/voice_blocks.h"
#include "core/app_messages.h"
#include "core/struct_msg.h"
#include "platform/messages.h"
#include "protocol/pack_message.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <algorithm>

namespace {

const QString kBusyText = QStringLiteral("不能同时和多人音视频！");
const QString kRecordErrorDefault = QStringLiteral("系统只能开启一个录音设备，请检查是否在给其他人发送语音短信!");

QByteArray Serialise(CPackBase& pack) {
    QByteArray bytes(static_cast<qsizetype>(pack.GetLength()), '\0');
    pack.Write(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

} // namespace

QByteArray MonoPcmWav(const QByteArray& pcm) {
    CWave wave;
    wave.BuildFormat(1, 8000, 16);
    wave.SetBuffer(reinterpret_cast<const uint8_t*>(pcm.constData()), int(pcm.size() / 2));
    return wave.FileBytes();
}

ChatVoice::ChatVoice(ChatVoiceHost& host, ChatVoiceShared& shared, HttpSlots& uploads, OaServerSource oaServer)
    : m_host(host), m_shared(shared), m_uploads(uploads), m_oaServer(std::move(oaServer)) {}

ChatVoice::~ChatVoice() {
    // The window goes: its recording and its call go with it, without touching the window.
    if (IsRecording()) {
        m_shared.m_pVoiceRecorder.reset();
        m_shared.m_recorderOwner = nullptr;
    }
    if (m_inCall) {
        m_inCall = 0;
        m_shared.m_inCall = 0;
    }
}

bool ChatVoice::IsRecording() const {
    return m_shared.m_pVoiceRecorder && m_shared.m_recorderOwner == this;
}

void ChatVoice::OnRecordVoice() {
    if (m_shared.m_pVoiceRecorder) {
        m_host.MessageBox(m_host.GetLangString(QStringLiteral("CHAT_BTN_VOICE_ERROR"), kRecordErrorDefault));
        return;
    }
    if (m_shared.m_makeRecorder)
        m_shared.m_pVoiceRecorder = m_shared.m_makeRecorder(qobject_cast<QWidget*>(m_host.NotifyWindow()));
    if (!m_shared.m_pVoiceRecorder) {
        SendVoiceRecord(0);
        return;
    }
    m_shared.m_recorderOwner = this;
    m_recordPath = m_host.DataFolder() + QStringLiteral("Record.wav");
    m_shared.m_pVoiceRecorder->SetRecordPath(m_recordPath);
    // The bar comes only once the device records: a recorder that cannot start shows its box, and
    // a bar counting beneath it would claim a recording that never ran.
    if (m_shared.m_pVoiceRecorder->StartRecording()) {
        m_host.CallScript(QStringLiteral("showRecording"));
        m_recordedSeconds = 0;
        m_host.StartTimer(kRecordTimer, kRecordTick);
    } else {
        SendVoiceRecord(0);
    }
}

void ChatVoice::OnTimer(int id) {
    if (id != kRecordTimer)
        return;
    ++m_recordedSeconds;
    if (m_recordedSeconds > kMaxSeconds - 1)
        SendVoiceRecord(1);
    else if (IsRecording())
        m_host.CallScript(QStringLiteral("SetRecTime"), {QStringLiteral("%1/60秒").arg(m_recordedSeconds)});
}

void ChatVoice::SendVoiceRecord(int flag) {
    m_host.KillTimer(kRecordTimer);
    m_host.CallScript(QStringLiteral("hideRecording"));
    // Another window's or the main panel's recording is theirs to end.
    if (!IsRecording())
        return;
    std::unique_ptr<VoiceRecording> recorder = std::move(m_shared.m_pVoiceRecorder);
    m_shared.m_recorderOwner = nullptr;
    recorder->StopRecording();
    if (flag == 0)
        return;
    const QString folder = m_host.DataFolder() + QStringLiteral("Record");
    QDir().mkpath(folder);
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(m_host.NowSeconds()));
    const QString amrPath = folder + QStringLiteral("/R_2_%1.amr").arg(seconds);
    recorder->ConvertWavToAmr(m_recordPath, amrPath);
    recorder.reset();
    UploadVoice(amrPath);
}

void ChatVoice::OnClose() {
    if (IsRecording())
        SendVoiceRecord(0);
}

void ChatVoice::UploadVoice(const QString& amrPath) {
    const QString path = m_host.OpenFileForSending(amrPath);
    if (path.isEmpty())
        return;
    const int64_t size = QFileInfo(path).size();
    if (m_shared.m_maxUploadSize != 0 && size > m_shared.m_maxUploadSize) {
        m_host.SkinnedMessageBox(m_host.GetLangString(QStringLiteral("CHAT_MESSAGE8"), QStringLiteral("Not found")));
        return;
    }
    m_recordedSeconds = std::clamp(m_recordedSeconds, 1, kMaxSeconds);
    auto* thread = CHttpFlieThread::CreateObject();
    const int slot = m_uploads.Add(thread);
    m_voiceSlots.push_back(slot);
    thread->SetUrl(m_oaServer.Url() + QStringLiteral("/vantrel/api/upload"), m_oaServer.Utf8());
    thread->SetLocalPath(path);
    thread->SetDestUid(m_host.PeerUid());
    thread->SetSlot(slot);
    thread->SetFileName(QFileInfo(path).fileName());
    thread->SetTotalSize(size);
    thread->SetNotifyWindow(m_host.NotifyWindow());
    thread->SetUploadMode(1);
    thread->SetDuration(m_recordedSeconds * 1000);
    m_host.AppendBlock(ChatBlocks::ShowVoiceSendBlock(slot));
    thread->Start();
    platform::postMessage(thread, WM_HTTPFILE_UPLOAD, reinterpret_cast<uintptr_t>(m_host.NotifyWindow()));
    m_host.PostToMainWindow(NOTIFY_CONTACT_ACTIVITY);
}

bool ChatVoice::OnHttpReport(uint32_t msg, int slot, intptr_t lParam, const CHttpFileResult* result) {
    const auto it = std::find(m_voiceSlots.begin(), m_voiceSlots.end(), slot);
    if (it == m_voiceSlots.end())
        return false;
    CHttpFlieThread* thread = m_uploads.At(slot);
    if (!thread)
        return true;
    const QString element = QLatin1String(ChatBlocks::kOfflineSendSpan) + QString::number(slot);
    if (msg == WM_HTTPFILE_STARTED) {
        m_host.SetElementInnerHtml(
            element, ChatBlocks::SetVoiceUploadingState(slot, static_cast<uint64_t>(thread->GetTotalSize())));
    } else if (msg == WM_HTTPFILE_DONE) {
        const QString html = ChatBlocks::SetVoiceSentState(slot, static_cast<int>(lParam),
                                                           result ? result->reply : QString(), m_host.OwnName());
        m_host.SetElementInnerHtml(element, html);
        CPackMessage notice;
        notice.SetType(PT_WEB_FILE_NOTICE);
        notice.SetFromUid(static_cast<uint32_t>(m_host.OwnUid()));
        notice.SetToUid(static_cast<uint32_t>(m_host.PeerUid()));
        m_host.SendToServer(Serialise(notice));
        m_host.StoreSentBlock(html);
        m_uploads.Stop(slot);
        m_voiceSlots.erase(it);
    } else {
        // Progress and speed are drawn as for any upload, by the window.
        return false;
    }
    return true;
}

QByteArray ChatVoice::CallSignal(int type, uint32_t id) const {
    CPackVideo signal;
    signal.SetType(static_cast<uint16_t>(type));
    signal.SetFromUid(static_cast<uint32_t>(m_host.OwnUid()));
    signal.SetToUid(static_cast<uint32_t>(m_host.PeerUid()));
    signal.SetCallId(id);
    return Serialise(signal);
}

void ChatVoice::SendSignal(int type, uint32_t id) {
    m_host.SendToServer(CallSignal(type, id));
}

void ChatVoice::EnterCall() {
    m_inCall = 1;
    m_shared.m_inCall = 1;
}

void ChatVoice::LeaveCall() {
    m_calling = false;
    // Only the window in the call ends the program's call: a stray ending signal from another
    // peer would otherwise let a second call start beside this one.
    if (!m_inCall)
        return;
    m_inCall = 0;
    m_shared.m_inCall = 0;
    if (MediaThread* media = m_shared.m_pVideoThread)
        media->EndCall();
}

void ChatVoice::OnStartVoiceCall() {
    if (m_host.OwnUid() == m_host.PeerUid()) {
        m_host.SkinnedMessageBox(m_host.GetLangString(QStringLiteral("CHAT_MESSAGE3"), QStringLiteral("Not found")));
        return;
    }
    if (m_shared.m_inCall) {
        m_host.MessageBox(kBusyText);
        return;
    }
    // A caller without sound would ring the peer for a call that cannot talk: the panel tells
    // why, once, and nothing is sent.
    if (CallPanel* panel = m_host.GetCallPanel(); panel && !panel->PrepareAudio())
        return;
    EnterCall();
    m_calling = true;
    const auto id = static_cast<uint32_t>(++m_shared.m_callCounter);
    SendSignal(PT_CALL_REQUEST, id);
    m_host.AppendBlock(ChatBlocks::ShowVoiceCallRequestBlock(static_cast<int32_t>(id)));
    if (CallPanel* panel = m_host.GetCallPanel())
        panel->SetCallState(0);
    m_host.SetCallPanel(1);
}

void ChatVoice::CancelVoiceCall(uint32_t id) {
    LeaveCall();
    SendSignal(PT_CALL_CANCEL, id);
    m_host.AppendBlock(ChatBlocks::SetCallCancelledState(0));
    m_host.SetCallPanel(0);
}

void ChatVoice::RejectVoiceCall(uint32_t id) {
    LeaveCall();
    SendSignal(PT_CALL_REJECT, id);
    const QString html = ChatBlocks::SetCallRefusedState(static_cast<int32_t>(id));
    m_host.SetElementInnerHtml(ChatBlocks::RecvAudioElement(static_cast<int32_t>(id)), html);
    m_host.AppendBlock(html);
    m_host.SetCallPanel(0);
}

void ChatVoice::StopVoiceCall(uint32_t id) {
    LeaveCall();
    SendSignal(PT_CALL_STOP, id);
    m_host.AppendBlock(ChatBlocks::SetCallLeftState(0));
    m_host.SetCallPanel(0);
}

void ChatVoice::HangUpAcceptedCall(uint32_t id) {
    LeaveCall();
    SendSignal(PT_CALL_LEAVE, id);
    m_host.SetCallPanel(0);
}

void ChatVoice::AcceptVoiceCall(uint32_t id) {
    if (CallPanel* panel = m_host.GetCallPanel()) {
        // Without sound the call is not taken up. Nobody refused it, so no refusal (603) goes to
        // the caller: this side leaves the call (605), which the caller reads as the peer having
        // left it, and this side shows that it left (the panel said why).
        if (!panel->StartAudio()) {
            EndWithoutSound(PT_CALL_STOP, id, ChatBlocks::SetCallLeftState(0));
            return;
        }
        panel->SetCallState(2);
    }
    if (MediaThread* media = m_shared.m_pVideoThread) {
        media->SetCallFields(m_host.OwnUid(), m_host.PeerUid(), id);
        media->PostThreadMessage(WM_MEDIA_SEND_604);
    }
    m_host.AppendBlock(ChatBlocks::SetCallAcceptedState(static_cast<int32_t>(id)));
}

void ChatVoice::OnVoiceCallRequest(uint32_t id) {
    if (m_shared.m_inCall) {
        SendSignal(PT_CALL_BUSY, id);
        return;
    }
    EnterCall();
    if (CallPanel* panel = m_host.GetCallPanel())
        panel->SetCallState(1);
    m_host.SetCallPanel(1);
    m_host.AppendBlock(ChatBlocks::ShowIncomingVoiceCallBlock(static_cast<int32_t>(id)));
}

void ChatVoice::ShowQueuedCallRequest(const STRUCT_MSG& event) {
    if (event.kind == STRUCT_MSG::KindCallRequest)
        OnVoiceCallRequest(static_cast<uint32_t>(event.value));
}

void ChatVoice::OnVoiceCallAccepted(uint32_t id) {
    // The microphone opens only for the answer to this window's own request.
    if (!m_calling || !m_inCall)
        return;
    m_calling = false;
    m_host.AppendBlock(ChatBlocks::SetPeerAcceptedCallState(static_cast<int32_t>(id)));
    if (CallPanel* panel = m_host.GetCallPanel()) {
        // The panel still waits while it tells why the sound cannot start; then this side hangs up
        // as its panel's button would, and the peer's call ends too.
        if (!panel->StartAudioWithPeer()) {
            EndWithoutSound(PT_CALL_STOP, 0, ChatBlocks::SetCallLeftState(0));
            return;
        }
        panel->SetCallState(2);
    }
}

void ChatVoice::EndWithoutSound(int type, uint32_t id, const QString& block) {
    // The peer may have ended the call while the box was up: then there is nothing left to end.
    if (!m_inCall)
        return;
    LeaveCall();
    SendSignal(type, id);
    if (!block.isEmpty())
        m_host.AppendBlock(block);
    m_host.SetCallPanel(0);
}

void ChatVoice::EndByPeer(const QString& block) {
    // An ending signal for no call of this window's (stray, or one of a flood) shows nothing.
    if (!m_inCall)
        return;
    LeaveCall();
    m_host.AppendBlock(block);
    m_host.SetCallPanel(0);
}

void ChatVoice::OnVoiceCallCancelled(uint32_t id) {
    EndByPeer(ChatBlocks::SetPeerCancelledCallState(static_cast<int32_t>(id)));
}

void ChatVoice::OnVoiceCallRejected(uint32_t id) {
    EndByPeer(ChatBlocks::SetPeerRefusedCallState(static_cast<int32_t>(id)));
}

void ChatVoice::OnPeerStoppedVoiceCall(uint32_t id) {
    EndByPeer(ChatBlocks::SetPeerHungUpState(static_cast<int32_t>(id)));
}

void ChatVoice::OnPeerLeftVoiceCall(uint32_t id) {
    EndByPeer(ChatBlocks::SetPeerLeftCallState(static_cast<int32_t>(id)));
}

void ChatVoice::OnPeerBusy(uint32_t id) {
    EndByPeer(ChatBlocks::SetPeerBusyState(static_cast<int32_t>(id)));
}

void ChatVoice::HangUpIfInCall() {
    // The call panel's hang-up: signal 605 with id 0.
    if (m_shared.m_inCall && m_inCall)
        StopVoiceCall(0);
}
