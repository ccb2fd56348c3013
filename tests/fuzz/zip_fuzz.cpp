// Feeds any bytes as a zip archive to the zip reader, as the organisation download uses it:
// list every entry and extract each under its own name into a folder. Nothing may be read
// past the file or written outside the folder; a wrongly encrypted entry is tried once more
// with a password.

#include "core/zip_archive.h"
#include "support/temp_program_folder.h"

#include "fuzz_input_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxEntries = 64;
constexpr int64_t kMaxBytes = 4 * 1024 * 1024;

struct Folders {
    // The reader logs its refusals into the program's log, which then lies below this folder.
    testsupport::TempProgramFolder program;
    QTemporaryDir root;
    QString archive = root.filePath(QStringLiteral("a.zip"));
    QString out = root.filePath(QStringLiteral("out/"));
};

void extractAll(const QString& archive, const QString& out, const char* password) {
    ZipArchiveHandle* zip = OpenZipArchive(archive, password);
    if (!zip)
        return;
    SetZipArchiveBaseFolder(zip, out);
    SetZipArchiveLimits(zip, kMaxBytes, kMaxEntries);
    ZipArchiveEntry all;
    GetZipArchiveItem(zip, -1, all);
    bool encrypted = false;
    for (int i = 0; i < all.index && i < kMaxEntries; ++i) {
        ZipArchiveEntry entry;
        if (GetZipArchiveItem(zip, i, entry) != ZR_OK)
            continue;
        encrypted |= ExtractZipArchiveItem(zip, i, entry.name) == ZR_PASSWORD;
    }
    // Going back to an earlier entry walks the archive again from its start.
    ZipArchiveEntry first;
    GetZipArchiveItem(zip, 0, first);
    CloseZipArchive(zip);
    if (encrypted && !password)
        extractAll(archive, out, "secret");
}

// Everything written must lie below the folder, links resolved, and nothing beside it.
void checkInside(const QString& root, const QString& out) {
    const QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList({QStringLiteral("a.zip"), QStringLiteral("out")})) {
        std::fprintf(stderr, "written beside the folder: %s\n", qPrintable(beside.join(QLatin1Char(' '))));
        std::abort();
    }
    const QString base = QFileInfo(out).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.canonicalFilePath().startsWith(base)) {
            std::fprintf(stderr, "%s lies outside %s\n", qPrintable(info.filePath()), qPrintable(base));
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folders folders;
    if (!WriteFuzzInput(folders.archive, data, size))
        return 0;
    QDir().mkpath(folders.out);
    extractAll(folders.archive, folders.out, nullptr);
    checkInside(folders.root.path(), folders.out);
    QDir(folders.out).removeRecursively();
    return 0;
}
