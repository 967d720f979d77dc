// The whole search, all 2^30 candidates: the pruning engine against the
// exhaustive one, and the committed golden output against both. About a
// minute in the optimised build; labelled slow.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "main/result_line.hpp"
#include "test_support.hpp"

namespace quorrin {
namespace {

TEST(FullSearch, PruningAndExhaustiveAgreeOnEveryCandidate) {
    const SearchConfig config;
    const vossel::FloorPattern reference =
        square_pattern(vossel::OverworldBedrock(config.reference_seed), config.check_size);
    const std::vector<Match> pruning =
        testing::collect(search_pruning, config, reference, kernels::best_kernel_set(), nullptr);
    const std::vector<Match> exhaustive =
        testing::collect(search_exhaustive, config, reference, kernels::best_kernel_set());
    ASSERT_FALSE(exhaustive.empty());
    EXPECT_EQ(pruning, exhaustive);

    std::string lines;
    for (const Match& match : exhaustive) {
        lines += format_result_line(match);
    }
    std::ifstream golden(GOLDEN_OUTPUT, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(golden),
                               std::istreambuf_iterator<char>()};
    EXPECT_TRUE(lines == expected) << "the exhaustive output differs from " << GOLDEN_OUTPUT;
}

}  // namespace
}  // namespace quorrin
