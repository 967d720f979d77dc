// The kernels written once with Highway's portable vector operations and
// compiled by Highway for each x86 instruction set it is given (SSE4 and
// AVX2; search/CMakeLists.txt): the exact count takes one 64-bit lane per
// cell, the node scan one 32-bit lane, the narrow scan one 16-bit lane, as
// the hand-written kernels do. Each target gives two kernel sets, one
// scanning 32-bit columns and one narrow columns. They follow the
// hand-written sets in the registry, so a search runs them only when forced
// by name (QUORRIN_KERNELS=highway_avx2, ...): they are here to be measured
// against the hand-written kernels pair by pair, and docs/design.md says why
// the hand-written kernels stay. Tails shorter than a vector go through the
// scalar decisions.
//
// Highway compiles this file once per target: foreach_target.h includes it
// again for each, inside that target's namespace.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/highway.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <array>
#include <cassert>
#include <type_traits>

#include "kernels/kernels.hpp"

// Highway also compiles the file for the baseline without vectors, which the
// scalar kernels serve: nothing of it is built for that.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace quorrin::kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Mismatches among `hashes`, whose reference value is
// `ReferenceBedrock`, added to `mismatches`; stops once the total exceeds
// `limit`, looking every four vectors.
template <bool ReferenceBedrock>
std::int64_t count_side_of(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                           std::uint32_t cutoff, std::int64_t mismatches, std::int64_t limit) {
    const hn::ScalableTag<std::uint64_t> d;
    const hn::RebindToSigned<decltype(d)> signed_lanes;
    const std::size_t lanes = hn::Lanes(d);
    const auto low = hn::Set(d, candidate.low);
    const auto high = hn::Set(d, candidate.high);
    const auto cutoff_vector = hn::Set(signed_lanes, std::int64_t{cutoff});
    // The lanes of one vector whose draw is bedrock.
    const auto bedrock_count = [&](std::size_t i) HWY_ATTR {
        const auto cell_low = hn::Xor(hn::LoadU(d, hashes.data() + i), low);  // c = low ^ hash
        const auto sum = hn::Add(high, cell_low);                             // s = high + c
        // (rotl(s, 17) + c) >> 40, below 2^24, so signed comparison serves
        const auto top_bits = hn::ShiftRight<40>(hn::Add(hn::RotateRight<47>(sum), cell_low));
        return hn::CountTrue(signed_lanes,
                             hn::Lt(hn::BitCast(signed_lanes, top_bits), cutoff_vector));
    };
    const auto against = [&](std::size_t bedrock) {
        return static_cast<std::int64_t>(ReferenceBedrock ? lanes - bedrock : bedrock);
    };
    const std::size_t size = hashes.size();
    std::size_t i = 0;
    for (; i + 4 * lanes <= size; i += 4 * lanes) {
        mismatches += against(bedrock_count(i)) + against(bedrock_count(i + lanes)) +
                      against(bedrock_count(i + 2 * lanes)) + against(bedrock_count(i + 3 * lanes));
        if (mismatches > limit) {
            return mismatches;
        }
    }
    for (; i + lanes <= size; i += lanes) {
        mismatches += against(bedrock_count(i));
    }
    for (; i < size && mismatches <= limit; ++i) {
        mismatches += draw_is_bedrock(candidate, hashes[i], cutoff) != ReferenceBedrock ? 1 : 0;
    }
    return mismatches;
}

std::int64_t count_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                        std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                        std::int64_t limit) {
    return reference_bedrock ? count_side_of<true>(hashes, candidate, cutoff, mismatches, limit)
                             : count_side_of<false>(hashes, candidate, cutoff, mismatches, limit);
}

// Adds `weight` to the counter of every cell of `hashes` that mismatches its
// reference value, `ReferenceBedrock`.
template <bool ReferenceBedrock>
void tally_side_of(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                   std::uint32_t cutoff, std::uint64_t weight, std::uint64_t* wrong) {
    const hn::ScalableTag<std::uint64_t> d;
    const hn::RebindToSigned<decltype(d)> signed_lanes;
    const std::size_t lanes = hn::Lanes(d);
    const auto low = hn::Set(d, candidate.low);
    const auto high = hn::Set(d, candidate.high);
    const auto cutoff_vector = hn::Set(signed_lanes, std::int64_t{cutoff});
    const auto weight_vector = hn::Set(d, weight);
    const std::size_t size = hashes.size();
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        const auto cell_low = hn::Xor(hn::LoadU(d, hashes.data() + i), low);  // c = low ^ hash
        const auto sum = hn::Add(high, cell_low);                             // s = high + c
        // (rotl(s, 17) + c) >> 40, below 2^24, so signed comparison serves
        const auto top_bits = hn::ShiftRight<40>(hn::Add(hn::RotateRight<47>(sum), cell_low));
        const auto bedrock =
            hn::RebindMask(d, hn::Lt(hn::BitCast(signed_lanes, top_bits), cutoff_vector));
        // weight in the mismatching lanes, else 0
        const auto added = ReferenceBedrock ? hn::IfThenZeroElse(bedrock, weight_vector)
                                            : hn::IfThenElseZero(bedrock, weight_vector);
        hn::StoreU(hn::Add(hn::LoadU(d, wrong + i), added), d, wrong + i);
    }
    for (; i < size; ++i) {
        wrong[i] += draw_is_bedrock(candidate, hashes[i], cutoff) != ReferenceBedrock ? weight : 0;
    }
}

void tally_side(std::span<const std::uint64_t> hashes, vossel::Xrng candidate, std::uint32_t cutoff,
                bool reference_bedrock, std::uint64_t weight, std::uint64_t* wrong) {
    if (reference_bedrock) {
        tally_side_of<true>(hashes, candidate, cutoff, weight, wrong);
    } else {
        tally_side_of<false>(hashes, candidate, cutoff, weight, wrong);
    }
}

// Scans one side of the cells, one per 32-bit lane, whose reference value is
// `ReferenceBedrock`, reading them from `hashes` when `in` is the whole side;
// cells past the last whole vector go through the scalar decision.
template <bool ReferenceBedrock, bool FromHashes>
ScanResult scan_side_of(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                        const NodeBox& node, std::uint32_t cutoff, std::int64_t mismatches,
                        std::int64_t limit, Columns out) {
    const hn::ScalableTag<std::uint32_t> d;
    const hn::RebindToSigned<decltype(d)> signed_lanes;
    const hn::Repartition<std::uint64_t, decltype(d)> wide;
    const std::size_t lanes = hn::Lanes(d);
    const ColumnBound node_bound = column_bound(node);
    const ScanRanges ranges = scan_ranges(node_bound, cutoff);
    const auto fixed_middle = hn::Set(d, node_bound.fixed_middle);
    const auto clear_middle = hn::Set(d, node_bound.free_middle | ~slice_mask);
    const auto fixed_top = hn::Set(d, node_bound.fixed_top);
    const auto clear_top = hn::Set(d, node_bound.free_top | ~slice_mask);
    const auto high_min = hn::Set(d, node_bound.high_min);
    const auto draw_mask = hn::Set(d, bound::draw_mask);
    // Every value compared is at most 2^25, so signed comparison serves.
    const auto signed_value = [&](std::uint64_t value) HWY_ATTR {
        return hn::Set(signed_lanes, static_cast<std::int32_t>(value));
    };
    const auto bedrock_below = signed_value(ranges.bedrock_below);
    const auto cutoff_vector = signed_value(ranges.cutoff);
    const auto clear_end = signed_value(std::uint64_t{ranges.cutoff} + ranges.clear_count);
    const auto lane_bytes = hn::ShiftLeft<24>(hn::Iota(d, 0));  // lane << 24
    // Local copies, which the stores through `out` cannot make the compiler reload.
    const std::uint64_t* __restrict in_hashes = hashes.data();
    const std::uint32_t* __restrict in_middle = in.middle;
    const std::uint32_t* __restrict in_top = in.top;
    std::uint32_t* __restrict out_middle = out.middle;
    std::uint32_t* __restrict out_top = out.top;
    const std::size_t size = in.size;
    std::size_t left = 0;
    std::int64_t count = mismatches;
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        hn::Vec<decltype(d)> middle;
        hn::Vec<decltype(d)> top;
        if constexpr (FromHashes) {
            const auto first = hn::LoadU(wide, in_hashes + i);
            const auto second = hn::LoadU(wide, in_hashes + i + lanes / 2);
            // middle = (hash >> 23) & slice_mask | (i & 0xff) << 24
            const auto middles = hn::ConcatEven(d, hn::BitCast(d, hn::ShiftRight<23>(second)),
                                                hn::BitCast(d, hn::ShiftRight<23>(first)));
            middle = hn::Or(
                hn::And(middles, draw_mask),
                hn::Add(lane_bytes, hn::Set(d, static_cast<std::uint32_t>((i & 0xffU) << 24U))));
            // top = hash >> 40 | (i >> 8) << 24: i + lane >> 8 is i >> 8 for all lanes
            top = hn::Or(hn::ConcatOdd(d, hn::BitCast(d, hn::ShiftRight<8>(second)),
                                       hn::BitCast(d, hn::ShiftRight<8>(first))),
                         hn::Set(d, static_cast<std::uint32_t>((i >> 8U) << 24U)));
        } else {
            middle = hn::LoadU(d, in_middle + i);
            top = hn::LoadU(d, in_top + i);
        }
        // c_min = (hash ^ low_fixed) & ~low_free, column by column, without the index bytes
        const auto middle_min = hn::AndNot(clear_middle, hn::Xor(middle, fixed_middle));
        const auto top_min = hn::AndNot(clear_top, hn::Xor(top, fixed_top));
        // bottom = t_min mod 2^24
        const auto bottom = hn::BitCast(
            signed_lanes, hn::And(hn::Add(hn::Add(high_min, middle_min), top_min), draw_mask));
        // all bedrock: bottom < bedrock_below; all clear: cutoff <= bottom < clear_end
        const auto all_bedrock = hn::Lt(bottom, bedrock_below);
        const auto all_clear = hn::AndNot(hn::Lt(bottom, cutoff_vector), hn::Lt(bottom, clear_end));
        const auto undecided = hn::RebindMask(d, hn::Not(hn::Or(all_bedrock, all_clear)));
        // The undecided cells' two words, index bytes and all.
        hn::CompressStore(top, undecided, d, out_top + left);
        left += hn::CompressStore(middle, undecided, d, out_middle + left);
        count += static_cast<std::int64_t>(
            hn::CountTrue(signed_lanes, ReferenceBedrock ? all_clear : all_bedrock));
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_side_scalar_from(hashes, in, i, node, cutoff, ReferenceBedrock, {count, left},
                                 limit, out);
}

ScanResult scan_side(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                     const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                     std::int64_t mismatches, std::int64_t limit, Columns out) {
    assert(fits_columns(node));
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_side_of<true, true>(hashes, in, node, cutoff, mismatches, limit, out)
                   : scan_side_of<false, true>(hashes, in, node, cutoff, mismatches, limit, out);
    }
    return reference_bedrock
               ? scan_side_of<true, false>(hashes, in, node, cutoff, mismatches, limit, out)
               : scan_side_of<false, false>(hashes, in, node, cutoff, mismatches, limit, out);
}

// Scans one side of the cells on narrow columns, one per 16-bit lane, whose
// reference value is `ReferenceBedrock`, as scan_side_of does; with
// `FromHashes` the cells are the side's, read from `hashes`.
template <bool ReferenceBedrock, bool FromHashes>
ScanResult scan_narrow_of(std::span<const std::uint64_t> hashes, const NarrowView& in,
                          const NarrowScan& scan, std::int64_t mismatches, std::int64_t limit,
                          NarrowColumns out) {
    const hn::ScalableTag<std::uint16_t> d;
    const hn::Repartition<std::uint32_t, decltype(d)> halves;
    const hn::Repartition<std::uint64_t, decltype(d)> wide;
    const std::size_t lanes = hn::Lanes(d);
    const auto fixed_middle = hn::Set(d, scan.fixed_middle);
    const auto clear_middle = hn::Set(d, scan.clear_middle);
    const auto fixed_top = hn::Set(d, scan.fixed_top);
    const auto clear_top = hn::Set(d, scan.clear_top);
    const auto high = hn::Set(d, scan.high);
    const auto bedrock_below = hn::Set(d, scan.bedrock_below);
    const auto clear_from = hn::Set(d, scan.clear_from);
    const auto clear_count = hn::Set(d, scan.clear_count);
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
    // Word `Odd` of each 32-bit half `Odd` of four vectors of 64-bit lanes, in
    // lane order: with false, the low words; with true, the top words.
    const auto words = [&](auto v0, auto v1, auto v2, auto v3, auto odd) HWY_ATTR {
        if constexpr (decltype(odd)::value) {
            return hn::ConcatOdd(d,
                                 hn::BitCast(d, hn::ConcatOdd(halves, hn::BitCast(halves, v3),
                                                              hn::BitCast(halves, v2))),
                                 hn::BitCast(d, hn::ConcatOdd(halves, hn::BitCast(halves, v1),
                                                              hn::BitCast(halves, v0))));
        } else {
            return hn::ConcatEven(d,
                                  hn::BitCast(d, hn::ConcatEven(halves, hn::BitCast(halves, v3),
                                                                hn::BitCast(halves, v2))),
                                  hn::BitCast(d, hn::ConcatEven(halves, hn::BitCast(halves, v1),
                                                                hn::BitCast(halves, v0))));
        }
    };
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        hn::Vec<decltype(d)> middle;
        hn::Vec<decltype(d)> top;
        hn::Vec<decltype(d)> index;
        if constexpr (FromHashes) {
            const std::size_t quarter = lanes / 4;
            const auto h0 = hn::LoadU(wide, in_hashes + i);
            const auto h1 = hn::LoadU(wide, in_hashes + i + quarter);
            const auto h2 = hn::LoadU(wide, in_hashes + i + 2 * quarter);
            const auto h3 = hn::LoadU(wide, in_hashes + i + 3 * quarter);
            // middle = hash >> 31 (low 16 bits), top = hash >> 48, lane by lane
            middle = words(hn::ShiftRight<31>(h0), hn::ShiftRight<31>(h1), hn::ShiftRight<31>(h2),
                           hn::ShiftRight<31>(h3), std::false_type{});
            top = words(h0, h1, h2, h3, std::true_type{});
            index = hn::Iota(d, static_cast<std::uint16_t>(i));  // i + lane
        } else {
            middle = hn::LoadU(d, in_middle + i);
            top = hn::LoadU(d, in_top + i);
            index = hn::LoadU(d, in_index + i);
        }
        // The top 16 bits of c_min's two slices, and b = (high + both) mod 2^16.
        const auto middle_min = hn::And(hn::Xor(middle, fixed_middle), clear_middle);
        const auto top_min = hn::And(hn::Xor(top, fixed_top), clear_top);
        const auto bottom = hn::Add(hn::Add(high, middle_min), top_min);
        // all bedrock: b < bedrock_below; all clear: b - clear_from < clear_count (mod 2^16)
        const auto all_bedrock = hn::Lt(bottom, bedrock_below);
        const auto all_clear = hn::Lt(hn::Sub(bottom, clear_from), clear_count);
        const auto undecided = hn::Not(hn::Or(all_bedrock, all_clear));
        hn::CompressStore(top, undecided, d, out_top + left);
        hn::CompressStore(index, undecided, d, out_index + left);
        left += hn::CompressStore(middle, undecided, d, out_middle + left);
        count +=
            static_cast<std::int64_t>(hn::CountTrue(d, ReferenceBedrock ? all_clear : all_bedrock));
        if (count > limit) {
            return {count, left};
        }
    }
    return scan_narrow_scalar_from(hashes, in, i, scan, ReferenceBedrock, {count, left}, limit,
                                   out);
}

ScanResult scan_narrow(std::span<const std::uint64_t> hashes, const NarrowView& in,
                       const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                       std::int64_t mismatches, std::int64_t limit, NarrowColumns out) {
    assert(fits_columns(node));
    const NarrowScan scan = narrow_scan(column_bound(node), cutoff);
    if (in.is_whole_side()) {
        return reference_bedrock
                   ? scan_narrow_of<true, true>(hashes, in, scan, mismatches, limit, out)
                   : scan_narrow_of<false, true>(hashes, in, scan, mismatches, limit, out);
    }
    return reference_bedrock
               ? scan_narrow_of<true, false>(hashes, in, scan, mismatches, limit, out)
               : scan_narrow_of<false, false>(hashes, in, scan, mismatches, limit, out);
}

}  // namespace

// This target's two kernel sets: 32-bit columns, then narrow ones.
std::array<KernelSet, 2> kernel_sets(std::string_view name, std::string_view narrow_name,
                                     bool (*supported)()) {
    return {KernelSet{name, supported, count_side, scan_side, nullptr, tally_side},
            KernelSet{narrow_name, supported, count_side, scan_side, scan_narrow, tally_side}};
}

}  // namespace quorrin::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET

#if HWY_ONCE
#include <cpuid.h>

#include <vector>

namespace quorrin::kernels {
namespace {

// Whether the CPU and OS run what Highway compiles each target for
// (HWY_TARGET_STR in Highway's set_macros-inl.h). __builtin_cpu_supports
// covers the OS's saving of the registers; clang 14 has no name for F16C,
// which cpuid reports.
bool sse4_supported() {
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("aes");
}

bool f16c_supported() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

bool avx2_supported() {
    return sse4_supported() && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma") && f16c_supported();
}

}  // namespace

std::span<const KernelSet> highway_kernel_sets() {
    static const std::vector<KernelSet> sets = [] {
        std::vector<KernelSet> all;
        const auto add = [&](const std::array<KernelSet, 2>& two) {
            all.insert(all.end(), two.begin(), two.end());
        };
#if HWY_TARGETS & HWY_AVX2
        add(N_AVX2::kernel_sets("highway_avx2", "highway_avx2_narrow", avx2_supported));
#endif
#if HWY_TARGETS & HWY_SSE4
        add(N_SSE4::kernel_sets("highway_sse4", "highway_sse4_narrow", sse4_supported));
#endif
        return all;
    }();
    return sets;
}

}  // namespace quorrin::kernels
#endif  // HWY_ONCE
