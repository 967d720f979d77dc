/*
 * Searches a range of candidates on worker threads while the calling thread hands the matches out
 * in candidate order. A worker's loop asks the queue for a task under the mutex, does the
 * searching or batch filling without it, then takes it again to record the result. Recording moves
 * a chunk from searching to searched or abandoned. The calling thread waits for the front chunk's
 * next batch, takes it out and hands it out unlocked, which frees room for workers to go on.
 * Failures and stops go through one flag that wakes both sides, and the workers are joined before
 * the search returns.
 */
#include "chunk_scheduler.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <stop_token>
#include <thread>
#include <utility>

namespace quorrin {

// Samples stand in for a full merge of the subtrees. With `batch` 4,096 the step is 512, so one
// subtree gives its matches 511, 1,023 and so on. The eighth sample is match 4,095, and the next
// batch starts one candidate past it. Exactly 4,096 matches in one subtree thus give two starts,
// the second batch being empty.
std::vector<std::uint64_t> batch_starts(const std::vector<FoundPieces>& subtrees,
                                        std::uint64_t batch) {
    if (std::ranges::all_of(subtrees, [](const FoundPieces& found) { return found.size() == 0; })) {
        return {};
    }
    // Candidate 0 lies at or before every match, so the first batch misses none, wherever the
    // chunk itself begins.
    std::vector<std::uint64_t> starts{0};
    constexpr std::uint64_t samples_a_batch = 8;
    // At least 1, since a batch of fewer than 8 matches would otherwise give a step of 0 and a
    // loop that does not advance.
    const std::uint64_t step = std::max<std::uint64_t>(1, batch / samples_a_batch);
    std::vector<std::uint64_t> samples;
    for (const FoundPieces& found : subtrees) {
        for (std::uint64_t i = step - 1; i < found.size(); i += step) {
            samples.push_back(found[i].candidate);
        }
    }
    std::ranges::sort(samples);
    for (std::size_t i = samples_a_batch - 1; i < samples.size(); i += samples_a_batch) {
        starts.push_back(samples[i] + 1);
    }
    return starts;
}

// ChunkQueue

template <MatchBatch Batch>
auto ChunkQueue<Batch>::next_task() -> std::optional<Task> {
    // Batches come before searches, because making them is what lets the front chunk go out. With
    // 3 batches out and batches_ahead 8, batches up to index 10 may be taken. Raising `taken`
    // here, under the scheduler's mutex, gives each batch to one worker.
    if (!slots_.empty()) {
        if (auto* const front = std::get_if<Chunk>(&slots_.front())) {
            if (auto* const searched = std::get_if<Searched>(&front->state);
                searched != nullptr && searched->taken < searched->batches.size() &&
                searched->taken < searched->out + limits_.batches_ahead) {
                return BatchTask{slots_.begin(), searched->taken++};
            }
        }
    }
    if (const std::optional<SlotAt> slot = slot_with_open_subtree()) {
        Searching& searching = std::get<Searching>(std::get<Chunk>(**slot).state);
        const OpenSubtree open = searching.open.back();
        searching.open.pop_back();
        ++running_;
        return SearchTask{*slot, open};
    }
    return std::nullopt;
}

template <MatchBatch Batch>
bool ChunkQueue<Batch>::tasks_done() const {
    // A stretch, or a chunk still searching or abandoned, makes this false, as each can still lead
    // to new chunks or subtrees. Batches taken but not yet made do not count: the workers that
    // took them finish them before they ask again.
    return plan_.done() && running_ == 0 && std::ranges::all_of(slots_, [](const Slot& slot) {
               const auto* const chunk = std::get_if<Chunk>(&slot);
               const auto* const searched =
                   chunk == nullptr ? nullptr : std::get_if<Searched>(&chunk->state);
               return searched != nullptr && searched->taken == searched->batches.size();
           });
}

template <MatchBatch Batch>
auto ChunkQueue<Batch>::slot_with_open_subtree() -> std::optional<SlotAt> {
    // The limits hold back new chunks only. Subtrees already open are given out even without room,
    // as their chunk could not be finished otherwise.
    const bool room = waiting_ < limits_.waiting_matches && slots_.size() < limits_.slots;
    bool at_front = true;  // only abandoned chunks before
    for (SlotAt slot = slots_.begin(); slot != slots_.end(); ++slot) {
        if (auto* const stretch = std::get_if<Stretch>(&*slot)) {
            // Without the exception for the front, the search could stall: chunks behind this
            // stretch may hold all the matches allowed to wait, and they cannot go out before it
            // does.
            if (room || at_front) {
                // The new chunk goes in before the stretch, which keeps the slots in candidate
                // order. The stretch is erased as soon as its plan is done, so a stretch found in
                // the list has a chunk left to take. Erasing it leaves the other list iterators
                // valid, the returned one included.
                const SlotAt chunk = open_chunk(slot, stretch->plan.take());
                if (stretch->plan.done()) {
                    slots_.erase(slot);
                }
                return chunk;
            }
            at_front = false;
            continue;
        }
        const auto& state = std::get<Chunk>(*slot).state;
        if (std::holds_alternative<Abandoned>(state)) {
            continue;
        }
        if (const auto* const searching = std::get_if<Searching>(&state);
            searching != nullptr && !searching->open.empty()) {
            return slot;
        }
        at_front = false;
    }
    // Reached when no slot has work to give. The plan's candidates follow those of every slot, so
    // its next chunk goes at the end.
    if (!plan_.done() && (room || at_front)) {
        return open_chunk(slots_.end(), plan_.take());
    }
    return std::nullopt;
}

template <MatchBatch Batch>
auto ChunkQueue<Batch>::open_chunk(SlotAt at, const ChunkPlan::Chunk& chunk) -> SlotAt {
    const SlotAt slot =
        slots_.emplace(at, std::in_place_type<Chunk>, chunk.range, limits_.chunk_match_limit);
    Searching& searching = std::get<Searching>(std::get<Chunk>(*slot).state);
    // Taken from the back: the first subtree first.
    const std::uint64_t subtrees = std::uint64_t{1} << chunk.split_depth;
    // With split_depth 2 the paths are pushed as 3, 2, 1, 0, and path 0 is taken first.
    for (std::uint64_t path = subtrees; path > 0; --path) {
        searching.open.push_back({chunk.range, {chunk.split_depth, path - 1}});
    }
    searching.unfinished = subtrees;
    return slot;
}

// The giver is itself still unfinished, so its chunk cannot have become searched: it is searching
// or abandoned. Counting the new subtree in `unfinished` keeps the chunk from being cut into
// batches before that subtree ends too.
template <MatchBatch Batch>
bool ChunkQueue<Batch>::give_away(SlotAt slot, OpenSubtree open) {
    auto* const searching = std::get_if<Searching>(&std::get<Chunk>(*slot).state);
    if (searching == nullptr) {
        return false;
    }
    searching->open.push_back(open);
    ++searching->unfinished;
    return true;
}

template <MatchBatch Batch>
auto ChunkQueue<Batch>::end_subtree(SlotAt slot, FoundPieces found, const SubtreeRun& run)
    -> SubtreeEnd {
    --running_;
    Chunk& chunk = std::get<Chunk>(*slot);
    // Only the first subtree to end over budget abandons the chunk. Later ones find it abandoned
    // already, so one stretch takes its place and no candidates are searched twice for it. The
    // subtree that abandons it then goes through the branch below like the others.
    if (run.end == RunEnd::over_budget && std::holds_alternative<Searching>(chunk.state)) {
        abandon(slot, run);
    }
    if (auto* const abandoned = std::get_if<Abandoned>(&chunk.state)) {
        found.clear();
        if (--abandoned->running > 0) {
            return SubtreeEnd::dropped;
        }
        slots_.erase(slot);
        return SubtreeEnd::gone;
    }
    Searching& searching = std::get<Searching>(chunk.state);
    searching.found.push_back(std::move(found));
    // Kept so that abandon() can take back what the finished subtrees passed on. A subtree that
    // ends in an abandoned chunk is not added here; its own thread calls abandon_run() for it.
    searching.decided += run.passed;
    if (--searching.unfinished > 0) {
        return SubtreeEnd::kept;
    }
    cut_into_batches(chunk);
    return SubtreeEnd::searched;
}

template <MatchBatch Batch>
void ChunkQueue<Batch>::abandon(SlotAt slot, const SubtreeRun& run) {
    Chunk& chunk = std::get<Chunk>(*slot);
    const Searching& searching = std::get<Searching>(chunk.state);
    // Must come before the change of state, which destroys the Searching that `searching` refers
    // to. Open subtrees are dropped with it: with 5 unfinished and 2 of them open, 3 count as
    // running, this one included.
    progress_->take_back(searching.decided);
    // The subtree that ends counts as running until it does.
    chunk.state = Abandoned{searching.unfinished - searching.open.size()};
    slots_.emplace(
        std::next(slot), std::in_place_type<Stretch>,
        Stretch{ChunkPlan::again(chunk.range, limits_.subtree_threads, run.decided, run.kept)});
    // The budget is shared, so a subtree can end over it with few matches of its own. Passing
    // those on to the plan would look like a sparse stretch and could let the next chunks grow.
    if (run.kept > matches_per_chunk) {
        plan_.saw(run.decided, run.kept);
    }
}

template <MatchBatch Batch>
void ChunkQueue<Batch>::cut_into_batches(Chunk& chunk) {
    Searched searched;
    // Moved out first, as the new state replaces the Searching that holds them. A chunk without
    // matches gets no batches, and goes as soon as it is at the front.
    searched.found = std::move(std::get<Searching>(chunk.state).found);
    searched.batch_starts = batch_starts(searched.found, limits_.batch_matches);
    searched.batches.resize(searched.batch_starts.size());
    const std::uint64_t count =
        std::transform_reduce(searched.found.begin(), searched.found.end(), std::uint64_t{0},
                              std::plus<>(), [](const FoundPieces& found) { return found.size(); });
    chunk.state = std::move(searched);
    plan_.saw(chunk.range.end - chunk.range.begin, count);
    waiting_ += count;
}

// Each slice runs from the first match at or after the batch's start to the first at or after the
// next start. The last batch runs to the end of each subtree, so each match falls in exactly one
// batch.
template <MatchBatch Batch>
void ChunkQueue<Batch>::fill_batch(const BatchTask& task, Batch& batch) const {
    const Searched& searched = std::get<Searched>(std::get<Chunk>(*task.slot).state);
    const bool last_batch = task.batch + 1 == searched.batch_starts.size();
    std::vector<MatchSlice> slices;
    for (const FoundPieces& found : searched.found) {
        slices.push_back(
            {&found, found.lower_bound(searched.batch_starts[task.batch]),
             last_batch ? found.size() : found.lower_bound(searched.batch_starts[task.batch + 1])});
    }
    // One subtree's matches are in order already and need no merge.
    if (slices.size() == 1) {
        batch.hold_slice(*slices.front().found, slices.front().begin, slices.front().end);
    } else {
        for_each_merged(std::move(slices), [&](FoundMatch match) { batch.append(match); });
    }
}

// Batches may be made out of order, so each goes to its own index. The chunk cannot go meanwhile,
// since take_out() does not get past a batch that is not made.
template <MatchBatch Batch>
void ChunkQueue<Batch>::batch_made(const BatchTask& task, Batch batch) {
    std::get<Searched>(std::get<Chunk>(*task.slot).state).batches[task.batch] = std::move(batch);
}

template <MatchBatch Batch>
bool ChunkQueue<Batch>::front_ready() const {
    if (slots_.empty()) {
        return false;
    }
    const auto* const chunk = std::get_if<Chunk>(&slots_.front());
    const auto* const front = chunk == nullptr ? nullptr : std::get_if<Searched>(&chunk->state);
    return front != nullptr &&
           (front->out == front->batches.size() || front->batches[front->out].has_value());
}

// An empty result means that the front chunk went, not that the search is over. The chunk goes on
// the call after its last batch, so its matches are still there while that batch is handed out.
template <MatchBatch Batch>
std::optional<Batch> ChunkQueue<Batch>::take_out() {
    Searched& front = std::get<Searched>(std::get<Chunk>(slots_.front()).state);
    if (front.out == front.batches.size()) {
        slots_.pop_front();
        return std::nullopt;
    }
    std::optional<Batch> batch = std::exchange(front.batches[front.out++], std::nullopt);
    // The batches' sizes add up to the count that cut_into_batches() added, so a chunk leaves
    // nothing in `waiting_` once it is out.
    waiting_ -= batch->size();
    return batch;
}

// ChunkScheduler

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
      progress_(range.end - range.begin, options.progress, false),
      queue_(ChunkPlan(range, shared_work_ ? threads : 1, match_density(question, range),
                       largest_chunk_of(options.engine,
                                        static_cast<std::uint64_t>(cell_count(request.box)))),
             QueueLimits{.waiting_matches = waiting_matches,
                         .slots = chunks_ahead * threads,
                         .batches_ahead = std::max(8U, threads),
                         .batch_matches = batch_matches,
                         .chunk_match_limit = chunk_match_limit(threads),
                         .subtree_threads = shared_work_ ? threads : 1},
             progress_) {}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::run() {
    std::vector<std::jthread> workers;
    // The stop comes first: joining a worker that still waits for work would block.
    const auto stop_workers = [&] {
        stop_all();
        workers.clear();  // joins
    };
    // A stop asked by the caller wakes every thread at once.
    const std::stop_callback on_caller_stop(options_.stop_token, [this] { stop_all(); });
    // Starting the threads is inside the try as well, so that if one cannot be started, those
    // already running are stopped and joined.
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
        // Made for the first subtree the worker searches.
        std::optional<RangeSearch> engine;
        ThreadProgress steps(progress_);
        while (const std::optional<typename Queue::Task> task = next_task()) {
            if (const auto* const search = std::get_if<typename Queue::SearchTask>(&*task)) {
                search_subtree(engine, steps, *search);
            } else {
                make_batch(std::get<typename Queue::BatchTask>(*task));
            }
        }
    } catch (const SearchStopped&) {
        // Stopped by another thread, which has said why.
    } catch (...) {
        {
            // The first failure is kept, and stored before stop_all(), so that the calling thread
            // finds it when it sees the stop. The lock ends before that call, which takes the same
            // mutex.
            const std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
        stop_all();
    }
}

template <MatchBatch Batch>
auto ChunkScheduler<Batch>::next_task() -> std::optional<typename Queue::Task> {
    std::unique_lock lock(mutex_);
    bool asked = false;
    // `asked` counts this worker in `idle_` once, however often it wakes. The request for work is
    // withdrawn only when the last idle worker leaves.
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
        if (std::optional<typename Queue::Task> task = queue_.next_task()) {
            stop_asking();
            return task;
        }
        if (queue_.tasks_done()) {
            stop_asking();
            return std::nullopt;
        }
        if (!asked) {
            asked = true;
            ++idle_;
        }
        // Set again before each wait, so that a worker woken in vain renews the request. The loop
        // tests everything again after waking, since another worker may have taken the task.
        work_wanted_ = shared_work_;
        work_changed_.wait(lock);
    }
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::search_subtree(std::optional<RangeSearch>& engine,
                                           ThreadProgress& steps,
                                           const typename Queue::SearchTask& task) {
    // Called from within the running search on this worker's thread, so that thread must not hold
    // the mutex then.
    const WorkSharing sharing{&work_wanted_, [&](CandidateRange block, Subtree subtree) {
                                  bool given = false;
                                  {
                                      const std::lock_guard lock(mutex_);
                                      given = queue_.give_away(task.slot, {block, subtree});
                                  }
                                  if (given) {
                                      work_changed_.notify_all();
                                  }
                              }};
    if (!engine) {
        engine.emplace(request_, question_, options_.engine);
    }
    FoundPieces found(pieces_);
    // Read without the lock: the chunk stays in its slot at least until end_subtree() counts this
    // subtree as ended.
    steps.begin_run(&std::get<typename Queue::Chunk>(*task.slot).budget);
    const RunEnd end = engine->run(task.open.block, task.open.subtree, found, steps, sharing);
    SubtreeEnd ended{};
    {
        const std::lock_guard lock(mutex_);
        ended =
            queue_.end_subtree(task.slot, std::move(found),
                               {steps.run_decided(), steps.run_passed(), steps.run_kept(), end});
    }
    if (ended == SubtreeEnd::dropped || ended == SubtreeEnd::gone) {
        steps.abandon_run();
    }
    work_changed_.notify_all();
    // These two ends can change what is ready at the front: a searched chunk without matches is
    // ready at once, and an abandoned one that goes brings the next slot forward.
    if (ended == SubtreeEnd::searched || ended == SubtreeEnd::gone) {
        front_changed_.notify_one();
    }
}

template <MatchBatch Batch>
void ChunkScheduler<Batch>::make_batch(const typename Queue::BatchTask& task) {
    Batch batch = make_batch_(pieces_);
    // Done outside the lock, so that several workers can merge or format batches of the same chunk
    // at once.
    queue_.fill_batch(task, batch);
    {
        const std::lock_guard lock(mutex_);
        queue_.batch_made(task, std::move(batch));
    }
    front_changed_.notify_one();
}

template <MatchBatch Batch>
std::optional<Batch> ChunkScheduler<Batch>::next_batch_out() {
    while (true) {
        std::optional<Batch> ready;
        {
            std::unique_lock lock(mutex_);
            while (!queue_.front_ready() && !stopping_ && !queue_.all_out()) {
                front_changed_.wait_for(lock, ThreadProgress::pass_interval);
                // Progress is reported unlocked. A stop asked for during the report runs
                // stop_all() on this same thread, and that takes the mutex. A wake-up missed
                // meanwhile does no harm, as the condition is tested again before the next wait.
                lock.unlock();
                report_now_and_then();
                lock.lock();
            }
            // Tested before the caller's stop, so that a worker's exception is the one passed on
            // when both have happened.
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            if (options_.stop_token.stop_requested()) {
                throw SearchStopped{};
            }
            if (!queue_.front_ready()) {
                return std::nullopt;  // every chunk is out
            }
            ready = queue_.take_out();
        }
        // A batch or chunk that went out may have brought the queue back within its limits, so
        // workers held back by them look again.
        work_changed_.notify_all();
        if (ready) {
            return ready;
        }
    }
}

// Runs on the calling thread only, so `last_report_` needs no lock.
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
        // Set under the mutex, so that a thread between its test and its wait cannot miss the
        // wake-up. Callers must not hold the mutex. One search may come here more than once, from
        // a failing worker and then from run().
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    progress_.stop();
    work_changed_.notify_all();
    front_changed_.notify_one();
}

// The templates' members are defined in this file alone, so another kind of batch needs its own
// lines here, and matching extern declarations in the header.
template class ChunkQueue<WaitingMatches>;
template class ChunkQueue<FormattedMatches>;
template class ChunkScheduler<WaitingMatches>;
template class ChunkScheduler<FormattedMatches>;

}  // namespace quorrin
