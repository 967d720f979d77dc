#pragma once

#include "quorrin/request.hpp"

namespace quorrin {

// Throws RequestError unless `box` is a box check_request accepts: 1 to
// max_cells cells, every extent at least 1, and far ends, origin + size, that
// are coordinates too.
void check_box(const CellBox& box);

}  // namespace quorrin
