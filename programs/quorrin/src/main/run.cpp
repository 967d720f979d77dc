#include "main/run.hpp"

#include <stdexcept>
#include <string>

#include "process.hpp"
#include "result_line.hpp"

namespace quorrin {

void print_match(const Match& match) { print_block(format_result_line(match)); }

void run_search(const Request& request) {
    try {
        search(request, print_match);
    } catch (const std::invalid_argument& error) {
        // A kernel set forced by QUORRIN_KERNELS that this machine cannot run.
        fatal_stop(std::string("quorrin: ") + error.what());
    }
}

}  // namespace quorrin
