#pragma once

#include "quorrin/search.hpp"

namespace quorrin {

// The program's work after start-up: searches every candidate of `request`
// and prints a result line for each match, in ascending counter order.
void run_search(const Request& request);

// Prints one match as a result line, in one write.
void print_match(const Match& match);

}  // namespace quorrin
