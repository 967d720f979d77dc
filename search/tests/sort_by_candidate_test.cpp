// The radix sort of a block's matches, against std::stable_sort.
#include "pruning/sort_by_candidate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "page_memory.hpp"
#include "question.hpp"

namespace quorrin::pruning {
namespace {

// How the candidates of a case are drawn.
enum class Counters {
    any,         // all 64 bits, so that the sort takes every pass
    low_bits,    // a common prefix and 20 low bits: two passes
    one_digit,   // a common prefix and 11 low bits: one pass
    many_equal,  // a few dozen values, each many times
    all_equal,   // one value: no pass at all
};

std::vector<FoundMatch> matches(std::mt19937_64& random, std::size_t count, Counters kind) {
    const std::uint64_t prefix = random() & ~((std::uint64_t{1} << 20U) - 1);
    const std::uint64_t only = random();
    std::vector<FoundMatch> found(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t candidate = 0;
        switch (kind) {
            case Counters::any:
                candidate = random();
                break;
            case Counters::low_bits:
                candidate = prefix | (random() & ((std::uint64_t{1} << 20U) - 1));
                break;
            case Counters::one_digit:
                candidate = prefix | (random() & ((std::uint64_t{1} << 11U) - 1));
                break;
            case Counters::many_equal:
                candidate = prefix | (random() % 40);
                break;
            case Counters::all_equal:
                candidate = only;
                break;
        }
        // The place a match had, so that an order among equal candidates shows.
        found[i] = {candidate, static_cast<std::int64_t>(i)};
    }
    return found;
}

// Every size on both sides of the switch to the radix passes (256), every
// kind of candidates, several seeds: the candidates come out in the order
// std::stable_sort gives, and so do the matches themselves wherever the
// radix passes run or the candidates are all different; the comparison sort
// of fewer than 256 matches may order equal candidates otherwise, and must
// still keep every match.
TEST(SortByCounter, OrdersAsStableSortDoes) {
    const std::size_t sizes[] = {0, 1, 2, 17, 255, 256, 257, 3000, 70000};
    const Counters kinds[] = {Counters::any, Counters::low_bits, Counters::one_digit,
                              Counters::many_equal, Counters::all_equal};
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 random(seed);
        for (const std::size_t size : sizes) {
            for (const Counters kind : kinds) {
                const std::vector<FoundMatch> input = matches(random, size, kind);
                std::vector<FoundMatch> expected = input;
                std::ranges::stable_sort(expected, {}, &FoundMatch::candidate);

                PageArray<FoundMatch> found;
                for (const FoundMatch& match : input) {
                    found.push_back(match);
                }
                PageArray<FoundMatch> room;
                sort_by_candidate(found, room);

                const std::vector<FoundMatch> actual(found.begin(), found.end());
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", size " << size
                                                  << ", kind " << static_cast<int>(kind));
                ASSERT_EQ(actual.size(), expected.size());
                for (std::size_t i = 0; i < size; ++i) {
                    ASSERT_EQ(actual[i].candidate, expected[i].candidate) << i;
                }
                const bool distinct = std::ranges::adjacent_find(
                                          expected, {}, &FoundMatch::candidate) == expected.end();
                if (size >= 256 || distinct) {
                    for (std::size_t i = 0; i < size; ++i) {
                        ASSERT_EQ(actual[i].mismatches, expected[i].mismatches) << i;
                    }
                } else {
                    std::vector<std::int64_t> places;
                    places.reserve(size);
                    for (const FoundMatch& match : actual) {
                        places.push_back(match.mismatches);
                    }
                    std::ranges::sort(places);
                    for (std::size_t i = 0; i < size; ++i) {
                        ASSERT_EQ(places[i], static_cast<std::int64_t>(i));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorrin::pruning
