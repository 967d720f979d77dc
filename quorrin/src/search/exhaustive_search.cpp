/*
 * Tests the candidates one after another against the cell table. Counters rise through the loop,
 * so matches reach the sink in ascending order without a sort.
 */
#include <cassert>

#include "search/cell_table.hpp"
#include "search/engines.hpp"

namespace quorrin {

void search_exhaustive(const SearchConfig& config, const vossel::FloorPattern& reference,
                       const MatchSink& sink, const kernels::KernelSet& kernels) {
    assert(within_design(config));
    const CellTable table = make_cell_table(config, reference);
    const std::int64_t limit = mismatch_limit(table.size(), config.threshold);
    // Counts are never negative, so under a negative limit no candidate could match.
    if (limit < 0) {
        return;
    }
    const kernels::CellSpan cells = table.cells();
    const std::uint64_t count = candidate_count(config);
    for (std::uint64_t counter = 0; counter < count; ++counter) {
        const vossel::Xrng state = candidate_state(config, counter);
        const std::int64_t mismatches = kernels.count_mismatches(cells, state, table.cutoff, limit);
        // The kernel stops early only above the limit, so a count that passes here covers every
        // cell.
        if (mismatches <= limit) {
            sink(Match{counter, state, similarity_of(table.size(), mismatches)});
        }
    }
}

}  // namespace quorrin
