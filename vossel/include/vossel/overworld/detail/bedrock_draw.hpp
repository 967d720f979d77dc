#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vossel/detail/interpolation.hpp"

namespace vossel::detail {

// Chance that a cell of layer y is bedrock: 1 at y = -64 falling to 0 at
// y = -59, unclamped, in single precision. At y = -60 it is 0.19999999F.
// This value holds only where the including code keeps strict single
// precision (see interpolation.hpp); cells are decided by the draw cutoff
// below, which no compiler option can move.
constexpr float bedrock_density(std::int32_t y) noexcept {
    return lerp_from_progress(static_cast<float>(y), -64.0F, -59.0F, 1.0F, 0.0F);
}

namespace draw_cutoff {

// A binary fraction: significand / 2^scale.
struct Fraction {
    std::uint64_t significand;
    unsigned scale;
};

// numerator / denominator, for 0 < numerator < denominator < 2^32, rounded as
// a float is: to 24 significant bits, ties to even.
constexpr Fraction round_to_float(std::uint64_t numerator, std::uint64_t denominator) noexcept {
    unsigned scale = 0;
    while ((numerator << scale) < (denominator << 23U)) {
        ++scale;
    }
    // Now 2^23 <= numerator * 2^scale / denominator < 2^24.
    const std::uint64_t scaled = numerator << scale;
    std::uint64_t significand = scaled / denominator;
    const std::uint64_t twice_rest = 2 * (scaled % denominator);
    if (twice_rest > denominator || (twice_rest == denominator && significand % 2 == 1)) {
        ++significand;
    }
    return {significand, scale};
}

// The cutoff of layer y = steps - 64 for steps in 1..4, from bedrock_density's
// own single-precision steps done exactly on integers: the progress
// (y + 64) / 5 rounded to a float, the density 1 - progress rounded to a
// float (lerp's other steps, end - start = -1 and the product by it, are
// exact), then ceil(density * 2^24).
constexpr std::uint32_t middle_layer_cutoff(std::uint64_t steps) noexcept {
    const Fraction progress = round_to_float(steps, 5);
    const std::uint64_t one = std::uint64_t{1} << progress.scale;
    const Fraction density = round_to_float(one - progress.significand, one);
    // density < 1, so its scale is at least 24.
    const std::uint64_t unit = std::uint64_t{1} << (density.scale - 24);
    return static_cast<std::uint32_t>((density.significand + unit - 1) / unit);
}

// The cutoffs of layers -63 to -60, worked out while compiling.
inline constexpr std::array<std::uint32_t, 4> middle_layers{
    middle_layer_cutoff(1), middle_layer_cutoff(2), middle_layer_cutoff(3), middle_layer_cutoff(4)};

}  // namespace draw_cutoff

// The number of 24-bit draws that make a cell of layer y bedrock: a cell is
// bedrock exactly when the top 24 bits of its draw are below this cutoff.
// next_float() is draw / 2^24 exactly, so draw / 2^24 < bedrock_density(y)
// holds for the draws below ceil(bedrock_density(y) * 2^24); every draw is
// below the cutoff 2^24 of the layers at and under -64 (density at least 1),
// none below the cutoff 0 of those at and above -59 (density at most 0).
// Integers only: the same answer under any floating-point options.
constexpr std::uint32_t bedrock_draw_cutoff(std::int32_t y) noexcept {
    if (y <= -64) {
        return 1U << 24U;
    }
    if (y >= -59) {
        return 0;
    }
    const std::int32_t layer = y + 63;  // 0 to 3
    return draw_cutoff::middle_layers[static_cast<std::size_t>(layer)];
}

}  // namespace vossel::detail
