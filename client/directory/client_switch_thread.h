#pragma once

// The paging thread: downloads the organisation's departments and users page by page on a UDP
// socket of its own, into arrays of its own, and hands them to the session window when the
// server reports the end of the users. It never writes the directory the UI thread shows.
// Where the server is it learns from the session window by message (WM_SERVER_ADDRESS, a
// ServerEndpoint value), at every login start and whenever the address or port changes; until
// then it sends nothing and takes nothing as the server's.

#include "core/record_arrays.h"
#include "core/worker_thread.h"
#include "directory/client_switch_socket.h"
#include "platform/messages.h"
#include "platform/timers.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CLogFile;
class CThreadControlData;
class QThread;

// What the session window sends with WM_THREAD_START to start a download.
struct SwitchStartRequest : platform::MessagePayload {
    int32_t uid = 0;
    // Kept with the result: the update time to store once the download is complete, and the unit
    // name, which the pages do not carry.
    QString updateTime;
    QString unitName;
    // Lets the session window tell the result of its latest request from an older one.
    uint32_t generation = 0;
};

// A finished download, handed over with WM_THREAD_START; whoever holds it owns the records.
struct PagedOrganisation : platform::MessagePayload {
    ~PagedOrganisation() override {
        departments.DeleteAll();
        users.DeleteAll();
    }
    CDepartmentRecordArray departments; // with the request's update time and unit name
    CUserRecordArray users;
    int32_t uid = 0;
    uint32_t generation = 0;
};

class CClientSwitchThread : public CWorkerObject {
public:
    static constexpr int kTimerResend = 1234;

    CClientSwitchThread(CThreadControlData& registry, platform::Event& quitEvent, CLogFile* log = nullptr);
    ~CClientSwitchThread() override;

    // The thread's first step: binds the socket from the client port base upward, sets its
    // buffers and publishes its port. 0 when no port is free.
    int InitInstance(int clientPortBase);
    // Where the finished download is posted; safe from any thread. Null drops it.
    void SetHandOverTarget(QObject* target);
    // The uid the logout at the end carries; safe from any thread.
    void SetOwnUid(int32_t uid) { m_uid = uid; }

    // Resend period of the last request; set before the thread starts.
    int m_resendInterval = 2000;

protected:
    intptr_t OnThreadMessage(platform::Message& message) override;
    void OnThreadStop() override;

private:
    void OnStart(const SwitchStartRequest& request);
    void OnSocketData();
    // Pages and end markers go through the directory's page reader, against the request that
    // still waits for its answer.
    void Dispatch(const uint8_t* data, uint32_t length);
    void OnUsersDone();
    void OnTimer(int id);
    // Sends the request, keeps it as the last request and (re)starts the resend timer.
    void SendRequest(int16_t type, uint32_t start);

    CThreadControlData& m_registry;
    CLogFile* m_log;
    // The pages are none of the traffic the connection window counts.
    CClientSwitchSocket m_socket{nullptr, this};
    platform::TimerTable m_timers;
    QByteArray m_lastRequest;
    std::unique_ptr<PagedOrganisation> m_result;
    std::atomic<int32_t> m_uid{0};
    std::mutex m_targetLock;
    QObject* m_handOverTarget = nullptr;
};

// Runs the paging thread for its owner on the UI thread: starts it, passes each finished download
// on to the session window of the moment, and stops it with a bounded wait.
class SwitchThreadRunner : public platform::MessageObject {
public:
    SwitchThreadRunner(CThreadControlData& registry, platform::Event& quitEvent,
                       std::function<QObject*()> sessionWindow, CLogFile* log);
    ~SwitchThreadRunner() override;

    // Starts the thread; it binds its socket from the client port base. False when it already runs.
    bool Start(int clientPortBase, int resendInterval = 2000);
    // Sends the logout (with this uid, or with the uid of the last download when negative), then
    // waits at most 5 s; a thread that does not end in time is logged and abandoned. True when it
    // ended.
    bool Stop(int32_t ownUid = -1);
    // Where WM_THREAD_START goes; null while the thread does not run.
    CClientSwitchThread* Thread() const { return m_worker; }

protected:
    intptr_t onMessage(platform::Message& message) override;

private:
    CThreadControlData& m_registry;
    platform::Event& m_quitEvent;
    std::function<QObject*()> m_sessionWindow;
    CLogFile* m_log;
    QThread* m_thread = nullptr;
    CClientSwitchThread* m_worker = nullptr;
};
