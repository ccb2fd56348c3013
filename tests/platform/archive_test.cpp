/*
 * Checks the byte form ArchiveWriter gives a text and how ArchiveReader takes it back. Written
 * output is compared with hex spelled out by hand and then fed to the reader, while hand-built
 * input covers the 64-bit length and the failures. A failed read sticks to the reader, and a
 * failed text read leaves the caller's string as it was.
 */
#include "platform/archive.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using platform::ArchiveReader;
using platform::ArchiveWriter;
using testsupport::hexBytes;

TEST(Archive, TextLengthPrefixes) {
    // Lengths count UTF-16 units, low byte first, after the ff fe ff that marks wide text. A
    // length field of all ones passes on to the next wider field: 255 units give ff, then the word
    // ff00.
    const struct {
        const char* name;
        int units;
        const char* prefix;
    } cases[] = {
        {"empty", 0, "fffeff00"},
        {"one-byte length", 254, "fffefffe"},
        {"255 needs the word form", 255, "fffeffff ff00"},
        {"largest word length", 0xFFFD, "fffeffff fdff"},
        {"0xFFFE needs the dword form", 0xFFFE, "fffeffff ffff feff0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text(c.units, QChar('a'));
        ArchiveWriter w;
        w.text(text);
        const QByteArray prefix = hexBytes(c.prefix);
        EXPECT_EQ(w.data().left(prefix.size()).toHex(), prefix.toHex());
        EXPECT_EQ(w.data().size(), prefix.size() + 2 * c.units);
        ArchiveReader r(w.data());
        QString back;
        ASSERT_TRUE(r.text(back));
        EXPECT_EQ(back, text);
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(Archive, ReadsStopAtTheEndAndStayFailed) {
    ArchiveReader r(hexBytes("0100"));
    uint32_t v = 0;
    EXPECT_FALSE(r.u32(v));
    uint8_t b = 0;
    EXPECT_FALSE(r.u8(b)) << "after a failure nothing more is read";
    EXPECT_FALSE(r.ok());
}

TEST(Archive, ReadsTheSixtyFourBitLengthForm) {
    // The overflow row claims 2^63 units. Doubled to bytes that wraps to 0 in 64 bits, so a check
    // on the byte count alone would accept it.
    const struct {
        const char* name;
        const char* bytes;
        bool ok;
        QString text;
    } cases[] = {
        {"wide text, u64 length", "fffeffff ffff ffffffff 0200000000000000 6100 6200", true, "ab"},
        {"narrow text, u64 length", "ff ffff ffffffff 0100000000000000 41", true, "A"},
        {"u64 length past the data", "fffeffff ffff ffffffff 0300000000000000 6100 6200", false, {}},
        {"u64 length that overflows when doubled", "fffeffff ffff ffffffff 0000000000000080 6100", false, {}},
        {"u64 length cut short", "fffeffff ffff ffffffff 02000000", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveReader r(hexBytes(c.bytes));
        QString back = "unchanged";
        EXPECT_EQ(r.text(back), c.ok);
        EXPECT_EQ(back, c.ok ? c.text : QString("unchanged"));
    }
}
