// Bytes, the buffer a child's output lands in: it grows keeping every byte,
// offers room to read into, and drains in order even when the taker throws.

#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(Bytes, GrowsKeepingEveryByteWritten) {
    // Odd-sized pieces, so that growth happens at every offset within a page.
    support::Bytes bytes;
    std::string expected;
    for (std::size_t piece = 1; expected.size() < (24u << 20); piece = piece * 3 % 100003 + 7) {
        const std::span<char> room = bytes.spare(piece);
        ASSERT_GE(room.size(), piece);
        for (std::size_t i = 0; i < piece; ++i) room[i] = static_cast<char>('a' + (expected.size() + i) % 26);
        bytes.commit(piece);
        for (std::size_t i = 0; i < piece; ++i) expected += static_cast<char>('a' + (expected.size()) % 26);
    }
    EXPECT_TRUE(bytes.view() == expected);

    support::Bytes moved = std::move(bytes);
    EXPECT_EQ(moved.size(), expected.size());
    EXPECT_TRUE(bytes.empty());
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(support::Bytes("abc"), "abc");
}

TEST(Bytes, ReadRoomGrowsOnlyOnceLessThanAPageIsLeft) {
    constexpr std::size_t chunk = 64 * 1024;
    support::Bytes bytes;
    EXPECT_EQ(bytes.capacity(), 0u);
    ASSERT_GE(bytes.read_room(chunk).size(), chunk);
    const std::size_t capacity = bytes.capacity();
    // A short read, as most streams make, leaves the buffer as it is.
    bytes.commit(26);
    EXPECT_EQ(bytes.read_room(chunk).size(), capacity - 26);
    EXPECT_EQ(bytes.capacity(), capacity);
    // Nearly full, it grows so that the next read can still be large.
    bytes.commit(capacity - 26 - 100);
    EXPECT_GE(bytes.read_room(chunk).size(), chunk);
    EXPECT_GT(bytes.capacity(), capacity);
}

TEST(Bytes, DrainHandsOverEveryByteInOrderAndEndsEmpty) {
    std::string expected;
    for (int i = 0; i < 3 * 4096 + 123; ++i) expected += static_cast<char>('a' + i % 26);
    support::Bytes bytes(expected);
    std::string seen;
    std::vector<std::size_t> offered;
    bytes.drain([&](std::string_view rest) {
        offered.push_back(rest.size());
        const std::size_t take = std::min<std::size_t>(rest.size(), 5000);
        seen.append(rest.substr(0, take));
        return take;
    });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(offered, (std::vector<std::size_t>{12411, 7411, 2411}));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(Bytes, DrainLeavesTheBufferEmptyWhenTheTakerThrows) {
    support::Bytes bytes(std::string(10000, 'x'));
    EXPECT_THROW(bytes.drain([](std::string_view) -> std::size_t { throw std::runtime_error("taker failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.capacity(), 0u);
}

}  // namespace
