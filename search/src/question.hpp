#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "quorrin/request.hpp"
#include "quorrin/search.hpp"

namespace quorrin {

// Cells that candidates decide by their draws and that share a layer and a
// reference value: a cell is bedrock for a candidate when the top 24 bits of
// its draw are below `cutoff`, and the reference says bedrock on every cell of
// the side when `reference_bedrock`. `hashes` are the cells' positional
// hashes, the one thing a cell adds to a candidate's state.
struct Side {
    std::uint32_t cutoff = 0;
    bool reference_bedrock = false;
    std::vector<std::uint64_t> hashes;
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

    [[nodiscard]] std::int64_t side_cells() const;
};

// The question of a request that check_request accepted.
Question prepare_question(const Request& request);

// Candidates decided so far in one search, counted by every thread that
// searches and reported to the caller's callback from the caller's thread:
// at once when the caller's thread is the one searching (`inline_reports`),
// else whenever that thread calls report().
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

    void report() const {
        if (callback_) {
            callback_(decided_.load(std::memory_order_relaxed), total_);
        }
    }

private:
    std::uint64_t total_;
    std::atomic<std::uint64_t> decided_ = 0;
    std::function<void(std::uint64_t, std::uint64_t)> callback_;
    bool inline_reports_;
};

}  // namespace quorrin
