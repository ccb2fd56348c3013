#pragma once

// Where the OA web server's address is read. The address is the live settings' choice between the
// main and the backup server, without a trailing "/", and it is asked again for every request, so
// a changed setting holds from the next one. A class that holds the settings store reads it there
// (`Live().GetOAServerUrl()`); one that needs nothing else of the settings is given a source when it
// is made: the program's reads the store of the run, a test's names its fake server. The source is
// read on the thread that owns the settings (the user-interface thread); a worker thread is handed
// the server as it was then (OaServerAddress) with the request it runs.

#include <QString>

class SettingsStore;

// The OA server at one moment: its address, and whether it exchanges texts as UTF-8 (else GB18030).
struct OaServerAddress {
    QString url;
    bool utf8 = false;
};

class OaServerSource {
public:
    // The server the store's live settings name at each call; the store outlives the source.
    explicit OaServerSource(const SettingsStore& settings) : m_settings(&settings) {}
    // Always this server; "" names none.
    static OaServerSource Fixed(const QString& url, bool utf8 = false);

    // "" when no server is known.
    QString Url() const;
    // Whether its pages said it exchanges UTF-8 texts (the settings' m_serverUtf8).
    bool Utf8() const;
    OaServerAddress Now() const { return {Url(), Utf8()}; }

private:
    OaServerSource() = default;

    const SettingsStore* m_settings = nullptr;
    QString m_url;
    bool m_utf8 = false;
};
