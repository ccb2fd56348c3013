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
#include <memory>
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

} // namespace benchsupport
