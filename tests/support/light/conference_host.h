#pragma once

// A host for the conference library as a conference page's host would be: it loads the library
// by name, takes its factories, creates its objects by name, and records what the library tells
// it — events, samples at its sink and report messages. Unlike the client's own host objects it
// counts references, so a test (or a leak checker) sees whether the library gives back every
// reference it took.

#include "confext/palvoro.h"
#include "platform/com.h"
#include "platform/dshow.h"
#include "platform/messages.h"

#include <QByteArray>
#include <QImage>
#include <QLibrary>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace confhost {

using platform::com::ComPtr;

// The folder the libraries are built into, where a test finds them.
inline QString DefaultLibraryFolder() {
#ifdef VANTREL_BIN_DIR
    return QStringLiteral(VANTREL_BIN_DIR);
#else
    return {};
#endif
}

// One event as the host saw it during FireEvent.
struct RecordedEvent {
    QString path;
    bool hasElement = false;
    QString tag;
    QString text;
    QString xml;
    // Read from the element's XML, so integer and text attributes look alike.
    QMap<QString, QString> attributes;
    bool hasExtra = false;
    // When the extra object answers IStream: the bytes from its current position on.
    bool hasStream = false;
    QByteArray stream;
    std::thread::id thread;
};

struct Registration {
    QString name;
    QString text;
    bool hasFactory = false;
};

// The host application object: the loader the library registers its factories with, the
// application object the library's objects are initialised with (events end here), and the
// create-by-name service. One identity, one count; destroyed by its last Release.
class ConferenceHost final : public IXMainApp, public IXMainApp2, public IXMainLoader {
public:
    static ComPtr<ConferenceHost> Create();

    // Loads library (a name QLibrary resolves in folder, or a path) and calls its entry with the
    // loader. Returns the entry's result, or -1 when the library or the entry is missing (see
    // LoadError). The library stays loaded for the life of the process.
    int Load(const QString& folder = DefaultLibraryFolder(),
             const QString& library = QString::fromLatin1(palvoro::kLibraryName),
             const char* entry = palvoro::kEntryName);
    QString LoadError() const;

    // Drops the registered factories (the library's objects stay alive while referenced).
    void ReleaseFactories();

    std::vector<Registration> Registrations() const;
    // The result of the last Initialize that CreateObject called for that name (-1 before any).
    HRESULT LastInitializeResult(const QString& name) const;

    std::vector<RecordedEvent> Events() const;
    QStringList EventPaths() const;
    int EventCount(const QString& path) const;
    // The first event with this path at or after index from; null when there is none.
    std::optional<RecordedEvent> FindEvent(const QString& path, size_t from = 0) const;
    // Index of the first event with this path at or after from; -1 when there is none.
    int IndexOf(const QString& path, size_t from = 0) const;
    void ClearEvents();
    // Called for every event after it was recorded, on the raising thread.
    void SetEventObserver(std::function<void(const RecordedEvent&)> observer);

    // References the library (or anyone else) holds, the creator's own included.
    uint32_t RefCount() const { return m_refs.load(); }

    // IUnknown of all three parts.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IXMainLoader
    HRESULT RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) override;

    // IXMainApp: everything but FireEvent does nothing and returns 0.
    HRESULT Reserved3(intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved4(intptr_t) override { return 0; }
    HRESULT FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) override;
    HRESULT Reserved6(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved7(intptr_t, intptr_t) override { return 0; }
    HRESULT Reserved8(intptr_t) override { return 0; }
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return 0; }

    // IXMainApp2: the factory of that exact name, CreateInstance, IXApplication, Initialize with
    // this host. 1 for an unknown name or a factory that yields no application object.
    HRESULT CreateObject(const char16_t* name, IXApplication** object) override;

private:
    ConferenceHost() = default;
    ~ConferenceHost();

    std::atomic<uint32_t> m_refs{0};
    mutable std::mutex m_lock;
    QLibrary m_library;
    QString m_loadError;
    std::vector<Registration> m_registrations;
    std::map<QString, ComPtr<IClassFactory>> m_factories;
    std::map<QString, HRESULT> m_initializeResults;
    std::vector<RecordedEvent> m_events;
    std::function<void(const RecordedEvent&)> m_observer;
};

// One sample as the host's sink saw it.
struct RecordedSample {
    uint64_t mediaId = 0;
    int value = 0;
    int formatCode = 0;
    int one = 0;
    // ISampleBuffer's slot 11 when the sample answers it, else IMediaSample's actual length.
    long length = 0;
    bool hasSampleBuffer = false;
    // The data of a sample that is no coded picture (audio): small, so the sink keeps it.
    QByteArray data;
    std::thread::id thread;
};

// The host's sample sink: records every sample and may hand it on (on the delivery thread, inside
// the call, so the sample is alive) — for example back to the library's PushRenderSample.
class RecordingSampleSink final : public IXSampleEvent2 {
public:
    using Forward = std::function<void(uint32_t idLow, uint32_t idHigh, IUnknown* sample, int value, int formatCode)>;

    static ComPtr<RecordingSampleSink> Create();

    // Replaces the forward; when this returns, no call of the old one is still running.
    void SetForward(Forward forward);
    std::vector<RecordedSample> Samples() const;
    int Count() const;
    int CountOf(uint64_t mediaId) const;
    void Clear();
    uint32_t RefCount() const { return m_refs.load(); }

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT OnEvent(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    HRESULT OnSample(uint32_t mediaIdLow, uint32_t mediaIdHigh, IUnknown* sample, int value, int formatCode,
                     int one) override;

private:
    RecordingSampleSink() = default;
    ~RecordingSampleSink() = default;

    std::atomic<uint32_t> m_refs{0};
    mutable std::mutex m_lock;
    std::vector<RecordedSample> m_samples;
    std::mutex m_forwardLock;
    Forward m_forward;
};

// One report message as a receiver read it.
struct RecordedReport {
    QString name;
    uint32_t msg = 0;
    intptr_t lParam = 0;
    bool hadPayload = false;
    // Read through IXReportPick when the message carried a report object.
    bool hasReport = false;
    int value = 0;
    std::vector<std::pair<uint64_t, int>> itemsA;
    std::vector<std::pair<uint64_t, int>> itemsB;
};

// A report window: a QObject that takes the six "Z4REPORT_" messages, reads the report object
// through IXReportPick and gives back the reference that came with the message.
class ReportReceiver final : public platform::MessageObject {
public:
    explicit ReportReceiver(QObject* parent = nullptr);
    intptr_t Window() { return reinterpret_cast<intptr_t>(static_cast<QObject*>(this)); }

    std::vector<RecordedReport> Reports() const;
    std::vector<RecordedReport> ReportsNamed(const QString& name) const;
    int CountOf(const QString& name) const;
    void Clear();

    intptr_t onMessage(platform::Message& message) override;

    // The registered number of a report message's name.
    static uint32_t MessageNumber(const char16_t* name);

private:
    std::map<uint32_t, QString> m_names;
    mutable std::mutex m_lock;
    std::vector<RecordedReport> m_reports;
};

// Bar colours found on a row through the picture's middle: how many of red, green, blue, cyan,
// magenta and yellow appear as a run of at least minRun pixels. Coding shifts colours a little,
// so the test is by hue with generous bounds.
int CountBarColours(const QImage& image, int minRun = 4);

// A capture request for the synthetic camera (or any device) as a host fills it: device name,
// frame rate, bit rate, size and media id.
struct CaptureRequest {
    QString deviceName;
    uint64_t mediaId = 0;
    int width = 320;
    int height = 240;
    int frameRate = 15;
    int bitRate = 256;
};
// Fills desc (its texts owned by the returned Bstr holders, which must outlive the call).
void FillCaptureDesc(const CaptureRequest& request, HostVideoDesc* desc, platform::com::Bstr* deviceName);

} // namespace confhost
