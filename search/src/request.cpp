/*
 * Turns a search request into checked, usable data and converts candidates between a number, a
 * pair of 64-bit words and a bedrock pattern. A candidate number is cut into consecutive runs of
 * bits, the first group taking the lowest, and these runs are placed in the low and high words of
 * a generator state. The same group list in the same order must therefore be used both to build a
 * state and to read it back. Failed checks throw a RequestError that carries the part of the
 * request at fault. Functions that only count or copy do no checking and rely on check_request
 * having passed.
 */
#include "quorrin/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "box_check.hpp"

namespace quorrin {
namespace {

[[noreturn]] void refuse(RequestPart part, const std::string& what) {
    throw RequestError(what, part);
}

// The shortest decimal that reads back as `value`.
std::string shortest_decimal(double value) {
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 are enough and the conversion has no error to test for.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

std::string word_name(Word word) { return word == Word::low ? "low" : "high"; }

// The last bit is inclusive: lowest bit 54 with width 10 reads "low bits 54..63". The width must
// be at least 1, which check_groups has established for both groups before it calls this.
std::string describe(const BitGroup& group) {
    return word_name(group.word) + " bits " + std::to_string(group.lowest_bit) + ".." +
           std::to_string(group.lowest_bit + group.width - 1);
}

void check_groups(const std::vector<BitGroup>& groups) {
    if (groups.empty() || groups.size() > max_groups) {
        refuse(RequestPart::groups, "a request has 1 to " + std::to_string(max_groups) +
                                        " groups of candidate bits, not " +
                                        std::to_string(groups.size()));
    }
    unsigned total = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const BitGroup& group = groups[i];
        // Width and lowest bit are bounded before they are added, so the unsigned sum cannot wrap.
        // 54 + 10 = 64 just fits; 60 + 10 = 70 is refused.
        if (group.width < 1 || group.width > 64 || group.lowest_bit > 63 ||
            group.lowest_bit + group.width > 64) {
            refuse(RequestPart::groups, "group " + std::to_string(i + 1) + " (lowest bit " +
                                            std::to_string(group.lowest_bit) + ", width " +
                                            std::to_string(group.width) +
                                            ") does not fit in a 64-bit word");
        }
        total += group.width;
        for (std::size_t j = 0; j < i; ++j) {
            const BitGroup& other = groups[j];
            // Two ranges in the same word overlap when each starts before the other ends. Low
            // 54..63 and low 37..46 do not, as 54 is not below 37 + 10 = 47. Overlapping groups
            // would let two candidate numbers give the same state.
            if (other.word == group.word && other.lowest_bit < group.lowest_bit + group.width &&
                group.lowest_bit < other.lowest_bit + other.width) {
                refuse(RequestPart::groups, "groups " + std::to_string(j + 1) + " (" +
                                                describe(other) + ") and " + std::to_string(i + 1) +
                                                " (" + describe(group) + ") overlap");
            }
        }
    }
    // candidate_count shifts a 64-bit one by this total, so the limit has to stay below 64.
    if (total > max_candidate_bits) {
        refuse(RequestPart::groups, "the groups have " + std::to_string(total) +
                                        " bits in all; at most " +
                                        std::to_string(max_candidate_bits) + " are allowed");
    }
}

// Needs a box that check_box has accepted, since the expected number of cells comes from its
// extents. A world seed has nothing to check: its cells are generated to fit the box.
void check_reference(const Request& request) {
    const auto* observed = std::get_if<ObservedFloor>(&request.reference);
    if (observed == nullptr) {
        return;
    }
    const auto cells = static_cast<std::size_t>(cell_count(request.box));
    if (observed->cells.size() != cells) {
        refuse(RequestPart::reference, "the observed floor has " +
                                           std::to_string(observed->cells.size()) +
                                           " cells; its box holds " + std::to_string(cells));
    }
    // With no known cell the similarity would be 0 divided by 0. The size check above has already
    // ruled out an empty list, for which all_of would also be true.
    if (std::ranges::all_of(observed->cells, [](Cell cell) { return cell == Cell::unknown; })) {
        refuse(RequestPart::reference, "the observed floor has no known cell to compare");
    }
}

void check_threshold(const Threshold& threshold) {
    if (const auto* above = std::get_if<SimilarityAbove>(&threshold)) {
        // NaN has to be tested first: it compares false with both 0.0 and 1.0, so one without a
        // sign bit would pass the checks below.
        if (std::isnan(above->value)) {
            refuse(RequestPart::threshold, "the similarity threshold is not a number");
        }
        // A similarity is never negative: a threshold below 0 passes every
        // candidate, which MismatchesAtMost says plainly. -0 goes with the
        // negatives, as a sign the command line does not take.
        if (above->value < 0.0 || std::signbit(above->value)) {
            refuse(RequestPart::threshold, "the similarity threshold is " +
                                               shortest_decimal(above->value) +
                                               "; it is from 0 up to but not including 1");
        }
        if (above->value >= 1.0) {
            refuse(RequestPart::threshold,
                   "no similarity is above " + shortest_decimal(above->value) +
                       ": a similarity is at most 1; MismatchesAtMost{0} asks for every known cell "
                       "right");
        }
    } else if (std::get<MismatchesAtMost>(threshold).value < 0) {
        // Zero is accepted and asks for a perfect match. There is no upper bound here because
        // mismatch_limit cuts the value down to the number of known cells.
        refuse(RequestPart::threshold, "the largest number of mismatches is negative");
    }
}

}  // namespace

// The limit counts bytes of the input, not of the output, where one byte may become four
// characters: a newline is shown as \x0a. The dots appear only when something was cut off.
std::string quote(std::string_view value, std::size_t longest) {
    std::string quoted = "'";
    for (const char c : value.substr(0, longest)) {
        if (c >= ' ' && c <= '~') {
            quoted += c;
        } else {
            constexpr const char* digits = "0123456789abcdef";
            // Plain char may be signed, and a negative value would index outside the digit table.
            // As unsigned, 0xe9 splits into 14 and 9 and prints as \xe9.
            const auto byte = static_cast<unsigned char>(c);
            quoted += {'\\', 'x', digits[byte >> 4U], digits[byte & 0xfU]};
        }
    }
    return quoted + (value.size() > longest ? "...'" : "'");
}

// Axes are tried in the order x, y, z, and the first bad one is reported under its own part, so a
// caller can tell which field to correct. The cell limit concerns the whole box and has a part of
// its own.
void check_box(const CellBox& box) {
    const struct {
        RequestPart part;
        const char* axis;
        std::int32_t origin;
        std::int32_t size;
    } axes[] = {{RequestPart::box_x, "x", box.x, box.x_size},
                {RequestPart::box_y, "y", box.y, box.y_size},
                {RequestPart::box_z, "z", box.z, box.z_size}};
    for (const auto& axis : axes) {
        if (axis.size < 1) {
            refuse(axis.part, std::string("the box's ") + axis.axis + " extent is " +
                                  std::to_string(axis.size) + "; it must be at least 1");
        }
        // The box is walked with its far end as a bound, so that end must be a
        // coordinate too.
        if (std::int64_t{axis.origin} + axis.size > std::numeric_limits<std::int32_t>::max()) {
            // The end is one past the last cell, hence the 1 taken off in the message. Origin
            // 2147483646 with size 1 passes; origin 2147483647 with size 1 does not.
            refuse(axis.part, std::string("the box's ") + axis.axis + " range ends past " +
                                  std::to_string(std::numeric_limits<std::int32_t>::max() - 1) +
                                  ", the largest coordinate it may hold");
        }
    }
    if (const std::int64_t cells =
            std::int64_t{box.x_size} * std::int64_t{box.y_size} * std::int64_t{box.z_size};
        cells > max_cells) {
        refuse(RequestPart::box_cells, "the box holds " + std::to_string(cells) +
                                           " cells; at most " + std::to_string(max_cells) +
                                           " are allowed");
    }
}

// Callable on a box that has not been checked. Without the early return, two negative extents
// would multiply to a positive count: -2 * -3 * 1 = 6.
std::int64_t cell_count(const CellBox& box) {
    if (box.x_size <= 0 || box.y_size <= 0 || box.z_size <= 0) {
        return 0;
    }
    return std::int64_t{box.x_size} * std::int64_t{box.y_size} * std::int64_t{box.z_size};
}

std::vector<BitGroup> standard_groups(unsigned width) {
    // Below the top 17 bits: 47 - width, unless the width is too large to fit.
    const unsigned below_17 = width <= 47 ? 47 - width : 0;
    // Width 10 gives low 54..63, low 37..46 and high 37..46. The fallback to 0 keeps the unsigned
    // subtraction from wrapping. Nothing is refused here, but check_groups rejects widths of 18
    // and up: at 18 the two low groups, 46..63 and 29..46, share bit 46.
    const unsigned top = width <= 64 ? 64 - width : 0;
    return {{Word::low, top, width}, {Word::low, below_17, width}, {Word::high, below_17, width}};
}

BitGroup parse_group(std::string_view text) {
    const std::string form = "expected WORD:LOWEST:WIDTH with WORD low or high, as low:54:10";
    const std::size_t first = text.find(':');
    // A missing first colon leaves the second missing too, so one test below covers both cases.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) {
        refuse(RequestPart::groups, form);
    }
    const std::string_view word = text.substr(0, first);
    if (word != "low" && word != "high") {
        refuse(RequestPart::groups, form);
    }
    const auto number = [](std::string_view field, unsigned lowest, unsigned highest,
                           const char* what) {
        unsigned value = 0;
        const char* const end = field.data() + field.size();
        // The digit test is needed because from_chars stops at the first other character and still
        // reports success, so "10x" would read as 10. Emptiness is tested apart, as all_of is true
        // for an empty field.
        const bool digits = !field.empty() &&
                            std::ranges::all_of(field, [](char c) { return c >= '0' && c <= '9'; });
        // A number too large for unsigned comes back as an error code, and is refused with the
        // same message as one outside the range.
        if (!digits || std::from_chars(field.data(), end, value).ec != std::errc{} ||
            value < lowest || value > highest) {
            refuse(RequestPart::groups,
                   std::string(what) + " " + quote(field) + " is not a decimal whole number from " +
                       std::to_string(lowest) + " to " + std::to_string(highest));
        }
        return value;
    };
    // For low:54:10 the colons are at 3 and 6, so the fields are "low", "54" and "10". Members are
    // initialized in order, so a bad lowest bit is reported before a bad width.
    const BitGroup group{
        .word = word == "low" ? Word::low : Word::high,
        .lowest_bit = number(text.substr(first + 1, second - first - 1), 0, 63, "the lowest bit"),
        .width = number(text.substr(second + 1), 1, 64, "the width")};
    // Both numbers can be in range and still not fit together: high:60:10 would need bits 60 to
    // 69. Overlap with other groups is left to check_groups, which sees the whole list.
    if (group.lowest_bit + group.width > 64) {
        refuse(RequestPart::groups,
               "bits " + std::to_string(group.lowest_bit) + " to " +
                   std::to_string(group.lowest_bit + group.width - 1) +
                   " do not fit in a 64-bit word: LOWEST + WIDTH is at most 64");
    }
    return group;
}

// One layer of 256 by 256 gives 65536 cells, and three groups of 10 bits give 2^30 candidates. A
// similarity above 0.993 then allows at most 458 mismatches, since 0.007 * 65536 is 458.752.
Request standard_question() {
    constexpr std::uint64_t seed = 694201337;
    constexpr std::int32_t side = 256;
    constexpr std::int32_t layer = -60;
    constexpr unsigned group_width = 10;
    constexpr double above = 0.993;
    return {
        .reference = WorldSeed{seed},
        .box = {.x = 0, .y = layer, .z = 0, .x_size = side, .y_size = 1, .z_size = side},
        .groups = standard_groups(group_width),
        .threshold = SimilarityAbove{above},
    };
}

// The box comes first because check_reference computes its cell count from it. The first failure
// throws, so one problem is reported at a time.
void check_request(const Request& request) {
    check_box(request.box);
    check_groups(request.groups);
    check_reference(request);
    check_threshold(request.threshold);
    if (request.best && request.best->value == 0) {
        refuse(RequestPart::best, "the best 0 candidates are none: ask for at least 1");
    }
}

std::uint64_t candidate_count(const std::vector<BitGroup>& groups) {
    // The shift below is undefined for 64 or more, so the groups are checked even if the caller
    // has done so. Candidates are numbered from 0 to the returned count less 1.
    check_groups(groups);
    unsigned total = 0;
    for (const BitGroup& group : groups) {
        total += group.width;
    }
    return std::uint64_t{1} << total;
}

// Expects groups that have passed check_groups. With the standard groups of width 10, candidate
// 1025 is 1 + 1 * 1024: the first group gets 1, setting low bit 54, and the second gets 1, setting
// low bit 37. Candidate bits beyond the groups' total are dropped.
vossel::Xrng candidate_state(const std::vector<BitGroup>& groups, std::uint64_t candidate) {
    vossel::Xrng state;
    unsigned offset = 0;
    for (const BitGroup& group : groups) {
        // Shifting a 64-bit value by 64 is undefined, so a full-width group needs its own mask.
        // Width 10 gives 1023.
        const std::uint64_t mask =
            group.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << group.width) - 1;
        const std::uint64_t bits = (candidate >> offset) & mask;
        (group.word == Word::low ? state.low : state.high) |= bits << group.lowest_bit;
        offset += group.width;
    }
    return state;
}

// The inverse of candidate_state: it gathers the bits of each group back into a number, with the
// offsets advancing in the same order.
std::optional<std::uint64_t> candidate_of(const std::vector<BitGroup>& groups,
                                          const vossel::Xrng& state) {
    check_groups(groups);
    std::uint64_t candidate = 0;
    unsigned offset = 0;
    for (const BitGroup& group : groups) {
        const std::uint64_t mask =
            group.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << group.width) - 1;
        const std::uint64_t word = group.word == Word::low ? state.low : state.high;
        candidate |= ((word >> group.lowest_bit) & mask) << offset;
        offset += group.width;
    }
    // The gathering loop ignores bits that belong to no group, so the state is rebuilt and
    // compared. With the standard groups of width 10, a state with low bit 0 set fails here.
    if (candidate_state(groups, candidate) != state) {
        return std::nullopt;  // bits outside the groups
    }
    return candidate;
}

vossel::FloorPattern floor_pattern(const vossel::OverworldBedrock& generator, const CellBox& box) {
    // The far ends must be coordinates too: the box is walked up to them.
    check_box(box);
    // The ends passed are one past the last cell: y -60 with a y_size of 1 gives -60 and -59.
    return vossel::generate_range(generator, box.x, box.y, box.z, box.x + box.x_size,
                                  box.y + box.y_size, box.z + box.z_size);
}

vossel::FloorPattern candidate_pattern(const std::vector<BitGroup>& groups, std::uint64_t candidate,
                                       const CellBox& box) {
    check_groups(groups);
    return floor_pattern(vossel::OverworldBedrock::from_state(candidate_state(groups, candidate)),
                         box);
}

// Observed cells are copied as given, unknown ones included, without a check of their number.
// Cells made from a seed are in the order of the generated pattern, and none is unknown.
std::vector<Cell> reference_cells(const Request& request) {
    if (const auto* observed = std::get_if<ObservedFloor>(&request.reference)) {
        return observed->cells;
    }
    const vossel::OverworldBedrock world(std::get<WorldSeed>(request.reference).value);
    const vossel::FloorPattern pattern = floor_pattern(world, request.box);
    std::vector<Cell> cells;
    cells.reserve(pattern.size());
    for (const bool bedrock : pattern) {
        cells.push_back(bedrock ? Cell::bedrock : Cell::clear);
    }
    return cells;
}

// This count is what similarity is measured against: 100 observed cells with 20 unknown count as
// 80. A seeded floor has no unknown cells, so its whole box counts.
std::int64_t known_cell_count(const Request& request) {
    if (const auto* observed = std::get_if<ObservedFloor>(&request.reference)) {
        return static_cast<std::int64_t>(observed->cells.size()) -
               std::ranges::count(observed->cells, Cell::unknown);
    }
    return cell_count(request.box);
}

// Finds observed cells that no candidate can reproduce, because their layer is entirely bedrock or
// entirely clear whatever the state. The request must have passed check_request, or the spans
// below could run past the observed cells.
std::vector<UnmatchableCells> unmatchable_cells(const Request& request) {
    std::vector<UnmatchableCells> layers;
    const auto* observed = std::get_if<ObservedFloor>(&request.reference);
    if (observed == nullptr) {
        return layers;
    }
    const auto layer_cells =
        static_cast<std::size_t>(request.box.x_size) * static_cast<std::size_t>(request.box.z_size);
    for (std::int32_t layer = 0; layer < request.box.y_size; ++layer) {
        const std::int32_t y = request.box.y + layer;
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
        // A draw is bedrock below the cutoff: never for a cutoff of 0, always
        // for one of 2^24.
        const bool never_bedrock = cutoff == 0;
        const bool always_bedrock = cutoff == std::uint32_t{1} << 24U;
        if (!never_bedrock && !always_bedrock) {
            continue;
        }
        // Cells are stored layer by layer with y outermost. In a box 16 by 16 across, layer 2
        // starts at cell 2 * 256 = 512.
        const auto first =
            observed->cells.begin() +
            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(layer) * layer_cells);
        const auto cells = std::span(first, layer_cells);
        UnmatchableCells unmatchable{.layer = y};
        if (never_bedrock) {
            unmatchable.bedrock = std::ranges::count(cells, Cell::bedrock);
        } else {
            unmatchable.clear = std::ranges::count(cells, Cell::clear);
        }
        // Layers without such cells are left out, so an empty result means that no observed cell
        // is ruled out in this way.
        if (unmatchable.bedrock + unmatchable.clear > 0) {
            layers.push_back(unmatchable);
        }
    }
    return layers;
}

}  // namespace quorrin
