// The reference kernels: one cell at a time, straight from the definitions.
#include "search/kernels/kernels.hpp"

namespace quorrin::kernels {

// Returns as soon as the count exceeds limit: with limit 2 the third mismatch returns 3. A result
// above limit is therefore only a lower bound, while one within it is exact.
std::int64_t count_mismatches_scalar(const CellSpan& cells, vossel::Xrng candidate,
                                     std::uint32_t cutoff, std::int64_t limit) {
    std::int64_t mismatches = 0;
    for (const std::uint64_t hash : cells.bedrock) {
        if (!draw_is_bedrock(candidate, hash, cutoff) && ++mismatches > limit) {
            return mismatches;
        }
    }
    for (const std::uint64_t hash : cells.clear) {
        if (draw_is_bedrock(candidate, hash, cutoff) && ++mismatches > limit) {
            return mismatches;
        }
    }
    return mismatches;
}

// Scans one side from position first on. mismatches and left are carried on rather than reset, so
// a count begun elsewhere continues here.
bool scan_side_scalar(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                      std::size_t first, const NodeBox& node, std::uint32_t cutoff,
                      CellDecision against, std::int64_t limit, std::int64_t& mismatches,
                      Columns out, std::size_t& left) {
    for (std::size_t i = first; i < in.size; ++i) {
        const CellDecision decision = decide_cell(node, hashes[in.index[i]], cutoff);
        // Kept cells are packed in input order. index is copied unchanged, so it still points into
        // the full hash list however many scans a cell has been through.
        if (decision == CellDecision::undecided) {
            out.middle[left] = in.middle[i];
            out.top[left] = in.top[i];
            out.index[left] = in.index[i];
            ++left;
        } else if (decision == against && ++mismatches > limit) {
            return false;
        }
    }
    return true;
}

// Both sides add to one count held against limit. Once the bedrock side exceeds it the clear side
// is skipped, so the output is complete only when sure_mismatches is within limit.
ScanResult scan_node_scalar(const CellSpan& hashes, const NodeCells& cells, const NodeBox& node,
                            std::uint32_t cutoff, std::int64_t limit, NodeCellsOut out) {
    ScanResult result;
    if (scan_side_scalar(hashes.bedrock, cells.bedrock, 0, node, cutoff, CellDecision::clear, limit,
                         result.sure_mismatches, out.bedrock, result.bedrock_left)) {
        scan_side_scalar(hashes.clear, cells.clear, 0, node, cutoff, CellDecision::bedrock, limit,
                         result.sure_mismatches, out.clear, result.clear_left);
    }
    return result;
}

}  // namespace quorrin::kernels
