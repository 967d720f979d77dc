// The seed kernels for AVX2: four seeds a vector. AVX2 has no 64-bit
// multiplication, rotation or unsigned comparison; the compiler builds each
// from 32-bit products, shifts and a flipped sign bit.
#define QUORRIN_SEED_ISA avx2
#define QUORRIN_SEED_TARGET __attribute__((target("avx2")))
#include "seeds/seed_kernel.inc"

namespace quorrin::seeds {

void derive_states_avx2(std::uint64_t first, std::size_t count, std::uint64_t* high,
                        std::uint64_t* low) {
    avx2::derive_states(first, count, high, low);
}

void search_block_avx2(const SeedCells& cells, std::uint64_t first, std::size_t count,
                       std::vector<SeedMatch>& out) {
    avx2::search_block(cells, first, count, out);
}

}  // namespace quorrin::seeds
