// The call media thread of the application: started with the other workers; the chat windows
// and the audio sink reach it only while it runs.

#include "app/app.h"

#include "chat/chat_voice.h"
#include "media/video_data_thread.h"
#include "outside/sonvera/sonvera.h"
#include "transfer/transfer_context.h"

bool CvantrelProApp::StartVideoThread() {
    if (m_pVideoThread)
        return false;
    if (!m_videoThread)
        m_videoThread = std::make_shared<CVideoDataThread>(MakeTransferContext());
    // Received audio goes to the process's engine once a call panel has made it; until then it
    // is dropped. The engine lives as long as the process, so the pointer read here stays good.
    m_videoThread->SetAudioPlayer([this](const QByteArray& frame) {
        if (IAudioEngine* engine = m_callAudio.Engine())
            engine->Play(frame.constData(), static_cast<int>(frame.size()));
    });
    if (!m_videoThread->Start())
        return false;
    m_pVideoThread = m_videoThread.get();
    m_chatShared.Voice().m_pVideoThread = m_pVideoThread;
    m_callAudio.Sink().SetMediaThread(m_pVideoThread);
    return true;
}

void CvantrelProApp::StopVideoThread() {
    if (!m_pVideoThread)
        return;
    // Nobody hands it frames or calls once it stops.
    m_callAudio.Sink().SetMediaThread(nullptr);
    if (m_chatShared.Voice().m_pVideoThread == m_pVideoThread)
        m_chatShared.Voice().m_pVideoThread = nullptr;
    m_pVideoThread = nullptr;
    m_videoThread->Stop();
}
