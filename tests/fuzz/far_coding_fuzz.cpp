// Feeds any bytes to what reads a remote-desktop peer: the item reader on both sides, the tile
// record, the block decoders of every tile mode, the viewer's tile images and mode-14 cells. No read
// may leave its buffer and nothing may be allocated beyond the bounds a record is checked against.

#include "media/far_coding.h"
#include "media/far_coding_frames.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kMaxDecoded = 1 << 20;

void readCommands(const QByteArray& bytes) {
    // The same bytes whole and in two reads must not upset the reader.
    for (qsizetype cut : {bytes.size(), bytes.size() / 2}) {
        far::ItemReader reader;
        reader.append(QByteArrayView(bytes).first(cut));
        far::Command command;
        for (int round = 0; round < 2; ++round) {
            if (bytes.size() % 2)
                (void)reader.takeAck();
            while (reader.takeCommand(command) != far::ItemReader::Status::NeedMore) {
                (void)command.integer(1);
                (void)command.number(2);
            }
            reader.append(QByteArrayView(bytes).sliced(cut));
            cut = bytes.size();
        }
    }
}

void readReplies(const QByteArray& bytes) {
    far::ItemReader reader;
    reader.append(bytes);
    int64_t number = 0;
    far::TileRecord record;
    QByteArray data;
    if (reader.takeNumber(number) == far::ItemReader::Status::Item &&
        reader.takeRecord(record) == far::ItemReader::Status::Item)
        if (far::recordWithinBounds(record, far::kCompressJpeg, 1920, 1080))
            (void)reader.takeData(record.dataSize, data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000)
        return 0;
    // An exact-size copy so that AddressSanitizer sees any read past the end.
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const uint8_t selector = data[0];

    switch (selector % 6) {
    case 0:
        readCommands(bytes);
        break;
    case 1:
        readReplies(bytes);
        (void)far::parseRecord(bytes);
        break;
    case 2:
        (void)far::runLengthDecode(bytes, kMaxDecoded);
        (void)far::huffmanDecode(bytes, kMaxDecoded);
        break;
    case 3: {
        static const int kModes[] = {far::kCompressRaw, far::kCompressHuffman, far::kCompressHuffmanRounds,
                                     far::kCompressRunLength, far::kCompressRunLengthHuffman};
        const int mode = kModes[(selector / 6) % 5];
        (void)far::decodeTile(mode, (selector / 30) % 4, bytes, kMaxDecoded);
        break;
    }
    case 4: {
        // A viewer of a small screen applying one record whose data is the rest of the input.
        const auto grid = far::buildGrid(64, 48, 4, 2);
        far::TileModeCanvas canvas(64, 48, grid);
        const qsizetype end = bytes.indexOf('|');
        if (end < 0)
            break;
        const auto record = far::parseRecord(QByteArrayView(bytes).first(end));
        const int mode = (selector / 6) % 2 ? far::kCompressRunLengthHuffman : far::kCompressRaw;
        if (record && canvas.apply(mode, *record, QByteArrayView(bytes).sliced(end + 1))) {
            QImage picture(64, 48, QImage::Format_RGB32);
            canvas.paint(picture);
        }
        (void)far::unpackTileImage(bytes);
        break;
    }
    case 5: {
        const auto grid = far::buildGrid(64, 48, 4, 2);
        QImage picture(64, 48, QImage::Format_RGB32);
        (void)far::paintCells(picture, grid, far::cellsRecord(64, 48, selector / 6, int32_t(bytes.size())), bytes);
        break;
    }
    }
    return 0;
}
