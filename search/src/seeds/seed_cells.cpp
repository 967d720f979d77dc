#include "seeds/seed_cells.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace quorrin::seeds {
namespace {

constexpr std::uint32_t all_draws = std::uint32_t{1} << 24U;

// The chance that a random seed stays within the budget, cell after cell.
// Exact (the distribution of its mismatches so far, those past the budget
// dropped) for small budgets; for larger ones the normal approximation of
// the mismatches' sum, whose exact form would cost budget steps a cell.
class Survival {
public:
    explicit Survival(std::int64_t budget) : budget_(budget) {
        if (budget_ < exact_below) {
            mismatches_.assign(static_cast<std::size_t>(budget_) + 1, 0.0);
            mismatches_[0] = 1.0;
        }
    }

    // One more cell, wrong with chance `wrong`; returns the chance of
    // staying within the budget after it.
    double add(double wrong) {
        if (mismatches_.empty()) {
            mean_ += wrong;
            variance_ += wrong * (1.0 - wrong);
            const double z = (static_cast<double>(budget_) + 0.5 - mean_) / std::sqrt(variance_);
            return 0.5 * std::erfc(-z / std::sqrt(2.0));
        }
        double staying = 0;
        for (std::size_t j = mismatches_.size(); j-- > 0;) {
            mismatches_[j] =
                mismatches_[j] * (1.0 - wrong) + (j == 0 ? 0.0 : mismatches_[j - 1] * wrong);
            staying += mismatches_[j];
        }
        return staying;
    }

private:
    static constexpr std::int64_t exact_below = 64;
    std::int64_t budget_;
    std::vector<double> mismatches_;
    double mean_ = 0;
    double variance_ = 0;
};

}  // namespace

std::vector<std::size_t> plan_rounds(const std::vector<double>& wrong_chances, std::int64_t budget,
                                     std::size_t padded) {
    constexpr double drop = 0.25;             // a round's staying seeds, of those that began it
    constexpr double least_left_work = 0.25;  // cells a seed, below which one round ends all
    std::vector<std::size_t> ends;
    if (budget >= 0) {
        Survival survival(budget);
        double at_round_start = 1.0;
        for (std::size_t k = 1; k <= wrong_chances.size() && k < padded; ++k) {
            const double staying = survival.add(wrong_chances[k - 1]);
            if (k % SeedCells::round_grain != 0) {
                continue;
            }
            if (staying <= at_round_start * drop) {
                ends.push_back(k);
                at_round_start = staying;
            }
            if (staying * static_cast<double>(padded - k) < least_left_work) {
                break;
            }
        }
    }
    if (ends.empty() || ends.back() != padded) {
        ends.push_back(padded);
    }
    return ends;
}

SeedCells prepare_seed_cells(const SeedQuestion& question) {
    struct Known {
        double wrong;  // for a random seed
        std::uint64_t hash, from, span;
    };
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
    // The likeliest wrong first; cells alike in pattern order.
    std::ranges::stable_sort(known,
                             [](const Known& a, const Known& b) { return a.wrong > b.wrong; });
    cells.deciding_cells = known.size();
    const std::size_t padded =
        std::max<std::size_t>(
            1, (known.size() + SeedCells::round_grain - 1) / SeedCells::round_grain) *
        SeedCells::round_grain;
    cells.hashes.assign(padded, 0);
    cells.wrong_from.assign(padded, 0);
    cells.wrong_span.assign(padded, 0);
    std::vector<double> wrong_chances;
    for (std::size_t k = 0; k < known.size(); ++k) {
        cells.hashes[k] = known[k].hash;
        cells.wrong_from[k] = known[k].from;
        cells.wrong_span[k] = known[k].span;
        wrong_chances.push_back(known[k].wrong);
    }
    cells.budget = question.budget.value - cells.settled;
    cells.round_ends = plan_rounds(wrong_chances, cells.budget, padded);
    return cells;
}

}  // namespace quorrin::seeds
