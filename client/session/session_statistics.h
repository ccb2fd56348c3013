#pragma once

// What the connection-status window shows of the session beside the traffic: the keep-alive
// ticks sent (one per tick and one per end of the group pages), the ticks that found the previous
// one unanswered (never more than the sent ones) and the local time of the last accepted login,
// "%Y-%m-%d  %H:%M:%S". The session window keeps them for the run and writes them on its own
// thread; the main window reads them there.

#include <QString>

struct SessionStatistics {
    int KeepAlivesSent = 0;
    int KeepAlivesLost = 0;
    QString LoginTimeText;
};
