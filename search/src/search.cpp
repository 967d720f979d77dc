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

// Matches a chunk of candidates may hold, as a rule: the chunks are made
// small enough that a search keeps about this many matches at a time per
// chunk in flight, whatever the size of its answer.
constexpr std::uint64_t matches_per_chunk = std::uint64_t{1} << 16U;
// Candidates a sample tries to estimate how often candidates match.
constexpr std::uint64_t sample_size = 1024;

// The share of `range`'s candidates that match, estimated from a sample
// spread evenly over it.
double match_density(const Question& question, CandidateRange range) {
    const std::uint64_t size = range.end - range.begin;
    const std::uint64_t samples = std::min(size, sample_size);
    if (samples == 0 || question.settled_mismatches > question.limit) {
        return 0.0;
    }
    const kernels::KernelSet& kernels = kernels::best_kernel_set();
    std::uint64_t matching = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint64_t counter = range.begin + i * (size / samples);
        const vossel::Xrng state = candidate_state(question.groups, counter);
        std::int64_t mismatches = question.settled_mismatches;
        for (const Side& side : question.sides) {
            mismatches = kernels.count_side(side.hashes, state, side.cutoff, side.reference_bedrock,
                                            mismatches, question.limit);
        }
        matching += mismatches <= question.limit;
    }
    return static_cast<double>(matching) / static_cast<double>(samples);
}

// How many candidates each chunk of a search takes. More chunks than threads
// keep every thread busy to the end; a chunk is also kept small enough that
// its matches (about matches_per_chunk, by the sample's estimate) and its run
// time stay bounded, since its matches wait until it is done.
std::uint64_t chunk_size(CandidateRange range, unsigned threads, double density) {
    const std::uint64_t size = range.end - range.begin;
    std::uint64_t chunk = std::min(size, std::uint64_t{1} << 33U);
    if (threads > 1) {
        chunk = std::min(chunk, std::max<std::uint64_t>(1, size / (32 * std::uint64_t{threads})));
    }
    if (density > 0.0) {
        const double fitting = static_cast<double>(matches_per_chunk) / density;
        if (fitting < static_cast<double>(chunk)) {
            chunk = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fitting));
        }
    }
    // Whole blocks of candidates that share their top bits search best.
    return std::max<std::uint64_t>(1, std::bit_floor(chunk));
}

// Runs the chunks of `range` on `threads` threads, hands their matches to
// `sink` on the calling thread in counter order, and keeps at most two chunks
// a thread in flight.
void run_chunks(const Request& request, const Question& question, const SearchOptions& options,
                CandidateRange range, unsigned threads, const MatchSink& sink) {
    const std::uint64_t chunk = chunk_size(range, threads, match_density(question, range));
    const std::uint64_t chunks = (range.end - range.begin + chunk - 1) / chunk;
    const auto chunk_range = [&](std::uint64_t index) {
        const std::uint64_t begin = range.begin + index * chunk;
        return CandidateRange{begin, std::min(range.end, begin + chunk)};
    };
    if (threads == 1 || chunks == 1) {
        Progress progress(range.end - range.begin, options.progress);
        RangeSearch engine(request, question, options.engine);
        for (std::uint64_t index = 0; index < chunks; ++index) {
            engine.run(chunk_range(index), sink, progress);
        }
        return;
    }

    Progress progress(range.end - range.begin, options.progress, false);
    const std::uint64_t window = 2 * std::uint64_t{threads};
    struct Slot {
        std::vector<Match> matches;
        bool done = false;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_chunk = 0;  // the next chunk a thread takes
    std::uint64_t emitted = 0;     // chunks handed to the sink
    bool stopping = false;
    std::exception_ptr failure;

    const auto work = [&] {
        try {
            RangeSearch engine(request, question, options.engine);
            std::vector<Match> matches;
            const MatchSink keep = [&](const Match& match) {
                matches.push_back(match);
            };
            while (true) {
                std::uint64_t index = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] {
                        return stopping || next_chunk == chunks || next_chunk < emitted + window;
                    });
                    if (stopping || next_chunk == chunks) {
                        return;
                    }
                    index = next_chunk++;
                }
                matches.clear();
                engine.run(chunk_range(index), keep, progress);
                {
                    const std::lock_guard lock(mutex);
                    Slot& slot = slots[index % window];
                    slot.matches.swap(matches);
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
        for (unsigned t = 0; t < std::min<std::uint64_t>(threads, chunks); ++t) {
            workers.emplace_back(work);
        }
        std::vector<Match> ready;
        while (emitted < chunks) {
            {
                std::unique_lock lock(mutex);
                Slot& slot = slots[emitted % window];
                while (!slot.done && !stopping) {
                    changed.wait_for(lock, std::chrono::milliseconds(100));
                    lock.unlock();
                    progress.report();
                    lock.lock();
                }
                if (failure) {
                    std::rethrow_exception(failure);
                }
                ready.swap(slot.matches);
                slot.done = false;
                ++emitted;
            }
            changed.notify_all();
            for (const Match& match : ready) {
                sink(match);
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
