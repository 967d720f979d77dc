#include "quorrin/search.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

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

namespace {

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

    void run(CandidateRange range, const MatchSink& sink, Progress& progress) {
        switch (engine_) {
            case Engine::readable:
                search_readable(request_, range, sink, progress);
                break;
            case Engine::exhaustive:
                search_exhaustive(question_, range, sink, progress);
                break;
            case Engine::pruning:
                pruning_->run(range, sink, progress);
                break;
        }
    }

private:
    const Request& request_;
    const Question& question_;
    Engine engine_;
    std::optional<PruningEngine> pruning_;
};

// How many matches a chunk of candidates should hold, as a rule: a chunk's
// matches wait in memory until the chunk is done, so chunks are sized to
// keep about this many, whatever the size of the whole answer.
constexpr std::uint64_t matches_per_chunk = std::uint64_t{1} << 14U;
// Candidates a sample tries to estimate how often candidates match.
constexpr std::uint64_t sample_size = 1024;
// The largest chunk, and the largest first chunk.
constexpr std::uint64_t largest_chunk = std::uint64_t{1} << 30U;
constexpr std::uint64_t largest_first_chunk = std::uint64_t{1} << 24U;

// The share of `range`'s candidates that match, estimated from a sample
// spread evenly over it.
double match_density(const Question& question, CandidateRange range) {
    const std::uint64_t size = range.end - range.begin;
    const std::uint64_t samples = std::min(size, sample_size);
    if (samples == 0 || question.settled_mismatches > question.limit) {
        return 0.0;
    }
    std::uint64_t matching = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint64_t counter = range.begin + i * (size / samples);
        matching +=
            count_mismatches(question, candidate_state(question.groups, counter)) <= question.limit;
    }
    return static_cast<double>(matching) / static_cast<double>(samples);
}

// Hands out the consecutive chunks of a range, numbered in order. A chunk is
// a whole block of candidates that share their top bits where it can be (such
// blocks search best). Sizes adapt to the matches seen: a chunk that held many
// more than matches_per_chunk makes the next ones smaller, one that held few
// lets them grow, up to a limit that keeps every thread busy to the end.
class ChunkPlan {
public:
    ChunkPlan(CandidateRange range, unsigned threads, double density)
        : next_(range.begin), end_(range.end) {
        const std::uint64_t size = range.end - range.begin;
        largest_ = std::min(size, largest_chunk);
        if (threads > 1) {
            largest_ = std::min(largest_,
                                std::max<std::uint64_t>(1, size / (16 * std::uint64_t{threads})));
        }
        largest_ = std::bit_floor(largest_);
        size_ = std::min(largest_, largest_first_chunk);
        if (density > 0.0) {
            resize(static_cast<double>(matches_per_chunk) / density);
        }
    }

    [[nodiscard]] bool done() const { return next_ == end_; }

    // The next chunk and its number.
    std::pair<CandidateRange, std::uint64_t> take() {
        const CandidateRange chunk{next_, next_ + std::min(size_, end_ - next_)};
        next_ = chunk.end;
        return {chunk, taken_++};
    }

    // What a chunk of `candidates` candidates held.
    void saw(std::uint64_t candidates, std::uint64_t matches) {
        if (matches > matches_per_chunk) {
            resize(static_cast<double>(candidates) * static_cast<double>(matches_per_chunk) /
                   static_cast<double>(matches));
        } else if (matches < matches_per_chunk / 4 && candidates == size_) {
            resize(2.0 * static_cast<double>(size_));
        }
    }

    [[nodiscard]] std::uint64_t taken() const { return taken_; }

private:
    void resize(double candidates) {
        const auto wanted =
            static_cast<std::uint64_t>(std::clamp(candidates, 1.0, static_cast<double>(largest_)));
        size_ = std::bit_floor(wanted);
    }

    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t largest_ = 1;
    std::uint64_t size_ = 1;
    std::uint64_t taken_ = 0;
};

// Runs the chunks of `range` on `threads` threads and hands their matches to
// `sink` on the calling thread in counter order, keeping at most two chunks a
// thread in flight.
void run_chunks(const Request& request, const Question& question, const SearchOptions& options,
                CandidateRange range, unsigned threads, const MatchSink& sink) {
    ChunkPlan plan(range, threads, match_density(question, range));
    if (threads == 1) {
        Progress progress(range.end - range.begin, options.progress);
        RangeSearch engine(request, question, options.engine);
        while (!plan.done()) {
            const CandidateRange chunk = plan.take().first;
            std::uint64_t matches = 0;
            engine.run(
                chunk,
                [&](const Match& match) {
                    ++matches;
                    sink(match);
                },
                progress);
            plan.saw(chunk.end - chunk.begin, matches);
        }
        return;
    }

    Progress progress(range.end - range.begin, options.progress, false);
    const std::uint64_t window = 2 * std::uint64_t{threads};
    // A match as it waits for its turn: what it takes to make it again.
    struct Waiting {
        std::uint64_t counter;
        std::int64_t mismatches;
    };
    struct Slot {
        std::vector<Waiting> matches;
        std::uint64_t candidates = 0;
        bool done = false;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t emitted = 0;  // chunks handed to the sink
    bool stopping = false;
    std::exception_ptr failure;

    const auto work = [&] {
        try {
            RangeSearch engine(request, question, options.engine);
            std::vector<Waiting> matches;
            const MatchSink keep = [&](const Match& match) {
                matches.push_back({match.counter, match.mismatches});
            };
            while (true) {
                CandidateRange chunk;
                std::uint64_t number = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] {
                        return stopping || plan.done() || plan.taken() < emitted + window;
                    });
                    if (stopping || plan.done()) {
                        return;
                    }
                    std::tie(chunk, number) = plan.take();
                }
                matches.clear();
                engine.run(chunk, keep, progress);
                {
                    const std::lock_guard lock(mutex);
                    Slot& slot = slots[number % window];
                    slot.matches.swap(matches);
                    slot.candidates = chunk.end - chunk.begin;
                    slot.done = true;
                }
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stopping = true;
            changed.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    const auto stop_workers = [&] {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        workers.clear();  // joins
    };
    try {
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
        std::vector<Waiting> ready;
        while (true) {
            {
                std::unique_lock lock(mutex);
                Slot& slot = slots[emitted % window];
                while (!slot.done && !stopping && !(plan.done() && emitted == plan.taken())) {
                    changed.wait_for(lock, std::chrono::milliseconds(100));
                    lock.unlock();
                    progress.report();
                    lock.lock();
                }
                if (failure) {
                    std::rethrow_exception(failure);
                }
                if (!slot.done) {
                    break;  // every chunk is out
                }
                ready.swap(slot.matches);
                plan.saw(slot.candidates, ready.size());
                slot.done = false;
                ++emitted;
            }
            changed.notify_all();
            for (const Waiting& match : ready) {
                sink(Match{match.counter, candidate_state(question.groups, match.counter),
                           match.mismatches,
                           similarity_of(question.known_cells, match.mismatches)});
            }
            ready.clear();
            progress.report();
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    stop_workers();
}

}  // namespace

unsigned thread_count(unsigned asked) {
    if (asked != 0) {
        return asked;
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void search(const Request& request, const MatchSink& sink, const SearchOptions& options) {
    check_request(request);
    const std::uint64_t candidates = candidate_count(request.groups);
    const std::uint64_t end = std::min(options.range.end, candidates);
    const CandidateRange range{std::min(options.range.begin, end), end};
    const Question question = prepare_question(request);
    if (range.begin == range.end) {
        return;
    }
    run_chunks(request, question, options, range, thread_count(options.threads), sink);
}

}  // namespace quorrin
