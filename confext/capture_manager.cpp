/*
 * Runs one media source, a camera or a media file, on the stack's channels and reports its changes
 * to the host as XML events. SetDesc merges new settings and ApplyDesc puts them into effect,
 * opening a channel where needed and then taking the camera or the file path; the mask bits decide
 * how much is set up again. A full setup strips the channel, restarts the source, starts coding
 * and puts captions and region back. Samples reach the host's sink through OnSample, which shares
 * the sink under a mutex and the format code as an atomic with the settings code.
 */
#include "confext/capture_manager.h"

#include "confext/cx_object.h"
#include "confext/mult_media_process.h"
#include "confext/utility.h"

#include <QDebug>
#include <QThread>
#include <cstring>

using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::SysAllocQString;
using platform::com::SysAllocString;

namespace {
constexpr const char* kCaptureSource = "capturemanager";
// Size in UTF-16 units of the name buffers given to the stack; with the terminator NameFromBuffer
// sets, a name has at most 199.
constexpr int kNameBuffer = 200;

// The bits whose change needs the whole device channel set up again.
constexpr uint64_t kDeviceReconfigureBits =
    vd::kBitRate | vd::kSize | vd::kFrameRate | vd::kCodecIndex | vd::kOptionFlag | vd::kDeviceName | vd::kValueO;
// For a file these bits mean closing and opening it again; without them ApplyFileSettings changes
// the open file in place.
constexpr uint64_t kFileReopenBits =
    vd::kBitRate | vd::kSize | vd::kFrameRate | vd::kCodecIndex | vd::kValueO | vd::kFileMode | vd::kOptionFlag;
constexpr uint64_t kAudioDeviceBits = vd::kAudioDeviceName | vd::kAudioDeviceKind;

QString NameFromBuffer(char16_t* buffer) {
    // fromUtf16 without a length reads up to a zero, so the last unit is forced to zero in case a
    // name fills the whole buffer.
    buffer[kNameBuffer - 1] = 0;
    return QString::fromUtf16(buffer);
}
} // namespace

// ---- CaptureStatRing ----------------------------------------------------------------------------

void CaptureStatRing::Add(long length, int value) {
    std::lock_guard<std::mutex> lock(m_cs);
    // Lengths come in bytes and are summed in bits, in 64 bits so that a long interval does not
    // overflow.
    m_running += int64_t(length) * 8;
    m_lastValue = value;
}

// Averages the stored slots first and only then stores the running total, so the bits gathered
// since the last call count from the next call on. With 1,024,000 bits in each of ten slots the
// sum is 10,240,000, the average 1,024,000 and the result 1000. The figure is per interval between
// calls, so it is a rate per second only when called once a second.
int CaptureStatRing::AverageKbps() {
    std::lock_guard<std::mutex> lock(m_cs);
    int64_t sum = 0;
    for (const int64_t total : m_totals)
        sum += total;
    const int64_t average = sum / 10;
    // The counter picks the oldest of ten slots: call 0 and call 10 both write slot 0.
    m_totals[m_counter % 10] = m_running;
    m_running = 0;
    ++m_counter;
    return int(average / 1024);
}

// ---- CCaptureManager ----------------------------------------------------------------------------

CCaptureManager::CCaptureManager(uint64_t mediaId, CMultMediaProcess* process)
    : CUnknown("Capture Manager test", nullptr), m_pStat(std::make_unique<CaptureStatRing>()), m_pProcess(process),
      m_mediaId(mediaId) {
    CONF_ASSERT(process != nullptr, "NULL != pCMultMediaProcess", kCaptureSource);
    m_current.fileType = Bstr(QStringLiteral("nosupport"));
}

CCaptureManager::~CCaptureManager() = default;

HRESULT CCaptureManager::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (iid == IID_IDSVideoDialog)
        return GetInterface(static_cast<IDSVideoDialog*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// The object is built with no outer unknown, so the three IUnknown methods go straight to its own
// reference count and interface list.
HRESULT CCaptureManager::QueryInterface(const IID& iid, void** object) {
    return NonDelegatingQueryInterface(iid, object);
}
uint32_t CCaptureManager::AddRef() {
    return NonDelegatingAddRef();
}
uint32_t CCaptureManager::Release() {
    return NonDelegatingRelease();
}

// Gives null when there is no process or the stack lacks the interface. A non-null result
// therefore also proves that m_pProcess is set, which several methods below rely on when they use
// it unchecked.
template <class T> T* CCaptureManager::Stack(tarnwick::StackIndex index) const {
    return m_pProcess ? m_pProcess->Stack<T>(index) : nullptr;
}

StackEngine* CCaptureManager::Engine() const {
    return Stack<StackEngine>(tarnwick::kEngine);
}

// Moves the audio lock into the caller's variable, so it stays held until that variable goes out
// of scope; the terminal is to be used only within that time. The lock is held even when the
// terminal is null.
AudioTerminal* CCaptureManager::LockedTerminal(std::unique_lock<std::recursive_mutex>& lock) const {
    if (!m_pProcess)
        return nullptr;
    lock = std::unique_lock<std::recursive_mutex>(m_pProcess->m_csAudio);
    return m_pProcess->m_pIAudioTerm;
}

// ---- Events -------------------------------------------------------------------------------------

ComPtr<IXMLDOMElement> CCaptureManager::Element(const char16_t* tag, const QString& text, bool mmidAttribute,
                                                bool mmidAsText) const {
    ComPtr<IXMLDOMElement> element;
    if (!m_pProcess || platform::com::Failed(m_pProcess->CreateElement(tag, element.ReleaseAndGetAddressOf())) ||
        !element)
        return {};
    // An empty text is left out altogether, giving an element that carries at most its mmid
    // attribute.
    if (!text.isEmpty())
        element->put_text(reinterpret_cast<const char16_t*>(text.utf16()));
    if (mmidAttribute) {
        VARIANT value;
        // The numeric form keeps the low 32 bits of the media id only: 0x100000005 goes out as 5.
        // The text form is made from the whole id.
        if (mmidAsText) {
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocQString(MediaIdText(MediaId()));
        } else {
            value.vt = VT_I4;
            value.lVal = int32_t(uint32_t(MediaId()));
        }
        element->setAttribute(u"mmid", value);
        // Frees the string allocated for the text form; for the number it has nothing to free.
        VariantClear(&value);
    }
    return element;
}

void CCaptureManager::Fire(const char16_t* path, IXMLDOMElement* element, IUnknown* extra) const {
    if (m_pProcess)
        m_pProcess->FireEvent(path, element, extra);
}

// For events whose element ought to exist. A null element raises the assertion, and fireBare then
// decides whether the host still gets the path without an element or no event at all.
void CCaptureManager::FireChecked(const char16_t* path, IXMLDOMElement* element, bool fireBare) const {
    if (element) {
        Fire(path, element);
        return;
    }
    CONF_ASSERT(false, "FALSE", kCaptureSource);
    if (fireBare)
        Fire(path, nullptr);
}

// The play state codes used by m_playState and ApplyPlayState. Any other code gives an empty text,
// and Element then sends no text.
const char16_t* CCaptureManager::StateText(int state) {
    switch (state) {
    case 0:
        return u"play";
    case 1:
        return u"pause";
    case 2:
        return u"stop";
    case 3:
        return u"close";
    default:
        return u"";
    }
}

// ---- Settings -----------------------------------------------------------------------------------

void CCaptureManager::SetSampleSink(IXSampleEvent2* sink) {
    ComPtr<IXSampleEvent2> old;
    {
        std::lock_guard<std::mutex> lock(m_csSink);
        old = std::move(m_pSink);
        m_pSink = sink;
    }
    // The old sink is released outside the lock: its last release may run the host's code.
}

// The current settings are overwritten by the merged stored ones. Whatever the manager works out
// itself, such as the playing flag, the play position or the file type, must be written to
// m_stored as well, or the next call here loses it.
void CCaptureManager::SetDesc(const VideoDesc& desc) {
    m_stored.Merge(desc);
    m_current = m_stored;
}

// Without force, a device name, source text or file mode bit first opens a channel; if that fails,
// the host gets a stop event and no settings are applied. With force the opening is skipped and
// the existing channel is set up again in full.
void CCaptureManager::ApplyDesc(bool force) {
    const uint64_t mask = m_current.mask;
    if (!force && (mask & (vd::kDeviceName | vd::kSourceText | vd::kFileMode))) {
        const bool opened = m_current.fileMode ? OpenFileChannel() : OpenDevice(true);
        if (!opened) {
            ComPtr<IXMLDOMElement> element = Element(u"mmid", MediaIdText(MediaId()), false);
            FireChecked(u"/conf/mm/capture/video/stop", element.get(), false);
            return;
        }
    }
    if (m_current.fileMode)
        ApplyFileSettings(force);
    else
        ApplyDeviceSettings(force);
}

// With reopen set, the camera channel is given up when no file is open, and an open file is
// stopped. Without it, an existing camera channel is kept as it is and the call succeeds at once.
bool CCaptureManager::OpenDevice(bool reopen) {
    m_deviceName = m_current.deviceName;
    StackEngine* engine = Engine();
    if (!engine)
        return false;
    if (reopen) {
        if (m_fileChannel == -1 && m_captureChannel != -1) {
            engine->DestroyCaptureChannel(m_captureChannel);
            m_captureChannel = -1;
        }
        StopFile();
    }
    if (m_captureChannel != -1)
        return true;
    int channel = -1;
    if (engine->CreateCaptureChannel(&channel) != 0)
        return false;
    m_captureChannel = channel;
    StackVideoDevices* devices = Stack<StackVideoDevices>(tarnwick::kVideoDevices);
    if (!devices || devices->Open(m_captureChannel, m_deviceName.get() ? m_deviceName.get() : u"") != 0) {
        engine->Reset();
        return false;
    }
    // Narrows the mask to the device name. ApplyDeviceSettings, which reads the mask afresh, then
    // passes over its audio and play state branches and does the full setup a new channel needs.
    m_current.mask = vd::kDeviceName;
    return true;
}

// Only makes the channel and keeps the path; the file itself is opened in ApplyFileSettings. The
// former file is stopped first, with its events, so the two do not hold channels at once.
bool CCaptureManager::OpenFileChannel() {
    m_filePath = m_current.filePath;
    StopFile();
    if (m_fileChannel != -1)
        return true;
    StackEngine* engine = Engine();
    int channel = -1;
    if (!engine || engine->CreateCaptureChannel(&channel) != 0)
        return false;
    m_fileChannel = channel;
    return true;
}

// Finds the device by its exact name and selects it for the channel. True means that the name was
// found: a kind other than 0 or 1 selects nothing and still returns true.
bool CCaptureManager::SelectAudioDevice(int channel) {
    StackAudioDevices* audio = Stack<StackAudioDevices>(tarnwick::kAudioDevices);
    if (!audio)
        return false;
    const QString wanted = m_current.audioDeviceName.toQString();
    const int count = audio->Count();
    for (int i = 0; i < count; ++i) {
        char16_t buffer[kNameBuffer] = {};
        audio->GetName(i, buffer, kNameBuffer);
        if (NameFromBuffer(buffer) != wanted)
            continue;
        if (m_current.audioDeviceKind == 0)
            audio->SelectFirst(channel, i);
        else if (m_current.audioDeviceKind == 1)
            audio->SelectSecond(channel, i);
        return true;
    }
    return false;
}

void CCaptureManager::ApplyCodec(int channel) {
    StackCodecs* codecs = Stack<StackCodecs>(tarnwick::kCodecs);
    if (!codecs)
        return;
    uint8_t record[kCodecRecordSize] = {};
    // The codec index counts from 1 and the stack's list from 0, so index 3 fetches entry 2.
    codecs->GetCodec(m_current.codecIndex - 1, record);
    const int32_t bitRate = m_current.bitRate;
    // The fetched record carries its own bit rate, which is replaced by the one from the settings
    // before the record is applied. It is copied bytewise because the record is a plain byte array
    // with no promised alignment.
    std::memcpy(record + kCodecRecordBitRateOffset, &bitRate, sizeof bitRate);
    codecs->ApplyCodec(channel, record);
}

// Takes region, captions, preview and coding off a channel before its source is rebuilt. The
// engine is used unchecked, so callers must have found it first, as both settings methods do.
void CCaptureManager::ClearChannelExtras(int channel) {
    if (auto* region = Stack<StackRegion>(tarnwick::kRegion))
        region->ClearRegion(channel);
    if (auto* captions = Stack<StackCaptions>(tarnwick::kCaptions)) {
        captions->ClearScroll(channel);
        captions->ClearTitle(channel);
    }
    StackEngine* engine = Engine();
    engine->StopPreviewWindow(channel);
    engine->StopPreviewMode(channel);
    engine->StopCoding(channel);
}

// Sets this object as the channel's transport and applies the codec before coding starts, so that
// coding begins with the chosen codec. The engine must exist here too.
void CCaptureManager::StartDelivery(int channel) {
    if (auto* io = Stack<StackSampleIO>(tarnwick::kSampleIO))
        io->SetTransport(channel, this);
    ApplyCodec(channel);
    Engine()->StartCoding(channel);
}

// Puts back from the kept blocks what ClearChannelExtras took away. A block whose unchanged field
// is 1 is skipped whole. With clearWhenOff an item that is off is cleared; without it the item is
// left alone.
void CCaptureManager::RestoreCaptionsAndRegion(int channel, bool clearWhenOff) {
    if (auto* captions = Stack<StackCaptions>(tarnwick::kCaptions); captions && m_captions.unchanged != 1) {
        if (m_captions.titleOn == -1)
            captions->SetTitle(channel, BuildTitleRecord(m_captions).constData());
        else if (clearWhenOff)
            captions->ClearTitle(channel);
        if (m_captions.scrollOn == -1)
            captions->SetScroll(channel, BuildScrollRecord(m_captions).constData());
        else if (clearWhenOff)
            captions->ClearScroll(channel);
    }
    if (auto* region = Stack<StackRegion>(tarnwick::kRegion); region && m_region.unchanged != 1) {
        if (m_region.enabled) {
            const int32_t* v = m_region.values;
            region->SetRegion(channel, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        } else if (clearWhenOff) {
            region->ClearRegion(channel);
        }
    }
}

// Takes one branch per call, in this order: audio device, play state, device property alone, full
// setup. A mask with both the play state and the size bit thus changes only the play state. Force
// goes straight to the full setup.
void CCaptureManager::ApplyDeviceSettings(bool force) {
    const uint64_t mask = m_current.mask;
    const int channel = m_captureChannel;
    StackEngine* engine = Engine();
    if (!engine)
        return;
    if (!force && MaskHas(mask, kAudioDeviceBits)) {
        SelectAudioDevice(channel);
        return;
    }
    if (!force && (mask & vd::kDevicePlayState)) {
        // Repeating the present state does nothing, so the host gets no second event for it.
        if (m_playState == m_current.devicePlayState)
            return;
        m_playState = m_current.devicePlayState;
        ApplyPlayState();
        QString text;
        // The flag is the manager's own: kept in the stored settings too, so that the next
        // settings from the host (copied over the current ones) do not lose it.
        if (m_playState == 0) {
            text = QStringLiteral("play");
            m_current.playingFlag = m_stored.playingFlag = 1;
        } else if (m_playState == 1) {
            text = QStringLiteral("pause");
            m_current.playingFlag = m_stored.playingFlag = 0;
        }
        ComPtr<IXMLDOMElement> element = Element(u"video", text, true);
        FireChecked(u"/conf/mm/play/video/state", element.get(), true);
        return;
    }
    // With none of the setup bits present the running capture is not interrupted; at most the
    // device property is changed on it.
    if (!force && !(mask & kDeviceReconfigureBits)) {
        if (mask & vd::kDeviceProperty) {
            if (auto* devices = Stack<StackVideoDevices>(tarnwick::kVideoDevices))
                devices->SetProperty(channel, m_current.deviceProperty);
        }
        return;
    }

    ClearChannelExtras(channel);
    engine->PauseCapture(channel);
    engine->StopCapture(channel);
    // Zero marks the code as unknown, so that OnSample works it out again from a sample in the new
    // format.
    m_hostFormatCode.store(0);
    engine->SetCaptureFormat(channel, m_current.width, m_current.height, m_current.frameRate,
                             uint8_t(m_current.optionFlag == 1));
    engine->RunCapture(channel);
    // The engine was found, so the process pointer is valid here. The preview was stopped by
    // ClearChannelExtras and is set again only while the process has its capture channel flag on.
    if (m_pProcess->m_bCaptureChannelOpen.load())
        SetPreview(m_previewWindow);
    // The rebuild leaves the capture running whatever the state was before. Restart relies on
    // ReportPause to bring a pause back.
    m_playState = 0;
    StartDelivery(channel);
    RaiseStarted(false);

    // Comes last because the rebuild began by clearing captions and region from this channel.
    RestoreCaptionsAndRegion(channel, false);
}

// The file counterpart of ApplyDeviceSettings, with the same one branch per call: audio device,
// play state, small changes to the open file, or closing and opening it again.
void CCaptureManager::ApplyFileSettings(bool force) {
    const uint64_t mask = m_current.mask;
    const int channel = m_fileChannel;
    StackEngine* engine = Engine();
    auto* player = Stack<StackFilePlayer>(tarnwick::kFilePlayer);
    if (!engine || !player)
        return;
    if (!force && MaskHas(mask, kAudioDeviceBits)) {
        SelectAudioDevice(channel);
        return;
    }
    if (!force && (mask & vd::kFilePlayState)) {
        if (m_playState == m_current.filePlayState)
            return;
        m_playState = m_current.filePlayState;
        ApplyPlayState();
        ComPtr<IXMLDOMElement> element = Element(u"video", QString::fromUtf16(StateText(m_playState)), true);
        FireChecked(u"/conf/mm/play/file/state", element.get(), true);
        // Remembers the state last applied to the file; ReportPause looks for 1 here to pause a
        // file again after a restart.
        m_current.fileStateMirror = m_playState;
        if (m_playState == 3)
            m_pProcess->m_bFileAudioStarted.store(false);
        // The audio follows the picture: playing prepares the file's sound, while pause, stop and
        // close each stop it. The state event has gone out before the audio lock is taken, so the
        // host's handler does not run under it.
        std::unique_lock<std::recursive_mutex> lock;
        if (AudioTerminal* terminal = LockedTerminal(lock)) {
            if (m_playState == 0)
                terminal->PrepareFileAudio();
            else if (m_playState >= 1 && m_playState <= 3)
                terminal->StopFileAudio();
        }
        return;
    }
    if (!force && !(mask & kFileReopenBits)) {
        if (mask & vd::kDeviceProperty)
            return;
        std::unique_lock<std::recursive_mutex> lock;
        AudioTerminal* terminal = LockedTerminal(lock);
        // The audio switch goes before the position: a mask with both bits changes the switch and
        // does not seek. Seeking also needs the terminal to exist and is done under the audio
        // lock.
        if (mask & vd::kAudioSwitch) {
            if (terminal)
                terminal->SetFileAudioSwitch(m_current.audioSwitch);
        } else if (mask & vd::kPlayPosition) {
            if (terminal)
                player->Seek(channel, int64_t(m_current.playPosition));
        }
        return;
    }

    // Read before the file is closed and handed to Seek once it is open again.
    const int64_t keptPosition = m_current.playPosition;
    ClearChannelExtras(channel);
    player->Close(channel);
    player->Prepare(channel);
    m_hostFormatCode.store(0);
    player->Open(channel, m_filePath.get() ? m_filePath.get() : u"", m_current.width, m_current.height,
                 m_current.frameRate, 1, uint8_t(m_current.optionFlag == 1),
                 static_cast<Z4_FileAuioOutputStream*>(m_pProcess));
    player->Play(channel);
    uint8_t hasVideo = 0;
    uint8_t hasAudio = 0;
    player->GetStreams(channel, &hasVideo, &hasAudio);
    int64_t length = 0;
    player->GetLength(channel, &length);
    // ReportPosition divides by this length and reports nothing while it is zero.
    m_current.fileLength = uint64_t(length);
    player->Seek(channel, keptPosition);

    // A file with a picture replaces the camera, so the camera channel is destroyed before preview
    // and coding start for the file.
    if (hasVideo) {
        if (m_captureChannel != -1) {
            engine->DestroyCaptureChannel(m_captureChannel);
            m_captureChannel = -1;
        }
        if (m_pProcess->m_bCaptureChannelOpen.load())
            SetPreview(m_previewWindow);
        StartDelivery(channel);
    }
    // Video and audio give 0, video alone 1, audio alone 2 and neither 3, the order of the names
    // in RaiseFileType. A sound file, with hasVideo 0 and hasAudio 1, is therefore reported as
    // "onlyaudio".
    RaiseFileType(hasVideo ? (hasAudio ? 0 : 1) : (hasAudio ? 2 : 3));

    ComPtr<IXMLDOMElement> lengthElement = Element(u"filelength", QString::number(length), true);
    if (!lengthElement)
        return;
    Fire(u"/conf/mm/capture/filelength", lengthElement.get());
    RaiseStarted(true);
    // A newly chosen file counts as playing. When the file is opened again without this bit, the
    // mirror keeps its value, so a pause can be restored.
    if (mask & vd::kFileMode)
        m_current.fileStateMirror = 0;

    if (hasVideo) {
        RestoreCaptionsAndRegion(channel, true);
    } else {
        // The camera keeps supplying the picture while the file's audio plays.
        OpenDevice(false);
        // If OpenDevice has just made the camera channel, its mask is down to the device name and
        // this does the full setup. If the camera was already running, the mask is unchanged and
        // the camera is set up again only when the mask has a bit that calls for it.
        ApplyDeviceSettings(false);
    }
}

// Carries out m_playState on the file or the camera, as the file mode says. States 2 and 3 act on
// files only; a camera goes on as it was.
void CCaptureManager::ApplyPlayState() {
    StackEngine* engine = Engine();
    auto* player = Stack<StackFilePlayer>(tarnwick::kFilePlayer);
    if (!engine || !player)
        return;
    const bool file = m_current.fileMode != 0;
    switch (m_playState) {
    case 0:
        file ? player->Play(m_fileChannel) : engine->RunCapture(m_captureChannel);
        break;
    case 1:
        file ? player->Pause(m_fileChannel) : engine->PauseCapture(m_captureChannel);
        break;
    case 2:
        // Stopping a file means going back to its start and pausing there; it stays open, so state
        // 0 can play it again. Only state 3 closes it.
        if (file) {
            player->Seek(m_fileChannel, 0);
            player->Pause(m_fileChannel);
        }
        break;
    case 3:
        if (file)
            player->Close(m_fileChannel);
        break;
    default:
        break;
    }
}

// Sends the start event and then the play state. An element that cannot be made just leaves out
// its event, without the assertion FireChecked would raise.
void CCaptureManager::RaiseStarted(bool file) {
    if (ComPtr<IXMLDOMElement> element = Element(u"mmid", QString(), true))
        Fire(u"/conf/mm/capture/video/start", element.get());
    if (ComPtr<IXMLDOMElement> element = Element(u"video", QStringLiteral("play"), true))
        Fire(file ? u"/conf/mm/play/file/state" : u"/conf/mm/play/video/state", element.get());
}

// Copies the file fields the manager fills in itself, so that the merge in SetDesc starts from
// them and not from older values.
void CCaptureManager::TakeFileState(VideoDesc& target) const {
    target.fileType = m_current.fileType;
    target.filePlayState = m_current.filePlayState;
    target.valueI = m_current.valueI;
    target.fileLength = m_current.fileLength;
}

void CCaptureManager::RaiseFileType(int kind) {
    static const char16_t* const kTypes[] = {u"audiovideo", u"onlyvideo", u"onlyaudio", u"nosupport"};
    // Keeps the index inside the four names; anything above 2 counts as unsupported.
    kind = qBound(0, kind, 3);
    m_current.fileType = Bstr(QString::fromUtf16(kTypes[kind]));
    if (kind < 3) {
        m_current.filePlayState = 0;
    } else {
        m_current.valueI = 0;
        m_current.filePlayState = 2;
    }
    ComPtr<IXMLDOMElement> typeElement = Element(u"filetype", QString::fromUtf16(kTypes[kind]), true);
    ComPtr<IXMLDOMElement> stateElement =
        typeElement ? Element(u"state", kind < 3 ? QStringLiteral("play") : QStringLiteral("close"), true)
                    : ComPtr<IXMLDOMElement>();
    // Stored before the elements are checked, so the result survives even when the events cannot
    // be built. Both elements are made before the first event goes out: the host gets the type and
    // the state, or neither.
    TakeFileState(m_stored);
    if (!typeElement || !stateElement) {
        CONF_ASSERT(false, "FALSE", kCaptureSource);
        return;
    }
    Fire(u"/conf/mm/file/type", typeElement.get());
    Fire(u"/conf/mm/play/file/state", stateElement.get());
}

void CCaptureManager::Stop() {
    StopCapture();
    StopFile();
}

// Does nothing without a channel, so a second call raises no events. The id is set to -1 before
// the events go out, and a host that calls back from one finds the channel already gone.
void CCaptureManager::StopCapture() {
    if (m_captureChannel == -1)
        return;
    if (StackEngine* engine = Engine())
        engine->DestroyCaptureChannel(m_captureChannel);
    m_captureChannel = -1;
    ComPtr<IXMLDOMElement> stop = Element(u"mmid", MediaIdText(MediaId()), false);
    FireChecked(u"/conf/mm/capture/video/stop", stop.get(), false);
    ComPtr<IXMLDOMElement> state = Element(u"mmid", QString(), true);
    FireChecked(u"/conf/mm/play/video/state", state.get(), false);
}

void CCaptureManager::StopFile() {
    if (m_fileChannel == -1)
        return;
    {
        // The file's sound is stopped before its channel is destroyed. The inner block ends the
        // audio lock before the events below are raised.
        std::unique_lock<std::recursive_mutex> lock;
        if (AudioTerminal* terminal = LockedTerminal(lock))
            terminal->StopFileAudio();
    }
    if (m_pProcess)
        m_pProcess->m_bFileAudioStarted.store(false);
    if (StackEngine* engine = Engine())
        engine->DestroyCaptureChannel(m_fileChannel);
    m_fileChannel = -1;
    TakeFileState(m_stored);
    ComPtr<IXMLDOMElement> state = Element(u"mmid", QString(), true);
    FireChecked(u"/conf/mm/play/file/state", state.get(), false);
}

// Sets the source up again in full with the settings it has. That leaves it playing, so
// ReportPause pauses it again if it was paused, and the preview is set once more at the end.
void CCaptureManager::Restart() {
    ApplyDesc(true);
    ReportPause();
    if (m_pProcess && m_pProcess->m_bCaptureChannelOpen.load())
        SetPreview(m_previewWindow);
}

// Decides whether the source was paused before the restart. A camera counts as paused when its
// playing flag is 0 while m_playState, reset by the rebuild, is no longer 1; a file needs a
// picture and a mirror of 1. A mask that itself carries the play state bit rules the pause out.
void CCaptureManager::ReportPause() {
    const uint64_t mask = m_current.mask;
    const bool file = m_current.fileMode != 0;
    const QString type = m_current.fileType.toQString();
    const char16_t* path = nullptr;
    if (!(mask & vd::kDevicePlayState) && !file && m_current.playingFlag == 0 && m_playState != 1)
        path = u"/conf/mm/play/video/state";
    else if (!(mask & vd::kFilePlayState) && file &&
             (type == QLatin1String("onlyvideo") || type == QLatin1String("audiovideo")) &&
             m_current.fileStateMirror == 1)
        path = u"/conf/mm/play/file/state";
    if (!path)
        return;
    m_playState = 1;
    ComPtr<IXMLDOMElement> element = Element(u"video", QStringLiteral("pause"), true, true);
    // The restarted source needs a moment before it takes the pause.
    if (m_pProcess && m_pProcess->m_nPauseReportDelay > 0)
        QThread::msleep(ulong(m_pProcess->m_nPauseReportDelay));
    // The pause is applied before it is reported, and the wait above blocks the calling thread for
    // the set number of milliseconds.
    ApplyPlayState();
    FireChecked(path, element.get(), false);
}

// ---- Query --------------------------------------------------------------------------------------

void CCaptureManager::Query(HostVideoDesc* host) {
    if (!host)
        return;
    // The host's mask names the fields it asks for, and the others are left as they came. Strings
    // are newly allocated, and the host has to free them.
    const uint64_t mask = host->mask;
    if (mask & vd::kDeviceName)
        host->deviceName = m_deviceName.Copy();
    if (mask & vd::kDevicePlayState)
        host->playingFlag = m_current.playingFlag;
    if (mask & vd::kFrameRate)
        host->frameRate = m_current.frameRate;
    if (mask & vd::kBitRate)
        host->bitRate = m_current.bitRate;
    if (mask & vd::kSize) {
        host->width = m_current.width;
        host->height = m_current.height;
    }
    if (mask & vd::kMediaId)
        host->mediaId = MediaId();
    if ((mask & vd::kReferenceC) && !m_current.fileMode) {
        IDSVideoDialog* dialog = this;
        // The host receives a counted reference and must release it. It is given for a camera
        // only, since the dialogs are the capture device's.
        dialog->AddRef();
        host->referenceC = dialog;
    }
    auto* devices = Stack<StackVideoDevices>(tarnwick::kVideoDevices);
    if ((mask & vd::kTextD) && !m_deviceName.isEmpty() && devices) {
        QString text;
        const int count = devices->CapabilityCount(m_deviceName.get());
        for (int i = 0; i < count; ++i) {
            int width = 0;
            int height = 0;
            devices->GetCapability(m_deviceName.get(), i, &width, &height);
            // Packs a size into one number, the width from bit 20 up and the height from bit 8.
            // For 640 by 480 that is 671088640 + 122880, so the text gets "671211520;". The sum is
            // made unsigned and then read as signed: widths from 2048 to 4095 come out negative.
            const int32_t packed = int32_t(uint32_t(width) * (1u << 20) + uint32_t(height) * (1u << 8));
            text += QString::number(packed) + QLatin1Char(';');
        }
        host->textD = SysAllocQString(text);
    }
    if (MaskHas(mask, kAudioDeviceBits)) {
        if (auto* audio = Stack<StackAudioDevices>(tarnwick::kAudioDevices)) {
            // Request 2 lists the devices, each name followed by a bar. Any other request asks
            // whether the named device is in use on the current channel, and audioRequest itself
            // carries the answer, 1 or 0; with no channel open it is 0.
            if (host->audioRequest == 2) {
                QString names;
                const int count = audio->Count();
                for (int i = 0; i < count; ++i) {
                    char16_t buffer[kNameBuffer] = {};
                    audio->GetName(i, buffer, kNameBuffer);
                    names += NameFromBuffer(buffer) + QLatin1Char('|');
                }
                host->audioDeviceName = SysAllocQString(names);
            } else {
                host->audioRequest = 0;
                const int channel = Channel();
                if (channel != -1) {
                    const QString wanted = platform::com::BstrToQString(host->audioDeviceName);
                    const int count = audio->ChannelCount(channel);
                    for (int k = 0; k < count; ++k) {
                        char16_t buffer[kNameBuffer] = {};
                        audio->ChannelName(channel, k, buffer, kNameBuffer);
                        if (NameFromBuffer(buffer) == wanted) {
                            host->audioRequest = 1;
                            break;
                        }
                    }
                }
            }
        }
    }
    if (mask & vd::kQueryProperty) {
        // Without a camera channel the answer is 0, not the field's old content.
        int value = 0;
        if (m_captureChannel != -1 && devices)
            devices->GetProperty(m_captureChannel, &value);
        host->queriedProperty = value;
    }
    if ((mask & vd::kQueryInput) && m_captureChannel != -1 && devices) {
        int index = 0;
        char16_t buffer[kNameBuffer] = {};
        // Both calls must return 0 before the name is set; otherwise inputName stays untouched.
        if (devices->GetInput(m_captureChannel, &index) == 0 &&
            devices->GetInputName(m_captureChannel, index, buffer, kNameBuffer) == 0)
            host->inputName = SysAllocQString(NameFromBuffer(buffer));
    }
}

// ---- Region, captions, statistics and position ---------------------------------------------------

void CCaptureManager::SetRegion(const int32_t* nine) {
    if (!nine)
        return;
    // The array must hold nine numbers: the switch, then the values, with the unchanged flag at
    // index 8. They are kept before the stack is asked, since RestoreCaptionsAndRegion needs them
    // after a rebuild.
    m_region.enabled = nine[0];
    std::memcpy(m_region.values, nine + 1, sizeof m_region.values);
    m_region.unchanged = nine[8];
    auto* region = Stack<StackRegion>(tarnwick::kRegion);
    if (!region)
        return;
    const int channel = Channel();
    if (m_region.enabled) {
        const int32_t* v = m_region.values;
        region->SetRegion(channel, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    } else {
        region->ClearRegion(channel);
    }
}

void CCaptureManager::SetCaptions(const CaptionBlock& block) {
    // Kept first, because a later rebuild of the channel restores the captions from this copy.
    // Scroll and title are then switched independently of each other.
    block.CopyInto(m_captions);
    auto* captions = Stack<StackCaptions>(tarnwick::kCaptions);
    if (!captions)
        return;
    const int channel = Channel();
    if (m_captions.scrollOn)
        captions->SetScroll(channel, BuildScrollRecord(m_captions).constData());
    else
        captions->ClearScroll(channel);
    if (m_captions.titleOn)
        captions->SetTitle(channel, BuildTitleRecord(m_captions).constData());
    else
        captions->ClearTitle(channel);
}

int CCaptureManager::AverageKbps() {
    return m_pStat ? m_pStat->AverageKbps() : 0;
}

void CCaptureManager::ReportPosition() {
    if (!m_current.fileMode)
        return;
    auto* player = Stack<StackFilePlayer>(tarnwick::kFilePlayer);
    if (!player)
        return;
    int64_t position = 0;
    player->GetPosition(m_fileChannel, &position);
    // An unknown or empty length would make the division below meaningless, so nothing is
    // reported.
    if (m_current.fileLength == 0)
        return;
    // The fraction is cut off: position 50 of length 150 gives 33. The percentage is written to
    // both sets of settings so that the next SetDesc does not bring an older one back.
    const int percent = int(double(position) * 100.0 / double(m_current.fileLength));
    m_current.playPosition = percent;
    m_stored.playPosition = percent;
    // The position itself travels in the message: the receiver may read it long after the next
    // tick has moved on.
    m_pProcess->PostPlayPosition(position);
}

// ---- Preview, recording, snapshots and the rest ---------------------------------------------------

void CCaptureManager::SetPreview(intptr_t window) {
    // Zero means the window used before, so callers can renew the preview after a rebuild without
    // knowing the window.
    if (window)
        m_previewWindow = window;
    StackEngine* engine = Engine();
    if (!engine)
        return;
    const int channel = Channel();
    if (engine->SetPreviewMode(channel, m_pProcess->m_bDefaultFlag.load()) == -1)
        engine->Reset();
    if (engine->SetPreviewWindow(channel, m_previewWindow) == -1)
        engine->Reset();
}

// The window handle is kept, and a later SetPreview with zero shows the preview there again.
void CCaptureManager::EndPreview() {
    if (StackEngine* engine = Engine()) {
        engine->StopPreviewWindow(Channel());
        engine->StopPreviewMode(Channel());
    }
}

// The flag is handed over when the preview mode is set, so the preview is taken down and built
// again with it. The flag is not kept here: a later SetPreview uses the process's default.
void CCaptureManager::SetPreviewFlag(uint8_t flag) {
    if (StackEngine* engine = Engine()) {
        const int channel = Channel();
        engine->StopPreviewWindow(channel);
        engine->StopPreviewMode(channel);
        engine->SetPreviewMode(channel, flag);
        engine->SetPreviewWindow(channel, m_previewWindow);
    }
}

void CCaptureManager::StartRecording() {
    if (auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder))
        recorder->StartCaptureChannel(Channel(), 0);
}

void CCaptureManager::StopRecording() {
    if (auto* recorder = Stack<StackRecorder>(tarnwick::kRecorder))
        recorder->StopCaptureChannel(Channel());
}

void CCaptureManager::Snapshot() {
    auto* snapshot = Stack<StackSnapshot>(tarnwick::kSnapshot);
    if (!snapshot)
        return;
    const uint8_t* data = nullptr;
    int length = 0;
    // A length of zero is accepted and sends an empty stream; a length without data is refused.
    if (snapshot->CaptureSnapshot(Channel(), &data, &length) != 0 || length < 0 || (length > 0 && !data))
        return;
    ComPtr<platform::com::IStream> stream;
    if (platform::com::Failed(platform::com::CreateStreamOnMemory(stream.ReleaseAndGetAddressOf())) || !stream)
        return;
    stream->SetSize(uint64_t(length));
    if (length > 0)
        stream->Write(data, uint32_t(length), nullptr);
    // Writing leaves the stream at its end; it is wound back so that the receiver reads the
    // picture from the first byte.
    stream->Seek(0, 0, nullptr);
    if (ComPtr<IXMLDOMElement> element = Element(u"paramer", MediaIdText(MediaId()), false))
        Fire(u"/conf/mm/capture/picture", element.get(), stream.get());
}

void CCaptureManager::SetOptionValue(int value) {
    if (auto* display = Stack<StackDisplay>(tarnwick::kDisplay))
        display->SetCaptureOption(Channel(), value);
}

void CCaptureManager::SetOptionSwitch(uint8_t value) {
    if (auto* display = Stack<StackDisplay>(tarnwick::kDisplay))
        display->SetCaptureSwitch(Channel(), value);
}

void CCaptureManager::SetCodecValues(int a, int b) {
    if (auto* codecs = Stack<StackCodecs>(tarnwick::kCodecs))
        codecs->SetValues(Channel(), a, b);
}

void CCaptureManager::JoinVideoWall(int a, int b) {
    auto* wall = Stack<StackVideoWall>(tarnwick::kVideoWall);
    if (!wall)
        return;
    if (wall->JoinCapture(Channel(), a, b) != 0) {
        qDebug() << "JoinVideoWall Failed!+++++++++++++++++++";
        CONF_ASSERT(false, "false", kCaptureSource);
    } else {
        qDebug() << "JoinVideoWall Succeeded!+++++++++++++++++++";
    }
}

void CCaptureManager::LeaveVideoWall() {
    if (auto* wall = Stack<StackVideoWall>(tarnwick::kVideoWall))
        wall->LeaveCapture(Channel());
}

// ---- Samples ------------------------------------------------------------------------------------

int CCaptureManager::OnSample(int, platform::dshow::IMediaSample* sample, int value, int formatCode) {
    // Takes its own reference under the lock and calls the sink outside it. SetSampleSink can then
    // change the sink during a delivery, and the old one lives until that delivery returns.
    ComPtr<IXSampleEvent2> sink;
    {
        std::lock_guard<std::mutex> lock(m_csSink);
        sink = m_pSink;
    }
    // Samples without a sink are dropped before they are counted, so AverageKbps covers only what
    // was passed on.
    if (!sink || !sample)
        return 0;
    m_pStat->Add(sample->GetActualDataLength(), value);
    int hostCode = m_hostFormatCode.load();
    if (hostCode == 0) {
        const int computed = StackCodeToHost(formatCode);
        // A reconfigure that reset the code meanwhile wins: the next sample computes it again.
        int expected = 0;
        m_hostFormatCode.compare_exchange_strong(expected, computed);
        // This sample goes out with the code from its own format, even when the exchange did not
        // store it.
        hostCode = computed;
    }
    const uint64_t id = MediaId();
    // The sink takes the media id in two halves: 0x100000005 is passed as low 5 and high 1.
    sink->OnSample(uint32_t(id), uint32_t(id >> 32), sample, value, hostCode, 1);
    return 0;
}

// ---- IDSVideoDialog -----------------------------------------------------------------------------

namespace {
// Answers 0 when the device offers the dialog and 1 when it does not, as S_OK and S_FALSE do. The
// flag starts at 0, so a call that leaves it alone counts as not offered. The member pointer picks
// which of the dialogs is asked about.
int HasDialog(StackVideoDevices* devices, int channel, int (StackVideoDevices::*has)(int, uint8_t*)) {
    if (!devices || channel == -1)
        return 1;
    uint8_t offered = 0;
    (devices->*has)(channel, &offered);
    return offered ? 0 : 1;
}
// Returns 0 once the stack has been asked, whatever it answered; 1 means there was no camera
// channel or no device interface.
int ShowDialog(StackVideoDevices* devices, int channel, int (StackVideoDevices::*show)(int, intptr_t)) {
    if (!devices || channel == -1)
        return 1;
    // The parent window the host passes is not handed on.
    (devices->*show)(channel, 0);
    return 0;
}
} // namespace

int CCaptureManager::HasSourceDialog() {
    // The dialogs use the camera channel itself and not the current one, so they still refer to
    // the camera while a sound file plays beside it.
    return HasDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                     &StackVideoDevices::HasSourceDialog);
}
int CCaptureManager::HasFormatDialog() {
    return HasDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                     &StackVideoDevices::HasFormatDialog);
}
int CCaptureManager::HasCrossbarDialog() {
    return HasDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                     &StackVideoDevices::HasCrossbarDialog);
}
int CCaptureManager::HasDisplayDialog() {
    return HasDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                     &StackVideoDevices::HasDisplayDialog);
}
int CCaptureManager::ShowSourceDialog(intptr_t) {
    return ShowDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                      &StackVideoDevices::ShowSourceDialog);
}
int CCaptureManager::ShowCrossbarDialog(intptr_t) {
    return ShowDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                      &StackVideoDevices::ShowCrossbarDialog);
}
int CCaptureManager::ShowDisplayDialog(intptr_t) {
    return ShowDialog(Stack<StackVideoDevices>(tarnwick::kVideoDevices), m_captureChannel,
                      &StackVideoDevices::ShowDisplayDialog);
}
