#pragma once

// The pictures a peer's text names ("[im]id|name|…[/im]"), fetched from the OA server off the UI
// thread. The text is shown and stored at once with a place for each picture (an image of the file
// it is fetched into); the place fills in when the file arrives. A text names what it likes, so
// what one makes us fetch is bounded: one fetch per picture id however often it is named (none for
// an id already on disk), a number of pictures per text, and requests and bytes per peer over a
// window of time; beyond them the pictures are shown as links to the server instead.

#include "platform/messages.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QThreadPool;

class PictureFetcher {
public:
    struct Limits {
        // Pictures of one text given a place; the rest are links.
        int perText = 20;
        // Per peer within windowMs: fetches started, and bytes stored.
        int requestsPerPeer = 60;
        qint64 bytesPerPeer = 60ll * 1024 * 1024;
        int64_t windowMs = 10 * 60 * 1000;
        // Fetches waiting or under way, of all peers together.
        int waiting = 200;
        // Fetches at a time.
        int threads = 2;
    };
    // Blocking; runs on a worker thread: true when the body was stored at target.
    using Fetch =
        std::function<bool(const QString& url, const QString& target, const std::atomic<bool>* cancel, qint64* bytes)>;
    // On the UI thread, once a fetch ended.
    using Arrived = std::function<void(int peer, const QString& target, bool stored)>;

    PictureFetcher(std::function<int64_t()> steadyMs, Arrived arrived, Fetch fetch = {});
    // Stops what is under way (bounded); nothing is reported after.
    ~PictureFetcher();
    PictureFetcher(const PictureFetcher&) = delete;
    PictureFetcher& operator=(const PictureFetcher&) = delete;

    // The text with each picture token replaced by its place in folder (or a link beyond the
    // bounds, or nothing for a token that names no file); the fetches start.
    QString Place(int peer, const QString& text, const QString& folder, const QString& oaServer);

    // The file a token's picture is kept in, inside folder; empty when the token names none. The
    // id is part of the name, so that two pictures of one name are two files.
    static QString TargetOf(const QString& token, const QString& folder);

    Limits m_limits;
    // Fetches started since the start, and those that ended.
    int Started() const { return m_started; }
    int Ended() const { return m_ended; }

private:
    struct Receiver;
    struct Budget {
        int64_t since = 0;
        int requests = 0;
        qint64 bytes = 0;
    };
    bool Take(int peer);
    void OnEnded(int peer, const QString& id, const QString& target, bool stored, qint64 bytes);

    std::function<int64_t()> m_steadyMs;
    Arrived m_arrived;
    Fetch m_fetch;
    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<QThreadPool> m_pool;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QHash<int, Budget> m_budgets;
    // Picture ids fetched or being fetched in this run, with their files.
    QHash<QString, QString> m_known;
    int m_waiting = 0;
    int m_started = 0;
    int m_ended = 0;
};
