#pragma once

#include <cstdint>

#include "vossel/overworld/xrng/xrng.hpp"

namespace quorrin {

// Whether a cell is bedrock for one candidate state: the cell's generator is
// the candidate with the cell's positional hash mixed into its low word, and
// the cell is bedrock when the top 24 bits of that generator's first draw are
// below `cutoff`. This is OverworldBedrock::is_bedrock with the layer's density
// turned into a draw count once.
constexpr bool draw_is_bedrock(vossel::Xrng candidate, std::uint64_t hash,
                               std::uint32_t cutoff) noexcept {
    candidate.low ^= hash;
    return candidate.next(24) < cutoff;
}

// A set of candidate states: every state whose low word is `low_fixed` with
// any of the bits of `low_free` set, and whose high word is `high_fixed` with
// any of the bits of `high_free` set. Fixed and free bits do not overlap.
struct NodeBox {
    std::uint64_t low_fixed = 0;
    std::uint64_t low_free = 0;
    std::uint64_t high_fixed = 0;
    std::uint64_t high_free = 0;
};

enum class CellDecision : std::uint8_t {
    bedrock,    // bedrock for every candidate of the node
    clear,      // bedrock for none of them
    undecided,  // the bound cannot tell
};

namespace bound {
inline constexpr std::uint64_t low_47_bits = (std::uint64_t{1} << 47U) - 1;
inline constexpr std::uint64_t draw_mask = (std::uint64_t{1} << 24U) - 1;
}  // namespace bound

// Decides a cell for a whole node at once, or says it cannot.
//
// Why the bound is sound. For a candidate (low, high) the cell's state is
// (high, c) with c = low ^ hash, and the draw's top 24 bits are
//     r = (rotl(s, 17) + c) >> 40,  s = high + c  (mod 2^64).
// The rotation brings bits 23..46 of s to bits 40..63, so
//     r = (A + B + carry) mod 2^24,
// where A = bits 23..46 of s, B = c >> 40, and carry in {0, 1} is the carry
// into bit 40 of the final addition. Bits 0..46 of s depend only on bits
// 0..46 of the operands, so A = A' mod 2^24 with the unreduced
//     A' = ((high mod 2^47) + (c mod 2^47)) >> 23,
// and r = T mod 2^24 with T = A' + B + carry.
// Over the node, c is c_min = (hash ^ low_fixed) & ~low_free with any bits of
// low_free set; setting a bit never lowers c mod 2^47 nor c >> 40, so both
// lie between their values at c_min and at c_max = c_min | low_free. Likewise
// high mod 2^47 lies between high_fixed and high_fixed | high_free (mod 2^47).
// A' and B are monotone in those, hence for every candidate of the node
//     T_min = A'_min + B_min  <=  T  <=  A'_max + B_max + 1 = T_max.
// If T_min and T_max lie in the same block of 2^24 values, r runs within
// [T_min mod 2^24, T_max mod 2^24]: the cell is bedrock for all candidates
// when the top of that range is below the cutoff, for none when its bottom is
// at or above it. If the range crosses a multiple of 2^24, r may wrap around
// and the cell stays undecided. Treating A', B and the carry as independent
// (they share bits of c) makes the bound looser, never wrong.
constexpr CellDecision decide_cell(const NodeBox& node, std::uint64_t hash,
                                   std::uint32_t cutoff) noexcept {
    using namespace bound;
    const std::uint64_t c_min = (hash ^ node.low_fixed) & ~node.low_free;
    const std::uint64_t c_max = c_min | node.low_free;
    const std::uint64_t high_max = node.high_fixed | node.high_free;
    const std::uint64_t t_min =
        (((node.high_fixed & low_47_bits) + (c_min & low_47_bits)) >> 23U) + (c_min >> 40U);
    const std::uint64_t t_max =
        (((high_max & low_47_bits) + (c_max & low_47_bits)) >> 23U) + (c_max >> 40U) + 1;
    if ((t_min >> 24U) != (t_max >> 24U)) {
        return CellDecision::undecided;
    }
    if ((t_max & draw_mask) < cutoff) {
        return CellDecision::bedrock;
    }
    if ((t_min & draw_mask) >= cutoff) {
        return CellDecision::clear;
    }
    return CellDecision::undecided;
}

// decide_cell's decision as two flags, computed without branches: for scans
// whose cells fall every way at random, where a processor would mispredict
// about one cell in two. At most one flag is set; neither is undecided.
struct CellVerdict {
    bool bedrock;
    bool clear;
};

constexpr CellVerdict cell_verdict(const NodeBox& node, std::uint64_t hash,
                                   std::uint32_t cutoff) noexcept {
    using namespace bound;
    const std::uint64_t c_min = (hash ^ node.low_fixed) & ~node.low_free;
    const std::uint64_t c_max = c_min | node.low_free;
    const std::uint64_t high_max = node.high_fixed | node.high_free;
    const std::uint64_t t_min =
        (((node.high_fixed & low_47_bits) + (c_min & low_47_bits)) >> 23U) + (c_min >> 40U);
    const std::uint64_t t_max =
        (((high_max & low_47_bits) + (c_max & low_47_bits)) >> 23U) + (c_max >> 40U) + 1;
    const bool one_block = (t_min >> 24U) == (t_max >> 24U);
    const bool bedrock = one_block & ((t_max & draw_mask) < cutoff);
    const bool clear = one_block & ((t_min & draw_mask) >= cutoff);
    return {bedrock, clear};
}

}  // namespace quorrin
