#pragma once

// A request and the options of its search from the arguments of the
// package's Python layer (quorrin/__init__.py), which has already filled in
// the defaults and checked the Python types and ranges; every rule of the
// question itself is the library's own (check_request), whose RequestError
// reaches Python as ValueError.

#include <pybind11/numpy.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorrin/search.hpp"

namespace quorrin::python {

// One group as Python gives it: ("low" or "high", lowest bit, width).
using GroupArgument = std::tuple<std::string, unsigned, unsigned>;

// x, y, z, x_size, y_size, z_size.
using BoxArgument = std::array<std::int32_t, 6>;

// Observed cells in pattern order, one byte a cell: 0 clear, 1 bedrock, 2
// unknown (the values of quorrin::Cell).
using CellsArgument = pybind11::array_t<std::uint8_t, pybind11::array::c_style>;

struct RequestArguments {
    std::optional<std::uint64_t> seed;
    std::optional<CellsArgument> cells;
    BoxArgument box{};
    std::vector<GroupArgument> groups;
    std::optional<double> similarity;
    std::optional<std::int64_t> mismatches;
    std::optional<std::uint64_t> best;
};

struct OptionArguments {
    unsigned threads = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> part;  // K of N
    std::string engine = "pruning";
};

// The arguments from the question as the Python layer gives it: a dict of
// seed, cells, box, groups, similarity, mismatches and best; and threads,
// part and engine.
RequestArguments request_arguments(const pybind11::dict& question);
OptionArguments option_arguments(const pybind11::dict& question);

CellBox box_of(const BoxArgument& box);
std::vector<BitGroup> groups_of(const std::vector<GroupArgument>& groups);
std::vector<Cell> cells_of(const CellsArgument& cells);

// The request, checked by the library: throws RequestError when it cannot
// be searched.
Request request_of(const RequestArguments& arguments);

// The options of a search of checked `request`, without progress or stop
// token: throws std::invalid_argument for an unknown engine and RequestError
// for a part the library refuses.
SearchOptions options_of(const Request& request, const OptionArguments& arguments);

}  // namespace quorrin::python
