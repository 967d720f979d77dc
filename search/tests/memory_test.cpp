// The search's own memory: page blocks, and vectors whose large arrays are
// page blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "question.hpp"

namespace quorrin {
namespace {

// A vector that grows through the heap into page blocks of several huge
// pages, and shrinks back, keeps every element at each step.
TEST(PageVector, KeepsItsElementsAcrossHeapAndPageBlocks) {
    PageVector<std::uint64_t> values;
    constexpr std::size_t count = (std::size_t{5} << 20U) / sizeof(std::uint64_t) + 3;
    for (std::uint64_t i = 0; i < count; ++i) {
        values.push_back(i * 7);
    }
    PageVector<std::uint64_t> copy = values;
    values.resize(1000);
    values.shrink_to_fit();
    for (std::uint64_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], i * 7);
    }
    for (std::uint64_t i = 0; i < copy.size(); ++i) {
        ASSERT_EQ(copy[i], i * 7) << i;
    }
    copy.resize(count + (std::size_t{2} << 20U));  // a larger block, and the old one unmapped
    EXPECT_EQ(std::accumulate(copy.begin(), copy.begin() + count, std::uint64_t{0}),
              7 * (count - 1) * count / 2);
}

}  // namespace
}  // namespace quorrin
