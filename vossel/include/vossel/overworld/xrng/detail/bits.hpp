#pragma once

#include <bit>
#include <cstdint>

#include "vossel/detail/wrapping.hpp"

namespace vossel::detail {

// x rotated left by b bits. The generator only uses b = 17, 28 and 49; any b
// in 1..63 is a plain rotation.
constexpr std::uint64_t rotl64(std::uint64_t x, std::uint8_t b) noexcept { return std::rotl(x, b); }

// The SplitMix64 output mix (Stafford's variant 13). Products wrap modulo 2^64;
// split_mix_64_int(0) == 0.
constexpr std::uint64_t split_mix_64_int(std::uint64_t seed) noexcept {
    std::uint64_t z = wrapping_mul(seed ^ (seed >> 30U), 0xbf58476d1ce4e5b9U);
    z = wrapping_mul(z ^ (z >> 27U), 0x94d049bb133111ebU);
    return z ^ (z >> 31U);
}

}  // namespace vossel::detail
