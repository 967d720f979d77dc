// The yardstick of the Python module's benchmark (compare_search.py): the
// same searches as the module's, called from C++ in the same way (every
// match kept in a vector, the same threads), timed in process. Prints the
// median of the runs' times in seconds and the number of matches.
//
//   time_search standard|similarity-0.95 THREADS RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "quorrin/search.hpp"

namespace {

int run(int argc, char** argv) {
    constexpr const char* usage = "usage: time_search standard|similarity-0.95 THREADS RUNS\n";
    if (argc != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string question = argv[1];
    const int threads = std::atoi(argv[2]);
    const int runs = std::atoi(argv[3]);
    quorrin::Request request = quorrin::standard_question();
    if (question == "similarity-0.95") {
        request.threshold = quorrin::SimilarityAbove{0.95};
    } else if (question != "standard" || threads < 0 || runs < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    quorrin::SearchOptions options;
    options.threads = static_cast<unsigned>(threads);
    std::vector<double> seconds;
    std::size_t matches = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<quorrin::Match> found;
        const auto start = std::chrono::steady_clock::now();
        quorrin::search(
            request, [&](const quorrin::Match& match) { found.push_back(match); }, options);
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        matches = found.size();
    }
    std::nth_element(seconds.begin(), seconds.begin() + runs / 2, seconds.end());
    std::printf("%.9f %zu\n", seconds[static_cast<std::size_t>(runs / 2)], matches);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "time_search: %s\n", error.what());
        return 1;
    }
}
