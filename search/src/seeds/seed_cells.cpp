#include "seeds/seed_cells.hpp"

#include <algorithm>
#include <bit>
#include <random>

#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin::seeds {
namespace {

constexpr std::uint32_t all_draws = std::uint32_t{1} << 24U;

// A known cell of layers -63 to -60 (see SeedCells).
struct Known {
    double wrong;  // the chance that a random seed gets it wrong
    std::uint64_t hash, from, span;
};

// Wrapping by definition, as in the floor library: the checked build stops
// on every other unsigned wrap-around.
#if defined(__clang__)
#define QUORRIN_SEED_WRAPS __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define QUORRIN_SEED_WRAPS
#endif

// 1 when the seed of state (high, low) gets `cell` wrong, else 0 (see
// SeedCells).
QUORRIN_SEED_WRAPS std::uint64_t wrong(std::uint64_t high, std::uint64_t low, const Known& cell) {
    const std::uint64_t c = low ^ cell.hash;
    const std::uint64_t draw = std::rotl(high + c, 17) + c;
    return draw - cell.from < cell.span ? 1 : 0;
}

// The seeds the order and the rounds are planned on, those still within the
// budget: their states and mismatches so far, in columns that the compiler
// vectorises.
class Sample {
public:
    explicit Sample(std::size_t seeds) {
        for (std::uint64_t seed = 0; seed < seeds; ++seed) {
            const vossel::Xrng state = vossel::OverworldBedrock(seed).xr;
            high_.push_back(state.high);
            low_.push_back(state.low);
        }
        mismatches_.assign(seeds, 0);
    }

    [[nodiscard]] std::size_t live() const { return high_.size(); }

    // The live seeds that get `cell` wrong.
    [[nodiscard]] std::uint64_t wrong_on(const Known& cell) const {
        std::uint64_t count = 0;
        for (std::size_t s = 0; s < high_.size(); ++s) {
            count += wrong(high_[s], low_[s], cell);
        }
        return count;
    }

    // Counts `cell` and drops the seeds it takes past `budget`.
    void take(const Known& cell, std::uint64_t budget) {
        std::size_t kept = 0;
        for (std::size_t s = 0; s < high_.size(); ++s) {
            const std::uint64_t mismatches = mismatches_[s] + wrong(high_[s], low_[s], cell);
            high_[kept] = high_[s];
            low_[kept] = low_[s];
            mismatches_[kept] = mismatches;
            kept += mismatches <= budget ? 1 : 0;
        }
        high_.resize(kept);
        low_.resize(kept);
        mismatches_.resize(kept);
    }

private:
    std::vector<std::uint64_t> high_, low_, mismatches_;
};

// The cells in the order the search checks them, and how many of the sample
// seeds stay within the budget after each of the first ones.
struct Order {
    std::vector<Known> cells;
    std::vector<std::size_t> staying;
};

// The order for cells `known` under `budget` mismatches (not negative).
// Cells are far from independent: cells near each other have like hashes,
// and like hashes give a seed like draws, so a seed that gets one right
// tends to get the others right; and a seed whose floor is bedrock in many
// places gets many bedrock cells right. So the likeliest wrong cells in a
// row drop seeds much more slowly than their chances say. The first cells
// are picked on a sample of seeds instead, one at a time: each the cell that
// the most of the sample seeds still within the budget get wrong, among a
// pool of cells of every kind in a fixed shuffled order; so a few cells drop
// nearly every seed. The picking stops after max_picks cells, once every
// sample seed is dropped, or once it has made max_draws draws (after two for
// a budget of hundreds of cells, where every seed needs hundreds of cells
// anyway); the rest follow, the likeliest wrong first.
Order order_cells(std::vector<Known> known, std::int64_t budget) {
    constexpr std::size_t max_picks = 64;
    constexpr std::size_t pool_size = 128;
    constexpr std::size_t max_draws = std::size_t{1} << 23U;
    const auto limit = static_cast<std::uint64_t>(budget);
    Sample sample(SeedCells::sample_seeds);
    std::mt19937_64 shuffle(SeedCells::sample_seeds);
    std::shuffle(known.begin(), known.end(), shuffle);

    Order order;
    const auto take = [&](const Known& cell) {
        order.cells.push_back(cell);
        sample.take(cell, limit);
        order.staying.push_back(sample.live());
    };
    std::size_t next = 0;
    std::size_t draws = 0;
    while (next < known.size() && order.cells.size() < max_picks && sample.live() != 0 &&
           draws < max_draws) {
        const std::size_t pool_end = std::min(known.size(), next + pool_size);
        std::size_t best = next;
        std::uint64_t best_wrong = 0;
        for (std::size_t c = next; c < pool_end; ++c) {
            if (const std::uint64_t wrong = sample.wrong_on(known[c]); wrong > best_wrong) {
                best = c;
                best_wrong = wrong;
            }
        }
        draws += (pool_end - next) * sample.live();
        std::swap(known[next], known[best]);
        take(known[next++]);
    }
    std::stable_sort(known.begin() + static_cast<std::ptrdiff_t>(next), known.end(),
                     [](const Known& a, const Known& b) { return a.wrong > b.wrong; });
    for (; next < known.size(); ++next) {
        if (sample.live() == 0) {
            order.cells.push_back(known[next]);
        } else {
            take(known[next]);
        }
    }
    return order;
}

}  // namespace

std::vector<std::size_t> plan_rounds(const std::vector<std::size_t>& staying,
                                     std::size_t sample_size, std::size_t padded) {
    constexpr std::size_t drop = 4;  // a round ends once its seeds are a quarter
    constexpr std::size_t thin = 8;  // sample seeds below which the sample tells little
    constexpr std::size_t grain = SeedCells::round_grain;
    std::vector<std::size_t> ends;
    std::size_t at_round_start = sample_size;
    std::size_t k = grain;
    for (; k < padded && k <= staying.size(); k += grain) {
        const std::size_t now = staying[k - 1];
        if (now < thin) {
            break;
        }
        if (now * drop <= at_round_start) {
            ends.push_back(k);
            at_round_start = now;
        }
    }
    // Past what the sample tells, rounds double in length: a seed that
    // stays long is dropped after at most twice the cells it needed.
    std::size_t length = grain;
    std::size_t end = ends.empty() ? 0 : ends.back();
    while (end < padded) {
        end = std::min(padded, std::max(end + length, k));
        ends.push_back(end);
        length *= 2;
    }
    return ends;
}

SeedCells prepare_seed_cells(const SeedQuestion& question) {
    std::vector<Known> known;
    SeedCells cells;
    const CellBox& box = question.box;
    std::size_t i = 0;
    for (std::int32_t y = box.y; y < box.y + box.y_size; ++y) {
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
        for (std::int32_t z = box.z; z < box.z + box.z_size; ++z) {
            for (std::int32_t x = box.x; x < box.x + box.x_size; ++x) {
                const Cell cell = question.floor.cells[i++];
                if (cell == Cell::unknown) {
                    continue;
                }
                const bool bedrock = cell == Cell::bedrock;
                if (cutoff == 0 || cutoff == all_draws) {
                    // Every seed's cell is clear (cutoff 0) or bedrock.
                    const bool every_seed_bedrock = cutoff == all_draws;
                    cells.settled += bedrock != every_seed_bedrock ? 1 : 0;
                    continue;
                }
                const std::uint64_t edge = std::uint64_t{cutoff} << 40U;
                const double bedrock_chance = static_cast<double>(cutoff) / all_draws;
                known.push_back({
                    .wrong = bedrock ? 1.0 - bedrock_chance : bedrock_chance,
                    .hash = static_cast<std::uint64_t>(vossel::hash_code(x, y, z)),
                    // Wrong on [edge, 2^64) for bedrock, [0, edge) for clear.
                    .from = bedrock ? edge : 0,
                    .span = bedrock ? ~edge + 1 : edge,  // 2^64 - edge, edge > 0
                });
            }
        }
    }
    cells.budget = question.budget.value - cells.settled;
    cells.deciding_cells = known.size();
    const std::size_t padded =
        std::max<std::size_t>(
            1, (known.size() + SeedCells::round_grain - 1) / SeedCells::round_grain) *
        SeedCells::round_grain;
    cells.hashes.assign(padded, 0);
    cells.wrong_from.assign(padded, 0);
    cells.wrong_span.assign(padded, 0);
    if (cells.budget < 0) {
        cells.round_ends = {padded};  // no seed fits: the search checks no cell
        return cells;
    }
    const Order order = order_cells(std::move(known), cells.budget);
    for (std::size_t k = 0; k < order.cells.size(); ++k) {
        cells.hashes[k] = order.cells[k].hash;
        cells.wrong_from[k] = order.cells[k].from;
        cells.wrong_span[k] = order.cells[k].span;
    }
    cells.round_ends = plan_rounds(order.staying, SeedCells::sample_seeds, padded);
    return cells;
}

}  // namespace quorrin::seeds
