// The CPUs a search may use: the default thread count, and how a cgroup's
// CPU quota reads.
#include "cpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#include "quorrin/search.hpp"

#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorrin {
namespace {

TEST(Cpus, AQuotaAllowsItsWholeCpusRoundedUp) {
    struct Case {
        std::string_view cpu_max;
        std::optional<unsigned> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},  // no quota
        {"100000 100000\n", 1U},         // exactly one CPU
        {"150000 100000", 2U},           // one and a half: two threads
        {"50000 100000\n", 1U},          // half a CPU still gets a thread
        {"400000 100000\n", 4U},         //
        {"1 1000000\n", 1U},             //
        {"", std::nullopt},              // unreadable
        {"100000", std::nullopt},        //
        {"0 100000", std::nullopt},      //
        {"100000 0", std::nullopt},      //
        {"-5 100000", std::nullopt},     //
        {"100000 100000 7", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpus_of_quota(c.cpu_max), c.cpus) << '"' << c.cpu_max << '"';
    }
}

// An asked count is kept up to the CPUs the process may use, and no
// further: more threads would only take turns on them. A count assumed for
// the tests holds on the thread that assumes it alone.
TEST(Cpus, AnAskedCountIsKeptWithinTheCpus) {
    const unsigned cpus = usable_cpus();
    EXPECT_GE(cpus, 1U);
    EXPECT_LE(cpus, std::max(1U, std::thread::hardware_concurrency()));
    EXPECT_EQ(thread_count(0), cpus);
    for (const unsigned asked : {1U, 2U, 7U, 4096U}) {
        EXPECT_EQ(thread_count(asked), std::min(asked, cpus)) << asked;
    }
    {
        const AssumedCpus eight(8);
        EXPECT_EQ(thread_count(0), 8U);
        EXPECT_EQ(thread_count(3), 3U);
        EXPECT_EQ(thread_count(4096), 8U);
        {
            const AssumedCpus one(1);
            EXPECT_EQ(thread_count(4096), 1U);
        }
        EXPECT_EQ(thread_count(4096), 8U);
        unsigned elsewhere = 0;
        std::thread([&elsewhere] { elsewhere = thread_count(4096); }).join();
        EXPECT_EQ(elsewhere, cpus);
    }
    EXPECT_EQ(thread_count(4096), cpus);
}

#ifdef __linux__
// In a child pinned to one CPU, as taskset or a batch scheduler pins a
// task, the default is one thread whatever the machine has, and so is
// any count asked.
TEST(Cpus, TheDefaultFollowsTheAffinityMask) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        if (::sched_getaffinity(0, sizeof one, &one) != 0) {
            ::_exit(100);
        }
        unsigned first = 0;
        while (first < unsigned{CPU_SETSIZE} && !CPU_ISSET(first, &one)) {
            ++first;
        }
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            ::_exit(101);
        }
        // Both counts as two decimal digits.
        ::_exit(static_cast<int>(std::min(thread_count(0), 9U) * 10 +
                                 std::min(thread_count(4096), 9U)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
}
#endif

}  // namespace
}  // namespace quorrin
