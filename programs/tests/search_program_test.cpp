// quorrin-search as a process, where only a process shows it: bad input
// refused before any work, files that are whole or absent, endless or odd
// inputs, warnings, and a terminal shared by results and progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.hpp"

namespace {

using quorrin::testing::Outcome;
using quorrin::testing::read_file;
using quorrin::testing::test_file;

// Runs `script` in bash with quorrin-search as "$1".
Outcome run_shell(const std::string& script) {
    return quorrin::testing::run_program(
        {"/bin/bash", "-c", script, "bash", QUORRIN_SEARCH_BINARY});
}

// A directory of the running test's own, removed with what is in it.
class Directory {
public:
    Directory() : path_(test_file(".dir")) { std::filesystem::create_directories(path_); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() { std::filesystem::remove_all(path_); }

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in it, hidden ones included.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

void expect_refused(const Outcome& outcome, const std::string& words, const std::string& script) {
    EXPECT_EQ(outcome.exit_status, 2) << script << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << script;
    EXPECT_NE(outcome.err.find(words), std::string::npos) << script << ": " << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
        << script << ": " << outcome.err;
}

TEST(SearchProgramInput, EmptyAndOddValuesOfEveryOptionAreRefusedBeforeAnyWork) {
    // Each with status 2, its option named, nothing on standard output; the
    // option table of the command line's own tests has the messages.
    for (const char* option :
         {"--seed",           "--floor",  "--x",      "--z",       "--size",  "--x-size",
          "--z-size",         "--layer",  "--layers", "--bits",    "--group", "--threshold",
          "--max-mismatches", "--format", "--engine", "--threads", "--part",  "--write-floor",
          "--picture",        "--best"}) {
        const std::string script = std::string(R"("$1" )") + option + " ''";
        expect_refused(run_shell(script), std::string(option) + " ''", script);
    }
    for (const char* script :
         {R"("$1" --picture p.png --mark '')", R"("$1" --seed 1 --seed 2)", R"("$1" --seed ' 1')",
          R"("$1" --threshold 1)", R"("$1" x)", R"("$1" --best 0)", R"("$1" --best 3 --best 4)"}) {
        expect_refused(run_shell(script), "", script);
    }
}

// A build without pictures refuses to draw one, before any work, and
// searches as any other.
TEST(SearchProgramInput, ABuildWithoutPicturesRefusesThem) {
#ifdef QUORRIN_PICTURES
    GTEST_SKIP() << "this quorrin-search draws pictures";
#endif
    for (const char* option : {"--picture", "--heat-map"}) {
        const std::string script = std::string(R"("$1" )") + option + " p.png";
        expect_refused(
            run_shell(script),
            std::string(option) + " 'p.png': this quorrin-search is built without pictures",
            script);
    }
    const Outcome search = run_shell(R"("$1" --size 16 --bits 4 --max-mismatches 100)");
    EXPECT_EQ(search.exit_status, 0) << search.err;
}

// Refused at once, each with no more memory than the longest line a floor
// file may have (16 MiB and a little) above what a refusal at the first
// byte takes in the same build: the bound holds under the sanitizers, whose
// allocator and shadow memory are in both.
TEST(SearchProgramInput, EndlessOrOddFloorInputIsRefusedAtOnce) {
    const Outcome first_byte = run_shell(R"(printf 'y\n' | "$1" --floor -)");
    ASSERT_EQ(first_byte.exit_status, 2) << first_byte.err;
    const long longest_line_kilobytes = 16L * 1024 + 1;
    const long slack_kilobytes = 8L * 1024;
    struct Case {
        const char* script;
        const char* words;
    };
    const Case cases[] = {
        // Refused at the first line, long before the input would end.
        {R"(yes | "$1" --floor -)",
         "--floor '-' (standard input): line 1, column 1: unknown "
         "keyword 'y'"},
        {R"("$1" --floor /dev/zero)",
         "--floor '/dev/zero': line 1, column 16778241: the line "
         "is longer than"},
        {R"("$1" --floor /)", "--floor '/': a directory, not a floor file"},
        {R"("$1" --floor - < /)", "--floor '-' (standard input): a directory"},
        {R"(printf '\xef\xbb\xbforigin 0 0\nlayer -60\n#\n' | "$1" --floor - --bits 1)", ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_shell(c.script);
        if (std::string(c.words).empty()) {
            // A byte order mark is no error.
            EXPECT_EQ(outcome.exit_status, 0) << c.script << ": " << outcome.err;
            continue;
        }
        expect_refused(outcome, c.words, c.script);
        EXPECT_LT(outcome.peak_kilobytes,
                  first_byte.peak_kilobytes + longest_line_kilobytes + slack_kilobytes)
            << c.script << ": peak resident kilobytes, against " << first_byte.peak_kilobytes
            << " for a refusal at the first byte";
    }
}

TEST(SearchProgramInput, UnmatchableCellsAreWarnedOfAndTheSearchRuns) {
    // Bedrock typed into layer 61 where -61 was meant, and layer 62 above it:
    // every candidate gets those cells wrong.
    const std::string script =
        R"(printf 'origin 0 0\nlayer 61\n#.#.\n....\nlayer 62\n..#.\n....\n' |)"
        R"( "$1" --floor - --bits 2 --max-mismatches 2 --format jsonl)";
    const Outcome outcome = run_shell(script);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("warning: 3 of the floor's 16 known cells match no candidate: 3 "
                               "bedrock in layers 61 and 62, where no cell is ever bedrock"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("more than the threshold allows"), std::string::npos) << outcome.err;
    // With room for them, every candidate is reported, each with those three.
    const Outcome loose =
        run_shell(script.substr(0, script.find("--max")) + "--max-mismatches 16 --format jsonl");
    EXPECT_EQ(loose.exit_status, 0) << loose.err;
    EXPECT_EQ(std::count(loose.out.begin(), loose.out.end(), '\n'), 64);
    EXPECT_EQ(loose.out.find(R"("mismatches":0)"), std::string::npos);
    EXPECT_EQ(loose.out.find(R"("mismatches":1,)"), std::string::npos);
    EXPECT_EQ(loose.out.find(R"("mismatches":2,)"), std::string::npos);
}

// A missing '-' is suggested only where the layer with one would be a
// layer of the floor, where cells may be bedrock (-64 to -60): never for a
// layer below the floor, whose '-' is there, nor for one above.
TEST(SearchProgramInput, AMissingMinusIsSuggestedWhereItWouldFit) {
    const struct {
        const char* layer;
        const char* cells;  // a row of two
        const char* unmatchable;
        bool minus_missing;
    } cases[] = {
        {"60", "#.", "1 bedrock in layer 60", true},
        {"63", "##", "2 bedrock in layer 63", true},
        {"64", "#.", "1 bedrock in layer 64", true},
        {"59", "#.", "1 bedrock in layer 59", false},
        {"65", "#.", "1 bedrock in layer 65", false},
        {"-59", "#.", "1 bedrock in layer -59", false},
        {"-65", "#.", "1 clear in layer -65", false},
        {"-2147483648", ".#", "1 clear in layer -2147483648", false},
    };
    for (const auto& c : cases) {
        const Outcome outcome =
            run_shell(std::string("printf 'origin 0 0\\nlayer ") + c.layer + "\\n" + c.cells +
                      "\\n' | \"$1\" --floor - --bits 1 --max-mismatches 2");
        EXPECT_EQ(outcome.exit_status, 0) << c.layer << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.unmatchable), std::string::npos)
            << c.layer << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.minus_missing ? "Is a layer line mistyped (a missing '-')?\n"
                                                   : "Is a layer line mistyped?\n"),
                  std::string::npos)
            << c.layer << ": " << outcome.err;
    }
}

TEST(SearchProgramInput, TheExampleFloorFindsTheCandidateItWasTypedFrom) {
    // The floor of candidate 150001 of 6-bit groups, two cells misread.
    const Outcome outcome = run_shell(std::string(R"("$1" --floor ')") + OBSERVED_FLOOR_EXAMPLE +
                                      "' --bits 6 --max-mismatches 3 --format jsonl");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find(R"({"candidate":150001,"high":79164837199872,)"
                               R"("low":14123374193340841984,"mismatches":2,)"),
              std::string::npos)
        << outcome.out;
}

// The table holds what the JSON lines hold, with the known cells, under one
// header; the tables of parts in order are the whole table.
TEST(SearchProgramOutput, TheTableHoldsTheJsonLinesFieldsAndPartsMakeTheWhole) {
    const std::string question =
        R"("$1" --size 24 --layers 2 --layer -62 --bits 4 --threshold 0.6)";
    const Outcome table = run_shell(question + " --format tsv");
    const Outcome json = run_shell(question + " --format jsonl");
    ASSERT_EQ(table.exit_status, 0) << table.err;
    ASSERT_EQ(json.exit_status, 0) << json.err;
    std::istringstream rows(table.out);
    std::istringstream objects(json.out);
    std::string row;
    ASSERT_TRUE(std::getline(rows, row));
    EXPECT_EQ(row, "candidate\tmismatches\tknown_cells\tsimilarity\thigh\tlow");
    const std::regex fields(R"(([0-9]+)\t([0-9]+)\t1152\t([0-9.]+)\t([0-9]+)\t([0-9]+))");
    std::size_t count = 0;
    for (std::string object; std::getline(objects, object); ++count) {
        ASSERT_TRUE(std::getline(rows, row));
        std::smatch row_fields;
        ASSERT_TRUE(std::regex_match(row, row_fields, fields)) << row;
        EXPECT_EQ(object, R"({"candidate":)" + row_fields[1].str() + R"(,"high":)" +
                              row_fields[4].str() + R"(,"low":)" + row_fields[5].str() +
                              R"(,"mismatches":)" + row_fields[2].str() + R"(,"similarity":)" +
                              row_fields[3].str() + "}");
    }
    EXPECT_FALSE(std::getline(rows, row)) << row;
    EXPECT_GT(count, 10U);

    const Outcome parts =
        run_shell("for k in 1 2 3; do " + question + " --format tsv --part $k/3 || exit; done");
    EXPECT_EQ(parts.exit_status, 0) << parts.err;
    EXPECT_EQ(parts.out, table.out);
}

// The lines of `text`, without their ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The words of a command, one space between them.
std::string command(std::initializer_list<std::string_view> words) {
    std::string joined;
    for (const std::string_view word : words) {
        joined.append(joined.empty() ? "" : " ").append(word);
    }
    return joined;
}

// --best N: the N candidates with the fewest mismatches, best first, a tie
// to the lower candidate, in every format, engine and thread count; each
// part's own N best, best first; and the parts' best merged as docs/guide.md
// shows, the whole's. The expected lines are picked from each format's whole
// answer, whose lines are the table's rows in the same candidate order.
TEST(SearchProgramOutput, TheBestComeBestFirstInEveryFormat) {
    const struct {
        const char* options;
        std::size_t best;
    } questions[] = {
        // Two layers of 576 cells: few ties.
        {"--size 24 --layers 2 --layer -62 --bits 4", 7},
        // Four cells: hundreds of candidates tie at each count of mismatches
        // (120 at 0, 904 at 1), and the best of a part come in two counts.
        {"--size 2 --bits 4", 200},
    };
    const char* const formats[] = {"text", "jsonl", "tsv"};
    constexpr std::uint64_t candidates = 4096;
    for (const auto& asked : questions) {
        SCOPED_TRACE(asked.options);
        const std::size_t n = asked.best;
        const std::string question = command({R"("$1")", asked.options});
        const std::string best = command({question, "--best", std::to_string(n)});
        std::map<std::string, std::vector<std::string>> whole;
        for (const std::string format : formats) {
            const Outcome all =
                run_shell(command({question, "--max-mismatches 100000 --format", format}));
            ASSERT_EQ(all.exit_status, 0) << all.err;
            whole[format] = lines_of(all.out);
        }
        const std::string header = whole["tsv"].front();
        whole["tsv"].erase(whole["tsv"].begin());
        ASSERT_EQ(whole["tsv"].size(), candidates);
        // (mismatches, candidate, line) of every candidate, from the table.
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> rows;
        for (std::size_t i = 0; i < candidates; ++i) {
            std::istringstream fields(whole["tsv"][i]);
            std::uint64_t candidate = 0;
            std::uint64_t mismatches = 0;
            fields >> candidate >> mismatches;
            rows.emplace_back(mismatches, candidate, i);
        }
        // The lines of `format` for the N best of the candidates [begin, end).
        const auto best_lines = [&](const std::string& format, std::uint64_t begin,
                                    std::uint64_t end) {
            std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> part;
            std::ranges::copy_if(rows, std::back_inserter(part), [&](const auto& row) {
                return std::get<1>(row) >= begin && std::get<1>(row) < end;
            });
            std::ranges::sort(part);
            part.resize(std::min(part.size(), n));
            std::string lines = format == "tsv" && begin == 0 ? header + "\n" : "";
            for (const auto& row : part) {
                lines.append(whole[format][std::get<2>(row)]).append("\n");
            }
            return lines;
        };
        for (const std::string format : formats) {
            for (const char* threads : {"1", "2"}) {
                const Outcome outcome =
                    run_shell(command({best, "--format", format, "--threads", threads}));
                EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
                EXPECT_EQ(outcome.out, best_lines(format, 0, candidates))
                    << format << " on " << threads << " threads";
            }
        }
        for (const char* engine : {"readable", "exhaustive"}) {
            const Outcome outcome =
                run_shell(command({best, "--format tsv --threads 2 --engine", engine}));
            EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, best_lines("tsv", 0, candidates)) << engine;
        }
        for (std::uint64_t k = 1; k <= 3; ++k) {
            const Outcome part =
                run_shell(command({best, "--format tsv --part", std::to_string(k) + "/3"}));
            EXPECT_EQ(part.exit_status, 0) << part.err;
            EXPECT_EQ(part.out, best_lines("tsv", candidates * (k - 1) / 3, candidates * k / 3))
                << "part " << k;
        }
        const Outcome merged =
            run_shell(command({"for k in 1 2 3; do", best, "--part $k/3 || exit; done",
                               "| sort -s -gr -k1,1 | head -n", std::to_string(n)}));
        ASSERT_EQ(merged.exit_status, 0) << merged.err;
        EXPECT_EQ(merged.out, best_lines("text", 0, candidates));
    }

    // With a threshold, only the best of those that pass it: 0.9 passes
    // fewer than 50 (a dozen), all of them best first.
    const std::string question = R"("$1" --size 24 --layers 2 --layer -62 --bits 4)";
    const Outcome passing = run_shell(question + " --threshold 0.9 | sort -s -gr -k1,1");
    const Outcome few = run_shell(question + " --threshold 0.9 --best 50");
    EXPECT_EQ(few.out, passing.out);
    EXPECT_LT(std::count(few.out.begin(), few.out.end(), '\n'), 50);
}

TEST(SearchProgramFiles, AreWholeOrAbsent) {
#ifndef QUORRIN_PICTURES
    GTEST_SKIP() << "this quorrin-search is built without pictures";
#endif
    const Directory dir;
    const std::string floor = dir / "floor.txt";
    const std::string picture = dir / "p.png";
    // Under a file-size limit, a floor file fails whole.
    const Outcome limited =
        run_shell("ulimit -f 1; \"$1\" --size 64 --write-floor '" + floor + "'");
    EXPECT_EQ(limited.exit_status, 101) << limited.err;
    EXPECT_NE(limited.err.find("cannot write '" + floor + "': File too large"), std::string::npos)
        << limited.err;
    // A second file that cannot be begun keeps the first from being written.
    const std::string script =
        "\"$1\" --write-floor /nonexistent/w.txt --picture '" + picture + "' --size 8";
    expect_refused(run_shell(script), "--write-floor: cannot write '/nonexistent/w.txt'", script);
    EXPECT_EQ(dir.names(), std::vector<std::string>{});

    // Both written, readable, and their permissions as for any new file.
    const Outcome both = run_shell("umask 027; \"$1\" --size 8 --write-floor '" + floor +
                                   "' --picture '" + picture + "'");
    EXPECT_EQ(both.exit_status, 0) << both.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"floor.txt", "p.png"}));
    EXPECT_EQ(read_file(floor).rfind("origin 0 0\nlayer -60\n", 0), 0U);
    EXPECT_EQ(std::filesystem::status(floor).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // Through a symbolic link, the link stays and the file it leads to is
    // replaced, keeping its permissions.
    const std::string link = dir / "link.txt";
    std::filesystem::create_symlink("floor.txt", link);
    const Outcome linked = run_shell("\"$1\" --size 2 --write-floor '" + link + "'");
    EXPECT_EQ(linked.exit_status, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(floor).size(), std::string("origin 0 0\nlayer -60\n..\n..\n").size());
    EXPECT_EQ(std::filesystem::status(floor).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"floor.txt", "link.txt", "p.png"}));
}

// A run that would write over the floor file it reads, by any path that leads
// to it, is refused before anything is written: the file, comments and all,
// stays as it was.
TEST(SearchProgramFiles, TheFloorFileReadIsNeverWrittenOver) {
    const Directory dir;
    const std::string floor = dir / "obs.txt";
    const std::string text = "; typed from a screenshot\norigin 0 0\nlayer -60\n#.\n.#\n";
    std::ofstream(floor) << text;
    std::filesystem::create_symlink("obs.txt", dir / "link.txt");
    std::filesystem::create_hard_link(floor, dir / "hard.txt");
    // Run in the directory, so that messages quote the paths whole.
    const std::string in_dir = "cd '" + dir / "" + "' && \"$1\" ";
    struct Case {
        const char* arguments;
        const char* words;
    };
    const Case cases[] = {
        {"--floor obs.txt --write-floor obs.txt",
         "--write-floor 'obs.txt': the file that --floor 'obs.txt' reads; the run would write "
         "over its own input: give another path"},
        {"--floor obs.txt --write-floor link.txt", "--write-floor 'link.txt': the file that"},
        {"--floor obs.txt --write-floor hard.txt", "--write-floor 'hard.txt': the file that"},
        {"--floor obs.txt --write-floor ./obs.txt", "--write-floor './obs.txt': the file that"},
        {"--floor - --write-floor obs.txt < obs.txt",
         "--write-floor 'obs.txt': the file that --floor '-' reads"},
#ifdef QUORRIN_PICTURES
        {"--floor link.txt --picture obs.txt", "--picture 'obs.txt': the file that"},
        {"--floor obs.txt --bits 2 --heat-map hard.txt", "--heat-map 'hard.txt': the file that"},
#else
        // Refused sooner, for want of pictures: the floor is as safe.
        {"--floor link.txt --picture obs.txt",
         "--picture 'obs.txt': this quorrin-search is built without pictures"},
        {"--floor obs.txt --bits 2 --heat-map hard.txt",
         "--heat-map 'hard.txt': this quorrin-search is built without pictures"},
#endif
    };
    for (const Case& c : cases) {
        const std::string script = in_dir + c.arguments;
        expect_refused(run_shell(script), c.words, script);
        EXPECT_EQ(read_file(floor), text) << script;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"hard.txt", "link.txt", "obs.txt"}))
            << script;
    }
    // Another file is written as ever.
    const Outcome copied = run_shell(in_dir + "--floor obs.txt --write-floor copy.txt");
    EXPECT_EQ(copied.exit_status, 0) << copied.err;
    EXPECT_EQ(read_file(dir / "copy.txt"), "origin 0 0\nlayer -60\n#.\n.#\n");
}

TEST(SearchProgramFiles, AnInterruptedPictureLeavesTheOldOneAsItWas) {
#ifndef QUORRIN_PICTURES
    GTEST_SKIP() << "this quorrin-search is built without pictures";
#endif
    const Directory dir;
    const std::string picture = dir / "p.png";
    ASSERT_EQ(run_shell("\"$1\" --size 16 --picture '" + picture + "'").exit_status, 0);
    const std::string old = read_file(picture);
    ASSERT_FALSE(old.empty());
    for (const int signal : {SIGINT, SIGTERM}) {
        // A picture of 8192 x 8192 pixels takes seconds; it is stopped early.
        // With job control, as in a terminal: a background job of a script
        // would ignore SIGINT.
        const std::string script = "set -m; \"$1\" --size 2048 --scale 4 --picture '" + picture +
                                   "' & sleep 0.5; kill -" + std::to_string(signal) +
                                   " $!; wait $!";
        const Outcome outcome = run_shell(script);
        EXPECT_EQ(outcome.exit_status, 128 + signal) << outcome.err;
        EXPECT_EQ(read_file(picture), old);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"p.png"});
    }
}

// What a terminal shows of what was written to it: a line of characters a
// line, the cursor moved back by '\r' and the rest of a line erased by
// "\033[K", as a terminal does.
class Screen {
public:
    void show(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes.substr(i).starts_with("\033[K")) {
                line_.resize(column_);
                i += 2;
            } else if (bytes[i] == '\r') {
                column_ = 0;
            } else if (bytes[i] == '\n') {
                lines_.push_back(line_);
                line_.clear();
                column_ = 0;
            } else {
                if (column_ < line_.size()) {
                    line_[column_] = bytes[i];
                } else {
                    line_ += bytes[i];
                }
                ++column_;
            }
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& current_line() const { return line_; }

private:
    std::vector<std::string> lines_;
    std::string line_;
    std::size_t column_ = 0;
};

TEST(SearchProgramTerminal, ResultsAndProgressNeverShareALine) {
    // Standard output and error on one terminal; a search of a few seconds
    // whose matches keep coming, interrupted once progress has been drawn and
    // results have followed it.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        ::execl(QUORRIN_SEARCH_BINARY, "quorrin-search", "--engine", "readable", "--size", "32",
                "--bits", "6", "--threshold", "0.7", "--threads", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    Screen screen;
    std::string seen;
    bool interrupted = false;
    std::size_t progress_at = std::string::npos;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        pollfd entry{.fd = master, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                ::kill(child, SIGKILL);
                ADD_FAILURE() << "no progress line within two minutes";
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO once the child has closed the terminal
        }
        seen.append(buffer, static_cast<std::size_t>(got));
        screen.show(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (progress_at == std::string::npos) {
            progress_at = seen.find("searching:");
        }
        // Results written after a progress line: interrupt.
        if (!interrupted && progress_at != std::string::npos &&
            seen.find(" low:", progress_at) != std::string::npos) {
            ::kill(child, SIGINT);
            interrupted = true;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(interrupted) << "no progress line was drawn";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // First what the search is about (32 x 32 known cells, of which a
    // similarity above 0.7 leaves at most 307 wrong), then results only.
    ASSERT_FALSE(screen.lines().empty());
    EXPECT_EQ(screen.lines().front(),
              "quorrin-search: searching 262,144 candidates against 1,024 known cells: a candidate "
              "is reported with at most 307 of them wrong (a similarity above 0.7); 0 of them no "
              "candidate can get right");
    const std::regex result(R"([0-9.]+ high:[0-9]+ low:[0-9]+)");
    for (std::size_t i = 1; i < screen.lines().size(); ++i) {
        ASSERT_TRUE(std::regex_match(screen.lines()[i], result)) << '"' << screen.lines()[i] << '"';
    }
    // The progress line said how far, how fast and how long.
    // Durations as the line writes them: 1.2 s, 42 s, 6 min 1 s, 2 h 5 min.
    const std::string duration = R"(([0-9.]+ s|[0-9]+ min [0-9]+ s|[0-9,]+ h( [0-9]+ min)?))";
    const std::regex progress(R"(searching: +[0-9.]+ % of 262,144 candidates, [0-9,]+ matches, )" +
                              duration + R"(, [0-9,]+ candidates/s(, about )" + duration +
                              " left)?");
    const std::size_t progress_end = seen.find('\r', progress_at);
    EXPECT_TRUE(std::regex_match(seen.substr(progress_at, progress_end - progress_at), progress))
        << testing::PrintToString(seen.substr(progress_at, progress_end - progress_at));
    // The progress line is gone from the screen.
    EXPECT_EQ(screen.current_line(), "");
}

// What quorrin-search with `arguments` writes to a terminal, its standard
// error, until `words` appear there, when it is interrupted; standard output
// goes to /dev/null.
std::string terminal_until(std::vector<const char*> arguments, const std::string& words) {
    int master = -1;
    int slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    arguments.insert(arguments.begin(), "quorrin-search");
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        std::freopen("/dev/null", "w", stdout);
        ::execv(QUORRIN_SEARCH_BINARY, const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    ::close(slave);
    std::string seen;
    bool interrupted = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        pollfd entry{.fd = master, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                ::kill(child, SIGKILL);
                ADD_FAILURE() << "no '" << words << "' within two minutes";
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO once the child has closed the terminal
        }
        seen.append(buffer, static_cast<std::size_t>(got));
        if (!interrupted && seen.find(words) != std::string::npos) {
            ::kill(child, SIGINT);
            interrupted = true;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(interrupted) << seen;
    return seen;
}

// The progress line of a search of the N best says which pass over the
// candidates it is in, under what ceiling, how many of the best it holds,
// and the time left in the pass: a first pass, under a ceiling of 8 wrong
// cells, that takes a minute or so on one thread.
TEST(SearchProgramTerminal, TheBestShowTheirPass) {
    const std::string words = " left in this pass";
    const std::string seen = terminal_until(
        {"--engine", "exhaustive", "--threads", "1", "--bits", "10", "--best", "10"}, words);
    const std::size_t end = seen.find(words);
    ASSERT_NE(end, std::string::npos);
    const std::size_t begin = seen.rfind("\033[K", end) + 3;
    const std::string line = seen.substr(begin, end + words.size() - begin);
    const std::string duration = R"(([0-9.]+ s|[0-9]+ min [0-9]+ s|[0-9,]+ h( [0-9]+ min)?))";
    const std::regex progress(
        R"(searching for the best 10 \(pass 1, at most 8 wrong, [0-9,]+ held\): +[0-9.]+ % of )"
        R"(1,073,741,824 candidates, )" +
        duration + R"(, [0-9,]+ candidates/s, about )" + duration + " left in this pass");
    EXPECT_TRUE(std::regex_match(line, progress)) << testing::PrintToString(line);
}

}  // namespace
