/*
 * Checks file transfer from both ends: the resume header's byte form, the ids given to transfers,
 * receiving into a partial body, reading a source file, and the reports sent to an owning window.
 * A received chunk goes to a ".imb" body with an ".imh" header beside it, and finishing turns the
 * body into the target file. For folders the same item works entry by entry, with paths built from
 * a folder and a name that a peer may supply. The tests work in temporary directories, read the
 * files back after each step, and replace the item's clock where speed matters. Reports are
 * posted, so a test has to drain the event queue before looking at them.
 */
#include "transfer/file_item.h"
#include "transfer/transfer_ids.h"

#include "core/app_messages.h"
#include "transfer/file_orbit.h"
#include "transfer/file_transfer_threads.h"

#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::hexBytes;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The chat window's side of the reports: code, id and what the item said then.
class Window : public platform::MessageObject {
public:
    // Percent, speed text and side are read from the item when the message is delivered, not when
    // it was posted. After several chunks in a row, the earlier reports therefore show the item's
    // latest state, and only their code and id belong to the moment of posting. A message that
    // yields no item is recorded with -1 and an empty text.
    intptr_t onMessage(platform::Message& message) override {
        const CFileItem* item = ReportedItem(message);
        reports.push_back({message.wParam, message.lParam, item ? item->Percent() : -1,
                           item ? item->SpeedText() : QString(), item ? item->ReportSide() : -1});
        return 0;
    }
    struct Report {
        uintptr_t code;
        intptr_t id;
        int percent;
        QString speed;
        int side;
    };
    // Delivers the pending messages first, then empties the list while returning it, so a call
    // yields only what was reported since the previous one.
    std::vector<Report> Take() {
        QCoreApplication::sendPostedEvents();
        return std::exchange(reports, {});
    }
    std::vector<Report> reports;
};

// The version 1.0 as a little-endian double, then the size 0x0102030405060708 with its lowest byte
// first.
const QByteArray kHeaderStart = hexBytes("00 00 00 00 00 00 f0 3f  08 07 06 05 04 03 02 01");
// Unlike the size, a time is stored as two 32-bit halves, the high half first and each half
// little-endian: 0x1122334455667788 becomes 44 33 22 11, then 88 77 66 55.
const QByteArray kTimes = hexBytes("44 33 22 11 88 77 66 55  cc bb aa 99 00 ff ee dd");

// The values must stay in step with kHeaderStart and kTimes. Their bytes all differ within a
// field, so a swapped half or byte order shows up in the comparison.
CFileOrbit orbitNamed(const QString& name) {
    CFileOrbit orbit;
    orbit.m_version = 1.0;
    orbit.m_size = 0x0102030405060708ULL;
    orbit.m_name = name;
    orbit.m_createdTime = 0x1122334455667788ULL;
    orbit.m_modifiedTime = 0x99aabbccddeeff00ULL;
    return orbit;
}

// The letter 'a' as a little-endian UTF-16 unit, repeated. The explicit length 2 keeps the zero
// byte, at which a plain C string would end.
QByteArray units(int count) {
    return QByteArray("a\0", 2).repeated(count);
}

// An item receiving `name` of `size` bytes into folder/name.
std::shared_ptr<CFileItem> receiver(const QTemporaryDir& dir, uint64_t size, const QString& name = "f.bin") {
    // Id 7 and the times 1000 and 2000 are relied on elsewhere: the report tests expect the id,
    // and a stored header must carry the same times for a resume.
    auto item = std::make_shared<CFileItem>();
    item->m_recvId = 7;
    item->m_fileName = name;
    item->m_fileSize = size;
    item->m_localPath = dir.filePath(name);
    item->m_createdTime = 1000;
    item->m_modifiedTime = 2000;
    return item;
}

} // namespace

// A name is written as the marker ff fe ff, a length in UTF-16 units, then the units. Lengths up
// to 254 take one byte; ff announces a u16, and ff ff after that announces a u32. The last
// one-byte length is thus 254, 255 becomes ff ff 00, and 0xfffe already takes the longer form ff
// ff ff fe ff 00 00.
TEST(ResumeHeader, BytesBothWays) {
    const struct {
        const char* what;
        QString name;
        QByteArray nameBytes;
    } cases[] = {
        {"empty name", QString(), hexBytes("ff fe ff 00")},
        {"254 units: one length byte", QString(254, QLatin1Char('a')), hexBytes("ff fe ff fe") + units(254)},
        {"255 units: byte ff and a u16", QString(255, QLatin1Char('a')), hexBytes("ff fe ff ff ff 00") + units(255)},
        {"0xfffe units: the u32 form", QString(0xfffe, QLatin1Char('a')),
         hexBytes("ff fe ff ff ff ff fe ff 00 00") + units(0xfffe)},
        {"UTF-16 units as they are", QStringLiteral("文件"), hexBytes("ff fe ff 02 87 65 f6 4e")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = kHeaderStart + c.nameBytes + kTimes;
        EXPECT_EQ(orbitNamed(c.name).Serialize(), bytes);
        CFileOrbit read;
        ASSERT_TRUE(read.Deserialize(bytes));
        EXPECT_EQ(read.m_version, 1.0);
        EXPECT_EQ(read.m_size, 0x0102030405060708ULL);
        EXPECT_EQ(read.m_name, c.name);
        EXPECT_EQ(read.m_createdTime, 0x1122334455667788ULL);
        EXPECT_EQ(read.m_modifiedTime, 0x99aabbccddeeff00ULL);
        // The cuts fall inside the version, right after it, inside the name's marker (the name
        // starts at byte 16), right after the first length byte, and one byte before the end. For
        // the empty name, 20 bytes are everything but the times.
        for (const int cut : {1, 8, 17, 20, int(bytes.size()) - 1})
            EXPECT_FALSE(read.Deserialize(bytes.left(cut))) << "cut at " << cut;
    }
}

// Name, size and both times in the stored header must equal the item's, and the body may not be
// longer than the file, before old bytes are kept. One field is changed per case, so a comparison
// that went missing would fail exactly its own case.
TEST(ResumeHeader, ResumesOnlyAMatchingBody) {
    const QByteArray old = QByteArray(40000, 'o');
    const struct {
        const char* what;
        std::function<void(CFileOrbit&)> change;
        qint64 bodyLength;
        bool resumes;
    } cases[] = {
        {"all match", [](CFileOrbit&) {}, 40000, true},
        {"name differs in case", [](CFileOrbit& o) { o.m_name = QStringLiteral("F.bin"); }, 40000, false},
        {"size differs", [](CFileOrbit& o) { o.m_size += 1; }, 40000, false},
        {"created time differs", [](CFileOrbit& o) { o.m_createdTime += 1; }, 40000, false},
        {"modified time differs", [](CFileOrbit& o) { o.m_modifiedTime += 1; }, 40000, false},
        {"body longer than the file", [](CFileOrbit&) {}, 100001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        auto item = receiver(dir, 100000);
        writeFile(item->m_localPath + ".imb", QByteArray(c.bodyLength, 'o'));
        CFileOrbit orbit;
        orbit.m_size = 100000;
        orbit.m_name = QStringLiteral("f.bin");
        orbit.m_createdTime = 1000;
        orbit.m_modifiedTime = 2000;
        c.change(orbit);
        orbit.Save(item->m_localPath + ".imh");

        // The first write decides between resuming and starting over, and its result is the number
        // of bytes the body now holds. On a resume that is 40000: the five bytes passed in belong
        // to the start of the file and would corrupt the body if appended there. The following
        // write goes on from 40000 to 40003.
        const uint64_t done = item->WriteChunk(5, "fresh");
        if (c.resumes) {
            EXPECT_EQ(done, 40000u);
            EXPECT_EQ(readFile(item->m_localPath + ".imb"), old) << "the data of the resuming call is dropped";
            EXPECT_EQ(item->WriteChunk(3, "new"), 40003u);
            EXPECT_EQ(readFile(item->m_localPath + ".imb"), old + "new");
        } else {
            // Starting over discards the 40000 old bytes as well as the old header. The header is
            // written anew from the item, so that a later resume compares against the right file.
            EXPECT_EQ(done, 5u);
            EXPECT_EQ(readFile(item->m_localPath + ".imb"), QByteArray("fresh"));
            CFileOrbit stored;
            ASSERT_EQ(stored.Load(item->m_localPath + ".imh"), 1);
            EXPECT_EQ(stored.m_name, QStringLiteral("f.bin"));
            EXPECT_EQ(stored.m_size, 100000u);
        }
    }
}

TEST(ResumeHeader, ACutOrMissingHeaderStartsAfresh) {
    // Twenty bytes end right after the name's length byte, before its units. The empty array
    // stands for no header file, in which case nothing is written to ".imh".
    for (const QByteArray& header : {orbitNamed("f.bin").Serialize().left(20), QByteArray()}) {
        QTemporaryDir dir;
        auto item = receiver(dir, 10);
        writeFile(item->m_localPath + ".imb", "12345");
        if (!header.isEmpty())
            writeFile(item->m_localPath + ".imh", header);
        EXPECT_EQ(item->WriteChunk(2, "ab"), 2u);
        EXPECT_EQ(readFile(item->m_localPath + ".imb"), QByteArray("ab"));
    }
}

// A peer must echo our ids to reach a transfer: each is drawn on its own, so one that a peer saw
// tells nothing of the next, and none names "no transfer" or one still under way.
TEST(TransferIds, EachIsDrawnOnItsOwnAndNeverNamesNoTransferOrOneInUse) {
    TransferIds ids;
    QSet<uint32_t> seen;
    uint32_t previous = 0;
    int following = 0;
    for (int i = 0; i < 256; ++i) {
        // The callback tells the generator which ids are taken. An id joins the set only after the
        // checks below, or the test for a repeat would find the id itself.
        const uint32_t id = ids.Next([&seen](uint32_t taken) { return seen.contains(taken); });
        // The chat page names transfers by signed 32-bit ids.
        EXPECT_GT(int32_t(id), 0);
        EXPECT_LT(id, 0x40000000u);
        EXPECT_FALSE(seen.contains(id));
        // Neighbours in either direction count. For ids drawn evenly below 0x40000000, a pair is
        // adjacent with a chance of about 2 in 2^30, so over 255 pairs a false alarm stays below
        // one in a million.
        if (i > 0 && (id == previous + 1 || id == previous - 1))
            ++following;
        seen << id;
        previous = id;
    }
    EXPECT_EQ(following, 0) << "consecutive ids follow one another";
    // Counting (for tests whose bytes name ids) skips "no transfer" and ids in use.
    TransferIds counted;
    counted.CountFrom(0xFFFFFFFEu);
    EXPECT_EQ(counted.Next({}), 0xFFFFFFFEu);
    // The count goes on from 0xFFFFFFFE. 0xFFFFFFFF is passed over although the callback does not
    // claim it, 0 is passed over because the callback does, and so 1 comes out.
    EXPECT_EQ(counted.Next([](uint32_t id) { return id == 0; }), 1u);
}

TEST(FileItemReports, ProgressRisesOnceAPercentAndNeverAtSizeZero) {
    QTemporaryDir dir;
    Window window;
    auto item = receiver(dir, 1000);
    item->m_ownerWindow->Set(&window);
    item->SetClock([] { return 0; });
    // Five of 1000 bytes are half a percent, so every second write moves the bar: 100 writes give
    // 50 progress reports, each followed by a speed report, and end at 500 bytes. The clock stands
    // still, which keeps the speed at zero.
    for (int i = 0; i < 100; ++i)
        item->WriteChunk(5, "12345");
    // Each step of the bar, and the text beside it saying as much.
    const auto both = window.Take();
    ASSERT_EQ(both.size(), 100u);
    std::vector<Window::Report> reports;
    for (size_t i = 0; i < both.size(); i += 2) {
        reports.push_back(both[i]);
        EXPECT_EQ(both[i + 1].code, FILE_EVENT_SPEED);
    }
    EXPECT_EQ(both.back().speed, QStringLiteral("速度：0.00B/s     进度：500.00B/1000.00B"));
    ASSERT_EQ(reports.size(), 50u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code, FILE_EVENT_PROGRESS);
        EXPECT_EQ(reports[i].id, 7);
        EXPECT_EQ(reports[i].side, 0);
    }
    EXPECT_EQ(item->Percent(), 50);

    // The sending side reports the same way with its own id, here for the bytes it reads.
    const QString source = dir.filePath("source");
    writeFile(source, QByteArray(200, 's'));
    auto sender = std::make_shared<CFileItem>();
    sender->m_sendId = 3;
    sender->m_localPath = source;
    sender->m_fileSize = 200;
    sender->m_ownerWindow->Set(&window);
    sender->SetClock([] { return 0; });
    char buffer[100];
    EXPECT_EQ(sender->ReadChunk(0, 100, buffer), 100);
    auto sent = window.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].percent, 50);
    EXPECT_EQ(sent[1].speed, QStringLiteral("速度：0.00B/s     进度：100.00B/200.00B"));
    // Counted from the offset asked for, whatever the item's last chunk was.
    EXPECT_EQ(sender->ReadChunk(100, 100, buffer), 100);
    // Reading at the end returns 0 and posts nothing, so the two reports taken next belong to the
    // read at offset 100.
    EXPECT_EQ(sender->ReadChunk(200, 100, buffer), 0) << "the end of the file";
    sent = window.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].percent, 100);
    EXPECT_EQ(sent[1].speed, QStringLiteral("速度：0.00B/s     进度：200.00B/200.00B"));
    EXPECT_EQ(sent[0].id, 3);
    EXPECT_EQ(sent[0].side, 1);

    // With size zero there is no percentage to compute, and an empty chunk must not cause a
    // progress report. Finishing still creates the empty target file.
    auto empty = receiver(dir, 0, "empty");
    empty->m_ownerWindow->Set(&window);
    empty->WriteChunk(0, "");
    ASSERT_TRUE(empty->FinishReceive());
    const auto done = window.Take();
    ASSERT_EQ(done.size(), 1u) << "only the done report";
    EXPECT_EQ(done[0].code, FILE_EVENT_RECV_DONE);
    EXPECT_TRUE(QFileInfo(dir.filePath("empty")).isFile());
}

// The text beside the bar says how far the transfer is whenever the bar moves (a transfer that ran
// fast and then stopped kept the figure of its first second beside a bar near its end); its speed
// is measured at most once a second.
TEST(FileItemReports, TheProgressTextKeepsUpWithTheBarAndItsSpeedWithTheClock) {
    QTemporaryDir dir;
    Window window;
    int64_t now = 100;
    auto item = receiver(dir, 10 * 1048576);
    item->m_ownerWindow->Set(&window);
    // The clock reads the local variable by reference, so assigning to it moves the item's time,
    // counted in seconds.
    item->SetClock([&] { return now; });
    const QByteArray chunk(1048576, 'x');

    item->WriteChunk(uint32_t(chunk.size()), chunk.constData());
    auto reports = window.Take();
    ASSERT_EQ(reports.size(), 2u) << "no speed within the first second";
    EXPECT_EQ(reports[0].code, FILE_EVENT_PROGRESS);
    EXPECT_EQ(reports[0].percent, 10);
    EXPECT_EQ(reports[1].code, FILE_EVENT_SPEED);
    EXPECT_EQ(reports[1].speed, QStringLiteral("速度：0.00B/s     进度：1.00MB/10.00MB"));

    now = 102;
    item->WriteChunk(uint32_t(chunk.size()), chunk.constData());
    reports = window.Take();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].code, FILE_EVENT_PROGRESS);
    EXPECT_EQ(reports[2].code, FILE_EVENT_SPEED);
    // Counted from the first data (at 100, 1 MB): 1 MB in two seconds.
    EXPECT_EQ(reports[2].speed, QStringLiteral("速度：512.00KB/s     进度：2.00MB/10.00MB"));

    // Seven more within that second: no new speed, but the text follows the bar to 9 of 10.
    for (int i = 0; i < 7; ++i)
        item->WriteChunk(uint32_t(chunk.size()), chunk.constData());
    reports = window.Take();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().code, FILE_EVENT_SPEED);
    EXPECT_EQ(reports.back().speed, QStringLiteral("速度：512.00KB/s     进度：9.00MB/10.00MB"));

    // Above 1 GiB/s no speed is reported and the next figure still counts from the older sample.
    item->m_fileSize = 4ULL << 30;
    // The last speed sample is from 102 with 2 MB done, since the seven quick writes took none. At
    // 103 that makes 2 GiB in one second, which is over the limit and dropped. At 104 the same 2
    // GiB are spread over two seconds, giving exactly 1024 MB/s, which is still reported.
    item->m_done = (2ULL << 30) + 2 * 1048576;
    now = 103;
    item->ReportSpeed(false, item->m_done);
    EXPECT_TRUE(window.Take().empty());
    now = 104;
    item->ReportSpeed(false, item->m_done);
    reports = window.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].speed, QStringLiteral("速度：1024.00MB/s     进度：2050.00MB/4096.00MB"));

    // Nothing moves: within two seconds of the last figure it stands; past them it falls to zero,
    // once, beside the progress where it stopped.
    now = 105;
    // The last figure dates from 104, so 105 is one second later and nothing is posted. At 106 the
    // two seconds are up and the speed drops to zero; the second call there finds that already
    // reported and stays silent.
    item->ReportStill(false);
    EXPECT_TRUE(window.Take().empty());
    now = 106;
    item->ReportStill(false);
    item->ReportStill(false);
    reports = window.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, FILE_EVENT_SPEED);
    EXPECT_EQ(reports[0].speed, QStringLiteral("速度：0.00B/s     进度：2050.00MB/4096.00MB"));
}

// Chunks gather beside the target, which is touched only when finishing finds the body complete,
// here 3 + 3 of 6 bytes. A second finish succeeds again but posts no second done report.
TEST(FileItemFinish, TheTargetIsReplacedOnlyByAWholeBody) {
    QTemporaryDir dir;
    Window window;
    auto item = receiver(dir, 6);
    item->m_ownerWindow->Set(&window);
    writeFile(item->m_localPath, "the old file");
    item->WriteChunk(3, "new");
    EXPECT_EQ(readFile(item->m_localPath), QByteArray("the old file")) << "kept while the new one arrives";
    item->WriteChunk(3, "one");
    ASSERT_TRUE(item->FinishReceive());
    EXPECT_EQ(readFile(item->m_localPath), QByteArray("newone"));
    EXPECT_FALSE(QFile::exists(item->m_localPath + ".imb"));
    EXPECT_FALSE(QFile::exists(item->m_localPath + ".imh"));
    EXPECT_EQ(window.Take().back().code, FILE_EVENT_RECV_DONE);
    EXPECT_TRUE(item->FinishReceive()) << "once only";
    EXPECT_TRUE(window.Take().empty());
}

TEST(FileItemFinish, FailuresKeepTheBodyAndReportNoDone) {
    const struct {
        const char* what;
        std::function<void(CFileItem&, const QString& target)> run;
        // What the body must still hold afterwards. A null array, as opposed to an empty one,
        // skips the check of body and header.
        QByteArray body;
    } cases[] = {
        {"nothing received", [](CFileItem&, const QString&) {}, QByteArray()},
        {"ended short of the size", [](CFileItem& i, const QString&) { i.WriteChunk(4, "part"); }, "part"},
        {"data past the size",
         [](CFileItem& i, const QString&) {
             i.WriteChunk(8, "12345678");
             // Eight bytes plus four would make twelve of ten, so the chunk is refused as a whole
             // and the count stays at 8. The item is then failed for good: even the two bytes that
             // would fit are not taken.
             EXPECT_EQ(i.WriteChunk(4, "9012"), 8u);
             EXPECT_TRUE(i.Failed());
             EXPECT_EQ(i.WriteChunk(2, "90"), 8u) << "nothing after a failure";
         },
         "12345678"},
        {"the target cannot take the name",
         [](CFileItem& i, const QString& target) {
             // A directory with something in it occupies the target's name, and a file cannot
             // replace that. All ten bytes arrive, so the failure comes only on finishing.
             QDir().mkpath(target + "/inside");
             i.WriteChunk(10, "0123456789");
         },
         "0123456789"},
        {"the disk is full",
         [](CFileItem& i, const QString&) {
             i.WriteChunk(4, "0123");
             // With room for six bytes, only "45" of the second chunk reaches the body. That part
             // is kept, as the expected "012345" shows, and can serve a resume.
             testsupport::FileSizeLimit full(6);
             i.WriteChunk(6, "456789");
         },
         "012345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Window window;
        auto item = receiver(dir, 10);
        c.run(*item, item->m_localPath);
        // Attached only after the writes, so that their progress reports do not reach this window
        // and an empty list means that finishing posted nothing.
        item->m_ownerWindow->Set(&window);
        EXPECT_FALSE(item->FinishReceive());
        EXPECT_TRUE(item->Failed());
        EXPECT_FALSE(item->Failure().isEmpty());
        EXPECT_TRUE(window.Take().empty()) << "no done report";
        if (!c.body.isNull()) {
            EXPECT_EQ(readFile(item->m_localPath + ".imb"), c.body);
            EXPECT_TRUE(QFile::exists(item->m_localPath + ".imh")) << "kept for a later resume";
        }
        EXPECT_FALSE(QFileInfo(item->m_localPath).isFile());
    }
}

// Backslashes separate folders and become slashes below the root. A ".." is refused rather than
// resolved, so even "\sub\..\", which would end up inside the root, gives an empty path. Slashes,
// drive letters, zero characters, empty names and overlong names are refused too, while "CON"
// passes as an ordinary name.
TEST(FolderEntries, APeerNamesOnlyPathsInsideTheChosenFolder) {
    const struct {
        QString folder;
        QString name;
        QString expected; // below the root; empty: refused
    } cases[] = {
        {"\\", "a.txt", "/a.txt"},
        {"\\sub\\deeper\\", "文件.bin", "/sub/deeper/文件.bin"},
        {"\\", "CON", "/CON"},
        {"\\..\\..\\", "x", ""},
        {"\\", "..", ""},
        {"\\sub\\..\\", "x", ""},
        {"\\", "/abs/x", ""},
        {"/abs/", "x", ""},
        {"\\C:\\", "x", ""},
        {"\\", "C:\\x", ""},
        {"\\", "a/b", ""},
        {"\\", QString("a") + QChar(0) + "b", ""},
        {"\\", QString(300, QLatin1Char('n')), ""},
        {"\\", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " | " + c.name.toStdString());
        const QString path = ReceivedEntryPath(QStringLiteral("/save/to/"), c.folder, c.name);
        EXPECT_EQ(path, c.expected.isEmpty() ? QString() : QStringLiteral("/save/to") + c.expected);
    }
}

TEST(FolderEntries, NothingIsWrittenThroughALink) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    writeFile(outside + "/victim", "keep me");
    const QString root = dir.filePath("received");
    QDir().mkpath(root);
    // Three traps in the receiving folder: a subfolder that leads outside, a body name that points
    // at the file outside, and a pipe in place of the header. Opening a pipe for reading normally
    // blocks until a writer appears, so reading that header would hang the test.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/victim").constData(),
                        QFile::encodeName(root + "/body.txt.imb").constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/body.txt.imh").constData(), 0600), 0);

    // For a folder transfer the local path is the root, the entry's folder and name are relative
    // to it, and the size covers the whole folder rather than one entry.
    const auto entry = [&](const QString& folder, const QString& name) {
        auto item = std::make_shared<CFileItem>();
        item->m_folder = 1;
        item->m_fileSize = 100;
        item->m_localPath = root;
        item->m_entryFolder = folder;
        item->m_entryName = name;
        return item;
    };
    auto throughFolder = entry("\\linked\\", "victim");
    throughFolder->WriteChunk(3, "bad");
    EXPECT_TRUE(throughFolder->Failed());

    auto overLinks = entry("\\", "body.txt");
    EXPECT_EQ(overLinks->WriteChunk(4, "good"), 4u) << "the link is replaced, the pipe never read";
    ASSERT_TRUE(overLinks->CompleteEntry());
    EXPECT_EQ(readFile(root + "/body.txt"), QByteArray("good"));

    auto up = entry("\\..\\", "victim");
    up->WriteChunk(3, "bad");
    EXPECT_TRUE(up->Failed());
    EXPECT_EQ(readFile(outside + "/victim"), QByteArray("keep me"));
    // The unchanged content alone would not reveal a stray body or header written next to the
    // file, so the listing is checked as well.
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"victim"});

    auto nested = entry("\\new\\nested\\", "n.txt");
    EXPECT_EQ(nested->WriteChunk(2, "ok"), 2u);
    ASSERT_TRUE(nested->CompleteEntry());
    EXPECT_EQ(readFile(root + "/new/nested/n.txt"), QByteArray("ok"));
    // Completing an entry moves its bytes from the running count into the folder's base: 2 and 0
    // here. The next entry thus counts from zero while the folder's progress is kept.
    EXPECT_EQ(nested->m_folderBase, 2u);
    EXPECT_EQ(nested->m_done, 0u);
}

TEST(FolderEntries, TheSenderReadsEntriesButNoLinkOrPipe) {
    QTemporaryDir dir;
    writeFile(dir.filePath("sent/sub/a.txt"), "0123456789");
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(dir.filePath("sent/link")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("sent/pipe")).constData(), 0600), 0);
    auto item = std::make_shared<CFileItem>();
    item->m_folder = 1;
    item->m_localPath = dir.filePath("sent");
    // The list takes ownership of the entries and keeps their order: a.txt is 0, the link 1 and
    // the pipe 2.
    for (const auto& [folder, name] : {std::pair{"\\sub\\", "a.txt"}, {"\\", "link"}, {"\\", "pipe"}}) {
        auto e = std::make_unique<FolderChildrenItem>();
        e->SetRelativeDir(folder);
        e->SetName(name);
        item->m_entries.AddEntry(std::move(e));
    }
    char buffer[16];
    EXPECT_EQ(item->ReadChunk(0, 16, buffer), 0) << "no current entry yet";
    ASSERT_EQ(item->m_entries.MoveNext(), 1);
    // Sixteen bytes are asked for at offset 4 of a ten-byte file, so the read comes back short
    // with the remaining six.
    EXPECT_EQ(item->ReadChunk(4, 16, buffer), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("456789"));
    for (int i = 1; i <= 2; ++i) {
        // Closing first makes the next read open the entry selected below. Selecting the link or
        // the pipe succeeds; it is the read that yields nothing.
        item->CloseFile();
        ASSERT_NE(item->m_entries.SelectAt(i), nullptr);
        EXPECT_EQ(item->ReadChunk(0, 16, buffer), 0) << i;
    }
    // Neither moving past the last entry nor selecting a missing one changes the position, which
    // stays at 2.
    EXPECT_EQ(item->m_entries.MoveNext(), 0) << "already at the last entry";
    EXPECT_EQ(item->m_entries.SelectAt(3), nullptr);
    EXPECT_EQ(item->m_entries.GetCurrentIndex(), 2);
}

TEST(FileItemArray, LooksUpTheNewestFirstAndForgets) {
    CFileItemArray items;
    // The first and third items share send id 1 and receive id 11, so a lookup has two candidates.
    for (const uint32_t id : {1u, 2u, 1u}) {
        auto item = std::make_shared<CFileItem>();
        item->m_sendId = id;
        item->m_recvId = id + 10;
        items.Add(item);
    }
    FileItemRef found;
    ASSERT_EQ(items.FindBySendId(1, found), 1);
    EXPECT_EQ(found, items.GetAt(2));
    EXPECT_EQ(items.FindByRecvId(9, found), 0);
    // Only one of the two matches goes, and it is the newer one: the remaining item with send id 1
    // is then found at index 0. Had the older one been removed, it would be at index 1.
    EXPECT_EQ(items.RemoveByRecvId(11), 1);
    EXPECT_EQ(items.GetCount(), 2);
    ASSERT_EQ(items.FindBySendId(1, found), 1);
    EXPECT_EQ(found, items.GetAt(0));
    EXPECT_EQ(items.RemoveBySendId(5), 0);
}
