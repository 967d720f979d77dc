#pragma once

#include <cstdint>
#include <functional>

#include "vossel/floor_generator.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

namespace quorrin {

// What one search asks: the reference world, the square of layer
// `search_layer` that is compared, the candidate states and the similarity a
// candidate must exceed to be reported. The defaults are the program's own.
struct SearchConfig {
    std::int32_t check_size = 256;             // the square is check_size x check_size cells
    std::int32_t bruteforce_bit_count = 10;    // width of each of the three bit groups
    std::uint64_t reference_seed = 694201337;  // world seed of the reference pattern
    double threshold = 0.993;                  // report a similarity strictly above this
};

// Whether a search is within the design: groups of 1 to 17 bits (wider ones
// would overlap in the low word) and a square of at most 2^31 - 1 cells.
constexpr bool within_design(const SearchConfig& config) {
    return config.bruteforce_bit_count >= 1 && config.bruteforce_bit_count <= 17 &&
           config.check_size >= 0 && config.check_size <= 46340;
}

// The layer every search samples.
inline constexpr std::int32_t search_layer = -60;

// A reported candidate: its number, the state it stands for and how much of
// the reference it reproduces.
struct Match {
    std::uint64_t counter = 0;
    vossel::Xrng state;
    double similarity = 0.0;

    friend bool operator==(const Match&, const Match&) = default;
};

// Receives the reported candidates in ascending counter order.
using MatchSink = std::function<void(const Match&)>;

// Number of candidates: 2^(3 * bruteforce_bit_count).
std::uint64_t candidate_count(const SearchConfig& config);

// The state of candidate `counter`: its three bit groups placed at the top of
// `low`, just below the top 17 bits of `low`, and just below the top 17 bits
// of `high`; every other bit is 0.
vossel::Xrng candidate_state(const SearchConfig& config, std::uint64_t counter);

// The floor pattern of the searched square of layer `search_layer`.
template <vossel::FloorGenerator Generator>
vossel::FloorPattern square_pattern(const Generator& generator, std::int32_t check_size) {
    return vossel::generate_range(generator, 0, search_layer, 0, check_size, search_layer + 1,
                                  check_size);
}

// The similarity of a candidate that disagrees with the reference on
// `mismatches` of `cell_count` cells: the agreeing fraction, as the pattern
// comparison computes it.
double similarity_of(std::int64_t cell_count, std::int64_t mismatches);

// The most mismatches a candidate may have and still be reported: the largest
// m whose similarity_of(cell_count, m) exceeds the threshold, or -1 when no
// candidate can be reported at all.
std::int64_t mismatch_limit(std::int64_t cell_count, double threshold);

}  // namespace quorrin
