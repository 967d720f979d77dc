#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "page_memory.hpp"
#include "quorrin/request.hpp"
#include "quorrin/search.hpp"

namespace quorrin {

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

// A match as a search keeps it until its turn comes: what it takes to make
// the whole Match again.
struct FoundMatch {
    std::uint64_t candidate;
    std::int64_t mismatches;
};

// The best candidates a search of the N best has found so far, shared by all
// its threads, and the mismatch limit they set: while fewer than N are held,
// the ceiling (at first the threshold's limit); then the mismatches of the
// N-th best held, which only falls as better candidates come. A pass of the
// search under a ceiling finds every candidate that is among the N best and
// within it: each has at most as many mismatches as the limit at any time,
// so an engine may drop whatever has more. A candidate that only ties the
// N-th best still passes it (the lower candidate number wins the tie, and
// candidates are not found in candidate order); offer() sorts ties out exactly.
//
// The candidates offered go into one array of 16-byte records: the best held
// so far, sorted (best first, each candidate once, at most N), then
// those offered since, which beat the N-th of them. Once the array is full
// the newcomers are sorted and merged with the rest, and what falls behind
// the N-th best is dropped: the limit falls after every N / 2 offers or so.
// The array grows in place (a PageArray), to twice what it holds and at most
// 3N / 2 records; the newcomers are set aside while they are merged in, in a
// second array that grows to the most there were at once, no more than the
// sorted records (at most 3N / 4). So the best so far take at most 48 bytes
// a candidate held, and 36 once N are held. An engine may offer a candidate more than
// once (a chunk searched again, or a pass under a wider ceiling): merging
// keeps it once.
class BestSoFar {
public:
    BestSoFar(std::uint64_t count, std::int64_t threshold_limit);

    // N.
    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
    // The most mismatches a candidate may have and still be among the best.
    [[nodiscard]] std::int64_t limit() const noexcept {
        return limit_.load(std::memory_order_relaxed);
    }
    // Merges what was offered so far into the sorted records: whether N are
    // held.
    [[nodiscard]] bool full();
    // The candidates held as last merged: at most N, and N once full().
    [[nodiscard]] std::uint64_t held() const;
    // The bytes its arrays take.
    [[nodiscard]] std::size_t bytes() const;
    // Candidates with more mismatches than `ceiling` are not offered, nor
    // kept; one pass of a search runs under one ceiling, and a ceiling is
    // never below the mismatches of any candidate held.
    void set_ceiling(std::int64_t ceiling);
    // Keeps `found` if it is within the ceiling and among the N best so far,
    // by fewest mismatches, then lowest candidate. Offering a candidate again
    // changes nothing.
    void offer(FoundMatch found);
    // The candidates held, best first (fewest mismatches, then lowest
    // candidate), once every offer is made: valid until the next offer.
    [[nodiscard]] std::span<const FoundMatch> best_first();

private:
    // With the mutex held: sorts the array, keeps each candidate once and the
    // N best, and sets the limit once N are held.
    void merge_newcomers();

    std::uint64_t count_;
    std::size_t room_;  // the array's most length: 3N / 2, or as long as an array can be
    mutable std::mutex mutex_;
    PageArray<FoundMatch> kept_;
    PageArray<FoundMatch> spare_;  // the newcomers, while they are merged in
    std::size_t sorted_ = 0;       // the first of kept_, sorted and distinct
    std::int64_t ceiling_;
    std::atomic<std::int64_t> limit_;
};

// A checked request made ready for the fast engines: the same for every
// search of it, and read only by them, on any number of threads.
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
    // For a search of the N best: the best held so far by the one search
    // that asks this copy of the question, which owns them (none as
    // prepared). The engines offer it their matches, from every thread.
    BestSoFar* best = nullptr;
    // Whether every group of the high word lies at bit 23 or above, as the
    // vector node scans need.
    bool columns_fit = false;
    // Where the sides' hashes live, shared by the copies of the question.
    std::shared_ptr<QuestionMemory> memory;
    // The most memory the scan columns of one thread of the pruning engine
    // take: 32 bytes a cell whose floor the draws decide, and a little more,
    // at least 2 MiB.
    std::size_t column_room_bytes = 0;

    // The limit as it stands: `limit`, or for a search of the N best the
    // limit the best so far set, which only falls as the search goes. An
    // engine reads it at each candidate and node.
    [[nodiscard]] std::int64_t current_limit() const noexcept {
        return best ? best->limit() : limit;
    }
};

// The question of a request that check_request accepted. For a search of
// the N best, the search gives a copy of it its BestSoFar.
Question prepare_question(const Request& request);

// The Match that `found` stands for: its state and similarity.
Match match_of(const Question& question, FoundMatch found);

}  // namespace quorrin
