#pragma once

#include <cstdint>
#include <memory>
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

}  // namespace quorrin
