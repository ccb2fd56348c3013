// Upload and download of one 256 MiB file through CHttpFlieThread to the fake OA web server,
// beside a bare libcurl transfer of the same bytes to the same server in the same run. Each
// reports its rate (bytes_per_second); their ratio is the cost of the transfer thread's pieces,
// progress and speed text, and of its temporary file, which reaches the disk before it takes
// the path (the bare download leaves its bytes in the page cache). platform::http::getToFile,
// the download the directory and the updater use, runs beside them too.
//
// The bare side is given the same buffer and the same sink as ours, so that the ratio is the cost
// of our own work and not of a smaller read or a buffered stream: libcurl reads the connection in
// 64 KiB, the upload reads the file unbuffered 64 KiB at a time, and the download writes each piece
// with write(2) straight to its file, as the transfer thread's pieces do.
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
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr qint64 kFileBytes = 256ll * 1024 * 1024;
// The piece both sides read and hand on.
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

void BM_UploadThroughTransferThread(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        CHttpFlieThread upload;
        upload.SetUrl(s.server.url(QStringLiteral("/vantrel/api/upload")), false);
        upload.SetLocalPath(s.source);
        upload.SetTotalSize(kFileBytes);
        if (upload.Upload() != 1 || upload.GetAttachmentId() != 1)
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// The same form, head, file and tail, straight through libcurl.
void BM_UploadBareLibcurl(benchmark::State& state) {
    Setup& s = setup();
    CHttpFlieThread form;
    form.SetLocalPath(s.source);
    const QByteArray head = form.BuildFormHeader().toUtf8();
    const QByteArray tail = form.BuildFormTrailer().toUtf8();
    const QByteArray url = s.server.url(QStringLiteral("/vantrel/api/upload")).toUtf8();
    const QByteArray contentType =
        QByteArrayLiteral("Content-Type: multipart/form-data; boundary=") + CHttpFlieThread::kBoundary.toLatin1();
    for (auto _ : state) {
        // The file in 64 KiB pieces read unbuffered, each copied out as libcurl asks for it.
        struct Reader {
            const QByteArray* head;
            const QByteArray* tail;
            int fd;
            qint64 headDone = 0, tailDone = 0;
            bool fileDone = false;
            std::string piece = std::string(kPiece, '\0');
            size_t pieceSize = 0, pieceDone = 0;
        } reader{&head, &tail, ::open(QFile::encodeName(s.source).constData(), O_RDONLY)};
        std::string reply;
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, contentType.constData());
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(head.size() + kFileBytes + tail.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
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
                while (!r->fileDone) {
                    if (r->pieceDone < r->pieceSize) {
                        const size_t n = std::min(want, r->pieceSize - r->pieceDone);
                        memcpy(data, r->piece.data() + r->pieceDone, n);
                        r->pieceDone += n;
                        return n;
                    }
                    const ssize_t got = ::read(r->fd, r->piece.data(), kPiece);
                    if (got <= 0) {
                        r->fileDone = true;
                        break;
                    }
                    r->pieceSize = size_t(got);
                    r->pieceDone = 0;
                }
                const size_t n = std::min(want, size_t(r->tail->size() - r->tailDone));
                memcpy(data, r->tail->constData() + r->tailDone, n);
                r->tailDone += qint64(n);
                return n;
            });
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
                static_cast<std::string*>(user)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        if (curl_easy_perform(curl) != CURLE_OK || reply != "+OK 1")
            state.SkipWithError("bare upload failed");
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        ::close(reader.fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_DownloadThroughTransferThread(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.dir.filePath(QStringLiteral("down.bin"));
    for (auto _ : state) {
        CHttpFlieThread download;
        download.SetDownloadUrl(s.server.url(QStringLiteral("/file")));
        download.SetLocalPath(target);
        download.SetTotalSize(kFileBytes);
        const int done = download.Download({});
        state.PauseTiming();
        if (!takeDownload(target) || done != 1)
            state.SkipWithError("download failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_DownloadGetToFile(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.dir.filePath(QStringLiteral("direct.bin"));
    const QString url = s.server.url(QStringLiteral("/file"));
    for (auto _ : state) {
        const platform::http::Response response = platform::http::getToFile(url, target);
        state.PauseTiming();
        if (!takeDownload(target) || !response.ok())
            state.SkipWithError("getToFile failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_DownloadBareLibcurl(benchmark::State& state) {
    Setup& s = setup();
    const QString target = s.dir.filePath(QStringLiteral("bare.bin"));
    const QByteArray url = s.server.url(QStringLiteral("/file")).toUtf8();
    for (auto _ : state) {
        // Pieces of 64 KiB gathered from the connection, each written with write(2).
        struct Writer {
            int fd;
            std::string piece;
            bool failed = false;
            bool flush() {
                for (size_t done = 0; done < piece.size();) {
                    const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                    if (n <= 0)
                        return !(failed = true);
                    done += size_t(n);
                }
                piece.clear();
                return true;
            }
        } writer{::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666), {}};
        writer.piece.reserve(kPiece);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
                auto* w = static_cast<Writer*>(user);
                size_t left = size * count;
                while (left > 0) {
                    const size_t take = std::min(left, kPiece - w->piece.size());
                    w->piece.append(data, take);
                    data += take;
                    left -= take;
                    if (w->piece.size() == kPiece && !w->flush())
                        return 0;
                }
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &writer);
        CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (!writer.flush())
            code = CURLE_WRITE_ERROR;
        ::close(writer.fd);
        state.PauseTiming();
        if (!takeDownload(target) || code != CURLE_OK)
            state.SkipWithError("bare download failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

BENCHMARK(BM_UploadThroughTransferThread)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadBareLibcurl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadThroughTransferThread)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadGetToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadBareLibcurl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
