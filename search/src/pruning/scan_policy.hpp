#pragma once

#include <algorithm>
#include <cstdint>

#include "cell_decision.hpp"

// Which nodes of a pruning search scan their cells.
namespace quorrin::pruning {

// The narrowest span t_max - t_min that decide_cell can meet for a node: its
// free bits alone widen the span this much, whatever the cell.
inline std::uint64_t narrowest_span(const NodeBox& node) {
    using namespace bound;
    return (((node.high_free & low_47_bits) + (node.low_free & low_47_bits)) >> 23U) +
           (node.low_free >> 40U) + 1;
}

// Whether a node's bound, at its narrowest, can decide enough of a side's
// cells to repay scanning them. A span of width w decides the cells whose
// draw ranges fall wholly below the cutoff or wholly between it and 2^24: for
// evenly spread draws, a share of (cutoff - w) + (2^24 - cutoff - w), over
// 2^24. A node whose share is below a third passes the side's cells to its
// children unscanned: with their narrower bounds they decide more and drop
// sooner than the node's own scan would.
inline bool worth_scanning(std::uint64_t narrowest, std::uint32_t cutoff) {
    const auto width = static_cast<std::int64_t>(narrowest);
    const std::int64_t below = std::max<std::int64_t>(0, std::int64_t{cutoff} - width);
    const std::int64_t above =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(bound::draw_mask + 1 - cutoff) - width);
    return 3 * (below + above) >= static_cast<std::int64_t>(bound::draw_mask + 1);
}

}  // namespace quorrin::pruning
