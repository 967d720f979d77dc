// quorrin-search as a process, for what only a whole process shows: its
// peak memory on answers of tens of millions of lines whose matches cluster,
// and the threads it starts under a one-CPU affinity mask. "$1" is
// quorrin-search.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

using quorrin::testing::Outcome;
using quorrin::testing::read_file;
using quorrin::testing::test_file;

Outcome run_shell(const std::string& script) {
    return quorrin::testing::run_program(
        {"/bin/bash", "-c", script, "bash", QUORRIN_SEARCH_BINARY});
}

// An observed floor of three layers of 16 x 16 cells, a third of them
// unknown: the floor of world 987654321 at x 1234, z -5678, each cell
// hidden with probability 1/3. Its matches cluster: at a similarity above
// 0.8, 17.8 million lines, most of them in a few stretches of candidates.
[[maybe_unused]] std::string clustered_floor() {
    std::string path = test_file(".floor");
    const Outcome written = run_shell(
        "\"$1\" --seed 987654321 --x 1234 --z -5678 --size 16 --layer -63 --layers 3 "
        "--write-floor -");
    EXPECT_EQ(written.exit_status, 0) << written.err;
    std::mt19937 random(1);
    std::istringstream lines(written.out);
    std::ofstream floor(path);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && (line.front() == '#' || line.front() == '.')) {
            for (char& cell : line) {
                if (random() % 3 == 0) {
                    cell = '?';
                }
            }
        }
        floor << line << '\n';
    }
    return path;
}

#if !defined(QUORRIN_RUNTIME_CHECKS) && !defined(QUORRIN_ADDRESS_CHECKS)
// The peak stays within the bound the library states, on 1, 2 and 8
// threads, where the matches of a cluster once waited whole behind the
// chunk before them (325 MB on two threads).
TEST(SearchMemory, ClusteredAnswersStayWithinTheBound) {
    const std::string floor = clustered_floor();
    for (const char* threads : {"1", "2", "8"}) {
        const Outcome outcome =
            run_shell("exec \"$1\" --floor '" + floor + "' --threshold 0.8 --threads " + threads +
                      " > /dev/null");
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_LT(outcome.peak_kilobytes, 72 * 1024)
            << threads << " threads: peak resident kilobytes";
    }
    std::remove(floor.c_str());
}
#endif

// The threads of process `pid` now, or 0 once it is gone.
int threads_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// The most threads quorrin-search with `options` had at once, run pinned to
// one CPU, sampled every millisecond.
int most_threads_on_one_cpu(const std::vector<std::string>& options) {
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        ::sched_getaffinity(0, sizeof one, &one);
        unsigned first = 0;
        while (first < unsigned{CPU_SETSIZE} && !CPU_ISSET(first, &one)) {
            ++first;
        }
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            ::_exit(126);
        }
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> arguments{const_cast<char*>(QUORRIN_SEARCH_BINARY)};
        for (const std::string& option : options) {
            arguments.push_back(const_cast<char*>(option.c_str()));
        }
        arguments.push_back(nullptr);
        ::execv(arguments.front(), arguments.data());
        ::_exit(127);
    }
    int most = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        most = std::max(most, threads_of(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return most;
}

// Pinned to one CPU, as a batch scheduler pins a task, the default search
// runs on one thread, as with --threads 1; --threads 2 still starts its
// workers (so that the sampling sees them).
TEST(SearchThreads, OneCpuOfAffinityMeansOneSearchThread) {
    const std::vector<std::string> question{"--bits", "12", "--threshold", "0.99"};
    std::vector<std::string> one = question;
    one.insert(one.end(), {"--threads", "1"});
    std::vector<std::string> two = question;
    two.insert(two.end(), {"--threads", "2"});
    // The program's one search thread and the thread that waits for
    // interrupting signals.
    const int alone = most_threads_on_one_cpu(one);
    EXPECT_EQ(alone, 2);
    EXPECT_EQ(most_threads_on_one_cpu(question), alone);
    EXPECT_GT(most_threads_on_one_cpu(two), alone);
}

}  // namespace
