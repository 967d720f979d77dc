#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorrin/request.hpp"
#include "quorrin/search.hpp"

namespace quorrin {

// Memory taken straight from the OS, never zero-filled by the process: a
// block of a megabyte or more is placed and marked so that the OS may back it
// with huge pages, where a few page faults map all of it in place of one per
// 4 KiB. Empty when the OS refuses.
class PageBlock {
public:
    PageBlock() = default;
    explicit PageBlock(std::size_t bytes);
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock();

    [[nodiscard]] std::byte* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

    // Makes the block at least `bytes` long, keeping its contents: a block
    // of whole huge pages moves its pages into the larger one, others are
    // copied. Throws std::bad_alloc when the OS refuses.
    void grow(std::size_t bytes);

private:
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// A growing array of trivially copyable elements, for the matches of a
// search. While small it lives on the heap; past small_bytes it moves to a
// page block of a megabyte or more (huge pages where the system gives them)
// that grows in place: its pages move to the larger block rather than being
// copied, so that only the pages added are fresh. (A block of 300,000
// matches grew by doubling into fresh blocks, and clearing their pages took
// a tenth of the 0.95 question on two threads.)
template <class T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t small_bytes = std::size_t{64} << 10U;
    static constexpr std::size_t smallest_block = std::size_t{1} << 20U;

    PageArray() = default;
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    ~PageArray() { std::free(heap_); }

    [[nodiscard]] T* begin() { return data(); }
    [[nodiscard]] T* end() { return data() + size_; }
    [[nodiscard]] const T* begin() const { return data(); }
    [[nodiscard]] const T* end() const { return data() + size_; }
    [[nodiscard]] T* data() { return block_.data() != nullptr ? block_elements() : heap_; }
    [[nodiscard]] const T* data() const {
        return block_.data() != nullptr ? block_elements() : heap_;
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] T& operator[](std::size_t i) { return data()[i]; }
    [[nodiscard]] const T& front() const { return data()[0]; }

    void push_back(const T& value) {
        if (size_ == capacity_) {
            reserve(std::max<std::size_t>(2 * capacity_, 64));
        }
        data()[size_++] = value;
    }
    void clear() { size_ = 0; }
    // The elements past the old size are left for the caller to write.
    void resize_for_overwrite(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    void swap(PageArray& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(heap_, other.heap_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) {
            return;
        }
        const std::size_t bytes = capacity * sizeof(T);
        if (bytes <= small_bytes) {
            void* const grown = std::realloc(heap_, bytes);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            heap_ = static_cast<T*>(grown);
            capacity_ = capacity;
            return;
        }
        const bool on_heap = block_.data() == nullptr;
        block_.grow(std::max(bytes, smallest_block));
        if (on_heap) {
            if (size_ != 0) {
                std::memcpy(block_.data(), heap_, size_ * sizeof(T));
            }
            std::free(std::exchange(heap_, nullptr));
        }
        capacity_ = block_.size() / sizeof(T);
    }

private:
    [[nodiscard]] T* block_elements() const { return reinterpret_cast<T*>(block_.data()); }

    PageBlock block_;    // once large
    T* heap_ = nullptr;  // while small
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The memory of a prepared question: its sides' hashes, and behind them room
// for the scratch of one search at a time, in one block, so that a search
// over a large box maps one or two huge pages in all. A search borrows the
// room when no other search holds it and otherwise brings its own.
class QuestionMemory {
public:
    QuestionMemory(std::size_t hash_count, std::size_t scratch_bytes);

    [[nodiscard]] std::uint64_t* hashes() const;
    // The scratch room, or an empty span when another search holds it.
    std::span<std::byte> borrow_scratch();
    void return_scratch();

private:
    PageBlock block_;
    std::vector<std::uint64_t> fallback_;  // when the OS gives no block
    std::size_t scratch_offset_ = 0;
    std::atomic<bool> scratch_taken_ = false;
};

// Cells that candidates decide by their draws and that share a layer and a
// reference value: a cell is bedrock for a candidate when the top 24 bits of
// its draw are below `cutoff`, and the reference says bedrock on every cell of
// the side when `reference_bedrock`. `hashes` are the cells' positional
// hashes, the one thing a cell adds to a candidate's state; they live in the
// question's memory.
struct Side {
    std::uint32_t cutoff = 0;
    bool reference_bedrock = false;
    std::span<const std::uint64_t> hashes;
};

// A checked request made ready for the fast engines.
struct Question {
    std::vector<BitGroup> groups;
    std::uint64_t candidates = 0;
    // The sides, those a candidate gets wrong most often first, so that
    // counts that run over the limit do so sooner.
    std::vector<Side> sides;
    std::int64_t known_cells = 0;
    // Mismatches that every candidate has on known cells that no draw decides:
    // the layers that are bedrock everywhere (y <= -64) or nowhere (y >= -59).
    std::int64_t settled_mismatches = 0;
    // The most mismatches a reported candidate may have, or -1.
    std::int64_t limit = -1;
    // Whether every group of the high word lies at bit 23 or above, as the
    // vector node scans need.
    bool columns_fit = false;
    // Where the sides' hashes live, shared by the copies of the question.
    std::shared_ptr<QuestionMemory> memory;
};

// The question of a request that check_request accepted.
Question prepare_question(const Request& request);

// A match as a search keeps it until its turn comes: what it takes to make
// the whole Match again.
struct FoundMatch {
    std::uint64_t counter;
    std::int64_t mismatches;
};

// The Match that `found` stands for: its state and similarity.
Match match_of(const Question& question, FoundMatch found);

// What a thread of a search throws where it stops, once the search is stopped.
struct SearchStopped {};

// What a run of an engine throws once the matches of its chunk pass the
// chunk's MatchBudget: the chunk is then searched again in smaller chunks.
struct TooManyMatches {};

// The most matches the runs of one chunk may keep between them. A chunk is
// searched in runs, one or several at once, each keeping its matches until
// the whole chunk is searched; a cluster of matches in a large chunk would
// otherwise hold them all at once (a chunk of 2^32 candidates held 16.1
// million matches, 736 MB, while the chunk before it waited).
class MatchBudget {
public:
    explicit MatchBudget(std::uint64_t limit = 0) : limit_(limit) {}
    void set_limit(std::uint64_t limit) { limit_ = limit; }

    // Counts `matches` more kept; false once the runs of the chunk kept more
    // than the limit between them, for this run and every later call.
    bool keep(std::uint64_t matches) {
        if (kept_.fetch_add(matches, std::memory_order_relaxed) + matches > limit_) {
            over_.store(true, std::memory_order_relaxed);
        }
        return !over();
    }
    [[nodiscard]] bool over() const { return over_.load(std::memory_order_relaxed); }

private:
    std::uint64_t limit_;
    std::atomic<std::uint64_t> kept_ = 0;
    std::atomic<bool> over_ = false;
};

// Candidates decided so far in one search, counted by every thread that
// searches (each through its ThreadProgress) and reported to the caller's
// callback from the caller's thread: as they are counted when the caller's
// thread is the one searching (`inline_reports`), else whenever that thread
// calls report(). The reports never go down, though the candidates of a
// chunk searched again are taken back, and the last report of a search that
// ends well is the whole. stop() ends the search on every thread at its
// next check (see ThreadProgress), with SearchStopped.
class Progress {
public:
    Progress(std::uint64_t total,
             std::function<void(std::uint64_t decided, std::uint64_t total)> callback,
             bool inline_reports = true)
        : total_(total), callback_(std::move(callback)), inline_reports_(inline_reports) {}

    void advance(std::uint64_t decided) {
        decided_.fetch_add(decided, std::memory_order_relaxed);
        if (inline_reports_) {
            report();
        }
    }
    // Takes back candidates counted by a run whose chunk is searched again.
    void take_back(std::uint64_t decided) {
        decided_.fetch_sub(decided, std::memory_order_relaxed);
    }

    void stop() { stopped_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    // From the caller's thread only.
    void report() {
        if (callback_) {
            reported_ =
                std::max(reported_, std::min(total_, decided_.load(std::memory_order_relaxed)));
            callback_(reported_, total_);
        }
    }

private:
    std::uint64_t total_;
    std::atomic<std::uint64_t> decided_ = 0;
    std::atomic<bool> stopped_ = false;
    std::function<void(std::uint64_t, std::uint64_t)> callback_;
    bool inline_reports_;
    std::uint64_t reported_ = 0;
};

// One thread's part in a search's progress: engines count every step of
// their work here, with the candidates it decided, and every match they
// keep. Checks come by time, not by count of steps: about every
// check_interval (the steps between two checks adapt to what a step takes,
// from one step on a box of millions of cells to thousands on a small one),
// a check stops the thread if the search is stopped (SearchStopped) or its
// chunk has kept too many matches (TooManyMatches), and passes the
// candidates decided on to the search's Progress every pass_interval.
// (Counted by steps, a progress report of the pruning engine came every
// 4,096 nodes, which on a box of 2^24 cells took 28 s, and a stop waited for
// it.) Threads that passed on every step at once contended for one counter.
class ThreadProgress {
    using Clock = std::chrono::steady_clock;

public:
    static constexpr Clock::duration check_interval = std::chrono::milliseconds(1);
    static constexpr Clock::duration pass_interval = std::chrono::milliseconds(100);
    // Matches kept between two counts against the budget, at most.
    static constexpr std::uint64_t budget_grain = 1024;

    explicit ThreadProgress(Progress& progress)
        : progress_(&progress), last_check_(Clock::now()), last_pass_(last_check_) {}

    // Starts a run whose matches count against `budget` (none: not counted).
    void begin_run(MatchBudget* budget) {
        budget_ = budget;
        run_decided_ = 0;
        run_passed_ = 0;
        run_kept_ = 0;
        unbudgeted_ = 0;
    }

    // A step of work that decided `decided` candidates.
    void step(std::uint64_t decided) {
        unpassed_ += decided;
        run_decided_ += decided;
        if (++steps_ >= steps_per_check_) {
            check();
        }
    }
    // A match kept until the run's chunk is searched.
    void kept() {
        ++run_kept_;
        if (++unbudgeted_ == budget_grain) {
            count_against_budget();
        }
    }
    // Passes on the candidates decided, at the end of every run of an engine.
    void finish() {
        pass_on();
        if (budget_ != nullptr) {
            budget_->keep(std::exchange(unbudgeted_, 0));
        }
    }

    // The candidates decided and the matches kept in this run.
    [[nodiscard]] std::uint64_t run_decided() const { return run_decided_; }
    [[nodiscard]] std::uint64_t run_kept() const { return run_kept_; }
    // Candidates of this run passed on to the search's progress.
    [[nodiscard]] std::uint64_t run_passed() const { return run_passed_; }
    // Counts nothing of a run whose chunk is searched again: takes back what
    // it passed on, and drops the rest.
    void abandon_run() {
        progress_->take_back(std::exchange(run_passed_, 0));
        unpassed_ = 0;
        unbudgeted_ = 0;
    }

private:
    static constexpr std::uint64_t most_steps_per_check = std::uint64_t{1} << 16U;

    void check() {
        if (progress_->stopped()) {
            throw SearchStopped{};
        }
        count_against_budget();
        const Clock::time_point now = Clock::now();
        const Clock::duration since = now - last_check_;
        if (since < check_interval / 2) {
            steps_per_check_ = std::min(2 * steps_per_check_, most_steps_per_check);
        } else if (since > 2 * check_interval) {
            steps_per_check_ = std::max<std::uint64_t>(
                1, steps_per_check_ * static_cast<std::uint64_t>(check_interval.count()) /
                       static_cast<std::uint64_t>(since.count()));
        }
        last_check_ = now;
        steps_ = 0;
        if (now - last_pass_ >= pass_interval) {
            last_pass_ = now;
            pass_on();
        }
    }
    void count_against_budget() {
        if (budget_ != nullptr && !budget_->keep(std::exchange(unbudgeted_, 0))) {
            throw TooManyMatches{};
        }
    }
    void pass_on() {
        run_passed_ += unpassed_;
        progress_->advance(std::exchange(unpassed_, 0));
    }

    Progress* progress_;
    MatchBudget* budget_ = nullptr;
    std::uint64_t unpassed_ = 0;    // candidates decided and not yet passed on
    std::uint64_t unbudgeted_ = 0;  // matches kept and not yet counted against the budget
    std::uint64_t run_decided_ = 0;
    std::uint64_t run_passed_ = 0;
    std::uint64_t run_kept_ = 0;
    std::uint64_t steps_ = 0;
    std::uint64_t steps_per_check_ = 1;
    Clock::time_point last_check_;
    Clock::time_point last_pass_;
};

}  // namespace quorrin
