#pragma once

// For readers that take a file: the fuzz input written to a path, whole.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

inline bool WriteFuzzInput(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// The input as a file of that name in a folder of this process; empty when it is longer than
// maxSize (a size no real file of the kind comes near) or could not be written.
inline QString FuzzInputFile(const QString& name, const uint8_t* data, size_t size, size_t maxSize) {
    if (size > maxSize)
        return {};
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    return WriteFuzzInput(path, data, size) ? path : QString();
}
