#include "chunk_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace quorrin {
namespace {

// Takes every chunk of `plan`, telling it after each that the chunk held
// `matches(chunk)` matches.
template <class Matches>
std::vector<ChunkPlan::Chunk> every_chunk(ChunkPlan& plan, const Matches& matches) {
    std::vector<ChunkPlan::Chunk> chunks;
    while (!plan.done()) {
        chunks.push_back(plan.take());
        const CandidateRange range = chunks.back().range;
        plan.saw(range.end - range.begin, matches(range));
    }
    return chunks;
}

// Whatever the range and the matches seen, the chunks cover the range in
// order, each a whole block: a power of two in size, starting at a multiple
// of it, and no larger than the largest asked.
TEST(ChunkPlan, ChunksAreWholeBlocksThatCoverTheRangeInOrder) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t begin = random() % (std::uint64_t{1} << (random() % 40));
        const std::uint64_t end = begin + 1 + random() % (std::uint64_t{1} << (random() % 28));
        const std::uint64_t largest = std::uint64_t{1} << (10 + random() % 24);
        const unsigned threads = 1 + static_cast<unsigned>(random() % 8);
        ChunkPlan plan({begin, end}, threads, 0.0, largest);
        std::uint64_t next = begin;
        // Up to four times the rule's matches, never more than candidates.
        const auto matches = [&](CandidateRange chunk) {
            return random() % (std::min(chunk.end - chunk.begin, 4 * matches_per_chunk) + 1);
        };
        for (const ChunkPlan::Chunk& chunk : every_chunk(plan, matches)) {
            const std::uint64_t size = chunk.range.end - chunk.range.begin;
            ASSERT_EQ(chunk.range.begin, next) << "trial " << trial;
            ASSERT_TRUE(std::has_single_bit(size)) << "trial " << trial;
            ASSERT_EQ(chunk.range.begin % size, 0U) << "trial " << trial;
            ASSERT_LE(size, largest) << "trial " << trial;
            ASSERT_LE(chunk.split_depth, ChunkPlan::deepest_split);
            next = chunk.range.end;
        }
        ASSERT_EQ(next, end) << "trial " << trial;
    }
}

// The first chunk follows the density of matches where it is known; then a
// chunk that held many matches makes the next ones smaller, in proportion,
// and one that held few doubles them, up to the largest.
TEST(ChunkPlan, SizesFollowTheMatchesSeen) {
    const std::uint64_t all = std::uint64_t{1} << 40U;
    const std::uint64_t largest = std::uint64_t{1} << 32U;
    const auto size_of = [](const ChunkPlan::Chunk& chunk) {
        return chunk.range.end - chunk.range.begin;
    };

    ChunkPlan unknown({0, all}, 1, 0.0, largest);
    EXPECT_EQ(size_of(unknown.take()), ChunkPlan::largest_first_chunk);

    // One candidate in 2^10 matches: 2^16 matches a chunk in 2^26 candidates.
    ChunkPlan plan({0, all}, 1, 1.0 / 1024.0, largest);
    EXPECT_EQ(size_of(plan.take()), std::uint64_t{1} << 26U);
    plan.saw(std::uint64_t{1} << 26U, 4 * matches_per_chunk);
    EXPECT_EQ(size_of(plan.take()), std::uint64_t{1} << 24U);
    plan.saw(std::uint64_t{1} << 24U, 0);
    // Doubled, but the next chunk ends where a block of 2^24 does.
    EXPECT_EQ(size_of(plan.take()), std::uint64_t{1} << 24U);
    EXPECT_EQ(size_of(plan.take()), std::uint64_t{1} << 25U);
    std::uint64_t grown = 0;
    for (int i = 0; i < 64; ++i) {
        const ChunkPlan::Chunk chunk = plan.take();
        grown = std::max(grown, size_of(chunk));
        plan.saw(size_of(chunk), 0);
    }
    EXPECT_EQ(grown, largest);
}

// A chunk that kept too many matches is taken again from its start in
// smaller chunks, sized for the matches it kept, which do not grow again
// before its end however few matches they hold.
TEST(ChunkPlan, AChunkSearchedAgainComesInSmallerChunksThatHoldTheirSize) {
    const std::uint64_t chunk_size = std::uint64_t{1} << 24U;
    ChunkPlan plan({0, std::uint64_t{1} << 30U}, 1, 0.0, std::uint64_t{1} << 32U);
    const CandidateRange first = plan.take().range;
    ASSERT_EQ(first.end, chunk_size);
    // 2^18 matches kept in the first 2^20 candidates searched: 2^18 a chunk.
    plan.search_again(first, std::uint64_t{1} << 20U, std::uint64_t{1} << 18U);
    std::uint64_t next = 0;
    while (next < chunk_size) {
        const CandidateRange again = plan.take().range;
        EXPECT_EQ(again.begin, next);
        EXPECT_EQ(again.end - again.begin, std::uint64_t{1} << 18U);
        plan.saw(again.end - again.begin, 0);
        next = again.end;
    }
    // Past it, chunks grow again.
    const CandidateRange after = plan.take().range;
    EXPECT_EQ(after.end - after.begin, std::uint64_t{1} << 19U);

    // The chunks of an abandoned chunk for the threads that share it: the
    // same smaller size, split for the threads.
    ChunkPlan again = ChunkPlan::again(first, 2, std::uint64_t{1} << 20U, 1U << 18U);
    const ChunkPlan::Chunk smaller = again.take();
    EXPECT_EQ(smaller.range.begin, 0U);
    EXPECT_EQ(smaller.range.end, std::uint64_t{1} << 18U);
    EXPECT_EQ(smaller.split_depth, 0U);
}

// With several threads, a chunk larger than half a thread's share of what is
// left is searched as subtrees, 2^split_depth of them, at most 2^3; alone,
// whole.
TEST(ChunkPlan, LargeChunksAreSearchedAsSubtreesForSeveralThreads) {
    struct Case {
        unsigned threads;
        std::uint64_t candidates;
        unsigned split_depth;  // of the first chunk, of 2^24 or all candidates
    };
    for (const Case& c : std::vector<Case>{
             {1, std::uint64_t{1} << 30U, 0},
             {2, std::uint64_t{1} << 30U, 0},  // 2^24 within a quarter of 2^30
             {2, std::uint64_t{1} << 24U, 2},  // a quarter each
             {4, std::uint64_t{1} << 24U, 3},  // an eighth each, the deepest
             {8, std::uint64_t{1} << 24U, 3},
             {2, 2, 1},
         }) {
        ChunkPlan plan({0, c.candidates}, c.threads, 0.0, std::uint64_t{1} << 32U);
        EXPECT_EQ(plan.take().split_depth, c.split_depth)
            << c.threads << " threads, " << c.candidates << " candidates";
    }
}

}  // namespace
}  // namespace quorrin
