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
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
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
      a floor someone observed ('#' bedrock, '.' clear, '?' unknown; see the
      README), at most three of its known cells wrong.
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

The world behind an observed floor (see the README):
  quorrin-search --recover --floor examples/observed_world.txt --format jsonl
      the classes of deriver states (every one of the 2^128) with the fewest
      wrong known cells; the last line sums them up, with the bits every
      class shares ("common").
  quorrin-search --recover --seed 12345 --size 32 --layer -63 --layers 4
      the states behind world 12345's floor over 32 x 32 x 4 cells.
  quorrin-search --state 3661728055296:3971958553165430784:18446603336489631743:268435455
      --x 1000 --z 1000 --size 32 --layer -63 --layers 4 --write-floor -
      the floor a recovered state predicts elsewhere ('?' where its free bits
      could change a cell); --picture draws it, and a search may take it as
      its reference.
  quorrin-search --seeds 32-bit --floor examples/observed_world.txt --max-mismatches 8
      every world seed of 32 signed bits whose floor gets at most three known
      cells wrong, in seed order; --seeds -5000..5000 searches a range, and
      --seeds 64-bit --part K/N a part of every seed.
)";

// One option of the command line: its name, the placeholder and the words of
// the help.
struct OptionHelp {
    const char* group;
    const char* name;
    const char* placeholder;
    const char* help;
};

constexpr std::array option_help{
    OptionHelp{"reference", "--seed", "SEED", "world seed of the reference floor (694201337)"},
    OptionHelp{"reference", "--floor", "FILE",
               "an observed floor file instead ('-' reads standard input)"},
    OptionHelp{"reference", "--state", "HIGH:LOW[:FREE_HIGH:FREE_LOW]",
               "the floor a deriver state predicts instead, as --recover prints it: its two "
               "words and the masks of the bits it leaves free (0:0 by default), unknown where "
               "they could change a cell"},
    OptionHelp{"box", "--x", "X", "x of the box's first cells (0; moves a floor file)"},
    OptionHelp{"box", "--z", "Z", "z of the box's first cells (0; moves a floor file)"},
    OptionHelp{"box", "--size", "CELLS", "cells along x and z (256)"},
    OptionHelp{"box", "--x-size", "CELLS", "cells along x (--size)"},
    OptionHelp{"box", "--z-size", "CELLS", "cells along z (--size)"},
    OptionHelp{"box", "--layer", "Y", "the lowest layer (-60)"},
    OptionHelp{"box", "--layers", "COUNT", "how many layers from --layer up (1)"},
    OptionHelp{"candidates", "--bits", "WIDTH",
               "width of each of quorrin's three groups, 1 to 17: the top of low, and just below "
               "the top 17 bits of low and of high (10)"},
    OptionHelp{"candidates", "--group", "WORD:LOWEST:WIDTH",
               "a group placed by hand (WORD low or high); repeat for more, the first taking the "
               "candidate number's lowest bits"},
    OptionHelp{"report", "--threshold", "SIMILARITY",
               "report a similarity (agreeing share of the known cells) above this, from 0 up "
               "to but not including 1 (0.993)"},
    OptionHelp{"report", "--max-mismatches", "COUNT",
               "report at most this many wrong known cells instead"},
    OptionHelp{"report", "--best", "COUNT",
               "report only the COUNT candidates with the fewest wrong known cells (among those "
               "--threshold or --max-mismatches passes, if given), a tie going to the lower "
               "candidate number; in candidate order, at the end of the search"},
    OptionHelp{"report", "--format", "FORMAT",
               "text (quorrin's lines), jsonl (one JSON object a line) or tsv (a table with a "
               "header line, tab-separated) (text)"},
    OptionHelp{"report", "--heat-map", "FILE",
               "also write a PNG picture of the share of the reported candidates that get each "
               "cell wrong"},
    OptionHelp{"worlds", "--recover", "",
               "print the classes of deriver states whose floor gets the fewest known cells wrong "
               "(or at most --max-mismatches), fewest first, then a summary line"},
    OptionHelp{"worlds", "--max-classes", "COUNT",
               "with --recover: print at most this many classes; all are counted (64)"},
    OptionHelp{"worlds", "--seeds", "FIRST..LAST",
               "print the world seeds from FIRST to LAST (signed 64-bit numbers) whose floor is "
               "within --max-mismatches or --threshold, in seed order; 32-bit for every seed of "
               "32 signed bits, 64-bit for every seed (with --part)"},
    OptionHelp{"running", "--engine", "ENGINE", "readable, exhaustive or pruning (pruning)"},
    OptionHelp{"running", "--threads", "COUNT",
               "threads at once, up to 4096 and never more than the CPUs this process may use "
               "(0: one per such CPU)"},
    OptionHelp{"running", "--part", "K/N",
               "only the K-th of N contiguous ranges of candidates; the outputs of parts 1..N in "
               "order are the whole output (with --best, each part's own best)"},
    OptionHelp{"files", "--write-floor", "FILE",
               "write the reference floor as a floor file ('-': standard output)"},
    OptionHelp{"files", "--picture", "FILE",
               "write the reference floor as a PNG picture, layers side by side"},
    OptionHelp{"files", "--mark", "CANDIDATE",
               "with --picture: mark the cells where this candidate disagrees: its number, or "
               "its state as a result line shows it ('high:H low:L')"},
    OptionHelp{"files", "--picture-candidate", "CANDIDATE",
               "with --picture: draw this candidate's own floor beside the reference, named as "
               "for --mark"},
    OptionHelp{"files", "--scale", "PIXELS",
               "with --picture or --heat-map: pixels per cell side, 1 to 64 (1)"},
};

const std::map<std::string, const char*> group_titles{
    {"reference", "the floor the candidates are compared with"},
    {"box", "the cells compared"},
    {"candidates", "the bits a candidate state may set"},
    {"report", "which candidates are reported, and how"},
    {"running", "how the search runs"},
    {"files", "instead of searching"},
    {"worlds", "instead of candidates: the states and seeds behind the floor"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value as a message quotes it: in single quotes, at most 40 bytes, any
// byte but printable ASCII escaped.
std::string quote(std::string_view value) {
    constexpr std::size_t longest = 40;
    std::string quoted = "'";
    for (const char c : value.substr(0, longest)) {
        if (c >= ' ' && c <= '~') {
            quoted += c;
        } else {
            constexpr const char* digits = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            quoted += {'\\', 'x', digits[byte >> 4U], digits[byte & 0xfU]};
        }
    }
    return quoted + (value.size() > longest ? "...'" : "'");
}

[[noreturn]] void refuse(std::string_view option, std::string_view value, const std::string& what) {
    throw UsageError(std::string(option) + " " + quote(value) + ": " + what);
}

// The option values of a command line as typed, by option name.
class Values {
public:
    explicit Values(std::map<std::string, std::vector<std::string>> values)
        : values_(std::move(values)) {}

    bool given(const std::string& option) const { return !values_.at(option).empty(); }

    // The one value of `option`, if given.
    std::optional<std::string> value(const std::string& option) const {
        const std::vector<std::string>& all = values_.at(option);
        if (all.size() > 1) {
            throw UsageError(option + " is given " + std::to_string(all.size()) + " times (" +
                             quote(all[0]) + ", " + quote(all[1]) +
                             (all.size() > 2 ? ", ..." : "") + "); give it once");
        }
        return all.empty() ? std::nullopt : std::optional(all.front());
    }

    const std::vector<std::string>& all(const std::string& option) const {
        return values_.at(option);
    }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// A decimal whole number from `lowest` to `highest`, or a refusal that names
// the option, the value, what is wrong with it and `allowed`: by default
// the range.
template <std::integral Number>
Number whole_number(const std::string& option, const std::string& text, Number lowest,
                    Number highest, std::string allowed = "") {
    if (allowed.empty()) {
        allowed = "a decimal whole number from " + std::to_string(lowest) + " to " +
                  std::to_string(highest);
    }
    allowed = "expected " + allowed;
    if (text.empty()) {
        refuse(option, text, "empty; " + allowed);
    }
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc{} && stop == end && (value < lowest || value > highest))) {
        refuse(option, text, "out of range; " + allowed);
    }
    if constexpr (std::unsigned_integral<Number>) {
        // A negative number is a number, if not one of these.
        if (error == std::errc::invalid_argument && text.size() > 1 && text.front() == '-' &&
            std::ranges::all_of(text.substr(1), is_digit)) {
            refuse(option, text, "out of range; " + allowed);
        }
    }
    if (error != std::errc{} || stop != end) {
        refuse(option, text, "not a whole number; " + allowed);
    }
    return value;
}

std::int32_t coordinate(const std::string& option, const std::string& text) {
    return whole_number(option, text, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
}

// A box's extent along one axis: no more cells than a box may hold.
std::int32_t extent(const std::string& option, const std::string& text) {
    return whole_number(option, text, std::int32_t{1}, static_cast<std::int32_t>(max_cells));
}

std::uint64_t read_seed(const std::string& text) {
    // Both forms are refused with the whole range.
    const std::string allowed =
        "a decimal whole number from " + std::to_string(std::numeric_limits<std::int64_t>::min()) +
        " to " + std::to_string(std::numeric_limits<std::uint64_t>::max()) +
        " (a negative seed stands for the same 64 bits: -1 is 18446744073709551615)";
    if (text.starts_with('-')) {
        return static_cast<std::uint64_t>(whole_number(
            "--seed", text, std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, allowed));
    }
    return whole_number("--seed", text, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(),
                        allowed);
}

double read_threshold(const std::string& text) {
    const std::string allowed =
        "expected a decimal number from 0 up to but not including 1, as 0.993";
    const auto digits_and_one_point = [](std::string_view digits) {
        return std::ranges::count(digits, '.') <= 1 && std::ranges::any_of(digits, is_digit) &&
               std::ranges::all_of(digits, [](char c) { return is_digit(c) || c == '.'; });
    };
    if (!digits_and_one_point(text)) {
        // A negative number is a number, if not one of these (as for the
        // whole numbers that cannot be negative, "-0" with them).
        const bool negative = text.starts_with('-') && digits_and_one_point(text.substr(1));
        refuse("--threshold", text,
               (text.empty() ? "empty; "
                : negative   ? "out of range; "
                             : "not a number; ") +
                   allowed);
    }
    double value = 0;
    const auto [stop, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || stop != text.data() + text.size()) {
        refuse("--threshold", text, "not a number; " + allowed);
    }
    if (value == 1.0) {
        refuse("--threshold", text,
               "no similarity is above 1; --max-mismatches 0 reports the candidates that get "
               "every known cell right");
    }
    if (value > 1.0) {
        refuse("--threshold", text, "out of range; " + allowed);
    }
    return value;
}

// Read by the library's own reader, which Python's groups go through too.
BitGroup read_group(const std::string& text) {
    try {
        return parse_group(text);
    } catch (const RequestError& error) {
        refuse("--group", text, error.what());
    }
}

// The candidate --mark or --picture-candidate (`option`) names: its number,
// or its state as a result line shows it ("high:H low:L", the similarity
// before it or not), so that a line can be pasted as printed.
std::uint64_t read_candidate(const char* option, const std::string& text,
                             const std::vector<BitGroup>& groups) {
    const std::uint64_t candidates = candidate_count(groups);
    const std::size_t high_at = text.find("high:");
    if (high_at == std::string::npos) {
        return whole_number(option, text, std::uint64_t{0}, candidates - 1,
                            "a candidate number from 0 to " + std::to_string(candidates - 1) +
                                " in decimal, or a state as a result line shows it, as "
                                "'high:137438953472 low:0'");
    }
    const std::string form = "expected 'high:H low:L' as a result line shows a state";
    const std::size_t space = text.find(' ', high_at);
    if (space == std::string::npos || text.compare(space + 1, 4, "low:") != 0 ||
        (high_at != 0 && text[high_at - 1] != ' ')) {
        refuse(option, text, form);
    }
    const auto word = [&](std::size_t from, std::size_t to) {
        const std::string digits = text.substr(from, to - from);
        if (digits.empty() || !std::ranges::all_of(digits, is_digit)) {
            refuse(option, text, form);
        }
        try {
            return whole_number(option, digits, std::uint64_t{0},
                                std::numeric_limits<std::uint64_t>::max());
        } catch (const UsageError&) {
            refuse(option, text, "a state word past 18446744073709551615");
        }
    };
    vossel::Xrng state;
    state.high = word(high_at + 5, space);
    state.low = word(space + 5, text.size());
    const std::optional<std::uint64_t> candidate = candidate_of(groups, state);
    if (!candidate) {
        refuse(option, text,
               "this state sets bits outside the candidates' groups (--bits or --group): it is "
               "not one of this question's candidates");
    }
    return *candidate;
}

// A set of states as --recover prints it: HIGH:LOW, or HIGH:LOW:FREE_HIGH:
// FREE_LOW with the masks of the bits left free.
PartialState read_state(const std::string& text) {
    const std::string form =
        "expected HIGH:LOW or HIGH:LOW:FREE_HIGH:FREE_LOW, decimal whole numbers from 0 to " +
        std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", as --recover prints them";
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (fields.size() != 2 && fields.size() != 4) {
        refuse("--state", text,
               std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + "; " +
                   form);
    }
    const char* const names[] = {"HIGH", "LOW", "FREE_HIGH", "FREE_LOW"};
    std::array<std::uint64_t, 4> words{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        try {
            words[i] = whole_number("--state", fields[i], std::uint64_t{0},
                                    std::numeric_limits<std::uint64_t>::max());
        } catch (const UsageError&) {
            refuse("--state", text,
                   std::string(names[i]) + " " + quote(fields[i]) + " is not a number; " + form);
        }
    }
    const PartialState state{
        .high = words[0], .low = words[1], .high_free = words[2], .low_free = words[3]};
    if ((state.high & state.high_free) != 0 || (state.low & state.low_free) != 0) {
        refuse("--state", text,
               std::string((state.high & state.high_free) != 0 ? "HIGH" : "LOW") +
                   " sets bits that its free mask leaves free; a free bit is written 0");
    }
    return state;
}

// The seeds of --seeds: FIRST..LAST, 32-bit or 64-bit.
SeedRange read_seeds(const std::string& text) {
    const std::string form =
        "expected FIRST..LAST (signed 64-bit whole numbers, FIRST not past LAST, as -5000..5000), "
        "32-bit or 64-bit";
    if (text == "32-bit") {
        return every_32_bit_seed;
    }
    if (text == "64-bit") {
        return every_seed;
    }
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) {
        refuse("--seeds", text, (text.empty() ? "empty; " : "") + form);
    }
    const auto number = [&](const std::string& field, const char* name) {
        try {
            return whole_number("--seeds", field, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
        } catch (const UsageError&) {
            refuse(
                "--seeds", text,
                std::string(name) + " " + quote(field) + " is not a signed 64-bit number; " + form);
        }
    };
    const SeedRange seeds{number(text.substr(0, dots), "FIRST"),
                          number(text.substr(dots + 2), "LAST")};
    if (seeds.first > seeds.last) {
        refuse("--seeds", text, "FIRST lies past LAST: no seed; " + form);
    }
    return seeds;
}

// The K-th of N parts: K and N.
std::pair<std::uint64_t, std::uint64_t> read_part(const std::string& text) {
    const std::size_t slash = text.find('/');
    const std::string form = "expected K/N, the K-th of N parts (1 <= K <= N), as 3/8";
    if (slash == std::string::npos) {
        refuse("--part", text, form);
    }
    const auto number = [&](const std::string& field, const char* name) {
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        try {
            return whole_number("--part", field, std::uint64_t{1}, most);
        } catch (const UsageError&) {
            refuse("--part", text,
                   std::string(name) + " " + quote(field) +
                       " is not a decimal whole number from 1 to " + std::to_string(most) + "; " +
                       form);
        }
    };
    const std::uint64_t index = number(text.substr(0, slash), "K");
    const std::uint64_t count = number(text.substr(slash + 1), "N");
    if (index > count) {
        refuse("--part", text,
               "there is no part " + std::to_string(index) + " of " + std::to_string(count) + "; " +
                   form);
    }
    return {index, count};
}

// A file as the system knows it, whatever path names it (a link, another
// spelling, standard input).
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// A floor file read, and the regular file it was read from, if it was one.
struct FloorRead {
    FloorFile floor;
    std::optional<FileIdentity> file;
};

// Reads the floor file at `path` ("-": standard input) a piece at a time, so
// that a bad or endless input is refused at its first bad line.
FloorRead read_floor(const std::string& path, std::optional<FloorOrigin> origin) {
    const bool standard_input = path == "-";
    const std::string named =
        "--floor " + quote(path) + (standard_input ? " (standard input)" : "");
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError(named + ": cannot read it: " + std::strerror(errno));
    }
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
    if (known && S_ISDIR(status.st_mode)) {
        throw UsageError(named + ": a directory, not a floor file");
    }
    std::optional<FileIdentity> file;
    if (known && S_ISREG(status.st_mode)) {
        file = FileIdentity{status.st_dev, status.st_ino};
    }
    try {
        FloorFileReader reader(origin);
        std::vector<char> buffer(std::size_t{64} << 10U);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw UsageError(named + ": cannot read it: " + std::strerror(errno));
            }
            reader.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        return {reader.finish(), file};
    } catch (const FloorFileError& error) {
        throw UsageError(named + ": " + error.what());
    }
}

// Throws a UsageError that starts with `options` unless `request` can be
// searched.
void check(const Request& request, const std::string& options) {
    try {
        check_request(request);
    } catch (const RequestError& error) {
        throw UsageError(options + ": " + error.what());
    }
}

// The options that say the same thing twice, or that do nothing in the run
// asked for.
void check_combinations(const Values& values) {
    const auto refuse_pair = [&](const char* first, const char* second, const char* why) {
        if (values.given(first) && values.given(second)) {
            throw UsageError(std::string(first) + " and " + second + " " + why);
        }
    };
    refuse_pair("--seed", "--floor", "both give the reference floor: give one of them");
    refuse_pair("--bits", "--group", "both place the candidate bits: give one of them");
    refuse_pair("--threshold", "--max-mismatches", "both say what is reported: give one of them");
    refuse_pair("--state", "--seed", "both give the reference floor: give one of them");
    refuse_pair("--state", "--floor", "both give the reference floor: give one of them");
    refuse_pair("--recover", "--seeds",
                "both ask what lies behind the floor, the states or the seeds: give one of them");
    if (values.given("--max-classes") && !values.given("--recover")) {
        throw UsageError("--max-classes goes with --recover, the classes it counts");
    }
    for (const char* mode : {"--recover", "--seeds"}) {
        if (!values.given(mode)) {
            continue;
        }
        for (const char* option : {"--bits", "--group", "--best", "--engine", "--heat-map",
                                   "--write-floor", "--picture"}) {
            if (values.given(option)) {
                throw UsageError(std::string(option) + " does nothing with " + mode +
                                 ", which searches " +
                                 (std::string(mode) == "--recover" ? "deriver states" : "seeds") +
                                 " in place of candidates");
            }
        }
    }
    if (values.given("--recover")) {
        if (values.given("--threshold")) {
            throw UsageError(
                "--threshold does nothing with --recover, which reports the states with the "
                "fewest known cells wrong, or at most --max-mismatches");
        }
        if (values.given("--part")) {
            throw UsageError(
                "--part does nothing with --recover, which cannot be cut into parts: it runs "
                "on every thread of one machine (--threads)");
        }
    }
    if (values.given("--floor")) {
        for (const char* option : {"--size", "--x-size", "--z-size", "--layer", "--layers"}) {
            if (values.given(option)) {
                throw UsageError(std::string(option) +
                                 " does nothing with --floor: a floor file gives its own box, "
                                 "which only --x and --z move");
            }
        }
        if (values.given("--x") != values.given("--z")) {
            throw UsageError("--x and --z move a floor file together: give both or neither");
        }
    }
    for (const char* option : {"--mark", "--picture-candidate"}) {
        if (values.given(option) && !values.given("--picture")) {
            throw UsageError(std::string(option) +
                             " goes with --picture, the picture it is drawn in");
        }
    }
    if (values.given("--scale") && !values.given("--picture") && !values.given("--heat-map")) {
        throw UsageError("--scale goes with --picture or --heat-map, the picture it sizes");
    }
    if (values.given("--heat-map")) {
        for (const char* option : {"--write-floor", "--picture"}) {
            if (values.given(option)) {
                throw UsageError(std::string("--heat-map and ") + option +
                                 ": a heat map maps what a search reports, and " + option +
                                 " writes a file in place of a search: give one of them");
            }
        }
    }
    if (values.given("--write-floor") || values.given("--picture")) {
        for (const char* option : {"--threshold", "--max-mismatches", "--best", "--format",
                                   "--engine", "--threads", "--part"}) {
            if (values.given(option)) {
                throw UsageError(std::string(option) +
                                 " does nothing with --write-floor or --picture, which write "
                                 "files in place of a search");
            }
        }
        if (!values.given("--mark") && !values.given("--picture-candidate")) {
            for (const char* option : {"--bits", "--group"}) {
                if (values.given(option)) {
                    throw UsageError(std::string(option) +
                                     " does nothing with --write-floor or --picture but with "
                                     "--mark or --picture-candidate, which name a candidate");
                }
            }
        }
    }
}

// The box of a world's floor from the box options, each axis checked to fit
// the coordinates, and the whole to hold no more cells than a box may.
// The box the options give, each part not given as in `standard`.
CellBox read_box(const Values& values, const CellBox& standard) {
    const auto number = [&](const char* option, std::int32_t otherwise, auto read) {
        const std::optional<std::string> text = values.value(option);
        return text ? read(option, *text) : otherwise;
    };
    const std::optional<std::int32_t> size =
        values.given("--size") ? std::optional(extent("--size", *values.value("--size")))
                               : std::nullopt;
    const CellBox box{.x = number("--x", standard.x, coordinate),
                      .y = number("--layer", standard.y, coordinate),
                      .z = number("--z", standard.z, coordinate),
                      .x_size = number("--x-size", size.value_or(standard.x_size), extent),
                      .y_size = number("--layers", standard.y_size, extent),
                      .z_size = number("--z-size", size.value_or(standard.z_size), extent)};
    const char* const x_extent = values.given("--x-size") ? "--x-size" : "--size";
    const char* const z_extent = values.given("--z-size") ? "--z-size" : "--size";
    const struct {
        const char* origin;
        const char* extent;
        std::int32_t first;
        std::int32_t cells;
    } axes[] = {{"--x", x_extent, box.x, box.x_size},
                {"--layer", "--layers", box.y, box.y_size},
                {"--z", z_extent, box.z, box.z_size}};
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    for (const auto& axis : axes) {
        if (std::int64_t{axis.first} + axis.cells > largest) {
            throw UsageError(std::string(axis.origin) + " " + std::to_string(axis.first) +
                             " with " + axis.extent + " " + std::to_string(axis.cells) +
                             ": the box would end past " + std::to_string(largest - 1) +
                             ", the largest coordinate it may hold");
        }
    }
    if (cell_count(box) > max_cells) {
        std::string options;
        for (const char* option : {"--size", "--x-size", "--z-size", "--layers"}) {
            if (const std::optional<std::string> text = values.value(option)) {
                options += (options.empty() ? "" : " ") + std::string(option) + " " + *text;
            }
        }
        throw UsageError(options + ": the box would hold " + std::to_string(box.x_size) + " x " +
                         std::to_string(box.z_size) + " x " + std::to_string(box.y_size) + " = " +
                         std::to_string(cell_count(box)) + " cells; at most " +
                         std::to_string(max_cells) + " are allowed");
    }
    return box;
}

// The reference floor and its box, in place of quorrin's. Returns the
// regular file a floor was read from, if it was.
std::optional<FileIdentity> read_reference(const Values& values, Request& request) {
    const std::optional<std::string> floor_path = values.value("--floor");
    if (!floor_path) {
        if (const std::optional<std::string> seed = values.value("--seed")) {
            request.reference = WorldSeed{read_seed(*seed)};
        }
        request.box = read_box(values, request.box);
        return std::nullopt;
    }
    if (floor_path->empty()) {
        refuse("--floor", *floor_path, "empty; expected the path of a floor file, or -");
    }
    std::optional<FloorOrigin> origin;
    if (values.given("--x")) {
        origin = {coordinate("--x", *values.value("--x")), coordinate("--z", *values.value("--z"))};
    }
    FloorRead read = read_floor(*floor_path, origin);
    request.box = read.floor.box;
    request.reference = ObservedFloor{std::move(read.floor.cells)};
    return read.file;
}

// Refuses an output file that is the floor file read: written, it would
// replace the run's own input (and lose its comments). The file is compared,
// not the path, so that links and other spellings of it are caught.
void refuse_writing_over(const Values& values, const char* option, const std::string& path,
                         const FileIdentity& floor_file) {
    struct stat status {};
    if (path.empty() || path == "-" || ::stat(path.c_str(), &status) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != floor_file) {
        return;
    }
    refuse(option, path,
           "the file that --floor " + quote(*values.value("--floor")) +
               " reads; the run would write over its own input: give another path");
}

void read_groups(const Values& values, Request& request) {
    if (values.given("--group")) {
        request.groups.clear();
        for (const std::string& text : values.all("--group")) {
            request.groups.push_back(read_group(text));
        }
    } else if (const std::optional<std::string> bits = values.value("--bits")) {
        request.groups = standard_groups(whole_number("--bits", *bits, 1U, 17U));
    }
}

std::string read_path(const Values& values, const char* option, bool standard_output) {
    const std::optional<std::string> path = values.value(option);
    if (!path) {
        return {};
    }
    if (path->empty()) {
        refuse(option, *path,
               std::string("empty; expected the path of the file to write") +
                   (standard_output ? ", or - for standard output" : ""));
    }
    if (*path == "-" && !standard_output) {
        refuse(option, *path, "a picture is written to a file: give its path");
    }
    return *path;
}

// Refuses a picture or heat map larger than a picture may be, before any
// work: its floors, margins, caption and legend, with every count in them
// that only the drawing or the search will know at the most it can be.
void check_picture_size(const Values& values, const Command& command) {
    const Request& request = command.request;
    const auto unknown = static_cast<std::uint64_t>(cell_count(request.box)) -
                         static_cast<std::uint64_t>(known_cell_count(request));
    const auto known = static_cast<std::uint64_t>(known_cell_count(request));
    const auto check = [&](const char* option, const std::function<Sheet()>& sheet) {
        try {
            static_cast<void>(sheet_layout(sheet()));
        } catch (const std::invalid_argument& error) {
            throw UsageError(std::string(values.given("--scale") ? "--scale" : option) + ": " +
                             error.what());
        }
    };
    if (!command.picture_path.empty()) {
        check("--picture", [&] {
            return floor_sheet_outline(
                floor_picture_of(request, command.mark, command.beside, command.scale),
                command.mark.has_value(), command.beside.has_value(),
                {.unknown = unknown, .extra = known, .missing = known});
        });
    }
    if (!command.heat_map_path.empty()) {
        const std::uint64_t end =
            std::min(command.search.range.end, candidate_count(request.groups));
        const std::uint64_t candidates = end - std::min(command.search.range.begin, end);
        check("--heat-map", [&] {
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

template <typename Choice>
Choice one_of(const char* option, const std::string& text,
              std::initializer_list<std::pair<const char*, Choice>> choices) {
    std::string names;
    for (const auto& [name, choice] : choices) {
        if (text == name) {
            return choice;
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    refuse(option, text, "expected one of " + names);
}

Command read_values(const Values& values) {
    check_combinations(values);
    Command command;
    Request& request = command.request;
    if (values.given("--recover")) {
        command.mode = Mode::recover;
    } else if (values.given("--seeds")) {
        command.mode = Mode::seeds;
    }
    const std::optional<FileIdentity> floor_file = read_reference(values, request);
    check(request,
          values.given("--floor") ? "--floor " + quote(*values.value("--floor")) : "the box");
    if (const std::optional<std::string> state = values.value("--state")) {
        command.state = read_state(*state);
        request.reference = ObservedFloor{predict_floor(*command.state, request.box)};
        check(request, "--state " + quote(*state) + " over the box");
    }
    read_groups(values, request);
    check(request, values.given("--group") ? "--group" : "--bits");

    if (const std::optional<std::string> limit = values.value("--max-mismatches")) {
        request.threshold = MismatchesAtMost{whole_number(
            "--max-mismatches", *limit, std::int64_t{0}, std::numeric_limits<std::int64_t>::max())};
    } else if (const std::optional<std::string> threshold = values.value("--threshold")) {
        request.threshold = SimilarityAbove{read_threshold(*threshold)};
    }
    check(request, "the threshold");
    if (const std::optional<std::string> best = values.value("--best")) {
        request.best = BestN{whole_number("--best", *best, std::uint64_t{1},
                                          std::numeric_limits<std::uint64_t>::max())};
        // Without a threshold of its own, every candidate competes.
        if (!values.given("--threshold") && !values.given("--max-mismatches")) {
            request.threshold = MismatchesAtMost{std::numeric_limits<std::int64_t>::max()};
        }
    }
    const std::uint64_t candidates = candidate_count(request.groups);

    if (const std::optional<std::string> format = values.value("--format")) {
        command.format = one_of<OutputFormat>("--format", *format,
                                              {{"text", OutputFormat::text},
                                               {"jsonl", OutputFormat::jsonl},
                                               {"tsv", OutputFormat::tsv}});
    }
    if (const std::optional<std::string> engine = values.value("--engine")) {
        command.search.engine = one_of<Engine>("--engine", *engine,
                                               {{"readable", Engine::readable},
                                                {"exhaustive", Engine::exhaustive},
                                                {"pruning", Engine::pruning}});
    }
    command.search.threads = 0;
    if (const std::optional<std::string> threads = values.value("--threads")) {
        command.search.threads = whole_number("--threads", *threads, 0U, 4096U);
    }
    if (command.mode == Mode::recover) {
        if (const std::optional<std::string> limit = values.value("--max-mismatches")) {
            command.budget = std::get<MismatchesAtMost>(request.threshold);
        }
        if (const std::optional<std::string> most = values.value("--max-classes")) {
            command.max_classes = whole_number("--max-classes", *most, std::uint64_t{0},
                                               std::numeric_limits<std::uint64_t>::max());
        }
        if (command.format == OutputFormat::tsv) {
            refuse("--format", "tsv",
                   "a recovery prints classes and a summary line; expected text or jsonl");
        }
        try {
            check_recovery(recovery_of(command));
        } catch (const RequestError& error) {
            throw UsageError(std::string("--recover: ") + error.what());
        }
    }
    if (command.mode == Mode::seeds) {
        command.seed_range = read_seeds(*values.value("--seeds"));
        command.seeds = command.seed_range;
        const std::int64_t limit = mismatch_limit(known_cell_count(request), request.threshold);
        if (limit < 0) {
            throw UsageError(
                std::string(values.given("--threshold") ? "--threshold" : "the threshold") +
                ": no seed can be within it on " + std::to_string(known_cell_count(request)) +
                " known cells; give a lower threshold or --max-mismatches");
        }
        command.seed_budget = limit;
    }
    if (const std::optional<std::string> part = values.value("--part")) {
        const auto [index, count] = read_part(*part);
        command.part = index;
        command.search.range = part_of(candidates, index, count);
        if (command.mode == Mode::seeds) {
            try {
                command.seeds = seed_part(command.seed_range, index, count);
            } catch (const RequestError& error) {
                refuse("--part", *part, error.what());
            }
        }
    }

    if (command.mode == Mode::seeds && command.seed_range == every_seed &&
        !values.given("--part")) {
        refuse("--seeds", "64-bit",
               "2^64 seeds are more than one run can search: give --part K/N with N of 2 or more, "
               "and run the parts on as many machines");
    }
    if (command.mode == Mode::seeds && command.seeds) {
        try {
            check_seed_question(seed_question_of(command));
        } catch (const RequestError& error) {
            throw UsageError(
                "--seeds " + quote(*values.value("--seeds")) +
                (values.given("--part") ? " --part " + quote(*values.value("--part")) : "") + ": " +
                error.what());
        }
    }

    command.floor_file_path = read_path(values, "--write-floor", true);
    command.picture_path = read_path(values, "--picture", false);
    command.heat_map_path = read_path(values, "--heat-map", false);
    if (floor_file) {
        for (const auto& [option, path] : {std::pair("--write-floor", &command.floor_file_path),
                                           std::pair("--picture", &command.picture_path),
                                           std::pair("--heat-map", &command.heat_map_path)}) {
            refuse_writing_over(values, option, *path, *floor_file);
        }
    }
#ifndef QUORRIN_PICTURES
    for (const auto& [option, path] : {std::pair("--picture", &command.picture_path),
                                       std::pair("--heat-map", &command.heat_map_path)}) {
        if (!path->empty()) {
            throw UsageError(std::string(option) + " '" + *path +
                             "': this quorrin-search is built without pictures (libpng and cairo)");
        }
    }
#endif
    if (const std::optional<std::string> mark = values.value("--mark")) {
        command.mark = read_candidate("--mark", *mark, request.groups);
    }
    if (const std::optional<std::string> beside = values.value("--picture-candidate")) {
        command.beside = read_candidate("--picture-candidate", *beside, request.groups);
    }
    if (const std::optional<std::string> scale = values.value("--scale")) {
        command.scale = whole_number("--scale", *scale, 1, 64);
    }
    check_picture_size(values, command);
    return command;
}

}  // namespace

Recovery recovery_of(const Command& command) {
    return Recovery{.box = command.request.box,
                    .floor = ObservedFloor{reference_cells(command.request)},
                    .budget = command.budget,
                    .max_classes = command.max_classes};
}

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
    app.allow_extras();
    // Every value is taken as typed, as text, and read here: one value an
    // occurrence, every occurrence kept, so that a repeated option is seen.
    std::map<std::string, std::vector<std::string>> typed;
    std::map<std::string, CLI::Option_group*> groups;
    for (const auto& [name, title] : group_titles) {
        groups[name] = app.add_option_group(name, title);
    }
    // A flag (an option without a placeholder) counts its occurrences.
    std::map<std::string, int> flags;
    for (const OptionHelp& option : option_help) {
        if (*option.placeholder == '\0') {
            groups.at(option.group)->add_flag(option.name, flags[option.name], option.help);
            typed[option.name];
            continue;
        }
        groups.at(option.group)
            ->add_option(option.name, typed[option.name], option.help)
            ->type_name(option.placeholder)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    Command command;
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp&) {
        command.text = app.help();
        return command;
    } catch (const CLI::CallForVersion& version) {
        command.text = std::string(version.what()) + "\n";
        return command;
    } catch (const CLI::ArgumentMismatch& error) {
        // "--seed: 1 required TEXT missing": an option at the end, or with an
        // empty value after '='.
        const std::string what = error.what();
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
        if (first.starts_with('-') && first.size() > 1) {
            throw UsageError("unknown option " + quote(first) + " (see --help)");
        }
        throw UsageError("unexpected argument " + quote(first) +
                         ": quorrin-search takes only options (see --help)");
    }
    for (const auto& [name, count] : flags) {
        if (count > 1) {
            throw UsageError(name + " is given " + std::to_string(count) + " times; give it once");
        }
        typed[name].assign(static_cast<std::size_t>(count), "");
    }
    return read_values(Values(std::move(typed)));
}

}  // namespace quorrin
