/*
 * Gives Python the recovery of states from an observed floor, the floors that states predict, and
 * the search for seeds that fit. Python's arguments become library questions, and results become
 * numpy arrays, with the GIL held; the long computations run without it. A recovery takes the GIL
 * back at each progress report to look at signals, while a seed search runs on a SearchThread,
 * either to its end into one array or batch by batch through a SeedStream. Both seed searches get
 * their question from seed_question(), so they refuse the same input.
 */
#include "worlds.hpp"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interpreter_exit.hpp"
#include "library_types.hpp"
#include "progress_pace.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/seeds.hpp"
#include "search_thread.hpp"
#include "seed_stream.hpp"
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
    // A nonzero return means that a signal handler raised and Python's error is already set;
    // error_already_set takes it up, so it can travel as a C++ exception through the library's
    // progress call.
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
    // The GIL is still held by `acquire` here, so the step may call Python; it is given up again
    // whether the step returns or throws.
    step();
}

// One row of the array that class_array() returns, its field names being those numpy shows.
// class_array() fills it by position, so fields moved here must be moved there too.
struct ClassRecord {
    std::uint64_t high;
    std::uint64_t low;
    std::uint64_t free_high;
    std::uint64_t free_low;
    std::int64_t mismatches;
    std::int64_t undecided;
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
    // A given max_mismatches replaces the whole budget, so the margin then counts for nothing.
    // Zero is a given value like any other: it asks for classes with no mismatch, and does not
    // fall back to the margin.
    if (max_mismatches) {
        recovery.budget = MismatchesAtMost{*max_mismatches};
    }
    // The library reports about every 100 ms; Python gets a report when one
    // is due (ProgressPace), and the last one held back at the end.
    ProgressPace pace;
    std::optional<RecoveryProgress> held;
    const auto report = [&](const RecoveryProgress& at) {
        held.reset();
        // The optional is dereferenced unchecked: the progress lambda below returns early when
        // there is no callback, and a report is held only past that check.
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
    // Signals are looked at on each report of the library, even without a callback, so Ctrl-C ends
    // a recovery that reports to nobody. The callback itself runs only when `pace` says it is due.
    options.progress = [&](const RecoveryProgress& at) {
        with_signals_checked([&] {
            if (!progress) {
                return;
            }
            if (pace.due()) {
                report(at);
            } else {
                // A newer report replaces the held one, so a burst of early reports leaves just
                // its latest.
                held = at;
            }
        });
    };
    RecoveryResult result;
    // What the library calls back while the GIL is released must take it again before it touches
    // Python; options.progress does so through with_signals_checked(). An exception thrown there
    // leaves recover() and this function without a result.
    without_gil([&] { result = recover(recovery, options); });
    if (held) {
        report(*held);
    }
    return result;
}

// A recovery's classes as a structured array.
py::array_t<ClassRecord> class_array(const std::vector<StateClass>& found) {
    py::array_t<ClassRecord> classes(static_cast<py::ssize_t>(found.size()));
    // A newly made array is contiguous, so one pointer can walk its rows. With no classes the
    // array has length 0 and nothing is written.
    ClassRecord* data = classes.mutable_data();
    for (const StateClass& one : found) {
        // The library's high_free and low_free land in the record's free_high and free_low; the
        // two spellings meet only in the order of this list.
        const PartialState& states = one.states;
        *data++ = {states.high,     states.low,     states.high_free,
                   states.low_free, one.mismatches, one.undecided};
    }
    return classes;
}

// The shortest decimal that reads back to `value`, in plain notation.
std::string shortest(double value) {
    std::array<char, 32> text{};
    // Given no precision, to_chars picks the fewest digits that read back: 0.5 gives "0.5" and 1.0
    // gives "1", without a point. It writes no terminating zero, so the string is cut at
    // written.ptr.
    const auto written = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed);
    return {text.begin(), written.ptr};
}

// The seed question of search_seeds() and search_seeds_iter(): the seeds from
// `first` to `last` in their order (or the `part` of them), none when the part
// holds no seed. `typed` is the budget's argument as given ("threshold=0.5",
// "max_mismatches=9"), none for quorrin's threshold; a budget that lets
// every seed through raises ValueError naming it and what it may be.
std::optional<SeedQuestion> seed_question(
    const Reference& reference, const CellBox& box, std::int64_t first, std::int64_t last,
    bool unsigned_order, const Threshold& threshold, const std::optional<std::string>& typed,
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part) {
    // The budget of 0 only fills the place: the real limit depends on how many cells are known,
    // which can be counted once the floor is made.
    SeedQuestion question{
        .box = box,
        .floor = floor_of(reference, box),
        .budget = MismatchesAtMost{0},
        .seeds = SeedRange{first, last,
                           unsigned_order ? SeedOrder::unsigned_order : SeedOrder::signed_order}};
    // Unknown cells can be neither right nor wrong, so both the limit and the similarity in the
    // message below are reckoned from the known cells alone.
    const auto known = static_cast<std::int64_t>(std::ranges::count_if(
        question.floor.cells, [](Cell cell) { return cell != Cell::unknown; }));
    question.budget.value = mismatch_limit(known, threshold);
    // The floor first, with a budget and a range that any floor takes.
    check_seed_question({.box = question.box,
                         .floor = question.floor,
                         .budget = MismatchesAtMost{0},
                         .seeds = SeedRange{0, 0}});
    // `most` is the highest number of known cells that a seed's floor can get wrong, so a budget
    // equal to it turns no seed away. With most = 40, a limit of 39 still goes on to the search,
    // while 40 raises and the message offers 39.
    if (const std::int64_t most = most_seed_mismatches(question.box, question.floor);
        question.budget.value >= most) {
        const std::string lowest = shortest(similarity_of(known, most));
        // The advice speaks of the argument the caller used: a count for max_mismatches, a
        // threshold for a typed threshold, and both when neither was given. The order of the tests
        // matters, since `typed` is set for a typed max_mismatches as well.
        const std::string allowed =
            std::holds_alternative<MismatchesAtMost>(threshold)
                ? "expected max_mismatches of at most " + std::to_string(most - 1)
            : typed ? "expected a threshold from " + lowest + " up to but not including 1"
                    : "expected max_mismatches of at most " + std::to_string(most - 1) +
                          " or a threshold of at least " + lowest;
        // std::get runs only when `typed` is empty, and throws std::bad_variant_access if the
        // threshold is then a MismatchesAtMost. So a caller that passes max_mismatches must pass
        // its typed text with it.
        throw py::value_error(
            (typed ? *typed
                   : "the threshold " + shortest(std::get<SimilarityAbove>(threshold).value) +
                         " (neither threshold nor max_mismatches given)") +
            ": every seed fits: no seed's floor gets more than " + std::to_string(most) +
            " of the " + std::to_string(known) + " known cells wrong; " + allowed);
    }
    // The part is cut out after the budget is judged, so a budget that lets every seed through
    // raises even for a part that holds no seed.
    if (part) {
        const std::optional<SeedRange> seeds = seed_part(question.seeds, part->first, part->second);
        if (!seeds) {
            // An empty part is no error: search_seed_range() answers it with an empty array, and a
            // SeedStream made from it ends at once.
            return std::nullopt;
        }
        question.seeds = *seeds;
    }
    // The first check saw a stand-alone budget and range; this one sees the real budget and the
    // very seeds to be searched.
    check_seed_question(question);
    return question;
}

// The seeds of a range (or its part) that fit, in a structured array in the
// range's order. The search runs on a thread of its own (SearchThread), as
// search_seeds_iter()'s does, while the calling thread waits without the
// GIL, looking at Python's signals and calling `progress`.
py::array search_seed_range(const std::optional<SeedQuestion>& question, unsigned threads,
                            const std::optional<ProgressCallback>& progress) {
    // Filled on the search thread without a lock, which holds because the calling thread reads it
    // only after the SearchThread is gone. It is declared before the search so that, when an
    // exception unwinds, the thread is joined while the vector it writes to still exists.
    std::vector<SeedRecord> records;
    if (question) {
        SearchThread search(
            [&](std::stop_token stop, const ProgressCallback& report_progress) {
                SeedSearchOptions options;
                options.threads = threads;
                options.stop_token = std::move(stop);
                options.progress = report_progress;
                search_seeds(
                    *question,
                    [&](const SeedMatch& match) {
                        records.push_back({match.seed, match.mismatches});
                    },
                    options);
            },
            progress);
        // Returns once the search is over and its thread joined. A KeyboardInterrupt, an exception
        // from `progress` or the search's own error leaves from here, and the records found so far
        // are dropped with it.
        search.run_to_end();
    }
    // Without a question no thread was started, and the caller still gets an array of the same
    // dtype, with length 0.
    py::array_t<SeedRecord> array(static_cast<py::ssize_t>(records.size()));
    std::copy(records.begin(), records.end(), array.mutable_data());
    return array;
}

// Every class of a recovery as rows of four words: high, low, free_high,
// free_low.
py::array_t<std::uint64_t> class_words(const std::vector<PartialState>& sets) {
    // The shape is n by 4, filled row after row. predicted_floor_of_sets() reads the columns back
    // by position, so the two must change together.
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
    // The number of dimensions is tested first, since shape(1) exists only from two up. A shape of
    // (4,) raises, while (0, 4) passes and gives no sets. The array's flags have already made the
    // words contiguous 64-bit ones, row by row, so a single pointer can read them.
    if (words.ndim() != 2 || words.shape(1) != 4) {
        throw py::value_error("the sets of states must be rows of four words");
    }
    std::vector<PartialState> sets(static_cast<std::size_t>(words.shape(0)));
    const std::uint64_t* in = words.data();
    for (PartialState& states : sets) {
        // Relies on PartialState declaring its members in the order high, low, high_free,
        // low_free, the order class_words() writes.
        states = {in[0], in[1], in[2], in[3]};
        in += 4;
    }
    ObservedFloor floor;
    // The words were copied into `sets` while the GIL was held, so another Python thread that
    // changes the array meanwhile does not disturb the prediction.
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
    // pybind11 must know a record's dtype before an array of it is made, so both records are
    // registered ahead of the functions that return them. The names listed here are the field
    // names Python uses.
    PYBIND11_NUMPY_DTYPE(ClassRecord, high, low, free_high, free_low, mismatches, undecided);
    register_seed_dtype();
    // `classes` and `every_class` build a new array at each read: changing one leaves the result
    // as it was, and code that reads one in a loop does better to keep it.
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
    // No constructor is bound, so Python gets a stream only from search_seed_batches(). __iter__
    // and __enter__ return the stream itself, which pybind11 recognises as the object it already
    // holds and so does not try to copy. __exit__ returns None, so an exception raised in the with
    // block goes on after the stream is closed.
    py::class_<SeedStream>(module, "SeedStream")
        .def("__iter__", [](SeedStream& stream) -> SeedStream& { return stream; })
        .def("__next__", &SeedStream::next)
        .def("close", &SeedStream::close,
             "Stops the search; the iteration then ends. Safe to call more than once.")
        .def_property_readonly("searched_through", &SeedStream::searched_through,
                               "The last seed up to which every seed of the range is searched "
                               "and every seed that fits has been yielded; None before the "
                               "first.")
        .def("__enter__", [](SeedStream& stream) -> SeedStream& { return stream; })
        .def("__exit__", [](SeedStream& stream, const py::args&) { stream.close(); });
    // `first` and `last` are signed 64-bit words in unsigned order too: the seed
    // 18446744073709551615 has to be passed as -1, and pybind11 refuses the larger spelling with a
    // TypeError. The seeds in the returned records are signed in the same way.
    module.def(
        "search_seeds",
        [](const py::handle& reference, const CellBox& box, std::int64_t first, std::int64_t last,
           bool unsigned_order, const py::handle& threshold,
           const std::optional<std::string>& typed,
           const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part, unsigned threads,
           const std::optional<ProgressCallback>& progress) {
            return search_seed_range(
                seed_question(reference_of(reference), box, first, last, unsigned_order,
                              threshold_of(threshold), typed, part),
                threads, progress);
        },
        py::arg("reference"), py::arg("box"), py::arg("first"), py::arg("last"),
        py::arg("unsigned_order"), py::arg("threshold"), py::arg("typed"), py::arg("part"),
        py::arg("threads"), py::arg("progress"));
    module.def(
        "search_seed_batches",
        [](const py::handle& reference, const CellBox& box, std::int64_t first, std::int64_t last,
           bool unsigned_order, const py::handle& threshold,
           const std::optional<std::string>& typed,
           const std::optional<std::pair<std::uint64_t, std::uint64_t>>& part, unsigned threads,
           std::optional<ProgressCallback> progress, std::size_t batch_size,
           std::size_t max_waiting) -> std::unique_ptr<SeedStream> {
            // With a batch_size of 0, SeedStream::keep() would never find its batch full, since it
            // compares sizes just after adding a seed; a queue with room for no batch could take
            // none. pybind11 raises this as ValueError.
            if (batch_size == 0 || max_waiting == 0) {
                throw std::invalid_argument(
                    "a batch holds at least one seed, and at least one waits");
            }
            // The question is made before the stream, so a refused floor or budget raises here, at
            // the call, and not at the first next(). A SeedStream can be neither copied nor moved,
            // hence the pointer, whose ownership passes to Python.
            return std::make_unique<SeedStream>(
                seed_question(reference_of(reference), box, first, last, unsigned_order,
                              threshold_of(threshold), typed, part),
                threads, batch_size, max_waiting, std::move(progress));
        },
        py::arg("reference"), py::arg("box"), py::arg("first"), py::arg("last"),
        py::arg("unsigned_order"), py::arg("threshold"), py::arg("typed"), py::arg("part"),
        py::arg("threads"), py::arg("progress"), py::arg("batch_size"), py::arg("max_waiting"));
    module.def("predicted_floor", &predicted_floor, py::arg("state"), py::arg("box"));
    module.def(
        "predicted_cells",
        [](const PartialState& states, const CellBox& box) {
            return cell_array(predicted_floor(states, box).cells, box);
        },
        py::arg("state"), py::arg("box"));
    // The seed is an unsigned word here, unlike in the searches: pybind11 refuses a negative int,
    // so the seed -1 has to come as 18446744073709551615.
    module.def(
        "world_state",
        [](std::uint64_t seed) {
            const vossel::Xrng state = vossel::OverworldBedrock(seed).xr;
            return std::make_pair(state.high, state.low);
        },
        py::arg("seed"));
}

}  // namespace quorrin::python
