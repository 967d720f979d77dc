// Searches that take a minute or more in the checked builds, and some
// seconds in the optimised one; labelled slow: a search on several threads
// with a sink that takes its time, for its peak memory in a child process of
// its own, and searches stopped on a box of millions of cells.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

namespace quorrin {
namespace {

SearchOptions options_for(unsigned threads) {
    SearchOptions options;
    options.threads = threads;
    return options;
}

// A sink that takes its time slows the search down and does not make it
// hold the answer: a question whose 9.7 million matches come in clusters of
// 65,536 (its lowest group sits at the bottom of the low word, where it
// hardly moves a draw), searched in a child process whose sink sleeps now
// and then, peaks within what the library states for two threads (36 MiB of
// matches) and its own few megabytes.
TEST(Threads, ASlowSinkKeepsMemoryBounded) {
    Request request = standard_question();
    request.box = testing::square(16);
    request.groups = {{Word::low, 0, 16}, {Word::high, 40, 5}, {Word::low, 50, 5}};
    request.reference = WorldSeed{694201337};
    request.threshold = SimilarityAbove{0.72};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::uint64_t matches = 0;
        search(
            request,
            [&](const Match&) {
                if (++matches % 100000 == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            },
            options_for(2));
        ::_exit(matches == 9699328 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not every match came";
    EXPECT_LT(usage.ru_maxrss, 48 * 1024) << "peak resident kilobytes";
}

// Progress comes a few times a second and a progress callback that throws
// reaches the caller within a fraction of a second, on a box of millions of
// cells where one step of an engine (a scan of the box's cells by the
// pruning engine, a candidate of the exhaustive one) is slow: threads report
// and check for a stop by time, not every so many steps (on a box of 2^24
// cells, reports came 53 s apart and a throw took 28 s to arrive). The
// callback throws at its first call half a second after its first.
TEST(Threads, AStopReachesTheCallerSoonOnABigBox) {
    using Clock = std::chrono::steady_clock;
    Request request = standard_question();
    request.box = {.x = 0, .y = -60, .z = 0, .x_size = 2048, .y_size = 1, .z_size = 2048};
    request.groups = standard_groups(5);
    request.reference = WorldSeed{7};
    request.threshold = SimilarityAbove{0.6};
    for (const Engine engine : {Engine::pruning, Engine::exhaustive}) {
        for (const unsigned threads : {1U, 2U}) {
            std::optional<Clock::time_point> first;
            std::uint64_t decided_at_throw = 0;
            std::uint64_t total = 0;
            SearchOptions options = options_for(threads);
            options.engine = engine;
            options.progress = [&](std::uint64_t decided, std::uint64_t all) {
                if (!first) {
                    first = Clock::now();
                }
                if (Clock::now() - *first >= std::chrono::milliseconds(500)) {
                    decided_at_throw = decided;
                    total = all;
                    throw std::runtime_error("stop");
                }
            };
            EXPECT_THROW(search(
                             request, [](const Match&) {}, options),
                         std::runtime_error);
            ASSERT_TRUE(first.has_value());
            const auto took = Clock::now() - *first;
            EXPECT_LT(decided_at_throw, total) << "the search was done before the stop";
            // Generous for a loaded machine and the checked builds.
            EXPECT_LT(took, std::chrono::seconds(5))
                << threads << " threads, engine " << static_cast<int>(engine);
        }
    }
}

}  // namespace
}  // namespace quorrin
