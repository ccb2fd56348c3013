#pragma once

// The header kept beside a partly received file (".imh"): what the body (".imb") belongs to, so a
// later offer of the same file continues where the earlier transfer stopped. Its bytes are the
// serialised form the other clients of the platform write and read.

#include <QByteArray>
#include <QString>
#include <cstdint>

class CFileOrbit {
public:
    // The writer's client version, set at every store; read back but never compared.
    double m_version = 0;
    uint64_t m_size = 0;
    QString m_name;
    uint64_t m_createdTime = 0;
    uint64_t m_modifiedTime = 0;

    // Stores or loads the header at `path`; 1 on success, 0 when the file cannot be opened,
    // is not a plain file, or (Load) is cut short.
    int Save(const QString& path);
    int Load(const QString& path);

    // The header's bytes, and their reading: false when the bytes end before the last field.
    QByteArray Serialize() const;
    bool Deserialize(const QByteArray& bytes);
};
