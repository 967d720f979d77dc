// Every kernel the CPU supports against the scalar reference.
#include "search/kernels/kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <vector>

#include "test_support.hpp"

namespace quorrin::kernels {

// Test names show the kernel set by name.
void PrintTo(const KernelSet& set, std::ostream* out) { *out << set.name; }

namespace {

class Kernels : public ::testing::TestWithParam<KernelSet> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " is not supported on this machine";
        }
    }
};

// Side lengths around the vector widths and unrolled blocks, and a long one.
constexpr std::size_t side_sizes[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 1000};

// Limits from none to more than any count.
std::int64_t some_limit(std::mt19937_64& random, std::size_t cells) {
    switch (random() % 4) {
        case 0:
            return 0;
        case 1:
            return static_cast<std::int64_t>(random() % (cells / 4 + 1));
        case 2:
            return static_cast<std::int64_t>(random() % (cells + 1));
        default:
            return static_cast<std::int64_t>(cells) + 1;
    }
}

std::uint32_t some_cutoff(std::mt19937_64& random) {
    const std::uint32_t cutoffs[] = {3355443, 0, (1U << 24U) - 1, 1U << 24U,
                                     static_cast<std::uint32_t>(random() % (1U << 24U))};
    return cutoffs[random() % 5];
}

// Random hashes and, every other one, a hash whose bound for `node` ends on
// one of the edges of `cutoff`.
std::vector<std::uint64_t> hashes_for(const NodeBox& node, std::uint32_t cutoff,
                                      std::mt19937_64& random, std::size_t count) {
    std::vector<std::uint64_t> edges;
    for (const std::uint32_t goal : testing::bound_edges(cutoff)) {
        if (const auto hash = testing::hash_with_bound_bottom(node, goal, random)) {
            edges.push_back(*hash);
        }
    }
    std::vector<std::uint64_t> hashes = testing::some_hashes(random, count);
    for (std::size_t i = 0; i < count && !edges.empty(); i += 2) {
        // The free bits of a hash play no part in its bound.
        hashes[i] = edges[i / 2 % edges.size()] ^ (random() & node.low_free);
    }
    return hashes;
}

TEST_P(Kernels, CountMismatchesAgreesWithScalar) {
    std::mt19937_64 random(1);
    for (const std::size_t bedrock_size : side_sizes) {
        for (const std::size_t clear_size : side_sizes) {
            for (int trial = 0; trial < 8; ++trial) {
                const vossel::Xrng candidate{.high = random(), .low = random()};
                const std::uint32_t cutoff = some_cutoff(random);
                // Edge hashes of the candidate alone put its draw at the edges.
                const NodeBox single{candidate.low, 0, candidate.high, 0};
                const auto bedrock = hashes_for(single, cutoff, random, bedrock_size);
                const auto clear = hashes_for(single, cutoff, random, clear_size);
                const CellSpan cells{bedrock, clear};
                const std::int64_t limit = some_limit(random, cells.size());
                const std::int64_t expected =
                    count_mismatches_scalar(cells, candidate, cutoff, limit);
                const std::int64_t actual =
                    GetParam().count_mismatches(cells, candidate, cutoff, limit);
                if (expected <= limit) {
                    ASSERT_EQ(actual, expected) << bedrock_size << '+' << clear_size;
                } else {
                    ASSERT_GT(actual, limit) << bedrock_size << '+' << clear_size;
                }
            }
        }
    }
}

// A node of the real search: random prefixes, 0..10 free bits a group. One
// node in four is a single candidate, whose bound spans exactly two values, so
// that the edges aimed at for its lower end are edges of its upper end too.
NodeBox some_node(std::mt19937_64& random) {
    const SearchConfig config;
    const auto counter = random() % candidate_count(config);
    std::array<unsigned, 3> free_bits{};
    if (random() % 4 != 0) {
        for (unsigned& count : free_bits) {
            count = static_cast<unsigned>(random() % 11);
        }
    }
    return testing::search_node(config, counter, free_bits);
}

TEST_P(Kernels, ScanNodeAgreesWithScalar) {
    std::mt19937_64 random(2);
    for (const std::size_t bedrock_size : side_sizes) {
        for (const std::size_t clear_size : side_sizes) {
            for (int trial = 0; trial < 8; ++trial) {
                const NodeBox node = some_node(random);
                const std::uint32_t cutoff = some_cutoff(random);
                const auto bedrock = hashes_for(node, cutoff, random, bedrock_size);
                const auto clear = hashes_for(node, cutoff, random, clear_size);
                const CellSpan hashes{bedrock, clear};
                const testing::SideColumns bedrock_columns(bedrock, &random);
                const testing::SideColumns clear_columns(clear, &random);
                const NodeCells cells{bedrock_columns.view(), clear_columns.view()};
                const std::int64_t limit =
                    some_limit(random, cells.bedrock.size + cells.clear.size);
                testing::SideOutput expected_bedrock(bedrock_size);
                testing::SideOutput expected_clear(clear_size);
                testing::SideOutput actual_bedrock(bedrock_size);
                testing::SideOutput actual_clear(clear_size);
                const ScanResult expected =
                    scan_node_scalar(hashes, cells, node, cutoff, limit,
                                     {expected_bedrock.columns(), expected_clear.columns()});
                const ScanResult actual =
                    GetParam().scan_node(hashes, cells, node, cutoff, limit,
                                         {actual_bedrock.columns(), actual_clear.columns()});
                if (expected.sure_mismatches > limit) {
                    ASSERT_GT(actual.sure_mismatches, limit);
                    continue;
                }
                ASSERT_EQ(actual.sure_mismatches, expected.sure_mismatches);
                ASSERT_EQ(actual.bedrock_left, expected.bedrock_left);
                ASSERT_EQ(actual.clear_left, expected.clear_left);
                expected_bedrock.keep(expected.bedrock_left);
                actual_bedrock.keep(actual.bedrock_left);
                expected_clear.keep(expected.clear_left);
                actual_clear.keep(actual.clear_left);
                ASSERT_EQ(actual_bedrock, expected_bedrock);
                ASSERT_EQ(actual_clear, expected_clear);
            }
        }
    }
}

// Every kernel set but the scalar one, the reference.
INSTANTIATE_TEST_SUITE_P(FastKernelSets, Kernels,
                         ::testing::ValuesIn(all_kernel_sets().first(all_kernel_sets().size() - 1)),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(KernelRegistry, ScalarIsLastAndRunsEverywhere) {
    const auto sets = all_kernel_sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().name, "scalar");
    EXPECT_TRUE(sets.back().supported());
    EXPECT_TRUE(best_kernel_set().supported());
}

}  // namespace
}  // namespace quorrin::kernels
