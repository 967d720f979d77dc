#include <array>

#include "kernels/kernels.hpp"

namespace quorrin::kernels {
namespace {

bool avx512_supported() {
    // The check covers the OS too: it reports a feature only where the OS
    // saves the registers it uses.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
}

bool avx512vbmi2_supported() {
    return avx512_supported() && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2");
}

bool avx2_supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

bool always_supported() { return true; }

constexpr std::array kernel_sets{
    KernelSet{"avx512vbmi2", avx512vbmi2_supported, count_side_avx512, scan_side_avx512,
              scan_narrow_avx512vbmi2},
    KernelSet{"avx512", avx512_supported, count_side_avx512, scan_side_avx512},
    KernelSet{"avx2", avx2_supported, count_side_avx2, scan_side_avx2},
    KernelSet{"scalar", always_supported, count_side_scalar, scan_side_scalar},
};

}  // namespace

std::span<const KernelSet> all_kernel_sets() { return kernel_sets; }

const KernelSet& best_kernel_set() {
    static const KernelSet& best = []() -> const KernelSet& {
        for (const KernelSet& set : kernel_sets) {
            if (set.supported()) {
                return set;
            }
        }
        return kernel_sets.back();
    }();
    return best;
}

}  // namespace quorrin::kernels
