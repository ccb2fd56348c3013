#pragma once

// The three records that describe a capture channel: the channel settings with their change
// mask, the region and the captions; and the byte records the video stack reads for captions and
// codecs.

#include "confext/palvoro.h"
#include "platform/com.h"

#include <QByteArray>
#include <cstdint>

// Mask bits of VideoDesc.
namespace vd {
inline constexpr uint64_t kValueK = 0x1;
inline constexpr uint64_t kValueN = 0x2;
inline constexpr uint64_t kBitRate = 0x4;
inline constexpr uint64_t kSize = 0x8;
inline constexpr uint64_t kFrameRate = 0x10;
inline constexpr uint64_t kDeviceName = 0x20;
inline constexpr uint64_t kValueM = 0x40;
inline constexpr uint64_t kValueL = 0x80;
inline constexpr uint64_t kMediaId = 0x100;
inline constexpr uint64_t kReferenceB = 0x200;
inline constexpr uint64_t kReferenceA = 0x400;
inline constexpr uint64_t kDevicePlayState = 0x1000;
inline constexpr uint64_t kFilePlayState = 0x2000;
inline constexpr uint64_t kReferenceC = 0x4000;
inline constexpr uint64_t kCodecIndex = 0x8000;
inline constexpr uint64_t kAudioDeviceKind = 0x10000;
inline constexpr uint64_t kAudioDeviceName = 0x20000;
inline constexpr uint64_t kSourceText = 0x40000;
inline constexpr uint64_t kTextD = 0x80000;
inline constexpr uint64_t kQueryProperty = 0x100000;
inline constexpr uint64_t kDeviceProperty = 0x200000;
inline constexpr uint64_t kQueryInput = 0x400000;
inline constexpr uint64_t kValueO = 0x800000;
inline constexpr uint64_t kFileMode = 0x1000000;
inline constexpr uint64_t kFilePath = 0x2000000;
inline constexpr uint64_t kPlayPosition = 0x4000000;
inline constexpr uint64_t kAudioSwitch = 0x8000000;
inline constexpr uint64_t kValueJ = 0x10000000;
inline constexpr uint64_t kOptionFlag = 0x2000000000ull;
} // namespace vd

// Texts and references are owned by the record (copies duplicate them).
struct VideoDesc {
    void* owner = nullptr;
    uint64_t mask = ~uint64_t(0);
    platform::com::Bstr deviceName;
    int32_t codecIndex = 0;
    platform::com::Bstr sourceText;
    int32_t frameRate = 15;
    int32_t bitRate = 256;
    int32_t height = 0;
    int32_t width = 0;
    uint64_t mediaId = 0;
    int32_t audioDeviceKind = 0;
    platform::com::Bstr audioDeviceName;
    platform::com::ComPtr<IUnknown> referenceA;
    platform::com::ComPtr<IUnknown> referenceB;
    platform::com::ComPtr<IUnknown> referenceC;
    platform::com::Bstr textD;
    int32_t playingFlag = 1;
    int32_t valueE = 0;
    int32_t valueF = 0;
    int32_t valueG = 0;
    int32_t deviceProperty = 0;
    platform::com::Bstr textH;
    int32_t filePlayState = 0;
    int32_t devicePlayState = 0;
    uint8_t fileMode = 0;
    platform::com::Bstr filePath;
    uint8_t audioSwitch = 0;
    int32_t playPosition = 0;
    uint64_t fileLength = 0;
    platform::com::Bstr fileType;
    int32_t valueI = 0;
    int32_t valueJ = 0;
    int32_t fileStateMirror = 0;
    int32_t optionFlag = 0;
    int32_t valueK = 0;
    int32_t valueL = 0;
    int32_t valueM = 0;
    int32_t valueN = 0;
    int32_t valueO = 0;

    // Takes the new mask, fields E and F always, and every other field whose bit the new mask
    // has; fields without a bit keep their value.
    void Merge(const VideoDesc& incoming);
};

// What the host's channel record asks for, as the process object hands it to the capture
// component: the codec index is 2 and the audio device kind 0; a width above 640 stops the copy
// after the width. *widthAboveLimit (when given) tells that the copy stopped there, so the record
// is not whole and the caller refuses the channel.
inline constexpr int32_t kMaxCaptureWidth = 640;
VideoDesc BuildVideoDesc(const HostVideoDesc& host, bool* widthAboveLimit = nullptr);

struct RegionBlock {
    int32_t enabled = 0;
    int32_t values[7] = {};
    int32_t unchanged = 1;
};

struct CaptionBlock {
    int32_t reserved0 = 0;
    int32_t reserved1 = 0;
    uint64_t mask = ~uint64_t(0);
    uint64_t mediaId = 0;
    int32_t scrollOn = 0; // -1 = on
    int32_t scrollValues[17] = {};
    platform::com::Bstr scrollText1; // up to 31 characters reach the stack
    platform::com::Bstr scrollText2; // up to 1023
    int32_t titleOn = 0;             // -1 = on
    int32_t titleValues[17] = {};
    platform::com::Bstr titleText1; // up to 31
    platform::com::Bstr titleText2; // up to 31
    int32_t unchanged = 1;

    // The copy a channel keeps: the mask becomes all ones.
    void CopyInto(CaptionBlock& channel) const;
};

// The byte records handed to StackCaptions: 1 the title (the short form), 2 the scrolling text.
QByteArray BuildTitleRecord(const CaptionBlock& block);
QByteArray BuildScrollRecord(const CaptionBlock& block);

// The nine values slot 33's packed buffer (one byte, then eight unaligned 32-bit values) stands for.
RegionBlock RegionFromPacked(const uint8_t* packed);
