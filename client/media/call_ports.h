#pragma once

// What a voice call asks of the media side: the call panel a chat window shows and the media
// thread that carries the sound. The chat window drives both through these; media implements them.

#include <cstdint>

// Thread message of the media thread: send call signal 604 from its own socket.
inline constexpr uint32_t WM_MEDIA_SEND_604 = 1831;

// The call panel as the window drives it.
class CallPanel {
public:
    virtual ~CallPanel() = default;
    // 0 waiting for the peer's answer, 1 an incoming request, 2 talking.
    virtual void SetCallState(int state) = 0;
    // Whether the sound could run: the engine made and its devices opened, nothing started; false
    // once the panel told the user why not (no device, no engine).
    virtual bool PrepareAudio() = 0;
    // Whether the sound runs; false once the panel told the user why not (no device, no engine).
    virtual bool StartAudio() = 0;
    virtual bool StartAudioWithPeer() = 0;
    virtual void StopAudio() = 0;
};

// The media thread's call fields and its message queue.
class MediaThread {
public:
    virtual ~MediaThread() = default;
    virtual void SetCallFields(int32_t ownUid, int32_t peerUid, uint32_t callId) = 0;
    virtual void PostThreadMessage(uint32_t msg) = 0;
    // The call ended: nothing more is sent or taken for it.
    virtual void EndCall() {}
};
