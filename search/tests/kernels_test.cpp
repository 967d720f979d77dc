// Every kernel the CPU supports against the scalar reference.
#include "kernels/kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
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

TEST_P(Kernels, CountSideAgreesWithScalar) {
    std::mt19937_64 random(1);
    for (const std::size_t size : side_sizes) {
        for (int trial = 0; trial < 32; ++trial) {
            const vossel::Xrng candidate{.high = random(), .low = random()};
            const std::uint32_t cutoff = some_cutoff(random);
            const bool reference_bedrock = trial % 2 == 0;
            // Edge hashes of the candidate alone put its draw at the edges.
            const NodeBox single{candidate.low, 0, candidate.high, 0};
            const auto hashes = hashes_for(single, cutoff, random, size);
            const std::int64_t before = static_cast<std::int64_t>(random() % 3);
            const std::int64_t limit = before + some_limit(random, size);
            const std::int64_t expected =
                count_side_scalar(hashes, candidate, cutoff, reference_bedrock, before, limit);
            const std::int64_t actual =
                GetParam().count_side(hashes, candidate, cutoff, reference_bedrock, before, limit);
            if (expected <= limit) {
                ASSERT_EQ(actual, expected) << size;
            } else {
                ASSERT_GT(actual, limit) << size;
            }
        }
    }
}

// The heat map's tally adds the weight to exactly the cells that the scalar
// tally adds it to, over counts that start anywhere; cells past the side are
// left alone.
TEST_P(Kernels, TallySideAgreesWithScalar) {
    std::mt19937_64 random(2);
    for (const std::size_t size : side_sizes) {
        for (int trial = 0; trial < 16; ++trial) {
            const vossel::Xrng candidate{.high = random(), .low = random()};
            const std::uint32_t cutoff = some_cutoff(random);
            const bool reference_bedrock = trial % 2 == 0;
            const std::uint64_t weight = trial % 3 == 0 ? 1 : random() % 100'000 + 1;
            const NodeBox single{candidate.low, 0, candidate.high, 0};
            const auto hashes = hashes_for(single, cutoff, random, size);
            std::vector<std::uint64_t> expected(size + 9);
            for (std::uint64_t& count : expected) {
                count = random() % 1000;
            }
            std::vector<std::uint64_t> actual = expected;
            tally_side_scalar(hashes, candidate, cutoff, reference_bedrock, weight,
                              expected.data());
            GetParam().tally_side(hashes, candidate, cutoff, reference_bedrock, weight,
                                  actual.data());
            ASSERT_EQ(actual, expected) << size;
        }
    }
}

// A node of quorrin's search: random prefixes, 0..10 free bits a group. One
// node in four is a single candidate, whose bound spans exactly two values, so
// that the edges aimed at for its lower end are edges of its upper end too.
NodeBox some_node(std::mt19937_64& random) {
    const auto candidate = random() % (std::uint64_t{1} << 30U);
    std::array<unsigned, 3> free_bits{};
    if (random() % 4 != 0) {
        for (unsigned& count : free_bits) {
            count = static_cast<unsigned>(random() % 11);
        }
    }
    return testing::search_node(10, candidate, free_bits);
}

// A scan by `scan` of `view` (of `hashes`) against the scalar scan of the same
// cells as columns, `columns`: the same verdict, and when the node is not
// dropped the same count and the same cells left undecided.
void expect_same_scan(ScanSide scan, std::span<const std::uint64_t> hashes, const ColumnsView& view,
                      const ColumnsView& columns, const NodeBox& node, std::uint32_t cutoff,
                      bool reference_bedrock, std::int64_t before, std::int64_t limit) {
    testing::SideOutput expected_out(columns.size);
    testing::SideOutput actual_out(columns.size);
    const ScanResult expected = scan_side_scalar(hashes, columns, node, cutoff, reference_bedrock,
                                                 before, limit, expected_out.columns());
    const ScanResult actual =
        scan(hashes, view, node, cutoff, reference_bedrock, before, limit, actual_out.columns());
    ASSERT_EQ(actual.mismatches > limit, expected.mismatches > limit) << columns.size;
    if (expected.mismatches > limit) {
        return;
    }
    ASSERT_EQ(actual.mismatches, expected.mismatches);
    ASSERT_EQ(actual.left, expected.left);
    expected_out.shrink_to(expected.left);
    actual_out.shrink_to(actual.left);
    ASSERT_EQ(actual_out, expected_out);
}

// Scans of some of a side's cells, as a parent node leaves them, and of the
// whole side read from its hashes, against the scalar scan of the same cells
// as columns. The scalar scan of a whole side is held to it too.
TEST_P(Kernels, ScanSideAgreesWithScalar) {
    std::mt19937_64 random(2);
    for (const std::size_t size : side_sizes) {
        for (int trial = 0; trial < 32; ++trial) {
            const NodeBox node = some_node(random);
            const std::uint32_t cutoff = some_cutoff(random);
            const bool reference_bedrock = trial % 2 == 0;
            const auto hashes = hashes_for(node, cutoff, random, size);
            const std::int64_t before = static_cast<std::int64_t>(random() % 3);
            const testing::SideColumns some(hashes, &random);
            std::int64_t limit = before + some_limit(random, some.middle.size());
            ASSERT_NO_FATAL_FAILURE(expect_same_scan(GetParam().scan_side, hashes, some.view(),
                                                     some.view(), node, cutoff, reference_bedrock,
                                                     before, limit));
            const testing::SideColumns all(hashes);
            const ColumnsView whole = ColumnsView::whole_side(size);
            limit = before + some_limit(random, size);
            for (const ScanSide scan : {GetParam().scan_side, &scan_side_scalar}) {
                ASSERT_NO_FATAL_FAILURE(expect_same_scan(scan, hashes, whole, all.view(), node,
                                                         cutoff, reference_bedrock, before, limit));
            }
        }
    }
}

// Scans on narrow columns, of some of a side's cells and of the whole side,
// cell by cell against decide_cell: every cell it decides is decided the same
// way by the exact bound; every cell the exact bound leaves undecided is left
// undecided, in order, with its words; a decided cell is left only near an
// edge of the bound; the count adds up the cells it decides against the reference; and it
// drops a node only where the exact bound's sure mismatches pass the limit.
TEST_P(Kernels, NarrowScanDecidesWhatTheBoundDecides) {
    if (GetParam().scan_narrow == nullptr) {
        GTEST_SKIP() << GetParam().name << " scans no narrow columns";
    }
    std::mt19937_64 random(3);
    for (const std::size_t size : side_sizes) {
        for (int trial = 0; trial < 32; ++trial) {
            const NodeBox node = some_node(random);
            const std::uint32_t cutoff = some_cutoff(random);
            const bool reference_bedrock = trial % 2 == 0;
            const auto hashes = hashes_for(node, cutoff, random, size);
            const testing::NarrowSideColumns some(hashes, &random);
            for (const NarrowView& view : {some.view(), NarrowView::whole_side(size)}) {
                const std::int64_t before = static_cast<std::int64_t>(random() % 3);
                const std::int64_t limit = before + some_limit(random, view.size);
                ASSERT_EQ(testing::narrow_scan_fault(GetParam().scan_narrow, hashes, view, node,
                                                     cutoff, reference_bedrock, before, limit),
                          "");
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

// The build has the vector kernels of its processor family, one set that
// every processor of the family runs, and nothing of another family's.
TEST(KernelRegistry, EveryProcessorOfTheFamilyHasVectorKernels) {
    std::vector<std::string_view> names;
    for (const KernelSet& set : all_kernel_sets()) {
        names.push_back(set.name);
    }
    const auto has = [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(has("sse2") && has("avx2") && has("avx512") && !has("neon"));
    EXPECT_TRUE(supported_kernel_set("sse2") != nullptr);
    EXPECT_NE(&choose_kernel_set(nullptr), &all_kernel_sets().back());
#elif defined(__aarch64__) || defined(_M_ARM64)
    EXPECT_TRUE(has("neon") && !has("sse2") && !has("avx2"));
    EXPECT_TRUE(supported_kernel_set("neon") != nullptr);
    EXPECT_NE(&choose_kernel_set(nullptr), &all_kernel_sets().back());
#endif
}

// A kernel set is forced by name (QUORRIN_KERNELS): each one the machine runs
// by its own name; none, or an empty name, is the fastest; a name of no set,
// or of one the machine cannot run, is refused, naming what it runs.
TEST(KernelRegistry, ChoosesTheSetNamed) {
    for (const char* fastest : {static_cast<const char*>(nullptr), ""}) {
        const KernelSet& chosen = choose_kernel_set(fastest);
        EXPECT_TRUE(chosen.supported());
        for (const KernelSet& set : all_kernel_sets()) {
            if (&set == &chosen) {
                break;
            }
            EXPECT_FALSE(set.supported()) << set.name << " is faster than " << chosen.name;
        }
    }
    for (const KernelSet& set : all_kernel_sets()) {
        const std::string name(set.name);
        if (set.supported()) {
            EXPECT_EQ(&choose_kernel_set(name.c_str()), &set);
            EXPECT_EQ(supported_kernel_set(name), &set);
        } else {
            EXPECT_THROW(choose_kernel_set(name.c_str()), std::invalid_argument) << name;
            EXPECT_EQ(supported_kernel_set(name), nullptr);
        }
    }
    for (const char* unknown : {"nonesuch", "SCALAR", "scalar ", "avx"}) {
        try {
            choose_kernel_set(unknown);
            ADD_FAILURE() << unknown << " was chosen";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(std::string("QUORRIN_KERNELS=") + unknown + " names no"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("scalar"), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace quorrin::kernels
