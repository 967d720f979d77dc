// quorrin._quorrin: the search library and its floor files for Python. The binding is thin: it
// binds the library's own types (library_types.hpp), from which the package's Python layer
// (quorrin/__init__.py) builds a question out of its keyword arguments, their defaults and numpy
// arrays; what a question may be is the library's to say.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interpreter_exit.hpp"
#include "library_types.hpp"
#include "match_stream.hpp"
#include "matches.hpp"
#include "quorrin/floor_file.hpp"
#include "quorrin/output_file.hpp"
#include "quorrin/version.hpp"
#include "search_thread.hpp"
#include "worlds.hpp"

namespace py = pybind11;

namespace quorrin::python {
namespace {

// A floor pattern as a bool array shaped (layers, z, x): pattern order.
py::array_t<bool> pattern_array(const vossel::FloorPattern& pattern, const CellBox& box) {
    py::array_t<bool> array({box.y_size, box.z_size, box.x_size});
    bool* data = array.mutable_data();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        data[i] = pattern[i];
    }
    return array;
}

py::array_t<bool> world_floor(std::uint64_t seed, const CellBox& box) {
    vossel::FloorPattern pattern;
    without_gil([&] { pattern = floor_pattern(vossel::OverworldBedrock(seed), box); });
    return pattern_array(pattern, box);
}

// Refuses a candidate number past the last of `groups`, which would
// otherwise stand for the candidate its bits within the groups' width make.
void check_candidate(const std::vector<BitGroup>& groups, std::uint64_t candidate) {
    if (const std::uint64_t count = candidate_count(groups); candidate >= count) {
        throw std::invalid_argument("candidate " + std::to_string(candidate) +
                                    " is past the last of the groups' " + std::to_string(count) +
                                    " candidates (0 to " + std::to_string(count - 1) + ")");
    }
}

py::array_t<bool> candidate_floor(const std::vector<BitGroup>& groups, std::uint64_t candidate,
                                  const CellBox& box) {
    check_candidate(groups, candidate);
    vossel::FloorPattern pattern;
    without_gil([&] { pattern = candidate_pattern(groups, candidate, box); });
    return pattern_array(pattern, box);
}

// What search() raises once the answer passes the matches it may hold.
class AnswerTooLarge : public std::runtime_error {
public:
    explicit AnswerTooLarge(std::uint64_t most)
        : std::runtime_error(
              "the answer passes " + std::to_string(most) +
              " matches, the most search() holds (max_matches; 40 bytes a match): take it in "
              "batches with search_iter(), or raise max_matches") {}
};

// Every match of the search in one array, at most `max_matches` of them. The
// search runs on a thread of its own (SearchThread) while the calling thread
// waits, looking at Python's signals (a KeyboardInterrupt ends the search
// and passes through) and calling `progress`, whose exceptions do the same.
py::array search_all(const Request& request, const SearchOptions& options,
                     const std::optional<ProgressCallback>& progress,
                     std::optional<std::uint64_t> max_matches) {
    std::vector<MatchRecord> records;
    SearchThread search(request, options,
                        {.each =
                             [&](const Match& match) {
                                 if (max_matches && records.size() == *max_matches) {
                                     throw AnswerTooLarge(*max_matches);
                                 }
                                 records.push_back(record_of(match));
                             },
                         .done = {}},
                        progress);
    search.run_to_end();
    return match_array(std::move(records));
}

std::unique_ptr<MatchStream> search_batches(const Request& request, const SearchOptions& options,
                                            std::optional<ProgressCallback> progress,
                                            std::size_t batch_size, std::size_t max_waiting) {
    if (batch_size == 0 || max_waiting == 0) {
        throw std::invalid_argument("a batch holds at least one match, and at least one waits");
    }
    return std::make_unique<MatchStream>(request, options, batch_size, max_waiting,
                                         std::move(progress));
}

// A floor file read as its pieces come, by the library's reader: a file is
// refused at its first bad line, and no more of it is held than a line. A
// malformed file raises ValueError with the reader's message.
class FloorReader {
public:
    explicit FloorReader(const std::optional<FloorOrigin>& origin) : reader_(origin) {}

    void add(const py::bytes& piece) {
        const std::string_view bytes(piece);
        try {
            without_gil([&] { reader_.add(bytes); });
        } catch (const FloorFileError& error) {
            throw py::value_error(error.what());
        }
    }

    // The cells, shaped (layers, z, x), and the box.
    std::pair<py::array_t<std::int8_t>, CellBox> finish() {
        FloorFile floor;
        try {
            floor = reader_.finish();
        } catch (const FloorFileError& error) {
            throw py::value_error(error.what());
        }
        return {cell_array(floor.cells, floor.box), floor.box};
    }

private:
    FloorFileReader reader_;
};

// Writes a floor file at `path` as quorrin-search's --write-floor does. A
// file that cannot be written raises OSError (of the errno's kind) naming
// `path`.
void write_floor(const std::string& path, const ObservedFloor& floor, const CellBox& box) {
    const std::string text = write_floor_file(box, floor.cells);
    try {
        without_gil([&] {
            OutputFile file(path);
            file.write(text);
            file.complete();
        });
    } catch (const OutputFileError& error) {
        const py::object raised = error.error_number() == 0
                                      ? py::make_tuple(error.what())
                                      : py::make_tuple(error.error_number(), error.what());
        PyErr_SetObject(PyExc_OSError, raised.ptr());
        throw py::error_already_set();
    }
}

}  // namespace
}  // namespace quorrin::python

PYBIND11_MODULE(_quorrin, module) {
    using namespace quorrin;
    using namespace quorrin::python;
    module.doc() = "The search library's binding; use the package quorrin.";
    register_match_dtype();
    stop_searches_at_exit();

    module.def(
        "version",
        [] {
            return std::to_string(QUORRIN_VERSION_MAJOR) + "." +
                   std::to_string(QUORRIN_VERSION_MINOR) + "." +
                   std::to_string(QUORRIN_VERSION_PATCH);
        },
        "The search library's version, as its header says it.");
    define_library_types(module);
    module.def("floor", &world_floor, py::arg("seed"), py::arg("box"));
    module.def("candidate_floor", &candidate_floor, py::arg("groups"), py::arg("candidate"),
               py::arg("box"));
    module.def(
        "candidate_state",
        [](const std::vector<BitGroup>& groups, std::uint64_t candidate) {
            check_candidate(groups, candidate);
            const vossel::Xrng state = candidate_state(groups, candidate);
            return std::make_pair(state.high, state.low);
        },
        py::arg("groups"), py::arg("candidate"));
    module.def(
        "candidate_of",
        [](const std::vector<BitGroup>& groups, std::uint64_t high, std::uint64_t low) {
            return candidate_of(groups, vossel::Xrng{.high = high, .low = low});
        },
        py::arg("groups"), py::arg("high"), py::arg("low"));
    py::register_exception<AnswerTooLarge>(module, "AnswerTooLarge", PyExc_RuntimeError);
    module.def("search", &search_all, py::arg("request"), py::arg("options"), py::arg("progress"),
               py::arg("max_matches"));

    py::class_<MatchStream>(module, "MatchStream")
        .def("__iter__", [](MatchStream& stream) -> MatchStream& { return stream; })
        .def("__next__", &MatchStream::next)
        .def("close", &MatchStream::close,
             "Stops the search; the iteration then ends. Safe to call more than once.")
        .def("__enter__", [](MatchStream& stream) -> MatchStream& { return stream; })
        .def("__exit__", [](MatchStream& stream, const py::args&) { stream.close(); });
    module.def("search_batches", &search_batches, py::arg("request"), py::arg("options"),
               py::arg("progress"), py::arg("batch_size"), py::arg("max_waiting"));

    py::class_<FloorReader>(module, "FloorReader")
        .def(py::init<const std::optional<FloorOrigin>&>(), py::arg("origin"))
        .def("add", &FloorReader::add, py::arg("piece"))
        .def("finish", &FloorReader::finish);
    module.def("write_floor", &write_floor, py::arg("path"), py::arg("floor"), py::arg("box"));
    define_worlds(module);
}
