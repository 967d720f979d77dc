// quorrin-search as a process, for what only a whole process shows: its
// peak memory on answers of tens of millions of lines whose matches cluster,
// and the threads it starts, and the memory they take, under an affinity
// mask of one or two CPUs. "$1" is quorrin-search.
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
// threads asked (as many of them as the machine has CPUs for), where the matches of a cluster once
// waited whole behind the chunk before them (325 MB on two threads).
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

// The CPUs of this process's affinity mask.
std::vector<unsigned> cpus_of_mask() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ::sched_getaffinity(0, sizeof mask, &mask);
    std::vector<unsigned> cpus;
    for (unsigned cpu = 0; cpu < unsigned{CPU_SETSIZE}; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

struct PinnedRun {
    int most_threads = 0;  // sampled every millisecond
    long peak_kilobytes = 0;
    std::string out;
};

// quorrin-search with `options`, run pinned to the first `cpus` CPUs of this
// process's mask, as taskset or a batch scheduler pins a task.
PinnedRun run_pinned(const std::vector<std::string>& options, std::size_t cpus) {
    const std::string out_path = test_file(".out");
    const std::vector<unsigned> mask = cpus_of_mask();
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (std::size_t i = 0; i < cpus && i < mask.size(); ++i) {
            CPU_SET(mask[i], &pinned);
        }
        if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
            ::_exit(126);
        }
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) {
            ::_exit(125);
        }
        std::vector<char*> arguments{const_cast<char*>(QUORRIN_SEARCH_BINARY)};
        for (const std::string& option : options) {
            arguments.push_back(const_cast<char*>(option.c_str()));
        }
        arguments.push_back(nullptr);
        ::execv(arguments.front(), arguments.data());
        ::_exit(127);
    }
    PinnedRun run;
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        run.most_threads = std::max(run.most_threads, threads_of(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    run.peak_kilobytes = usage.ru_maxrss;
    run.out = read_file(out_path);
    std::remove(out_path.c_str());
    return run;
}

// Pinned to one CPU, as a batch scheduler pins a task, the default search
// runs on one thread, as with --threads 1, and so does a search asked for
// 4,096 threads: more threads than CPUs would only take turns on them, each
// with memory of its own (once 3.4 s and 211 MB in place of 0.08 s and
// 8.5 MB). Pinned to two CPUs, --threads 2 starts its workers (so that the
// sampling is seen to count them), and 4,096 asked start no more.
TEST(SearchThreads, NoMoreSearchThreadsThanCpus) {
    const std::vector<std::string> question;  // quorrin's: some 4 million threads' work
    const auto with_threads = [&](const char* threads) {
        std::vector<std::string> options = question;
        options.insert(options.end(), {"--threads", threads});
        return options;
    };
    // The program's one search thread and the thread that waits for
    // interrupting signals.
    const PinnedRun alone = run_pinned(with_threads("1"), 1);
    EXPECT_EQ(alone.most_threads, 2);
    const PinnedRun standard = run_pinned(question, 1);
    EXPECT_EQ(standard.most_threads, alone.most_threads);
    EXPECT_EQ(standard.out, alone.out);
    const PinnedRun many = run_pinned(with_threads("4096"), 1);
    EXPECT_EQ(many.most_threads, alone.most_threads);
    EXPECT_LE(many.peak_kilobytes, alone.peak_kilobytes + 4L * 1024)
        << "peak resident kilobytes on 4,096 threads asked against one";
    EXPECT_EQ(many.out, alone.out);
    if (cpus_of_mask().size() < 2) {
        GTEST_SKIP() << "this process may use one CPU only";
    }
    const PinnedRun two = run_pinned(with_threads("2"), 2);
    EXPECT_GT(two.most_threads, alone.most_threads);
    // At most a worker a CPU beside the threads of a search alone: a bound,
    // since a sample may miss a worker that has not started or has ended.
    EXPECT_LE(run_pinned(with_threads("4096"), 2).most_threads, alone.most_threads + 2);
    EXPECT_EQ(two.out, alone.out);
}

}  // namespace
