// quorrin-search: any question of the kind quorrin answers. Which candidate
// generator states, with only chosen groups of their bits set, reproduce a
// reference floor (a world's, or one observed) over a box of cells closely
// enough? With no options it asks quorrin's own question and prints the same.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "floor_file.hpp"
#include "picture.hpp"
#include "process.hpp"
#include "quorrin/search.hpp"
#include "result_line.hpp"

namespace {

using namespace quorrin;

constexpr int usage_exit_status = 2;

const char* const examples = R"(
Examples:
  quorrin-search
      quorrin's own question: world 694201337, the 256 x 256 square of
      layer -60, three 10-bit groups, similarity above 0.993.
  quorrin-search --seed 12345 --threshold 0.99 --bits 11 --format jsonl
      another world, a looser threshold, wider groups, one JSON object a line.
  quorrin-search --x -1000 --z 2000 --size 128 --layer -63 --layers 4
      a 128 x 128 square away from the origin, four layers from -63 up.
  quorrin-search --floor observed.txt --max-mismatches 3
      a floor someone observed ('#' bedrock, '.' clear, '?' unknown; see the
      README), at most three of its known cells wrong.
  quorrin-search --group low:50:12 --group high:30:8 --part 3/8
      groups placed by hand; the third of eight parts of the candidates.
  quorrin-search --write-floor - --seed 7 --size 16
      the floor of world 7 over a 16 x 16 square, in the floor file format.
  quorrin-search --picture best.png --mark 0x12345
      the reference as a picture, with candidate 0x12345's wrong cells marked.
)";

// A bad input: one line on standard error, status 2, nothing on standard output.
[[noreturn]] void refuse(const std::string& message) {
    std::string line = "quorrin-search: " + message + "\n";
    static_cast<void>(write_whole_lines(STDERR_FILENO, line));
    std::exit(usage_exit_status);
}

// What the command line asks.
struct Options {
    std::uint64_t seed = 694201337;
    std::string floor_path;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> z;
    std::int32_t size = 256;
    std::optional<std::int32_t> x_size;
    std::optional<std::int32_t> z_size;
    std::int32_t layer = -60;
    std::int32_t layers = 1;
    unsigned bits = 10;
    std::vector<std::string> groups;
    double threshold = 0.993;
    std::optional<std::int64_t> max_mismatches;
    std::string engine = "pruning";
    unsigned threads = 0;
    std::string part;
    std::string format = "text";
    std::string write_floor_path;
    std::string picture_path;
    std::string mark;
    int scale = 1;
};

BitGroup parse_group(const std::string& text) {
    // WORD:LOWEST:WIDTH
    std::istringstream in(text);
    std::string word;
    std::string lowest;
    std::string width;
    if (!std::getline(in, word, ':') || !std::getline(in, lowest, ':') ||
        !std::getline(in, width) || (word != "low" && word != "high")) {
        refuse("--group " + text +
               ": expected WORD:LOWEST:WIDTH with WORD low or high, as low:54:10");
    }
    const auto number = [&](const std::string& digits, const char* what) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc{} || end != digits.data() + digits.size() || value > 64) {
            refuse("--group " + text + ": the " + what + " must be a whole number from 0 to 64");
        }
        return value;
    };
    return {word == "low" ? Word::low : Word::high, number(lowest, "lowest bit"),
            number(width, "width")};
}

CandidateRange parse_part(const std::string& text, std::uint64_t candidates) {
    const auto slash = text.find('/');
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    const char* const end = text.data() + text.size();
    const auto first =
        std::from_chars(text.data(), text.data() + std::min(slash, text.size()), index);
    const std::size_t after_slash = slash == std::string::npos ? text.size() : slash + 1;
    const auto second = std::from_chars(text.data() + after_slash, end, count);
    const bool parsed = slash != std::string::npos && first.ptr == text.data() + slash &&
                        first.ec == std::errc{} && after_slash < text.size() && second.ptr == end &&
                        second.ec == std::errc{};
    if (!parsed) {
        refuse("--part " + text + ": expected K/N, the K-th of N parts, as 3/8");
    }
    try {
        return part_of(candidates, index, count);
    } catch (const RequestError& error) {
        refuse(std::string("--part ") + text + ": " + error.what());
    }
}

std::string read_all(const std::string& path) {
    if (path == "-") {
        return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        refuse("cannot read the floor file " + path + ": " + std::strerror(errno));
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Request make_request(const Options& options) {
    Request request;
    if (!options.floor_path.empty()) {
        std::optional<std::array<std::int32_t, 2>> origin;
        if (options.x.has_value() != options.z.has_value()) {
            refuse("--x and --z move a floor file together: give both or neither");
        }
        if (options.x && options.z) {
            origin = {*options.x, *options.z};
        }
        try {
            FloorFile floor = read_floor_file(read_all(options.floor_path), origin);
            request.box = floor.box;
            request.reference = ObservedFloor{std::move(floor.cells)};
        } catch (const FloorFileError& error) {
            refuse(options.floor_path + ": " + error.what());
        }
    } else {
        request.reference = WorldSeed{options.seed};
        request.box = {.x = options.x.value_or(0),
                       .y = options.layer,
                       .z = options.z.value_or(0),
                       .x_size = options.x_size.value_or(options.size),
                       .y_size = options.layers,
                       .z_size = options.z_size.value_or(options.size)};
    }
    if (options.groups.empty()) {
        request.groups = standard_groups(options.bits);
    } else {
        request.groups.clear();
        for (const std::string& group : options.groups) {
            request.groups.push_back(parse_group(group));
        }
    }
    if (options.max_mismatches) {
        request.threshold = MismatchesAtMost{*options.max_mismatches};
    } else {
        request.threshold = SimilarityAbove{options.threshold};
    }
    try {
        check_request(request);
    } catch (const RequestError& error) {
        refuse(error.what());
    }
    return request;
}

// Lines for standard output, handed to the system in large blocks of whole
// lines; a failed write is a fatal stop. The search hands text over in pieces
// of up to 64 KiB: a piece of at least half a block goes out as it is, and
// smaller ones gather in a buffer of one block. (Copying every piece into a
// buffer of 1 MiB, grown afresh, took a third of the page faults of the 0.95
// question on two threads.)
class Output {
public:
    Output() { buffer_.reserve(block_size); }

    // Takes whole lines; writes a block once it is full, and half a block or
    // more at once, after what waits before it.
    void append(std::string_view lines) {
        if (lines.size() >= block_size / 2) {
            flush();
            print_line(lines);
            return;
        }
        if (buffer_.size() + lines.size() > block_size) {
            flush();
        }
        buffer_ += lines;
    }
    void flush() {
        if (!buffer_.empty()) {
            print_line(buffer_);
            buffer_.clear();
        }
    }

private:
    static constexpr std::size_t block_size = std::size_t{64} << 10U;
    std::string buffer_;
};

// A progress line on standard error while a search runs longer than about a
// second, and only when standard error is a terminal; erased at the end.
class ProgressLine {
public:
    ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() {
        if (drawn_) {
            static_cast<void>(write_whole_lines(STDERR_FILENO, "\r\033[K"));
        }
    }

    void update(std::uint64_t decided, std::uint64_t total) {
        if (!shown_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) ||
            (drawn_ && now - last_ < std::chrono::milliseconds(200))) {
            return;
        }
        last_ = now;
        drawn_ = true;
        char line[160];
        const double share =
            total == 0 ? 1.0 : static_cast<double>(decided) / static_cast<double>(total);
        const int length = std::snprintf(
            line, sizeof line, "\r\033[Ksearching: %5.1f %% of %llu candidates, %llu matches",
            100.0 * share, static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(matches));
        static_cast<void>(write_whole_lines(
            STDERR_FILENO, std::string_view(line, static_cast<std::size_t>(length))));
    }

    std::uint64_t matches = 0;

private:
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
};

int run(const Options& options, const CLI::App& app) {
    const Request request = make_request(options);
    const std::uint64_t candidates = candidate_count(request.groups);

    if (!options.write_floor_path.empty() || !options.picture_path.empty()) {
        const std::vector<Cell> reference = reference_cells(request);
        if (!options.picture_path.empty()) {
            std::optional<std::vector<bool>> marked;
            if (!options.mark.empty()) {
                std::uint64_t counter = 0;
                const char* const end = options.mark.data() + options.mark.size();
                const bool hex = options.mark.starts_with("0x");
                const auto [ptr, error] = std::from_chars(options.mark.data() + (hex ? 2 : 0), end,
                                                          counter, hex ? 16 : 10);
                if (error != std::errc{} || ptr != end || counter >= candidates) {
                    refuse("--mark " + options.mark + ": expected a candidate number below " +
                           std::to_string(candidates));
                }
                marked = candidate_pattern(request.groups, counter, request.box);
            }
            try {
                write_png(options.picture_path, request.box, reference, marked ? &*marked : nullptr,
                          options.scale);
            } catch (const std::runtime_error& error) {
                refuse(error.what());
            }
        }
        if (!options.write_floor_path.empty()) {
            const std::string text = write_floor_file(request.box, reference);
            if (options.write_floor_path == "-") {
                print_line(text);
            } else {
                std::ofstream file(options.write_floor_path, std::ios::binary);
                file << text;
                file.close();
                if (!file) {
                    refuse("cannot write the floor file " + options.write_floor_path + ": " +
                           std::strerror(errno));
                }
            }
        }
        return 0;
    }

    SearchOptions search_options;
    search_options.engine = options.engine == "readable"     ? Engine::readable
                            : options.engine == "exhaustive" ? Engine::exhaustive
                                                             : Engine::pruning;
    search_options.threads = options.threads;
    if (app.count("--part") > 0) {
        search_options.range = parse_part(options.part, candidates);
    }
    ProgressLine progress;
    search_options.progress = [&](std::uint64_t decided, std::uint64_t total) {
        progress.update(decided, total);
    };
    Output output;
    const MatchFormat format =
        options.format == "jsonl" ? MatchFormat(append_json_line) : MatchFormat(append_result_line);
    search_text(
        request, format,
        [&](std::string_view text, std::uint64_t matches) {
            progress.matches += matches;
            output.append(text);
        },
        search_options);
    output.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    start_process();
    CLI::App app(
        "Which candidate generator states, with only chosen groups of their bits set, "
        "reproduce a reference floor closely enough? With no options: quorrin's own "
        "question.",
        "quorrin-search");
    app.footer(examples);
    app.set_version_flag("--version", "quorrin-search " QUORRIN_VERSION);
    Options options;

    auto* reference =
        app.add_option_group("reference", "the floor the candidates are compared with");
    auto* seed = reference->add_option("--seed", options.seed, "world seed of the reference floor")
                     ->capture_default_str();
    auto* floor = reference->add_option(
        "--floor", options.floor_path, "an observed floor file instead ('-' reads standard input)");
    seed->excludes(floor);

    auto* box = app.add_option_group("box", "the cells compared");
    box->add_option("--x", options.x, "x of the box's first cells (default 0; moves a floor file)");
    box->add_option("--z", options.z, "z of the box's first cells (default 0; moves a floor file)");
    auto* size =
        box->add_option("--size", options.size, "cells along x and z")->capture_default_str();
    auto* x_size = box->add_option("--x-size", options.x_size, "cells along x (default --size)");
    auto* z_size = box->add_option("--z-size", options.z_size, "cells along z (default --size)");
    auto* layer =
        box->add_option("--layer", options.layer, "the lowest layer (y)")->capture_default_str();
    auto* layers = box->add_option("--layers", options.layers, "how many layers from --layer up")
                       ->capture_default_str();
    for (auto* option : {size, x_size, z_size, layer, layers}) {
        option->excludes(floor);
    }

    auto* candidates = app.add_option_group("candidates", "the bits a candidate state may set");
    auto* bits = candidates
                     ->add_option("--bits", options.bits,
                                  "width of each of quorrin's three groups: the top of low, and "
                                  "just below the top 17 bits of low and of high")
                     ->check(CLI::Range(1, 17))
                     ->capture_default_str();
    auto* group = candidates->add_option("--group", options.groups,
                                         "a group placed by hand, WORD:LOWEST:WIDTH (WORD low or "
                                         "high); repeat for more, the first taking the candidate "
                                         "number's lowest bits");
    bits->excludes(group);

    auto* report = app.add_option_group("report", "which candidates are reported, and how");
    auto* threshold =
        report
            ->add_option("--threshold", options.threshold,
                         "report a similarity (agreeing share of the known cells) above this")
            ->check(CLI::Range(0.0, 1.0))
            ->capture_default_str();
    auto* mismatches = report
                           ->add_option("--max-mismatches", options.max_mismatches,
                                        "report at most this many wrong known cells instead")
                           ->check(CLI::NonNegativeNumber);
    threshold->excludes(mismatches);
    report->add_option("--format", options.format, "text (quorrin's lines) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}))
        ->capture_default_str();

    auto* run_group = app.add_option_group("running", "how the search runs");
    run_group->add_option("--engine", options.engine, "readable, exhaustive or pruning")
        ->check(CLI::IsMember({"readable", "exhaustive", "pruning"}))
        ->capture_default_str();
    run_group->add_option("--threads", options.threads, "threads at once (0: one per core)")
        ->check(CLI::Range(0U, 4096U))
        ->capture_default_str();
    run_group->add_option("--part", options.part,
                          "K/N: only the K-th of N contiguous ranges of candidates; the outputs "
                          "of parts 1..N in order are the whole output");

    auto* files = app.add_option_group("files", "instead of searching");
    files->add_option("--write-floor", options.write_floor_path,
                      "write the reference floor as a floor file ('-': "
                      "standard output)");
    auto* picture = files->add_option("--picture", options.picture_path,
                                      "write the reference floor as a PNG picture, layers side by "
                                      "side");
    files
        ->add_option("--mark", options.mark,
                     "with --picture: mark the cells where this candidate (a number, or 0x...) "
                     "disagrees")
        ->needs(picture);
    files->add_option("--scale", options.scale, "with --picture: pixels per cell side")
        ->check(CLI::Range(1, 64))
        ->needs(picture)
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        print_line(app.help());
        return 0;
    } catch (const CLI::CallForVersion& version) {
        print_line(std::string(version.what()) + "\n");
        return 0;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        refuse(message + " (see --help)");
    }
    return run(options, app);
} catch (const std::exception& error) {
    // Nothing the program expects ends up here; say what did, as any other
    // fatal stop.
    fatal_stop(std::string("quorrin-search: ") + error.what());
}
