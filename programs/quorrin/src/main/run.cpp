#include "main/run.hpp"

#include "process.hpp"
#include "result_line.hpp"

namespace quorrin {

void print_match(const Match& match) { print_block(format_result_line(match)); }

void run_search(const Request& request) { search(request, print_match); }

}  // namespace quorrin
