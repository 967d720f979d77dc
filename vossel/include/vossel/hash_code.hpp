#pragma once

#include <cstdint>

#include "vossel/detail/wrapping.hpp"

namespace vossel {

// Positional hash of a cell: each cell draws from a copy of the world's
// deriver state whose low word is xored with hash_code(x, y, z) (see
// Xrng::create_random). All arithmetic wraps by definition;
// hash_code(0, 0, 0) == 0.
constexpr std::int64_t hash_code(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
    // Formed at 32 bits before widening: the product wraps for |x| >= 687.
    const auto x_product =
        static_cast<std::int32_t>(detail::wrapping_mul(static_cast<std::uint32_t>(x), 3129871U));
    const auto a = static_cast<std::uint64_t>(static_cast<std::int64_t>(x_product));
    const auto b =
        detail::wrapping_mul(static_cast<std::uint64_t>(static_cast<std::int64_t>(z)), 116129781U);
    const auto i = a ^ b ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
    const auto mixed = detail::wrapping_add(
        detail::wrapping_mul(detail::wrapping_mul(i, i), 42317861U), detail::wrapping_mul(i, 11U));
    // Arithmetic shift: the sign of the mixed value is kept.
    return static_cast<std::int64_t>(mixed) >> 16;
}

}  // namespace vossel
