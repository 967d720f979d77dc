#pragma once

#include <cstddef>
#include <cstdint>

#include "vossel/detail/interpolation.hpp"
#include "vossel/overworld/detail/draw_cutoff.hpp"

namespace vossel {

// Chance that a cell of layer y is bedrock: 1 at y = -64 falling to 0 at
// y = -59, unclamped, in single precision. At y = -60 it is 0.19999999F.
// This value holds only where the including code keeps strict single
// precision (see interpolation.hpp); cells are decided by the draw cutoff
// below, which no compiler option can move.
constexpr float bedrock_density(std::int32_t y) noexcept {
    return detail::lerp_from_progress(static_cast<float>(y), -64.0F, -59.0F, 1.0F, 0.0F);
}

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
    return detail::draw_cutoff::middle_layers[static_cast<std::size_t>(layer)];
}

}  // namespace vossel
