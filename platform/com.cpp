/*
 * Turns GUIDs into text and back, allocates and measures counted UTF-16 texts, and provides a byte
 * stream over growable memory. A counted text is one malloc block whose pointer stands four bytes
 * past the block's start; freeing and measuring step back to that prefix, so they must be given
 * pointers made by the allocation functions here. The stream keeps its bytes and one position,
 * shared by reads and writes, under a mutex, and lives by its reference count.
 */
#include "platform/com.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace platform::com {

// Each field is padded with zeros to its full width, which GuidFromString requires. IID_IStream
// comes out as {0000000C-0000-0000-C000-000000000046}.
QString GuidToString(const GUID& guid) {
    QString text = QStringLiteral("{%1-%2-%3-")
                       .arg(guid.Data1, 8, 16, QLatin1Char('0'))
                       .arg(guid.Data2, 4, 16, QLatin1Char('0'))
                       .arg(guid.Data3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(guid.Data4[i], 2, 16, QLatin1Char('0'));
    }
    text += QLatin1Char('}');
    return text.toUpper();
}

std::optional<GUID> GuidFromString(const QString& text) {
    // The pattern fixes the number of hex digits per group, so the conversions below cannot fail
    // or overflow their fields and need no check of their own.
    static const QRegularExpression form(QStringLiteral(
        "^\\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\\}$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    GUID guid;
    guid.Data1 = m.captured(1).toUInt(nullptr, 16);
    guid.Data2 = uint16_t(m.captured(2).toUInt(nullptr, 16));
    guid.Data3 = uint16_t(m.captured(3).toUInt(nullptr, 16));
    // The last two groups joined are 16 digits, two per byte: in C000000000000046, i = 7 reads
    // digits 14 and 15 and gives 0x46.
    const QString tail = m.captured(4) + m.captured(5);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = uint8_t(tail.mid(2 * i, 2).toUInt(nullptr, 16));
    return guid;
}

// ---- Counted texts -------------------------------------------------------------------------------

namespace {

// The byte count sits in a 32-bit prefix, so a text may hold at most this many characters.
constexpr uint32_t kMaxBstrLength = (std::numeric_limits<uint32_t>::max() - sizeof(uint32_t) - 2) / 2;

// Steps back in bytes, not characters. The result is also the address malloc returned, which is
// why SysFreeString can pass it to free.
uint32_t* bstrHeader(BSTR text) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

} // namespace

// The block holds prefix, characters and terminator: length 3 takes 4 + 6 + 2 = 12 bytes, and the
// prefix says 6, leaving the terminator out. Characters are copied by count, so zeros among them
// survive. Null means the text was too long or memory ran out.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    if (length > kMaxBstrLength)
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(char16_t);
    char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t byteCount = uint32_t(bytes);
    std::memcpy(block, &byteCount, sizeof byteCount);
    auto* characters = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    // Without a source the text is made of zeros rather than whatever the heap held.
    if (text)
        std::memcpy(characters, text, bytes);
    else
        std::memset(characters, 0, bytes);
    characters[length] = u'\0';
    return characters;
}

// Null stays null, while an empty text gets a block of its own with length 0; the caller frees it.
BSTR SysAllocString(const char16_t* text) {
    if (!text)
        return nullptr;
    size_t length = 0;
    while (text[length])
        ++length;
    // Checked before the narrowing to 32 bits, which could otherwise turn a huge length into a
    // small one that passes the next check.
    if (length > kMaxBstrLength)
        return nullptr;
    return SysAllocStringLen(text, uint32_t(length));
}

BSTR SysAllocQString(const QString& text) {
    if (text.size() < 0 || size_t(text.size()) > kMaxBstrLength)
        return nullptr;
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), uint32_t(text.size()));
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(bstrHeader(text));
}

uint32_t SysStringLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, bstrHeader(text), sizeof bytes);
    return bytes / sizeof(char16_t);
}

QString BstrToQString(BSTR text) {
    if (!text)
        return QString();
    // By the stored length, so zeros inside the text are kept.
    return QString(reinterpret_cast<const QChar*>(text), qsizetype(SysStringLen(text)));
}

// ---- Memory stream -------------------------------------------------------------------------------

namespace {

// The reference count starts at 0, so whoever creates the object must add the first reference.
// With no module given, a living stream does not keep a library locked.
class MemoryStream final : public IStream, public RefCounted {
public:
    MemoryStream() : RefCounted(nullptr) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return QueryInterfaceTable({{&IID_IUnknown, this}, {&IID_IStream, this}}, iid, object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    // A short read is still a success: with 10 bytes held and the position at 8, asking for 5
    // gives 2, and at the end gives 0. The caller learns this from the count alone.
    HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override {
        if (read)
            *read = 0;
        if (!buffer && size)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        uint32_t count = 0;
        // Seek, or SetSize when it shrinks the data, can leave the position past the end; without
        // this test the unsigned subtraction would wrap around.
        if (m_position < m_data.size())
            count = uint32_t(std::min<uint64_t>(size, m_data.size() - m_position));
        if (count)
            std::memcpy(buffer, m_data.data() + m_position, count);
        m_position += count;
        if (read)
            *read = count;
        return S_OK;
    }

    HRESULT Write(const void* buffer, uint32_t size, uint32_t* written) override {
        if (written)
            *written = 0;
        if (!buffer && size)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        if (!size)
            return S_OK;
        // Phrased as a subtraction so that the check itself cannot overflow when the position is
        // very large.
        if (m_position > m_data.max_size() - size)
            return E_OUTOFMEMORY;
        const uint64_t end = m_position + size;
        try {
            // Writing past the end after a seek fills the gap with zeros.
            if (end > m_data.size())
                m_data.resize(end);
        } catch (const std::bad_alloc&) {
            // An exception must not cross the binary interface, so it becomes a result code.
            // Growth comes before the copy and the move of the position, so a failed write leaves
            // the stream as it was.
            return E_OUTOFMEMORY;
        }
        std::memcpy(m_data.data() + m_position, buffer, size);
        m_position = end;
        if (written)
            *written = size;
        return S_OK;
    }

    // A target past the end is allowed and changes no data until a write. With 10 bytes held,
    // origin 2 and move -3 give position 7, while move -11 is refused.
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        std::lock_guard lock(m_mutex);
        int64_t base = 0;
        switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = int64_t(m_position);
            break;
        case 2:
            base = int64_t(m_data.size());
            break;
        default:
            return E_INVALIDARG;
        }
        int64_t target = 0;
        // Before the start (or beyond what a position can hold) the position stays where it was.
        if (__builtin_add_overflow(base, move, &target) || target < 0)
            return E_INVALIDARG;
        m_position = uint64_t(target);
        if (newPosition)
            *newPosition = m_position;
        return S_OK;
    }

    // Bytes gained by growing are zero. The position is not moved, even when the data now ends
    // before it.
    HRESULT SetSize(uint64_t size) override {
        std::lock_guard lock(m_mutex);
        if (size > m_data.max_size())
            return E_OUTOFMEMORY;
        try {
            m_data.resize(size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT GetSize(uint64_t* size) override {
        if (!size)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *size = m_data.size();
        return S_OK;
    }

private:
    ~MemoryStream() override = default;

    // Guards m_data and m_position together, so that one call's read or write and its move of the
    // position are a single step to other threads.
    std::mutex m_mutex;
    std::vector<uint8_t> m_data;
    uint64_t m_position = 0;
};

} // namespace

HRESULT CreateStreamOnMemory(IStream** stream) {
    if (!stream)
        return E_POINTER;
    auto* created = new (std::nothrow) MemoryStream();
    *stream = created;
    if (!created)
        return E_OUTOFMEMORY;
    created->AddRef();
    return S_OK;
}

} // namespace platform::com
