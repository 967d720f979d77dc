#include "worlds.hpp"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interpreter_exit.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/seeds.hpp"
#include "request_arguments.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace py = pybind11;

namespace quorrin::python {
namespace {

// A set of states as Python gives it and gets it: high, low, free_high,
// free_low.
using StateArgument = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;

StateArgument state_argument(const PartialState& states) {
    return {states.high, states.low, states.high_free, states.low_free};
}

PartialState state_of(const StateArgument& states) {
    const auto [high, low, high_free, low_free] = states;
    if ((high & high_free) != 0 || (low & low_free) != 0) {
        throw std::invalid_argument(std::string(((high & high_free) != 0) ? "high" : "low") +
                                    " sets bits that its free mask leaves free; a free bit is 0");
    }
    return {high, low, high_free, low_free};
}

// The reference's cells over `box`: a world's floor, or the observed cells.
ObservedFloor floor_of(const std::optional<std::uint64_t>& seed,
                       const std::optional<CellsArgument>& cells, const CellBox& box) {
    if (seed.has_value() == cells.has_value()) {
        throw std::invalid_argument("a reference is a seed or observed cells");
    }
    if (cells) {
        return ObservedFloor{cells_of(*cells)};
    }
    Request request = standard_question();
    request.box = box;
    request.reference = WorldSeed{*seed};
    check_request(request);
    return ObservedFloor{reference_cells(request)};
}

// Calls `step` with the GIL held after looking at Python's signals: a
// KeyboardInterrupt, or what `step` raises, ends the work and passes through.
template <typename Step>
void with_signals_checked(Step step) {
    // Taken back as every wait of the module takes it (interpreter_exit.hpp):
    // once the interpreter exits, a thread coming back here waits for good.
    detail::before_taking_back();
    const py::gil_scoped_acquire acquire;
    detail::taken_back();
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
    step();
}

struct ClassRecord {
    std::uint64_t high;
    std::uint64_t low;
    std::uint64_t free_high;
    std::uint64_t free_low;
    std::int64_t mismatches;
    std::int64_t undecided;
};

struct SeedRecord {
    std::int64_t seed;
    std::int64_t mismatches;
};

// The recovery of an observed floor, without the GIL: a dict of the result's
// parts, the classes as a structured array.
py::dict recover_floor(const std::optional<std::uint64_t>& seed,
                       const std::optional<CellsArgument>& cells, const BoxArgument& box_values,
                       const std::optional<std::int64_t>& max_mismatches, std::uint64_t max_classes,
                       unsigned threads, const std::optional<py::function>& progress) {
    const CellBox box = box_of(box_values);
    Recovery recovery{.box = box,
                      .floor = floor_of(seed, cells, box),
                      .budget = FewestMismatches{},
                      .max_classes = max_classes};
    if (max_mismatches) {
        recovery.budget = MismatchesAtMost{*max_mismatches};
    }
    RecoveryOptions options;
    options.threads = threads;
    options.progress = [&](const RecoveryProgress& at) {
        with_signals_checked([&] {
            if (progress) {
                (*progress)(at.settled, at.nodes, at.classes);
            }
        });
    };
    RecoveryResult result;
    without_gil([&] { result = recover(recovery, options); });
    py::array_t<ClassRecord> classes(static_cast<py::ssize_t>(result.classes.size()));
    ClassRecord* data = classes.mutable_data();
    for (const StateClass& found : result.classes) {
        const PartialState& states = found.states;
        *data++ = {states.high,     states.low,       states.high_free,
                   states.low_free, found.mismatches, found.undecided};
    }
    py::dict parts;
    parts["classes"] = classes;
    parts["class_count"] = result.class_count;
    parts["pinned_bits"] = result.pinned_bits;
    parts["fewest_mismatches"] = result.fewest_mismatches;
    parts["common"] = state_argument(result.common);
    parts["mirror_layer"] = result.mirror_layer;
    parts["known_cells"] = result.known_cells;
    parts["nodes"] = result.nodes;
    return parts;
}

// The seeds of a range (or its part) that fit, without the GIL, in a
// structured array in seed order.
py::array search_seed_range(const std::optional<std::uint64_t>& seed,
                            const std::optional<CellsArgument>& cells,
                            const BoxArgument& box_values, std::int64_t first, std::int64_t last,
                            const std::optional<double>& similarity,
                            const std::optional<std::int64_t>& max_mismatches,
                            const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part,
                            unsigned threads, const std::optional<py::function>& progress) {
    const CellBox box = box_of(box_values);
    SeedQuestion question{.box = box,
                          .floor = floor_of(seed, cells, box),
                          .budget = MismatchesAtMost{0},
                          .seeds = SeedRange{first, last}};
    if (max_mismatches) {
        question.budget.value = *max_mismatches;
    } else {
        std::int64_t known = 0;
        for (const Cell cell : question.floor.cells) {
            known += cell != Cell::unknown;
        }
        question.budget.value = mismatch_limit(known, SimilarityAbove{similarity.value_or(0.0)});
    }
    std::vector<SeedRecord> records;
    if (part) {
        const std::optional<SeedRange> seeds = seed_part(question.seeds, part->first, part->second);
        if (!seeds) {
            return py::array_t<SeedRecord>(0);
        }
        question.seeds = *seeds;
    }
    SeedSearchOptions options;
    options.threads = threads;
    options.progress = [&](std::uint64_t decided, std::uint64_t total) {
        with_signals_checked([&] {
            if (progress) {
                (*progress)(decided, total);
            }
        });
    };
    without_gil([&] {
        search_seeds(
            question,
            [&](const SeedMatch& match) {
                records.push_back({match.seed, match.mismatches});
            },
            options);
    });
    py::array_t<SeedRecord> array(static_cast<py::ssize_t>(records.size()));
    std::copy(records.begin(), records.end(), array.mutable_data());
    return array;
}

// The floor a set of states predicts over a box: 0 clear, 1 bedrock, 2
// unknown, in pattern order.
py::array_t<std::uint8_t> predicted_cells(const StateArgument& states,
                                          const BoxArgument& box_values) {
    const PartialState partial = state_of(states);
    const CellBox box = box_of(box_values);
    std::vector<Cell> cells;
    without_gil([&] { cells = predict_floor(partial, box); });
    py::array_t<std::uint8_t> array(static_cast<py::ssize_t>(cells.size()));
    std::uint8_t* data = array.mutable_data();
    for (const Cell cell : cells) {
        *data++ = static_cast<std::uint8_t>(cell);
    }
    return array;
}

}  // namespace

void define_worlds(py::module_& module) {
    PYBIND11_NUMPY_DTYPE(ClassRecord, high, low, free_high, free_low, mismatches, undecided);
    PYBIND11_NUMPY_DTYPE(SeedRecord, seed, mismatches);
    module.def("recover", &recover_floor, py::arg("seed"), py::arg("cells"), py::arg("box"),
               py::arg("max_mismatches"), py::arg("max_classes"), py::arg("threads"),
               py::arg("progress"));
    module.def("search_seeds", &search_seed_range, py::arg("seed"), py::arg("cells"),
               py::arg("box"), py::arg("first"), py::arg("last"), py::arg("similarity"),
               py::arg("max_mismatches"), py::arg("part"), py::arg("threads"), py::arg("progress"));
    module.def("predicted_floor", &predicted_cells, py::arg("state"), py::arg("box"));
    module.def(
        "world_state",
        [](std::uint64_t seed) {
            const vossel::Xrng state = vossel::OverworldBedrock(seed).xr;
            return std::make_pair(state.high, state.low);
        },
        py::arg("seed"));
}

}  // namespace quorrin::python
