// The program as a process: its output, exit status and standard error under
// full disks, closed pipes, closed descriptors, exhausted memory and failed
// run-time checks. The shell sets the scene; "$1" is quorrin and "$2" the
// search probe (the same start-up and output around chosen searches).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

struct Outcome {
    int exit_status = -1;  // -1 when a signal ended the process
    int signal = 0;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs `script` in bash with the program and the probe as "$1" and "$2".
Outcome run_shell(const std::string& script) {
    // Named after the test, so that tests running side by side keep apart.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string out_path = ::testing::TempDir() + "quorrin_" + name + ".out";
    const std::string err_path = ::testing::TempDir() + "quorrin_" + name + ".err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execl("/bin/bash", "bash", "-c", script.c_str(), "bash", QUORRIN_BINARY, SEARCH_PROBE,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

std::string golden_output() { return read_file(GOLDEN_OUTPUT); }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(Process, FullSearchPrintsTheGoldenOutput) {
    const Outcome outcome = run_shell(R"("$1")");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string golden = golden_output();
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(outcome.out == golden) << "the output differs from " << GOLDEN_OUTPUT;
}

TEST(Process, FullDiskIsAFatalStop) {
    const Outcome outcome = run_shell(R"("$1" > /dev/full)");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_NE(outcome.err.find("failed printing to stdout"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("No space left on device"), std::string::npos) << outcome.err;
}

TEST(Process, PipeClosedAfterTheFirstLine) {
    // The full output is larger than a pipe holds, so the program is still
    // writing when head has gone; the broken pipe must show as a write error.
    const Outcome outcome = run_shell(R"("$1" | head -n 1; exit "${PIPESTATUS[0]}")");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_EQ(outcome.out, first_line(golden_output()));
    EXPECT_NE(outcome.err.find("failed printing to stdout"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Broken pipe"), std::string::npos) << outcome.err;
}

TEST(Process, PipeClosedBeforeAnyLine) {
    // A reader that reads nothing, and more lines than the pipe holds.
    const Outcome outcome =
        run_shell(R"("$2" search pruning 16 4 1 -1.0 | true; exit "${PIPESTATUS[0]}")");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_NE(outcome.err.find("failed printing to stdout: Broken pipe"), std::string::npos)
        << outcome.err;
}

TEST(Process, LinesAreWholeWhenTheReaderLeaves) {
    // Thousands of lines through a reader that stops at an arbitrary byte:
    // every line that got through is whole.
    const Outcome outcome = run_shell(
        R"("$2" search pruning 16 4 1 -1.0 | head -c 70000 | head -n -1 | grep -cvE '^[0-9.]+ high:[0-9]+ low:[0-9]+$'; true)");
    EXPECT_EQ(outcome.out, "0\n");
}

TEST(Process, ClosedStandardDescriptorsAtStartUp) {
    for (const char* script : {R"("$1" >&-)", R"("$1" <&- >&- 2>&-)", R"("$1" <&- > /dev/null)"}) {
        const Outcome outcome = run_shell(script);
        EXPECT_EQ(outcome.exit_status, 0) << script;
        EXPECT_EQ(outcome.err, "") << script;
    }
}

TEST(Process, NothingAboveTheThresholdPrintsNothing) {
    const Outcome outcome = run_shell(R"("$2" search pruning 64 3 694201337 0.993)");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

TEST(Process, UnequalPatternLengthsStopWithBothLengths) {
    const Outcome outcome = run_shell(R"("$2" unequal-lengths)");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_NE(outcome.err.find("left: 3"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("right: 4"), std::string::npos) << outcome.err;
}

#ifndef QUORRIN_ADDRESS_CHECKS
TEST(Process, ExhaustedMemoryReportsTheSizeAndAborts) {
    // A reference pattern of 30000 x 30000 cells grows past a 20 MB address
    // space limit.
    const Outcome outcome =
        run_shell(R"(ulimit -v 20000; exec "$2" search readable 30000 1 1 0.5)");
    EXPECT_EQ(outcome.signal, SIGABRT);
    EXPECT_EQ(outcome.err.rfind("memory allocation of ", 0), 0U) << outcome.err;
    EXPECT_NE(outcome.err.find(" bytes failed\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}
#endif

#if defined(QUORRIN_RUNTIME_CHECKS) || defined(QUORRIN_ADDRESS_CHECKS)
TEST(Process, RunTimeChecksStopWithStatus101) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {R"("$2" overflow 1)", "overflow"},
        {R"("$2" shift 64)", "shift"},
#ifdef QUORRIN_RUNTIME_CHECKS
        {R"("$2" unsigned-overflow 1)", "unsigned integer overflow"},
        {R"("$2" index 4)", "__n < this->size()"},
#endif
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_shell(c.script);
        EXPECT_EQ(outcome.exit_status, 101) << c.script;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos)
            << c.script << ": " << outcome.err;
    }
    // The same probe within range passes every check.
    for (const char* script : {R"("$2" overflow -1)", R"("$2" unsigned-overflow 0)",
                               R"("$2" shift 3)", R"("$2" index 3)"}) {
        EXPECT_EQ(run_shell(script).exit_status, 0) << script;
    }
}
#endif

}  // namespace
