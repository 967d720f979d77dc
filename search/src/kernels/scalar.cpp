// The reference kernels: one cell at a time, straight from the definitions.
#include "kernels/kernels.hpp"

namespace quorrin::kernels {

std::int64_t count_side_scalar(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                               std::uint32_t cutoff, bool reference_bedrock,
                               std::int64_t mismatches, std::int64_t limit) {
    for (const std::uint64_t hash : hashes) {
        if (draw_is_bedrock(candidate, hash, cutoff) != reference_bedrock && ++mismatches > limit) {
            return mismatches;
        }
    }
    return mismatches;
}

void tally_side_scalar(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                       std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                       std::uint64_t* wrong) {
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (draw_is_bedrock(candidate, hashes[i], cutoff) != reference_bedrock) {
            wrong[i] += weight;
        }
    }
}

ScanResult scan_side_scalar_from(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                                 std::size_t first, const NodeBox& node, std::uint32_t cutoff,
                                 bool reference_bedrock, ScanResult so_far, std::int64_t limit,
                                 Columns out) {
    const CellDecision against = reference_bedrock ? CellDecision::clear : CellDecision::bedrock;
    ScanResult result = so_far;
    for (std::size_t i = first; i < in.size; ++i) {
        const std::uint64_t hash = hash_of(hashes, in, i);
        const CellDecision decision = decide_cell(node, hash, cutoff);
        if (decision == CellDecision::undecided) {
            const auto index = static_cast<std::uint32_t>(i);
            out.middle[result.left] = in.is_whole_side() ? middle_of(hash, index) : in.middle[i];
            out.top[result.left] = in.is_whole_side() ? top_of(hash, index) : in.top[i];
            ++result.left;
        } else if (decision == against && ++result.mismatches > limit) {
            return result;
        }
    }
    return result;
}

ScanResult scan_narrow_scalar_from(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                   std::size_t first, const NarrowScan& scan,
                                   bool reference_bedrock, ScanResult so_far, std::int64_t limit,
                                   NarrowColumns out) {
    const CellDecision against = reference_bedrock ? CellDecision::clear : CellDecision::bedrock;
    ScanResult result = so_far;
    for (std::size_t i = first; i < in.size; ++i) {
        const bool whole_side = in.is_whole_side();
        const std::uint16_t middle = whole_side ? narrow_middle_of(hashes[i]) : in.middle[i];
        const std::uint16_t top = whole_side ? narrow_top_of(hashes[i]) : in.top[i];
        const CellDecision decision = narrow_decision(scan, middle, top);
        if (decision == CellDecision::undecided) {
            out.middle[result.left] = middle;
            out.top[result.left] = top;
            out.index[result.left] = whole_side ? static_cast<std::uint16_t>(i) : in.index[i];
            ++result.left;
        } else if (decision == against && ++result.mismatches > limit) {
            return result;
        }
    }
    return result;
}

ScanResult scan_side_scalar(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, Columns out) {
    return scan_side_scalar_from(hashes, in, 0, node, cutoff, reference_bedrock, {mismatches, 0},
                                 limit, out);
}

}  // namespace quorrin::kernels
