/*
 * Writes test archives through minizip. An ordinary entry is compressed and summed up by minizip;
 * one with a declared size is written raw, with its compressed bytes, size and CRC supplied here,
 * which lets the size disagree with the data.
 */
#include "support/zip_builder.h"

#include <QFile>
#include <zip.h>
#include <zlib.h>

namespace testsupport {

namespace {
QByteArray rawDeflate(const QByteArray& data) {
    z_stream z{};
    // Negative window bits leave out the zlib header and trailer, as zip entries need. The buffer
    // has deflateBound's size, so one Z_FINISH call is enough.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}
} // namespace

bool writeZip(const QString& path, const QList<ZipEntrySpec>& entries) {
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const ZipEntrySpec& e : entries) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = uInt(e.time.date().year());
        // QDate counts months from 1, minizip from 0: December is stored as 11.
        info.tmz_date.tm_mon = uInt(e.time.date().month() - 1);
        info.tmz_date.tm_mday = uInt(e.time.date().day());
        info.tmz_date.tm_hour = uInt(e.time.time().hour());
        info.tmz_date.tm_min = uInt(e.time.time().minute());
        info.tmz_date.tm_sec = uInt(e.time.time().second());
        info.external_fa = e.externalAttributes;
        const bool raw = e.declaredSize.has_value();
        const int method = e.deflate ? Z_DEFLATED : 0;
        ok = ok && zipOpenNewFileInZip4(zf, e.name.constData(), &info,
                                        e.localExtra.isEmpty() ? nullptr : e.localExtra.constData(),
                                        uInt(e.localExtra.size()), nullptr, 0, nullptr, method, Z_BEST_COMPRESSION,
                                        raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, e.versionMadeBy,
                                        0x800 /* UTF-8 names */) == ZIP_OK;
        if (!ok)
            break;
        // In raw mode minizip does not compress, so the deflating is done beforehand.
        const QByteArray payload = raw && e.deflate ? rawDeflate(e.data) : e.data;
        if (!payload.isEmpty())
            ok = zipWriteInFileInZip(zf, payload.constData(), unsigned(payload.size())) == ZIP_OK;
        if (raw) {
            // Taken over the uncompressed data, as the zip format defines it.
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size()));
            ok = ok && zipCloseFileInZipRaw64(zf, ZPOS64_T(*e.declaredSize), crc) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
        }
    }
    // zipClose comes first in the condition so that the archive is closed even after a failed
    // entry.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

QByteArray extendedTimestamp(uint8_t flags, const QList<int32_t>& unixTimes) {
    QByteArray block;
    auto le16 = [&](uint32_t v) {
        block.append(char(v & 0xff));
        block.append(char((v >> 8) & 0xff));
    };
    // Little-endian, so the bytes read "U", "T".
    le16(0x5455);
    // One flag byte plus four per time: two times give 9.
    le16(uint32_t(1 + 4 * unixTimes.size()));
    block.append(char(flags));
    for (int32_t t : unixTimes) {
        // Low half first; a time before 1970 keeps its two's complement bits, so -1 becomes four
        // 0xff bytes.
        le16(uint32_t(t) & 0xffff);
        le16(uint32_t(t) >> 16);
    }
    return block;
}

} // namespace testsupport
