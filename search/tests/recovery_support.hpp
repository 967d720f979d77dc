#pragma once

// Planted worlds for the recovery tests: observed floors of real worlds'
// states, misread and unknown cells included, and what a recovery of them
// must find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "quorrin/recovery.hpp"
#include "quorrin/search.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin::testing {

// The deriver state of world `seed`, as a real world has it.
inline vossel::Xrng planted_state(std::uint64_t seed) { return vossel::OverworldBedrock(seed).xr; }

// A random state of `states`: its free bits drawn at random.
inline vossel::Xrng state_in(const PartialState& states, std::mt19937_64& random) {
    return {states.high | (random() & states.high_free), states.low | (random() & states.low_free)};
}

// The floor of `state` over `box` as an observer saw it: a share of the cells
// unknown and a share read wrong, drawn with `random`; `misread` counts the
// cells read wrong.
inline ObservedFloor observe(const vossel::Xrng& state, const CellBox& box, double wrong_share,
                             double unknown_share, std::mt19937_64& random, std::int64_t& misread) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    ObservedFloor floor;
    misread = 0;
    for (const bool bedrock : floor_pattern(vossel::OverworldBedrock::from_state(state), box)) {
        const double draw = uniform(random);
        if (draw < unknown_share) {
            floor.cells.push_back(Cell::unknown);
        } else if (draw < unknown_share + wrong_share) {
            floor.cells.push_back(bedrock ? Cell::clear : Cell::bedrock);
            ++misread;
        } else {
            floor.cells.push_back(bedrock ? Cell::bedrock : Cell::clear);
        }
    }
    return floor;
}

// Every class of `result` with a class count to match: the cap was high
// enough.
inline void expect_every_class(const RecoveryResult& result) {
    ASSERT_EQ(result.classes.size(), result.class_count) << "raise max_classes";
}

// Whether a class's count holds for `count`, the state's own.
inline bool count_fits(const StateClass& found, std::int64_t count) {
    return found.mismatches <= count && count <= found.mismatches + found.undecided;
}

struct PlantedCase {
    const char* name;
    std::uint64_t seed;
    CellBox box;
    double wrong_share;
    double unknown_share;
    bool fewest;
    // With `fewest`: the margin above it.
    std::int64_t margin = 0;
};

// Planted worlds: the true state lies in a class whose count fits its own
// (whenever it is within the budget), and random states of every class get
// counts that fit theirs from the floor library cell by cell; the best class
// alone is one of them, and one thread finds what two do.
inline void expect_recovered(const PlantedCase& c) {
    const vossel::Xrng truth = planted_state(c.seed);
    std::mt19937_64 random(c.seed);
    std::int64_t misread = 0;
    Recovery recovery{
        .box = c.box,
        .floor = observe(truth, c.box, c.wrong_share, c.unknown_share, random, misread),
        .budget = FewestMismatches{c.margin},
        .max_classes = std::uint64_t{1} << 22U};
    if (!c.fewest) {
        recovery.budget = MismatchesAtMost(misread);
    }
    const std::int64_t true_count = mismatches_of(recovery, truth);
    ASSERT_EQ(true_count, misread);
    RecoveryOptions options;
    options.threads = 2;
    const RecoveryResult result = recover(recovery, options);
    expect_every_class(result);
    ASSERT_GT(result.class_count, 0U);
    EXPECT_TRUE(std::ranges::is_sorted(result.classes, [](const auto& a, const auto& b) {
        return a.mismatches != b.mismatches ? a.mismatches < b.mismatches
                                            : a.undecided < b.undecided;
    }));
    EXPECT_EQ(result.fewest_mismatches, result.classes.front().mismatches);
    EXPECT_LE(result.fewest_mismatches, true_count);
    if (c.fewest) {
        EXPECT_EQ(result.budget, result.fewest_mismatches + c.margin);
    }
    EXPECT_LE(result.classes.back().mismatches, result.budget);
    // The classes of each count add up to them all.
    std::uint64_t by_count = 0;
    for (std::size_t k = 0; k < result.classes_by_mismatches.size(); ++k) {
        by_count += result.classes_by_mismatches[k];
        EXPECT_EQ(result.classes_by_mismatches[k],
                  static_cast<std::uint64_t>(std::ranges::count(
                      result.classes, static_cast<std::int64_t>(k), &StateClass::mismatches)));
    }
    EXPECT_EQ(by_count, result.class_count);
    const auto holding = std::ranges::count_if(
        result.classes, [&](const StateClass& found) { return contains(found.states, truth); });
    if (true_count <= result.budget) {
        ASSERT_EQ(holding, 1);
        const auto found = std::ranges::find_if(
            result.classes, [&](const StateClass& each) { return contains(each.states, truth); });
        EXPECT_TRUE(count_fits(*found, true_count));
    }
    // Every class, a few random states each, against the floor library.
    const std::size_t step = std::max<std::size_t>(1, result.classes.size() / 300);
    for (std::size_t i = 0; i < result.classes.size(); i += step) {
        const StateClass& found = result.classes[i];
        if (found.undecided > recovery.undecided_cells) {
            // Only a class split down to the lowest split bit (23, or a
            // coarser one where the limits made it so) leaves more cells
            // open: high and low bits from it to 46 and low bits 47 to 63
            // fixed.
            const std::uint64_t below = (std::uint64_t{1} << result.split_bit) - 1;
            const std::uint64_t split_high = ((std::uint64_t{1} << 47U) - 1) & ~below;
            EXPECT_EQ(found.states.high_free & split_high, 0U);
            EXPECT_EQ(found.states.low_free & ~below, 0U);
        }
        for (int sample = 0; sample < 4; ++sample) {
            const std::int64_t count = mismatches_of(recovery, state_in(found.states, random));
            ASSERT_TRUE(count_fits(found, count))
                << "class " << i << " says " << found.mismatches << " + " << found.undecided
                << ", a state of it gets " << count;
        }
        EXPECT_TRUE(contains(result.common, state_in(found.states, random)));
    }
    // The best class alone is one of them.
    if (c.fewest) {
        Recovery best = recovery;
        best.budget = BestClass{};
        const RecoveryResult one = recover(best, options);
        ASSERT_EQ(one.classes.size(), 1U);
        EXPECT_EQ(one.class_count, 1U);
        EXPECT_EQ(one.fewest_mismatches, result.fewest_mismatches);
        EXPECT_EQ(one.common, one.classes.front().states);
        EXPECT_NE(std::ranges::find(result.classes, one.classes.front()), result.classes.end());
        EXPECT_LT(one.nodes, result.nodes);
    }
    // One thread finds the same.
    options.threads = 1;
    RecoveryResult alone = recover(recovery, options);
    alone.nodes = result.nodes;
    EXPECT_EQ(alone.classes, result.classes);
    EXPECT_EQ(alone.class_count, result.class_count);
    EXPECT_EQ(alone.pinned_bits, result.pinned_bits);
    EXPECT_EQ(alone.common, result.common);
}

}  // namespace quorrin::testing
