#pragma once

// Where the OA web server's address is read. The address is the live settings' choice between the
// main and the backup server, without a trailing "/", and it is asked again for every request, so
// a changed setting holds from the next one. A class that holds the settings store reads it there
// (`Live().GetOAServerUrl()`); one that needs nothing else of the settings is given a source when it
// is made: the program's reads the store of the run, a test's names its fake server. The source is
// read on the thread that owns the settings (the user-interface thread); a worker thread is handed
// the address with the request it runs.

#include <QString>
#include <functional>

class SettingsStore;

class OaServerSource {
public:
    // The address the store's live settings name at each call; the store outlives the source.
    explicit OaServerSource(const SettingsStore& settings);
    // Always this address; "" names no server.
    static OaServerSource Fixed(const QString& url);

    // "" when no server is known.
    QString Url() const;

private:
    explicit OaServerSource(std::function<QString()> read) : m_read(std::move(read)) {}

    std::function<QString()> m_read;
};
