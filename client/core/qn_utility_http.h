#pragma once

// The client's one-call HTTP requests and facts about the local network. Requests block the
// calling thread, bounded by their time-outs; see platform/http.h for the transport.

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace CQNUtility {

// 1 and the body decoded as UTF-8 (utf8) or GB18030, trailing white space removed, on status
// 200; otherwise 0 and text untouched. Connect and receive time-outs of 2000 ms. A request to
// the OA server decodes as the server says (OaServerSource::Utf8); the note service and the map
// lookup answer in UTF-8 whatever it says.
int HttpGetText(const QString& url, QString& text, bool utf8);

// Downloads the chat attachment named by token ("id|url-escaped name[|...]") from the OA server
// oaServer (as the settings name it now) into folder and returns an image tag for the stored file,
// or an empty text. Only a status-200 reply of at most kChatImageMaxBytes is stored, under a plain
// file name inside folder: the token comes from a peer, so its size is nobody's promise.
inline constexpr qint64 kChatImageMaxBytes = 20ll * 1024 * 1024;
QString DownloadChatImage(const QString& token, const QString& folder, const QString& oaServer);
// The parts of a chat attachment token: its id and its name as a plain file name (empty when the
// token has no "|" or the name is no file name).
struct ChatImageToken {
    QString id;
    QString fileName;
};
ChatImageToken ParseChatImageToken(const QString& token);
// The OA server's address of the attachment id, or empty when oaServer names no host.
QString ChatImageUrl(const QString& id, const QString& oaServer);
// Fetches the attachment at url into target (blocking; a status-200 reply of at most
// kChatImageMaxBytes, else nothing is left on disk); true when stored, with its size in bytes.
bool FetchChatImage(const QString& url, const QString& target, const std::atomic<bool>* cancel = nullptr,
                    qint64* bytes = nullptr);

// %XX escapes decoded and the bytes read as UTF-8; "+" stays.
QString UrlDecode(const QString& text);
// A name from a peer as one plain file name: its last path part, characters no file system of
// the peers could store replaced by "_"; empty for "." and "..".
QString PlainFileName(const QString& name);

// The host's IPv4 addresses, taken from the network interfaces (loopback excluded): flag 0 all
// of them joined by ","; flag 1 the first that belongs to an Ethernet (wired or wireless)
// adapter, else the last one.
QString GetLocalIpList(int flag);
// "," + IP for each Ethernet adapter.
QString GetAdapterIpList();

struct LocalAddress {
    QString ip;
    bool ethernet = false;
};
QList<LocalAddress> LocalAddresses();
QString ChooseLocalIp(const QList<LocalAddress>& addresses, int flag);

struct AdapterRecord {
    QString connectionName;
    QString description;
    QString ip;
    QString mask;
    QString gateway;
    QString broadcast;
    QString instanceId; // the interface name
};
// Appends a record for each Ethernet adapter to the process-wide adapter list; 0 when the
// interfaces cannot be listed.
int EnumEthernetAdapters();
QList<AdapterRecord> GetAdapterList();
// Fills record from the interface named id; 0 when there is none.
int GetAdapterInfo(AdapterRecord& record, const QString& id);

// The public address as the outside page at url reports it between "[" and "]"; empty when no
// page is configured (an empty url) or it cannot be reached.
QString LookupIpCity(const QString& url);

} // namespace CQNUtility
