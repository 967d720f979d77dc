#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How the cutoffs of the layers between -64 and -59 are worked out while
// compiling, from the density's single-precision steps done exactly on
// integers (see bedrock_draw_cutoff).
namespace vossel::detail::draw_cutoff {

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

}  // namespace vossel::detail::draw_cutoff
