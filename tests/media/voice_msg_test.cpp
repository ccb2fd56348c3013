// Voice messages: the AMR <-> WAV converters against hand-made files, the codec's fidelity on a
// tone, and the recorder and player on the private audio server's devices (and on none).

#include "core/qn_utility_folders.h"
#include "media/voice_msg_recorder.h"
#include "platform/messages.h"
#include "support/child_process.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/pulse_server.h"
#include "support/temp_program_folder.h"
#include "support/tone_analysis.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "webview/kem_html_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Samples = std::vector<int16_t>;

QByteArray Pcm(const Samples& samples) {
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], bytes.data() + 2 * i);
    return bytes;
}

Samples SamplesOf(const CWave& wave) {
    Samples out(size_t(wave.GetNumSamples()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(wave.GetBuffer() + 2 * i);
    return out;
}

// A 440 Hz tone at 8000 Hz of the given level below full scale.
Samples Tone(int count, double dbfs) {
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    Samples out(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * i / 8000.0)));
    return out;
}

// The ratio of a sine of hz fitted by least squares (any amplitude and phase) to what is left.
double SineSnrDb(const Samples& x, size_t from = 0, size_t to = SIZE_MAX, double hz = 440.0) {
    to = std::min(to, x.size());
    const double w = 2 * M_PI * hz / 8000.0;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = std::sin(w * double(i));
        const double c = std::cos(w * double(i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        const double fit = a * std::sin(w * double(i)) + b * std::cos(w * double(i));
        signal += fit * fit;
        noise += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// The same against the best-fitting sine near 440 Hz: the sound server's sine source makes its
// tone from a whole number of samples at its own rate, which lands a little off 440 Hz.
double NearSineSnrDb(const Samples& x, size_t from = 0, size_t to = SIZE_MAX) {
    double best = -1e9, bestHz = 440.0;
    for (double hz = 435.0; hz <= 445.0; hz += 0.1)
        if (const double snr = SineSnrDb(x, from, to, hz); snr > best) {
            best = snr;
            bestHz = hz;
        }
    for (double hz = bestHz - 0.1; hz <= bestHz + 0.1; hz += 0.005)
        best = std::max(best, SineSnrDb(x, from, to, hz));
    return best;
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray Le32(uint32_t v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// 8000 Hz mono 16-bit, written out from the file form.
QByteArray WavHeader(uint32_t dataBytes) {
    return "RIFF" + Le32(dataBytes + 36) + "WAVEfmt " +
           QByteArray::fromHex("10000000 0100 0100 401f0000 803e0000 0200 1000") + "data" + Le32(dataBytes);
}

// An MR122 frame: its header byte and 31 bytes of speech bits.
QByteArray Frame(char fill = '\x11') {
    return QByteArray(1, '\x3c') + QByteArray(31, fill);
}

// What the speaker's monitor hears for a second, against the best sine near 440 Hz; only where
// the sound plays, since the monitor may start before it or run past it.
double HeardSnrDb(const testsupport::PulseServer& server) {
    const Samples heard = testsupport::samplesOf(server.RecordOutput(1000));
    size_t from = 0, to = heard.size();
    const auto loud = [](int16_t s) { return std::abs(int(s)) > 1000; };
    while (from < to && !loud(heard[from]))
        ++from;
    while (to > from && !loud(heard[to - 1]))
        --to;
    if (to - from < 2000)
        return -100; // no tone
    return NearSineSnrDb(heard, from + 160, to - 160);
}

struct Owner : platform::MessageObject {
    int done = 0;
    intptr_t onMessage(platform::Message& m) override {
        done += m.msg == WM_VOICE_PLAY_DONE ? 1 : 0;
        return 0;
    }
};

// The boxes a recorder shows, in order.
struct Boxes {
    QStringList texts;
    // The box a recorder is made with.
    CVoiceMsgRecorder::MessageBoxFn box() {
        return [this](const QString& t) { texts << t; };
    }
};

TEST(VoiceConverters, OneSecondOfToneIsFiftyMr122FramesAndDecodesToFramesTimes320) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("Record.wav"));
    const QString amr = dir.filePath(QStringLiteral("R_2_1.amr"));
    Write(wav, WavHeader(16000) + Pcm(Tone(8000, -10)));
    ASSERT_EQ(ConvertWavFileToAmr(wav, amr, 1, 16), 50);
    const QByteArray amrBytes = Read(amr);
    ASSERT_EQ(amrBytes.size(), 1606);
    EXPECT_EQ(amrBytes.left(6), QByteArray("#!AMR\n"));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(uint8_t(amrBytes[6 + 32 * i]), 0x3C) << "frame " << i;

    const QString back = dir.filePath(QStringLiteral("R_2_1.wav"));
    ASSERT_EQ(ConvertAmrFileToWav(amr, back), 50);
    const QByteArray wavBytes = Read(back);
    ASSERT_EQ(wavBytes.size(), 50 * 320 + 44);
    EXPECT_EQ(wavBytes.left(44), WavHeader(50 * 320));
}

// What the codec does to a tone: at least 25 dB of it stays a clean 440 Hz sine.
TEST(VoiceConverters, ToneKeepsItsSignalToNoiseRatioThroughAmrAndBack) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString amr = dir.filePath(QStringLiteral("tone.amr"));
    const QString back = dir.filePath(QStringLiteral("back.wav"));
    Write(wav, WavHeader(32000) + Pcm(Tone(16000, -10)));
    ASSERT_EQ(ConvertWavFileToAmr(wav, amr, 1, 16), 100);
    ASSERT_EQ(ConvertAmrFileToWav(amr, back), 100);
    CWave decoded;
    ASSERT_TRUE(decoded.Load(back));
    // The decoder's first frame is its warm-up.
    const double snr = SineSnrDb(SamplesOf(decoded), 160);
    std::cout << "codec SNR of a -10 dBFS 440 Hz tone: " << snr << " dB\n";
    EXPECT_GE(snr, 25.0);
}

TEST(VoiceConverters, MalformedAndOddFilesTable) {
    QTemporaryDir dir;
    const QByteArray tag("#!AMR\n");
    const QByteArray pcm400 = Pcm(Tone(400, -10)); // two whole frames and a part
    const QByteArray pcm320 = pcm400.left(640);
    struct Case {
        const char* what;
        bool toWav; // AMR -> WAV, else WAV -> AMR
        const char* name;
        QByteArray input; // "<none>": no file
        int frames;
        QByteArray output; // "<missing>", or the bytes expected; for WAV output only its header
    };
    const Case cases[] = {
        {"missing AMR file", true, "gone.amr", "<none>", 0, "<missing>"},
        {"AMR without its tag", true, "untagged.amr", "#!AMX\n" + Frame(), 0, "<missing>"},
        {"first frame of mode 8", true, "sid.amr", tag + "\x44" + QByteArray(5, '\0'), 0, WavHeader(0)},
        {"first frame of mode 15", true, "nodata.amr", tag + "\x7c" + Frame(), 0, WavHeader(0)},
        {"a cut last frame is not decoded", true, "cut.amr", tag + Frame() + Frame() + Frame().left(10), 2,
         WavHeader(640)},
        {"bytes before a frame's header byte are skipped", true, "resync.amr",
         tag + Frame() + QByteArray("\x01\x02\x44\x7c\x00", 5) + Frame(), 2, WavHeader(640)},
        {"the tag alone is one frame of silence", true, "empty.amr", tag, 1, WavHeader(320)},
        {"a Chinese name", true, "语音消息.amr", tag + Frame(), 1, WavHeader(320)},
        {"missing WAV file", false, "gone.wav", "<none>", 0, "<missing>"},
        {"a partial last frame is left out", false, "partial.wav", WavHeader(800) + pcm400, 2, ""},
        {"a chunk before the samples is skipped", false, "list.wav",
         "RIFF" + Le32(36 + 12 + 640) + "WAVEfmt " + WavHeader(0).mid(16, 20) + "LIST" + Le32(4) + "INFO" + "data" +
             Le32(640) + pcm320,
         2, ""},
        {"no samples chunk: the tag alone", false, "nodata.wav", WavHeader(0).left(36) + "LIST" + Le32(2) + "ab", 0,
         tag},
        {"a Chinese name", false, "语音消息.wav", WavHeader(640) + pcm320, 2, ""},
    };
    const QByteArray twoFrames = [&] {
        const QString in = dir.filePath(QStringLiteral("ref.wav"));
        const QString out = dir.filePath(QStringLiteral("ref.amr"));
        Write(in, WavHeader(640) + pcm320);
        EXPECT_EQ(ConvertWavFileToAmr(in, out, 1, 16), 2);
        return Read(out);
    }();
    ASSERT_EQ(twoFrames.size(), 6 + 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString input = dir.filePath(QString::fromUtf8(c.name));
        const QString output = input + (c.toWav ? QStringLiteral(".wav") : QStringLiteral(".amr"));
        if (c.input != "<none>")
            Write(input, c.input);
        const int frames = c.toWav ? ConvertAmrFileToWav(input, output) : ConvertWavFileToAmr(input, output, 1, 16);
        EXPECT_EQ(frames, c.frames);
        const QByteArray got = Read(output);
        if (c.toWav && c.output != "<missing>") {
            EXPECT_EQ(got.left(44), c.output);
            EXPECT_EQ(got.size(), 44 + 320 * c.frames);
        } else if (!c.toWav && c.frames > 0) {
            // The same samples give the same frames, whatever came before them.
            EXPECT_EQ(got, twoFrames);
        } else {
            EXPECT_EQ(got, c.output);
        }
    }
}

// The whole way on the private server's devices: its 440 Hz microphone recorded, converted to
// AMR and back, played into its silent speaker and heard at that speaker's monitor.
TEST(VoiceMsgRecorder, RecordedToneSurvivesTheConvertersAndThePlayback) {
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr) << "pulseaudio missing (tools/install-deps.sh installs it)";
    Boxes boxes;
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("Record.wav"));
    const QString amr = dir.filePath(QStringLiteral("R_2_7.amr"));
    const QString played = dir.filePath(QStringLiteral("R_2_7.wav"));

    CVoiceMsgRecorder recorder(boxes.box());
    recorder.SetRecordPath(recorded);
    ASSERT_EQ(recorder.StartRecording(), 1) << boxes.texts.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.Recorder().GetNumSamples() >= 2 * 8000; }, 20000));
    recorder.StopRecording();
    CWave wave;
    ASSERT_TRUE(wave.Load(recorded));
    EXPECT_GE(wave.GetNumSamples(), 2 * 8000);
    EXPECT_EQ(wave.GetFormat().samplesPerSec, 8000u);
    const double recordedSnr = NearSineSnrDb(SamplesOf(wave), 800);
    EXPECT_GE(recordedSnr, 20.0);

    recorder.ConvertWavToAmr(recorded, amr);
    recorder.ConvertAmrToWav(amr, played);
    EXPECT_EQ(QFileInfo(played).size(), 44 + QFileInfo(amr).size() / 32 * 320);

    Owner owner;
    recorder.SetOwner(&owner);
    recorder.SetPlayPath(played);
    recorder.PlayWave();
    const double snr = HeardSnrDb(*server);
    std::cout << "recorded, converted both ways, played and heard: " << snr << " dB\n";
    EXPECT_GE(snr, 20.0);

    ASSERT_TRUE(testsupport::waitUntil([&] { return owner.done == 1; }, 20000));
    EXPECT_FALSE(recorder.Player().IsPlaying());
    recorder.StopPlaying();
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.done, 1) << "one notice per play";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('\n')).toStdString();
}

// Without any audio server (a process of its own): both ways say so once and return.
TEST(VoiceMsgRecorder, NoDeviceIsToldOnceAndNothingElseHappens) {
    if (!testsupport::isChildRole("no-device")) {
        auto child = testsupport::startChild(QStringLiteral("VoiceMsgRecorder.NoDeviceIsToldOnceAndNothingElseHappens"),
                                             "no-device", testsupport::NoServerEnvironment());
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0);
        return;
    }
    Boxes boxes;
    QTemporaryDir dir;
    CVoiceMsgRecorder recorder(boxes.box());
    recorder.SetRecordPath(dir.filePath(QStringLiteral("Record.wav")));
    EXPECT_EQ(recorder.StartRecording(), 0);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("没有找到音频设备！")});

    const QString wav = dir.filePath(QStringLiteral("R_2_1.wav"));
    Write(wav, WavHeader(1600) + Pcm(Tone(800, -10)));
    Owner owner;
    recorder.SetOwner(&owner);
    recorder.SetPlayPath(wav);
    recorder.PlayWave();
    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("没有找到音频设备！"), QStringLiteral("没有找到音频设备！")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.done, 1) << "the page learns the play is over";
    recorder.StopPlaying();
    EXPECT_EQ(boxes.texts.size(), 2);
}

// The plain box of a window's recording opens over that window, modal, with the text and the
// program's name: not ownerless at the middle of the screen.
TEST(VoiceMsgRecorder, ThePlainBoxOpensOverTheWindowItIsGiven) {
    QWidget window;
    window.setGeometry(40, 40, 400, 300);
    auto* button = new QPushButton(&window);
    window.show();
    QPointer<QMessageBox> seen;
    QString text;
    QWidget* parent = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !seen) {
            seen = box;
            text = box->text();
            parent = box->parentWidget();
            box->accept();
        }
    });
    poll.start(10);
    CVoiceMsgRecorder::PlainBoxOver(button)(QStringLiteral("没有找到音频设备！"));
    poll.stop();
    EXPECT_EQ(text, QStringLiteral("没有找到音频设备！"));
    EXPECT_EQ(parent, &window);
}

// A page's voice message plays through the program's recorder into the speaker, and the page
// hears once, at the end, that it is over.
TEST(VoiceMsgRecorder, APagesVoiceMessagePlaysOnTheSpeakerAndEndsOnce) {
    testsupport::PulseServer* server = testsupport::PulseServer::Shared();
    ASSERT_NE(server, nullptr) << "pulseaudio missing (tools/install-deps.sh installs it)";
    Boxes boxes;
    testsupport::TempProgramFolder folder;
    const QString record = CQNUtility::GetDataFolder() + QStringLiteral("Record/");
    ASSERT_TRUE(QDir().mkpath(record));
    Write(record + QStringLiteral("R_1_1.wav"), WavHeader(24000) + Pcm(Tone(12000, -10)));

    testsupport::FakeWebServer oa;
    oa.serve("/voice.html", 200, "<html><body>voice</body></html>", "text/html");
    auto view =
        std::make_unique<CKemHtmlView>(testsupport::ViewServer(oa.baseUrl()), nullptr, CKemHtmlView::EngineStart::Now,
                                       std::make_unique<CVoiceMsgRecorder>(boxes.box()));
    view->resize(400, 300);
    view->show();
    view->Navigate(QUrl(oa.url(QStringLiteral("/voice.html"))));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return testsupport::evalJs(view.get(),
                                       QStringLiteral("document.readyState === 'complete' && "
                                                      "typeof window.external.PlayVoiceMsg"),
                                       5000) == QStringLiteral("function");
        },
        30000));
    testsupport::evalJs(view.get(),
                        QStringLiteral("window.stops = 0; window.StopVoiceMsg = function () { ++window.stops; }; "
                                       "window.external.PlayVoiceMsg('11|R_1_1.amr|1500'); true"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->VoicePlayer().Player().IsPlaying(); }, 20000));
    const double snr = HeardSnrDb(*server);
    std::cout << "a page's voice message at the speaker: " << snr << " dB\n";
    EXPECT_GE(snr, 20.0);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::evalJs(view.get(), QStringLiteral("window.stops"), 5000).toInt() >= 1; }, 20000));
    EXPECT_FALSE(view->VoicePlayer().Player().IsPlaying());
    // Another round trip through the page: no second end arrives.
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::evalJs(view.get(), QStringLiteral("window.stops")).toInt(), 1);

    // Stopped by the page while it plays: the page hears it once too.
    testsupport::evalJs(view.get(), QStringLiteral("window.external.PlayVoiceMsg('11|R_1_1.amr|1500'); true"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->VoicePlayer().Player().IsPlaying(); }, 20000));
    testsupport::evalJs(view.get(), QStringLiteral("window.external.StopVoiceMsg(); true"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::evalJs(view.get(), QStringLiteral("window.stops"), 5000).toInt() >= 2; }, 20000));
    EXPECT_FALSE(view->VoicePlayer().Player().IsPlaying());
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::evalJs(view.get(), QStringLiteral("window.stops")).toInt(), 2);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('\n')).toStdString();

    view.reset();
}

} // namespace
