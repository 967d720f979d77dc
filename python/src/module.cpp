// quorrin._quorrin: the search library and its floor files for Python. The binding is thin: the
// package's Python layer (quorrin/__init__.py) takes the keyword arguments, fills in the defaults
// and checks Python types; what a question may be is the library's to say.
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
#include "match_stream.hpp"
#include "matches.hpp"
#include "quorrin/floor_file.hpp"
#include "quorrin/output_file.hpp"
#include "quorrin/version.hpp"
#include "request_arguments.hpp"
#include "search_thread.hpp"
#include "worlds.hpp"

namespace py = pybind11;

namespace quorrin::python {
namespace {

BoxArgument box_argument(const CellBox& box) {
    return {box.x, box.y, box.z, box.x_size, box.y_size, box.z_size};
}

// A floor pattern as a bool array shaped (layers, z, x): pattern order.
py::array_t<bool> pattern_array(const vossel::FloorPattern& pattern, const CellBox& box) {
    py::array_t<bool> array({box.y_size, box.z_size, box.x_size});
    bool* data = array.mutable_data();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        data[i] = pattern[i];
    }
    return array;
}

py::array_t<bool> world_floor(std::uint64_t seed, const BoxArgument& box_values) {
    const CellBox box = box_of(box_values);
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

py::array_t<bool> candidate_floor(const std::vector<GroupArgument>& group_values,
                                  std::uint64_t candidate, const BoxArgument& box_values) {
    const CellBox box = box_of(box_values);
    const std::vector<BitGroup> groups = groups_of(group_values);
    check_candidate(groups, candidate);
    vossel::FloorPattern pattern;
    without_gil([&] { pattern = candidate_pattern(groups, candidate, box); });
    return pattern_array(pattern, box);
}

// Refuses a box the library would refuse, with its reason, before anything
// is made of the cells it would hold.
void check_box(const BoxArgument& box) {
    Request request = standard_question();
    request.box = box_of(box);
    check_request(request);
}

GroupArgument group_argument(const BitGroup& group) {
    return {group.word == Word::low ? "low" : "high", group.lowest_bit, group.width};
}

std::vector<GroupArgument> group_arguments(const std::vector<BitGroup>& groups) {
    std::vector<GroupArgument> arguments;
    arguments.reserve(groups.size());
    for (const BitGroup& group : groups) {
        arguments.push_back(group_argument(group));
    }
    return arguments;
}

py::dict standard_parts() {
    const Request request = standard_question();
    py::dict parts;
    parts["seed"] = std::get<WorldSeed>(request.reference).value;
    parts["box"] = box_argument(request.box);
    parts["groups"] = group_arguments(request.groups);
    parts["threshold"] = std::get<SimilarityAbove>(request.threshold).value;
    return parts;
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
py::array search_all(const RequestArguments& request_values, const OptionArguments& option_values,
                     const std::optional<ProgressCallback>& progress,
                     std::optional<std::uint64_t> max_matches) {
    Request request = request_of(request_values);
    SearchOptions options = options_of(request, option_values);
    std::vector<MatchRecord> records;
    SearchThread search(std::move(request), std::move(options),
                        {.each =
                             [&](const Match& match) {
                                 if (max_matches && records.size() == *max_matches) {
                                     throw AnswerTooLarge(*max_matches);
                                 }
                                 records.push_back(record_of(match));
                             },
                         .done = {}},
                        progress);
    while (true) {
        search.wait([] { return false; });
        const std::scoped_lock lock(search.mutex());
        if (search.over()) {
            break;
        }
    }
    search.finish();
    return match_array(std::move(records));
}

std::unique_ptr<MatchStream> search_batches(const RequestArguments& request_values,
                                            const OptionArguments& option_values,
                                            std::optional<ProgressCallback> progress,
                                            std::size_t batch_size, std::size_t max_waiting) {
    if (batch_size == 0 || max_waiting == 0) {
        throw std::invalid_argument("a batch holds at least one match, and at least one waits");
    }
    Request request = request_of(request_values);
    SearchOptions options = options_of(request, option_values);
    return std::make_unique<MatchStream>(std::move(request), std::move(options), batch_size,
                                         max_waiting, std::move(progress));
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

    // The cells (0 clear, 1 bedrock, 2 unknown) and the box.
    py::tuple finish() {
        FloorFile floor;
        try {
            floor = reader_.finish();
        } catch (const FloorFileError& error) {
            throw py::value_error(error.what());
        }
        py::array_t<std::uint8_t> cells(static_cast<py::ssize_t>(floor.cells.size()));
        std::uint8_t* data = cells.mutable_data();
        for (std::size_t i = 0; i < floor.cells.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(floor.cells[i]);
        }
        return py::make_tuple(cells, box_argument(floor.box));
    }

private:
    FloorFileReader reader_;
};

// Writes a floor file at `path` as quorrin-search's --write-floor does. A
// file that cannot be written raises OSError (of the errno's kind) naming
// `path`.
void write_floor(const std::string& path, const CellsArgument& cells, const BoxArgument& box) {
    const std::string text = write_floor_file(box_of(box), cells_of(cells));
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
    module.def("standard_parts", &standard_parts,
               "The parts of quorrin's question: seed, box, groups and threshold.");
    module.def(
        "standard_groups",
        [](unsigned width) { return group_arguments(quorrin::standard_groups(width)); },
        py::arg("width"));
    module.def("floor", &world_floor, py::arg("seed"), py::arg("box"));
    module.def("candidate_floor", &candidate_floor, py::arg("groups"), py::arg("candidate"),
               py::arg("box"));
    module.def(
        "candidate_count",
        [](const std::vector<GroupArgument>& groups) { return candidate_count(groups_of(groups)); },
        py::arg("groups"));
    module.def(
        "candidate_state",
        [](const std::vector<GroupArgument>& group_values, std::uint64_t candidate) {
            const std::vector<BitGroup> groups = groups_of(group_values);
            check_candidate(groups, candidate);
            const vossel::Xrng state = candidate_state(groups, candidate);
            return std::make_pair(state.high, state.low);
        },
        py::arg("groups"), py::arg("candidate"));
    module.def(
        "candidate_of",
        [](const std::vector<GroupArgument>& groups, std::uint64_t high, std::uint64_t low) {
            return candidate_of(groups_of(groups), vossel::Xrng{.high = high, .low = low});
        },
        py::arg("groups"), py::arg("high"), py::arg("low"));
    module.def(
        "parse_group", [](const std::string& text) { return group_argument(parse_group(text)); },
        py::arg("text"));
    module.def("check_box", &check_box, py::arg("box"));
    py::register_exception<AnswerTooLarge>(module, "AnswerTooLarge", PyExc_RuntimeError);
    module.def(
        "search",
        [](const py::dict& question, const std::optional<ProgressCallback>& progress,
           std::optional<std::uint64_t> max_matches) {
            return search_all(request_arguments(question), option_arguments(question), progress,
                              max_matches);
        },
        py::arg("question"), py::arg("progress"), py::arg("max_matches"));

    py::class_<MatchStream>(module, "MatchStream")
        .def("__iter__", [](MatchStream& stream) -> MatchStream& { return stream; })
        .def("__next__", &MatchStream::next)
        .def("close", &MatchStream::close,
             "Stops the search; the iteration then ends. Safe to call more than once.")
        .def("__enter__", [](MatchStream& stream) -> MatchStream& { return stream; })
        .def("__exit__", [](MatchStream& stream, const py::args&) { stream.close(); });
    module.def(
        "search_batches",
        [](const py::dict& question, std::optional<ProgressCallback> progress,
           std::size_t batch_size, std::size_t max_waiting) {
            return search_batches(request_arguments(question), option_arguments(question),
                                  std::move(progress), batch_size, max_waiting);
        },
        py::arg("question"), py::arg("progress"), py::arg("batch_size"), py::arg("max_waiting"));

    py::class_<FloorReader>(module, "FloorReader")
        .def(py::init<const std::optional<FloorOrigin>&>(), py::arg("origin"))
        .def("add", &FloorReader::add, py::arg("piece"))
        .def("finish", &FloorReader::finish);
    module.def("write_floor", &write_floor, py::arg("path"), py::arg("cells"), py::arg("box"));
    define_worlds(module);
}
