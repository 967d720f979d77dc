#pragma once

// quorrin-search's command line, read into what one run does.
//
// Every value is read as typed or refused. Numbers are decimal (a leading zero
// is only a zero, never octal); no value may be empty, carry spaces or lie out
// of its range, and none is clamped. Options that would do nothing in the run
// asked for are refused too, as is an option given twice (but --group).
//
// Reading a command line reads nothing else. What needs more than the command
// line comes after, each a step of its own: the reference floor (a floor file
// read, or the floor a state predicts) and what only it decides, then the
// pictures' layout.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "quorrin/floor_file.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/search.hpp"
#include "quorrin/seeds.hpp"

namespace quorrin {

// A command line that asks what this program cannot do: what() is one line
// that names the option, the value and what is allowed.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class OutputFormat : std::uint8_t { text, jsonl, tsv };

// What a run asks of the reference floor: the candidates that reproduce it
// (a search), the states behind it (--recover), or the world seeds of a range
// whose floor it is (--seeds).
enum class Mode : std::uint8_t { search, recover, seeds };

// What one run of quorrin-search does: print a text (the help or the
// version), write files of the reference floor, or search.
struct Command {
    // When set, the run prints this and does nothing else.
    std::optional<std::string> text;
    Mode mode = Mode::search;

    // The question, checked: check_request accepts it. Every part not
    // given on the command line is quorrin's. With --floor or --state, the
    // reference (and with --floor the box) is the floor read_reference_floor
    // makes, quorrin's until then.
    Request request = standard_question();
    // With --floor: the floor file to read ("-": standard input), and the
    // origin --x and --z move it to.
    std::string reference_path;
    std::optional<FloorOrigin> reference_origin;
    // How the search runs: the engine, the threads and the candidates' range.
    SearchOptions search;
    // Which of the --part parts the range is, from 1 (1 without --part).
    std::uint64_t part = 1;
    // The table's header line goes out with the first part only, so that
    // the outputs of all parts in order are the whole table.
    OutputFormat format = OutputFormat::text;

    // Files of the reference floor in place of a search: a floor file ("-":
    // standard output) and a picture, with the cells marked where candidate
    // `mark` disagrees and candidate `beside`'s floor drawn beside it. Empty
    // paths: none.
    std::string floor_file_path;
    std::string picture_path;
    std::optional<std::uint64_t> mark;
    std::optional<std::uint64_t> beside;
    // With a search: a heat map of the reported candidates' wrong cells.
    std::string heat_map_path;
    // Pixels a cell side in a picture or a heat map.
    int scale = 1;

    // With --state: the states whose predicted floor is the reference (an
    // observed floor in `request` once made, unknown where their free bits
    // can change a cell).
    std::optional<PartialState> state;

    // With --state --mirror: the layer the states are mirrored about.
    std::optional<std::int32_t> mirror;

    // With --recover: the budget of wrong known cells (the fewest and the
    // default margin by default), the most classes printed, and the box
    // whose floor every class predicts alike, written to floor_file_path.
    MismatchBudget budget = FewestMismatches{default_margin};
    std::uint64_t max_classes = 64;
    std::optional<CellBox> predict;

    // With --seeds: the seeds of this run (the --part of the range given,
    // none when the part holds no seed), the range given, and the most known
    // cells a seed may get wrong.
    std::optional<SeedRange> seeds;
    SeedRange seed_range;
    std::int64_t seed_budget = 0;

    // The values a refusal after reading the command line quotes, as typed
    // (--state, --seeds and --part; with --seeds, --threshold and
    // --max-mismatches when given), and whether --scale is given: a picture
    // too large names it.
    struct AsTyped {
        std::string state;
        std::string seeds;
        std::string part;
        std::string threshold;
        std::string max_mismatches;
        bool scale = false;
    } typed;

    bool writes_files() const { return !floor_file_path.empty() || !picture_path.empty(); }
};

// The recovery that --recover asks for, and the seed question of --seeds (its
// part): both of the command's reference floor over its box.
Recovery recovery_of(const Command& command);
SeedQuestion seed_question_of(const Command& command);

// Reads a command line, `arguments` holding the program's name first: every
// value, the options together, and the request but for the floor that
// --floor or --state gives. Reads no file. Throws UsageError.
Command read_command_line(std::span<const char* const> arguments);

// Makes the reference floor of a command read: reads the floor file of
// --floor (from its path or, for "-", from standard input) or predicts the
// floor of --state; then checks what the floor decides: the request, a
// recovery or a seed question, and that no file written is the floor file
// read. Throws UsageError.
void read_reference_floor(Command& command);

// Lays out the picture or heat map a command writes, with every count in it
// at the most it can be, and refuses one larger than a picture may be: before
// any work. Throws UsageError.
void check_picture_sizes(const Command& command);

}  // namespace quorrin
