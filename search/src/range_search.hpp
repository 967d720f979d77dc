#pragma once

#include <optional>
#include <span>

#include "engines.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"
#include "waiting_matches.hpp"

namespace quorrin {

// One engine of a search, as each thread runs it: the candidates of a range,
// their matches handed to a sink in counter order.
class RangeSearch {
public:
    RangeSearch(const Request& request, const Question& question, Engine engine)
        : request_(request), question_(question), engine_(engine) {
        if (engine == Engine::pruning) {
            pruning_.emplace(question);
        }
    }

    void run(CandidateRange range, const MatchSink& sink, ThreadProgress& steps) {
        switch (engine_) {
            case Engine::readable:
                search_readable(request_, range, sink, steps);
                break;
            case Engine::exhaustive:
                search_exhaustive(question_, range, sink, steps);
                break;
            case Engine::pruning:
                pruning_->run(range, sink, steps);
                break;
        }
    }

    // The candidates of `range` in `subtree` (of depth 0 but for the
    // pruning search, which alone shares its work), their matches kept in
    // `found`, each counted in `steps` as kept.
    void run(CandidateRange range, Subtree subtree, FoundPieces& found, ThreadProgress& steps,
             const WorkSharing& sharing) {
        if (engine_ == Engine::pruning) {
            pruning_->run(
                range, subtree,
                [&](std::span<const FoundMatch> block) {
                    for (const FoundMatch match : block) {
                        found.append(match);
                    }
                },
                steps, &sharing);
        } else {
            run(
                range,
                [&](const Match& match) {
                    found.append({match.counter, match.mismatches});
                    steps.kept();
                },
                steps);
        }
    }

private:
    const Request& request_;
    const Question& question_;
    Engine engine_;
    std::optional<PruningEngine> pruning_;
};

}  // namespace quorrin
