#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorrin/seeds.hpp"

// A seed question as the fast seed search reads it.
namespace quorrin::seeds {

// The known cells of a checked question's layers -63 to -60, where seeds'
// floors differ, in the order the fast search checks them: first those that
// drop the most seeds of a sample of random ones, so that a few cells drop
// nearly every seed (see prepare_seed_cells). Each cell stands as three
// words: a seed whose deriver state is (high, low) gets it wrong exactly
// when its draw there,
//   d = rotl(high + c, 17) + c,  c = low ^ hash  (mod 2^64),
// satisfies (d - wrong_from) mod 2^64 < wrong_span. A cell is bedrock when
// d < cutoff * 2^40 (the draw's top 24 bits below its layer's cutoff), so an
// observed clear cell is wrong on [0, cutoff * 2^40) and a bedrock one on
// [cutoff * 2^40, 2^64). The columns are padded to a multiple of
// round_grain with cells no seed gets wrong (span 0).
struct SeedCells {
    static constexpr std::size_t round_grain = 4;
    // The random seeds the order and the rounds are planned on: 0 to
    // sample_seeds - 1.
    static constexpr std::size_t sample_seeds = std::size_t{1} << 15U;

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

// The round ends for `padded` cells of which the first staying.size() keep
// staying[k - 1] of `sample_size` sample seeds within the budget after k
// cells: each round ends once the seeds that stay are at most a quarter of
// those that began it, on a multiple of round_grain; once fewer than 8
// sample seeds stay, or past the cells the sample went through, the rounds
// double in length from round_grain up to the last cell, so that a seed that
// stays long is dropped after at most about twice the cells it needed. Only
// the speed depends on them: every seed still within the budget after a
// round goes on to the next, and the last ends at `padded`.
std::vector<std::size_t> plan_rounds(const std::vector<std::size_t>& staying,
                                     std::size_t sample_size, std::size_t padded);

}  // namespace quorrin::seeds
