#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorrin/recovery.hpp"

// The order in which recovery fixes the bits of a state: a level at a time,
// the bits that decide the most cells first.
namespace quorrin::recovery {

// The bits one level fixes, as masks of the two words.
struct BitLevel {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// The levels, from the root down. For j = 46 down to 0 a level fixes low bit
// j + 17, high bit j and low bit j (low bit j + 17 only while it is not fixed
// already, so for j >= 30): bits 23 to 46 of high + c reach the draw through
// the rotation, and low bit j + 17 sits beside high bit j in the draw's
// final addition. Then one level a bit for high bits 63 down to 47, which
// only reach the draw through the carry into it and decide a cell next to
// never. Every bit of the two words is in exactly one level.
inline constexpr std::size_t level_count = 47 + 17;

constexpr std::array<BitLevel, level_count> make_levels() noexcept {
    std::array<BitLevel, level_count> levels{};
    std::size_t next = 0;
    for (int j = 46; j >= 0; --j) {
        BitLevel& level = levels[next++];
        const auto bit = static_cast<unsigned>(j);
        level.high = std::uint64_t{1} << bit;
        level.low = std::uint64_t{1} << bit;
        if (j >= 30) {
            level.low |= std::uint64_t{1} << (bit + 17U);
        }
    }
    for (unsigned bit = 63; bit >= 47; --bit) {
        levels[next++].high = std::uint64_t{1} << bit;
    }
    return levels;
}

inline constexpr std::array<BitLevel, level_count> levels = make_levels();

// The bits of `level` that `states` leaves free: those a node of it splits on.
constexpr BitLevel free_at(const BitLevel& level, const PartialState& states) noexcept {
    return {level.high & states.high_free, level.low & states.low_free};
}

// The number of children of a node that splits on `free` bits: 2^(bits).
constexpr unsigned child_count(const BitLevel& free) noexcept {
    return 1U << static_cast<unsigned>(std::popcount(free.high) + std::popcount(free.low));
}

// Child `index` of `states` that splits on `free`: the free bits of the level
// set from the bits of `index`, the level's high bits taking its lowest bits
// in ascending order, then its low bits.
constexpr PartialState child_of(const PartialState& states, const BitLevel& free,
                                unsigned index) noexcept {
    PartialState child = states;
    child.high_free &= ~free.high;
    child.low_free &= ~free.low;
    unsigned next = 0;
    for (std::uint64_t mask = free.high; mask != 0; mask &= mask - 1) {
        if (((index >> next++) & 1U) != 0) {
            child.high |= std::uint64_t{1} << std::countr_zero(mask);
        }
    }
    for (std::uint64_t mask = free.low; mask != 0; mask &= mask - 1) {
        if (((index >> next++) & 1U) != 0) {
            child.low |= std::uint64_t{1} << std::countr_zero(mask);
        }
    }
    return child;
}

}  // namespace quorrin::recovery
