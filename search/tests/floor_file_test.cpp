// Floor files: what a typed file means, what writing and reading back keeps,
// and where and why a malformed file is refused.
#include "quorrin/floor_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace quorrin {
namespace {

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// Builds the expected cells in the order a floor stores them: along x in a row, then row by row
// along z, then layer by layer upwards. Any character besides '#' and '.' becomes unknown, so a
// slip in a pattern is not reported here.
std::vector<Cell> cells_of(std::string_view pattern) {
    std::vector<Cell> cells;
    for (const char c : pattern) {
        cells.push_back(c == '#' ? Cell::bedrock : c == '.' ? Cell::clear : Cell::unknown);
    }
    return cells;
}

TEST(ReadFloorFile, WorkedExample) {
    // Comments, blank lines, indentation, trailing blanks and CRLF line ends
    // all mean nothing.
    const std::string text =
        "; seen from the west side\n"
        "\n"
        "  origin\t100 -20  \r\n"
        "layer -60\n"
        "#..#?.\n"
        "   ; a comment between rows\n"
        ".#.... \t\r\n"
        "\t\n"
        "layer -59\r\n"
        "\t......\n"
        "?????#";  // no line end after the last row
    // The sizes are not written in the file but follow from it: 6 characters to a row, 2 rows to a
    // layer, 2 layers. The origin line gives x and z, the first layer line gives y.
    const FloorFile floor = read_floor_file(text);
    EXPECT_EQ(floor.box,
              (CellBox{.x = 100, .y = -60, .z = -20, .x_size = 6, .y_size = 2, .z_size = 2}));
    EXPECT_EQ(floor.cells, cells_of("#..#?..#..........?????#"));
}

TEST(ReadFloorFile, BytesInAnyPiecesReadAsTheWholeText) {
    // As a file arrives from a pipe: in pieces that split lines, line ends
    // and the byte order mark anywhere.
    const std::string text =
        "\xef\xbb\xbf; typed on another system\r\norigin -4 9\r\nlayer -61\r\n#.?#\r\n"
        "..##\r\nlayer -60\r\n?..#\r\n#..#";
    const FloorFile whole = read_floor_file(text);
    EXPECT_EQ(whole.box,
              (CellBox{.x = -4, .y = -61, .z = 9, .x_size = 4, .y_size = 2, .z_size = 2}));
    EXPECT_EQ(whole.cells, cells_of("#.?#..##?..##..#"));
    // Pieces of 1 byte split everything that can be split, and the first piece of 64 ends between
    // a row and its CRLF.
    for (const std::size_t piece : {1U, 2U, 3U, 5U, 64U}) {
        // A reader takes one file, so each piece size gets a new one.
        FloorFileReader reader;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            // substr stops at the end of the text, so the last piece may be shorter than the
            // others.
            reader.add(std::string_view(text).substr(at, piece));
        }
        // The text ends without a line end, so the last row is complete only once finish() says
        // that nothing more comes.
        const FloorFile floor = reader.finish();
        EXPECT_EQ(floor.box, whole.box) << piece;
        EXPECT_EQ(floor.cells, whole.cells) << piece;
    }
    // The mark alone, or a part of it, is a file of no layer or a bad row.
    EXPECT_THROW(read_floor_file("\xef\xbb\xbf"), FloorFileError);
    EXPECT_THROW(read_floor_file("\xef\xbb"), FloorFileError);
}

TEST(ReadFloorFile, GivenOriginPlacesTheBoxAndOverridesTheFiles) {
    const std::string with_origin = "origin 7 8\nlayer 3\n#.\n";
    const std::string without_origin = "layer 3\n#.\n";
    // Holds x, then z. The z is the largest that a box one cell deep can have: start plus size may
    // reach 2147483647 but not pass it. The same value as x fails below, because the row there is
    // 2 cells long.
    const std::array<std::int32_t, 2> origin{-5, int32_max - 1};
    for (const std::string& text : {with_origin, without_origin}) {
        const FloorFile floor = read_floor_file(text, origin);
        EXPECT_EQ(
            floor.box,
            (CellBox{.x = -5, .y = 3, .z = int32_max - 1, .x_size = 2, .y_size = 1, .z_size = 1}))
            << text;
        EXPECT_EQ(floor.cells, cells_of("#."));
    }
    // Without a given origin the file's own counts again, which shows that the override above
    // really replaced something.
    EXPECT_EQ(read_floor_file(with_origin).box.x, 7);
    // The given origin counts in the limits of the box.
    EXPECT_THROW(read_floor_file(with_origin, std::array<std::int32_t, 2>{int32_max - 1, 0}),
                 FloorFileError);
}

TEST(ReadFloorFile, ReadsTheExampleFile) {
    // Binary mode, so that the reader gets the file's bytes as they are, line ends included.
    std::ifstream file(OBSERVED_FLOOR_EXAMPLE, std::ios::binary);
    ASSERT_TRUE(file) << OBSERVED_FLOOR_EXAMPLE;
    std::stringstream text;
    text << file.rdbuf();
    const FloorFile floor = read_floor_file(text.str());
    EXPECT_EQ(floor.box,
              (CellBox{.x = 100, .y = -63, .z = -20, .x_size = 8, .y_size = 3, .z_size = 4}));
    // 8 x 3 x 4 = 96 cells. Fatal, because the lines below index up to 95.
    ASSERT_EQ(floor.cells.size(), 96U);
    // Cells of the lowest layer's first row and the corners of the top layer's
    // last.
    EXPECT_EQ(floor.cells[0], Cell::bedrock);
    EXPECT_EQ(floor.cells[5], Cell::clear);
    EXPECT_EQ(floor.cells[95], Cell::unknown);
    // Layer 2 starts at 2 x 32 = 64 and its last row 3 x 8 = 24 further on, so 88 is that row's
    // first cell and 95 its last.
    EXPECT_EQ(floor.cells[88], Cell::clear);
    EXPECT_EQ(std::count(floor.cells.begin(), floor.cells.end(), Cell::unknown), 10);
}

TEST(WriteFloorFile, WritesTheOriginAndOneBlockPerLayer) {
    const CellBox box{.x = -3, .y = 10, .z = 4, .x_size = 3, .y_size = 2, .z_size = 2};
    // The 12 cells become two layers of two rows of three. The layer numbers count up from the
    // box's y, and the origin line carries x and z alone.
    EXPECT_EQ(write_floor_file(box, cells_of("#.?...###??.")),
              "origin -3 4\nlayer 10\n#.?\n...\nlayer 11\n###\n??.\n");
}

TEST(WriteFloorFile, ReadingGivesTheFloorBack) {
    // Between them the boxes have single-cell sides along each axis and starts at both ends of the
    // coordinates. The fourth one ends exactly at 2147483647 on all three axes, the furthest a box
    // may reach.
    const CellBox boxes[] = {
        {.x = 0, .y = 0, .z = 0, .x_size = 1, .y_size = 1, .z_size = 1},
        {.x = 100, .y = -64, .z = -20, .x_size = 17, .y_size = 5, .z_size = 9},
        // The extremes of the coordinates: the box's far ends at the largest.
        {.x = int32_min, .y = int32_min, .z = int32_min, .x_size = 3, .y_size = 2, .z_size = 4},
        {.x = int32_max - 40,
         .y = int32_max - 3,
         .z = int32_max - 1,
         .x_size = 40,
         .y_size = 3,
         .z_size = 1},
        {.x = -7, .y = 2, .z = 5, .x_size = 1, .y_size = 4, .z_size = 30},
    };
    // Fixed seed, so that a failure comes back on the next run.
    std::mt19937 random(12345);
    for (const CellBox& box : boxes) {
        std::vector<Cell> cells(static_cast<std::size_t>(cell_count(box)));
        for (Cell& cell : cells) {
            // Relies on the three cell values being numbered 0, 1 and 2.
            cell = static_cast<Cell>(random() % 3);
        }
        const std::string text = write_floor_file(box, cells);
        // No origin is passed in: the text alone has to bring back the place as well as the cells.
        const FloorFile floor = read_floor_file(text);
        EXPECT_EQ(floor.box, box) << text;
        EXPECT_EQ(floor.cells, cells) << text;
    }
}

TEST(WriteFloorFile, RefusesWhatCannotBeReadBack) {
    const CellBox box{.x = 0, .y = 0, .z = 0, .x_size = 2, .y_size = 1, .z_size = 2};
    const std::vector<Cell> four = cells_of("#.?#");
    // Three cells for a box of 2 x 1 x 2 = 4.
    EXPECT_THROW(write_floor_file(box, cells_of("#.?")), std::invalid_argument);
    EXPECT_THROW(
        write_floor_file({.x = 0, .y = 0, .z = 0, .x_size = 4, .y_size = 0, .z_size = 1}, four),
        std::invalid_argument);
    // The cell count is right here, so the refusal is about the place: 2147483646 + 2 goes past
    // the largest coordinate.
    EXPECT_THROW(
        write_floor_file(
            {.x = int32_max - 1, .y = 0, .z = 0, .x_size = 2, .y_size = 1, .z_size = 2}, four),
        std::invalid_argument);
    std::vector<Cell> odd = four;
    // A value outside the enumeration has no character to stand for it in a file.
    odd[1] = static_cast<Cell>(7);
    EXPECT_THROW(write_floor_file(box, odd), std::invalid_argument);
}

TEST(ReadFloorFile, RefusesMalformedFilesSayingWhereAndWhy) {
    // A malformed text with the position and the words its error must give. Lines and columns
    // count from 1, and something missing is placed just past the end of what is there.
    struct Case {
        std::string text;
        std::size_t line;
        std::size_t column;
        std::string words;  // found in the message
    };
    // Takes up two lines, so a case that begins with it has its first own line at number 3.
    const std::string start = "origin 0 0\nlayer 5\n";  // rows from line 3
    const Case cases[] = {
        // No floor at all: the position just past the end.
        {"", 1, 1, "no layer"},
        {"; only a comment\n\n", 3, 1, "no layer"},
        {"origin 0 0", 1, 11, "no layer"},
        // Rows.
        {"origin 0 0\n#.#\n", 2, 1, "before any layer"},
        {start + "#x#\n", 3, 2, "unknown character 'x'"},
        {start + "  #x\n", 3, 4, "'#' (bedrock), '.' (clear) and '?' (unknown)"},
        {start + "#.# #\n", 3, 4, "a space"},
        {start + std::string("#\0#\n", 4), 3, 2, "byte 0x00"},
        {start + "#\xff\xfe\n", 3, 2, "byte 0xff"},
        {start + "#\r#\n", 3, 2, "byte 0x0d"},
        {start + "#.#\n#.#.\n", 4, 4, "longer than the first row, which has 3 cells"},
        {start + "#.#\n#.\n", 4, 3, "has 2 cells"},
        {start + "##\nlayer 6\n##\n##\n", 6, 1, "more rows than the first layer"},
        {start + "##\n##\nlayer 6\n##\nlayer 7\n##\n##\n", 5, 1, "has 1 row;"},
        {start + "layer 6\n##\n", 2, 1, "layer 5 has no rows"},
        {start + "##\nlayer 6\n; nothing here\n", 4, 1, "layer 6 has no rows"},
        // Layers.
        {start + "#\nlayer 7\n#\n", 4, 7,
         "does not follow layer 5; each layer line is the layer "
         "just above the one before, here layer 6"},
        {start + "#\n  layer\t4\n#\n", 4, 9, "does not follow"},
        {start + "#\nlayer 5\n#\n", 4, 7, "does not follow"},
        {"origin 0 0\nlayer 2147483647\n#\n", 2, 7, "past the last layer"},
        // The box must fit the coordinates.
        {"origin 2147483645 0\nlayer 0\n###\n", 3, 3, "x, 2147483647"},
        {"origin 0 2147483646\nlayer 0\n#\n#\n", 4, 1, "z, 2147483647"},
        // Numbers.
        {"origin x 0\n", 1, 8, "'x' is not a number"},
        {"origin 1 +2\n", 1, 10, "not a number"},
        {"origin 1 2147483648\n", 1, 10, "out of range"},
        {"origin 1 -2147483649\n", 1, 10, "-2147483648 to 2147483647"},
        {"origin 1 " + std::string(100000, '9') + "\n", 1, 10, "out of range"},
        {"origin 1 2x\n", 1, 11, "unexpected 'x' after the number '2'"},
        {"origin 1 2.5\n", 1, 11, "unexpected '.'"},
        {"origin 1 2 3\n", 1, 12, "unexpected '3' after 'origin X Z'"},
        {"origin 1\n", 1, 9, "missing the origin's z"},
        {"origin 0 0\nlayer\n", 2, 6, "missing the layer's y"},
        {"origin 0 0\nlayer 5 ; the lowest\n", 2, 9, "unexpected ';'"},
        // Keywords and the origin line.
        {"origin 0 0\nlayer-5\n", 2, 6, "after 'layer'"},
        {"size 3 3\n", 1, 1, "unknown keyword 'size'"},
        {"Origin 0 0\n", 1, 1, "unknown keyword"},
        {"origin 0 0\nlayer 5\n#\nlayer 6 rows\n", 4, 9, "unexpected 'r' after 'layer Y'"},
        {"origin 0 0\nlayer 5\n#\nlayer 6\n#\n" + std::string(50, 'a') + " 9\n", 6, 1,
         "unknown keyword '" + std::string(24, 'a') + "...'"},
        {"origin 0 0\norigin 1 1\nlayer 5\n#\n", 2, 1, "second origin line (the first is line 1)"},
        {start + "#\n origin 1 1\n#\n", 4, 2, "must come before"},
        {"layer 5\n#\n", 1, 1,
         "no origin: add a line 'origin X Z' before it or give one on the command line"},
        {"; comment\n  layer 5\n#\n", 2, 3, "no origin"},
        {"layer 5\n", 1, 1, "no origin"},
        // An origin line that comes too late is named as such, not as missing.
        {"layer -60\norigin 0 0\n#\n", 2, 1, "must come before"},
        // A byte order mark is ignored at the start only.
        {"\xef\xbb\xbf#\n", 1, 1, "a row before any layer line"},
        {"origin 0 0\n\xef\xbb\xbflayer 5\n", 2, 1, "a row before any layer line"},
        // A line that never ends is refused once it is longer than any line
        // may be, whatever its bytes.
        {std::string(max_floor_line_length + 1, '\0'), 1, max_floor_line_length + 1, "longer than"},
        {start + std::string(max_floor_line_length, ' ') + "#\n", 3, max_floor_line_length + 1,
         "longer than"},
    };
    for (const Case& c : cases) {
        // Caught by hand instead of with EXPECT_THROW, because the position and the message of the
        // error are checked too.
        try {
            read_floor_file(c.text);
            // Reached only when the text was read without an error. It does not end the test, so
            // the remaining cases still run.
            ADD_FAILURE() << "read: " << c.text;
        } catch (const FloorFileError& error) {
            EXPECT_EQ(error.line(), c.line) << error.what();
            EXPECT_EQ(error.column(), c.column) << error.what();
            const std::string what = error.what();
            // The message has to repeat the position the error carries, as a prefix in this exact
            // form.
            const std::string where =
                "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": ";
            EXPECT_EQ(what.substr(0, where.size()), where) << what;
            EXPECT_NE(what.find(c.words), std::string::npos) << what;
            // Messages quote at most a little of a long line.
            EXPECT_LT(what.size(), 300U) << what;
        }
    }
}

TEST(ReadFloorFile, HoldsAtMostTheMostCellsARequestMay) {
    // One row as long as a whole request may be, so a single layer already uses up the allowance.
    const std::string row(static_cast<std::size_t>(max_cells), '.');
    const std::string one_layer = "origin -5 0\nlayer 0\n" + row + "\n";
    const FloorFile floor = read_floor_file(one_layer);
    EXPECT_EQ(floor.box.x_size, max_cells);
    EXPECT_EQ(floor.cells.size(), row.size());
    try {
        read_floor_file(one_layer + "layer 1\n" + row + "\n");
        ADD_FAILURE() << "read more than the most cells";
    } catch (const FloorFileError& error) {
        EXPECT_EQ(error.line(), 5U);
        EXPECT_EQ(error.column(), 1U);
        EXPECT_NE(std::string(error.what()).find("more than 16777216 cells"), std::string::npos)
            << error.what();
    }
    try {
        // Takes off the final line end and puts one more cell on the same row, so the error must
        // point at that cell, one past the longest row allowed.
        read_floor_file(one_layer.substr(0, one_layer.size() - 1) + ".\n");
        ADD_FAILURE() << "read more than the most cells";
    } catch (const FloorFileError& error) {
        EXPECT_EQ(error.line(), 3U);
        EXPECT_EQ(error.column(), row.size() + 1);
    }
}

}  // namespace
}  // namespace quorrin
