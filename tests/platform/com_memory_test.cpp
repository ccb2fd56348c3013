/*
 * Checks the counted COM strings, their owner class Bstr and the in-memory IStream. The string
 * tests follow a text from allocation through its length prefix and QString form to its release.
 * The stream tests share a fixture that gives each one a fresh, empty stream and helpers that
 * read, write and ask for size and position through the interface itself. Much of the checking is
 * about edges: embedded zeros, null pointers, sizes that overflow and positions outside the data.
 */
#include "platform/com.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace platform::com;

namespace {

// The count sits in the four bytes just before the first character and is in bytes, without the
// terminator: 6 for "abc". memcpy reads it without treating character storage as an integer
// object.
uint32_t prefixOf(BSTR text) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    return bytes;
}

} // namespace

TEST(ComText, LengthPrefixTerminatorAndContent) {
    struct Row {
        const char* name;
        std::u16string text;
    };
    // The texts with zeros need an explicit length, since the u16string constructor would
    // otherwise stop at the first one. The last row is five units long, as its emoji takes two, so
    // its prefix must be 10.
    const Row rows[] = {
        {"plain", u"abc"},
        {"empty", u""},
        {"embedded zero", std::u16string(u"a\0b", 3)},
        {"trailing zero", std::u16string(u"ab\0", 3)},
        {"beyond latin", u"\u4e2d\u6587 \U0001F600"},
    };
    for (const Row& row : rows) {
        BSTR text = SysAllocStringLen(row.text.data(), uint32_t(row.text.size()));
        ASSERT_NE(text, nullptr) << row.name;
        EXPECT_EQ(SysStringLen(text), row.text.size()) << row.name;
        EXPECT_EQ(prefixOf(text), row.text.size() * 2) << row.name;
        EXPECT_EQ(text[row.text.size()], u'\0') << row.name;
        const QString converted = BstrToQString(text);
        EXPECT_EQ(converted.size(), qsizetype(row.text.size())) << row.name;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(converted.utf16()), converted.size()), row.text)
            << row.name;
        // Through QString and back the length, zeros included, is kept.
        BSTR again = SysAllocQString(converted);
        ASSERT_NE(again, nullptr) << row.name;
        EXPECT_EQ(SysStringLen(again), row.text.size()) << row.name;
        // The two extra bytes take the terminator into the comparison.
        EXPECT_EQ(std::memcmp(again, text, row.text.size() * 2 + 2), 0) << row.name;
        SysFreeString(again);
        SysFreeString(text);
    }
}

TEST(ComText, ZeroTerminatedSourceStopsAtTheFirstZero) {
    BSTR text = SysAllocString(u"ab\0cd");
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(BstrToQString(text), QStringLiteral("ab"));
    SysFreeString(text);
    // An empty text is a real, empty counted text; null stays null.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(ComText, NullIsTheEmptyTextAndSizesOutOfRangeAreRefused) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(BstrToQString(nullptr).isEmpty());
    SysFreeString(nullptr);
    // No source: the characters are zeros, not whatever the heap held.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    // Index 4 is the terminator, so the loop runs one past the four characters.
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(zeros[i], u'\0') << i;
    SysFreeString(zeros);
    // The byte count would not fit its four bytes.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<uint32_t>::max()), nullptr);
}

TEST(ComText, OwnerCopiesMovesAndDetaches) {
    Bstr a(QStringLiteral("hello"));
    Bstr b = a;
    // Each owner must hold its own allocation, or both would free the same one.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(b.toQString(), QStringLiteral("hello"));
    Bstr c = std::move(a);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(c.toQString(), QStringLiteral("hello"));
    const Bstr& same = c;
    // Assigning an owner to itself must not free the text before it is copied.
    c = same;
    EXPECT_EQ(c.toQString(), QStringLiteral("hello"));
    // Copy leaves c as owner of its text and hands out a second one, while Detach gives up c's
    // own. Both results belong to the caller and are freed below.
    BSTR copy = c.Copy();
    BSTR taken = c.Detach();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_EQ(BstrToQString(copy), BstrToQString(taken));
    SysFreeString(copy);
    SysFreeString(taken);
    // A null QString gives a null pointer, unlike SysAllocString(u"") above, which allocates an
    // empty text.
    EXPECT_EQ(Bstr(QString()).get(), nullptr);
}

namespace {

class MemoryStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateStreamOnMemory(m_stream.ReleaseAndGetAddressOf()), S_OK); }

    // Moving by 0 from the current position (origin 1) reports the position without changing it.
    uint64_t position() {
        uint64_t at = 0;
        EXPECT_EQ(m_stream->Seek(0, 1, &at), S_OK);
        return at;
    }
    uint64_t size() {
        uint64_t bytes = 0;
        EXPECT_EQ(m_stream->GetSize(&bytes), S_OK);
        return bytes;
    }
    // The filler and the odd starting count expose a Read that reports nothing: got would stay
    // 12345, truncate would cut nothing, and the 0xcc bytes would reach the comparison. S_OK is
    // expected even when fewer bytes arrive than were asked for.
    QByteArray read(uint32_t count) {
        QByteArray bytes(int(count), '\xcc');
        uint32_t got = 12345;
        EXPECT_EQ(m_stream->Read(bytes.data(), count, &got), S_OK);
        bytes.truncate(int(got));
        return bytes;
    }
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    void write(const QByteArray& bytes) {
        uint32_t put = 0;
        ASSERT_EQ(m_stream->Write(bytes.constData(), uint32_t(bytes.size()), &put), S_OK);
        EXPECT_EQ(put, uint32_t(bytes.size()));
    }

    // Holds the fixture's single reference, which the reference counts in the identity test
    // include.
    ComPtr<IStream> m_stream;
};

} // namespace

TEST_F(MemoryStreamTest, WriteSeekAndReadBack) {
    write("hello");
    EXPECT_EQ(size(), 5u);
    EXPECT_EQ(position(), 5u);
    EXPECT_TRUE(read(4).isEmpty()); // at the end: nothing, and no failure
    uint64_t at = 99;
    ASSERT_EQ(m_stream->Seek(0, 0, &at), S_OK);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(read(3), QByteArray("hel"));
    EXPECT_EQ(read(10), QByteArray("lo")); // short read reports what it got
    // Origin 2 counts from the end: 5 - 4 = 1, so the next write replaces "ell" and leaves the
    // position at 4.
    ASSERT_EQ(m_stream->Seek(-4, 2, &at), S_OK);
    EXPECT_EQ(at, 1u);
    write("ipp"); // overwrites in place
    EXPECT_EQ(size(), 5u);
    ASSERT_EQ(m_stream->Seek(-4, 1, nullptr), S_OK);
    EXPECT_EQ(read(5), QByteArray("hippo"));
}

TEST_F(MemoryStreamTest, SeeksOutsideTheStreamAndSizeChanges) {
    write("abc");
    struct Row {
        const char* name;
        int64_t move;
        uint32_t origin;
        HRESULT result;
        uint64_t position;
    };
    // The rows share one stream, so their order matters. The failing ones must leave the position
    // at 3, where "abc" ended, because two of them move relative to it: 3 plus the largest int64
    // would overflow. The last row goes to 3 + 7 = 10, where the write below starts.
    const Row rows[] = {
        {"before the start", -4, 2, E_INVALIDARG, 3},
        {"far before the start", std::numeric_limits<int64_t>::min(), 1, E_INVALIDARG, 3},
        {"past every position", std::numeric_limits<int64_t>::max(), 1, E_INVALIDARG, 3},
        {"unknown origin", 0, 3, E_INVALIDARG, 3},
        {"to the start", 0, 0, S_OK, 0},
        {"past the end", 7, 2, S_OK, 10},
    };
    for (const Row& row : rows) {
        uint64_t at = 777;
        EXPECT_EQ(m_stream->Seek(row.move, row.origin, &at), row.result) << row.name;
        if (row.result == S_OK)
            EXPECT_EQ(at, row.position) << row.name;
        else
            EXPECT_EQ(at, 777u) << row.name; // untouched on failure
        EXPECT_EQ(position(), row.position) << row.name;
    }
    // Writing past the end fills the gap with zeros.
    write("Z");
    // Three bytes, seven zeros for the gap and the 'Z' make 11.
    EXPECT_EQ(size(), 11u);
    m_stream->Seek(0, 0, nullptr);
    EXPECT_EQ(read(20), QByteArray("abc\0\0\0\0\0\0\0Z", 11));

    // Shrinking leaves the position where it was; reading there gives nothing.
    ASSERT_EQ(m_stream->SetSize(2), S_OK);
    EXPECT_EQ(size(), 2u);
    EXPECT_EQ(position(), 11u);
    EXPECT_TRUE(read(4).isEmpty());
    ASSERT_EQ(m_stream->SetSize(6), S_OK);
    m_stream->Seek(0, 0, nullptr);
    // The 'c' cut off by shrinking must not come back: bytes gained by growing read as zeros.
    EXPECT_EQ(read(20), QByteArray("ab\0\0\0\0", 6));
}

TEST_F(MemoryStreamTest, RefusesNullBuffersAndImpossibleSizes) {
    uint32_t count = 5;
    EXPECT_EQ(m_stream->Read(nullptr, 1, &count), E_POINTER);
    // The count is set to 0 on failure too, so a caller who looks only at it sees nothing
    // transferred.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_stream->Write(nullptr, 1, &count), E_POINTER);
    // With no bytes to write the buffer may be null, and the count pointer is optional.
    EXPECT_EQ(m_stream->Write(nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(m_stream->GetSize(nullptr), E_POINTER);
    EXPECT_EQ(m_stream->SetSize(std::numeric_limits<uint64_t>::max()), E_OUTOFMEMORY);
    // A seek this far succeeds, as it stores nothing. The four-byte write from there would end
    // beyond the largest int64, so it is refused and the stream stays empty.
    ASSERT_EQ(m_stream->Seek(std::numeric_limits<int64_t>::max() - 1, 0, nullptr), S_OK);
    EXPECT_EQ(m_stream->Write("abcd", 4, &count), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size(), 0u);
    EXPECT_EQ(CreateStreamOnMemory(nullptr), E_POINTER);
}

TEST_F(MemoryStreamTest, AnswersItsInterfacesWithOneIdentity) {
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
    // COM identity rule: whichever interface is asked, IID_IUnknown leads to the same pointer.
    EXPECT_EQ(static_cast<IUnknown*>(stream), unknown);
    // Starts as a non-null value to show that a refused query clears it.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(stream->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Two references taken here, one held by the fixture.
    EXPECT_EQ(stream->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
}
