/*
 * Numbers the candidates, builds the generator state for a number and turns a similarity threshold
 * into a whole mismatch limit. None of it checks the config, which must already satisfy
 * within_design.
 */
#include "search/search_config.hpp"

namespace quorrin {

std::uint64_t candidate_count(const SearchConfig& config) {
    const auto counter_max = static_cast<unsigned>(3 * config.bruteforce_bit_count);
    return std::uint64_t{1} << counter_max;
}

vossel::Xrng candidate_state(const SearchConfig& config, std::uint64_t counter) {
    const auto bits = static_cast<unsigned>(config.bruteforce_bit_count);
    const std::uint64_t group_mask = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t low0 = counter & group_mask;
    const std::uint64_t low17 = (counter >> bits) & group_mask;
    const std::uint64_t high17 = (counter >> (2 * bits)) & group_mask;
    vossel::Xrng state;
    // At 10 bits the groups start at bits 54 and 37; at 17 bits they meet at bit 47 without
    // overlapping.
    state.low = (low0 << (64 - bits)) | (low17 << (47 - bits));
    state.high = high17 << (47 - bits);
    return state;
}

double similarity_of(std::int64_t cell_count, std::int64_t mismatches) {
    return static_cast<double>(cell_count - mismatches) / static_cast<double>(cell_count);
}

std::int64_t mismatch_limit(std::int64_t cell_count, double threshold) {
    // Similarity falls as mismatches grow, so the reportable counts are 0..limit.
    std::int64_t limit = -1;
    // An empty square gives 0 / 0, which compares false, so the limit stays -1.
    while (limit < cell_count && similarity_of(cell_count, limit + 1) > threshold) {
        ++limit;
    }
    return limit;
}

}  // namespace quorrin
