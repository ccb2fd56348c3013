#pragma once

// What the two direct-transfer threads need of the rest of the client. Both threads read these
// on their own thread, so every member is a value fixed before the thread starts or a function
// that is safe to call from there.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class CThreadControlData;
struct TrafficCounters;
class CLogFile;

struct TransferServerAddress {
    QHostAddress host;
    uint16_t port = 0;
};

struct TransferContext {
    // The port registry: the session socket's port (the only loopback sender a thread takes
    // relays from) and the threads' own ports, which the session relays to.
    CThreadControlData* registry = nullptr;
    // The client's traffic counters, which a thread's socket adds to; null counts nothing.
    TrafficCounters* traffic = nullptr;
    // The client port base setting; a thread binds the first free port from there.
    int clientPortBase = 1166;
    // The signed-in user's id; 0 while nobody is signed in, and then every packet is dropped.
    std::function<int32_t()> ownUid;
    // The relay limit of the login reply in kilobytes (1024 unless the server sends another).
    std::function<int32_t()> relayLimitKb;
    // The messaging server's host and UDP port as the settings give them now.
    std::function<TransferServerAddress()> server;
    // The first local IPv4 address that is also an adapter's, and all local addresses joined by
    // commas (a probe reply naming one of them is not a public address).
    std::function<QString()> localIp;
    std::function<QString()> localIpList;
    // The public address page's answer (IP text), asked before a probe to the server when the
    // thread knows no public IP yet; empty when no page is set or it does not answer.
    std::function<QString()> publicIpFromPage;
    // The rendezvous host (UDP port 1199 unless set); an empty host skips that stage.
    QString rendezvousHost;
    uint16_t rendezvousPort = 1199;
    // The session window that hears about new offers (WM_SESSION_FILE_OFFER, 1332); null when none.
    std::function<QObject*()> sessionWindow;
    // Where received chat pictures of a sender go: "<data folder>/users/<uid>/images/".
    std::function<QString(int32_t senderUid)> imageFolder;
    // The file where the receive thread notes a user's accepted transfers; empty: none is kept.
    std::function<QString(int32_t ownUid)> receiveJournal;
    // The folders received files are saved in (the settings' and those picked this run): a note of
    // the last run's is acted on only for a target inside one of them. Unset: any.
    std::function<QStringList()> receiveFolders;
    CLogFile* log = nullptr;
};
