#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <numeric>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "chunk_plan.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "range_search.hpp"
#include "waiting_matches.hpp"

// A search of a range on several threads, its matches handed out in order on
// the calling thread.
namespace quorrin {

// A batch of a chunk's matches, as the scheduler makes and hands them out:
// it holds a run of one part's matches (hold_run, at most one run a batch)
// or has matches appended one by one, counts them, and hands them all to
// wherever they go.
template <class Batch>
concept MatchBatch = std::movable<Batch> &&
    requires(Batch batch, const Batch& held, const FoundPieces& part, std::uint64_t index,
             FoundMatch match) {
    batch.hold_run(part, index, index);
    batch.append(match);
    { held.size() } -> std::convertible_to<std::uint64_t>;
    batch.hand_out();
};

// The counters at which the batches of a chunk's matches start, about
// `batch` matches a batch (none for no matches): a batch takes every part's
// matches from its start up to the next batch's. Each part, its matches in
// ascending counter order, gives a sample every batch / 8 matches, and a
// batch starts after every eighth sample in counter order, so that it holds
// about `batch` matches: a few hundred more or fewer for each part its
// matches come from, and exactly `batch` for a chunk searched in one part.
std::vector<std::uint64_t> batch_starts(const std::vector<FoundPieces>& parts, std::uint64_t batch);

// Runs the chunks of a range on worker threads, and hands their matches out
// in chunk order on the calling thread.
//
// A worker takes, first, a batch of the front chunk once that chunk is
// searched: about batch_matches of its matches in order, put into a Batch
// (for a text search, formatted). A chunk searched in several parts is
// merged batch by batch: each batch takes the matches of every part between
// two counters. Every worker can take a batch, so that a chunk that holds a
// cluster of matches is merged and formatted by all of them, and only the
// chunk that goes out next is made into text: the others wait as matches, a
// quarter of the size. Workers make no more than batches_ahead batches ahead
// of the calling thread, which shares the cores with them and must not be
// kept off one.
//
// Otherwise a worker takes the next part of a chunk to search, or the next
// chunk, as long as the matches waiting in searched chunks stay within
// waiting_matches and it runs no more than chunks_ahead a thread ahead of
// the oldest chunk not handed out. Past that, a worker waits for the calling
// thread to hand matches out (so that a slow sink slows the search down
// rather than making it hold the answer), and meanwhile asks the running
// pruning searches for work (WorkSharing): the first to see the request
// gives away part of its chunk, and a chunk is searched when all its parts
// are, so that no thread stays idle behind a chunk that holds a cluster of
// matches.
//
// A chunk whose parts keep more than chunk_match_limit matches between them
// is abandoned where it stands and searched again, in its place, in smaller
// chunks sized from what its part saw; nothing of it has gone out, since its
// matches go out only once all of it is searched.
template <MatchBatch Batch>
class ChunkScheduler {
public:
    using MakeBatch = std::function<Batch(SharedPieces&)>;

    ChunkScheduler(const Request& request, const Question& question, const SearchOptions& options,
                   CandidateRange range, unsigned threads, MakeBatch make_batch);
    ChunkScheduler(const ChunkScheduler&) = delete;
    ChunkScheduler& operator=(const ChunkScheduler&) = delete;
    ~ChunkScheduler() = default;

    // Searches the whole range, handing every batch out on the calling
    // thread; passes on the first exception of any thread.
    void run();

private:
    // Matches of searched chunks that may wait to go out before workers
    // stop taking new chunks.
    static constexpr std::uint64_t waiting_matches = 4 * matches_per_chunk;
    static constexpr std::uint64_t chunks_ahead = 64;
    static constexpr std::uint64_t batch_matches = std::uint64_t{1} << 12U;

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
    // Slots stay in place while others come and go.
    using SlotAt = typename std::list<Slot>::iterator;
    // A worker's task: a part of a chunk to search, or a batch to make.
    struct Task {
        SlotAt slot;
        std::optional<Part> part;
        std::uint64_t batch = 0;
    };

    // What a worker thread does until the search ends or stops.
    void work();
    // The next task, waiting until there is one; none once every chunk is
    // searched and every batch taken, or the search stops.
    std::optional<Task> next_task();
    // The first slot in order with a part no worker has taken, making one
    // from a stretch still to cut or the rest of the range where there is
    // room: the matches waiting and the chunks taken within their limits, or
    // the stretch at the front, which nothing else can go out before.
    std::optional<SlotAt> slot_with_part();
    // A slot for `chunk` before `at`, its parts open.
    SlotAt add_slot(SlotAt at, const ChunkPlan::Chunk& chunk);
    // Whether every batch of every chunk is taken, once all are searched.
    bool all_taken() const;

    // Searches the task's part; the chunk's last part cuts the chunk into
    // batches, or, with too many matches, the chunk is abandoned.
    void search_part(std::optional<RangeSearch>& engine, ThreadProgress& steps, const Task& task);
    // Under the lock: gives up the chunk of `slot`, whose run on `steps`
    // kept too many matches, and puts a stretch to search again after it.
    void abandon(SlotAt slot, const ThreadProgress& steps);
    // Cuts the searched chunk of `slot` into batches for the workers to make.
    void cut_into_batches(Slot& slot);
    // Makes the task's batch. The chunk's matches do not change while its
    // batches are made.
    void make_task_batch(const Task& task);

    // On the calling thread: the front chunk's next batch once it is made,
    // none once every chunk is out. Reports progress while it waits.
    std::optional<Batch> next_batch_out();
    // Progress to the caller, a few times a second.
    void report_now_and_then();
    // Tells every thread to stop: the workers between tasks, their engines
    // at their next check, and the calling thread as it waits.
    void stop_all();

    const Request& request_;
    const Question& question_;
    const SearchOptions& options_;
    unsigned threads_;
    MakeBatch make_batch_;
    // Only the pruning search can search a chunk in parts and share its work.
    bool shared_work_;
    unsigned part_threads_;
    std::uint64_t batches_ahead_;

    SharedPieces pieces_;
    ChunkPlan plan_;
    Progress progress_;

    // In candidate order: the chunks taken and not yet handed out, and the
    // stretches still to cut into chunks before the rest of the range.
    std::list<Slot> slots_;
    std::uint64_t waiting_ = 0;  // matches of searched chunks not yet handed out
    unsigned running_ = 0;       // parts being searched
    unsigned idle_ = 0;          // workers waiting for work
    std::atomic<bool> work_wanted_ = false;
    std::mutex mutex_;
    // Workers wait on one, the calling thread on the other: each is woken
    // only by what it may be waiting for.
    std::condition_variable work_changed_;
    std::condition_variable front_changed_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::chrono::steady_clock::time_point last_report_ = std::chrono::steady_clock::now();
};

template <MatchBatch Batch>
ChunkScheduler<Batch>::ChunkScheduler(const Request& request, const Question& question,
                                      const SearchOptions& options, CandidateRange range,
                                      unsigned threads, MakeBatch make_batch)
    : request_(request),
      question_(question),
      options_(options),
      threads_(threads),
      make_batch_(std::move(make_batch)),
      shared_work_(options.engine == Engine::pruning),
      part_threads_(shared_work_ ? threads : 1),
      batches_ahead_(std::max(8U, threads)),
      plan_(range, part_threads_, match_density(question, range),
            largest_chunk_of(options.engine, static_cast<std::uint64_t>(cell_count(request.box)))),
      progress_(range.end - range.begin, options.progress, false) {}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::run() {
    std::vector<std::jthread> workers;
    const auto stop_workers = [&] {
        stop_all();
        workers.clear();  // joins
    };
    // A stop asked by the caller wakes every thread at once.
    const std::stop_callback on_caller_stop(options_.stop_token, [this] { stop_all(); });
    try {
        for (unsigned t = 0; t < threads_; ++t) {
            workers.emplace_back([this] { work(); });
        }
        while (std::optional<Batch> ready = next_batch_out()) {
            ready->hand_out();
            report_now_and_then();
        }
    } catch (...) {
        stop_workers();
        throw;
    }
    stop_workers();
    // The whole range, also where the last chunks held no match to hand out
    // (and so no report followed them).
    progress_.report();
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::work() {
    try {
        // Made for the first part the worker searches.
        std::optional<RangeSearch> engine;
        ThreadProgress steps(progress_);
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
            const std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
        stop_all();
    }
}

template <MatchBatch Batch>
auto ChunkScheduler<Batch>::next_task() -> std::optional<Task> {
    std::unique_lock lock(mutex_);
    bool asked = false;
    const auto stop_asking = [&] {
        if (asked && --idle_ == 0) {
            work_wanted_ = false;
        }
    };
    while (true) {
        if (stopping_) {
            stop_asking();
            return std::nullopt;
        }
        if (!slots_.empty() && slots_.front().searched &&
            slots_.front().batches_taken < slots_.front().batches.size() &&
            slots_.front().batches_taken < slots_.front().batches_out + batches_ahead_) {
            stop_asking();
            const SlotAt front = slots_.begin();
            return Task{front, std::nullopt, front->batches_taken++};
        }
        if (const std::optional<SlotAt> slot = slot_with_part()) {
            stop_asking();
            const Part part = (*slot)->open.back();
            (*slot)->open.pop_back();
            ++running_;
            return Task{*slot, part, 0};
        }
        if (plan_.done() && running_ == 0 && all_taken()) {
            stop_asking();
            return std::nullopt;
        }
        if (!asked) {
            asked = true;
            ++idle_;
        }
        work_wanted_ = shared_work_;
        work_changed_.wait(lock);
    }
}

template <MatchBatch Batch>
auto ChunkScheduler<Batch>::slot_with_part() -> std::optional<SlotAt> {
    const bool room = waiting_ < waiting_matches && slots_.size() < chunks_ahead * threads_;
    bool at_front = true;  // only abandoned chunks before
    for (SlotAt slot = slots_.begin(); slot != slots_.end(); ++slot) {
        if (slot->abandoned) {
            continue;
        }
        if (!slot->open.empty()) {
            return slot;
        }
        if (slot->rest && (room || at_front)) {
            const SlotAt chunk = add_slot(slot, slot->rest->take());
            if (slot->rest->done()) {
                slots_.erase(slot);
            }
            return chunk;
        }
        at_front = false;
    }
    if (!plan_.done() && (room || at_front)) {
        return add_slot(slots_.end(), plan_.take());
    }
    return std::nullopt;
}

template <MatchBatch Batch>
auto ChunkScheduler<Batch>::add_slot(SlotAt at, const ChunkPlan::Chunk& chunk) -> SlotAt {
    const SlotAt slot = slots_.emplace(at);
    slot->range = chunk.range;
    slot->budget.set_limit(chunk_match_limit(threads_));
    // Taken from the back: the first subtree first.
    const std::uint64_t parts = std::uint64_t{1} << chunk.split_depth;
    for (std::uint64_t path = parts; path > 0; --path) {
        slot->open.push_back({chunk.range, {chunk.split_depth, path - 1}});
    }
    slot->parts_left = parts;
    return slot;
}

template <MatchBatch Batch>
bool ChunkScheduler<Batch>::all_taken() const {
    return std::ranges::all_of(slots_, [](const Slot& slot) {
        return slot.searched && slot.batches_taken == slot.batches.size();
    });
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::search_part(std::optional<RangeSearch>& engine, ThreadProgress& steps,
                                        const Task& task) {
    Slot& slot = *task.slot;
    const WorkSharing sharing{&work_wanted_, [&](CandidateRange block, Subtree subtree) {
                                  {
                                      const std::lock_guard lock(mutex_);
                                      if (slot.abandoned) {
                                          return;
                                      }
                                      slot.open.push_back({block, subtree});
                                      ++slot.parts_left;
                                  }
                                  work_changed_.notify_all();
                              }};
    if (!engine) {
        engine.emplace(request_, question_, options_.engine);
    }
    FoundPieces found(pieces_);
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
        const std::lock_guard lock(mutex_);
        --running_;
        if (too_many && !slot.abandoned) {
            abandon(task.slot, steps);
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
            slots_.erase(task.slot);
        }
    }
    if (!last || abandoned) {
        work_changed_.notify_all();
        if (last) {
            front_changed_.notify_one();
        }
        return;
    }
    cut_into_batches(slot);
    work_changed_.notify_all();
    front_changed_.notify_one();
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::abandon(SlotAt slot, const ThreadProgress& steps) {
    slot->abandoned = true;
    slot->parts_left -= slot->open.size();
    slot->open.clear();
    slot->found.clear();
    progress_.take_back(std::exchange(slot->decided, 0));
    const SlotAt rest = slots_.emplace(std::next(slot));
    rest->rest.emplace(
        ChunkPlan::again(slot->range, part_threads_, steps.run_decided(), steps.run_kept()));
    if (steps.run_kept() > matches_per_chunk) {
        plan_.saw(steps.run_decided(), steps.run_kept());
    }
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::cut_into_batches(Slot& slot) {
    // No worker touches the slot's parts until its batches are there.
    std::vector<std::uint64_t> starts = batch_starts(slot.found, batch_matches);
    const std::lock_guard lock(mutex_);
    const std::uint64_t count =
        std::transform_reduce(slot.found.begin(), slot.found.end(), std::uint64_t{0}, std::plus<>(),
                              [](const FoundPieces& part) { return part.size(); });
    slot.batches.resize(starts.size());
    slot.batch_starts = std::move(starts);
    slot.searched = true;
    plan_.saw(slot.range.end - slot.range.begin, count);
    waiting_ += count;
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::make_task_batch(const Task& task) {
    const Slot& slot = *task.slot;
    Batch batch = make_batch_(pieces_);
    const bool last_batch = task.batch + 1 == slot.batch_starts.size();
    std::vector<MatchRun> runs;
    for (const FoundPieces& part : slot.found) {
        runs.push_back(
            {&part, part.lower_bound(slot.batch_starts[task.batch]),
             last_batch ? part.size() : part.lower_bound(slot.batch_starts[task.batch + 1])});
    }
    if (runs.size() == 1) {
        batch.hold_run(*runs.front().part, runs.front().begin, runs.front().end);
    } else {
        for_each_merged(std::move(runs), [&](FoundMatch match) { batch.append(match); });
    }
    {
        const std::lock_guard lock(mutex_);
        task.slot->batches[task.batch] = std::move(batch);
    }
    front_changed_.notify_one();
}

template <MatchBatch Batch>
std::optional<Batch> ChunkScheduler<Batch>::next_batch_out() {
    while (true) {
        std::optional<Batch> ready;
        {
            std::unique_lock lock(mutex_);
            // The front chunk's next batch is made, or all of them are out.
            const auto front_ready = [&] {
                if (slots_.empty() || !slots_.front().searched) {
                    return false;
                }
                const Slot& front = slots_.front();
                return front.batches_out == front.batches.size() ||
                       front.batches[front.batches_out].has_value();
            };
            while (!front_ready() && !stopping_ && !(plan_.done() && slots_.empty())) {
                front_changed_.wait_for(lock, ThreadProgress::pass_interval);
                lock.unlock();
                report_now_and_then();
                lock.lock();
            }
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            if (options_.stop_token.stop_requested()) {
                throw SearchStopped{};
            }
            if (!front_ready()) {
                return std::nullopt;  // every chunk is out
            }
            Slot& front = slots_.front();
            if (front.batches_out == front.batches.size()) {
                slots_.pop_front();
            } else {
                ready = std::exchange(front.batches[front.batches_out++], std::nullopt);
                waiting_ -= ready->size();
            }
        }
        work_changed_.notify_all();
        if (ready) {
            return ready;
        }
    }
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::report_now_and_then() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report_ >= ThreadProgress::pass_interval) {
        last_report_ = now;
        progress_.report();
    }
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::stop_all() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    progress_.stop();
    work_changed_.notify_all();
    front_changed_.notify_one();
}

}  // namespace quorrin
