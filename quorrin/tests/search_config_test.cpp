/*
 * Checks the arithmetic around a search against values worked out by hand, without running an
 * engine. It follows a candidate number into its state words, a threshold into a mismatch limit,
 * and a similarity into its printed line. The printing tests take most of their doubles from
 * similarity_of, so they cover fractions a search can produce.
 */
#include "search/search_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/result_line.hpp"
#include "main/similarity.hpp"

namespace quorrin {
namespace {

TEST(CandidateState, GroupsLandWhereTheProgramPutsThem) {
    const SearchConfig config;
    struct Case {
        std::uint64_t counter;
        std::uint64_t low;
        std::uint64_t high;
    };
    // Filling one group at a time shows which one is misplaced. The last row sets only the lowest
    // bit of each group, which lands on bits 54 and 37 of low and bit 37 of high.
    const Case cases[] = {
        {0, 0, 0},                                // counter 0: both words 0
        {0x3ff, 0xffc0000000000000U, 0},          // low0: the top 10 bits of low
        {0x3ffU << 10U, 0x00007fe000000000U, 0},  // low17: bits 37..46 of low
        {0x3ffU << 20U, 0, 0x00007fe000000000U},  // high17: bits 37..46 of high
        {(1U << 30U) - 1, 0xffc07fe000000000U, 0x00007fe000000000U},  // the last counter
        {1 | (1U << 10U) | (1U << 20U), 0x0040002000000000U, 0x0000002000000000U},
    };
    for (const Case& c : cases) {
        const vossel::Xrng state = candidate_state(config, c.counter);
        EXPECT_EQ(state.low, c.low) << std::hex << c.counter;
        EXPECT_EQ(state.high, c.high) << std::hex << c.counter;
    }
    EXPECT_EQ(candidate_count(config), std::uint64_t{1} << 30U);
}

TEST(CandidateState, NarrowGroupsSitBelowTheSameBoundaries) {
    const SearchConfig config{.bruteforce_bit_count = 2};
    EXPECT_EQ(candidate_count(config), 64U);
    // The rightmost pair of digits is the first group: 11 goes to bits 62..63 of low, 10 to bits
    // 45..46 of low, and 01 to bits 45..46 of high.
    const vossel::Xrng state = candidate_state(config, 0b01'10'11);
    EXPECT_EQ(state.low, (std::uint64_t{0b11} << 62U) | (std::uint64_t{0b10} << 45U));
    EXPECT_EQ(state.high, std::uint64_t{0b01} << 45U);
}

TEST(MismatchLimit, MostMismatchesStillAboveTheThreshold) {
    struct Case {
        std::int64_t cells;
        double threshold;
        std::int64_t limit;
    };
    const Case cases[] = {
        {65536, 0.993, 458},  // 65078 / 65536 > 0.993 > 65077 / 65536
        {1024, 0.993, 7},     // 1017 / 1024 > 0.993 > 1016 / 1024
        {1024, 0.5, 511},     // exactly 0.5 is not above 0.5
        {4, 0.75, 0},         // 3 / 4 is not above 0.75
        {100, 1.0, -1},       // nothing is above 1
        {100, -1.0, 100},     // everything is, even total disagreement
        {0, 0.993, -1},       // empty patterns: not a number, never reported
    };
    // At -1.0 the comparison never fails, so the cap at the cell count ends the loop at 100. At
    // 1.0 it already fails for 0 mismatches, leaving -1.
    for (const Case& c : cases) {
        EXPECT_EQ(mismatch_limit(c.cells, c.threshold), c.limit)
            << c.cells << " at " << c.threshold;
    }
}

TEST(Similarity, CountsAgreeingPositions) {
    const vossel::FloorPattern pattern{true, false, false, true, true};
    vossel::FloorPattern opposite = pattern;
    opposite.flip();
    vossel::FloorPattern one_off = pattern;
    // One of five cells differs, so 4 / 5 agree.
    one_off[2] = !one_off[2];
    EXPECT_EQ(similarity_check(pattern, pattern), 1.0);
    EXPECT_EQ(similarity_check(pattern, opposite), 0.0);
    EXPECT_EQ(similarity_check(pattern, one_off), 0.8);
    // A NaN equals nothing, itself included, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(similarity_check({}, {})));
}

TEST(ResultLine, ShortestPlainDecimalThenBothWords) {
    struct Case {
        double similarity;
        const char* expected;
    };
    // The two words differ, so swapping them would show, and low is above the signed 64-bit
    // maximum, so printing it as signed would too.
    const vossel::Xrng state{.high = 46316927320064, .low = 14231422651246575616U};
    const Case cases[] = {
        {1.0, "1 high:46316927320064 low:14231422651246575616\n"},
        {similarity_of(65536, 458),
         "0.993011474609375 high:46316927320064 low:14231422651246575616\n"},
        {similarity_of(65536, 1),
         "0.9999847412109375 high:46316927320064 low:14231422651246575616\n"},
        // Far below any real threshold: still plain notation, never an exponent.
        {similarity_of(65536, 65535),
         "0.0000152587890625 high:46316927320064 low:14231422651246575616\n"},
        {0.0, "0 high:46316927320064 low:14231422651246575616\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_result_line(Match{0, state, c.similarity}), c.expected);
    }
}

TEST(ResultLine, ReadsBackToTheSameDouble) {
    // 0 to 458 are all the mismatch counts the default search can report.
    for (std::int64_t mismatches = 0; mismatches <= 458; ++mismatches) {
        const double similarity = similarity_of(65536, mismatches);
        const std::string line = format_result_line(Match{0, {}, similarity});
        // The text before the first space must parse back to exactly the same double, so the short
        // form may drop no digit that matters.
        EXPECT_EQ(std::stod(line.substr(0, line.find(' '))), similarity);
    }
}

}  // namespace
}  // namespace quorrin
