#include "engines.hpp"

namespace quorrin {

std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate,
                              const kernels::KernelSet& kernels) {
    std::int64_t mismatches = question.settled_mismatches;
    for (const Side& side : question.sides) {
        if (mismatches > question.limit) {
            break;
        }
        mismatches = kernels.count_side(side.hashes, candidate, side.cutoff, side.reference_bedrock,
                                        mismatches, question.limit);
    }
    return mismatches;
}

void search_exhaustive(const Question& question, CandidateRange range, const MatchSink& sink,
                       Progress& progress, const kernels::KernelSet& kernels) {
    if (question.settled_mismatches > question.limit) {
        progress.advance(range.end - range.begin);
        return;
    }
    constexpr std::uint64_t progress_step = 4096;
    for (std::uint64_t counter = range.begin; counter < range.end; ++counter) {
        const vossel::Xrng state = candidate_state(question.groups, counter);
        const std::int64_t mismatches = count_mismatches(question, state, kernels);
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
