// Recovery against the plain path: planted worlds whose state the search
// must find, classes whose every state the floor library counts the same,
// reduced spaces searched by brute force, the mirror of one layer, predicted
// floors, and the refusals.
#include "quorrin/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "quorrin/search.hpp"
#include "recovery/bit_levels.hpp"
#include "recovery/draw_bound.hpp"
#include "recovery_support.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

using testing::count_fits;
using testing::expect_every_class;
using testing::observe;
using testing::planted_state;
using testing::PlantedCase;
using testing::state_in;

// The full mask of one 64-bit half of a state; the high and the low half each have to reach it.
constexpr std::uint64_t all_bits = ~std::uint64_t{0};

// Draws random sets of states and compares what the bound says of a set with what single states of
// it really draw. One state outside the range, or decided the other way, would mean that the
// search can drop a set that holds the true state.
TEST(RecoveryBound, HoldsForEveryStateOfTheSet) {
    std::mt19937_64 random(11);
    for (int trial = 0; trial < 4000; ++trial) {
        // Either the sets the search makes (the first levels fixed, the rest
        // free) or free bits anywhere.
        PartialState states{random(), random(), 0, 0};
        // Even trials fix the first 0 to level_count levels, both ends included, so they run from
        // a set with all 128 bits free to a single state. Odd trials make up to 13 picks of a
        // position; picks may coincide, so 13 is the most bits free there.
        if (trial % 2 == 0) {
            const auto fixed_levels = random() % (recovery::level_count + 1);
            for (std::size_t level = fixed_levels; level < recovery::level_count; ++level) {
                states.high_free |= recovery::levels[level].high;
                states.low_free |= recovery::levels[level].low;
            }
        } else {
            for (auto free = random() % 14; free > 0; --free) {
                (random() % 2 == 0 ? states.high_free : states.low_free) |= std::uint64_t{1}
                                                                            << (random() % 64);
            }
        }
        // A free bit must be 0 in the value words. state_in only ORs random bits in, so a 1 left
        // under a free mask would be set in every sample, and half of the set would go untested.
        states.high &= ~states.high_free;
        states.low &= ~states.low_free;
        const recovery::BoundNode node = recovery::bound_node(states);
        // Gives -63 to -60, the layers where a draw decides between bedrock and clear.
        const auto y = -63 + static_cast<std::int32_t>(random() % 4);
        const auto hash = static_cast<std::uint64_t>(vossel::hash_code(
            static_cast<std::int32_t>(random()), y, static_cast<std::int32_t>(random())));
        // A cell is bedrock when its draw is below this cutoff, which depends on the layer alone;
        // the comparison with the real draw below uses the same rule.
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
        const recovery::DrawRange range = recovery::draw_range(node, hash);
        const CellDecision decision = recovery::decide(node, hash, cutoff);
        for (int sample = 0; sample < 32; ++sample) {
            // A fresh state for each sample, since next() advances it. The hash of the position
            // goes into the low half only, and has to be in before the draw is taken.
            vossel::Xrng state = state_in(states, random);
            state.low ^= hash;
            const std::uint64_t draw = state.next(24);
            // The draw is some d of [least, most], reduced mod 2^24.
            const std::uint64_t least = range.least & quorrin::bound::draw_mask;
            // The range may run over the end of the 24-bit numbers, so the test measures how far
            // the draw lies past least, going around. With least at 2^24 - 2 and a range 5 long, a
            // draw of 1 lies 3 past least and passes, though 1 is smaller than least. Adding 2^24
            // first keeps the unsigned subtraction from going below 0.
            ASSERT_LE(((draw + (std::uint64_t{1} << 24U) - least) & quorrin::bound::draw_mask),
                      range.most - range.least)
                << "trial " << trial;
            // An undecided cell claims nothing, so there is nothing to hold against it. A decided
            // one must be right for all the samples.
            if (decision != CellDecision::undecided) {
                ASSERT_EQ(decision == CellDecision::bedrock, draw < cutoff) << "trial " << trial;
            }
        }
        // With no bit free the set is one state: its range must shrink to a single draw and the
        // cell must be decided. Without this check a bound that is too wide everywhere would still
        // pass.
        if (states.high_free == 0 && states.low_free == 0) {
            EXPECT_EQ(range.least, range.most);
            EXPECT_NE(decision, CellDecision::undecided);
        }
    }
}

// The levels must split the 128 bits of a state among them. A bit in two levels would be fixed
// twice, and a bit in none would stay free at the bottom of the search.
TEST(RecoveryLevels, FixEveryBitOnce) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    int bits = 0;
    for (const recovery::BitLevel& level : recovery::levels) {
        // Compared with the union of the levels before it, so an overlap shows at the first level
        // that repeats a bit.
        EXPECT_EQ(high & level.high, 0U);
        EXPECT_EQ(low & level.low, 0U);
        high |= level.high;
        low |= level.low;
        bits += std::popcount(level.high) + std::popcount(level.low);
    }
    EXPECT_EQ(high, all_bits);
    EXPECT_EQ(low, all_bits);
    EXPECT_EQ(bits, 128);
}

// Holds no state of its own; it only carries the case to expect_recovered, which does all the
// checking.
class PlantedWorld : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedWorld, TrueStateInAClassAndEveryClassCountsTrue) {
    testing::expect_recovered(GetParam());
}

// Cases whose last flag is false get the number of misread cells as their budget, so the true
// state is within it for certain. With true the search finds the fewest mismatches itself, and a
// misread floor may then fit another state better than the true one. The trailing 1 of the last
// case is the margin: classes with one mismatch above the fewest are wanted too.
INSTANTIATE_TEST_SUITE_P(
    Recovery, PlantedWorld,
    ::testing::Values(
        PlantedCase{"square_32_clean", 1, {0, -60, 0, 32, 1, 32}, 0.0, 0.0, true},
        PlantedCase{
            "square_24_far_misread_unknown", 2, {-30'000, -60, 5'000, 24, 1, 24}, 0.02, 0.1, false},
        PlantedCase{"two_layers_20", 3, {100, -62, -100, 20, 2, 20}, 0.0, 0.1, true},
        PlantedCase{"four_layers_12_misread", 4, {7, -63, 7, 12, 4, 12}, 0.03, 0.1, false},
        PlantedCase{"four_layers_16_fewest_misread", 5, {0, -63, 0, 16, 4, 16}, 0.03, 0.1, true},
        PlantedCase{"two_layers_20_margin", 6, {100, -62, -100, 20, 2, 20}, 0.0, 0.1, true, 1}),
    [](const ::testing::TestParamInfo<PlantedCase>& param) {
        // The name becomes part of the test's name, so it has to be unique in the suite and made
        // of letters, digits and underscores.
        return std::string(param.param.name);
    });

// Brute force over a reduced space: the true state with 18 bits free, chosen
// among the bits that decide most cells. With every class exact (no cell left
// open, every bit split on), the classes hold exactly the states within the
// budget, each with its count; with the defaults they cover them.
TEST(RecoveryReducedSpace, EqualsBruteForce) {
    for (std::uint64_t seed = 21; seed < 23; ++seed) {
        const vossel::Xrng truth = planted_state(seed);
        std::mt19937_64 random(seed);
        // 72 cells on layers -61 and -60, few enough to count every state of the space cell by
        // cell.
        const CellBox box{-5, -61, 3, 6, 2, 6};
        std::int64_t misread = 0;
        Recovery recovery{.box = box,
                          .floor = observe(truth, box, 0.03, 0.1, random, misread),
                          .budget = MismatchesAtMost(misread + 2),
                          .max_classes = std::uint64_t{1} << 20U};
        // 18 free bits among high and low 30..46 and low 47..63.
        PartialState within = whole_state(truth);
        std::vector<std::pair<bool, unsigned>> free_bits;
        // Repeated positions are drawn again until there are 18 different ones. A repeat would
        // make two values of n below build the same state, and the brute force would count it
        // twice.
        while (free_bits.size() < 18) {
            const bool high = random() % 2 == 0;
            // High positions come out as 30 to 46, low ones as 30 to 63.
            const auto bit = static_cast<unsigned>(30 + random() % (high ? 17 : 34));
            if (std::ranges::find(free_bits, std::pair{high, bit}) == free_bits.end()) {
                free_bits.emplace_back(high, bit);
                (high ? within.high_free : within.low_free) |= std::uint64_t{1} << bit;
            }
        }
        // Takes the true state's own values out of the free positions, as a free bit must be 0.
        // The true state is still in the space: it is one of the values of n below.
        within.high &= ~within.high_free;
        within.low &= ~within.low_free;
        recovery.within = within;

        // The count of every state of the space, from the floor library.
        std::vector<vossel::Xrng> states;
        std::vector<std::int64_t> counts;
        // All 2^18 = 262144 states: bit i of n sets the i-th free position. For n = 5, binary 101,
        // the positions free_bits[0] and free_bits[2] are set and the other sixteen stay 0.
        for (std::uint64_t n = 0; n < (std::uint64_t{1} << free_bits.size()); ++n) {
            vossel::Xrng state{within.high, within.low};
            for (std::size_t i = 0; i < free_bits.size(); ++i) {
                if (((n >> i) & 1U) != 0) {
                    (free_bits[i].first ? state.high : state.low) |= std::uint64_t{1}
                                                                     << free_bits[i].second;
                }
            }
            states.push_back(state);
            counts.push_back(mismatches_of(recovery, state));
        }
        const auto limit = std::get<MismatchesAtMost>(recovery.budget).value;
        const auto fitting = static_cast<std::uint64_t>(
            std::ranges::count_if(counts, [&](std::int64_t count) { return count <= limit; }));

        // The same request twice: once with no cell left open and splits down to bit 0, where the
        // answer must be exact, and once with the defaults, where a class may also hold states
        // over the budget.
        for (const bool exact : {true, false}) {
            SCOPED_TRACE(exact ? "exact classes" : "the defaults");
            Recovery asked = recovery;
            if (exact) {
                asked.undecided_cells = 0;
                asked.lowest_split_bit = 0;
            }
            const RecoveryResult result = recover(asked);
            expect_every_class(result);
            std::uint64_t held = 0;
            for (const StateClass& found : result.classes) {
                // The value words with the free bits at 0 are themselves a state of the class, and
                // it must lie in the space that was asked for.
                ASSERT_TRUE(contains(within, {found.states.high, found.states.low}));
                // A class with k free bits holds 2^k states, so 3 free bits add 8. The sum counts
                // states once only while no two classes overlap.
                held += std::uint64_t{1} << free_bit_count(found.states);
            }
            for (std::size_t i = 0; i < states.size(); ++i) {
                const auto in = std::ranges::find_if(result.classes, [&](const StateClass& found) {
                    return contains(found.states, states[i]);
                });
                // A state may be missing only when its count is over the limit. One that is over
                // the limit and still lies in a class is allowed with the defaults, as long as its
                // count fits the class.
                if (in == result.classes.end()) {
                    ASSERT_GT(counts[i], limit) << "a state within the budget in no class";
                } else {
                    ASSERT_TRUE(count_fits(*in, counts[i]));
                }
            }
            if (exact) {
                // Every fitting state was found in a class above. If the sizes also add up to just
                // the number of fitting states, the classes can neither overlap nor hold a state
                // that does not fit.
                EXPECT_EQ(held, fitting);
                EXPECT_TRUE(std::ranges::all_of(
                    result.classes, [](const StateClass& found) { return found.undecided == 0; }));
            } else {
                EXPECT_GE(held, fitting);
            }
            // Pinned bits are measured against the space searched, not against all 128 bits: 64
            // states held out of 262144 make 12 pinned bits. The division is by a power of two and
            // so exact, which lets the test compare for equality.
            EXPECT_EQ(result.pinned_bits,
                      -std::log2(static_cast<double>(held) / static_cast<double>(states.size())));
        }
        // The fewest: the least count of the space.
        Recovery fewest = recovery;
        // No margin: only states that reach the least count may be held, and the sum of the class
        // sizes below must equal their number.
        fewest.budget = FewestMismatches{};
        fewest.undecided_cells = 0;
        fewest.lowest_split_bit = 0;
        const RecoveryResult result = recover(fewest);
        EXPECT_EQ(result.fewest_mismatches, std::ranges::min(counts));
        std::uint64_t held = 0;
        for (const StateClass& found : result.classes) {
            held += std::uint64_t{1} << free_bit_count(found.states);
        }
        EXPECT_EQ(held,
                  static_cast<std::uint64_t>(std::ranges::count(counts, std::ranges::min(counts))));
    }
}

// Checks first that the mirror really looks like the true state on layer -60 and unlike it on -61,
// then that a search over the one layer keeps both and a search over the two layers keeps only the
// true one.
TEST(RecoveryMirror, OneLayerCannotTellTwoLayersCan) {
    const vossel::Xrng truth = planted_state(31);
    const vossel::Xrng mirror = mirror_state(truth, -60);
    const CellBox layer{0, -60, 0, 24, 1, 24};
    const CellBox other{0, -61, 0, 24, 1, 24};
    const auto floor_of = [](const vossel::Xrng& state, const CellBox& box) {
        return floor_pattern(vossel::OverworldBedrock::from_state(state), box);
    };
    const auto differ = [](const vossel::FloorPattern& a, const vossel::FloorPattern& b) {
        std::int64_t count = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            count += a[i] != b[i];
        }
        return count;
    };
    // The mirror may differ in one of the 576 cells of its layer. On the layer below, more than
    // 115 must differ.
    EXPECT_LE(differ(floor_of(truth, layer), floor_of(mirror, layer)), 1);
    EXPECT_GT(differ(floor_of(truth, other), floor_of(mirror, other)), 24 * 24 / 5);

    std::mt19937_64 random(31);
    std::int64_t misread = 0;
    Recovery one{.box = layer,
                 .floor = observe(truth, layer, 0.0, 0.0, random, misread),
                 .budget = FewestMismatches{},
                 .max_classes = std::uint64_t{1} << 22U};
    const RecoveryResult result = recover(one);
    expect_every_class(result);
    EXPECT_EQ(result.mirror_layer, -60);
    for (const vossel::Xrng& state : {truth, mirror}) {
        const std::int64_t count = mismatches_of(one, state);
        const auto in = std::ranges::find_if(
            result.classes, [&](const StateClass& found) { return contains(found.states, state); });
        // The mirror may have one mismatch and then lies outside a budget of 0, so it must be in a
        // class only when its count is 0. The true state's count is 0 here, so it is required in
        // any case.
        if (count == 0) {
            ASSERT_NE(in, result.classes.end());
        }
    }
    // The two clouds share next to no bit.
    EXPECT_LT(128 - free_bit_count(result.common), 16U);

    const CellBox both{0, -61, 0, 24, 2, 24};
    Recovery two{.box = both,
                 .floor = observe(truth, both, 0.0, 0.0, random, misread),
                 .budget = FewestMismatches{},
                 .max_classes = std::uint64_t{1} << 22U};
    const RecoveryResult settled = recover(two);
    EXPECT_FALSE(settled.mirror_layer.has_value());
    EXPECT_TRUE(std::ranges::none_of(
        settled.classes, [&](const StateClass& found) { return contains(found.states, mirror); }));
    EXPECT_TRUE(std::ranges::any_of(
        settled.classes, [&](const StateClass& found) { return contains(found.states, truth); }));
}

// A predicted floor never states a cell that a state of the set decides the
// other way; a whole state's is its floor.
TEST(RecoveryPrediction, NeverStatesWhatAStateDecidesOtherwise) {
    // Layers -65 to -58: the four that draws decide and two on either side, where each cell is the
    // same for every state.
    const CellBox far{40'000, -65, -7'000, 20, 8, 20};
    const vossel::Xrng truth = planted_state(41);
    std::vector<Cell> whole = predict_floor(whole_state(truth), far);
    const vossel::FloorPattern pattern =
        floor_pattern(vossel::OverworldBedrock::from_state(truth), far);
    ASSERT_EQ(whole.size(), pattern.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(whole[i], pattern[i] ? Cell::bedrock : Cell::clear);
    }

    std::mt19937_64 random(41);
    std::int64_t misread = 0;
    const CellBox box{0, -63, 0, 16, 4, 16};
    const Recovery recovery{.box = box,
                            .floor = observe(truth, box, 0.0, 0.0, random, misread),
                            .budget = FewestMismatches{},
                            .max_classes = 40};
    const RecoveryResult result = recover(recovery);
    std::vector<PartialState> sets{result.common};
    for (const StateClass& found : result.classes) {
        sets.push_back(found.states);
    }
    // Sets with bits free anywhere, too.
    for (int i = 0; i < 10; ++i) {
        // Six picks that may coincide, so 1 to 6 bits are free, at places the search need not free
        // on its own.
        PartialState scattered = whole_state(truth);
        for (int bit = 0; bit < 6; ++bit) {
            (random() % 2 == 0 ? scattered.high_free : scattered.low_free) |= std::uint64_t{1}
                                                                              << (random() % 64);
        }
        scattered.high &= ~scattered.high_free;
        scattered.low &= ~scattered.low_free;
        sets.push_back(scattered);
    }
    std::int64_t stated = 0;
    for (const PartialState& states : sets) {
        const std::vector<Cell> predicted = predict_floor(states, far);
        for (int sample = 0; sample < 16; ++sample) {
            const vossel::FloorPattern floor =
                floor_pattern(vossel::OverworldBedrock::from_state(state_in(states, random)), far);
            for (std::size_t i = 0; i < floor.size(); ++i) {
                if (predicted[i] != Cell::unknown) {
                    ASSERT_EQ(predicted[i], floor[i] ? Cell::bedrock : Cell::clear);
                    // Counts a stated cell once for each sample, not once for each set.
                    ++stated;
                }
            }
        }
    }
    // Not a prediction that states nothing.
    EXPECT_GT(stated, 0);
}

TEST(RecoveryRefusals, SayWhatIsWrong) {
    const CellBox box{0, -60, 0, 2, 1, 2};
    const ObservedFloor four{{Cell::bedrock, Cell::clear, Cell::clear, Cell::unknown}};
    // Starts from the same small request each time and applies one change, so that a refusal can
    // only come from that change.
    const auto recovery_with = [&](auto change) {
        Recovery recovery{.box = box, .floor = four, .budget = FewestMismatches{}};
        change(recovery);
        return recovery;
    };
    // Each row pairs a change with a piece of the message it must bring. In the second row z
    // starts at the last 32-bit coordinate and the box is 2 deep, so it ends one past it. In the
    // row on chance three known cells are so few that even one mismatch is too many.
    const struct {
        const char* what;
        Recovery recovery;
        const char* says;
    } cases[] = {
        {"empty box", recovery_with([](Recovery& r) { r.box.x_size = 0; }), "x extent is 0"},
        {"box past the last coordinate",
         recovery_with([](Recovery& r) { r.box.z = std::numeric_limits<std::int32_t>::max(); }),
         "z range ends past"},
        {"too few cells", recovery_with([](Recovery& r) { r.floor.cells.pop_back(); }),
         "has 3 cells; its box holds 4"},
        {"every cell unknown",
         recovery_with([](Recovery& r) { std::ranges::fill(r.floor.cells, Cell::unknown); }),
         "every cell of the observed floor is unknown"},
        {"known cells only where every cell is bedrock",
         recovery_with([](Recovery& r) { r.box.y = -64; }), "no known cell"},
        {"known cells only where none is", recovery_with([](Recovery& r) { r.box.y = -59; }),
         "layers -63 to -60"},
        {"negative budget", recovery_with([](Recovery& r) { r.budget = MismatchesAtMost(-1); }),
         "negative"},
        {"a budget no better than chance",
         recovery_with([](Recovery& r) { r.budget = MismatchesAtMost(1); }),
         "no better than chance"},
        {"negative margin", recovery_with([](Recovery& r) { r.budget = FewestMismatches{-1}; }),
         "negative"},
        {"too many shown",
         recovery_with([](Recovery& r) { r.max_classes = most_classes_shown + 1; }),
         "at most 4194304"},
        {"no node allowed", recovery_with([](Recovery& r) { r.max_nodes = 0; }),
         "at least one node"},
        {"a free bit set", recovery_with([](Recovery& r) { r.within.high = 1; }),
         "a free bit must be 0"},
        {"negative open cells", recovery_with([](Recovery& r) { r.undecided_cells = -1; }),
         "at least 0"},
        {"split past bit 46", recovery_with([](Recovery& r) { r.lowest_split_bit = 47; }),
         "0 to 46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            recover(c.recovery);
            ADD_FAILURE() << "accepted";
        } catch (const RequestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        // The check alone must refuse the same request, so a caller can learn of it without
        // starting a search.
        EXPECT_THROW(check_recovery(c.recovery), RequestError);
    }
    // An unknown cell may lie anywhere.
    Recovery lower = recovery_with([](Recovery& r) {
        r.box.y = -64;
        r.box.y_size = 2;
        // Cells are listed layer by layer from the lowest: the first four belong to -64, the last
        // four to -63.
        r.floor.cells = {Cell::unknown, Cell::unknown, Cell::unknown, Cell::unknown,
                         Cell::bedrock, Cell::clear,   Cell::clear,   Cell::bedrock};
    });
    EXPECT_NO_THROW(check_recovery(lower));
    // Known cells of the layers no draw decides beside those that do: a
    // clear cell of -64 is wrong for every state.
    lower.floor.cells[1] = Cell::clear;
    lower.floor.cells[0] = Cell::bedrock;
    EXPECT_NO_THROW(check_recovery(lower));
    // A mirror exists only for a layer that a draw decides, and -64 is bedrock throughout.
    EXPECT_THROW(mirror_state({}, -64), RequestError);
    EXPECT_THROW(predict_floor(PartialState{}, CellBox{}), RequestError);
}

TEST(RecoveryRun, StopsOnRequestAndReportsProgress) {
    const vossel::Xrng truth = planted_state(51);
    std::mt19937_64 random(51);
    std::int64_t misread = 0;
    // Misread cells enough that the descent takes several passes, over
    // which progress must not go down either.
    const CellBox box{0, -61, 0, 16, 2, 16};
    const Recovery recovery{.box = box,
                            .floor = observe(truth, box, 0.06, 0.0, random, misread),
                            .budget = FewestMismatches{}};
    // Makes sure that the floor is misread enough for the several passes; about 31 of its 512
    // cells are expected to be wrong.
    ASSERT_GT(misread, 16);
    for (const unsigned threads : {1U, 2U}) {
        std::stop_source stop;
        // Stopped before it starts: the search must throw and not return a partial answer as if it
        // were whole.
        stop.request_stop();
        RecoveryOptions options;
        options.threads = threads;
        options.stop_token = stop.get_token();
        EXPECT_THROW(recover(recovery, options), SearchCancelled);

        std::vector<RecoveryProgress> reports;
        RecoveryOptions watched;
        watched.threads = threads;
        // Pushes without a lock, so calls of the callback must not overlap, with two threads as
        // well.
        watched.progress = [&](const RecoveryProgress& progress) {
            reports.push_back(progress);
        };
        recover(recovery, watched);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().done, 1.0);
        // Equal neighbours are allowed; only a step back fails.
        EXPECT_TRUE(std::ranges::is_sorted(reports, {}, &RecoveryProgress::done));

        // A callback that stops the search.
        std::stop_source from_callback;
        RecoveryOptions stopping;
        stopping.threads = threads;
        stopping.stop_token = from_callback.get_token();
        stopping.progress = [&](const RecoveryProgress&) {
            from_callback.request_stop();
        };
        // Both endings are accepted, since the stop may come with a report so late that the search
        // is already done. What counts is that it ends, and with no other exception.
        try {
            recover(recovery, stopping);
        } catch (const SearchCancelled&) {
        }
    }
}

// The floor of a whole answer: over a reduced space searched by brute force,
// with exact classes, a cell is stated exactly where every state within the
// budget decides it alike, and as they do.
TEST(RecoveryWholeAnswer, PredictsWhatEveryStateWithinTheBudgetAgreesOn) {
    const vossel::Xrng truth = planted_state(61);
    std::mt19937_64 random(61);
    const CellBox box{3, -62, -4, 5, 2, 5};
    std::int64_t misread = 0;
    Recovery recovery{.box = box,
                      .floor = observe(truth, box, 0.05, 0.1, random, misread),
                      .budget = FewestMismatches{2},
                      .max_classes = 0,
                      .undecided_cells = 0,
                      .lowest_split_bit = 0,
                      .keep_every_class = true};
    // 16 free bits among those that decide the most cells.
    PartialState within = whole_state(truth);
    // Setting a bit that is already free does not raise the count, so the loop ends with 16
    // different positions.
    while (free_bit_count(within) < 16) {
        const bool high = random() % 2 == 0;
        const auto bit = static_cast<unsigned>(28 + random() % (high ? 19 : 36));
        (high ? within.high_free : within.low_free) |= std::uint64_t{1} << bit;
    }
    within.high &= ~within.high_free;
    within.low &= ~within.low_free;
    recovery.within = within;
    const RecoveryResult result = recover(recovery);
    ASSERT_EQ(result.every_class.size(), result.class_count);

    const CellBox far{-20'000, -63, 9'000, 12, 4, 12};
    const std::vector<Cell> predicted = predict_floor(result.every_class, far);
    // For each cell, how many of the states within the budget make it bedrock and how many leave
    // it clear.
    std::vector<int> bedrock(predicted.size(), 0);
    std::vector<int> clear(predicted.size(), 0);
    std::int64_t fitting = 0;
    for (std::uint64_t n = 0; n < (std::uint64_t{1} << 16U); ++n) {
        vossel::Xrng state{within.high, within.low};
        std::uint64_t rest = n;
        for (std::uint64_t* word : {&state.high, &state.low}) {
            const std::uint64_t free = word == &state.high ? within.high_free : within.low_free;
            // Deals the bits of n to the free positions from the lowest up, first those of the
            // high half, then those of the low one. With positions 2 and 4 free and rest at binary
            // 10, position 2 stays 0 and position 4 is set. mask & (mask - 1) drops the position
            // just served.
            for (std::uint64_t mask = free; mask != 0; mask &= mask - 1) {
                if ((rest & 1U) != 0) {
                    *word |= std::uint64_t{1} << std::countr_zero(mask);
                }
                rest >>= 1U;
            }
        }
        if (mismatches_of(recovery, state) > result.budget) {
            continue;
        }
        ++fitting;
        const vossel::FloorPattern floor =
            floor_pattern(vossel::OverworldBedrock::from_state(state), far);
        for (std::size_t i = 0; i < floor.size(); ++i) {
            ++(floor[i] ? bedrock : clear)[i];
        }
    }
    // With a single fitting state every cell would be agreed on and the comparison would show
    // little.
    ASSERT_GT(fitting, 1);
    std::int64_t stated = 0;
    for (std::size_t i = 0; i < predicted.size(); ++i) {
        // The two tallies add up to fitting, so at most one of them is 0. If neither is, the
        // states disagree and the cell must be unknown.
        const Cell alike = bedrock[i] == 0 ? Cell::clear
                           : clear[i] == 0 ? Cell::bedrock
                                           : Cell::unknown;
        ASSERT_EQ(predicted[i], alike) << "cell " << i;
        stated += predicted[i] != Cell::unknown;
    }
    EXPECT_GT(stated, 0);
    EXPECT_LT(stated, static_cast<std::int64_t>(predicted.size()));
    // No set: nothing stated on the deciding layers.
    EXPECT_TRUE(std::ranges::all_of(predict_floor(std::span<const PartialState>(), far),
                                    [](Cell cell) { return cell == Cell::unknown; }));
}

// One layer: the whole answer states the observed layer and leaves '?' on
// the others where a state and its mirror differ; the mirror of a class
// holds the mirror of each of its states.
TEST(RecoveryWholeAnswer, OneLayerPredictsItsLayerAndNotTheOthers) {
    const vossel::Xrng truth = planted_state(71);
    std::mt19937_64 random(71);
    std::int64_t misread = 0;
    const CellBox layer{0, -61, 0, 20, 1, 20};
    Recovery recovery{.box = layer,
                      .floor = observe(truth, layer, 0.0, 0.0, random, misread),
                      .budget = FewestMismatches{1},
                      .max_classes = 16,
                      .max_nodes = std::uint64_t{1} << 20U,
                      .keep_every_class = true};
    const RecoveryResult result = recover(recovery);
    ASSERT_EQ(result.mirror_layer, -61);
    const CellBox far{700, -62, 700, 16, 2, 16};
    const std::vector<Cell> predicted = predict_floor(result.every_class, far);
    const vossel::Xrng mirror = mirror_state(truth, -61);
    std::int64_t stated_on_layer = 0;
    std::int64_t stated_elsewhere = 0;
    for (const vossel::Xrng& state : {truth, mirror}) {
        const vossel::FloorPattern floor =
            floor_pattern(vossel::OverworldBedrock::from_state(state), far);
        for (std::size_t i = 0; i < floor.size(); ++i) {
            if (predicted[i] != Cell::unknown) {
                ASSERT_EQ(predicted[i], floor[i] ? Cell::bedrock : Cell::clear) << "cell " << i;
            }
        }
    }
    // The box starts at -62, so its first 256 cells are that layer and the next 256 are -61, the
    // layer observed. More than 230 must be stated there and fewer than 204 on the other.
    for (std::size_t i = 0; i < predicted.size(); ++i) {
        (i >= std::size_t{16} * 16 ? stated_on_layer : stated_elsewhere) +=
            predicted[i] != Cell::unknown;
    }
    EXPECT_GT(stated_on_layer, 16 * 16 * 9 / 10);
    EXPECT_LT(stated_elsewhere, 16 * 16 * 8 / 10);

    for (const StateClass& found : result.classes) {
        // The image of one class may need several sets, so the mirror of a sampled state has to
        // lie in one of them, whichever it is.
        const std::vector<PartialState> mirrored = mirror_states(found.states, -61);
        for (int sample = 0; sample < 8; ++sample) {
            const vossel::Xrng image = mirror_state(state_in(found.states, random), -61);
            EXPECT_TRUE(std::ranges::any_of(
                mirrored, [&](const PartialState& part) { return contains(part, image); }));
        }
    }
    EXPECT_EQ(mirror_states(whole_state(truth), -61), std::vector{whole_state(mirror)});
    EXPECT_THROW(mirror_states(PartialState{0, 0, 2, 0}, -61), RequestError);
}

// A floor too small to pin anything ends within its limits: its classes are
// made coarser and still hold every state within the budget.
TEST(RecoveryLimits, ASmallFloorEndsWithCoarserClasses) {
    const vossel::Xrng truth = planted_state(81);
    std::mt19937_64 random(81);
    std::int64_t misread = 0;
    // One column of four cells, one for each layer that draws decide. A vast number of states fits
    // it, so the search runs into its limits.
    const CellBox box{0, -63, 0, 1, 4, 1};
    Recovery recovery{.box = box,
                      .floor = observe(truth, box, 0.0, 0.0, random, misread),
                      .budget = FewestMismatches{},
                      .max_classes = 0,
                      .max_nodes = std::uint64_t{1} << 16U,
                      .keep_every_class = true};
    const RecoveryResult result = recover(recovery);
    // The limits raised the lowest bit split on above the one asked for, which is what makes the
    // classes coarser.
    EXPECT_GT(result.split_bit, recovery.lowest_split_bit);
    EXPECT_EQ(result.budget, 0);
    EXPECT_LE(result.every_class.size(), result.class_count);
    // max_nodes is not a hard stop: the search may go past its 65536 nodes, but must stay below
    // eight times as many.
    EXPECT_LT(result.nodes, std::uint64_t{8} << 16U);
    for (int sample = 0; sample < 2000; ++sample) {
        const vossel::Xrng state{random(), random()};
        if (mismatches_of(recovery, state) <= result.budget) {
            ASSERT_TRUE(std::ranges::any_of(result.every_class, [&](const PartialState& states) {
                return contains(states, state);
            }));
        }
    }
}

// Cells seen on layers no draw decides count for every state alike.
TEST(RecoveryLimits, CellsOfOtherLayersCountForEveryState) {
    const vossel::Xrng truth = planted_state(91);
    std::mt19937_64 random(91);
    std::int64_t misread = 0;
    // Layers -64 to -59 with 100 cells each, so index 5 * 100 + 7 lies in the sixth layer, -59.
    const CellBox box{0, -64, 0, 10, 6, 10};
    Recovery recovery{.box = box,
                      .floor = observe(truth, box, 0.0, 0.0, random, misread),
                      .budget = FewestMismatches{},
                      .keep_every_class = true};
    recovery.floor.cells[3] = Cell::clear;              // layer -64: wrong for every state
    recovery.floor.cells[5 * 100 + 7] = Cell::bedrock;  // layer -59: likewise
    const RecoveryResult result = recover(recovery);
    EXPECT_EQ(mismatches_of(recovery, truth), 2);
    // The two wrong cells are part of every state's count, so the fewest is 2 and not 0, and the
    // true state is still found.
    EXPECT_EQ(result.fewest_mismatches, 2);
    EXPECT_EQ(result.known_cells, 600);
    EXPECT_TRUE(std::ranges::any_of(
        result.every_class, [&](const PartialState& states) { return contains(states, truth); }));
}

// A floor of noise fits no state better than chance: no class, said at once
// within the limits.
TEST(RecoveryLimits, NoiseFitsNothing) {
    std::mt19937_64 random(101);
    const CellBox box{0, -63, 0, 12, 4, 12};
    Recovery recovery{.box = box, .floor = {}, .budget = FewestMismatches{2}};
    recovery.max_nodes = std::uint64_t{1} << 18U;
    for (std::int32_t y = -63; y <= -60; ++y) {
        // The share of bedrock that real floors have, 0.8 on -63 down to 0.2 on -60. The noise
        // thus looks right layer by layer, and only the places of its cells fit no state.
        const double bedrock_share = static_cast<double>(-59 - y) / 5.0;
        for (int i = 0; i < 144; ++i) {
            recovery.floor.cells.push_back(
                std::generate_canonical<double, 53>(random) < bedrock_share ? Cell::bedrock
                                                                            : Cell::clear);
        }
    }
    const RecoveryResult result = recover(recovery);
    // -1 stands for no class found, as 0 would mean a perfect fit.
    EXPECT_EQ(result.fewest_mismatches, -1);
    EXPECT_EQ(result.class_count, 0U);
    // A search cut off by its node limit has not settled its budget, so the budget is checked only
    // when it finished.
    if (!result.unfinished) {
        // No state within the budget: the largest below half of chance.
        EXPECT_GE(result.budget, 0);
        // These two lines pin the budget to one value: with chance at 230, half is 115 and the
        // budget must be 114.
        EXPECT_LT(static_cast<double>(result.budget), result.chance_mismatches / 2);
        EXPECT_GE(static_cast<double>(result.budget + 1), result.chance_mismatches / 2);
    }
    EXPECT_TRUE(result.classes.empty());
    EXPECT_NEAR(result.chance_mismatches, chance_mismatches(recovery), 1e-9);
    // Where a share p of a layer is bedrock, a random state misses 2p(1 - p) of it: 0.32 at 0.8 or
    // 0.2, and 0.48 at 0.6 or 0.4. That averages 0.4 of the 576 cells, about 230, well above the
    // 172.8 asked for.
    EXPECT_GT(result.chance_mismatches, 144 * 4 * 0.3);
}

}  // namespace
}  // namespace quorrin
