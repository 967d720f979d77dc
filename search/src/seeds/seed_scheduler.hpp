#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "quorrin/seeds.hpp"

// A seed search of a range on one thread or several, its matches handed out
// in seed order on the calling thread.
namespace quorrin::seeds {

// The seeds a thread takes at once, and the stretch whose matches go out
// together.
inline constexpr std::uint64_t chunk_seeds = std::uint64_t{1} << 16U;

// The number of chunks of a range of `seeds` seeds (at least 1).
constexpr std::uint64_t chunk_count(std::uint64_t seeds) {
    return seeds / chunk_seeds + (seeds % chunk_seeds != 0 ? 1 : 0);
}

// Searches `count` (at most `block`) seeds from the one `first` (mod 2^64),
// appending the matches in seed order.
using SearchSeeds =
    std::function<void(std::uint64_t first, std::uint64_t count, std::vector<SeedMatch>& out)>;

// Runs the chunks of a range, in blocks of `block` seeds, on `threads`
// threads, and hands their matches out in the range's order on the calling
// thread.
//
// With one thread the calling thread searches the chunks in order and hands
// each chunk's matches out once it is done. With more, as many workers take
// the chunks in order, at most chunks_ahead a thread past the oldest chunk
// not handed out, and leave each chunk's matches for the calling thread,
// which hands them out chunk by chunk, in order: a slow sink makes the
// workers wait rather than the matches pile up. Either way the caller's
// searched_through hears of each chunk once its matches are out. Every
// thread checks between two blocks whether the search is stopped: by the
// caller's stop token, or because a thread (a worker, the sink or a
// callback) threw.
class SeedScheduler {
public:
    SeedScheduler(SeedRange range, std::uint64_t block, unsigned threads, SearchSeeds search,
                  const SeedSink& sink, const SeedSearchOptions& options);
    SeedScheduler(const SeedScheduler&) = delete;
    SeedScheduler& operator=(const SeedScheduler&) = delete;
    ~SeedScheduler() = default;

    // Searches the whole range. Throws SearchCancelled when the caller's
    // stop token asked to stop, or what a worker, the sink or the progress
    // callback threw; every worker has ended by then.
    void run();

    static constexpr std::uint64_t chunks_ahead = 4;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration report_interval = std::chrono::milliseconds(100);

    void run_alone();
    void run_workers();
    // What a worker thread does until every chunk is taken or the search
    // stops.
    void work();
    // Searches chunk `chunk` block by block into `out`, counting what it
    // decided; with `report`, reports progress between blocks (the calling
    // thread's own search). Returns false once the search is stopped.
    bool search_chunk(std::uint64_t chunk, std::vector<SeedMatch>& out, bool report);
    // Tells the caller that every seed up to the last of `chunk` is searched
    // and its matches handed out.
    void searched_through(std::uint64_t chunk);
    // Progress to the caller when report_interval has passed, or always.
    void report(bool always);
    // Stops every thread at its next check, and wakes those that wait.
    void stop_all();

    SeedRange range_;
    std::uint64_t total_;
    std::uint64_t chunks_;
    std::uint64_t block_;
    unsigned threads_;
    SearchSeeds search_;
    const SeedSink& sink_;
    const SeedSearchOptions& options_;

    std::atomic<bool> stopped_ = false;
    std::atomic<std::uint64_t> decided_ = 0;
    std::uint64_t reported_ = 0;
    Clock::time_point last_report_;

    // Under mutex_: the next chunk to take, the oldest not handed out, the
    // matches of searched chunks not yet handed out, and the first failure
    // of a worker.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_chunk_ = 0;
    std::uint64_t front_ = 0;
    std::map<std::uint64_t, std::vector<SeedMatch>> searched_;
    std::exception_ptr failure_;
};

}  // namespace quorrin::seeds
