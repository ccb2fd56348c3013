#pragma once

// The host's side of the conference library's interfaces: the application object the library
// is initialised with, its registry of the library's three factories, the create-by-name service
// the library's media process uses for its capture and render components, and the two sinks a
// host hands out for samples and raw media. The client carries one of each from start-up but
// loads no library itself. The objects live for the whole process: their counting does nothing.

#include "confext/palvoro.h"

#include <atomic>
#include <cstdint>

struct ISampleBuffer;

// Where the client would find the library and its entry (the file as the build lays it in the
// program folder).
inline constexpr char kConferenceLibraryFile[] = "libpalvoro.so";
inline constexpr char kConferenceEntryName[] = "LoadConferenceExtension";

class MainApp;

// The three factory places, filled in the order the library registers them: the media process,
// capture and render factories.
class MediaAppLoder final : public IXMainLoader {
public:
    static constexpr int kPlaces = 3;
    enum Place { kProcessPlace = 0, kCapturePlace = 1, kRenderPlace = 2 };

    MediaAppLoder() = default;
    MediaAppLoder(const MediaAppLoder&) = delete;
    MediaAppLoder& operator=(const MediaAppLoder&) = delete;
    ~MediaAppLoder();

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    // Each call takes the next place; a factory that is missing or no class factory leaves its
    // place empty, so the later ones still land where their names expect them. Always 0.
    HRESULT RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) override;

    // The factory in a place (not counted for the caller); null when empty.
    IClassFactory* Factory(int place) const;

private:
    IClassFactory* m_factories[kPlaces] = {};
    int m_registrations = 0;
};

class CreateExt final : public IXMainApp2 {
public:
    explicit CreateExt(MainApp* app) : m_pMainApp(app) {}

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    // "video.videoprocess", "video.capture" or "video.render": a new object of that factory,
    // initialised with the application object; the caller gets its one reference. 1 for any
    // other name, an empty place, or an object that could not be made or started.
    HRESULT CreateObject(const char16_t* name, IXApplication** object) override;

private:
    MainApp* m_pMainApp;
};

class MainApp final : public IXMainApp {
public:
    MainApp() = default;
    MainApp(const MainApp&) = delete;
    MainApp& operator=(const MainApp&) = delete;

    // Answers IXMainApp2 (the create-by-name service) and nothing else.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    // The library's events end here: nothing in the client listens to them.
    HRESULT Reserved3(intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved4(intptr_t) override { return 0; }
    HRESULT FireEvent(const char16_t*, IXMLDOMElement*, IUnknown*) override { return 0; }
    HRESULT Reserved6(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved7(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved8(intptr_t) override { return 0; }
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return 0; }

    // The loader handed to the library's entry.
    MediaAppLoder& Loader() { return m_loader; }
    CreateExt& Creator() { return m_createExt; }

private:
    MediaAppLoder m_loader;
    CreateExt m_createExt{this};
};

// Receives the sample buffers CSample2 passes on: the buffer, the sample's value and its format
// code.
class CSampleCallback {
public:
    virtual int OnSampleBuffer(ISampleBuffer* buffer, int value, int formatCode) = 0; // 0

protected:
    ~CSampleCallback() = default;
};

class CSample2 final : public IXSampleEvent2 {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT OnEvent(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    // A video sample's buffer, its value and format code go to the callback (when one is set).
    HRESULT OnSample(uint32_t mediaIdLow, uint32_t mediaIdHigh, IUnknown* sample, int value, int formatCode,
                     int one) override;

    void SetCallback(CSampleCallback* callback) { m_pCallback = callback; }

private:
    CSampleCallback* m_pCallback = nullptr; // the client sets none
};

// The video interface raw frames go on to: 3 (kind, data, frame number, length, width, height).
struct IVideoFrameTarget : IUnknown {
    virtual int64_t PushFrame(int kind, const void* data, int frame, int length, int width, int height) = 0;

protected:
    ~IVideoFrameTarget() = default;
};

class CMediaSink final : public IMediaSink {
public:
    static constexpr int kFrameKind = 2;
    static constexpr int kFrameWidth = 1280;
    static constexpr int kFrameHeight = 720;

    // Counts the frame and hands it on as a 1280 x 720 picture; 0 without a target.
    int64_t OnMediaData(intptr_t ignored, const void* data, int length) override;

    void SetVideoTarget(IVideoFrameTarget* target) { m_pVideo = target; }
    // Frames seen by all sinks together.
    static int FrameCount() { return s_frames.load(); }

private:
    IVideoFrameTarget* m_pVideo = nullptr; // the client sets none
    static std::atomic<int> s_frames;
};

// The program's one instance of each, built before the application object.
MainApp& TheMainApp();
CMediaSink& TheMediaSink();
CSample2& TheSample2();
// Called at start-up: it keeps this file, and so the objects, in the program.
void KeepConferenceHostObjects();
