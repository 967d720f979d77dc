/*
 * Draws the whole square for every candidate and compares it with the reference as a pattern.
 * There is no cell table, mismatch limit or early stop, so misses are drawn in full too.
 */
#include <cassert>

#include "main/similarity.hpp"
#include "search/engines.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {

void search_readable(const SearchConfig& config, const vossel::FloorPattern& reference,
                     const MatchSink& sink) {
    assert(within_design(config));
    // Built once; its state words are overwritten for every candidate.
    vossel::OverworldBedrock modified_state(0);
    const std::uint64_t count = candidate_count(config);
    for (std::uint64_t counter = 0; counter < count; ++counter) {
        modified_state.xr = candidate_state(config, counter);
        const vossel::FloorPattern bedrock_pattern =
            square_pattern(modified_state, config.check_size);
        const double similarity = similarity_check(reference, bedrock_pattern);
        // Strictly greater: a candidate exactly at the threshold is not reported.
        if (similarity > config.threshold) {
            sink(Match{counter, modified_state.xr, similarity});
        }
    }
}

}  // namespace quorrin
