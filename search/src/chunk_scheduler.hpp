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
#include <optional>
#include <variant>
#include <vector>

#include "chunk_plan.hpp"
#include "engines.hpp"
#include "found_pieces.hpp"
#include "match_batches.hpp"
#include "merged_matches.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"
#include "range_search.hpp"
#include "shared_pieces.hpp"

// A search of a range on several threads, its matches handed out in order on
// the calling thread: the chunks' states and their transitions (ChunkQueue),
// and the threads that take them from one state to the next
// (ChunkScheduler).
namespace quorrin {

// A batch of a chunk's matches, as the scheduler makes and hands them out:
// it holds a slice of one subtree's matches (hold_slice, at most one slice a
// batch) or has matches appended one by one, counts them, and hands them all
// to wherever they go. WaitingMatches and FormattedMatches are the two
// kinds.
template <class Batch>
concept MatchBatch = std::movable<Batch> &&
    requires(Batch batch, const Batch& held, const FoundPieces& found, std::uint64_t index,
             FoundMatch match) {
    batch.hold_slice(found, index, index);
    batch.append(match);
    { held.size() } -> std::convertible_to<std::uint64_t>;
    batch.hand_out();
};

// The candidates at which the batches of a chunk's matches start, about
// `batch` matches a batch (none for no matches): a batch takes every
// subtree's matches from its start up to the next batch's. Each subtree, its
// matches in ascending candidate order, gives a sample every batch / 8
// matches, and a batch starts after every eighth sample in candidate order, so
// that it holds about `batch` matches: a few hundred more or fewer for each
// subtree its matches come from, and exactly `batch` for a chunk searched as
// one subtree.
std::vector<std::uint64_t> batch_starts(const std::vector<FoundPieces>& subtrees,
                                        std::uint64_t batch);

// How far the workers of a ChunkQueue may run ahead of the thread that hands
// matches out.
struct QueueLimits {
    // Matches of searched chunks that may wait to go out before no new chunk
    // is taken but at the front.
    std::uint64_t waiting_matches = 0;
    // Slots (chunks and stretches) taken and not yet handed out before no
    // new chunk is taken but at the front.
    std::uint64_t slots = 0;
    // Batches of the front chunk made ahead of the one handed out.
    std::uint64_t batches_ahead = 0;
    // Matches a batch, about.
    std::uint64_t batch_matches = 0;
    // The most matches a chunk's subtrees may keep between them (its
    // MatchBudget) before the chunk is abandoned.
    std::uint64_t chunk_match_limit = 0;
    // Threads that share a chunk's subtrees, as ChunkPlan counts them (1:
    // every chunk is one subtree).
    unsigned subtree_threads = 1;
};

// A subtree of a block of candidates, for a worker to search: of a whole
// chunk, or of a block a running search gave away.
struct OpenSubtree {
    CandidateRange block;
    Subtree subtree;
};

// What the search of a subtree did.
struct SubtreeRun {
    std::uint64_t decided = 0;  // candidates
    std::uint64_t passed = 0;   // candidates passed on to the progress
    std::uint64_t kept = 0;     // matches
    RunEnd end = RunEnd::searched;
};

// What became of a subtree once it ended, and of its chunk.
enum class SubtreeEnd {
    kept,      // its matches are kept, and other subtrees of the chunk are unfinished
    searched,  // its matches are kept, and the chunk is searched, cut into batches
    dropped,   // the chunk is abandoned: its matches and candidates count for nothing
    gone,      // dropped, the last of an abandoned chunk, which went
};

// The chunks of a range in candidate order, each in its state, with the
// named transitions between states: the scheduler's protocol, kept apart
// from its threads. It has no lock of its own: a ChunkScheduler calls it
// under its mutex, a test on one thread.
//
// A chunk taken from the plan is Searching: its subtrees (2^split_depth of
// them, and any that a running search gives away) are taken by workers and
// searched, each keeping its matches in candidate order. When the last ends,
// the chunk is Searched: cut into batches, which workers take and make (at
// most batches_ahead ahead of the front's handed out) and the calling
// thread hands out in order, the front chunk's first; then it goes. A
// subtree that ends over the chunk's budget makes the chunk Abandoned: its
// matches and those of its subtrees still running are dropped, the
// candidates they passed on to the progress taken back, and it goes once
// the last has ended; before that, a Stretch takes its place behind
// it, the chunk's candidates to cut into smaller chunks again, sized from
// what the subtree saw. Nothing of an abandoned chunk has gone out, since a
// chunk's matches go out only once all of it is searched.
//
// New chunks are cut, from a stretch or the rest of the range, only while
// the matches waiting in searched chunks and the slots taken stay within
// their limits, so that a slow sink slows the search down rather than
// making it hold the answer; or where nothing else could go out first: at
// the front, behind nothing but abandoned chunks.
template <MatchBatch Batch>
class ChunkQueue {
public:
    // Not a chunk but a stretch of candidates still to cut into chunks, in
    // place: the rest of an abandoned chunk.
    struct Stretch {
        ChunkPlan plan;
    };

    // The states of a chunk.
    struct Searching {
        std::vector<OpenSubtree> open;   // no worker has taken yet; taken from the back
        std::uint64_t unfinished = 0;    // open or running
        std::vector<FoundPieces> found;  // of each subtree searched, in candidate order
        std::uint64_t decided = 0;       // candidates the subtrees searched passed on
    };
    struct Abandoned {
        std::uint64_t running = 0;  // subtrees still running, to be stopped
    };
    struct Searched {
        // As the subtrees left them, until the chunk goes.
        std::vector<FoundPieces> found;
        std::vector<std::uint64_t> batch_starts;
        std::vector<std::optional<Batch>> batches;  // made and not yet handed out
        std::uint64_t taken = 0;                    // by workers, to make
        std::uint64_t out = 0;                      // handed out
    };
    struct Chunk {
        Chunk(CandidateRange candidates, std::uint64_t match_limit)
            : range(candidates), budget(match_limit) {}

        CandidateRange range;
        // Of all its subtrees: each counts against it while it runs, also
        // once the chunk is abandoned.
        MatchBudget budget;
        std::variant<Searching, Abandoned, Searched> state;
    };
    // A slot stays a stretch or a chunk, and in place, while others come and
    // go.
    using Slot = std::variant<Stretch, Chunk>;
    using SlotAt = typename std::list<Slot>::iterator;

    // A worker's tasks: a subtree of a chunk to search, or a batch to make.
    struct SearchTask {
        SlotAt slot;
        OpenSubtree open;
    };
    struct BatchTask {
        SlotAt slot;
        std::uint64_t batch = 0;
    };
    using Task = std::variant<SearchTask, BatchTask>;

    // The chunks of `plan`, whose candidates decided are counted in
    // `progress`.
    ChunkQueue(ChunkPlan plan, const QueueLimits& limits, Progress& progress)
        : limits_(limits), plan_(plan), progress_(&progress) {}

    // For the workers.
    // The next task: a batch of the front chunk to make, if it is searched
    // and its batches made are within batches_ahead of those handed out;
    // else the first subtree open in order, cutting a chunk where there is
    // room or at the front. None when there is nothing to do for now.
    std::optional<Task> next_task();
    // Whether no task will come again: every chunk searched and every batch
    // taken to make.
    [[nodiscard]] bool tasks_done() const;
    // A running search of the task's chunk gives away a subtree of its
    // block: open for another worker, or, if the chunk is abandoned, false
    // and dropped (its candidates are nobody's).
    bool give_away(SlotAt slot, OpenSubtree open);
    // A subtree of `slot` ended, with the matches in `found`; over budget,
    // it abandons its chunk, if still searching.
    SubtreeEnd end_subtree(SlotAt slot, FoundPieces found, const SubtreeRun& run);
    // Puts the batch task's matches into `batch`: those of every subtree
    // from the batch's start to the next's, merged. The chunk's matches do
    // not change while its batches are made: no lock is needed.
    void fill_batch(const BatchTask& task, Batch& batch) const;
    // The batch of the task is made.
    void batch_made(const BatchTask& task, Batch batch);

    // For the thread that hands matches out.
    // Whether the front chunk's next batch is made, or it has none left.
    [[nodiscard]] bool front_ready() const;
    // The front chunk's next batch, or none once all are out and the chunk
    // goes. Only when front_ready().
    std::optional<Batch> take_out();
    // Whether every chunk of the range is handed out.
    [[nodiscard]] bool all_out() const { return plan_.done() && slots_.empty(); }

    // As they stand, in candidate order: the chunks taken and not yet handed
    // out, and the stretches still to cut into chunks.
    [[nodiscard]] const std::list<Slot>& slots() const { return slots_; }
    // Matches of searched chunks not yet handed out.
    [[nodiscard]] std::uint64_t waiting() const { return waiting_; }
    // Subtrees being searched.
    [[nodiscard]] unsigned running() const { return running_; }

private:
    // The first slot with a subtree open, cutting a new chunk where
    // next_task() may.
    std::optional<SlotAt> slot_with_open_subtree();
    // A Searching chunk before `at`, its subtrees open.
    SlotAt open_chunk(SlotAt at, const ChunkPlan::Chunk& chunk);
    // Searching to Abandoned, with a Stretch behind it; `run` kept too many.
    void abandon(SlotAt slot, const SubtreeRun& run);
    // Searching to Searched, every subtree's matches cut into batches.
    void cut_into_batches(Chunk& chunk);

    QueueLimits limits_;
    ChunkPlan plan_;
    Progress* progress_;
    std::list<Slot> slots_;
    std::uint64_t waiting_ = 0;
    unsigned running_ = 0;
};

// Runs the chunks of a range on worker threads, and hands their matches out
// in chunk order on the calling thread, the chunks taken from state to state
// as a ChunkQueue says, under one mutex.
//
// A worker takes, first, a batch of the front chunk once that chunk is
// searched: about batch_matches of its matches in order, put into a Batch
// (for a text search, formatted). A chunk searched as several subtrees is
// merged batch by batch: each batch takes the matches of every subtree
// between two candidates. Every worker can take a batch, so that a chunk that
// holds a cluster of matches is merged and formatted by all of them, and
// only the chunk that goes out next is made into text: the others wait as
// matches, a quarter of the size. Workers make no more than batches_ahead
// batches ahead of the calling thread, which shares the cores with them and
// must not be kept off one.
//
// Otherwise a worker takes the next subtree of a chunk to search, or the
// next chunk, as long as the matches waiting in searched chunks stay within
// waiting_matches and it runs no more than chunks_ahead a thread ahead of
// the oldest chunk not handed out. Past that, a worker waits for the calling
// thread to hand matches out, and meanwhile asks the running pruning
// searches for work (WorkSharing): the first to see the request gives away
// a subtree of its chunk, and a chunk is searched when all its subtrees
// are, so that no thread stays idle behind a chunk that holds a cluster of
// matches.
//
// Workers wait on one condition variable, the calling thread on another:
// each is woken only by what it may be waiting for.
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

    // Matches of searched chunks that may wait to go out before workers
    // stop taking new chunks.
    static constexpr std::uint64_t waiting_matches = 4 * matches_per_chunk;
    static constexpr std::uint64_t chunks_ahead = 64;
    static constexpr std::uint64_t batch_matches = std::uint64_t{1} << 12U;

private:
    using Queue = ChunkQueue<Batch>;

    // What a worker thread does until the search ends or stops.
    void work();
    // The next task, waiting until there is one; none once every chunk is
    // searched and every batch taken, or the search stops.
    std::optional<typename Queue::Task> next_task();
    // Searches the task's subtree, and tells the queue how it ended.
    void search_subtree(std::optional<RangeSearch>& engine, ThreadProgress& steps,
                        const typename Queue::SearchTask& task);
    // Makes the task's batch, without the lock.
    void make_batch(const typename Queue::BatchTask& task);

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
    // Only the pruning search can search a chunk as subtrees and share its
    // work.
    bool shared_work_;

    SharedPieces pieces_;
    Progress progress_;

    std::mutex mutex_;
    Queue queue_;                 // under the mutex
    unsigned idle_ = 0;           // workers waiting for work, under the mutex
    bool stopping_ = false;       // under the mutex
    std::exception_ptr failure_;  // under the mutex
    std::atomic<bool> work_wanted_ = false;
    std::condition_variable work_changed_;
    std::condition_variable front_changed_;
    std::chrono::steady_clock::time_point last_report_ = std::chrono::steady_clock::now();
};

extern template class ChunkQueue<WaitingMatches>;
extern template class ChunkQueue<FormattedMatches>;
extern template class ChunkScheduler<WaitingMatches>;
extern template class ChunkScheduler<FormattedMatches>;

}  // namespace quorrin
