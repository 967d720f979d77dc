#pragma once

#include <cstddef>

#include "vossel/floor_generator.hpp"

namespace quorrin {

// Stops the program with an equality assertion failure showing both lengths
// unless they are equal.
void check_equal_lengths(std::size_t left, std::size_t right);

// The fraction of positions at which two patterns agree. The patterns must
// have the same length: unequal lengths are a fatal stop. Two empty patterns
// give not-a-number.
double similarity_check(const vossel::FloorPattern& first, const vossel::FloorPattern& second);

}  // namespace quorrin
