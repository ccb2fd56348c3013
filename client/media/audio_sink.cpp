/*
 * Copies each recorded frame into the queue before posting the message, so the frame is there when
 * the message arrives.
 */
#include "media/audio_sink.h"

#include "platform/messages.h"

int CAudioSink::OnAudioData(const char* data, int length) {
    AudioPacketQueue* thread = m_mediaThread.load();
    if (!m_engine.load() || !thread || !data || length <= 0)
        return 1;
    thread->QueueAudioPacket(QByteArray(data, length));
    platform::postMessage(thread->MessageTarget(), WM_MEDIA_SEND_AUDIO);
    return 1;
}
