#pragma once

#include <cstdint>

#include "cell_decision.hpp"
#include "quorrin/recovery.hpp"

// How a set of states decides one cell: the interval bound on the cell's
// 24-bit draw over the states' free bits, the carry into the draw included.
namespace quorrin::recovery {

namespace bits {
inline constexpr std::uint64_t low_17 = (std::uint64_t{1} << 17U) - 1;
inline constexpr std::uint64_t low_23 = (std::uint64_t{1} << 23U) - 1;
inline constexpr std::uint64_t low_40 = (std::uint64_t{1} << 40U) - 1;
inline constexpr std::uint64_t low_47 = (std::uint64_t{1} << 47U) - 1;
}  // namespace bits

// What the cell-independent part of the bound needs of a set of states: the
// least and greatest values of `high` over it, split at bit 47, and the bits
// of `low` that are fixed.
struct BoundNode {
    std::uint64_t high_min_47 = 0;   // high mod 2^47, free bits 0
    std::uint64_t high_max_47 = 0;   // high mod 2^47, free bits 1
    std::uint64_t high_min_top = 0;  // high >> 47, free bits 0
    std::uint64_t high_max_top = 0;  // high >> 47, free bits 1
    std::uint64_t low = 0;           // the fixed bits of low, free bits 0
    std::uint64_t low_free = 0;
};

constexpr BoundNode bound_node(const PartialState& states) noexcept {
    const std::uint64_t high_max = states.high | states.high_free;
    return {states.high & bits::low_47,
            high_max & bits::low_47,
            states.high >> 47U,
            high_max >> 47U,
            states.low,
            states.low_free};
}

// The draws a cell may take over a set of states: every draw is
// (d mod 2^24) for some d in [least, most].
struct DrawRange {
    std::uint64_t least;
    std::uint64_t most;
};

// Why the range holds. A state (high, low) draws for a cell of hash h from
// (high, c) with c = low ^ h; the draw is the top 24 bits of
//     out = rotl(s, 17) + c  (mod 2^64),  s = high + c  (mod 2^64).
// Split s at bit 47: its low part comes from the integer
//     a = (high mod 2^47) + (c mod 2^47)  < 2^48,
// its top 17 bits are r = ((high >> 47) + (c >> 47) + (a >> 47)) mod 2^17,
// and rotl(s, 17) = (a mod 2^47) * 2^17 + r. So out is the integer
//     X = a * 2^17 + r + c
// modulo 2^64, and the draw is floor(X / 2^40) mod 2^24. Over the set, c runs
// between c_min = (low ^ h) with its free bits 0 and c_max with them 1, and
// setting a bit never lowers c, c mod 2^47 nor c >> 47; likewise for high. So
// a lies between its values at (high_min, c_min) and (high_max, c_max), and
// so does the unreduced sum behind r; r itself lies between those sums mod
// 2^17 unless they straddle a multiple of 2^17, when it may be anything.
// X, monotone in a, r and c, then lies between X_min and X_max, and so the
// draw's unreduced d = floor(X / 2^40) between theirs. Treating a, r and c as
// independent (they share bits of c) makes the range wider, never wrong.
// floor(X / 2^40) is worked out without overflow as
//     (a >> 23) + (c >> 40) + ((((a mod 2^23) << 17) + r + (c mod 2^40)) >> 40),
// whose last term, the carry into the draw, is 0 or 1. With every bit fixed
// the range is one draw, the cell's own.
constexpr DrawRange draw_range(const BoundNode& node, std::uint64_t hash) noexcept {
    using namespace bits;
    const std::uint64_t c_min = (node.low ^ hash) & ~node.low_free;
    const std::uint64_t c_max = c_min | node.low_free;
    const std::uint64_t a_min = node.high_min_47 + (c_min & low_47);
    const std::uint64_t a_max = node.high_max_47 + (c_max & low_47);
    const std::uint64_t top_min = node.high_min_top + (c_min >> 47U) + (a_min >> 47U);
    const std::uint64_t top_max = node.high_max_top + (c_max >> 47U) + (a_max >> 47U);
    std::uint64_t r_min = 0;
    std::uint64_t r_max = low_17;
    if ((top_min >> 17U) == (top_max >> 17U)) {
        r_min = top_min & low_17;
        r_max = top_max & low_17;
    }
    const auto draw = [](std::uint64_t a, std::uint64_t r, std::uint64_t c) {
        return (a >> 23U) + (c >> 40U) + ((((a & low_23) << 17U) + r + (c & low_40)) >> 40U);
    };
    return {draw(a_min, r_min, c_min), draw(a_max, r_max, c_max)};
}

// Whether every state of the node makes the cell bedrock (its draw below
// `cutoff`, 0 < cutoff < 2^24), none does, or the bound cannot tell. A range
// that crosses a multiple of 2^24 holds draws 2^24 - 1 and 0, one on each
// side of any such cutoff, and stays undecided.
constexpr CellDecision decide(const DrawRange& range, std::uint32_t cutoff) noexcept {
    if ((range.least >> 24U) != (range.most >> 24U)) {
        return CellDecision::undecided;
    }
    if ((range.most & bound::draw_mask) < cutoff) {
        return CellDecision::bedrock;
    }
    if ((range.least & bound::draw_mask) >= cutoff) {
        return CellDecision::clear;
    }
    return CellDecision::undecided;
}

constexpr CellDecision decide(const BoundNode& node, std::uint64_t hash,
                              std::uint32_t cutoff) noexcept {
    return decide(draw_range(node, hash), cutoff);
}

}  // namespace quorrin::recovery
