// AVX2 kernels: the exact count takes four cells per vector, one 64-bit lane
// per cell; the node scan eight, one 32-bit lane per cell. AVX2 has no 64-bit
// rotation, unsigned comparison or compress: the rotation is two shifts, the
// compared values are small enough for signed comparison, and a table of
// permutations packs the undecided lanes. Tails shorter than a vector go
// through the scalar decisions.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cassert>

#include "kernels/kernels.hpp"

#define QUORRIN_AVX2 __attribute__((target("avx2,popcnt")))

namespace quorrin::kernels {
namespace {

constexpr std::size_t lanes = 4;

// The lane mask (one bit per 64-bit lane) of a comparison result.
QUORRIN_AVX2 inline unsigned lane_bits_64(__m256i comparison) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(comparison)));
}

// For each 8-bit lane mask of a vector of 32-bit lanes, the lane indices
// that move the mask's lanes to the front.
constexpr std::array<std::array<int, 8>, 256> compress_table = [] {
    std::array<std::array<int, 8>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned slot = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1U) != 0) {
                table[mask][slot++] = static_cast<int>(lane);
            }
        }
    }
    return table;
}();

QUORRIN_AVX2 inline __m256i load(const void* data) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(data));
}

// Stores the 32-bit lanes of `values` picked by `permutation` contiguously at
// `out` (writing a whole vector).
QUORRIN_AVX2 inline void compress_store(__m256i values, __m256i permutation, std::uint32_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(values, permutation));
}

// The lane mask (one bit per 32-bit lane) of a comparison result.
QUORRIN_AVX2 inline unsigned lane_bits_32(__m256i comparison) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(comparison)));
}

// Mismatches among `hashes`, whose reference value is `ReferenceBedrock`,
// added to `mismatches`; stops once the total exceeds `limit`, looking every
// four vectors.
template <bool ReferenceBedrock>
QUORRIN_AVX2 std::int64_t count_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                                     std::uint32_t cutoff, std::int64_t mismatches,
                                     std::int64_t limit) {
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(candidate.low));
    const __m256i high = _mm256_set1_epi64x(static_cast<long long>(candidate.high));
    const __m256i cutoff_vector = _mm256_set1_epi64x(cutoff);
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    // The lane mask of the mismatches among the four cells at `i`.
    auto mismatch_bits = [&](std::size_t i) QUORRIN_AVX2 {
        const __m256i hash = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i cell_low = _mm256_xor_si256(hash, low);  // c = low ^ hash
        const __m256i sum = _mm256_add_epi64(high, cell_low);  // s = high + c
        const __m256i rotated =
            _mm256_or_si256(_mm256_slli_epi64(sum, 17), _mm256_srli_epi64(sum, 47));
        const __m256i draw =
            _mm256_srli_epi64(_mm256_add_epi64(rotated, cell_low), 40);  // (rotl(s, 17) + c) >> 40
        const unsigned bedrock =
            lane_bits_64(_mm256_cmpgt_epi64(cutoff_vector, draw));  // draw < cutoff
        return ReferenceBedrock ? ~bedrock & 0xFU : bedrock;
    };
    std::size_t i = 0;
    for (; i + 4 * lanes <= size; i += 4 * lanes) {
        const unsigned all = mismatch_bits(i) | mismatch_bits(i + lanes) << 4U |
                             mismatch_bits(i + 2 * lanes) << 8U |
                             mismatch_bits(i + 3 * lanes) << 12U;
        mismatches += std::popcount(all);
        if (mismatches > limit) {
            return mismatches;
        }
    }
    for (; i + lanes <= size; i += lanes) {
        mismatches += std::popcount(mismatch_bits(i));
    }
    for (; i < size && mismatches <= limit; ++i) {
        mismatches += draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock ? 1 : 0;
    }
    return mismatches;
}

// Adds `weight` to the counter of every cell of `hashes` that mismatches its
// reference value, `ReferenceBedrock`: four cells a vector, one 64-bit lane
// each.
template <bool ReferenceBedrock>
QUORRIN_AVX2 void tally_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, std::uint64_t weight, std::uint64_t* wrong) {
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(candidate.low));
    const __m256i high = _mm256_set1_epi64x(static_cast<long long>(candidate.high));
    const __m256i cutoff_vector = _mm256_set1_epi64x(cutoff);
    const __m256i weight_vector = _mm256_set1_epi64x(static_cast<long long>(weight));
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        const __m256i hash = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i cell_low = _mm256_xor_si256(hash, low);  // c = low ^ hash
        const __m256i sum = _mm256_add_epi64(high, cell_low);  // s = high + c
        const __m256i rotated =
            _mm256_or_si256(_mm256_slli_epi64(sum, 17), _mm256_srli_epi64(sum, 47));
        const __m256i draw =
            _mm256_srli_epi64(_mm256_add_epi64(rotated, cell_low), 40);  // (rotl(s, 17) + c) >> 40
        // all ones where draw < cutoff (bedrock), or where not with a bedrock reference
        const __m256i bedrock = _mm256_cmpgt_epi64(cutoff_vector, draw);
        const __m256i mismatch =
            ReferenceBedrock ? _mm256_andnot_si256(bedrock, _mm256_set1_epi64x(-1)) : bedrock;
        // wrong[i + lane] += weight in the mismatching lanes
        auto* counts = reinterpret_cast<__m256i*>(wrong + i);
        _mm256_storeu_si256(counts, _mm256_add_epi64(_mm256_loadu_si256(counts),
                                                     _mm256_and_si256(mismatch, weight_vector)));
    }
    for (; i < size; ++i) {
        wrong[i] += draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock ? weight : 0;
    }
}

// The 32-bit halves of each 64-bit lane of `first` then `second`, the low
// halves with `Halves` = 0x88, the high ones with 0xdd.
template <int Halves>
QUORRIN_AVX2 inline __m256i halves(__m256i first, __m256i second) {
    // Per 128-bit lane: first's two halves, then second's; then the lanes in order.
    const __m256 mixed =
        _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second), Halves);
    return _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), 0xd8);
}

// Scans one side of the cells, eight per vector, whose reference value is
// `ReferenceBedrock`, reading them from `hashes` when `in` is the whole side;
// cells past the last whole vector go through the scalar decision on their
// full hash.
template <bool ReferenceBedrock, bool FromHashes>
QUORRIN_AVX2 ScanResult scan_side(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                                  const NodeBox& node, std::uint32_t cutoff,
                                  std::int64_t mismatches, std::int64_t limit, Columns out) {
    const ColumnBound node_bound = column_bound(node);
    const ScanRanges ranges = scan_ranges(node_bound, cutoff);
    const auto broadcast = [](std::uint64_t value) QUORRIN_AVX2 {
        return _mm256_set1_epi32(static_cast<int>(value));
    };
    const __m256i fixed_middle = broadcast(node_bound.fixed_middle);
    const __m256i clear_middle = broadcast(node_bound.free_middle | ~slice_mask);
    const __m256i fixed_top = broadcast(node_bound.fixed_top);
    const __m256i clear_top = broadcast(node_bound.free_top | ~slice_mask);
    const __m256i high_min = broadcast(node_bound.high_min);
    const __m256i draw_mask_vector = broadcast(bound::draw_mask);
    const __m256i bedrock_below = broadcast(ranges.bedrock_below);
    const __m256i cutoff_vector = broadcast(ranges.cutoff);
    const __m256i clear_end = broadcast(std::uint64_t{ranges.cutoff} + ranges.clear_count);
    constexpr std::size_t cells_per_vector = 8;
    // Local copies, which the stores through `out` cannot make the compiler reload.
    const std::uint32_t* __restrict in_middle = in.middle;
    const std::uint32_t* __restrict in_top = in.top;
    std::uint32_t* __restrict out_middle = out.middle;
    std::uint32_t* __restrict out_top = out.top;
    const std::uint64_t* __restrict in_hashes = hashes.data();
    const std::size_t size = in.size;
    std::size_t left = 0;
    const __m256i lane_bytes = _mm256_setr_epi32(0, 1 << 24, 2 << 24, 3 << 24, 4 << 24, 5 << 24,
                                                 6 << 24, 7 << 24);  // lane << 24
    std::int64_t count = mismatches;
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        __m256i middle;
        __m256i top;
        if constexpr (FromHashes) {
            const __m256i first = load(in_hashes + i);
            const __m256i second = load(in_hashes + i + 4);
            // middle = (hash >> 23) & slice_mask | (i & 0xff) << 24
            middle = _mm256_or_si256(
                _mm256_and_si256(
                    halves<0x88>(_mm256_srli_epi64(first, 23), _mm256_srli_epi64(second, 23)),
                    draw_mask_vector),
                _mm256_add_epi32(lane_bytes, broadcast(std::uint64_t{i & 0xffU} << 24U)));
            // top = hash >> 40 | (i >> 8) << 24: i + lane >> 8 is i >> 8 for all lanes
            top = _mm256_or_si256(
                halves<0xdd>(_mm256_srli_epi64(first, 8), _mm256_srli_epi64(second, 8)),
                broadcast(std::uint64_t{i >> 8U} << 24U));
        } else {
            middle = load(in_middle + i);
            top = load(in_top + i);
        }
        // c_min = (hash ^ low_fixed) & ~low_free, column by column, without the index bytes
        const __m256i middle_min =
            _mm256_andnot_si256(clear_middle, _mm256_xor_si256(middle, fixed_middle));
        const __m256i top_min = _mm256_andnot_si256(clear_top, _mm256_xor_si256(top, fixed_top));
        // bottom = t_min mod 2^24 = ((high_min >> 23) + bits 23..46 of c_min + (c_min >> 40))
        //          mod 2^24
        const __m256i bottom = _mm256_and_si256(
            _mm256_add_epi32(_mm256_add_epi32(high_min, middle_min), top_min), draw_mask_vector);
        // Every value is at most 2^24, so signed comparison serves.
        const unsigned all_bedrock =
            lane_bits_32(_mm256_cmpgt_epi32(bedrock_below, bottom));  // bottom < bedrock_below
        const unsigned all_clear =
            ~lane_bits_32(_mm256_cmpgt_epi32(cutoff_vector, bottom)) &  // bottom >= cutoff
            lane_bits_32(_mm256_cmpgt_epi32(clear_end, bottom));        // bottom < clear_end
        const unsigned undecided = ~(all_bedrock | all_clear) & 0xffU;
        const __m256i permutation = load(compress_table[undecided].data());
        // The undecided cells' two words, index bytes and all.
        compress_store(middle, permutation, out_middle + left);
        compress_store(top, permutation, out_top + left);
        left += static_cast<std::size_t>(std::popcount(undecided));
        count += std::popcount(ReferenceBedrock ? all_clear : all_bedrock);
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_side_scalar_from(hashes, in, i, node, cutoff, ReferenceBedrock, {count, left},
                                 limit, out);
}

// Scans one side of the cells on narrow columns, sixteen per vector, whose
// reference value is `ReferenceBedrock`, as scan_side does; with
// `FromHashes` the cells are the side's, read from `hashes`. AVX2 has no
// unsigned 16-bit comparison, so the compared values are offset by 2^15 and
// compared signed, and its byte shuffle works within each 128-bit half: each
// half packs its undecided lanes with a row of narrow_lane_shuffles and is
// stored on its own, the high one after the low one's undecided lanes. Cells
// past the last whole vector go through the scalar narrow decision.
template <bool ReferenceBedrock, bool FromHashes>
QUORRIN_AVX2 ScanResult scan_narrow(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                    const NarrowScan& scan, std::int64_t mismatches,
                                    std::int64_t limit, NarrowColumns out) {
    constexpr std::size_t cells_per_vector = 16;
    const auto each_lane = [](std::uint16_t value) QUORRIN_AVX2 {
        return _mm256_set1_epi16(static_cast<short>(value));
    };
    const __m256i fixed_middle = each_lane(scan.fixed_middle);
    const __m256i clear_middle = each_lane(scan.clear_middle);
    const __m256i fixed_top = each_lane(scan.fixed_top);
    const __m256i clear_top = each_lane(scan.clear_top);
    const __m256i high = each_lane(scan.high);
    // a < b unsigned  <=>  (a ^ 2^15) < (b ^ 2^15) signed
    const __m256i offset = each_lane(0x8000U);
    const __m256i bedrock_below = _mm256_xor_si256(each_lane(scan.bedrock_below), offset);
    const __m256i clear_from = each_lane(scan.clear_from);
    const __m256i clear_count = _mm256_xor_si256(each_lane(scan.clear_count), offset);
    // In each 128-bit half, the low 16 bits of its two 64-bit lanes into its
    // first four bytes, and their bits 48..63.
    const __m256i low_words =
        _mm256_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8, 9, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i top_words =
        _mm256_setr_epi8(6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 14, 15,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // The pairs of words that the unpacking below leaves in the order
    // 0, 2, 4, 6, 1, 3, 5, 7 back in order.
    const __m256i pair_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lane_numbers =
        _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The words `picks` takes from each of four vectors of four hashes, in order.
    const auto words = [&](const __m256i(&hash)[4], __m256i picks) QUORRIN_AVX2 {
        const __m256i first = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(hash[0], picks),
                                                    _mm256_shuffle_epi8(hash[1], picks));
        const __m256i second = _mm256_unpacklo_epi32(_mm256_shuffle_epi8(hash[2], picks),
                                                     _mm256_shuffle_epi8(hash[3], picks));
        return _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(first, second), pair_order);
    };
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
    // Stores the lanes of `values` that `shuffle` packs in each half, the low
    // half's `low_left` first.
    const auto compress_store = [](__m256i values, __m256i shuffle, unsigned low_left,
                                   std::uint16_t* at) QUORRIN_AVX2 {
        const __m256i packed = _mm256_shuffle_epi8(values, shuffle);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + low_left),
                         _mm256_extracti128_si256(packed, 1));
    };
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        __m256i middle;
        __m256i top;
        __m256i index;
        if constexpr (FromHashes) {
            const __m256i hash[4] = {load(in_hashes + i), load(in_hashes + i + 4),
                                     load(in_hashes + i + 8), load(in_hashes + i + 12)};
            // middle = hash >> 31 (low 16 bits), top = hash >> 48, lane by lane
            const __m256i shifted[4] = {
                _mm256_srli_epi64(hash[0], 31), _mm256_srli_epi64(hash[1], 31),
                _mm256_srli_epi64(hash[2], 31), _mm256_srli_epi64(hash[3], 31)};
            middle = words(shifted, low_words);
            top = words(hash, top_words);
            // index = i + lane
            index = _mm256_add_epi16(lane_numbers, each_lane(static_cast<std::uint16_t>(i)));
        } else {
            middle = load(in_middle + i);
            top = load(in_top + i);
            index = load(in_index + i);
        }
        // The top 16 bits of c_min's two slices, and b = (high + both) mod 2^16.
        const __m256i middle_min =
            _mm256_and_si256(_mm256_xor_si256(middle, fixed_middle), clear_middle);
        const __m256i top_min = _mm256_and_si256(_mm256_xor_si256(top, fixed_top), clear_top);
        const __m256i bottom = _mm256_add_epi16(_mm256_add_epi16(high, middle_min), top_min);
        // all bedrock: b < bedrock_below; all clear: b - clear_from < clear_count (mod 2^16)
        const __m256i all_bedrock =
            _mm256_cmpgt_epi16(bedrock_below, _mm256_xor_si256(bottom, offset));
        const __m256i all_clear = _mm256_cmpgt_epi16(
            clear_count, _mm256_xor_si256(_mm256_sub_epi16(bottom, clear_from), offset));
        // One bit per lane, half by half: the low half's decided lanes in
        // bits 0..7 and those against the reference in bits 8..15, the high
        // half's in bits 16..23 and 24..31.
        const auto lane_bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(
            _mm256_or_si256(all_bedrock, all_clear), ReferenceBedrock ? all_clear : all_bedrock)));
        const unsigned low_undecided = ~lane_bits & 0xffU;
        const unsigned high_undecided = ~lane_bits >> 16U & 0xffU;
        const auto shuffle_row = [](unsigned mask) QUORRIN_AVX2 {
            return _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(narrow_lane_shuffles[mask].data()));
        };
        const __m256i shuffle = _mm256_inserti128_si256(
            _mm256_castsi128_si256(shuffle_row(low_undecided)), shuffle_row(high_undecided), 1);
        const auto low_left = static_cast<unsigned>(std::popcount(low_undecided));
        compress_store(middle, shuffle, low_left, out_middle + left);
        compress_store(top, shuffle, low_left, out_top + left);
        compress_store(index, shuffle, low_left, out_index + left);
        left += low_left + static_cast<unsigned>(std::popcount(high_undecided));
        count += std::popcount(lane_bits & 0xff00ff00U);
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_narrow_scalar_from(hashes, in, i, scan, ReferenceBedrock, {count, left}, limit,
                                   out);
}

// The heat map's node scan, four cells a vector, one 64-bit lane each (see
// TallyScan), for one reference value, on the whole side or on some of its
// cells; the tail through the scalar scan.
template <bool ReferenceBedrock, bool WholeSide>
QUORRIN_AVX2 std::size_t tally_scan(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                                    std::uint64_t weight, std::uint64_t* wrong, TallyRoom room) {
    const std::uint64_t* __restrict hashes = cells.hashes;
    const std::uint32_t* __restrict at_of = cells.at;
    std::uint64_t* __restrict counts = wrong;
    std::uint32_t* __restrict out_at = room.at;
    std::uint64_t* __restrict out_hashes = room.hashes;
    const std::size_t size = cells.size;
    const auto broadcast = [](std::uint64_t value) QUORRIN_AVX2 {
        return _mm256_set1_epi64x(static_cast<long long>(value));
    };
    const __m256i low_fixed = broadcast(node.low_fixed);
    const __m256i low_free = broadcast(node.low_free);
    const __m256i high_min = broadcast(node.high_fixed & bound::low_47_bits);
    const __m256i high_max = broadcast((node.high_fixed | node.high_free) & bound::low_47_bits);
    const __m256i low_47_bits = broadcast(bound::low_47_bits);
    const __m256i draw_mask = broadcast(bound::draw_mask);
    const __m256i cutoff_vector = broadcast(cutoff);
    const __m256i one = broadcast(1);
    const __m256i weight_vector = broadcast(weight);
    const __m256i lane_places = _mm256_setr_epi32(0, 1, 2, 3, 0, 0, 0, 0);
    std::size_t left = 0;
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        const __m256i hash = load(hashes + i);
        // The cells' places, one 32-bit lane each in the vector's low half.
        const __m256i at =
            WholeSide ? _mm256_add_epi32(lane_places,
                                         _mm256_set1_epi32(static_cast<int>(cells.first + i)))
                      : _mm256_castsi128_si256(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_of + i)));
        // c_min = (hash ^ low_fixed) & ~low_free, c_max = c_min | low_free
        const __m256i c_min = _mm256_andnot_si256(low_free, _mm256_xor_si256(hash, low_fixed));
        const __m256i c_max = _mm256_or_si256(c_min, low_free);
        // t_min = ((high_fixed mod 2^47 + c_min mod 2^47) >> 23) + (c_min >> 40)
        const __m256i t_min = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(high_min, _mm256_and_si256(c_min, low_47_bits)), 23),
            _mm256_srli_epi64(c_min, 40));
        // t_max = ((high_max mod 2^47 + c_max mod 2^47) >> 23) + (c_max >> 40) + 1
        const __m256i t_max = _mm256_add_epi64(
            _mm256_add_epi64(
                _mm256_srli_epi64(_mm256_add_epi64(high_max, _mm256_and_si256(c_max, low_47_bits)),
                                  23),
                _mm256_srli_epi64(c_max, 40)),
            one);
        // (t_min >> 24) == (t_max >> 24): the draws lie in one block
        const __m256i one_block =
            _mm256_cmpeq_epi64(_mm256_srli_epi64(t_min, 24), _mm256_srli_epi64(t_max, 24));
        // bedrock: (t_max & draw_mask) < cutoff; clear: (t_min & draw_mask) >= cutoff
        // (24-bit values: the signed comparison serves)
        const __m256i bedrock = _mm256_and_si256(
            one_block, _mm256_cmpgt_epi64(cutoff_vector, _mm256_and_si256(t_max, draw_mask)));
        const __m256i clear = _mm256_andnot_si256(
            _mm256_cmpgt_epi64(cutoff_vector, _mm256_and_si256(t_min, draw_mask)), one_block);
        const unsigned undecided = ~lane_bits_64(_mm256_or_si256(bedrock, clear)) & 0xfU;
        const __m256i against = ReferenceBedrock ? clear : bedrock;
        // out[left...] = the undecided cells, in order; each 64-bit lane is
        // two 32-bit ones
        const unsigned undecided_words = (undecided & 1U) * 3U | (undecided & 2U) * 6U |
                                         (undecided & 4U) * 12U | (undecided & 8U) * 24U;
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out_hashes + left),
            _mm256_permutevar8x32_epi32(hash, load(compress_table[undecided_words].data())));
        compress_store(at, load(compress_table[undecided].data()), out_at + left);
        left += static_cast<std::size_t>(std::popcount(undecided));
        // counts[at] += weight for the cells decided against the reference
        if (WholeSide) {
            auto* const four = reinterpret_cast<long long*>(counts + cells.first + i);
            const __m256i before = _mm256_maskload_epi64(four, against);
            _mm256_maskstore_epi64(four, against, _mm256_add_epi64(before, weight_vector));
        } else {
            for (unsigned bits = lane_bits_64(against); bits != 0; bits &= bits - 1) {
                counts[at_of[i + static_cast<unsigned>(std::countr_zero(bits))]] += weight;
            }
        }
    }
    const TallyCells tail{WholeSide ? nullptr : at_of + i, hashes + i, size - i,
                          cells.first + static_cast<std::uint32_t>(i)};
    return left + tally_scan_scalar(tail, node, cutoff, ReferenceBedrock, weight, wrong,
                                    {out_at + left, out_hashes + left});
}

}  // namespace

QUORRIN_AVX2 std::size_t tally_scan_avx2(TallyCells cells, const NodeBox& node,
                                         std::uint32_t cutoff, bool reference_bedrock,
                                         std::uint64_t weight, std::uint64_t* wrong,
                                         TallyRoom room) {
    const bool whole = cells.at == nullptr;
    if (reference_bedrock) {
        return whole ? tally_scan<true, true>(cells, node, cutoff, weight, wrong, room)
                     : tally_scan<true, false>(cells, node, cutoff, weight, wrong, room);
    }
    return whole ? tally_scan<false, true>(cells, node, cutoff, weight, wrong, room)
                 : tally_scan<false, false>(cells, node, cutoff, weight, wrong, room);
}

QUORRIN_AVX2 std::int64_t count_side_avx2(std::span<const std::uint64_t> hashes,
                                          vossel::Xrng candidate, std::uint32_t cutoff,
                                          bool reference_bedrock, std::int64_t mismatches,
                                          std::int64_t limit) {
    return reference_bedrock ? count_side<true>(hashes, candidate, cutoff, mismatches, limit)
                             : count_side<false>(hashes, candidate, cutoff, mismatches, limit);
}

QUORRIN_AVX2 void tally_side_avx2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                                  std::uint32_t cutoff, bool reference_bedrock,
                                  std::uint64_t weight, std::uint64_t* wrong) {
    if (reference_bedrock) {
        tally_side<true>(hashes, candidate, cutoff, weight, wrong);
    } else {
        tally_side<false>(hashes, candidate, cutoff, weight, wrong);
    }
}

QUORRIN_AVX2 ScanResult scan_side_avx2(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                                       const NodeBox& node, std::uint32_t cutoff,
                                       bool reference_bedrock, std::int64_t mismatches,
                                       std::int64_t limit, Columns out) {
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

QUORRIN_AVX2 ScanResult scan_narrow_avx2(std::span<const std::uint64_t> hashes,
                                         const NarrowView& in, const NodeBox& node,
                                         std::uint32_t cutoff, bool reference_bedrock,
                                         std::int64_t mismatches, std::int64_t limit,
                                         NarrowColumns out) {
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
