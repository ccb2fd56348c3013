#pragma once

// What the transfer benchmarks share: a large source file in a fixed pattern with its digest,
// the digest of what arrived, and an event wait that does not add a polling period to the time.

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace benchsupport {

// Bytes of `size` in a fixed pattern, also written to `path`.
inline std::shared_ptr<std::string> writePatternedFile(const QString& path, size_t size) {
    auto content = std::make_shared<std::string>(size, '\0');
    for (size_t i = 0; i < content->size(); ++i)
        (*content)[i] = char((i * 2654435761u) >> 13);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content->data(), qint64(content->size()));
    return content;
}

// A patterned file in a folder of its own, with its bytes and their MD5.
struct PatternedSource {
    QTemporaryDir dir;
    QString path;
    QByteArray content;
    QByteArray digest;

    explicit PatternedSource(size_t size) : path(dir.filePath(QStringLiteral("source.bin"))) {
        const std::shared_ptr<std::string> bytes = writePatternedFile(path, size);
        content = QByteArray(bytes->data(), qsizetype(bytes->size()));
        digest = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    }
};

inline QByteArray md5Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Handles events until the condition holds, sleeping only while none come (a polling wait would
// add its period to what is timed); false at the deadline.
template <class Condition> bool handleEventsUntil(const Condition& holds, int deadlineMs) {
    QElapsedTimer clock;
    clock.start();
    while (!holds()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Times one transfer beside its baseline, each iteration both in turn, and reports both rates for
// `bytes` per transfer and the subject's share of the baseline's rate. A transfer that fails
// (no time) ends the run with its reason.
inline void RunBesideBaseline(benchmark::State& state, double bytes,
                              const std::function<std::optional<double>(std::string&)>& baseline,
                              const std::function<std::optional<double>(std::string&)>& subject,
                              const char* baselineName, const char* subjectName, const char* shareName) {
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    for (auto _ : state) {
        std::string failure;
        const std::optional<double> b = baseline(failure);
        const std::optional<double> s = b ? subject(failure) : std::nullopt;
        if (!s) {
            state.SkipWithError(failure.c_str());
            return;
        }
        baselineSeconds += *b;
        subjectSeconds += *s;
        // The iteration's time is the two transfers' together.
        state.SetIterationTime(*b + *s);
    }
    const double mib = double(state.iterations()) * bytes / (1024.0 * 1024.0);
    state.counters[baselineName] = mib / baselineSeconds;
    state.counters[subjectName] = mib / subjectSeconds;
    state.counters[shareName] = baselineSeconds / subjectSeconds;
}

} // namespace benchsupport
