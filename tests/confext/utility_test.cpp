/*
 * Checks the shared helpers for format codes, bit masks, media ids, sample allocators, local time
 * and the trace log. Much of this depends on state of the whole process: the assert hook, the TZ
 * variable, the current directory and the log options. Small guard classes and a fixture set that
 * state for one test and undo it afterwards. The log's very first use can happen just once in a
 * process, so one test starts this program again with an environment variable that wakes an
 * otherwise skipped child test.
 */
#include "confext/cx_object.h"
#include "confext/utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using platform::com::ComPtr;
using platform::com::S_OK;
using namespace platform::dshow;

namespace {

// Global because the hook is a plain function pointer and cannot carry an object. Entries have the
// form condition|source, as in "FALSE|utility".
QStringList g_utilityAsserts;
void recordUtilityAssert(const char* condition, const char* source) {
    g_utilityAsserts << QStringLiteral("%1|%2").arg(QString::fromUtf8(condition), QString::fromUtf8(source));
}

// Collects failed checks for one test.
class AssertRecorder {
public:
    AssertRecorder() {
        // Failures recorded by an earlier test would otherwise count towards this one.
        g_utilityAsserts.clear();
        SetConfAssertHook(&recordUtilityAssert);
    }
    ~AssertRecorder() { SetConfAssertHook(nullptr); }
};

// Runs a test in a given time zone and puts the old one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        // Kept apart from the text, since a TZ that is set but empty differs from one that is not
        // set, and the destructor has to restore the right case.
        m_hadOld = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        // The C library takes up the changed variable here; the destructor needs the same call
        // after putting the old zone back.
        tzset();
    }
    ~TimeZone() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace

// ---- Format codes ----------------------------------------------------------------------------------

TEST(FormatCode, MakeAndSplitKeepWidthHeightAndType) {
    struct Row {
        int width, height, type;
    };
    // Width has bits 20 to 31, height bits 8 to 19 and the type bits 0 to 7, so 4095, 4095 and 255
    // are the largest that fit. A width of 2048 or more reaches the sign bit of the int, and
    // splitting must still give it back as a positive number.
    const Row rows[] = {{1920, 1080, 99}, {320, 240, 1}, {0, 0, 0}, {4095, 4095, 255}, {2048, 1, 98}};
    for (const Row& row : rows) {
        const int code = MakeFormatCode(row.width, row.height) + row.type;
        int type = -1, width = -1, height = -1;
        EXPECT_EQ(SplitFormatCode(code, &type, &width, &height), 0);
        EXPECT_EQ(width, row.width) << row.width << "x" << row.height;
        EXPECT_EQ(height, row.height) << row.width << "x" << row.height;
        EXPECT_EQ(type, row.type) << row.width << "x" << row.height;
    }
    EXPECT_EQ(MakeFormatCode(320, 240), (320 << 20) | (240 << 8));
}

TEST(FormatCode, TypesMapBetweenHostAndStackNumbering) {
    AssertRecorder asserts;
    struct Row {
        int host, stack, backToHost;
    };
    // The mapping loses detail: host types 1, 2, 5, 6 and 7 all become 99, and 99 comes back as 1.
    // The other four types survive the round trip.
    const Row rows[] = {{1, 99, 1}, {2, 99, 1}, {5, 99, 1},    {6, 99, 1},   {7, 99, 1},
                        {3, 98, 3}, {4, 96, 4}, {49, 101, 49}, {50, 102, 50}};
    const int base = MakeFormatCode(640, 480);
    for (const Row& row : rows) {
        const int stackCode = HostTypeToStack(row.host, base);
        EXPECT_EQ(stackCode, base + row.stack) << "host type " << row.host;
        EXPECT_EQ(StackTypeToHost(row.stack, base), base + row.backToHost) << "host type " << row.host;
        EXPECT_EQ(HostCodeToStack(base + row.host), stackCode) << "host type " << row.host;
        EXPECT_EQ(StackCodeToHost(stackCode), base + row.backToHost) << "host type " << row.host;
    }
    EXPECT_TRUE(g_utilityAsserts.isEmpty()) << g_utilityAsserts.join(',').toStdString();

    // Outside the tables: reported, and the code comes back as it was.
    EXPECT_EQ(HostTypeToStack(8, base), base);
    EXPECT_EQ(StackTypeToHost(1, base), base);
    // 99 is a type of the stack and not of the host, so the whole code is returned, type included.
    EXPECT_EQ(HostCodeToStack(base + 99), base + 99);
    EXPECT_EQ(g_utilityAsserts, QStringList(3, QStringLiteral("FALSE|utility")));
}

TEST(MaskTest, EveryBitMustBeSet) {
    struct Row {
        uint64_t mask, bits;
        bool expected;
    };
    // The first row tells this test from one for any common bit: 0x1 and 0x3 share a bit, yet 0x2
    // is missing. Asking for no bits succeeds even on an empty mask. The last three rows fail if
    // the high word is cut off or ignored.
    const Row rows[] = {
        {0x1, 0x3, false},
        {0x3, 0x3, true},
        {0xff, 0x8, true},
        {0x0, 0x0, true},
        {0x0, 0x8, false},
        {0x1'0000'0001ull, 0x1'0000'0000ull, true},
        {0x0'ffff'ffffull, 0x1'0000'0000ull, false},
        {0x1'0000'0000ull, 0x1'0000'0001ull, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MaskHas(row.mask, row.bits), row.expected) << std::hex << row.mask << " " << row.bits;
        // The overload takes each number as low word, then high word, and must agree with the
        // 64-bit one.
        EXPECT_EQ(MaskHas(uint32_t(row.mask), uint32_t(row.mask >> 32), uint32_t(row.bits), uint32_t(row.bits >> 32)),
                  row.expected);
    }
}

TEST(MediaId, TextIsHighWordFirstInLowerCaseHex) {
    char16_t buffer[24];
    // The filler shows how far the function writes. Its arguments come low word first, while the
    // text puts the high word first.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    FormatMediaId(buffer, 0x12, 0xAB);
    EXPECT_EQ(QString::fromUtf16(buffer), QStringLiteral("000000ab-00000012"));
    // 17 characters and the zero: nothing beyond the 18 the callers provide is touched.
    EXPECT_EQ(buffer[17], u'\0');
    EXPECT_EQ(buffer[18], u'#');
    EXPECT_EQ(MediaIdText(0xFFFFFFFE'0000ABCDull), QStringLiteral("fffffffe-0000abcd"));
    EXPECT_EQ(MediaIdText(0), QStringLiteral("00000000-00000000"));
}

TEST(SampleAllocator, CreatesSetsAndCommitsOnceAndReusesTheGivenObject) {
    AssertRecorder asserts;
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateSampleAllocator(allocator, 30, 490000, 1, 0), 0);
    ASSERT_TRUE(allocator);
    ALLOCATOR_PROPERTIES properties;
    ASSERT_EQ(allocator->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.cBuffers, 30);
    EXPECT_EQ(properties.cbBuffer, 490000);
    EXPECT_EQ(properties.cbAlign, 1);
    EXPECT_EQ(properties.cbPrefix, 0);
    // Committed: a sample is there without waiting.
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(sample->GetSize(), 490000);
    // Given back before the allocator is set up again, because a buffer still in use would make it
    // refuse new properties.
    sample->Release();

    // An existing allocator is set up again rather than replaced.
    IMemAllocator* before = allocator.get();
    // Needed before new properties: the same call on a committed allocator fails further down with
    // VFW_E_ALREADY_COMMITTED.
    allocator->Decommit();
    EXPECT_EQ(CreateSampleAllocator(allocator, 2, 1000, 1, 0), 0);
    EXPECT_EQ(allocator.get(), before);
    EXPECT_TRUE(g_utilityAsserts.isEmpty());

    // Refused properties: reported, and the allocator's own result comes back.
    EXPECT_EQ(CreateSampleAllocator(allocator, 2, 1000, 1, 0), VFW_E_ALREADY_COMMITTED);
    // Without this the next call would fail for being committed, and not for its count of zero
    // buffers.
    allocator->Decommit();
    EXPECT_EQ(CreateSampleAllocator(allocator, 0, 1000, 1, 0), platform::com::E_INVALIDARG);
    EXPECT_EQ(g_utilityAsserts, QStringList(2, QStringLiteral("FALSE|utility")));
    allocator->Decommit();
}

// ---- CConfTime -------------------------------------------------------------------------------------

TEST(ConfTime, ParsingClampsFieldsAndNormalises) {
    // A zone without summer time, so the expected texts and seconds hold wherever the test runs.
    TimeZone zone("UTC");
    struct Row {
        const char* text;
        const char* expected;
    };
    // A field out of range falls to its lowest value and not to the nearest valid one: month 13
    // becomes 1. Day 31 passes as a day, so for February 2024, with its 29 days, the surplus of
    // two runs on to 2 March.
    const Row rows[] = {
        {"20240715123456", "20240715123456"}, {"20241399250000", "20240101000000"}, // month 13, day 99, hour 25
        {"20240100006060", "20240101000000"},                                       // day 0, minute and second 60
        {"2024071512", "20240715120000"},                                           // missing minutes and seconds
        {"2024071", "20240701000000"},                                              // one day digit is no day
        {"2024x7", "20240101000000"},                                               // month not digits
        {"20240231", "20240302000000"},                                             // 31 February runs on into March
        {"abcd0715", "19000715000000"},                                             // no year: 1900
        {"20231231235959", "20231231235959"},
    };
    for (const Row& row : rows) {
        const CConfTime time(QString::fromLatin1(row.text));
        EXPECT_EQ(time.Text(), QString::fromLatin1(row.expected)) << row.text;
        // Going through the seconds must give the same text. For the 1900 row they are negative,
        // being before 1970.
        EXPECT_EQ(CConfTime(time.Seconds()).Text(), time.Text()) << row.text;
    }
    // The fields of the table's second row, as the record holds them.
    const CConfTime clamped(QStringLiteral("20241399250000"));
    const std::tm& fields = clamped.Fields();
    // Fields follow std::tm: months count from 0 and years from 1900, so 2024 is 124.
    EXPECT_EQ(fields.tm_mon, 0);
    EXPECT_EQ(fields.tm_mday, 1);
    EXPECT_EQ(fields.tm_hour, 0);
    EXPECT_EQ(fields.tm_year, 124);
    EXPECT_EQ(fields.tm_wday, 1); // 1 January 2024 was a Monday
    EXPECT_EQ(CConfTime(QStringLiteral("20240715000000")).Seconds(), 1721001600);

    // An empty text leaves the value alone.
    CConfTime kept(1721001600);
    kept.Parse(QString());
    EXPECT_EQ(kept.Seconds(), 1721001600);
    EXPECT_EQ(kept.Text(), QStringLiteral("20240715000000"));
}

TEST(ConfTime, SummerTimeIsNeverAnHourOff) {
    TimeZone zone("Europe/Berlin");
    struct Row {
        const char* text;
        int64_t seconds;
        int isdst;
    };
    const Row rows[] = {
        {"20240715120000", 1721037600, 1}, // 10:00 UTC
        {"20240115120000", 1705316400, 0}, // 11:00 UTC
        {"20240331033000", 1711848600, 1}, // just after the clocks went forward
    };
    for (const Row& row : rows) {
        const QString text = QString::fromLatin1(row.text);
        const CConfTime parsed(text);
        EXPECT_EQ(parsed.Seconds(), row.seconds) << row.text;
        EXPECT_EQ(parsed.Text(), text) << row.text;
        EXPECT_EQ(parsed.Fields().tm_isdst, row.isdst) << row.text;
        const CConfTime fromSeconds(row.seconds);
        EXPECT_EQ(fromSeconds.Text(), text) << row.text;
        EXPECT_EQ(fromSeconds.Fields().tm_hour, parsed.Fields().tm_hour) << row.text;
    }
    // Parsing over a value of the other season must not carry its summer flag over.
    CConfTime winter(1705316400);
    // A flag of 0 kept from January would read noon in July as standard time and give 1721041200,
    // an hour too late. The second pair checks the opposite direction.
    winter.Parse(QStringLiteral("20240715120000"));
    EXPECT_EQ(winter.Seconds(), 1721037600);
    CConfTime summer(1721037600);
    summer.Parse(QStringLiteral("20240115120000"));
    EXPECT_EQ(summer.Seconds(), 1705316400);
    // Across the change the seconds count on and the local hour jumps.
    EXPECT_EQ((CConfTime(QStringLiteral("20240331015959")) + 1).Text(), QStringLiteral("20240331030000"));
}

TEST(ConfTime, ArithmeticAndComparisonUseTheSeconds) {
    TimeZone zone("UTC");
    const CConfTime a(QStringLiteral("20240715120000"));
    const CConfTime b = a + 3600;
    EXPECT_EQ(b.Text(), QStringLiteral("20240715130000"));
    EXPECT_EQ((b - 7200).Text(), QStringLiteral("20240715110000"));
    // A difference is a CConfTime too; its seconds are then a span and not a date.
    EXPECT_EQ((b - a).Seconds(), 3600);
    EXPECT_EQ((a + CConfTime(int64_t(60))).Seconds(), a.Seconds() + 60);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == CConfTime(a.Seconds()));
    // The default value is now.
    const int64_t now = int64_t(std::time(nullptr));
    const int64_t made = CConfTime().Seconds();
    EXPECT_GE(made, now);
    EXPECT_LE(made, now + 5);
}

// ---- Trace log ---------------------------------------------------------------------------------------

namespace {

QString fromUtf16Le(const QByteArray& bytes) {
    QString text;
    // Joins low byte and high byte. Without the uint8_t casts a byte such as 0xe9 could be
    // negative and spill ones into the upper half. An odd last byte is ignored.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return text;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing log and an empty one look the same
    // to the callers.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's lines, each checked for the form "time\ttext" and given back as its text.
QStringList logTexts(const QString& path) {
    static const QRegularExpression line(QStringLiteral("^\\d{14}\\t(.*)$"));
    const QString content = fromUtf16Le(readAll(path));
    QStringList texts;
    // The separator is line feed first, then carriage return, the reverse of the usual pair.
    const QStringList lines = content.split(QStringLiteral("\n\r"));
    // Every line ends with the separator: the piece after the last one is empty.
    EXPECT_TRUE(lines.last().isEmpty()) << path.toStdString();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch m = line.match(lines[i]);
        EXPECT_TRUE(m.hasMatch()) << lines[i].toStdString();
        texts << m.captured(1);
    }
    return texts;
}

class TraceLogTest : public ::testing::Test {
protected:
    // The current directory and the folder given to SetTraceLogOptions are the same temporary one
    // in these tests, so the marker and the log are both found there.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_oldCurrent = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_folder.path()));
    }
    void TearDown() override {
        // Leaves the temporary folder before the member's destructor removes it.
        QDir::setCurrent(m_oldCurrent);
        // Off again (no "debug.xml" here) and away from the folder that goes now.
        SetTraceLogOptions(m_folder.path(), 0);
    }
    void enable() {
        // An empty file is enough, as its presence is what counts. The tests create it before they
        // call SetTraceLogOptions.
        QFile marker(m_folder.filePath(QStringLiteral("debug.xml")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    QString logPath() const { return m_folder.filePath(QStringLiteral("dranvex.log")); }
    QStringList rotated() const {
        // The underscore in the pattern keeps the current "dranvex.log" out of the list.
        return QDir(m_folder.path()).entryList({QStringLiteral("dranvex_*.log")}, QDir::Files, QDir::Name);
    }

    QTemporaryDir m_folder;
    QString m_oldCurrent;
};

} // namespace

TEST_F(TraceLogTest, LineIsTimeTabTextLineFeedCarriageReturnInUtf16) {
    enable();
    SetTraceLogOptions(m_folder.path(), 0);
    WriteTraceLog(QStringLiteral("hello \u00e9\u4e2d"));
    const QByteArray bytes = readAll(logPath());
    // 14 digits, a tab, 8 characters of text and 2 for the line end make 25 units, or 50 bytes.
    ASSERT_EQ(bytes.size(), (14 + 1 + 8 + 2) * 2);
    // Time digits, then the rest byte for byte, low byte first.
    for (int i = 0; i < 14; ++i) {
        EXPECT_TRUE(bytes[2 * i] >= '0' && bytes[2 * i] <= '9') << i;
        EXPECT_EQ(bytes[2 * i + 1], '\0') << i;
    }
    // The length is given because the bytes contain zeros, at which a plain string would end. 11
    // units make 22 bytes, starting after the 28 bytes of the time.
    const QByteArray tail("\t\0h\0e\0l\0l\0o\0 \0\xe9\0\x2d\x4e\n\0\r\0", 22);
    EXPECT_EQ(bytes.mid(28), tail);
    // No byte-order mark, no terminator.
    EXPECT_NE(bytes.left(2), QByteArray("\xff\xfe", 2));
}

TEST_F(TraceLogTest, WithoutDebugMarkerNothingIsWritten) {
    SetTraceLogOptions(m_folder.path(), 0);
    WriteTraceLog(QStringLiteral("not logged"));
    EXPECT_TRUE(readAll(logPath()).isEmpty());
    EXPECT_TRUE(rotated().isEmpty());
}

TEST_F(TraceLogTest, RotatesAboveTheLimitWithoutLosingALine) {
    enable();
    // Each line of "line NN" is (14 + 1 + 7 + 2) * 2 = 48 bytes: the third line passes 100.
    SetTraceLogOptions(m_folder.path(), 100);
    QStringList written;
    for (int i = 0; i < 3; ++i) {
        written << QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
        WriteTraceLog(written.last());
    }
    ASSERT_EQ(rotated().size(), 1);
    // The log is renamed by the very write that passes the limit: 144 bytes after the third line.
    // Until the next write there is no current log.
    EXPECT_FALSE(QFile::exists(logPath()));
    const QString first = rotated().first();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^dranvex_\\d{14}\\.log$")).match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(logTexts(m_folder.filePath(first)), written);

    // The next write starts a new log; several rotations within one second keep every file.
    for (int i = 3; i < 14; ++i) {
        written << QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
        WriteTraceLog(written.last());
    }
    EXPECT_EQ(rotated().size(), 4);
    QStringList all;
    for (const QString& file : rotated())
        all << logTexts(m_folder.filePath(file));
    all << logTexts(logPath());
    // Files rotated within one second need not sort by age, so the lines are ordered here. Their
    // two-digit numbers make the order of the text the order of writing.
    QStringList sorted = all;
    sorted.sort();
    EXPECT_EQ(sorted, written);
    EXPECT_EQ(logTexts(logPath()), QStringList{written.mid(12)});
}

// Run in a process of its own by the test below, so that its writes are the log's first use.
TEST(TraceLogChild, TwoThreadsWriteFirst) {
    // In an ordinary run the variable is absent and the test is skipped.
    const QString folder = qEnvironmentVariable("VANTREL_TRACE_CHILD_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by TraceLogFirstUse";
    ASSERT_TRUE(QDir::setCurrent(folder));
    SetTraceLogOptions(folder, 0);
    // Holds both threads until the other has arrived, so that their first writes meet as closely
    // as possible.
    std::latch start(2);
    auto writer = [&start](QChar name) {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i)
            WriteTraceLog(QStringLiteral("%1 %2").arg(name).arg(i));
    };
    std::thread a(writer, QLatin1Char('a'));
    std::thread b(writer, QLatin1Char('b'));
    a.join();
    b.join();
}

TEST(TraceLogFirstUse, TwoThreadsAtOnceMakeOneLogWithEveryLine) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // The inner scope closes the marker before the child is started.
        QFile marker(folder.filePath(QStringLiteral("debug.xml")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTREL_TRACE_CHILD_DIR"), folder.path());
    // The child runs its one test whatever shard this process is.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    // With the shard settings inherited, the child's single test could fall to another shard; the
    // child would then run nothing and still exit with 0.
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TraceLogChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // Checked before the exit code, which has no meaning after a crash. The child's merged output
    // goes into the message, since its own failures would not be visible here.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();

    const QStringList texts = logTexts(folder.filePath(QStringLiteral("dranvex.log")));
    // Two writers with 200 lines each. This also catches a child that skipped its test, which
    // would exit with 0 as well.
    ASSERT_EQ(texts.size(), 400);
    // Each writer's lines are whole and in its own order.
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        // The two writers may interleave freely, so each one's lines are picked out by its letter
        // and must then count from 0 to 199 without a gap.
        const QStringList own = texts.filter(QRegularExpression(QStringLiteral("^%1 ").arg(name)));
        ASSERT_EQ(own.size(), 200) << name.toStdString();
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(own[i], QStringLiteral("%1 %2").arg(name).arg(i));
    }
}
