/*
 * Tests the blocking HTTP client against small servers that run inside the test process, over
 * plain http and over TLS. A test registers routes on a FakeWebServer, calls get, getToFile or
 * getStreamed, and then checks the Response, the target file or the requests the server recorded.
 * Limits, time-outs, the CA file, progress and cancellation travel in an Options value given per
 * call. Cookies do not: they live in one store shared by the whole process, so tests that set
 * cookies also take them away again.
 */
#include "platform/http.h"
#include "support/fake_web_server.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform::http;
using testsupport::FakeWebServer;
using testsupport::TempProgramFolder;

namespace {

// Runs a blocking request on another thread and waits for it with a deadline, so a hung
// request fails the test instead of hanging it.
template <typename F> auto withDeadline(F f, std::chrono::seconds deadline, bool& inTime) {
    // launch::async forces a thread of its own. Under the default policy the call could be
    // deferred, and wait_for would then report that instead of waiting.
    auto future = std::async(std::launch::async, f);
    inTime = future.wait_for(deadline) == std::future_status::ready;
    return future.get();
}

TEST(Http, GetTextAndStatus) {
    FakeWebServer server;
    server.serve("/text", 200, "你好 body\r\n", "text/plain; charset=utf-8");
    server.serve("/missing", 404, "not here");
    Response r = get(server.url("/text"));
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("你好 body\r\n"));
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");

    r = get(server.url("/missing"));
    EXPECT_TRUE(r.ok()); // a reply arrived; the status tells what it was
    EXPECT_EQ(r.status, 404);
    // Requests ask for the server's copy, never a cache's.
    EXPECT_EQ(server.requests().first().header("Cache-Control"), "no-cache");
}

TEST(Http, GetToFileStoresOnlyCompleteStatus200Replies) {
    FakeWebServer server;
    QByteArray payload(300000, '\0');
    // The shifted term makes neighbouring blocks of 256 bytes differ, so a lost or swapped block
    // shows. Byte 0 is 0, while byte 256 is 256 * 31 + 1 = 7937, whose low byte is 1.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 31 + (i >> 8));
    server.serve("/file", 200, payload.toStdString(), "application/octet-stream");
    server.serve("/gone", 404, "error page");
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    Response r = getToFile(server.url("/file"), path);
    ASSERT_TRUE(r.ok());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), payload);
    f.close();

    // The target already holds a good download at this point. A 404 still carries a body, and that
    // error page must not take the place of the file.
    r = getToFile(server.url("/gone"), path);
    EXPECT_EQ(r.status, 404);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), payload); // the earlier file is untouched
    // The listing also catches a temporary file left in the folder by either of the two downloads.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"download.bin"});

    // The server would answer this request with 200, so the error can only come from the target,
    // whose parent folders do not exist.
    r = getToFile(server.url("/file"), dir.filePath("no/such/folder/x"));
    EXPECT_EQ(r.error, Error::File);
}

TEST(Http, ServerThatNeverAnswersEndsAtTheReceiveTimeout) {
    FakeWebServer server;
    // The connection itself succeeds here; only the reply stays away, so it is the receive
    // time-out that has to end the request and not the connect time-out.
    server.hang("/hang");
    Options options;
    options.connectTimeoutMs = 2000;
    options.receiveTimeoutMs = 2000;
    bool inTime = false;
    // 2 s time-out; the deadline leaves room for a loaded machine but not for a 30 s default.
    const Response r =
        withDeadline([&] { return get(server.url("/hang"), options); }, std::chrono::seconds(15), inTime);
    EXPECT_TRUE(inTime);
    EXPECT_EQ(r.error, Error::Timeout);
    EXPECT_FALSE(r.ok());
}

TEST(Http, RefusedConnectionIsAnError) {
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe again leaves a port number on
    // which nobody listens, so the connection is refused at once.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const Response r = get(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    EXPECT_EQ(r.error, Error::Connect);
    // No reply arrived, so there is no status to report and the field stays 0.
    EXPECT_EQ(r.status, 0);
}

TEST(Http, RedirectsFollowedAtMostFive) {
    FakeWebServer server;
    // /r/N redirects to /r/N-1; /r/0 answers.
    server.onGet(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("arrived", "text/plain");
            return;
        }
        res.set_redirect("/r/" + std::to_string(n - 1));
    });
    server.onGet("/to-file",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    server.onGet("/to-ftp",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });

    // From /r/5 the hops lead to 4, 3, 2, 1 and 0: exactly five redirects, the most that is
    // allowed.
    Response r = get(server.url("/r/5"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.finalUrl.path(), "/r/0");

    // From /r/6 the fifth redirect ends at /r/1, whose answer asks for a sixth. The one request
    // counted for /r/0 is therefore the one from the chain before.
    r = get(server.url("/r/6"));
    EXPECT_EQ(r.error, Error::TooManyRedirects);
    EXPECT_EQ(server.countFor("/r/0"), 1); // the sixth hop was never taken

    // Both routes answer properly over http and only their redirect leaves it, so the scheme has
    // to be checked at each hop and not just for the address the caller gave.
    EXPECT_FALSE(get(server.url("/to-file")).ok());
    EXPECT_FALSE(get(server.url("/to-ftp")).ok());
    // These addresses fail before any connection: two have a scheme other than http or https, one
    // has no scheme and one has no host.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url", "http://"})
        EXPECT_EQ(get(QString::fromLatin1(url)).error, Error::InvalidUrl) << url;
}

TEST(Http, HttpsWhenTheAddressSaysSo) {
    FakeWebServer tls(true);
    tls.serve("/secure", 200, "over tls");
    Options trusted;
    // The test server's certificate is accepted only because the options name its CA file; the
    // same request without these options fails further down.
    trusted.caFile = tls.caFile();
    Response r = get(tls.url("/secure"), trusted);
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
    EXPECT_EQ(r.body, "over tls");
    EXPECT_TRUE(tls.url("/secure").startsWith("https://"));

    // An unknown certificate is refused, not ignored.
    EXPECT_EQ(get(tls.url("/secure")).error, Error::Tls);

    // https to a plain server fails instead of falling back to plain http.
    FakeWebServer plain;
    plain.serve("/secure", 200, "plain");
    QString httpsToPlain = plain.url("/secure");
    // Replaces the four letters "http" with "https" and keeps host and port, so a TLS handshake is
    // sent to a server that speaks plain http.
    httpsToPlain.replace(0, 4, QStringLiteral("https"));
    r = get(httpsToPlain, trusted);
    EXPECT_FALSE(r.ok());
    // The plain server recorded no request for the route, so the client did not try again without
    // TLS.
    EXPECT_EQ(plain.countFor("/secure"), 0);
}

TEST(Http, HttpsRequestFollowsNoRedirectToPlainHttp) {
    FakeWebServer tls(true);
    FakeWebServer plain;
    plain.serve("/landing", 200, "in clear");
    // The address is copied into the handler below, which runs later and must not depend on a
    // temporary string.
    const std::string plainUrl = plain.url("/landing").toStdString();
    tls.onGet("/away", [plainUrl](const httplib::Request&, httplib::Response& res) { res.set_redirect(plainUrl); });
    tls.onGet("/stay", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/secure"); });
    tls.serve("/secure", 200, "still tls");
    const QUrl origin(tls.baseUrl());
    // The cookie gives the test something to lose: if the redirect were followed, the request to
    // the plain server could carry it unencrypted.
    setCookie(QNetworkCookie("OASESSION", "secret"), origin);
    Options trusted;
    trusted.caFile = tls.caFile();

    const Response refused = get(tls.url("/away"), trusted);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(plain.requests().isEmpty()); // the cookie never went out in clear

    QTemporaryDir dir;
    // Downloads to a file are checked separately, since the refusal must hold there too and must
    // leave neither a target nor a temporary file.
    const Response refusedFile = getToFile(tls.url("/away"), dir.filePath("x"), trusted);
    EXPECT_FALSE(refusedFile.ok());
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    // https to https is still followed, and plain http may still move to https.
    const Response followed = get(tls.url("/stay"), trusted);
    ASSERT_TRUE(followed.ok()) << followed.errorText.toStdString();
    EXPECT_EQ(followed.body, "still tls");
    const std::string secureUrl = tls.url("/secure").toStdString();
    plain.onGet("/up", [secureUrl](const httplib::Request&, httplib::Response& res) { res.set_redirect(secureUrl); });
    EXPECT_EQ(get(plain.url("/up"), trusted).body, "still tls");
    // The cookie store outlives this test, so the cookie is taken out again before other tests
    // send requests.
    removeCookie(QNetworkCookie("OASESSION", "secret"), origin);
}

TEST(Http, FileDownloadsStopAtTheirCapAndLeaveNothing) {
    FakeWebServer server;
    const std::string body(300000, 'p');
    server.serve("/announced", 200, body, "application/octet-stream");
    // Chunked: no length is announced, so only the bytes as they come can be counted.
    server.onGet("/streamed", [body](const httplib::Request&, httplib::Response& res) {
        // The provider is called again and again with the offset reached so far. It sends at most
        // 8192 bytes a call, so 300000 bytes take 36 full writes and one of 5088; the call at
        // offset 300000 then ends the body.
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
                sink.write(body.data() + offset, std::min<size_t>(8192, body.size() - offset));
            else
                sink.done();
            return true;
        });
    });
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    TempProgramFolder::writeFile(path, "older copy");
    // The cap is inclusive. A body of 300000 bytes passes with a cap of 300000 and fails with
    // 299999, whether its length was announced or only counted on the way.
    const struct {
        const char* route;
        qint64 cap;
        Error expected;
    } cases[] = {
        {"/announced", 100000, Error::TooLarge}, {"/streamed", 100000, Error::TooLarge},
        {"/announced", 299999, Error::TooLarge}, {"/streamed", 299999, Error::TooLarge},
        {"/announced", 300000, Error::None},     {"/streamed", 300000, Error::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " cap " + std::to_string(c.cap));
        // Every case starts from the older copy, because a download that succeeds replaces it.
        TempProgramFolder::writeFile(path, "older copy");
        Options options;
        options.maxFileBytes = c.cap;
        const Response r = getToFile(server.url(QString::fromLatin1(c.route)), path, options);
        EXPECT_EQ(r.error, c.expected);
        // A refused download must leave the older copy as it was, even when 299999 bytes had been
        // allowed before the cap was passed.
        EXPECT_EQ(TempProgramFolder::readFile(path),
                  c.expected == Error::None ? QByteArray::fromStdString(body) : QByteArray("older copy"));
        // No partial download stays beside the target.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"download.bin"});
    }
}

// A streamed body reaches its sink whole and in order, in pieces of 64 KiB with only the last
// one shorter, however the server cut it up; a sink may still refuse the last piece.
TEST(Http, StreamedBodiesComeWholeInPiecesOf64KiB) {
    FakeWebServer server;
    // 200001 bytes make three full pieces of 65536 and a last one of 3393. The filling below
    // varies between blocks, so pieces in the wrong order would not compare equal.
    std::string body(200001, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + (i >> 9));
    server.serve("/announced", 200, body.substr(0, 150000), "application/octet-stream");
    server.serve("/two-pieces", 200, body.substr(0, 131072), "application/octet-stream");
    server.serve("/empty", 200, "", "application/octet-stream");
    // Chunked, in sizes that never line up with a piece.
    server.onGet("/chunked", [body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            // The offset picks the size. Offset 0 sends 1 byte, offset 1 sends 70000, offset 70001
            // sends 70000 again, and offset 140001 sends the remaining 60000, so no write ends on
            // a multiple of 65536 before the body's end.
            static const size_t sizes[] = {1, 70000, 5, 16384, 999};
            if (offset < body.size())
                sink.write(body.data() + offset, std::min(sizes[offset % 5], body.size() - offset));
            else
                sink.done();
            return true;
        });
    });
    // The lengths cover a short last piece, a body that is an exact multiple of 65536, and an
    // empty body, for which the sink must not be called at all.
    const struct {
        const char* route;
        size_t length;
    } cases[] = {{"/announced", 150000}, {"/two-pieces", 131072}, {"/chunked", 200001}, {"/empty", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        std::string received;
        std::vector<qint64> pieces;
        const Response r = getStreamed(server.url(QString::fromLatin1(c.route)), [&](const char* data, qint64 size) {
            received.append(data, size_t(size));
            pieces.push_back(size);
            return true;
        });
        ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
        // A plain comparison under EXPECT_TRUE keeps a failure from printing two long binary
        // strings.
        EXPECT_TRUE(received == body.substr(0, c.length));
        // Division rounded up: 150000 gives 3 pieces, 131072 gives 2, 200001 gives 4 and 0 gives
        // none.
        EXPECT_EQ(pieces.size(), (c.length + 65535) / 65536);
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(pieces[i], i + 1 < pieces.size() ? 65536 : qint64(c.length - i * 65536)) << "piece " << i;
    }

    int calls = 0;
    // The 150000 bytes arrive as 65536, 65536 and 18928. The sink accepts the first two and
    // refuses the third, so even a refusal after the last byte has come counts as cancelled.
    const Response refused = getStreamed(server.url("/announced"), [&](const char*, qint64 size) {
        ++calls;
        return size == 65536;
    });
    EXPECT_EQ(refused.error, Error::Cancelled);
    EXPECT_EQ(calls, 3);
}

TEST(Http, SharedCookieStore) {
    // Starts from an empty store, since cookies from tests that ran earlier in this process would
    // still be there.
    clearCookies();
    FakeWebServer server;
    server.onGet("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "SESSION=s1; Path=/");
        res.set_content("ok", "text/plain");
    });
    server.serve("/page", 200, "page");
    const QUrl origin(server.baseUrl());

    // A cookie mirrored from the browser is sent with the next request.
    setCookie(QNetworkCookie("PHPSESSID", "browser-abc"), origin);
    get(server.url("/page"));
    EXPECT_NE(server.requests().last().header("Cookie").find("PHPSESSID=browser-abc"), std::string::npos);

    // A cookie the server sets is kept for later requests, also from another thread.
    get(server.url("/login"));
    // get() on the future waits for the request to finish, so the last request the server recorded
    // below is the one from the other thread.
    std::async(std::launch::async, [&] { return get(server.url("/page")); }).get();
    const std::string sent = server.requests().last().header("Cookie");
    EXPECT_NE(sent.find("SESSION=s1"), std::string::npos);
    EXPECT_NE(sent.find("PHPSESSID=browser-abc"), std::string::npos);

    bool found = false;
    // The store's contents can also be read back, which lets a cookie set by a server be passed on
    // to other code.
    for (const QNetworkCookie& c : cookies())
        found = found || (c.name() == "SESSION" && c.value() == "s1");
    EXPECT_TRUE(found);

    // Cookies of another host stay there.
    setCookie(QNetworkCookie("OTHER", "x"), QUrl("http://other.example"));
    get(server.url("/page"));
    EXPECT_EQ(server.requests().last().header("Cookie").find("OTHER"), std::string::npos);

    removeCookie(QNetworkCookie("PHPSESSID", "browser-abc"), origin);
    get(server.url("/page"));
    EXPECT_EQ(server.requests().last().header("Cookie").find("PHPSESSID"), std::string::npos);

    clearCookies();
    EXPECT_TRUE(cookies().isEmpty());
    get(server.url("/page"));
    EXPECT_TRUE(server.requests().last().header("Cookie").empty());
}

TEST(Http, ProgressAndCancel) {
    FakeWebServer server;
    server.serve("/big", 200, std::string(4 * 1024 * 1024, 'z'), "application/octet-stream");
    Options counting;
    qint64 last = 0;
    // The total may be -1 when it is not known. The received count may repeat but not fall, and
    // the last report must reach the full size, as checked after the request.
    counting.progress = [&](qint64 received, qint64 total) {
        EXPECT_GE(received, last);
        EXPECT_TRUE(total == -1 || total == 4 * 1024 * 1024);
        last = received;
        return true;
    };
    ASSERT_TRUE(get(server.url("/big"), counting).ok());
    EXPECT_EQ(last, 4 * 1024 * 1024);

    Options stopping;
    // Returning false from the progress callback ends the request as cancelled, the same error
    // that the flag below gives.
    stopping.progress = [](qint64, qint64) { return false; };
    EXPECT_EQ(get(server.url("/big"), stopping).error, Error::Cancelled);

    // The flag is already set before the request starts, so the test needs no second thread and no
    // timing. Options holds only a pointer, so the flag has to outlive the call.
    std::atomic<bool> cancel{true};
    Options cancelled;
    cancelled.cancel = &cancel;
    EXPECT_EQ(get(server.url("/big"), cancelled).error, Error::Cancelled);

    Options small;
    // maxBodyBytes limits a body kept in memory; downloads to a file are limited by maxFileBytes
    // instead.
    small.maxBodyBytes = 1024;
    EXPECT_EQ(get(server.url("/big"), small).error, Error::TooLarge);
}

} // namespace
