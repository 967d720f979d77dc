// The reference kernels: one cell at a time, straight from the definitions.
#include "search/kernels/kernels.hpp"

namespace quorrin::kernels {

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

ScanResult scan_node_scalar(const CellSpan& cells, const NodeBox& node, std::uint32_t cutoff,
                            std::int64_t limit, CellOutput out) {
    ScanResult result;
    for (const std::uint64_t hash : cells.bedrock) {
        const CellDecision decision = decide_cell(node, hash, cutoff);
        if (decision == CellDecision::undecided) {
            out.bedrock[result.bedrock_left++] = hash;
        } else if (decision == CellDecision::clear && ++result.sure_mismatches > limit) {
            return result;
        }
    }
    for (const std::uint64_t hash : cells.clear) {
        const CellDecision decision = decide_cell(node, hash, cutoff);
        if (decision == CellDecision::undecided) {
            out.clear[result.clear_left++] = hash;
        } else if (decision == CellDecision::bedrock && ++result.sure_mismatches > limit) {
            return result;
        }
    }
    return result;
}

}  // namespace quorrin::kernels
