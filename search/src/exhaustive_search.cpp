#include "engines.hpp"

namespace quorrin {

std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate,
                              const kernels::KernelSet& kernels) {
    return count_mismatches(question, candidate, question.current_limit(), kernels);
}

std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate, std::int64_t limit,
                              const kernels::KernelSet& kernels) {
    std::int64_t mismatches = question.settled_mismatches;
    for (const Side& side : question.sides) {
        if (mismatches > limit) {
            break;
        }
        mismatches = kernels.count_side(side.hashes, candidate, side.cutoff, side.reference_bedrock,
                                        mismatches, limit);
    }
    return mismatches;
}

void search_exhaustive(const Question& question, CandidateRange range, const MatchSink& sink,
                       ThreadProgress& steps, const kernels::KernelSet& kernels) {
    if (question.settled_mismatches > question.limit) {
        steps.step(range.end - range.begin);
        steps.finish();
        return;
    }
    for (std::uint64_t candidate = range.begin; candidate < range.end; ++candidate) {
        const vossel::Xrng state = candidate_state(question.groups, candidate);
        // Read once: a search of the N best may tighten it while the count
        // runs, and the count is exact only up to the limit it was given.
        const std::int64_t limit = question.current_limit();
        const std::int64_t mismatches = count_mismatches(question, state, limit, kernels);
        if (mismatches <= limit) {
            if (question.best) {
                // Kept there until the end of the search.
                question.best->offer({candidate, mismatches});
            } else {
                sink(Match{candidate, state, mismatches,
                           similarity_of(question.known_cells, mismatches)});
            }
        }
        steps.step(1);
    }
    steps.finish();
}

}  // namespace quorrin
