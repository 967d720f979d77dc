// AVX2 kernels: four cells per vector, one 64-bit lane per cell. AVX2 has no
// 64-bit rotation, unsigned 64-bit comparison or compress: the rotation is two
// shifts, the compared values are below 2^63 so signed comparison serves, and
// a table of permutations packs the kept lanes. Tails shorter than a vector
// go through the scalar decisions.
#include <immintrin.h>

#include <array>
#include <bit>

#include "search/kernels/kernels.hpp"

#define QUORRIN_AVX2 __attribute__((target("avx2,popcnt")))

namespace quorrin::kernels {
namespace {

constexpr std::size_t lanes = 4;

// The lane mask (one bit per 64-bit lane) of a comparison result.
QUORRIN_AVX2 inline unsigned lane_bits(__m256i comparison) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(comparison)));
}

// For each 4-bit lane mask, the 32-bit element indices that move the kept
// 64-bit lanes to the front.
constexpr std::array<std::array<int, 8>, 16> compress_table = [] {
    std::array<std::array<int, 8>, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        unsigned slot = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            if ((mask >> lane & 1U) != 0) {
                table[mask][2 * slot] = static_cast<int>(2 * lane);
                table[mask][2 * slot + 1] = static_cast<int>(2 * lane + 1);
                ++slot;
            }
        }
    }
    return table;
}();

// Stores the lanes of `values` selected by `mask` contiguously at `out`
// (writing a whole vector) and returns how many were kept.
QUORRIN_AVX2 inline std::size_t compress_store(__m256i values, unsigned mask, std::uint64_t* out) {
    const __m256i permutation =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(compress_table[mask].data()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(values, permutation));
    return static_cast<std::size_t>(std::popcount(mask));
}

template <bool ReferenceBedrock>
QUORRIN_AVX2 std::int64_t count_side(std::span<const std::uint64_t> hashes,
                                     vossel::Xrng candidate, std::uint32_t cutoff,
                                     std::int64_t mismatches, std::int64_t limit) {
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(candidate.low));
    const __m256i high = _mm256_set1_epi64x(static_cast<long long>(candidate.high));
    const __m256i cutoff_vector = _mm256_set1_epi64x(cutoff);
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        const __m256i hash = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i cell_low = _mm256_xor_si256(hash, low);  // c = low ^ hash
        const __m256i sum = _mm256_add_epi64(high, cell_low);  // s = high + c
        const __m256i rotated = _mm256_or_si256(_mm256_slli_epi64(sum, 17), _mm256_srli_epi64(sum, 47));
        const __m256i draw = _mm256_srli_epi64(_mm256_add_epi64(rotated, cell_low), 40);  // (rotl(s, 17) + c) >> 40
        const unsigned bedrock = lane_bits(_mm256_cmpgt_epi64(cutoff_vector, draw));  // draw < cutoff
        mismatches += std::popcount(ReferenceBedrock ? ~bedrock & 0xFU : bedrock);
        if (mismatches > limit) {
            return mismatches;
        }
    }
    for (; i < size; ++i) {
        if (draw_is_bedrock(candidate, data[i], cutoff) != ReferenceBedrock && ++mismatches > limit) {
            return mismatches;
        }
    }
    return mismatches;
}

template <bool ReferenceBedrock>
QUORRIN_AVX2 bool scan_side(std::span<const std::uint64_t> hashes, const NodeBox& node,
                            std::uint32_t cutoff, std::int64_t limit, std::int64_t& mismatches,
                            std::uint64_t* out, std::size_t& left) {
    using namespace bound;
    const __m256i low_fixed = _mm256_set1_epi64x(static_cast<long long>(node.low_fixed));
    const __m256i low_free = _mm256_set1_epi64x(static_cast<long long>(node.low_free));
    const __m256i high_min = _mm256_set1_epi64x(static_cast<long long>(node.high_fixed & low_47_bits));
    const __m256i high_max_plus_one = _mm256_set1_epi64x(static_cast<long long>(
        ((node.high_fixed | node.high_free) & low_47_bits) + (std::uint64_t{1} << 23U)));
    const __m256i low_47 = _mm256_set1_epi64x(static_cast<long long>(low_47_bits));
    const __m256i draw_mask_vector = _mm256_set1_epi64x(static_cast<long long>(draw_mask));
    const __m256i cutoff_vector = _mm256_set1_epi64x(cutoff);
    const __m256i draw_count = _mm256_set1_epi64x(static_cast<long long>(draw_mask + 1));
    const std::uint64_t* data = hashes.data();
    const std::size_t size = hashes.size();
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        const __m256i hash = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        // c_min = (hash ^ low_fixed) & ~low_free, c_max = c_min | low_free
        const __m256i c_min = _mm256_andnot_si256(low_free, _mm256_xor_si256(hash, low_fixed));
        const __m256i c_max = _mm256_or_si256(c_min, low_free);
        // t_min = ((high_min + c_min mod 2^47) >> 23) + (c_min >> 40)
        const __m256i t_min = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(high_min, _mm256_and_si256(c_min, low_47)), 23),
            _mm256_srli_epi64(c_min, 40));
        // t_max = ((high_max + c_max mod 2^47 + 2^23) >> 23) + (c_max >> 40)
        const __m256i t_max = _mm256_add_epi64(
            _mm256_srli_epi64(_mm256_add_epi64(high_max_plus_one, _mm256_and_si256(c_max, low_47)), 23),
            _mm256_srli_epi64(c_max, 40));
        // bottom = t_min mod 2^24; top = t_max less t_min's whole blocks of 2^24
        const __m256i bottom = _mm256_and_si256(t_min, draw_mask_vector);
        const __m256i top = _mm256_sub_epi64(t_max, _mm256_andnot_si256(draw_mask_vector, t_min));
        const unsigned all_bedrock = lane_bits(_mm256_cmpgt_epi64(cutoff_vector, top));  // top < cutoff
        const unsigned all_clear =
            ~lane_bits(_mm256_cmpgt_epi64(cutoff_vector, bottom)) &  // bottom >= cutoff
            lane_bits(_mm256_cmpgt_epi64(draw_count, top));          // top < 2^24
        const unsigned undecided = ~(all_bedrock | all_clear) & 0xFU;
        left += compress_store(hash, undecided, out + left);
        mismatches += std::popcount(ReferenceBedrock ? all_clear & 0xFU : all_bedrock);
        if (mismatches > limit) {
            return false;
        }
    }
    const CellDecision against = ReferenceBedrock ? CellDecision::clear : CellDecision::bedrock;
    for (; i < size; ++i) {
        const CellDecision decision = decide_cell(node, data[i], cutoff);
        if (decision == CellDecision::undecided) {
            out[left++] = data[i];
        } else if (decision == against && ++mismatches > limit) {
            return false;
        }
    }
    return true;
}

}  // namespace

QUORRIN_AVX2 std::int64_t count_mismatches_avx2(const CellSpan& cells, vossel::Xrng candidate,
                                                std::uint32_t cutoff, std::int64_t limit) {
    const std::int64_t mismatches = count_side<true>(cells.bedrock, candidate, cutoff, 0, limit);
    if (mismatches > limit) {
        return mismatches;
    }
    return count_side<false>(cells.clear, candidate, cutoff, mismatches, limit);
}

QUORRIN_AVX2 ScanResult scan_node_avx2(const CellSpan& cells, const NodeBox& node,
                                       std::uint32_t cutoff, std::int64_t limit,
                                       CellOutput out) {
    ScanResult result;
    if (scan_side<true>(cells.bedrock, node, cutoff, limit, result.sure_mismatches, out.bedrock,
                        result.bedrock_left)) {
        scan_side<false>(cells.clear, node, cutoff, limit, result.sure_mismatches, out.clear,
                         result.clear_left);
    }
    return result;
}

}  // namespace quorrin::kernels
