#pragma once

// The search library's own types as Python classes (the request's pieces,
// its options, a set of states) and the one encoding in which cells cross to
// Python and back: numpy int8 arrays shaped (layers, z, x), -1 for a cell not
// seen, 0 clear, 1 bedrock. The package's Python layer (quorrin/__init__.py)
// builds these objects from its keyword arguments; every rule of a question
// is the library's own (check_request), whose RequestError reaches Python as
// ValueError.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>

#include "quorrin/recovery.hpp"
#include "quorrin/request.hpp"
#include "quorrin/search.hpp"

namespace quorrin::python {

// Defines the classes and enums; called once, when the module loads.
void define_library_types(pybind11::module_& module);

// The pieces of a request that are one of a few kinds, from the objects of
// their classes: std::variants of classes with no default, which pybind11
// cannot load by itself.
Reference reference_of(const pybind11::handle& reference);
Threshold threshold_of(const pybind11::handle& threshold);

// The observed floor of int8 `cells` (-1, 0 or 1) over `box`: the box is
// checked first, so that nothing is made of the cells of a box the library
// refuses. Throws ValueError naming `name` and the index of a cell that is
// none of the three.
ObservedFloor observed_floor(const pybind11::array& cells, const CellBox& box,
                             const std::string& name);

// Cells as Python gets them: an int8 array shaped (layers, z, x) over `box`.
pybind11::array_t<std::int8_t> cell_array(std::span<const Cell> cells, const CellBox& box);

// The reference's cells over `box`: a world's floor, or the observed cells.
// Throws RequestError unless the library would search the reference there.
ObservedFloor floor_of(const Reference& reference, const CellBox& box);

}  // namespace quorrin::python
