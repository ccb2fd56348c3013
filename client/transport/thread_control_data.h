#pragma once

// The port registry: the UDP ports the worker threads bound, published so that the session
// socket can relay server datagrams to them over loopback. Each field is written by its own
// thread and read by others, hence atomics.

#include <atomic>

class CThreadControlData {
public:
    // The organisation-paging thread's port; holds the session socket's port until that thread
    // has bound its own.
    void SetSwitchPort(int port) { m_switchPort = port; }
    int GetSwitchPort() const { return m_switchPort; }
    void SetSwitchReady(int ready) { m_switchReady = ready; }
    int GetSwitchReady() const { return m_switchReady; }

    void SetFileSendPort(int port) { m_fileSendPort = port; }
    int GetFileSendPort() const { return m_fileSendPort; }
    void SetFileSendReady(int ready) { m_fileSendReady = ready; }
    int GetFileSendReady() const { return m_fileSendReady; }

    void SetFileRecvPort(int port) { m_fileRecvPort = port; }
    int GetFileRecvPort() const { return m_fileRecvPort; }
    void SetFileRecvReady(int ready) { m_fileRecvReady = ready; }
    int GetFileRecvReady() const { return m_fileRecvReady; }

    void SetMediaPort(int port) { m_mediaPort = port; }
    int GetMediaPort() const { return m_mediaPort; }

    // The session socket's own port, kept apart from the paging thread's entry (which that
    // thread overwrites): worker sockets take loopback relays only from this port.
    void SetSessionPort(int port) { m_sessionPort = port; }
    int GetSessionPort() const { return m_sessionPort; }

private:
    std::atomic<int> m_switchPort{0};
    std::atomic<int> m_switchReady{0};
    std::atomic<int> m_fileSendPort{0};
    std::atomic<int> m_fileSendReady{0};
    std::atomic<int> m_fileRecvPort{0};
    std::atomic<int> m_fileRecvReady{0};
    std::atomic<int> m_mediaPort{0};
    std::atomic<int> m_sessionPort{0};
};
