/*
 * Hands a vector of records to numpy without copying them: the array points into the vector's
 * buffer, and a capsule deletes the vector once nothing refers to it.
 */
#include "matches.hpp"

#include <memory>
#include <utility>

namespace py = pybind11;

namespace quorrin::python {

void register_match_dtype() {
    PYBIND11_NUMPY_DTYPE(MatchRecord, candidate, high, low, mismatches, similarity);
}

py::array match_array(std::vector<MatchRecord>&& records) {
    auto owned = std::make_unique<std::vector<MatchRecord>>(std::move(records));
    const auto size = static_cast<py::ssize_t>(owned->size());
    MatchRecord* data = owned->data();
    // The unique_ptr keeps ownership until the capsule exists, so that a throw here frees the
    // vector.
    const py::capsule owner(
        owned.get(), [](void* pointer) { delete static_cast<std::vector<MatchRecord>*>(pointer); });
    static_cast<void>(owned.release());  // the capsule owns it now
    return py::array_t<MatchRecord>(size, data, owner);
}

}  // namespace quorrin::python
