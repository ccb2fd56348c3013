#pragma once

// What the upload benchmarks share: a large patterned source file, and a local server route that
// compares one multipart part with it as it arrives and discards it.

#include "patterned_file.h"
#include "support/fake_web_server.h"

#include <QFile>
#include <QString>
#include <cstring>
#include <memory>
#include <string>

namespace benchsupport {

// Answers `ok` when the part named `partName` was exactly `body`, else an error text. The part is
// compared as it arrives: a server that kept a 256 MiB part in memory would time its own copying
// instead of the clients.
inline void serveUploadCheck(testsupport::FakeWebServer& server, const std::string& path, const std::string& partName,
                             const std::string& ok, std::shared_ptr<const std::string> body) {
    server.onPostStreamed(path, [partName, ok, body](const httplib::Request&, httplib::Response& response,
                                                     const httplib::ContentReader& reader) {
        bool inFile = false;
        int files = 0;
        size_t at = 0;
        bool same = true;
        reader(
            [&](const httplib::MultipartFormData& part) {
                inFile = part.name == partName;
                files += inFile ? 1 : 0;
                return true;
            },
            [&](const char* data, size_t length) {
                if (inFile) {
                    same = same && at + length <= body->size() && std::memcmp(body->data() + at, data, length) == 0;
                    at += length;
                }
                return true;
            });
        same = same && files == 1 && at == body->size();
        response.set_content(same ? ok : "-ERR not the file sent", "text/plain");
    });
}

} // namespace benchsupport
