/*
 * Makes the client's small HTTP requests, turns chat image tokens into downloaded files, and
 * reports the machine's IPv4 addresses and network adapters. For an image, the token is split into
 * an id and a cleaned file name, the id goes into a server URL, and the body is saved under that
 * name and returned as an img tag. Address queries read the interfaces afresh, whereas
 * GetAdapterList returns nothing until EnumEthernetAdapters has filled the list guarded by
 * g_mutex.
 */
#include "core/qn_utility_http.h"

#include "core/qn_utility_folders.h"
#include "platform/codepage.h"
#include "platform/http.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>
#include <QtEndian>
#include <mutex>

namespace CQNUtility {

namespace {

std::mutex g_mutex;
QList<AdapterRecord> g_adapters;

// The time-outs of the client's short requests: connect and receive.
constexpr int kShortTimeoutMs = 2000;

platform::http::Options shortRequest() {
    platform::http::Options options;
    options.connectTimeoutMs = kShortTimeoutMs;
    options.receiveTimeoutMs = kShortTimeoutMs;
    return options;
}

// Gives -1 for anything but a hex digit, which lets UrlDecode leave a malformed escape as it
// stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString PlainFileName(const QString& name) {
    // With no separator both searches give -1, so mid starts at 0 and keeps the whole name.
    // Otherwise the later separator of either kind counts: a/b\c.txt becomes c.txt.
    QString plain = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (QChar& c : plain)
        if (c.unicode() < 0x20 || QStringLiteral("\"<>|:*?").contains(c))
            c = QLatin1Char('_');
    // These two names mean folders, not files; the empty result makes DownloadChatImage give up.
    if (plain == QLatin1String(".") || plain == QLatin1String(".."))
        return {};
    return plain;
}

// text is written only on success, so the caller's earlier value survives a failure. Trailing
// white space is cut, leading white space is kept.
int HttpGetText(const QString& url, QString& text, bool utf8) {
    const platform::http::Response reply = platform::http::get(url, shortRequest());
    if (!reply.ok() || reply.status != 200)
        return 0;
    QString decoded = platform::decodeText(reply.body, utf8 ? platform::Codepage::Utf8 : platform::Codepage::GB18030);
    qsizetype end = decoded.size();
    while (end > 0 && decoded.at(end - 1).isSpace())
        --end;
    decoded.truncate(end);
    text = decoded;
    return 1;
}

ChatImageToken ParseChatImageToken(const QString& token) {
    ChatImageToken parsed;
    const qsizetype bar = token.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return parsed;
    parsed.id = token.left(bar);
    // Decoding comes before cleaning, so that an escaped slash is treated as a separator too:
    // 12|a%2Fb.png|x gives id 12 and name b.png. Fields after the second bar are ignored.
    parsed.fileName = PlainFileName(UrlDecode(token.mid(bar + 1).section(QLatin1Char('|'), 0, 0)));
    return parsed;
}

QString ChatImageUrl(const QString& id, const QString& oaServer) {
    QString server = oaServer;
    if (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    // QUrl finds a host only after a double slash, so a bare server name gives an empty result
    // just as an empty setting does.
    if (QUrl(server).host().isEmpty())
        return {};
    // The id names one path segment, whatever a peer put in it.
    return server + QStringLiteral("/vantrel/api/down/ID/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

bool FetchChatImage(const QString& url, const QString& target, const std::atomic<bool>* cancel, qint64* bytes) {
    // The time-outs keep their defaults here; the two seconds of shortRequest do not apply to
    // pictures.
    platform::http::Options options;
    options.maxFileBytes = kChatImageMaxBytes;
    options.cancel = cancel;
    const platform::http::Response reply = platform::http::getToFile(url, target, options);
    if (!reply.ok() || reply.status != 200)
        return false;
    if (bytes)
        *bytes = QFileInfo(target).size();
    return true;
}

QString DownloadChatImage(const QString& token, const QString& folder, const QString& oaServer) {
    const ChatImageToken parsed = ParseChatImageToken(token);
    // An empty name means a token without a bar or a name that cleaned to nothing. Without this
    // test the target would be the folder itself.
    if (parsed.fileName.isEmpty())
        return {};
    QString targetFolder = folder;
    if (!targetFolder.endsWith(QLatin1Char('/')) && !targetFolder.endsWith(QLatin1Char('\\')))
        targetFolder += QLatin1Char('/');
    CreateFolder(targetFolder);
    const QString url = ChatImageUrl(parsed.id, oaServer);
    if (url.isEmpty())
        return {};
    const QString target = targetFolder + parsed.fileName;
    if (!FetchChatImage(url, target))
        return {};
    // The path becomes an attribute value, so it is escaped: a quote in a folder name would
    // otherwise end the attribute early.
    return QStringLiteral("<img src=\"%1\"/>").arg(target.toHtmlEscaped());
}

QString UrlDecode(const QString& text) {
    // Escaped names are ASCII; any other character is taken as its UTF-8 bytes, so that the
    // result is the text itself rather than GBK bytes misread as UTF-8.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs two characters after the percent sign: %41 becomes A, while %zz or a
        // final %4 passes through unchanged. Bytes are gathered first and decoded together, since
        // one character may span several escapes.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return platform::decodeText(out, platform::Codepage::Utf8);
}

QList<LocalAddress> LocalAddresses() {
    QList<LocalAddress> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        // Wi-Fi counts as ethernet here. Interfaces of another type are still listed, but without
        // the flag.
        const bool ethernet = iface.type() == QNetworkInterface::Ethernet || iface.type() == QNetworkInterface::Wifi;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                result.append({ip.toString(), ethernet});
        }
    }
    return result;
}

QString ChooseLocalIp(const QList<LocalAddress>& addresses, int flag) {
    if (addresses.isEmpty())
        return {};
    if (flag == 0) {
        QStringList all;
        for (const LocalAddress& a : addresses)
            all << a.ip;
        return all.join(QLatin1Char(','));
    }
    // Whole addresses are compared: 10.0.0.7 is not an adapter's address because 10.0.0.71 is.
    for (const LocalAddress& a : addresses)
        if (a.ethernet)
            return a.ip;
    return addresses.last().ip;
}

QString GetLocalIpList(int flag) {
    return ChooseLocalIp(LocalAddresses(), flag);
}

QString GetAdapterIpList() {
    QString list;
    for (const LocalAddress& a : LocalAddresses())
        if (a.ethernet)
            list += QLatin1Char(',') + a.ip;
    return list;
}

namespace {
QString defaultGateway(const QString& interfaceName) {
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    routes.readLine(); // header
    while (!routes.atEnd()) {
        const QList<QByteArray> f = routes.readLine().simplified().split(' ');
        // The fields are interface, destination and gateway; an all-zero destination marks the
        // default route.
        if (f.size() < 3 || QString::fromLatin1(f[0]) != interfaceName || f[1] != "00000000")
            continue;
        bool ok = false;
        const quint32 le = f[2].toUInt(&ok, 16);
        if (ok)
            return QHostAddress(qFromBigEndian(qToLittleEndian(le))).toString();
    }
    return {};
}
} // namespace

int GetAdapterInfo(AdapterRecord& record, const QString& id) {
    const QNetworkInterface iface = QNetworkInterface::interfaceFromName(id);
    if (!iface.isValid())
        return 0;
    record.connectionName = iface.humanReadableName();
    // The first IPv4 address fills the record. An adapter without one leaves these fields
    // untouched and still returns 1.
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const quint32 ip = entry.ip().toIPv4Address();
        const quint32 mask = entry.netmask().toIPv4Address();
        record.ip = entry.ip().toString();
        record.mask = entry.netmask().toString();
        record.broadcast = QHostAddress((ip & mask) | ~mask).toString();
        break;
    }
    record.gateway = defaultGateway(id);
    return 1;
}

int EnumEthernetAdapters() {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    QList<AdapterRecord> found;
    // Unlike LocalAddresses, this does not test whether an interface is up, so an adapter that is
    // down is listed too.
    for (const QNetworkInterface& iface : interfaces) {
        if (iface.type() != QNetworkInterface::Ethernet && iface.type() != QNetworkInterface::Wifi)
            continue;
        AdapterRecord record;
        record.description = iface.humanReadableName();
        record.instanceId = iface.name();
        GetAdapterInfo(record, record.instanceId);
        found.append(record);
    }
    // The system queries are finished before the lock is taken, so GetAdapterList waits only for
    // the append.
    std::lock_guard lock(g_mutex);
    g_adapters.append(found);
    return 1;
}

QList<AdapterRecord> GetAdapterList() {
    std::lock_guard lock(g_mutex);
    return g_adapters;
}

QString LookupIpCity(const QString& url) {
    if (url.isEmpty())
        return {};
    platform::http::Options options;
    options.maxBodyBytes = 1024 * 1024;
    const platform::http::Response reply = platform::http::get(url, options);
    if (!reply.ok() || reply.status != 200)
        return {};
    const QString head = platform::fromAnsi(reply.body.left(256));
    const qsizetype open = head.indexOf(QLatin1Char('['));
    if (open < 0)
        return {};
    const qsizetype close = head.indexOf(QLatin1Char(']'), open + 1);
    // Takes the text between the brackets: in x=[Paris] they stand at 2 and 8, so five characters
    // from 3 are kept. With no closing bracket in the first 256 bytes, the rest of that piece is
    // returned.
    return close < 0 ? head.mid(open + 1) : head.mid(open + 1, close - open - 1);
}

} // namespace CQNUtility
