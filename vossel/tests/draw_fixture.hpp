#pragma once

#include <bit>
#include <cstdint>

#include "vossel/hash_code.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace vossel::testing {

// A generator whose draw at cell (x, y, z) has exactly `draw` as its top 24
// bits: with low = hash_code(x, y, z) the cell's low word is 0, and the first
// output is then rotl(high, 17).
inline OverworldBedrock generator_drawing(std::uint32_t draw, std::int32_t x, std::int32_t y,
                                          std::int32_t z) {
    Xrng state;
    state.low = static_cast<std::uint64_t>(hash_code(x, y, z));
    state.high = std::rotr(std::uint64_t{draw} << 40U, 17);
    return OverworldBedrock::from_state(state);
}

}  // namespace vossel::testing
