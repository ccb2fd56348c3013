/*
 * Turns host input into the settings, captions and region a channel keeps, and turns captions into
 * little-endian byte records. BuildVideoDesc copies the fields a host record's mask names and
 * duplicates its texts; Merge can then lay such a record over an older one by the same mask. Title
 * and scrolling text share one record builder and differ only in the size of their second text.
 * Nothing here is locked or kept between calls.
 */
#include "confext/channel_records.h"

#include <QtEndian>
#include <algorithm>

using platform::com::Bstr;
using platform::com::SysAllocStringLen;
using platform::com::SysStringLen;

namespace {

bool has(uint64_t mask, uint64_t bits) {
    return (mask & bits) == bits;
}

// A host's text taken into a record (the host keeps its own).
Bstr copyOf(BSTR text) {
    // A null text gives an empty Bstr. The length is passed on explicitly, so zeros inside the
    // text don't cut it short, and Attach takes over the new allocation without a second copy.
    Bstr copy;
    if (text)
        copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
    return copy;
}

} // namespace

void VideoDesc::Merge(const VideoDesc& in) {
    const uint64_t m = in.mask;
    // The mask is replaced, not added to, so afterwards it names only the latest change. With 0x4
    // stored and 0x18 coming in, it becomes 0x18: size and frame rate are taken, while bitRate
    // keeps its value though its bit is gone. Fields without a bit of their own, such as
    // playingFlag, fileLength and fileType, are left alone.
    mask = m;
    valueE = in.valueE;
    valueF = in.valueF;
    // A set bit counts even when the incoming text is empty: the stored name is then cleared. The
    // same holds for the other texts and references.
    if (has(m, vd::kDeviceName))
        deviceName = in.deviceName;
    if (has(m, vd::kCodecIndex))
        codecIndex = in.codecIndex;
    if (has(m, vd::kSourceText))
        sourceText = in.sourceText;
    if (has(m, vd::kFrameRate))
        frameRate = in.frameRate;
    if (has(m, vd::kBitRate))
        bitRate = in.bitRate;
    if (has(m, vd::kSize)) {
        height = in.height;
        width = in.width;
    }
    if (has(m, vd::kMediaId))
        mediaId = in.mediaId;
    if (has(m, vd::kAudioDeviceKind))
        audioDeviceKind = in.audioDeviceKind;
    if (has(m, vd::kAudioDeviceName))
        audioDeviceName = in.audioDeviceName;
    if (has(m, vd::kReferenceA))
        referenceA = in.referenceA;
    if (has(m, vd::kReferenceB))
        referenceB = in.referenceB;
    if (has(m, vd::kReferenceC))
        referenceC = in.referenceC;
    if (has(m, vd::kTextD))
        textD = in.textD;
    if (has(m, vd::kDeviceProperty))
        deviceProperty = in.deviceProperty;
    if (has(m, vd::kFilePlayState))
        filePlayState = in.filePlayState;
    if (has(m, vd::kDevicePlayState))
        devicePlayState = in.devicePlayState;
    if (has(m, vd::kFileMode))
        fileMode = in.fileMode;
    if (has(m, vd::kFilePath))
        filePath = in.filePath;
    if (has(m, vd::kAudioSwitch))
        audioSwitch = in.audioSwitch;
    if (has(m, vd::kPlayPosition))
        playPosition = in.playPosition;
    if (has(m, vd::kValueJ))
        valueJ = in.valueJ;
    if (has(m, vd::kOptionFlag))
        optionFlag = in.optionFlag;
    if (has(m, vd::kValueK))
        valueK = in.valueK;
    if (has(m, vd::kValueL))
        valueL = in.valueL;
    if (has(m, vd::kValueM))
        valueM = in.valueM;
    if (has(m, vd::kValueN))
        valueN = in.valueN;
    if (has(m, vd::kValueO))
        valueO = in.valueO;
}

VideoDesc BuildVideoDesc(const HostVideoDesc& host, bool* widthAboveLimit) {
    VideoDesc desc;
    const uint64_t m = host.mask;
    // The whole mask is taken before any field is checked, so a copy that stops early still
    // carries bits for fields left at their defaults. Merging such a record would overwrite good
    // values, for example setting height to 0.
    desc.mask = m;
    desc.valueE = host.valueE;
    desc.valueF = host.valueF;
    desc.codecIndex = 2;
    desc.audioDeviceKind = 0;
    if (widthAboveLimit)
        *widthAboveLimit = false;
    if (has(m, vd::kSize)) {
        desc.width = host.width;
        // 640 passes and 641 stops here. The width is stored first, so the caller can still see
        // the refused value.
        if (host.width > kMaxCaptureWidth) {
            if (widthAboveLimit)
                *widthAboveLimit = true;
            return desc;
        }
    }
    if (has(m, vd::kDeviceName))
        desc.deviceName = copyOf(host.deviceName);
    if (has(m, vd::kFrameRate))
        desc.frameRate = host.frameRate;
    if (has(m, vd::kBitRate))
        desc.bitRate = host.bitRate;
    if (has(m, vd::kSize)) {
        desc.width = host.width;
        desc.height = host.height;
    }
    if (has(m, vd::kMediaId))
        desc.mediaId = host.mediaId;
    if (has(m, vd::kTextD))
        desc.textD = copyOf(host.textD);
    if (has(m, vd::kReferenceA))
        desc.referenceA = host.referenceA;
    if (has(m, vd::kReferenceB))
        desc.referenceB = host.referenceB;
    if (has(m, vd::kDevicePlayState))
        desc.devicePlayState = host.devicePlayState;
    if (has(m, vd::kReferenceC))
        desc.referenceC = host.referenceC;
    if (has(m, vd::kSourceText))
        desc.sourceText = copyOf(host.sourceText);
    if (has(m, vd::kDeviceProperty))
        desc.deviceProperty = host.deviceProperty;
    if (has(m, vd::kFileMode))
        desc.fileMode = host.fileMode;
    if (has(m, vd::kFilePath))
        desc.filePath = copyOf(host.filePath);
    if (has(m, vd::kPlayPosition))
        desc.playPosition = host.playPosition;
    if (has(m, vd::kAudioSwitch))
        desc.audioSwitch = host.audioSwitch;
    if (has(m, vd::kFilePlayState))
        desc.filePlayState = host.filePlayState;
    if (has(m, vd::kValueJ))
        desc.valueJ = host.valueJ;
    if (has(m, vd::kValueK))
        desc.valueK = host.valueK;
    if (has(m, vd::kValueL))
        desc.valueL = host.valueL;
    if (has(m, vd::kValueM))
        desc.valueM = host.valueM;
    if (has(m, vd::kValueN))
        desc.valueN = host.valueN;
    if (has(m, vd::kValueO))
        desc.valueO = host.valueO;
    return desc;
}

void CaptionBlock::CopyInto(CaptionBlock& channel) const {
    // The two reserved fields are not copied; the channel's own stay as they are.
    channel.mask = ~uint64_t(0);
    channel.mediaId = mediaId;
    channel.scrollOn = scrollOn;
    std::copy(std::begin(scrollValues), std::end(scrollValues), std::begin(channel.scrollValues));
    channel.scrollText1 = scrollText1;
    channel.scrollText2 = scrollText2;
    channel.titleOn = titleOn;
    std::copy(std::begin(titleValues), std::end(titleValues), std::begin(channel.titleValues));
    channel.titleText1 = titleText1;
    channel.titleText2 = titleText2;
    channel.unchanged = unchanged;
}

namespace {

// Offsets are in bytes, capacities in 16-bit characters with the terminating zero included. The
// first text fills 56 to 119, as 56 + 2 * 32 = 120, where the second begins.
constexpr int kFirstTextOffset = 56;
constexpr int kSecondTextOffset = 120;
constexpr int kShortTextChars = 32;
constexpr int kLongTextChars = 1024;

void putInt(QByteArray& record, int offset, int32_t value) {
    qToLittleEndian<int32_t>(value, record.data() + offset);
}

void putFlag(QByteArray& record, int offset, int32_t value) {
    // Only exactly 1 sets the byte; every other value, -1 included, is written as 0.
    record[offset] = char(value == 1 ? 1 : 0);
}

// Writes as much of the text as fits before the terminating zero, and never the first half of a
// surrogate pair without its second.
void putText(QByteArray& record, int offset, int capacity, BSTR text) {
    const uint32_t length = SysStringLen(text);
    // One place is kept for the terminating zero, which is never written because the record starts
    // out zero-filled. With capacity 32, a text of 40 characters gives 31.
    uint32_t count = std::min<uint32_t>(length, uint32_t(capacity - 1));
    // Checked only when the text is cut. If characters 30 and 31 form a pair, count drops from 31
    // to 30 and the whole pair is left out.
    if (count > 0 && count < length && QChar::isHighSurrogate(text[count - 1]) && QChar::isLowSurrogate(text[count]))
        --count;
    for (uint32_t i = 0; i < count; ++i)
        qToLittleEndian<uint16_t>(text[i], record.data() + offset + 2 * int(i));
}

QByteArray buildCaptionRecord(const int32_t (&v)[17], BSTR first, BSTR second, int secondCapacity) {
    // 184 bytes for the title, 2168 for the scrolling text. Zero-filling also covers the three
    // bytes after each of the flags at 4 and 20.
    QByteArray record(kSecondTextOffset + 2 * secondCapacity, '\0');
    putInt(record, 0, v[0]);
    putFlag(record, 4, v[1]);
    putInt(record, 8, v[2]);
    putInt(record, 12, v[3]);
    putInt(record, 16, v[4]);
    putFlag(record, 20, v[5]);
    // Values 6 to 11 land at 24 to 44 in steps of four; the four flags after them are packed into
    // single bytes at 48 to 51.
    for (int i = 6; i <= 11; ++i)
        putInt(record, 24 + 4 * (i - 6), v[i]);
    for (int i = 12; i <= 15; ++i)
        putFlag(record, 48 + (i - 12), v[i]);
    putInt(record, 52, v[16]);
    putText(record, kFirstTextOffset, kShortTextChars, first);
    putText(record, kSecondTextOffset, secondCapacity, second);
    return record;
}

} // namespace

QByteArray BuildTitleRecord(const CaptionBlock& block) {
    return buildCaptionRecord(block.titleValues, block.titleText1.get(), block.titleText2.get(), kShortTextChars);
}

QByteArray BuildScrollRecord(const CaptionBlock& block) {
    return buildCaptionRecord(block.scrollValues, block.scrollText1.get(), block.scrollText2.get(), kLongTextChars);
}

RegionBlock RegionFromPacked(const uint8_t* packed) {
    RegionBlock block;
    // Without a buffer the defaults stand: region disabled, unchanged 1.
    if (!packed)
        return block;
    block.enabled = packed[0];
    int32_t values[8];
    // Reads 33 bytes in all, which the caller must provide. The offsets 1, 5, 9 and so on are
    // unaligned, so the values can't be read through an int32_t pointer.
    for (int i = 0; i < 8; ++i)
        values[i] = qFromLittleEndian<int32_t>(packed + 1 + 4 * i);
    std::copy(values, values + 7, block.values);
    block.unchanged = values[7];
    return block;
}
