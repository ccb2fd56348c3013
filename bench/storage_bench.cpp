// Storing and searching chat history, saving and reloading a large directory, and the chat text
// packet's encode and decode. Every result is checked outside the timed part: the rows stored,
// the rows found, the directory read back and the text decoded; a wrong one fails the run.

#include "core/cust_record.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "protocol/pack_message.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Spelled as UTF-8 bytes, so the two characters do not depend on how the compiler reads the source
// file.
const QString kChinese = QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD"); // 你好

// Set by check and read once at the end of main, where it decides the exit code.
bool g_failed = false;

// Does nothing when the result holds. Otherwise it marks the run failed and stops the benchmark,
// but it returns normally, so the rest of the calling loop body, with its clean-up, still runs.
void check(benchmark::State& state, bool holds, const char* what) {
    if (holds)
        return;
    // SkipWithError marks only this benchmark's report; the flag is what carries the failure to
    // the process's exit code.
    g_failed = true;
    std::fprintf(stderr, "WRONG: %s\n", what);
    state.SkipWithError(what);
}

// 100000 history rows for one peer, each written as the chat window writes it (one statement).
void BM_HistoryInsert100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh folder and database in each iteration keep the expected count at exactly
        // 100,000. The database is declared after the folder, so it is destroyed first, before the
        // folder is removed.
        QTemporaryDir dir;
        CppSQLite3DB db;
        CQNSQLite::Open(dir.filePath("h.db"), &db);
        // SQLite then does not wait for the disk to sync, which keeps that wait out of the figure.
        db.Execute("PRAGMA synchronous=OFF;");
        state.ResumeTiming();
        // One transaction around all the inserts; without it SQLite would commit each statement on
        // its own.
        db.Execute("begin transaction;");
        for (int i = 0; i < 100000; ++i)
            CQNSQLite::AddHistory(5, i % 2, QStringLiteral("2015-12-09  13:05:59"),
                                  QStringLiteral("<div>message %1 ").arg(i) + kChinese + QStringLiteral("</div>"), &db);
        db.Execute("commit transaction;");
        state.PauseTiming();
        // The last row is the sample: i = 99999 is odd, so its submit value must be 1.
        const QList<QNHistoryRow> last = CQNSQLite::SearchHistory(5, QStringLiteral("message 99999 "), &db);
        check(state,
              CQNSQLite::CountHistory(5, &db) == 100000 && last.size() == 1 && last[0].submit == 1 &&
                  last[0].content == QStringLiteral("<div>message 99999 ") + kChinese + QStringLiteral("</div>"),
              "the history does not hold the 100,000 rows as written");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryInsert100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HistorySearch100k(benchmark::State& state) {
    QTemporaryDir dir;
    CppSQLite3DB db;
    CQNSQLite::Open(dir.filePath("h.db"), &db);
    db.Execute("begin transaction;");
    for (int i = 0; i < 100000; ++i)
        CQNSQLite::AddHistory(5, 0, QStringLiteral("t"), QStringLiteral("<div>message %1 ").arg(i) + kChinese, &db);
    db.Execute("commit transaction;");
    // Declared outside the loop so that the last iteration's result can be checked after timing
    // ends.
    QList<QNHistoryRow> found;
    for (auto _ : state) {
        found = CQNSQLite::SearchHistory(5, QStringLiteral("message 9999"), &db);
        benchmark::DoNotOptimize(found.size());
    }
    // Rows 9999 and 99990 to 99999, and no other.
    bool right = found.size() == 11;
    for (const QNHistoryRow& row : found) {
        // "<div>message " is 13 characters long, so mid(13) starts at the row's number and section
        // cuts it at the next space: "99995 ..." gives 99995, and 99995 / 10 is 9999.
        const int n = row.content.mid(13).section(QLatin1Char(' '), 0, 0).toInt();
        right = right && row.content.contains(QStringLiteral("message 9999")) && (n == 9999 || n / 10 == 9999);
    }
    check(state, right, "the search did not find exactly the 11 rows holding the text");
}
BENCHMARK(BM_HistorySearch100k)->Unit(benchmark::kMillisecond);

void BM_Directory50kSaveAndReload(benchmark::State& state) {
    CDepartmentRecordArray depts;
    CUserRecordArray users;
    for (int i = 0; i < 500; ++i) {
        auto* d = new CDepartmentRecord;
        d->SetId(i + 1);
        // Ids start at 1, so the first ten departments get parent 0, which is no department's id;
        // i = 10 to 19 get parent 1, and i = 499 gets 49. A parent's id is always below its
        // child's.
        d->SetParentId(i / 10);
        d->SetName(QStringLiteral("Department %1").arg(i));
        depts.Add(d);
    }
    for (int i = 0; i < 50000; ++i) {
        auto* u = new CUserRecord;
        u->SetUid(1000 + i);
        // Cycles through ids 1 to 500, giving each department 100 users.
        u->SetDeptId(i % 500 + 1);
        u->SetName(kChinese + QString::number(i));
        u->SetStatusText(QStringLiteral("busy"));
        u->SetAvatar(QStringLiteral("%1.png").arg(i));
        users.Add(u);
    }
    QTemporaryDir dir;
    CppSQLite3DB db;
    CQNSQLite::Open(dir.filePath("d.db"), &db);
    for (auto _ : state) {
        // Each iteration saves into the same database, so from the second one on the size check
        // below also requires that a save replaces the earlier rows instead of adding to them.
        CQNSQLite::SaveOrganisation(depts, users, &db);
        CDepartmentRecordArray loadedDepts;
        CUserRecordArray loadedUsers;
        CQNSQLite::LoadDepartments(&db, loadedDepts);
        CQNSQLite::LoadUsers(&db, loadedUsers, 1, 0);
        benchmark::DoNotOptimize(loadedUsers.GetSize());
        state.PauseTiming();
        // Equal sizes rule out extra rows; the lookup by uid then finds missing or changed users.
        // The null test on back comes before its fields are read.
        bool same = loadedDepts.GetSize() == depts.GetSize() && loadedUsers.GetSize() == users.GetSize();
        for (const CUserRecord* u : users.Records()) {
            const CUserRecord* back = loadedUsers.FindByUid(u->GetUid());
            same = same && back && back->GetName() == u->GetName() && back->GetDeptId() == u->GetDeptId() &&
                   back->GetStatusText() == u->GetStatusText();
        }
        check(state, same, "the directory read back differs from the one saved");
        state.ResumeTiming();
        loadedDepts.DeleteAll();
        loadedUsers.DeleteAll();
    }
    depts.DeleteAll();
    users.DeleteAll();
}
BENCHMARK(BM_Directory50kSaveAndReload)->Unit(benchmark::kMillisecond);

QString chinese200() {
    QString s;
    // U+4E00 to U+4EC7, each a single QChar that takes three bytes in UTF-8.
    for (int i = 0; i < 200; ++i)
        s.append(QChar(0x4E00 + i));
    return s;
}

void BM_TextEncode200Chinese(benchmark::State& state) {
    const QString text = chinese200();
    for (auto _ : state) {
        CPackText t;
        t.SetText(text);
        t.SetFontName(QStringLiteral("Arial"));
        // Sized after both setters, because the length depends on the contents and Write receives
        // only a pointer, with no size.
        std::vector<uint8_t> buffer(t.GetLength(), 0);
        t.Write(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    // The loop's packet and buffer are gone by now, so the same encoding is made once more,
    // untimed, for the check.
    CPackText t;
    t.SetText(text);
    t.SetFontName(QStringLiteral("Arial"));
    std::vector<uint8_t> buffer(t.GetLength(), 0);
    t.Write(buffer.data());
    CPackText back;
    check(state,
          back.Read(buffer.data(), uint32_t(buffer.size())) > 0 && back.GetText() == text &&
              back.GetFontName() == QStringLiteral("Arial"),
          "the encoded text does not decode to the text");
}
BENCHMARK(BM_TextEncode200Chinese);

void BM_TextDecode200Chinese(benchmark::State& state) {
    CPackText t;
    t.SetText(chinese200());
    // Encoded once before the loop, so only decoding is timed.
    const QByteArray bytes = t.Serialize();
    QString decoded;
    for (auto _ : state) {
        CPackText in;
        in.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(in.GetText());
        decoded = in.GetText();
    }
    check(state, decoded == chinese200(), "the decoded text differs from the one encoded");
}
BENCHMARK(BM_TextDecode200Chinese);

} // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left over is reported as
    // unrecognised and ends the run before any benchmark starts.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_failed) {
        std::fprintf(stderr, "WRONG: some results were wrong (see above)\n");
        return 1;
    }
    std::printf("every result checked\n");
    return 0;
}
