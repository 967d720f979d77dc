/*
 * Rewrites the 128-bit state in place, by seed, draws or constants.
 */
#include "vossel/overworld/xrng/xrng.hpp"

#include "vossel/detail/wrapping.hpp"
#include "vossel/overworld/xrng/detail/bits.hpp"

namespace vossel {

void Xrng::create_xrng_seed(std::uint64_t seed) noexcept {
    const std::uint64_t l = seed ^ 0x6a09e667f3bcc909U;
    // + the golden-ratio constant, modulo 2^64
    high = detail::split_mix_64_int(detail::wrapping_add(l, 0x9e3779b97f4a7c15U));
    // The mix is one-to-one and its two inputs differ, so the state is never all-zero.
    low = detail::split_mix_64_int(l);
}

void Xrng::create_random_deriver() noexcept {
    // Both draws finish before either word is overwritten, because next_long() reads and advances
    // both.
    const std::uint64_t first = next_long();
    const std::uint64_t second = next_long();
    high = second;
    low = first;
}

void Xrng::create_random_string() noexcept {
    high ^= 0xc4dc7cf90e1b3b94U;
    low ^= 0xbbf7928b7bf1d285U;
}

}  // namespace vossel
