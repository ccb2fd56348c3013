#pragma once

// One render channel: shows the samples of one remote media id in a host window through the video
// stack. A sample in a new format stops the channel taking samples until the media process worker
// has set the channel up for that format.

#include "confext/capture_manager.h"
#include "confext/palvoro.h"
#include "platform/dshow.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CMultMediaProcess;

class CRenderManager : public platform::dshow::CUnknown {
public:
    // 320×240, stack type 1.
    static constexpr int kInitialFormatCode = 335605761;

    // Creates and sets up the stack channel and raises "/conf/mm/play/video/open".
    CRenderManager(uint64_t mediaId, CMultMediaProcess* process, intptr_t window);
    ~CRenderManager() override;

    uint64_t MediaId() const { return m_mediaId; }
    int RenderChannel() const { return m_renderChannel; }

    void DestroyChannel();
    // From the host's thread.
    void PushSample(IUnknown* sample, int value, int hostFormatCode);
    // From the media process worker, in answer to the request a new format made.
    void ApplyFormat();
    void Reconfigure();
    void SetDisplayMode(uint8_t mode);
    void StartRecording();
    void StopRecording();
    void Snapshot();
    int AverageKbps();
    void SetOptionValue(int value);
    void SetOptionSwitch(uint8_t value);
    void JoinVideoWall(int a, int b);
    void LeaveVideoWall();

protected:
    // Asks the media process worker to apply the new format (it calls ApplyFormat back).
    virtual void RequestFormat();

private:
    void CreateChannel();
    StackEngine* Engine() const;
    template <class T> T* Stack(tarnwick::StackIndex index) const;
    uint8_t DisplayFlag() const;

    std::unique_ptr<CaptureStatRing> m_pStat;
    CMultMediaProcess* m_pProcess;
    uint64_t m_mediaId;
    int m_renderChannel = -1;
    intptr_t m_window;
    // Guards the format code and the two flags: samples come from the host's thread, the format is
    // applied on the worker.
    std::mutex m_cs;
    int m_formatCode = kInitialFormatCode;
    bool m_configured = false;
    bool m_accepting = true;
};
