/*
 * Records a voice message for the panel, converts it to AMR and uploads it. The recorder sits in a
 * state shared with the chat windows, so only one recording runs at a time, and the owner pointer
 * beside it tells whose it is; the two change together. StartRecording takes the recorder,
 * SendRecord gives it up and hands the file to Upload, and OnUploadEnded closes the upload's slot.
 */
#include "portal/panel_voice_record.h"

#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/text_conversions.h"
#include "transfer/http_flie_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <algorithm>

PanelVoiceRecord::PanelVoiceRecord(PanelVoiceHost& host, ChatVoiceShared& shared, OaServerSource oaServer)
    : m_host(host), m_shared(shared), m_oaServer(std::move(oaServer)) {}

PanelVoiceRecord::~PanelVoiceRecord() {
    // The panel goes: its recording goes with it, or the recorder would stay taken until restart.
    if (IsRecording()) {
        m_shared.m_pVoiceRecorder.reset();
        m_shared.m_recorderOwner = nullptr;
    }
}

// A recorder alone is not enough, since it may belong to a chat window.
bool PanelVoiceRecord::IsRecording() const {
    return m_shared.m_pVoiceRecorder && m_shared.m_recorderOwner == this;
}

bool PanelVoiceRecord::StartRecording() {
    if (m_shared.m_pVoiceRecorder || !m_shared.m_makeRecorder)
        return false;
    std::unique_ptr<VoiceRecording> recorder = m_shared.m_makeRecorder(qobject_cast<QWidget*>(m_host.NotifyWindow()));
    if (!recorder)
        return false;
    recorder->SetRecordPath(RecordPath());
    if (!recorder->StartRecording())
        return false;
    // Shared only once it really records: after an earlier failure the local recorder is destroyed
    // and the place stays free.
    m_shared.m_pVoiceRecorder = std::move(recorder);
    m_shared.m_recorderOwner = this;
    return true;
}

void PanelVoiceRecord::SendRecord(const QString& send) {
    // A chat window's recording is that window's to end.
    if (!IsRecording())
        return;
    const int n = StringToInt(send);
    // Moving it out frees the shared place before the conversion, whose length then does not keep
    // others from recording.
    std::unique_ptr<VoiceRecording> recorder = std::move(m_shared.m_pVoiceRecorder);
    m_shared.m_recorderOwner = nullptr;
    recorder->StopRecording();
    if (n == 0)
        return;

    const QString folder = m_host.DataFolder() + QStringLiteral("Record");
    QDir().mkpath(folder);
    // Keeps the low 32 bits as a signed number, so the name turns negative from 2147483648 on, as
    // in "R_2_-2147483648.amr".
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(m_host.NowSeconds()));
    const QString amrPath = folder + QStringLiteral("/R_2_%1.amr").arg(seconds);
    recorder->ConvertWavToAmr(RecordPath(), amrPath);
    recorder.reset();

    const QString path = OpenForSending(amrPath);
    if (path.isEmpty())
        return;
    const qint64 size = QFileInfo(path).size();
    // A limit of 0 or less means no limit, and a file of exactly the limit still goes out.
    if (m_host.MaxUploadSize() > 0 && size > m_host.MaxUploadSize()) {
        m_host.MessageBox(CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE8"), QStringLiteral("Not found")));
        return;
    }
    Upload(path);
}

// Returns a path that could be opened for reading, or an empty one, which ends the sending.
// QFile::copy does not overwrite, so the copy needs a folder where its name is still free.
QString PanelVoiceRecord::OpenForSending(const QString& path) {
    if (QFile probe(path); probe.open(QIODevice::ReadOnly))
        return path;
    // Something else holds the file: a copy in a time-stamped temp folder may still be read.
    const QString folder = m_host.DataFolder() + QStringLiteral("temp/") + CQNUtility::GetTimeStampDigits();
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    if (!QFile::copy(path, copy))
        return QString();
    if (QFile probe(copy); probe.open(QIODevice::ReadOnly))
        return copy;
    m_host.MessageBox(CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE5"), QStringLiteral("Not found")));
    return QString();
}

void PanelVoiceRecord::Upload(const QString& path) {
    const QFileInfo info(path);
    auto* thread = CHttpFlieThread::CreateObject();
    // Every upload keeps its own thread until its own report: a second recording sent before the
    // first one's reply must not lose that reply.
    const int slot = m_slots.Add(thread);
    thread->SetUrl(m_oaServer.Url() + QStringLiteral("/vantrel/api/upload"), m_oaServer.Utf8());
    thread->SetLocalPath(path);
    thread->SetFileName(info.fileName());
    thread->SetTotalSize(info.size());
    thread->SetNotifyWindow(m_host.NotifyWindow());
    // The upload's report brings this number back to OnUploadEnded, which finds the thread by it.
    thread->SetSlot(slot);
    thread->SetUploadMode(kUploadMode);
    // Milliseconds, from at least one second up to kMaxSeconds: a count of 0 is sent as 1000.
    thread->SetDuration(std::clamp(m_host.RecordSeconds(), 1, kMaxSeconds) * 1000);
    thread->Start();
    platform::postMessage(thread, WM_HTTPFILE_UPLOAD, reinterpret_cast<uintptr_t>(m_host.NotifyWindow()));
    // Tells the host that the upload was handed over, not that it has finished.
    m_host.PostVoiceSent();
}

void PanelVoiceRecord::OnUploadEnded(uintptr_t slot) {
    m_slots.Stop(int(slot));
}

int PanelVoiceRecord::UploadsRunning() const {
    int running = 0;
    // Entries can be null, so Count alone may exceed the number of running uploads.
    for (int i = 0; i < m_slots.Count(); ++i)
        running += m_slots.At(i) ? 1 : 0;
    return running;
}
