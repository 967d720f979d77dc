// The reference kernels: one cell at a time, straight from the definitions.
#include "kernels/kernels.hpp"

namespace quorrin::kernels {

// Returns the incoming `mismatches` plus those found here, so a caller can carry one total across
// several calls. The increment sits behind `&&`, so it runs only for a mismatching cell, and the
// loop stops at the first one that takes the total past `limit`. Entering with 3 and a limit of 4,
// the second mismatch makes 5 and ends the count. A result above `limit` is therefore not the full
// count.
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

// Adds to the counters already in `wrong`, which needs one entry per hash, in the same order.
// There is no limit and no early stop, so every cell is visited.
void tally_side_scalar(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                       std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                       std::uint64_t* wrong) {
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (draw_is_bedrock(candidate, hashes[i], cutoff) != reference_bedrock) {
            wrong[i] += weight;
        }
    }
}

namespace {

// tally_scan_scalar for one reference value, on the whole side or on some of
// its cells. Without branches (cell_verdict): the decisions fall every way at
// random.
template <bool ReferenceBedrock, bool WholeSide>
std::size_t tally_scan(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                       std::uint64_t weight, std::uint64_t* __restrict wrong,
                       std::uint32_t* __restrict out_at, std::uint64_t* __restrict out_hashes) {
    // `__restrict` promises that the counters and output lists written below do not overlap these
    // inputs.
    const std::uint64_t* __restrict hashes = cells.hashes;
    const std::uint32_t* __restrict at_of = cells.at;
    const NodeBox box = node;  // a copy that no store can change
    std::size_t left = 0;
    for (std::size_t i = 0; i < cells.size; ++i) {
        // `at` is the cell's position in the side, while `i` counts within this call: with `first`
        // 100, `i` 5 gives 105. `at_of` is null for a whole side and is not read then.
        const std::uint32_t at = WholeSide ? cells.first + static_cast<std::uint32_t>(i) : at_of[i];
        const std::uint64_t hash = hashes[i];
        const CellVerdict verdict = cell_verdict(box, hash, cutoff);
        // Both stores happen for every cell, but `left` moves on only past an undecided one, so
        // the next cell overwrites a decided one. For undecided, decided, undecided, `left` goes
        // 1, 1, 2. Even a decided cell needs a slot to write to.
        out_at[left] = at;
        out_hashes[left] = hash;
        left += static_cast<std::size_t>(!(verdict.bedrock | verdict.clear));
        // Only a decision opposite to the reference counts as wrong; an undecided cell adds zero.
        const bool against = ReferenceBedrock ? verdict.clear : verdict.bedrock;
        wrong[at] += weight * std::uint64_t{against};
    }
    return left;
}

}  // namespace

// A null `cells.at` selects the whole-side form. Both choices become template arguments here, so
// the loop does not test them per cell.
std::size_t tally_scan_scalar(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                              bool reference_bedrock, std::uint64_t weight, std::uint64_t* wrong,
                              TallyRoom room) {
    const bool whole = cells.at == nullptr;
    if (reference_bedrock) {
        return whole ? tally_scan<true, true>(cells, node, cutoff, weight, wrong, room.at,
                                              room.hashes)
                     : tally_scan<true, false>(cells, node, cutoff, weight, wrong, room.at,
                                               room.hashes);
    }
    return whole
               ? tally_scan<false, true>(cells, node, cutoff, weight, wrong, room.at, room.hashes)
               : tally_scan<false, false>(cells, node, cutoff, weight, wrong, room.at, room.hashes);
}

// Continues a scan at cell `first` from the totals in `so_far`; the SSE2 scan hands over its tail
// this way. With 10 cells, its vectors take 0 to 7 and this starts at 8. `left` is both the count
// of undecided cells and the next write position, so new cells follow those already in `out`. Once
// `limit` is passed the rest go unscanned, leaving `out` incomplete.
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
            // A whole side has no columns to copy, so both words are built from the hash and the
            // cell's index.
            out.middle[result.left] = in.is_whole_side() ? middle_of(hash, index) : in.middle[i];
            out.top[result.left] = in.is_whole_side() ? top_of(hash, index) : in.top[i];
            ++result.left;
        } else if (decision == against && ++result.mismatches > limit) {
            return result;
        }
    }
    return result;
}

// Narrow counterpart of `scan_side_scalar_from`, with the same resuming and stopping rules. The
// thresholds come ready in `scan`, and `hashes` is read only for a whole side.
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
            // The index has its own 16-bit column here, so positions above 65535 would wrap.
            out.index[result.left] = whole_side ? static_cast<std::uint16_t>(i) : in.index[i];
            ++result.left;
        } else if (decision == against && ++result.mismatches > limit) {
            return result;
        }
    }
    return result;
}

// A full scan is the resumable one started at cell 0 with no undecided cells yet.
ScanResult scan_side_scalar(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, Columns out) {
    return scan_side_scalar_from(hashes, in, 0, node, cutoff, reference_bedrock, {mismatches, 0},
                                 limit, out);
}

}  // namespace quorrin::kernels
