/*
 * Counts, for each cell of the reference floor, how many reported candidates get it wrong, and
 * turns those counts into a captioned picture. Candidates enter MismatchMap one at a time and are
 * counted in batches, so finish must follow the last add before the counts are read.
 * heat_map_sheet then totals the counts, has heat_map_outline build the caption, key and colour
 * scale from the totals alone, and puts in the function that colours the cells.
 */
#include "heat_map.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

#include "progress_line.hpp"

namespace quorrin {
namespace {

// The candidates a batch holds: 512 KiB of their numbers. Large batches share
// the decisions the count makes for many candidates at once.
constexpr std::size_t batch_size = std::size_t{1} << 16U;

// A share of 0.1234 gives "12.3 %". snprintf returns the length the whole text would need, so the
// share must be small enough for the text to fit the buffer; 1 gives the seven characters of
// "100.0 %".
std::string percent(double share) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
    return {text, static_cast<std::size_t>(length)};
}

}  // namespace

Colour heat_colour(std::uint64_t wrong, std::uint64_t candidates) {
    // Zero has a colour of its own, apart from the scale: one wrong in a million already takes a
    // colour from heat_colours. The test also keeps the division below from having a zero divisor.
    if (wrong == 0 || candidates == 0) {
        return never_wrong_colour;
    }
    const double share =
        static_cast<double>(std::min(wrong, candidates)) / static_cast<double>(candidates);
    const double along = share * static_cast<double>(heat_colours.size() - 1);
    // Stopping at the last but one entry keeps below + 1 inside the table. With five colours, a
    // share of 0.6 gives along 2.4, so below is 2 and past 0.4; a share of 1 gives below 3 and
    // past 1, which is exactly the last colour.
    const auto below = std::min(static_cast<std::size_t>(along), heat_colours.size() - 2);
    const double past = along - static_cast<double>(below);
    Colour colour{};
    for (std::size_t channel = 0; channel < colour.size(); ++channel) {
        const double from = heat_colours[below][channel];
        const double to = heat_colours[below + 1][channel];
        colour[channel] = static_cast<std::uint8_t>(std::lround(from + (to - from) * past));
    }
    return colour;
}

MismatchMap::MismatchMap(const Request& request, unsigned threads)
    : box_(request.box), reference_(reference_cells(request)), counts_(request, threads) {
    batch_.reserve(batch_size);
}

void MismatchMap::add(std::uint64_t candidate) {
    batch_.push_back(candidate);
    if (batch_.size() == batch_size) {
        finish();
    }
}

// Counts what the batch holds, full or not. An empty batch is left alone, so calling this again
// does no harm, and more candidates may be added afterwards.
void MismatchMap::finish() {
    if (!batch_.empty()) {
        counts_.add(batch_);
        batch_.clear();
    }
}

std::vector<std::string> heat_map_caption(const Request& request, std::uint64_t candidates) {
    std::string threshold;
    if (const auto* above = std::get_if<SimilarityAbove>(&request.threshold)) {
        std::array<char, 32> text{};
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // value, so the caption doesn't round the threshold.
        const auto written = std::to_chars(text.begin(), text.end(), above->value);
        threshold = "a similarity above " + std::string(text.begin(), written.ptr);
    } else {
        threshold = "at most " +
                    grouped(static_cast<std::uint64_t>(
                        std::get<MismatchesAtMost>(request.threshold).value)) +
                    " known cells wrong";
    }
    std::string groups;
    // Each group reads word:lowest bit:width, with a space between groups: four bits from bit 8 of
    // the low word give "low:8:4".
    for (const BitGroup& group : request.groups) {
        groups += std::string(groups.empty() ? "" : " ") +
                  (group.word == Word::low ? "low:" : "high:") + std::to_string(group.lowest_bit) +
                  ":" + std::to_string(group.width);
    }
    return {"The share of the " + grouped(candidates) +
                " candidates reported that get each cell wrong.",
            reference_words(request) + " Candidates of the groups " + groups + " with " +
                threshold + "."};
}

Sheet heat_map_sheet(const MismatchMap& map, std::vector<std::string> caption, int scale) {
    const std::span<const Cell> reference = map.reference();
    const std::span<const std::uint64_t> wrong = map.wrong();
    HeatMapCounts counts{.candidates = map.candidates()};
    for (std::size_t cell = 0; cell < reference.size(); ++cell) {
        counts.most = std::max(counts.most, wrong[cell]);
        counts.cells_wrong += wrong[cell] > 0 ? 1U : 0U;
        counts.unknown += reference[cell] == Cell::unknown ? 1U : 0U;
    }
    counts.known = reference.size() - counts.unknown;
    Sheet sheet = heat_map_outline(map.box(), counts, std::move(caption), scale);
    // Replaces the outline's plain background. The function holds spans, not copies, so the cells
    // and counts they view must outlive the sheet's use.
    sheet.panels.front().colour = [reference, wrong,
                                   candidates = counts.candidates](std::size_t cell) {
        return reference[cell] == Cell::unknown ? unknown_colour
                                                : heat_colour(wrong[cell], candidates);
    };
    return sheet;
}

// Needs no map, only totals, so a sheet can be laid out before anything is counted.
Sheet heat_map_outline(const CellBox& box, const HeatMapCounts& counts,
                       std::vector<std::string> caption, int scale) {
    Sheet sheet{.box = box,
                .scale = scale,
                .panels = {},
                .caption = std::move(caption),
                .swatches = {},
                .colour_scale = {}};
    sheet.panels.push_back({"", [](std::size_t /*cell*/) {
                                return background_colour;
                            }});
    // Without candidates there is no share to divide out, and the colour scale stays unset.
    if (counts.candidates == 0) {
        sheet.caption.emplace_back("No candidate was reported: no cell is wrong.");
    } else {
        sheet.caption.push_back(
            grouped(counts.cells_wrong) + " of the " + grouped(counts.known) +
            " known cells are wrong in at least one of them; the most wrong, in " +
            percent(static_cast<double>(counts.most) / static_cast<double>(counts.candidates)) +
            " (" + grouped(counts.most) + ").");
        std::vector<std::string> ticks;
        for (const char* tick : {"0 %", "25 %", "50 %", "75 %", "100 %"}) {
            ticks.emplace_back(tick);
        }
        sheet.colour_scale =
            ColourScale{{heat_colours.begin(), heat_colours.end()}, std::move(ticks)};
    }
    sheet.swatches.push_back({never_wrong_colour, "no reported candidate gets it wrong"});
    if (counts.unknown > 0) {
        sheet.swatches.push_back({unknown_colour, "unknown: " + grouped(counts.unknown)});
    }
    return sheet;
}

}  // namespace quorrin
