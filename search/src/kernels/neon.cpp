// NEON kernels, for every aarch64 processor: the exact count takes two cells
// per vector, one 64-bit lane per cell; the node scan four, one 32-bit lane
// per cell, and eight on narrow columns, one 16-bit lane per cell. NEON is
// part of the aarch64 baseline, so these need no target attribute. It has no
// lane mask: comparison lanes (all ones, that is -1) are added up and negated
// to count them, and turned into a bit mask by adding up one weight per lane.
// Tables of byte shuffles pack the undecided lanes. Tails shorter than a
// vector go through the scalar decisions.
#include <arm_neon.h>

#include <array>
#include <bit>
#include <cassert>

#include "kernels/kernels.hpp"

namespace quorrin::kernels {
namespace {

// Mismatches among `hashes`, whose reference value is `ReferenceBedrock`,
// added to `mismatches`; stops once the total exceeds `limit`.
template <bool ReferenceBedrock>
std::int64_t count_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                        std::uint32_t cutoff, std::int64_t mismatches, std::int64_t limit) {
    const uint64x2_t low = vdupq_n_u64(candidate.low);
    const uint64x2_t high = vdupq_n_u64(candidate.high);
    const uint64x2_t cutoff_vector = vdupq_n_u64(cutoff);
    // All ones in the lanes of the two cells of `hash` that mismatch.
    const auto mismatch_lanes = [&](uint64x2_t hash) {
        const uint64x2_t cell_low = veorq_u64(hash, low);                       // c = low ^ hash
        const uint64x2_t sum = vaddq_u64(high, cell_low);                       // s = high + c
        const uint64x2_t rotated = vsriq_n_u64(vshlq_n_u64(sum, 17), sum, 47);  // rotl(s, 17)
        const uint64x2_t draw = vshrq_n_u64(vaddq_u64(rotated, cell_low), 40);  // (.. + c) >> 40
        return ReferenceBedrock ? vcgeq_u64(draw, cutoff_vector)   // draw >= cutoff: clear
                                : vcltq_u64(draw, cutoff_vector);  // draw < cutoff: bedrock
    };
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    constexpr std::size_t cells_per_step = 8;
    std::size_t i = 0;
    for (; i + cells_per_step <= size; i += cells_per_step) {
        // Each lane holds minus the mismatches of its four cells.
        const uint64x2_t minus_counts = vaddq_u64(
            vaddq_u64(mismatch_lanes(vld1q_u64(data + i)), mismatch_lanes(vld1q_u64(data + i + 2))),
            vaddq_u64(mismatch_lanes(vld1q_u64(data + i + 4)),
                      mismatch_lanes(vld1q_u64(data + i + 6))));
        mismatches += vaddvq_s64(vnegq_s64(vreinterpretq_s64_u64(minus_counts)));
        if (mismatches > limit) {
            return mismatches;
        }
    }
    for (; i < size; ++i) {
        if (draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock &&
            ++mismatches > limit) {
            return mismatches;
        }
    }
    return mismatches;
}

// Adds `weight` to the counter of every cell of `hashes` that mismatches its
// reference value, `ReferenceBedrock`: two cells a vector, one 64-bit lane
// each.
template <bool ReferenceBedrock>
void tally_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate, std::uint32_t cutoff,
                std::uint64_t weight, std::uint64_t* wrong) {
    const uint64x2_t low = vdupq_n_u64(candidate.low);
    const uint64x2_t high = vdupq_n_u64(candidate.high);
    const uint64x2_t cutoff_vector = vdupq_n_u64(cutoff);
    const uint64x2_t weight_vector = vdupq_n_u64(weight);
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    constexpr std::size_t cells_per_vector = 2;
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        const uint64x2_t cell_low = veorq_u64(vld1q_u64(data + i), low);        // c = low ^ hash
        const uint64x2_t sum = vaddq_u64(high, cell_low);                       // s = high + c
        const uint64x2_t rotated = vsriq_n_u64(vshlq_n_u64(sum, 17), sum, 47);  // rotl(s, 17)
        const uint64x2_t draw = vshrq_n_u64(vaddq_u64(rotated, cell_low), 40);  // (.. + c) >> 40
        const uint64x2_t mismatch = ReferenceBedrock
                                        ? vcgeq_u64(draw, cutoff_vector)   // draw >= cutoff: clear
                                        : vcltq_u64(draw, cutoff_vector);  // draw < cutoff: bedrock
        // wrong[i + lane] += weight in the mismatching lanes
        vst1q_u64(wrong + i, vaddq_u64(vld1q_u64(wrong + i), vandq_u64(mismatch, weight_vector)));
    }
    for (; i < size; ++i) {
        wrong[i] += draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock ? weight : 0;
    }
}

// The set bits of a 4-bit lane mask: two loads, where a population count
// takes four instructions through a vector register.
constexpr std::array<std::uint8_t, 16> bits_in = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        table[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    }
    return table;
}();

// For each 4-bit lane mask of a vector of 32-bit lanes, the byte indices
// that move the mask's lanes to the front.
constexpr std::array<std::array<std::uint8_t, 16>, 16> compress_table = [] {
    std::array<std::array<std::uint8_t, 16>, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        unsigned slot = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            if ((mask >> lane & 1U) != 0) {
                for (unsigned byte = 0; byte < 4; ++byte) {
                    table[mask][slot * 4 + byte] = static_cast<std::uint8_t>(lane * 4 + byte);
                }
                ++slot;
            }
        }
    }
    return table;
}();

// Stores the 32-bit lanes of `values` picked by `shuffle` (a row of
// compress_table) contiguously at `out`, writing a whole vector.
inline void compress_store(uint32x4_t values, uint8x16_t shuffle, std::uint32_t* out) {
    vst1q_u32(out, vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(values), shuffle)));
}

// Scans one side of the cells, four per vector, whose reference value is
// `ReferenceBedrock`, reading them from `hashes` when `in` is the whole side;
// cells past the last whole vector go through the scalar decision on their
// full hash.
template <bool ReferenceBedrock, bool FromHashes>
ScanResult scan_side(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                     const NodeBox& node, std::uint32_t cutoff, std::int64_t mismatches,
                     std::int64_t limit, Columns out) {
    const ColumnBound node_bound = column_bound(node);
    const ScanRanges ranges = scan_ranges(node_bound, cutoff);
    const uint32x4_t fixed_middle = vdupq_n_u32(node_bound.fixed_middle);
    const uint32x4_t free_middle = vdupq_n_u32(node_bound.free_middle | ~slice_mask);
    const uint32x4_t fixed_top = vdupq_n_u32(node_bound.fixed_top);
    const uint32x4_t free_top = vdupq_n_u32(node_bound.free_top | ~slice_mask);
    const uint32x4_t high_min = vdupq_n_u32(node_bound.high_min);
    const uint32x4_t draw_mask_vector = vdupq_n_u32(bound::draw_mask);
    const uint32x4_t bedrock_below = vdupq_n_u32(ranges.bedrock_below);
    const uint32x4_t cutoff_vector = vdupq_n_u32(ranges.cutoff);
    const uint32x4_t clear_count = vdupq_n_u32(ranges.clear_count);
    // One weight per lane: the undecided lanes' bits 0..3 of a mask, the
    // lanes against the reference bits 4..7.
    constexpr std::array<std::uint32_t, 4> undecided_weights{1, 2, 4, 8};
    constexpr std::array<std::uint32_t, 4> against_weights{16, 32, 64, 128};
    const uint32x4_t undecided_bits = vld1q_u32(undecided_weights.data());
    const uint32x4_t against_bits = vld1q_u32(against_weights.data());
    constexpr std::size_t cells_per_vector = 4;
    // Local copies, which the stores through `out` cannot make the compiler reload.
    const std::uint32_t* __restrict in_middle = in.middle;
    const std::uint32_t* __restrict in_top = in.top;
    std::uint32_t* __restrict out_middle = out.middle;
    std::uint32_t* __restrict out_top = out.top;
    const std::uint64_t* __restrict in_hashes = hashes.data();
    const std::size_t size = in.size;
    std::size_t left = 0;
    constexpr std::array<std::uint32_t, 4> lane_numbers{0, 1U << 24U, 2U << 24U, 3U << 24U};
    const uint32x4_t lane_bytes = vld1q_u32(lane_numbers.data());  // lane << 24
    std::int64_t count = mismatches;
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        uint32x4_t middle;
        uint32x4_t top;
        if constexpr (FromHashes) {
            const uint64x2_t first = vld1q_u64(in_hashes + i);
            const uint64x2_t second = vld1q_u64(in_hashes + i + 2);
            // middle = (hash >> 23) & slice_mask | (i & 0xff) << 24
            middle = vorrq_u32(
                vandq_u32(vcombine_u32(vshrn_n_u64(first, 23), vshrn_n_u64(second, 23)),
                          draw_mask_vector),
                vaddq_u32(lane_bytes, vdupq_n_u32(static_cast<std::uint32_t>(i & 0xffU) << 24U)));
            // top = hash >> 40 | (i >> 8) << 24: i + lane >> 8 is i >> 8 for all lanes
            top = vorrq_u32(vcombine_u32(vshrn_n_u64(vshrq_n_u64(first, 8), 32),
                                         vshrn_n_u64(vshrq_n_u64(second, 8), 32)),
                            vdupq_n_u32(static_cast<std::uint32_t>(i >> 8U) << 24U));
        } else {
            middle = vld1q_u32(in_middle + i);
            top = vld1q_u32(in_top + i);
        }
        // c_min = (hash ^ low_fixed) & ~low_free, column by column, without the index bytes
        const uint32x4_t middle_min = vbicq_u32(veorq_u32(middle, fixed_middle), free_middle);
        const uint32x4_t top_min = vbicq_u32(veorq_u32(top, fixed_top), free_top);
        // bottom = t_min mod 2^24 = ((high_min >> 23) + bits 23..46 of c_min + (c_min >> 40))
        //          mod 2^24
        const uint32x4_t bottom =
            vandq_u32(vaddq_u32(vaddq_u32(high_min, middle_min), top_min), draw_mask_vector);
        // all bedrock: bottom < bedrock_below; all clear: bottom - cutoff < clear_count
        const uint32x4_t all_bedrock = vcltq_u32(bottom, bedrock_below);
        const uint32x4_t all_clear = vcltq_u32(vsubq_u32(bottom, cutoff_vector), clear_count);
        const uint32x4_t undecided = vmvnq_u32(vorrq_u32(all_bedrock, all_clear));
        const uint32x4_t against = ReferenceBedrock ? all_clear : all_bedrock;
        const std::uint32_t lanes = vaddvq_u32(
            vorrq_u32(vandq_u32(undecided, undecided_bits), vandq_u32(against, against_bits)));
        const std::uint32_t undecided_mask = lanes & 0xfU;
        const uint8x16_t shuffle = vld1q_u8(compress_table[undecided_mask].data());
        // The undecided cells' two words, index bytes and all.
        compress_store(middle, shuffle, out_middle + left);
        compress_store(top, shuffle, out_top + left);
        left += bits_in[undecided_mask];
        count += bits_in[lanes >> 4U];
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_side_scalar_from(hashes, in, i, node, cutoff, ReferenceBedrock, {count, left},
                                 limit, out);
}

// Scans one side of the cells on narrow columns, eight per vector, whose
// reference value is `ReferenceBedrock`: adds the cells the node decides
// against the reference to `mismatches` and writes the undecided ones to
// `out` (see ScanResult). With `FromHashes` the cells are the whole side,
// read from `hashes`; cells past the last whole vector go through the scalar
// narrow decision.
template <bool ReferenceBedrock, bool FromHashes>
ScanResult scan_narrow(std::span<const std::uint64_t> hashes, const NarrowView& in,
                       const NarrowScan& scan, std::int64_t mismatches, std::int64_t limit,
                       NarrowColumns out) {
    constexpr std::size_t cells_per_vector = 8;
    const uint16x8_t fixed_middle = vdupq_n_u16(scan.fixed_middle);
    const uint16x8_t clear_middle = vdupq_n_u16(scan.clear_middle);
    const uint16x8_t fixed_top = vdupq_n_u16(scan.fixed_top);
    const uint16x8_t clear_top = vdupq_n_u16(scan.clear_top);
    const uint16x8_t high = vdupq_n_u16(scan.high);
    const uint16x8_t bedrock_below = vdupq_n_u16(scan.bedrock_below);
    const uint16x8_t clear_from = vdupq_n_u16(scan.clear_from);
    const uint16x8_t clear_count = vdupq_n_u16(scan.clear_count);
    // One weight per lane: the undecided lanes' bits 0..7 of a mask, the
    // lanes against the reference bits 8..15.
    constexpr std::array<std::uint16_t, 8> undecided_weights{1, 2, 4, 8, 16, 32, 64, 128};
    constexpr std::array<std::uint16_t, 8> against_weights{0x100,  0x200,  0x400,  0x800,
                                                           0x1000, 0x2000, 0x4000, 0x8000};
    const uint16x8_t undecided_bits = vld1q_u16(undecided_weights.data());
    const uint16x8_t against_bits = vld1q_u16(against_weights.data());
    constexpr std::array<std::uint16_t, 8> lane_numbers{0, 1, 2, 3, 4, 5, 6, 7};
    const uint16x8_t lanes_from_zero = vld1q_u16(lane_numbers.data());
    // Local copies, which the stores through `out` cannot make the compiler reload.
    const std::uint64_t* __restrict in_hashes = hashes.data();
    const std::uint16_t* __restrict in_middle = in.middle;
    const std::uint16_t* __restrict in_top = in.top;
    const std::uint16_t* __restrict in_index = in.index;
    std::uint16_t* __restrict out_middle = out.middle;
    std::uint16_t* __restrict out_top = out.top;
    std::uint16_t* __restrict out_index = out.index;
    const std::size_t size = in.size;
    std::size_t left = 0;
    std::int64_t count = mismatches;
    // The words of four cells, from their hashes at `at`: bits 31..46
    // (middle) and bits 48..63 (top).
    const auto middle_words = [](const std::uint64_t* at) {
        return vmovn_u32(
            vcombine_u32(vshrn_n_u64(vld1q_u64(at), 31), vshrn_n_u64(vld1q_u64(at + 2), 31)));
    };
    const auto top_words = [](const std::uint64_t* at) {
        return vshrn_n_u32(
            vcombine_u32(vshrn_n_u64(vld1q_u64(at), 32), vshrn_n_u64(vld1q_u64(at + 2), 32)), 16);
    };
    // Stores the lanes of `values` picked by `shuffle` (a row of
    // narrow_lane_shuffles) contiguously at `at`, writing a whole vector.
    const auto compress_store = [](uint16x8_t values, uint8x16_t shuffle, std::uint16_t* at) {
        vst1q_u16(at, vreinterpretq_u16_u8(vqtbl1q_u8(vreinterpretq_u8_u16(values), shuffle)));
    };
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        uint16x8_t middle;
        uint16x8_t top;
        uint16x8_t index;
        if constexpr (FromHashes) {
            middle = vcombine_u16(middle_words(in_hashes + i), middle_words(in_hashes + i + 4));
            top = vcombine_u16(top_words(in_hashes + i), top_words(in_hashes + i + 4));
            // index = i + lane
            index = vaddq_u16(lanes_from_zero, vdupq_n_u16(static_cast<std::uint16_t>(i)));
        } else {
            middle = vld1q_u16(in_middle + i);
            top = vld1q_u16(in_top + i);
            index = vld1q_u16(in_index + i);
        }
        // The top 16 bits of c_min's two slices, and b = (high + both) mod 2^16.
        const uint16x8_t middle_min = vandq_u16(veorq_u16(middle, fixed_middle), clear_middle);
        const uint16x8_t top_min = vandq_u16(veorq_u16(top, fixed_top), clear_top);
        const uint16x8_t bottom = vaddq_u16(vaddq_u16(high, middle_min), top_min);
        // all bedrock: b < bedrock_below; all clear: b - clear_from < clear_count (mod 2^16)
        const uint16x8_t all_bedrock = vcltq_u16(bottom, bedrock_below);
        const uint16x8_t all_clear = vcltq_u16(vsubq_u16(bottom, clear_from), clear_count);
        const uint16x8_t undecided = vmvnq_u16(vorrq_u16(all_bedrock, all_clear));
        const uint16x8_t against = ReferenceBedrock ? all_clear : all_bedrock;
        const unsigned lanes = vaddvq_u16(
            vorrq_u16(vandq_u16(undecided, undecided_bits), vandq_u16(against, against_bits)));
        const unsigned undecided_mask = lanes & 0xffU;
        const uint8x16_t shuffle = vld1q_u8(narrow_lane_shuffles[undecided_mask].data());
        compress_store(middle, shuffle, out_middle + left);
        compress_store(top, shuffle, out_top + left);
        compress_store(index, shuffle, out_index + left);
        left += bits_in_byte[undecided_mask];
        count += bits_in_byte[lanes >> 8U];
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_narrow_scalar_from(hashes, in, i, scan, ReferenceBedrock, {count, left}, limit,
                                   out);
}

}  // namespace

std::int64_t count_side_neon(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                             std::int64_t limit) {
    return reference_bedrock ? count_side<true>(hashes, candidate, cutoff, mismatches, limit)
                             : count_side<false>(hashes, candidate, cutoff, mismatches, limit);
}

void tally_side_neon(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                     std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                     std::uint64_t* wrong) {
    if (reference_bedrock) {
        tally_side<true>(hashes, candidate, cutoff, weight, wrong);
    } else {
        tally_side<false>(hashes, candidate, cutoff, weight, wrong);
    }
}

ScanResult scan_side_neon(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                          const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                          std::int64_t mismatches, std::int64_t limit, Columns out) {
    assert(fits_columns(node));
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_side<true, true>(hashes, in, node, cutoff, mismatches, limit, out)
                   : scan_side<false, true>(hashes, in, node, cutoff, mismatches, limit, out);
    }
    return reference_bedrock
               ? scan_side<true, false>(hashes, in, node, cutoff, mismatches, limit, out)
               : scan_side<false, false>(hashes, in, node, cutoff, mismatches, limit, out);
}

ScanResult scan_narrow_neon(std::span<const std::uint64_t> hashes, const NarrowView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, NarrowColumns out) {
    assert(fits_columns(node));
    const NarrowScan scan = narrow_scan(column_bound(node), cutoff);
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_narrow<true, true>(hashes, in, scan, mismatches, limit, out)
                   : scan_narrow<false, true>(hashes, in, scan, mismatches, limit, out);
    }
    return reference_bedrock ? scan_narrow<true, false>(hashes, in, scan, mismatches, limit, out)
                             : scan_narrow<false, false>(hashes, in, scan, mismatches, limit, out);
}

}  // namespace quorrin::kernels
