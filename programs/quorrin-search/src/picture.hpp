#pragma once

// Pictures of floors: PNG files, one square of `scale` x `scale` pixels per
// cell.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "quorrin/request.hpp"

namespace quorrin {

// The colours of a picture, as 8-bit red, green, blue.
using Colour = std::array<std::uint8_t, 3>;
inline constexpr Colour bedrock_colour{0x30, 0x30, 0x30};       // dark grey
inline constexpr Colour clear_colour{0xf0, 0xf0, 0xe8};         // near-white
inline constexpr Colour unknown_colour{0x4a, 0x7f, 0xd6};       // mid blue
inline constexpr Colour disagreement_colour{0xff, 0x10, 0x10};  // red
inline constexpr Colour gap_colour{0x98, 0x98, 0x98};           // mid grey, between layers

// The most pixels a picture may have across or down: what PNG readers accept
// by default.
inline constexpr std::int64_t max_picture_side = 1'000'000;
// The most pixels a picture may have in all: a few hundred megabytes of
// pixels, written in seconds.
inline constexpr std::int64_t max_picture_pixels = std::int64_t{1} << 28U;

struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size in pixels of the picture of a floor over `box` at `scale` (see
// write_png). Throws std::invalid_argument when `box` holds no cell, `scale`
// is below 1, or the picture would be more than max_picture_side pixels
// across or down or hold more than max_picture_pixels.
PictureSize picture_size(const CellBox& box, int scale);

// Writes a picture of the floor `reference` over `box` (one cell per cell of
// the box, in pattern order) to `path`, replacing any file there once the
// picture is whole (see output_file.hpp).
//
// The layers of the box stand side by side from the lowest on the left, each
// x_size cells wide with x to the right and z downwards, and one column of
// gap cells between neighbouring layers: the picture is
// (x_size * y_size + y_size - 1) * scale pixels wide and z_size * scale high.
// A cell is drawn in bedrock_colour, clear_colour or unknown_colour. Given
// `candidate` (the candidate's floor, one bool per cell in the same order,
// true = bedrock), every known reference cell it disagrees with is drawn in
// disagreement_colour instead.
//
// Throws std::invalid_argument when the cells do not match the box or
// picture_size refuses the picture; std::runtime_error, naming the path and the system's reason,
// when the file cannot be written.
void write_png(const std::string& path, const CellBox& box, std::span<const Cell> reference,
               const std::vector<bool>* candidate = nullptr, int scale = 1);

// The same picture written to `file`, which the caller completes. Throws as
// above, OutputFileError for a failed write.
void write_png(OutputFile& file, const CellBox& box, std::span<const Cell> reference,
               const std::vector<bool>* candidate = nullptr, int scale = 1);

}  // namespace quorrin
