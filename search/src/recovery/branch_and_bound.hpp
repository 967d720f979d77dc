#pragma once

#include <cstdint>
#include <span>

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
};

// The whole of a search's answer, but for the mirror layer and the known
// cells, which the caller knows.
RecoveryResult branch_and_bound(const SearchGoal& goal, const RecoveryOptions& options);

}  // namespace quorrin::recovery
