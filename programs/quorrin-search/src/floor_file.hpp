#pragma once

// The floor file: an observed floor pattern as a person types it from what
// they see, one character per cell.
//
//   ; a comment: everything after a ';' that starts a line
//   origin 100 -20
//   layer -60
//   #..#?.
//   .#....
//   layer -59
//   ......
//   ?????.
//
// The format, line by line:
//
// - Lines end with '\n'. Spaces and tabs at the start of a line, and spaces,
//   tabs and carriage returns ('\r') at its end, are ignored.
// - A blank line (nothing left after that) is ignored.
// - A line that starts with ';' is a comment and is ignored, whatever follows.
//   Comments take whole lines: a ';' after a row or a number is an error.
// - `origin X Z` places the floor: X is the x of the first cell of every row,
//   Z the z of the first row of every layer. At most one origin line, before
//   the first layer line. A file without one is read only when the reader is
//   given an origin (on the command line); an origin given that way overrides
//   the file's own.
// - `layer Y` starts the block of rows of layer Y. The first layer line gives
//   the lowest layer; each further one must be the layer just above the one
//   before (Y + 1). There is at least one layer.
// - Every other line is a row of its layer: one character per cell, the cells
//   in ascending x from the origin's x; the rows of a layer in ascending z
//   from the origin's z. '#' is bedrock, '.' is clear and '?' is a cell not
//   seen (unknown). No other character, not even a space, may appear in a row.
// - Every row of the file has the same number of cells (at least one) and
//   every layer the same number of rows (at least one).
// - Keywords and numbers are separated by spaces or tabs. Numbers are decimal
//   integers with an optional leading '-', from -2147483648 to 2147483647.
// - The floor's box starts at (origin x, first layer, origin z); its sizes
//   are the cells per row, the layers and the rows per layer. The box must
//   fit the coordinates: x + cells per row, the first layer + layers and
//   z + rows per layer are each at most 2147483647. It holds at most
//   quorrin::max_cells cells.
//
// - A UTF-8 byte order mark at the very start of the file is ignored.
// - A line holds at most max_floor_line_length bytes.
//
// Lines and columns are counted from 1; columns count bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorrin/request.hpp"

namespace quorrin {

// A floor read from a file: its box and one cell per cell of the box in
// pattern order (y outermost, then z, then x fastest).
struct FloorFile {
    CellBox box;
    std::vector<Cell> cells;
};

// A malformed floor file: what() reads "line L, column C: <what is wrong and
// what is allowed>".
class FloorFileError : public std::runtime_error {
public:
    FloorFileError(std::size_t line, std::size_t column, const std::string& what);
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

// The longest line a floor file may have: the widest row a floor may hold,
// with room to spare for blanks around it.
inline constexpr std::size_t max_floor_line_length = max_cells + 1024;

// Reads a floor file as its bytes arrive: each line is read once it is whole,
// so that a malformed file is refused at its first bad line, and no more of
// the file is held than one line and the cells read so far. `origin` is as for
// read_floor_file.
class FloorFileReader {
public:
    explicit FloorFileReader(std::optional<std::array<std::int32_t, 2>> origin = std::nullopt);
    ~FloorFileReader();
    FloorFileReader(FloorFileReader&&) noexcept;
    FloorFileReader& operator=(FloorFileReader&&) noexcept;

    // Takes the next bytes of the file, in pieces of any size. Throws
    // FloorFileError at the first malformed line.
    void add(std::string_view bytes);
    // The floor, once every byte has been added. Throws FloorFileError.
    FloorFile finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a floor file. `origin` (x, z), when given, places the box and
// overrides the file's own origin line; a file with neither is refused.
// Throws FloorFileError on any malformed text; any bytes at all may be given.
FloorFile read_floor_file(std::string_view text,
                          std::optional<std::array<std::int32_t, 2>> origin = std::nullopt);

// The file of a floor: its origin line and one block per layer, which
// read_floor_file gives back exactly. Throws std::invalid_argument unless
// every extent of the box is positive and `cells` has one valid cell per cell
// of the box.
std::string write_floor_file(const CellBox& box, std::span<const Cell> cells);

}  // namespace quorrin
