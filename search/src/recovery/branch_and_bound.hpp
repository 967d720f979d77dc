#pragma once

#include <cstdint>
#include <span>

#include "bit_levels.hpp"
#include "known_cells.hpp"
#include "quorrin/recovery.hpp"

// The branch and bound behind recover(): the states within a budget, as the
// classes of a tree whose levels fix the bits of bit_levels.hpp.
namespace quorrin::recovery {

// What the search is asked: the known cells, the set of states searched, the
// budget (at most `limit` mismatches, or the fewest when `fewest`, `limit`
// being ignored) and how many classes to keep.
struct SearchGoal {
    std::span<const KnownCell> cells;
    PartialState within;
    bool fewest = false;
    // For the fewest: one class of them is enough.
    bool one_class = false;
    std::int64_t limit = 0;
    std::uint64_t max_classes = 0;
    // Nodes are split on the first `split_levels` levels only.
    std::size_t split_levels = 0;
    // A node with no more undecided cells than this is a class.
    std::size_t open_cells = 0;
    // Wrong cells every state has: known cells of layers no draw decides.
    std::int64_t settled = 0;
    // For the fewest: the classes kept are those within `margin` of it, and
    // no fewest above `most_fewest` is looked for (no better than chance).
    std::int64_t margin = 0;
    std::int64_t most_fewest = 0;
    // The work of one pass (see Recovery::max_nodes), and whether every
    // class is kept.
    std::uint64_t max_nodes = 0;
    std::uint64_t max_class_count = 0;
    bool keep_every_class = false;
};

// The number of levels split on for a lowest split bit (0 to 46).
constexpr std::size_t split_levels_for(unsigned lowest_split_bit) {
    // The levels of bits 46 down to the lowest split bit; at 0, the levels
    // of high bits 47 to 63 too, which follow.
    return lowest_split_bit == 0 ? level_count : std::size_t{47} - lowest_split_bit;
}

// The whole of a search's answer, but for the mirror layer and the known
// cells, which the caller knows.
RecoveryResult branch_and_bound(const SearchGoal& goal, const RecoveryOptions& options);

}  // namespace quorrin::recovery
