/*
 * Checks how channel records are merged, built from the host's record, turned into fixed-size
 * caption bytes and read from packed bytes. The merge tests run from one table that pairs a record
 * field with its mask bit and a comparison, so one loop can decide for a whole record what should
 * have changed; the same table later shows that a build left fields at their defaults.
 * Reference-counting stubs show that records give back the references they take. Caption tests
 * compare whole byte images, first against literal hex and then against buffers made by a small
 * encoder. Tests share no changing state, since each fills its own records and stubs.
 */
#include "confext/channel_records.h"

#include <QtEndian>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

// An object that only counts its references.
struct Counted : IUnknown {
    // Clearing the out pointer before failing follows the COM rule that a failed query leaves null
    // there.
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return platform::com::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++refs); }
    // Nothing is deleted at zero, because these objects live on the stack or inside a fixture.
    // They must therefore be declared before the records that point at them, so that they are
    // destroyed after them.
    uint32_t Release() override { return uint32_t(--refs); }
    int refs = 0;
};

Bstr text(const char* s) {
    return Bstr(QString::fromUtf8(s));
}

// ---- Merge ------------------------------------------------------------------------------------

bool same(const Bstr& a, const Bstr& b) {
    // Compares contents, so two separately owned copies of a text are equal. QString's == also
    // treats a null text and an empty one as the same.
    return a.toQString() == b.toQString();
}
bool same(const ComPtr<IUnknown>& a, const ComPtr<IUnknown>& b) {
    // Compares identity: the two pointers must name the same object.
    return a.get() == b.get();
}
template <class T> bool same(const T& a, const T& b) {
    // Catches the plain fields. For texts and references the overloads above win, since a
    // non-template function is preferred to a template that matches equally well.
    return a == b;
}

// Bit fields are taken when their bit is set in the incoming mask, Always fields whatever the mask
// says, and Never fields keep the value of the record merged into.
enum class Rule { Bit, Always, Never };

struct Field {
    const char* name;
    Rule rule;
    // Zero for Always and Never fields, where the rule alone decides.
    uint64_t bit;
    std::function<bool(const VideoDesc&, const VideoDesc&)> same;
};

// The member's name is used twice: as a string for failure messages, and in a lambda that picks
// the right same() overload for the member's type. A misspelled member therefore fails to compile.
#define FIELD(member, rule, bit)                                                                                       \
    Field {                                                                                                            \
#member, rule, bit, [](const VideoDesc& a, const VideoDesc& b) { return same(a.member, b.member); }            \
    }

// Every field of the record with the bit that carries it in a merge.
const std::vector<Field>& fields() {
    // Built once, on the first call. Height and width share bit 0x8, so they are taken together or
    // not at all. The mask itself has no row, because a merge treats it differently from the
    // fields; the tests check it on its own. A new record field needs a row here and a line in
    // fill(), or the merge tests will not see it.
    static const std::vector<Field> table = {
        FIELD(owner, Rule::Never, 0),
        FIELD(deviceName, Rule::Bit, 0x20),
        FIELD(codecIndex, Rule::Bit, 0x8000),
        FIELD(sourceText, Rule::Bit, 0x40000),
        FIELD(frameRate, Rule::Bit, 0x10),
        FIELD(bitRate, Rule::Bit, 0x4),
        FIELD(height, Rule::Bit, 0x8),
        FIELD(width, Rule::Bit, 0x8),
        FIELD(mediaId, Rule::Bit, 0x100),
        FIELD(audioDeviceKind, Rule::Bit, 0x10000),
        FIELD(audioDeviceName, Rule::Bit, 0x20000),
        FIELD(referenceA, Rule::Bit, 0x400),
        FIELD(referenceB, Rule::Bit, 0x200),
        FIELD(referenceC, Rule::Bit, 0x4000),
        FIELD(textD, Rule::Bit, 0x80000),
        FIELD(playingFlag, Rule::Never, 0),
        FIELD(valueE, Rule::Always, 0),
        FIELD(valueF, Rule::Always, 0),
        FIELD(valueG, Rule::Never, 0),
        FIELD(deviceProperty, Rule::Bit, 0x200000),
        FIELD(textH, Rule::Never, 0),
        FIELD(filePlayState, Rule::Bit, 0x2000),
        FIELD(devicePlayState, Rule::Bit, 0x1000),
        FIELD(fileMode, Rule::Bit, 0x1000000),
        FIELD(filePath, Rule::Bit, 0x2000000),
        FIELD(audioSwitch, Rule::Bit, 0x8000000),
        FIELD(playPosition, Rule::Bit, 0x4000000),
        FIELD(fileLength, Rule::Never, 0),
        FIELD(fileType, Rule::Never, 0),
        FIELD(valueI, Rule::Never, 0),
        FIELD(valueJ, Rule::Bit, 0x10000000),
        FIELD(fileStateMirror, Rule::Never, 0),
        FIELD(optionFlag, Rule::Bit, 0x2000000000ull),
        FIELD(valueK, Rule::Bit, 0x1),
        FIELD(valueL, Rule::Bit, 0x80),
        FIELD(valueM, Rule::Bit, 0x40),
        FIELD(valueN, Rule::Bit, 0x2),
        FIELD(valueO, Rule::Bit, 0x800000),
    };
    return table;
}

// A record whose every field differs from the same field filled with another seed.
void fill(VideoDesc& d, int s, IUnknown* a, IUnknown* b, IUnknown* c) {
    // Every number below is the seed plus its own offset, so within one record a mix-up between
    // two neighbouring number fields shows as well. The mask is left alone; the caller sets it.
    const QByteArray n = QByteArray::number(s);
    // A made-up address, only ever compared and not followed.
    d.owner = reinterpret_cast<void*>(uintptr_t(0x1000 + s));
    d.deviceName = text("device " + n);
    d.codecIndex = s + 1;
    d.sourceText = text("source " + n);
    d.frameRate = s + 2;
    d.bitRate = s + 3;
    d.height = s + 4;
    d.width = s + 5;
    // The seed goes into the upper 32 bits. With seeds 100 and 200 the lower half is 6 both times,
    // so a copy cut to 32 bits would not pass for the right value.
    d.mediaId = 0x100000000ull * uint64_t(s) + 6;
    d.audioDeviceKind = s + 7;
    d.audioDeviceName = text("audio " + n);
    // The record takes one counted reference to each object and gives it back when it is
    // destroyed.
    d.referenceA = a;
    d.referenceB = b;
    d.referenceC = c;
    d.textD = text("d " + n);
    d.playingFlag = s + 8;
    d.valueE = s + 9;
    d.valueF = s + 10;
    d.valueG = s + 11;
    d.deviceProperty = s + 12;
    d.textH = text("h " + n);
    d.filePlayState = s + 13;
    d.devicePlayState = s + 14;
    // Only a byte is kept, so the two seeds of a test must not differ by a multiple of 256. Seeds
    // 100 and 200 give 115 and 215, which both fit.
    d.fileMode = uint8_t(s + 15);
    d.filePath = text("/media/" + n);
    d.audioSwitch = uint8_t(s + 16);
    d.playPosition = s + 17;
    d.fileLength = uint64_t(s) + 18;
    d.fileType = text("type " + n);
    d.valueI = s + 19;
    d.valueJ = s + 20;
    d.fileStateMirror = s + 21;
    d.optionFlag = s + 22;
    d.valueK = s + 23;
    d.valueL = s + 24;
    d.valueM = s + 25;
    d.valueN = s + 26;
    d.valueO = s + 27;
}

// Each row merges one full record into another and then sorts the fields by the table into taken
// and kept. Bit 37 lies beyond 32 bits, so a mask narrowed on the way would lose it. The bits
// without a field must bring in nothing but the Always fields.
TEST(VideoDescMerge, TakesExactlyTheFieldsTheNewMaskNames) {
    const struct {
        const char* name;
        uint64_t mask;
    } rows[] = {
        {"mask 0", 0},
        {"only the size bit", vd::kSize},
        {"every bit, as a fresh record has", VideoDesc().mask},
        {"the file bits", vd::kFileMode | vd::kFilePath | vd::kPlayPosition | vd::kFilePlayState},
        {"the option flag's bit 37", vd::kOptionFlag},
        {"bits without a field", 0x800 | 0x100000 | 0x400000 | (1ull << 40)},
    };
    // Declared outside the loop so that the counts add up over all rows: a reference leaked or
    // released twice in any row leaves a count other than zero at the end.
    Counted a1, b1, c1, a2, b2, c2;
    for (const auto& row : rows) {
        VideoDesc stored;
        fill(stored, 100, &a1, &b1, &c1);
        // Neither zero nor all ones, so that a merge that kept the old mask or ORed the two
        // together would fail. With row mask 0, for example, an OR would leave 0x5555.
        stored.mask = 0x5555;
        VideoDesc incoming;
        fill(incoming, 200, &a2, &b2, &c2);
        incoming.mask = row.mask;
        // The merge overwrites its target, so the old values are kept here to check the fields
        // that must stay.
        VideoDesc before = stored;

        stored.Merge(incoming);
        EXPECT_EQ(stored.mask, row.mask) << row.name;
        for (const Field& f : fields()) {
            // The rule has to be tested along with the bit, since a bit of 0 would satisfy the
            // mask test for every mask. For mask 0x8 this gives height and width through their
            // bit, valueE and valueF through Always, and nothing else.
            const bool taken = f.rule == Rule::Always || (f.rule == Rule::Bit && (row.mask & f.bit) == f.bit);
            if (taken)
                EXPECT_TRUE(f.same(stored, incoming)) << row.name << ": " << f.name << " not taken";
            else
                EXPECT_TRUE(f.same(stored, before)) << row.name << ": " << f.name << " changed";
        }
    }
    // Every reference taken was given back.
    for (Counted* c : {&a1, &b1, &c1, &a2, &b2, &c2})
        EXPECT_EQ(c->refs, 0);
}

TEST(VideoDescMerge, FreshRecordMeansEveryChange) {
    // With all mask bits set, merging an untouched record copies its defaults over every Bit
    // field, so a caller who wants a partial change has to narrow the mask first.
    const VideoDesc fresh;
    EXPECT_EQ(fresh.mask, ~uint64_t(0));
    EXPECT_EQ(fresh.frameRate, 15);
    EXPECT_EQ(fresh.bitRate, 256);
    EXPECT_EQ(fresh.playingFlag, 1);
    EXPECT_EQ(fresh.codecIndex, 0);
    EXPECT_TRUE(fresh.deviceName.isEmpty());
}

// A record copied or merged onto itself keeps its texts and references.
TEST(VideoDescMerge, SelfCopyAndSelfMergeLeaveTheRecordUnchanged) {
    Counted a, b, c;
    VideoDesc d;
    fill(d, 7, &a, &b, &c);
    const VideoDesc original = d;
    // A second name for the same object makes both operands one record without writing a plain
    // self-assignment, which compilers may warn about.
    VideoDesc& alias = d;
    // An assignment that freed its old texts or references before copying the new ones would here
    // destroy its own source.
    d = alias;
    d.Merge(alias);
    for (const Field& f : fields())
        EXPECT_TRUE(f.same(d, original)) << f.name;
    // One reference belongs to d and one to original. Copying and merging d onto itself must
    // neither add one nor drop one.
    EXPECT_EQ(a.refs, 2);

    // A copy owns its own texts.
    VideoDesc copy = d;
    // Different buffers, so that changing or freeing one record's text cannot reach the other.
    EXPECT_NE(copy.deviceName.get(), d.deviceName.get());
    d.deviceName = text("changed");
    EXPECT_EQ(copy.deviceName.toQString(), QStringLiteral("device 7"));
}

// ---- Building from the host's record ------------------------------------------------------------

struct HostFixture {
    // The fixture owns the objects and texts, and host is only given their addresses. It must stay
    // alive while host is in use, and copying it would leave the copy's host pointing into the
    // first fixture.
    Counted a, b, c;
    Bstr device = text("USB camera");
    Bstr source = text("source");
    Bstr d = text("text d");
    Bstr path = text("/tmp/film.avi");
    HostVideoDesc host;

    // Only the mask and the width vary between tests. The other values are fixed, and the expect
    // functions below repeat them as literals, so the two must be changed together.
    explicit HostFixture(uint64_t mask, int width) {
        host.mask = mask;
        host.deviceName = device.get();
        host.sourceText = source.get();
        host.valueK = 1;
        host.valueL = 2;
        host.valueM = 3;
        host.valueN = 4;
        host.frameRate = 25;
        host.bitRate = 512;
        host.width = width;
        host.height = 240;
        // Both halves are non-zero and different, so a lost or swapped half shows.
        host.mediaId = 0x0000001200000034ull;
        // This and the audio device name on the next line are filled in to show that a build
        // ignores them: the result keeps kind 0 and an empty name.
        host.audioRequest = 9;
        host.audioDeviceName = device.get();
        host.referenceA = &a;
        host.referenceB = &b;
        host.referenceC = &c;
        host.textD = d.get();
        // The opposite of the record's default of 1, so a build that copied it would be noticed.
        host.playingFlag = 0;
        host.valueE = 55;
        host.valueF = 66;
        // Differs from deviceProperty, which is the one that has to arrive: 88 is expected, not
        // 77.
        host.queriedProperty = 77;
        host.deviceProperty = 88;
        host.valueO = 99;
        host.filePlayState = 2;
        host.devicePlayState = 1;
        host.fileMode = 1;
        host.filePath = path.get();
        host.audioSwitch = 1;
        host.playPosition = 42;
        host.valueJ = 11;
    }
};

// What every build takes, whatever the mask.
void expectFixedPart(const VideoDesc& desc, const HostFixture& f) {
    EXPECT_EQ(desc.mask, f.host.mask);
    EXPECT_EQ(desc.valueE, 55);
    EXPECT_EQ(desc.valueF, 66);
    // The host record is given no codec here; the build sets 2 itself, while a fresh record has 0.
    EXPECT_EQ(desc.codecIndex, 2);
    EXPECT_EQ(desc.audioDeviceKind, 0);
    EXPECT_TRUE(desc.audioDeviceName.isEmpty());
    EXPECT_EQ(desc.playingFlag, 1);
    // Stays 0 even when the mask has every bit set, its own included.
    EXPECT_EQ(desc.optionFlag, 0);
}

// Expects a mask with every bit set except perhaps the size bit. Width and height are left to the
// caller, so the same checks serve builds with and without a size.
void expectAllButSizeCopied(const VideoDesc& desc, const HostFixture& f) {
    EXPECT_EQ(desc.deviceName.toQString(), QStringLiteral("USB camera"));
    // The record must own a copy, since the host's text belongs to someone else.
    EXPECT_NE(desc.deviceName.get(), f.device.get());
    EXPECT_EQ(desc.sourceText.toQString(), QStringLiteral("source"));
    EXPECT_EQ(desc.textD.toQString(), QStringLiteral("text d"));
    EXPECT_EQ(desc.filePath.toQString(), QStringLiteral("/tmp/film.avi"));
    EXPECT_EQ(desc.frameRate, 25);
    EXPECT_EQ(desc.bitRate, 512);
    EXPECT_EQ(desc.mediaId, 0x0000001200000034ull);
    EXPECT_EQ(desc.referenceA.get(), &f.a);
    EXPECT_EQ(desc.referenceB.get(), &f.b);
    EXPECT_EQ(desc.referenceC.get(), &f.c);
    EXPECT_EQ(desc.deviceProperty, 88);
    EXPECT_EQ(desc.valueO, 99);
    EXPECT_EQ(desc.filePlayState, 2);
    EXPECT_EQ(desc.devicePlayState, 1);
    EXPECT_EQ(desc.fileMode, 1);
    EXPECT_EQ(desc.audioSwitch, 1);
    EXPECT_EQ(desc.playPosition, 42);
    EXPECT_EQ(desc.valueJ, 11);
    EXPECT_EQ(desc.valueK, 1);
    EXPECT_EQ(desc.valueL, 2);
    EXPECT_EQ(desc.valueM, 3);
    EXPECT_EQ(desc.valueN, 4);
}

// Compares against a fresh record through the merge table. The skipped names are those that every
// build sets, plus width, which is stored even when it is too large. Height is not skipped: a
// build stopped by its width must leave it at the default and not take the host's 240.
void expectNothingElseCopied(const VideoDesc& desc) {
    const VideoDesc fresh;
    for (const Field& f : fields()) {
        // A std::string makes the comparisons below look at characters; with the bare pointer they
        // would compare addresses.
        const std::string name = f.name;
        if (name == "valueE" || name == "valueF" || name == "codecIndex" || name == "width")
            continue;
        EXPECT_TRUE(f.same(desc, fresh)) << name;
    }
}

// 640 is the largest width accepted, and the test after this one uses 641, so together they pin
// the limit to the exact value.
TEST(BuildVideoDesc, EveryBitCopiesItsFieldWithTheFixedCodecAndAudioKind) {
    HostFixture f(~uint64_t(0), 640);
    // Starts as the wrong answer, so the call has to write false and cannot just leave the flag
    // alone.
    bool tooWide = true;
    {
        const VideoDesc desc = BuildVideoDesc(f.host, &tooWide);
        EXPECT_FALSE(tooWide);
        expectFixedPart(desc, f);
        expectAllButSizeCopied(desc, f);
        EXPECT_EQ(desc.width, 640);
        EXPECT_EQ(desc.height, 240);
        // The one reference is the record's own, and the inner scope ends its life so that the
        // next check can see it given back.
        EXPECT_EQ(f.a.refs, 1);
    }
    EXPECT_EQ(f.a.refs, 0);
}

TEST(BuildVideoDesc, WidthAboveTheLimitStopsTheCopyAndSaysSo) {
    HostFixture f(~uint64_t(0), 641);
    bool tooWide = false;
    const VideoDesc desc = BuildVideoDesc(f.host, &tooWide);
    EXPECT_TRUE(tooWide);
    expectFixedPart(desc, f);
    // The offending width is still stored, so the caller can see what was asked for.
    EXPECT_EQ(desc.width, 641);
    expectNothingElseCopied(desc);
    // The record is still alive here, so zero means that no reference was taken at all, not that
    // one was taken and released.
    EXPECT_EQ(f.a.refs, 0);
}

TEST(BuildVideoDesc, WidthIsOnlyCheckedWhenTheSizeBitIsSet) {
    // 1920 would be refused if it were looked at. Without the size bit it is neither checked nor
    // copied, and the rest of the record is built as usual.
    HostFixture f(~vd::kSize, 1920);
    bool tooWide = true;
    const VideoDesc desc = BuildVideoDesc(f.host, &tooWide);
    EXPECT_FALSE(tooWide);
    expectFixedPart(desc, f);
    expectAllButSizeCopied(desc, f);
    EXPECT_EQ(desc.width, 0);
    EXPECT_EQ(desc.height, 0);
}

// Each row pairs a mask with the checks that fit it. Looking at a field outside the mask matters
// as much as looking at one inside it.
TEST(BuildVideoDesc, SingleBitsTakeOnlyTheirFields) {
    const struct {
        uint64_t mask;
        std::function<void(const VideoDesc&)> check;
    } rows[] = {
        {0, [](const VideoDesc& d) { expectNothingElseCopied(d); }},
        {vd::kSize,
         [](const VideoDesc& d) {
             EXPECT_EQ(d.width, 320);
             EXPECT_EQ(d.height, 240);
             // The default, not the host's 25, because the frame rate's bit is not set.
             EXPECT_EQ(d.frameRate, 15);
         }},
        {vd::kDeviceName | vd::kMediaId,
         [](const VideoDesc& d) {
             EXPECT_EQ(d.deviceName.toQString(), QStringLiteral("USB camera"));
             EXPECT_EQ(d.mediaId, 0x0000001200000034ull);
             EXPECT_EQ(d.width, 0);
             EXPECT_TRUE(d.filePath.isEmpty());
         }},
        // The host cannot ask for another codec or audio kind: those are fixed.
        {vd::kCodecIndex | vd::kAudioDeviceKind | vd::kAudioDeviceName,
         [](const VideoDesc& d) {
             EXPECT_EQ(d.codecIndex, 2);
             EXPECT_EQ(d.audioDeviceKind, 0);
             EXPECT_TRUE(d.audioDeviceName.isEmpty());
             EXPECT_TRUE(d.deviceName.isEmpty());
         }},
    };
    for (const auto& row : rows) {
        HostFixture f(row.mask, 320);
        // The width flag is optional and left out here; a width of 320 stays under the limit
        // anyway.
        const VideoDesc desc = BuildVideoDesc(f.host);
        // The checks sit in shared functions and lambdas, whose failures report their own
        // position. The trace adds the mask of the row that failed.
        SCOPED_TRACE(row.mask);
        expectFixedPart(desc, f);
        row.check(desc);
    }
}

// ---- Captions -----------------------------------------------------------------------------------

CaptionBlock captionBlock() {
    CaptionBlock block;
    // Counting from 1, values 2, 6 and 13 to 16 end up as flags that are set only when the value
    // is exactly 1. The 2 in sixth place and the 7 in fifteenth are there to prove that other
    // non-zero values give 0.
    const int32_t title[17] = {1, 1, 3, 4, 5, 2, 7, 8, 9, 10, 11, -1, 1, 0, 7, 1, 0x11223344};
    // Here the negative first value and the four distinct bytes of the third show sign and byte
    // order, and the flags 0, 1, 1, 0 are the reverse of the title's 1, 0, 0, 1.
    const int32_t scroll[17] = {-2, 0, 0x0A0B0C0D, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 5};
    std::copy(std::begin(title), std::end(title), block.titleValues);
    std::copy(std::begin(scroll), std::end(scroll), block.scrollValues);
    block.titleText1 = text("Hi");
    block.titleText2 = text("Yo");
    block.scrollText1 = text("S");
    block.scrollText2 = text("long");
    return block;
}

// "text" as UTF-16LE with its zero terminator, padded with zeros to the buffer's size.
QByteArray utf16Buffer(const QString& text, int chars) {
    // Starting from zeros supplies both the terminator and the padding. The text must be at most
    // chars - 1 units long to leave room for the terminator.
    QByteArray bytes(chars * 2, '\0');
    for (int i = 0; i < text.size(); ++i) {
        // The low byte goes first whatever the machine's own byte order, so "H", 0x0048, becomes
        // 48 00.
        bytes[2 * i] = char(text[i].unicode() & 0xFF);
        bytes[2 * i + 1] = char(text[i].unicode() >> 8);
    }
    return bytes;
}

TEST(CaptionRecords, TitleRecordGoldenBytes) {
    const QByteArray expected = QByteArray::fromHex("01000000"  // 0 value 1
                                                    "01000000"  // 4 value 2 == 1, then padding
                                                    "03000000"  // 8
                                                    "04000000"  // 12
                                                    "05000000"  // 16
                                                    "00000000"  // 20 value 6 is 2: not 1
                                                    "07000000"  // 24
                                                    "08000000"  // 28
                                                    "09000000"  // 32
                                                    "0a000000"  // 36
                                                    "0b000000"  // 40
                                                    "ffffffff"  // 44
                                                    "01000001"  // 48..51 values 13..16 (1, 0, 7, 1)
                                                    "44332211") // 52 value 17
                                + utf16Buffer(QStringLiteral("Hi"), 32) + utf16Buffer(QStringLiteral("Yo"), 32);
    // The size is 56 bytes of values plus two texts of 32 units at 2 bytes each: 56 + 64 + 64 =
    // 184. Asserting it first catches a slip in the hex literal before it looks like a fault in
    // the record.
    ASSERT_EQ(expected.size(), 184);
    EXPECT_EQ(BuildTitleRecord(captionBlock()).toHex(), expected.toHex());
}

TEST(CaptionRecords, ScrollRecordGoldenBytes) {
    // Same layout as the title record up to the texts. The third value, 0x0A0B0C0D, appears as 0d
    // 0c 0b 0a, and the second text has 1024 units, so the size is 56 + 64 + 2048 = 2168.
    const QByteArray expected = QByteArray::fromHex("feffffff"
                                                    "00000000"
                                                    "0d0c0b0a"
                                                    "00000000"
                                                    "00000000"
                                                    "01000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00010100"
                                                    "05000000") +
                                utf16Buffer(QStringLiteral("S"), 32) + utf16Buffer(QStringLiteral("long"), 1024);
    ASSERT_EQ(expected.size(), 2168);
    EXPECT_EQ(BuildScrollRecord(captionBlock()).toHex(), expected.toHex());
}

// A buffer of n units holds at most n - 1 units of text, as the last is the terminator. If the cut
// would fall between the two halves of a surrogate pair, the whole pair is dropped: 30 letters and
// a pair make 32 units, a cut at 31 would leave half a pair, so only the 30 letters remain. With
// 29 letters the pair ends exactly at 31 and stays.
TEST(CaptionRecords, TextsAreCutToFitWithoutSplittingAPair) {
    const QString pair = QString::fromUtf16(u"\U0001F600"); // two UTF-16 units
    const QString a30 = QString(30, QLatin1Char('a'));
    const struct {
        const char* name;
        bool scroll;
        int slot; // 1 or 2
        QString input;
        QString expected;
    } rows[] = {
        {"short title text whole", false, 1, QStringLiteral("abc"), QStringLiteral("abc")},
        {"31 characters fit", false, 1, QString(31, QLatin1Char('b')), QString(31, QLatin1Char('b'))},
        {"32 characters cut to 31", false, 2, QString(32, QLatin1Char('c')), QString(31, QLatin1Char('c'))},
        {"pair across the cut is left out", false, 1, a30 + pair, a30},
        {"pair before the cut stays", false, 2, QString(29, QLatin1Char('a')) + pair + QStringLiteral("zz"),
         QString(29, QLatin1Char('a')) + pair},
        {"first scrolling text holds 31 too", true, 1, QString(40, QLatin1Char('d')), QString(31, QLatin1Char('d'))},
        {"second scrolling text holds 1023", true, 2, QString(1100, QLatin1Char('e')), QString(1023, QLatin1Char('e'))},
        {"pair across the long cut is left out", true, 2, QString(1022, QLatin1Char('f')) + pair,
         QString(1022, QLatin1Char('f'))},
        {"empty text", true, 2, QString(), QString()},
    };
    for (const auto& row : rows) {
        CaptionBlock block;
        // Only this one text is set. All else in the block keeps its defaults, which the last
        // check of the loop relies on.
        Bstr& target = row.scroll ? (row.slot == 1 ? block.scrollText1 : block.scrollText2)
                                  : (row.slot == 1 ? block.titleText1 : block.titleText2);
        target = Bstr(row.input);
        const QByteArray record = row.scroll ? BuildScrollRecord(block) : BuildTitleRecord(block);
        // The first text follows the 56 bytes of values and takes 64 bytes in both records, so the
        // second starts at 120.
        const int offset = row.slot == 1 ? 56 : 120;
        const int chars = (row.scroll && row.slot == 2) ? 1024 : 32;
        EXPECT_EQ(record.size(), row.scroll ? 2168 : 184) << row.name;
        EXPECT_EQ(record.mid(offset, chars * 2).toHex(), utf16Buffer(row.expected, chars).toHex()) << row.name;
        // Nothing else was written.
        QByteArray rest = record;
        // Blanks the part already checked, keeping the length the same. Any other non-zero byte
        // left over means that a text ran past its buffer or that a default value was not written
        // as 0.
        rest.replace(offset, chars * 2, QByteArray(chars * 2, '\0'));
        EXPECT_EQ(rest.count('\0'), rest.size()) << row.name;
    }
}

TEST(CaptionRecords, CopyIntoTakesEverythingButTheUnreadIntsAndSetsAllMaskBits) {
    CaptionBlock block = captionBlock();
    // These two differ from the values 77 and 88 in the target, so the checks can tell whether
    // they were overwritten.
    block.reserved0 = 1;
    block.reserved1 = 2;
    // A partial mask, which must not limit the copy or be carried over: the target ends with every
    // bit set.
    block.mask = 0x5;
    block.mediaId = 0x1234;
    block.scrollOn = -1;
    block.titleOn = 0;
    block.unchanged = 0;

    CaptionBlock channel;
    channel.reserved0 = 77;
    channel.reserved1 = 88;
    channel.mask = 0;
    block.CopyInto(channel);
    EXPECT_EQ(channel.reserved0, 77);
    EXPECT_EQ(channel.reserved1, 88);
    EXPECT_EQ(channel.mask, ~uint64_t(0));
    EXPECT_EQ(channel.mediaId, 0x1234u);
    // The value arrives as it is and is not turned into 1.
    EXPECT_EQ(channel.scrollOn, -1);
    EXPECT_EQ(channel.titleOn, 0);
    EXPECT_EQ(channel.unchanged, 0);
    EXPECT_TRUE(std::equal(std::begin(block.titleValues), std::end(block.titleValues), channel.titleValues));
    EXPECT_TRUE(std::equal(std::begin(block.scrollValues), std::end(block.scrollValues), channel.scrollValues));
    EXPECT_EQ(channel.titleText1.toQString(), QStringLiteral("Hi"));
    EXPECT_EQ(channel.scrollText2.toQString(), QStringLiteral("long"));
    // The target has its own texts and does not depend on the block staying alive.
    EXPECT_NE(channel.titleText1.get(), block.titleText1.get());
    // The records built from the copy are those of the block.
    EXPECT_EQ(BuildTitleRecord(channel), BuildTitleRecord(block));
    EXPECT_EQ(BuildScrollRecord(channel), BuildScrollRecord(block));

    // Onto itself: unchanged but for the mask.
    block.CopyInto(block);
    // The texts survive even though source and target are the same object, and the mask goes from
    // 0x5 to all ones.
    EXPECT_EQ(block.titleText2.toQString(), QStringLiteral("Yo"));
    EXPECT_EQ(block.mask, ~uint64_t(0));
}

// ---- Region -------------------------------------------------------------------------------------

TEST(RegionFromPacked, ReadsOneByteAndEightUnalignedValues) {
    // The packed values start at an odd address.
    alignas(8) uint8_t storage[64] = {};
    uint8_t* packed = storage + 3;
    // One byte followed by eight 4-byte values, low byte first: 1 + 8 * 4 = 33 bytes. So feffffff
    // reads as -2 and 00010000 as 256, and the two after -2 are the largest and smallest int,
    // which would expose a wrong sign or byte order.
    const QByteArray bytes = QByteArray::fromHex("ff"
                                                 "01000000"
                                                 "feffffff"
                                                 "ffffff7f"
                                                 "00000080"
                                                 "05000000"
                                                 "00010000"
                                                 "07000000"
                                                 "00000000");
    ASSERT_EQ(bytes.size(), 33);
    std::copy(bytes.begin(), bytes.end(), packed);
    const RegionBlock block = RegionFromPacked(packed);
    // The byte is read as unsigned and kept whole: ff gives 255, neither -1 nor 1.
    EXPECT_EQ(block.enabled, 255);
    const int32_t expected[7] = {1, -2, INT_MAX, INT_MIN, 5, 256, 7};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), block.values));
    EXPECT_EQ(block.unchanged, 0);

    // A null pointer is valid input. It gives a block marked as unchanged, which lets the caller
    // tell that no region was passed from a region that is switched off.
    const RegionBlock none = RegionFromPacked(nullptr);
    EXPECT_EQ(none.unchanged, 1);
    EXPECT_EQ(none.enabled, 0);
}

} // namespace
