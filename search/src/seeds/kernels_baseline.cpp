// The seed kernels for the build's own target: SSE2 on x86-64, NEON on
// aarch64, whatever the compiler vectorises for on any other processor.
#define QUORRIN_SEED_ISA baseline
#define QUORRIN_SEED_TARGET
#include "seeds/seed_kernel.inc"

namespace quorrin::seeds {

void derive_states_baseline(std::uint64_t first, std::size_t count, std::uint64_t* high,
                            std::uint64_t* low) {
    baseline::derive_states(first, count, high, low);
}

void search_block_baseline(const SeedCells& cells, std::uint64_t first, std::size_t count,
                           std::vector<SeedMatch>& out) {
    baseline::search_block(cells, first, count, out);
}

}  // namespace quorrin::seeds
