// One 256 MiB file through CUploadThread::UploadFile, the file-manager upload, to a local server on
// 127.0.0.1 posing as the OA server's folder upload, beside a bare libcurl multipart POST (curl_mime)
// of the same file to the same server. Each round runs both, one after the other and in alternating
// order, so a busy machine weighs on both alike; the counters are the medians of the rounds:
// thread_MiBps, bare_MiBps and ratio (thread / bare, 1.0 is as fast as bare libcurl). The process's
// CPU seconds per upload (client and server together, the server's share the same for both),
// thread_cpu_s and bare_cpu_s, move less than the rates when the machine is busy.
//
// The server reads the file's part as it arrives, checks it against the file sent and discards it;
// either client failing that check stops the run.

#include "app/upload_thread.h"
#include "support/fake_web_server.h"
#include "upload_sink.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr qint64 kFileBytes = 256ll * 1024 * 1024;
const std::string kUploadPath = "/general/file_folder/upload.php";

struct Setup {
    QTemporaryDir dir;
    QString source;
    std::shared_ptr<std::string> content;
    testsupport::FakeWebServer server;

    Setup() {
        source = dir.filePath(QStringLiteral("source.bin"));
        content = benchsupport::writePatternedFile(source, size_t(kFileBytes));
        benchsupport::serveUploadCheck(server, kUploadPath, "ATTACHMENT", "+OK", content);
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The upload as the main window's worker does it for one file of a handed-over list.
bool uploadThroughThread(const QString& baseUrl, const QString& source) {
    auto shared = std::make_shared<CUploadThread::Shared>();
    CUploadThread worker(UploadThreadWorkerLink::UploadUrl(baseUrl), false, setup().dir.path() + QLatin1Char('/'),
                         shared, 1);
    // No other process writes the file: the check's cost is the same open and fcntl either way.
    return worker.UploadFile(source);
}

// The same file as a form's file part beside an "upload" field, as libcurl builds multipart posts.
bool uploadBare(const QByteArray& url, const QByteArray& source) {
    std::string reply;
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "ATTACHMENT");
    curl_mime_filedata(part, source.constData());
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "upload");
    curl_mime_data(part, "OK", CURL_ZERO_TERMINATED);
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const bool ok = curl_easy_perform(curl) == CURLE_OK && reply == "+OK";
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_mime_free(mime);
    return ok;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_UploadThreadBesideBareLibcurl(benchmark::State& state) {
    Setup& s = setup();
    const QString baseUrl = s.server.url(QString());
    const QByteArray bareUrl = s.server.url(QString::fromStdString(kUploadPath)).toUtf8();
    const QByteArray source = QFile::encodeName(s.source);
    std::vector<double> thread, bare, ratio, threadCpu, bareCpu;
    constexpr double kMiB = 1024.0 * 1024.0;
    int round = 0;
    for (auto _ : state) {
        double threadSeconds = 0, bareSeconds = 0;
        bool ok = true;
        for (int side = 0; side < 2; ++side) {
            const bool threadSide = (side + round) % 2 == 0;
            const Clock::time_point start = Clock::now();
            const double cpuStart = processCpuSeconds();
            ok = ok && (threadSide ? uploadThroughThread(baseUrl, s.source) : uploadBare(bareUrl, source));
            (threadSide ? threadSeconds : bareSeconds) = seconds(start);
            (threadSide ? threadCpu : bareCpu).push_back(processCpuSeconds() - cpuStart);
        }
        ++round;
        if (!ok) {
            state.SkipWithError("an upload failed or the server got other bytes");
            return;
        }
        thread.push_back(double(kFileBytes) / kMiB / threadSeconds);
        bare.push_back(double(kFileBytes) / kMiB / bareSeconds);
        ratio.push_back(thread.back() / bare.back());
    }
    state.counters["thread_MiBps"] = median(thread);
    state.counters["bare_MiBps"] = median(bare);
    state.counters["ratio"] = median(ratio);
    state.counters["thread_cpu_s"] = median(threadCpu);
    state.counters["bare_cpu_s"] = median(bareCpu);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}

BENCHMARK(BM_UploadThreadBesideBareLibcurl)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
