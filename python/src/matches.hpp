#pragma once

// Matches as Python sees them: one record a match, laid out as the numpy
// structured array that search() returns and search_iter() yields.

#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

#include "quorrin/search.hpp"

namespace quorrin::python {

struct MatchRecord {
    std::uint64_t candidate;
    std::uint64_t high;
    std::uint64_t low;
    std::int64_t mismatches;
    double similarity;
};

inline MatchRecord record_of(const Match& match) {
    return {match.candidate, match.state.high, match.state.low, match.mismatches, match.similarity};
}

// Registers the record's numpy dtype; called once, when the module loads.
void register_match_dtype();

// The records as a numpy array that owns them, with no copy.
pybind11::array match_array(std::vector<MatchRecord>&& records);

}  // namespace quorrin::python
