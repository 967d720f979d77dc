#pragma once

#include <cstdint>

#include "vossel/detail/wrapping.hpp"
#include "vossel/export.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/xrng/detail/bits.hpp"

namespace vossel {

// A xoroshiro128++ generator (rotations 49 and 28, shift 21, output rotation
// 17) whose 128-bit state callers read and write directly. `low` is the
// algorithm's first state word, `high` its second. Copying an Xrng forks the
// sequence: the copy and the original draw the same values independently.
// Any state is legal; the all-zero state draws 0 forever.
struct VOSSEL_EXPORT Xrng {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // One step: returns rotl(high + low, 17) + low (sums modulo 2^64) and
    // advances the state.
    constexpr std::uint64_t next_long() noexcept {
        const std::uint64_t result =
            detail::wrapping_add(detail::rotl64(detail::wrapping_add(high, low), 17), low);
        const std::uint64_t t = low ^ high;
        high = detail::rotl64(t, 28);
        low = detail::rotl64(low, 49) ^ t ^ (t << 21U);
        return result;
    }

    // The top `bits` bits of one step; bits must lie in 1..64.
    constexpr std::uint64_t next(std::uint8_t bits) noexcept { return next_long() >> (64U - bits); }

    // next(24) / 2^24: a multiple of 2^-24 in [0, 1), never 1.0.
    constexpr float next_float() noexcept { return static_cast<float>(next(24)) / 16777216.0F; }

    // Replaces the whole state by one derived from a world seed; the previous
    // state plays no part.
    void create_xrng_seed(std::uint64_t seed) noexcept;

    // Replaces the state by two fresh draws: low = first, high = second.
    void create_random_deriver() noexcept;

    // Mixes a fixed pair of constants into the state, one per word. Applying
    // it twice restores the state.
    void create_random_string() noexcept;

    // Specialises a copy of a deriver state to one cell: low ^= hash_code(x, y, z).
    constexpr void create_random(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
        low ^= static_cast<std::uint64_t>(hash_code(x, y, z));
    }

    friend constexpr bool operator==(const Xrng&, const Xrng&) = default;
};

}  // namespace vossel
