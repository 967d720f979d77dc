/*
 * Tests a range of candidates the direct way: each one's whole floor pattern is built and compared
 * with the reference cell by cell, and those that meet the threshold go to the sink in ascending
 * order.
 */
#include <variant>

#include "engines.hpp"

namespace quorrin {

void search_readable(const Request& request, CandidateRange range, const MatchSink& sink,
                     ThreadProgress& steps) {
    const std::vector<Cell> reference = reference_cells(request);
    for (std::uint64_t candidate = range.begin; candidate < range.end; ++candidate) {
        const auto generator =
            vossel::OverworldBedrock::from_state(candidate_state(request.groups, candidate));
        const vossel::FloorPattern pattern = floor_pattern(generator, request.box);
        std::int64_t known = 0;
        std::int64_t agreeing = 0;
        // Both arrays are read with one index, so they must list the box's cells in the same
        // order.
        for (std::size_t i = 0; i < reference.size(); ++i) {
            if (reference[i] != Cell::unknown) {
                ++known;
                agreeing += pattern[i] == (reference[i] == Cell::bedrock);
            }
        }
        const std::int64_t mismatches = known - agreeing;
        const double similarity = static_cast<double>(agreeing) / static_cast<double>(known);
        // Similarity must exceed its threshold, while a mismatch count may equal its own: with 3
        // of 4 known cells agreeing, a similarity threshold of 0.75 rejects the candidate and a
        // mismatch threshold of 1 reports it.
        const bool reported =
            std::holds_alternative<SimilarityAbove>(request.threshold)
                ? similarity > std::get<SimilarityAbove>(request.threshold).value
                : mismatches <= std::get<MismatchesAtMost>(request.threshold).value;
        if (reported) {
            sink(Match{candidate, generator.xr, mismatches, similarity});
        }
        steps.step(1);
    }
    steps.finish();
}

}  // namespace quorrin
