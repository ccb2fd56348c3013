#pragma once

// Reading zip archives (the organisation archive, received archives): open, list entries,
// extract entries into files, close. Entry names are made relative so that nothing is ever
// written above the folder an archive is extracted into, and an entry that would inflate to an
// absurd size (a zip bomb) is refused.

#include <QString>
#include <cstdint>

// Result codes; every function also leaves its result in GetZipLastResult().
inline constexpr int ZR_OK = 0;
inline constexpr int ZR_NOFILE = 0x200;    // cannot open or create a file, or not a zip archive
inline constexpr int ZR_WRITE = 0x400;     // writing the output failed
inline constexpr int ZR_CORRUPT = 0x700;   // the entry's header is damaged
inline constexpr int ZR_READ = 0x800;      // the entry's extra data cannot be read
inline constexpr int ZR_PASSWORD = 0x1000; // wrong password
inline constexpr int ZR_ARGS = 0x10000;    // null handle, index out of range, bad target
inline constexpr int ZR_NOTZIP = 0x80000;  // the handle is not an archive handle
inline constexpr int ZR_FLATE = 0x5000000; // the compressed data is damaged, or inflates too far

// An entry never inflates past this, nor past kZipMaxRatio times its packed size.
inline constexpr int64_t kZipMaxEntrySize = int64_t(512) * 1024 * 1024;
inline constexpr int64_t kZipMaxRatio = 1000;
// Nor does one opened archive write more than the archive limits' bytes in all, or extract more
// entries than their count (files and folders, a repeated extraction counting again): many
// entries each below the entry cap could otherwise still fill the disk. The limits in use when
// the archive is opened hold for it (core/archive_limits.h).

// File-attribute bits of an entry, as the archiving side's Windows tools report them.
inline constexpr uint32_t kZipAttrReadOnly = 0x01;
inline constexpr uint32_t kZipAttrHidden = 0x02;
inline constexpr uint32_t kZipAttrSystem = 0x04;
inline constexpr uint32_t kZipAttrFolder = 0x10;
inline constexpr uint32_t kZipAttrArchive = 0x20;

struct ZipArchiveEntry {
    int index = 0; // for a request of index -1: the number of entries
    QString name;  // stored name made relative
    uint32_t attributes = 0;
    uint64_t accessTime = 0; // FILETIME values (100 ns since 1601, UTC)
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    int64_t compressedSize = 0;
    int64_t uncompressedSize = 0;
};

struct ZipArchiveHandle;

ZipArchiveHandle* OpenZipArchive(const QString& path, const char* password);
int GetZipArchiveItem(ZipArchiveHandle* handle, int index, ZipArchiveEntry& entry);
int SetZipArchiveBaseFolder(ZipArchiveHandle* handle, const QString& folder);
// Lowers the archive-wide caps for one archive, for callers that know what they expect; values
// above the archive limits it was opened with are not taken.
int SetZipArchiveLimits(ZipArchiveHandle* handle, int64_t maxTotalBytes, int maxExtractions);
// A relative target is taken below the base folder and must stay inside it; an absolute target
// is the caller's own choice.
int ExtractZipArchiveItem(ZipArchiveHandle* handle, int index, const QString& target);
int CloseZipArchive(ZipArchiveHandle* handle);
int GetZipLastResult();

// The entry-name rule: drive marks and leading separators go, and so does everything up to and
// including the last ".." component.
QString MakeZipEntryNameRelative(const QString& storedName);
