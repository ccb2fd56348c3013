// What the log says about datagrams from senders that are not the server: one line per sender,
// then counts; a bounded table however many senders there are.

#include "session/stranger_log.h"

#include <gtest/gtest.h>

namespace {

QHostAddress host(int i) {
    return QHostAddress(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
}

} // namespace

TEST(StrangerLog, OneLineForTheFirstDatagramThenACountPerInterval) {
    StrangerLog log;
    const int64_t t0 = 5000;
    EXPECT_EQ(log.Note(host(0), 1189, t0),
              QStringList{"Dropped a datagram from 10.0.0.1:1189 that is not the server's"});
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(log.Note(host(0), 1200, t0 + 59).isEmpty());
    // The same host on an IPv4-mapped address is the same sender.
    EXPECT_TRUE(log.Note(QHostAddress(QStringLiteral("::ffff:10.0.0.1")), 1189, t0 + 59).isEmpty());
    EXPECT_EQ(log.TrackedSenders(), 1);
    EXPECT_TRUE(log.Flush(t0 + 59).isEmpty());
    EXPECT_EQ(log.Note(host(0), 1189, t0 + 60), QStringList{"502 more datagrams from 10.0.0.1 dropped"});

    // A sender that stops: its count comes with the next flush after the interval, and once it
    // has been quiet for a whole interval it is forgotten and named again when it returns.
    EXPECT_TRUE(log.Note(host(0), 1189, t0 + 61).isEmpty());
    EXPECT_EQ(log.Flush(t0 + 120), QStringList{"1 more datagrams from 10.0.0.1 dropped"});
    EXPECT_TRUE(log.Flush(t0 + 179).isEmpty());
    EXPECT_EQ(log.TrackedSenders(), 1);
    EXPECT_TRUE(log.Flush(t0 + 180).isEmpty());
    EXPECT_EQ(log.TrackedSenders(), 0);
    EXPECT_EQ(log.Note(host(0), 1189, t0 + 181).size(), 1);
}

TEST(StrangerLog, ManySendersAreBoundedAndCountedTogether) {
    StrangerLog log;
    const int64_t t0 = 5000;
    int lines = 0;
    for (int i = 0; i < 1000; ++i)
        lines += static_cast<int>(log.Note(host(i), 1189, t0).size());
    EXPECT_EQ(log.TrackedSenders(), StrangerLog::kMaxSenders);
    EXPECT_EQ(lines, StrangerLog::kMaxSenders + 1) << "one line each, then one for all the rest";
    // Tracked senders are still counted one by one.
    EXPECT_TRUE(log.Note(host(3), 1189, t0).isEmpty());

    const QStringList summary = log.Flush(t0 + 60);
    EXPECT_EQ(summary,
              (QStringList{
                  "1 more datagrams from 10.0.0.4 dropped",
                  QString("%1 more datagrams from other senders dropped").arg(1000 - StrangerLog::kMaxSenders - 1)}));
    EXPECT_EQ(log.TrackedSenders(), 1) << "the quiet ones are forgotten, which makes room";
    EXPECT_EQ(log.Note(host(999), 1189, t0 + 61),
              QStringList{"Dropped a datagram from 10.0.3.250:1189 that is not the server's"});
}
