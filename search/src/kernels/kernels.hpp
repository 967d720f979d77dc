#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cell_decision.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

// The hot loops of the searches, one implementation per instruction set. The
// scalar kernels are the reference: every other kernel computes exactly what
// they compute, and the tests hold them to it.
namespace quorrin::kernels {

// The cells a node scan reads, one side at a time, as two columns of 32-bit
// words: for the i-th cell, bits 23..46 of its positional hash (`middle`) and
// bits 40..63 (`top`) in the low 24 bits of each word, and the hash's place in
// its side (its index) split over the two top bytes: the low byte of the
// index in `middle`, the high byte in `top`. The two slices are all the node
// bound needs in a search (see ScanSide), and a scan moves a cell by moving
// its two words. A side holds at most max_side_cells cells.
//
// A view without columns (`middle` null) stands for every cell of the side in
// order, read straight from the side's hashes: the first scans of a search
// read them so, and write the cells they leave undecided as columns.
struct ColumnsView {
    const std::uint32_t* middle = nullptr;
    const std::uint32_t* top = nullptr;
    std::size_t size = 0;

    // The view of all `size` cells of a side, from their hashes.
    static ColumnsView whole_side(std::size_t size) { return {nullptr, nullptr, size}; }
    [[nodiscard]] bool is_whole_side() const { return middle == nullptr; }
};

// Where a node scan writes the cells it leaves undecided. Each column must
// have room for the input cells of its side plus `output_slack`: vector
// kernels store whole vectors past the last cell they write.
struct Columns {
    std::uint32_t* middle = nullptr;
    std::uint32_t* top = nullptr;
};
inline constexpr std::size_t output_slack = 32;
inline constexpr std::size_t max_side_cells = std::size_t{1} << 16U;
inline constexpr std::uint32_t slice_mask = 0xffffffU;

// The column words of the cell with `hash` at `index` (below max_side_cells).
constexpr std::uint32_t middle_of(std::uint64_t hash, std::uint32_t index = 0) {
    return (static_cast<std::uint32_t>(hash >> 23U) & slice_mask) | (index & 0xffU) << 24U;
}
constexpr std::uint32_t top_of(std::uint64_t hash, std::uint32_t index = 0) {
    return static_cast<std::uint32_t>(hash >> 40U) | (index >> 8U & 0xffU) << 24U;
}
// The index of the cell with these column words.
constexpr std::uint32_t index_of(std::uint32_t middle, std::uint32_t top) {
    return middle >> 24U | (top >> 24U) << 8U;
}

// The full hash of the i-th cell of `in`, a view of a side with `hashes`.
inline std::uint64_t hash_of(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                             std::size_t i) {
    return hashes[in.is_whole_side() ? i : index_of(in.middle[i], in.top[i])];
}

// A node's share of the bound in column form. For a cell with column slices
// (middle, top) (the low 24 bits of its words), decide_cell's ends are
//   t_min = high_min + ((middle ^ fixed_middle) & ~free_middle)
//                    + ((top ^ fixed_top) & ~free_top),
//   t_max = high_max_plus_one + the same with the free bits set,
// every term below 2^24, so the sums fit 32 bits.
struct ColumnBound {
    std::uint32_t fixed_middle, free_middle, fixed_top, free_top, high_min, high_max_plus_one;
};

// A node's decisions in column form. Since c_max = c_min | low_free and the
// high words' ends differ by their free bits alone, t_max - t_min is the same
// for every cell of a node: its span. So a cell's decision depends only on
//   bottom = t_min mod 2^24 = (high_min + middle_min + top_min) mod 2^24:
// both ends lie in one block of 2^24 with t_max's remainder below the cutoff
// (bedrock for all) when bottom < bedrock_below, and both lie in one block at
// or above the cutoff (clear for all) when cutoff <= bottom < cutoff +
// clear_count. Either range may be empty.
struct ScanRanges {
    std::uint32_t bedrock_below, cutoff, clear_count;
};

constexpr ScanRanges scan_ranges(const ColumnBound& bound, std::uint32_t cutoff) {
    const std::uint64_t span = std::uint64_t{bound.high_max_plus_one} - bound.high_min +
                               bound.free_middle + bound.free_top;
    // t_max = bottom + span stays below the cutoff, or within the block.
    const std::uint64_t bedrock_below = cutoff > span ? cutoff - span : 0;
    const std::uint64_t clear_end = span <= bound::draw_mask ? bound::draw_mask + 1 - span : 0;
    const std::uint64_t clear_count = clear_end > cutoff ? clear_end - cutoff : 0;
    return {static_cast<std::uint32_t>(bedrock_below), cutoff,
            static_cast<std::uint32_t>(clear_count)};
}

// Whether a node's high words leave bits 0..22 clear, as the column form needs.
constexpr bool fits_columns(const NodeBox& node) {
    return ((node.high_fixed | node.high_free) & ((std::uint64_t{1} << 23U) - 1)) == 0;
}

constexpr ColumnBound column_bound(const NodeBox& node) {
    using namespace bound;
    return {
        middle_of(node.low_fixed),
        middle_of(node.low_free),
        top_of(node.low_fixed),
        top_of(node.low_free),
        static_cast<std::uint32_t>((node.high_fixed & low_47_bits) >> 23U),
        static_cast<std::uint32_t>((((node.high_fixed | node.high_free) & low_47_bits) >> 23U) + 1),
    };
}

// Narrow columns: the cells a node scan reads as three columns of 16-bit
// words, the top 16 bits of each slice and the cell's index: for the i-th
// cell, bits 31..46 of its hash (`middle`), bits 48..63 (`top`) and its place
// in its side (`index`). Thirty-two cells fill a 512-bit vector. A view
// without columns (`middle` null) stands for every cell of the side, read
// from its hashes. Scans of narrow columns round the bound outward (see
// NarrowScan): they decide a cell only where the exact bound decides it the
// same way, and leave undecided a few cells within 2 * 255 draws of an edge
// that it decides.
struct NarrowView {
    const std::uint16_t* middle = nullptr;
    const std::uint16_t* top = nullptr;
    const std::uint16_t* index = nullptr;
    std::size_t size = 0;

    static NarrowView whole_side(std::size_t size) { return {nullptr, nullptr, nullptr, size}; }
    [[nodiscard]] bool is_whole_side() const { return middle == nullptr; }
};

// Where a scan of narrow columns writes the cells it leaves undecided; each
// column with room for the input cells plus output_slack.
struct NarrowColumns {
    std::uint16_t* middle = nullptr;
    std::uint16_t* top = nullptr;
    std::uint16_t* index = nullptr;
};

constexpr std::uint16_t narrow_middle_of(std::uint64_t hash) {
    return static_cast<std::uint16_t>(hash >> 31U);
}
constexpr std::uint16_t narrow_top_of(std::uint64_t hash) {
    return static_cast<std::uint16_t>(hash >> 48U);
}

// The full hash of the i-th cell of `in`, a narrow view of a side with `hashes`.
inline std::uint64_t hash_of(std::span<const std::uint64_t> hashes, const NarrowView& in,
                             std::size_t i) {
    return hashes[in.is_whole_side() ? i : in.index[i]];
}

// A node's bound on narrow columns. With the slices' low bytes dropped,
//   X = 256 * ((high + middle_min' + top_min') mod 2^16) + high_low,
// where middle_min' = (middle ^ fixed_middle) & clear_middle and likewise
// top_min' are the top 16 bits of middle_min and top_min, and high, high_low
// the top 16 bits and the low byte of high_min, lies at most 2 * 255 below
// the exact bottom of ScanRanges (mod 2^24): bottom = X + e, 0 <= e <= 510.
// So with b = X's top 16 bits, a cell is bedrock for all when X + 510 <
// bedrock_below, that is b < bedrock_below_narrow, and clear for all when
// cutoff <= X and X + 510 < cutoff + clear_count, that is b - clear_from <
// clear_count_narrow (mod 2^16). Neither test can hold across a wrap of
// bottom past 2^24.
struct NarrowScan {
    std::uint16_t fixed_middle, clear_middle, fixed_top, clear_top, high, bedrock_below, clear_from,
        clear_count;
};

constexpr NarrowScan narrow_scan(const ColumnBound& bound, std::uint32_t cutoff) {
    const ScanRanges ranges = scan_ranges(bound, cutoff);
    const std::int64_t high_low = bound.high_min & 0xffU;
    constexpr std::int64_t slack = 2 * 255;
    // The least b with 256 * b >= value, for value >= 0.
    const auto above = [](std::int64_t value) {
        return (value + 255) / 256;
    };
    // b < bedrock_below_narrow  <=>  256 * b + high_low + slack < bedrock_below
    const std::int64_t bedrock_room = std::int64_t{ranges.bedrock_below} - high_low - slack;
    const std::int64_t bedrock_below = bedrock_room > 0 ? above(bedrock_room) : 0;
    // clear_from <= b  <=>  256 * b + high_low >= cutoff
    const std::int64_t clear_from = above(std::max<std::int64_t>(0, cutoff - high_low));
    // b < clear_end  <=>  256 * b + high_low + slack < cutoff + clear_count
    const std::int64_t clear_room =
        std::int64_t{ranges.cutoff} + ranges.clear_count - high_low - slack;
    const std::int64_t clear_end = clear_room > 0 ? above(clear_room) : 0;
    const std::int64_t clear_count =
        ranges.clear_count > 0 && clear_end > clear_from ? clear_end - clear_from : 0;
    const auto word = [](std::int64_t value) {
        return static_cast<std::uint16_t>(value);
    };
    return {
        word(bound.fixed_middle >> 8U),
        word(~(bound.free_middle >> 8U)),
        word(bound.fixed_top >> 8U),
        word(~(bound.free_top >> 8U)),
        word(bound.high_min >> 8U),
        word(bedrock_below),
        word(clear_count > 0 ? clear_from : 0),
        word(clear_count),
    };
}

// A cell's decision on narrow columns, as the narrow scans make it: bedrock
// for all, clear for all, or neither.
constexpr CellDecision narrow_decision(const NarrowScan& scan, std::uint16_t middle,
                                       std::uint16_t top) {
    const auto bottom =
        static_cast<std::uint16_t>(scan.high + ((middle ^ scan.fixed_middle) & scan.clear_middle) +
                                   ((top ^ scan.fixed_top) & scan.clear_top));
    if (bottom < scan.bedrock_below) {
        return CellDecision::bedrock;
    }
    if (static_cast<std::uint16_t>(bottom - scan.clear_from) < scan.clear_count) {
        return CellDecision::clear;
    }
    return CellDecision::undecided;
}

// For each mask of the eight 16-bit lanes of a 128-bit vector, the byte
// shuffle that moves the mask's lanes to the front (the rest of the bytes are
// left as they are, and written over by the next store): the 128-bit narrow
// scans write their undecided cells with it. 4 KiB.
inline constexpr auto narrow_lane_shuffles = [] {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned slot = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1U) != 0) {
                table[mask][2 * slot] = static_cast<std::uint8_t>(2 * lane);
                table[mask][2 * slot + 1] = static_cast<std::uint8_t>(2 * lane + 1);
                ++slot;
            }
        }
        for (; slot < 8; ++slot) {
            table[mask][2 * slot] = static_cast<std::uint8_t>(2 * slot);
            table[mask][2 * slot + 1] = static_cast<std::uint8_t>(2 * slot + 1);
        }
    }
    return table;
}();

// The set bits of each 8-bit lane mask, for processors without a population
// count in their baseline (or with one only through vector registers).
inline constexpr auto bits_in_byte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        table[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    }
    return table;
}();

// The number of `hashes` cells on which `candidate` disagrees with the
// reference, added to `mismatches`: a cell is bedrock when the top 24 bits of
// the candidate's draw there are below `cutoff` (at most 2^24), and the
// reference is bedrock on every cell of the side when `reference_bedrock`.
// Counting may stop as soon as the total exceeds `limit`; the result is then
// some value above `limit`.
using CountSide = std::int64_t (*)(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                                   std::uint32_t cutoff, bool reference_bedrock,
                                   std::int64_t mismatches, std::int64_t limit);

// Adds `weight` to wrong[i] for each cell i of `hashes` on which `candidate`
// disagrees with the reference (as CountSide decides it): the heat map's
// count of the cells each candidate gets wrong. `wrong` has a counter for
// every hash.
using TallySide = void (*)(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                           std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                           std::uint64_t* wrong);

// Some cells of one side of a layer, for the heat map's count: their places
// among the side's cells and their hashes, side by side; without places
// (`at` null), the cells `first` to first + size - 1 in order.
struct TallyCells {
    const std::uint32_t* at = nullptr;
    const std::uint64_t* hashes = nullptr;
    std::size_t size = 0;
    std::uint32_t first = 0;
};

// Where a TallyScan writes the cells it leaves undecided: room for as many as
// it is given and tally_scan_slack more, which it may overwrite.
struct TallyRoom {
    std::uint32_t* at = nullptr;
    std::uint64_t* hashes = nullptr;
};
inline constexpr std::size_t tally_scan_slack = 16;

// The heat map's node scan: decides each of `cells` for every candidate of
// `node` at once (decide_cell), adds `weight` to wrong[place] of each one it
// decides against the reference value `reference_bedrock`, and writes the
// places and hashes of those it leaves undecided to `room`, in order;
// returns their number.
using TallyScan = std::size_t (*)(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                                  bool reference_bedrock, std::uint64_t weight,
                                  std::uint64_t* wrong, TallyRoom room);

std::size_t tally_scan_scalar(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                              bool reference_bedrock, std::uint64_t weight, std::uint64_t* wrong,
                              TallyRoom room);
std::size_t tally_scan_avx2(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                            bool reference_bedrock, std::uint64_t weight, std::uint64_t* wrong,
                            TallyRoom room);
std::size_t tally_scan_avx512(TallyCells cells, const NodeBox& node, std::uint32_t cutoff,
                              bool reference_bedrock, std::uint64_t weight, std::uint64_t* wrong,
                              TallyRoom room);

// What a node scan of one side leaves: the mismatches, those it was given
// and those it decided against the reference, and the number of cells it
// left undecided, at the front of its output. Mismatches above the scan's
// limit mean the node is to be dropped: the scan may have stopped as soon as
// they passed it, and its output is then incomplete.
struct ScanResult {
    std::int64_t mismatches = 0;
    std::size_t left = 0;
};

// Applies the node bound to every cell of one side: adds the cells it decides
// against the reference (sure mismatches of every candidate of the node) to
// `mismatches` and writes the undecided ones, in input order, to `out`. May
// stop as soon as the mismatches exceed `limit` (see ScanResult). `hashes`
// holds the side's full hashes, by index; `in` may be the whole side
// (ColumnsView::whole_side), read from them.
//
// The vector kernels need the node's high words to have no bits below bit 23
// (fits_columns). Then the bound's sum (high mod 2^47) + (c mod 2^47), shifted
// right by 23, is exactly (high mod 2^47) >> 23 plus bits 23..46 of c, and
// decide_cell needs only bits 23..63 of each cell's low word: the vector
// kernels work on the two 24-bit columns alone, while the scalar kernel
// applies decide_cell to the full hash and serves every node.
using ScanSide = ScanResult (*)(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                                const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                                std::int64_t mismatches, std::int64_t limit, Columns out);

std::int64_t count_side_scalar(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                               std::uint32_t cutoff, bool reference_bedrock,
                               std::int64_t mismatches, std::int64_t limit);
std::int64_t count_side_avx2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                             std::int64_t limit);
std::int64_t count_side_avx512(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                               std::uint32_t cutoff, bool reference_bedrock,
                               std::int64_t mismatches, std::int64_t limit);
std::int64_t count_side_sse2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                             std::int64_t limit);
std::int64_t count_side_neon(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                             std::uint32_t cutoff, bool reference_bedrock, std::int64_t mismatches,
                             std::int64_t limit);

void tally_side_scalar(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                       std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                       std::uint64_t* wrong);
void tally_side_avx2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                     std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                     std::uint64_t* wrong);
void tally_side_avx512(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                       std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                       std::uint64_t* wrong);
void tally_side_sse2(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                     std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                     std::uint64_t* wrong);
void tally_side_neon(std::span<const std::uint64_t> hashes, vossel::Xrng candidate,
                     std::uint32_t cutoff, bool reference_bedrock, std::uint64_t weight,
                     std::uint64_t* wrong);

// The scalar scan of a side's cells from `first` on, after a scan that came
// `so_far`, its undecided cells at the front of `out`: the tails of the
// vector scans.
ScanResult scan_side_scalar_from(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                                 std::size_t first, const NodeBox& node, std::uint32_t cutoff,
                                 bool reference_bedrock, ScanResult so_far, std::int64_t limit,
                                 Columns out);

// The scalar narrow decisions (narrow_decision) of a side's cells from
// `first` on, as scan_side_scalar_from: the tails of the narrow scans that
// take whole vectors only.
ScanResult scan_narrow_scalar_from(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                   std::size_t first, const NarrowScan& scan,
                                   bool reference_bedrock, ScanResult so_far, std::int64_t limit,
                                   NarrowColumns out);

ScanResult scan_side_scalar(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, Columns out);
ScanResult scan_side_avx2(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                          const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                          std::int64_t mismatches, std::int64_t limit, Columns out);
ScanResult scan_side_avx512(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, Columns out);
ScanResult scan_side_sse2(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                          const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                          std::int64_t mismatches, std::int64_t limit, Columns out);
ScanResult scan_side_neon(std::span<const std::uint64_t> hashes, const ColumnsView& in,
                          const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                          std::int64_t mismatches, std::int64_t limit, Columns out);

// ScanSide on narrow columns: the cells it leaves undecided go to `out`. It
// decides a subset of the cells ScanSide decides, each the same way (see
// NarrowScan).
using ScanNarrow = ScanResult (*)(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                  const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                                  std::int64_t mismatches, std::int64_t limit, NarrowColumns out);

ScanResult scan_narrow_avx2(std::span<const std::uint64_t> hashes, const NarrowView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, NarrowColumns out);
ScanResult scan_narrow_ssse3(std::span<const std::uint64_t> hashes, const NarrowView& in,
                             const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                             std::int64_t mismatches, std::int64_t limit, NarrowColumns out);
ScanResult scan_narrow_neon(std::span<const std::uint64_t> hashes, const NarrowView& in,
                            const NodeBox& node, std::uint32_t cutoff, bool reference_bedrock,
                            std::int64_t mismatches, std::int64_t limit, NarrowColumns out);
ScanResult scan_narrow_avx512vbmi2(std::span<const std::uint64_t> hashes, const NarrowView& in,
                                   const NodeBox& node, std::uint32_t cutoff,
                                   bool reference_bedrock, std::int64_t mismatches,
                                   std::int64_t limit, NarrowColumns out);

// One instruction set's kernels.
struct KernelSet {
    std::string_view name;
    bool (*supported)();  // whether this CPU and its OS run them
    CountSide count_side;
    ScanSide scan_side;
    // Node scans on narrow columns, which searches use in place of
    // scan_side when a set has them; null when it has not.
    ScanNarrow scan_narrow = nullptr;
    // The heat map's count of wrong cells, cell by cell.
    TallySide tally_side = nullptr;
    // The heat map's node scan; the scalar one's in sets without their own.
    TallyScan tally_scan = tally_scan_scalar;
};

#if defined(QUORRIN_HIGHWAY_KERNELS)
// The kernel sets written with Highway, one pair for each x86 target it
// compiles (kernels/highway.cpp): they follow the hand-written sets.
std::span<const KernelSet> highway_kernel_sets();
#endif

// Every kernel set this build has for its processor family, fastest first;
// the last one (scalar) runs everywhere. Sets of other families are not
// compiled in.
std::span<const KernelSet> all_kernel_sets();

// The environment variable that forces a kernel set by name (`scalar`,
// `sse2`, `avx2`, `neon`, ...), for tests and benchmarks.
inline constexpr const char* kernels_variable = "QUORRIN_KERNELS";

// The kernel set named `name` if this build has it and this machine runs
// it; null otherwise.
const KernelSet* supported_kernel_set(std::string_view name);

// The set named `requested`, or the fastest this machine supports when
// `requested` is null or empty. Throws std::invalid_argument, naming the sets
// it runs, when the name is no set of this build or one this machine cannot
// run.
const KernelSet& choose_kernel_set(const char* requested);

// The kernel set the searches run: choose_kernel_set of QUORRIN_KERNELS,
// read once, at the first search. Throws as choose_kernel_set does.
const KernelSet& best_kernel_set();

}  // namespace quorrin::kernels
