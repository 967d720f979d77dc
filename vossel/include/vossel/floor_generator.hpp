#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

namespace vossel {

// One boolean per cell of a box, true for bedrock, ordered y outermost, then
// z, then x fastest: cell (x, y, z) stands at
// ((y - y_min) * z_extent + (z - z_min)) * x_extent + (x - x_min).
using FloorPattern = std::vector<bool>;

// A floor generator is made from a 64-bit world seed and decides single
// cells; a decision depends only on the seed and the cell.
template <class Generator>
concept FloorGenerator = std::constructible_from<Generator, std::uint64_t> &&
    requires(const Generator& generator, std::int32_t x, std::int32_t y, std::int32_t z) {
    { generator.is_bedrock(x, y, z) } -> std::same_as<bool>;
};

// The floor pattern of the half-open box [x_min, x_max) x [y_min, y_max) x
// [z_min, z_max). A box with any extent not positive gives an empty pattern.
// The pattern grows one cell at a time; the caller owns it.
template <FloorGenerator Generator>
[[nodiscard]] FloorPattern generate_range(const Generator& generator, std::int32_t x_min,
                                          std::int32_t y_min, std::int32_t z_min,
                                          std::int32_t x_max, std::int32_t y_max,
                                          std::int32_t z_max) {
    FloorPattern pattern;
    for (std::int32_t y = y_min; y < y_max; ++y) {
        for (std::int32_t z = z_min; z < z_max; ++z) {
            for (std::int32_t x = x_min; x < x_max; ++x) {
                pattern.push_back(generator.is_bedrock(x, y, z));
            }
        }
    }
    return pattern;
}

}  // namespace vossel
