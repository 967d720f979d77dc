#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "search/engines.hpp"
#include "search/search_config.hpp"
#include "vossel/detail/hash_code.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin::testing {

// The matches a search reports, in the order it reports them.
template <class Search, class... Options>
std::vector<Match> collect(Search search, const SearchConfig& config,
                           const vossel::FloorPattern& reference, const Options&... options) {
    std::vector<Match> matches;
    search(config, reference, [&](const Match& match) { matches.push_back(match); }, options...);
    return matches;
}

// The square's pattern for a generator whose state is candidate `counter`.
inline vossel::FloorPattern candidate_pattern(const SearchConfig& config, std::uint64_t counter) {
    vossel::OverworldBedrock generator(0);
    generator.xr = candidate_state(config, counter);
    return square_pattern(generator, config.check_size);
}

// Positional hashes: real cells of layer -60 mixed with arbitrary 64-bit values.
inline std::vector<std::uint64_t> some_hashes(std::mt19937_64& random, std::size_t count) {
    std::vector<std::uint64_t> hashes(count);
    for (std::uint64_t& hash : hashes) {
        if (random() % 2 == 0) {
            hash = random();
        } else {
            const auto x = static_cast<std::int32_t>(random() % 4096) - 2048;
            const auto z = static_cast<std::int32_t>(random() % 4096) - 2048;
            hash = static_cast<std::uint64_t>(vossel::detail::hash_code(x, search_layer, z));
        }
    }
    return hashes;
}

}  // namespace quorrin::testing
