#pragma once

// Helpers shared by the packet suites: reading from an exact-size copy (so AddressSanitizer sees
// any read past the datagram) and walking every truncation of a golden datagram.

#include "support/bytes.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace packettest {

template <class Packet> int readExact(Packet& p, const QByteArray& bytes) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    return p.Read(copy.data(), static_cast<uint32_t>(copy.size()));
}

// Every prefix of the golden datagram must fail Read, except the lengths listed (where the
// remaining fields are optional). The full datagram must read.
template <class Packet> void expectTruncationsFail(const QByteArray& golden, const std::set<int>& alsoReadable = {}) {
    for (int len = 0; len <= golden.size(); ++len) {
        Packet p;
        const bool ok = len == golden.size() || alsoReadable.count(len) > 0;
        EXPECT_EQ(readExact(p, golden.left(len)), ok ? 1 : 0) << "prefix of " << len << " bytes";
    }
}

} // namespace packettest
