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
//   search_probe append-at-limit TEXT MODE...
//       MODE..., in which the first write beyond the file-size limit lifts the
//       limit and appends TEXT and a newline to standard output before the
//       write fails, as another writer appending to the same file at that
//       moment would
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/run.hpp"
#include "main/similarity.hpp"
#include "process.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: search_probe search ENGINE CHECK_SIZE BITS SEED THRESHOLD\n"
        "       search_probe unequal-lengths | overflow N | unsigned-overflow N | shift N |\n"
        "                    index N\n"
        "       search_probe append-at-limit TEXT MODE...\n",
        stderr);
    return 2;
}

// The text that append_at_limit appends.
std::string appended_line;

extern "C" void append_at_limit(int /*signal*/) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    static_cast<void>(::write(STDOUT_FILENO, appended_line.data(), appended_line.size()));
}

// Runs append_at_limit when a write goes beyond the file-size limit, which
// after the first time it no longer does. The handler runs before the failed
// write returns, so its text lands between that write and whatever the writer
// does about the failure.
void append_at_limit_from_now(const std::string& text) {
    appended_line = text + '\n';
    std::signal(SIGXFSZ, append_at_limit);
}

int search(std::string_view engine, const quorrin::Request& request) {
    quorrin::SearchOptions options;
    if (engine == "readable") {
        options.engine = quorrin::Engine::readable;
    } else if (engine == "exhaustive") {
        options.engine = quorrin::Engine::exhaustive;
    } else if (engine != "pruning") {
        return usage();
    }
    quorrin::search(request, quorrin::print_match, options);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    quorrin::start_process();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "append-at-limit") {
        append_at_limit_from_now(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 6 && args[0] == "search") {
        const std::int32_t size = std::stoi(args[2]);
        const quorrin::Request request{
            .reference = quorrin::WorldSeed{std::stoull(args[4])},
            .box = {.x = 0, .y = -60, .z = 0, .x_size = size, .y_size = 1, .z_size = size},
            .groups = quorrin::standard_groups(static_cast<unsigned>(std::stoi(args[3]))),
            .threshold = quorrin::SimilarityAbove{std::stod(args[5])},
        };
        return search(args[1], request);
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
