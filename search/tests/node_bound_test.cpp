// The node bound, checked by brute force: wherever it decides a cell, every
// candidate of the node draws that way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "cell_decision.hpp"
#include "test_support.hpp"

namespace quorrin {
namespace {

using testing::candidates_of;

enum class Check { undecided, holds, broken };

// Whether decide_cell leaves a cell undecided, or decides it the way every
// candidate of the node draws, or breaks.
Check check_cell(const NodeBox& node, const std::vector<vossel::Xrng>& states, std::uint64_t hash,
                 std::uint32_t cutoff) {
    const CellDecision decision = decide_cell(node, hash, cutoff);
    if (decision == CellDecision::undecided) {
        return Check::undecided;
    }
    const bool bedrock = decision == CellDecision::bedrock;
    return std::ranges::all_of(states,
                               [&](const vossel::Xrng& state) {
                                   return draw_is_bedrock(state, hash, cutoff) == bedrock;
                               })
               ? Check::holds
               : Check::broken;
}

// Random nodes of a 6-bit-group search: random prefixes, 0..4 free bits a group.
NodeBox group_node(std::mt19937_64& random) {
    const auto candidate = random() % (std::uint64_t{1} << 18U);
    std::array<unsigned, 3> free_bits{};
    for (unsigned& count : free_bits) {
        count = static_cast<unsigned>(random() % 5);
    }
    return testing::search_node(6, candidate, free_bits);
}

// Random nodes with up to 10 free bits anywhere in the two words.
NodeBox scattered_node(std::mt19937_64& random) {
    NodeBox node{random(), 0, random(), 0};
    const auto free_count = random() % 11;
    for (std::uint64_t i = 0; i < free_count; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (random() % 64);
        (random() % 2 == 0 ? node.low_free : node.high_free) |= bit;
    }
    node.low_fixed &= ~node.low_free;
    node.high_fixed &= ~node.high_free;
    return node;
}

TEST(NodeBound, EveryDecisionHoldsForEveryCandidate) {
    std::mt19937_64 random(20261215);
    std::int64_t decided = 0;
    std::int64_t cells = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const NodeBox node = trial % 2 == 0 ? group_node(random) : scattered_node(random);
        const std::uint32_t cutoffs[] = {3355443, 0, 1, (1U << 24U) - 1,
                                         static_cast<std::uint32_t>(random() % (1U << 24U))};
        const std::uint32_t cutoff = cutoffs[trial % 5];
        const std::vector<vossel::Xrng> states = candidates_of(node);
        for (const std::uint64_t hash : testing::some_hashes(random, 48)) {
            ++cells;
            const Check check = check_cell(node, states, hash, cutoff);
            ASSERT_NE(check, Check::broken)
                << "trial " << trial << " hash " << hash << " cutoff " << cutoff;
            decided += check == Check::holds ? 1 : 0;
        }
    }
    // The check is only worth something if the bound decides often.
    EXPECT_GT(decided, cells / 3);
}

TEST(NodeBound, HoldsAtItsEdges) {
    // Cells whose bound ends sit on the cutoff or on a multiple of 2^24, for
    // single candidates (where the unknown carry decides) and for groups.
    std::mt19937_64 random(11);
    std::int64_t decided = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        NodeBox node = group_node(random);
        if (trial % 3 == 0) {
            node.low_free = node.high_free = 0;
        }
        const std::uint32_t cutoff =
            trial % 2 == 0 ? 3355443 : 1 + static_cast<std::uint32_t>(random() % ((1U << 24U) - 2));
        const std::vector<vossel::Xrng> states = candidates_of(node);
        for (const std::uint32_t goal : testing::bound_edges(cutoff)) {
            const auto hash = testing::hash_with_bound_bottom(node, goal, random);
            if (!hash) {
                continue;
            }
            const Check check = check_cell(node, states, *hash, cutoff);
            ASSERT_NE(check, Check::broken) << "trial " << trial << " goal " << goal;
            decided += check == Check::holds ? 1 : 0;
        }
    }
    EXPECT_GT(decided, 1000);
}

// The verdict without branches is the decision, at the bound's edges and
// anywhere.
TEST(NodeBound, TheVerdictIsTheDecision) {
    std::mt19937_64 random(12);
    for (int trial = 0; trial < 3000; ++trial) {
        NodeBox node = trial % 2 == 0 ? group_node(random) : scattered_node(random);
        if (trial % 3 == 0) {
            node.low_free = node.high_free = 0;
        }
        const std::uint32_t cutoffs[] = {
            3355443,         0,         1,
            (1U << 24U) - 1, 1U << 24U, static_cast<std::uint32_t>(random() % (1U << 24U))};
        const std::uint32_t cutoff = cutoffs[trial % 6];
        std::vector<std::uint64_t> hashes = testing::some_hashes(random, 16);
        for (const std::uint32_t goal : testing::bound_edges(cutoff)) {
            if (const auto hash = testing::hash_with_bound_bottom(node, goal, random)) {
                hashes.push_back(*hash);
            }
        }
        for (const std::uint64_t hash : hashes) {
            const CellDecision decision = decide_cell(node, hash, cutoff);
            const CellVerdict verdict = cell_verdict(node, hash, cutoff);
            ASSERT_EQ(verdict.bedrock, decision == CellDecision::bedrock) << trial;
            ASSERT_EQ(verdict.clear, decision == CellDecision::clear) << trial;
        }
    }
}

TEST(NodeBound, SingleCandidatesAreDecidedExactly) {
    std::mt19937_64 random(7);
    std::int64_t undecided = 0;
    for (const std::uint64_t hash : testing::some_hashes(random, 20000)) {
        const vossel::Xrng state{.high = random(), .low = random()};
        const NodeBox node{state.low, 0, state.high, 0};
        const CellDecision decision = decide_cell(node, hash, 3355443);
        if (decision == CellDecision::undecided) {
            ++undecided;
        } else {
            ASSERT_EQ(decision == CellDecision::bedrock, draw_is_bedrock(state, hash, 3355443));
        }
    }
    // Only the unknown carry leaves a single candidate undecided: about one
    // cell in 2^23.
    EXPECT_LE(undecided, 2);
}

}  // namespace
}  // namespace quorrin
