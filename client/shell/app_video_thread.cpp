// The call media thread of the application: started with the other workers; the chat windows
// and the audio sink reach it only while it runs.

#include "shell/app.h"

#include "chat/chat_voice_host.h"
#include "media/video_data_thread.h"
#include "transfer/transfer_context.h"

bool CvantrelProApp::StartVideoThread() {
    if (m_pVideoThread)
        return false;
    if (!m_videoThread)
        m_videoThread = std::make_shared<CVideoDataThread>(MakeTransferContext());
    if (!m_videoThread->Start())
        return false;
    m_pVideoThread = m_videoThread.get();
    ChatVoiceWindowHost::SharedOf(*this).m_pVideoThread = m_pVideoThread;
    m_audioSink.SetMediaThread(m_pVideoThread);
    return true;
}

void CvantrelProApp::StopVideoThread() {
    if (!m_pVideoThread)
        return;
    // Nobody hands it frames or calls once it stops.
    m_audioSink.SetMediaThread(nullptr);
    if (m_voiceShared && m_voiceShared->m_pVideoThread == m_pVideoThread)
        m_voiceShared->m_pVideoThread = nullptr;
    m_pVideoThread = nullptr;
    m_videoThread->Stop();
}
