/*
 * Checks the file-transfer packets against fixed byte strings in both directions. The usual path
 * fills a packet through its setters, compares Serialize() with the golden hex, then reads the
 * same hex into a fresh object with readExact and checks the getters; a result of 1 means accepted
 * and 0 means refused. Integers travel low byte first, and names travel as a character count
 * followed by two bytes per character. Further tests cut the golden records short, so a layout
 * change has to keep the strings, the expected lengths and the allowed cut points in step.
 */
#include "packet_test_util.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"

#include <gtest/gtest.h>

using packettest::expectTruncationsFail;
using packettest::readExact;
using testsupport::hexBytes;

namespace {

// Offer ack from user 5 to user 6, sender-side id 9, receiver-side id still -1.
const char* const kFileMessage = "1b00 01000000 05000000 06000000 09000000 ffffffff";

// The receiver-side id is left untouched on the way out, so the trailing ffffffff proves that the
// constructor supplies it; on the way in it reads back as 0xFFFFFFFF. The record is 22 bytes, one
// 2-byte type and five 4-byte fields, and none of them may be missing.
TEST(PackFileMessage, GoldenBytesBothWays) {
    CPackFileMessage out;
    out.SetType(PT_FILE_OFFER_ACK);
    out.SetFromUid(5);
    out.SetToUid(6);
    out.SetSendId(9);
    EXPECT_EQ(out.Serialize(), hexBytes(kFileMessage));

    CPackFileMessage in;
    ASSERT_EQ(readExact(in, hexBytes(kFileMessage)), 1);
    EXPECT_EQ(in.GetFromUid(), 5u);
    EXPECT_EQ(in.GetToUid(), 6u);
    EXPECT_EQ(in.GetSendId(), 9u);
    EXPECT_EQ(in.GetRecvId(), 0xFFFFFFFFu);
    expectTruncationsFail<CPackFileMessage>(hexBytes(kFileMessage));
}

// Pins the constructor's values: type 0x14, a 1 in the field after it, zero user ids and all ones
// in both transfer ids. A sender that forgets SetType therefore still emits a well-formed record,
// but of another type.
TEST(PackFileMessage, UnsetTypeTravelsAsShake) {
    CPackFileMessage m;
    EXPECT_EQ(m.Serialize(), hexBytes("1400 01000000 00000000 00000000 ffffffff ffffffff"));
}

// Offer of "a.txt" (5 characters: 68 bytes).
const char* const kOffer = "1900 01000000 05000000 06000000 01000000 ffffffff "
                           "0200000001000000 00000000 05000000 61002e00740078007400 "
                           "0807060504030201 1817161514131211 00000000";

// The 68 bytes are 22 up to the two ids, 8 for the size, 4 for the flags, 4 for the name count, 10
// for the name, 16 for the two 64-bit values and 4 for the kind. The size 0x0000000100000002 has a
// different number in each half, so swapped or dropped halves would show up as 02000000 01000000
// going wrong.
TEST(PackFile, GoldenBytesBothWays) {
    CPackFile out;
    out.SetType(PT_FILE_OFFER);
    out.SetFromUid(5);
    out.SetToUid(6);
    out.SetSendId(1);
    out.SetFileSize(0x0000000100000002ull);
    out.SetFileName("a.txt");
    out.SetValue64A(0x0102030405060708ull);
    out.SetValue64B(0x1112131415161718ull);
    EXPECT_EQ(out.GetLength(), 68u);
    EXPECT_EQ(out.Serialize(), hexBytes(kOffer));

    CPackFile in;
    in.SetKind(3); // must be replaced by what is read
    ASSERT_EQ(readExact(in, hexBytes(kOffer)), 1);
    EXPECT_EQ(in.GetSendId(), 1u);
    EXPECT_EQ(in.GetRecvId(), 0xFFFFFFFFu);
    EXPECT_EQ(in.GetFileSize(), 0x0000000100000002ull);
    EXPECT_EQ(in.GetFlags(), 0u);
    EXPECT_EQ(in.GetFileName(), QString("a.txt"));
    EXPECT_EQ(in.GetValue64A(), 0x0102030405060708ull);
    EXPECT_EQ(in.GetValue64B(), 0x1112131415161718ull);
    EXPECT_EQ(in.GetKind(), 0u);
}

// Uses non-zero flags and kind, which the offer above leaves at 0, so that a reader skipping
// either field is caught. The size is 0x10 and the one-character name takes the two bytes 6400.
TEST(PackFile, FolderKindAndFlagsRead) {
    CPackFile in;
    ASSERT_EQ(readExact(in, hexBytes("1a00 01000000 05000000 06000000 01000000 02000000 "
                                     "1000000000000000 01000000 01000000 6400 "
                                     "0000000000000000 0000000000000000 01000000")),
              1);
    EXPECT_EQ(in.GetFlags(), 1u);
    EXPECT_EQ(in.GetFileName(), QString("d"));
    EXPECT_EQ(in.GetKind(), 1u);
}

// Length 64 is the one cut exempted from failing, because 68 minus the 4-byte kind leaves a
// complete older-shaped tail.
TEST(PackFile, KindIsOptionalButNotPartial) {
    // Ending right after the last-write time reads as an ordinary file; 1 to 3 bytes more fail.
    expectTruncationsFail<CPackFile>(hexBytes(kOffer), {64});
    CPackFile in;
    // Starting from 7 shows that the 0 checked below is set by the read itself; a reader that
    // merely skipped the absent field would leave 7 behind in a reused object.
    in.SetKind(7);
    ASSERT_EQ(readExact(in, hexBytes(kOffer).left(64)), 1);
    EXPECT_EQ(in.GetKind(), 0u);
}

// A chunk at offset 0x8000 with three bytes: no folder-entry fields.
const char* const kChunk = "2800 01000000 05000000 06000000 01000000 02000000 0080000000000000 03000000 aabbcc";
// The chunk at offset 0: two data bytes, then the entry "d\" + "f", a folder flag and two times.
const char* const kFirstChunk = "2800 01000000 05000000 06000000 01000000 02000000 0000000000000000 02000000 0102 "
                                "01000000 02000000 01000000 64005c00 6600 "
                                "1000000000000000 2000000000000000";

// Builds a chunk with fixed ids so that the callers vary just the offset and the data. The offset
// also decides the layout: 0 makes Serialize() append the folder-entry fields, while 0x8000 leaves
// them out. A refused SetData is reported here, but the expectation is non-fatal and the packet is
// still returned.
CPackFileData makeChunk(uint64_t offset, const QByteArray& data) {
    CPackFileData p;
    p.SetType(PT_FILE_CHUNK);
    p.SetFromUid(5);
    p.SetToUid(6);
    p.SetSendId(1);
    p.SetRecvId(2);
    p.SetOffset(offset);
    EXPECT_TRUE(p.SetData(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size())));
    return p;
}

// Lengths follow from a 34-byte head that ends with the data count. The middle chunk is 34 + 3 =
// 37. The first chunk is 34 + 2 data bytes, 4 for the flag, 8 for two counts, 4 + 2 for the
// strings and 16 for the times, which makes 70. Both string counts come before both strings, so
// path and name can't be written as two self-contained pairs.
TEST(PackFileData, GoldenBytesBothWays) {
    CPackFileData out = makeChunk(0x8000, hexBytes("aabbcc"));
    EXPECT_EQ(out.GetLength(), 37u);
    EXPECT_EQ(out.Serialize(), hexBytes(kChunk));

    CPackFileData first = makeChunk(0, hexBytes("0102"));
    first.SetEntryFlag(1);
    first.SetEntryPath("d\\");
    first.SetEntryName("f");
    first.SetEntryCreationTime(0x10);
    first.SetEntryWriteTime(0x20);
    EXPECT_EQ(first.GetLength(), 70u);
    EXPECT_EQ(first.Serialize(), hexBytes(kFirstChunk));

    CPackFileData in;
    ASSERT_EQ(readExact(in, hexBytes(kFirstChunk)), 1);
    EXPECT_EQ(in.GetOffset(), 0u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(in.GetData()), in.GetDataLength()), hexBytes("0102"));
    EXPECT_EQ(in.GetEntryFlag(), 1u);
    EXPECT_EQ(in.GetEntryPath(), QString("d\\"));
    EXPECT_EQ(in.GetEntryName(), QString("f"));
    EXPECT_EQ(in.GetEntryCreationTime(), 0x10u);
    EXPECT_EQ(in.GetEntryWriteTime(), 0x20u);

    CPackFileData mid;
    ASSERT_EQ(readExact(mid, hexBytes(kChunk)), 1);
    EXPECT_EQ(mid.GetOffset(), 0x8000u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(mid.GetData()), mid.GetDataLength()), hexBytes("aabbcc"));
}

// Offset 0 alone triggers the entry fields, even when none was set. They cost 28 bytes when empty:
// flag and two counts at 4 each, plus two 8-byte times. With the 34-byte head that gives 62, and
// the single data byte makes 63.
TEST(PackFileData, FirstChunkOfAnOrdinaryFileStillCarriesEntryFields) {
    CPackFileData first = makeChunk(0, hexBytes("ff"));
    EXPECT_EQ(first.GetLength(), 62u + 1u);
    EXPECT_EQ(first.Serialize(),
              hexBytes("2800 01000000 05000000 06000000 01000000 02000000 0000000000000000 01000000 ff "
                       "00000000 00000000 00000000 0000000000000000 0000000000000000"));
}

// No cut is exempted here, so a chunk at offset 0 that stops right after its data, at byte 36, has
// to fail instead of passing as one without entry fields.
TEST(PackFileData, EveryTruncationFails) {
    expectTruncationsFail<CPackFileData>(hexBytes(kChunk));
    expectTruncationsFail<CPackFileData>(hexBytes(kFirstChunk));
}

// The builder appends n real bytes after the count, so a refusal comes from the buffer limit and
// not from a short datagram. Offset 0x8000 keeps entry fields out of the record.
TEST(PackFileData, ChunkLongerThanBufferIsRefused) {
    const auto chunkOf = [](uint32_t n) {
        QByteArray d = hexBytes("2800 01000000 05000000 06000000 01000000 02000000 0080000000000000");
        d += QByteArray(reinterpret_cast<const char*>(&n), 4); // little-endian on x86-64
        d += QByteArray(static_cast<qsizetype>(n), 'z');
        return d;
    };
    CPackFileData fits;
    EXPECT_EQ(readExact(fits, chunkOf(CPackFileData::kBufferSize)), 1);
    EXPECT_EQ(fits.GetDataLength(), CPackFileData::kBufferSize);

    // One byte over the capacity is refused and the stored length stays 0, so a caller never sees
    // a length larger than the buffer. SetDataLength keeps the same limit on the sending side and
    // leaves the old length when it returns false.
    CPackFileData tooLong;
    EXPECT_EQ(readExact(tooLong, chunkOf(CPackFileData::kBufferSize + 1)), 0);
    EXPECT_EQ(tooLong.GetDataLength(), 0u);

    CPackFileData out;
    EXPECT_FALSE(out.SetDataLength(CPackFileData::kBufferSize + 1));
    EXPECT_EQ(out.GetDataLength(), 0u);
    EXPECT_TRUE(out.SetDataLength(CPackFileData::kMaxChunk));
}

// Acceptance: port 0x1234 at "1.2", optionally the second pair 0x0500 at "9".
const char* const kAddress = "2100 01000000 05000000 06000000 01000000 02000000 34120000 03000000 31002e003200";
// Adds 10 bytes to the 36 of the short form: the port, a character count of 1 and the two bytes of
// "9".
const char* const kAddressWithSecond = "2100 01000000 05000000 06000000 01000000 02000000 34120000 03000000 "
                                       "31002e003200 00050000 01000000 3900";

// The second pair is written just when both the port is non-zero and the text is non-empty; the
// last two cases set one half each and expect the short form. GetLength() has to apply the same
// condition as Serialize(), which is why both are compared with the same string.
TEST(PackFileMessageIpAndPort, GoldenBytesBothWays) {
    const struct {
        const char* name;
        uint32_t port2;
        QString text2;
        const char* written;
    } cases[] = {
        {"no second pair", 0, "", kAddress},
        {"second pair", 0x0500, "9", kAddressWithSecond},
        {"second port without text is not written", 0x0500, "", kAddress},
        {"second text without port is not written", 0, "9", kAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackFileMessageIpAndPort out;
        out.SetType(PT_FILE_ACCEPT);
        out.SetFromUid(5);
        out.SetToUid(6);
        out.SetSendId(1);
        out.SetRecvId(2);
        out.SetPort(0x1234);
        out.SetIpList("1.2");
        out.SetPort2(c.port2);
        out.SetText2(c.text2);
        EXPECT_EQ(out.GetLength(), static_cast<uint32_t>(hexBytes(c.written).size()));
        EXPECT_EQ(out.Serialize(), hexBytes(c.written));
    }

    CPackFileMessageIpAndPort in;
    ASSERT_EQ(readExact(in, hexBytes(kAddressWithSecond)), 1);
    EXPECT_EQ(in.GetPort(), 0x1234u);
    EXPECT_EQ(in.GetIpList(), QString("1.2"));
    EXPECT_EQ(in.GetPort2(), 0x0500u);
    EXPECT_EQ(in.GetText2(), QString("9"));
    EXPECT_EQ(in.GetText2Length(), 1u);

    // The short form has no marker saying that the second pair is absent; the record simply ends,
    // and the reader reports port 0 and empty text.
    CPackFileMessageIpAndPort shortForm;
    ASSERT_EQ(readExact(shortForm, hexBytes(kAddress)), 1);
    EXPECT_EQ(shortForm.GetPort2(), 0u);
    EXPECT_TRUE(shortForm.GetText2().isEmpty());
}

// Byte 36 is where the first pair ends, so a cut there gives a valid short form. Cuts from 37 to
// 45 leave part of the second pair and must be refused rather than read as the short form.
TEST(PackFileMessageIpAndPort, SecondPairIsAllOrNothing) {
    expectTruncationsFail<CPackFileMessageIpAndPort>(hexBytes(kAddressWithSecond), {36});
}

} // namespace
