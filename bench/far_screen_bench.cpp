// Remote assistance of a full-HD desktop on loopback: the real sharer serves the real viewer, the
// screen grab returning a synthetic 1920 × 1080 desktop (window frames, text, a photo) of which
// about 5% changes every frame: a line of chat text that blinks, a notification that slides
// across the text, and a small animation in the photo. Three modes in every iteration, so that
// they meet the same load of the machine:
//   mode 9  - a viewer offered no level: the whole screen as one JPEG per refresh (the baseline);
//   mode 14 - our viewer with the offer's token: JPEG cells of about 64 pixels that changed;
//   mode 13 - run-length and Huffman blocks of each changed tile's 32-bit differences, on the
//             8 × 4 grid Windows viewers ask for. Our viewer never asks for it, so a small
//             client here runs the Windows viewer's exchange over the real decoder.
// Each mode runs for a while after its first frames; counted are the frames that reached the
// viewer and the TCP payload both ways (the kernel's counters of the viewer's socket). A frame
// counts when the viewer shows it: at every paint of our viewer's canvas (after every refresh of
// the mode-13 client) a sample of the picture (every 8th pixel each way) is kept with the number
// of grabs so far, and afterwards each sample is matched against the desktop frames that may be
// on their way; a frame is counted once, when a newer frame than the last one counted is shown,
// and only when the picture is that frame (PSNR of the sample at least 20 dB). A picture that is
// none of them fails the run. The refresh interval is the benchmark's argument: 100 ms is the
// program's own pace, 0 how fast it could go. Every mode's last picture is also checked whole
// against the desktop it showed (PSNR).
//
// Run: build-rel/bin/bench_far_screen (QT_QPA_PLATFORM=offscreen is set when none is given).

#include "media/far_coding_frames.h"
#include "media/far_sharer.h"
#include "media/far_viewer.h"
#include "platform/input_inject.h"
#include "platform/screen_grab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>
#include <optional>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmupFrames = 3;
constexpr int kDeadlineMs = 60000;
// Frames of the animation before it repeats.
constexpr int kAnimationFrames = 16;

// A pseudo-random sequence that is the same in every run.
uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

int clampByte(double v) {
    return std::clamp(int(std::lround(v)), 0, 255);
}

// A photo-like picture: smooth colour fields, soft highlights and a little sensor noise.
QImage photo(QSize size, double phase, uint32_t seed) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width(), v = double(y) / size.height();
            const double sky = 1.0 - v;
            const double hills = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v + phase) * std::cos(4.0 * v - 2.0 * u);
            const double sun = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.3) * (v - 0.3)) * 18.0);
            const int noise = int(hash32(seed ^ uint32_t(y * 7919 + x)) % 13) - 6;
            line[x] = qRgb(clampByte(60 + 120 * sky * 0.6 + 90 * sun + 50 * hills * v + noise),
                           clampByte(90 + 80 * hills * v + 70 * sun + 40 * sky + noise),
                           clampByte(70 + 150 * sky - 40 * hills * v + 30 * sun + noise));
        }
    }
    return image;
}

void drawWindow(QPainter& p, const QRect& frame, const QString& title) {
    p.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60));
    p.fillRect(frame, QColor(240, 240, 240));
    QLinearGradient bar(frame.topLeft(), frame.topLeft() + QPoint(0, 28));
    bar.setColorAt(0, QColor(70, 120, 200));
    bar.setColorAt(1, QColor(40, 80, 160));
    p.fillRect(QRect(frame.left(), frame.top(), frame.width(), 28), bar);
    p.setPen(Qt::white);
    p.drawText(QRect(frame.left() + 10, frame.top(), frame.width() - 100, 28), Qt::AlignVCenter, title);
    for (int i = 0; i < 3; ++i)
        p.fillRect(frame.right() - 26 - 26 * i, frame.top() + 6, 18, 16, QColor(200, 210, 230));
    p.setPen(QColor(60, 60, 60));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
}

void drawTextLines(QPainter& p, const QRect& area, int lines, int seed) {
    static const char* const words[] = {"meeting", "report",   "schedule", "approve",  "budget",  "notice",
                                        "office",  "contract", "review",   "deadline", "project", "archive",
                                        "the",     "and",      "for",      "with",     "draft",   "today"};
    p.setPen(QColor(20, 20, 20));
    const int lineHeight = area.height() / lines;
    for (int l = 0; l < lines; ++l) {
        QString text;
        for (int w = 0; w < 14; ++w)
            text += QLatin1String(words[hash32(uint32_t(seed * 131 + l * 17 + w)) % std::size(words)]) + ' ';
        p.drawText(QRect(area.left(), area.top() + l * lineHeight, area.width(), lineHeight), Qt::AlignVCenter, text);
    }
}

QImage textSprite(QSize size, const QColor& background, int seed, int lines) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter p(&image);
    p.setFont(QFont(QStringLiteral("Sans"), 11));
    drawTextLines(p, image.rect().adjusted(8, 4, -8, -4), lines, seed);
    return image;
}

// The desktop and what changes on it. Everything is drawn once here (fonts on the UI thread); a
// frame only copies pictures, as fast as a screen grab would have it ready.
class SyntheticDesktop {
public:
    // The three changing places, away from each other.
    static constexpr QRect kBlink{140, 842, 480, 72};
    static constexpr QRect kAnimation{1400, 300, 240, 240};
    static constexpr QPoint kSlideStart{80, 220};
    static constexpr int kSlideStep = 12;
    static constexpr int kSlideSteps = 50;

    SyntheticDesktop() : m_base(kWidth, kHeight, QImage::Format_RGB32) {
        QPainter p(&m_base);
        QLinearGradient wallpaper(0, 0, kWidth, kHeight);
        wallpaper.setColorAt(0, QColor(30, 70, 110));
        wallpaper.setColorAt(1, QColor(90, 140, 170));
        p.fillRect(m_base.rect(), wallpaper);
        p.setFont(QFont(QStringLiteral("Sans"), 10));
        // Desktop icons, a task bar and its clock.
        for (int i = 0; i < 8; ++i) {
            p.fillRect(24, 24 + i * 96, 48, 48, QColor::fromHsv(i * 40, 160, 220));
            p.setPen(Qt::white);
            p.drawText(QRect(8, 76 + i * 96, 80, 20), Qt::AlignCenter, QStringLiteral("Folder %1").arg(i + 1));
        }
        p.fillRect(0, kHeight - 40, kWidth, 40, QColor(35, 35, 45));
        for (int i = 0; i < 10; ++i)
            p.fillRect(60 + i * 52, kHeight - 34, 36, 28, QColor::fromHsv(i * 30, 120, 200));
        p.setPen(Qt::white);
        p.drawText(QRect(kWidth - 120, kHeight - 40, 110, 40), Qt::AlignCenter, QStringLiteral("10:24"));
        // An editor full of text, a photo viewer and a chat window.
        const QRect editor(60, 60, 900, 700);
        drawWindow(p, editor, QStringLiteral("Quarterly report - Editor"));
        p.fillRect(editor.adjusted(6, 56, -6, -6), Qt::white);
        drawTextLines(p, editor.adjusted(16, 60, -16, -10), 36, 1);
        const QRect viewer(1000, 100, 880, 640);
        drawWindow(p, viewer, QStringLiteral("Photos - harbour.jpg"));
        p.drawImage(viewer.left() + 6, viewer.top() + 34, photo(viewer.size() - QSize(12, 40), 0.0, 7));
        const QRect chat(110, 780, 760, 250);
        drawWindow(p, chat, QStringLiteral("Chat - Support team"));
        p.fillRect(chat.adjusted(6, 34, -6, -6), QColor(250, 250, 245));
        drawTextLines(p, QRect(chat.left() + 16, chat.top() + 140, 700, 100), 4, 3);
        p.end();

        m_blink[0] = textSprite(kBlink.size(), QColor(255, 255, 225), 11, 3);
        m_blink[1] = textSprite(kBlink.size(), QColor(225, 240, 255), 12, 3);
        m_slider = textSprite(QSize(320, 96), QColor(255, 250, 205), 21, 4);
        {
            QPainter s(&m_slider);
            s.setPen(QColor(180, 150, 60));
            s.drawRect(m_slider.rect().adjusted(0, 0, -1, -1));
        }
        for (int i = 0; i < kAnimationFrames; ++i) {
            QImage frame = photo(kAnimation.size(), i * 2.0 * M_PI / kAnimationFrames, 100 + uint32_t(i));
            QPainter s(&frame);
            s.setRenderHint(QPainter::Antialiasing);
            QRadialGradient ball(QPointF(120 + 80 * std::cos(i * 0.39), 120 + 80 * std::sin(i * 0.39)), 30);
            ball.setColorAt(0, QColor(255, 240, 200));
            ball.setColorAt(1, QColor(200, 60, 40));
            s.setBrush(ball);
            s.setPen(Qt::NoPen);
            s.drawEllipse(ball.center(), 30, 30);
            m_animation.push_back(frame);
        }
    }

    // The desktop of frame index from scratch.
    QImage frame(int index) const {
        QImage image = m_base.copy();
        paint(image, index, -1);
        return image;
    }

    // Turns a picture of frame previous (or of the bare desktop, for -1) into frame index.
    void paint(QImage& image, int index, int previous) const {
        QPainter p(&image);
        if (previous >= 0)
            p.drawImage(slideAt(previous).topLeft(), m_base, slideAt(previous));
        p.drawImage(kBlink.topLeft(), m_blink[index % 2]);
        p.drawImage(kAnimation.topLeft(), m_animation[size_t(index % kAnimationFrames)]);
        p.drawImage(slideAt(index).topLeft(), m_slider);
    }

private:
    // Back and forth over the editor's text.
    static QRect slideAt(int index) {
        const int phase = index % (2 * kSlideSteps);
        const int step = phase < kSlideSteps ? phase : 2 * kSlideSteps - phase;
        return {kSlideStart + QPoint(step * kSlideStep, 0), QSize(320, 96)};
    }

    QImage m_base;
    QImage m_blink[2];
    QImage m_slider;
    std::vector<QImage> m_animation;
};

const SyntheticDesktop& desktop() {
    static const SyntheticDesktop d;
    return d;
}

// The screen-grab seam: every grab is the next frame, handed over as a copy as a real grab is.
class SyntheticGrab final : public platform::ScreenGrab {
public:
    explicit SyntheticGrab(std::atomic<int>& grabs) : m_grabs(grabs), m_screen(desktop().frame(0)) {}
    bool IsAvailable() const override { return true; }
    QSize Size() const override { return {kWidth, kHeight}; }
    QImage Grab() override {
        const int index = m_grabs++;
        if (index > 0)
            desktop().paint(m_screen, index, index - 1);
        return m_screen.copy();
    }

private:
    std::atomic<int>& m_grabs;
    QImage m_screen;
};

// Share of the screen's pixels that differ between consecutive frames, averaged over a cycle.
double changedShare() {
    const SyntheticDesktop& d = desktop();
    QImage before = d.frame(0);
    uint64_t changed = 0;
    constexpr int kFrames = 2 * SyntheticDesktop::kSlideSteps;
    for (int i = 1; i <= kFrames; ++i) {
        QImage after = before.copy();
        d.paint(after, i, i - 1);
        for (int y = 0; y < kHeight; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                changed += a[x] != b[x];
        }
        before = after;
    }
    return double(changed) / kFrames / (double(kWidth) * kHeight);
}

double psnr(const QImage& shown, const QImage& truth) {
    if (shown.size() != truth.size())
        return 0;
    double sum = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = truth.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                sum += double(d * d);
        }
    const double mse = sum / (3.0 * truth.width() * truth.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The shown picture against the last frames grabbed (one may still be on its way).
double bestPsnr(const QImage& shown, int grabs) {
    double best = 0;
    for (int index = std::max(0, grabs - 3); index < grabs; ++index)
        best = std::max(best, psnr(shown, desktop().frame(index)));
    return best;
}

// A picture sampled every 8th pixel each way, with the grabs made when it was taken.
struct Sample {
    int grabs = 0;
    std::vector<QRgb> pixels;
};

constexpr int kSampleStep = 8;
constexpr double kShownPsnr = 20;

std::vector<QRgb> samplePixels(const QImage& picture) {
    std::vector<QRgb> out;
    if (picture.size() != QSize(kWidth, kHeight))
        return out;
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    out.reserve(size_t(kWidth / kSampleStep) * size_t(kHeight / kSampleStep));
    for (int y = 0; y < kHeight; y += kSampleStep) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < kWidth; x += kSampleStep)
            out.push_back(line[x]);
    }
    return out;
}

double samplePsnr(const std::vector<QRgb>& shown, const std::vector<QRgb>& truth) {
    if (shown.size() != truth.size() || shown.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const QRgb a = shown[i], b = truth[i];
        for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
            sum += double(d * d);
    }
    const double mse = sum / (3.0 * double(shown.size()));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Frames shown (each a newer one than the last counted, and the picture that frame) and pictures
// that were no frame at all.
struct Shown {
    int frames = 0;
    int wrong = 0;
    double worstPsnr = 99;
    int last = -1; // the newest frame counted
};

Shown framesShown(const std::vector<Sample>& samples, int lastCountedBefore) {
    std::map<int, std::vector<QRgb>> truths;
    const auto truth = [&](int index) -> const std::vector<QRgb>& {
        auto it = truths.find(index);
        if (it == truths.end())
            it = truths.emplace(index, samplePixels(desktop().frame(index))).first;
        return it->second;
    };
    Shown out;
    int last = lastCountedBefore;
    for (const Sample& sample : samples) {
        int best = -1;
        double bestPsnr = 0;
        for (int index = std::max(0, sample.grabs - 3); index < sample.grabs; ++index) {
            const double p = samplePsnr(sample.pixels, truth(index));
            if (p > bestPsnr) {
                bestPsnr = p;
                best = index;
            }
        }
        if (best < 0 || bestPsnr < kShownPsnr) {
            ++out.wrong;
            continue;
        }
        if (best > last) {
            ++out.frames;
            last = best;
            out.worstPsnr = std::min(out.worstPsnr, bestPsnr);
        }
    }
    out.last = last;
    return out;
}

// Handles events until the condition holds, sleeping while none come: a polling loop would take
// the processor from the sharer's thread. A tick wakes it to look at the clock.
template <class Condition> bool handleEventsUntil(const Condition& holds, int deadlineMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!holds()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Payload both ways of this process's TCP socket connected to the port, from the kernel.
class SocketCounter {
public:
    bool find(uint16_t peerPort) {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const int fd = name.toInt();
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == peerPort) {
                m_fd = fd;
                return true;
            }
        }
        return false;
    }
    uint64_t bytes() const {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (m_fd < 0 || ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            return 0;
        return info.tcpi_bytes_received + info.tcpi_bytes_acked;
    }

private:
    int m_fd = -1;
};

struct Figures {
    double fps = 0;
    // Pictures that were none of the frames on their way, and the worst sample PSNR of a frame shown.
    int wrong = 0;
    double worstShownPsnr = 99;
    double mbitPerSecond = 0;
    double kBytesPerFrame = 0;
    // Processor time of sharer and viewer together: less bound to the machine's load than fps.
    double cpuMsPerFrame = 0;
    double psnr = 0;
};

// Processor time of the whole process (every thread), in seconds.
double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Sharing {
    explicit Sharing(std::atomic<int>& grabs) {
        FarSharer::Config config;
        config.address = QHostAddress::LocalHost;
        config.portBase = 20000;
        config.makeGrab = [&grabs] { return std::make_unique<SyntheticGrab>(grabs); };
        // The sharer offers nothing without input to replay; the viewers here send none, and the
        // recording injector keeps the bench off the X server.
        config.makeInput = [] { return std::make_unique<platform::FakeInputInjector>(QRect(0, 0, kWidth, kHeight)); };
        // Whoever knows no token is let in at once: the baseline's viewer.
        config.confirm = [](const QString&, std::function<void(bool)> answer) { answer(true); };
        sharer = std::make_unique<FarSharer>(std::move(config));
        started = sharer->Start(&notify);
        sharer->AdmitViewer();
    }
    QObject notify;
    std::unique_ptr<FarSharer> sharer;
    bool started = false;
};

// The run of one mode after its warm-up: frames, bytes and seconds.
struct Window {
    int frames = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    Figures figures() const {
        const double perFrame = frames ? 1.0 / frames : 0;
        Figures f;
        f.fps = frames / seconds;
        f.mbitPerSecond = bytes * 8 / seconds / 1e6;
        f.kBytesPerFrame = bytes / 1000.0 * perFrame;
        f.cpuMsPerFrame = cpuSeconds * 1000 * perFrame;
        return f;
    }
};

// Paints of the canvas; while sampling, a sample of the viewer's picture at each one.
class PaintCounter : public QObject {
public:
    PaintCounter(const FarViewer& viewer, const std::atomic<int>& grabs) : m_viewer(viewer), m_grabs(grabs) {}
    int paints = 0;
    bool sampling = false;
    std::vector<Sample> samples;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        ++paints;
        if (sampling)
            samples.push_back({m_grabs.load(), samplePixels(m_viewer.Picture())});
        return false;
    }

private:
    const FarViewer& m_viewer;
    const std::atomic<int>& m_grabs;
};

// Mode 9 (without an offer) or 14 (with it) through our viewer.
std::optional<Figures> viewerRun(bool offered, int intervalMs, int seconds, std::string& failure) {
    std::atomic<int> grabs{0};
    Sharing sharing(grabs);
    if (!sharing.started) {
        failure = "the sharer did not start";
        return std::nullopt;
    }
    QWidget canvas;
    canvas.show();
    FarViewer viewer;
    viewer.m_tell = [&failure](const QString& text) { failure = "the viewer ended: " + text.toStdString(); };
    viewer.m_refreshIntervalMs = intervalMs;
    if (offered)
        viewer.SetOffer(FarSharer::kLevel, sharing.sharer->Token());
    if (!viewer.Connect(QStringLiteral("127.0.0.1"), sharing.sharer->Port(), &canvas)) {
        failure = "the viewer did not connect";
        return std::nullopt;
    }
    PaintCounter counter(viewer, grabs);
    canvas.installEventFilter(&counter);
    const auto ended = [&] { return !failure.empty(); };
    if (!handleEventsUntil([&] { return ended() || counter.paints >= kWarmupFrames; }, kDeadlineMs) || ended()) {
        if (failure.empty())
            failure = "no first pictures";
        return std::nullopt;
    }
    if (viewer.Compression() != (offered ? far::kCompressCells : far::kCompressJpeg)) {
        failure = "the viewer asked for another mode";
        return std::nullopt;
    }
    SocketCounter socket;
    if (!socket.find(sharing.sharer->Port())) {
        failure = "the viewer's socket was not found";
        return std::nullopt;
    }
    Window window;
    // The frame shown when the window opens is not counted in it.
    const std::vector<Sample> before{{grabs.load(), samplePixels(viewer.Picture())}};
    const int lastBefore = framesShown(before, -1).last;
    counter.sampling = true;
    const uint64_t firstBytes = socket.bytes();
    const double firstCpu = processSeconds();
    QElapsedTimer clock;
    clock.start();
    handleEventsUntil([&] { return ended() || clock.elapsed() >= seconds * 1000; }, kDeadlineMs);
    window.seconds = clock.nsecsElapsed() / 1e9;
    window.bytes = socket.bytes() - firstBytes;
    window.cpuSeconds = processSeconds() - firstCpu;
    counter.sampling = false;
    if (ended())
        return std::nullopt;
    const Shown shown = framesShown(counter.samples, lastBefore);
    window.frames = shown.frames;
    Figures figures = window.figures();
    figures.wrong = shown.wrong;
    figures.worstShownPsnr = shown.worstPsnr;
    figures.psnr = bestPsnr(viewer.Picture(), grabs);
    viewer.Disconnect();
    sharing.sharer->Close();
    return figures;
}

// The Windows viewer's exchange in mode 13, blocking, with the real tile decoder and drawing.
class TileModeClient {
public:
    bool connectTo(uint16_t port, const QString& token) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(kDeadlineMs))
            return false;
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        send("WM_AUTH;" + token.toLatin1() + ";0;0;0;");
        send("RESOLUTION");
        int64_t width = 0, height = 0;
        if (!take([&] { return m_reader.takeNumber(width); }) || !send("OK") ||
            !take([&] { return m_reader.takeNumber(height); }) || !send("OK"))
            return false;
        m_grid = far::buildGrid(int(width), int(height), 8, 4);
        m_canvas.emplace(int(width), int(height), m_grid);
        m_picture = QImage(int(width), int(height), QImage::Format_RGB32);
        m_picture.fill(Qt::black);
        return send(far::gridCommand(8, 4) + far::compressionCommand(far::kCompressRunLengthHuffman));
    }

    bool refresh() {
        int64_t count = 0;
        if (!send("REFRESH") || !take([&] { return m_reader.takeNumber(count); }) || !send("OK"))
            return false;
        for (int64_t i = 0; i < count; ++i) {
            far::TileRecord record;
            QByteArray data;
            if (!take([&] { return m_reader.takeRecord(record); }) || !send("OK") ||
                !take([&] { return m_reader.takeData(record.dataSize, data); }) || !send("OK") ||
                !m_canvas->apply(far::kCompressRunLengthHuffman, record, data))
                return false;
        }
        m_canvas->paint(m_picture);
        return true;
    }

    void close() {
        send("DISCONNECT");
        m_socket.waitForBytesWritten(1000);
        m_socket.abort();
    }

    uint64_t bytes() const { return m_bytes; }
    const QImage& picture() const { return m_picture; }

private:
    bool send(const QByteArray& bytes) {
        m_bytes += uint64_t(bytes.size());
        return m_socket.write(bytes) == bytes.size() && m_socket.flush();
    }
    template <class Take> bool take(const Take& takeItem) {
        for (;;) {
            const far::ItemReader::Status status = takeItem();
            if (status != far::ItemReader::Status::NeedMore)
                return status == far::ItemReader::Status::Item;
            if (!m_socket.waitForReadyRead(kDeadlineMs))
                return false;
            const QByteArray bytes = m_socket.readAll();
            m_bytes += uint64_t(bytes.size());
            m_reader.append(bytes);
        }
    }

    QTcpSocket m_socket;
    far::ItemReader m_reader;
    std::vector<far::Tile> m_grid;
    std::optional<far::TileModeCanvas> m_canvas;
    QImage m_picture;
    uint64_t m_bytes = 0;
};

std::optional<Figures> tileModeRun(int intervalMs, int seconds, std::string& failure) {
    std::atomic<int> grabs{0};
    Sharing sharing(grabs);
    TileModeClient client;
    if (!sharing.started || !client.connectTo(sharing.sharer->Port(), sharing.sharer->Token())) {
        failure = "the mode-13 client did not get in";
        return std::nullopt;
    }
    // As the Windows viewer's timer does: a tick every interval, none while a refresh runs.
    QElapsedTimer clock;
    const auto refreshOnTick = [&] {
        const qint64 start = clock.isValid() ? clock.elapsed() : 0;
        if (!client.refresh())
            return false;
        if (clock.isValid() && intervalMs > 0) {
            const qint64 next = (start / intervalMs + 1) * intervalMs;
            if (next > clock.elapsed())
                QThread::msleep(uint64_t(next - clock.elapsed()));
        }
        return true;
    };
    for (int i = 0; i < kWarmupFrames; ++i)
        if (!client.refresh()) {
            failure = "the mode-13 refresh failed";
            return std::nullopt;
        }
    Window window;
    const int lastBefore = grabs.load() - 1;
    std::vector<Sample> samples;
    const uint64_t firstBytes = client.bytes();
    const double firstCpu = processSeconds();
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (!refreshOnTick()) {
            failure = "the mode-13 refresh failed";
            return std::nullopt;
        }
        samples.push_back({grabs.load(), samplePixels(client.picture())});
    }
    window.seconds = clock.nsecsElapsed() / 1e9;
    window.bytes = client.bytes() - firstBytes;
    window.cpuSeconds = processSeconds() - firstCpu;
    const Shown shown = framesShown(samples, lastBefore);
    window.frames = shown.frames;
    Figures figures = window.figures();
    figures.wrong = shown.wrong;
    figures.worstShownPsnr = shown.worstPsnr;
    figures.psnr = bestPsnr(client.picture(), grabs);
    client.close();
    sharing.sharer->Close();
    return figures;
}

void BM_FarScreen(benchmark::State& state) {
    const int intervalMs = int(state.range(0));
    const int seconds = int(state.range(1));
    desktop();
    state.counters["changed_pct"] = 100 * changedShare();
    std::vector<Figures> jpeg, cells, tiles;
    for (auto _ : state) {
        std::string failure;
        QElapsedTimer clock;
        clock.start();
        const std::optional<Figures> j = viewerRun(false, intervalMs, seconds, failure);
        const std::optional<Figures> c = j ? viewerRun(true, intervalMs, seconds, failure) : std::nullopt;
        const std::optional<Figures> t = c ? tileModeRun(intervalMs, seconds, failure) : std::nullopt;
        if (!t) {
            state.SkipWithError(failure.c_str());
            return;
        }
        if (j->wrong || c->wrong || t->wrong) {
            std::fprintf(stderr, "pictures that were no frame: mode 9 %d, mode 14 %d, mode 13 %d\n", j->wrong, c->wrong,
                         t->wrong);
            state.SkipWithError("the viewer showed a picture that was none of the desktop's frames");
            return;
        }
        jpeg.push_back(*j);
        cells.push_back(*c);
        tiles.push_back(*t);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    const auto mean = [](const std::vector<Figures>& runs, double Figures::*field) {
        double sum = 0;
        for (const Figures& f : runs)
            sum += f.*field;
        return sum / double(runs.size());
    };
    const struct {
        const char* mode;
        const std::vector<Figures>& runs;
    } modes[] = {{"m9", jpeg}, {"m14", cells}, {"m13", tiles}};
    for (const auto& m : modes) {
        const std::string mode = m.mode;
        state.counters[mode + "_fps"] = mean(m.runs, &Figures::fps);
        state.counters[mode + "_Mbit_s"] = mean(m.runs, &Figures::mbitPerSecond);
        state.counters[mode + "_kB_frame"] = mean(m.runs, &Figures::kBytesPerFrame);
        state.counters[mode + "_cpu_ms_frame"] = mean(m.runs, &Figures::cpuMsPerFrame);
        state.counters[mode + "_psnr_dB"] = mean(m.runs, &Figures::psnr);
        double worst = 99;
        for (const Figures& f : m.runs)
            worst = std::min(worst, f.worstShownPsnr);
        state.counters[mode + "_worst_frame_psnr_dB"] = worst;
    }
    for (const char* mode : {"m14", "m13"}) {
        const std::string name = mode;
        state.counters[name + "_fps_vs_m9"] = state.counters[name + "_fps"] / state.counters["m9_fps"];
        state.counters[name + "_Mbit_vs_m9"] = state.counters[name + "_Mbit_s"] / state.counters["m9_Mbit_s"];
    }
}

// Arguments: the viewer's refresh interval (ms) and the seconds each mode runs.
BENCHMARK(BM_FarScreen)
    ->ArgNames({"interval_ms", "seconds"})
    ->Args({100, 10})
    ->Args({0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
