// quorrin-search's command line: every value read as typed, or refused with a
// message that names the option, the value and what is allowed.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "picture.hpp"

namespace quorrin {
namespace {

// Hands the options to read_command_line the way a program receives its arguments, with the
// program's name in front. Nothing here opens a floor file or checks a picture's size, so a test
// can look at the Command before those steps have changed it or refused it.
Command read_only(const std::vector<std::string>& options) {
    std::vector<const char*> arguments{"quorrin-search"};
    for (const std::string& option : options) {
        // The vector holds pointers into the strings of `options`, not copies. They stay good for
        // the call below because the caller's vector outlives it. Looping by value instead of by
        // reference would leave them dangling.
        arguments.push_back(option.c_str());
    }
    return read_command_line(arguments);
}

// A command line read, and then its reference floor and pictures, as the
// program does before any work.
Command read(const std::vector<std::string>& options) {
    Command command = read_only(options);
    // --help and --version set `text`. Such a command has no search to prepare, so the floor and
    // picture steps are skipped.
    if (!command.text) {
        // The floor comes before the sizes because a floor file brings its own box. Until it is
        // read, the request still holds the standard question's box, and a picture would be
        // measured against the wrong cells.
        read_reference_floor(command);
        check_picture_sizes(command);
    }
    return command;
}

// The message of the refusal of `options`, or "" when they are read.
std::string refusal(const std::vector<std::string>& options) {
    // All three steps of read() run inside the try, so a refusal by the parser, the floor reader
    // or the size check comes back in the same form. An exception of another type is not caught
    // here and fails the test that made the call.
    try {
        read(options);
    } catch (const UsageError& error) {
        return error.what();
    }
    // An accepted command line gives "", which cannot match a case that expects a message, so a
    // value wrongly let through shows up as a failure.
    return "";
}

// Pins the defaults. Several refusals further down depend on them: a lone --x 2147483647 fails
// because of the default size of 256, and the largest --mark follows from the default groups of 10
// bits.
TEST(CommandLine, NoOptionsAskQuorrinsQuestion) {
    const Command command = read({});
    EXPECT_FALSE(command.text);
    EXPECT_FALSE(command.writes_files());
    const Request& request = command.request;
    // std::get throws when the variant holds another alternative, so this line checks that the
    // reference is a seed as well as which seed it is.
    EXPECT_EQ(std::get<WorldSeed>(request.reference).value, 694201337U);
    EXPECT_EQ(request.box,
              (CellBox{.x = 0, .y = -60, .z = 0, .x_size = 256, .y_size = 1, .z_size = 256}));
    EXPECT_EQ(request.groups, standard_groups(10));
    // Compared exactly, without a tolerance: the default has to be the same double as the literal
    // 0.993.
    EXPECT_EQ(std::get<SimilarityAbove>(request.threshold).value, 0.993);
    EXPECT_EQ(command.search.engine, Engine::pruning);
    EXPECT_EQ(command.search.threads, 0U);
    EXPECT_EQ(command.format, OutputFormat::text);
}

// The values are chosen so that reading them as octal would give another number or fail: 010 would
// be 8, -0020 would be -16, -060 would be -48, and 08 is no octal number at all. The options also
// mix the two ways to give a value, as the next argument and after "=", and show that a value
// starting with "-" is not taken for an option.
TEST(CommandLine, NumbersAreDecimalAsTyped) {
    // A leading zero is a zero: none of these is octal.
    const Command command =
        read({"--seed", "010", "--x", "010", "--z=-0020", "--layer", "-060", "--x-size", "08",
              "--z-size", "9", "--layers", "02", "--max-mismatches", "010", "--threads", "03"});
    EXPECT_EQ(std::get<WorldSeed>(command.request.reference).value, 10U);
    // --layer gives the lowest y and --layers the number of layers, so -060 and 02 become y = -60
    // with y_size = 2. --x-size and --z-size set the two sides separately.
    EXPECT_EQ(command.request.box,
              (CellBox{.x = 10, .y = -60, .z = -20, .x_size = 8, .y_size = 2, .z_size = 9}));
    EXPECT_EQ(std::get<MismatchesAtMost>(command.request.threshold).value, 10);
    EXPECT_EQ(command.search.threads, 3U);
    // Groups are kept in the order typed, and the vector comparison depends on that order.
    // "low:010:08" is lowest bit 10 and width 8.
    EXPECT_EQ(read({"--group", "low:010:08", "--group", "high:0:1"}).request.groups,
              (std::vector<BitGroup>{{Word::low, 10, 8}, {Word::high, 0, 1}}));
    EXPECT_EQ(std::get<SimilarityAbove>(read({"--threshold", "0.95"}).request.threshold).value,
              0.95);
    EXPECT_EQ(std::get<SimilarityAbove>(read({"--threshold", "0"}).request.threshold).value, 0.0);
    // 0100 is candidate 100; as octal it would be 64.
    EXPECT_EQ(*read({"--picture", "p.png", "--mark", "0100"}).mark, 100U);
}

// A seed may be typed anywhere from -2^63 to 2^64 - 1, so a seed with its top bit set has two
// spellings. A negative one stands for itself plus 2^64: -4172144997902289642 +
// 18446744073709551616 = 14274599075807261974.
TEST(CommandLine, SeedsAreUnsignedOrTheSameBitsSigned) {
    struct Case {
        const char* typed;
        std::uint64_t seed;
    };
    // The rows include both ends of the accepted range. Values one step past each end are among
    // the refusals below.
    const Case cases[] = {
        {"0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-1", std::numeric_limits<std::uint64_t>::max()},
        {"-4172144997902289642", 14274599075807261974U},
        {"-9223372036854775808", std::uint64_t{1} << 63U},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::get<WorldSeed>(read({"--seed", c.typed}).request.reference).value, c.seed)
            << c.typed;
    }
}

TEST(CommandLine, PartsAndEnginesAndFormats) {
    const Command command =
        read({"--part", "3/8", "--engine", "exhaustive", "--format", "jsonl", "--bits", "3"});
    // --bits 3 gives 512 candidates, numbered 0 to 511, so each of 8 parts has 64. K counts from
    // 1, which puts part 3 at 2 * 64 = 128 up to 192, with `end` one past its last candidate.
    EXPECT_EQ(command.search.range.begin, 128U);
    EXPECT_EQ(command.search.range.end, 192U);
    EXPECT_EQ(command.search.engine, Engine::exhaustive);
    EXPECT_EQ(command.format, OutputFormat::jsonl);
    EXPECT_EQ(command.part, 3U);
    EXPECT_EQ(read({"--format", "tsv"}).format, OutputFormat::tsv);
    // Without --part the command is part 1, not 0, in keeping with K counting from 1.
    EXPECT_EQ(read({}).part, 1U);
}

TEST(CommandLine, PicturesAndHeatMaps) {
    const Command picture =
        read({"--picture", "p.png", "--bits", "3", "--picture-candidate", "5", "--scale", "04"});
    // writes_files() tells a command that only writes a picture or a floor from one that searches.
    // --picture makes it true; the heat map below leaves it false, because its search still runs
    // and reports.
    EXPECT_TRUE(picture.writes_files());
    EXPECT_EQ(picture.beside, 5U);
    // --mark and --picture-candidate are separate: drawing candidate 5 beside the reference does
    // not mark it.
    EXPECT_FALSE(picture.mark);
    EXPECT_EQ(picture.scale, 4);
    // A heat map goes with a search, and every option of one.
    const Command heat_map = read({"--heat-map", "h.png", "--scale", "2", "--threshold", "0.99",
                                   "--part", "2/3", "--threads", "1"});
    EXPECT_FALSE(heat_map.writes_files());
    EXPECT_EQ(heat_map.heat_map_path, "h.png");
    EXPECT_EQ(heat_map.scale, 2);
    // --part, --threshold and --threads are accepted next to --heat-map, while --part and
    // --threshold are refused next to --picture, where no search would use them.
    EXPECT_EQ(heat_map.part, 2U);
    EXPECT_EQ(read({}).heat_map_path, "");
}

// --best is decimal as typed, and without a threshold of its own lets every
// candidate compete; with one, only those that pass it.
TEST(CommandLine, BestCountsAndTheirThreshold) {
    const Command ten = read({"--best", "010"});
    // An ASSERT, so that the test stops here instead of dereferencing an empty optional on the
    // next line.
    ASSERT_TRUE(ten.request.best.has_value());
    EXPECT_EQ(ten.request.best->value, 10U);
    // mismatch_limit turns a threshold into the most mismatches allowed among a number of compared
    // cells. A limit of 1000 out of 1000 refuses no candidate, so only the ranking decides.
    EXPECT_EQ(mismatch_limit(1000, ten.request.threshold), 1000);
    const Command capped = read({"--best", "3", "--max-mismatches", "7"});
    EXPECT_EQ(capped.request.best->value, 3U);
    EXPECT_EQ(mismatch_limit(1000, capped.request.threshold), 7);
    const Command above = read({"--best", "3", "--threshold", "0.9"});
    // The similarity has to be above 0.9, not equal to it. With 1000 cells, 100 mismatches give
    // exactly 0.9 and fail, so 99 is the most allowed.
    EXPECT_EQ(mismatch_limit(1000, above.request.threshold), 99);
    EXPECT_FALSE(read({}).request.best.has_value());
}

// --mark takes a candidate's number, or its state as a result line shows it,
// pasted whole or from "high:".
TEST(CommandLine, AMarkIsANumberOrAStateAsPrinted) {
    // These have to be the groups the command line uses by default, because a pasted state is
    // turned back into a candidate number through the groups in force.
    const std::vector<BitGroup> groups = standard_groups(10);
    // The words are computed from the candidate, so the test is a round trip: candidate_state goes
    // from number to state, and reading the option has to find the same number again. 1026 needs
    // more than ten bits, so it is past what a single group of the default width can count.
    const vossel::Xrng state = candidate_state(groups, 1026);
    const std::string words =
        "high:" + std::to_string(state.high) + " low:" + std::to_string(state.low);
    // Three spellings of one candidate: its number, the state from "high:" on, and the state with
    // a similarity in front as in a pasted result line. The spaces are inside one argument, as
    // when the line is quoted in a shell.
    for (const std::string& typed : {std::string("1026"), words, "0.99 " + words}) {
        EXPECT_EQ(read({"--picture", "p.png", "--mark", typed}).mark, 1026U) << typed;
        EXPECT_EQ(read({"--picture", "p.png", "--picture-candidate", typed}).beside, 1026U)
            << typed;
    }
    // The state of candidate 5 of 3-bit groups.
    const vossel::Xrng small = candidate_state(standard_groups(3), 5);
    // With --bits 3 the same kind of words is read through 3-bit groups. If the default groups
    // were used here, the number found would not have to be 5.
    EXPECT_EQ(read({"--picture", "p.png", "--bits", "3", "--mark",
                    "high:" + std::to_string(small.high) + " low:" + std::to_string(small.low)})
                  .mark,
              5U);
}

// --state takes a state's words, HIGH:LOW[:FREE_HIGH:FREE_LOW], as --recover's
// text output prints them: the words alone, the field with its name, or a
// whole line pasted (a class line's state:, the summary line's common:).
TEST(CommandLine, AStateIsItsWordsAFieldOrAWholeLineAsPrinted) {
    const std::string words = "3661728055296:3971958553165430784:18446603336489631743:268435455";
    // A set bit in a free mask means that this bit of the word is not known. 268435455 is 2^28 -
    // 1, so the lowest 28 bits of LOW are free. The clear bits of FREE_HIGH are 28 to 46, and HIGH
    // = 13641 * 2^28 sets bits only there. A word that sets a bit its mask calls free is refused,
    // as a case further down shows.
    const PartialState expected{.high = 3661728055296,
                                .low = 3971958553165430784,
                                .high_free = 18446603336489631743U,
                                .low_free = 268435455};
    // One state in each form in which it may be pasted. In text lines the field is found by its
    // name among the others, whatever their number. In JSON lines the four words stand at the top
    // level of a class line, but inside "common" in a summary line.
    const std::vector<std::string> as_printed = {
        words,
        "state:" + words,
        "common:" + words,
        "mismatches:5 undecided:0 state:" + words,
        "classes:362476 shown:2 fewest_mismatches:5 pinned_bits:29.974120427417656 "
        "known_cells:5753 common:" +
            words + " mirror_layer:none nodes:1595152",
        // The jsonl output's lines.
        std::string(R"({"high":3661728055296,"low":3971958553165430784,)") +
            R"("free_high":18446603336489631743,"free_low":268435455,"mismatches":5,)" +
            R"("undecided":0})",
        std::string(R"({"classes":362476,"shown":2,"fewest_mismatches":5,)") +
            R"("pinned_bits":29.974120427417656,"known_cells":5753,"common":{)" +
            R"("high":3661728055296,"low":3971958553165430784,)" +
            R"("free_high":18446603336489631743,"free_low":268435455},"mirror_layer":null,)" +
            R"("nodes":1595152})",
    };
    for (const std::string& typed : as_printed) {
        // `state` is a copy taken from the temporary Command, so it stays valid after this
        // statement.
        const std::optional<PartialState> state =
            read({"--state", typed, "--size", "8", "--layer", "-63"}).state;
        // Stops the test before the dereference below, and prints the form that was not read.
        ASSERT_TRUE(state) << typed;
        EXPECT_EQ(*state, expected) << typed;
    }
    // With two words only, both free masks are 0: each bit of the state counts as known.
    EXPECT_EQ(*read({"--state", "state:5:6", "--layer", "-63"}).state,
              (PartialState{.high = 5, .low = 6, .high_free = 0, .low_free = 0}));
}

// Goes through the whole read(), so the table mixes refusals by the parser with those by the
// picture check. When a command line has several faults, the expected message also fixes which one
// is reported: for "a b --bits 3 c" it is the first stray argument, 'a'.
TEST(CommandLine, RefusesWhatIsNotReadAsTyped) {
    // Most rows give just enough of the message to tell the fault apart. Rows that spell out the
    // accepted range or form also pin that text, so changing a limit means changing those rows.
    struct Case {
        std::vector<std::string> options;
        std::string message;  // the start of the message, or all of it
    };
    // The range runs from the smallest signed to the largest unsigned 64-bit number, because a
    // seed may be typed either way. Kept in one place since several rows below end with it.
    const std::string seeds =
        "expected a decimal whole number from -9223372036854775808 to 18446744073709551615";
    // Some limits in numbers. With --bits 3 there are 512 candidates, so 512 is the first number
    // refused. Bits 60 to 69 pass the last bit, 63, of a word. 4096 x 4096 = 16777216 cells are
    // accepted elsewhere, while 4097 x 4096 = 16781312 are too many. Two floors of 8000 cells at
    // scale 64 take 2 * 512000 pixels, and 80 more make the 1024080 in the message. Values are
    // quoted as typed, so "04096" keeps its zero even though the product shows 4096.
    const Case cases[] = {
        // Values no number reads as, empty ones and ones with spaces alike.
        {{"--seed", ""}, "--seed '': empty; " + seeds},
        {{"--seed", "08x"}, "--seed '08x': not a whole number; " + seeds},
        {{"--seed", " 5"}, "--seed ' 5': not a whole number"},
        {{"--seed", "5 "}, "--seed '5 ': not a whole number"},
        {{"--seed", "0x10"}, "--seed '0x10': not a whole number"},
        {{"--seed", "+5"}, "--seed '+5': not a whole number"},
        {{"--seed", "18446744073709551616"},
         "--seed '18446744073709551616': out of range; " + seeds},
        {{"--seed", "99999999999999999999999"}, "--seed '99999999999999999999999': out of range"},
        {{"--seed", "-9223372036854775809"}, "--seed '-9223372036854775809': out of range"},
        {{"--x", ""},
         "--x '': empty; expected a decimal whole number from -2147483648 to "
         "2147483647"},
        {{"--z", "2147483648"}, "--z '2147483648': out of range"},
        {{"--layer", ""}, "--layer '': empty"},
        {{"--layer", "-60.5"}, "--layer '-60.5': not a whole number"},
        {{"--size", "0"},
         "--size '0': out of range; expected a decimal whole number from 1 to "
         "16777216"},
        {{"--size", "2147483648"}, "--size '2147483648': out of range"},
        {{"--x-size", ""}, "--x-size '': empty"},
        {{"--z-size", "-3"}, "--z-size '-3': out of range"},
        {{"--layers", "-1"}, "--layers '-1': out of range"},
        {{"--bits", "18"},
         "--bits '18': out of range; expected a decimal whole number from 1 to 17"},
        {{"--bits", "ten"}, "--bits 'ten': not a whole number"},
        {{"--max-mismatches", "-1"},
         "--max-mismatches '-1': out of range; expected a decimal whole number from 0 to "
         "9223372036854775807"},
        {{"--max-mismatches", ""}, "--max-mismatches '': empty"},
        {{"--max-mismatches", "abc"}, "--max-mismatches 'abc': not a whole number"},
        {{"--max-mismatches", "3 "}, "--max-mismatches '3 ': not a whole number"},
        {{"--threads", "4097"}, "--threads '4097': out of range"},
        {{"--threads", "-1"}, "--threads '-1': out of range"},
        {{"--picture", "p.png", "--scale", "0"}, "--scale '0': out of range"},
        {{"--picture", "p.png", "--scale", ""}, "--scale '': empty"},
        {{"--picture", "p.png", "--mark", ""}, "--mark '': empty"},
        {{"--picture", "p.png", "--mark", "0x12"}, "--mark '0x12': not a whole number"},
        {{"--picture", "p.png", "--mark", "1073741824"},
         "--mark '1073741824': out of range; expected a candidate number from 0 to 1073741823"},
        {{"--picture", "p.png", "--mark", "high:1 low:0"},
         "--mark 'high:1 low:0': this state sets bits outside the candidates' groups"},
        {{"--picture", "p.png", "--mark", "high:1"}, "--mark 'high:1': expected 'high:H low:L'"},
        {{"--picture", "p.png", "--mark", "high:1  low:0"},
         "--mark 'high:1  low:0': expected 'high:H low:L'"},
        {{"--picture", "p.png", "--mark", "high:-1 low:0"},
         "--mark 'high:-1 low:0': expected 'high:H low:L'"},
        {{"--picture", "p.png", "--mark", "0.9high:0 low:0"},
         "--mark '0.9high:0 low:0': expected 'high:H low:L'"},
        {{"--picture", "p.png", "--mark", "high:18446744073709551616 low:0"},
         "--mark 'high:18446744073709551616 low:0': a state word past 18446744073709551615"},
        {{"--picture", "p.png", "--picture-candidate", ""}, "--picture-candidate '': empty"},
        {{"--picture", "p.png", "--picture-candidate", "-1"},
         "--picture-candidate '-1': out of range; expected a candidate number from 0 to "
         "1073741823"},
        {{"--picture", "p.png", "--bits", "3", "--picture-candidate", "512"},
         "--picture-candidate '512': out of range; expected a candidate number from 0 to 511"},
        {{"--picture", "p.png", "--picture-candidate", "high:1 low:0"},
         "--picture-candidate 'high:1 low:0': this state sets bits outside the candidates' "
         "groups"},
        {{"--picture", "p.png", "--picture-candidate", "low:0 high:1"},
         "--picture-candidate 'low:0 high:1': expected 'high:H low:L'"},
        {{"--picture", "p.png", "--picture-candidate", "1", "--picture-candidate", "2"},
         "--picture-candidate is given 2 times ('1', '2'); give it once"},
        {{"--heat-map", ""}, "--heat-map '': empty; expected the path of the file to write"},
        {{"--heat-map", "-"}, "--heat-map '-': a picture is written to a file: give its path"},
        {{"--heat-map", "h.png", "--scale", "65"},
         "--scale '65': out of range; expected a decimal whole number from 1 to 64"},
        {{"--heat-map", "h.png", "--scale", "1.5"}, "--scale '1.5': not a whole number"},
        {{"--heat-map", "h.png", "--heat-map", "g.png"}, "--heat-map is given 2 times"},
        // Similarities.
        {{"--threshold", "1"}, "--threshold '1': no similarity is above 1; --max-mismatches 0"},
        {{"--threshold", "1.000"}, "--threshold '1.000': no similarity is above 1"},
        {{"--threshold", "1.5"}, "--threshold '1.5': out of range"},
        {{"--threshold", "0,99"}, "--threshold '0,99': not a number"},
        {{"--threshold", "99%"}, "--threshold '99%': not a number"},
        {{"--threshold", "0.9 "}, "--threshold '0.9 ': not a number"},
        {{"--threshold", " 0.9"}, "--threshold ' 0.9': not a number"},
        {{"--threshold", "nan"}, "--threshold 'nan': not a number"},
        // A negative number is out of range, as for the whole numbers.
        {{"--threshold", "-0.5"},
         "--threshold '-0.5': out of range; expected a decimal number from 0 up to but not "
         "including 1, as 0.993"},
        {{"--threshold", "-2"}, "--threshold '-2': out of range"},
        {{"--threshold", "-.5"}, "--threshold '-.5': out of range"},
        {{"--threshold", "-0"}, "--threshold '-0': out of range"},
        {{"--threshold", "-"}, "--threshold '-': not a number"},
        {{"--threshold", "--5"}, "--threshold '--5': not a number"},
        {{"--threshold", "-0.5x"}, "--threshold '-0.5x': not a number"},
        {{"--threshold", "+0.5"}, "--threshold '+0.5': not a number"},
        {{"--threshold", "1e-3"}, "--threshold '1e-3': not a number"},
        {{"--threshold", ""}, "--threshold '': empty"},
        // States: each word named, with what is wrong with it; a line's one
        // state field. A long value is shown whole, the field at fault in it.
        {{"--state", "-1:2"},
         "--state '-1:2': HIGH '-1' is out of range; expected HIGH:LOW or "
         "HIGH:LOW:FREE_HIGH:FREE_LOW, decimal whole numbers from 0 to 18446744073709551615, as "
         "--recover prints them after state: or common:, or a whole line of its output"},
        {{"--state", "1:2.5"}, "--state '1:2.5': LOW '2.5' is not a whole number; expected"},
        {{"--state", "1:"}, "--state '1:': LOW '' is empty; expected"},
        {{"--state", "state:1:18446744073709551616"},
         "--state 'state:1:18446744073709551616': LOW '18446744073709551616' is out of range"},
        {{"--state", "state:"}, "--state 'state:': 1 field; expected"},
        {{"--state", "high:1 low:2"},
         "--state 'high:1 low:2': a line without state: or common: field; expected"},
        {{"--state", "state:1:2 common:1:2"},
         "--state 'state:1:2 common:1:2': a line with more than one state: or common: field"},
        {{"--state", "mismatches:5  state:1:2"},
         "--state 'mismatches:5  state:1:2': field '' is not NAME:VALUE as a line of --recover's "
         "text output holds them, one space apart; expected"},
        {{"--state", "0.99 state:1:2"}, "--state '0.99 state:1:2': field '0.99' is not NAME:VALUE"},
        {{"--state", R"({"high":1,"low":2,"free_high":0})"},
         R"(--state '{"high":1,"low":2,"free_high":0}': a JSON line without "free_low": a class )"
         R"(line, or a summary line with its "common"; expected)"},
        {{"--state", R"({"classes":3,"common":{"high":1,"low":2},"nodes":9})"},
         R"(--state '{"classes":3,"common":{"high":1,"low":2},"nodes":9}': a JSON line without )"
         R"("free_high")"},
        {{"--state", R"({"high":1,"low":-2,"free_high":0,"free_low":0})"},
         R"(--state '{"high":1,"low":-2,"free_high":0,"free_low":0}': LOW '-2' is out of range)"},
        {{"--state", "3661728055296:3971958553165430784:18446603336489631743:268435455x"},
         "--state '3661728055296:3971958553165430784:18446603336489631743:268435455x': FREE_LOW "
         "'268435455x' is not a whole number"},
        {{"--state", "mismatches:5 undecided:0 state:3661728055296:3971958553165430785:0:1"},
         "--state 'mismatches:5 undecided:0 state:3661728055296:3971958553165430785:0:1': LOW "
         "sets bits that its free mask leaves free"},
        // Groups and parts.
        {{"--group", "low:0:0"},
         "--group 'low:0:0': the width '0' is not a decimal whole number "
         "from 1 to 64"},
        {{"--group", "low:60:10"}, "--group 'low:60:10': bits 60 to 69 do not fit"},
        {{"--group", "middle:5:5"}, "--group 'middle:5:5': expected WORD:LOWEST:WIDTH"},
        {{"--group", "low:5"}, "--group 'low:5': expected WORD:LOWEST:WIDTH"},
        {{"--group", "low:5:5:5"}, "--group 'low:5:5:5': expected WORD:LOWEST:WIDTH"},
        {{"--group", ""}, "--group '': expected WORD:LOWEST:WIDTH"},
        {{"--group", "low:50:10", "--group", "low:55:3"},
         "--group: groups 1 (low bits 50..59) "
         "and 2 (low bits 55..57) overlap"},
        {{"--part", "0/3"}, "--part '0/3': K '0' is not a decimal whole number from 1"},
        {{"--part", "4/3"}, "--part '4/3': there is no part 4 of 3"},
        {{"--part", "1-3"}, "--part '1-3': expected K/N"},
        {{"--part", "1/99999999999999999999"}, "--part '1/99999999999999999999': N "},
        {{"--part", ""}, "--part '': expected K/N"},
        {{"--engine", "quick"}, "--engine 'quick': expected one of readable, exhaustive, pruning"},
        {{"--format", ""}, "--format '': expected one of text, jsonl"},
        // Paths.
        {{"--floor", ""}, "--floor '': empty"},
        {{"--picture", ""}, "--picture '': empty"},
        {{"--picture", "-"}, "--picture '-': a picture is written to a file"},
        {{"--write-floor", ""}, "--write-floor '': empty"},
        // Boxes past the coordinates or the most cells.
        {{"--x", "2147483647"},
         "--x 2147483647 with --size 256: the box would end past "
         "2147483646"},
        {{"--layer", "2147483647", "--layers", "1"}, "--layer 2147483647 with --layers 1"},
        {{"--size", "5000"}, "--size 5000: the box would hold 5000 x 5000 x 1 = 25000000 cells"},
        {{"--z", "2147483600", "--z-size", "100"},
         "--z 2147483600 with --z-size 100: the box would end past 2147483646"},
        {{"--x-size", "4096", "--z-size", "4096", "--layers", "2"},
         "--x-size 4096 --z-size 4096 --layers 2: the box would hold"},
        {{"--size", "04096", "--x-size", "4097", "--layers", "1"},
         "--size 04096 --x-size 4097 --layers 1: the box would hold 4097 x 4096 x 1 = "},
        // Options that say a thing twice, or that do nothing.
        {{"--seed", "1", "--seed", "2"}, "--seed is given 2 times ('1', '2'); give it once"},
        {{"--threshold", "0.9", "--max-mismatches", "3"}, "--threshold and --max-mismatches both"},
        {{"--bits", "3", "--group", "low:0:3"}, "--bits and --group both"},
        {{"--seed", "3", "--floor", "f"}, "--seed and --floor both"},
        {{"--floor", "f", "--size", "4"}, "--size does nothing with --floor"},
        {{"--floor", "f", "--x", "4"}, "--x and --z move a floor file together"},
        {{"--mark", "5"}, "--mark goes with --picture"},
        {{"--picture-candidate", "5"}, "--picture-candidate goes with --picture"},
        {{"--heat-map", "h.png", "--mark", "5"}, "--mark goes with --picture"},
        {{"--scale", "2"}, "--scale goes with --picture or --heat-map"},
        {{"--heat-map", "h.png", "--picture", "p.png"},
         "--heat-map and --picture: a heat map maps what a search reports"},
        {{"--heat-map", "h.png", "--write-floor", "-"}, "--heat-map and --write-floor"},
        {{"--write-floor", "-", "--threshold", "0.5"},
         "--threshold does nothing with "
         "--write-floor or --picture"},
        {{"--picture", "p.png", "--part", "1/2"}, "--part does nothing with"},
        {{"--write-floor", "-", "--format", "jsonl"}, "--format does nothing with"},
        {{"--write-floor", "-", "--bits", "3"},
         "--bits does nothing with --write-floor or "
         "--picture but with --mark"},
        {{"--picture", "p.png", "--scale", "64", "--size", "4000"},
         "--scale: the picture's floors alone would be 256000 x 256000 pixels"},
        {{"--heat-map", "h.png", "--scale", "64", "--size", "4000"},
         "--scale: the picture's floors alone would be 256000 x 256000 pixels"},
        {{"--heat-map", "h.png", "--x-size", "1000001", "--z-size", "1"},
         "--heat-map: the picture's floors alone would be 1000001 x 1 pixels"},
        // A candidate beside the reference doubles the width.
        {{"--picture", "p.png", "--picture-candidate", "3", "--scale", "64", "--x-size", "8000",
          "--z-size", "5"},
         "--scale: the picture's floors alone would be 1024080 x 320 pixels"},
        // How many best: a whole number, at least 1.
        {{"--best", "0"},
         "--best '0': out of range; expected a decimal whole number from 1 to "
         "18446744073709551615"},
        {{"--best", ""}, "--best '': empty; expected a decimal whole number from 1"},
        {{"--best", "-3"}, "--best '-3': out of range"},
        {{"--best", "1e3"}, "--best '1e3': not a whole number"},
        {{"--best", "10", "--picture", "a.png"}, "--best does nothing with --write-floor"},
        // What is no option.
        {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"a", "b", "--bits", "3", "c"},
         "unexpected argument 'a': quorrin-search takes only "
         "options"},
        {{"--seed"}, "--seed needs a value"},
        {{"--seed="}, "--seed needs a value"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.options);
        // Compares only the start, as long as the expected text. substr stops at the end of a
        // shorter message, so an empty or cut-off one is unequal and does not throw. The failure
        // text names the first option and shows the whole message.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message)
            << (c.options.empty() ? "" : c.options.front()) << ": " << message;
        // Holds for each row, whatever part of the message the row spells out: a refusal stays on
        // one line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The size of the picture a refusal names ("... would be W x H pixels"),
// or none.
std::optional<PictureSize> named_size(const std::string& message) {
    // The refusal for floors that are too large by themselves reads "the picture's floors alone
    // would be", which does not contain these words. An empty result therefore also means that a
    // different check refused the command.
    const std::string before = "the picture would be ";
    const std::size_t at = message.find(before);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    PictureSize size;
    char times = 0;
    // Extraction skips spaces and ends a number at the first character that cannot belong to it.
    // From "W x H pixels" it takes W, then the "x" into `times`, then H, and leaves " pixels"
    // unread.
    std::istringstream(message.substr(at + before.size())) >> size.width >> times >> size.height;
    return size;
}

// The limit holds the whole picture, margins, caption and legend with the
// floors, before any work: a 4096 x 4096 square at scale 4 has floors of
// exactly the most pixels allowed, and no room for the rest.
TEST(CommandLine, RefusesAPictureLargerThanTheLimitBeforeAnyWork) {
    // At scale 4 a side of 4096 cells is 16384 pixels, and 16384 * 16384 = 268435456 is the whole
    // allowance, so the margins alone push these over. The last row is the other kind of limit, a
    // very wide and low picture whose floors come close to the longest side.
    const std::vector<std::vector<std::string>> cases = {
        {"--picture", "p.png", "--size", "4096", "--scale", "4"},
        {"--picture", "p.png", "--size", "4096", "--scale", "4", "--mark", "5"},
        {"--heat-map", "h.png", "--size", "4096", "--scale", "4"},
        // 1,000,000 pixels across in floors, and margins beside them.
        {"--picture", "p.png", "--x-size", "999999", "--z-size", "2"},
    };
    for (const std::vector<std::string>& options : cases) {
        const std::string message = refusal(options);
        const std::optional<PictureSize> size = named_size(message);
        // Fails both when the command was accepted and when another message came back, and stops
        // before `size` is dereferenced.
        ASSERT_TRUE(size) << options[0] << ": " << message;
        // The size named in the message has to break one of the two limits itself, either the
        // number of pixels or the width. A refusal that quoted a size within both would fail here.
        EXPECT_TRUE(size->width * size->height > max_picture_pixels ||
                    size->width > max_picture_side)
            << message;
        // The message blames --scale when it was typed, since lowering it is a way out, and
        // otherwise the option that asked for the picture. The heat map row has a --scale, so
        // "--picture" is right for the one row without it.
        const std::string option =
            std::ranges::count(options, "--scale") > 0 ? "--scale" : "--picture";
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(message.rfind(option + ": the picture would be ", 0), 0U) << message;
    }
    // The floors alone fit.
    const CellBox square{.x = 0, .y = -60, .z = 0, .x_size = 4096, .y_size = 1, .z_size = 4096};
    // Here picture_size counts the cells alone. Equality shows that the rows above sit exactly on
    // the limit and are refused because of what surrounds the floors.
    EXPECT_EQ(picture_size(square, 4).width * picture_size(square, 4).height, max_picture_pixels);
    // A square 96 cells smaller each way has room for the rest.
    EXPECT_EQ(refusal({"--picture", "p.png", "--size", "4000", "--scale", "4"}), "");
    // 4000 cells at scale 4 are 16000 pixels a side, 256,000,000 in all. That leaves 12,435,456
    // pixels for margins, caption and legend, enough for a heat map as well as for a picture.
    EXPECT_EQ(refusal({"--heat-map", "h.png", "--size", "4000", "--scale", "4"}), "");
}

TEST(CommandLine, ReadsAFloorFileAndRefusesItByName) {
    const std::string path = ::testing::TempDir() + "command_line_test_floor.txt";
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before read() opens it. The same holds for the rewrites below, each of which replaces the
    // old contents.
    std::ofstream(path) << "origin 5 6\nlayer -61\n#.?\n..#\n";
    // --x and --z replace the file's origin of 5 6. They have to be given together: --x alone with
    // --floor is refused in the table above.
    const Command command = read({"--floor", path, "--x", "-7", "--z", "08"});
    // The rest of the box comes from the file: y from "layer -61", x_size 3 from the length of a
    // row and z_size 2 from the number of rows.
    EXPECT_EQ(command.request.box,
              (CellBox{.x = -7, .y = -61, .z = 8, .x_size = 3, .y_size = 1, .z_size = 2}));
    // 2 rows of 3 make 6 cells, the "?" included: an unknown cell keeps its place, so that
    // positions in the list still match the box.
    EXPECT_EQ(std::get<ObservedFloor>(command.request.reference).cells.size(), 6U);

    std::ofstream(path) << "origin 5 6\nlayer -61\n#x\n";
    EXPECT_EQ(refusal({"--floor", path}),
              "--floor '" + path +
                  "': line 3, column 2: unknown character 'x'; a row holds '#' (bedrock), '.' "
                  "(clear) and '?' (unknown)");
    std::ofstream(path) << "origin 5 6\nlayer -61\n??\n";
    // This file is well formed. It is refused because unknown cells are not compared, and with
    // none known there would be nothing to search by.
    EXPECT_EQ(refusal({"--floor", path}),
              "--floor '" + path + "': the observed floor has no known cell to compare");
    // The text has to start right after the quoted path. If it were missing, find would return
    // npos, which cannot equal the length of that prefix.
    EXPECT_EQ(refusal({"--floor", ::testing::TempDir()}).find("a directory, not a floor file"),
              std::string("--floor '" + ::testing::TempDir() + "': ").size());
    // Removed before the last check, which needs the path to be missing, and so that no file is
    // left behind.
    std::remove(path.c_str());
    EXPECT_EQ(refusal({"--floor", path}),
              "--floor '" + path + "': cannot read it: No such file or directory");
}

// Reading a command line reads nothing else: the floor file is read, and a
// picture laid out, each in a step of its own after it.
TEST(CommandLine, ReadsNoFileAndLaysOutNoPicture) {
    const std::string missing = ::testing::TempDir() + "command_line_test_missing.txt";
    // Clears away a file that an earlier run may have left. Usually there is none, so the result
    // is ignored.
    std::remove(missing.c_str());
    // Not const, because read_reference_floor fills in the reference and the box of this same
    // Command.
    Command floor = read_only({"--floor", missing, "--x", "-7", "--z", "08"});
    EXPECT_EQ(floor.reference_path, missing);
    // --x and --z wait here until the file is read. "08" is already the number 8.
    EXPECT_EQ(floor.reference_origin, (FloorOrigin{-7, 8}));
    // Still the default box, since the real one is known only from the file. Code that uses the
    // box of a --floor command before read_reference_floor would work on the wrong cells.
    EXPECT_EQ(floor.request.box, standard_question().box);
    // A try block instead of EXPECT_THROW, so that the message can be compared too. ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        read_reference_floor(floor);
        ADD_FAILURE() << "a missing floor file was read";
    } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "--floor '" + missing + "': cannot read it: No such file or directory");
    }

    // Floors of 4000 * 64 = 256000 pixels a side are far over the limit, yet reading the options
    // succeeds; only the check two lines below refuses them.
    const Command picture = read_only({"--picture", "p.png", "--scale", "64", "--size", "4000"});
    EXPECT_EQ(picture.picture_path, "p.png");
    EXPECT_THROW(check_picture_sizes(picture), UsageError);
}

TEST(CommandLine, HelpAndVersionAreTexts) {
    const Command help = read({"--help"});
    // Stops here if there is no text, since the lines below dereference it.
    ASSERT_TRUE(help.text);
    for (const char* words :
         {"--seed SEED", "--group WORD:LOWEST:WIDTH", "Examples:", "Exit status"}) {
        EXPECT_NE(help.text->find(words), std::string::npos) << words;
    }
    // --best reports the best first.
    const std::string best = help.text->substr(help.text->find("--best"), 400);
    EXPECT_NE(best.find("best first"), std::string::npos) << best;
    EXPECT_EQ(best.find("candidate order"), std::string::npos) << best;
    // Zero means that the text starts with the program's name and a space. The version itself is
    // left open, so a release does not break the test.
    EXPECT_EQ(read({"--version"}).text->rfind("quorrin-search ", 0), 0U);
}

}  // namespace
}  // namespace quorrin
