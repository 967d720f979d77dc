#include "quorrin/recovery.hpp"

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

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

// Calls each(x, y, z, index) for every cell of a checked box, in pattern
// order.
template <class Each>
void for_each_cell(const CellBox& box, const Each& each) {
    std::size_t index = 0;
    for (std::int32_t dy = 0; dy < box.y_size; ++dy) {
        for (std::int32_t dz = 0; dz < box.z_size; ++dz) {
            for (std::int32_t dx = 0; dx < box.x_size; ++dx) {
                each(box.x + dx, box.y + dy, box.z + dz, index++);
            }
        }
    }
}

std::string cell_name(std::int32_t x, std::int32_t y, std::int32_t z) {
    std::string name = std::to_string(x);
    name.append(", ").append(std::to_string(y)).append(", ").append(std::to_string(z));
    return name.insert(0, 1, '(').append(1, ')');
}

// The outcomes met while deciding one cell over a set of states.
struct Seen {
    bool bedrock = false;
    bool clear = false;
};

// Splits `states` level by level from `level`, depth first, until every part
// decides the cell or a part of each kind is met; false once both are met or
// `steps` run out.
bool decide_over(const PartialState& states, std::size_t level, std::uint64_t hash,
                 std::uint32_t cutoff, Seen& seen, int& steps) {
    if (--steps < 0) {
        return false;
    }
    const CellDecision decision = recovery::decide(recovery::bound_node(states), hash, cutoff);
    if (decision != CellDecision::undecided) {
        (decision == CellDecision::bedrock ? seen.bedrock : seen.clear) = true;
        return !(seen.bedrock && seen.clear);
    }
    // An undecided part has a free bit: every bit fixed decides every cell.
    recovery::BitLevel free = recovery::free_at(recovery::levels[level], states);
    while (free.high == 0 && free.low == 0) {
        free = recovery::free_at(recovery::levels[++level], states);
    }
    const unsigned children = recovery::child_count(free);
    for (unsigned index = 0; index < children; ++index) {
        if (!decide_over(recovery::child_of(states, free, index), level + 1, hash, cutoff, seen,
                         steps)) {
            return false;
        }
    }
    return true;
}

// Splitting steps a predicted cell may take before it is left unknown.
constexpr int decide_steps = 512;

}  // namespace

PartialState whole_state(const vossel::Xrng& state) { return {state.high, state.low, 0, 0}; }

bool contains(const PartialState& states, const vossel::Xrng& state) {
    return (state.high & ~states.high_free) == states.high &&
           (state.low & ~states.low_free) == states.low;
}

unsigned free_bit_count(const PartialState& states) {
    return static_cast<unsigned>(std::popcount(states.high_free) + std::popcount(states.low_free));
}

void check_recovery(const Recovery& recovery) {
    check_box(recovery.box);
    const std::int64_t cells = cell_count(recovery.box);
    if (std::cmp_not_equal(recovery.floor.cells.size(), cells)) {
        refuse("the observed floor has " + std::to_string(recovery.floor.cells.size()) +
               " cells; its box holds " + std::to_string(cells));
    }
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&recovery.budget);
        at_most != nullptr && at_most->value < 0) {
        refuse("the budget of " + std::to_string(at_most->value) +
               " mismatches is negative; it must be at least 0");
    }
    if (recovery.undecided_cells < 0) {
        refuse("a class may leave " + std::to_string(recovery.undecided_cells) +
               " cells undecided; it must be at least 0");
    }
    if (recovery.lowest_split_bit > 46) {
        refuse("the lowest split bit is " + std::to_string(recovery.lowest_split_bit) +
               "; it must be 0 to 46");
    }
    const PartialState& within = recovery.within;
    if ((within.high & within.high_free) != 0 || (within.low & within.low_free) != 0) {
        refuse("the states searched set bits they leave free: a free bit must be 0");
    }
    bool known = false;
    for_each_cell(
        recovery.box, [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
            if (recovery.floor.cells[index] == Cell::unknown) {
                return;
            }
            known = true;
            if (y < lowest_deciding_layer || y > highest_deciding_layer) {
                refuse("cell " + cell_name(x, y, z) +
                       " is known, but no state decides a cell of layer " + std::to_string(y) +
                       ": every cell at or below -64 is bedrock and none at or above -59; only "
                       "cells of layers -63 to -60 tell states apart");
            }
        });
    if (!known) {
        refuse(
            "every cell of the observed floor is unknown: a floor with no known cell pins no "
            "bit of the state");
    }
}

std::int64_t mismatches_of(const Recovery& recovery, const vossel::Xrng& state) {
    check_recovery(recovery);
    const auto world = vossel::OverworldBedrock::from_state(state);
    std::int64_t mismatches = 0;
    for_each_cell(recovery.box,
                  [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
                      const Cell cell = recovery.floor.cells[index];
                      if (cell != Cell::unknown) {
                          mismatches += world.is_bedrock(x, y, z) != (cell == Cell::bedrock);
                      }
                  });
    return mismatches;
}

RecoveryResult recover(const Recovery& recovery, const RecoveryOptions& options) {
    check_recovery(recovery);
    const std::vector<recovery::KnownCell> cells = recovery::known_cells_of(recovery);
    recovery::SearchGoal goal{
        .cells = cells,
        .within = recovery.within,
        .fewest = !std::holds_alternative<MismatchesAtMost>(recovery.budget),
        .one_class = std::holds_alternative<BestClass>(recovery.budget),
        .limit = 0,
        .max_classes = recovery.max_classes,
        // The levels of bits 46 down to the lowest split bit; at 0, the
        // levels of high bits 47 to 63 too, which follow.
        .split_levels = recovery.lowest_split_bit == 0
                            ? recovery::level_count
                            : std::size_t{47} - recovery.lowest_split_bit,
        .open_cells = static_cast<std::size_t>(recovery.undecided_cells),
    };
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&recovery.budget)) {
        goal.limit = at_most->value;
    }
    RecoveryResult result = recovery::branch_and_bound(goal, options);
    result.known_cells = static_cast<std::int64_t>(cells.size());
    std::optional<std::int32_t> layer;
    bool one_layer = true;
    for_each_cell(recovery.box, [&](std::int32_t, std::int32_t y, std::int32_t, std::size_t index) {
        if (recovery.floor.cells[index] != Cell::unknown) {
            one_layer = one_layer && (!layer || *layer == y);
            layer = y;
        }
    });
    if (one_layer) {
        result.mirror_layer = layer;
    }
    return result;
}

std::vector<Cell> predict_floor(const PartialState& states, const CellBox& box) {
    check_box(box);
    std::vector<Cell> cells(static_cast<std::size_t>(cell_count(box)));
    const recovery::BoundNode node = recovery::bound_node(states);
    for_each_cell(box, [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
        if (cutoff == 0 || cutoff == every_draw) {
            cells[index] = cutoff == 0 ? Cell::clear : Cell::bedrock;
            return;
        }
        const auto hash = static_cast<std::uint64_t>(vossel::hash_code(x, y, z));
        const CellDecision decision = recovery::decide(node, hash, cutoff);
        if (decision != CellDecision::undecided) {
            cells[index] = decision == CellDecision::bedrock ? Cell::bedrock : Cell::clear;
            return;
        }
        Seen seen;
        int steps = decide_steps;
        cells[index] = !decide_over(states, 0, hash, cutoff, seen, steps) ? Cell::unknown
                       : seen.bedrock                                     ? Cell::bedrock
                                                                          : Cell::clear;
    });
    return cells;
}

vossel::Xrng mirror_state(const vossel::Xrng& state, std::int32_t layer) {
    if (layer < lowest_deciding_layer || layer > highest_deciding_layer) {
        refuse("layer " + std::to_string(layer) +
               " has no mirror: only the draws of layers -63 to -60 decide cells");
    }
    using recovery::bits::low_47;
    const std::uint64_t cutoff = vossel::bedrock_draw_cutoff(layer);
    // T * 2^23 - high mod 2^47, formed without wrapping: high mod 2^47 < 2^47.
    const std::uint64_t mirrored =
        ((cutoff << 23U) + ((low_47 + 1) - (state.high & low_47))) & low_47;
    return {(state.high & ~low_47) | mirrored, ~state.low};
}

namespace recovery {

std::vector<KnownCell> known_cells_of(const Recovery& recovery) {
    std::vector<KnownCell> cells;
    for_each_cell(recovery.box,
                  [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
                      const Cell cell = recovery.floor.cells[index];
                      if (cell != Cell::unknown) {
                          cells.push_back({static_cast<std::uint64_t>(vossel::hash_code(x, y, z)),
                                           vossel::bedrock_draw_cutoff(y), cell == Cell::bedrock});
                      }
                  });
    return cells;
}

namespace {

// The bits fixed in both sets, to the same value: the least partial state
// that holds both.
PartialState agreement(const PartialState& a, const PartialState& b) {
    const std::uint64_t high = ~a.high_free & ~b.high_free & ~(a.high ^ b.high);
    const std::uint64_t low = ~a.low_free & ~b.low_free & ~(a.low ^ b.low);
    return {a.high & high, a.low & low, ~high, ~low};
}

}  // namespace

void Tally::add(const PartialState& states) {
    common = classes == 0 ? states : agreement(common, states);
    ++classes;
    ++by_free_bits[free_bit_count(states)];
}

void Tally::merge(const Tally& other) {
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
    for (std::size_t k = by_free_bits.size(); k > 0; --k) {
        share += std::ldexp(static_cast<double>(by_free_bits[k - 1]),
                            static_cast<int>(k - 1) - static_cast<int>(searched_bits));
    }
    if (share == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    return std::max(0.0, -std::log2(share));
}

}  // namespace recovery
}  // namespace quorrin
