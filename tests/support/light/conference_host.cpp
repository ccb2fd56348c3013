/*
 * Plays the host to a conference library and keeps a record of what the library does, for tests to
 * look at afterwards. Load calls the library's entry, which hands its factories to
 * RegisterFactory; CreateObject then builds objects from them by name, so Load has to come first.
 * Events, samples and report messages arrive through FireEvent, OnSample and onMessage, which
 * first copy what they need out of the caller's objects and then append a record under a lock. The
 * getters return copies taken under that same lock, so a test can read them while other threads
 * still deliver. Two helpers at the end judge a test picture and fill a capture description.
 */
#include "tests/support/light/conference_host.h"

#include "outside/tarnwick/sample_buffer.h"

#include <QColor>
#include <QDir>
#include <QXmlStreamReader>

namespace confhost {

using platform::com::Bstr;
using platform::com::E_NOINTERFACE;
using platform::com::E_POINTER;
using platform::com::IID_IClassFactory;
using platform::com::IID_IStream;
using platform::com::IID_IUnknown;
using platform::com::IStream;
using platform::com::S_OK;

namespace {

// A null pointer gives a null QString, which compares equal to an empty one, so a null name and an
// empty name share one key in the maps below.
QString TextOf(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

// Takes the string over from the caller, who must not free or use it afterwards; the result is a
// separate QString.
QString TakeBstr(BSTR text) {
    Bstr holder;
    holder.Attach(text);
    return holder.toQString();
}

// Reads no further than the first start element: <a x="1"><b y="2"/></a> gives only x = 1. Keys
// are local names without their prefix, so of two attributes that differ just in prefix the later
// one stays. Empty or broken text ends the loop through atEnd and gives an empty map.
QMap<QString, QString> RootAttributes(const QString& xml) {
    QMap<QString, QString> attributes;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                attributes.insert(attribute.name().toString(), attribute.value().toString());
            break;
        }
    }
    return attributes;
}

// Reads from the stream's current position, without rewinding, and leaves it at the end. A stream
// with 40000 bytes left and full reads comes in as 16384, 16384 and 7232 bytes. A failing read
// ends the loop like the end of the stream does, and what came before it is kept.
QByteArray ReadRest(IStream* stream) {
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        uint32_t read = 0;
        // A read shorter than the buffer does not mean the end; only a count of zero or a failure
        // does.
        if (platform::com::Failed(stream->Read(buffer, sizeof buffer, &read)) || read == 0)
            break;
        bytes.append(buffer, qsizetype(read));
    }
    return bytes;
}

} // namespace

// ---- ConferenceHost ---------------------------------------------------------------------------

ComPtr<ConferenceHost> ConferenceHost::Create() {
    return ComPtr<ConferenceHost>(new ConferenceHost);
}

ConferenceHost::~ConferenceHost() = default;

// Returns -1 when the library or its entry cannot be found, with the reason in LoadError, and
// otherwise whatever the entry returns. A later success does not clear LoadError, so it means
// something only after a failed call.
int ConferenceHost::Load(const QString& folder, const QString& library, const char* entry) {
    // The folder is put in front of bare names only: "libx.so" in "/opt/a" becomes
    // "/opt/a/libx.so", while "sub/libx.so" stays as given, and so does any name when the folder
    // is empty.
    const QString file = folder.isEmpty() || library.contains(u'/') ? library : QDir(folder).filePath(library);
    {
        std::lock_guard lock(m_lock);
        m_library.setFileName(file);
        if (!m_library.load()) {
            m_loadError = m_library.errorString();
            return -1;
        }
    }
    auto function = reinterpret_cast<palvoro::EntryFunction>(m_library.resolve(entry));
    if (!function) {
        std::lock_guard lock(m_lock);
        m_loadError = QStringLiteral("no entry %1 in %2").arg(QString::fromLatin1(entry), file);
        return -1;
    }
    // The entry calls RegisterFactory back on this thread: no lock held here.
    return function(this);
}

QString ConferenceHost::LoadError() const {
    std::lock_guard lock(m_lock);
    return m_loadError;
}

// After this CreateObject finds no factory and returns 1 until something registers again. The list
// from Registrations is kept.
void ConferenceHost::ReleaseFactories() {
    std::map<QString, ComPtr<IClassFactory>> factories;
    {
        std::lock_guard lock(m_lock);
        factories.swap(m_factories);
    }
    // Released outside the lock: a factory's destruction may call anywhere.
}

std::vector<Registration> ConferenceHost::Registrations() const {
    std::lock_guard lock(m_lock);
    return m_registrations;
}

// Gives -1 when no Initialize has finished under that name. A CreateObject that fails before
// reaching Initialize leaves the earlier result in place.
HRESULT ConferenceHost::LastInitializeResult(const QString& name) const {
    std::lock_guard lock(m_lock);
    auto found = m_initializeResults.find(name);
    return found == m_initializeResults.end() ? -1 : found->second;
}

std::vector<RecordedEvent> ConferenceHost::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

QStringList ConferenceHost::EventPaths() const {
    std::lock_guard lock(m_lock);
    QStringList paths;
    for (const RecordedEvent& event : m_events)
        paths << event.path;
    return paths;
}

int ConferenceHost::EventCount(const QString& path) const {
    std::lock_guard lock(m_lock);
    int count = 0;
    for (const RecordedEvent& event : m_events)
        count += event.path == path ? 1 : 0;
    return count;
}

// The search starts at index from, that one included, so the next event after index i is found
// with i + 1. A start past the end finds nothing.
std::optional<RecordedEvent> ConferenceHost::FindEvent(const QString& path, size_t from) const {
    std::lock_guard lock(m_lock);
    for (size_t i = from; i < m_events.size(); ++i) {
        if (m_events[i].path == path)
            return m_events[i];
    }
    return std::nullopt;
}

// Indexes hold until ClearEvents. Check for -1 before going on from a result: -1 + 1 is 0 and
// would search from the beginning again.
int ConferenceHost::IndexOf(const QString& path, size_t from) const {
    std::lock_guard lock(m_lock);
    for (size_t i = from; i < m_events.size(); ++i) {
        if (m_events[i].path == path)
            return int(i);
    }
    return -1;
}

void ConferenceHost::ClearEvents() {
    std::lock_guard lock(m_lock);
    m_events.clear();
}

// FireEvent calls a copy of the observer outside the lock, so the old observer may still be
// running, or about to run, on another thread when this returns. What it captures must outlive
// that.
void ConferenceHost::SetEventObserver(std::function<void(const RecordedEvent&)> observer) {
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

HRESULT ConferenceHost::QueryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown is always reached through the same base, because COM compares objects by that
    // pointer. Besides it only IXMainApp2 is answered; a query for IXMainApp's own id gets
    // E_NOINTERFACE.
    if (iid == IID_IUnknown)
        *object = static_cast<IUnknown*>(static_cast<IXMainApp*>(this));
    else if (iid == IID_IXMainApp2)
        *object = static_cast<IXMainApp2*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t ConferenceHost::AddRef() {
    return m_refs.fetch_add(1) + 1;
}

uint32_t ConferenceHost::Release() {
    // fetch_sub returns the count before the subtraction, so exactly one caller sees zero and
    // deletes. The count is kept in a local because no member may be touched after the delete.
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Every call is written down, even with a null factory or one that does not offer IClassFactory;
// the record's last value tells whether it was usable. Registering a name twice gives two records,
// but the later factory replaces the earlier one.
HRESULT ConferenceHost::RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) {
    ComPtr<IClassFactory> classFactory;
    // Asked before the lock is taken, since this runs the library's code, which may call back into
    // the host.
    if (factory)
        factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(classFactory.ReleaseAndGetAddressOf()));
    std::lock_guard lock(m_lock);
    m_registrations.push_back({TextOf(name), TextOf(text), bool(classFactory)});
    if (classFactory)
        m_factories[TextOf(name)] = classFactory;
    return S_OK;
}

HRESULT ConferenceHost::FireEvent(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) {
    RecordedEvent event;
    event.path = TextOf(path);
    event.thread = std::this_thread::get_id();
    if (element) {
        event.hasElement = true;
        BSTR text = nullptr;
        if (element->get_tagName(&text) == S_OK)
            event.tag = TakeBstr(text);
        // Cleared before each getter, so that one which reports S_OK without setting the pointer
        // cannot make TakeBstr take the previous string a second time.
        text = nullptr;
        if (element->get_text(&text) == S_OK)
            event.text = TakeBstr(text);
        text = nullptr;
        if (element->get_xml(&text) == S_OK)
            event.xml = TakeBstr(text);
        // Taken from the XML text, not from the element, so they are empty when get_xml failed.
        event.attributes = RootAttributes(event.xml);
    }
    if (extra) {
        event.hasExtra = true;
        ComPtr<IStream> stream;
        if (extra->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.ReleaseAndGetAddressOf())) == S_OK &&
            stream) {
            // Set apart from the bytes, so an empty stream can be told from no stream. The reading
            // below uses the stream up for whoever looks at it next.
            event.hasStream = true;
            event.stream = ReadRest(stream.get());
        }
    }
    std::function<void(const RecordedEvent&)> observer;
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(event);
        // Copied under the lock and called after it, so the observer may itself call Events,
        // ClearEvents or SetEventObserver. The event is already in the list by then.
        observer = m_observer;
    }
    if (observer)
        observer(event);
    return S_OK;
}

// Returns 1 when the name has no factory, the factory fails or the object lacks IXApplication. A
// failing Initialize still gives S_OK and the object; its result is found through
// LastInitializeResult. The caller owns the reference it receives.
HRESULT ConferenceHost::CreateObject(const char16_t* name, IXApplication** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const QString key = TextOf(name);
    ComPtr<IClassFactory> factory;
    {
        std::lock_guard lock(m_lock);
        auto found = m_factories.find(key);
        if (found == m_factories.end() || !found->second)
            return 1;
        // A reference of its own keeps the factory alive if ReleaseFactories runs on another
        // thread during the creation.
        factory = found->second;
    }
    ComPtr<IUnknown> instance;
    if (factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(instance.ReleaseAndGetAddressOf())) !=
            S_OK ||
        !instance)
        return 1;
    ComPtr<IXApplication> application;
    instance->QueryInterface(IID_IXApplication, reinterpret_cast<void**>(application.ReleaseAndGetAddressOf()));
    instance.Reset();
    if (!application)
        return 1;
    // The process object creates its components through this same call from inside Initialize:
    // no lock may be held here.
    const HRESULT result = application->Initialize(static_cast<IXMainApp*>(this));
    {
        std::lock_guard lock(m_lock);
        // Stored only once Initialize has returned, so objects created from inside it have their
        // results stored first.
        m_initializeResults[key] = result;
    }
    *object = application.Detach();
    return S_OK;
}

// ---- RecordingSampleSink ---------------------------------------------------------------------

ComPtr<RecordingSampleSink> RecordingSampleSink::Create() {
    return ComPtr<RecordingSampleSink>(new RecordingSampleSink);
}

void RecordingSampleSink::SetForward(Forward forward) {
    // OnSample holds this lock while it runs the forward, so once this returns the old forward is
    // no longer running and its captures may go. For the same reason the forward must not call
    // SetForward or OnSample on this sink.
    std::lock_guard lock(m_forwardLock);
    m_forward = std::move(forward);
}

std::vector<RecordedSample> RecordingSampleSink::Samples() const {
    std::lock_guard lock(m_lock);
    return m_samples;
}

int RecordingSampleSink::Count() const {
    std::lock_guard lock(m_lock);
    return int(m_samples.size());
}

int RecordingSampleSink::CountOf(uint64_t mediaId) const {
    std::lock_guard lock(m_lock);
    int count = 0;
    for (const RecordedSample& sample : m_samples)
        count += sample.mediaId == mediaId ? 1 : 0;
    return count;
}

void RecordingSampleSink::Clear() {
    std::lock_guard lock(m_lock);
    m_samples.clear();
}

HRESULT RecordingSampleSink::QueryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

uint32_t RecordingSampleSink::AddRef() {
    return m_refs.fetch_add(1) + 1;
}

uint32_t RecordingSampleSink::Release() {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT RecordingSampleSink::OnSample(uint32_t mediaIdLow, uint32_t mediaIdHigh, IUnknown* sample, int value,
                                      int formatCode, int one) {
    RecordedSample record;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    record.mediaId = uint64_t(mediaIdHigh) << 32 | mediaIdLow;
    record.value = value;
    record.formatCode = formatCode;
    record.one = one;
    record.thread = std::this_thread::get_id();
    if (sample) {
        ComPtr<ISampleBuffer> buffer;
        ComPtr<platform::dshow::IMediaSample> media;
        // ISampleBuffer is tried first, and a sample that offers it gets only its length recorded.
        // The bytes are copied just for samples that offer IMediaSample alone.
        if (sample->QueryInterface(IID_ISampleBuffer, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())) ==
                S_OK &&
            buffer) {
            record.hasSampleBuffer = true;
            record.length = buffer->GetDataLength();
        } else if (sample->QueryInterface(platform::dshow::IID_IMediaSample,
                                          reinterpret_cast<void**>(media.ReleaseAndGetAddressOf())) == S_OK &&
                   media) {
            record.length = media->GetActualDataLength();
            uint8_t* bytes = nullptr;
            // The memory belongs to the sample, so the record takes a deep copy. With a length of
            // zero or less, data stays empty.
            if (media->GetPointer(&bytes) == S_OK && bytes && record.length > 0)
                record.data = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(record.length));
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_samples.push_back(record);
    }
    // A lock apart from the one over the samples lets the forward, and other threads meanwhile,
    // call Samples or Count. Forwards run one at a time, after their sample has been recorded, and
    // get the original pointer even when it is null.
    std::lock_guard lock(m_forwardLock);
    if (m_forward)
        m_forward(mediaIdLow, mediaIdHigh, sample, value, formatCode);
    return S_OK;
}

// ---- ReportReceiver --------------------------------------------------------------------------

uint32_t ReportReceiver::MessageNumber(const char16_t* name) {
    return platform::registerMessageName(QString::fromUtf16(name));
}

ReportReceiver::ReportReceiver(QObject* parent) : MessageReceiver(parent) {
    // onMessage reads this map without the lock, so it must not change after construction.
    for (const char16_t* name :
         {palvoro::kReportAudioVolume, palvoro::kReportMicVolume, palvoro::kReportVideoInfor,
          palvoro::kReportSystemVolumeSeting, palvoro::kReportMicVolumeSeting, palvoro::kReportFilePlayPosition})
        m_names[MessageNumber(name)] = QString::fromUtf16(name);
}

std::vector<RecordedReport> ReportReceiver::Reports() const {
    std::lock_guard lock(m_lock);
    return m_reports;
}

std::vector<RecordedReport> ReportReceiver::ReportsNamed(const QString& name) const {
    std::lock_guard lock(m_lock);
    std::vector<RecordedReport> reports;
    for (const RecordedReport& report : m_reports) {
        if (report.name == name)
            reports.push_back(report);
    }
    return reports;
}

int ReportReceiver::CountOf(const QString& name) const {
    // ReportsNamed takes the lock, so it must not be held here already.
    return int(ReportsNamed(name).size());
}

void ReportReceiver::Clear() {
    std::lock_guard lock(m_lock);
    m_reports.clear();
}

// Returns 0 for messages whose number is not in m_names and 1 for those recorded. The lock is
// taken only at the end, after the calls into the report object.
intptr_t ReportReceiver::onMessage(platform::Message& message) {
    auto found = m_names.find(message.msg);
    if (found == m_names.end())
        return 0;
    RecordedReport report;
    report.name = found->second;
    report.msg = message.msg;
    report.lParam = message.lParam;
    // Has to be read here, because the payload is dropped further down.
    report.hadPayload = bool(message.object);
    // The play position comes as a value; every other report as the report object's IUnknown.
    if (report.name != QString::fromUtf16(palvoro::kReportFilePlayPosition) && message.lParam) {
        auto* unknown = reinterpret_cast<IUnknown*>(message.lParam);
        ComPtr<IXReportPick> pick;
        if (unknown->QueryInterface(IID_IXReportPick, reinterpret_cast<void**>(pick.ReleaseAndGetAddressOf())) ==
                S_OK &&
            pick) {
            report.hasReport = true;
            pick->GetValue(&report.value);
            int count = 0;
            // The second argument chooses the list: 1 counts the items GetItemA reads, 0 those
            // GetItemB reads. An item whose getter fails is left out, so the recorded list can be
            // shorter than the count.
            pick->GetItemCount(&count, 1);
            for (int i = 0; i < count; ++i) {
                uint64_t id = 0;
                int value = 0;
                if (pick->GetItemA(i, &id, &value) == S_OK)
                    report.itemsA.emplace_back(id, value);
            }
            // Without this a failing second count would leave the first list's number in use.
            count = 0;
            pick->GetItemCount(&count, 0);
            for (int i = 0; i < count; ++i) {
                uint64_t id = 0;
                int value = 0;
                if (pick->GetItemB(i, &id, &value) == S_OK)
                    report.itemsB.emplace_back(id, value);
            }
        }
        // The reference that came with the message: held by its payload when it has one, which
        // gives it back when dropped; a bare pointer's reference is the receiver's to release.
        if (message.object)
            message.object.reset();
        else
            unknown->Release();
    }
    std::lock_guard lock(m_lock);
    m_reports.push_back(std::move(report));
    return 1;
}

// ---- Pictures and requests ----------------------------------------------------------------------

int CountBarColours(const QImage& image, int minRun) {
    if (image.isNull())
        return 0;
    const QImage picture = image.convertToFormat(QImage::Format_RGB32);
    // Red, yellow, green, cyan, blue, magenta by hue.
    auto classify = [](QRgb pixel) {
        const QColor colour = QColor::fromRgb(pixel).toHsv();
        // Drops greys, white and dark pixels. Colours without a hue, for which Qt reports -1, have
        // saturation 0 and so never reach the hue test.
        if (colour.hsvSaturation() < 110 || colour.value() < 90)
            return -1;
        const int hue = colour.hsvHue();
        for (int k = 0; k < 6; ++k) {
            int distance = std::abs(hue - k * 60);
            // Hue is a circle: 350 lies 350 from red when counted straight but 10 the short way,
            // so it is red. Hue 30 is 30 away from both red and yellow and belongs to neither;
            // with a limit of 20 the classes cannot overlap.
            distance = std::min(distance, 360 - distance);
            if (distance <= 20)
                return k;
        }
        return -1;
    };
    int best = 0;
    for (int row : {picture.height() / 4, picture.height() / 2, picture.height() * 3 / 4}) {
        bool seen[6] = {};
        int runClass = -1;
        int runLength = 0;
        for (int x = 0; x < picture.width(); ++x) {
            const int k = classify(picture.pixel(x, row));
            if (k == runClass) {
                ++runLength;
            } else {
                runClass = k;
                runLength = 1;
            }
            // Only an unbroken run counts, which keeps out the blended pixels where two bars meet:
            // with minRun 8, five greenish pixels in a row mark nothing. A run that is interrupted
            // starts again at 1.
            if (runClass >= 0 && runLength >= minRun)
                seen[runClass] = true;
        }
        best = std::max(best, int(std::count(std::begin(seen), std::end(seen), true)));
    }
    return best;
}

// desc only borrows the name's characters from deviceName, so the caller must keep that Bstr alive
// and unchanged for as long as desc is in use. Both pointers must be valid.
void FillCaptureDesc(const CaptureRequest& request, HostVideoDesc* desc, Bstr* deviceName) {
    *desc = HostVideoDesc{};
    *deviceName = Bstr(request.deviceName);
    // The bits add up to 0x13C. Fields not assigned here keep their values from HostVideoDesc{}.
    desc->mask = 0x20 | 0x8 | 0x10 | 0x4 | 0x100;
    desc->deviceName = deviceName->get();
    desc->frameRate = request.frameRate;
    desc->bitRate = request.bitRate;
    desc->width = request.width;
    desc->height = request.height;
    desc->mediaId = request.mediaId;
}

} // namespace confhost
