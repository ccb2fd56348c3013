#include "mainwnd/periodic_jobs.h"

#include "core/qn_utility_language.h"
#include "core/xml_document.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <ctime>
#include <libxml/tree.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// The value in KB of a "Name:   1234 kB" line of a /proc status or smaps file.
uint64_t kbField(const QByteArray& text, const QByteArray& name) {
    uint64_t total = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(name.size() + 1).simplified().split(' ');
        if (!parts.isEmpty())
            total += parts.first().toULongLong();
    }
    return total;
}

QByteArray readProcFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

ProcessMemoryKB readOne(const QString& dir) {
    ProcessMemoryKB m;
    m.resident = kbField(readProcFile(dir + QStringLiteral("/status")), "VmRSS");
    const QByteArray rollup = readProcFile(dir + QStringLiteral("/smaps_rollup"));
    if (!rollup.isEmpty())
        m.privateKB = kbField(rollup, "Private_Clean") + kbField(rollup, "Private_Dirty");
    else
        m.privateKB = kbField(readProcFile(dir + QStringLiteral("/status")), "RssAnon");
    return m;
}

} // namespace

CPeriodicJobs::CPeriodicJobs(PeriodicJobsHost& host, OaServerSource oaServer)
    : m_host(host), m_oaServer(std::move(oaServer)), m_clock(&CPeriodicJobs::BootClockMs),
      m_readMemory([] { return ReadProcessTreeMemory(::getpid()); }), m_trim([] { ::malloc_trim(0); }) {}

int64_t CPeriodicJobs::BootClockMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CPeriodicJobs::Start() {
    m_lastSleepCheck = m_clock();
    m_lastOaRelogin = m_lastSleepCheck;
    m_host.SetTimer(kTrimTimer, 60000);
    m_host.SetTimer(kWeatherTimer, 7200000);
    m_host.SetTimer(kMemoryTimer, m_memoryPeriodMs);
    m_host.SetTimer(kIdleTimer, 1000);
    m_host.SetTimer(kTrayTimer, 180000);
}

void CPeriodicJobs::StartCounters() {
    m_host.SetTimer(kCounterTimer, 300000);
}

void CPeriodicJobs::OnTimer(int id) {
    m_host.CheckIdle();
    RunJob(id);
}

void CPeriodicJobs::RunJob(int id) {
    switch (id) {
    case kTrimTimer:
        TrimWorkingSet();
        break;
    case kCounterTimer:
        RefreshCounters();
        break;
    case kWeatherTimer:
        RefreshWeather();
        break;
    case kMemoryTimer:
        CheckMemory();
        break;
    case kTrayTimer:
        m_host.ShowTrayIcon();
        break;
    default:
        break;
    }
}

void CPeriodicJobs::trimNow() {
    if (m_trim)
        m_trim();
}

void CPeriodicJobs::TrimWorkingSet() {
    trimNow();
    const int64_t now = m_clock();
    // The gap between ticks is far longer than a minute only when the computer slept (or the
    // program stalled): both sessions are gone by then.
    if (now - m_lastSleepCheck > m_sleepGapMs)
        m_host.SignInAgain();
    m_lastSleepCheck = now;
}

CPeriodicJobs::Counters CPeriodicJobs::ParseCounterReply(const QString& reply) {
    Counters c;
    const int bar = reply.indexOf(QLatin1Char('|'));
    const QString first = bar < 0 ? QString() : reply.left(bar);
    const QString rest = bar < 0 ? reply : reply.mid(bar + 1);
    const int bar2 = rest.indexOf(QLatin1Char('|'));
    const QString second = bar2 > 0 ? rest.left(bar2) : rest;
    c.a = first.isEmpty() ? QStringLiteral("0") : first;
    c.b = second.isEmpty() ? QStringLiteral("0") : second;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    c.reconnect = !second.isEmpty() && !digits.match(second).hasMatch();
    c.counts = digits.match(c.a).hasMatch() && digits.match(c.b).hasMatch();
    return c;
}

void CPeriodicJobs::RefreshCounters() {
    const QString url = QStringLiteral("%1/vantrel/api/count/TYPE/email,sms,taskcenter").arg(m_oaServer.Url());
    QString reply;
    // A request that failed or a reply that is no counts (the OA login page of a session that is
    // gone) tells nothing about the mail: the counters keep what the server last counted instead
    // of dropping to 0, or to the page's text, until a poll answers.
    if (!m_host.HttpGetText(url, reply, m_oaServer.Utf8()) || reply.isEmpty())
        return;
    const Counters c = ParseCounterReply(reply);
    if (c.counts)
        m_host.SetCounterCaptions(c.a, c.b);
    const int64_t now = m_clock();
    if (c.reconnect && now - m_lastOaRelogin > m_reconnectGapMs) {
        m_lastOaRelogin = now;
        m_host.RunCommand(kOaReconnectCommand);
    }
}

int CPeriodicJobs::WeatherIconId(int code) {
    return (code >= 0 && code < 32) || code == 53 ? code + 911 : -1;
}

bool CPeriodicJobs::ParseWeatherReply(const QString& xml, QString& city, WeatherRecords& records) {
    records = WeatherRecords{};
    CXmlDocument doc;
    if (!doc.LoadXml(xml))
        return false;
    CXmlNodePtr root = doc.GetRootElement();
    if (!root || root->IsNull())
        return false;
    city = root->GetAttribute(QStringLiteral("name"));
    CXmlNodeListPtr children = root->GetChildNodes();
    // Only elements are children here: the parser also keeps the blanks between them as text
    // nodes, which would push the days out of their places.
    int i = 0;
    for (int n = 0; n < children->GetLength() && i < 4; ++n) {
        CXmlNodePtr child = children->GetItem(n);
        if (!child || child->IsNull() || child->raw()->type != XML_ELEMENT_NODE)
            continue;
        if (child->GetNodeName() == QLatin1String("weather")) {
            CWeatherRecord& r = records[size_t(i)];
            r.strDate = child->GetAttribute(QStringLiteral("date"));
            r.strWeather = child->GetAttribute(QStringLiteral("weather"));
            r.strTemperature = child->GetAttribute(QStringLiteral("temperature"));
            r.strWind = child->GetAttribute(QStringLiteral("wind"));
            r.nImage1 = WeatherIconId(child->GetAttribute(QStringLiteral("img1")).toInt());
            r.nImage2 = WeatherIconId(child->GetAttribute(QStringLiteral("img2")).toInt());
        }
        ++i;
    }
    return true;
}

void CPeriodicJobs::RefreshWeather() {
    if (!m_host.WeatherEnabled())
        return;
    QString reply;
    if (!m_host.HttpGetText(QStringLiteral("%1/vantrel/api/weather").arg(m_oaServer.Url()), reply, m_oaServer.Utf8()))
        return;
    QString city;
    WeatherRecords records;
    // A reply that is no XML (the server's error page) leaves the last weather shown.
    if (!ParseWeatherReply(reply, city, records))
        return;
    m_host.ShowWeather(city, records);
}

void CPeriodicJobs::CheckMemory() {
    if (!m_host.MemoryAlertEnabled())
        return;
    const ProcessMemoryKB m = m_readMemory ? m_readMemory() : ProcessMemoryKB{};
    const bool over = m.privateKB > uint64_t(uint32_t(m_host.MaxVirtualMB())) * 1024 ||
                      m.resident > uint64_t(uint32_t(m_host.MaxPhysicalMB())) * 1024;
    if (!over)
        return;
    if (!m_memoryAlertPending) {
        m_host.CloseWebPageWindows();
        m_host.DestroyHiddenChats();
        m_memoryAlertPending = true;
        trimNow();
        return;
    }
    m_host.KillTimer(kMemoryTimer);
    const int answer = m_host.AskMemoryAlert(
        CQNUtility::GetLangString(QStringLiteral("SETUP_PAGE3_MEMORYALERT"), QStringLiteral("Not found")));
    if (answer) {
        m_host.RunCommand(kReloginCommand);
    } else {
        m_memoryAlertPending = false;
        trimNow();
    }
    m_host.SetTimer(kMemoryTimer, m_memoryPeriodMs);
}

ProcessMemoryKB CPeriodicJobs::ReadProcessTreeMemory(int64_t pid, const QString& procRoot) {
    // Parent of every process, from the fourth field of its stat line (after the name, which may
    // hold blanks and brackets itself).
    QHash<int64_t, int64_t> parentOf;
    QHash<int64_t, QString> nameOf;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const int64_t p = e.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readProcFile(procRoot + QLatin1Char('/') + e + QStringLiteral("/stat"));
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        parentOf.insert(p, fields.at(1).toLongLong());
        nameOf.insert(
            p, QString::fromUtf8(readProcFile(procRoot + QLatin1Char('/') + e + QStringLiteral("/comm"))).trimmed());
    }
    ProcessMemoryKB total = readOne(procRoot + QLatin1Char('/') + QString::number(pid));
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        // Only the browser engine's helpers count with the client: their pages are the client's.
        if (it.key() == pid || !nameOf.value(it.key()).startsWith(QLatin1String("QtWebEngineProc")))
            continue;
        int64_t up = it.value();
        for (int depth = 0; depth < 64 && up > 1 && up != pid; ++depth)
            up = parentOf.value(up, 0);
        if (up != pid)
            continue;
        const ProcessMemoryKB m = readOne(procRoot + QLatin1Char('/') + QString::number(it.key()));
        total.resident += m.resident;
        total.privateKB += m.privateKB;
    }
    return total;
}
