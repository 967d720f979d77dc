// AVX-512 kernels: the exact count takes eight cells per vector, one 64-bit
// lane per cell; the node scan sixteen, one 32-bit lane per cell; the node
// scan on narrow columns, with AVX512-BW and VBMI2, thirty-two, one 16-bit
// lane per cell. Each vector line is commented with its scalar meaning.
#include <immintrin.h>

#include <bit>
#include <cassert>

#include "kernels/kernels.hpp"

#define QUORRIN_AVX512 __attribute__((target("avx512f,popcnt")))
// The narrow scan's 16-bit lanes and their compression.
#define QUORRIN_AVX512_VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

namespace quorrin::kernels {
namespace {

constexpr std::size_t lanes = 8;

QUORRIN_AVX512 inline __mmask8 tail_mask(std::size_t remaining) {
    return static_cast<__mmask8>((1U << remaining) - 1U);
}

QUORRIN_AVX512 inline __m512i broadcast(std::uint64_t value) {
    return _mm512_set1_epi64(static_cast<long long>(value));
}

QUORRIN_AVX512 inline __m512i broadcast32(std::uint64_t value) {
    return _mm512_set1_epi32(static_cast<int>(value));
}

// Mismatches among `hashes`, whose reference value is `ReferenceBedrock`,
// added to `mismatches`; stops once the total exceeds `limit`.
template <bool ReferenceBedrock>
QUORRIN_AVX512 std::int64_t count_side(std::span<const std::uint64_t> hashes, __m512i low,
                                       __m512i high, __m512i cutoff, std::int64_t mismatches,
                                       std::int64_t limit) {
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    auto mismatch_mask = [&](__m512i hash) QUORRIN_AVX512 {
        const __m512i cell_low = _mm512_xor_si512(hash, low);  // c = low ^ hash
        const __m512i sum = _mm512_add_epi64(high, cell_low);  // s = high + c
        const __m512i draw =
            _mm512_add_epi64(_mm512_rol_epi64(sum, 17), cell_low);  // rotl(s, 17) + c
        // (draw >> 40) < cutoff
        const __m512i top_bits = _mm512_srli_epi64(draw, 40);
        return ReferenceBedrock ? _mm512_cmp_epu64_mask(top_bits, cutoff, _MM_CMPINT_NLT)
                                : _mm512_cmp_epu64_mask(top_bits, cutoff, _MM_CMPINT_LT);
    };
    std::size_t i = 0;
    for (; i + 4 * lanes <= size; i += 4 * lanes) {
        const auto m0 = mismatch_mask(_mm512_loadu_si512(data + i));
        const auto m1 = mismatch_mask(_mm512_loadu_si512(data + i + lanes));
        const auto m2 = mismatch_mask(_mm512_loadu_si512(data + i + 2 * lanes));
        const auto m3 = mismatch_mask(_mm512_loadu_si512(data + i + 3 * lanes));
        const auto both01 = static_cast<unsigned>(m0) | (static_cast<unsigned>(m1) << 8U);
        const auto both23 = static_cast<unsigned>(m2) | (static_cast<unsigned>(m3) << 8U);
        mismatches += std::popcount(both01) + std::popcount(both23);
        if (mismatches > limit) {
            return mismatches;
        }
    }
    for (; i < size; i += lanes) {
        const __mmask8 valid = i + lanes <= size ? __mmask8{0xff} : tail_mask(size - i);
        const __m512i hash = _mm512_maskz_loadu_epi64(valid, data + i);
        mismatches += std::popcount(static_cast<unsigned>(mismatch_mask(hash) & valid));
        if (mismatches > limit) {
            return mismatches;
        }
    }
    return mismatches;
}

// Adds `weight` to the counter of every cell of `hashes` that mismatches its
// reference value, `ReferenceBedrock`: eight cells a vector, one 64-bit lane
// each, the tail under a mask.
template <bool ReferenceBedrock>
QUORRIN_AVX512 void tally_side(std::span<const std::uint64_t> hashes, __m512i low, __m512i high,
                               __m512i cutoff, __m512i weight, std::uint64_t* wrong) {
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    for (std::size_t i = 0; i < size; i += lanes) {
        const __mmask8 valid = i + lanes <= size ? __mmask8{0xff} : tail_mask(size - i);
        const __m512i hash = _mm512_maskz_loadu_epi64(valid, data + i);
        const __m512i cell_low = _mm512_xor_si512(hash, low);  // c = low ^ hash
        const __m512i sum = _mm512_add_epi64(high, cell_low);  // s = high + c
        // (rotl(s, 17) + c) >> 40
        const __m512i top_bits =
            _mm512_srli_epi64(_mm512_add_epi64(_mm512_rol_epi64(sum, 17), cell_low), 40);
        // mismatch: bedrock (top_bits < cutoff) where the reference is clear, or not
        const __mmask8 wrong_lanes =
            valid & (ReferenceBedrock ? _mm512_cmp_epu64_mask(top_bits, cutoff, _MM_CMPINT_NLT)
                                      : _mm512_cmp_epu64_mask(top_bits, cutoff, _MM_CMPINT_LT));
        // wrong[i + lane] += weight in the wrong lanes
        const __m512i counts = _mm512_maskz_loadu_epi64(valid, wrong + i);
        _mm512_mask_storeu_epi64(wrong + i, wrong_lanes, _mm512_add_epi64(counts, weight));
    }
}

// The node's constants, one per 32-bit lane: the columns of the node's fixed
// low bits, its free low bits with the index byte (both to be cleared), its
// high words' share of the bound's sum, and the ranges of ScanRanges.
struct NodeVectors {
    __m512i fixed_middle, clear_middle, fixed_top, clear_top, high_min, draw_mask, bedrock_below,
        cutoff, clear_count;
};

// Scans one side of the cells, sixteen per vector, whose reference value is
// `ReferenceBedrock`: adds the cells the node decides against the reference
// to `mismatches` and writes the undecided ones to `out` (see ScanResult).
// With `FromHashes` the cells are the whole side, read from `hashes`. The
// pointers and counts are local copies: the stores through `out` cannot then
// make the compiler reload them.
template <bool ReferenceBedrock, bool FromHashes>
QUORRIN_AVX512 ScanResult scan_side(const std::uint64_t* hashes, const ColumnsView& in,
                                    const NodeVectors& node, std::int64_t mismatches,
                                    std::int64_t limit, Columns out) {
    constexpr std::size_t cells_per_vector = 16;
    const std::uint64_t* __restrict in_hashes = hashes;
    const std::uint32_t* __restrict in_middle = in.middle;
    const std::uint32_t* __restrict in_top = in.top;
    std::uint32_t* __restrict out_middle = out.middle;
    std::uint32_t* __restrict out_top = out.top;
    const std::size_t size = in.size;
    std::size_t left = 0;
    std::int64_t count = mismatches;
    // The lanes' 32-bit halves of two vectors of 64-bit lanes: the low ones and
    // the high ones, lane by lane.
    const __m512i low_halves =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i high_halves =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // The lanes' index bytes in a middle word: lane << 24.
    const __m512i lane_bytes = _mm512_slli_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 24);
    // The cells of one vector, those of `valid` lanes: whether the count
    // stays within the limit.
    auto scan_vector = [&](std::size_t i, __mmask16 valid) QUORRIN_AVX512 {
        __m512i middle;
        __m512i top;
        if constexpr (FromHashes) {
            const __m512i first =
                _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid), in_hashes + i);
            const __m512i second =
                _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid >> 8U), in_hashes + i + 8);
            // middle = (hash >> 23) & slice_mask | (i & 0xff) << 24
            middle = _mm512_ternarylogic_epi32(
                _mm512_permutex2var_epi32(_mm512_srli_epi64(first, 23), low_halves,
                                          _mm512_srli_epi64(second, 23)),
                node.draw_mask,
                _mm512_add_epi32(lane_bytes, broadcast32(std::uint64_t{i & 0xffU} << 24U)),
                0xea);  // a & b | c
            // top = hash >> 40 | (i >> 8) << 24: i + lane >> 8 is i >> 8 for all lanes
            top =
                _mm512_or_si512(_mm512_permutex2var_epi32(_mm512_srli_epi64(first, 8), high_halves,
                                                          _mm512_srli_epi64(second, 8)),
                                broadcast32(std::uint64_t{i >> 8U} << 24U));
        } else {
            middle = _mm512_maskz_loadu_epi32(valid, in_middle + i);
            top = _mm512_maskz_loadu_epi32(valid, in_top + i);
        }
        // c_min = (hash ^ low_fixed) & ~low_free, column by column, without the index bytes
        const __m512i middle_min =
            _mm512_andnot_si512(node.clear_middle, _mm512_xor_si512(middle, node.fixed_middle));
        const __m512i top_min =
            _mm512_andnot_si512(node.clear_top, _mm512_xor_si512(top, node.fixed_top));
        // bottom = t_min mod 2^24 = ((high_min >> 23) + bits 23..46 of c_min + (c_min >> 40))
        //          mod 2^24
        const __m512i bottom = _mm512_and_si512(
            _mm512_add_epi32(_mm512_add_epi32(node.high_min, middle_min), top_min), node.draw_mask);
        // all bedrock: bottom < bedrock_below; all clear: bottom - cutoff < clear_count
        const __mmask16 all_bedrock =
            _mm512_cmp_epu32_mask(bottom, node.bedrock_below, _MM_CMPINT_LT);
        const __mmask16 all_clear = _mm512_cmp_epu32_mask(_mm512_sub_epi32(bottom, node.cutoff),
                                                          node.clear_count, _MM_CMPINT_LT);
        const auto undecided = static_cast<__mmask16>(~(all_bedrock | all_clear) & valid);
        const auto against =
            static_cast<__mmask16>((ReferenceBedrock ? all_clear : all_bedrock) & valid);
        // The undecided cells' two words, index bytes and all.
        _mm512_storeu_si512(out_middle + left, _mm512_maskz_compress_epi32(undecided, middle));
        _mm512_storeu_si512(out_top + left, _mm512_maskz_compress_epi32(undecided, top));
        left += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(undecided)));
        count += std::popcount(static_cast<unsigned>(against));
        return count <= limit;
    };
    std::size_t i = 0;
    bool within = true;
    for (; i + cells_per_vector <= size && within; i += cells_per_vector) {
        within = scan_vector(i, 0xffff);
    }
    if (within && i < size) {
        scan_vector(i, static_cast<__mmask16>((1U << (size - i)) - 1U));
    }
    return {count, left};
}

// A node's NarrowScan, one copy per 16-bit lane.
struct NarrowVectors {
    __m512i fixed_middle, clear_middle, fixed_top, clear_top, high, bedrock_below, clear_from,
        clear_count;
};

// Scans one side of the cells on narrow columns, thirty-two per vector, whose
// reference value is `ReferenceBedrock`, as scan_side does; with
// `FromHashes` the cells are the side's, read from `hashes`.
template <bool ReferenceBedrock, bool FromHashes>
QUORRIN_AVX512_VBMI2 ScanResult scan_narrow(const std::uint64_t* hashes, const NarrowView& in,
                                            const NarrowVectors& node, std::int64_t mismatches,
                                            std::int64_t limit, NarrowColumns out) {
    constexpr std::size_t cells_per_vector = 32;
    const std::uint64_t* __restrict in_hashes = hashes;
    const std::uint16_t* __restrict in_middle = in.middle;
    const std::uint16_t* __restrict in_top = in.top;
    const std::uint16_t* __restrict in_index = in.index;
    std::uint16_t* __restrict out_middle = out.middle;
    std::uint16_t* __restrict out_top = out.top;
    std::uint16_t* __restrict out_index = out.index;
    const std::size_t size = in.size;
    std::size_t left = 0;
    std::int64_t count = mismatches;
    // Word k of 64-bit lane j of two vectors, lanes 0..15 of the result (the
    // first vector's lanes, then the second's), and again for lanes 16..31.
    const auto words_at = [](int k, int first_lane) QUORRIN_AVX512_VBMI2 {
        alignas(64) std::int16_t picks[32] = {};
        for (int lane = 0; lane < 16; ++lane) {
            picks[first_lane + lane] = static_cast<std::int16_t>(lane * 4 + k);
        }
        return _mm512_load_si512(picks);
    };
    const __m512i low_words_first = words_at(0, 0);
    const __m512i low_words_second = words_at(0, 16);
    const __m512i top_words_first = words_at(3, 0);
    const __m512i top_words_second = words_at(3, 16);
    alignas(64) std::uint16_t numbers[32];
    for (std::uint16_t lane = 0; lane < 32; ++lane) {
        numbers[lane] = lane;
    }
    const __m512i lane_numbers = _mm512_load_si512(numbers);
    auto scan_vector = [&](std::size_t i, __mmask32 valid) QUORRIN_AVX512_VBMI2 {
        __m512i middle;
        __m512i top;
        __m512i index;
        if constexpr (FromHashes) {
            __m512i hash[4];
            for (std::size_t k = 0; k < 4; ++k) {
                hash[k] = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid >> (8 * k)),
                                                   in_hashes + i + 8 * k);
            }
            // middle = hash >> 31 (low 16 bits), top = hash >> 48, lane by lane
            const __m512i first_middles = _mm512_permutex2var_epi16(
                _mm512_srli_epi64(hash[0], 31), low_words_first, _mm512_srli_epi64(hash[1], 31));
            const __m512i second_middles = _mm512_permutex2var_epi16(
                _mm512_srli_epi64(hash[2], 31), low_words_second, _mm512_srli_epi64(hash[3], 31));
            middle = _mm512_mask_blend_epi16(0xffff0000U, first_middles, second_middles);
            top = _mm512_mask_blend_epi16(
                0xffff0000U, _mm512_permutex2var_epi16(hash[0], top_words_first, hash[1]),
                _mm512_permutex2var_epi16(hash[2], top_words_second, hash[3]));
            // index = i + lane
            index = _mm512_add_epi16(lane_numbers, _mm512_set1_epi16(static_cast<short>(i)));
        } else {
            middle = _mm512_maskz_loadu_epi16(valid, in_middle + i);
            top = _mm512_maskz_loadu_epi16(valid, in_top + i);
            index = _mm512_maskz_loadu_epi16(valid, in_index + i);
        }
        // The top 16 bits of c_min's two slices.
        const __m512i middle_min =
            _mm512_and_si512(_mm512_xor_si512(middle, node.fixed_middle), node.clear_middle);
        const __m512i top_min =
            _mm512_and_si512(_mm512_xor_si512(top, node.fixed_top), node.clear_top);
        // b = (high + middle_min + top_min) mod 2^16
        const __m512i bottom = _mm512_add_epi16(_mm512_add_epi16(node.high, middle_min), top_min);
        // all bedrock: b < bedrock_below; all clear: b - clear_from < clear_count (mod 2^16)
        const __mmask32 all_bedrock =
            _mm512_cmp_epu16_mask(bottom, node.bedrock_below, _MM_CMPINT_LT);
        const __mmask32 all_clear = _mm512_cmp_epu16_mask(_mm512_sub_epi16(bottom, node.clear_from),
                                                          node.clear_count, _MM_CMPINT_LT);
        const auto undecided = static_cast<__mmask32>(~(all_bedrock | all_clear) & valid);
        const auto against =
            static_cast<__mmask32>((ReferenceBedrock ? all_clear : all_bedrock) & valid);
        _mm512_storeu_si512(out_middle + left, _mm512_maskz_compress_epi16(undecided, middle));
        _mm512_storeu_si512(out_top + left, _mm512_maskz_compress_epi16(undecided, top));
        _mm512_storeu_si512(out_index + left, _mm512_maskz_compress_epi16(undecided, index));
        left += static_cast<std::size_t>(std::popcount(undecided));
        count += std::popcount(against);
        return count <= limit;
    };
    std::size_t i = 0;
    bool within = true;
    for (; i + cells_per_vector <= size && within; i += cells_per_vector) {
        within = scan_vector(i, 0xffffffffU);
    }
    if (within && i < size) {
        scan_vector(i, static_cast<__mmask32>((std::uint64_t{1} << (size - i)) - 1U));
    }
    return {count, left};
}

// The heat map's node scan, eight cells a vector, one 64-bit lane each (see
// TallyScan), for one reference value, on the whole side or on some of its
// cells.
template <bool ReferenceBedrock, bool WholeSide>
QUORRIN_AVX512 std::size_t tally_scan(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                                      std::uint64_t weight, std::uint64_t* wrong, TallyRoom room) {
    const std::uint64_t* __restrict hashes = cells.hashes;
    const std::uint32_t* __restrict at_of = cells.at;
    std::uint64_t* __restrict counts = wrong;
    std::uint32_t* __restrict out_at = room.at;
    std::uint64_t* __restrict out_hashes = room.hashes;
    const std::size_t size = cells.size;
    const __m512i low_fixed = broadcast(node.low_fixed);
    const __m512i low_free = broadcast(node.low_free);
    const __m512i high_min = broadcast(node.high_fixed & bound::low_47_bits);
    const __m512i high_max = broadcast((node.high_fixed | node.high_free) & bound::low_47_bits);
    const __m512i low_47_bits = broadcast(bound::low_47_bits);
    const __m512i draw_mask = broadcast(bound::draw_mask);
    const __m512i cutoff_vector = broadcast(cutoff);
    const __m512i one = broadcast(1);
    const __m512i weight_vector = broadcast(weight);
    const __m512i lane_places = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
    std::size_t left = 0;
    for (std::size_t i = 0; i < size; i += lanes) {
        const __mmask8 valid = i + lanes <= size ? __mmask8{0xff} : tail_mask(size - i);
        const __m512i hash = _mm512_maskz_loadu_epi64(valid, hashes + i);
        // The cells' places, one 32-bit lane each in the vector's low half.
        const __m512i at = WholeSide
                               ? _mm512_add_epi32(lane_places, broadcast32(cells.first + i))
                               : _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), at_of + i);
        // c_min = (hash ^ low_fixed) & ~low_free, c_max = c_min | low_free
        const __m512i c_min = _mm512_andnot_si512(low_free, _mm512_xor_si512(hash, low_fixed));
        const __m512i c_max = _mm512_or_si512(c_min, low_free);
        // t_min = ((high_fixed mod 2^47 + c_min mod 2^47) >> 23) + (c_min >> 40)
        const __m512i t_min = _mm512_add_epi64(
            _mm512_srli_epi64(_mm512_add_epi64(high_min, _mm512_and_si512(c_min, low_47_bits)), 23),
            _mm512_srli_epi64(c_min, 40));
        // t_max = ((high_max mod 2^47 + c_max mod 2^47) >> 23) + (c_max >> 40) + 1
        const __m512i t_max = _mm512_add_epi64(
            _mm512_add_epi64(
                _mm512_srli_epi64(_mm512_add_epi64(high_max, _mm512_and_si512(c_max, low_47_bits)),
                                  23),
                _mm512_srli_epi64(c_max, 40)),
            one);
        // (t_min >> 24) == (t_max >> 24): the draws lie in one block
        const __mmask8 one_block =
            _mm512_cmpeq_epi64_mask(_mm512_srli_epi64(t_min, 24), _mm512_srli_epi64(t_max, 24));
        // bedrock: (t_max & draw_mask) < cutoff; clear: (t_min & draw_mask) >= cutoff
        const __mmask8 bedrock =
            one_block &
            _mm512_cmp_epu64_mask(_mm512_and_si512(t_max, draw_mask), cutoff_vector, _MM_CMPINT_LT);
        const __mmask8 clear = one_block & _mm512_cmp_epu64_mask(_mm512_and_si512(t_min, draw_mask),
                                                                 cutoff_vector, _MM_CMPINT_NLT);
        const auto undecided = static_cast<__mmask8>(valid & ~(bedrock | clear));
        const auto against = static_cast<__mmask8>(valid & (ReferenceBedrock ? clear : bedrock));
        // out[left...] = the undecided cells, in order
        _mm512_storeu_si512(out_hashes + left, _mm512_maskz_compress_epi64(undecided, hash));
        _mm512_storeu_si512(out_at + left, _mm512_maskz_compress_epi32(undecided, at));
        left += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(undecided)));
        // counts[at] += weight for the cells decided against the reference
        if (WholeSide) {
            const __m512i before = _mm512_maskz_loadu_epi64(against, counts + cells.first + i);
            _mm512_mask_storeu_epi64(counts + cells.first + i, against,
                                     _mm512_add_epi64(before, weight_vector));
        } else {
            const __m256i places = _mm512_castsi512_si256(at);
            const __m512i before =
                _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), against, places, counts, 8);
            _mm512_mask_i32scatter_epi64(counts, against, places,
                                         _mm512_add_epi64(before, weight_vector), 8);
        }
    }
    return left;
}

}  // namespace

QUORRIN_AVX512 std::size_t tally_scan_avx512(TallyCells cells, const NodeBox& node,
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

QUORRIN_AVX512 std::int64_t count_side_avx512(std::span<const std::uint64_t> hashes,
                                              vossel::Xrng candidate, std::uint32_t cutoff,
                                              bool reference_bedrock, std::int64_t mismatches,
                                              std::int64_t limit) {
    const __m512i low = broadcast(candidate.low);
    const __m512i high = broadcast(candidate.high);
    const __m512i cutoff_vector = broadcast(cutoff);
    return reference_bedrock
               ? count_side<true>(hashes, low, high, cutoff_vector, mismatches, limit)
               : count_side<false>(hashes, low, high, cutoff_vector, mismatches, limit);
}

QUORRIN_AVX512 void tally_side_avx512(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                                      std::uint32_t cutoff, bool reference_bedrock,
                                      std::uint64_t weight, std::uint64_t* wrong) {
    const __m512i low = broadcast(candidate.low);
    const __m512i high = broadcast(candidate.high);
    const __m512i cutoff_vector = broadcast(cutoff);
    const __m512i weight_vector = broadcast(weight);
    if (reference_bedrock) {
        tally_side<true>(hashes, low, high, cutoff_vector, weight_vector, wrong);
    } else {
        tally_side<false>(hashes, low, high, cutoff_vector, weight_vector, wrong);
    }
}

QUORRIN_AVX512 ScanResult scan_side_avx512(std::span<const std::uint64_t> hashes,
                                           const ColumnsView& in, const NodeBox& node,
                                           std::uint32_t cutoff, bool reference_bedrock,
                                           std::int64_t mismatches, std::int64_t limit,
                                           Columns out) {
    assert(fits_columns(node));
    const ColumnBound node_bound = column_bound(node);
    const ScanRanges ranges = scan_ranges(node_bound, cutoff);
    const NodeVectors vectors{
        broadcast32(node_bound.fixed_middle), broadcast32(node_bound.free_middle | ~slice_mask),
        broadcast32(node_bound.fixed_top),    broadcast32(node_bound.free_top | ~slice_mask),
        broadcast32(node_bound.high_min),     broadcast32(bound::draw_mask),
        broadcast32(ranges.bedrock_below),    broadcast32(ranges.cutoff),
        broadcast32(ranges.clear_count),
    };
    const std::uint64_t* data = hashes.data();
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_side<true, true>(data, in, vectors, mismatches, limit, out)
                   : scan_side<false, true>(data, in, vectors, mismatches, limit, out);
    }
    return reference_bedrock ? scan_side<true, false>(data, in, vectors, mismatches, limit, out)
                             : scan_side<false, false>(data, in, vectors, mismatches, limit, out);
}

QUORRIN_AVX512_VBMI2 ScanResult scan_narrow_avx512vbmi2(std::span<const std::uint64_t> hashes,
                                                        const NarrowView& in, const NodeBox& node,
                                                        std::uint32_t cutoff,
                                                        bool reference_bedrock,
                                                        std::int64_t mismatches, std::int64_t limit,
                                                        NarrowColumns out) {
    assert(fits_columns(node));
    const NarrowScan scan = narrow_scan(column_bound(node), cutoff);
    const auto each_lane = [](std::uint16_t value) QUORRIN_AVX512_VBMI2 {
        return _mm512_set1_epi16(static_cast<short>(value));
    };
    const NarrowVectors vectors{
        each_lane(scan.fixed_middle), each_lane(scan.clear_middle), each_lane(scan.fixed_top),
        each_lane(scan.clear_top),    each_lane(scan.high),         each_lane(scan.bedrock_below),
        each_lane(scan.clear_from),   each_lane(scan.clear_count),
    };
    const std::uint64_t* data = hashes.data();
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_narrow<true, true>(data, in, vectors, mismatches, limit, out)
                   : scan_narrow<false, true>(data, in, vectors, mismatches, limit, out);
    }
    return reference_bedrock ? scan_narrow<true, false>(data, in, vectors, mismatches, limit, out)
                             : scan_narrow<false, false>(data, in, vectors, mismatches, limit, out);
}

}  // namespace quorrin::kernels
