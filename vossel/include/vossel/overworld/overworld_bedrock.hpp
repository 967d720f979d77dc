#pragma once

#include <cstdint>

#include "vossel/export.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

namespace vossel {

// The floor generator of a world: decides which cells of the bottom layers
// are bedrock. Every cell at y <= -64 is bedrock, none at y >= -59, and in
// between each cell is an independent draw that depends only on the seed and
// the cell. Deciding a cell never changes `xr`.
struct VOSSEL_EXPORT OverworldBedrock {
    // The deriver state of the world; every cell draws from its own copy.
    Xrng xr;

    // The generator of a world seed: seed, derive, mix the bedrock string,
    // derive again.
    explicit OverworldBedrock(std::uint64_t seed) noexcept;

    // The generator whose deriver state is `state` as it stands, whatever
    // seed (if any) it came from: what a search for the state behind a floor
    // tries.
    [[nodiscard]] static constexpr OverworldBedrock from_state(const Xrng& state) noexcept {
        return OverworldBedrock(state);
    }

    // Whether cell (x, y, z) is bedrock: one draw from a copy of `xr`
    // specialised to the cell, next_float() compared strictly with the
    // layer's density. Decided on the draw's top 24 bits against the layer's
    // cutoff, so that no floating-point option of the including code can
    // change the answer.
    [[nodiscard]] constexpr bool is_bedrock(std::int32_t x, std::int32_t y,
                                            std::int32_t z) const noexcept {
        const std::uint32_t cutoff = bedrock_draw_cutoff(y);
        Xrng cell = xr;
        cell.create_random(x, y, z);
        return cell.next(24) < cutoff;
    }

private:
    constexpr explicit OverworldBedrock(const Xrng& state) noexcept : xr(state) {}
};

}  // namespace vossel
