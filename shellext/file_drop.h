/*
 * Wraps a fixed list of paths in a reference-counted object whose QueryFile answers three
 * questions: how many paths there are, how long one is, and what it reads.
 */
#pragma once

// The selection as a file manager hands it to the extension: a list of paths behind IFileDrop.

#include "platform/com.h"
#include "shellext/shell_interfaces.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

namespace shellext {

class FileDrop final : public IFileDrop, public platform::com::RefCounted {
public:
    explicit FileDrop(QStringList paths) : RefCounted(nullptr), m_paths(std::move(paths)) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return platform::com::QueryInterfaceTable({{&platform::com::IID_IUnknown, this}, {&IID_IFileDrop, this}}, iid,
                                                  object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    uint32_t QueryFile(uint32_t index, char16_t* buffer, uint32_t size) override {
        if (index == kCountQuery)
            return uint32_t(m_paths.size());
        if (index >= uint32_t(m_paths.size()))
            return 0;
        const QString& path = m_paths.at(index);
        if (!buffer)
            return uint32_t(path.size());
        if (size == 0)
            return 0;
        // size counts the terminator too: a path of 10 characters with size 8 copies 7, ends the
        // buffer at index 7 and returns 7.
        const uint32_t n = std::min<uint32_t>(size - 1, uint32_t(path.size()));
        std::memcpy(buffer, path.utf16(), n * sizeof(char16_t));
        buffer[n] = u'\0';
        return n;
    }

private:
    // Private, so outside code can neither delete the object nor put it on the stack; its
    // reference count governs its life.
    ~FileDrop() override = default;
    QStringList m_paths;
};

} // namespace shellext
