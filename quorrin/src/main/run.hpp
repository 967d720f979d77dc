#pragma once

#include "search/search_config.hpp"

namespace quorrin {

// The program's work after start-up: builds the reference pattern of the
// config's seed, searches every candidate and prints a result line for each
// match, in ascending counter order.
void run_search(const SearchConfig& config);

// Prints one match as a result line.
void print_match(const Match& match);

}  // namespace quorrin
