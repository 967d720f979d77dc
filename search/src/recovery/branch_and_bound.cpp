#include "branch_and_bound.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "bit_levels.hpp"
#include "draw_bound.hpp"
#include "progress.hpp"
#include "quorrin/search.hpp"

namespace quorrin::recovery {
namespace {

using Clock = std::chrono::steady_clock;

// What a thread throws once its pass has visited more nodes or made more
// classes than a pass may.
struct PassTooLarge {};

// A subtree not searched yet: its root's states and the first level it may
// split on. A thread that takes one looks at every known cell again.
struct Task {
    PartialState states;
    std::size_t level = 0;
};

// The classes one thread found: counted in full, the best max_classes of
// them kept.
class Findings {
public:
    Findings(std::uint64_t max_classes, bool keep_every_class)
        : max_classes_(max_classes), keep_every_class_(keep_every_class) {}

    void add(const StateClass& found) {
        least_ = std::min(least_, found.mismatches);
        tally_.add(found.states);
        const auto mismatches = static_cast<std::size_t>(found.mismatches);
        if (by_mismatches_.size() <= mismatches) {
            by_mismatches_.resize(mismatches + 1);
        }
        ++by_mismatches_[mismatches];
        if (keep_every_class_) {
            every_class_.push_back(found.states);
        }
        if (max_classes_ == 0) {
            return;
        }
        if (kept_.size() < max_classes_) {
            kept_.push_back(found);
            std::ranges::push_heap(kept_, reported_before);
        } else if (reported_before(found, kept_.front())) {
            std::ranges::pop_heap(kept_, reported_before);
            kept_.back() = found;
            std::ranges::push_heap(kept_, reported_before);
        }
    }

    // The fewest mismatches of any class found.
    [[nodiscard]] std::int64_t least() const { return least_; }
    [[nodiscard]] const Tally& tally() const { return tally_; }
    [[nodiscard]] const std::vector<StateClass>& kept() const { return kept_; }
    [[nodiscard]] const std::vector<std::uint64_t>& by_mismatches() const { return by_mismatches_; }
    [[nodiscard]] std::vector<PartialState>& every_class() { return every_class_; }

private:
    std::uint64_t max_classes_;
    bool keep_every_class_;
    std::vector<std::uint64_t> by_mismatches_;
    std::vector<PartialState> every_class_;
    std::int64_t least_ = std::numeric_limits<std::int64_t>::max();
    Tally tally_;
    std::vector<StateClass> kept_;  // a heap, the last reported on top
};

// How one pass of the search prunes: under a fixed budget, every class
// within it is found; in a descent, the budget is one less than the fewest
// mismatches found so far, so each class found beats the one before, and the
// last found has the fewest.
enum class Pass : std::uint8_t { within_budget, descent };

// One run of the search on any number of threads: the tasks waiting, the
// budget as it stands, what the threads have passed on for progress, and how
// they stop.
class SharedSearch {
public:
    // A pass under `limit`; for a descent, `limit` is more mismatches than
    // any state can have.
    SharedSearch(const SearchGoal& goal, const RecoveryOptions& options, unsigned threads,
                 Pass pass, std::int64_t limit, double done_from, double done_share,
                 double& done_shown)
        : goal_(goal),
          options_(options),
          threads_(threads),
          pass_(pass),
          best_(limit),
          searched_bits_(free_bit_count(goal.within)),
          done_from_(done_from),
          done_share_(done_share),
          done_shown_(done_shown) {
        tasks_.push_back({goal.within, 0});
    }

    [[nodiscard]] const SearchGoal& goal() const { return goal_; }
    [[nodiscard]] unsigned searched_bits() const { return searched_bits_; }
    // The most mismatches a node may have and still be searched.
    [[nodiscard]] std::int64_t limit() const {
        const std::int64_t best = best_.load(std::memory_order_relaxed);
        return pass_ == Pass::descent ? best - 1 : best;
    }
    // A class with `mismatches` was found: in a descent, the budget falls
    // below it.
    void found(std::int64_t mismatches) {
        if (pass_ != Pass::descent) {
            return;
        }
        std::int64_t best = best_.load(std::memory_order_relaxed);
        while (mismatches < best &&
               !best_.compare_exchange_weak(best, mismatches, std::memory_order_relaxed)) {
        }
    }

    [[nodiscard]] bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
    // Whether this pass may go on after `nodes` and `classes` more than the
    // threads have passed on.
    [[nodiscard]] bool within_limits(std::uint64_t nodes, std::uint64_t classes) const {
        return nodes_.load(std::memory_order_relaxed) + nodes <= goal_.max_nodes &&
               classes_.load(std::memory_order_relaxed) + classes <= goal_.max_class_count;
    }
    void too_large() {
        too_large_.store(true, std::memory_order_relaxed);
        stop();
    }
    [[nodiscard]] bool was_too_large() const { return too_large_.load(std::memory_order_relaxed); }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr failure) {
        {
            const std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::move(failure);
            }
        }
        stop();
    }
    [[nodiscard]] std::exception_ptr failure() const {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    // Whether a thread waits for work while none is queued: a searching
    // thread then gives away part of its own.
    [[nodiscard]] bool hungry() const { return hungry_.load(std::memory_order_relaxed) != 0; }
    void give(std::span<const Task> tasks) {
        {
            const std::lock_guard lock(mutex_);
            tasks_.insert(tasks_.end(), tasks.begin(), tasks.end());
            hungry_.store(0, std::memory_order_relaxed);
        }
        changed_.notify_all();
    }

    // The next task, or none once every thread waits and none is queued (or
    // the search stops). The calling thread reports progress while it waits.
    std::optional<Task> take(bool reports) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        while (tasks_.empty() && !stopping() && waiting_ < threads_) {
            hungry_.store(1, std::memory_order_relaxed);
            changed_.wait_for(lock, ThreadProgress::pass_interval);
            if (reports && tasks_.empty() && !stopping() && waiting_ < threads_) {
                lock.unlock();
                report(false);
                lock.lock();
            }
        }
        if (tasks_.empty() || stopping()) {
            hungry_.store(0, std::memory_order_relaxed);
            lock.unlock();
            changed_.notify_all();
            return std::nullopt;
        }
        --waiting_;
        Task task = tasks_.back();
        tasks_.pop_back();
        if (tasks_.empty()) {
            hungry_.store(waiting_ != 0 ? 1 : 0, std::memory_order_relaxed);
        }
        return task;
    }

    // What a thread passes on now and then.
    void pass_on(double done, std::uint64_t nodes, std::uint64_t classes) {
        done_.fetch_add(done, std::memory_order_relaxed);
        nodes_.fetch_add(nodes, std::memory_order_relaxed);
        classes_.fetch_add(classes, std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint64_t nodes() const { return nodes_.load(std::memory_order_relaxed); }

    // Calls the progress callback, from the calling thread only, at most
    // every pass_interval unless `last`.
    void report(bool last) {
        if (!options_.progress) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!last && now - last_report_ < ThreadProgress::pass_interval) {
            return;
        }
        last_report_ = now;
        RecoveryProgress progress;
        const double done = last ? 1.0 : std::min(1.0, done_.load(std::memory_order_relaxed));
        done_shown_ = std::max(done_shown_, done_from_ + done_share_ * done);
        progress.done = done_shown_;
        progress.nodes = nodes();
        progress.node_limit = goal_.max_nodes;
        progress.classes = classes_.load(std::memory_order_relaxed);
        progress.fewest_mismatches = fewest_seen_.load(std::memory_order_relaxed);
        options_.progress(progress);
    }
    void saw_mismatches(std::int64_t mismatches) {
        std::int64_t seen = fewest_seen_.load(std::memory_order_relaxed);
        while ((seen < 0 || mismatches < seen) &&
               !fewest_seen_.compare_exchange_weak(seen, mismatches, std::memory_order_relaxed)) {
        }
    }

private:
    const SearchGoal& goal_;
    const RecoveryOptions& options_;
    unsigned threads_;
    Pass pass_;
    std::atomic<std::int64_t> best_;
    unsigned searched_bits_;
    // This pass's share of the progress, and where it starts.
    double done_from_;
    double done_share_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> tasks_;
    unsigned waiting_ = 0;
    std::atomic<unsigned> hungry_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> too_large_ = false;
    std::exception_ptr failure_;

    std::atomic<double> done_ = 0.0;
    std::atomic<std::uint64_t> nodes_ = 0;
    std::atomic<std::uint64_t> classes_ = 0;
    std::atomic<std::int64_t> fewest_seen_ = -1;
    Clock::time_point last_report_ = Clock::now();
    // The most done share reported by any pass of the recovery so far.
    double& done_shown_;
};

// The share of a cell's draw range that falls on the side the floor does not
// show: 1/2 for a range that wraps.
double wrong_share(const DrawRange& range, const KnownCell& cell) {
    if ((range.least >> 24U) != (range.most >> 24U)) {
        return 0.5;
    }
    const auto least = static_cast<double>(range.least & quorrin::bound::draw_mask);
    const auto most = static_cast<double>(range.most & quorrin::bound::draw_mask);
    const double width = most - least + 1.0;
    const double below = std::clamp(static_cast<double>(cell.cutoff) - least, 0.0, width);
    return cell.bedrock ? 1.0 - below / width : below / width;
}

// Outcomes of a cell for one child, two bits each in a code.
enum Outcome : std::uint16_t { right = 0, wrong = 1, undecided = 2 };

// One thread of the search: depth first through the tasks it takes, a frame
// a level of its path. Aligned to a cache line so that the counts one thread
// writes at every node do not share a line with what its neighbour reads.
class alignas(64) Searcher {
public:
    Searcher(SharedSearch& shared, bool reports)
        : shared_(shared),
          cells_(shared.goal().cells),
          reports_(reports),
          findings_(shared.goal().max_classes, shared.goal().keep_every_class),
          split_levels_(shared.goal().split_levels),
          open_cells_(shared.goal().open_cells),
          frames_(level_count + 1) {}

    void run() {
        while (const std::optional<Task> task = shared_.take(reports_)) {
            search(*task);
        }
        pass_on();
    }

    [[nodiscard]] Findings& findings() { return findings_; }
    // Passes on what the thread counted since it last did: after a pass that
    // ended by an exception, before the counts are read.
    void pass_on_counts() { pass_on(); }

private:
    // A child of a frame's node: its states, the cells it gets wrong for
    // sure so far, and how many it leaves undecided.
    struct Child {
        PartialState states;
        std::int64_t wrong = 0;
        std::size_t undecided = 0;
        // The mismatches its undecided cells would add if every draw of
        // their ranges were as likely: what orders children of as many
        // sure mismatches.
        double expected = 0.0;
        unsigned index = 0;
    };
    // A node on the thread's path: its states, its sure mismatches, the
    // level its children split on (before it is split, the first level it
    // may split on), its cells still undecided (indices into the known
    // cells) with their outcomes for each child, and its children in the
    // order searched.
    struct Frame {
        PartialState states;
        std::int64_t wrong = 0;
        std::size_t level = 0;
        std::vector<std::uint32_t> cells;
        std::vector<std::uint16_t> codes;
        std::array<Child, 8> children;
        unsigned child_count = 0;
        unsigned next = 0;  // the next child to search
    };

    // The share of the searched states that `states` holds.
    [[nodiscard]] double share(const PartialState& states) const {
        return std::ldexp(1.0, static_cast<int>(free_bit_count(states)) -
                                   static_cast<int>(shared_.searched_bits()));
    }

    void found_class(const PartialState& states, std::int64_t mismatches,
                     std::size_t undecided = 0) {
        done_ += share(states);
        ++classes_;
        findings_.add({states, mismatches, static_cast<std::int64_t>(undecided)});
        shared_.saw_mismatches(mismatches);
        shared_.found(mismatches);
    }

    void search(const Task& task) {
        // The task's root, every known cell looked at.
        Frame& root = frames_[0];
        root.states = task.states;
        root.level = task.level;
        root.wrong = shared_.goal().settled;
        root.cells.clear();
        const BoundNode node = bound_node(task.states);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            if (i % stop_check_cells == stop_check_cells - 1 && shared_.stopping()) {
                throw SearchStopped{};
            }
            const KnownCell& cell = cells_[i];
            const CellDecision decision = decide(node, cell.hash, cell.cutoff);
            if (decision == CellDecision::undecided) {
                root.cells.push_back(static_cast<std::uint32_t>(i));
            } else {
                root.wrong += (decision == CellDecision::bedrock) != cell.bedrock;
            }
        }
        count_node();
        if (root.wrong > shared_.limit()) {
            done_ += share(root.states);
        } else if (root.cells.size() <= open_cells_) {
            found_class(root.states, root.wrong, root.cells.size());
        } else {
            descend(0);
        }
    }

    // Splits the node of frame `depth` (with undecided cells) and searches
    // its children, the fewest wrong first.
    void descend(std::size_t depth) {
        Frame& frame = frames_[depth];
        std::size_t level = frame.level;
        // With every bit fixed the bound decides every cell, so a node with
        // undecided cells has a level with free bits below; but only the
        // first split_levels are split.
        BitLevel free{};
        for (; level < split_levels_; ++level) {
            free = free_at(levels[level], frame.states);
            if (free.high != 0 || free.low != 0) {
                break;
            }
        }
        if (level == split_levels_) {
            found_class(frame.states, frame.wrong, frame.cells.size());
            return;
        }
        frame.level = level;
        evaluate_children(frame, free);
        for (unsigned k = 0; k < frame.child_count; ++k) {
            const Child& child = frame.children[k];
            if (child.undecided > open_cells_) {
                continue;
            }
            if (child.wrong <= shared_.limit()) {
                found_class(child.states, child.wrong, child.undecided);
            } else {
                done_ += share(child.states);
            }
        }
        frame.next = 0;
        while (frame.next < frame.child_count) {
            const Child child = frame.children[frame.next++];
            if (child.undecided <= open_cells_) {
                continue;  // a class or dropped, done above
            }
            if (child.wrong > shared_.limit()) {
                done_ += share(child.states);
                continue;
            }
            check();
            Frame& next = frames_[depth + 1];
            next.states = child.states;
            next.wrong = child.wrong;
            next.level = level + 1;
            next.cells.clear();
            const auto shift = static_cast<unsigned>(2 * child.index);
            for (std::size_t i = 0; i < frame.cells.size(); ++i) {
                if (((frame.codes[i] >> shift) & 3U) == undecided) {
                    next.cells.push_back(frame.cells[i]);
                }
            }
            if (shared_.hungry()) {
                give_away(depth);
            }
            descend(depth + 1);
        }
    }

    // Each child's outcome on every undecided cell of the frame, and the
    // children in the order they are searched: fewest wrong first, then by
    // index. A child that passes the budget stops being looked at; it keeps
    // a count above the budget.
    void evaluate_children(Frame& frame, const BitLevel& free) {
        const std::size_t size = frame.cells.size();
        frame.codes.assign(size, 0);
        frame.child_count = child_count(free);
        const std::int64_t limit = shared_.limit();
        for (unsigned index = 0; index < frame.child_count; ++index) {
            Child& child = frame.children[index];
            child.index = index;
            child.states = child_of(frame.states, free, index);
            child.wrong = frame.wrong;
            child.undecided = 0;
            child.expected = 0.0;
            const BoundNode node = bound_node(child.states);
            const auto shift = static_cast<unsigned>(2 * index);
            for (std::size_t i = 0; i < size; ++i) {
                if (i % stop_check_cells == stop_check_cells - 1 && shared_.stopping()) {
                    throw SearchStopped{};
                }
                const KnownCell& cell = cells_[frame.cells[i]];
                const DrawRange range = draw_range(node, cell.hash);
                const CellDecision decision = decide(range, cell.cutoff);
                if (decision == CellDecision::undecided) {
                    ++child.undecided;
                    child.expected += wrong_share(range, cell);
                    frame.codes[i] |= static_cast<std::uint16_t>(undecided << shift);
                } else if ((decision == CellDecision::bedrock) != cell.bedrock) {
                    frame.codes[i] |= static_cast<std::uint16_t>(wrong << shift);
                    if (++child.wrong > limit) {
                        child.undecided = size;  // not a class; dropped below
                        break;
                    }
                }
            }
        }
        nodes_ += frame.child_count;
        std::sort(frame.children.begin(), frame.children.begin() + frame.child_count,
                  [](const Child& a, const Child& b) {
                      if (a.wrong != b.wrong) {
                          return a.wrong < b.wrong;
                      }
                      return a.expected != b.expected ? a.expected < b.expected : a.index < b.index;
                  });
    }

    // Hands the children not yet searched of the shallowest frame that has
    // any to a waiting thread.
    void give_away(std::size_t depth) {
        for (std::size_t d = 0; d <= depth; ++d) {
            Frame& frame = frames_[d];
            if (frame.next >= frame.child_count) {
                continue;
            }
            std::vector<Task> tasks;
            for (; frame.next < frame.child_count; ++frame.next) {
                const Child& child = frame.children[frame.next];
                if (child.undecided > open_cells_ && child.wrong <= shared_.limit()) {
                    tasks.push_back({child.states, frame.level + 1});
                } else if (child.undecided > open_cells_) {
                    done_ += share(child.states);
                }
            }
            if (!tasks.empty()) {
                shared_.give(tasks);
                return;
            }
        }
    }

    void count_node() { ++nodes_; }

    // Stops the thread when the search stops; passes on its counts and,
    // on the calling thread, reports progress, now and then.
    void check() {
        if (++since_check_ < checks_every) {
            return;
        }
        since_check_ = 0;
        if (shared_.stopping()) {
            throw SearchStopped{};
        }
        if (!shared_.within_limits(nodes_, classes_)) {
            throw PassTooLarge{};
        }
        const Clock::time_point now = Clock::now();
        if (now - last_pass_ >= std::chrono::milliseconds(10)) {
            last_pass_ = now;
            pass_on();
            if (reports_) {
                shared_.report(false);
            }
        }
    }

    void pass_on() {
        shared_.pass_on(done_, nodes_, classes_);
        done_ = 0.0;
        nodes_ = 0;
        classes_ = 0;
    }

    static constexpr unsigned checks_every = 64;
    // Cells between two looks at whether the search stops, within one node.
    static constexpr std::size_t stop_check_cells = std::size_t{1} << 16U;

    SharedSearch& shared_;
    std::span<const KnownCell> cells_;
    bool reports_;
    Findings findings_;
    std::size_t split_levels_;
    std::size_t open_cells_;
    std::vector<Frame> frames_;
    double done_ = 0.0;
    std::uint64_t nodes_ = 0;
    std::uint64_t classes_ = 0;
    unsigned since_check_ = 0;
    Clock::time_point last_pass_ = Clock::now();
};

// The findings of every thread as one answer.
RecoveryResult merge(const SearchGoal& goal, unsigned searched_bits,
                     std::span<Searcher> searchers) {
    RecoveryResult result;
    Tally tally;
    std::vector<StateClass> classes;
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (Searcher& searcher : searchers) {
        Findings& findings = searcher.findings();
        fewest = std::min(fewest, findings.least());
        tally.merge(findings.tally());
        classes.insert(classes.end(), findings.kept().begin(), findings.kept().end());
        const std::vector<std::uint64_t>& counts = findings.by_mismatches();
        if (result.classes_by_mismatches.size() < counts.size()) {
            result.classes_by_mismatches.resize(counts.size());
        }
        for (std::size_t k = 0; k < counts.size(); ++k) {
            result.classes_by_mismatches[k] += counts[k];
        }
        std::vector<PartialState>& every = findings.every_class();
        if (result.every_class.empty()) {
            result.every_class = std::move(every);
        } else {
            result.every_class.insert(result.every_class.end(), every.begin(), every.end());
            every = {};
        }
    }
    std::ranges::sort(classes, reported_before);
    if (classes.size() > goal.max_classes) {
        classes.resize(goal.max_classes);
    }
    result.classes = std::move(classes);
    result.class_count = tally.classes;
    result.pinned_bits = tally.pinned_bits(searched_bits);
    result.common = tally.common;
    result.fewest_mismatches = tally.classes == 0 ? -1 : fewest;
    return result;
}

// What one pass found, and whether it stopped at the limits of a pass: then
// its classes are some of those it was looking for.
struct PassResult {
    RecoveryResult found;
    bool too_large = false;
};

// One pass of the search on `threads` threads: every class within `limit`,
// or for a descent a class with the fewest mismatches (and some others).
PassResult search_pass(const SearchGoal& goal, const RecoveryOptions& options, unsigned threads,
                       double& done_shown, Pass pass, std::int64_t limit, double done_from,
                       double done_share) {
    SharedSearch shared(goal, options, threads, pass, limit, done_from, done_share, done_shown);
    const std::stop_callback on_stop(options.stop_token, [&shared] { shared.stop(); });
    std::vector<Searcher> searchers;
    searchers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        searchers.emplace_back(shared, t == 0);
    }
    const auto run = [&shared](Searcher& searcher) {
        try {
            searcher.run();
        } catch (const SearchStopped&) {
            shared.stop();
        } catch (const PassTooLarge&) {
            shared.too_large();
        } catch (...) {
            shared.fail(std::current_exception());
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(threads - 1);
        try {
            for (unsigned t = 1; t < threads; ++t) {
                workers.emplace_back([&run, &searchers, t] { run(searchers[t]); });
            }
        } catch (...) {
            shared.stop();
            throw;
        }
        run(searchers[0]);
    }
    if (const std::exception_ptr failure = shared.failure()) {
        std::rethrow_exception(failure);
    }
    if (options.stop_token.stop_requested() || (shared.stopping() && !shared.was_too_large())) {
        throw SearchCancelled();
    }
    PassResult result;
    result.too_large = shared.was_too_large();
    if (!result.too_large) {
        shared.report(done_from + done_share >= 1.0);
    }
    for (Searcher& searcher : searchers) {
        searcher.pass_on_counts();
    }
    result.found = merge(goal, shared.searched_bits(), searchers);
    result.found.nodes = shared.nodes();
    return result;
}

// Every class within `budget`, split down to the goal's lowest split bit or,
// where a pass there would be too large, to the lowest bit of a coarser
// series of 4 bits at a time whose pass is not. The coarsest, bit 46, makes
// at most 8 classes of 9 nodes: it runs whatever the limits.
RecoveryResult classes_within(const SearchGoal& goal, const RecoveryOptions& options,
                              unsigned threads, double& done_shown, std::int64_t budget,
                              unsigned split_bit, double done_from) {
    SearchGoal asked = goal;
    asked.split_levels = split_levels_for(split_bit);
    PassResult pass = search_pass(asked, options, threads, done_shown, Pass::within_budget, budget,
                                  done_from, 1.0 - done_from);
    std::uint64_t nodes = pass.found.nodes;
    if (!pass.too_large) {
        pass.found.split_bit = split_bit;
        return std::move(pass.found);
    }
    std::vector<unsigned> coarser;
    for (unsigned bit = split_bit + 4; bit < 46; bit += 4) {
        coarser.push_back(bit);
    }
    coarser.push_back(46);
    RecoveryResult best;
    for (auto bit = coarser.rbegin(); bit != coarser.rend(); ++bit) {
        SearchGoal coarse = goal;
        coarse.split_levels = split_levels_for(*bit);
        if (*bit == 46) {
            coarse.max_nodes = std::numeric_limits<std::uint64_t>::max();
            coarse.max_class_count = std::numeric_limits<std::uint64_t>::max();
        }
        PassResult tried = search_pass(coarse, options, threads, done_shown, Pass::within_budget,
                                       budget, done_from, 1.0 - done_from);
        nodes += tried.found.nodes;
        if (tried.too_large) {
            break;
        }
        best = std::move(tried.found);
        best.split_bit = *bit;
    }
    best.nodes = nodes;
    return best;
}

}  // namespace

RecoveryResult branch_and_bound(const SearchGoal& goal, const RecoveryOptions& options) {
    const unsigned threads = std::max(1U, thread_count(options.threads));
    const unsigned split_bit =
        goal.split_levels >= level_count ? 0U : static_cast<unsigned>(47 - goal.split_levels);
    // Progress never goes down, from one pass to the next.
    double done_shown = 0.0;
    if (!goal.fewest) {
        RecoveryResult result =
            classes_within(goal, options, threads, done_shown, goal.limit, split_bit, 0.0);
        result.budget = goal.limit;
        return result;
    }
    // The fewest: a descent finds how few, then a pass under that budget and
    // the margin finds every class within it. Searching under the fewest so
    // far from the start would enumerate every class within the first,
    // poor, count before reaching the best.
    const std::int64_t most = goal.most_fewest;
    // The descent keeps at least one class, the best, and never every class.
    SearchGoal descending = goal;
    descending.max_classes = std::max<std::uint64_t>(goal.max_classes, 1);
    descending.keep_every_class = false;
    // The descent runs under a ceiling that doubles from 8 until a pass
    // finds a class: a dive that ends on a poor class otherwise leaves every
    // set better than it to search. No ceiling passes half of chance: a fit
    // that poor is none.
    RecoveryResult descent;
    std::uint64_t descent_nodes = 0;
    bool unfinished = false;
    for (std::int64_t ceiling = std::min<std::int64_t>(8, most);;
         ceiling = std::min(2 * ceiling, most)) {
        PassResult pass = search_pass(descending, options, threads, done_shown, Pass::descent,
                                      ceiling + 1, 0.0, 0.5);
        descent = std::move(pass.found);
        descent_nodes += descent.nodes;
        unfinished = pass.too_large;
        if (descent.fewest_mismatches >= 0 || pass.too_large || ceiling >= most) {
            break;
        }
    }
    descent.nodes = descent_nodes;
    descent.unfinished = unfinished;
    descent.split_bit = split_bit;
    if (descent.fewest_mismatches < 0) {
        // Nothing within half of chance (then no state within it: the
        // budget holds, with no class), or none found in the limits.
        descent.classes_by_mismatches.clear();
        descent.budget = unfinished ? -1 : most;
        return descent;
    }
    if (goal.one_class) {
        // The descent's first class in order has the fewest mismatches.
        RecoveryResult result = std::move(descent);
        const PartialState best = result.classes.front().states;
        result.classes.resize(std::min<std::size_t>(result.classes.size(),
                                                    std::min<std::uint64_t>(goal.max_classes, 1)));
        result.class_count = 1;
        result.budget = result.fewest_mismatches;
        result.classes_by_mismatches.assign(static_cast<std::size_t>(result.budget) + 1, 0);
        result.classes_by_mismatches.back() = 1;
        Tally alone;
        alone.add(best);
        result.pinned_bits = alone.pinned_bits(free_bit_count(goal.within));
        result.common = best;
        result.every_class.clear();
        if (goal.keep_every_class) {
            result.every_class.push_back(best);
        }
        if (options.progress) {
            RecoveryProgress last;
            last.done = 1.0;
            last.nodes = result.nodes;
            last.classes = 1;
            last.fewest_mismatches = result.fewest_mismatches;
            options.progress(last);
        }
        return result;
    }
    const std::int64_t budget = descent.fewest_mismatches + goal.margin;
    RecoveryResult result =
        classes_within(goal, options, threads, done_shown, budget, split_bit, 0.5);
    result.nodes += descent.nodes;
    result.budget = budget;
    result.unfinished = unfinished;
    return result;
}

}  // namespace quorrin::recovery
