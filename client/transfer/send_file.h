#pragma once

// One file sent directly from one client to another over one TCP connection, without the server:
// the receiving side listens and tells its owner the port, the sending side connects and streams
// the file. Each side is a procedure that runs on a thread of its own and reports to the owner
// window by WM_APP_EVENT.
//
// Stream (one connection per file): a 16-byte header, the file length as u64 little-endian and
// 8 bytes that carry nothing, then the file's bytes in pieces of at most 7184 bytes until the
// sender closes the connection.

#include <QFile>
#include <QList>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class QThread;

// Event codes of the WM_APP_EVENT reports (wParam). lParam is the reporting object's address,
// only to tell which object reports: the values ride in the SendFileReport payload.
inline constexpr uintptr_t SENDFILE_EVENT_LISTENING = 20008;   // receiver; port set
inline constexpr uintptr_t SENDFILE_EVENT_PROGRESS = 20002;    // both; the whole percentage grew
inline constexpr uintptr_t SENDFILE_EVENT_RECEIVED = 20004;    // receiver; sender closed, result set
inline constexpr uintptr_t SENDFILE_EVENT_RECV_CANCEL = 20006; // receiver; cancelled, partial file gone
inline constexpr uintptr_t SENDFILE_EVENT_SENT = 20003;        // sender; result set
inline constexpr uintptr_t SENDFILE_EVENT_SEND_CANCEL = 20005; // sender; cancelled

// What a report carries: the object's values when it was posted, owned by the message.
struct SendFileReport {
    int32_t id = 0;
    int32_t percent = 0;
    int32_t direction = 0; // 0 receiving, 1 sending
    int32_t result = 0;
    int32_t port = 0;
};

namespace sendfile {

inline constexpr int kHeaderBytes = 16;
inline constexpr int kPieceBytes = 7184;
inline constexpr int kListenBacklog = 5;
// How long a blocked procedure waits before it looks at its cancel flag again.
inline constexpr int kCancelPollMs = 100;
// How long the receiver waits for the connected sender's next bytes, its header too: the silence
// after which a direct transfer counts as lost.
inline constexpr int kSilentPeerMs = 20000;

QByteArray EncodeHeader(uint64_t length);
// The file length of a whole header (kHeaderBytes or more; only the first 8 bytes count).
uint64_t DecodeHeader(const QByteArray& header);
// floor(done * 100 / length), at most 100; 100 for an empty file, where every byte is beyond it.
// Counts are 64-bit: files over 4 GiB are counted and reported right.
int32_t Percent(uint64_t done, uint64_t length);
// 1 when the count matches the length, else 0.
int32_t ResultOf(uint64_t counted, uint64_t length);

} // namespace sendfile

class CSendFile {
public:
    CSendFile();
    // Cancels a running procedure and waits for it (bounded, see RemoveAll).
    virtual ~CSendFile();
    CSendFile(const CSendFile&) = delete;
    CSendFile& operator=(const CSendFile&) = delete;

    int32_t m_id = 0;
    // The file to send, or the file to create.
    QString m_localPath;
    QString m_text2;
    // The file the running procedure reads or writes; only its thread touches it.
    QFile m_file;
    QString m_text3;
    // The port to connect to, or the first port to try for listening (0: any free port).
    std::atomic<int32_t> m_port{0};
    std::atomic<int32_t> m_recvBusy{0};
    std::atomic<int32_t> m_sendBusy{0};
    std::atomic<int32_t> m_recvCancel{0};
    // How long the receiver waits for the connected sender's next bytes (below 0: without end).
    std::atomic<int32_t> m_silentMs{sendfile::kSilentPeerMs};
    std::atomic<int32_t> m_sendCancel{0};
    // Dotted IPv4: the host to send to; when receiving, the only host admitted (required). The
    // receiver listens on the local address that reaches it.
    QString m_peerAddress;
    QPointer<QObject> m_owner;
    std::atomic<int32_t> m_reportedId{0};
    std::atomic<int32_t> m_lastPercent{0};
    std::atomic<int32_t> m_direction{0};
    std::atomic<int32_t> m_result{0};

    // Start the receiving or the sending procedure on a thread of its own (busy flag set);
    // false when a procedure of this object still runs. Set the fields first: the thread reads them.
    bool StartReceiving();
    bool StartSending();
    bool IsRunning() const;
    // True once no procedure of this object runs; waits at most timeoutMs.
    bool WaitForProcedure(int timeoutMs);
    // The running procedure's return value once it ended (-1 before).
    int ProcedureResult() const { return m_procedureResult.load(); }

private:
    bool Start(int (*procedure)(CSendFile*));

    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_procedureResult{-1};
};

// The two procedures; each blocks until its transfer ends, so each runs on its own thread.
// Receiver: 0 when the connection closed or the transfer was cancelled, -1 on failure (no object,
// no peer address, no port to listen on, accept failed, the file could not be created because
// something lies at its path or its folder is missing). It writes at most the header's length;
// a sender that goes on past it ends the transfer with result 0.
int SendFileRecvProc(CSendFile* file);
// Sender: 0 when sent or cancelled, -1 on failure (no object, no connection, the file could not be
// opened); a failure is reported with 20003 and result 0 once the object exists.
int SendFileSendProc(CSendFile* file);

// The transfers of one direction that a chat window holds; it owns the objects.
class CSendFileArray : public QList<CSendFile*> {
public:
    // The longest RemoveAll waits for all running procedures together.
    static constexpr int kStopWaitMs = 5000;

    CSendFileArray();
    ~CSendFileArray();
    CSendFileArray(const CSendFileArray&) = delete;
    CSendFileArray& operator=(const CSendFileArray&) = delete;

    // Sets both cancel flags of every object, waits for their procedures to end (at most
    // kStopWaitMs in all), deletes the objects and empties the array. An object whose thread is
    // still busy after that is left alive (and logged), never deleted under its thread.
    void RemoveAll();
};
