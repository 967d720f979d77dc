// A search on several threads with a sink that takes its time: its peak
// memory, in a child process of its own. Some seconds in the optimised
// build and a minute or more in the checked ones; labelled slow.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.hpp"

namespace quorrin {
namespace {

// A sink that takes its time slows the search down and does not make it
// hold the answer: a question whose 9.7 million matches come in clusters of
// 65,536 (its lowest group sits at the bottom of the low word, where it
// hardly moves a draw), searched in a child process whose sink sleeps now
// and then, peaks within what the library states for two threads (36 MiB of
// matches) and its own few megabytes.
TEST(Threads, ASlowSinkKeepsMemoryBounded) {
    Request request;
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
            [] {
                SearchOptions options;
                options.threads = 2;
                return options;
            }());
        ::_exit(matches == 9699328 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not every match came";
    EXPECT_LT(usage.ru_maxrss, 48 * 1024) << "peak resident kilobytes";
}

}  // namespace
}  // namespace quorrin
