#include "chunk_scheduler.hpp"

#include <algorithm>

namespace quorrin {

std::vector<std::uint64_t> batch_starts(const std::vector<FoundPieces>& parts,
                                        std::uint64_t batch) {
    if (std::ranges::all_of(parts, [](const FoundPieces& part) { return part.size() == 0; })) {
        return {};
    }
    std::vector<std::uint64_t> starts{0};
    constexpr std::uint64_t samples_a_batch = 8;
    const std::uint64_t step = std::max<std::uint64_t>(1, batch / samples_a_batch);
    std::vector<std::uint64_t> samples;
    for (const FoundPieces& part : parts) {
        for (std::uint64_t i = step - 1; i < part.size(); i += step) {
            samples.push_back(part[i].counter);
        }
    }
    std::ranges::sort(samples);
    for (std::size_t i = samples_a_batch - 1; i < samples.size(); i += samples_a_batch) {
        starts.push_back(samples[i] + 1);
    }
    return starts;
}

}  // namespace quorrin
