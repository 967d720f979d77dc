// The scheduler's protocol on its own, one transition at a time: a
// ChunkQueue driven on one thread as its workers and its calling thread
// would drive it, with made-up matches in place of engines.
#include "chunk_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorrin {
namespace {

using Queue = ChunkQueue<WaitingMatches>;

// A queue and what it needs, the matches it hands out kept as candidates.
class ChunkQueueTest : public ::testing::Test {
protected:
    void start(const ChunkPlan& plan, const QueueLimits& limits) {
        queue_.emplace(plan, limits, progress_);
    }
    Queue& queue() { return *queue_; }

    // The next task, which must be a subtree to search.
    Queue::SearchTask take_subtree() {
        std::optional<Queue::Task> task = queue().next_task();
        EXPECT_TRUE(task && std::holds_alternative<Queue::SearchTask>(*task));
        return std::get<Queue::SearchTask>(task.value());
    }
    // Every task queue() offers for now: subtrees to search.
    std::vector<Queue::SearchTask> take_every_subtree() {
        std::vector<Queue::SearchTask> tasks;
        while (std::optional<Queue::Task> task = queue().next_task()) {
            EXPECT_TRUE(std::holds_alternative<Queue::SearchTask>(*task));
            tasks.push_back(std::get<Queue::SearchTask>(*task));
        }
        return tasks;
    }

    // Ends the task's subtree, which kept matches at `matches` (ascending)
    // and passed its candidates on to the progress.
    SubtreeEnd end(const Queue::SearchTask& task, const std::vector<std::uint64_t>& matches,
                   RunEnd run_end = RunEnd::searched) {
        FoundPieces found(pieces_);
        for (const std::uint64_t candidate : matches) {
            found.append({candidate, static_cast<std::int64_t>(candidate % 7)});
        }
        const std::uint64_t candidates = task.open.block.end - task.open.block.begin;
        progress_.advance(candidates);
        return queue().end_subtree(
            task.slot, std::move(found),
            {.decided = candidates, .passed = candidates, .kept = matches.size(), .end = run_end});
    }

    // Ends the task's subtree over budget, after `kept` matches in
    // `decided` candidates, none passed on.
    SubtreeEnd over_budget(const Queue::SearchTask& task, std::uint64_t decided,
                           std::uint64_t kept) {
        FoundPieces found(pieces_);
        found.append({task.open.block.begin, 0});
        return queue().end_subtree(
            task.slot, std::move(found),
            {.decided = decided, .passed = 0, .kept = kept, .end = RunEnd::over_budget});
    }

    // Makes a batch the task asks for, as a worker does.
    void make(const Queue::BatchTask& task) {
        WaitingMatches batch(question_, sink_, pieces_);
        queue().fill_batch(task, batch);
        queue().batch_made(task, std::move(batch));
    }
    // Hands out what is ready at the front, as the calling thread does: the
    // size of each batch, and a 0 for each chunk that goes.
    std::vector<std::uint64_t> hand_out_ready() {
        std::vector<std::uint64_t> sizes;
        while (queue().front_ready()) {
            std::optional<WaitingMatches> batch = queue().take_out();
            sizes.push_back(batch ? batch->size() : 0);
            if (batch) {
                batch->hand_out();
            }
        }
        return sizes;
    }
    // Makes and hands out batches until nothing more can go out: the
    // subtrees offered meanwhile.
    std::vector<Queue::SearchTask> make_and_hand_out() {
        std::vector<Queue::SearchTask> offered;
        do {
            while (std::optional<Queue::Task> task = queue().next_task()) {
                if (const auto* const batch = std::get_if<Queue::BatchTask>(&*task)) {
                    make(*batch);
                } else {
                    offered.push_back(std::get<Queue::SearchTask>(*task));
                }
            }
        } while (!hand_out_ready().empty());
        return offered;
    }
    // Searches every subtree offered, each keeping one match (its path
    // past its block's start, in expected_), and hands out everything, to
    // the end of the range.
    void search_the_rest(std::vector<Queue::SearchTask> tasks) {
        while (!tasks.empty()) {
            for (const Queue::SearchTask& task : tasks) {
                expected_.push_back(task.open.block.begin + task.open.subtree.path);
                end(task, {expected_.back()});
            }
            tasks = make_and_hand_out();
        }
        EXPECT_TRUE(queue().tasks_done());
        EXPECT_TRUE(queue().all_out());
    }

    // The kinds of the slots, front first: S a stretch, and for chunks o
    // searching, a abandoned, d searched.
    std::string slot_kinds() const {
        std::string kinds;
        for (const Queue::Slot& slot : queue_->slots()) {
            if (std::holds_alternative<Queue::Stretch>(slot)) {
                kinds += 'S';
            } else {
                kinds += "oad"[std::get<Queue::Chunk>(slot).state.index()];
            }
        }
        return kinds;
    }

    // Candidates decided as the progress stands.
    std::uint64_t decided() {
        progress_.report();
        return reported_;
    }

    std::vector<std::uint64_t> out_;  // candidates handed out, in order
    // Kept by the subtrees search_the_rest searched, in candidate order.
    std::vector<std::uint64_t> expected_;

private:
    Question question_;
    SharedPieces pieces_;
    MatchSink sink_ = [this](const Match& match) {
        out_.push_back(match.candidate);
    };
    std::uint64_t reported_ = 0;
    Progress progress_{std::uint64_t{1} << 40U,
                       [this](std::uint64_t decided, std::uint64_t) { reported_ = decided; },
                       false};
    std::optional<Queue> queue_;
};

// Ample limits, for tests of something else.
constexpr QueueLimits ample{.waiting_matches = std::uint64_t{1} << 30U,
                            .slots = 64,
                            .batches_ahead = 64,
                            .batch_matches = 4096,
                            .chunk_match_limit = std::uint64_t{1} << 20U,
                            .subtree_threads = 2};

// One chunk of 2^20 candidates for two threads, searched as four subtrees.
ChunkPlan four_subtrees() {
    return {{0, std::uint64_t{1} << 20U}, 2, 0.0, std::uint64_t{1} << 20U};
}

// The subtrees of a chunk end in any order; only with the last is it
// searched, and its batches, made in any order, go out in candidate order
// across the subtrees, no more made than batches_ahead beyond those out.
TEST_F(ChunkQueueTest, AChunkGoesOutInOrderOnceEverySubtreeIsSearched) {
    QueueLimits limits = ample;
    limits.batches_ahead = 2;
    limits.batch_matches = 16;
    start(four_subtrees(), limits);
    const std::vector<Queue::SearchTask> tasks = take_every_subtree();
    ASSERT_EQ(tasks.size(), 4U);
    for (std::uint64_t path = 0; path < 4; ++path) {
        EXPECT_EQ(tasks[path].open.subtree.depth, 2U);
        EXPECT_EQ(tasks[path].open.subtree.path, path) << "the first subtree first";
        EXPECT_EQ(tasks[path].open.block.end, std::uint64_t{1} << 20U);
    }
    EXPECT_FALSE(queue().tasks_done());
    EXPECT_EQ(queue().running(), 4U);

    // Subtree k keeps every fourth candidate from k: merging interleaves them.
    const auto counters_of = [](std::uint64_t k) {
        std::vector<std::uint64_t> candidates;
        for (std::uint64_t i = 0; i < 25; ++i) {
            candidates.push_back(k + 4 * i);
        }
        return candidates;
    };
    for (const std::uint64_t k : {3U, 1U, 0U}) {
        EXPECT_EQ(end(tasks[k], counters_of(k)), SubtreeEnd::kept);
        EXPECT_EQ(slot_kinds(), "o");
        EXPECT_FALSE(queue().front_ready());
    }
    EXPECT_EQ(end(tasks[2], counters_of(2)), SubtreeEnd::searched);
    EXPECT_EQ(slot_kinds(), "d");
    EXPECT_EQ(queue().waiting(), 100U);
    EXPECT_EQ(queue().running(), 0U);

    // Two batches ahead, the second made first: nothing goes out before the
    // first.
    std::optional<Queue::Task> first = queue().next_task();
    std::optional<Queue::Task> second = queue().next_task();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(queue().next_task()) << "no more than batches_ahead";
    make(std::get<Queue::BatchTask>(*second));
    EXPECT_FALSE(queue().front_ready());
    make(std::get<Queue::BatchTask>(*first));
    EXPECT_EQ(hand_out_ready().size(), 2U);
    EXPECT_TRUE(make_and_hand_out().empty());

    std::vector<std::uint64_t> expected(100);
    for (std::uint64_t i = 0; i < 100; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(out_, expected);
    EXPECT_EQ(queue().waiting(), 0U);
    EXPECT_EQ(slot_kinds(), "") << "the chunk goes once its last batch is out";
    EXPECT_TRUE(queue().tasks_done());
    EXPECT_TRUE(queue().all_out());
}

// A subtree over budget abandons its chunk: the matches of its subtrees,
// searched or running, are dropped and their candidates taken back, its
// open subtrees are no one's, and a stretch behind it cuts its candidates
// into smaller chunks at once, ahead of anything else. The chunk goes when
// its last subtree ends.
TEST_F(ChunkQueueTest, ASubtreeOverBudgetAbandonsItsChunkWhichIsSearchedAgainSmaller) {
    start(four_subtrees(), ample);
    const std::vector<Queue::SearchTask> tasks = take_every_subtree();
    ASSERT_EQ(tasks.size(), 4U);
    EXPECT_EQ(end(tasks[0], {5, 6, 7}), SubtreeEnd::kept);
    EXPECT_TRUE(queue().give_away(tasks[1].slot, {{0, std::uint64_t{1} << 20U}, {3, 5}}));

    // 2^14 matches in 2^16 candidates: chunks of 2^18 hold 2^16.
    EXPECT_EQ(over_budget(tasks[1], std::uint64_t{1} << 16U, std::uint64_t{1} << 14U),
              SubtreeEnd::dropped);
    EXPECT_EQ(slot_kinds(), "aS");
    EXPECT_EQ(decided(), 0U) << "the first subtree's candidates are taken back";
    EXPECT_FALSE(queue().give_away(tasks[2].slot, {{0, std::uint64_t{1} << 20U}, {3, 4}}))
        << "an abandoned chunk takes no subtree given away";
    EXPECT_EQ(queue().running(), 2U);

    // The stretch, behind nothing but the abandoned chunk, is cut into
    // chunks of 2^18 in order, the first whole (a quarter of what is left:
    // one thread's share), the later ones as more subtrees, as what is left
    // shrinks; neither the open subtree nor the one given away is offered.
    const std::vector<Queue::SearchTask> again = take_every_subtree();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().open.subtree.depth, 0U);
    std::vector<CandidateRange> chunks;
    for (const Queue::SearchTask& task : again) {
        if (chunks.empty() || chunks.back().begin != task.open.block.begin) {
            chunks.push_back(task.open.block);
        }
    }
    ASSERT_EQ(chunks.size(), 4U);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].begin, i << 18U);
        EXPECT_EQ(chunks[i].end, (i + 1) << 18U);
    }
    EXPECT_EQ(slot_kinds(), "aoooo") << "the stretch goes once cut";

    // Another subtree over budget changes nothing more; the last to end,
    // though it ends well, is dropped, and the chunk goes.
    EXPECT_EQ(over_budget(tasks[2], 1, std::uint64_t{1} << 17U), SubtreeEnd::dropped);
    EXPECT_EQ(slot_kinds(), "aoooo");
    EXPECT_EQ(end(tasks[3], {9}), SubtreeEnd::gone);
    EXPECT_EQ(slot_kinds(), "oooo");

    search_the_rest(again);
    EXPECT_EQ(out_, expected_) << "nothing of the abandoned chunk goes out";
    EXPECT_TRUE(queue().tasks_done());
    EXPECT_TRUE(queue().all_out());
}

// Without room for any chunk but the front one, the stretch behind an
// abandoned chunk is cut at once, since nothing else can go out first; then
// one chunk at a time.
TEST_F(ChunkQueueTest, BehindAnAbandonedChunkAStretchIsCutWithoutRoom) {
    QueueLimits limits = ample;
    limits.waiting_matches = 0;
    start(four_subtrees(), limits);
    const std::vector<Queue::SearchTask> tasks = take_every_subtree();
    ASSERT_EQ(tasks.size(), 4U) << "the subtrees of the front chunk";
    EXPECT_EQ(over_budget(tasks[0], std::uint64_t{1} << 16U, std::uint64_t{1} << 14U),
              SubtreeEnd::dropped);
    const std::vector<Queue::SearchTask> front = take_every_subtree();
    ASSERT_EQ(front.size(), 1U);
    EXPECT_EQ(front[0].open.block.begin, 0U);
    EXPECT_EQ(slot_kinds(), "aoS");
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        end(tasks[i], {});
    }
    EXPECT_EQ(slot_kinds(), "oS");
    search_the_rest(front);
    EXPECT_EQ(out_, expected_);
}

// Back-pressure: no new chunk is cut while the matches waiting in searched
// chunks, or the slots taken, are at their limits, but at the front; handing
// out makes room again. Each case over 16 chunks of 2^8 candidates searched
// whole, the first holding 20 matches.
TEST_F(ChunkQueueTest, NoNewChunkPastTheLimitsButAtTheFront) {
    struct Case {
        const char* what;
        std::uint64_t waiting_matches;
        std::uint64_t slots;
        std::size_t taken_while_waiting;  // once the first chunk is searched
        std::size_t taken_once_out;       // once its matches went out
    };
    for (const Case& c : {
             Case{"ample", 1000, 64, 15, 0},
             Case{"three slots", 1000, 3, 2, 1},
             Case{"ten matches", 10, 64, 0, 15},
             Case{"no room: the front chunk alone", 0, 64, 0, 1},
         }) {
        SCOPED_TRACE(c.what);
        out_.clear();
        expected_.clear();
        QueueLimits limits = ample;
        limits.waiting_matches = c.waiting_matches;
        limits.slots = c.slots;
        limits.subtree_threads = 1;
        start(ChunkPlan({0, std::uint64_t{1} << 12U}, 1, 0.0, 256), limits);
        EXPECT_EQ(end(take_subtree(), std::vector<std::uint64_t>(20, 3)), SubtreeEnd::searched);
        EXPECT_EQ(queue().waiting(), 20U);
        // The front's batch comes first.
        std::optional<Queue::Task> batch = queue().next_task();
        ASSERT_TRUE(batch && std::holds_alternative<Queue::BatchTask>(*batch));
        make(std::get<Queue::BatchTask>(*batch));
        std::vector<Queue::SearchTask> taken = take_every_subtree();
        EXPECT_EQ(taken.size(), c.taken_while_waiting);
        EXPECT_EQ(hand_out_ready(), (std::vector<std::uint64_t>{20, 0}));
        EXPECT_EQ(queue().waiting(), 0U);
        const std::vector<Queue::SearchTask> once_out = take_every_subtree();
        EXPECT_EQ(once_out.size(), c.taken_once_out);
        taken.insert(taken.end(), once_out.begin(), once_out.end());
        search_the_rest(taken);
        EXPECT_EQ(out_.size(), 20U + 15U);
        EXPECT_TRUE(std::is_sorted(out_.begin(), out_.end()));
    }
}

}  // namespace
}  // namespace quorrin
