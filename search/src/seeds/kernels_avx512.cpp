// The seed kernels for AVX-512: eight seeds a vector, with the 64-bit
// multiplication (AVX-512DQ), rotation and unsigned comparison that the
// derivation and the cells take.
#define QUORRIN_SEED_ISA avx512
#define QUORRIN_SEED_TARGET __attribute__((target("avx512f,avx512dq,avx512vl")))
#include "seeds/seed_kernel.inc"

namespace quorrin::seeds {

void derive_states_avx512(std::uint64_t first, std::size_t count, std::uint64_t* high,
                          std::uint64_t* low) {
    avx512::derive_states(first, count, high, low);
}

void search_block_avx512(const SeedCells& cells, std::uint64_t first, std::size_t count,
                         std::vector<SeedMatch>& out) {
    avx512::search_block(cells, first, count, out);
}

}  // namespace quorrin::seeds
