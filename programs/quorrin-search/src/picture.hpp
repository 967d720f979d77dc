#pragma once

// Pictures of floors: PNG files of a box's layers side by side, one square of
// `scale` x `scale` pixels per cell, with each layer's y above it, x and z
// along the edges, a caption and a legend below.
//
// A picture is a sheet of one or more panels, each a floor over the same box
// drawn in its own colours: the layers of a panel stand side by side from
// the lowest on the left, each x_size cells wide with x to the right and z
// downwards, a narrow gap between them; panels stand side by side with a
// wider gap.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas.hpp"
#include "quorrin/output_file.hpp"
#include "quorrin/request.hpp"

namespace quorrin {

// A floor as it is: bedrock, clear, and cells of an observed floor not seen.
inline constexpr Colour bedrock_colour{0x30, 0x30, 0x30};  // dark grey
inline constexpr Colour clear_colour{0xf0, 0xf0, 0xe8};    // near-white
inline constexpr Colour unknown_colour{0x5c, 0xb8, 0xb0};  // teal
// A floor with a candidate marked: the cells it agrees with faded, so that
// the two ways of disagreeing stand out even at one pixel a cell.
inline constexpr Colour faded_bedrock_colour{0xc8, 0xc8, 0xc8};  // light grey
inline constexpr Colour faded_clear_colour{0xfa, 0xfa, 0xf7};    // lighter still
// The candidate says bedrock where the reference is clear.
inline constexpr Colour extra_bedrock_colour{0xe0, 0x10, 0x10};  // red
// The candidate says clear where the reference is bedrock.
inline constexpr Colour missing_bedrock_colour{0x10, 0x50, 0xe8};  // blue
// The margins and the gaps between layers, and the text and ticks on them.
inline constexpr Colour background_colour{0xff, 0xff, 0xff};
inline constexpr Colour ink_colour{0x20, 0x20, 0x20};

// The most pixels a picture may be across or down: what PNG readers accept
// by default.
inline constexpr std::int64_t max_picture_side = 1'000'000;
// The most pixels a picture may hold in all, its floors, margins, captions
// and legend together: a few hundred megabytes of pixels, written in
// seconds.
inline constexpr std::int64_t max_picture_pixels = std::int64_t{1} << 28U;

struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size in pixels of `panels` floors over `box` side by side at `scale`,
// gaps included and margins not (they add a few hundred pixels). Throws
// std::invalid_argument when `box` holds no cell, `scale` is below 1, or the
// floors alone would be more than max_picture_side pixels across or down
// or hold more than max_picture_pixels. The whole picture is held to the
// same limits where its sheet is laid out (sheet_layout).
PictureSize picture_size(const CellBox& box, int scale, int panels = 1);

// One floor of a sheet: a heading drawn above it where it fits, and the
// colour of each cell of the box, in pattern order.
struct SheetPanel {
    std::string heading;
    std::function<Colour(std::size_t cell)> colour;
};

// A colour of a sheet's legend and what it means.
struct Swatch {
    Colour colour;
    std::string words;
};

// A colour scale in a legend: a bar whose colour runs through `colours` at
// even steps from left to right, with `ticks` written under it at even steps.
struct ColourScale {
    std::vector<Colour> colours;
    std::vector<std::string> ticks;
};

struct Sheet {
    CellBox box;
    int scale = 1;
    std::vector<SheetPanel> panels;
    // Lines below the floors, and the legend below them.
    std::vector<std::string> caption;
    std::vector<Swatch> swatches;
    std::optional<ColourScale> colour_scale;
};

// Where the floors of a sheet stand in its picture.
struct SheetLayout {
    PictureSize size;
    std::int64_t scale = 1;
    // The top-left pixel of the first layer of the first panel.
    std::int64_t cells_left = 0;
    std::int64_t cells_top = 0;
    // From one layer of a panel to the next, and from one panel to the next.
    std::int64_t layer_step = 0;
    std::int64_t panel_step = 0;
    // The legend's swatches, in the sheet's order: each square filled with
    // its colour within an outline of one pixel in ink_colour.
    std::vector<PixelBox> swatches;

    // The top-left pixel of the square of cell `x` (counted from the box's
    // first x) of row `z` (from its first z) of `layer` (from 0, the lowest)
    // in `panel`.
    std::array<std::int64_t, 2> cell_pixel(std::int64_t panel, std::int64_t layer, std::int64_t x,
                                           std::int64_t z) const {
        return {cells_left + panel * panel_step + layer * layer_step + x * scale,
                cells_top + z * scale};
    }
};

// The layout of `sheet`. Throws as picture_size does, and
// std::invalid_argument naming the whole picture's size when it, margins,
// caption and legend included, would be more than max_picture_side pixels
// across or down or hold more than max_picture_pixels.
SheetLayout sheet_layout(const Sheet& sheet);

// Writes the picture of `sheet` to `file`, which the caller completes.
// Throws as picture_size does, OutputFileError for a failed write.
void write_sheet(OutputFile& file, const Sheet& sheet, const RowProgress& progress = {});

// A picture of a reference floor over a box (one cell per cell of the box,
// in pattern order). Given `marked` (a candidate's floor, one bool per cell
// in the same order, true = bedrock), every cell it agrees with is faded and
// every known cell it gets wrong drawn in extra_bedrock_colour or
// missing_bedrock_colour. Given `beside`, that floor (a candidate's) is
// drawn as a second panel to the right, headed `beside_heading`.
struct FloorPicture {
    CellBox box;
    std::span<const Cell> reference;
    const std::vector<bool>* marked = nullptr;
    const std::vector<bool>* beside = nullptr;
    std::string beside_heading;
    std::vector<std::string> caption;
    int scale = 1;
};

// What a picture's caption says of `request`'s reference floor ("The floor
// of world 7." or "An observed floor."), and how it names a candidate: its
// number and its state.
std::string reference_words(const Request& request);
std::string candidate_words(const Request& request, std::uint64_t candidate);

// A floor picture of `request`'s reference at `scale`, its caption saying
// what it shows: with candidate `mark` marked and candidate `beside` drawn
// beside it where given. Its cells are left for the caller to give.
FloorPicture floor_picture_of(const Request& request, std::optional<std::uint64_t> mark,
                              std::optional<std::uint64_t> beside, int scale);

// The sheet of a floor picture. Throws std::invalid_argument when the cells
// do not match the box.
Sheet floor_sheet(const FloorPicture& picture);

// The cells a floor picture's legend counts: those not seen, and those a
// marked candidate gets wrong each way.
struct FloorCounts {
    std::uint64_t unknown = 0;
    std::uint64_t extra = 0;    // candidate bedrock, reference clear
    std::uint64_t missing = 0;  // candidate clear, reference bedrock
};

// The sheet floor_sheet makes of `picture`, with a candidate marked and one
// beside or not and `counts` in its legend, before any cell is known: for
// its size (sheet_layout). No cell of `picture` is read, and its panels
// draw none.
Sheet floor_sheet_outline(const FloorPicture& picture, bool marked, bool beside,
                          const FloorCounts& counts);

// Writes a floor picture to `file`, which the caller completes. Throws
// std::invalid_argument as floor_sheet and picture_size do, OutputFileError
// for a failed write.
void write_png(OutputFile& file, const FloorPicture& picture, const RowProgress& progress = {});

// Writes a floor picture to `path`, replacing any file there once the picture
// is whole (see quorrin/output_file.hpp). Throws as above; std::runtime_error,
// naming the path and the system's reason, when the file cannot be written.
void write_png(const std::string& path, const FloorPicture& picture);

}  // namespace quorrin
