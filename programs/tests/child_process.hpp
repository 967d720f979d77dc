#pragma once

// Running a program as a child process for the process tests: its standard
// output and error go to files of the running test's own, and the test gets
// them back with how the child ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorrin::testing {

struct Outcome {
    int exit_status = -1;  // -1 when a signal ended the process
    int signal = 0;
    std::string out;
    std::string err;
    // The peak resident memory of the process, or of the largest of the
    // processes it waited for (a shell's commands), in kilobytes.
    long peak_kilobytes = 0;
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file of the running test's own, named after the test process, the test
// and its parameter, so that tests running side by side keep apart, even the
// same test of two builds at once.
inline std::string test_file(const std::string& suffix) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return ::testing::TempDir() + "quorrin_" + std::to_string(::getpid()) + "_" + name + suffix;
}

// Waits for `child` and notes how it ended and its peak memory.
inline void wait_for(pid_t child, Outcome& outcome) {
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    outcome.peak_kilobytes = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
}

// Runs the program `argv[0]` with the arguments `argv` and waits for it.
inline Outcome run_program(const std::vector<std::string>& argv) {
    const std::string out_path = test_file(".out");
    const std::string err_path = test_file(".err");
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(arguments.front(), arguments.data());
        ::_exit(127);
    }
    Outcome outcome;
    wait_for(child, outcome);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return outcome;
}

}  // namespace quorrin::testing
