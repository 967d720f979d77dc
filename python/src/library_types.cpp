/*
 * Converts between Python objects and the library's value types, and registers those types with
 * pybind11. Values from Python come in through factory functions that check them before an object
 * exists: requests and boxes go through check_request, cell arrays through observed_floor, partial
 * states through a test of their masks. The fields are bound read-only, so a Request that passed
 * its check cannot have them reassigned from Python. In the other direction, cell_array turns
 * cells into int8 arrays and object_of unwraps variants. Arrays in both directions share one
 * layout, y then z then x with x varying fastest, and one code per cell.
 */
#include "library_types.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace quorrin::python {
namespace {

// A cell's code in the arrays Python gives and gets.
std::int8_t code_of(Cell cell) {
    // There is no default, so a compiler can warn when an enumerator is left out. Unknown leaves
    // the switch and shares the final return. observed_floor holds the inverse mapping, and the
    // two must change together.
    switch (cell) {
        case Cell::clear:
            return 0;
        case Cell::bedrock:
            return 1;
        case Cell::unknown:
            break;
    }
    return -1;
}

// Casts the alternative the variant holds, so Python receives an instance of that alternative's
// own bound class. The class must be registered by the time this runs, or the cast throws.
template <typename... Kinds>
py::object object_of(const std::variant<Kinds...>& kinds) {
    return std::visit([](const auto& kind) { return py::cast(kind); }, kinds);
}

// A request as check_request accepts it, or RequestError.
Request checked_request(const py::handle& reference, const CellBox& box,
                        std::vector<BitGroup> groups, const py::handle& threshold,
                        std::optional<std::uint64_t> best) {
    Request request{.reference = reference_of(reference),
                    .box = box,
                    .groups = std::move(groups),
                    .threshold = threshold_of(threshold)};
    // None leaves `best` as the Request initialises it.
    if (best) {
        request.best = BestN{*best};
    }
    // Checked last, once every field is in place, because the check takes the request as a whole.
    check_request(request);
    return request;
}

PartialState checked_state(std::uint64_t high, std::uint64_t low, std::uint64_t free_high,
                           std::uint64_t free_low) {
    // A bit set in both a word and its free mask is a contradiction. With free_high 0b100, high
    // 0b001 passes, while high 0b101 gives 0b100 and is refused. If both words clash, the message
    // names high.
    if ((high & free_high) != 0 || (low & free_low) != 0) {
        throw std::invalid_argument(std::string(((high & free_high) != 0) ? "high" : "low") +
                                    " sets bits that its free mask leaves free; a free bit is 0");
    }
    return {.high = high, .low = low, .high_free = free_high, .low_free = free_low};
}

// Throws RequestError unless the library would search a box of such cells.
void check_box(const CellBox& box) {
    // Every field but the box comes from the standard question, so the box is the only part that
    // varies between calls.
    Request request = standard_question();
    request.box = box;
    check_request(request);
}

}  // namespace

// Whatever is not a WorldSeed must be an ObservedFloor: for any other type the cast throws
// pybind11's cast_error.
Reference reference_of(const py::handle& reference) {
    if (py::isinstance<WorldSeed>(reference)) {
        return reference.cast<WorldSeed>();
    }
    return reference.cast<ObservedFloor>();
}

// Works as reference_of does, with MismatchesAtMost as the alternative that the last cast insists
// on.
Threshold threshold_of(const py::handle& threshold) {
    if (py::isinstance<SimilarityAbove>(threshold)) {
        return threshold.cast<SimilarityAbove>();
    }
    return threshold.cast<MismatchesAtMost>();
}

ObservedFloor observed_floor(const py::array& cells, const CellBox& box, const std::string& name) {
    // The box comes first, so that its extents are known to be acceptable before cell_count and
    // the index arithmetic below use them.
    check_box(box);
    // c_style gives contiguous row-major data, copied if need be, which the flat loop relies on.
    // Without forcecast, NumPy converts only where the cast is safe, so an int64 array is refused
    // rather than truncated. On failure ensure returns an empty handle and clears the Python
    // error.
    const auto codes = py::array_t<std::int8_t, py::array::c_style>::ensure(cells);
    // Only the number of cells is compared, not the shape: a flat array of the right length passes
    // and is read in y, z, x order.
    if (!codes || codes.size() != cell_count(box)) {
        throw std::invalid_argument(name + " is no int8 array of one cell per cell of its box");
    }
    ObservedFloor floor;
    floor.cells.resize(static_cast<std::size_t>(codes.size()));
    const std::int8_t* data = codes.data();
    for (std::size_t i = 0; i < floor.cells.size(); ++i) {
        switch (data[i]) {
            case -1:
                floor.cells[i] = Cell::unknown;
                break;
            case 0:
                floor.cells[i] = Cell::clear;
                break;
            case 1:
                floor.cells[i] = Cell::bedrock;
                break;
            default: {
                // Turns the flat index back into [y, z, x] for the message. With x_size 4 and
                // z_size 3, index 18 gives 18 / 4 / 3 = 1, 18 / 4 % 3 = 1 and 18 % 4 = 2, so [1,
                // 1, 2].
                const auto x_size = static_cast<std::size_t>(box.x_size);
                const auto z_size = static_cast<std::size_t>(box.z_size);
                throw py::value_error(name + "[" + std::to_string(i / x_size / z_size) + ", " +
                                      std::to_string(i / x_size % z_size) + ", " +
                                      std::to_string(i % x_size) + "] is " +
                                      std::to_string(data[i]) +
                                      "; an int8 floor holds -1 (unknown), 0 (clear) and 1 "
                                      "(bedrock)");
            }
        }
    }
    return floor;
}

py::array_t<std::int8_t> cell_array(std::span<const Cell> cells, const CellBox& box) {
    // The array below is sized from the box but filled from the span, so a longer span would write
    // past its end. cmp_not_equal compares the unsigned size and the count by value, whatever
    // their signedness.
    if (std::cmp_not_equal(cells.size(), cell_count(box))) {
        throw std::logic_error("cells that do not fill their box");
    }
    py::array_t<std::int8_t> array({box.y_size, box.z_size, box.x_size});
    std::ranges::transform(cells, array.mutable_data(), code_of);
    return array;
}

// An observed floor is returned as a copy, without looking at the box. Any other reference has its
// cells computed over the box, after the request has been checked.
ObservedFloor floor_of(const Reference& reference, const CellBox& box) {
    if (const auto* observed = std::get_if<ObservedFloor>(&reference)) {
        return *observed;
    }
    Request request = standard_question();
    request.box = box;
    request.reference = reference;
    check_request(request);
    return ObservedFloor{reference_cells(request)};
}

// Classes without an init, such as BitGroup and CandidateRange, cannot be constructed from Python;
// they come from functions such as parse_group, standard_groups and part_of.
void define_library_types(py::module_& module) {
    py::class_<CellBox>(module, "CellBox", "A box of cells: its lowest corner and its extents.")
        .def(py::init([](std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t x_size,
                         std::int32_t y_size, std::int32_t z_size) {
                 return CellBox{
                     .x = x, .y = y, .z = z, .x_size = x_size, .y_size = y_size, .z_size = z_size};
             }),
             py::arg("x"), py::arg("y"), py::arg("z"), py::arg("x_size"), py::arg("y_size"),
             py::arg("z_size"))
        .def_readonly("x", &CellBox::x)
        .def_readonly("y", &CellBox::y)
        .def_readonly("z", &CellBox::z)
        .def_readonly("x_size", &CellBox::x_size)
        .def_readonly("y_size", &CellBox::y_size)
        .def_readonly("z_size", &CellBox::z_size);

    py::enum_<Word>(module, "Word", "The state word a group of candidate bits lies in.")
        .value("low", Word::low)
        .value("high", Word::high);
    py::class_<BitGroup>(module, "BitGroup",
                         "Candidate bits: `width` bits of a state word from `lowest_bit` up.")
        .def_readonly("word", &BitGroup::word)
        .def_readonly("lowest_bit", &BitGroup::lowest_bit)
        .def_readonly("width", &BitGroup::width);
    module.def("parse_group", &parse_group, py::arg("text"),
               "A group from its text, WORD:LOWEST:WIDTH, as quorrin-search reads --group.");
    module.def("standard_groups", &standard_groups, py::arg("width"));
    module.def("candidate_count", &candidate_count, py::arg("groups"));

    // pybind11 refuses an integer outside 0 to 2^64 - 1 with a TypeError instead of wrapping it.
    py::class_<WorldSeed>(module, "WorldSeed", "A world's floor as the reference.")
        .def(py::init<std::uint64_t>(), py::arg("seed"))
        .def_readonly("value", &WorldSeed::value);
    py::class_<ObservedFloor>(module, "ObservedFloor", "An observed floor as the reference.")
        .def(py::init(&observed_floor), py::arg("cells"), py::arg("box"), py::arg("name"),
             "The observed floor of int8 cells (-1 unknown, 0 clear, 1 bedrock) over a box, the "
             "box checked first; `name` names the cells in a refusal.");
    py::class_<SimilarityAbove>(module, "SimilarityAbove")
        .def(py::init<double>(), py::arg("value"))
        .def_readonly("value", &SimilarityAbove::value);
    py::class_<MismatchesAtMost>(module, "MismatchesAtMost")
        .def(py::init<std::int64_t>(), py::arg("value"))
        .def_readonly("value", &MismatchesAtMost::value);

    // The factory throws before an object is made, so Python's constructor never yields an
    // unchecked Request. The arguments are keyword-only. The two variant fields are properties, so
    // that they can go through object_of.
    py::class_<Request>(module, "Request", "A question the library has checked.")
        .def(py::init(&checked_request), py::kw_only(), py::arg("reference"), py::arg("box"),
             py::arg("groups"), py::arg("threshold"), py::arg("best") = py::none())
        .def_property_readonly("reference",
                               [](const Request& request) { return object_of(request.reference); })
        .def_readonly("box", &Request::box)
        .def_readonly("groups", &Request::groups)
        .def_property_readonly("threshold",
                               [](const Request& request) { return object_of(request.threshold); });
    module.def("standard_question", &standard_question, "The question quorrin answers.");

    // In the order Python's refusal names them, the default first.
    py::enum_<Engine>(module, "Engine")
        .value("pruning", Engine::pruning)
        .value("exhaustive", Engine::exhaustive)
        .value("readable", Engine::readable);
    py::class_<CandidateRange>(module, "CandidateRange")
        .def_readonly("begin", &CandidateRange::begin)
        .def_readonly("end", &CandidateRange::end);
    module.def("part_of", &part_of, py::arg("candidates"), py::arg("index"), py::arg("count"));
    py::class_<SearchOptions>(module, "SearchOptions")
        .def(py::init([](Engine engine, unsigned threads, std::optional<CandidateRange> range) {
                 SearchOptions options;
                 options.engine = engine;
                 options.threads = threads;
                 // None becomes a value-initialised CandidateRange.
                 options.range = range.value_or(CandidateRange{});
                 return options;
             }),
             py::kw_only(), py::arg("engine"), py::arg("threads"), py::arg("range") = py::none());

    // Python says free_high and free_low where the struct says high_free and low_free. The
    // constructor takes both words first, then both masks, in the order of checked_state's
    // parameters.
    py::class_<PartialState>(module, "PartialState")
        .def(py::init(&checked_state), py::arg("high"), py::arg("low"), py::arg("free_high"),
             py::arg("free_low"))
        .def_readonly("high", &PartialState::high)
        .def_readonly("low", &PartialState::low)
        .def_readonly("free_high", &PartialState::high_free)
        .def_readonly("free_low", &PartialState::low_free);
}

}  // namespace quorrin::python
