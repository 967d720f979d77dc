// quorrin-search: any question of the kind quorrin answers. Which candidate
// generator states, with only chosen groups of their bits set, reproduce a
// reference floor (a world's, or one observed) over a box of cells closely
// enough? With no options it asks quorrin's own question and prints the same.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "heat_map.hpp"
#include "interruption.hpp"
#include "picture.hpp"
#include "process.hpp"
#include "progress_line.hpp"
#include "quorrin/floor_file.hpp"
#include "quorrin/output_file.hpp"
#include "quorrin/recovery.hpp"
#include "quorrin/search.hpp"
#include "quorrin/seeds.hpp"
#include "result_line.hpp"

namespace {

using namespace quorrin;

constexpr int usage_exit_status = 2;

// What begins every message of the program's.
constexpr std::string_view speaker = "quorrin-search: ";

void tell(const std::string& message) {
    static_cast<void>(write_whole_lines(STDERR_FILENO, std::string(speaker) + message + "\n"));
}

// Lines for standard output, handed to the system in large blocks of whole
// lines; a failed write is a fatal stop. The search hands text over in pieces
// of up to 64 KiB: a piece of at least half a block goes out as it is, and
// smaller ones gather in a buffer of one block, which is not grown afresh.
class Output {
public:
    explicit Output(ProgressLine& progress) : progress_(progress) { buffer_.reserve(block_size); }

    // Takes whole lines; writes a block once it is full, and half a block or
    // more at once, after what waits before it.
    void append(std::string_view lines) {
        if (lines.size() >= block_size / 2) {
            flush();
            write(lines);
            return;
        }
        if (buffer_.size() + lines.size() > block_size) {
            flush();
        }
        buffer_ += lines;
    }
    void flush() {
        if (!buffer_.empty()) {
            write(buffer_);
            buffer_.clear();
        }
    }

private:
    void write(std::string_view lines) {
        progress_.before_output();
        {
            const auto terminal = lock_terminal();
            print_block(lines);
        }
        progress_.after_output();
    }

    static constexpr std::size_t block_size = std::size_t{64} << 10U;
    ProgressLine& progress_;
    std::string buffer_;
};

std::string layer_list(const std::vector<std::int32_t>& layers) {
    std::string list;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == layers.size() ? " and " : ", ") + std::to_string(layers[i]);
    }
    return (layers.size() == 1 ? "layer " : "layers ") + list;
}

// Warns of known cells of an observed floor that every candidate gets wrong:
// a search for few mismatches then finds nothing, and the usual cause is a
// mistyped layer.
void warn_of_unmatchable_cells(const Request& request) {
    const std::vector<UnmatchableCells> layers = unmatchable_cells(request);
    if (layers.empty()) {
        return;
    }
    std::int64_t bedrock = 0;
    std::int64_t clear = 0;
    std::vector<std::int32_t> bare_layers;
    std::vector<std::int32_t> full_layers;
    for (const UnmatchableCells& layer : layers) {
        bedrock += layer.bedrock;
        clear += layer.clear;
        (layer.bedrock > 0 ? bare_layers : full_layers).push_back(layer.layer);
    }
    std::string what;
    if (bedrock > 0) {
        what = std::to_string(bedrock) + " bedrock in " + layer_list(bare_layers) +
               ", where no cell is ever bedrock (from -59 up)";
    }
    if (clear > 0) {
        what += (what.empty() ? "" : "; ") + std::to_string(clear) + " clear in " +
                layer_list(full_layers) + ", where every cell is bedrock (from -64 down)";
    }
    const std::int64_t known = known_cell_count(request);
    const std::int64_t unmatchable = bedrock + clear;
    const bool none_reportable = mismatch_limit(known, request.threshold) < unmatchable;
    // A '-' is missing where bedrock stands in a layer that, with one, would
    // be a layer of the floor, where cells may be bedrock: 60 to 64 for -60
    // to -64. Clear cells below the floor have their '-' already.
    const bool minus_missing = std::ranges::any_of(
        bare_layers, [](std::int32_t layer) { return layer >= 60 && layer <= 64; });
    tell("warning: " + std::to_string(unmatchable) + " of the floor's " + std::to_string(known) +
         " known cells match no candidate: " + what + ". Every candidate has at least " +
         std::to_string(unmatchable) + " mismatches" +
         (none_reportable ? ", more than the threshold allows" : "") +
         ". Is a layer line mistyped" + (minus_missing ? " (a missing '-')?" : "?"));
}

// Begins the file of `option` at `path`: a path that cannot take a file is
// a usage error.
void begin(std::optional<OutputFile>& file, const char* option, const std::string& path) {
    try {
        file.emplace(path, removed_if_interrupted);
    } catch (const OutputFileError& error) {
        throw UsageError(std::string(option) + ": " + error.what());
    }
}

// A set of states as --state takes it: HIGH:LOW:FREE_HIGH:FREE_LOW.
std::string state_words(const PartialState& state) {
    return std::to_string(state.high) + ":" + std::to_string(state.low) + ":" +
           std::to_string(state.high_free) + ":" + std::to_string(state.low_free);
}

// What a picture's caption says of the reference floor: a state's floor
// names the state.
std::string reference_words(const Command& command) {
    if (command.state) {
        return "The floor of state " + state_words(*command.state) + " (" +
               std::to_string(free_bit_count(*command.state)) + " bits free).";
    }
    return reference_words(command.request);
}

// Writes `sheet` to `file`, with a progress line on a terminal when it takes
// long.
void write_picture(OutputFile& file, const Sheet& sheet) {
    ProgressLine progress("drawing " + file.path());
    write_sheet(file, sheet, [&](std::int64_t written, std::int64_t rows) {
        progress.update(static_cast<std::uint64_t>(written), static_cast<std::uint64_t>(rows),
                        "rows");
    });
}

int write_files(const Command& command) {
    const Request& request = command.request;
    // Every file is begun before any is written, so that a path that cannot
    // take a file is refused before anything is written.
    std::optional<OutputFile> floor_file;
    std::optional<OutputFile> picture;
    if (!command.floor_file_path.empty() && command.floor_file_path != "-") {
        begin(floor_file, "--write-floor", command.floor_file_path);
    }
    if (!command.picture_path.empty()) {
        begin(picture, "--picture", command.picture_path);
    }

    const std::vector<Cell> reference = reference_cells(request);
    if (picture) {
        FloorPicture floor = floor_picture_of(request, command.mark, command.beside, command.scale);
        floor.reference = reference;
        floor.caption.front() = reference_words(command);
        std::optional<std::vector<bool>> marked;
        if (command.mark) {
            marked = candidate_pattern(request.groups, *command.mark, request.box);
            floor.marked = &*marked;
        }
        std::optional<std::vector<bool>> beside;
        if (command.beside) {
            beside = candidate_pattern(request.groups, *command.beside, request.box);
            floor.beside = &*beside;
        }
        write_picture(*picture, floor_sheet(floor));
        release_fonts();
    }
    const std::string text =
        command.floor_file_path.empty() ? "" : write_floor_file(request.box, reference);
    if (floor_file) {
        floor_file->write(text);
    }
    for (std::optional<OutputFile>* file : {&picture, &floor_file}) {
        if (*file) {
            (*file)->complete();
        }
    }
    if (command.floor_file_path == "-") {
        print_block(text);
    }
    return 0;
}

// What a search is about to do, for a person at a terminal: one line on
// standard error with the candidates, the known cells, how many of them a
// reported candidate may get wrong, and the cells none can get right.
void describe_search(const Command& command) {
    const Request& request = command.request;
    const std::uint64_t end = std::min(command.search.range.end, candidate_count(request.groups));
    const std::uint64_t candidates = end - std::min(command.search.range.begin, end);
    const std::int64_t known = known_cell_count(request);
    const std::int64_t limit = mismatch_limit(known, request.threshold);
    std::int64_t unmatchable = 0;
    for (const UnmatchableCells& layer : unmatchable_cells(request)) {
        unmatchable += layer.bedrock + layer.clear;
    }
    std::string threshold;
    if (const auto* above = std::get_if<SimilarityAbove>(&request.threshold)) {
        std::array<char, 32> text{};
        const auto written = std::to_chars(text.begin(), text.end(), above->value);
        threshold = " (a similarity above " + std::string(text.begin(), written.ptr) + ")";
    }
    std::string reported = limit < 0 ? "none can be reported" + threshold
                                     : "a candidate is reported with at most " +
                                           grouped(static_cast<std::uint64_t>(limit)) +
                                           " of them wrong" + threshold;
    if (request.best && limit >= 0) {
        reported += ", and only the best " + grouped(request.best->value);
    }
    tell("searching " + grouped(candidates) + " candidates against " +
         grouped(static_cast<std::uint64_t>(known)) + " known cells: " + reported + "; " +
         grouped(static_cast<std::uint64_t>(unmatchable)) + " of them no candidate can get right");
}

// The progress line of a search of the N best: the pass over the candidates
// under way, with its ceiling and the best held so far, then the writing of
// the best found.
class BestProgressLine {
public:
    BestProgressLine(ProgressLine& line, std::string task, std::uint64_t count)
        : line_(line), task_(std::move(task)), count_(count) {}

    void pass(const BestProgress& at) {
        if (at.pass != pass_) {
            pass_ = at.pass;
            line_.begin_phase();
        }
        to_write_ = at.held;
        line_.reword(task_ + " for the best " + grouped(count_) + " (pass " +
                         std::to_string(at.pass) + ", at most " +
                         grouped(static_cast<std::uint64_t>(at.ceiling)) + " wrong, " +
                         grouped(at.held) + " held)",
                     at.last ? "left" : "left in this pass");
        line_.update(at.decided, at.total, "candidates");
    }

    void written(std::uint64_t matches) {
        if (written_ == 0) {
            line_.begin_phase();
            line_.reword("writing the best " + grouped(to_write_));
        }
        written_ += matches;
        line_.update(written_, to_write_, "matches");
    }

private:
    ProgressLine& line_;
    std::string task_;
    std::uint64_t count_;
    unsigned pass_ = 0;
    std::uint64_t to_write_ = 0;
    std::uint64_t written_ = 0;
};

int search(const Command& command) {
    // The heat map's file is begun before the search, so that a path that
    // cannot take it is refused before any work.
    std::optional<OutputFile> heat_map;
    if (!command.heat_map_path.empty()) {
        begin(heat_map, "--heat-map", command.heat_map_path);
    }
    if (error_is_terminal()) {
        describe_search(command);
    }
    SearchOptions options = command.search;
    ProgressLine progress(heat_map ? "searching and mapping" : "searching");
    std::optional<BestProgressLine> best;
    if (command.request.best) {
        // The passes over the candidates each on their own, then the writing.
        best.emplace(progress, heat_map ? "searching and mapping" : "searching",
                     command.request.best->value);
        options.best_progress = [&](const BestProgress& at) {
            best->pass(at);
        };
    } else {
        options.progress = [&](std::uint64_t decided, std::uint64_t total) {
            progress.update(decided, total);
        };
    }
    Output output(progress);
    MatchFormat format = append_result_line;
    if (command.format == OutputFormat::jsonl) {
        format = append_json_line;
    } else if (command.format == OutputFormat::tsv) {
        const std::int64_t known = known_cell_count(command.request);
        format = [known](std::string& out, const Match& match) {
            append_table_row(out, match, known);
        };
        if (command.part == 1) {
            output.append(table_header);
        }
    }
    if (!heat_map) {
        search_text(
            command.request, format,
            [&](std::string_view text, std::uint64_t matches) {
                progress.add_matches(matches);
                output.append(text);
                if (best) {
                    best->written(matches);
                }
            },
            options);
        output.flush();
        return 0;
    }

    // Every match is counted on the map as it comes, and then written out.
    MismatchMap map(command.request, options.threads);
    std::string line;
    search(
        command.request,
        [&](const Match& match) {
            map.add(match.candidate);
            line.clear();
            format(line, match);
            output.append(line);
            progress.add_matches(1);
        },
        options);
    map.finish();
    output.flush();
    progress.finish();
    write_picture(
        *heat_map,
        heat_map_sheet(map, heat_map_caption(command.request, map.candidates()), command.scale));
    release_fonts();
    heat_map->complete();
    return 0;
}

// A number as JSON and the text lines write it: the shortest decimal that
// reads back to the same double.
std::string number_words(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.begin(), text.end(), value);
    return {text.begin(), written.ptr};
}

void append_class_line(std::string& out, const StateClass& found, OutputFormat format) {
    const PartialState& states = found.states;
    if (format == OutputFormat::jsonl) {
        out += "{\"high\":" + std::to_string(states.high) +
               ",\"low\":" + std::to_string(states.low) +
               ",\"free_high\":" + std::to_string(states.high_free) +
               ",\"free_low\":" + std::to_string(states.low_free) +
               ",\"mismatches\":" + std::to_string(found.mismatches) +
               ",\"undecided\":" + std::to_string(found.undecided) + "}\n";
    } else {
        out += "mismatches:" + std::to_string(found.mismatches) +
               " undecided:" + std::to_string(found.undecided) + " state:" + state_words(states) +
               "\n";
    }
}

// The classes of each count of wrong cells, from the fewest to the budget:
// "5=362476,6=1055880" (JSON: "5":362476,"6":1055880).
std::string counts_by_mismatches(const RecoveryResult& result, OutputFormat format) {
    std::string counts;
    const std::vector<std::uint64_t>& by = result.classes_by_mismatches;
    for (std::size_t k =
             static_cast<std::size_t>(std::max<std::int64_t>(result.fewest_mismatches, 0));
         k < by.size(); ++k) {
        if (!counts.empty()) {
            counts += ',';
        }
        counts += format == OutputFormat::jsonl ? '"' + std::to_string(k) + "\":"
                                                : std::to_string(k) + '=';
        counts += std::to_string(by[k]);
    }
    return counts;
}

// The last line of a recovery's output: the counts, the budget every state
// within which lies in a class, the bits pinned, the bits every class
// shares, and the layer of a one-layer floor's mirror.
void append_summary_line(std::string& out, const RecoveryResult& result, OutputFormat format) {
    const bool any = result.fewest_mismatches >= 0;
    const bool json = format == OutputFormat::jsonl;
    const std::string none = json ? "null" : "none";
    const std::string mirror = result.mirror_layer ? std::to_string(*result.mirror_layer) : none;
    const std::string pinned = any ? number_words(result.pinned_bits) : none;
    const std::string chance = number_words(std::round(result.chance_mismatches * 10.0) / 10.0);
    const std::string unfinished = result.unfinished ? "true" : "false";
    const PartialState& common = result.common;
    if (json) {
        out += "{\"classes\":" + std::to_string(result.class_count) +
               ",\"shown\":" + std::to_string(result.classes.size()) +
               ",\"fewest_mismatches\":" + std::to_string(result.fewest_mismatches) +
               ",\"budget\":" + std::to_string(result.budget) + ",\"by_mismatches\":{" +
               counts_by_mismatches(result, format) + "}" +
               ",\"split_bit\":" + std::to_string(result.split_bit) + ",\"pinned_bits\":" + pinned +
               ",\"known_cells\":" + std::to_string(result.known_cells) +
               ",\"chance_mismatches\":" + chance +
               ",\"common\":{\"high\":" + std::to_string(common.high) +
               ",\"low\":" + std::to_string(common.low) +
               ",\"free_high\":" + std::to_string(common.high_free) +
               ",\"free_low\":" + std::to_string(common.low_free) + "},\"mirror_layer\":" + mirror +
               ",\"unfinished\":" + unfinished + ",\"nodes\":" + std::to_string(result.nodes) +
               "}\n";
    } else {
        const std::string counts = counts_by_mismatches(result, format);
        out += "classes:" + std::to_string(result.class_count) +
               " shown:" + std::to_string(result.classes.size()) +
               " fewest_mismatches:" + std::to_string(result.fewest_mismatches) +
               " budget:" + std::to_string(result.budget) +
               " by_mismatches:" + (counts.empty() ? none : counts) +
               " split_bit:" + std::to_string(result.split_bit) + " pinned_bits:" + pinned +
               " known_cells:" + std::to_string(result.known_cells) +
               " chance_mismatches:" + chance + " common:" + state_words(common) +
               " mirror_layer:" + mirror + " unfinished:" + unfinished +
               " nodes:" + std::to_string(result.nodes) + "\n";
    }
}

// What a person must know to read a recovery's answer: what the classes
// hold, and where the answer is weaker than it looks.
void tell_what_recovery_holds(const Recovery& recovery, const RecoveryResult& result) {
    const std::string known = grouped(static_cast<std::uint64_t>(result.known_cells));
    if (result.fewest_mismatches < 0) {
        const bool fewest = std::get_if<MismatchesAtMost>(&recovery.budget) == nullptr;
        const std::string chance =
            "half of what a state drawn at random gets (about " +
            grouped(static_cast<std::uint64_t>(std::llround(result.chance_mismatches))) +
            "): the floor fits no state better than chance. Is it noise, turned or mirrored, or "
            "placed a cell off?";
        tell("note: " +
             (result.budget < 0
                  ? "no state was found, in " + grouped(result.nodes) +
                        " nodes, that gets fewer of the " + known + " known cells wrong than " +
                        chance
                  : "no state gets at most " + grouped(static_cast<std::uint64_t>(result.budget)) +
                        " of the " + known + " known cells wrong" + (fewest ? ", " + chance : "")));
        return;
    }
    // The first few counts; the summary line has them all.
    constexpr std::size_t counts_told = 4;
    std::string counts;
    const std::vector<std::uint64_t>& by = result.classes_by_mismatches;
    const auto least = static_cast<std::size_t>(result.fewest_mismatches);
    for (std::size_t k = least; k < by.size() && k < least + counts_told; ++k) {
        counts += (counts.empty() ? "" : ", ") + grouped(by[k]) + " with " + std::to_string(k);
    }
    if (by.size() > least + counts_told) {
        std::uint64_t rest = 0;
        for (std::size_t k = least + counts_told; k < by.size(); ++k) {
            rest += by[k];
        }
        counts += ", " + grouped(rest) + " with " + std::to_string(least + counts_told) + " to " +
                  std::to_string(by.size() - 1);
    }
    std::string budget =
        "at most " + std::to_string(result.budget) + " of the " + known + " known cells wrong";
    if (const auto* fewest = std::get_if<FewestMismatches>(&recovery.budget)) {
        budget += " (the fewest, " + std::to_string(result.fewest_mismatches) +
                  ", and a margin of " + std::to_string(fewest->margin) + ": --margin)";
    }
    tell("note: every state with " + budget + " lies in one of the " + grouped(result.class_count) +
         " classes: " + counts + " sure wrong cells");
    if (result.unfinished) {
        tell("note: the search for the fewest wrong cells stopped at its limit of nodes: " +
             std::to_string(result.fewest_mismatches) +
             " is the fewest found, not proven the fewest of all states");
    }
    if (result.split_bit != recovery.lowest_split_bit) {
        tell("note: the classes are split down to bit " + std::to_string(result.split_bit) +
             " in place of " + std::to_string(recovery.lowest_split_bit) +
             ": finer classes would have taken more than " + grouped(recovery.max_nodes) +
             " nodes or " + grouped(recovery.max_class_count) +
             " classes. They still hold every state within the budget, and leave more cells "
             "undecided");
    }
    if (result.pinned_bits < 16.0) {
        tell("note: the floor pins only " + number_words(std::round(result.pinned_bits * 10) / 10) +
             " of the 128 bits of the state: too few known cells to tell states apart; a larger "
             "or taller patch pins more");
    }
    if (result.mirror_layer) {
        tell("note: every known cell lies on layer " + std::to_string(*result.mirror_layer) +
             ", which cannot tell a state from its mirror about it: the classes come in "
             "mirrored pairs, and together (--predict) they leave '?' where the pairs differ; "
             "--state S --mirror " +
             std::to_string(*result.mirror_layer) +
             " predicts a class's mirror; known cells on a second layer settle which is the "
             "world's");
    }
    if (result.class_count > result.classes.size()) {
        tell("note: " + grouped(result.class_count) + " classes fit, " +
             grouped(result.classes.size()) +
             " shown (--max-classes); --predict writes the floor they all decide alike");
    }
}

// --recover: the classes of states behind the reference floor, then the
// summary line; with --predict, the floor every class decides alike over
// its box, written to --write-floor's file.
int recover_states(const Command& command) {
    Recovery recovery = recovery_of(command);
    recovery.keep_every_class = command.predict.has_value();
    std::optional<OutputFile> floor_file;
    if (command.predict && command.floor_file_path != "-") {
        begin(floor_file, "--write-floor", command.floor_file_path);
    }
    if (error_is_terminal()) {
        std::string budget = "the fewest";
        if (const auto* most = std::get_if<MismatchesAtMost>(&recovery.budget)) {
            budget = "at most " + grouped(static_cast<std::uint64_t>(most->value));
        } else if (const auto* fewest = std::get_if<FewestMismatches>(&recovery.budget)) {
            budget = "at most " + std::to_string(fewest->margin) + " more than the fewest";
        }
        tell("recovering the deriver states behind " +
             grouped(static_cast<std::uint64_t>(known_cell_count(command.request))) +
             " known cells, with " + budget + " of them wrong");
    }
    ProgressLine progress("recovering");
    RecoveryOptions options;
    options.threads = command.search.threads;
    std::uint64_t pass_limit = 0;
    options.progress = [&](const RecoveryProgress& at) {
        if (at.node_limit != pass_limit) {
            pass_limit = at.node_limit;
            progress.begin_phase();
        }
        progress.reword("recovering (" + grouped(at.classes) + " classes" +
                            (at.fewest_mismatches >= 0
                                 ? ", fewest wrong " + std::to_string(at.fewest_mismatches)
                                 : "") +
                            ", " + std::to_string(static_cast<int>(at.done * 100)) +
                            " % of the states done with)",
                        "left at most in this pass");
        progress.update(at.nodes, std::max(at.node_limit, at.nodes), "nodes");
    };
    const RecoveryResult result = recover(recovery, options);
    progress.finish();
    std::string out;
    std::string floor_text;
    if (command.predict) {
        floor_text =
            write_floor_file(*command.predict, predict_floor(result.every_class, *command.predict));
    }
    if (command.floor_file_path == "-" && command.predict) {
        print_block(floor_text);
    } else {
        for (const StateClass& found : result.classes) {
            append_class_line(out, found, command.format);
        }
        append_summary_line(out, result, command.format);
        print_block(out);
    }
    if (floor_file) {
        floor_file->write(floor_text);
        floor_file->complete();
    }
    tell_what_recovery_holds(recovery, result);
    return 0;
}

// first + offset modulo 2^64: the seed `offset` after `first` in a range's
// order.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::int64_t
seed_after(std::int64_t first, std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
}

// The seeds from `first` to `last` modulo 2^64, both included, for `last`
// not before `first` in their range's order.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
seeds_up_to(std::int64_t first, std::int64_t last) {
    return static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
}

// A seed as --seeds took it: unsigned in a range of unsigned order.
std::string seed_words(std::int64_t seed, SeedOrder order) {
    return order == SeedOrder::unsigned_order ? std::to_string(static_cast<std::uint64_t>(seed))
                                              : std::to_string(seed);
}

// How far a scan of seeds has come: how many seeds of its range, from the
// first, are searched with the lines of those that fit written. Shared with
// the stop words, which may outlive the scan (a fatal stop ends the run from
// where it stands).
struct SeedScanFront {
    SeedRange range;
    bool part = false;
    std::atomic<std::uint64_t> searched = 0;
};

// The line a scan stopped before its end leaves on standard error: up to
// which seed it is complete, and how to resume it.
std::string stop_words(const SeedScanFront& front) {
    const SeedRange& range = front.range;
    const std::uint64_t searched = front.searched.load();
    const std::string last = seed_words(range.last, range.order);
    const std::string without_part = front.part ? " (without --part)" : "";
    if (searched == 0) {
        return std::string(speaker) + "stopped before any seed was searched; resume with --seeds " +
               seed_words(range.first, range.order) + ".." + last + without_part;
    }
    const std::int64_t through = seed_after(range.first, searched - 1);
    const std::string complete =
        std::string(speaker) + "stopped: every seed from " + seed_words(range.first, range.order) +
        " to " + seed_words(through, range.order) + " was searched, and those that fit written";
    if (through == range.last) {
        return complete + ": nothing is left to resume";
    }
    return complete + "; resume with --seeds " + seed_words(seed_after(through, 1), range.order) +
           ".." + last + without_part;
}

// The line of a seed that fits, in the candidates' style: its similarity
// (the agreeing share of the `known` cells) as theirs, and in a table the
// known cells too.
void append_seed_line(std::string& out, const SeedMatch& match, std::int64_t known,
                      OutputFormat format) {
    std::string similarity;
    append_similarity(similarity, similarity_of(known, match.mismatches));
    if (format == OutputFormat::jsonl) {
        out += "{\"seed\":" + std::to_string(match.seed) +
               ",\"mismatches\":" + std::to_string(match.mismatches) +
               ",\"similarity\":" + similarity + "}\n";
    } else if (format == OutputFormat::tsv) {
        out += std::to_string(match.seed) + "\t" + std::to_string(match.mismatches) + "\t" +
               std::to_string(known) + "\t" + similarity + "\n";
    } else {
        out += similarity + " seed:" + std::to_string(match.seed) +
               " mismatches:" + std::to_string(match.mismatches) + "\n";
    }
}

// Whether standard output is a pipe (or a socket) that its reader has closed:
// a scan whose next seed may be hours away learns it without a write.
bool output_reader_gone() {
    pollfd entry{.fd = STDOUT_FILENO, .events = 0, .revents = 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

// --seeds: the world seeds of the range (or its part) whose floor is within
// the budget, in the range's order. The lines of a chunk of seeds go out
// together, once every seed up to its end is searched, and with them, under
// the terminal lock, how far the scan has come: a run stopped (a signal, a
// failed write) leaves the seeds found up to that seed, whole lines in order,
// and a line on standard error that says from which seed to resume.
int search_seed_range(const Command& command) {
    ProgressLine progress("searching seeds");
    std::string lines;
    // Writes the lines gathered, then notes what `searched` says with the
    // terminal still locked: an interruption finds both or neither.
    const auto write_lines = [&](const std::function<void()>& searched) {
        if (lines.empty()) {
            searched();
            return;
        }
        progress.before_output();
        {
            const auto terminal = lock_terminal();
            print_block(lines);
            searched();
        }
        progress.after_output();
        lines.clear();
    };
    if (command.format == OutputFormat::tsv && command.part == 1) {
        lines = "seed\tmismatches\tknown_cells\tsimilarity\n";
        write_lines([] {});
    }
    if (!command.seeds) {
        // A part of more parts than the range has seeds: none.
        return 0;
    }
    const SeedQuestion question = seed_question_of(command);
    const std::int64_t known = known_cell_count(command.request);
    if (error_is_terminal()) {
        tell("searching " + grouped(seed_count(question.seeds)) + " seeds against " +
             grouped(static_cast<std::uint64_t>(known)) +
             " known cells: a seed is reported with at most " +
             grouped(static_cast<std::uint64_t>(question.budget.value)) + " of them wrong");
    }
    const auto front = std::make_shared<SeedScanFront>();
    front->range = question.seeds;
    front->part = !command.typed.part.empty();
    set_stop_words([front] { return stop_words(*front); });

    SeedSearchOptions options;
    options.threads = command.search.threads;
    options.progress = [&](std::uint64_t decided, std::uint64_t total) {
        // A few times a second: what it throws stops the search.
        if (output_reader_gone()) {
            throw std::runtime_error(
                "standard output's reader has gone (a closed pipe): nothing more can be written");
        }
        progress.update_with_matches(decided, total, "seeds");
    };
    options.searched_through = [&](std::int64_t last) {
        write_lines([&] { front->searched.store(seeds_up_to(question.seeds.first, last)); });
    };
    search_seeds(
        question,
        [&](const SeedMatch& match) {
            append_seed_line(lines, match, known, command.format);
            progress.add_matches(1);
        },
        options);
    set_stop_words({});
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    start_process(speaker);
    handle_interruptions();
    Command command =
        read_command_line(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (command.text) {
        print_block(*command.text);
        return 0;
    }
    read_reference_floor(command);
    check_picture_sizes(command);
    if (std::holds_alternative<ObservedFloor>(command.request.reference) && !command.state) {
        warn_of_unmatchable_cells(command.request);
    }
    if (command.mode == Mode::recover) {
        return recover_states(command);
    }
    if (command.mode == Mode::seeds) {
        return search_seed_range(command);
    }
    return command.writes_files() ? write_files(command) : search(command);
} catch (const UsageError& error) {
    // A bad input: one line on standard error, nothing on standard output.
    // A picture may have been laid out to check its size before the refusal.
    release_fonts();
    tell(error.what());
    return usage_exit_status;
} catch (const std::exception& error) {
    // A file that could not be written, or what the program never expects:
    // a fatal stop. Whatever was begun has been taken back by now.
    fatal_stop(std::string(speaker) + error.what());
}
