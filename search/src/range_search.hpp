#pragma once

#include <optional>
#include <span>

#include "engines.hpp"
#include "found_pieces.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"

namespace quorrin {

// How a run of an engine over a range ended: every candidate searched, or
// stopped part way because the run's chunk kept more matches than its
// MatchBudget allows (the chunk is then searched again in smaller chunks).
enum class RunEnd { searched, over_budget };

// One engine of a search, as each thread runs it: the candidates of a range,
// their matches handed to a sink in candidate order.
//
// A run over budget ends as a result, here. Inside the engines it is still
// TooManyMatches, thrown by the ThreadProgress that counts their steps and
// matches, from the innermost loops and from any depth of the pruning
// search's recursion, the same way a stop (SearchStopped) ends them: a
// result passed up from there would cost a test at every node and
// candidate, in every engine, for an end that comes at most once a chunk.
class RangeSearch {
public:
    RangeSearch(const Request& request, const Question& question, Engine engine)
        : request_(request), question_(question), engine_(engine) {
        if (engine == Engine::pruning) {
            pruning_.emplace(question);
        }
    }

    [[nodiscard]] RunEnd run(CandidateRange range, const MatchSink& sink, ThreadProgress& steps) {
        return within_budget([&] { run_engine(range, sink, steps); });
    }

    // The candidates of `range` in `subtree` (of depth 0 but for the
    // pruning search, which alone shares its work), their matches kept in
    // `found`, each counted in `steps` as kept.
    [[nodiscard]] RunEnd run(CandidateRange range, Subtree subtree, FoundPieces& found,
                             ThreadProgress& steps, const WorkSharing& sharing) {
        return within_budget([&] {
            if (engine_ == Engine::pruning) {
                pruning_->run(
                    range, subtree,
                    [&](std::span<const FoundMatch> matches) {
                        for (const FoundMatch match : matches) {
                            found.append(match);
                        }
                    },
                    steps, &sharing);
            } else {
                run_engine(
                    range,
                    [&](const Match& match) {
                        found.append({match.candidate, match.mismatches});
                        steps.kept();
                    },
                    steps);
            }
        });
    }

private:
    template <class Run>
    static RunEnd within_budget(const Run& run) {
        try {
            run();
        } catch (const TooManyMatches&) {
            return RunEnd::over_budget;
        }
        return RunEnd::searched;
    }

    void run_engine(CandidateRange range, const MatchSink& sink, ThreadProgress& steps) {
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

    const Request& request_;
    const Question& question_;
    Engine engine_;
    std::optional<PruningEngine> pruning_;
};

}  // namespace quorrin
