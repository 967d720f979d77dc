#include "quorrin/search.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "engines.hpp"
#include "question.hpp"

namespace quorrin {
namespace {
__extension__ using Wide = unsigned __int128;
}  // namespace

double similarity_of(std::int64_t known_cells, std::int64_t mismatches) {
    return static_cast<double>(known_cells - mismatches) / static_cast<double>(known_cells);
}

std::int64_t mismatch_limit(std::int64_t known_cells, const Threshold& threshold) {
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&threshold)) {
        return known_cells == 0 ? -1 : std::min(at_most->value, known_cells);
    }
    const double above = std::get<SimilarityAbove>(threshold).value;
    // Similarity falls as mismatches grow: the reportable counts are 0..limit,
    // found by bisection on the same double comparison the readable search
    // makes.
    std::int64_t reported = -1;              // the most mismatches known to be reported
    std::int64_t refused = known_cells + 1;  // the fewest known not to be
    while (refused - reported > 1) {
        const std::int64_t middle = reported + (refused - reported) / 2;
        if (similarity_of(known_cells, middle) > above) {
            reported = middle;
        } else {
            refused = middle;
        }
    }
    return reported;
}

CandidateRange part_of(std::uint64_t candidates, std::uint64_t index, std::uint64_t count) {
    if (count == 0 || index == 0 || index > count) {
        throw RequestError("part " + std::to_string(index) + " of " + std::to_string(count) +
                           " does not exist: parts are numbered 1 to their count, which is at "
                           "least 1");
    }
    // index * candidates / count without overflow: candidates < 2^63.
    const auto boundary = [&](std::uint64_t k) {
        return static_cast<std::uint64_t>(static_cast<Wide>(candidates) * k / count);
    };
    return {boundary(index - 1), boundary(index)};
}

void search(const Request& request, const MatchSink& sink, const SearchOptions& options) {
    check_request(request);
    const std::uint64_t candidates = candidate_count(request.groups);
    const std::uint64_t end = std::min(options.range.end, candidates);
    const CandidateRange range{std::min(options.range.begin, end), end};
    Progress progress(range.end - range.begin, options.progress);
    switch (options.engine) {
        case Engine::readable:
            search_readable(request, range, sink, progress);
            break;
        case Engine::exhaustive:
            search_exhaustive(prepare_question(request), range, sink, progress);
            break;
        case Engine::pruning:
            search_pruning(prepare_question(request), range, sink, progress);
            break;
    }
}

}  // namespace quorrin
