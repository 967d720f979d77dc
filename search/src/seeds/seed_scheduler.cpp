/*
 * Splits a seed range into chunks, searches each in blocks through search_, and passes the matches
 * to sink_ on the calling thread in the range's order. With several threads, work takes chunk
 * numbers from next_chunk_ and leaves results in searched_, and run_workers removes them at
 * front_; both sides wait on changed_ under mutex_. stopped_ ends the loops early, and run turns a
 * stop request into SearchCancelled.
 */
#include "seeds/seed_scheduler.hpp"

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace quorrin::seeds {
namespace {

// first + offset modulo 2^64: seeds are counted from the range's first.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
seed_at(std::int64_t first, std::uint64_t offset) {
    return static_cast<std::uint64_t>(first) + offset;
}

}  // namespace

// Runs at least one thread and at most one a chunk: 8 threads asked for 100000 seeds, which are 2
// chunks, become 2. The clamp reads chunks_, which reads total_, so the members' declaration order
// matters. sink and options are kept by reference and must outlive the scheduler.
SeedScheduler::SeedScheduler(SeedRange range, std::uint64_t block, unsigned threads,
                             SearchSeeds search, const SeedSink& sink,
                             const SeedSearchOptions& options)
    : range_(range),
      total_(seed_count(range)),
      chunks_(chunk_count(total_)),
      block_(block),
      threads_(static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, chunks_))),
      search_(std::move(search)),
      sink_(sink),
      options_(options),
      last_report_(Clock::now()) {}

void SeedScheduler::run() {
    const std::stop_callback on_caller_stop(options_.stop_token, [this] { stop_all(); });
    if (threads_ == 1) {
        run_alone();
    } else {
        run_workers();
    }
    // An exception from a worker or the sink has already left run by here, so it wins over a stop
    // request.
    if (options_.stop_token.stop_requested()) {
        throw SearchCancelled();
    }
    report(true);
}

void SeedScheduler::stop_all() {
    // Without the lock, a thread that has just found its wait condition false could miss the
    // wake-up before it sleeps.
    const std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_relaxed);
    changed_.notify_all();
}

void SeedScheduler::report(bool always) {
    if (!options_.progress) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!always && now - last_report_ < report_interval) {
        return;
    }
    last_report_ = now;
    // decided_ counts searched seeds, so progress may run ahead of the matches handed out. Only
    // the calling thread gets here, so reported_ and last_report_ need no lock.
    reported_ = std::max(reported_, std::min(total_, decided_.load(std::memory_order_relaxed)));
    options_.progress(reported_, total_);
}

bool SeedScheduler::search_chunk(std::uint64_t chunk, std::vector<SeedMatch>& out, bool report) {
    const std::uint64_t begin = chunk * chunk_seeds;
    // The last chunk may be short: of 100000 seeds, chunk 1 begins at 65536 and ends at 65536 +
    // 34464 = 100000.
    const std::uint64_t end = std::min(total_ - begin, chunk_seeds) + begin;
    for (std::uint64_t offset = begin; offset < end; offset += block_) {
        if (stopped_.load(std::memory_order_relaxed)) {
            return false;
        }
        const std::uint64_t count = std::min(block_, end - offset);
        search_(seed_at(range_.first, offset), count, out);
        decided_.fetch_add(count, std::memory_order_relaxed);
        if (report) {
            this->report(false);
        }
    }
    return true;
}

void SeedScheduler::run_alone() {
    std::vector<SeedMatch> matches;
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
        matches.clear();
        if (!search_chunk(chunk, matches, true)) {
            return;
        }
        for (const SeedMatch& match : matches) {
            sink_(match);
        }
        searched_through(chunk);
    }
}

void SeedScheduler::searched_through(std::uint64_t chunk) {
    if (options_.searched_through) {
        // Here end is the chunk's length, not an offset.
        const std::uint64_t end = std::min(total_ - chunk * chunk_seeds, chunk_seeds);
        options_.searched_through(
            static_cast<std::int64_t>(seed_at(range_.first, chunk * chunk_seeds + end - 1)));
    }
}

void SeedScheduler::work() {
    for (;;) {
        std::uint64_t chunk = 0;
        {
            std::unique_lock lock(mutex_);
            // With 2 threads and front_ at 0, chunks 0 to 7 may be taken; chunk 8 waits until
            // chunk 0 is removed from searched_.
            changed_.wait(lock, [&] {
                return stopped_.load(std::memory_order_relaxed) || next_chunk_ == chunks_ ||
                       next_chunk_ < front_ + chunks_ahead * threads_;
            });
            if (stopped_.load(std::memory_order_relaxed) || next_chunk_ == chunks_) {
                return;
            }
            chunk = next_chunk_++;
        }
        std::vector<SeedMatch> matches;
        try {
            if (!search_chunk(chunk, matches, false)) {
                return;
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            stopped_.store(true, std::memory_order_relaxed);
            changed_.notify_all();
            return;
        }
        const std::lock_guard lock(mutex_);
        searched_.emplace(chunk, std::move(matches));
        changed_.notify_all();
    }
}

void SeedScheduler::run_workers() {
    std::vector<std::jthread> workers;
    // However the calling thread leaves, the workers stop and are joined
    // (the jthreads' destructors) before the scheduler goes.
    struct StopOnExit {
        SeedScheduler& scheduler;
        ~StopOnExit() { scheduler.stop_all(); }
    };
    workers.reserve(threads_);
    // Declared after workers, so destroyed first: the threads are told to stop before the jthreads
    // join them.
    const StopOnExit stop_on_exit{*this};
    for (unsigned i = 0; i < threads_; ++i) {
        workers.emplace_back([this] { work(); });
    }
    while (front_ < chunks_) {
        std::optional<std::vector<SeedMatch>> matches;
        std::uint64_t chunk = 0;
        {
            std::unique_lock lock(mutex_);
            // The timeout lets progress go out while the front chunk is still being searched.
            changed_.wait_for(lock, report_interval, [&] {
                return stopped_.load(std::memory_order_relaxed) || searched_.contains(front_);
            });
            // Checked before stopped_, which a failing worker sets too; the other order would lose
            // its exception.
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            if (stopped_.load(std::memory_order_relaxed)) {
                return;
            }
            if (const auto found = searched_.find(front_); found != searched_.end()) {
                matches = std::move(found->second);
                searched_.erase(found);
                chunk = front_++;
                changed_.notify_all();
            }
        }
        // The lock is released by now: workers can store results while the sink runs, and a sink
        // that requests a stop runs stop_all on this thread, which takes mutex_.
        if (matches) {
            for (const SeedMatch& match : *matches) {
                sink_(match);
            }
            searched_through(chunk);
        }
        report(false);
    }
}

}  // namespace quorrin::seeds
