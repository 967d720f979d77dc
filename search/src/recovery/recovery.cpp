/*
 * Answers a recovery request: checks it, turns the observed floor into what the search needs, runs
 * the search and completes its result. Checks come first because the later steps rely on them: the
 * walks over the box index the floor's cells directly, and the casts and subtractions that build
 * the search goal assume values in range. Cells split by their layer's cutoff into those whose
 * draw decides them, which go to the search, and those settled whatever the state, which are only
 * counted. Beside this stand the mirror of a state or a set of states in one layer, and the tally
 * that adds up classes.
 */
#include "quorrin/recovery.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bit_levels.hpp"
#include "box_check.hpp"
#include "branch_and_bound.hpp"
#include "draw_bound.hpp"
#include "known_cells.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

[[noreturn]] void refuse(const std::string& what) { throw RequestError(what); }

// A cutoff above every 24-bit draw, so each cell of such a layer is bedrock; a cutoff of 0 makes
// none bedrock.
constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

}  // namespace

PartialState whole_state(const vossel::Xrng& state) { return {state.high, state.low, 0, 0}; }

// Clears the state's free bits and compares the rest, so it relies on free bits being 0 in
// `states`: a set with a 1 there would match no state.
bool contains(const PartialState& states, const vossel::Xrng& state) {
    return (state.high & ~states.high_free) == states.high &&
           (state.low & ~states.low_free) == states.low;
}

// From 0 to 128, which is why Tally::by_free_bits has 129 entries.
unsigned free_bit_count(const PartialState& states) {
    return static_cast<unsigned>(std::popcount(states.high_free) + std::popcount(states.low_free));
}

namespace {

// What the known cells of a checked recovery's floor hold: those of the
// deciding layers, the wrong cells every state has (bedrock seen where no
// cell is, or clear where every cell is), and what a random state gets wrong.
struct FloorCounts {
    std::int64_t deciding = 0;
    std::int64_t other = 0;
    std::int64_t settled = 0;
    // Expected wrong cells of a random state, the settled ones included.
    double chance = 0.0;
};

// Refuses a floor without one cell per cell of its checked box.
void check_cell_count(const Recovery& recovery) {
    const std::int64_t cells = cell_count(recovery.box);
    // The size is unsigned and the count signed; std::cmp_not_equal compares their values without
    // converting either.
    if (std::cmp_not_equal(recovery.floor.cells.size(), cells)) {
        refuse("the observed floor has " + std::to_string(recovery.floor.cells.size()) +
               " cells; its box holds " + std::to_string(cells));
    }
}

// Needs a box and cell count already checked, since it reads the floor at every index of the box.
FloorCounts floor_counts(const Recovery& recovery) {
    FloorCounts counts;
    recovery::for_each_cell(
        recovery.box, [&](std::int32_t, std::int32_t y, std::int32_t, std::size_t index) {
            const Cell cell = recovery.floor.cells[index];
            if (cell == Cell::unknown) {
                return;
            }
            const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
            const bool bedrock = cell == Cell::bedrock;
            if (cutoff == 0 || cutoff == every_draw) {
                ++counts.other;
                // Adds 1 when the observation contradicts the layer: clear at cutoff 2^24 gives
                // false != true, bedrock at cutoff 0 gives true != false.
                counts.settled += bedrock != (cutoff == every_draw);
                return;
            }
            ++counts.deciding;
            // The cutoff as a share of the 2^24 draws. With a cutoff of 3 * 2^22 the share is
            // 0.75: a cell seen as bedrock adds 0.25 expected mismatches, one seen clear 0.75.
            const double bedrock_share = std::ldexp(static_cast<double>(cutoff), -24);
            counts.chance += bedrock ? 1.0 - bedrock_share : bedrock_share;
        });
    // Every state gets the settled cells wrong, so each counts in full.
    counts.chance += static_cast<double>(counts.settled);
    return counts;
}

// The largest budget check_recovery accepts: below half of chance.
std::int64_t largest_budget(double chance) {
    // The greatest integer strictly below chance / 2: a chance of 10 gives 5 - 1 = 4, and 9 gives
    // ceil(4.5) - 1 = 4. It is -1 only for a chance of 0.
    return static_cast<std::int64_t>(std::ceil(chance / 2.0)) - 1;
}

}  // namespace

// Makes only the checks the walk needs, so it also answers for a recovery whose budget
// check_recovery would refuse.
double chance_mismatches(const Recovery& recovery) {
    check_box(recovery.box);
    check_cell_count(recovery);
    return floor_counts(recovery).chance;
}

// Throws RequestError at the first rule broken. The box is checked before its cells are counted,
// and both before floor_counts walks the floor.
void check_recovery(const Recovery& recovery) {
    check_box(recovery.box);
    check_cell_count(recovery);
    if (recovery.undecided_cells < 0) {
        refuse("a class may leave " + std::to_string(recovery.undecided_cells) +
               " cells undecided; it must be at least 0");
    }
    // split_levels_for subtracts this from 47: 47 would leave no level to split on, and 48 would
    // wrap around.
    if (recovery.lowest_split_bit > 46) {
        refuse("the lowest split bit is " + std::to_string(recovery.lowest_split_bit) +
               "; it must be 0 to 46");
    }
    if (recovery.max_classes > most_classes_shown) {
        refuse("showing " + std::to_string(recovery.max_classes) + " classes: at most " +
               std::to_string(most_classes_shown) +
               " are shown (every class is counted whatever the number shown)");
    }
    if (recovery.max_nodes == 0 || recovery.max_class_count == 0) {
        refuse("a pass of the search must be allowed at least one node and one class");
    }
    const PartialState& within = recovery.within;
    if ((within.high & within.high_free) != 0 || (within.low & within.low_free) != 0) {
        refuse("the states searched set bits they leave free: a free bit must be 0");
    }
    const FloorCounts counts = floor_counts(recovery);
    if (counts.deciding == 0) {
        refuse(counts.other > 0
                   ? "no known cell of the observed floor lies on layers -63 to -60: every cell "
                     "at or below -64 is bedrock and none at or above -59, whatever the state, "
                     "so only cells of layers -63 to -60 tell states apart"
                   : "every cell of the observed floor is unknown: a floor with no known cell "
                     "pins no bit of the state");
    }
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&recovery.budget)) {
        if (at_most->value < 0) {
            refuse("the budget of " + std::to_string(at_most->value) +
                   " mismatches is negative; it must be at least 0");
        }
        // At least 0 here: some cell decides, and its cutoff strictly between 0 and 2^24 makes the
        // chance positive.
        const std::int64_t largest = largest_budget(counts.chance);
        if (at_most->value > largest) {
            refuse("a budget of " + std::to_string(at_most->value) +
                   " mismatches lets through states no better than chance: a state drawn at "
                   "random gets about " +
                   std::to_string(std::llround(counts.chance)) + " of the " +
                   std::to_string(counts.deciding + counts.other) +
                   " known cells wrong, and a budget of half of that pins nothing; it must be 0 "
                   "to " +
                   std::to_string(std::max<std::int64_t>(largest, 0)));
        }
    }
    if (const auto* fewest = std::get_if<FewestMismatches>(&recovery.budget);
        fewest != nullptr && fewest->margin < 0) {
        refuse("the margin of " + std::to_string(fewest->margin) +
               " mismatches above the fewest is negative; it must be at least 0");
    }
}

// Counts over all known cells, settled layers included, by asking the world built from the state
// rather than the search's cell list.
std::int64_t mismatches_of(const Recovery& recovery, const vossel::Xrng& state) {
    check_recovery(recovery);
    const auto world = vossel::OverworldBedrock::from_state(state);
    std::int64_t mismatches = 0;
    recovery::for_each_cell(
        recovery.box, [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
            const Cell cell = recovery.floor.cells[index];
            if (cell != Cell::unknown) {
                mismatches += world.is_bedrock(x, y, z) != (cell == Cell::bedrock);
            }
        });
    return mismatches;
}

RecoveryResult recover(const Recovery& recovery, const RecoveryOptions& options) {
    check_recovery(recovery);
    // The goal holds only a span of these cells, so the vector must outlive the search.
    const std::vector<recovery::KnownCell> cells = recovery::known_cells_of(recovery);
    const FloorCounts counts = floor_counts(recovery);
    // Any budget but MismatchesAtMost asks for the fewest, and BestClass sets `one_class` as well.
    // `most_fewest` holds that search to the same bound check_recovery puts on an explicit budget.
    recovery::SearchGoal goal{
        .cells = cells,
        .within = recovery.within,
        .fewest = !std::holds_alternative<MismatchesAtMost>(recovery.budget),
        .one_class = std::holds_alternative<BestClass>(recovery.budget),
        .limit = 0,
        .max_classes = recovery.max_classes,
        .split_levels = recovery::split_levels_for(recovery.lowest_split_bit),
        .open_cells = static_cast<std::size_t>(recovery.undecided_cells),
        .settled = counts.settled,
        .margin = 0,
        .most_fewest = largest_budget(counts.chance),
        .max_nodes = recovery.max_nodes,
        .max_class_count = recovery.max_class_count,
        .keep_every_class = recovery.keep_every_class,
    };
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&recovery.budget)) {
        goal.limit = at_most->value;
    }
    if (const auto* fewest = std::get_if<FewestMismatches>(&recovery.budget)) {
        goal.margin = fewest->margin;
    }
    RecoveryResult result = recovery::branch_and_bound(goal, options);
    result.known_cells = counts.deciding + counts.other;
    result.chance_mismatches = counts.chance;
    // Stays set to a single layer only while all known cells of the deciding layers share it;
    // known cells of other layers do not count against it.
    std::optional<std::int32_t> layer;
    bool one_layer = true;
    recovery::for_each_cell(recovery.box,
                            [&](std::int32_t, std::int32_t y, std::int32_t, std::size_t index) {
                                if (recovery.floor.cells[index] != Cell::unknown &&
                                    y >= lowest_deciding_layer && y <= highest_deciding_layer) {
                                    one_layer = one_layer && (!layer || *layer == y);
                                    layer = y;
                                }
                            });
    if (one_layer) {
        result.mirror_layer = layer;
    }
    return result;
}

// Complementing low complements low ^ hash for every hash. With the low 47 bits of high reflected
// too, a draw d becomes T - 1 - d mod 2^24, T being the layer's cutoff, give or take one where the
// lowest bits carry. That keeps each side of the cutoff: for T = 100, draw 30 becomes 69, and draw
// 100 becomes 2^24 - 1. Mirroring twice in the same layer gives the state back.
vossel::Xrng mirror_state(const vossel::Xrng& state, std::int32_t layer) {
    if (layer < lowest_deciding_layer || layer > highest_deciding_layer) {
        refuse("layer " + std::to_string(layer) +
               " has no mirror: only the draws of layers -63 to -60 decide cells");
    }
    using recovery::bits::low_47;
    // Held in 64 bits because the shift by 23 below would overflow 32.
    const std::uint64_t cutoff = vossel::bedrock_draw_cutoff(layer);
    // T * 2^23 - high mod 2^47, formed without wrapping: high mod 2^47 < 2^47.
    const std::uint64_t mirrored =
        ((cutoff << 23U) + ((low_47 + 1) - (state.high & low_47))) & low_47;
    return {(state.high & ~low_47) | mirrored, ~state.low};
}

std::vector<PartialState> mirror_states(const PartialState& states, std::int32_t layer) {
    using recovery::bits::low_47;
    // Only these bits are reflected; mirror_state keeps the top 17 bits of high, so free bits
    // there may lie anywhere.
    const std::uint64_t free_47 = states.high_free & low_47;
    // Zero only for a run of ones from bit 0, or no ones: 0111 & 1000 is 0, while 0101 & 0110
    // leaves 0100 and is refused.
    if ((free_47 & (free_47 + 1)) != 0) {
        refuse(
            "a set of states whose free bits of high below bit 47 are not its lowest has no "
            "mirror as sets of states");
    }
    // The high words mod 2^47 of the set run from h to h + free_47; their
    // mirrors from m - free_47 to m, m the mirror of h.
    const vossel::Xrng image = mirror_state({states.high, states.low}, layer);
    const std::uint64_t m = image.high & low_47;
    // The run is as long as one aligned block, so it touches at most two. With free_47 = 7, m = 23
    // gives first = 16, exactly the block 16 to 23; m = 20 gives first = 13, and the blocks 8 to
    // 15 and 16 to 23 are returned, which also hold states outside the image.
    const std::uint64_t first = (m + (low_47 + 1) - free_47) & low_47;  // m - free_47 mod 2^47
    // Complementing a free bit of low leaves it free, so only the fixed bits flip, and free ones
    // are written as 0.
    PartialState base{0, ~states.low & ~states.low_free, states.high_free, states.low_free};
    base.high = states.high & ~low_47 & ~states.high_free;
    const auto block = [&](std::uint64_t high_47) {
        PartialState part = base;
        part.high |= high_47 & ~free_47;
        return part;
    };
    if ((first & ~free_47) == (m & ~free_47)) {
        return {block(m)};  // one aligned run: the image exactly
    }
    return {block(first), block(m)};
}

namespace recovery {

std::vector<KnownCell> known_cells_of(const Recovery& recovery) {
    std::vector<KnownCell> cells;
    recovery::for_each_cell(
        recovery.box, [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
            const Cell cell = recovery.floor.cells[index];
            const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
            // The same test as in floor_counts, so the list holds exactly the cells counted there
            // as deciding.
            if (cell != Cell::unknown && cutoff != 0 && cutoff != every_draw) {
                cells.push_back({static_cast<std::uint64_t>(vossel::hash_code(x, y, z)), cutoff,
                                 cell == Cell::bedrock});
            }
        });
    return cells;
}

namespace {

// The bits fixed in both sets, to the same value: the least partial state
// that holds both.
PartialState agreement(const PartialState& a, const PartialState& b) {
    // A 1 marks a bit fixed in both and equal. For fixed words ending in 1010 and 1001 the last
    // four bits are 1100, so the result keeps 1000 and frees the last two.
    const std::uint64_t high = ~a.high_free & ~b.high_free & ~(a.high ^ b.high);
    const std::uint64_t low = ~a.low_free & ~b.low_free & ~(a.low ^ b.low);
    return {a.high & high, a.low & low, ~high, ~low};
}

}  // namespace

void Tally::add(const PartialState& states) {
    // The first set replaces `common`, whose initial value has every bit free and would stay so
    // under agreement().
    common = classes == 0 ? states : agreement(common, states);
    ++classes;
    ++by_free_bits[free_bit_count(states)];
}

void Tally::merge(const Tally& other) {
    // An empty tally's `common` is all free and would wipe out the bits shared so far.
    if (other.classes == 0) {
        return;
    }
    common = classes == 0 ? other.common : agreement(common, other.common);
    classes += other.classes;
    for (std::size_t k = 0; k < by_free_bits.size(); ++k) {
        by_free_bits[k] += other.by_free_bits[k];
    }
}

double Tally::pinned_bits(unsigned searched_bits) const {
    // The share, summed from the largest classes down: the same sum in the
    // same order however the classes came.
    double share = 0.0;
    // `k` runs one above the index, so the unsigned counter can stop at 0. A lone class with 20
    // free bits among 128 searched adds 2^-108, which gives 108 pinned bits.
    for (std::size_t k = by_free_bits.size(); k > 0; --k) {
        share += std::ldexp(static_cast<double>(by_free_bits[k - 1]),
                            static_cast<int>(k - 1) - static_cast<int>(searched_bits));
    }
    if (share == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    // A share of 1 or more gives 0, not a negative count.
    return std::max(0.0, -std::log2(share));
}

}  // namespace recovery
}  // namespace quorrin
