/*
 * Checks the call-signalling, audio and video packets by writing them to golden bytes and reading
 * those bytes back. Each record ends in a counted field, an address in two-byte characters or a
 * frame in raw bytes, and a count that promises more than the datagram holds must make the read
 * return 0. Unlike the file offer, these layouts have no optional tail, so every shortened record
 * is expected to fail.
 */
#include "packet_test_util.h"
#include "protocol/pack_types.h"
#include "protocol/pack_video.h"

#include <gtest/gtest.h>

using packettest::expectTruncationsFail;
using packettest::readExact;
using testsupport::hexBytes;

namespace {

// One row drives both directions: the fields feed the setters, then serve as the expected getter
// results, while bytes holds the record between them.
struct VideoCase {
    const char* name;
    uint16_t type;
    uint32_t callId, port1, port2;
    QString address;
    const char* bytes;
};

// An empty address still writes its zero count, so the smallest record is 2 + 7 * 4 = 30 bytes;
// "1.2" adds 6. Port 8080 is 0x1f90 and appears as 901f0000, and the neighbouring 8081 makes
// swapped ports visible. A failed ASSERT_EQ ends the whole test, so later rows are then not run.
TEST(PackVideo, GoldenBytesBothWays) {
    const VideoCase cases[] = {
        {"call request with empty address is 30 bytes", PT_CALL_REQUEST, 1, 0, 0, "",
         "5902 01000000 05000000 06000000 01000000 00000000 00000000 00000000"},
        {"media address", PT_MEDIA_ADDRESS, 2, 8080, 8081, "1.2",
         "6202 01000000 05000000 06000000 02000000 901f0000 911f0000 03000000 31002e003200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackVideo out;
        out.SetType(c.type);
        out.SetFromUid(5);
        out.SetToUid(6);
        out.SetCallId(c.callId);
        out.SetPort1(c.port1);
        out.SetPort2(c.port2);
        out.SetAddress(c.address);
        EXPECT_EQ(out.GetLength(), static_cast<uint32_t>(hexBytes(c.bytes).size()));
        EXPECT_EQ(out.Serialize(), hexBytes(c.bytes));

        CPackVideo in;
        ASSERT_EQ(readExact(in, hexBytes(c.bytes)), 1);
        EXPECT_EQ(in.GetFromUid(), 5u);
        EXPECT_EQ(in.GetToUid(), 6u);
        EXPECT_EQ(in.GetCallId(), c.callId);
        EXPECT_EQ(in.GetPort1(), c.port1);
        EXPECT_EQ(in.GetPort2(), c.port2);
        EXPECT_EQ(in.GetAddress(), c.address);
        expectTruncationsFail<CPackVideo>(hexBytes(c.bytes));
    }
}

// With no setter called, the type is 0x01f5 and the field after it is 1; all the rest, including
// the address count, is zero.
TEST(PackVideo, DefaultTypeIsTheFirstVideoCallType) {
    CPackVideo v;
    EXPECT_EQ(v.Serialize(), hexBytes("f501 01000000 00000000 00000000 00000000 00000000 00000000 00000000"));
}

const char* const kAudio = "6102 01000000 05000000 06000000 01000000 02000000 aabb";

// SetType is not called, so the leading 6102 has to come from the constructor. The frame is opaque
// here: its count is in bytes, and aabb passes through unchanged.
TEST(PackAudioData, GoldenBytesBothWays) {
    CPackAudioData out;
    out.SetFromUid(5);
    out.SetToUid(6);
    out.SetCallId(1);
    out.SetFrame(hexBytes("aabb"));
    EXPECT_EQ(out.Serialize(), hexBytes(kAudio));

    CPackAudioData in;
    ASSERT_EQ(readExact(in, hexBytes(kAudio)), 1);
    EXPECT_EQ(in.GetFromUid(), 5u);
    EXPECT_EQ(in.GetToUid(), 6u);
    EXPECT_EQ(in.GetCallId(), 1u);
    EXPECT_EQ(in.GetFrame(), hexBytes("aabb"));
    expectTruncationsFail<CPackAudioData>(hexBytes(kAudio));
}

// The fixed part is 22 bytes, the type plus five 4-byte fields ending in the frame count, so 22 +
// 32 gives 54.
TEST(PackAudioData, ThirtyTwoByteFrameIs54Bytes) {
    CPackAudioData out;
    out.SetFrame(QByteArray(32, '\x11'));
    EXPECT_EQ(out.GetLength(), 54u);
    EXPECT_EQ(out.Serialize().size(), 54);
}

// Five numbers, the flag byte, the two unused numbers (not aligned), one frame byte.
const char* const kVideoFrame = "6002 01000000 01000000 02000000 03000000 04000000 05000000 7f "
                                "0a000000 0b000000 01000000 ee";

// The single flag byte sits at offset 26, which puts the following numbers at the odd offset 27.
// Copying a normally padded struct would insert bytes there and break the format. The total is 27
// + 8 + 4 + 1 = 40. The first 01000000 is a constructor default; the numbers 1 to 5 start after
// it.
TEST(PackVideoData, GoldenBytesBothWays) {
    CPackVideoData out;
    for (int i = 0; i < 5; ++i)
        out.SetNumber(i, static_cast<uint32_t>(i + 1));
    out.SetFlag(0x7f);
    out.SetUnused(0x0a, 0x0b);
    out.SetFrame(hexBytes("ee"));
    EXPECT_EQ(out.GetLength(), 40u);
    EXPECT_EQ(out.Serialize(), hexBytes(kVideoFrame));

    CPackVideoData in;
    ASSERT_EQ(readExact(in, hexBytes(kVideoFrame)), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(in.GetNumber(i), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(in.GetFlag(), 0x7f);
    EXPECT_EQ(in.GetUnusedA(), 0x0au);
    EXPECT_EQ(in.GetUnusedB(), 0x0bu);
    EXPECT_EQ(in.GetFrame(), hexBytes("ee"));
    expectTruncationsFail<CPackVideoData>(hexBytes(kVideoFrame));
}

// Same record as above with the count raised to 2 while one frame byte remains, so the reader must
// compare the count with what is left before taking the frame.
TEST(PackVideoData, FrameCountBeyondTheDatagramFails) {
    CPackVideoData in;
    EXPECT_EQ(readExact(in, hexBytes("6002 01000000 01000000 02000000 03000000 04000000 05000000 7f "
                                     "0a000000 0b000000 02000000 ee")),
              0);
}

} // namespace
