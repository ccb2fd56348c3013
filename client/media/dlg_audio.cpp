#include "media/dlg_audio.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_message_box.h"
#include "media/media_host.h"
#include "outside/sonvera/sonvera.h"
#include "platform/ui.h"
#include "skin/draw_button.h"

#include <QLabel>
#include <QLibrary>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

namespace {

struct EngineState {
    // The engine whose devices are open: every later start of it only starts.
    IAudioEngine* openedEngine = nullptr;
    int levelsListener = 0;
};

EngineState& engineState() {
    static EngineState state;
    return state;
}

// This client's own levels are the engine's gains.
void applyLevels(IAudioEngine* engine) {
    const MixerLevels& levels = MixerLevels::Instance();
    engine->SetOutputLevel(levels.OutputVolume(), levels.OutputMute() ? 1 : 0);
    engine->SetInputLevel(levels.InputVolume());
}

// A trackbar whose owner hears when the mouse lets go of it, after the position moved.
class ReleaseSlider : public QSlider {
public:
    ReleaseSlider(std::function<void(int)> released, QWidget* parent)
        : QSlider(Qt::Horizontal, parent), m_released(std::move(released)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QSlider::mouseReleaseEvent(event);
        m_released(value());
    }

private:
    std::function<void(int)> m_released;
};

} // namespace

CDlgAudio::EngineFactory CDlgAudio::LoadEngineFactory(const QString& folder) {
    // Kept loaded for the whole process: the engine's code runs until the process ends.
    auto* library = new QLibrary(folder + QLatin1Char('/') + QLatin1String(sonvera::kLibraryName));
    auto entry = reinterpret_cast<sonvera::EntryFunction>(library->resolve(sonvera::kEntryName));
    if (!entry) {
        qWarning("audio engine not available: %s", qPrintable(library->errorString()));
        delete library;
        return {};
    }
    return [entry](IAudioSink* sink) { return entry(sink); };
}

IAudioEngine* CDlgAudio::Engine() const {
    return m_host.AudioEngine();
}

CDlgAudio::CDlgAudio(MediaHost& host, EngineFactory makeEngine, QWidget* parent)
    : CVolumePanel(kTemplateId, QSize(115, 247), 92, parent), m_host(host), m_makeEngine(std::move(makeEngine)) {
    m_status = new QLabel(QStringLiteral("等待对方接受邀请..."), this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // At the template's line, across the panel: the longest status fits one line there, where
    // the template's narrower box would need two of the substitute font's taller lines.
    m_status->setGeometry(8, DluY(116), DluX(115) - 16, DluY(16));
    platform::SetDlgItemId(m_status, kStatus);
    struct Button {
        int id;
        const char16_t* text;
        int y;
    };
    const Button buttons[4] = {
        {kCancel, u"取  消", 135}, {kAccept, u"接  受", 135}, {kReject, u"拒  绝", 157}, {kHangUp, u"挂  断", 157}};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(QString::fromUtf16(buttons[i].text), this);
        platform::SetDlgItemId(b, buttons[i].id);
        b->setGeometry(DluX(28), DluY(buttons[i].y), DluX(50), DluY(18));
        const int id = buttons[i].id;
        connect(b, &QPushButton::clicked, this, [this, id] { onButton(id); });
        m_buttons[i] = b;
    }
    m_tell = [this](const QString& text) { CQNUtility::ShowMessageBox(text, this); };
}

CDlgAudio::~CDlgAudio() {
    if (m_started)
        StopAudio();
}

void CDlgAudio::SetCallState(int state) {
    m_state = state;
    const bool waiting = state == 0, incoming = state == 1, talking = !waiting && !incoming;
    m_buttons[0]->setVisible(waiting);
    m_buttons[1]->setVisible(incoming);
    m_buttons[2]->setVisible(incoming);
    m_buttons[3]->setVisible(talking);
    m_status->setText(waiting    ? QStringLiteral("等待对方接受请求...")
                      : incoming ? QStringLiteral("对方请求与您进行语音通话。")
                                 : QStringLiteral("正在语音通话中..."));
}

bool CDlgAudio::StartAudio() {
    if (!PrepareAudio())
        return false;
    Engine()->Start();
    m_started = true;
    return true;
}

bool CDlgAudio::PrepareAudio() {
    EngineState& state = engineState();
    IAudioEngine* engine = m_host.AudioEngine();
    if (!engine) {
        engine = m_host.MakeAudioEngine(m_makeEngine);
        if (!engine) {
            // The next start tries again.
            if (m_tell)
                m_tell(QStringLiteral("音频接口创建失败!"));
            return false;
        }
        // A new engine has not opened its devices, even at the address of one that had.
        state.openedEngine = nullptr;
        applyLevels(engine);
        MixerLevels::Instance().Unsubscribe(state.levelsListener);
        state.levelsListener = MixerLevels::Instance().Subscribe([&host = m_host] {
            if (IAudioEngine* current = host.AudioEngine())
                applyLevels(current);
        });
    }
    if (state.openedEngine != engine) {
        // The devices' names are asked for as the engine expects before it opens; they are not shown.
        const unsigned captures = engine->GetDeviceCount(sonvera::kCapture);
        const unsigned playbacks = engine->GetDeviceCount(sonvera::kPlayback);
        if (captures > 0)
            engine->GetDeviceName(0, sonvera::kCapture);
        if (playbacks > 0)
            engine->GetDeviceName(0, sonvera::kPlayback);
        // Without a microphone and a speaker the engine would run and carry nothing: the call
        // must not look as if it talked. A device plugged in later is found by the next start.
        if (engine->Open(0, 0) == 0) {
            if (m_tell)
                m_tell(QStringLiteral("打开音频设备失败!"));
            return false;
        }
        state.openedEngine = engine;
    }
    return true;
}

bool CDlgAudio::StartAudioWithPeer() {
    return StartAudio();
}

void CDlgAudio::StopAudio() {
    m_started = false;
    if (IAudioEngine* engine = Engine())
        engine->Stop();
}

void CDlgAudio::OnHangUp() {
    onButton(kHangUp);
}

void CDlgAudio::onButton(int id) {
    // The chat window's call commands take these ids and answer with call id 0.
    if (QWidget* parent = parentWidget())
        platform::sendMessage(parent, platform::WM_COMMAND, static_cast<uintptr_t>(id));
}

QPoint CDlgAudio::PicturePlace(QSize panel, QSize picture) const {
    return QPoint((panel.width() - picture.width()) / 2, 20);
}

// --- the volume controls both call panels share --------------------------------------------------

CVolumePanel::CVolumePanel(int templateId, QSize size, int sliderWidth, QWidget* parent)
    : CCustChildDialog(templateId, parent) {
    SetMargins(1, 1, 1, 1);
    resize(DluX(size.width()), DluY(size.height()));
    // The template's font, which its dialog units are measured in.
    setFont(CQNUtility::MakeFont(12, 400));
    m_speakerSlider = new ReleaseSlider([this](int v) { m_mixer.SetOutputVolume(v); }, this);
    m_micSlider = new ReleaseSlider([this](int v) { m_mixer.SetInputVolume(v); }, this);
    platform::SetDlgItemId(m_speakerSlider, kSpeakerSlider);
    platform::SetDlgItemId(m_micSlider, kMicSlider);
    m_speakerSlider->setGeometry(DluX(7), DluY(197), DluX(sliderWidth), DluY(15));
    m_micSlider->setGeometry(DluX(7), DluY(218), DluX(sliderWidth), DluY(15));
    // A trackbar's own range is 0-100 with a page of 20.
    m_micSlider->setRange(0, 100);
    m_micSlider->setPageStep(20);
    m_micSlider->setValue(0);
    m_speakerSlider->setRange(0, 100);
    m_speakerSlider->setValue(0);
}

bool CVolumePanel::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    auto makeButton = [this](int id, QRect rect, int icon, int background) {
        auto* b = new CDrawButton(this);
        platform::SetDlgItemId(b, id);
        b->setGeometry(rect);
        b->SetPngImages(icon, 0, 0, background);
        b->SetImageMode(1);
        b->show();
        return b;
    };
    m_speakerButton = makeButton(kSpeakerButton, QRect(5, 0, 24, 24), 649, 650);
    connect(m_speakerButton, &QPushButton::clicked, this, [this] { onSpeakerButton(); });
    m_speakerSlider->setRange(0, 100);
    m_speakerSlider->setPageStep(10);
    m_speakerSlider->setSingleStep(1);
    refreshSpeaker();
    // The microphone button is a picture only: its click does nothing.
    m_micButton = makeButton(kMicButton, QRect(5, 26, 24, 24), 647, 648);
    refreshMicrophone();
    LoadPngResource(696, QStringLiteral("PNG"), m_background);
    layoutControls();
    return true;
}

void CVolumePanel::onSpeakerButton() {
    m_speakerButton->m_toggle = m_speakerButton->m_toggle ? 0 : 1;
    m_speakerButton->update();
    m_mixer.SetOutputMute(m_speakerButton->m_toggle);
}

void CVolumePanel::refreshSpeaker() {
    if (m_speakerButton) {
        m_speakerButton->m_toggle = m_mixer.GetOutputMute() ? 1 : 0;
        m_speakerButton->update();
    }
    m_mixer.SetOwner(this);
    int percent = 0;
    m_mixer.GetOutputVolume(percent);
    if (percent != m_speakerCache) {
        m_speakerCache = percent;
        m_speakerSlider->setValue(percent);
    }
}

void CVolumePanel::refreshMicrophone() {
    int percent = 0;
    m_mixer.GetInputVolume(percent);
    if (percent != m_micCache) {
        m_micCache = percent;
        m_micSlider->setValue(percent);
    }
}

intptr_t CVolumePanel::onMessage(platform::Message& message) {
    if (message.msg != WM_VOLUME_CHANGED)
        return CCustChildDialog::onMessage(message);
    if (message.wParam == 0)
        refreshSpeaker();
    else if (message.wParam == 1)
        refreshMicrophone();
    return 1;
}

void CVolumePanel::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    layoutControls();
}

void CVolumePanel::layoutControls() {
    // The sliders and their buttons sit at the bottom, on an even line.
    const int h = rect().height();
    const int y0 = rect().top() + 2 + 2 * ((h - 60) / 2);
    m_speakerSlider->move(30, y0 + 4);
    m_micSlider->move(30, y0 + 34);
    if (m_speakerButton)
        m_speakerButton->move(3, y0 + 2);
    if (m_micButton)
        m_micButton->move(3, y0 + 32);
    update();
}

void CVolumePanel::OnDrawForeground(QPainter* painter) {
    if (!m_background.isNull())
        painter->drawImage(PicturePlace(size(), m_background.size()), m_background);
}
