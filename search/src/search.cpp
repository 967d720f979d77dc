#include "quorrin/search.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>

#include "chunk_plan.hpp"
#include "chunk_scheduler.hpp"
#include "cpus.hpp"
#include "match_batches.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "range_search.hpp"
#include "shared_pieces.hpp"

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

namespace {

// What a search's options leave of the request's candidates, and the
// threads that have work in them.
struct Scope {
    CandidateRange range;
    unsigned threads = 1;

    [[nodiscard]] bool empty() const { return range.begin == range.end; }
    [[nodiscard]] std::uint64_t candidates() const { return range.end - range.begin; }
};

// The fewest candidates worth a thread of their own on a box of `cells`
// cells: those whose cells add up to 2^24 (a few milliseconds of the
// fastest engine on a dense answer), and no more than 2^12, the fewest that
// one pruning search gives another.
std::uint64_t candidates_a_thread(std::uint64_t cells) {
    constexpr std::uint64_t cells_a_thread = std::uint64_t{1} << 24U;
    constexpr std::uint64_t most = std::uint64_t{1} << 12U;
    return std::clamp<std::uint64_t>(cells_a_thread / std::max<std::uint64_t>(cells, 1), 1, most);
}

// Checks `request` and the range its options ask for: the request's
// candidates in that range, and no more threads than they have work for.
Scope scope_of(const Request& request, const SearchOptions& options) {
    check_request(request);
    if (options.range.begin > options.range.end) {
        throw RequestError("the candidate range begins at " + std::to_string(options.range.begin) +
                           ", past its end " + std::to_string(options.range.end));
    }
    const std::uint64_t end = std::min(options.range.end, candidate_count(request.groups));
    Scope scope{.range = {std::min(options.range.begin, end), end}};
    const std::uint64_t share =
        candidates_a_thread(static_cast<std::uint64_t>(cell_count(request.box)));
    const std::uint64_t useful = (scope.candidates() + share - 1) / share;
    scope.threads =
        static_cast<unsigned>(std::min<std::uint64_t>(thread_count(options.threads), useful));
    return scope;
}

// Searches the chunks of `range` one after the other on the calling thread,
// handing each match to `each` as it comes and calling `chunk_done` after
// every chunk. Only the pruning engine keeps a chunk's matches before they
// go out (a block's, to put them in order), within chunk_match_limit(1).
void search_alone(const Request& request, const Question& question, const SearchOptions& options,
                  CandidateRange range, const MatchSink& each,
                  const std::function<void()>& chunk_done) {
    ChunkPlan plan(
        range, 1, match_density(question, range),
        largest_chunk_of(options.engine, static_cast<std::uint64_t>(cell_count(request.box))));
    Progress progress(range.end - range.begin, options.progress);
    const std::stop_callback on_caller_stop(options.stop_token, [&progress] { progress.stop(); });
    ThreadProgress steps(progress);
    RangeSearch engine(request, question, options.engine);
    while (!plan.done()) {
        const CandidateRange chunk = plan.take().range;
        MatchBudget budget(chunk_match_limit(1));
        steps.begin_run(options.engine == Engine::pruning ? &budget : nullptr);
        std::uint64_t matches = 0;
        const RunEnd end = engine.run(
            chunk,
            [&](const Match& match) {
                ++matches;
                each(match);
            },
            steps);
        if (end == RunEnd::over_budget) {
            // Nothing of the chunk went out: it is one block.
            plan.search_again(chunk, steps.run_decided(), steps.run_kept());
            steps.abandon_run();
            continue;
        }
        if (chunk_done) {
            chunk_done();
        }
        plan.saw(chunk.end - chunk.begin, matches);
    }
}

// Hands every match of the scope's range to `each` on the calling thread,
// in candidate order: found there, or on the scope's threads.
void search_matches(const Request& request, const Question& question, const SearchOptions& options,
                    const Scope& scope, const MatchSink& each) {
    if (scope.threads == 1) {
        search_alone(request, question, options, scope.range, each, {});
        return;
    }
    ChunkScheduler<WaitingMatches>(
        request, question, options, scope.range, scope.threads,
        [&](SharedPieces& pieces) { return WaitingMatches(question, each, pieces); })
        .run();
}

// Hands the text of every match of the scope's range to `sink` on the
// calling thread, in candidate order: formatted there, or on the scope's
// threads.
void search_formatted(const Request& request, const Question& question,
                      const SearchOptions& options, const Scope& scope, const MatchFormat& format,
                      const TextSink& sink) {
    if (scope.threads == 1) {
        // Text goes out piece by piece, and at the end of every chunk.
        SharedPieces pieces;
        FormattedMatches text(question, format, sink, pieces);
        search_alone(
            request, question, options, scope.range,
            [&](const Match& match) {
                text.append(match);
                if (text.full()) {
                    text.hand_out();
                }
            },
            [&] { text.hand_out(); });
        return;
    }
    ChunkScheduler<FormattedMatches>(
        request, question, options, scope.range, scope.threads,
        [&](SharedPieces& pieces) { return FormattedMatches(question, format, sink, pieces); })
        .run();
}

// Hands the N best of the scope's candidates to `sink`, best first, once
// all are found. The search's BestSoFar keeps them; what the engines offer
// it only passed the limit as it stood.
//
// The fast engines search in passes under a ceiling that doubles, from 8
// mismatches above those every candidate has, until a pass finds N
// candidates or the ceiling reaches the threshold's limit: the N best within
// a ceiling are the N best of all when there are N of them. A pass under a
// tight ceiling costs what a threshold search of that limit costs, far less
// than a pass whose limit only tightens as good candidates turn up. The
// readable engine makes one pass under the threshold. Progress reports the
// furthest any pass has come, and the best's progress each pass on its own.
void search_best(const Request& request, const Question& prepared, const SearchOptions& options,
                 const Scope& scope, const MatchSink& sink) {
    BestSoFar best(request.best->value, prepared.limit);
    Question question = prepared;
    question.best = &best;
    // The fast engines offer every match as they find it and hand none out;
    // the readable engine's are offered as they reach the calling thread.
    const MatchSink offer = [&](const Match& match) {
        best.offer({match.candidate, match.mismatches});
    };
    const std::uint64_t total = scope.candidates();
    BestProgress at{.total = total};
    const auto report = [&] {
        if (options.best_progress) {
            at.held = best.held();
            at.last = at.last || at.held == best.count();
            options.best_progress(at);
        }
    };
    SearchOptions pass = options;
    std::uint64_t furthest = 0;
    if (options.progress || options.best_progress) {
        pass.progress = [&](std::uint64_t decided, std::uint64_t) {
            furthest = std::max(furthest, decided);
            if (options.progress) {
                options.progress(furthest, total);
            }
            at.decided = decided;
            report();
        };
    }
    constexpr std::int64_t first_excess = 8;
    for (std::int64_t excess = first_excess;; excess *= 2) {
        const bool last = options.engine == Engine::readable ||
                          question.limit - question.settled_mismatches <= excess;
        at.ceiling = last ? question.limit : question.settled_mismatches + excess;
        at.last = last;
        at.decided = 0;
        ++at.pass;
        best.set_ceiling(at.ceiling);
        search_matches(request, question, pass, scope, offer);
        if (best.full() || last) {
            at.decided = total;
            at.last = true;
            report();
            break;
        }
    }
    for (const FoundMatch found : best.best_first()) {
        sink(match_of(question, found));
    }
}

}  // namespace

unsigned thread_count(unsigned asked) {
    const unsigned cpus = usable_cpus();
    return asked == 0 ? cpus : std::min(asked, cpus);
}

SearchCancelled::SearchCancelled() : std::runtime_error("the search was cancelled") {}

void search(const Request& request, const MatchSink& sink, const SearchOptions& options) {
    if (!sink) {
        throw std::invalid_argument("search: the match sink is empty");
    }
    const Scope scope = scope_of(request, options);
    if (scope.empty()) {
        return;
    }
    const Question question = prepare_question(request);
    try {
        if (request.best) {
            search_best(request, question, options, scope, sink);
        } else {
            search_matches(request, question, options, scope, sink);
        }
    } catch (const SearchStopped&) {
        // A stop the caller asked for ends the search's threads.
        throw SearchCancelled();
    }
}

void search_text(const Request& request, const MatchFormat& format, const TextSink& sink,
                 const SearchOptions& options) {
    if (!format || !sink) {
        throw std::invalid_argument(!format ? "search_text: the match format is empty"
                                            : "search_text: the text sink is empty");
    }
    if (request.best) {
        // The N best go out at the end, formatted here a stretch at a time.
        constexpr std::size_t piece_bytes = std::size_t{64} << 10U;
        std::string text;
        std::uint64_t matches = 0;
        search(
            request,
            [&](const Match& match) {
                format(text, match);
                ++matches;
                if (text.size() >= piece_bytes) {
                    sink(text, std::exchange(matches, 0));
                    text.clear();
                }
            },
            options);
        if (matches != 0) {
            sink(text, matches);
        }
        return;
    }
    const Scope scope = scope_of(request, options);
    if (scope.empty()) {
        return;
    }
    const Question question = prepare_question(request);
    try {
        search_formatted(request, question, options, scope, format, sink);
    } catch (const SearchStopped&) {
        throw SearchCancelled();
    }
}

}  // namespace quorrin
