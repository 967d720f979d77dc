#include "question.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace quorrin {
namespace {

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

// How many of the 2^24 draws make a cell of the side disagree with the
// reference.
std::uint32_t mismatching_draws(const Side& side) {
    return side.reference_bedrock ? every_draw - side.cutoff : side.cutoff;
}

// The room of one thread's scan columns, for the nodes on one path from the
// root: two 32-bit words a cell (each column on its own cache lines) of every
// cell four times over, and at least 2 MiB: more than the deepest paths of
// the searches tried took (docs/performance.md); a node whose columns would
// not fit is searched without its scan, more slowly. The question's memory
// keeps the room for one search behind the hashes, and every other search
// takes one of the same size; either takes memory only where the path has
// reached.
std::size_t column_room_for(std::size_t sides, std::size_t cells) {
    constexpr std::size_t least = std::size_t{2} << 20U;
    return std::max(
        least, 4 * (cells * 2 * sizeof(std::uint32_t) + sides * 512) + (std::size_t{64} << 10U));
}

}  // namespace

Question prepare_question(const Request& request) {
    Question question;
    question.groups = request.groups;
    question.candidates = candidate_count(request.groups);
    question.columns_fit = std::ranges::all_of(request.groups, [](const BitGroup& group) {
        return group.word == Word::low || group.lowest_bit >= 23;
    });

    const std::vector<Cell> reference = reference_cells(request);
    const CellBox& box = request.box;
    const auto layer_cells =
        static_cast<std::size_t>(box.x_size) * static_cast<std::size_t>(box.z_size);
    // The sides in the order first met, found by layer and reference value:
    // first their sizes, then their hashes, placed side after side.
    std::vector<std::array<std::size_t, 2>> side_of(static_cast<std::size_t>(box.y_size));
    std::vector<std::size_t> sizes;
    constexpr std::size_t none = SIZE_MAX;
    for (std::size_t dy = 0; dy < side_of.size(); ++dy) {
        const std::uint32_t cutoff =
            vossel::bedrock_draw_cutoff(box.y + static_cast<std::int32_t>(dy));
        side_of[dy] = {none, none};
        for (std::size_t i = dy * layer_cells; i < (dy + 1) * layer_cells; ++i) {
            const Cell cell = reference[i];
            if (cell == Cell::unknown) {
                continue;
            }
            ++question.known_cells;
            const bool reference_bedrock = cell == Cell::bedrock;
            if (cutoff == 0 || cutoff == every_draw) {
                // Every candidate draws the same answer here.
                question.settled_mismatches += (cutoff == every_draw) != reference_bedrock;
                continue;
            }
            std::size_t& side = side_of[dy][reference_bedrock ? 1 : 0];
            if (side == none) {
                side = sizes.size();
                sizes.push_back(0);
                question.sides.push_back(Side{cutoff, reference_bedrock, {}});
            }
            ++sizes[side];
        }
    }
    std::size_t hash_count = 0;
    for (const std::size_t size : sizes) {
        hash_count += size;
    }
    question.column_room_bytes = column_room_for(question.sides.size(), hash_count);
    question.memory = std::make_shared<QuestionMemory>(hash_count, question.column_room_bytes);
    std::vector<std::uint64_t*> next(sizes.size());
    std::uint64_t* place = question.memory->hashes();
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        question.sides[s].hashes = {place, sizes[s]};
        next[s] = place;
        place += sizes[s];
    }
    std::size_t index = 0;
    for (std::int32_t dy = 0; dy < box.y_size; ++dy) {
        const std::int32_t y = box.y + dy;
        const auto& sides = side_of[static_cast<std::size_t>(dy)];
        for (std::int32_t dz = 0; dz < box.z_size; ++dz) {
            for (std::int32_t dx = 0; dx < box.x_size; ++dx) {
                const Cell cell = reference[index++];
                const std::size_t side =
                    cell == Cell::unknown ? none : sides[cell == Cell::bedrock ? 1 : 0];
                if (side != none) {
                    *next[side]++ =
                        static_cast<std::uint64_t>(vossel::hash_code(box.x + dx, y, box.z + dz));
                }
            }
        }
    }
    std::ranges::stable_sort(question.sides, std::ranges::greater{}, mismatching_draws);
    question.limit = mismatch_limit(question.known_cells, request.threshold);
    return question;
}

namespace {

// Best first: fewest mismatches, then lowest candidate.
constexpr auto better = [](const FoundMatch& a, const FoundMatch& b) {
    return a.mismatches != b.mismatches ? a.mismatches < b.mismatches : a.candidate < b.candidate;
};

}  // namespace

BestSoFar::BestSoFar(std::uint64_t count, std::int64_t threshold_limit)
    : count_(count),
      room_(count <= SIZE_MAX / sizeof(FoundMatch) / 3 * 2
                ? static_cast<std::size_t>(count + (count + 1) / 2)
                : SIZE_MAX / sizeof(FoundMatch)),
      ceiling_(threshold_limit),
      limit_(threshold_limit) {}

bool BestSoFar::full() {
    const std::lock_guard lock(mutex_);
    merge_newcomers();
    return sorted_ == count_;
}

std::uint64_t BestSoFar::held() const {
    const std::lock_guard lock(mutex_);
    return sorted_;
}

std::size_t BestSoFar::bytes() const {
    const std::lock_guard lock(mutex_);
    return (kept_.capacity() + spare_.capacity()) * sizeof(FoundMatch);
}

void BestSoFar::set_ceiling(std::int64_t ceiling) {
    const std::lock_guard lock(mutex_);
    merge_newcomers();
    ceiling_ = ceiling;
    limit_.store(sorted_ == count_ ? kept_[sorted_ - 1].mismatches : ceiling_,
                 std::memory_order_relaxed);
}

void BestSoFar::offer(FoundMatch found) {
    const std::lock_guard lock(mutex_);
    const auto beaten = [&] {
        return sorted_ == count_ && !better(found, kept_[sorted_ - 1]);
    };
    if (found.mismatches > ceiling_ || beaten()) {
        return;
    }
    if (kept_.size() == std::min(kept_.capacity(), room_)) {
        merge_newcomers();
        // Grown when merging left less than half of it free, to twice what
        // it holds and at most 3N / 2: in place, without copying.
        if (2 * kept_.size() >= kept_.capacity() && kept_.capacity() < room_) {
            kept_.reserve(std::min(std::max<std::size_t>(2 * kept_.size(), 64), room_));
        }
        if (beaten()) {
            return;
        }
    }
    kept_.push_back(found);
}

void BestSoFar::merge_newcomers() {
    if (sorted_ == kept_.size()) {
        return;
    }
    FoundMatch* const all = kept_.begin();
    const std::size_t size = kept_.size();
    const std::size_t newcomers = size - sorted_;
    if (newcomers > sorted_) {
        std::sort(all, all + size, better);
    } else {
        // The newcomers sorted, set aside, and merged with the sorted from
        // the back, the worst first: a record is only written where one was
        // read already.
        std::sort(all + sorted_, all + size, better);
        spare_.resize_for_overwrite(newcomers);
        std::copy(all + sorted_, all + size, spare_.begin());
        std::size_t from_sorted = sorted_;
        std::size_t from_spare = newcomers;
        for (std::size_t to = size; from_spare > 0;) {
            all[--to] = from_sorted > 0 && better(spare_[from_spare - 1], all[from_sorted - 1])
                            ? all[--from_sorted]
                            : spare_[--from_spare];
        }
    }
    // A candidate offered more than once: the same record, side by side.
    const FoundMatch* const distinct = std::unique(
        all, all + size,
        [](const FoundMatch& a, const FoundMatch& b) { return a.candidate == b.candidate; });
    sorted_ = std::min(static_cast<std::size_t>(distinct - all),
                       static_cast<std::size_t>(std::min<std::uint64_t>(count_, size)));
    kept_.resize_for_overwrite(sorted_);
    if (sorted_ == count_) {
        // Every candidate held is within the ceiling: the limit only falls.
        limit_.store(kept_[sorted_ - 1].mismatches, std::memory_order_relaxed);
    }
}

std::span<const FoundMatch> BestSoFar::best_first() {
    const std::lock_guard lock(mutex_);
    merge_newcomers();
    return {kept_.begin(), kept_.end()};
}

Match match_of(const Question& question, FoundMatch found) {
    return Match{found.candidate, candidate_state(question.groups, found.candidate),
                 found.mismatches, similarity_of(question.known_cells, found.mismatches)};
}

}  // namespace quorrin
