// SSE2 kernels, for every x86-64 processor: the exact count takes two cells
// per vector, one 64-bit lane per cell; the node scan four, one 32-bit lane
// per cell. SSE2 is the x86-64 baseline, so these need no target attribute.
// It has no 64-bit rotation or comparison, no unsigned comparison and no
// variable shuffle: the rotation is two shifts, the compared values are small
// enough for signed 32-bit comparison, and the undecided lanes are written
// one by one. Tails shorter than a vector go through the scalar decisions.
#include <emmintrin.h>

#include <array>
#include <bit>
#include <cassert>

#include "kernels/kernels.hpp"

namespace quorrin::kernels {
namespace {

inline __m128i load(const void* data) { return _mm_loadu_si128(static_cast<const __m128i*>(data)); }

// The lane mask (one bit per 32-bit lane) of a comparison result.
inline unsigned lane_bits_32(__m128i comparison) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(comparison)));
}

// The set bits of a 4-bit lane mask. The x86-64 baseline has no popcnt
// instruction, and a call to a library function for it would make the
// compiler save and reload every vector register around it.
constexpr std::array<std::uint8_t, 16> bits_in = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        table[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    }
    return table;
}();

// Mismatches among `hashes`, whose reference value is `ReferenceBedrock`,
// added to `mismatches`; stops once the total exceeds `limit`.
template <bool ReferenceBedrock>
std::int64_t count_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                        std::uint32_t cutoff, std::int64_t mismatches, std::int64_t limit) {
    const __m128i low = _mm_set1_epi64x(static_cast<long long>(candidate.low));
    const __m128i high = _mm_set1_epi64x(static_cast<long long>(candidate.high));
    // cutoff in the low half of each 64-bit lane, zero in the high half
    const __m128i cutoff_vector = _mm_set1_epi64x(cutoff);
    // The bedrock test of two cells: bits 0 and 2 of the lane mask.
    const auto bedrock_bits = [&](__m128i hash) {
        const __m128i cell_low = _mm_xor_si128(hash, low);  // c = low ^ hash
        const __m128i sum = _mm_add_epi64(high, cell_low);  // s = high + c
        const __m128i rotated = _mm_or_si128(_mm_slli_epi64(sum, 17), _mm_srli_epi64(sum, 47));
        const __m128i draw =
            _mm_srli_epi64(_mm_add_epi64(rotated, cell_low), 40);  // (rotl(s, 17) + c) >> 40
        // draw < cutoff, on the low halves: both are below 2^24 + 1
        return lane_bits_32(_mm_cmpgt_epi32(cutoff_vector, draw)) & 0x5U;
    };
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    constexpr std::size_t cells_per_step = 4;
    std::size_t i = 0;
    for (; i + cells_per_step <= size; i += cells_per_step) {
        const unsigned bedrock = bedrock_bits(load(data + i)) | bedrock_bits(load(data + i + 2))
                                                                    << 1U;
        mismatches += bits_in[ReferenceBedrock ? ~bedrock & 0xfU : bedrock];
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
    const __m128i low = _mm_set1_epi64x(static_cast<long long>(candidate.low));
    const __m128i high = _mm_set1_epi64x(static_cast<long long>(candidate.high));
    // cutoff in the low half of each 64-bit lane, zero in the high half
    const __m128i cutoff_vector = _mm_set1_epi64x(cutoff);
    const __m128i weight_vector = _mm_set1_epi64x(static_cast<long long>(weight));
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    constexpr std::size_t cells_per_vector = 2;
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        const __m128i cell_low = _mm_xor_si128(load(data + i), low);  // c = low ^ hash
        const __m128i sum = _mm_add_epi64(high, cell_low);            // s = high + c
        const __m128i rotated = _mm_or_si128(_mm_slli_epi64(sum, 17), _mm_srli_epi64(sum, 47));
        const __m128i draw =
            _mm_srli_epi64(_mm_add_epi64(rotated, cell_low), 40);  // (rotl(s, 17) + c) >> 40
        // draw < cutoff on the low halves (both below 2^24 + 1), spread over
        // the whole 64-bit lane: all ones where bedrock
        const __m128i below = _mm_cmpgt_epi32(cutoff_vector, draw);
        const __m128i bedrock = _mm_shuffle_epi32(below, 0xa0);  // lanes 0, 0, 2, 2
        const __m128i mismatch =
            ReferenceBedrock ? _mm_andnot_si128(bedrock, _mm_set1_epi64x(-1)) : bedrock;
        // wrong[i + lane] += weight in the mismatching lanes
        auto* counts = reinterpret_cast<__m128i*>(wrong + i);
        _mm_storeu_si128(
            counts, _mm_add_epi64(_mm_loadu_si128(counts), _mm_and_si128(mismatch, weight_vector)));
    }
    for (; i < size; ++i) {
        wrong[i] += draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock ? weight : 0;
    }
}

// The 32-bit halves of each 64-bit lane of `first` then `second`, the low
// halves with `Halves` = 0x88, the high ones with 0xdd.
template <int Halves>
inline __m128i halves(__m128i first, __m128i second) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), Halves));
}

// Writes the lanes of `values` picked by the mask `picked` contiguously at
// `out`: every lane is written, and the next one over it unless it is picked.
inline void compress_store(__m128i values, unsigned picked, std::uint32_t* out) {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), values);
    std::size_t written = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        out[written] = lanes[lane];
        written += picked >> lane & 1U;
    }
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
    const auto broadcast = [](std::uint64_t value) {
        return _mm_set1_epi32(static_cast<int>(value));
    };
    const __m128i fixed_middle = broadcast(node_bound.fixed_middle);
    const __m128i clear_middle = broadcast(node_bound.free_middle | ~slice_mask);
    const __m128i fixed_top = broadcast(node_bound.fixed_top);
    const __m128i clear_top = broadcast(node_bound.free_top | ~slice_mask);
    const __m128i high_min = broadcast(node_bound.high_min);
    const __m128i draw_mask_vector = broadcast(bound::draw_mask);
    const __m128i bedrock_below = broadcast(ranges.bedrock_below);
    const __m128i cutoff_vector = broadcast(ranges.cutoff);
    const __m128i clear_end = broadcast(std::uint64_t{ranges.cutoff} + ranges.clear_count);
    constexpr std::size_t cells_per_vector = 4;
    // Local copies, which the stores through `out` cannot make the compiler reload.
    const std::uint32_t* __restrict in_middle = in.middle;
    const std::uint32_t* __restrict in_top = in.top;
    std::uint32_t* __restrict out_middle = out.middle;
    std::uint32_t* __restrict out_top = out.top;
    const std::uint64_t* __restrict in_hashes = hashes.data();
    const std::size_t size = in.size;
    std::size_t left = 0;
    const __m128i lane_bytes = _mm_setr_epi32(0, 1 << 24, 2 << 24, 3 << 24);  // lane << 24
    std::int64_t count = mismatches;
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        __m128i middle;
        __m128i top;
        if constexpr (FromHashes) {
            const __m128i first = load(in_hashes + i);
            const __m128i second = load(in_hashes + i + 2);
            // middle = (hash >> 23) & slice_mask | (i & 0xff) << 24
            middle = _mm_or_si128(
                _mm_and_si128(halves<0x88>(_mm_srli_epi64(first, 23), _mm_srli_epi64(second, 23)),
                              draw_mask_vector),
                _mm_add_epi32(lane_bytes, broadcast(std::uint64_t{i & 0xffU} << 24U)));
            // top = hash >> 40 | (i >> 8) << 24: i + lane >> 8 is i >> 8 for all lanes
            top = _mm_or_si128(halves<0xdd>(_mm_srli_epi64(first, 8), _mm_srli_epi64(second, 8)),
                               broadcast(std::uint64_t{i >> 8U} << 24U));
        } else {
            middle = load(in_middle + i);
            top = load(in_top + i);
        }
        // c_min = (hash ^ low_fixed) & ~low_free, column by column, without the index bytes
        const __m128i middle_min =
            _mm_andnot_si128(clear_middle, _mm_xor_si128(middle, fixed_middle));
        const __m128i top_min = _mm_andnot_si128(clear_top, _mm_xor_si128(top, fixed_top));
        // bottom = t_min mod 2^24 = ((high_min >> 23) + bits 23..46 of c_min + (c_min >> 40))
        //          mod 2^24
        const __m128i bottom = _mm_and_si128(
            _mm_add_epi32(_mm_add_epi32(high_min, middle_min), top_min), draw_mask_vector);
        // Every value is at most 2^24, so signed comparison serves.
        const unsigned all_bedrock =
            lane_bits_32(_mm_cmpgt_epi32(bedrock_below, bottom));  // bottom < bedrock_below
        const unsigned all_clear =
            ~lane_bits_32(_mm_cmpgt_epi32(cutoff_vector, bottom)) &  // bottom >= cutoff
            lane_bits_32(_mm_cmpgt_epi32(clear_end, bottom));        // bottom < clear_end
        const unsigned undecided = ~(all_bedrock | all_clear) & 0xfU;
        // The undecided cells' two words, index bytes and all.
        compress_store(middle, undecided, out_middle + left);
        compress_store(top, undecided, out_top + left);
        left += bits_in[undecided];
        count += bits_in[(ReferenceBedrock ? all_clear : all_bedrock) & 0xfU];
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_side_scalar_from(hashes, in, i, node, cutoff, ReferenceBedrock, {count, left},
                                 limit, out);
}

}  // namespace

std::int64_t count_side_sse2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                             std::int64_t limit) {
    return reference_bedrock ? count_side<true>(hashes, candidate, cutoff, mismatches, limit)
                             : count_side<false>(hashes, candidate, cutoff, mismatches, limit);
}

void tally_side_sse2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                     std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                     std::uint64_t* wrong) {
    if (reference_bedrock) {
        tally_side<true>(hashes, candidate, cutoff, weight, wrong);
    } else {
        tally_side<false>(hashes, candidate, cutoff, weight, wrong);
    }
}

ScanResult scan_side_sse2(std::span<const std::uint64_t> hashes, const ColumnsView& in,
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

}  // namespace quorrin::kernels
