#pragma once

// The session socket: the one socket through which the client talks to the messaging server,
// owned by the application object and used on the UI thread. It tells the session window about
// waiting datagrams and relays server datagrams meant for a worker thread, unchanged, to
// 127.0.0.1 at the port that thread published in the registry.

#include "transport/qn_socket.h"

class CClientSocket : public CQNSocket {
    Q_OBJECT
public:
    // Everything the session sends and reads is counted in traffic.
    CClientSocket(CThreadControlData& registry, TrafficCounters& traffic, QObject* parent = nullptr);

    // The session window; told about waiting datagrams while it exists. When datagrams already
    // wait, it is told at once.
    virtual void SetOwnerWindow(QObject* sessionWindow);

    // Binds from a random start port in [base, 25000) upward, sets both buffer sizes to 65536 and
    // publishes the port: as the session's port and in the paging thread's entry, with its ready
    // flag 1. 1 on success. Start-up runs it once, before the worker threads start.
    int CreateSessionSocket(int clientPortBase, CLogFile* log);
    // The same from a given start port.
    int CreateSessionSocketAt(int startPort);

    // SendToCounted to the messaging server the session window last set (SetServer): counted,
    // and lost while its address is unknown.
    void SendToServer(const char* buffer, int length);
    void SendToServer(const QByteArray& bytes) { SendToServer(bytes.constData(), static_cast<int>(bytes.size())); }

    void ForwardToFileSendThread(const char* buffer, int length);
    void ForwardToFileRecvThread(const char* buffer, int length);
    void ForwardToVideoThread(const char* buffer, int length);

    CThreadControlData& GetThreadControlData() { return m_registry; }

protected:
    void OnReceive() override;

private:
    CThreadControlData& m_registry;
    QPointer<QObject> m_ownerWindow;
};
