// The whole of quorrin's search, all 2^30 candidates: the pruning engine
// against the exhaustive one, and the committed golden output against both.
// About a minute in the optimised build; labelled slow.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace quorrin {
namespace {

TEST(FullSearch, PruningAndExhaustiveAgreeOnEveryCandidate) {
    const Request request = standard_question();
    const std::vector<Match> pruning = testing::matches_of(request, Engine::pruning);
    const std::vector<Match> exhaustive = testing::matches_of(request, Engine::exhaustive);
    ASSERT_FALSE(exhaustive.empty());
    EXPECT_EQ(pruning, exhaustive);

    // The golden lines, each "<similarity> high:<high> low:<low>", one per match.
    std::ifstream golden(GOLDEN_OUTPUT);
    std::string line;
    std::size_t i = 0;
    while (std::getline(golden, line)) {
        ASSERT_LT(i, exhaustive.size());
        const Match& match = exhaustive[i++];
        double similarity = 0.0;
        unsigned long long high = 0;
        unsigned long long low = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf high:%llu low:%llu", &similarity, &high, &low), 3);
        EXPECT_EQ(similarity, match.similarity) << line;
        EXPECT_EQ(high, match.state.high) << line;
        EXPECT_EQ(low, match.state.low) << line;
    }
    EXPECT_EQ(i, exhaustive.size());
}

}  // namespace
}  // namespace quorrin
