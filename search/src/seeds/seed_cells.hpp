#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorrin/seeds.hpp"

// A seed question as the fast seed search reads it.
namespace quorrin::seeds {

// The known cells of a checked question's layers -63 to -60, where seeds'
// floors differ, in the order the fast search checks them: the cells a
// random seed most likely gets wrong first, so that most seeds are dropped
// after a few. Each cell stands as three words: a seed whose deriver state is
// (high, low) gets it wrong exactly when its draw there,
//   d = rotl(high + c, 17) + c,  c = low ^ hash  (mod 2^64),
// satisfies (d - wrong_from) mod 2^64 < wrong_span. A cell is bedrock when
// d < cutoff * 2^40 (the draw's top 24 bits below its layer's cutoff), so an
// observed clear cell is wrong on [0, cutoff * 2^40) and a bedrock one on
// [cutoff * 2^40, 2^64). The columns are padded to a multiple of
// round_grain with cells no seed gets wrong (span 0).
struct SeedCells {
    static constexpr std::size_t round_grain = 4;

    std::vector<std::uint64_t> hashes;
    std::vector<std::uint64_t> wrong_from;
    std::vector<std::uint64_t> wrong_span;
    // The known cells of layers -63 to -60 (the columns' size before padding).
    std::size_t deciding_cells = 0;
    // The ends of the rounds the cells are checked in, each a multiple of
    // round_grain, the last the columns' size: every seed still within the
    // budget after one round is checked on the next (see plan_rounds).
    std::vector<std::size_t> round_ends;
    // Mismatches every seed has: the known cells no seed gets right (bedrock
    // at y >= -59, clear at y <= -64).
    std::int64_t settled = 0;
    // The most of the cells above that a seed that fits may get wrong: the
    // question's budget less the settled mismatches; negative when no seed
    // fits.
    std::int64_t budget = 0;
};

// The cells of a question check_seed_question accepts.
SeedCells prepare_seed_cells(const SeedQuestion& question);

// The round ends for cells whose chances of being wrong for a random seed
// are `wrong_chances` (in the order checked), `padded` cells in all, under a
// budget of `budget` mismatches beyond the settled ones: each round goes on
// until the seeds expected to stay within the budget are at most a quarter
// of those that began it, and is a multiple of round_grain cells long; once
// the cells left to check come to less than a quarter of a cell a seed on
// average (seeds that stay, times cells left), the last round takes them
// all. The rounds are planned on a model of random seeds, each cell wrong
// independently with its chance: exactly for a budget below 64, from the
// normal approximation above. Only the speed depends on them: every seed
// still within the budget after a round goes on to the next, and the last
// ends at `padded`.
std::vector<std::size_t> plan_rounds(const std::vector<double>& wrong_chances, std::int64_t budget,
                                     std::size_t padded);

}  // namespace quorrin::seeds
