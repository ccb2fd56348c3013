// A conference page's host in a program of its own: loads the conference library beside itself,
// joins (the media process object, a capture channel on the synthetic camera with its preview, a
// render channel in the window, every captured sample pushed back to be rendered), shows the
// picture, and leaves after a number of seconds or when the window is closed. With
// VANTREL_SCREENSHOTS=<folder> it saves a screenshot of its window there.
//
//   conference_host [--seconds N] [--library-dir DIR]
//   conference_host --check-screenshot FILE   (exit 0 when FILE shows the colour bars)
//
// Exit codes: 0 joined, showed the bars and left with every reference given back; 1 the
// screenshot check failed; 2 the library did not load or join; 3 the bars never showed;
// 4 the library kept references of the host's objects after leaving.

#include "outside/tarnwick/tarnwick.h"
#include "tests/support/light/conference_host.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

using confhost::ComPtr;
using platform::com::IID_IUnknown;

constexpr uint64_t kCaptureId = 0x0000000100001001ull;
constexpr uint64_t kRenderId = 0x0000000100002002ull;
constexpr int kEnoughColours = 4;

void Say(const QString& text) {
    std::fprintf(stderr, "conference_host: %s\n", qPrintable(text));
}

// The conference as the page's host holds it.
class Conference {
public:
    bool Join(const QString& folder, QWidget* preview, QWidget* render) {
        m_host = confhost::ConferenceHost::Create();
        m_host->SetEventObserver([](const confhost::RecordedEvent& event) {
            Say(QStringLiteral("event %1 %2").arg(event.path, event.xml));
        });
        const int loaded = m_host->Load(folder);
        if (loaded != palvoro::kEntryResult) {
            Say(QStringLiteral("the library did not load (%1): %2").arg(loaded).arg(m_host->LoadError()));
            return false;
        }
        IXApplication* application = nullptr;
        if (m_host->CreateObject(u"video.videoprocess", &application) != 0 || !application) {
            Say(QStringLiteral("no media process object"));
            return false;
        }
        m_application.Attach(application);
        if (m_host->LastInitializeResult(QStringLiteral("video.videoprocess")) != 0) {
            Say(QStringLiteral("the media process object did not start"));
            return false;
        }
        m_application->QueryInterface(IID_IZ4MediaInterface2,
                                      reinterpret_cast<void**>(m_media.ReleaseAndGetAddressOf()));
        if (!m_media) {
            Say(QStringLiteral("the media process object has no media interface"));
            return false;
        }
        m_sink = confhost::RecordingSampleSink::Create();
        IZ4MediaInterface2* media = m_media.get();
        m_sink->SetForward([media](uint32_t, uint32_t, IUnknown* sample, int value, int formatCode) {
            media->PushRenderSample(uint32_t(kRenderId), uint32_t(kRenderId >> 32), sample, value, formatCode, 0, 0);
        });
        m_media->SetEventSink(m_sink.get());

        HostVideoDesc desc;
        platform::com::Bstr deviceName;
        confhost::FillCaptureDesc({QString::fromUtf16(tarnwick::kSyntheticCameraName), kCaptureId, 320, 240, 15, 256},
                                  &desc, &deviceName);
        m_media->AddCaptureChannel(&desc);
        m_media->SetChannelValue(uint32_t(kCaptureId), uint32_t(kCaptureId >> 32), 0,
                                 reinterpret_cast<intptr_t>(preview));
        m_media->SetChannelValue(uint32_t(kRenderId), uint32_t(kRenderId >> 32), 0, reinterpret_cast<intptr_t>(render));
        return true;
    }

    int Samples() const { return m_sink ? m_sink->Count() : 0; }

    // Uninitialize, then every reference given back; false when the library kept one of the
    // host's objects.
    bool Leave() {
        if (m_sink)
            m_sink->SetForward(nullptr);
        if (m_application)
            m_application->Uninitialize();
        m_media.Reset();
        m_application.Reset();
        bool clean = true;
        if (m_sink && m_sink->RefCount() != 1) {
            Say(QStringLiteral("the library kept %1 references of the sample sink").arg(m_sink->RefCount() - 1));
            clean = false;
        }
        m_sink.Reset();
        if (m_host) {
            m_host->ReleaseFactories();
            if (m_host->RefCount() != 1) {
                Say(QStringLiteral("the library kept %1 references of the host").arg(m_host->RefCount() - 1));
                clean = false;
            }
        }
        m_host.Reset();
        return clean;
    }

private:
    ComPtr<confhost::ConferenceHost> m_host;
    ComPtr<IXApplication> m_application;
    ComPtr<IZ4MediaInterface2> m_media;
    ComPtr<confhost::RecordingSampleSink> m_sink;
};

QImage Screenshot(QWidget* window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // What the X server shows, not what the widget would paint.
        if (QScreen* screen = window->screen()) {
            QImage shot = screen->grabWindow(window->winId()).toImage();
            if (!shot.isNull())
                return shot;
        }
    }
    return window->grab().toImage();
}

// Into the folder VANTREL_SCREENSHOTS names, if any.
void SaveScreenshot(QWidget* window) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    if (folder.isEmpty() || !window->isVisible())
        return;
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("conference_host.png"));
    if (!Screenshot(window).save(file))
        Say(QStringLiteral("could not save %1").arg(file));
}

// The window shows the preview on the left and the render view on the right: both must show
// the bars.
int CheckScreenshot(const QString& file) {
    const QImage image(file);
    if (image.isNull()) {
        Say(QStringLiteral("no picture in %1").arg(file));
        return 1;
    }
    const int half = image.width() / 2;
    const int preview = confhost::CountBarColours(image.copy(0, 0, half, image.height()));
    const int render = confhost::CountBarColours(image.copy(half, 0, image.width() - half, image.height()));
    Say(QStringLiteral("%1: the preview shows %2 bar colours, the render view %3").arg(file).arg(preview).arg(render));
    return preview >= kEnoughColours && render >= kEnoughColours ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The check reads a file and needs no display.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith("--check-screenshot"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Leave after this many seconds."),
                                     QStringLiteral("n"), QStringLiteral("3"));
    QCommandLineOption folderOption(QStringLiteral("library-dir"), QStringLiteral("Folder of the conference library."),
                                    QStringLiteral("folder"), QCoreApplication::applicationDirPath());
    QCommandLineOption checkOption(QStringLiteral("check-screenshot"),
                                   QStringLiteral("Check that a screenshot shows the colour bars."),
                                   QStringLiteral("file"));
    parser.addOptions({secondsOption, folderOption, checkOption});
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet(checkOption))
        return CheckScreenshot(parser.value(checkOption));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Conference"));
    auto* layout = new QHBoxLayout(&window);
    auto* preview = new QWidget(&window);
    auto* render = new QWidget(&window);
    for (QWidget* view : {preview, render}) {
        view->setFixedSize(320, 240);
        view->setAutoFillBackground(true);
        view->setPalette(QPalette(Qt::black));
        layout->addWidget(view);
    }
    window.show();

    Conference conference;
    if (!conference.Join(parser.value(folderOption), preview, render)) {
        conference.Leave();
        return 2;
    }

    const int stayMs = std::max(0, parser.value(secondsOption).toInt()) * 1000;
    // The picture may take a while on a busy machine: the bars get this long beyond the stay.
    const int patienceMs = stayMs + 30000;
    bool barsShown = false;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        barsShown = barsShown || confhost::CountBarColours(render->grab().toImage()) >= kEnoughColours;
        if ((barsShown && elapsed.elapsed() >= stayMs) || elapsed.elapsed() >= patienceMs) {
            poll.stop();
            // Before quitting: quitting closes the window.
            SaveScreenshot(&window);
            app.quit();
        }
    });
    poll.start(100);
    app.exec();

    Say(QStringLiteral("%1 samples; bars %2").arg(conference.Samples()).arg(barsShown ? "shown" : "not shown"));
    const bool clean = conference.Leave();
    if (!barsShown)
        return 3;
    return clean ? 0 : 4;
}
