/*
 * Turns the program's arguments into a checked Command, and every refusal on the way into a
 * UsageError that names the option at fault. CLI11 collects the raw texts into a CommandLine;
 * check_combinations looks at which options were given, read_options turns each text into a field
 * of Options, and command_of builds the request from those fields and checks it. A floor file or
 * state is resolved later, by read_reference_floor, which sets the request's reference, the box of
 * a floor file and the budget of a seed search. The functions that build a recovery or a seed
 * question and check_picture_sizes read what it sets, so they come after it when a floor or state
 * was given.
 */
#include "command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "heat_map.hpp"
#include "picture.hpp"
#include "quorrin/floor_file.hpp"

namespace quorrin {
namespace {

const char* const description =
    "Which candidate generator states, with only chosen groups of their bits set, reproduce a "
    "reference floor closely enough? With no options: quorrin's own question.";

// Shown by --help below the options, as CLI11's footer. The defaults quoted here and in the
// options' help are plain text, not taken from standard_question() or the limits in the code, so a
// change to one of those has to be repeated by hand.
const char* const examples = R"(
Numbers are decimal. A seed may also be given as a signed 64-bit number
(-1 is 18446744073709551615).

Exit status: 0 after a complete search or written files; 2 for a command line
or floor file that is refused (nothing is searched or written); 101 when
standard output or a file cannot be written.

Examples:
  quorrin-search
      quorrin's own question: world 694201337, the 256 x 256 square of
      layer -60, three 10-bit groups, similarity above 0.993.
  quorrin-search --seed 12345 --threshold 0.99 --bits 11 --format jsonl
      another world, a looser threshold, wider groups, one JSON object a line.
  quorrin-search --x -1000 --z 2000 --size 128 --layer -63 --layers 4 --threshold 0.99
      a 128 x 128 square away from the origin, four layers from -63 up.
  quorrin-search --floor examples/observed_floor.txt --bits 6 --max-mismatches 3
      a floor someone observed ('#' bedrock, '.' clear, '?' unknown; see
      docs/floor-files.md), at most three of its known cells wrong.
  quorrin-search --best 10 --format tsv
      the ten candidates closest to quorrin's floor, whatever their similarity.
  quorrin-search --group low:50:12 --group high:30:8 --part 3/8 --threshold 0.6
      groups placed by hand; the third of eight parts of the candidates.
  quorrin-search --write-floor - --seed 7 --size 16
      the floor of world 7 over a 16 x 16 square, in the floor file format.
  quorrin-search --picture best.png --mark 1026
      the reference as a picture, with candidate 1026's wrong cells marked.
  quorrin-search --heat-map heat.png > answer.txt
      quorrin's answer, and a picture of the share of its candidates that get
      each cell wrong.

The world behind an observed floor (see docs/guide.md):
  quorrin-search --recover --floor examples/observed_world.txt --format jsonl
      the classes of deriver states (every one of the 2^128) with at most 2
      known cells wrong beyond the fewest (--margin); the last line sums them
      up: every state within its "budget" of wrong cells lies in a class.
  quorrin-search --recover --floor examples/observed_world.txt
      --predict 1000,-63,1000,32,4,32 --write-floor far.txt
      the floor there that every class decides alike ('?' elsewhere).
  quorrin-search --recover --seed 12345 --size 32 --layer -63 --layers 4
      the states behind world 12345's floor over 32 x 32 x 4 cells.
  quorrin-search --state 3661728055296:3971958553165430784:18446603336489631743:268435455
      --x 1000 --z 1000 --size 32 --layer -63 --layers 4 --write-floor -
      the floor a recovered state predicts elsewhere ('?' where its free bits
      could change a cell); --picture draws it, and a search may take it as
      its reference.
  quorrin-search --seeds 32-bit --floor examples/observed_world.txt --max-mismatches 8
      every world seed of 32 signed bits whose floor gets at most eight known
      cells wrong, in seed order, each written once the seeds before it are
      searched; stopped, it says from which seed to resume. --seeds
      -5000..5000 searches a range, and --seeds 64-bit --part K/N a part of
      every seed.
)";

// The topics the help lists the options under, in the order it lists them.
enum class Topic : std::uint8_t { box, candidates, files, reference, report, running, worlds };

// One heading of the help: the name and title go to CLI11 as an option group, and the topic is the
// key by which read_command_line finds that group for an option.
struct TopicHelp {
    Topic topic;
    const char* name;
    const char* title;
};

// Each Topic that an option uses needs an entry here: read_command_line looks its group up with
// at(), which throws std::out_of_range for a topic without one.
constexpr std::array topics{
    TopicHelp{Topic::box, "box", "the cells compared"},
    TopicHelp{Topic::candidates, "candidates", "the bits a candidate state may set"},
    TopicHelp{Topic::files, "files", "instead of searching"},
    TopicHelp{Topic::reference, "reference", "the floor the candidates are compared with"},
    TopicHelp{Topic::report, "report", "which candidates are reported, and how"},
    TopicHelp{Topic::running, "running", "how the search runs"},
    TopicHelp{Topic::worlds, "worlds",
              "instead of candidates: the states and seeds behind the floor"},
};

// Compares with the ASCII digits directly, so the answer depends on no locale and a negative char
// is simply not a digit, where std::isdigit would need a cast first.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One value as typed on the command line, and the option it was given for:
// a refusal of the value names both.
struct Typed {
    // Not owned: it points at the name in one of the option definitions, which last as long as the
    // program.
    const char* option;
    std::string text;
};

// The most bytes of a value a refusal shows: more than any value this
// program reads, a line of --recover's output pasted whole too, so that the
// field at fault is seen wherever it lies.
constexpr std::size_t longest_shown = 200;

// A value as a refusal shows it: quoted, whole up to longest_shown bytes.
std::string shown(std::string_view text) { return quote(text, longest_shown); }

// Puts the option's name, one space and the quoted value before the reason. read_box relies on
// that one space to cut the name off again. Since it never returns, callers may end a branch or a
// whole function with it and need no return value after it.
[[noreturn]] void refuse(const Typed& typed, const std::string& what) {
    throw UsageError(std::string(typed.option) + " " + shown(typed.text) + ": " + what);
}

// What is wrong with a text as a whole number of a range, in a refusal's
// words ("" for nothing), and the number when nothing is.
template <std::integral Number>
std::string whole_number_fault(std::string_view text, Number lowest, Number highest,
                               Number& value) {
    // Tested first so that the refusal says "empty"; std::from_chars would report an empty text as
    // invalid, and it would be called not a whole number.
    if (text.empty()) {
        return "empty";
    }
    // std::from_chars skips no leading space and takes no plus sign, and it stops at the first
    // character that does not belong to the number, so `stop` has to be compared with the end as
    // well.
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Two ways to be out of range: the number does not fit the type, or it fits but lies outside
    // the limits. With limits 1 and 17, "18" parses as 18 and is caught by the second test; for a
    // 32-bit signed number, "3000000000" is caught by the first.
    if (error == std::errc::result_out_of_range ||
        (error == std::errc{} && stop == end && (value < lowest || value > highest))) {
        return "out of range";
    }
    // For an unsigned type std::from_chars does not read a minus sign, so "-5" comes back as
    // invalid. This branch calls it out of range all the same; a lone "-" has no digits after it
    // and goes on to be called not a whole number.
    if constexpr (std::unsigned_integral<Number>) {
        // A negative number is a number, if not one of these.
        if (error == std::errc::invalid_argument && text.size() > 1 && text.front() == '-' &&
            std::ranges::all_of(text.substr(1), is_digit)) {
            return "out of range";
        }
    }
    // Catches text after the number too: "12x" parses as 12 without an error, but `stop` is left
    // at the x.
    if (error != std::errc{} || stop != end) {
        return "not a whole number";
    }
    // Empty means no fault, and then `value` holds a number within the limits.
    return "";
}

// A decimal whole number from `lowest` to `highest`, or a refusal that names
// the option, the value, what is wrong with it and `allowed`: by default
// the range.
template <std::integral Number>
Number whole_number(const Typed& typed, Number lowest, Number highest, std::string allowed = "") {
    // Builds the wording from the limits unless the caller gave its own, so that a plain range is
    // written once. A value of 18 for limits 1 and 17 is refused with "out of range; expected a
    // decimal whole number from 1 to 17".
    if (allowed.empty()) {
        allowed = "a decimal whole number from " + std::to_string(lowest) + " to " +
                  std::to_string(highest);
    }
    Number value{};
    if (const std::string fault = whole_number_fault(typed.text, lowest, highest, value);
        !fault.empty()) {
        // refuse throws, so the return below is reached only with a number that was read whole and
        // lies in range.
        refuse(typed, fault + "; expected " + allowed);
    }
    return value;
}

// Takes the full 32-bit range. Whether a box that starts here still ends within the coordinates
// depends on its extent too, so check_request decides that once both are known.
std::int32_t coordinate(const Typed& typed) {
    return whole_number(typed, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
}

// A box's extent along one axis: no more cells than a box may hold.
std::int32_t extent(const Typed& typed) {
    // The lower limit of 1 is what refusal_of counts on when it reads a refused axis as one that
    // ends too far out. The upper limit holds for one axis alone; the product of the three is left
    // to check_request.
    return whole_number(typed, std::int32_t{1}, static_cast<std::int32_t>(max_cells));
}

// A seed is kept as its 64 bits, whichever way it was written, so a negative seed and the unsigned
// number with the same bits give the same result.
std::uint64_t read_seed(const Typed& typed) {
    // Both forms are refused with the whole range.
    const std::string allowed =
        "a decimal whole number from " + std::to_string(std::numeric_limits<std::int64_t>::min()) +
        " to " + std::to_string(std::numeric_limits<std::uint64_t>::max()) +
        " (a negative seed stands for the same 64 bits: -1 is 18446744073709551615)";
    // Read as signed and then converted, which wraps modulo 2^64: -1 becomes 18446744073709551615.
    // The highest value allowed in this branch is -1, so "-0" is out of range.
    if (typed.text.starts_with('-')) {
        return static_cast<std::uint64_t>(whole_number(
            typed, std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, allowed));
    }
    return whole_number(typed, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(),
                        allowed);
}

// Returns a number from 0 up to but not including 1. The shape of the text is tested before it is
// converted, and the range last, so that each kind of mistake gets its own words.
double read_threshold(const Typed& typed) {
    const std::string& text = typed.text;
    const std::string allowed =
        "expected a decimal number from 0 up to but not including 1, as 0.993";
    // Passes digits with at most one point among them, so "0.993" and ".5" pass while "1e-3",
    // "+0.5" and "nan" do not. The test has to come before std::from_chars, which would read "nan"
    // and "inf" as numbers, and a NaN would slip past both comparisons with 1 below.
    const auto digits_and_one_point = [](std::string_view digits) {
        return std::ranges::count(digits, '.') <= 1 && std::ranges::any_of(digits, is_digit) &&
               std::ranges::all_of(digits, [](char c) { return is_digit(c) || c == '.'; });
    };
    if (!digits_and_one_point(text)) {
        // A negative number is a number, if not one of these (as for the
        // whole numbers that cannot be negative, "-0" with them).
        const bool negative =
            text.starts_with('-') && digits_and_one_point(std::string_view(text).substr(1));
        // The reason is picked in this order: an empty text, then a well-formed number behind a
        // minus sign such as "-0.5", and anything else is not a number.
        refuse(typed, (text.empty() ? "empty; "
                       : negative   ? "out of range; "
                                    : "not a number; ") +
                          allowed);
    }
    double value = 0;
    const auto [stop, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || stop != text.data() + text.size()) {
        refuse(typed, "not a number; " + allowed);
    }
    // The threshold is compared with "above", so 1 would let nothing through; the refusal points
    // to the option that asks for a perfect match. A text so close to 1 that the nearest double is
    // 1, such as 0.99999999999999999999, ends here as well.
    if (value == 1.0) {
        refuse(typed,
               "no similarity is above 1; --max-mismatches 0 asks for every known cell right");
    }
    if (value > 1.0) {
        refuse(typed, "out of range; " + allowed);
    }
    return value;
}

// The box of --predict: X,Y,Z,X_SIZE,Y_SIZE,Z_SIZE, each read as --x and
// --size read theirs; a field at fault is named with the whole value.
CellBox read_box(const Typed& typed) {
    // In the order of the parts and of CellBox's own members, so one index serves the name, the
    // part and the value.
    const char* const fields[] = {"X", "Y", "Z", "X_SIZE", "Y_SIZE", "Z_SIZE"};
    std::vector<std::string> parts;
    // Cuts at each comma, so n commas give n + 1 parts. For the last part find returns npos, and
    // substr clamps the huge length to the end of the text. A trailing comma gives an empty last
    // part, which is refused later as an empty number.
    for (std::size_t begin = 0;;) {
        const std::size_t comma = typed.text.find(',', begin);
        parts.push_back(typed.text.substr(begin, comma - begin));
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    // Has to come before the values are read: `values` and `fields` hold six entries and are
    // indexed by the part's number.
    if (parts.size() != std::size(fields)) {
        refuse(typed,
               "expected X,Y,Z,X_SIZE,Y_SIZE,Z_SIZE: the first cell and the box's extent "
               "along x, y and z, six whole numbers");
    }
    std::array<std::int32_t, 6> values{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        try {
            // The first three parts are the box's corner and may be negative; the last three are
            // extents of at least 1.
            values[i] = i < 3 ? coordinate(Typed{typed.option, parts[i]})
                              : extent(Typed{typed.option, parts[i]});
        } catch (const UsageError& error) {
            // "--predict 'V': what" with the field's value: name the field.
            const std::string what = error.what();
            // Drops the option's name, which ends at the first space. For a first part "abc" the
            // inner refusal reads "--predict 'abc': not a whole number; ...", this turns it into
            // "X 'abc': not a whole number; ...", and the outer refusal puts the option and the
            // whole value before it.
            refuse(typed, std::string(fields[i]) + " " + what.substr(what.find(' ') + 1));
        }
    }
    return CellBox{values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Read by the library's own reader, which Python's groups go through too.
BitGroup read_group(const Typed& typed) {
    // Only translates the failure: a RequestError knows what is wrong with the group but not which
    // option it came from, and the refusal adds that.
    try {
        return parse_group(typed.text);
    } catch (const RequestError& error) {
        refuse(typed, error.what());
    }
}

// The candidate --mark or --picture-candidate names: its number, or its
// state as a result line shows it ("high:H low:L", the similarity before it
// or not), so that a line can be pasted as printed.
std::uint64_t read_candidate(const Typed& typed, const std::vector<BitGroup>& groups) {
    const std::string& text = typed.text;
    // The groups have to be the final ones and to have passed check_request; command_of reads
    // candidates only after both. The highest number accepted is one less than this count.
    const std::uint64_t candidates = candidate_count(groups);
    // The presence of "high:" decides how the value is read: without it the whole text has to be a
    // candidate number.
    const std::size_t high_at = text.find("high:");
    if (high_at == std::string::npos) {
        return whole_number(typed, std::uint64_t{0}, candidates - 1,
                            "a candidate number from 0 to " + std::to_string(candidates - 1) +
                                " in decimal, or a state as a result line shows it, as "
                                "'high:137438953472 low:0'");
    }
    const std::string form = "expected 'high:H low:L' as a result line shows a state";
    // The first space after "high:" ends the high word, and "low:" has to follow at once. Whatever
    // stands before "high:" is not looked at, but it has to end in a space, so "0.9931
    // high:137438953472 low:0" passes and "xhigh:1 low:0" does not.
    const std::size_t space = text.find(' ', high_at);
    if (space == std::string::npos || text.compare(space + 1, 4, "low:") != 0 ||
        (high_at != 0 && text[high_at - 1] != ' ')) {
        refuse(typed, form);
    }
    // Reads the decimal word between two positions of the text, or refuses the whole value.
    const auto word = [&](std::size_t from, std::size_t to) {
        const std::string digits = text.substr(from, to - from);
        // Once the text is known to be nothing but digits, the one way left for whole_number to
        // fail is a number past 64 bits, which is why the catch below can name that reason without
        // looking.
        if (digits.empty() || !std::ranges::all_of(digits, is_digit)) {
            refuse(typed, form);
        }
        try {
            return whole_number(Typed{typed.option, digits}, std::uint64_t{0},
                                std::numeric_limits<std::uint64_t>::max());
        } catch (const UsageError&) {
            refuse(typed, "a state word past 18446744073709551615");
        }
    };
    vossel::Xrng state;
    // Both offsets are 5: "high:" has five characters, and so has " low:" counted from the space.
    // The low word runs to the end of the text, so anything after its digits, even a space, is
    // refused.
    state.high = word(high_at + 5, space);
    state.low = word(space + 5, text.size());
    // Maps the state back to its number among the candidates. It yields nothing for a state that
    // sets bits outside the groups, as the groups may differ from those of the run that printed
    // the line.
    const std::optional<std::uint64_t> candidate = candidate_of(groups, state);
    if (!candidate) {
        refuse(typed,
               "this state sets bits outside the candidates' groups (--bits or --group): it is "
               "not one of this question's candidates");
    }
    return *candidate;
}

// The state field of a line of --recover's text output: a class line's
// "state:", or the summary line's "common:" (the bits every class shares).
constexpr std::array<std::string_view, 2> state_fields{"state:", "common:"};

// The words HIGH:LOW:FREE_HIGH:FREE_LOW of a line of --recover's jsonl
// output: a class line's "high", "low", "free_high" and "free_low", or those
// of the summary line's "common" object. Each word is the text up to the
// next ',' or '}', read as a number after.
std::string json_state_words(const Typed& typed, const std::string& form) {
    // Finds the words by searching for their keys rather than by parsing JSON, so it takes lines
    // laid out as the program prints them: no space between a key and its colon or between the
    // colon and the number.
    constexpr std::string_view common = "\"common\":{";
    std::string_view line = typed.text;
    // A summary line has other fields around its "common" object, so the search is narrowed to the
    // text between that object's braces. A class line has no such object and is searched whole.
    if (const std::size_t at = line.find(common); at != std::string_view::npos) {
        const std::size_t from = at + common.size();
        line = line.substr(from, line.find('}', from) - from);
    }
    std::string words;
    for (const std::string_view name : {"high", "low", "free_high", "free_low"}) {
        // The quotes belong to the key: without the opening one, the search for high would also
        // match inside "free_high".
        const std::string key = "\"" + std::string(name) + "\":";
        const std::size_t at = line.find(key);
        if (at == std::string_view::npos) {
            refuse(typed, "a JSON line without \"" + std::string(name) +
                              "\": a class line, or a summary line with its \"common\"; " + form);
        }
        const std::size_t from = at + key.size();
        // Joins the words with colons in the order read_state expects: a line with high 5, low 7,
        // free_high 0 and free_low 3 gives "5:7:0:3". In a narrowed line the last word may have no
        // ',' or '}' after it; substr then takes the rest. The words are not checked here, since
        // read_state reads them as numbers.
        words += std::string(words.empty() ? "" : ":") +
                 std::string(line.substr(from, line.find_first_of(",}", from) - from));
    }
    return words;
}

// The words of a --state value: the value itself, HIGH:LOW[:FREE_HIGH:
// FREE_LOW]; the same after "state:" or "common:", as --recover's text output
// prints them; a whole line of that output, pasted, whose one state field
// is taken (a line without exactly one is refused); or a line of its jsonl
// output.
std::string state_words(const Typed& typed, const std::string& form) {
    // A view into the caller's value; the results are returned as strings of their own, so nothing
    // handed back points into it.
    const std::string_view text = typed.text;
    // Braces at both ends mark a line of JSON; the other forms start with a digit or a lower-case
    // name.
    if (text.starts_with('{') && text.ends_with('}')) {
        return json_state_words(typed, form);
    }
    // Cuts "state:" or "common:" off the front and returns any other field unchanged. The loop
    // over a pasted line uses that as its test too: a field that comes back different is a state
    // field.
    const auto without_name = [](std::string_view field) {
        for (const std::string_view name : state_fields) {
            if (field.starts_with(name)) {
                return field.substr(name.size());
            }
        }
        return field;
    };
    // No space means a single field, with or without its name, so there is no line to take apart.
    if (text.find(' ') == std::string_view::npos) {
        return std::string(without_name(text));
    }
    // A line: NAME:VALUE fields, one space apart, as printed.
    std::vector<std::string_view> found;
    std::size_t start = 0;
    for (;;) {
        // Each single space ends a field. Two spaces in a row, or one at the end, give an empty
        // field, which has no colon and is refused.
        const std::size_t space = text.find(' ', start);
        const std::string_view field = text.substr(start, space - start);
        // The name ends at the first colon, so in "state:5:7" it is "state" and the colons of the
        // value do not matter. It has to be made of lower-case letters and underscores.
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::ranges::all_of(field.substr(0, colon),
                                 [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
            refuse(typed, "field " + shown(field) +
                              " is not NAME:VALUE as a line of --recover's text output holds "
                              "them, one space apart; " +
                              form);
        }
        if (without_name(field) != field) {
            found.push_back(field);
        }
        if (space == std::string_view::npos) {
            break;
        }
        start = space + 1;
    }
    // With no state field there is nothing to read, and with two it would be a guess which one was
    // meant, so both are refused.
    if (found.size() != 1) {
        refuse(typed, std::string(found.empty() ? "a line without" : "a line with more than one") +
                          " state: or common: field; " + form);
    }
    return std::string(without_name(found.front()));
}

// A set of states as --recover prints it: HIGH:LOW, or HIGH:LOW:FREE_HIGH:
// FREE_LOW with the masks of the bits left free (see state_words).
PartialState read_state(const Typed& typed) {
    const std::string form =
        "expected HIGH:LOW or HIGH:LOW:FREE_HIGH:FREE_LOW, decimal whole numbers from 0 to " +
        std::to_string(std::numeric_limits<std::uint64_t>::max()) +
        ", as --recover prints them after state: or common:, or a whole line of its output";
    // Owns the characters that `text` and `fields` view, so it has to stay alive until the last
    // field is read.
    const std::string given = state_words(typed, form);
    const std::string_view text = given;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Splits at each colon, keeping empty fields, so that "5::0:0" still counts as four fields and
    // is refused for its empty LOW.
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    // The masks come together or not at all: three fields would leave it open which mask was
    // given. No more than four may pass, as `names` and `words` have four entries.
    if (fields.size() != 2 && fields.size() != 4) {
        refuse(typed, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                          "; " + form);
    }
    const char* const names[] = {"HIGH", "LOW", "FREE_HIGH", "FREE_LOW"};
    // Starts at zero, so with two fields given both masks stay 0 and no bit of the state is free.
    std::array<std::uint64_t, 4> words{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Uses whole_number_fault rather than whole_number so that the refusal can name the word
        // at fault and still show the value as it was typed, pasted line and all.
        if (const std::string fault = whole_number_fault(
                fields[i], std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(), words[i]);
            !fault.empty()) {
            std::string what = std::string(names[i]) + " " + shown(fields[i]) + " is ";
            what += fault;
            what += "; ";
            what += form;
            refuse(typed, what);
        }
    }
    const PartialState state{
        .high = words[0], .low = words[1], .high_free = words[2], .low_free = words[3]};
    // Each bit is either fixed or free, and a free bit is written 0 so that a set of states has
    // one spelling. HIGH 5 with FREE_HIGH 4 shares bit 2 (5 & 4 = 4) and is refused; HIGH 1 with
    // FREE_HIGH 4 passes.
    if ((state.high & state.high_free) != 0 || (state.low & state.low_free) != 0) {
        refuse(typed, std::string((state.high & state.high_free) != 0 ? "HIGH" : "LOW") +
                          " sets bits that its free mask leaves free; a free bit is written 0");
    }
    return state;
}

// The seeds of --seeds: FIRST..LAST, 32-bit or 64-bit. The ends are seeds as
// --seed takes them. A range with a negative end is read in signed order; one
// with an end past 9223372036854775807 (and none negative) in unsigned order,
// where it may cross from 9223372036854775807 to 9223372036854775808, the
// signed seed -9223372036854775808.
SeedRange read_seeds(const Typed& typed) {
    // The two names are looked up before the search for "..", since they hold no dots and would
    // otherwise be refused as malformed.
    const std::string& text = typed.text;
    const std::string form =
        "expected FIRST..LAST, seeds as --seed takes them (-9223372036854775808 to "
        "18446744073709551615) with FIRST not past LAST, as -5000..5000 or "
        "9223372036854775800..9223372036854775815; 32-bit or 64-bit";
    if (text == "32-bit") {
        return every_32_bit_seed;
    }
    if (text == "64-bit") {
        return every_seed;
    }
    // Splits at the first "..", so "-5000..5000" gives "-5000" and "5000". A third dot would go to
    // the second half and make it no number.
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) {
        refuse(typed, (text.empty() ? "empty; " : "") + form);
    }
    // Reads one end as --seed would, and replaces the refusal by one that says which end is wrong
    // and what form the whole range takes.
    const auto number = [&](const std::string& field, const char* name) {
        try {
            return read_seed(Typed{typed.option, field});
        } catch (const UsageError&) {
            refuse(typed, std::string(name) + " " + quote(field) + " is not a seed; " + form);
        }
    };
    const std::string first_text = text.substr(0, dots);
    const std::string last_text = text.substr(dots + 2);
    const std::uint64_t first = number(first_text, "FIRST");
    const std::uint64_t last = number(last_text, "LAST");
    constexpr auto largest_signed =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Judged by the text and not by the number, because read_seed has already turned -1 and
    // 18446744073709551615 into the same 64 bits.
    const bool negative = first_text.starts_with('-') || last_text.starts_with('-');
    // In 9223372036854775800..9223372036854775815 the last end is past the largest signed number
    // and neither is negative, so the order is unsigned. Kept as signed numbers the ends are
    // 9223372036854775800 and -9223372036854775801, and the order is what says that the first
    // comes before the last.
    const bool in_unsigned = !negative && std::max(first, last) > largest_signed;
    const SeedRange seeds{static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                          in_unsigned ? SeedOrder::unsigned_order : SeedOrder::signed_order};
    // The ends are compared in the order chosen above; the two comparisons differ once an end has
    // its top bit set. Equal ends pass and make a range of one seed.
    if (in_unsigned ? first > last : seeds.first > seeds.last) {
        // The remark about signed order is added when the ends would be in order as unsigned
        // numbers. For 5..-3 the last end is a huge unsigned number, so without the remark the
        // refusal could puzzle someone who thinks of seeds that way.
        refuse(typed,
               std::string("FIRST lies past LAST") +
                   (negative && first <= last ? " (with a negative end, in signed order)" : "") +
                   ": no seed; " + form);
    }
    return seeds;
}

// Whether a range holds all 2^64 seeds: its last seed is the one before its
// first.
bool holds_every_seed(const SeedRange& seeds) {
    // Steps back by one with the wrap written out, because subtracting 1 from the smallest signed
    // number would overflow, which is undefined.
    const std::int64_t before_first = seeds.first == std::numeric_limits<std::int64_t>::min()
                                          ? std::numeric_limits<std::int64_t>::max()
                                          : seeds.first - 1;
    // Needed beside the test of the ends: 0 to -1 in signed order also ends just before its first
    // seed, but holds none. In unsigned order the same two ends are 0 and 18446744073709551615,
    // and the range holds them all.
    const bool in_order =
        seeds.order == SeedOrder::unsigned_order
            ? static_cast<std::uint64_t>(seeds.first) <= static_cast<std::uint64_t>(seeds.last)
            : seeds.first <= seeds.last;
    return in_order && seeds.last == before_first;
}

// The K-th of N parts.
struct Part {
    // Counted from 1. After read_part, 1 <= index <= count holds, so the count is never zero.
    std::uint64_t index;
    std::uint64_t count;
};

// Splits at the first slash, so in "3/8/2" the second number is "8/2" and is refused.
Part read_part(const Typed& typed) {
    const std::string& text = typed.text;
    const std::size_t slash = text.find('/');
    const std::string form = "expected K/N, the K-th of N parts (1 <= K <= N), as 3/8";
    if (slash == std::string::npos) {
        refuse(typed, form);
    }
    const auto number = [&](const std::string& field, const char* name) {
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        try {
            return whole_number(Typed{typed.option, field}, std::uint64_t{1}, most);
        } catch (const UsageError&) {
            refuse(typed, std::string(name) + " " + shown(field) +
                              " is not a decimal whole number from 1 to " + std::to_string(most) +
                              "; " + form);
        }
    };
    // The members of a braced list are read from left to right, so when both numbers are bad the
    // refusal is about K.
    const Part part{number(text.substr(0, slash), "K"), number(text.substr(slash + 1), "N")};
    // Each number is valid on its own by now; this is the one rule that needs both.
    if (part.index > part.count) {
        refuse(typed, "there is no part " + std::to_string(part.index) + " of " +
                          std::to_string(part.count) + "; " + form);
    }
    return part;
}

// Refuses an empty path because an empty reference_path in the Command means that no floor file
// was given: the option would be silently ignored. The file itself is not opened until
// read_reference_floor runs.
std::string read_floor_path(const Typed& typed) {
    if (typed.text.empty()) {
        refuse(typed, "empty; expected the path of a floor file, or -");
    }
    return typed.text;
}

// The path of a file to write: for a picture, never "-".
std::string read_output_path(const Typed& typed, bool standard_output) {
    // An empty path in the Command stands for a file not asked for, so an empty value has to be
    // stopped here.
    if (typed.text.empty()) {
        refuse(typed, std::string("empty; expected the path of the file to write") +
                          (standard_output ? ", or - for standard output" : ""));
    }
    if (typed.text == "-" && !standard_output) {
        refuse(typed, "a picture is written to a file: give its path");
    }
    return typed.text;
}

// Compares the text exactly, upper and lower case included. `names` grows as the choices are
// passed over, so it is complete just when none has matched, which is when the refusal needs it.
template <typename Choice>
Choice one_of(const Typed& typed, std::initializer_list<std::pair<const char*, Choice>> choices) {
    std::string names;
    for (const auto& [name, choice] : choices) {
        if (typed.text == name) {
            return choice;
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    refuse(typed, "expected one of " + names);
}

// What the options of a command line say, each value read into its type:
// none (false, no group) for an option not given. A candidate stays as
// typed: it is read against the groups, once they are known.
struct Options {
    // Left empty, it keeps the reference that a new Request starts with; command_of writes to the
    // request only for options that have a value.
    std::optional<std::uint64_t> seed;
    std::optional<std::string> floor;
    std::optional<PartialState> state;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> z;
    // The extent along both x and z; --x-size and --z-size each override it on their own axis.
    std::optional<std::int32_t> size;
    std::optional<std::int32_t> x_size;
    std::optional<std::int32_t> z_size;
    std::optional<std::int32_t> layer;
    std::optional<std::int32_t> layers;
    std::optional<unsigned> bits;
    // In the order typed, which matters: the first group takes the lowest bits of the candidate
    // number, so swapping two groups renumbers the candidates.
    std::vector<BitGroup> groups;
    std::optional<double> threshold;
    std::optional<std::int64_t> max_mismatches;
    std::optional<std::uint64_t> best;
    std::optional<OutputFormat> format;
    std::optional<std::string> heat_map;
    bool recover = false;
    std::optional<std::uint64_t> max_classes;
    std::optional<std::int64_t> margin;
    std::optional<CellBox> predict;
    std::optional<std::int32_t> mirror;
    // The whole range as typed; --part cuts it in command_of, not here.
    std::optional<SeedRange> seeds;
    std::optional<Engine> engine;
    // Both 0 and no value ask for one thread per CPU, as command_of turns no value into 0.
    std::optional<unsigned> threads;
    std::optional<Part> part;
    std::optional<std::string> write_floor;
    std::optional<std::string> picture;
    std::optional<std::string> mark;
    std::optional<std::string> picture_candidate;
    std::optional<int> scale;
};

// How often an option may be given.
enum class Occurs : bool { once, repeatedly };

// One option of the command line, defined once: its name, the topic and
// words of its help, and how a value typed for it is read into its field of
// Options. A flag has no placeholder and takes no value.
struct Option {
    // Also the text that CLI11 matches and that starts a refusal. It must hold no space, because
    // read_box cuts the name off a refusal at the first one.
    const char* name;
    Topic topic;
    // An empty placeholder is what marks a flag: read_command_line tests its first character to
    // choose between a flag and an option with a value.
    const char* placeholder;
    const char* help;
    // A plain function pointer, so a lambda without captures fits and the definition can be
    // constexpr. It is called once for each value typed, not at all when the option is absent, and
    // reports a bad value by throwing UsageError.
    void (*read)(Options& options, const Typed& typed);
    Occurs occurs = Occurs::once;
};

// The options, each named here alone: checks and refusals refer to these
// definitions. A new option is a field of Options, a definition here and its
// place in every_option.
namespace option {

constexpr Option seed{"--seed", Topic::reference, "SEED",
                      "world seed of the reference floor (694201337)",
                      [](Options& options, const Typed& typed) {
                          options.seed = read_seed(typed);
                      }};
constexpr Option floor{"--floor", Topic::reference, "FILE",
                       "an observed floor file instead ('-' reads standard input)",
                       [](Options& options, const Typed& typed) {
                           options.floor = read_floor_path(typed);
                       }};
// --state names no box of its own: the floor is predicted over the box that the box options give,
// so they combine with it, unlike with --floor.
constexpr Option state{
    "--state", Topic::reference, "HIGH:LOW[:FREE_HIGH:FREE_LOW]",
    "the floor a deriver state predicts instead, as --recover prints it: its two words and the "
    "masks of the bits it leaves free (0:0 by default), unknown where they could change a cell; "
    "the state: or common: field of its text output, or a whole line of its output (text or "
    "jsonl), pasted, is taken too",
    [](Options& options, const Typed& typed) {
        options.state = read_state(typed);
    }};
// The help spells the layers out, while the limits come from the library's constants; the two have
// to agree.
constexpr Option mirror{
    "--mirror", Topic::reference, "LAYER",
    "with --state: the floor of the states' mirror about this layer (-63 to -60) instead, which "
    "a floor of that layer alone cannot tell from them",
    [](Options& options, const Typed& typed) {
        options.mirror = whole_number(typed, lowest_deciding_layer, highest_deciding_layer);
    }};
// Means two things: without a floor file the first x of the box, with one the place the file's
// floor is moved to. In the second case check_combinations asks for --z as well.
constexpr Option x{"--x", Topic::box, "X", "x of the box's first cells (0; moves a floor file)",
                   [](Options& options, const Typed& typed) {
                       options.x = coordinate(typed);
                   }};
constexpr Option z{"--z", Topic::box, "Z", "z of the box's first cells (0; moves a floor file)",
                   [](Options& options, const Typed& typed) {
                       options.z = coordinate(typed);
                   }};
constexpr Option size{"--size", Topic::box, "CELLS", "cells along x and z (256)",
                      [](Options& options, const Typed& typed) {
                          options.size = extent(typed);
                      }};
constexpr Option x_size{"--x-size", Topic::box, "CELLS", "cells along x (--size)",
                        [](Options& options, const Typed& typed) {
                            options.x_size = extent(typed);
                        }};
constexpr Option z_size{"--z-size", Topic::box, "CELLS", "cells along z (--size)",
                        [](Options& options, const Typed& typed) {
                            options.z_size = extent(typed);
                        }};
// Layers lie along y, so this becomes the y of the box and --layers its y_size.
constexpr Option layer{"--layer", Topic::box, "Y", "the lowest layer (-60)",
                       [](Options& options, const Typed& typed) {
                           options.layer = coordinate(typed);
                       }};
constexpr Option layers{"--layers", Topic::box, "COUNT", "how many layers from --layer up (1)",
                        [](Options& options, const Typed& typed) {
                            options.layers = extent(typed);
                        }};
// The limit of 17 follows from where the groups stand: one takes the top bits of low and another
// starts just below the top 17 bits of low, so at a width of 18 the two would overlap.
constexpr Option bits{"--bits", Topic::candidates, "WIDTH",
                      "width of each of quorrin's three groups, 1 to 17: the top of low, and just "
                      "below the top 17 bits of low and of high (10)",
                      [](Options& options, const Typed& typed) {
                          options.bits = whole_number(typed, 1U, 17U);
                      }};
// The one option that may be repeated. Each occurrence is appended in the order typed, which fixes
// how candidates are numbered.
constexpr Option group{
    "--group",
    Topic::candidates,
    "WORD:LOWEST:WIDTH",
    "a group placed by hand (WORD low or high); repeat for more, the first taking the candidate "
    "number's lowest bits",
    [](Options& options, const Typed& typed) { options.groups.push_back(read_group(typed)); },
    Occurs::repeatedly};
constexpr Option threshold{
    "--threshold", Topic::report, "SIMILARITY",
    "report a similarity (agreeing share of the known cells) above this, from 0 up to but not "
    "including 1 (0.993)",
    [](Options& options, const Typed& typed) {
        options.threshold = read_threshold(typed);
    }};
// Means three things by mode: the threshold for candidates, the fixed budget of --recover in place
// of --margin, and the budget of --seeds.
constexpr Option max_mismatches{
    "--max-mismatches", Topic::report, "COUNT",
    "report at most this many wrong known cells instead", [](Options& options, const Typed& typed) {
        options.max_mismatches =
            whole_number(typed, std::int64_t{0}, std::numeric_limits<std::int64_t>::max());
    }};
constexpr Option best{
    "--best", Topic::report, "COUNT",
    "report only the COUNT candidates with the fewest wrong known cells (among those --threshold "
    "or --max-mismatches passes, if given), a tie going to the lower candidate number; best "
    "first, at the end of the search",
    [](Options& options, const Typed& typed) {
        options.best =
            whole_number(typed, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max());
    }};
// All three names are read here, but command_of refuses tsv for --recover, whose output mixes
// class lines with a summary line.
constexpr Option format{
    "--format", Topic::report, "FORMAT",
    "text (quorrin's lines), jsonl (one JSON object a line) or tsv (a table with a header line, "
    "tab-separated) (text)",
    [](Options& options, const Typed& typed) {
        options.format = one_of<OutputFormat>(typed, {{"text", OutputFormat::text},
                                                      {"jsonl", OutputFormat::jsonl},
                                                      {"tsv", OutputFormat::tsv}});
    }};
constexpr Option heat_map{
    "--heat-map", Topic::report, "FILE",
    "also write a PNG picture of the share of the reported candidates that get each cell wrong",
    [](Options& options, const Typed& typed) {
        options.heat_map = read_output_path(typed, false);
    }};
// A flag: its value is an empty text, so the parameter stays unnamed and being called at all is
// the answer.
constexpr Option recover{
    "--recover", Topic::worlds, "",
    "print the classes of deriver states whose floor gets at most --margin known cells wrong "
    "beyond the fewest (or at most --max-mismatches), fewest first, then a summary line: every "
    "state within its budget lies in a class",
    [](Options& options, const Typed&) {
        options.recover = true;
    }};
// Zero is allowed and prints the summary alone, as the classes are still counted. The upper limit
// bounds the memory, since the classes to print are held.
constexpr Option max_classes{"--max-classes", Topic::worlds, "COUNT",
                             "with --recover: print at most this many classes, up to 4194304 "
                             "(about 100 bytes each held); all are counted (64)",
                             [](Options& options, const Typed& typed) {
                                 options.max_classes =
                                     whole_number(typed, std::uint64_t{0}, most_classes_shown);
                             }};
// The limit is that of a 32-bit number, but it is written as a 64-bit one because whole_number
// deduces a single type from both limits.
constexpr Option margin{
    "--margin", Topic::worlds, "CELLS",
    "with --recover: keep every state with at most this many known cells wrong beyond the fewest "
    "(2): a misread cell can make another state fit better than the world's own",
    [](Options& options, const Typed& typed) {
        options.margin = whole_number(typed, std::int64_t{0},
                                      std::int64_t{std::numeric_limits<std::int32_t>::max()});
    }};
constexpr Option predict{
    "--predict", Topic::worlds, "X,Y,Z,X_SIZE,Y_SIZE,Z_SIZE",
    "with --recover and --write-floor: write the floor of this box that every class found "
    "decides alike ('?' where two decide a cell differently)",
    [](Options& options, const Typed& typed) {
        options.predict = read_box(typed);
    }};
// Gives the range alone. What counts as a fit comes from --max-mismatches or --threshold, and
// check_seed_budget refuses a budget so wide that no seed could fail it.
constexpr Option seeds{
    "--seeds", Topic::worlds, "FIRST..LAST",
    "print the world seeds from FIRST to LAST (seeds as --seed takes them; given unsigned, a "
    "range may cross from 9223372036854775807 to -9223372036854775808) whose floor is within "
    "--max-mismatches or --threshold, in the range's order, as the search passes them; 32-bit "
    "for every seed of 32 signed bits, 64-bit for every seed (with --part)",
    [](Options& options, const Typed& typed) {
        options.seeds = read_seeds(typed);
    }};
constexpr Option engine{
    "--engine", Topic::running, "ENGINE", "readable, exhaustive or pruning (pruning)",
    [](Options& options, const Typed& typed) {
        options.engine = one_of<Engine>(typed, {{"readable", Engine::readable},
                                                {"exhaustive", Engine::exhaustive},
                                                {"pruning", Engine::pruning}});
    }};
// The upper limit bounds what may be asked for; 0 passes through as a value with a meaning of its
// own.
constexpr Option threads{
    "--threads", Topic::running, "COUNT",
    "threads at once, up to 4096 and never more than the CPUs this process may use (0: one per "
    "such CPU)",
    [](Options& options, const Typed& typed) {
        options.threads = whole_number(typed, 0U, 4096U);
    }};
// Cuts the candidates of a search, or the seeds when --seeds is given. command_of does the
// cutting, once it knows how many candidates there are.
constexpr Option part{
    "--part", Topic::running, "K/N",
    "only the K-th of N contiguous ranges of candidates; the outputs of parts 1..N in order are "
    "the whole output (with --best, each part's own best)",
    [](Options& options, const Typed& typed) {
        options.part = read_part(typed);
    }};
// The one output that may go to standard output; the pictures pass false and refuse "-".
constexpr Option write_floor{"--write-floor", Topic::files, "FILE",
                             "write the reference floor as a floor file ('-': standard output)",
                             [](Options& options, const Typed& typed) {
                                 options.write_floor = read_output_path(typed, true);
                             }};
constexpr Option picture{"--picture", Topic::files, "FILE",
                         "write the reference floor as a PNG picture, layers side by side",
                         [](Options& options, const Typed& typed) {
                             options.picture = read_output_path(typed, false);
                         }};
// The text is not looked at here, so a malformed candidate is refused only once command_of has the
// groups it is to be read against.
constexpr Option mark{
    "--mark", Topic::files, "CANDIDATE",
    "with --picture: mark the cells where this candidate disagrees: its number, or its state as a "
    "result line shows it ('high:H low:L')",
    [](Options& options, const Typed& typed) {
        options.mark = typed.text;
    }};
constexpr Option picture_candidate{
    "--picture-candidate", Topic::files, "CANDIDATE",
    "with --picture: draw this candidate's own floor beside the reference, named as for --mark",
    [](Options& options, const Typed& typed) {
        options.picture_candidate = typed.text;
    }};
// Sizes both kinds of picture. Whether it was typed is also kept in the Command, so that a picture
// too large is blamed on the right option.
constexpr Option scale{"--scale", Topic::files, "PIXELS",
                       "with --picture or --heat-map: pixels per cell side, 1 to 64 (1)",
                       [](Options& options, const Typed& typed) {
                           options.scale = whole_number(typed, 1, 64);
                       }};

}  // namespace option

// Every option, in the order the help lists them under their topics and
// their values are read.
constexpr std::array every_option{
    &option::seed,    &option::floor,       &option::state,
    &option::mirror,  &option::x,           &option::z,
    &option::size,    &option::x_size,      &option::z_size,
    &option::layer,   &option::layers,      &option::bits,
    &option::group,   &option::threshold,   &option::max_mismatches,
    &option::best,    &option::format,      &option::heat_map,
    &option::recover, &option::max_classes, &option::margin,
    &option::predict, &option::seeds,       &option::engine,
    &option::threads, &option::part,        &option::write_floor,
    &option::picture, &option::mark,        &option::picture_candidate,
    &option::scale,
};

// A command line as typed: the values given for each option, in order, and
// a flag's occurrences as empty values.
class CommandLine {
public:
    // Creates an empty entry when there is none. read_command_line hands the reference to CLI11,
    // which fills it during parsing; adding further options does not move it, since the elements
    // of a std::map stay where they are.
    std::vector<std::string>& values(const Option& option) { return values_[&option]; }
    // Lookup without an entry being made: an unknown option gives one shared empty list, static so
    // that the reference outlives the call.
    const std::vector<std::string>& values(const Option& option) const {
        static const std::vector<std::string> none;
        const auto found = values_.find(&option);
        return found == values_.end() ? none : found->second;
    }
    // Goes by the values and not by the entry, since read_command_line makes an entry for each
    // option whether or not it was typed. An option given with an empty value still counts as
    // given.
    bool given(const Option& option) const { return !values(option).empty(); }
    // The value of an option given once.
    Typed typed(const Option& option) const { return {option.name, values(option).front()}; }

private:
    // Keyed by the address of the definition, so an option has to be passed on by reference or
    // pointer: a copy of it would have another address and look as if it had not been given.
    std::map<const Option*, std::vector<std::string>> values_;
};

// Reads the values of every option into its field, in the order of
// every_option; refuses an option given more than once that may not be.
Options read_options(const CommandLine& line) {
    Options options;
    for (const Option* option : every_option) {
        const std::vector<std::string>& values = line.values(*option);
        // Checked before any value is read, as the second value would otherwise overwrite the
        // first in its field without a word. The refusal shows the first two values and "..." for
        // more.
        if (values.size() > 1 && option->occurs == Occurs::once) {
            throw UsageError(std::string(option->name) + " is given " +
                             std::to_string(values.size()) + " times (" + shown(values[0]) + ", " +
                             shown(values[1]) + (values.size() > 2 ? ", ..." : "") +
                             "); give it once");
        }
        // Runs not at all for an option that was not given, which leaves its field empty, false or
        // without groups.
        for (const std::string& value : values) {
            option->read(options, Typed{option->name, value});
        }
    }
    return options;
}

// The options that say the same thing twice, or that do nothing in the run
// asked for.
void check_combinations(const CommandLine& line) {
    // Asks only which options were given and never looks at a value, so it can run before
    // read_options. A line with both a bad pair and a bad value is refused for the pair.
    const auto given = [&](const Option& option) {
        return line.given(option);
    };
    // Refuses two options that exclude each other; `why` completes the sentence after their names.
    const auto refuse_pair = [&](const Option& first, const Option& second, const char* why) {
        if (given(first) && given(second)) {
            throw UsageError(std::string(first.name) + " and " + second.name + " " + why);
        }
    };
    refuse_pair(option::seed, option::floor, "both give the reference floor: give one of them");
    refuse_pair(option::bits, option::group, "both place the candidate bits: give one of them");
    refuse_pair(option::threshold, option::max_mismatches,
                "both say what is reported: give one of them");
    refuse_pair(option::state, option::seed, "both give the reference floor: give one of them");
    refuse_pair(option::state, option::floor, "both give the reference floor: give one of them");
    refuse_pair(option::recover, option::seeds,
                "both ask what lies behind the floor, the states or the seeds: give one of them");
    // These three have a meaning for a recovery alone. Refusing them here also lets the checks
    // further down take --predict as a sign that --recover was given.
    for (const Option* other : {&option::max_classes, &option::margin, &option::predict}) {
        if (given(*other) && !given(option::recover)) {
            throw UsageError(std::string(other->name) + " goes with " + option::recover.name +
                             ", the classes it counts");
        }
    }
    refuse_pair(option::margin, option::max_mismatches,
                "both set the budget of wrong cells: give one of them");
    if (given(option::mirror) && !given(option::state)) {
        throw UsageError(std::string(option::mirror.name) + " goes with " + option::state.name +
                         ", the states it mirrors");
    }
    // Under --recover the two go together: the one names the box, the other the file. The
    // inequality is true when exactly one of them is given, and the message then tells which half
    // is lacking.
    if (given(option::predict) != given(option::write_floor) && given(option::recover)) {
        throw UsageError(given(option::predict)
                             ? std::string(option::predict.name) + " goes with " +
                                   option::write_floor.name + ", the file it writes the floor to"
                             : std::string(option::write_floor.name) + " goes with " +
                                   option::recover.name + " only through " + option::predict.name +
                                   ", the box it predicts");
    }
    // The two modes that replace the search of candidates share one list of options that would
    // have no effect; the second item of each pair completes the sentence.
    for (const auto& [mode, searched] :
         {std::pair(&option::recover, "deriver states"), std::pair(&option::seeds, "seeds")}) {
        if (!given(*mode)) {
            continue;
        }
        for (const Option* other : {&option::bits, &option::group, &option::best, &option::engine,
                                    &option::heat_map, &option::write_floor, &option::picture}) {
            // --write-floor is let through when --predict is given. That happens under --recover
            // alone, since --predict needs it and --recover with --seeds has been refused above.
            if (given(*other) && !(other == &option::write_floor && given(option::predict))) {
                throw UsageError(std::string(other->name) + " does nothing with " + mode->name +
                                 ", which searches " + searched + " in place of candidates");
            }
        }
    }
    if (given(option::recover)) {
        if (given(option::threshold)) {
            throw UsageError(std::string(option::threshold.name) + " does nothing with " +
                             option::recover.name +
                             ", which reports the states with at most --margin known cells "
                             "wrong beyond the fewest, or at most --max-mismatches");
        }
        if (given(option::part)) {
            throw UsageError(std::string(option::part.name) + " does nothing with " +
                             option::recover.name +
                             ", which cannot be cut into parts: it runs on every thread of one "
                             "machine (--threads)");
        }
    }
    // The box of a floor file is fixed by its contents, so options that size or place it would be
    // ignored; they are refused instead.
    if (given(option::floor)) {
        for (const Option* other :
             {&option::size, &option::x_size, &option::z_size, &option::layer, &option::layers}) {
            if (given(*other)) {
                throw UsageError(std::string(other->name) + " does nothing with " +
                                 option::floor.name +
                                 ": a floor file gives its own box, which only --x and --z move");
            }
        }
        // True when one of the two is given without the other. command_of relies on the pair: it
        // looks at x and then reads z unasked.
        if (given(option::x) != given(option::z)) {
            throw UsageError(std::string(option::x.name) + " and " + option::z.name +
                             " move a floor file together: give both or neither");
        }
    }
    for (const Option* other : {&option::mark, &option::picture_candidate}) {
        if (given(*other) && !given(option::picture)) {
            throw UsageError(std::string(other->name) + " goes with " + option::picture.name +
                             ", the picture it is drawn in");
        }
    }
    // Either kind of picture is enough to give the scale a meaning.
    if (given(option::scale) && !given(option::picture) && !given(option::heat_map)) {
        throw UsageError(std::string(option::scale.name) + " goes with " + option::picture.name +
                         " or " + option::heat_map.name + ", the picture it sizes");
    }
    if (given(option::heat_map)) {
        for (const Option* other : {&option::write_floor, &option::picture}) {
            if (given(*other)) {
                throw UsageError(std::string(option::heat_map.name) + " and " + other->name +
                                 ": a heat map maps what a search reports, and " + other->name +
                                 " writes a file in place of a search: give one of them");
            }
        }
    }
    // Without --recover these two write the reference and search nothing, so options that steer a
    // search or its report are refused. Under --recover, --write-floor takes the predicted floor
    // of a run that does search, and --format and --threads keep their use.
    if ((given(option::write_floor) || given(option::picture)) && !given(option::recover)) {
        const std::string files =
            std::string(option::write_floor.name) + " or " + option::picture.name;
        for (const Option* other :
             {&option::threshold, &option::max_mismatches, &option::best, &option::format,
              &option::engine, &option::threads, &option::part}) {
            if (given(*other)) {
                throw UsageError(std::string(other->name) + " does nothing with " + files +
                                 ", which write files in place of a search");
            }
        }
        // The groups matter to a picture only as the key to a candidate's number; with neither
        // --mark nor --picture-candidate they would change nothing.
        if (!given(option::mark) && !given(option::picture_candidate)) {
            for (const Option* other : {&option::bits, &option::group}) {
                if (given(*other)) {
                    throw UsageError(std::string(other->name) + " does nothing with " + files +
                                     " but with " + option::mark.name + " or " +
                                     option::picture_candidate.name + ", which name a candidate");
                }
            }
        }
    }
}

// The box the box options give, each part not given as in quorrin's.
CellBox box_of(const Options& options) {
    // Fills the gaps from quorrin's question, one part at a time. An extent goes from its own
    // option to --size to the standard: --size 128 --x-size 64 gives 64 cells along x and 128
    // along z.
    const CellBox standard = standard_question().box;
    return {.x = options.x.value_or(standard.x),
            .y = options.layer.value_or(standard.y),
            .z = options.z.value_or(standard.z),
            .x_size = options.x_size.value_or(options.size.value_or(standard.x_size)),
            .y_size = options.layers.value_or(standard.y_size),
            .z_size = options.z_size.value_or(options.size.value_or(standard.z_size))};
}

// The refusal of a request read from `line`: the options that gave the part
// of it that `error` refuses, and what is wrong with that part.
std::string refusal_of(const RequestError& error, const CellBox& box, const CommandLine& line) {
    // An extent as read is at least 1, so an axis refused ends past the
    // coordinates.
    const auto axis = [](const Option& origin, const Option& extent, std::int32_t first,
                         std::int32_t cells) {
        // The largest coordinate is one less than the largest 32-bit number, so that the end of
        // the box, one past its last cell, still fits in 32 bits. A box at 2147483600 with 256
        // cells would end at 2147483856 and is refused.
        return std::string(origin.name) + " " + std::to_string(first) + " with " + extent.name +
               " " + std::to_string(cells) + ": the box would end past " +
               std::to_string(std::numeric_limits<std::int32_t>::max() - 1) +
               ", the largest coordinate it may hold";
    };
    // Names the option that set the extent, with --size standing for the default too. The return
    // type is written out so that the definition itself is returned and not a copy.
    const auto extent_along = [&](const Option& extent) -> const Option& {
        return line.given(extent) ? extent : option::size;
    };
    switch (error.part()) {
        case RequestPart::box_x:
            return axis(option::x, extent_along(option::x_size), box.x, box.x_size);
        case RequestPart::box_y:
            return axis(option::layer, option::layers, box.y, box.y_size);
        case RequestPart::box_z:
            return axis(option::z, extent_along(option::z_size), box.z, box.z_size);
        // Lists the extents that were typed, as they were typed, and then the product in the order
        // x, z, y: --size 50 --layers 9 would read "--size 50 --layers 9: the box would hold 50 x
        // 50 x 9 = 22500 cells".
        case RequestPart::box_cells: {
            std::string extents;
            for (const Option* extent :
                 {&option::size, &option::x_size, &option::z_size, &option::layers}) {
                if (line.given(*extent)) {
                    extents += (extents.empty() ? "" : " ") + std::string(extent->name) + " " +
                               line.typed(*extent).text;
                }
            }
            return extents + ": the box would hold " + std::to_string(box.x_size) + " x " +
                   std::to_string(box.z_size) + " x " + std::to_string(box.y_size) + " = " +
                   std::to_string(cell_count(box)) + " cells; at most " +
                   std::to_string(max_cells) + " are allowed";
        }
        // --bits stands in for the default groups when neither option was given.
        case RequestPart::groups:
            return std::string(line.given(option::group) ? option::group.name : option::bits.name) +
                   ": " + error.what();
        case RequestPart::threshold:
            return std::string("the threshold: ") + error.what();
        case RequestPart::best:
            return std::string(option::best.name) + ": " + error.what();
        // For these parts no single option can be blamed, so the library's own words are used as
        // they are.
        case RequestPart::reference:  // a world's floor until the reference floor is made
        case RequestPart::other:
            break;
    }
    return error.what();
}

// The run the options ask for, its request checked but for the reference
// floor that --floor or --state gives.
Command command_of(const CommandLine& line, const Options& options) {
    // Starts from the defaults of Command and Request and overwrites what the options say. The
    // order matters: the groups and threshold are set before check_request, and the candidates are
    // counted and read after it.
    Command command;
    Request& request = command.request;
    // The two are never given together, as check_combinations has refused that. With neither, the
    // mode stays as Command sets it.
    if (options.recover) {
        command.mode = Mode::recover;
    } else if (options.seeds) {
        command.mode = Mode::seeds;
    }
    // With a floor file only the path and the origin are noted. The box and the reference keep
    // their defaults until read_reference_floor replaces them, so the check below does not yet
    // concern the floor.
    if (options.floor) {
        command.reference_path = *options.floor;
        if (options.x) {
            command.reference_origin = FloorOrigin{*options.x, *options.z};
        }
    } else {
        if (options.seed) {
            request.reference = WorldSeed{*options.seed};
        }
        request.box = box_of(options);
    }
    // The states are kept beside the request, which holds a world's floor until
    // read_reference_floor predicts theirs. The text is kept for the refusals made there, when the
    // CommandLine is no longer at hand.
    if (options.state) {
        command.state = options.state;
        command.typed.state = line.typed(option::state).text;
        command.mirror = options.mirror;
    }
    // Groups placed by hand or the three of a given width; with neither, the request keeps its
    // default groups.
    if (!options.groups.empty()) {
        request.groups = options.groups;
    } else if (options.bits) {
        request.groups = standard_groups(*options.bits);
    }
    if (options.max_mismatches) {
        request.threshold = MismatchesAtMost{*options.max_mismatches};
    } else if (options.threshold) {
        request.threshold = SimilarityAbove{*options.threshold};
    }
    if (options.best) {
        request.best = BestN{*options.best};
        // Without a threshold of its own, every candidate competes.
        if (!options.threshold && !options.max_mismatches) {
            // The largest count a 64-bit number holds is more cells than any box has, so each
            // candidate passes and --best alone decides. Without this the default threshold would
            // stay in force and could leave fewer than COUNT.
            request.threshold = MismatchesAtMost{std::numeric_limits<std::int64_t>::max()};
        }
    }
    // The library's refusal speaks of parts of a request; refusal_of turns it into the options
    // that gave that part.
    try {
        check_request(request);
    } catch (const RequestError& error) {
        throw UsageError(refusal_of(error, request.box, line));
    }
    // Counted after the check, so the groups are known to be valid.
    const std::uint64_t candidates = candidate_count(request.groups);

    command.format = options.format.value_or(OutputFormat::text);
    // An engine not given stays the one that Command starts with.
    command.search.engine = options.engine.value_or(command.search.engine);
    command.search.threads = options.threads.value_or(0);
    if (command.mode == Mode::recover) {
        // The margin beyond the fewest is the default kind of budget; a fixed count replaces it
        // just below. check_combinations has made sure that the two options are not both given.
        command.budget = FewestMismatches{options.margin.value_or(default_margin)};
        if (options.max_mismatches) {
            command.budget = MismatchesAtMost{*options.max_mismatches};
        }
        command.predict = options.predict;
        command.max_classes = options.max_classes.value_or(command.max_classes);
        if (command.format == OutputFormat::tsv) {
            refuse(line.typed(option::format),
                   "a recovery prints classes and a summary line; expected text or jsonl");
        }
    }
    if (options.seeds) {
        // Two copies on purpose: seed_range stays the whole range, while seeds may be cut to a
        // part below.
        command.seed_range = *options.seeds;
        command.seeds = command.seed_range;
        command.typed.seeds = line.typed(option::seeds).text;
        // Keeps the budget as typed for check_seed_budget, which runs after the floor is read and
        // has to name the value it refuses. An empty text there means that the option was not
        // given.
        for (const auto& [budget, typed] :
             {std::pair(&option::threshold, &command.typed.threshold),
              std::pair(&option::max_mismatches, &command.typed.max_mismatches)}) {
            if (line.given(*budget)) {
                *typed = line.typed(*budget).text;
            }
        }
    }
    // The range of candidates is set in each mode that takes a part; for --seeds the seeds are cut
    // as well, and it is that cut the seed question is made from.
    if (options.part) {
        const auto [index, count] = *options.part;
        command.part = index;
        command.search.range = part_of(candidates, index, count);
        command.typed.part = line.typed(option::part).text;
        if (command.mode == Mode::seeds) {
            try {
                command.seeds = seed_part(command.seed_range, index, count);
            } catch (const RequestError& error) {
                // seed_part knows nothing of the command line, so its reason is put behind the
                // option and value.
                refuse(line.typed(option::part), error.what());
            }
        }
    }
    // Every seed at once (64-bit, or a range of all 2^64 in either order),
    // or a part that holds them all.
    if (command.mode == Mode::seeds && command.seeds && holds_every_seed(*command.seeds)) {
        // Shown when a part was asked for and still holds all seeds, as 1/1 does.
        const std::string part =
            options.part ? " " + std::string(option::part.name) + " " + quote(command.typed.part)
                         : "";
        throw UsageError(std::string(option::seeds.name) + " " + quote(command.typed.seeds) + part +
                         ": 2^64 seeds are more than one run can search: give --part K/N with N "
                         "of 2 or more, and run the parts on as many machines");
    }

    // An empty path means that the file was not asked for; the readers of the three options refuse
    // an empty value, so the two cannot be confused.
    command.floor_file_path = options.write_floor.value_or("");
    command.picture_path = options.picture.value_or("");
    command.heat_map_path = options.heat_map.value_or("");
#ifndef QUORRIN_PICTURES
    // In a build without libpng and cairo the canvas functions that would draw throw
    // std::logic_error, so both picture options are refused here, before a search could run for
    // nothing.
    for (const auto& [picture, path] : {std::pair(&option::picture, &command.picture_path),
                                        std::pair(&option::heat_map, &command.heat_map_path)}) {
        if (!path->empty()) {
            throw UsageError(std::string(picture->name) + " '" + *path +
                             "': this quorrin-search is built without pictures (libpng and cairo)");
        }
    }
#endif
    // Read last because it needs the final groups: the same number names another state under other
    // groups.
    if (options.mark) {
        command.mark = read_candidate(Typed{option::mark.name, *options.mark}, request.groups);
    }
    if (options.picture_candidate) {
        command.beside = read_candidate(
            Typed{option::picture_candidate.name, *options.picture_candidate}, request.groups);
    }
    if (options.scale) {
        command.scale = *options.scale;
        // Remembers that the option was typed, even with its default value, so that
        // check_picture_sizes can name it.
        command.typed.scale = true;
    }
    return command;
}

// A file as the system knows it, whatever path names it (a link, another
// spelling, standard input).
struct FileIdentity {
    // The inode number is unique within one device alone, so both are needed to tell two files
    // apart.
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// A floor file read, and the regular file it was read from, if it was one.
struct FloorRead {
    FloorFile floor;
    // Empty for a pipe or terminal, and when fstat fails; there is then no file that an output
    // could overwrite, or none that could be recognised.
    std::optional<FileIdentity> file;
};

// Reads the floor file at `path` ("-": standard input) a piece at a time, so
// that a bad or endless input is refused at its first bad line.
FloorRead read_floor(const std::string& path, std::optional<FloorOrigin> origin) {
    // Opens, identifies and reads the input in one go. The identity is taken from the open
    // descriptor, not by a second look at the path, so it belongs to the very file whose bytes are
    // read.
    const bool standard_input = path == "-";
    const std::string named = std::string(option::floor.name) + " " + shown(path) +
                              (standard_input ? " (standard input)" : "");
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError(named + ": cannot read it: " + std::strerror(errno));
    }
    // Closes the file on each way out, the exceptions included, but leaves standard input open, as
    // it was not opened here.
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) {
                ::close(fd);
            }
        }
    } closer{fd, !standard_input};
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    // Opening a directory for reading succeeds on Linux and only the read fails, with a less
    // helpful message, so it is caught first.
    if (known && S_ISDIR(status.st_mode)) {
        throw UsageError(named + ": a directory, not a floor file");
    }
    std::optional<FileIdentity> file;
    if (known && S_ISREG(status.st_mode)) {
        file = FileIdentity{status.st_dev, status.st_ino};
    }
    try {
        FloorFileReader reader(origin);
        // 64 << 10 is 65536 bytes. The buffer is used again for each piece, so this part of the
        // memory does not grow with the input.
        std::vector<char> buffer(std::size_t{64} << 10U);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // Zero bytes is the end of the input. A short read is not: a pipe may deliver less
            // than the buffer holds, and the loop goes on.
            if (got == 0) {
                break;
            }
            if (got < 0) {
                // A signal that arrived before any byte was read; nothing is lost, and the read is
                // tried again.
                if (errno == EINTR) {
                    continue;
                }
                throw UsageError(named + ": cannot read it: " + std::strerror(errno));
            }
            // A piece may end in the middle of a line, so the reader has to carry the rest over to
            // the next. A bad line throws FloorFileError from here, before more input is taken.
            reader.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        return {reader.finish(), file};
    } catch (const FloorFileError& error) {
        throw UsageError(named + ": " + error.what());
    }
}

// Throws a UsageError that starts with `named` unless `request` can be
// searched.
void check(const Request& request, const std::string& named) {
    // Used after the reference floor is in place, when the fault lies with the floor or states and
    // not with a single number on the command line, so one name in front is enough.
    try {
        check_request(request);
    } catch (const RequestError& error) {
        throw UsageError(named + ": " + error.what());
    }
}

// The shortest decimal that reads back to `value`, in plain notation, as
// the result lines write a similarity.
std::string similarity_words(double value) {
    std::array<char, 32> text{};
    // std::to_chars writes no terminating null, so the string is built from the first character up
    // to the end it returns.
    const auto written = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed);
    return {text.begin(), written.ptr};
}

// Refuses the budget of --seeds when it lets every seed through: when no
// seed's floor can get more known cells wrong than it allows (the floor's
// `known` cells, of which a seed can get `most` wrong). The refusal names
// the option that gave it, --max-mismatches or --threshold, and what it may
// be.
void check_seed_budget(const Command& command, std::int64_t known, std::int64_t most) {
    // Below `most`, at least the worst floor a seed could give fails, so the search still tells
    // something. With 64 known cells of which a seed can get 40 wrong, a budget of 39 passes and
    // one of 40 is refused.
    if (command.seed_budget < most) {
        return;
    }
    const std::string wrong = "every seed fits: no seed's floor gets more than " +
                              std::to_string(most) + " of the " + std::to_string(known) +
                              " known cells wrong";
    const std::string most_allowed = std::to_string(most - 1);
    // The similarity at `most` wrong cells is itself an allowed threshold, because a fit has to
    // lie above it. With 40 of 64 cells wrong it is 24/64 = 0.375, and a seed at exactly 0.375 is
    // not reported.
    const std::string lowest = similarity_words(similarity_of(known, most));
    if (!command.typed.max_mismatches.empty()) {
        refuse(Typed{option::max_mismatches.name, command.typed.max_mismatches},
               wrong + "; expected at most " + most_allowed + " with " + option::seeds.name);
    }
    if (!command.typed.threshold.empty()) {
        refuse(Typed{option::threshold.name, command.typed.threshold},
               wrong + " (a similarity of " + lowest + "); expected a similarity from " + lowest +
                   " up to but not including 1 with " + option::seeds.name);
    }
    // Neither option was typed, so the standard threshold set the budget and is shown instead.
    // std::get throws if the standard question ever holds another kind of threshold.
    const double standard = std::get<SimilarityAbove>(standard_question().threshold).value;
    throw UsageError(std::string(option::seeds.name) + " " + quote(command.typed.seeds) +
                     " with the threshold " + similarity_words(standard) +
                     " (no --threshold or --max-mismatches given): " + wrong +
                     "; expected --max-mismatches of at most " + most_allowed +
                     " or --threshold of at least " + lowest);
}

// Refuses a file to write (`written`, its option and path) that is the floor
// file read: written, it would replace the run's own input (and lose its
// comments). The file is compared, not the path, so that links and other
// spellings of it are caught.
void refuse_writing_over(const Typed& written, const std::string& floor_path,
                         const FileIdentity& floor_file) {
    const std::string& path = written.text;
    struct stat status {};
    // Passes an output not asked for, standard output, and a path that cannot be looked up, as one
    // that does not exist yet. stat follows links, so a link to the input compares equal to it.
    if (path.empty() || path == "-" || ::stat(path.c_str(), &status) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != floor_file) {
        return;
    }
    refuse(written, "the file that " + std::string(option::floor.name) + " " + shown(floor_path) +
                        " reads; the run would write over its own input: give another path");
}

}  // namespace

// Takes the cells from the request as it stands, so a floor file or state has to be resolved by
// read_reference_floor first.
Recovery recovery_of(const Command& command) {
    return Recovery{.box = command.request.box,
                    .floor = ObservedFloor{reference_cells(command.request)},
                    .budget = command.budget,
                    .max_classes = command.max_classes};
}

// Needs seed_budget as well as the reference, both of which read_reference_floor sets. When
// command.seeds is empty the whole range stands in for it; a caller that must know whether there
// are seeds to search has to test command.seeds itself.
SeedQuestion seed_question_of(const Command& command) {
    return SeedQuestion{.box = command.request.box,
                        .floor = ObservedFloor{reference_cells(command.request)},
                        .budget = MismatchesAtMost{command.seed_budget},
                        .seeds = command.seeds.value_or(command.seed_range)};
}

Command read_command_line(std::span<const char* const> arguments) {
    CLI::App app(description, "quorrin-search");
    app.footer(examples);
    app.set_version_flag("--version", "quorrin-search " QUORRIN_VERSION);
    // Lets CLI11 gather what it does not recognise instead of failing, so that it can be refused
    // below in this program's own words.
    app.allow_extras();
    std::map<Topic, CLI::Option_group*> groups;
    for (const TopicHelp& topic : topics) {
        groups[topic.topic] = app.add_option_group(topic.name, topic.title);
    }
    // Every value is taken as typed, as text, and read here: one value an
    // occurrence, every occurrence kept, so that a repeated option is seen.
    // A flag counts its occurrences.
    CommandLine line;
    // CLI11 keeps a reference to each count and writes to it while parsing; a std::map keeps its
    // elements in place as others are added.
    std::map<const Option*, int> flags;
    for (const Option* option : every_option) {
        CLI::Option_group& group = *groups.at(option->topic);
        if (*option->placeholder == '\0') {
            group.add_flag(option->name, flags[option], option->help);
            continue;
        }
        group.add_option(option->name, line.values(*option), option->help)
            ->type_name(option->placeholder)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    Command command;
    try {
        // The first argument is taken as the program's name and not parsed. The handlers run from
        // the special to the general: help, version and mismatch are all kinds of ParseError,
        // which would otherwise catch them first.
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp&) {
        // Returned with the text to print and the defaults for the rest. No option has been read
        // or checked, so --help works beside options that would be refused.
        command.text = app.help();
        return command;
    } catch (const CLI::CallForVersion& version) {
        command.text = std::string(version.what()) + "\n";
        return command;
    } catch (const CLI::ArgumentMismatch& error) {
        // "--seed: 1 required TEXT missing": an option at the end, or with an
        // empty value after '='.
        const std::string what = error.what();
        // Keeps what stands before the first colon, the option's name: "--seed: 1 required TEXT
        // missing" becomes "--seed needs a value (see --help)".
        throw UsageError(what.substr(0, what.find(':')) + " needs a value (see --help)");
    } catch (const CLI::ParseError& error) {
        std::string what = error.what();
        while (!what.empty() && what.back() == '\n') {
            what.pop_back();
        }
        throw UsageError(what + " (see --help)");
    }
    if (const std::vector<std::string> extra = app.remaining(); !extra.empty()) {
        const std::string& first = extra.front();
        // A lone "-" is not an option but a stray argument, so it takes the second message.
        if (first.starts_with('-') && first.size() > 1) {
            throw UsageError("unknown option " + shown(first) + " (see --help)");
        }
        throw UsageError("unexpected argument " + shown(first) +
                         ": quorrin-search takes only options (see --help)");
    }
    for (const Option* option : every_option) {
        if (const auto flag = flags.find(option); flag != flags.end()) {
            const int count = flag->second;
            if (count > 1) {
                throw UsageError(std::string(option->name) + " is given " + std::to_string(count) +
                                 " times; give it once");
            }
            // Turns the count into that many empty values. After the test above it is 0 or 1, so a
            // flag that was not typed has no values and given() is false, and one that was typed
            // is read once.
            line.values(*option).assign(static_cast<std::size_t>(count), "");
        }
    }
    // Before the values are read, so that command_of can rely on the pairings, such as z being
    // given whenever x is with a floor file.
    check_combinations(line);
    return command_of(line, read_options(line));
}

// Replaces the reference by the observed or predicted floor and then makes the checks that need
// it. A request for a plain world seed passes through the first part unchanged, as command_of has
// already checked it.
void read_reference_floor(Command& command) {
    Request& request = command.request;
    if (!command.reference_path.empty()) {
        FloorRead read = read_floor(command.reference_path, command.reference_origin);
        // The file brings its own box, and the cells belong to that box, so both are set before
        // the request is checked again.
        request.box = read.floor.box;
        request.reference = ObservedFloor{std::move(read.floor.cells)};
        check(request, std::string(option::floor.name) + " " + shown(command.reference_path));
        if (read.file) {
            // Each output path is compared, empty ones too, which refuse_writing_over lets pass.
            // This runs before any output is opened, since opening it for writing could already
            // destroy the input.
            for (const auto& [written, path] :
                 {std::pair(&option::write_floor, &command.floor_file_path),
                  std::pair(&option::picture, &command.picture_path),
                  std::pair(&option::heat_map, &command.heat_map_path)}) {
                refuse_writing_over(Typed{written->name, *path}, command.reference_path,
                                    *read.file);
            }
        }
    }
    // The box is the one from the box options, because --state and --floor are not given together.
    // The mirrored states are predicted over it in place of the states themselves.
    if (command.state && command.mirror) {
        try {
            request.reference = ObservedFloor{
                predict_floor(mirror_states(*command.state, *command.mirror), request.box)};
        } catch (const RequestError& error) {
            throw UsageError(std::string(option::mirror.name) + " " +
                             std::to_string(*command.mirror) + ": " + error.what());
        }
        check(request,
              std::string(option::state.name) + " " + quote(command.typed.state) + " over the box");
    } else if (command.state) {
        // Cells that the free bits could change come out unknown. A state that leaves too much
        // open is refused by the check that follows, not here.
        request.reference = ObservedFloor{predict_floor(*command.state, request.box)};
        check(request,
              std::string(option::state.name) + " " + shown(command.typed.state) + " over the box");
    }
    if (command.mode == Mode::recover) {
        try {
            // Builds the question just to check it, so that a recovery that cannot run is refused
            // before the caller starts one.
            check_recovery(recovery_of(command));
        } catch (const RequestError& error) {
            throw UsageError(std::string(option::recover.name) + ": " + error.what());
        }
    }
    if (command.mode == Mode::seeds) {
        // Never negative: a request checked has a known cell, which every
        // threshold lets a seed get right.
        const std::int64_t known = known_cell_count(request);
        // Turns either kind of threshold into a count of cells. With 10 known cells, a similarity
        // above 0.5 leaves room for 4 wrong ones, as 5 would give exactly 0.5.
        command.seed_budget = mismatch_limit(known, request.threshold);
        const SeedQuestion question = seed_question_of(command);
        // Checks a question and names --seeds, with the part if one was given, in the refusal.
        const auto check_named = [&](const SeedQuestion& asked) {
            try {
                check_seed_question(asked);
            } catch (const RequestError& error) {
                const std::string part =
                    command.typed.part.empty()
                        ? ""
                        : " " + std::string(option::part.name) + " " + shown(command.typed.part);
                throw UsageError(std::string(option::seeds.name) + " " +
                                 shown(command.typed.seeds) + part + ": " + error.what());
            }
        };
        // The floor first, with a budget and a range that any floor takes;
        // then the budget, named by the option that gave it.
        check_named({.box = question.box,
                     .floor = question.floor,
                     .budget = MismatchesAtMost{0},
                     .seeds = SeedRange{0, 0}});
        // Comes after the floor has been checked on its own, so a fault of the floor is not
        // reported as one of the budget.
        check_seed_budget(command, known, most_seed_mismatches(question.box, question.floor));
        // With no seeds there is nothing more to check: the floor and budget have passed, and
        // seed_question_of would have put the whole range in their place.
        if (command.seeds) {
            check_named(question);
        }
    }
}

void check_picture_sizes(const Command& command) {
    const Request& request = command.request;
    // The cells whose state the reference leaves open. For a floor file this is right only after
    // read_reference_floor has set the box and the cells.
    const auto unknown = static_cast<std::uint64_t>(cell_count(request.box)) -
                         static_cast<std::uint64_t>(known_cell_count(request));
    const auto known = static_cast<std::uint64_t>(known_cell_count(request));
    // A picture too large is refused naming --scale when it is given, and
    // the picture's own option when not.
    const auto check = [&](const Option& picture, const std::function<Sheet()>& sheet) {
        // Lays the sheet out and throws the layout away: what counts is whether it throws, which
        // shows before any work that the picture would be too large.
        try {
            static_cast<void>(sheet_layout(sheet()));
        } catch (const std::invalid_argument& error) {
            throw UsageError(std::string(command.typed.scale ? option::scale.name : picture.name) +
                             ": " + error.what());
        }
    };
    if (!command.picture_path.empty()) {
        // How many cells a candidate gets wrong is not counted yet, so each kind of mistake is
        // given as `known`, the most there can be.
        check(option::picture, [&] {
            return floor_sheet_outline(
                floor_picture_of(request, command.mark, command.beside, command.scale),
                command.mark.has_value(), command.beside.has_value(),
                {.unknown = unknown, .extra = known, .missing = known});
        });
    }
    if (!command.heat_map_path.empty()) {
        // The range may reach past the last candidate, so its end is cut to the count of
        // candidates first.
        const std::uint64_t end =
            std::min(command.search.range.end, candidate_count(request.groups));
        // The start is cut to that end as well, or the unsigned subtraction could wrap. With 1000
        // candidates and a range from 1200 to 2000 both become 1000, and none are left.
        const std::uint64_t candidates = end - std::min(command.search.range.begin, end);
        check(option::heat_map, [&] {
            // The search has not run, so the outline is made with the largest counts it could
            // report. The number of candidates is raised to at least 1 here, while `most` and the
            // caption keep the true count, which may be 0.
            return heat_map_outline(request.box,
                                    {.candidates = std::max<std::uint64_t>(candidates, 1),
                                     .cells_wrong = known,
                                     .known = known,
                                     .most = candidates,
                                     .unknown = unknown},
                                    heat_map_caption(request, candidates), command.scale);
        });
    }
}

}  // namespace quorrin
