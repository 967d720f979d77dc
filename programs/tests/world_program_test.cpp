// quorrin-search as a process, from an observed floor to its world: the
// states behind it (--recover), the floor a state predicts (--state) and the
// seeds that fit (--seeds), each held to the library's plain answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "quorrin/floor_file.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/search.hpp"
#include "quorrin/seeds.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace {

using quorrin::Cell;
using quorrin::CellBox;
using quorrin::PartialState;
using quorrin::testing::Outcome;
using quorrin::testing::test_file;

Outcome run(const std::string& arguments) {
    return quorrin::testing::run_program(
        {"/bin/bash", "-c", "\"$1\" " + arguments, "bash", QUORRIN_SEARCH_BINARY});
}

// The shortest decimal that reads back to `value`, in plain notation.
std::string shortest(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed);
    return {text.begin(), written.ptr};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The whole number of the first "key": in a JSON line, which must hold it.
std::uint64_t field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << line;
        return 0;
    }
    const std::string number = line.substr(at + key.size() + 3);
    return number.front() == '-' ? static_cast<std::uint64_t>(std::stoll(number))
                                 : std::stoull(number);
}

PartialState state_of(const std::string& line) {
    return {field(line, "high"), field(line, "low"), field(line, "free_high"),
            field(line, "free_low")};
}

std::string box_options(const CellBox& box) {
    return "--x " + std::to_string(box.x) + " --z " + std::to_string(box.z) + " --x-size " +
           std::to_string(box.x_size) + " --z-size " + std::to_string(box.z_size) + " --layer " +
           std::to_string(box.y) + " --layers " + std::to_string(box.y_size);
}

// The floor of world `seed` over `box`, some cells misread and some unknown,
// as the program's own --write-floor writes it, then changed.
std::vector<Cell> observed_floor(std::uint64_t seed, const CellBox& box, double misread,
                                 double unknown, std::uint32_t draw) {
    const Outcome written =
        run("--seed " + std::to_string(seed) + " " + box_options(box) + " --write-floor -");
    EXPECT_EQ(written.exit_status, 0) << written.err;
    quorrin::FloorFileReader reader(std::nullopt);
    reader.add(written.out);
    std::vector<Cell> cells = reader.finish().cells;
    std::mt19937 random(draw);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (Cell& cell : cells) {
        const double x = share(random);
        if (x < unknown) {
            cell = Cell::unknown;
        } else if (x < unknown + misread) {
            cell = cell == Cell::bedrock ? Cell::clear : Cell::bedrock;
        }
    }
    return cells;
}

std::string write_floor(const CellBox& box, const std::vector<Cell>& cells,
                        const std::string& name) {
    std::string path = test_file(name);
    std::ofstream(path) << quorrin::write_floor_file(box, cells);
    return path;
}

vossel::Xrng world_state(std::uint64_t seed) { return vossel::OverworldBedrock(seed).xr; }

void expect_refused(const std::string& arguments, const std::string& words) {
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.exit_status, 2) << arguments << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << arguments;
    EXPECT_NE(outcome.err.find(words), std::string::npos) << arguments << ": " << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << arguments;
}

TEST(WorldProgramInput, OddValuesAndCombinationsAreRefusedInOneLine) {
    const struct {
        const char* arguments;
        const char* words;
    } cases[] = {
        {"--seeds ''", "--seeds '': empty; expected FIRST..LAST"},
        {"--seeds 5..3", "--seeds '5..3': FIRST lies past LAST"},
        {"--seeds 1..x", "--seeds '1..x': LAST 'x' is not a seed"},
        {"--seeds 1-5", "--seeds '1-5': expected FIRST..LAST"},
        {"--seeds 0..18446744073709551616", "LAST '18446744073709551616' is not a seed"},
        {"--seeds -9223372036854775809..0", "FIRST '-9223372036854775809' is not a seed"},
        // A negative end reads the range in signed order, where 10 lies past
        // -1; in unsigned order 18446744073709551615 lies past 0.
        {"--seeds 10..-1",
         "--seeds '10..-1': FIRST lies past LAST (with a negative end, in "
         "signed order): no seed"},
        {"--seeds 18446744073709551615..0",
         "--seeds '18446744073709551615..0': FIRST lies past "
         "LAST: no seed"},
        {"--seeds 64-bit", "--seeds '64-bit': 2^64 seeds are more than one run can search"},
        {"--seeds 64-bit --part 1/1",
         "--seeds '64-bit' --part '1/1': 2^64 seeds are more than one run can search"},
        {"--seeds 0..18446744073709551615",
         "--seeds '0..18446744073709551615': 2^64 seeds are more than one run can search"},
        {"--seeds -9223372036854775808..9223372036854775807 --part 1/1",
         "--part '1/1': 2^64 seeds are more than one run can search: give --part K/N with N of 2 "
         "or more"},
        // Budgets that let every seed through, named by the option that gave
        // them: 16 x 16 x 6 known cells, of which no seed gets the 512 of
        // layers -64 and -59 wrong.
        {"--seeds 1..5 --seed 1 --size 16 --layer -64 --layers 6 --threshold 0",
         "--threshold '0': every seed fits: no seed's floor gets more than 1024 of the 1536 "
         "known cells wrong (a similarity of 0.3333333333333333); expected a similarity from "
         "0.3333333333333333 up to but not including 1 with --seeds"},
        {"--seeds 1..5 --seed 1 --size 16 --max-mismatches 0256",
         "--max-mismatches '0256': every seed fits: no seed's floor gets more than 256 of the 256 "
         "known cells wrong; expected at most 255 with --seeds"},
        {"--seeds 1..5 --seed 1 --size 1 --layers 200",
         "--seeds '1..5' with the threshold 0.993 (no --threshold or --max-mismatches given): "
         "every seed fits: no seed's floor gets more than 1 of the 200 known cells wrong; expected "
         "--max-mismatches of at most 0 or --threshold of at least 0.995"},
        {"--seeds 1..5 --threshold 1",
         "--threshold '1': no similarity is above 1; "
         "--max-mismatches 0 asks for every known cell right"},
        {"--seeds 1..5 --part 7/5", "--part '7/5': there is no part 7 of 5"},
        {"--seeds 1..5 --bits 3", "--bits does nothing with --seeds"},
        {"--seeds 1..5 --seed 1 --layer -50", "--seeds '1..5': "},
        {"--recover --seeds 1..2", "--recover and --seeds both ask"},
        {"--recover --recover", "--recover is given 2 times"},
        {"--recover --threshold 0.9", "--threshold does nothing with --recover"},
        {"--recover --part 1/2", "--part does nothing with --recover"},
        {"--recover --format tsv", "--format 'tsv': a recovery prints classes"},
        {"--recover --best 3", "--best does nothing with --recover"},
        {"--recover --picture p.png", "--picture does nothing with --recover"},
        {"--recover --max-classes -1", "--max-classes '-1': out of range"},
        {"--recover --seed 1 --layer -59", "--recover: "},
        {"--max-classes 3", "--max-classes goes with --recover"},
        {"--recover --max-classes 4194305", "--max-classes '4194305': out of range"},
        {"--margin 1", "--margin goes with --recover"},
        {"--recover --margin 1 --max-mismatches 3", "--margin and --max-mismatches both set"},
        {"--recover --margin -1", "--margin '-1': out of range"},
        {"--recover --seed 1 --size 8 --max-mismatches 30",
         "--recover: a budget of 30 mismatches lets through states no better than chance"},
        {"--recover --predict 0,-63,0,4,4,4", "--predict goes with --write-floor"},
        {"--recover --write-floor f.txt",
         "--write-floor goes with --recover only through --predict"},
        {"--recover --predict 0,-63,0,4,4 --write-floor -", "expected X,Y,Z,X_SIZE,Y_SIZE,Z_SIZE"},
        {"--recover --predict 0,-63,0,4,0,4 --write-floor -",
         "--predict '0,-63,0,4,0,4': Y_SIZE '0': out of range"},
        {"--mirror -60", "--mirror goes with --state"},
        {"--state 1:2 --mirror -59", "--mirror '-59': out of range"},
        {"--state ''", "--state '': 1 field;"},
        {"--state 1:2:3", "--state '1:2:3': 3 fields;"},
        {"--state 1:x", "--state '1:x': LOW 'x' is not a whole number"},
        {"--state 3:2:1:0", "--state '3:2:1:0': HIGH sets bits that its free mask leaves free"},
        {"--state 1:2 --seed 3", "--state and --seed both give the reference floor"},
        {"--state 1:2 --floor f.txt", "--state and --floor both give the reference floor"},
        // Every bit free: no cell of the deciding layers is known.
        {"--state 0:0:18446744073709551615:18446744073709551615 --size 8",
         "over the box: the observed floor has no known cell"},
    };
    for (const auto& refused : cases) {
        expect_refused(refused.arguments, refused.words);
    }
}

TEST(WorldProgramInput, HelpShowsTheNewOptionsWithExamples) {
    const Outcome help = run("--help");
    EXPECT_EQ(help.exit_status, 0);
    const std::string seeds_example =
        "--seeds 32-bit --floor examples/observed_world.txt --max-mismatches 8\n      every "
        "world seed of 32 signed bits whose floor gets at most eight known";
    for (const std::string& words :
         {std::string("--recover"), std::string("--state"), std::string("--seeds"),
          std::string("--max-classes"), std::string("quorrin-search --recover --floor"),
          seeds_example}) {
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
    }
}

// Floors written from real worlds, read back with cells misread and unknown:
// the world's own state belongs to a printed class whose mismatches, with
// its undecided cells, cover the state's own count by the library's plain
// yardstick; every class is within the budget, and all are printed.
TEST(WorldProgramRecovery, TheWorldsStateBelongsToAPrintedClass) {
    const struct {
        std::uint64_t seed;
        CellBox box;
        double misread;
        double unknown;
        const char* budget;
    } cases[] = {
        {12345, {.x = 0, .y = -63, .z = 0, .x_size = 64, .y_size = 4, .z_size = 64}, 0, 0, ""},
        {9001,
         {.x = -700, .y = -63, .z = 40, .x_size = 32, .y_size = 4, .z_size = 32},
         0.002,
         0.1,
         "--max-mismatches 12"},
        {42,
         {.x = 100, .y = -62, .z = 100, .x_size = 48, .y_size = 2, .z_size = 40},
         0,
         0.05,
         "--threads 2"},
        // One layer: its mirror too, and the summary says so.
        {31337,
         {.x = 5, .y = -60, .z = 5, .x_size = 64, .y_size = 1, .z_size = 64},
         0,
         0,
         "--margin 0"},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.seed);
        const std::vector<Cell> cells =
            observed_floor(planted.seed, planted.box, planted.misread, planted.unknown,
                           static_cast<std::uint32_t>(planted.seed));
        const std::string path = write_floor(planted.box, cells, ".floor.txt");
        const Outcome recovered = run("--recover --floor " + path +
                                      " --format jsonl --max-classes 1000000 " + planted.budget);
        ASSERT_EQ(recovered.exit_status, 0) << recovered.err;
        const std::vector<std::string> lines = lines_of(recovered.out);
        ASSERT_GE(lines.size(), 2U);
        const std::string& summary = lines.back();
        EXPECT_EQ(field(summary, "classes"), lines.size() - 1);
        EXPECT_EQ(field(summary, "shown"), lines.size() - 1);
        EXPECT_EQ(summary.find("\"mirror_layer\":-60") != std::string::npos,
                  planted.box.y_size == 1)
            << summary;

        const quorrin::Recovery recovery{.box = planted.box,
                                         .floor = quorrin::ObservedFloor{cells},
                                         .budget = quorrin::FewestMismatches{}};
        const vossel::Xrng truth = world_state(planted.seed);
        const std::int64_t true_mismatches = quorrin::mismatches_of(recovery, truth);
        int holding = 0;
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::uint64_t mismatches = field(lines[i], "mismatches");
            EXPECT_GE(mismatches, previous) << "fewest first";
            previous = mismatches;
            if (quorrin::contains(state_of(lines[i]), truth)) {
                ++holding;
                EXPECT_LE(mismatches, true_mismatches);
                EXPECT_LE(true_mismatches, mismatches + field(lines[i], "undecided"));
            }
        }
        EXPECT_EQ(holding, 1) << "the classes are disjoint, and one holds the world's state";
        EXPECT_TRUE(quorrin::contains(state_of(summary.substr(summary.find("\"common\""))), truth));
    }
}

// The floor a state predicts over a far box: a whole state's is the world's
// own; that of the recovered class holding the world's state, and that of
// the bits every class shares, never contradict the world's; the first
// states most cells ('?' the others).
TEST(WorldProgramState, APredictedFloorIsTheWorldsWhereverItIsDecided) {
    const std::uint64_t seed = 2024;
    const CellBox seen{.x = 0, .y = -63, .z = 0, .x_size = 64, .y_size = 4, .z_size = 64};
    const std::string far = "--x 3000 --z -2000 --size 48 --layer -64 --layers 6";
    const Outcome world = run("--seed " + std::to_string(seed) + " " + far + " --write-floor -");
    ASSERT_EQ(world.exit_status, 0) << world.err;

    const vossel::Xrng truth = world_state(seed);
    const Outcome whole = run("--state " + std::to_string(truth.high) + ":" +
                              std::to_string(truth.low) + " " + far + " --write-floor -");
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    EXPECT_EQ(whole.out, world.out);

    // The class that holds the world's state, and the bits all classes
    // share: another class of the cloud may decide a far cell otherwise.
    const Outcome recovered = run("--recover --seed " + std::to_string(seed) + " " +
                                  box_options(seen) + " --format jsonl --max-classes 1000000");
    ASSERT_EQ(recovered.exit_status, 0) << recovered.err;
    const std::vector<std::string> lines = lines_of(recovered.out);
    ASSERT_GE(lines.size(), 2U);
    const std::string common = lines.back().substr(lines.back().find("\"common\""));
    const auto holding = std::find_if(lines.begin(), lines.end() - 1, [&](const std::string& line) {
        return quorrin::contains(state_of(line), truth);
    });
    ASSERT_NE(holding, lines.end() - 1);
    for (const auto& [states, most_stated] :
         {std::pair(state_of(*holding), true), std::pair(state_of(common), false)}) {
        const std::string words = std::to_string(states.high) + ":" + std::to_string(states.low) +
                                  ":" + std::to_string(states.high_free) + ":" +
                                  std::to_string(states.low_free);
        SCOPED_TRACE(words);
        std::string arguments = "--state " + words;
        arguments += " " + far;
        arguments += " --write-floor -";
        const Outcome predicted = run(arguments);
        ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
        ASSERT_EQ(predicted.out.size(), world.out.size());
        std::int64_t unknown = 0;
        std::int64_t stated = 0;
        for (std::size_t i = 0; i < world.out.size(); ++i) {
            if (predicted.out[i] == '?') {
                ++unknown;
                EXPECT_TRUE(world.out[i] == '#' || world.out[i] == '.');
            } else {
                stated += predicted.out[i] == '#' || predicted.out[i] == '.';
                ASSERT_EQ(predicted.out[i], world.out[i]) << "at byte " << i;
            }
        }
        if (most_stated) {
            EXPECT_GT(stated, 20 * unknown) << unknown << " unknown";
        }
        EXPECT_GT(stated, 0);
    }
}

// A predicted floor is a reference like any other, for --recover too: a
// whole state's is the world's own floor, recovered to the same classes; that
// of the bits every class shares has its '?' cells unknown, and the world's
// state gets none of the others wrong.
TEST(WorldProgramState, ARecoveryTakesAPredictedFloorAsItsReference) {
    const std::uint64_t seed = 2024;
    const vossel::Xrng truth = world_state(seed);
    const std::string recover = " --recover --format jsonl --threads 1 ";
    const std::string seen =
        box_options({.x = 0, .y = -63, .z = 0, .x_size = 32, .y_size = 4, .z_size = 32});
    const Outcome from_seed =
        run("--seed " + std::to_string(seed) + recover + "--max-classes 1000000 " + seen);
    const Outcome from_state =
        run("--state " + std::to_string(truth.high) + ":" + std::to_string(truth.low) + recover +
            "--max-classes 1000000 " + seen);
    ASSERT_EQ(from_seed.exit_status, 0) << from_seed.err;
    ASSERT_EQ(from_state.exit_status, 0) << from_state.err;
    EXPECT_EQ(from_state.out, from_seed.out);

    const std::string summary = lines_of(from_seed.out).back();
    const PartialState common = state_of(summary.substr(summary.find("\"common\"")));
    const std::string words = std::to_string(common.high) + ":" + std::to_string(common.low) + ":" +
                              std::to_string(common.high_free) + ":" +
                              std::to_string(common.low_free);
    const CellBox far{.x = 3000, .y = -63, .z = -2000, .x_size = 16, .y_size = 4, .z_size = 16};
    const Outcome predicted = run("--state " + words + " " + box_options(far) + " --write-floor -");
    ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
    quorrin::FloorFileReader reader(std::nullopt);
    reader.add(predicted.out);
    const std::vector<Cell> cells = reader.finish().cells;
    const auto unknown =
        static_cast<std::uint64_t>(std::count(cells.begin(), cells.end(), Cell::unknown));
    ASSERT_GT(unknown, 0U);
    ASSERT_LT(unknown, cells.size());

    const Outcome recovered =
        run("--state " + words + recover + "--max-classes 0 " + box_options(far));
    ASSERT_EQ(recovered.exit_status, 0) << recovered.err;
    const std::vector<std::string> lines = lines_of(recovered.out);
    ASSERT_EQ(lines.size(), 1U) << "the summary alone";
    EXPECT_EQ(field(lines.back(), "known_cells"), cells.size() - unknown);
    EXPECT_EQ(field(lines.back(), "fewest_mismatches"), 0U);
    EXPECT_TRUE(
        quorrin::contains(state_of(lines.back().substr(lines.back().find("\"common\""))), truth));
    const quorrin::Recovery recovery{
        .box = far, .floor = quorrin::ObservedFloor{cells}, .budget = quorrin::FewestMismatches{}};
    EXPECT_EQ(quorrin::mismatches_of(recovery, truth), 0);
}

// A line of --recover's output pasted whole into --state: a class line gives
// its class, the summary line the bits every class shares, each the same
// floor as its words typed alone; so does the jsonl output's line.
TEST(WorldProgramState, TakesALineOfTheRecoveryPastedWhole) {
    const std::string recover =
        "--recover --seed 2024 --threads 1 --max-classes 1 " +
        box_options({.x = 0, .y = -63, .z = 0, .x_size = 24, .y_size = 2, .z_size = 24});
    const Outcome recovered = run(recover);
    const Outcome as_json = run(recover + " --format jsonl");
    ASSERT_EQ(recovered.exit_status, 0) << recovered.err;
    ASSERT_EQ(as_json.exit_status, 0) << as_json.err;
    const std::vector<std::string> lines = lines_of(recovered.out);
    const std::vector<std::string> json_lines = lines_of(as_json.out);
    ASSERT_EQ(lines.size(), 2U) << recovered.out;
    ASSERT_EQ(json_lines.size(), 2U) << as_json.out;
    const std::string far = " --x 700 --z -90 --size 12 --layer -63 --layers 2 --write-floor -";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        const std::size_t at = line.find(i == 0 ? " state:" : " common:");
        ASSERT_NE(at, std::string::npos);
        const std::string field = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
        const std::string words = field.substr(field.find(':') + 1);
        std::string arguments = "--state " + words;
        arguments += far;
        const Outcome typed = run(arguments);
        ASSERT_EQ(typed.exit_status, 0) << typed.err;
        for (const std::string& pasted : {line, field, json_lines[i]}) {
            arguments = "--state '" + pasted + "'";
            arguments += far;
            const Outcome outcome = run(arguments);
            EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, typed.out) << pasted;
        }
    }
}

// Seeds over small ranges: the same seeds and counts as a plain loop over the
// library's per-cell count, the planted seed among them, the same on one
// thread and two, and the parts' tables in order the whole table.
TEST(WorldProgramSeeds, ASmallRangeIsThePlainLoopsAnswerInParts) {
    const struct {
        std::int64_t planted;
        CellBox box;
        std::int64_t budget;
        std::int64_t first;
        std::int64_t last;
    } cases[] = {
        // Many seeds fit 16 cells but for 3.
        {-77, {.x = 0, .y = -60, .z = 0, .x_size = 4, .y_size = 1, .z_size = 4}, 3, -3000, 3000},
        // Only the planted one fits 1,024 cells but for 20.
        {5000000000,
         {.x = -30, .y = -63, .z = 9, .x_size = 16, .y_size = 4, .z_size = 16},
         20,
         4999990000,
         5000010000},
    };
    for (const auto& question : cases) {
        SCOPED_TRACE(question.planted);
        const std::vector<Cell> cells = observed_floor(static_cast<std::uint64_t>(question.planted),
                                                       question.box, 0.01, 0.1, 7);
        const std::string path = write_floor(question.box, cells, ".floor.txt");
        const auto known = static_cast<std::int64_t>(
            cells.size() -
            static_cast<std::size_t>(std::count(cells.begin(), cells.end(), Cell::unknown)));
        std::string expected = "seed\tmismatches\tknown_cells\tsimilarity\n";
        bool planted_fits = false;
        for (std::int64_t seed = question.first; seed <= question.last; ++seed) {
            const std::int64_t wrong =
                quorrin::seed_mismatches(question.box, quorrin::ObservedFloor{cells}, seed);
            if (wrong <= question.budget) {
                expected += std::to_string(seed) + "\t" + std::to_string(wrong) + "\t" +
                            std::to_string(known) + "\t" +
                            shortest(quorrin::similarity_of(known, wrong)) + "\n";
                planted_fits = planted_fits || seed == question.planted;
            }
        }
        ASSERT_TRUE(planted_fits);
        const std::string range = "--seeds " + std::to_string(question.first) + ".." +
                                  std::to_string(question.last) + " --floor " + path +
                                  " --max-mismatches " + std::to_string(question.budget) +
                                  " --format tsv";
        for (const char* threads : {"1", "2"}) {
            const Outcome whole = run(range + " --threads " + threads);
            ASSERT_EQ(whole.exit_status, 0) << whole.err;
            EXPECT_EQ(whole.out, expected) << threads << " threads";
        }
        std::string joined;
        for (int part = 1; part <= 3; ++part) {
            const Outcome one = run(range + " --part " + std::to_string(part) + "/3");
            ASSERT_EQ(one.exit_status, 0) << one.err;
            joined += one.out;
        }
        EXPECT_EQ(joined, expected);
    }
    // JSON Lines and text: the same seeds, with their similarity as a
    // candidate's (the text line begins with it).
    const Outcome json =
        run("--seeds 99990..100010 --seed 100000 --size 16 --layers 1 "
            "--max-mismatches 0 --format jsonl");
    EXPECT_EQ(json.out, "{\"seed\":100000,\"mismatches\":0,\"similarity\":1}\n") << json.err;
    const Outcome text = run("--seeds 99990..100010 --seed 100000 --size 16 --max-mismatches 0");
    EXPECT_EQ(text.out, "1 seed:100000 mismatches:0\n") << text.err;
    const Outcome near =
        run("--seeds 99990..100010 --seed 100000 --size 3 --layers 1 --max-mismatches 1");
    ASSERT_EQ(near.exit_status, 0) << near.err;
    EXPECT_NE(near.out.find("0.8888888888888888 seed:"), std::string::npos) << near.out;
}

// A range as --seed takes seeds: given unsigned, the seeds of both halves
// of the 64-bit seeds are one range, crossing from the largest signed seed
// to the smallest; the same seeds given signed are the same range.
TEST(WorldProgramSeeds, BothSpellingsOfASeedMakeOneRange) {
    const CellBox box{.x = 3, .y = -60, .z = -8, .x_size = 4, .y_size = 1, .z_size = 4};
    const std::vector<Cell> cells = observed_floor(7, box, 0, 0, 1);
    const std::string floor = " --floor " + write_floor(box, cells, ".floor.txt") +
                              " --x 3 --z -8 --max-mismatches 4 --format jsonl --threads 2";
    const struct {
        const char* typed;
        std::int64_t first;
        std::uint64_t count;
    } ranges[] = {
        {"9223372036854775000..9223372036854776000", 9223372036854775000, 1001},
        {"18446744073709551000..18446744073709551615", -616, 616},
        {"-616..-1", -616, 616},
        {"-616..18446744073709551615", -616, 616},
        {"9223372036854775800..9223372036854775807", 9223372036854775800, 8},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.typed);
        std::string expected;
        for (std::uint64_t offset = 0; offset < range.count; ++offset) {
            const auto seed =
                static_cast<std::int64_t>(static_cast<std::uint64_t>(range.first) + offset);
            const std::int64_t wrong =
                quorrin::seed_mismatches(box, quorrin::ObservedFloor{cells}, seed);
            if (wrong <= 4) {
                expected += "{\"seed\":" + std::to_string(seed) +
                            ",\"mismatches\":" + std::to_string(wrong) +
                            ",\"similarity\":" + shortest(quorrin::similarity_of(16, wrong)) +
                            "}\n";
            }
        }
        ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 3);
        const Outcome found = run("--seeds " + std::string(range.typed) + floor);
        ASSERT_EQ(found.exit_status, 0) << found.err;
        EXPECT_EQ(found.out, expected);
        // Its parts in order are the whole, across the largest signed seed.
        std::string joined;
        for (int part = 1; part <= 3; ++part) {
            const Outcome one = run("--seeds " + std::string(range.typed) + floor + " --part " +
                                    std::to_string(part) + "/3");
            ASSERT_EQ(one.exit_status, 0) << one.err;
            joined += one.out;
        }
        EXPECT_EQ(joined, expected);
    }
}

// A scan of 2^24 seeds whose seeds keep coming (one in 10,000 fits 144
// cells but for 5), run whole, and stopped once it has written a line.
const std::string busy_scan = "--seed 777 --size 12 --max-mismatches 5 --threads 1";
const std::string busy_seeds = "0..16777215";

// The resume line a stopped scan of busy_seeds writes: the seed it gives, or
// "" when there is none.
std::string resume_seed(const std::string& err) {
    const std::regex resume(
        "quorrin-search: stopped: every seed from 0 to ([0-9]+) was searched, "
        "and those that fit written; resume with --seeds ([0-9]+)\\.\\."
        "16777215\n$");
    std::smatch found;
    if (!std::regex_search(err, found, resume)) {
        return "";
    }
    EXPECT_EQ(std::stoull(found[1].str()) + 1, std::stoull(found[2].str()));
    return found[2].str();
}

// Interrupted mid-scan, quorrin-search leaves the seeds found so far, whole
// lines in order, and says from which seed to resume; the resumed scan's
// output after them is the whole scan's.
TEST(WorldProgramSeeds, AnInterruptedScanKeepsItsSeedsAndSaysWhereToResume) {
    const struct {
        int signal;
        const char* format;
    } cases[] = {{SIGINT, "text"}, {SIGTERM, "jsonl"}};
    for (const auto& stop : cases) {
        SCOPED_TRACE(stop.format);
        std::string scan = busy_scan;
        scan += " --format ";
        scan += stop.format;
        std::string all_seeds = "--seeds " + busy_seeds;
        all_seeds += " ";
        all_seeds += scan;
        const Outcome whole = run(all_seeds);
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        ASSERT_GT(std::count(whole.out.begin(), whole.out.end(), '\n'), 1000);

        const std::string out_path = test_file(".out");
        const std::string err_path = test_file(".err");
        const std::string command = "exec \"$1\" " + all_seeds;
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execl("/bin/bash", "bash", "-c", command.c_str(), "bash", QUORRIN_SEARCH_BINARY,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Stopped as soon as it has written something.
        for (std::error_code no_file;
             std::filesystem::file_size(out_path, no_file) == 0 || no_file;) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                FAIL() << "the scan ended before it was stopped";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, stop.signal);
        Outcome stopped;
        quorrin::testing::wait_for(child, stopped);
        stopped.out = quorrin::testing::read_file(out_path);
        stopped.err = quorrin::testing::read_file(err_path);
        std::remove(out_path.c_str());
        std::remove(err_path.c_str());
        EXPECT_EQ(stopped.signal, stop.signal);
        ASSERT_FALSE(stopped.out.empty());
        EXPECT_EQ(stopped.out.back(), '\n') << "whole lines";
        ASSERT_LT(stopped.out.size(), whole.out.size()) << "stopped mid-scan";
        EXPECT_EQ(whole.out.substr(0, stopped.out.size()), stopped.out);
        const std::string resume = resume_seed(stopped.err);
        ASSERT_NE(resume, "") << stopped.err;
        std::string rest_of_seeds = "--seeds " + resume;
        rest_of_seeds += "..16777215 ";
        rest_of_seeds += scan;
        const Outcome rest = run(rest_of_seeds);
        ASSERT_EQ(rest.exit_status, 0) << rest.err;
        EXPECT_EQ(stopped.out + rest.out, whole.out);
    }
}

// A reader that takes the first seed and goes: the first seed comes out
// long before the end of the scan, and the scan, whose next seed lies past
// its end, stops once the reader has gone, saying where to resume.
TEST(WorldProgramSeeds, AReaderThatGoesAfterTheFirstSeedStopsTheScan) {
    // Only world 777 itself fits its 64 x 64 x 4 cells (which pin about 41
    // bits of a state), at the range's start; the rest of the 2^34 seeds
    // would take a minute.
    const Outcome first = run(
        "--seeds 777..17179869960 --seed 777 --size 64 --layer -63 --layers 4 --max-mismatches 0 "
        "--threads 1 | head -n 1; echo \"status ${PIPESTATUS[0]}\" >&2");
    EXPECT_EQ(first.out, "1 seed:777 mismatches:0\n");
    const std::regex stopped(
        "quorrin-search: standard output's reader has gone \\(a closed pipe\\): nothing more "
        "can be written\n"
        "quorrin-search: stopped: every seed from 777 to [0-9]+ was searched, and those that fit "
        "written; resume with --seeds [0-9]+\\.\\.17179869960\n"
        "status 101\n");
    EXPECT_TRUE(std::regex_match(first.err, stopped)) << first.err;
}

}  // namespace

// The whole answer: --predict writes the floor every class decides alike,
// never against the world and far more of it than the common bits; --mirror
// gives a state's mirror; a floor of noise is told apart from a fit.
TEST(WorldProgramRecovery, PredictsWhatEveryClassAgreesOnAndSaysWhatItHolds) {
    const CellBox seen{.x = -40, .y = -63, .z = 60, .x_size = 24, .y_size = 4, .z_size = 24};
    const std::vector<Cell> cells = observed_floor(777, seen, 0.01, 0.05, 7);
    const std::string path = write_floor(seen, cells, ".predict.txt");
    const CellBox far{.x = 3000, .y = -63, .z = -3000, .x_size = 20, .y_size = 4, .z_size = 20};
    const Outcome predicted =
        run("--recover --floor " + path + " --predict 3000,-63,-3000,20,4,20 --write-floor -");
    ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
    EXPECT_NE(predicted.err.find("note: every state with at most "), std::string::npos)
        << predicted.err;
    quorrin::FloorFileReader reader(std::nullopt);
    reader.add(predicted.out);
    const std::vector<Cell> whole = reader.finish().cells;
    const Outcome summary = run("--recover --floor " + path + " --format jsonl --max-classes 0");
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    const std::string line = lines_of(summary.out).back();
    EXPECT_EQ(field(line, "budget"), field(line, "fewest_mismatches") + 2);
    const std::vector<Cell> common =
        quorrin::predict_floor(state_of(line.substr(line.find("\"common\""))), far);
    const vossel::FloorPattern world =
        floor_pattern(vossel::OverworldBedrock::from_state(world_state(777)), far);
    ASSERT_EQ(whole.size(), world.size());
    std::int64_t stated = 0;
    std::int64_t stated_by_common = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != Cell::unknown) {
            ASSERT_EQ(whole[i], world[i] ? Cell::bedrock : Cell::clear) << "cell " << i;
            ++stated;
        }
        stated_by_common += common[i] != Cell::unknown;
    }
    EXPECT_GT(stated, stated_by_common);

    // --mirror: the floor of mirror_state's image.
    const vossel::Xrng truth = world_state(777);
    const Outcome mirrored =
        run("--state " + std::to_string(truth.high) + ":" + std::to_string(truth.low) +
            " --mirror -61 " + box_options(far) + " --write-floor -");
    ASSERT_EQ(mirrored.exit_status, 0) << mirrored.err;
    quorrin::FloorFileReader mirror_reader(std::nullopt);
    mirror_reader.add(mirrored.out);
    const vossel::FloorPattern image =
        floor_pattern(vossel::OverworldBedrock::from_state(quorrin::mirror_state(truth, -61)), far);
    const std::vector<Cell> mirror_cells = mirror_reader.finish().cells;
    for (std::size_t i = 0; i < image.size(); ++i) {
        ASSERT_EQ(mirror_cells[i], image[i] ? Cell::bedrock : Cell::clear) << "cell " << i;
    }

    // Noise: no class, said so, and a run that ends well.
    std::vector<Cell> noise(cells.size());
    std::mt19937 random(5);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const auto layer = static_cast<std::int32_t>(i / (std::size_t{24} * 24));
        noise[i] = std::uniform_int_distribution<int>(0, 4)(random) < 4 - layer ? Cell::bedrock
                                                                                : Cell::clear;
    }
    const Outcome fits_nothing =
        run("--recover --floor " + write_floor(seen, noise, ".noise.txt") + " --format jsonl");
    ASSERT_EQ(fits_nothing.exit_status, 0) << fits_nothing.err;
    EXPECT_NE(fits_nothing.out.find("\"classes\":0,"), std::string::npos) << fits_nothing.out;
    EXPECT_NE(fits_nothing.err.find("fits no state better than chance"), std::string::npos)
        << fits_nothing.err;
}
