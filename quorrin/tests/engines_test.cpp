// The three search engines against each other: the readable search is the
// yardstick, and each fast engine runs with every kernel set the CPU supports.
#include "search/engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "test_support.hpp"

namespace quorrin {
namespace {

using testing::candidate_pattern;
using testing::collect;

// The fast engines' answers with every supported kernel set, each checked
// against `expected`.
void expect_fast_engines_report(const SearchConfig& config, const vossel::FloorPattern& reference,
                                const std::vector<Match>& expected) {
    for (const kernels::KernelSet& kernels : kernels::all_kernel_sets()) {
        // Calling a kernel set the CPU lacks could end the whole test program with an illegal
        // instruction.
        if (!kernels.supported()) {
            continue;
        }
        SCOPED_TRACE(kernels.name);
        // Match compares counter, state and similarity exactly, so equal vectors also mean the
        // same order and the same doubles, with no tolerance.
        EXPECT_EQ(collect(search_exhaustive, config, reference, kernels), expected);
        EXPECT_EQ(collect(search_pruning, config, reference, kernels, nullptr), expected);
    }
}

struct EngineCase {
    const char* name;
    SearchConfig config;
    // The reference is this candidate's own pattern, or else the pattern of
    // the config's seed.
    std::optional<std::uint64_t> reference_candidate;
};

vossel::FloorPattern reference_of(const EngineCase& c) {
    // This asks whether a candidate is set, not whether it is nonzero: candidate 0 is a valid
    // choice, as in counter_zero.
    if (c.reference_candidate) {
        return candidate_pattern(c.config, *c.reference_candidate);
    }
    return square_pattern(vossel::OverworldBedrock(c.config.reference_seed), c.config.check_size);
}

class Engines : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engines, AgreeWithTheReadableSearch) {
    const EngineCase& c = GetParam();
    const vossel::FloorPattern reference = reference_of(c);
    const std::vector<Match> expected = collect(search_readable, c.config, reference);
    if (c.reference_candidate) {
        // The candidate reproduces its own pattern exactly.
        const auto own = std::ranges::find(expected, *c.reference_candidate, &Match::counter);
        // Stops the test before `own` is dereferenced. The candidate can only be found if the
        // threshold is below 1.0; the cases that name one use at most 0.95.
        ASSERT_NE(own, expected.end());
        EXPECT_EQ(own->similarity, 1.0);
    }
    expect_fast_engines_report(c.config, reference, expected);
}

// Three groups of 3 bits make a 9-bit counter, so the last candidate is 511.
constexpr std::uint64_t last_of_3_bits = (1U << 9U) - 1;

// The config values are check size, bits per group, seed and threshold, in that order. The edges
// covered include a threshold of -1.0, which lets all 64 candidates of 2-bit groups through, and a
// square of no cells, whose similarity is not a number, so the expected list is empty. The names
// become test names and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    SmallSearches, Engines,
    ::testing::Values(EngineCase{"seed_pattern", {16, 3, 694201337, 0.7}, {}},
                      EngineCase{"low_threshold", {32, 3, 5, 0.6}, {}},
                      EngineCase{"counter_zero", {24, 3, 0, 0.9}, 0},
                      EngineCase{"last_counter", {24, 3, 0, 0.9}, last_of_3_bits},
                      EngineCase{"odd_square", {17, 3, 0, 0.8}, 77},
                      EngineCase{"four_bit_groups", {40, 4, 0, 0.95}, 1234},
                      EngineCase{"thousands_reported", {32, 4, 9, 0.55}, {}},
                      EngineCase{"everything_reported", {12, 2, 3, -1.0}, {}},
                      EngineCase{"single_cell", {1, 2, 0, 0.5}, {}},
                      EngineCase{"empty_square", {0, 2, 0, 0.5}, {}},
                      EngineCase{"one_bit_groups", {20, 1, 11, 0.0}, {}},
                      EngineCase{"nothing_reported", {32, 3, 694201337, 0.993}, {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Engines, ThresholdBoundaryAt458Mismatches) {
    // 458 of 65536 cells wrong is still above 0.993; 459 is not.
    const SearchConfig config{.check_size = 256, .bruteforce_bit_count = 1, .threshold = 0.993};
    for (const std::int64_t flipped : {458, 459}) {
        // Built afresh for each count: flipping the same cells again in a kept pattern would undo
        // the earlier flips.
        vossel::FloorPattern reference = candidate_pattern(config, 0);
        for (std::int64_t i = 0; i < flipped; ++i) {
            // The stride of 127 spreads the flips over the square and hits no cell twice, so each
            // adds exactly one mismatch for candidate 0. The largest index is 458 * 127 = 58166,
            // inside the 65536 cells.
            const auto index = static_cast<std::size_t>(i * 127);
            reference[index] = !reference[index];
        }
        const std::vector<Match> expected = collect(search_readable, config, reference);
        // Matches come in ascending counter order, so candidate 0 can only be at the front. The
        // counter is checked because another candidate could be reported without it.
        const bool reported = !expected.empty() && expected.front().counter == 0;
        EXPECT_EQ(reported, flipped == 458);
        if (reported) {
            // Exact equality holds because dividing by 65536, a power of two, loses no bits.
            EXPECT_EQ(expected.front().similarity, 65078.0 / 65536.0);
        }
        expect_fast_engines_report(config, reference, expected);
    }
}

TEST(Engines, PruningAgreesWithExhaustiveOnRandomSearches) {
    // The fixed seed repeats the same trials from run to run, so a failing trial number can be
    // reproduced.
    std::mt19937_64 random(99);
    for (int trial = 0; trial < 60; ++trial) {
        // Braced initialisers are evaluated in order, so adding or moving a random draw changes
        // all later trials. With at most 5 bits a group, a trial has at most 2^15 = 32768
        // candidates, few enough to search exhaustively 60 times.
        const SearchConfig config{
            .check_size = static_cast<std::int32_t>(1 + random() % 96),
            .bruteforce_bit_count = static_cast<std::int32_t>(1 + random() % 5),
            .reference_seed = random(),
            .threshold = 0.5 + 0.5 * std::uniform_real_distribution<double>(0.0, 1.0)(random),
        };
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": size " << config.check_size << ", bits "
                     << config.bruteforce_bit_count << ", seed " << config.reference_seed
                     << ", threshold " << config.threshold);
        // Half the references are a candidate's own pattern, so that its
        // neighbours come close too.
        const vossel::FloorPattern reference =
            trial % 2 == 0 ? candidate_pattern(config, random() % candidate_count(config))
                           : square_pattern(vossel::OverworldBedrock(config.reference_seed),
                                            config.check_size);
        // The last kernel set is the scalar one, so the expected list does not depend on the
        // vector code that the pruning search may use below.
        const std::vector<Match> expected =
            collect(search_exhaustive, config, reference, kernels::all_kernel_sets().back());
        EXPECT_EQ(collect(search_pruning, config, reference, kernels::best_kernel_set(), nullptr),
                  expected);
    }
}

TEST(Engines, ReportInAscendingCounterOrder) {
    const SearchConfig config{.check_size = 32, .bruteforce_bit_count = 4, .threshold = 0.55};
    const vossel::FloorPattern reference = candidate_pattern(config, 2000);
    const std::vector<Match> matches =
        collect(search_pruning, config, reference, kernels::best_kernel_set(), nullptr);
    // An empty or very short list would pass the order check without proving much; this demands
    // over 100 of the 4096 candidates.
    ASSERT_GT(matches.size(), 100U);
    EXPECT_TRUE(std::ranges::is_sorted(matches, std::ranges::less{}, &Match::counter));
    for (const Match& match : matches) {
        // Recomputing the state from the counter catches a match whose number and state belong to
        // different candidates.
        EXPECT_EQ(match.state, candidate_state(config, match.counter));
    }
}

}  // namespace
}  // namespace quorrin
