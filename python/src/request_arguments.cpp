/*
 * Turns the question's dict into the library's Request and SearchOptions in two steps: casts to
 * plain argument structs, then conversion to library types. request_of() comes before
 * options_of(), which needs the request's groups to count the candidates a part is taken from. Bad
 * values throw std::invalid_argument, which pybind11 raises as ValueError.
 */
#include "request_arguments.hpp"

#include <pybind11/stl.h>

#include <stdexcept>

namespace py = pybind11;

namespace quorrin::python {

// Every key must be present, even for an optional value: None casts to an empty optional, while a
// missing key raises KeyError.
RequestArguments request_arguments(const py::dict& question) {
    return {.seed = question["seed"].cast<std::optional<std::uint64_t>>(),
            .cells = question["cells"].cast<std::optional<CellsArgument>>(),
            .box = question["box"].cast<BoxArgument>(),
            .groups = question["groups"].cast<std::vector<GroupArgument>>(),
            .similarity = question["similarity"].cast<std::optional<double>>(),
            .mismatches = question["mismatches"].cast<std::optional<std::int64_t>>(),
            .best = question["best"].cast<std::optional<std::uint64_t>>()};
}

OptionArguments option_arguments(const py::dict& question) {
    return {.threads = question["threads"].cast<unsigned>(),
            .part = question["part"].cast<std::optional<std::pair<std::uint64_t, std::uint64_t>>>(),
            .engine = question["engine"].cast<std::string>()};
}

CellBox box_of(const BoxArgument& box) {
    return {.x = box[0],
            .y = box[1],
            .z = box[2],
            .x_size = box[3],
            .y_size = box[4],
            .z_size = box[5]};
}

std::vector<BitGroup> groups_of(const std::vector<GroupArgument>& groups) {
    std::vector<BitGroup> placed;
    placed.reserve(groups.size());
    for (const auto& [word, lowest_bit, width] : groups) {
        // Checked before the conversion below, which would take any word but 'low' as high. The
        // match is exact, so 'Low' is refused.
        if (word != "low" && word != "high") {
            throw std::invalid_argument("a group's word is 'low' or 'high', not '" + word + "'");
        }
        placed.push_back({.word = word == "low" ? Word::low : Word::high,
                          .lowest_bit = lowest_bit,
                          .width = width});
    }
    return placed;
}

std::vector<Cell> cells_of(const CellsArgument& cells) {
    std::vector<Cell> observed;
    observed.reserve(static_cast<std::size_t>(cells.size()));
    // CellsArgument is c_style, so the data is contiguous and a flat index walks the cells in
    // pattern order, whatever the strides of the caller's array.
    const std::uint8_t* data = cells.data();
    for (py::ssize_t i = 0; i < cells.size(); ++i) {
        switch (data[i]) {
            case 0:
                observed.push_back(Cell::clear);
                break;
            case 1:
                observed.push_back(Cell::bedrock);
                break;
            case 2:
                observed.push_back(Cell::unknown);
                break;
            default:
                throw std::invalid_argument("a cell is 0 (clear), 1 (bedrock) or 2 (unknown)");
        }
    }
    return observed;
}

Request request_of(const RequestArguments& arguments) {
    // Equal has_value() results mean that both were given or neither. Past this check exactly one
    // is set, so the choice of reference below dereferences a full optional; the threshold's check
    // does the same.
    if (arguments.seed.has_value() == arguments.cells.has_value()) {
        throw std::invalid_argument("a request has a seed or observed cells as its reference");
    }
    if (arguments.similarity.has_value() == arguments.mismatches.has_value()) {
        throw std::invalid_argument("a request has a similarity or a mismatch count as threshold");
    }
    Reference reference = arguments.seed ? Reference{WorldSeed{*arguments.seed}}
                                         : Reference{ObservedFloor{cells_of(*arguments.cells)}};
    Threshold threshold = arguments.similarity ? Threshold{SimilarityAbove{*arguments.similarity}}
                                               : Threshold{MismatchesAtMost{*arguments.mismatches}};
    Request request{.reference = std::move(reference),
                    .box = box_of(arguments.box),
                    .groups = groups_of(arguments.groups),
                    .threshold = threshold};
    if (arguments.best) {
        request.best = BestN{*arguments.best};
    }
    // Comes last, once reference, box, groups, threshold and best are all in place, so that the
    // library judges the whole request before it is returned.
    check_request(request);
    return request;
}

SearchOptions options_of(const Request& request, const OptionArguments& arguments) {
    SearchOptions options;
    if (arguments.engine == "pruning") {
        options.engine = Engine::pruning;
    } else if (arguments.engine == "exhaustive") {
        options.engine = Engine::exhaustive;
    } else if (arguments.engine == "readable") {
        options.engine = Engine::readable;
    } else {
        throw std::invalid_argument("engine is 'pruning', 'exhaustive' or 'readable', not '" +
                                    arguments.engine + "'");
    }
    options.threads = arguments.threads;
    // Without a part, the range keeps the default SearchOptions gives it. With one, such as (2,
    // 5), the pair goes to part_of() in that order after the candidate count.
    if (arguments.part) {
        options.range =
            part_of(candidate_count(request.groups), arguments.part->first, arguments.part->second);
    }
    return options;
}

}  // namespace quorrin::python
