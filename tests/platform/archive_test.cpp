#include "platform/archive.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using platform::ArchiveReader;
using platform::ArchiveWriter;
using testsupport::hexBytes;

TEST(Archive, TextLengthPrefixes) {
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
