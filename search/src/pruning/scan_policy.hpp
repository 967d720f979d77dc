#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell_decision.hpp"

// Which nodes of a pruning search scan their cells: those whose bound can
// decide enough of a side's cells, at levels where scans have repaid.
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

// What the scans of a search's nodes have decided, by the level of the node
// and the level at which its cells were last scanned, and whether a node is
// likely to repay a scan. All nodes at a level have the same widths of free
// bits, and the fixed bits above them place the bound's ends on a coarse
// lattice, so that a scan decides nothing at all at some levels whatever the
// cells (quorrin's search: at depth 10, just under the first scan at depth
// 9). So the first few scans of each kind are made, and later ones only
// where those decided at least one cell in `share_scanned` of the cells they
// read, with every `probe_every`-th scan made anyway to keep watch. Scanning
// or not never changes a result, only the work.
//
// Depths count from the root of the block being searched; the records are
// filed by level in the whole candidate space, since a node's free bits, and
// so what a scan of it can decide, follow from its level, not from its depth
// in a block (filed by depth, the records of blocks of different sizes mixed
// levels, and chunks scanned where nothing was decided).
class ScanRecords {
public:
    // What the scans of nodes at one depth, over cells last scanned at
    // another depth (or never), have done so far.
    struct Record {
        std::int64_t scans = 0;
        std::int64_t cells = 0;
        std::int64_t decided = 0;  // decided, or gone with a dropped node
    };

    // For candidates of `total_bits` bits.
    explicit ScanRecords(unsigned total_bits)
        : total_bits_(total_bits), records_(std::size_t{total_bits + 1} * (total_bits + 2)) {}

    // The depth at which cells never scanned were last scanned.
    [[nodiscard]] std::size_t never() const { return total_bits_ + 1; }

    // Depths from here on count from a block's root at `level`: the bits
    // that its candidates share.
    void start_block(unsigned level) { block_level_ = level; }

    // The record of nodes at `depth` over cells last scanned at `scanned_at`.
    [[nodiscard]] Record& of(std::size_t depth, std::size_t scanned_at) {
        const std::size_t scanned_level =
            scanned_at == never() ? never() : scanned_at + block_level_;
        return records_[(depth + block_level_) * (total_bits_ + 2) + scanned_level];
    }

    // Whether a node at `depth` is likely to repay a scan of cells last
    // scanned at `scanned_at`.
    [[nodiscard]] bool likely_to_repay(std::size_t depth, std::size_t scanned_at) {
        const Record& record = of(depth, scanned_at);
        return record.scans < first_scans || record.scans % probe_every == 0 ||
               share_scanned * record.decided >= record.cells;
    }

private:
    static constexpr std::int64_t first_scans = 4;
    static constexpr std::int64_t probe_every = 32;
    static constexpr std::int64_t share_scanned = 5;

    unsigned total_bits_;
    unsigned block_level_ = 0;
    std::vector<Record> records_;
};

}  // namespace quorrin::pruning
