#pragma once

#include <cmath>
#include <cstdint>

#include "vossel/detail/interpolation.hpp"

namespace vossel::detail {

// Chance that a cell of layer y is bedrock: 1 at y = -64 falling to 0 at
// y = -59, unclamped, in single precision. At y = -60 it is 0.19999999F.
constexpr float bedrock_density(std::int32_t y) noexcept {
    return lerp_from_progress(static_cast<float>(y), -64.0F, -59.0F, 1.0F, 0.0F);
}

// The number of 24-bit draws that make a cell of layer y bedrock: a cell is
// bedrock exactly when the top 24 bits of its draw are below this cutoff.
// next_float() is draw / 2^24 exactly, so draw / 2^24 < density holds for the
// draws below ceil(density * 2^24), the product being exact in float.
inline std::uint32_t bedrock_draw_cutoff(std::int32_t y) noexcept {
    constexpr float draw_count = 16777216.0F;
    const float density = bedrock_density(y);
    if (!(density > 0.0F)) {
        return 0;
    }
    if (density >= 1.0F) {
        return 1U << 24U;
    }
    return static_cast<std::uint32_t>(std::ceil(density * draw_count));
}

}  // namespace vossel::detail
