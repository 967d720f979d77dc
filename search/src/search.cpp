#include "quorrin/search.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cpus.hpp"
#include "engines.hpp"
#include "question.hpp"
#include "waiting_matches.hpp"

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
                        found.keep(match);
                    }
                },
                steps, &sharing);
        } else {
            run(
                range,
                [&](const Match& match) {
                    found.keep({match.counter, match.mismatches});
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

// How many matches a chunk of candidates should hold, as a rule: a chunk's
// matches wait in memory until the chunk is done, so chunks are sized to
// keep about this many, whatever the size of the whole answer. Each chunk
// starts its search from the top again, so smaller chunks cost more work in
// all (on the 0.95 question on two threads, counted by callgrind: 23 % more
// than one thread over the whole range with 2^14 a chunk, 8 % with 2^16).
constexpr std::uint64_t matches_per_chunk = std::uint64_t{1} << 16U;
// The most matches a chunk may keep (its MatchBudget) on `threads` threads:
// a chunk that finds more, where a cluster of matches follows a stretch of
// few, is searched again from its start in chunks sized for the matches it
// found. At least twice the rule, so that a chunk sized by the rule is
// seldom searched again, and more where few threads share matches_at_once:
// the matches found and lost before a chunk is searched again cost time.
// (On the 0.95 question on one thread, with 2^17 a chunk, four chunks were
// searched again and the search took 1.34 s in place of 0.89; with 2^19,
// none was. On two threads, with 2^18, one was, and two threads pinned to
// one CPU took 1.31 s where the search before chunks had a limit took 0.95;
// with 2^19, 1.61 to 1.66 s against 1.65 to 1.69, in a slower spell.)
constexpr std::uint64_t matches_at_once = std::uint64_t{1} << 19U;
std::uint64_t chunk_match_limit(unsigned threads) {
    return std::max(2 * matches_per_chunk, matches_at_once / ((threads + 1) / 2));
}
// Candidates a sample tries to estimate how often candidates match.
constexpr std::uint64_t sample_size = 1024;
// The largest chunk, and the largest first chunk. Sparse answers search
// best in large chunks, which share the top of their search: with 2^32 in
// place of 2^30, 13-bit groups took 0.25 s in place of 0.41 on one thread,
// and 14-bit groups 0.87 s in place of 1.21 on two, peaking at 32 MB in
// place of 24. (2^33 gained a little more, 0.80 s, at 61 MB.)
constexpr std::uint64_t largest_chunk = std::uint64_t{1} << 32U;
constexpr std::uint64_t largest_first_chunk = std::uint64_t{1} << 24U;
// The engines that try candidates one by one gain nothing from large
// chunks, and a chunk is their unit of work for a thread: their chunks hold
// at most about this many cells of all their candidates together (some
// milliseconds of the exhaustive engine), so that every thread has chunks to
// search and the matches go out as the search goes. (In one chunk of 2^24
// candidates, the exhaustive engine on two threads kept one core busy and
// gave its first match only at the end, after 25.6 s.)
constexpr std::uint64_t cells_a_chunk_one_by_one = std::uint64_t{1} << 28U;
// With several threads, a chunk larger than 1 / shares_a_thread of a
// thread's share of what is left is searched in parts: the subtrees of its
// search at split_depth levels below its root, 2^split_depth of them, with
// split_depth just large enough to bring a part within that share, and at
// most deepest_split. Nothing is scanned in the top levels of a chunk's
// search, so its parts together do the same work as the whole chunk, where
// chunks cut smaller would each start from the top again (a question of
// 12-bit groups took 24.0 ms in 16 chunks of 2^32 candidates, whole or in
// four parts each, and 27.0 in 64 chunks of 2^30).
constexpr std::uint64_t shares_a_thread = 2;
constexpr unsigned deepest_split = 3;

// The largest chunk of `engine` for a box of `cells` cells.
std::uint64_t largest_chunk_of(Engine engine, std::uint64_t cells) {
    if (engine == Engine::pruning) {
        return largest_chunk;
    }
    return std::bit_floor(
        std::max<std::uint64_t>(1, cells_a_chunk_one_by_one / std::max<std::uint64_t>(cells, 1)));
}

// The share of `range`'s candidates that match, estimated from a sample
// spread evenly over it, of fewer candidates on a large box (the sample
// cannot be stopped: on a box of 2^22 cells, 1,024 candidates took seconds).
double match_density(const Question& question, CandidateRange range) {
    constexpr std::uint64_t sample_cells = std::uint64_t{1} << 24U;
    const std::uint64_t size = range.end - range.begin;
    const auto cells = static_cast<std::uint64_t>(std::max<std::int64_t>(1, question.known_cells));
    const std::uint64_t samples =
        std::min({size, sample_size, std::max<std::uint64_t>(1, sample_cells / cells)});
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

// Hands out the consecutive chunks of a range, in order. A chunk is a whole
// block of candidates that share their top bits (such blocks search best).
// Sizes adapt to the matches seen: a chunk that held many more than
// matches_per_chunk makes the next ones smaller, one that held few lets
// them grow. With several threads, large chunks come in parts (see
// shares_a_thread), so that all of them stay busy to the end.
class ChunkPlan {
public:
    struct Chunk {
        CandidateRange range;
        unsigned split_depth = 0;  // searched as 2^split_depth subtrees
    };

    // `threads` that share the chunks in parts (1: chunks whole), and the
    // share of candidates that match, as far as known.
    ChunkPlan(CandidateRange range, unsigned threads, double density, std::uint64_t largest)
        : next_(range.begin),
          end_(range.end),
          shares_(threads > 1 ? shares_a_thread * threads : 0) {
        largest_ = std::bit_floor(std::min(range.end - range.begin, largest));
        size_ = std::min(largest_, largest_first_chunk);
        if (density > 0.0) {
            resize(static_cast<double>(matches_per_chunk) / density);
        }
    }

    [[nodiscard]] bool done() const { return next_ == end_; }

    Chunk take() {
        const std::uint64_t left = end_ - next_;
        // A chunk starts where a block of its size may, and ends where one
        // does: one that did not would be searched as several smaller blocks
        // (after a first chunk of 2^24 that doubled from chunk to chunk,
        // every chunk of a question of 12-bit groups was nine blocks, and the
        // question took 36.7 ms in place of 25.6).
        const std::uint64_t aligned =
            next_ == 0 ? size_ : std::uint64_t{1} << static_cast<unsigned>(std::countr_zero(next_));
        Chunk chunk{{next_, next_ + std::min({size_, aligned, std::bit_floor(left)})}};
        next_ = chunk.range.end;
        if (shares_ != 0) {
            const std::uint64_t share = std::max<std::uint64_t>(1, left / shares_);
            const std::uint64_t candidates = chunk.range.end - chunk.range.begin;
            while (chunk.split_depth < deepest_split && (candidates >> chunk.split_depth) > share) {
                ++chunk.split_depth;
            }
        }
        return chunk;
    }

    // What a chunk of `candidates` candidates held.
    void saw(std::uint64_t candidates, std::uint64_t matches) {
        if (matches > matches_per_chunk) {
            resize(static_cast<double>(candidates) * static_cast<double>(matches_per_chunk) /
                   static_cast<double>(matches));
        } else if (matches < matches_per_chunk / 4 && candidates == size_ && next_ >= held_until_) {
            resize(2.0 * static_cast<double>(size_));
        }
    }

    // The chunk just taken kept more than chunk_match_limit matches, `kept`
    // of them in the `decided` candidates searched: it is taken again from
    // its start, in chunks sized for the matches seen, and smaller.
    // Within it, chunks do not grow again: the cluster lies somewhere ahead.
    void search_again(CandidateRange chunk, std::uint64_t decided, std::uint64_t kept) {
        next_ = chunk.begin;
        size_ = smaller_size(chunk, decided, kept);
        held_until_ = chunk.end;
    }

    // The chunks of `chunk`, which kept too many matches (as in
    // search_again), for `threads` threads; saw() is not called on them.
    static ChunkPlan again(CandidateRange chunk, unsigned threads, std::uint64_t decided,
                           std::uint64_t kept) {
        ChunkPlan plan(chunk, threads, 0.0, chunk.end - chunk.begin);
        plan.size_ = smaller_size(chunk, decided, kept);
        return plan;
    }

private:
    static std::uint64_t smaller_size(CandidateRange chunk, std::uint64_t decided,
                                      std::uint64_t kept) {
        const double seen = static_cast<double>(std::max<std::uint64_t>(decided, 1)) *
                            static_cast<double>(matches_per_chunk) /
                            static_cast<double>(std::max<std::uint64_t>(kept, 1));
        const std::uint64_t half = std::max<std::uint64_t>(1, (chunk.end - chunk.begin) / 2);
        return std::bit_floor(
            static_cast<std::uint64_t>(std::clamp(seen, 1.0, static_cast<double>(half))));
    }

    void resize(double candidates) {
        const auto wanted =
            static_cast<std::uint64_t>(std::clamp(candidates, 1.0, static_cast<double>(largest_)));
        size_ = std::bit_floor(wanted);
    }

    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t shares_;  // with several threads: parts a thread's share of what is left
    std::uint64_t largest_ = 1;
    std::uint64_t size_ = 1;
    std::uint64_t held_until_ = 0;  // where chunks may grow again
};

// Searches the chunks of `range` one after the other on the calling thread,
// handing each match to `each` as it comes and calling `chunk_done` after
// every chunk. Only the pruning engine keeps a chunk's matches before they
// go out (a block's, to put them in order), within chunk_match_limit(1).
void run_alone(const Request& request, const Question& question, const SearchOptions& options,
               CandidateRange range, const MatchSink& each,
               const std::function<void()>& chunk_done) {
    ChunkPlan plan(
        range, 1, match_density(question, range),
        largest_chunk_of(options.engine, static_cast<std::uint64_t>(cell_count(request.box))));
    Progress progress(range.end - range.begin, options.progress);
    ThreadProgress steps(progress);
    RangeSearch engine(request, question, options.engine);
    while (!plan.done()) {
        const CandidateRange chunk = plan.take().range;
        MatchBudget budget(chunk_match_limit(1));
        steps.begin_run(options.engine == Engine::pruning ? &budget : nullptr);
        std::uint64_t matches = 0;
        try {
            engine.run(
                chunk,
                [&](const Match& match) {
                    ++matches;
                    each(match);
                },
                steps);
        } catch (const TooManyMatches&) {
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

// The counters at which the batches of a chunk's matches start, about
// `batch` matches a batch (none for no matches): a batch takes every part's
// matches from its start up to the next batch's. Each part, its matches in
// ascending counter order, gives a sample every batch / samples_a_batch
// matches, and a batch starts after every samples_a_batch-th sample in
// counter order, so that it holds about `batch` matches: a few hundred more
// or fewer for each part its matches come from, and exactly `batch` for a
// chunk searched in one part.
std::vector<std::uint64_t> batch_starts(const std::vector<FoundPieces>& parts,
                                        std::uint64_t batch) {
    if (std::ranges::all_of(parts, [](const FoundPieces& part) { return part.size() == 0; })) {
        return {};
    }
    std::vector<std::uint64_t> starts{0};
    constexpr std::uint64_t samples_a_batch = 8;
    const std::uint64_t step = std::max<std::uint64_t>(1, batch / samples_a_batch);
    std::vector<std::uint64_t> samples;
    for (const FoundPieces& part : parts) {
        for (std::uint64_t i = step - 1; i < part.size(); i += step) {
            samples.push_back(part[i].counter);
        }
    }
    std::ranges::sort(samples);
    for (std::size_t i = samples_a_batch - 1; i < samples.size(); i += samples_a_batch) {
        starts.push_back(samples[i] + 1);
    }
    return starts;
}

// Runs the chunks of `range` on `threads` worker threads, and hands their
// matches out in chunk order on the calling thread. A worker takes, first,
// a batch of the front chunk once that chunk is searched: about
// batch_matches of its matches in order, put into a batch from `make_batch`
// (keep(part, begin, end) or keep(match), size(), hand_out()), for a text
// search formatted. A chunk searched in several parts is merged batch by
// batch: each batch takes the matches of every part between two counters.
// Every worker can take a batch, so that a chunk that holds a cluster of
// matches is merged and formatted by all of them, and only the chunk that
// goes out next is made into text: the others wait as matches, a quarter of
// the size. (With all of a chunk formatted by the worker that finished it, a
// chunk of 311,315 matches kept one thread formatting while the other had
// nothing to do, and chunks that waited as text filled fresh memory; with
// its eight parts merged by that worker, the merge took 9 ms at the end of
// the 0.95 question's 115 on two threads.) Workers make no more than
// batches_ahead batches a thread ahead of the calling thread, which shares
// the cores with them: making batches far ahead, they kept it off a core,
// and one hand-out of 4,096 matches took 4 ms at the end of that question.
// Otherwise a worker takes the next part of a chunk to search, or the next
// chunk as long as the matches waiting in searched chunks stay within
// waiting_matches a thread and it runs no more than chunks_ahead a thread
// ahead of the oldest chunk not handed out: past that, a worker waits for
// the calling thread to hand matches out (so that a slow sink slows the
// search down rather than making it hold the answer), and meanwhile asks
// the running pruning searches for work (WorkSharing): the first to see the
// request gives away part of its chunk, and a chunk is searched when all its
// parts are. (Whole chunks, one to a thread, left a thread idle behind a
// chunk that held a cluster of matches: on the 0.95 question, 301,668
// matches in one chunk took 85 of 110 ms.) A chunk whose parts keep more
// than chunk_match_limit matches between them is abandoned where it stands
// and searched again, in its place, in smaller chunks sized from what its
// part saw; nothing of it has gone out, since its matches go out only once
// all of it is searched.
template <class MakeBatch>
void run_chunks(const Request& request, const Question& question, const SearchOptions& options,
                CandidateRange range, unsigned threads, const MakeBatch& make_batch) {
    SharedPieces pieces;
    using Batch = decltype(make_batch(pieces));
    constexpr std::uint64_t waiting_matches = 4 * matches_per_chunk;
    constexpr std::uint64_t chunks_ahead = 64;
    constexpr std::uint64_t batch_matches = std::uint64_t{1} << 12U;
    const std::uint64_t batches_ahead = std::max(8U, threads);
    const bool shared_work = options.engine == Engine::pruning;
    // Only the pruning search can search a chunk in parts.
    const unsigned part_threads = shared_work ? threads : 1;
    ChunkPlan plan(
        range, part_threads, match_density(question, range),
        largest_chunk_of(options.engine, static_cast<std::uint64_t>(cell_count(request.box))));
    Progress progress(range.end - range.begin, options.progress, false);
    struct Part {
        CandidateRange range;
        Subtree subtree;
    };
    struct Slot {
        CandidateRange range;            // the chunk's
        std::vector<Part> open;          // parts no worker has taken yet
        std::uint64_t parts_left = 0;    // parts not yet searched to the end
        std::vector<FoundPieces> found;  // the matches of the parts searched, each in order
        std::uint64_t decided = 0;       // candidates the parts searched passed on
        MatchBudget budget;
        // Kept too many matches: the parts still running are stopped, and
        // the slot goes once the last has ended.
        bool abandoned = false;
        // Not a chunk but a stretch of candidates still to cut into chunks,
        // in place: the rest of an abandoned chunk.
        std::optional<ChunkPlan> rest;
        // Once every part is searched (the parts' matches then stay as they
        // are until the slot goes): the counters where its batches start,
        // and the batches made and not yet handed out.
        bool searched = false;
        std::vector<std::uint64_t> batch_starts;
        std::vector<std::optional<Batch>> batches;
        std::uint64_t batches_taken = 0;  // by workers, to make
        std::uint64_t batches_out = 0;    // handed out
    };
    using SlotAt = typename std::list<Slot>::iterator;
    // A worker's task: a part of a chunk to search, or a batch to make.
    struct Task {
        SlotAt slot;  // slots stay in place while others come and go
        std::optional<Part> part;
        std::uint64_t batch = 0;
    };
    // In candidate order: the chunks taken and not yet handed out, and the
    // stretches still to cut into chunks before the rest of the range.
    std::list<Slot> slots;
    std::uint64_t waiting = 0;  // matches of searched chunks not yet handed out
    unsigned running = 0;       // parts being searched
    unsigned idle = 0;          // workers waiting for work
    std::atomic<bool> work_wanted = false;
    std::mutex mutex;
    // Workers wait on one, the calling thread on the other: each is woken
    // only by what it may be waiting for.
    std::condition_variable work_changed;
    std::condition_variable front_changed;
    bool stopping = false;
    std::exception_ptr failure;

    // A slot for `chunk` before `at`, its parts open.
    const auto add_slot = [&](SlotAt at, const ChunkPlan::Chunk& chunk) {
        const SlotAt slot = slots.emplace(at);
        slot->range = chunk.range;
        slot->budget.set_limit(chunk_match_limit(threads));
        // Taken from the back: the first subtree first.
        const std::uint64_t parts = std::uint64_t{1} << chunk.split_depth;
        for (std::uint64_t path = parts; path > 0; --path) {
            slot->open.push_back({chunk.range, {chunk.split_depth, path - 1}});
        }
        slot->parts_left = parts;
        return slot;
    };
    // The first slot in order with a part no worker has taken, making one
    // from a stretch still to cut or the rest of the range where there is
    // room: the matches waiting and the chunks taken within their limits, or
    // the stretch at the front, which nothing else can go out before.
    const auto slot_with_part = [&]() -> std::optional<SlotAt> {
        const bool room = waiting < waiting_matches && slots.size() < chunks_ahead * threads;
        bool at_front = true;  // only abandoned chunks before
        for (SlotAt slot = slots.begin(); slot != slots.end(); ++slot) {
            if (slot->abandoned) {
                continue;
            }
            if (!slot->open.empty()) {
                return slot;
            }
            if (slot->rest && (room || at_front)) {
                const SlotAt chunk = add_slot(slot, slot->rest->take());
                if (slot->rest->done()) {
                    slots.erase(slot);
                }
                return chunk;
            }
            at_front = false;
        }
        if (!plan.done() && (room || at_front)) {
            return add_slot(slots.end(), plan.take());
        }
        return std::nullopt;
    };
    // Whether every batch of every chunk is taken, once all are searched.
    const auto all_taken = [&] {
        return std::ranges::all_of(slots, [](const Slot& slot) {
            return slot.searched && slot.batches_taken == slot.batches.size();
        });
    };
    // The next task, waiting until there is one; none once every chunk is
    // searched and every batch taken, or the search stops.
    const auto next_task = [&]() -> std::optional<Task> {
        std::unique_lock lock(mutex);
        bool asked = false;
        const auto stop_asking = [&] {
            if (asked && --idle == 0) {
                work_wanted = false;
            }
        };
        while (true) {
            if (stopping) {
                stop_asking();
                return std::nullopt;
            }
            if (!slots.empty() && slots.front().searched &&
                slots.front().batches_taken < slots.front().batches.size() &&
                slots.front().batches_taken < slots.front().batches_out + batches_ahead) {
                stop_asking();
                const SlotAt front = slots.begin();
                return Task{front, std::nullopt, front->batches_taken++};
            }
            if (const std::optional<SlotAt> slot = slot_with_part()) {
                stop_asking();
                const Part part = (*slot)->open.back();
                (*slot)->open.pop_back();
                ++running;
                return Task{*slot, part, 0};
            }
            if (plan.done() && running == 0 && all_taken()) {
                stop_asking();
                return std::nullopt;
            }
            if (!asked) {
                asked = true;
                ++idle;
            }
            work_wanted = shared_work;
            work_changed.wait(lock);
        }
    };

    // Searches the task's part; the chunk's last part cuts the chunk into
    // batches, or, with too many matches, abandons it.
    const auto search_part = [&](std::optional<RangeSearch>& engine, ThreadProgress& steps,
                                 const Task& task) {
        Slot& slot = *task.slot;
        const WorkSharing sharing{&work_wanted, [&](CandidateRange block, Subtree subtree) {
                                      {
                                          const std::lock_guard lock(mutex);
                                          if (slot.abandoned) {
                                              return;
                                          }
                                          slot.open.push_back({block, subtree});
                                          ++slot.parts_left;
                                      }
                                      work_changed.notify_all();
                                  }};
        if (!engine) {
            engine.emplace(request, question, options.engine);
        }
        FoundPieces found(pieces);
        steps.begin_run(&slot.budget);
        bool too_many = false;
        try {
            engine->run(task.part->range, task.part->subtree, found, steps, sharing);
        } catch (const TooManyMatches&) {
            too_many = true;
        }
        bool last = false;
        bool abandoned = false;
        {
            const std::lock_guard lock(mutex);
            --running;
            if (too_many && !slot.abandoned) {
                slot.abandoned = true;
                slot.parts_left -= slot.open.size();
                slot.open.clear();
                slot.found.clear();
                progress.take_back(std::exchange(slot.decided, 0));
                const SlotAt rest = slots.emplace(std::next(task.slot));
                rest->rest.emplace(ChunkPlan::again(slot.range, part_threads, steps.run_decided(),
                                                    steps.run_kept()));
                if (steps.run_kept() > matches_per_chunk) {
                    plan.saw(steps.run_decided(), steps.run_kept());
                }
            }
            abandoned = slot.abandoned;
            if (abandoned) {
                steps.abandon_run();
                found.clear();
            } else {
                slot.found.push_back(std::move(found));
                slot.decided += steps.run_passed();
            }
            last = --slot.parts_left == 0;
            if (last && abandoned) {
                slots.erase(task.slot);
            }
        }
        if (!last || abandoned) {
            work_changed.notify_all();
            if (last) {
                front_changed.notify_one();
            }
            return;
        }
        // No worker touches the slot's parts until its batches are there.
        std::vector<std::uint64_t> starts = batch_starts(slot.found, batch_matches);
        {
            const std::lock_guard lock(mutex);
            const std::uint64_t count = std::transform_reduce(
                slot.found.begin(), slot.found.end(), std::uint64_t{0}, std::plus<>(),
                [](const FoundPieces& part) { return part.size(); });
            slot.batches.resize(starts.size());
            slot.batch_starts = std::move(starts);
            slot.searched = true;
            plan.saw(slot.range.end - slot.range.begin, count);
            waiting += count;
        }
        work_changed.notify_all();
        front_changed.notify_one();
    };
    // Makes the task's batch. The chunk's matches do not change while its
    // batches are made.
    const auto make_task_batch = [&](const Task& task) {
        const Slot& slot = *task.slot;
        Batch batch = make_batch(pieces);
        const bool last_batch = task.batch + 1 == slot.batch_starts.size();
        std::vector<MatchRun> runs;
        for (const FoundPieces& part : slot.found) {
            runs.push_back(
                {&part, part.lower_bound(slot.batch_starts[task.batch]),
                 last_batch ? part.size() : part.lower_bound(slot.batch_starts[task.batch + 1])});
        }
        if (runs.size() == 1) {
            batch.keep(*runs.front().part, runs.front().begin, runs.front().end);
        } else {
            for_each_merged(std::move(runs), [&](FoundMatch match) { batch.keep(match); });
        }
        {
            const std::lock_guard lock(mutex);
            task.slot->batches[task.batch] = std::move(batch);
        }
        front_changed.notify_one();
    };

    // Tells every thread to stop: the workers between tasks, their engines
    // at their next check, and the calling thread as it waits.
    const auto stop_all = [&] {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        progress.stop();
        work_changed.notify_all();
        front_changed.notify_one();
    };

    const auto work = [&] {
        try {
            // Made for the first part the worker searches.
            std::optional<RangeSearch> engine;
            ThreadProgress steps(progress);
            while (const std::optional<Task> task = next_task()) {
                if (task->part) {
                    search_part(engine, steps, *task);
                } else {
                    make_task_batch(*task);
                }
            }
        } catch (const SearchStopped&) {
            // Stopped by another thread, which has said why.
        } catch (...) {
            {
                const std::lock_guard lock(mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            stop_all();
        }
    };

    // Progress goes to the caller a few times a second as the calling
    // thread waits and hands out matches.
    auto last_report = std::chrono::steady_clock::now();
    const auto report_now_and_then = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report >= ThreadProgress::pass_interval) {
            last_report = now;
            progress.report();
        }
    };
    std::vector<std::jthread> workers;
    const auto stop_workers = [&] {
        stop_all();
        workers.clear();  // joins
    };
    try {
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
        while (true) {
            std::optional<Batch> ready;
            {
                std::unique_lock lock(mutex);
                // The front chunk's next batch is made, or all of them are out.
                const auto front_ready = [&] {
                    if (slots.empty() || !slots.front().searched) {
                        return false;
                    }
                    const Slot& front = slots.front();
                    return front.batches_out == front.batches.size() ||
                           front.batches[front.batches_out].has_value();
                };
                while (!front_ready() && !stopping && !(plan.done() && slots.empty())) {
                    front_changed.wait_for(lock, ThreadProgress::pass_interval);
                    lock.unlock();
                    report_now_and_then();
                    lock.lock();
                }
                if (failure) {
                    std::rethrow_exception(failure);
                }
                if (!front_ready()) {
                    break;  // every chunk is out
                }
                Slot& front = slots.front();
                if (front.batches_out == front.batches.size()) {
                    slots.pop_front();
                } else {
                    ready = std::exchange(front.batches[front.batches_out++], std::nullopt);
                    waiting -= ready->size();
                }
            }
            work_changed.notify_all();
            if (ready) {
                ready->hand_out();
                report_now_and_then();
            }
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    stop_workers();
    // The whole range, also where the last chunks held no match to hand out
    // (and so no report followed them).
    progress.report();
}

// The fewest candidates worth a thread of their own on a box of `cells`
// cells: those whose cells add up to 2^24 (a few milliseconds of the
// fastest engine on a dense answer), and no more than 2^12, the fewest that
// one pruning search gives another.
std::uint64_t candidates_a_thread(std::uint64_t cells) {
    constexpr std::uint64_t cells_a_thread = std::uint64_t{1} << 24U;
    constexpr std::uint64_t most = std::uint64_t{1} << 12U;
    return std::clamp<std::uint64_t>(cells_a_thread / std::max<std::uint64_t>(cells, 1), 1, most);
}

// Checks `request` and, unless the range the options ask is empty, prepares
// its question and calls run(question, range, threads), with no more
// threads than the range has work for.
template <class Run>
void prepare_and_run(const Request& request, const SearchOptions& options, const Run& run) {
    check_request(request);
    const std::uint64_t end = std::min(options.range.end, candidate_count(request.groups));
    const CandidateRange range{std::min(options.range.begin, end), end};
    if (range.begin != range.end) {
        const std::uint64_t share =
            candidates_a_thread(static_cast<std::uint64_t>(cell_count(request.box)));
        const std::uint64_t useful = (range.end - range.begin + share - 1) / share;
        const auto threads =
            static_cast<unsigned>(std::min<std::uint64_t>(thread_count(options.threads), useful));
        run(prepare_question(request), range, threads);
    }
}

}  // namespace

unsigned thread_count(unsigned asked) { return asked != 0 ? asked : usable_cpus(); }

void search(const Request& request, const MatchSink& sink, const SearchOptions& options) {
    prepare_and_run(
        request, options, [&](const Question& question, CandidateRange range, unsigned threads) {
            if (threads == 1) {
                run_alone(request, question, options, range, sink, {});
            } else {
                run_chunks(request, question, options, range, threads, [&](SharedPieces& pieces) {
                    return WaitingMatches(question, sink, pieces);
                });
            }
        });
}

void search_text(const Request& request, const MatchFormat& format, const TextSink& sink,
                 const SearchOptions& options) {
    prepare_and_run(
        request, options, [&](const Question& question, CandidateRange range, unsigned threads) {
            if (threads == 1) {
                // Text goes out piece by piece, and at the end of every chunk.
                SharedPieces pieces;
                FormattedMatches text(question, format, sink, pieces);
                run_alone(
                    request, question, options, range,
                    [&](const Match& match) {
                        text.keep(match);
                        if (text.full()) {
                            text.hand_out();
                        }
                    },
                    [&] { text.hand_out(); });
            } else {
                run_chunks(request, question, options, range, threads, [&](SharedPieces& pieces) {
                    return FormattedMatches(question, format, sink, pieces);
                });
            }
        });
}

}  // namespace quorrin
