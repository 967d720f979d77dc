#include "engines.hpp"

namespace quorrin {

void search_exhaustive(const Question& question, CandidateRange range, const MatchSink& sink,
                       Progress& progress, const kernels::KernelSet& kernels) {
    if (question.settled_mismatches > question.limit) {
        progress.advance(range.end - range.begin);
        return;
    }
    constexpr std::uint64_t progress_step = 4096;
    for (std::uint64_t counter = range.begin; counter < range.end; ++counter) {
        const vossel::Xrng state = candidate_state(question.groups, counter);
        std::int64_t mismatches = question.settled_mismatches;
        for (const Side& side : question.sides) {
            mismatches = kernels.count_side(side.hashes, state, side.cutoff, side.reference_bedrock,
                                            mismatches, question.limit);
            if (mismatches > question.limit) {
                break;
            }
        }
        if (mismatches <= question.limit) {
            sink(
                Match{counter, state, mismatches, similarity_of(question.known_cells, mismatches)});
        }
        if ((counter + 1 - range.begin) % progress_step == 0 || counter + 1 == range.end) {
            const std::uint64_t done = (counter + 1 - range.begin) % progress_step;
            progress.advance(done == 0 ? progress_step : done);
        }
    }
}

}  // namespace quorrin
