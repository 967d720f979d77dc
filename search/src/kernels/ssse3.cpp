// SSSE3 kernels: the node scan on narrow columns, eight cells per vector, one
// 16-bit lane per cell. SSSE3's byte shuffle (pshufb) gathers a vector's
// words from the hashes and packs the undecided lanes from a table of 256
// shuffles. SSE2 has no unsigned 16-bit comparison, so the compared values
// are offset by 2^15 and compared signed. The exact count and the scan on
// 32-bit columns are the SSE2 ones. Tails shorter than a vector go through
// the scalar narrow decision.
#include <tmmintrin.h>

#include <cassert>

#include "kernels/kernels.hpp"

#define QUORRIN_SSSE3 __attribute__((target("ssse3")))

namespace quorrin::kernels {
namespace {

QUORRIN_SSSE3 inline __m128i load(const void* data) {
    return _mm_loadu_si128(static_cast<const __m128i*>(data));
}

QUORRIN_SSSE3 inline void store(std::uint16_t* out, __m128i values) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), values);
}

QUORRIN_SSSE3 inline __m128i each_lane(std::uint16_t value) {
    return _mm_set1_epi16(static_cast<short>(value));
}

// Scans one side of the cells on narrow columns, eight per vector, whose
// reference value is `ReferenceBedrock`: adds the cells the node decides
// against the reference to `mismatches` and writes the undecided ones to
// `out` (see ScanResult). With `FromHashes` the cells are the whole side,
// read from `hashes`.
template <bool ReferenceBedrock, bool FromHashes>
QUORRIN_SSSE3 ScanResult scan_narrow(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                     const NarrowScan& scan, std::int64_t mismatches,
                                     std::int64_t limit, NarrowColumns out) {
    constexpr std::size_t cells_per_vector = 8;
    const __m128i fixed_middle = each_lane(scan.fixed_middle);
    const __m128i clear_middle = each_lane(scan.clear_middle);
    const __m128i fixed_top = each_lane(scan.fixed_top);
    const __m128i clear_top = each_lane(scan.clear_top);
    const __m128i high = each_lane(scan.high);
    // a < b unsigned  <=>  (a ^ 2^15) < (b ^ 2^15) signed
    const __m128i offset = each_lane(0x8000U);
    const __m128i bedrock_below = _mm_xor_si128(each_lane(scan.bedrock_below), offset);
    const __m128i clear_from = each_lane(scan.clear_from);
    const __m128i clear_count = _mm_xor_si128(each_lane(scan.clear_count), offset);
    // The low 16 bits of each 64-bit lane into the low 4 bytes, and bits 48..63.
    const __m128i low_words =
        _mm_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i top_words =
        _mm_setr_epi8(6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i lane_numbers = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    // The words `picks` takes from each of four vectors of two hashes, in order.
    const auto words = [](const __m128i(&hash)[4], __m128i picks) QUORRIN_SSSE3 {
        const __m128i first =
            _mm_unpacklo_epi32(_mm_shuffle_epi8(hash[0], picks), _mm_shuffle_epi8(hash[1], picks));
        const __m128i second =
            _mm_unpacklo_epi32(_mm_shuffle_epi8(hash[2], picks), _mm_shuffle_epi8(hash[3], picks));
        return _mm_unpacklo_epi64(first, second);
    };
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
    std::size_t i = 0;
    for (; i + cells_per_vector <= size; i += cells_per_vector) {
        __m128i middle;
        __m128i top;
        __m128i index;
        if constexpr (FromHashes) {
            const __m128i hash[4] = {load(in_hashes + i), load(in_hashes + i + 2),
                                     load(in_hashes + i + 4), load(in_hashes + i + 6)};
            // middle = hash >> 31 (low 16 bits), top = hash >> 48, lane by lane
            const __m128i shifted[4] = {_mm_srli_epi64(hash[0], 31), _mm_srli_epi64(hash[1], 31),
                                        _mm_srli_epi64(hash[2], 31), _mm_srli_epi64(hash[3], 31)};
            middle = words(shifted, low_words);
            top = words(hash, top_words);
            // index = i + lane
            index = _mm_add_epi16(lane_numbers, each_lane(static_cast<std::uint16_t>(i)));
        } else {
            middle = load(in_middle + i);
            top = load(in_top + i);
            index = load(in_index + i);
        }
        // The top 16 bits of c_min's two slices, and b = (high + both) mod 2^16.
        const __m128i middle_min = _mm_and_si128(_mm_xor_si128(middle, fixed_middle), clear_middle);
        const __m128i top_min = _mm_and_si128(_mm_xor_si128(top, fixed_top), clear_top);
        const __m128i bottom = _mm_add_epi16(_mm_add_epi16(high, middle_min), top_min);
        // all bedrock: b < bedrock_below; all clear: b - clear_from < clear_count (mod 2^16)
        const __m128i all_bedrock = _mm_cmplt_epi16(_mm_xor_si128(bottom, offset), bedrock_below);
        const __m128i all_clear =
            _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(bottom, clear_from), offset), clear_count);
        // One bit per lane: the decided lanes in bits 0..7, those against the
        // reference in bits 8..15.
        const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
            _mm_or_si128(all_bedrock, all_clear), ReferenceBedrock ? all_clear : all_bedrock)));
        const unsigned undecided = ~lanes & 0xffU;
        const __m128i shuffle = load(narrow_lane_shuffles[undecided].data());
        store(out_middle + left, _mm_shuffle_epi8(middle, shuffle));
        store(out_top + left, _mm_shuffle_epi8(top, shuffle));
        store(out_index + left, _mm_shuffle_epi8(index, shuffle));
        left += bits_in_byte[undecided];
        count += bits_in_byte[lanes >> 8U];
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_narrow_scalar_from(hashes, in, i, scan, ReferenceBedrock, {count, left}, limit,
                                   out);
}

}  // namespace

ScanResult scan_narrow_ssse3(std::span<const std::uint64_t> hashes, const NarrowView& in,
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
