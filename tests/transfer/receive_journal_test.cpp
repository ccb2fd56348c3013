// The receive journal as a file: it belongs to the user, so what lies at its place is read only as
// far as it is ours and never makes the thread wait; a file cut short or grown past its limit still
// gives what it can, newest first.

#include "transfer/receive_journal.h"

#include "support/file_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Takes the values that differ between entries from sendId, so each can be recognised after a
// round trip: sendId 5 gives recvId 9005, size 1005, done 5 and the name f5.bin. The peer and the
// two file times are the same for all.
ReceiveJournalEntry journalEntry(uint32_t sendId, const QString& path,
                                 ReceiveJournalEntry::State state = ReceiveJournalEntry::State::Left) {
    ReceiveJournalEntry e;
    e.recvId = 9000 + sendId;
    e.sendId = sendId;
    e.peerUid = 42;
    e.name = QStringLiteral("f%1.bin").arg(sendId);
    e.size = 1000 + sendId;
    e.createdTime = 0x01D0000000000001ULL;
    e.modifiedTime = 0x01D0000000000002ULL;
    e.path = path;
    e.state = state;
    e.done = sendId;
    e.atMs = 1800000000000LL + sendId;
    return e;
}

// Keeps the order of Entries(), so one comparison with a list of ids checks which entries were
// read, how many, and in what order.
std::vector<uint32_t> sendIds(const ReceiveJournal& journal) {
    std::vector<uint32_t> ids;
    for (const ReceiveJournalEntry& e : journal.Entries())
        ids.push_back(e.sendId);
    return ids;
}

class JournalFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("vantrelPro7.receiving"));
    }
    QString target(uint32_t sendId) const { return dir.filePath(QStringLiteral("t%1").arg(sendId)); }
    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(JournalFile, WhatIsWrittenReadsBackEntryForEntry) {
    ReceiveJournal journal;
    journal.Open(path);
    ReceiveJournalEntry odd = journalEntry(1, target(1), ReceiveJournalEntry::State::Ended);
    // With one entry per line, a line break written raw would split this entry in two, and the
    // count of three line breaks below would fail too.
    odd.name = QStringLiteral("名字 with\nnewline \"quotes\"");
    // Needs 48 bits, so a size cut to 32 bits on the way to the file or back would show.
    odd.size = 0xFFFFFFFFFFFFull;
    journal.Put(odd);
    journal.Put(journalEntry(2, target(2), ReceiveJournalEntry::State::Receiving));
    journal.Put(journalEntry(3, target(3)));
    QFileInfo info(path);
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // A second journal starts with nothing in memory, so what it holds can only have come from the
    // file.
    ReceiveJournal again;
    again.Open(path);
    ASSERT_EQ(sendIds(again), (std::vector<uint32_t>{1, 2, 3}));
    const ReceiveJournalEntry& read = again.Entries()[0];
    EXPECT_EQ(read.name, odd.name);
    EXPECT_EQ(read.size, odd.size);
    EXPECT_EQ(read.state, ReceiveJournalEntry::State::Ended);
    EXPECT_EQ(read.atMs, odd.atMs);
    EXPECT_EQ(again.Entries()[1].state, ReceiveJournalEntry::State::Receiving);
    // One entry per line, nothing written beside it.
    EXPECT_EQ(readFile(path).count('\n'), 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

// What lies at the file's place and what the file holds, row by row: the entries read, and whether
// writing the journal then puts a plain file of ours there (never through a link).
TEST_F(JournalFile, OnlyWhatIsOursIsReadAndNothingBlocksOrLeadsElsewhere) {
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    std::string many;
    for (uint32_t i = 1; i <= 300; ++i)
        many += ReceiveJournal::Encode({journalEntry(i, target(i))}).toStdString();
    QByteArray oversized;
    // Adds one line per entry, with ids from 1 upwards, until the text is more than 4096 bytes
    // past the limit. The last entry's id is therefore the number of lines, which the check on the
    // larger file relies on.
    for (uint32_t i = 1; oversized.size() <= ReceiveJournal::kMaxFileBytes + 4096; ++i) {
        ReceiveJournalEntry e = journalEntry(i, target(i));
        e.name = QString(200, QLatin1Char('n'));
        oversized += ReceiveJournal::Encode({e});
    }
    const QByteArray three =
        ReceiveJournal::Encode({journalEntry(1, target(1)), journalEntry(2, target(2)), journalEntry(3, target(3))});
    // The rows "more entries" and "larger" leave their list of ids empty: the loop finds them by
    // the start of their text and computes what to expect, so a change to that text must be made
    // there too.
    const struct {
        const char* what;
        std::function<void()> place;
        std::vector<uint32_t> read;
    } rows[] = {
        {"nothing there", [] {}, {}},
        {"three entries", [&] { writeFile(path, three); }, {1, 2, 3}},
        {"cut in its last line", [&] { writeFile(path, three.left(three.size() - 20)); }, {1, 2}},
        {"lines that are no entries of ours",
         [&] {
             // The good entry lies between bad lines, so a line that is refused must not end the
             // reading.
             writeFile(
                 path,
                 "not json\n{\"peer\":\"0\",\"path\":\"/x\"}\n{\"peer\":\"42\",\"path\":\"relative/x\"}\n[1,2]\n" +
                     ReceiveJournal::Encode({journalEntry(5, target(5))}) + "\x01\x02\xff\n");
         },
         {5}},
        {"the form of earlier versions",
         [&] {
             // Encode ends an entry with a line break; trimmed() takes it off so that two entries
             // can stand in one array, on one line.
             writeFile(path, "{\"entries\":[" + ReceiveJournal::Encode({journalEntry(6, target(6))}).trimmed() + "," +
                                 ReceiveJournal::Encode({journalEntry(7, target(7))}).trimmed() + "]}");
         },
         {6, 7}},
        {"more entries than are kept: the newest", [&] { writeFile(path, QByteArray::fromStdString(many)); }, {}},
        {"larger than is read: its newest entries", [&] { writeFile(path, oversized); }, {}},
        {"a link to another file",
         [&] {
             // The linked file holds three good entries, so an empty result shows that the link
             // was not followed.
             writeFile(elsewhere, three);
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
         },
         {}},
        {"a link to a device", [&] { ::symlink("/dev/zero", QFile::encodeName(path).constData()); }, {}},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, {}},
        {"a folder", [&] { QDir().mkpath(path); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // QFile::remove takes away a file, a pipe or a link without touching what the link names;
        // a folder needs the second call. Without this, a row would find what Put wrote in the row
        // before.
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(elsewhere);
        row.place();
        ReceiveJournal journal;
        QElapsedTimer clock;
        clock.start();
        journal.Open(path);
        // A plain read-only open of a pipe without a writer blocks, and /dev/zero has no end, so
        // these two rows are the ones most at risk here.
        EXPECT_LT(clock.elapsed(), 5000) << "it never waits on what lies there";
        const std::vector<uint32_t> ids = sendIds(journal);
        if (QByteArray(row.what).startsWith("more entries")) {
            ASSERT_EQ(ids.size(), ReceiveJournal::kMaxEntries);
            // The oldest entries are dropped: if 100 were kept of 300, the ids would run from 201
            // to 300.
            EXPECT_EQ(ids.front(), 300 - ReceiveJournal::kMaxEntries + 1);
            EXPECT_EQ(ids.back(), 300u);
        } else if (QByteArray(row.what).startsWith("larger")) {
            // How many entries fit depends on the length of their lines, so only the order and the
            // last id are checked.
            ASSERT_FALSE(ids.empty());
            EXPECT_GT(ids.back(), ids.front());
            EXPECT_EQ(ids.back(), uint32_t(oversized.count('\n'))) << "the last entry is read";
        } else {
            EXPECT_EQ(ids, row.read);
        }
        // Written, its place holds a plain file of ours; what a link named is untouched.
        journal.Put(journalEntry(99, target(99)));
        if (!QFileInfo(path).isDir()) {
            // lstat looks at the path itself; stat would follow a link left there and report the
            // plain file behind it.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        // Exists only in the row with the link to a file, as each row starts by removing it.
        if (QFileInfo::exists(elsewhere)) {
            EXPECT_EQ(readFile(elsewhere), three);
        }
    }
}
