#include "media/dlg_audio.h"
#include "outside/sonvera/sonvera.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "app/app.h"
#include "skin/draw_button.h"
#include "support/fake_audio_engine.h"
#include "support/fake_media_host.h"
#include "support/pulse_server.h"
#include "support/temp_program_folder.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The chat window as the panel sees it: it takes the panel's commands.
class Parent : public platform::MessageReceiver<QWidget> {
public:
    QList<uintptr_t> commands;
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == platform::WM_COMMAND)
            commands.append(m.wParam);
        return 0;
    }
};

using FakeEngine = testsupport::FakeAudioEngine;

class CallPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Anything that asks Qt for audio devices must see the private server.
        testsupport::PulseServer::Shared();
        MixerLevels::Instance().Reset();
    }
    void TearDown() override {
        setEngineFactory(m_host, {});
        MixerLevels::Instance().Reset();
    }

    // What the panels' engine factory makes from now on; the host forgets the engine it kept, so
    // the next start is a first start again.
    void setEngineFactory(MediaHost& host, CDlgAudio::EngineFactory factory) {
        m_engineFactory = std::move(factory);
        host.ForgetAudioEngine();
    }

    // A shown panel (its buttons are made when it first shows) whose boxes are written down.
    CDlgAudio* makePanel(QWidget* parent = nullptr) {
        auto* panel = new CDlgAudio(*m_media, panelEngines(), parent ? parent : &m_parent);
        panel->m_tell = [this](const QString& text) { told << text; };
        panel->m_mixer.SetDevicePresence([this](bool input) { return input ? microphone : speaker; });
        m_parent.show();
        panel->show();
        return panel;
    }
    void useEngine(FakeEngine& engine) {
        setEngineFactory(*m_media, [this, &engine](IAudioSink*) {
            ++made;
            return &engine;
        });
    }

    // The panels' engine factory: whatever m_engineFactory makes when the panel asks.
    CDlgAudio::EngineFactory panelEngines() {
        return [this](IAudioSink* sink) { return m_engineFactory ? m_engineFactory(sink) : nullptr; };
    }

    CDlgAudio::EngineFactory m_engineFactory;
    // Panels are made with m_media: the fake unless a row gives the application.
    testsupport::FakeMediaHost m_host;
    MediaHost* m_media = &m_host;
    Parent m_parent;
    QStringList told;
    int made = 0;
    bool speaker = true, microphone = true;
};

template <class T> T* item(QWidget* panel, int id) {
    return qobject_cast<T*>(platform::DlgItem(panel, id));
}

bool shown(QWidget* panel, int id) {
    QWidget* w = platform::DlgItem(panel, id);
    return w && !w->isHidden();
}

TEST_F(CallPanelTest, EachStateShowsItsButtonsAndTextAndTheButtonsAreTheWindowsCallCommands) {
    struct Row {
        int state;
        const char16_t* status;
        QList<int> buttons;
    } rows[] = {
        {0, u"等待对方接受请求...", {1108}},
        {1, u"对方请求与您进行语音通话。", {1109, 1110}},
        {2, u"正在语音通话中...", {1111}},
        {3, u"正在语音通话中...", {1111}},
    };
    CDlgAudio* panel = makePanel();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        panel->SetCallState(row.state);
        EXPECT_EQ(panel->CallState(), row.state);
        EXPECT_EQ(item<QLabel>(panel, 1072)->text(), QString::fromUtf16(row.status));
        for (int id : {1108, 1109, 1110, 1111})
            EXPECT_EQ(shown(panel, id), row.buttons.contains(id)) << id;
        for (int id : row.buttons) {
            item<QPushButton>(panel, id)->click();
            // Sent at once: the window's call operation runs inside the click.
            EXPECT_EQ(m_parent.commands, QList<uintptr_t>{uintptr_t(id)});
            m_parent.commands.clear();
        }
    }
    panel->OnHangUp();
    EXPECT_EQ(m_parent.commands, QList<uintptr_t>{1111u});

    // Without a parent the buttons do nothing.
    CDlgAudio orphan(m_host, panelEngines());
    orphan.SetCallState(2);
    item<QPushButton>(&orphan, 1111)->click();
    orphan.OnHangUp();
}

TEST_F(CallPanelTest, ControlsShowTheLevelsReadAtInitialisation) {
    MixerLevels::Instance().SetOutputVolume(37);
    MixerLevels::Instance().SetOutputMute(true);
    MixerLevels::Instance().SetInputVolume(55);
    CDlgAudio* panel = makePanel();
    EXPECT_EQ(item<QSlider>(panel, 1057)->value(), 37);
    EXPECT_EQ(item<QSlider>(panel, 1058)->value(), 55);
    EXPECT_EQ(item<QSlider>(panel, 1057)->pageStep(), 10);
    EXPECT_EQ(item<QSlider>(panel, 1058)->maximum(), 100);
    EXPECT_EQ(item<CDrawButton>(panel, 13818)->m_toggle, 1);
    EXPECT_EQ(item<CDrawButton>(panel, 13819)->m_toggle, 0);
    EXPECT_EQ(panel->m_mixer.GetOwner(), panel);
}

TEST_F(CallPanelTest, SlidersSetTheLevelsOnlyWhenTheMouseLetsGo) {
    CDlgAudio* panel = makePanel();
    for (int id : {1057, 1058}) {
        SCOPED_TRACE(id);
        auto level = [id] {
            return id == 1057 ? MixerLevels::Instance().OutputVolume() : MixerLevels::Instance().InputVolume();
        };
        auto* slider = item<QSlider>(panel, id);
        slider->setValue(37); // as the keyboard moves it: no level changes
        EXPECT_EQ(level(), 100);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
        EXPECT_NE(level(), 100);
        EXPECT_EQ(level(), slider->value());
    }
    EXPECT_FALSE(MixerLevels::Instance().OutputMute());
}

TEST_F(CallPanelTest, SpeakerButtonFlipsTheMuteAndTheMicrophoneButtonDoesNothing) {
    CDlgAudio* panel = makePanel();
    auto* speakerButton = item<CDrawButton>(panel, 13818);
    auto* micButton = item<CDrawButton>(panel, 13819);
    ASSERT_NE(speakerButton, nullptr);
    ASSERT_NE(micButton, nullptr);
    speakerButton->click();
    EXPECT_TRUE(MixerLevels::Instance().OutputMute());
    EXPECT_EQ(speakerButton->m_toggle, 1);
    EXPECT_EQ(MixerLevels::Instance().OutputVolume(), 100);
    speakerButton->click();
    EXPECT_FALSE(MixerLevels::Instance().OutputMute());
    EXPECT_EQ(speakerButton->m_toggle, 0);

    int changes = 0;
    MixerLevels::Instance().Subscribe([&] { ++changes; });
    micButton->click();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(micButton->m_toggle, 0);
    EXPECT_EQ(MixerLevels::Instance().InputVolume(), 100);
}

TEST_F(CallPanelTest, VolumeNoticeRefreshesTheSpeakerOrTheMicrophoneControls) {
    struct Row {
        uintptr_t wParam;
        int speaker, mic, toggle;
    } rows[] = {
        {0, 37, 100, 1},  // the speakers: volume and mute
        {1, 100, 55, 0},  // the microphone
        {2, 100, 100, 0}, // anything else: nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wParam);
        MixerLevels::Instance().Reset();
        CDlgAudio* panel = makePanel();
        MixerLevels::Instance().SetOutputVolume(37);
        MixerLevels::Instance().SetOutputMute(true);
        MixerLevels::Instance().SetInputVolume(55);
        panel->m_mixer.SetOwner(nullptr);
        const intptr_t result = platform::sendMessage(panel, WM_VOLUME_CHANGED, row.wParam);
        if (row.wParam < 2) {
            EXPECT_EQ(result, 1);
        }
        EXPECT_EQ(item<QSlider>(panel, 1057)->value(), row.speaker);
        EXPECT_EQ(item<QSlider>(panel, 1058)->value(), row.mic);
        EXPECT_EQ(item<CDrawButton>(panel, 13818)->m_toggle, row.toggle);
        EXPECT_EQ(panel->m_mixer.GetOwner() == panel, row.wParam == 0);
        delete panel;
    }

    // A read that fails reads 0: the slider follows, as the panel starts every read from 0.
    CDlgAudio* panel = makePanel();
    microphone = false;
    platform::sendMessage(panel, WM_VOLUME_CHANGED, 1);
    EXPECT_EQ(item<QSlider>(panel, 1058)->value(), 0);
}

TEST_F(CallPanelTest, SlidersAndTheirButtonsSitOnAnEvenLineAtTheBottom) {
    CDlgAudio* panel = makePanel();
    struct Row {
        int height, y0;
    } rows[] = {{370, 312}, {371, 312}, {50, -8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        panel->resize(172, row.height);
        EXPECT_EQ(platform::DlgItem(panel, 1057)->pos(), QPoint(30, row.y0 + 4));
        EXPECT_EQ(platform::DlgItem(panel, 1058)->pos(), QPoint(30, row.y0 + 34));
        EXPECT_EQ(platform::DlgItem(panel, 13818)->geometry(), QRect(3, row.y0 + 2, 24, 24));
        EXPECT_EQ(platform::DlgItem(panel, 13819)->geometry(), QRect(3, row.y0 + 32, 24, 24));
        // The push buttons and the text keep their places.
        EXPECT_EQ(platform::DlgItem(panel, 1108)->geometry(), QRect(42, 202, 75, 27));
        EXPECT_EQ(platform::DlgItem(panel, 1072)->y(), 174);
    }
}

TEST_F(CallPanelTest, PictureIsDrawnCentredTwentyPixelsBelowTheTop) {
    QImage picture;
    ASSERT_EQ(CCustChildDialog::LoadPngResource(696, QStringLiteral("PNG"), picture), 1);
    CDlgAudio* panel = makePanel();
    panel->resize(172, 370);
    const QImage shot = panel->grab().toImage();
    const int left = (172 - picture.width()) / 2;
    // A few opaque points of the picture land where the panel puts them.
    int compared = 0;
    for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7)
            if (qAlpha(picture.pixel(x, y)) == 255 &&
                !platform::DlgItem(panel, 1072)->geometry().contains(left + x, 20 + y)) {
                EXPECT_EQ(shot.pixel(left + x, 20 + y), picture.pixel(x, y)) << x << "," << y;
                ++compared;
            }
    EXPECT_GT(compared, 20);
}

// --- the engine behind the panel -----------------------------------------------------------------

TEST_F(CallPanelTest, FirstStartAsksTheDevicesOpensAndStartsLaterStartsOnlyStart) {
    FakeEngine engine;
    useEngine(engine);
    CDlgAudio* panel = makePanel();
    EXPECT_TRUE(panel->StartAudio());
    EXPECT_EQ(engine.take(), (QStringList{"count 1", "count 0", "name 0 1", "name 0 0", "open 0 0", "start"}));
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(panel->Engine(), &engine);

    // Later starts, also another panel's, only start: the engine is the process's.
    panel->StopAudio();
    EXPECT_TRUE(panel->StartAudioWithPeer());
    CDlgAudio* other = makePanel();
    EXPECT_TRUE(other->StartAudio());
    other->StopAudio();
    EXPECT_EQ(engine.take(), (QStringList{"stop", "start", "start", "stop"}));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(told.isEmpty());
    delete panel;
    delete other;
}

// Devices that cannot be opened start nothing and say so once per start; the call must not
// talk without sound. Once they open, later starts only start.
TEST_F(CallPanelTest, DevicesThatDoNotOpenStartNothingAndTheNextStartTriesAgain) {
    struct Row {
        const char* name;
        unsigned captures, playbacks;
        QStringList calls;
    } rows[] = {
        {"no microphone", 0, 1, {"count 1", "count 0", "name 0 0", "open 0 0"}},
        {"no speaker", 1, 0, {"count 1", "count 0", "name 0 1", "open 0 0"}},
        {"no devices", 0, 0, {"count 1", "count 0", "open 0 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEngine engine;
        engine.captures = row.captures;
        engine.playbacks = row.playbacks;
        engine.openResult = 0;
        useEngine(engine);
        made = 0;
        told.clear();
        CDlgAudio* panel = makePanel();
        EXPECT_FALSE(panel->StartAudio());
        EXPECT_EQ(engine.take(), row.calls);
        EXPECT_EQ(told, QStringList{"打开音频设备失败!"});
        EXPECT_FALSE(panel->StartAudioWithPeer());
        EXPECT_EQ(engine.take(), row.calls);
        EXPECT_EQ(told, (QStringList{"打开音频设备失败!", "打开音频设备失败!"}));
        // The engine stays for the next start: only its devices are asked again.
        EXPECT_EQ(made, 1);

        // The devices came: the next start opens them, and the one after only starts.
        engine.captures = engine.playbacks = 1;
        engine.openResult = 1;
        told.clear();
        EXPECT_TRUE(panel->StartAudio());
        EXPECT_EQ(engine.take().mid(4), (QStringList{"open 0 0", "start"}));
        EXPECT_TRUE(panel->StartAudio());
        EXPECT_EQ(engine.take(), QStringList{"start"});
        EXPECT_TRUE(told.isEmpty());
        delete panel;
        setEngineFactory(m_host, {});
    }
}

// An engine the host forgot and a panel makes again opens its devices again, even where the new
// engine has the old one's address: the devices belong to the engine that opened them.
TEST_F(CallPanelTest, AnEngineMadeAgainOpensItsDevicesAgain) {
    FakeEngine engine;
    useEngine(engine);
    CDlgAudio* panel = makePanel();
    ASSERT_TRUE(panel->StartAudio());
    EXPECT_EQ(engine.take().mid(4), (QStringList{"open 0 0", "start"}));
    panel->StopAudio();
    engine.take();
    m_host.ForgetAudioEngine();
    ASSERT_TRUE(panel->StartAudio());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(engine.take().mid(4), (QStringList{"open 0 0", "start"}));
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(CallPanelTest, NoEngineTellsTheUserAtEveryStartAndCallsNothing) {
    CDlgAudio* panel = makePanel();
    // The library is missing: an empty factory.
    EXPECT_FALSE(panel->StartAudio());
    EXPECT_EQ(told, QStringList{"音频接口创建失败!"});
    // The library answers with no engine: asked again at every start.
    setEngineFactory(m_host, [this](IAudioSink*) -> IAudioEngine* {
        ++made;
        return nullptr;
    });
    told.clear();
    EXPECT_FALSE(panel->StartAudio());
    EXPECT_FALSE(panel->StartAudioWithPeer());
    panel->StopAudio();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(told, (QStringList{"音频接口创建失败!", "音频接口创建失败!"}));
    EXPECT_EQ(panel->Engine(), nullptr);

    // A later start with an engine works as a first start.
    FakeEngine engine;
    useEngine(engine);
    EXPECT_TRUE(panel->StartAudio());
    EXPECT_EQ(engine.take().last(), QStringLiteral("start"));
}

TEST_F(CallPanelTest, TheEngineFollowsThisClientsLevels) {
    MixerLevels::Instance().SetOutputVolume(37);
    MixerLevels::Instance().SetInputVolume(55);
    FakeEngine engine;
    useEngine(engine);
    CDlgAudio* panel = makePanel();
    panel->StartAudio();
    EXPECT_EQ(engine.levels, (QStringList{"out 37 0", "in 55"}));
    engine.levels.clear();
    item<CDrawButton>(panel, 13818)->click();
    EXPECT_EQ(engine.levels, (QStringList{"out 37 1", "in 55"}));
}

TEST_F(CallPanelTest, TheApplicationKeepsTheEngineAndItsSinkFeedsIt) {
    testsupport::TempProgramFolder folder;
    CvantrelProApp app;
    m_media = &app;
    FakeEngine engine;
    IAudioSink* given = nullptr;
    setEngineFactory(app, [&](IAudioSink* sink) {
        given = sink;
        return &engine;
    });
    CDlgAudio* panel = makePanel();
    panel->StartAudio();
    EXPECT_EQ(given, &app.m_callAudio.Sink());
    EXPECT_EQ(app.m_callAudio.Engine(), &engine);
    delete panel;
    // The panel going does not take the engine with it.
    EXPECT_EQ(app.m_callAudio.Engine(), &engine);
    setEngineFactory(app, {});
    m_media = &m_host;
    EXPECT_EQ(app.m_callAudio.Engine(), nullptr);
}

} // namespace
