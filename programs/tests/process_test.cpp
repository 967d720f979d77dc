// The program as a process: its output, exit status and standard error under
// full disks, file-size limits, closed pipes, slow readers, closed descriptors,
// exhausted memory and failed run-time checks. The shell sets the scene; "$1"
// is quorrin, "$2" the search probe (the same start-up and output around
// chosen searches) and "$3" quorrin-search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace {

using quorrin::testing::Outcome;
using quorrin::testing::read_file;
using quorrin::testing::test_file;
using quorrin::testing::wait_for;

// Runs `script` in bash with quorrin, the probe and quorrin-search as "$1",
// "$2" and "$3".
Outcome run_shell(const std::string& script) {
    return quorrin::testing::run_program(
        {"/bin/bash", "-c", script, "bash", QUORRIN_BINARY, SEARCH_PROBE, QUORRIN_SEARCH_BINARY});
}

// The file size that `ulimit -f 64` allows, in bytes: less than the output.
constexpr std::size_t file_size_limit = std::size_t{64} * 1024;

std::string golden_output() { return read_file(GOLDEN_OUTPUT); }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// The whole lines at the start of `text` that fit in `room` bytes.
std::string whole_lines_within(const std::string& text, std::size_t room) {
    const std::size_t last_newline = room == 0 ? std::string::npos : text.rfind('\n', room - 1);
    return last_newline == std::string::npos ? std::string() : text.substr(0, last_newline + 1);
}

// Whether `actual` equals `expected`, told by their lengths and ends when not
// (the outputs are too long to print whole).
::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto end = [](const std::string& text) {
        return text.substr(text.size() - std::min<std::size_t>(text.size(), 80));
    };
    return ::testing::AssertionFailure()
           << actual.size() << " bytes ending in \"" << end(actual) << "\", expected "
           << expected.size() << " bytes ending in \"" << end(expected) << '"';
}

// A tmpfs of the given mount options on a directory of its own, unmounted and
// removed again when this goes.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const char* options) {
        std::string dir = ::testing::TempDir() + "quorrin_tmpfs_XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            why_not_ = std::string("no directory to mount on: ") + std::strerror(errno);
            return;
        }
        dir_ = dir;
        if (::mount("quorrin-test", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options) != 0) {
            why_not_ =
                std::string("cannot mount a tmpfs (this test needs root): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
        if (!dir_.empty()) {
            ::rmdir(dir_.c_str());
        }
    }

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string why_not_;
    bool mounted_ = false;
};

// Runs quorrin with its standard output the writing end `ends[1]` of a pipe or
// socket pair, made non-blocking, and reads `ends[0]` slowly: 512 bytes every
// 5 ms, about a second for the whole output, so that the program finds its
// output full again and again.
Outcome run_with_slow_reader(const std::array<int, 2>& ends) {
    const std::string err_path = test_file(".err");
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(ends[0]);
        ::execl(QUORRIN_BINARY, "quorrin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    Outcome outcome;
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer.data(), buffer.size());
        if (got == 0 || (got < 0 && errno != EINTR)) {
            break;
        }
        if (got > 0) {
            outcome.out.append(buffer.data(), static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::close(ends[0]);
    wait_for(child, outcome);
    outcome.err = read_file(err_path);
    return outcome;
}

TEST(Process, FullSearchPrintsTheGoldenOutput) {
    const Outcome outcome = run_shell(R"("$1")");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string golden = golden_output();
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(outcome.out == golden) << "the output differs from " << GOLDEN_OUTPUT;
}

// Every kernel set forced by name (QUORRIN_KERNELS) prints the golden
// output; one the machine cannot run, or a name of none, is a fatal stop
// that names the variable. The sets of other processor families are not
// in the build, so each set named here either runs or is refused.
TEST(Process, ForcedKernelSetsPrintTheGoldenOutput) {
    const std::string golden = golden_output();
    ASSERT_FALSE(golden.empty());
    int ran = 0;
    for (const std::string name :
         {"scalar", "sse2", "avx2", "avx512", "avx512vbmi2", "neon", "nonesuch"}) {
        const Outcome outcome = run_shell("QUORRIN_KERNELS=" + name + R"( "$1")");
        if (outcome.exit_status == 0) {
            EXPECT_NE(name, "nonesuch");
            EXPECT_EQ(outcome.err, "") << name;
            EXPECT_TRUE(outcome.out == golden)
                << name << ": the output differs from " << GOLDEN_OUTPUT;
            ++ran;
            continue;
        }
        EXPECT_EQ(outcome.exit_status, 101) << name;
        EXPECT_EQ(outcome.out, "") << name;
        EXPECT_NE(outcome.err.find("quorrin: QUORRIN_KERNELS=" + name + " names no kernel set"),
                  std::string::npos)
            << name << ": " << outcome.err;
    }
    // scalar, and sse2 or neon on their processors
    EXPECT_GE(ran, 2);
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
    // A reader that reads nothing, and more lines than the pipe holds (every
    // candidate but one that gets every cell wrong is above 0).
    const Outcome outcome =
        run_shell(R"("$2" search pruning 16 4 1 0 | true; exit "${PIPESTATUS[0]}")");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_NE(outcome.err.find("failed printing to stdout: Broken pipe"), std::string::npos)
        << outcome.err;
}

TEST(Process, LinesAreWholeWhenTheReaderLeaves) {
    // Thousands of lines through a reader that stops at an arbitrary byte:
    // every line that got through is whole.
    // Counted: the lines that got through, and those that are not whole.
    const Outcome outcome = run_shell(
        R"("$2" search pruning 16 4 1 0 | head -c 70000 | head -n -1 | awk '{ n++ } !/^[0-9.]+ high:[0-9]+ low:[0-9]+$/ { bad++ } END { print n + 0, bad + 0 }'; true)");
    std::istringstream counts(outcome.out);
    long lines = 0;
    long broken = -1;
    counts >> lines >> broken;
    EXPECT_GT(lines, 1000) << outcome.out << outcome.err;
    EXPECT_EQ(broken, 0) << outcome.out;
}

TEST(Process, FileSizeLimitKeepsTheWholeLinesThatFit) {
    // `ulimit -f 64` lets a file grow to 65,536 bytes, and the output is
    // longer. The file keeps the text it held, then every whole line that
    // fits, and nothing of the line the limit cut.
    const std::string golden = golden_output();
    ASSERT_GT(golden.size(), file_size_limit);
    struct Case {
        const char* redirect;
        std::string kept;
    };
    const Case cases[] = {
        // The limit cuts the line that begins at byte 65,522.
        {">", ""},
        // Appending, the limit cuts another line, and the text stays.
        {">>", "text already in the file\n"},
        // Appending after a text that puts the limit exactly at a line's end:
        // the next line fails whole, and the line before it stays.
        {">>",
         std::string(file_size_limit - whole_lines_within(golden, file_size_limit).size(), '#')},
    };
    const std::string path = test_file(".target");
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.kept;
        const Outcome outcome =
            run_shell(std::string(R"(ulimit -f 64; exec "$1" )") + c.redirect + " '" + path + "'");
        const std::string label =
            std::string(c.redirect) + " after " + std::to_string(c.kept.size()) + " bytes";
        EXPECT_EQ(outcome.exit_status, 101) << label << ", signal " << outcome.signal;
        EXPECT_NE(outcome.err.find("failed printing to stdout: File too large"), std::string::npos)
            << label << ": " << outcome.err;
        EXPECT_TRUE(same_text(read_file(path),
                              c.kept + whole_lines_within(golden, file_size_limit - c.kept.size())))
            << label;
    }
}

TEST(Process, PartOfALineStaysWhenAnotherWriterAppendedAfterIt) {
    // At the limit of `ulimit -S -f 64`, the probe appends a line as another
    // writer would, between the write that fails and what the writer does about
    // the failure. The part of the cut line before it is no longer the end of
    // the file: taking it back would take the other writer's line with it.
    const std::string golden = golden_output();
    ASSERT_GT(golden.size(), file_size_limit);
    const std::string path = test_file(".target");
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    const Outcome outcome = run_shell(
        R"(ulimit -S -f 64; exec "$2" append-at-limit 'another writer' search pruning 256 10 694201337 0.993 >> ')" +
        path + "'");
    EXPECT_EQ(outcome.exit_status, 101) << "signal " << outcome.signal;
    EXPECT_NE(outcome.err.find("failed printing to stdout: File too large"), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(same_text(read_file(path), golden.substr(0, file_size_limit) + "another writer\n"));
}

TEST(Process, FullFileSystemKeepsTheWholeLinesThatFit) {
    // A 64 KiB file system fills up in the middle of a line: the system takes
    // what fits of it and refuses the rest. The file keeps every whole line
    // that fits, and nothing of the cut one.
    const SmallFileSystem file_system("size=64k");
    if (!file_system.mounted()) {
        GTEST_SKIP() << file_system.why_not();
    }
    struct statvfs stats {};
    ASSERT_EQ(::statvfs(file_system.dir().c_str(), &stats), 0);
    const std::size_t room = stats.f_blocks * stats.f_frsize;
    const std::string golden = golden_output();
    ASSERT_GT(golden.size(), room);
    const std::string path = file_system.dir() + "/out.txt";
    const Outcome outcome = run_shell(R"(exec "$1" > ')" + path + "'");
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_NE(outcome.err.find("failed printing to stdout: No space left on device"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(same_text(read_file(path), whole_lines_within(golden, room)));
}

TEST(Process, SlowReaderOfANonBlockingOutputGetsEveryLine) {
    // The output fills long before the reader has taken it all; the program
    // waits for room each time and leaves out nothing.
    struct Case {
        const char* channel;
        int (*open)(int* ends);
    };
    const Case cases[] = {
        {"pipe",
         +[](int* ends) {
             return ::pipe(ends);
         }},
        {"socket",
         +[](int* ends) {
             // A small send buffer fills after a few lines, whatever the
             // system's default.
             const int size = 4096;
             return ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0
                        ? ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size)
                        : -1;
         }},
    };
    const std::string golden = golden_output();
    for (const Case& c : cases) {
        std::array<int, 2> ends{};
        ASSERT_EQ(c.open(ends.data()), 0) << c.channel << ": " << std::strerror(errno);
        const Outcome outcome = run_with_slow_reader(ends);
        EXPECT_EQ(outcome.exit_status, 0) << c.channel;
        EXPECT_EQ(outcome.err, "") << c.channel;
        EXPECT_TRUE(same_text(outcome.out, golden)) << c.channel;
    }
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
#ifdef QUORRIN_EMULATED
    GTEST_SKIP() << "under emulation, qemu-user itself needs more address space than the limit";
#endif
    // The cells of a 4000 x 4000 square, prepared for a search (128 MB of
    // hashes alone), grow past a 40 MB address space limit, which leaves room
    // for the probe itself in every build (15 MB of code and static data in
    // the checked one).
    const Outcome outcome = run_shell(R"(ulimit -v 40000; exec "$2" search pruning 4000 1 1 0.5)");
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

// quorrin-search, as users run it.

TEST(SearchProgram, AsksQuorrinsQuestionByDefault) {
    // Whatever the threads and however the candidates are split into parts,
    // the output is quorrin's.
    for (const char* script :
         {R"("$3")", R"("$3" --threads 1)", R"("$3" --threads 5)",
          R"(for k in 1 2 3 4 5 6 7; do "$3" --part $k/7 --threads 1 || exit; done)",
          R"(for k in 1 2 3 4 5 6 7; do "$3" --part $k/7 --threads 2 || exit; done)"}) {
        const Outcome outcome = run_shell(script);
        EXPECT_EQ(outcome.exit_status, 0) << script;
        EXPECT_EQ(outcome.err, "") << script;
        EXPECT_TRUE(outcome.out == golden_output()) << script << ": the output differs";
    }
}

TEST(SearchProgram, RefusesBadInputWithStatus2AndNothingOnStandardOutput) {
    struct Case {
        const char* script;
        const char* message;  // part of the one line on standard error
    };
    const Case cases[] = {
        {R"("$3" --frobnicate)", "--frobnicate"},
        {R"("$3" --bits 18)", "--bits"},
        {R"("$3" --bits ten)", "--bits"},
        {R"("$3" --threshold 1.5)", "--threshold"},
        {R"("$3" --threshold nan)", "not a number"},
        {R"("$3" --threshold 0.9 --max-mismatches 3)", "both say what is reported"},
        {R"("$3" --size 0)", "--size '0': out of range"},
        {R"("$3" --size 5000)", "at most 16777216"},
        {R"("$3" --x 2147483647)", "the box would end past"},
        {R"("$3" --group low:60:10)", "do not fit"},
        {R"("$3" --group low:50:10 --group low:55:3)", "overlap"},
        {R"("$3" --group middle:5:5)", "WORD:LOWEST:WIDTH"},
        {R"("$3" --part 0/3)", "--part '0/3'"},
        {R"("$3" --part 4/3)", "--part '4/3'"},
        {R"("$3" --part 1-3)", "K/N"},
        {R"("$3" --part 1/99999999999999999999)", "K/N"},
        {R"("$3" --engine quick)", "--engine"},
        {R"("$3" --floor /nonexistent/floor.txt)", "cannot read it"},
        {R"("$3" --floor - < /dev/null)", "(standard input): line 1, column 1: no layer"},
        {R"(printf 'origin 0 0\nlayer -60\n#.x\n' | "$3" --floor -)", "line 3, column 3"},
        {R"(printf 'origin 0 0\nlayer -60\n??\n' | "$3" --floor -)", "no known cell"},
        {R"("$3" --floor - --size 4 < /dev/null)", "--size does nothing with --floor"},
        {R"("$3" --mark 5)", "--picture"},
        {R"("$3" --picture /nonexistent/dir/p.png)", "/nonexistent/dir/p.png"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_shell(c.script);
        EXPECT_EQ(outcome.exit_status, 2) << c.script << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.script;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos)
            << c.script << ": " << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
            << c.script << ": " << outcome.err;
    }
}

TEST(SearchProgram, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run_shell(R"("$3" --help)");
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
    EXPECT_NE(help.out.find("--part"), std::string::npos);
    const Outcome version = run_shell(R"("$3" --version)");
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("quorrin-search ", 0), 0U) << version.out;
}

// As quorrin's, and said as quorrin-search says everything: one line that
// begins with its name.
TEST(SearchProgram, OutputFailuresAsInQuorrin) {
    const Outcome full = run_shell(R"("$3" > /dev/full)");
    EXPECT_EQ(full.exit_status, 101);
    EXPECT_EQ(full.err, "quorrin-search: failed printing to stdout: No space left on device\n");
    const Outcome closed =
        run_shell(R"("$3" --threshold 0.97 | head -n 1; exit "${PIPESTATUS[0]}")");
    EXPECT_EQ(closed.exit_status, 101);
    EXPECT_EQ(closed.err, "quorrin-search: failed printing to stdout: Broken pipe\n");
    // Blocks of many lines into a file that reaches its size limit (4 MiB of
    // some 34 MB): the file ends with the last whole line that fitted.
    const std::string path = test_file(".limited");
    const Outcome limited = run_shell("ulimit -f 4096; \"$3\" --threshold 0.95 > '" + path + "'");
    EXPECT_EQ(limited.exit_status, 101);
    EXPECT_EQ(limited.err, "quorrin-search: failed printing to stdout: File too large\n");
    const std::string kept = read_file(path);
    const Outcome whole = run_shell(R"("$3" --threshold 0.95)");
    ASSERT_GT(whole.out.size(), kept.size());
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_EQ(whole.out.compare(0, kept.size(), kept), 0);
}

TEST(SearchProgram, AWrittenFloorReadsBackAsTheSeed) {
    // The floor of a seed, written to a file and read back, asks the same
    // question as the seed; moved elsewhere with --x and --z, another one.
    const std::string floor = test_file(".floor");
    const std::string question = " --bits 3 --threshold 0.6 --format jsonl";
    const Outcome seed =
        run_shell(R"("$3" --seed 5 --x -70 --z 9 --size 24 --layer -62 --layers 3)" + question);
    const Outcome written = run_shell(
        R"("$3" --seed 5 --x -70 --z 9 --size 24 --layer -62 --layers 3 --write-floor ')" + floor +
        "'");
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const Outcome read = run_shell("\"$3\" --floor '" + floor + "'" + question);
    EXPECT_EQ(seed.exit_status, 0) << seed.err;
    EXPECT_EQ(read.exit_status, 0) << read.err;
    EXPECT_FALSE(seed.out.empty());
    EXPECT_EQ(read.out, seed.out);
    EXPECT_EQ(read.out.rfind(R"({"candidate":)", 0), 0U) << read.out;
    const Outcome moved = run_shell("\"$3\" --floor '" + floor + "' --x 1000 --z 1000" + question);
    EXPECT_EQ(moved.exit_status, 0) << moved.err;
    EXPECT_NE(moved.out, seed.out);
}

#if !defined(QUORRIN_RUNTIME_CHECKS) && !defined(QUORRIN_ADDRESS_CHECKS)
TEST(SearchProgram, MemoryDoesNotGrowWithTheAnswer) {
    // 16,777,216 lines (every candidate of a 4 x 4 square matches), against
    // 1,572: both within the same few tens of megabytes.
    for (const char* script :
         {R"(exec "$3" --threads 2 > /dev/null)",
          R"(exec "$3" --size 4 --bits 8 --max-mismatches 16 --threads 2 | wc -l)"}) {
        const Outcome outcome = run_shell(script);
        EXPECT_EQ(outcome.exit_status, 0) << script << outcome.err;
        EXPECT_LT(outcome.peak_kilobytes, 64 * 1024) << script << ": peak resident kilobytes";
    }
}
#endif

}  // namespace
