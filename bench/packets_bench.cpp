// Encode and decode cost of the login request and a 200-user directory page.

#include "protocol/pack_directory_lists.h"
#include "protocol/pack_login.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Every field follows from the index alone, so the write and read benchmarks work on identical
// pages: user 20 gets uid 1020, department 3 (20 % 17) and avatar 20.png.
CPackUserList makeUserPage(int users) {
    CPackUserList page;
    for (int i = 0; i < users; ++i) {
        CPackUser u;
        u.m_seq = static_cast<uint32_t>(i);
        u.m_uid = static_cast<uint32_t>(1000 + i);
        u.m_departmentId = static_cast<uint32_t>(i % 17);
        u.m_name = QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89") + QString::number(i);
        u.m_status = QStringLiteral("busy with the quarterly report");
        u.m_avatar = QStringLiteral("%1.png").arg(i);
        page.GetUsers().append(u);
    }
    return page;
}

void BM_LoginWrite(benchmark::State& state) {
    CPackLogin login;
    login.SetUserName(QStringLiteral("zhangsan"));
    login.SetPassword(QStringLiteral("correct horse"));
    for (auto _ : state) {
        // Write gets a bare pointer and no size, so the buffer must be sized from GetLength()
        // first. Allocating and zeroing it happens inside the loop and counts towards the measured
        // time.
        std::vector<uint8_t> buffer(login.GetLength(), 0);
        login.Write(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_LoginWrite);

void BM_LoginRead(benchmark::State& state) {
    CPackLogin login;
    login.SetUserName(QStringLiteral("zhangsan"));
    login.SetPassword(QStringLiteral("correct horse"));
    // Serialized once before the loop, so that only decoding is timed.
    const QByteArray bytes = login.Serialize();
    for (auto _ : state) {
        // A new packet each time keeps fields from an earlier Read out of this one; its
        // construction and destruction are timed too.
        CPackLogin in;
        benchmark::DoNotOptimize(
            in.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size())));
    }
}
BENCHMARK(BM_LoginRead);

void BM_UserPageWrite(benchmark::State& state) {
    CPackUserList page = makeUserPage(200);
    for (auto _ : state) {
        std::vector<uint8_t> buffer(page.GetLength(), 0);
        page.Write(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    // Total bytes over all iterations, from which the library derives a bytes-per-second rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.GetLength());
}
BENCHMARK(BM_UserPageWrite);

void BM_UserPageRead(benchmark::State& state) {
    CPackUserList page = makeUserPage(200);
    const QByteArray bytes = page.Serialize();
    for (auto _ : state) {
        // Starting from an empty list means each pass decodes all 200 users into a fresh object.
        CPackUserList in;
        benchmark::DoNotOptimize(
            in.Read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_UserPageRead);

} // namespace

BENCHMARK_MAIN();
