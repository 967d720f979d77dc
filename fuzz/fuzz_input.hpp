#pragma once

// What the fuzz targets share: reading values from the fuzzer's bytes, and
// shaping hashes so that the node bound's ends land on chosen values.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cell_decision.hpp"

namespace quorrin::fuzz {

// Reads the fuzzer's bytes front to back, little-endian; past the end every
// read yields zeros, so every input is a valid one.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : std::uint8_t{0}; }

    std::uint64_t bytes(unsigned count) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            value |= std::uint64_t{byte()} << (8U * i);
        }
        return value;
    }

    std::uint64_t word() { return bytes(8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(bytes(4)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(bytes(2)); }

    // Whole 8-byte words left.
    [[nodiscard]] std::size_t words_left() const { return (size_ - position_) / 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Stops the fuzzer on a failed check, naming it.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        __builtin_trap();
    }
}

// A 64-bit mixer: spreads a fuzzer word over all bits, so that the derived
// values do not share the word's structure.
constexpr std::uint64_t mix(std::uint64_t value) noexcept {
    value += 0x9e3779b97f4a7c15U;
    value = (value ^ (value >> 30U)) * 0xbf58476d1ce4e5b9U;
    value = (value ^ (value >> 27U)) * 0x94d049bb133111ebU;
    return value ^ (value >> 31U);
}

// A cutoff below 2^24: the search's own, the extremes, or any.
inline std::uint32_t some_cutoff(std::uint8_t selector, std::uint32_t raw,
                                 std::uint32_t search_cutoff) {
    switch (selector % 8U) {
        case 0:
            return search_cutoff;
        case 1:
            return 0;
        case 2:
            return static_cast<std::uint32_t>(bound::draw_mask);
        case 3:
            return 1;
        case 4:
            return static_cast<std::uint32_t>(bound::draw_mask + 1);  // every draw is bedrock
        default:
            return raw & static_cast<std::uint32_t>(bound::draw_mask);
    }
}

// The bound's unreduced sum T (see decide_cell) for a cell word `c` and a
// high word, without the carry.
constexpr std::uint64_t bound_sum(std::uint64_t high, std::uint64_t c) noexcept {
    return (((high & bound::low_47_bits) + (c & bound::low_47_bits)) >> 23U) + (c >> 40U);
}

// Values worth putting a bound end on for a cutoff: next to it, and next to
// the wrap of the 24-bit draw.
constexpr std::uint64_t edge_goal(std::uint32_t cutoff, unsigned choice) noexcept {
    const std::uint64_t goals[] = {cutoff - 2ULL, cutoff - 1ULL,    cutoff, cutoff + 1ULL,
                                   cutoff + 2ULL, bound::draw_mask, 0,      1};
    return goals[choice % 8U] & bound::draw_mask;
}

// A hash whose bound for `node` has its lower end (or, when `upper`, its
// upper end) at `goal` modulo 2^24, searched from the bits of `seed`. Moving
// bits 23..46 of the cell word moves T about one step each; a few corrections
// reach the goal unless the node's free bits sit in the way, and then the hash
// is merely close to it. The free bits of the hash are taken from `free_choice`:
// they play no part in the bound.
constexpr std::uint64_t aimed_hash(const NodeBox& node, std::uint64_t goal, bool upper,
                                   std::uint64_t seed, std::uint64_t free_choice) noexcept {
    const std::uint64_t high = upper ? node.high_fixed | node.high_free : node.high_fixed;
    std::uint64_t c = seed;
    for (int step = 0; step < 6; ++step) {
        const std::uint64_t end = upper ? c | node.low_free : c & ~node.low_free;
        const std::uint64_t sum = bound_sum(high, end) + (upper ? 1U : 0U);
        const std::uint64_t miss = (goal - sum) & bound::draw_mask;
        if (miss == 0) {
            break;
        }
        if (miss < (std::uint64_t{1} << 23U)) {
            c += miss << 23U;
        } else {
            c -= (bound::draw_mask + 1 - miss) << 23U;
        }
    }
    return (c & ~node.low_free) ^ node.low_fixed ^ (free_choice & node.low_free);
}

// A hash from a fuzzer word: the word itself, or, when `aim`, a hash whose
// bound for `node` ends next to an edge of `cutoff`, every choice taken from
// the word.
constexpr std::uint64_t shaped_hash(std::uint64_t word, bool aim, const NodeBox& node,
                                    std::uint32_t cutoff) noexcept {
    if (!aim) {
        return word;
    }
    const std::uint64_t seed = mix(word);
    return aimed_hash(node, edge_goal(cutoff, static_cast<unsigned>(word & 7U)), (word & 8U) != 0,
                      seed, mix(seed));
}

}  // namespace quorrin::fuzz
