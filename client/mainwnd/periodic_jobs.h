#pragma once

// The main window's background upkeep: the process's memory, signing in again after the computer
// slept, the unread counters and the weather from the OA server, the two memory limits and the
// tray icon's presence. The main window hands its timers to OnTimer; what the jobs do to the
// window goes through PeriodicJobsHost, so the jobs run without a window.

#include "core/oa_server_source.h"
#include "tools/weather_record.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

// Memory of the process in KB: resident pages and pages only it owns.
struct ProcessMemoryKB {
    uint64_t resident = 0;
    uint64_t privateKB = 0;
};

// What the jobs need of the main window.
class PeriodicJobsHost {
public:
    virtual ~PeriodicJobsHost() = default;
    // The auto-away check every tick runs first.
    virtual void CheckIdle() = 0;
    // 1 and the reply text on success, as CQNUtility::HttpGetText.
    virtual int HttpGetText(const QString& url, QString& text, bool utf8) = 0;
    // Captions of counter A (e-mail) and B (messages), shown as plain text.
    virtual void SetCounterCaptions(const QString& a, const QString& b) = 0;
    // A main-window command: the OA reconnect 11800, the re-login 32800.
    virtual void RunCommand(int id) = 0;
    // After a sleep: both signed-in flags cleared, the OA login page loaded again, a new
    // messaging login begun.
    virtual void SignInAgain() = 0;
    virtual bool WeatherEnabled() const = 0;
    // The weather icon, the weather area and the weather pop-up take the reply.
    virtual void ShowWeather(const QString& city, const WeatherRecords& records) = 0;
    virtual bool MemoryAlertEnabled() const = 0;
    virtual int MaxVirtualMB() const = 0;
    virtual int MaxPhysicalMB() const = 0;
    virtual void CloseWebPageWindows() = 0;
    virtual void DestroyHiddenChats() = 0;
    // The skinned yes/no box; non-zero for yes.
    virtual int AskMemoryAlert(const QString& text) = 0;
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    // Puts the tray icon back when the desktop lost it; an icon already there stays single.
    virtual void ShowTrayIcon() = 0;
};

class CPeriodicJobs {
public:
    static constexpr int kTrimTimer = -2000;
    static constexpr int kCounterTimer = -4000;
    static constexpr int kWeatherTimer = -6000;
    static constexpr int kMemoryTimer = -8000;
    static constexpr int kIdleTimer = -10000;
    static constexpr int kTrayTimer = -20000;
    static constexpr int kOaReconnectCommand = 11800;
    static constexpr int kReloginCommand = 32800;

    // The counters and the weather are asked of the OA server as the source names it at each tick.
    CPeriodicJobs(PeriodicJobsHost& host, OaServerSource oaServer);

    // Milliseconds of a clock that keeps counting while the computer sleeps (CLOCK_BOOTTIME):
    // a suspend shows as a gap, a change of the wall clock does not.
    using Clock = std::function<int64_t()>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    static int64_t BootClockMs();
    // Reads the figures of the process and of its browser engine's helpers.
    void SetMemoryReader(std::function<ProcessMemoryKB()> reader) { m_readMemory = std::move(reader); }
    // Gives freed memory back to the system.
    void SetTrimmer(std::function<void()> trim) { m_trim = std::move(trim); }

    // The initialisation's timers and times; -4000 starts with StartCounters.
    void Start();
    void StartCounters();
    // Every timer of the main window: the idle check, then the job of the id.
    void OnTimer(int id);
    // The job of the id alone, for a window whose timer handler ran the idle check already.
    void RunJob(int id);

    void TrimWorkingSet();
    void RefreshCounters();
    void RefreshWeather();
    void CheckMemory();

    static int WeatherIconId(int code);
    struct Counters {
        QString a, b;
        bool reconnect = false; // B is text, not a number: the OA session is gone
        bool counts = false;    // both are numbers: what the server counted
    };
    static Counters ParseCounterReply(const QString& reply);
    // Four records from the weather reply (element children only, the fifth on unread).
    static bool ParseWeatherReply(const QString& xml, QString& city, WeatherRecords& records);

    // The process's resident and private memory in KB, summed over pid and every process below it
    // (the browser engine's helpers), read from procRoot ("/proc").
    static ProcessMemoryKB ReadProcessTreeMemory(int64_t pid, const QString& procRoot = QStringLiteral("/proc"));

    bool MemoryAlertPending() const { return m_memoryAlertPending; }
    int64_t LastSleepCheck() const { return m_lastSleepCheck; }

    int m_sleepGapMs = 300000;
    int m_reconnectGapMs = 180000;
    int m_memoryPeriodMs = 300000;

private:
    void trimNow();

    PeriodicJobsHost& m_host;
    OaServerSource m_oaServer;
    Clock m_clock;
    std::function<ProcessMemoryKB()> m_readMemory;
    std::function<void()> m_trim;
    int64_t m_lastSleepCheck = 0;
    int64_t m_lastOaRelogin = 0;
    bool m_memoryAlertPending = false;
};
