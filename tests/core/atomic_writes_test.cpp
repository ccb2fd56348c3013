#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/zip_archive.h"

#include "support/file_size_limit.h"
#include "support/temp_program_folder.h"
#include "support/zip_builder.h"

#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using testsupport::expectWholeOrNothing;
using testsupport::TempProgramFolder;

namespace {

QImage noise(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, random.generate());
    return image;
}

// A full disk (here a file-size limit) must never leave a file of the client cut short: each
// writer reports the failure and the older file stays as it was.
TEST(AtomicWrites, EveryCoreWriterIsWholeOrNothingOnAFullDisk) {
    TempProgramFolder folder;
    const QString root = folder.root();
    // Between the limit and Qt's write buffer (16 KiB), where a buffered writer finds out last.
    const QImage picture = noise(40);
    TempProgramFolder::writeFile(root + "/source.bin", QByteArray(6000, 's'));
    ASSERT_TRUE(testsupport::writeZip(root + "/a.zip", {{"entry.bin", QByteArray(6000, 'z')}}));

    const struct {
        const char* name;
        QString path;
        std::function<bool()> save;
    } writers[] = {
        {"copy", root + "/copy.bin",
         [&] { return CQNUtility::CopyFiles(root + "/source.bin", root + "/copy.bin") == 1; }},
        {"png", root + "/picture.png",
         [&] { return CQNUtility::SaveBitmapAsPng(picture, root + "/picture.png") == 1; }},
        {"bmp", root + "/picture.bmp",
         [&] {
             CQNUtility::BitmapInfo info;
             return CQNUtility::CreateBitmapInfo(picture, info) == 1 &&
                    CQNUtility::WriteBitmapFile(root + "/picture.bmp", info, picture) == 1;
         }},
        {"zip entry", root + "/out/entry.bin",
         [&] {
             ZipArchiveHandle* zip = OpenZipArchive(root + "/a.zip", nullptr);
             if (!zip)
                 return false;
             SetZipArchiveBaseFolder(zip, root + "/out");
             const int result = ExtractZipArchiveItem(zip, 0, QStringLiteral("entry.bin"));
             CloseZipArchive(zip);
             return result == ZR_OK;
         }},
    };
    QDir().mkpath(root + "/out");
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        expectWholeOrNothing(w.path, w.save);
    }
}

} // namespace
