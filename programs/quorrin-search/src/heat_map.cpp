#include "heat_map.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>
#include <variant>

#include "progress_line.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

// Candidate cells a batch holds about (a few milliseconds of counting), and
// the fewest cells a counting thread takes.
constexpr std::int64_t batch_cells = std::int64_t{1} << 22U;
constexpr std::int64_t thread_cells = std::int64_t{1} << 14U;

std::string percent(double share) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
    return {text, static_cast<std::size_t>(length)};
}

}  // namespace

Colour heat_colour(std::uint64_t wrong, std::uint64_t candidates) {
    if (wrong == 0 || candidates == 0) {
        return never_wrong_colour;
    }
    const double share =
        static_cast<double>(std::min(wrong, candidates)) / static_cast<double>(candidates);
    const double along = share * static_cast<double>(heat_colours.size() - 1);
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
    : box_(request.box),
      reference_(reference_cells(request)),
      threads_(std::max(threads, 1U)),
      batch_size_(static_cast<std::size_t>(
          std::max<std::int64_t>(1, batch_cells / std::max<std::int64_t>(1, cell_count(box_))))),
      wrong_(reference_.size()) {
    batch_.reserve(batch_size_);
}

void MismatchMap::add(const vossel::Xrng& state) {
    batch_.push_back(state);
    if (batch_.size() == batch_size_) {
        finish();
    }
}

void MismatchMap::finish() {
    if (batch_.empty()) {
        return;
    }
    const std::size_t cells = wrong_.size();
    const std::size_t threads =
        std::clamp<std::size_t>(cells / static_cast<std::size_t>(thread_cells), 1, threads_);
    {
        // Each thread counts its own stretch of cells, the calling thread
        // the first.
        std::vector<std::jthread> helpers;
        for (std::size_t thread = 1; thread < threads; ++thread) {
            helpers.emplace_back([this, thread, threads, cells] {
                count(cells * thread / threads, cells * (thread + 1) / threads);
            });
        }
        count(0, cells / threads);
    }
    candidates_ += batch_.size();
    batch_.clear();
}

void MismatchMap::count(std::size_t begin, std::size_t end) {
    const auto x_size = static_cast<std::size_t>(box_.x_size);
    const auto layer_size = x_size * static_cast<std::size_t>(box_.z_size);
    for (const vossel::Xrng& state : batch_) {
        const auto generator = vossel::OverworldBedrock::from_state(state);
        // Cell `begin`'s place in pattern order (y outermost, then z, then
        // x), followed along.
        std::int32_t x = box_.x + static_cast<std::int32_t>(begin % x_size);
        std::int32_t z = box_.z + static_cast<std::int32_t>(begin % layer_size / x_size);
        std::int32_t y = box_.y + static_cast<std::int32_t>(begin / layer_size);
        for (std::size_t cell = begin; cell < end; ++cell) {
            if (const Cell known = reference_[cell]; known != Cell::unknown) {
                wrong_[cell] += generator.is_bedrock(x, y, z) != (known == Cell::bedrock) ? 1U : 0U;
            }
            if (++x == box_.x + box_.x_size) {
                x = box_.x;
                if (++z == box_.z + box_.z_size) {
                    z = box_.z;
                    ++y;
                }
            }
        }
    }
}

std::vector<std::string> heat_map_caption(const Request& request, std::uint64_t candidates) {
    std::string threshold;
    if (const auto* above = std::get_if<SimilarityAbove>(&request.threshold)) {
        std::array<char, 32> text{};
        const auto written = std::to_chars(text.begin(), text.end(), above->value);
        threshold = "a similarity above " + std::string(text.begin(), written.ptr);
    } else {
        threshold = "at most " +
                    grouped(static_cast<std::uint64_t>(
                        std::get<MismatchesAtMost>(request.threshold).value)) +
                    " known cells wrong";
    }
    std::string groups;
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
    sheet.panels.front().colour = [reference, wrong,
                                   candidates = counts.candidates](std::size_t cell) {
        return reference[cell] == Cell::unknown ? unknown_colour
                                                : heat_colour(wrong[cell], candidates);
    };
    return sheet;
}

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
