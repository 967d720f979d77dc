#pragma once

// The world behind an observed floor, for Python: the states that decide it
// (recover), the floor a set of states predicts (predicted_floor), a world's
// own state (world_state), and the seeds of a range that fit (search_seeds,
// and search_seed_batches, their stream: seed_stream.hpp). Each runs without
// the GIL and looks at Python's signals a few times a second, so that Ctrl-C
// ends it with KeyboardInterrupt; the seed searches run on a SearchThread of
// their own, as the candidate searches do.

#include <pybind11/pybind11.h>

namespace quorrin::python {

void define_worlds(pybind11::module_& module);

}  // namespace quorrin::python
