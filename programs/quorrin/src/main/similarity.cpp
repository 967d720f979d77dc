/*
 * Scores two floor patterns by counting the cells that agree and dividing by their common length,
 * once the lengths are known to match.
 */
#include "main/similarity.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "process.hpp"

namespace quorrin {

void check_equal_lengths(std::size_t left, std::size_t right) {
    if (left != right) {
        fatal_stop("assertion `left == right` failed\n  left: " + std::to_string(left) +
                   "\n right: " + std::to_string(right));
    }
}

double similarity_check(const vossel::FloorPattern& first, const vossel::FloorPattern& second) {
    const std::size_t length = first.size();
    // Must come before the loop, which indexes both patterns up to the length of the first alone.
    check_equal_lengths(length, second.size());
    // Patterns of more than 2^31 - 1 cells are outside the design.
    std::int32_t counter = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (first[i] == second[i]) {
            ++counter;
        }
    }
    // Converted before dividing, since integer division would turn 3 agreeing cells of 4 into 0
    // instead of 0.75.
    return static_cast<double>(counter) / static_cast<double>(length);
}

}  // namespace quorrin
