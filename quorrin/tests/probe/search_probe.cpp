// The program's start-up and output around a search chosen on the command
// line, so that tests can run small searches, other engines and the program's
// failure paths as real processes.
//
//   search_probe search ENGINE CHECK_SIZE BITS SEED THRESHOLD
//       ENGINE is readable, exhaustive or pruning
//   search_probe unequal-lengths     compares patterns of 3 and 4 cells
//   search_probe overflow N          adds N to the largest 32-bit integer
//   search_probe unsigned-overflow N adds N to the largest 32-bit unsigned integer
//   search_probe shift N             shifts 1 left by N bits
//   search_probe index N             reads element N of a 4-element vector
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/process.hpp"
#include "main/run.hpp"
#include "main/similarity.hpp"
#include "search/engines.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: search_probe search ENGINE CHECK_SIZE BITS SEED THRESHOLD\n"
        "       search_probe unequal-lengths | overflow N | unsigned-overflow N | shift N |\n"
        "                    index N\n",
        stderr);
    return 2;
}

int search(std::string_view engine, const quorrin::SearchConfig& config) {
    const vossel::OverworldBedrock sample_state(config.reference_seed);
    const vossel::FloorPattern reference = quorrin::square_pattern(sample_state, config.check_size);
    if (engine == "readable") {
        quorrin::search_readable(config, reference, quorrin::print_match);
    } else if (engine == "exhaustive") {
        quorrin::search_exhaustive(config, reference, quorrin::print_match);
    } else if (engine == "pruning") {
        quorrin::search_pruning(config, reference, quorrin::print_match);
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    quorrin::start_process();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "search") {
        const quorrin::SearchConfig config{
            .check_size = std::stoi(args[2]),
            .bruteforce_bit_count = std::stoi(args[3]),
            .reference_seed = std::stoull(args[4]),
            .threshold = std::stod(args[5]),
        };
        return quorrin::within_design(config) ? search(args[1], config) : usage();
    }
    if (args.size() == 1 && args[0] == "unequal-lengths") {
        return static_cast<int>(
            quorrin::similarity_check(vossel::FloorPattern(3), vossel::FloorPattern(4)));
    }
    if (args.size() == 2) {
        const int n = std::stoi(args[1]);
        if (args[0] == "overflow") {
            const int sum = INT_MAX + n;
            return sum == 0 ? 1 : 0;
        }
        if (args[0] == "unsigned-overflow") {
            // Not meant to wrap: the checked build stops here for N > 0.
            const unsigned sum = UINT_MAX + static_cast<unsigned>(n);
            return sum == 0 ? 1 : 0;
        }
        if (args[0] == "shift") {
            return (1 << n) == 0 ? 1 : 0;
        }
        if (args[0] == "index") {
            const std::vector<int> values(4);
            return values[static_cast<std::size_t>(n)];
        }
    }
    return usage();
}
