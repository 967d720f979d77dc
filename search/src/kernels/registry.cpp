// Which kernel sets a build has, and which one a search runs. Each processor
// family's kernel files are compiled for it alone (search/CMakeLists.txt
// defines QUORRIN_KERNELS_X86_64 or QUORRIN_KERNELS_AARCH64); any other
// processor has the scalar kernels only.
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/kernels.hpp"

namespace quorrin::kernels {
namespace {

#if defined(QUORRIN_KERNELS_X86_64)
// __builtin_cpu_supports covers the OS too: it reports a feature only where
// the OS saves the registers it uses.
bool avx512_supported() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
}

bool avx512vbmi2_supported() {
    return avx512_supported() && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2");
}

bool avx2_supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

bool ssse3_supported() { return __builtin_cpu_supports("ssse3"); }
#endif

// SSE2 is part of every x86-64 processor, NEON of every aarch64 one.
bool always_supported() { return true; }

constexpr std::array hand_written_sets {
#if defined(QUORRIN_KERNELS_X86_64)
    KernelSet{"avx512vbmi2",           avx512vbmi2_supported, count_side_avx512, scan_side_avx512,
              scan_narrow_avx512vbmi2, tally_side_avx512,     tally_scan_avx512},
        KernelSet{"avx512", avx512_supported,  count_side_avx512, scan_side_avx512,
                  nullptr,  tally_side_avx512, tally_scan_avx512},
        KernelSet{"avx2",           avx2_supported,  count_side_avx2, scan_side_avx2,
                  scan_narrow_avx2, tally_side_avx2, tally_scan_avx2},
        KernelSet{"avx2_wide", avx2_supported,  count_side_avx2, scan_side_avx2,
                  nullptr,     tally_side_avx2, tally_scan_avx2},
        KernelSet{"ssse3",        ssse3_supported,   count_side_sse2,
                  scan_side_sse2, scan_narrow_ssse3, tally_side_sse2},
        KernelSet{"sse2",         always_supported, count_side_sse2,
                  scan_side_sse2, nullptr,          tally_side_sse2},
#elif defined(QUORRIN_KERNELS_AARCH64)
    KernelSet{"neon",         always_supported, count_side_neon,
              scan_side_neon, scan_narrow_neon, tally_side_neon},
        KernelSet{"neon_wide",    always_supported, count_side_neon,
                  scan_side_neon, nullptr,          tally_side_neon},
#endif
        KernelSet{"scalar",         always_supported, count_side_scalar,
                  scan_side_scalar, nullptr,          tally_side_scalar},
};

// The hand-written sets, then those written with Highway where the build has
// them, then the scalar reference.
std::span<const KernelSet> kernel_sets() {
#if defined(QUORRIN_HIGHWAY_KERNELS)
    static const std::vector<KernelSet> sets = [] {
        std::vector<KernelSet> all(hand_written_sets.begin(), hand_written_sets.end() - 1);
        const auto highway = highway_kernel_sets();
        all.insert(all.end(), highway.begin(), highway.end());
        all.push_back(hand_written_sets.back());
        return all;
    }();
    return sets;
#else
    return hand_written_sets;
#endif
}

const KernelSet& fastest_supported() {
    for (const KernelSet& set : kernel_sets()) {
        if (set.supported()) {
            return set;
        }
    }
    return kernel_sets().back();
}

}  // namespace

std::span<const KernelSet> all_kernel_sets() { return kernel_sets(); }

const KernelSet* supported_kernel_set(std::string_view name) {
    for (const KernelSet& set : kernel_sets()) {
        if (set.name == name) {
            return set.supported() ? &set : nullptr;
        }
    }
    return nullptr;
}

const KernelSet& choose_kernel_set(const char* requested) {
    if (requested == nullptr || *requested == '\0') {
        return fastest_supported();
    }
    if (const KernelSet* set = supported_kernel_set(requested)) {
        return *set;
    }
    std::string runs;
    for (const KernelSet& set : kernel_sets()) {
        if (set.supported()) {
            runs += (runs.empty() ? "" : ", ") + std::string(set.name);
        }
    }
    throw std::invalid_argument(std::string(kernels_variable) + "=" + requested +
                                " names no kernel set this machine runs (it runs " + runs + ")");
}

const KernelSet& best_kernel_set() {
    // Read once: a search never changes kernels half-way. A failed choice is
    // not remembered, and throws again at the next search.
    static const KernelSet& chosen =
        choose_kernel_set(std::getenv(kernels_variable));  // NOLINT(concurrency-mt-unsafe)
    return chosen;
}

}  // namespace quorrin::kernels
