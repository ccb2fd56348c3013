#pragma once

// Builds real zip archives in tests with minizip, entry by entry, including forms a hostile
// archive would use: any stored name, any host and attributes, local extra data, and a declared
// size that differs from the data.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace testsupport {

struct ZipEntrySpec {
    ZipEntrySpec(QByteArray entryName, QByteArray entryData, bool deflated = true, uint16_t madeBy = 0x0014,
                 uint32_t external = 0, QByteArray extra = {}, std::optional<uint64_t> declared = {})
        : name(std::move(entryName)), data(std::move(entryData)), deflate(deflated), versionMadeBy(madeBy),
          externalAttributes(external), localExtra(std::move(extra)), declaredSize(declared) {}

    QByteArray name; // stored bytes (UTF-8)
    QByteArray data;
    bool deflate = true;
    uint16_t versionMadeBy = 0x0014; // high byte: host (0 FAT, 3 Unix)
    uint32_t externalAttributes = 0;
    QByteArray localExtra;
    QDateTime time = QDateTime(QDate(2015, 12, 9), QTime(13, 5, 58));
    // When set, the archive claims this uncompressed size (the CRC is still of data).
    std::optional<uint64_t> declaredSize;
};

bool writeZip(const QString& path, const QList<ZipEntrySpec>& entries);

// "UT" extended time stamp block with the given flags and times in that order.
QByteArray extendedTimestamp(uint8_t flags, const QList<int32_t>& unixTimes);

} // namespace testsupport
