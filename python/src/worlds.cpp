#include "worlds.hpp"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interpreter_exit.hpp"
#include "library_types.hpp"
#include "progress_pace.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/seeds.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace py = pybind11;

namespace quorrin::python {
namespace {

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

// The recovery of the reference's floor over `box`, without the GIL.
RecoveryResult recover_floor(const Reference& reference, const CellBox& box,
                             const std::optional<std::int64_t>& max_mismatches, std::int64_t margin,
                             std::uint64_t max_classes, unsigned threads,
                             const std::optional<py::function>& progress) {
    Recovery recovery{.box = box,
                      .floor = floor_of(reference, box),
                      .budget = FewestMismatches{margin},
                      .max_classes = max_classes,
                      .keep_every_class = true};
    if (max_mismatches) {
        recovery.budget = MismatchesAtMost{*max_mismatches};
    }
    // The library reports about every 100 ms; Python gets a report when one
    // is due (ProgressPace), and the last one held back at the end.
    ProgressPace pace;
    std::optional<RecoveryProgress> held;
    const auto report = [&](const RecoveryProgress& at) {
        held.reset();
        try {
            (*progress)(at.done, at.nodes, at.classes);
        } catch (...) {
            pace.ended();
            throw;
        }
        pace.ended();
    };
    RecoveryOptions options;
    options.threads = threads;
    options.progress = [&](const RecoveryProgress& at) {
        with_signals_checked([&] {
            if (!progress) {
                return;
            }
            if (pace.due()) {
                report(at);
            } else {
                held = at;
            }
        });
    };
    RecoveryResult result;
    without_gil([&] { result = recover(recovery, options); });
    if (held) {
        report(*held);
    }
    return result;
}

// A recovery's classes as a structured array.
py::array_t<ClassRecord> class_array(const std::vector<StateClass>& found) {
    py::array_t<ClassRecord> classes(static_cast<py::ssize_t>(found.size()));
    ClassRecord* data = classes.mutable_data();
    for (const StateClass& one : found) {
        const PartialState& states = one.states;
        *data++ = {states.high,     states.low,     states.high_free,
                   states.low_free, one.mismatches, one.undecided};
    }
    return classes;
}

// The seeds of a range (or its part) that fit, without the GIL, in a
// structured array in seed order.
py::array search_seed_range(const Reference& reference, const CellBox& box, std::int64_t first,
                            std::int64_t last, const Threshold& threshold,
                            const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part,
                            unsigned threads, const std::optional<py::function>& progress) {
    SeedQuestion question{.box = box,
                          .floor = floor_of(reference, box),
                          .budget = MismatchesAtMost{0},
                          .seeds = SeedRange{first, last}};
    if (const auto* at_most = std::get_if<MismatchesAtMost>(&threshold)) {
        question.budget = *at_most;
    } else {
        std::int64_t known = 0;
        for (const Cell cell : question.floor.cells) {
            known += cell != Cell::unknown;
        }
        question.budget.value = mismatch_limit(known, threshold);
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

// Every class of a recovery as rows of four words: high, low, free_high,
// free_low.
py::array_t<std::uint64_t> class_words(const std::vector<PartialState>& sets) {
    py::array_t<std::uint64_t> words({static_cast<py::ssize_t>(sets.size()), py::ssize_t{4}});
    std::uint64_t* out = words.mutable_data();
    for (const PartialState& states : sets) {
        *out++ = states.high;
        *out++ = states.low;
        *out++ = states.high_free;
        *out++ = states.low_free;
    }
    return words;
}

// The floor that every set of rows of four words (as class_words makes them)
// decides alike over a box.
ObservedFloor predicted_floor_of_sets(
    const py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>& words,
    const CellBox& box) {
    if (words.ndim() != 2 || words.shape(1) != 4) {
        throw py::value_error("the sets of states must be rows of four words");
    }
    std::vector<PartialState> sets(static_cast<std::size_t>(words.shape(0)));
    const std::uint64_t* in = words.data();
    for (PartialState& states : sets) {
        states = {in[0], in[1], in[2], in[3]};
        in += 4;
    }
    ObservedFloor floor;
    without_gil([&] { floor.cells = predict_floor(sets, box); });
    return floor;
}

// The floor a set of states predicts over a box.
ObservedFloor predicted_floor(const PartialState& states, const CellBox& box) {
    ObservedFloor floor;
    without_gil([&] { floor.cells = predict_floor(states, box); });
    return floor;
}

}  // namespace

void define_worlds(py::module_& module) {
    PYBIND11_NUMPY_DTYPE(ClassRecord, high, low, free_high, free_low, mismatches, undecided);
    PYBIND11_NUMPY_DTYPE(SeedRecord, seed, mismatches);
    py::class_<RecoveryResult>(module, "RecoveryResult")
        .def_property_readonly(
            "classes", [](const RecoveryResult& result) { return class_array(result.classes); })
        .def_readonly("class_count", &RecoveryResult::class_count)
        .def_readonly("pinned_bits", &RecoveryResult::pinned_bits)
        .def_readonly("fewest_mismatches", &RecoveryResult::fewest_mismatches)
        .def_readonly("common", &RecoveryResult::common)
        .def_readonly("mirror_layer", &RecoveryResult::mirror_layer)
        .def_readonly("known_cells", &RecoveryResult::known_cells)
        .def_readonly("nodes", &RecoveryResult::nodes)
        .def_readonly("budget", &RecoveryResult::budget)
        .def_readonly("classes_by_mismatches", &RecoveryResult::classes_by_mismatches)
        .def_readonly("split_bit", &RecoveryResult::split_bit)
        .def_readonly("unfinished", &RecoveryResult::unfinished)
        .def_readonly("chance_mismatches", &RecoveryResult::chance_mismatches)
        .def_property_readonly("every_class", [](const RecoveryResult& result) {
            return class_words(result.every_class);
        });
    module.def(
        "recover",
        [](const py::handle& reference, const CellBox& box,
           const std::optional<std::int64_t>& max_mismatches, std::int64_t margin,
           std::uint64_t max_classes, unsigned threads,
           const std::optional<py::function>& progress) {
            return recover_floor(reference_of(reference), box, max_mismatches, margin, max_classes,
                                 threads, progress);
        },
        py::arg("reference"), py::arg("box"), py::arg("max_mismatches"), py::arg("margin"),
        py::arg("max_classes"), py::arg("threads"), py::arg("progress"));
    module.attr("DEFAULT_MARGIN") = default_margin;
    module.attr("MOST_CLASSES_SHOWN") = most_classes_shown;
    module.def(
        "predicted_cells_of_sets",
        [](const py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>& words,
           const CellBox& box) {
            return cell_array(predicted_floor_of_sets(words, box).cells, box);
        },
        py::arg("sets"), py::arg("box"));
    module.def("mirror_states", &mirror_states, py::arg("state"), py::arg("layer"));
    module.def(
        "search_seeds",
        [](const py::handle& reference, const CellBox& box, std::int64_t first, std::int64_t last,
           const py::handle& threshold,
           const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part, unsigned threads,
           const std::optional<py::function>& progress) {
            return search_seed_range(reference_of(reference), box, first, last,
                                     threshold_of(threshold), part, threads, progress);
        },
        py::arg("reference"), py::arg("box"), py::arg("first"), py::arg("last"),
        py::arg("threshold"), py::arg("part"), py::arg("threads"), py::arg("progress"));
    module.def("predicted_floor", &predicted_floor, py::arg("state"), py::arg("box"));
    module.def(
        "predicted_cells",
        [](const PartialState& states, const CellBox& box) {
            return cell_array(predicted_floor(states, box).cells, box);
        },
        py::arg("state"), py::arg("box"));
    module.def(
        "world_state",
        [](std::uint64_t seed) {
            const vossel::Xrng state = vossel::OverworldBedrock(seed).xr;
            return std::make_pair(state.high, state.low);
        },
        py::arg("seed"));
}

}  // namespace quorrin::python
