/*
 * Draws the reference seed's floor square once, then hands it to the pruning search with
 * print_match as the sink, so matches are printed as they are delivered.
 */
#include "main/run.hpp"

#include "main/process.hpp"
#include "main/result_line.hpp"
#include "search/engines.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {

void print_match(const Match& match) { print_line(format_result_line(match)); }

void run_search(const SearchConfig& config) {
    const vossel::OverworldBedrock sample_state(config.reference_seed);
    const vossel::FloorPattern sample_bedrock = square_pattern(sample_state, config.check_size);
    search_pruning(config, sample_bedrock, print_match);
}

}  // namespace quorrin
