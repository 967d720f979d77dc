#pragma once

// Floor files: an observed floor as a person types it from what they see, one
// character per cell, and the format in which quorrin-search reads
// (`--floor`) and writes (`--write-floor`) floors.
//
//   ; a comment
//   origin 100 -20
//   layer -60
//   #..#?.
//   .#....
//   layer -59
//   ......
//   ?????.
//
// '#' is bedrock, '.' clear and '?' a cell not seen; `origin X Z` gives the x
// and z of the first cell of every layer, `layer Y` starts the rows of layer
// Y, the lowest first. Every rule of the format, and what a reader refuses,
// is in docs/floor-files.md.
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

#include "quorrin/export.hpp"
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
class QUORRIN_SEARCH_EXPORT FloorFileError : public std::runtime_error {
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

// The origin given to a reader: (x, z) of the box's first cell, which places
// a file without an origin line and overrides the line of one that has it.
using FloorOrigin = std::array<std::int32_t, 2>;

// Reads a floor file as its bytes arrive: each line is read once it is whole,
// so that a malformed file is refused at its first bad line, and no more of
// the file is held than one line (at most max_floor_line_length bytes) and
// the cells read so far (at most max_cells). Any bytes at all may be given.
class QUORRIN_SEARCH_EXPORT FloorFileReader {
public:
    explicit FloorFileReader(std::optional<FloorOrigin> origin = std::nullopt);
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

// Reads the floor file `text` whole, as a FloorFileReader given all of it.
// Throws FloorFileError.
QUORRIN_SEARCH_EXPORT FloorFile read_floor_file(std::string_view text,
                                                std::optional<FloorOrigin> origin = std::nullopt);

// The file of a floor: its origin line and one block per layer, which
// read_floor_file gives back exactly. Throws std::invalid_argument unless
// every extent of the box is positive, the box fits the coordinates and
// holds at most max_cells cells, and `cells` has one valid cell per cell of
// the box. An OutputFile (quorrin/output_file.hpp) puts it on disk whole, as
// quorrin-search does.
QUORRIN_SEARCH_EXPORT std::string write_floor_file(const CellBox& box, std::span<const Cell> cells);

}  // namespace quorrin
