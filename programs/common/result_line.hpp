#pragma once

#include <string>

#include "quorrin/search.hpp"

namespace quorrin {

// "<similarity> high:<high> low:<low>\n": the similarity as the shortest
// decimal that reads back to the same double, in plain notation ("1" for a
// perfect match), then the candidate's two state words in decimal.
std::string format_result_line(const Match& match);

}  // namespace quorrin
