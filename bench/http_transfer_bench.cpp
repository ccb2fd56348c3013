// Upload and download of one 256 MiB file through CHttpFlieThread to the fake OA web server,
// beside a plain libcurl transfer of the same bytes to the same server, in turns within each
// iteration (ours, the floor, ours, the floor ...), so that both see the machine at the same
// moments. platform::http::getToFile, the download the directory and the updater use, takes its
// turn after them. Each transfer is timed on its own; the counters are each side's median rate
// (MiB/s), and the median, lowest and highest of ours against the floor's in the same iteration
// (the cost of the transfer thread's pieces, progress and speed text, and of its temporary file,
// which it renames into place).
//
// The floor is the plain transfer: libcurl reads the file straight into its own upload buffer
// (read(2) into the buffer it hands the read callback) and writes each piece it received straight
// to the file (write(2) in the write callback), and nothing else; it is given the same 64 KiB
// buffer as ours, so that the ratio is the cost of our own work and not of a setting.
//
// Every transfer is checked by its bytes, not only its size: the server compares an upload with
// the file sent, and a downloaded file's digest must equal the source's (taken with the clock
// stopped, as is removing the file, so both sides pay the same).

#include "platform/http.h"
#include "support/fake_web_server.h"
#include "transfer/http_flie_thread.h"
#include "upload_sink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kFileBytes = 256ll * 1024 * 1024;
// The buffer both sides give libcurl.
constexpr size_t kPiece = 64 * 1024;

struct Setup {
    QTemporaryDir dir;
    QString source;
    std::shared_ptr<std::string> content;
    QByteArray digest;
    testsupport::FakeWebServer server;

    Setup() {
        source = dir.filePath(QStringLiteral("source.bin"));
        content = benchsupport::writePatternedFile(source, size_t(kFileBytes));
        digest = QCryptographicHash::hash(QByteArrayView(content->data(), qsizetype(content->size())),
                                          QCryptographicHash::Sha256);
        auto body = content;
        benchsupport::serveUploadCheck(server, "/vantrel/api/upload", "Vantrel[attachment]", "+OK 1", body);
        server.onGet("/file", [body](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(body->size(), "application/octet-stream",
                                          [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                              return sink.write(body->data() + offset,
                                                                std::min<size_t>(length, 1 << 20));
                                          });
        });
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

// The downloaded file holds exactly the source's bytes; it is removed either way.
bool takeDownload(const QString& path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool same =
        f.open(QIODevice::ReadOnly) && f.size() == kFileBytes && hash.addData(&f) && hash.result() == setup().digest;
    f.close();
    QFile::remove(path);
    return same;
}

double seconds(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e9;
}

double mibPerSecond(double s) {
    return double(kFileBytes) / 1048576.0 / s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each side's median rate, and ours against the floor's in the same iteration (above 1: ours is
// faster) with its spread, as counters and on the error stream.
void reportTurns(benchmark::State& state, const char* name,
                 const std::vector<std::pair<std::string, std::vector<double>>>& sides) {
    const std::vector<double>& ours = sides.front().second;
    const std::vector<double>& floor = sides.at(1).second;
    for (const auto& [side, times] : sides) {
        std::vector<double> rates;
        for (double t : times)
            rates.push_back(mibPerSecond(t));
        state.counters[side + "_MiBps"] = median(rates);
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < floor.size(); ++i)
        ratios.push_back(floor[i] / ours[i]);
    if (ratios.empty())
        return;
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["ours_to_floor"] = median(ratios);
    state.counters["ours_to_floor_lowest"] = *low;
    state.counters["ours_to_floor_highest"] = *high;
    std::fprintf(stderr, "%s: ours against the floor's rate: median %.3f, lowest %.3f, highest %.3f over %zu turns\n",
                 name, median(ratios), *low, *high, ratios.size());
}

// The plain upload: the form's head, the file read straight into libcurl's buffer, the tail.
bool floorUpload(const QByteArray& url, const QByteArray& head, const QByteArray& tail, const QString& source) {
    struct Reader {
        const QByteArray* head;
        const QByteArray* tail;
        int fd;
        qint64 headDone = 0, tailDone = 0;
        bool fileDone = false;
    } reader{&head, &tail, ::open(QFile::encodeName(source).constData(), O_RDONLY)};
    std::string reply;
    const QByteArray contentType =
        QByteArrayLiteral("Content-Type: multipart/form-data; boundary=") + CHttpFlieThread::kBoundary.toLatin1();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, contentType.constData());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(head.size() + kFileBytes + tail.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
    curl_easy_setopt(
        curl, CURLOPT_READFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* r = static_cast<Reader*>(user);
            const size_t want = size * count;
            if (r->headDone < r->head->size()) {
                const size_t n = std::min(want, size_t(r->head->size() - r->headDone));
                memcpy(data, r->head->constData() + r->headDone, n);
                r->headDone += qint64(n);
                return n;
            }
            if (!r->fileDone) {
                const ssize_t got = ::read(r->fd, data, want);
                if (got < 0)
                    return CURL_READFUNC_ABORT;
                if (got > 0)
                    return size_t(got);
                r->fileDone = true;
            }
            const size_t n = std::min(want, size_t(r->tail->size() - r->tailDone));
            memcpy(data, r->tail->constData() + r->tailDone, n);
            r->tailDone += qint64(n);
            return n;
        });
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    ::close(reader.fd);
    return code == CURLE_OK && reply == "+OK 1";
}

// The plain download: each piece libcurl received written straight to the file. `pieces` counts
// them: libcurl hands on what each read of the connection gave, often less than its buffer.
bool floorDownload(const QByteArray& url, const QString& target, qint64* pieces) {
    struct Sink {
        int fd;
        qint64 pieces = 0;
    } sink{::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* s = static_cast<Sink*>(user);
            ++s->pieces;
            for (size_t done = 0; done < size * count;) {
                const ssize_t n = ::write(s->fd, data + done, size * count - done);
                if (n <= 0)
                    return 0;
                done += size_t(n);
            }
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    ::close(sink.fd);
    *pieces = sink.pieces;
    return code == CURLE_OK;
}

// Each iteration uploads the file through the transfer thread, then the plain way; the time of
// the benchmark is ours.
void BM_Upload(benchmark::State& state) {
    Setup& s = setup();
    CHttpFlieThread form;
    form.SetLocalPath(s.source);
    const QByteArray head = form.BuildFormHeader().toUtf8();
    const QByteArray tail = form.BuildFormTrailer().toUtf8();
    const QString url = s.server.url(QStringLiteral("/vantrel/api/upload"));
    std::vector<double> ours, floor;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        CHttpFlieThread upload;
        upload.SetUrl(url, false);
        upload.SetLocalPath(s.source);
        upload.SetTotalSize(kFileBytes);
        const bool ok = upload.Upload() == 1 && upload.GetAttachmentId() == 1;
        ours.push_back(seconds(t));
        if (!ok) {
            state.SkipWithError("upload through the transfer thread failed");
            return;
        }
        t.restart();
        if (!floorUpload(url.toUtf8(), head, tail, s.source)) {
            state.SkipWithError("plain upload failed");
            return;
        }
        floor.push_back(seconds(t));
        state.SetIterationTime(ours.back());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    reportTurns(state, "BM_Upload", {{"ours", ours}, {"floor", floor}});
}

// Each iteration downloads the file through the transfer thread, then the plain way, then through
// getToFile; each file is checked and removed with the clock stopped. The time of the benchmark
// is ours.
void BM_Download(benchmark::State& state) {
    Setup& s = setup();
    const QString url = s.server.url(QStringLiteral("/file"));
    const QString target = s.dir.filePath(QStringLiteral("down.bin"));
    std::vector<double> ours, floor, getToFile, pieceKiB;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        CHttpFlieThread download;
        download.SetDownloadUrl(url);
        download.SetLocalPath(target);
        download.SetTotalSize(kFileBytes);
        const int done = download.Download({});
        ours.push_back(seconds(t));
        if (!takeDownload(target) || done != 1) {
            state.SkipWithError("download through the transfer thread failed");
            return;
        }
        t.restart();
        qint64 pieces = 0;
        const bool plainOk = floorDownload(url.toUtf8(), target, &pieces);
        floor.push_back(seconds(t));
        pieceKiB.push_back(pieces > 0 ? double(kFileBytes) / 1024.0 / double(pieces) : 0);
        if (!takeDownload(target) || !plainOk) {
            state.SkipWithError("plain download failed");
            return;
        }
        t.restart();
        const platform::http::Response response = platform::http::getToFile(url, target);
        getToFile.push_back(seconds(t));
        if (!takeDownload(target) || !response.ok()) {
            state.SkipWithError("getToFile failed");
            return;
        }
        state.SetIterationTime(ours.back());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    reportTurns(state, "BM_Download", {{"ours", ours}, {"floor", floor}, {"getToFile", getToFile}});
    std::vector<double> ratios;
    for (size_t i = 0; i < getToFile.size(); ++i)
        ratios.push_back(floor[i] / getToFile[i]);
    state.counters["getToFile_to_floor"] = median(ratios);
    // The mean piece libcurl handed the plain download's write callback; ours gathers them into
    // writes of 64 KiB.
    state.counters["floor_piece_KiB"] = median(pieceKiB);
}

BENCHMARK(BM_Upload)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
