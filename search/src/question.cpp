#include "question.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "vossel/detail/hash_code.hpp"
#include "vossel/overworld/detail/bedrock_draw.hpp"

namespace quorrin {
namespace {

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

// How many of the 2^24 draws make a cell of the side disagree with the
// reference.
std::uint32_t mismatching_draws(const Side& side) {
    return side.reference_bedrock ? every_draw - side.cutoff : side.cutoff;
}

}  // namespace

std::int64_t Question::side_cells() const {
    std::int64_t cells = 0;
    for (const Side& side : sides) {
        cells += static_cast<std::int64_t>(side.hashes.size());
    }
    return cells;
}

Question prepare_question(const Request& request) {
    Question question;
    question.groups = request.groups;
    question.candidates = candidate_count(request.groups);
    question.columns_fit = std::ranges::all_of(request.groups, [](const BitGroup& group) {
        return group.word == Word::low || group.lowest_bit >= 23;
    });

    const std::vector<Cell> reference = reference_cells(request);
    const CellBox& box = request.box;
    // Sides by layer and reference value, in the order first met.
    std::map<std::pair<std::int32_t, bool>, std::size_t> side_of;
    std::size_t index = 0;
    for (std::int32_t dy = 0; dy < box.y_size; ++dy) {
        const std::int32_t y = box.y + dy;
        const std::uint32_t cutoff = vossel::detail::bedrock_draw_cutoff(y);
        for (std::int32_t dz = 0; dz < box.z_size; ++dz) {
            for (std::int32_t dx = 0; dx < box.x_size; ++dx) {
                const Cell cell = reference[index++];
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
                const auto [at, added] =
                    side_of.try_emplace({y, reference_bedrock}, question.sides.size());
                if (added) {
                    question.sides.push_back(Side{cutoff, reference_bedrock, {}});
                }
                question.sides[at->second].hashes.push_back(static_cast<std::uint64_t>(
                    vossel::detail::hash_code(box.x + dx, y, box.z + dz)));
            }
        }
    }
    std::ranges::stable_sort(question.sides, std::ranges::greater{}, mismatching_draws);
    question.limit = mismatch_limit(question.known_cells, request.threshold);
    return question;
}

}  // namespace quorrin
