/*
 * Reads zip archives through minizip and extracts their entries one at a time. OpenZipArchive
 * returns a handle that owns the minizip file, the entry read last and the running totals; the
 * calls that take a handle check it first, and CloseZipArchive frees it. An extraction reads the
 * entry's record, settles the target path, applies the count and size limits, then inflates into a
 * file that is renamed into place. Results are also kept per thread for GetZipLastResult. Since
 * minizip has one current entry, calls on the same handle share its position and must not overlap.
 */
#include "core/zip_archive.h"

#include "core/archive_limits.h"
#include "core/file_time.h"
#include "core/log_file.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <cstring>
#include <memory>
#include <unzip.h>
#include <vector>

// Refusals and failures go to the program's log: a refused archive must be explainable later.
static void zipLog(const QString& text) {
    CLogFile().Write(text, 3);
}

namespace {

constexpr int kKindArchive = 1;
constexpr size_t kTransferSize = 16384;
// One per thread, so a call elsewhere cannot overwrite a result before its caller asks for it.
thread_local int t_lastResult = ZR_OK;

int setResult(int result) {
    t_lastResult = result;
    return result;
}

// File times count units of 100 ns, ten million to the second: second 1 of 1970 becomes
// kFileTimeOf1970 + 10000000. For a negative count the unsigned product wraps and the addition
// wraps it back.
uint64_t filetimeFromUnix(int64_t seconds) {
    return uint64_t(seconds) * 10000000ull + kFileTimeOf1970;
}
int64_t unixFromFiletime(uint64_t filetime) {
    return int64_t((filetime - kFileTimeOf1970) / 10000000ull);
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// A colon in second place is enough, so "C:x" counts as absolute just as "/x" and "\x" do.
bool isAbsoluteTarget(const QString& t) {
    return (!t.isEmpty() && isSeparator(t[0])) || (t.size() > 1 && t[1] == QLatin1Char(':'));
}

QString toLocalSeparators(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

// What one open archive carries from call to call. The struct has no destructor that closes zip,
// so whoever drops the state must call unzClose first.
struct ZipArchiveState {
    unzFile zip = nullptr;
    int openEntry = -1; // entry open for reading
    int position = -1;  // entry minizip currently points at
    ZipArchiveEntry cached;
    // The entry that cached and cachedEncrypted describe; the three change together. -1 until one
    // was read.
    int cachedIndex = -1;
    bool cachedEncrypted = false;
    std::string password;
    bool hasPassword = false;
    std::vector<char> buffer;
    QString baseFolder; // ends with '/'
    int64_t count = 0;
    // The archive limits in use when the archive was opened, and the caps for it (at most those).
    CQNUtility::ArchiveLimits limits = CQNUtility::GetArchiveLimits();
    // Both caps start from limits, which must therefore stay declared before them.
    int64_t maxTotal = limits.maxBytes;
    int maxExtractions = limits.maxEntries;
    int64_t written = 0; // bytes of every extracted file so far
    int extractions = 0;
};

struct ZipArchiveHandle {
    int kind = kKindArchive;
    std::unique_ptr<ZipArchiveState> state;
};

namespace {

// A null handle gives ZR_ARGS, one without an open archive ZR_NOTZIP. Callers dereference the
// state only after ZR_OK.
int checkHandle(ZipArchiveHandle* handle) {
    if (!handle)
        return ZR_ARGS;
    if (handle->kind != kKindArchive || !handle->state || !handle->state->zip)
        return ZR_NOTZIP;
    return ZR_OK;
}

void closeOpenEntry(ZipArchiveState& s) {
    if (s.openEntry >= 0) {
        unzCloseCurrentFile(s.zip);
        s.openEntry = -1;
    }
}

// An empty folder stays empty; adding a slash would turn it into the file system's root.
QString withTrailingSeparator(QString folder) {
    if (!folder.isEmpty() && !isSeparator(folder.back()))
        folder += QLatin1Char('/');
    return toLocalSeparators(folder);
}

uint32_t attributesOf(uint32_t versionMadeBy, uint32_t external) {
    // The high byte of "version made by" tells which system's format the external attributes are
    // in.
    const uint32_t host = (versionMadeBy >> 8) & 0xff;
    if (host == 0 || host == 7 || host == 11 || host == 14) // FAT, Macintosh, NTFS, VFAT
        return external & (kZipAttrReadOnly | kZipAttrHidden | kZipAttrSystem | kZipAttrFolder | kZipAttrArchive);
    // Other hosts are read as Unix, with the file mode in the upper 16 bits: bit 30 is the
    // directory bit, bit 23 the owner's write permission. Mode 040755 has both and becomes a
    // folder that is not read-only; 0100444 has neither and becomes a read-only file.
    uint32_t attributes = kZipAttrArchive;
    if (external & (1u << 30))
        attributes |= kZipAttrFolder;
    if (!(external & (1u << 23)))
        attributes |= kZipAttrReadOnly;
    return attributes;
}

// The upper word packs year since 1980, month and day, the lower one hour, minute and half
// seconds. 0x58216000 reads as 2024-01-01 12:00:00, taken in the system's time zone because the
// format names none. An impossible date, such as month 0, gives 0.
uint64_t filetimeFromDos(uint32_t dosDate) {
    const uint32_t date = dosDate >> 16, time = dosDate & 0xffff;
    const QDate d(int((date >> 9) & 0x7f) + 1980, int((date >> 5) & 0x0f), int(date & 0x1f));
    const QTime t(int((time >> 11) & 0x1f), int((time >> 5) & 0x3f), int(time & 0x1f) * 2);
    const QDateTime local(d, t, QTimeZone::systemTimeZone());
    return local.isValid() ? filetimeFromUnix(local.toSecsSinceEpoch()) : 0;
}

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters.
uint32_t readLe16(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t readLe32(const unsigned char* p) {
    return readLe16(p) | readLe16(p + 2) << 16;
}

// The extended time stamp ("UT") of the local extra data overrides the DOS time.
void applyExtendedTimestamp(const std::vector<unsigned char>& extra, ZipArchiveEntry& entry) {
    size_t pos = 0;
    // Each field has a four-byte header, id and size; asking for five bytes guarantees that
    // extra[data] exists. The subtraction cannot wrap, since a position past the end returns
    // below.
    while (extra.size() - pos >= 5) {
        const uint32_t id = readLe16(&extra[pos]);
        const size_t size = readLe16(&extra[pos + 2]);
        const size_t data = pos + 4;
        if (id == 0x5455) {
            const size_t end = std::min(extra.size(), data + size);
            const unsigned flags = extra[data];
            size_t at = data + 1;
            // The low three flag bits tell which times follow, in this order, and an absent one
            // takes no space. Flags 5 puts the modification time at data + 1 and the creation time
            // at data + 5. Times that are absent or cut off keep their DOS value.
            uint64_t* targets[3] = {&entry.modificationTime, &entry.accessTime, &entry.creationTime};
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit)))
                    continue;
                if (at + 4 > end)
                    break;
                *targets[bit] = filetimeFromUnix(int32_t(readLe32(&extra[at])));
                at += 4;
            }
            return;
        }
        pos = data + size;
        if (pos > extra.size())
            return;
    }
}

// Steps only go forwards, so an earlier index starts over: from position 7, index 5 takes a rewind
// and five steps. Reading entries in ascending order avoids the rewinds.
int goToEntry(ZipArchiveState& s, int index) {
    if (s.position < 0 || index < s.position) {
        if (unzGoToFirstFile(s.zip) != UNZ_OK)
            return ZR_CORRUPT;
        s.position = 0;
    }
    while (s.position < index) {
        if (unzGoToNextFile(s.zip) != UNZ_OK) {
            // The position is unknown after a failed step; -1 makes the next call start from the
            // first entry.
            s.position = -1;
            return ZR_CORRUPT;
        }
        ++s.position;
    }
    return ZR_OK;
}

int readEntry(ZipArchiveState& s, int index, ZipArchiveEntry& entry) {
    // A hit does not move minizip, which may stand on another entry after a failed read.
    // Extraction therefore calls goToEntry itself afterwards.
    if (index == s.cachedIndex) {
        entry = s.cached;
        return ZR_OK;
    }
    if (int r = goToEntry(s, index); r != ZR_OK)
        return r;
    unz_file_info64 info;
    char name[1024];
    if (unzGetCurrentFileInfo64(s.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZR_CORRUPT;
    // size_filename is the stored length even when the name was cut to fit the buffer, so the
    // smaller value bounds the read.
    const size_t nameLength = std::min<size_t>(info.size_filename, sizeof name);

    // Opening raw reads the local header without inflating or decrypting.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(s.zip, &method, &level, 1) != UNZ_OK)
        return ZR_READ;
    std::vector<unsigned char> extra;
    const int extraSize = unzGetLocalExtrafield(s.zip, nullptr, 0);
    if (extraSize > 0) {
        extra.resize(size_t(extraSize));
        if (unzGetLocalExtrafield(s.zip, extra.data(), unsigned(extraSize)) != extraSize) {
            unzCloseCurrentFile(s.zip);
            return ZR_READ;
        }
    }
    unzCloseCurrentFile(s.zip);

    ZipArchiveEntry e;
    e.index = index;
    e.name = MakeZipEntryNameRelative(QString::fromUtf8(name, qsizetype(nameLength)));
    e.attributes = attributesOf(uint32_t(info.version), uint32_t(info.external_fa));
    e.accessTime = e.creationTime = e.modificationTime = filetimeFromDos(uint32_t(info.dosDate));
    applyExtendedTimestamp(extra, e);
    e.compressedSize = int64_t(info.compressed_size);
    e.uncompressedSize = int64_t(info.uncompressed_size);
    // The cache is filled only after everything was read, so a failure above leaves the previous
    // entry's data intact.
    s.cached = e;
    s.cachedIndex = index;
    s.cachedEncrypted = (info.flag & 1) != 0;
    entry = e;
    return ZR_OK;
}

bool createLevels(const QString& folder) {
    return QDir().mkpath(folder);
}

// A relative target must not climb out of the base folder, whatever the caller passes.
bool staysInside(const QString& base, const QString& path) {
    // The added slash keeps siblings out: with base /a/b, /a/b/c passes, but /a/bc does not, nor
    // does /a/b/../c, which cleans to /a/c. The base itself passes.
    const QString cleanBase = QDir::cleanPath(base);
    const QString clean = QDir::cleanPath(path);
    return clean == cleanBase || clean.startsWith(cleanBase + QLatin1Char('/'));
}

bool setTimes(const QString& path, const ZipArchiveEntry& e) {
    QFile f(path);
    // ReadWrite keeps the content; WriteOnly would truncate the file just extracted.
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const bool ok = f.setFileTime(QDateTime::fromSecsSinceEpoch(unixFromFiletime(e.modificationTime), QTimeZone::utc()),
                                  QFileDevice::FileModificationTime) &&
                    f.setFileTime(QDateTime::fromSecsSinceEpoch(unixFromFiletime(e.accessTime), QTimeZone::utc()),
                                  QFileDevice::FileAccessTime);
    return ok;
}

} // namespace

QString MakeZipEntryNameRelative(const QString& storedName) {
    QString name = storedName;
    // Removing one prefix can uncover another, hence the loop: "C:\D:x" loses "C:", the separator
    // and "D:", leaving "x".
    for (;;) {
        if (name.size() >= 2 && name[1] == QLatin1Char(':'))
            name.remove(0, 2);
        else if (!name.isEmpty() && isSeparator(name[0]))
            name.remove(0, 1);
        else
            break;
    }
    // Everything up to and including the last ".." component goes.
    qsizetype cut = -1;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name[i])) {
            // Only a whole component counts: "a/../b" becomes "b", while "a..b/c" stays as it is.
            if (i - start == 2 && name[start] == QLatin1Char('.') && name[start + 1] == QLatin1Char('.'))
                cut = i;
            start = i + 1;
        }
    }
    // The separator after the ".." goes too. A name that ends in ".." has none, so the count is
    // held to the name's length and the result is empty.
    if (cut >= 0)
        name.remove(0, std::min(cut + 1, name.size()));
    return name;
}

int GetZipLastResult() {
    return t_lastResult;
}

ZipArchiveHandle* OpenZipArchive(const QString& path, const char* password) {
    auto state = std::make_unique<ZipArchiveState>();
    if (password) {
        state->password = password;
        state->hasPassword = true;
    }
    // Taken once, at opening: a later change of the current folder does not move the base.
    state->baseFolder = withTrailingSeparator(QDir::currentPath());
    if (!QFileInfo(path).isFile()) {
        setResult(ZR_NOFILE);
        return nullptr;
    }
    state->zip = unzOpen64(QFile::encodeName(path).constData());
    unz_global_info64 global;
    if (!state->zip || unzGetGlobalInfo64(state->zip, &global) != UNZ_OK) {
        if (state->zip)
            unzClose(state->zip);
        setResult(ZR_NOFILE);
        return nullptr;
    }
    state->count = int64_t(global.number_entry);
    auto* handle = new ZipArchiveHandle;
    handle->state = std::move(state);
    setResult(ZR_OK);
    return handle;
}

int GetZipArchiveItem(ZipArchiveHandle* handle, int index, ZipArchiveEntry& entry) {
    if (int r = checkHandle(handle); r != ZR_OK)
        return setResult(r);
    ZipArchiveState& s = *handle->state;
    if (index < -1 || index >= s.count)
        return setResult(ZR_ARGS);
    closeOpenEntry(s);
    // Index -1 asks about the archive instead of an entry: index then returns the number of
    // entries and the other fields keep their defaults.
    if (index == -1) {
        entry = ZipArchiveEntry();
        entry.index = int(s.count);
        return setResult(ZR_OK);
    }
    return setResult(readEntry(s, index, entry));
}

int SetZipArchiveBaseFolder(ZipArchiveHandle* handle, const QString& folder) {
    if (int r = checkHandle(handle); r != ZR_OK)
        return setResult(r);
    handle->state->baseFolder = withTrailingSeparator(folder);
    return setResult(ZR_OK);
}

int SetZipArchiveLimits(ZipArchiveHandle* handle, int64_t maxTotalBytes, int maxExtractions) {
    if (int r = checkHandle(handle); r != ZR_OK)
        return setResult(r);
    if (maxTotalBytes < 0 || maxExtractions < 0)
        return setResult(ZR_ARGS);
    // A caller can tighten the caps but not raise them above the limits taken at opening. What was
    // already extracted still counts against the new values.
    handle->state->maxTotal = std::min(maxTotalBytes, handle->state->limits.maxBytes);
    handle->state->maxExtractions = std::min(maxExtractions, handle->state->limits.maxEntries);
    return setResult(ZR_OK);
}

int ExtractZipArchiveItem(ZipArchiveHandle* handle, int index, const QString& target) {
    if (int r = checkHandle(handle); r != ZR_OK)
        return setResult(r);
    ZipArchiveState& s = *handle->state;
    if (index < 0 || index >= s.count)
        return setResult(ZR_ARGS);
    closeOpenEntry(s);
    ZipArchiveEntry e;
    if (int r = readEntry(s, index, e); r != ZR_OK)
        return setResult(r);
    if (int r = goToEntry(s, index); r != ZR_OK)
        return setResult(r);

    // An absolute target is used as given; the base folder and the check against leaving it apply
    // to relative ones.
    const bool absolute = isAbsoluteTarget(target);
    const QString local = toLocalSeparators(target);
    const QString full = absolute ? local : s.baseFolder + local;
    if (!absolute && !staysInside(s.baseFolder, full)) {
        zipLog(QStringLiteral("zip: entry %1 target \"%2\" leaves the folder %3; refused")
                   .arg(index)
                   .arg(target, s.baseFolder));
        return setResult(ZR_ARGS);
    }
    if (s.extractions >= s.maxExtractions) {
        zipLog(QStringLiteral("zip: entry %1 \"%2\" passes the archive's %3 extractions; refused")
                   .arg(index)
                   .arg(e.name)
                   .arg(s.maxExtractions));
        return setResult(ZR_FLATE);
    }
    // Counted before the work and not taken back, so folders and failed attempts use up the
    // allowance too.
    ++s.extractions;
    if (e.attributes & kZipAttrFolder)
        return setResult(createLevels(full) ? ZR_OK : ZR_NOFILE);

    // For "a/b/c.txt" below "/base/" this gives the folder "/base/a/b/" and the name "c.txt".
    // Without a slash the index is -1, so the name is the whole target and its folder part is
    // empty.
    const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
    const QString fileName = local.mid(slash + 1);
    const QString folder = absolute ? local.left(slash + 1) : s.baseFolder + local.left(slash + 1);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return setResult(ZR_NOFILE);
    if (!folder.isEmpty() && !createLevels(folder))
        return setResult(ZR_NOFILE);

    // Refuse entries that announce an absurd size before inflating anything.
    const int64_t limit = std::min({kZipMaxEntrySize, std::max<int64_t>(e.compressedSize, 1) * kZipMaxRatio,
                                    std::max<int64_t>(s.maxTotal - s.written, 0)});
    // The limit is the smallest of the cap per entry, the compressed size times kZipMaxRatio and
    // what the archive has left. With a total of 1500 and 1000 written, at most 500 remain, so an
    // entry announcing 501 bytes is refused.
    if (e.uncompressedSize > limit) {
        zipLog(QStringLiteral("zip: entry %1 \"%2\" would inflate to %3 bytes from %4 (%5 left for the archive); "
                              "refused")
                   .arg(index)
                   .arg(e.name)
                   .arg(e.uncompressedSize)
                   .arg(e.compressedSize)
                   .arg(s.maxTotal - s.written));
        return setResult(ZR_FLATE);
    }

    // Written beside the target and renamed into place: a failed extraction leaves any older file intact.
    platform::AtomicFile out(folder + fileName);
    if (!out.open())
        return setResult(ZR_NOFILE);
    if (unzOpenCurrentFilePassword(s.zip, s.hasPassword ? s.password.c_str() : nullptr) != UNZ_OK)
        return setResult(ZR_FLATE);
    s.openEntry = index;
    if (s.buffer.empty())
        s.buffer.resize(kTransferSize);
    int result = ZR_OK;
    int64_t total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(s.zip, s.buffer.data(), unsigned(s.buffer.size()));
        if (n == 0)
            break;
        if (n < 0) {
            result = n == UNZ_ERRNO ? ZR_NOFILE : ZR_FLATE;
            break;
        }
        total += n;
        // The announced size need not match the data, so the real bytes are counted as well,
        // before the write: nothing past the limit reaches the file.
        if (total > limit) {
            zipLog(QStringLiteral("zip: entry %1 \"%2\" inflates past %3 bytes; refused")
                       .arg(index)
                       .arg(e.name)
                       .arg(limit));
            result = ZR_FLATE;
            break;
        }
        if (!out.write(s.buffer.data(), n)) {
            result = ZR_WRITE;
            break;
        }
    }
    const int closed = unzCloseCurrentFile(s.zip);
    s.openEntry = -1;
    // minizip reports a checksum mismatch only on closing an entry that was read to its end, so
    // success is not settled before this.
    if (result == ZR_OK && closed == UNZ_CRCERROR)
        result = ZR_FLATE;
    // Encryption has no check value of its own: a wrong password shows as damaged data.
    if (result == ZR_FLATE && s.cachedEncrypted && total <= limit)
        result = ZR_PASSWORD;
    if (result != ZR_OK) {
        // Running past the limit was logged inside the loop; this condition avoids a second entry
        // for it.
        if (result != ZR_FLATE || total <= limit)
            zipLog(QStringLiteral("zip: entry %1 \"%2\" not extracted, result 0x%3")
                       .arg(index)
                       .arg(e.name)
                       .arg(result, 0, 16));
        out.cancel();
        return setResult(result);
    }
    if (!out.commit()) {
        zipLog(QStringLiteral("zip: entry %1 \"%2\" not extracted: %3").arg(index).arg(e.name, out.errorString()));
        return setResult(ZR_WRITE);
    }
    // Only a committed file uses up the archive's byte allowance.
    s.written += total;
    // The result is not used: a file whose times could not be set still counts as extracted.
    setTimes(folder + fileName, e);
    // Write permission goes last, because setTimes has to open the file for writing.
    if (e.attributes & kZipAttrReadOnly) {
        QFile::setPermissions(folder + fileName, QFile::permissions(folder + fileName) &
                                                     ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                                       QFileDevice::WriteGroup | QFileDevice::WriteOther));
    }
    return setResult(ZR_OK);
}

// After ZR_OK the pointer is dead and must not be used again; a handle the check refuses is not
// freed.
int CloseZipArchive(ZipArchiveHandle* handle) {
    if (int r = checkHandle(handle); r != ZR_OK)
        return setResult(r);
    closeOpenEntry(*handle->state);
    unzClose(handle->state->zip);
    delete handle;
    return setResult(ZR_OK);
}
