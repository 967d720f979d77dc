// Which seed kernel sets a build has, and which one a seed search runs. The
// AVX2 and AVX-512 sets are compiled for x86-64 alone (search/CMakeLists.txt
// defines QUORRIN_KERNELS_X86_64); every processor has the baseline set.
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "seeds/seed_kernels.hpp"

namespace quorrin::seeds {
namespace {

#if defined(QUORRIN_KERNELS_X86_64)
// __builtin_cpu_supports covers the OS too: it reports a feature only where
// the OS saves the registers it uses.
bool avx512_supported() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}

bool avx2_supported() { return __builtin_cpu_supports("avx2"); }
#endif

bool always_supported() { return true; }

constexpr std::array seed_kernel_sets {
#if defined(QUORRIN_KERNELS_X86_64)
    SeedKernelSet{"avx512", avx512_supported, derive_states_avx512, search_block_avx512},
        SeedKernelSet{"avx2", avx2_supported, derive_states_avx2, search_block_avx2},
#endif
        SeedKernelSet{"baseline", always_supported, derive_states_baseline, search_block_baseline},
};

}  // namespace

std::span<const SeedKernelSet> all_seed_kernel_sets() { return seed_kernel_sets; }

const SeedKernelSet& choose_seed_kernel_set(const char* requested) {
    const bool any = requested == nullptr || *requested == '\0';
    std::string runs;
    for (const SeedKernelSet& set : seed_kernel_sets) {
        if (set.supported()) {
            if (any || set.name == requested) {
                return set;
            }
            runs += (runs.empty() ? "" : ", ") + std::string(set.name);
        }
    }
    throw std::invalid_argument(std::string(seed_kernels_variable) + "=" + requested +
                                " names no seed kernel set this machine runs (it runs " + runs +
                                ")");
}

const SeedKernelSet& best_seed_kernel_set() {
    // Read once: a search never changes kernels half-way. A failed choice is
    // not kept, and throws again at the next search.
    static const SeedKernelSet& chosen = choose_seed_kernel_set(
        std::getenv(seed_kernels_variable));  // NOLINT(concurrency-mt-unsafe)
    return chosen;
}

}  // namespace quorrin::seeds
