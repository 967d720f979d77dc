#pragma once

// The heat map of a search: over the candidates it reports, the share that
// gets each cell of the box wrong. Cells that no reported candidate gets
// wrong are the ones the candidates' bits decide; the others show where a
// reported candidate may still be told from the reference.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture.hpp"
#include "quorrin/output_file.hpp"
#include "quorrin/request.hpp"
#include "quorrin/wrong_cells.hpp"

namespace quorrin {

// A cell that no reported candidate gets wrong.
inline constexpr Colour never_wrong_colour{0xec, 0xec, 0xe6};  // pale grey
// The colours a cell's share of wrong candidates runs through, at even steps
// from just above none (yellow) to all (dark purple).
inline constexpr std::array<Colour, 5> heat_colours{{
    {0xff, 0xe0, 0x60},  // yellow
    {0xf8, 0x9c, 0x3a},  // orange
    {0xe0, 0x50, 0x2c},  // red-orange
    {0xa0, 0x14, 0x40},  // crimson
    {0x3c, 0x08, 0x68},  // dark purple
}};

// The colour of a known cell that `wrong` of `candidates` candidates get
// wrong: never_wrong_colour for none, else the colour at share
// wrong / candidates along heat_colours, each channel linear between the two
// colours around it and rounded.
Colour heat_colour(std::uint64_t wrong, std::uint64_t candidates);

// Counts, cell by cell, the candidates that get each known cell of a
// request's reference wrong: one counter a cell, however many candidates are
// counted. The candidates are counted a batch at a time by the search
// library's WrongCellCounts, on the threads it is given.
class MismatchMap {
public:
    // `threads` count at once (0: one per CPU; more than one only on boxes
    // large enough to share).
    MismatchMap(const Request& request, unsigned threads);

    // Counts the cells that `candidate` gets wrong. Candidates are
    // counted a batch at a time: finish() counts the last.
    void add(std::uint64_t candidate);
    void finish();

    const CellBox& box() const { return box_; }
    std::span<const Cell> reference() const { return reference_; }
    // The candidates counted, and for each cell of the box in pattern order
    // how many of them get it wrong (0 for an unknown cell).
    std::uint64_t candidates() const { return counts_.candidates(); }
    std::span<const std::uint64_t> wrong() const { return counts_.wrong(); }

private:
    CellBox box_;
    std::vector<Cell> reference_;
    WrongCellCounts counts_;
    std::vector<std::uint64_t> batch_;
};

// What a heat map's caption says of the `candidates` candidates reported
// for `request`, and of its question.
std::vector<std::string> heat_map_caption(const Request& request, std::uint64_t candidates);

// The sheet of a heat map at `scale`: one panel, `caption` and a line on the
// most wrong cells below it, and its legend.
Sheet heat_map_sheet(const MismatchMap& map, std::vector<std::string> caption, int scale);

// What a heat map's caption and legend count.
struct HeatMapCounts {
    std::uint64_t candidates = 0;   // reported
    std::uint64_t cells_wrong = 0;  // in at least one of them
    std::uint64_t known = 0;
    std::uint64_t most = 0;  // the candidates that get the most wrong cell wrong
    std::uint64_t unknown = 0;
};

// The sheet heat_map_sheet makes of a map over `box` that counts `counts`,
// before any candidate is counted: for its size (sheet_layout). Its panel
// draws no cell.
Sheet heat_map_outline(const CellBox& box, const HeatMapCounts& counts,
                       std::vector<std::string> caption, int scale);

}  // namespace quorrin
