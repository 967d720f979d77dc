#pragma once

// A canvas: a picture drawn and written a band of rows at a time, so that the
// memory it takes does not grow with its height. Regions of cells are filled
// row by row by the caller's code; text and shapes are drawn with cairo.
// The picture is written as an 8-bit RGB PNG with libpng as the bands are
// drawn.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrin/output_file.hpp"

using cairo_t = struct _cairo;

namespace quorrin {

// A colour as 8-bit red, green, blue.
using Colour = std::array<std::uint8_t, 3>;

// A pixel as the canvas holds it: opaque, 0xffRRGGBB.
std::uint32_t pixel_of(const Colour& colour);

// A rectangle of pixels: its top-left pixel and its extents.
struct PixelBox {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t right() const { return left + width; }
    std::int64_t bottom() const { return top + height; }
};

// Text measured and drawn in one face at one size, in pixels. Measuring
// needs no canvas, so that a layout can be made before any drawing.
class Lettering {
public:
    explicit Lettering(double size);

    double size() const { return size_; }
    double width(std::string_view text) const;
    // How far the tallest letters rise above the baseline and the lowest
    // fall below it.
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    // The height of a line of text.
    std::int64_t line() const;

    // Sets `cairo` up to draw in this face and size.
    void select(cairo_t* cairo) const;

private:
    double size_;
    double ascent_ = 0;
    double descent_ = 0;
};

// Where a text stands horizontally against the x it is drawn at.
enum class Anchor : std::uint8_t { left, centre, right };

// Frees what cairo and fontconfig keep of fonts between drawings, once no
// text will be measured or drawn again: before the process ends, so that a
// leak checker sees none of it.
void release_fonts();

// What the canvas reports of its progress: rows written of all rows.
using RowProgress = std::function<void(std::int64_t written, std::int64_t rows)>;

class Canvas {
public:
    // Fills the pixels of row `row` (from 0, the region's top) of a region,
    // `pixels` holding the region's width.
    using RowFill = std::function<void(std::int64_t row, std::span<std::uint32_t> pixels)>;
    // Draws with cairo in picture coordinates (pixel (x, y) covers x to x + 1
    // and y to y + 1).
    using Drawing = std::function<void(cairo_t*)>;

    Canvas(std::int64_t width, std::int64_t height, const Colour& background);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // A region filled row by row; rows with the same pixels are filled once
    // and copied (`rows_alike` consecutive rows from the region's top alike,
    // as the rows of one cell). Regions are filled before anything is drawn.
    void fill(const PixelBox& region, std::int64_t rows_alike, RowFill fill);
    // A drawing that marks no pixel outside `bounds`. Drawings are made in
    // the order asked for, each over those before it.
    void draw(const PixelBox& bounds, Drawing drawing);

    // Shapes and text, each a drawing.
    void rectangle(const PixelBox& box, const Colour& colour);
    void outline(const PixelBox& box, const Colour& colour);
    void text(const Lettering& lettering, double x, double baseline, std::string text,
              Anchor anchor, const Colour& colour);
    // A bar whose colour runs from left to right through `colours`, placed
    // at even steps.
    void gradient(const PixelBox& box, std::vector<Colour> colours);

    // Writes the picture to `file` (which the caller completes), reporting
    // its progress after each band. Throws OutputFileError for a failed
    // write, std::runtime_error when cairo fails.
    void write_png(OutputFile& file, const RowProgress& progress = {}) const;

private:
    struct Region {
        PixelBox box;
        std::int64_t rows_alike;
        RowFill fill;
    };
    struct Mark {
        PixelBox bounds;
        Drawing drawing;
    };
    class Bands;

    std::int64_t width_;
    std::int64_t height_;
    std::uint32_t background_;
    std::vector<Region> regions_;
    std::vector<Mark> marks_;
};

}  // namespace quorrin
