#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

// How a search counts what its threads have decided, and how it stops them:
// on request, or when the matches of a chunk pass its budget.
namespace quorrin {

// What a thread of a search throws where it stops, once the search is stopped.
struct SearchStopped {};

// What a run of an engine throws once the matches of its chunk pass the
// chunk's MatchBudget: the chunk is then searched again in smaller chunks.
struct TooManyMatches {};

// The most matches the runs of one chunk may keep between them. A chunk is
// searched in runs, one or several at once, each keeping its matches until
// the whole chunk is searched; a cluster of matches in a large chunk would
// otherwise hold them all at once, while the chunk before it waited.
class MatchBudget {
public:
    explicit MatchBudget(std::uint64_t limit = 0) : limit_(limit) {}
    void set_limit(std::uint64_t limit) { limit_ = limit; }

    // Spends the budget on `matches` more kept; false once the runs of the
    // chunk kept more than the limit between them, for this run and every
    // later call.
    bool spend(std::uint64_t matches) {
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

// One thread's share of a search's progress: engines count every step of
// their work here, with the candidates it decided, and every match they
// keep. Checks come by time, not by count of steps: about every
// check_interval (the steps between two checks adapt to what a step takes,
// from one step on a box of millions of cells to thousands on a small one),
// a check stops the thread if the search is stopped (SearchStopped) or its
// chunk has kept too many matches (TooManyMatches), and passes the
// candidates decided on to the search's Progress every pass_interval.
// Counted by steps, checks would come seldom where a step is long (a node
// of a large box), and a stop would wait for them. Threads that passed on
// every step at once contended for one counter.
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
            budget_->spend(std::exchange(unbudgeted_, 0));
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
        if (budget_ != nullptr && !budget_->spend(std::exchange(unbudgeted_, 0))) {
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
