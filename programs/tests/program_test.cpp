// The pieces of the programs that a process test would only see from afar:
// the pattern comparison and the result line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "main/similarity.hpp"
#include "result_line.hpp"

namespace quorrin {
namespace {

TEST(Similarity, CountsAgreeingPositions) {
    const vossel::FloorPattern pattern{true, false, false, true, true};
    vossel::FloorPattern opposite = pattern;
    opposite.flip();
    vossel::FloorPattern one_off = pattern;
    one_off[2] = !one_off[2];
    EXPECT_EQ(similarity_check(pattern, pattern), 1.0);
    EXPECT_EQ(similarity_check(pattern, opposite), 0.0);
    EXPECT_EQ(similarity_check(pattern, one_off), 0.8);
    EXPECT_TRUE(std::isnan(similarity_check({}, {})));
}

Match match_with(double similarity) {
    return Match{.candidate = 0,
                 .state = {.high = 46316927320064, .low = 14231422651246575616U},
                 .mismatches = 0,
                 .similarity = similarity};
}

TEST(ResultLine, ShortestPlainDecimalThenBothWords) {
    struct Case {
        double similarity;
        const char* expected;
    };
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
        EXPECT_EQ(format_result_line(match_with(c.similarity)), c.expected);
    }
}

TEST(ResultLine, ReadsBackToTheSameDouble) {
    // Twice over, the second time from what the first remembered, and over
    // more values than it can remember at once.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int64_t mismatches = 0; mismatches <= 5000; ++mismatches) {
            const double similarity = similarity_of(65536, mismatches);
            const std::string line = format_result_line(match_with(similarity));
            EXPECT_EQ(std::stod(line.substr(0, line.find(' '))), similarity);
        }
    }
    // Doubles no similarity takes, down to the smallest subnormal: plain
    // notation of any length.
    for (const double tiny : {0.1, 1e-30, 1e-300, std::numeric_limits<double>::denorm_min()}) {
        const std::string line = format_result_line(match_with(tiny));
        const std::string digits = line.substr(0, line.find(' '));
        EXPECT_EQ(digits.find_first_not_of("0123456789."), std::string::npos) << digits;
        EXPECT_EQ(std::strtod(digits.c_str(), nullptr), tiny) << digits;
    }
}

TEST(ResultLine, WritesEveryWordInDecimal) {
    // Both sides of every power of ten, the ends of the range, and random
    // words of every length.
    std::vector<std::uint64_t> words = {0, std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t power = 1; power <= std::numeric_limits<std::uint64_t>::max() / 10;
         power *= 10) {
        words.insert(words.end(), {power - 1, power, power + 1, 10 * power - 1, 10 * power});
    }
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 1000; ++i) {
        words.push_back(random() >> (random() % 64));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        Match match = match_with(1.0);
        match.state = {.high = words[i], .low = words[words.size() - 1 - i]};
        EXPECT_EQ(format_result_line(match), "1 high:" + std::to_string(match.state.high) +
                                                 " low:" + std::to_string(match.state.low) + "\n");
    }
}

TEST(JsonLine, OneObjectPerMatch) {
    Match match = match_with(similarity_of(65536, 458));
    match.candidate = 1073741823;
    match.mismatches = 458;
    std::string out;
    append_json_line(out, match);
    append_json_line(out, match_with(1.0));
    EXPECT_EQ(out, R"({"candidate":1073741823,"high":46316927320064,"low":14231422651246575616,)"
                   R"("mismatches":458,"similarity":0.993011474609375})"
                   "\n"
                   R"({"candidate":0,"high":46316927320064,"low":14231422651246575616,)"
                   R"("mismatches":0,"similarity":1})"
                   "\n");
}

}  // namespace
}  // namespace quorrin
