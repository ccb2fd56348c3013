#pragma once

// The avatar and user-card cache of one window: fetches a user's picture or card from the OA web
// server on a worker thread, keeps the picture in the user's cache folder ("Cache/<uid>/" of the
// data folder, with its "setting.ini") and tells the window that asked.
//
// The object lives on its owner's thread and runs the network work on a thread of its own. The
// worker never touches the organisation tree: it hands the card's fields back, and they are
// applied here, on the owner's thread, before the window hears WM_CARD_READY. A window that is
// gone by the time its answer comes gets nothing, and stopping cancels a request in flight.

#include "core/oa_server_source.h"
#include "core/worker_thread.h"
#include "platform/messages.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CLogFile;
class COrgXmlData;
class QThread;

// The window a request answers to, held so that one that goes before its answer gets none.
struct CacheRequestTarget : platform::MessagePayload {
    explicit CacheRequestTarget(QObject* w) : window(w) {}
    QPointer<QObject> window;
};

// Posts WM_CACHE_FETCH_PHOTO or WM_CACHE_FETCH_CARD for the user, answered to notifyWindow. From
// the cache's own thread (the owner's). A request posted without this payload takes its lParam as
// the window, which must then outlive the cache (the main window does).
bool PostCacheRequest(QObject* cache, uint32_t msg, int32_t uid, QObject* notifyWindow);

class CCacheThread : public platform::MessageObject {
public:
    // The OA web server is asked for its address at each request, on the owner's thread.
    explicit CCacheThread(OaServerSource server, COrgXmlData* orgData = nullptr, CLogFile* log = nullptr);
    ~CCacheThread() override;
    CCacheThread(const CCacheThread&) = delete;
    CCacheThread& operator=(const CCacheThread&) = delete;

    // Null drops the notices of every request still under way: an owner does so before it closes.
    void SetNotifyWindow(QObject* window);
    void SetKey(const QString& key) { m_key = key; }
    const QString& GetKey() const { return m_key; }
    int32_t GetUid() const { return m_uid; }

    // Starts the worker with the settings below; the first request starts it too.
    bool Start();
    // Cancels the request in flight and ends the worker, waiting at most m_stopTimeout; a worker
    // that does not end in time is logged and abandoned. True when it ended.
    bool Stop();
    // WM_THREAD_STOP then also deletes this object, for owners that post it and forget.
    void SetDeleteOnStop(bool on) { m_deleteOnStop = on; }

    // The signed-in user's id, read for each request.
    std::function<int32_t()> m_ownUid;
    // The time picture names are made from; called on the worker thread.
    std::function<QDateTime()> m_clock;
    // Empty: the program's data folder.
    QString m_dataFolder;
    int m_connectTimeoutMs = 2000;
    int m_receiveTimeoutMs = 2000;
    qint64 m_maxPictureBytes = 16ll * 1024 * 1024;
    qint64 m_maxCardBytes = 4ll * 1024 * 1024;
    std::chrono::milliseconds m_stopTimeout = kWorkerStopTimeout;

    struct Shared;
    class Worker;

protected:
    intptr_t onMessage(platform::Message& message) override;

private:
    void OnRequest(platform::Message& message);
    void OnResult(platform::Message& message);

    OaServerSource m_server;
    COrgXmlData* m_orgData;
    CLogFile* m_log;
    QString m_key = QStringLiteral("Avatar");
    int32_t m_uid = 0;
    QPointer<QObject> m_notify;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    uint64_t m_nextRequest = 1;
    QHash<uint64_t, QPointer<QObject>> m_pending;
    bool m_deleteOnStop = false;
};
