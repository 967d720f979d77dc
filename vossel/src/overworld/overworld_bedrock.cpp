/*
 * Turns a world seed into deriver state through four order-dependent, in-place state updates.
 */
#include "vossel/overworld/overworld_bedrock.hpp"

namespace vossel {

OverworldBedrock::OverworldBedrock(std::uint64_t seed) noexcept {
    xr.create_xrng_seed(seed);
    xr.create_random_deriver();
    xr.create_random_string();
    xr.create_random_deriver();
}

}  // namespace vossel
