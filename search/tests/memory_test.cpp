// The search's own memory: page blocks, and arrays that grow into them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "page_memory.hpp"

namespace quorrin {
namespace {

// An array that grows from the heap into a page block, and on through
// larger blocks of several huge pages (moved, not copied), keeps every
// element at each step; swapped, each keeps the other's.
TEST(PageArray, KeepsItsElementsAsItGrowsFromHeapToPageBlocks) {
    PageArray<std::uint64_t> values;
    constexpr std::size_t count = (std::size_t{9} << 20U) / sizeof(std::uint64_t) + 3;
    for (std::uint64_t i = 0; i < count; ++i) {
        values.push_back(i * 7);
        if (i == 1000 || i == count / 3 || i == count - 1) {
            for (std::uint64_t j = 0; j <= i; ++j) {
                ASSERT_EQ(values[j], j * 7) << j << " of " << i + 1;
            }
        }
    }
    PageArray<std::uint64_t> small;
    small.push_back(5);
    values.swap(small);
    ASSERT_EQ(values.size(), 1U);
    EXPECT_EQ(values.front(), 5U);
    ASSERT_EQ(small.size(), count);
    small.resize_for_overwrite(count + (std::size_t{4} << 20U));
    EXPECT_EQ(std::accumulate(small.begin(), small.begin() + count, std::uint64_t{0}),
              7 * (count - 1) * count / 2);
    small.clear();
    EXPECT_EQ(small.size(), 0U);
    EXPECT_GE(small.capacity(), count + (std::size_t{4} << 20U));
}

// A block of whole huge pages that grows keeps its contents and its size
// in whole huge pages; so does a block of small pages, copied.
TEST(PageBlock, GrowsKeepingItsContents) {
    for (const std::size_t first : {std::size_t{12} << 10U, std::size_t{2} << 20U}) {
        PageBlock block(first);
        ASSERT_NE(block.data(), nullptr);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block.data()[i] = static_cast<std::byte>(i % 251);
        }
        const std::size_t old_size = block.size();
        block.grow(std::size_t{6} << 20U);
        ASSERT_GE(block.size(), std::size_t{6} << 20U);
        for (std::size_t i = 0; i < old_size; ++i) {
            ASSERT_EQ(block.data()[i], static_cast<std::byte>(i % 251)) << i;
        }
        block.data()[block.size() - 1] = std::byte{1};  // the pages added are there
    }
}

}  // namespace
}  // namespace quorrin
