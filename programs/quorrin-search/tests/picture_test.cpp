// Pictures: written with cairo and libpng and read back here pixel by pixel.
#include "picture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>

#include "png_image.hpp"

namespace quorrin {
namespace {

using testing::expect_swatches;
using testing::Image;
using testing::read_png;
using testing::temporary_path;

std::vector<Cell> cells_of(std::string_view pattern) {
    std::vector<Cell> cells;
    for (const char c : pattern) {
        cells.push_back(c == '#' ? Cell::bedrock : c == '.' ? Cell::clear : Cell::unknown);
    }
    return cells;
}

// Two layers of 3 x 2 cells.
const CellBox box{.x = 10, .y = -60, .z = 5, .x_size = 3, .y_size = 2, .z_size = 2};
const std::vector<Cell> reference = cells_of(
    "#.?"
    ".#."  // layer -60
    "?##"
    "..#");  // layer -59
// Agrees with every known cell but two: layer -60's (x 11, z 5), clear, and
// layer -59's (x 12, z 6), bedrock. Its unknown cells are anything.
const std::vector<bool> candidate{
    true, true, false, false, true,  false,  //
    true, true, true,  false, false, false,
};

// The colours of a picture's cells as the tests write them.
const std::map<char, Colour> colours{
    {'#', bedrock_colour},
    {'.', clear_colour},
    {'?', unknown_colour},
    {'g', faded_bedrock_colour},
    {'w', faded_clear_colour},
    {'R', extra_bedrock_colour},    // candidate bedrock, reference clear
    {'B', missing_bedrock_colour},  // candidate clear, reference bedrock
};

// The box around every floor of a picture, and one pixel round it.
PixelBox framed_floors(const SheetLayout& layout, const CellBox& cells, std::int64_t panels) {
    const auto [left, top] = layout.cell_pixel(0, 0, 0, 0);
    const auto [right, bottom] =
        layout.cell_pixel(panels - 1, cells.y_size - 1, cells.x_size, cells.z_size);
    return {
        .left = left - 1, .top = top - 1, .width = right - left + 2, .height = bottom - top + 2};
}

// Every pixel of the floors of `image` and of a frame of one pixel round
// them: the cells of each panel as `rows` give them (one string a row of the
// box, its layers side by side), background between them.
void expect_floors(const Image& image, const SheetLayout& layout,
                   const std::vector<std::vector<std::string>>& panels) {
    const auto panel_count = static_cast<std::int64_t>(panels.size());
    const PixelBox frame = framed_floors(layout, box, panel_count);
    std::vector<std::vector<Colour>> expected(
        static_cast<std::size_t>(frame.height),
        std::vector<Colour>(static_cast<std::size_t>(frame.width), background_colour));
    for (std::int64_t panel = 0; panel < panel_count; ++panel) {
        for (std::int64_t z = 0; z < box.z_size; ++z) {
            const std::string& row =
                panels[static_cast<std::size_t>(panel)][static_cast<std::size_t>(z)];
            ASSERT_EQ(std::ssize(row), std::int64_t{box.x_size} * box.y_size);
            for (std::int64_t layer = 0; layer < box.y_size; ++layer) {
                for (std::int64_t x = 0; x < box.x_size; ++x) {
                    const auto [left, top] = layout.cell_pixel(panel, layer, x, z);
                    const Colour colour =
                        colours.at(row[static_cast<std::size_t>(layer * box.x_size + x)]);
                    for (std::int64_t dy = 0; dy < layout.scale; ++dy) {
                        for (std::int64_t dx = 0; dx < layout.scale; ++dx) {
                            expected[static_cast<std::size_t>(top + dy - frame.top)]
                                    [static_cast<std::size_t>(left + dx - frame.left)] = colour;
                        }
                    }
                }
            }
        }
    }
    for (std::int64_t y = frame.top; y < frame.bottom(); ++y) {
        for (std::int64_t x = frame.left; x < frame.right(); ++x) {
            EXPECT_EQ(image.at(x, y), expected[static_cast<std::size_t>(y - frame.top)]
                                              [static_cast<std::size_t>(x - frame.left)])
                << "pixel (" << x << ", " << y << ") at scale " << layout.scale;
        }
    }
}

TEST(FloorPicture, CellsAsTheyAreOrMarkedWithACandidateBeside) {
    struct Case {
        const char* what;
        const std::vector<bool>* marked;
        const std::vector<bool>* beside;
        std::vector<std::vector<std::string>> panels;
        // Colours of the legend, none of them grey, and ones that must not
        // appear anywhere.
        std::vector<Colour> legend;
        std::vector<Colour> absent;
    };
    const Case cases[] = {
        {"plain",
         nullptr,
         nullptr,
         {{"#.?|?##", ".#.|..#"}},
         {unknown_colour},
         {extra_bedrock_colour, missing_bedrock_colour}},
        {"marked",
         &candidate,
         nullptr,
         {{"gR?|?gg", "wgw|wwB"}},
         {extra_bedrock_colour, missing_bedrock_colour, unknown_colour},
         {}},
        {"beside",
         nullptr,
         &candidate,
         {{"#.?|?##", ".#.|..#"}, {"##.|###", ".#.|..."}},
         {unknown_colour},
         {extra_bedrock_colour, missing_bedrock_colour}},
        {"marked and beside",
         &candidate,
         &candidate,
         {{"gR?|?gg", "wgw|wwB"}, {"##.|###", ".#.|..."}},
         {extra_bedrock_colour, missing_bedrock_colour, unknown_colour},
         {}},
    };
    const std::string path = temporary_path("quorrin_picture_test.png");
    for (const Case& c : cases) {
        for (const int scale : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            const FloorPicture picture{.box = box,
                                       .reference = reference,
                                       .marked = c.marked,
                                       .beside = c.beside,
                                       .beside_heading = "candidate 7",
                                       .caption = {"A floor of two layers."},
                                       .scale = scale};
            write_png(path, picture);
            const Image image = read_png(path);
            const Sheet sheet = floor_sheet(picture);
            const SheetLayout layout = sheet_layout(sheet);
            ASSERT_EQ(image.width, layout.size.width);
            ASSERT_EQ(image.height, layout.size.height);
            // Every swatch outlined, "clear" and "both clear" too, near white
            // as they are.
            expect_swatches(image, sheet, layout);
            // Layers never touch, and every floor stands inside the margins.
            EXPECT_GT(layout.layer_step, box.x_size * scale);
            const auto panels = static_cast<std::int64_t>(c.panels.size());
            const PixelBox frame = framed_floors(layout, box, panels);
            ASSERT_GE(frame.left, 0);
            ASSERT_GE(frame.top, 0);
            ASSERT_LE(frame.right(), layout.size.width);
            ASSERT_LE(frame.bottom(), layout.size.height);
            std::vector<std::vector<std::string>> rows;
            for (const auto& panel : c.panels) {
                rows.emplace_back();
                for (const std::string& row : panel) {
                    std::string cells = row;
                    std::erase(cells, '|');
                    rows.back().push_back(cells);
                }
            }
            expect_floors(image, layout, rows);
            // The legend shows every colour drawn, a swatch of at least
            // 8 x 8 pixels each.
            for (const Colour& colour : c.legend) {
                EXPECT_GE(image.count_outside(frame, colour), 64);
            }
            for (const Colour& colour : c.absent) {
                EXPECT_EQ(image.count_outside(PixelBox{}, colour), 0);
            }
        }
    }
    std::filesystem::remove(path);
}

// A picture wider than cairo draws at once and taller than a band of rows,
// with cells of several pixels that straddle the bands: every cell in place.
TEST(FloorPicture, LargePicturesAreWholeAcrossBands) {
    // Over 4,096 pixels wide and over 2^20 / width high, at scale 3 with
    // cells that straddle bands.
    const struct {
        CellBox box;
        int scale;
    } cases[] = {
        {{.x = -700, .y = -62, .z = -40, .x_size = 1400, .y_size = 3, .z_size = 300}, 1},
        {{.x = 5, .y = -62, .z = 9, .x_size = 480, .y_size = 3, .z_size = 100}, 3},
    };
    const std::string path = temporary_path("quorrin_picture_large.png");
    for (const auto& [large, scale] : cases) {
        std::vector<Cell> cells;
        std::uint64_t bits = 0x9e3779b97f4a7c15U;
        for (std::int64_t i = 0; i < cell_count(large); ++i) {
            bits ^= bits << 13U;
            bits ^= bits >> 7U;
            bits ^= bits << 17U;
            cells.push_back(static_cast<Cell>(bits % 3));
        }
        const FloorPicture picture{.box = large,
                                   .reference = cells,
                                   .marked = nullptr,
                                   .beside = nullptr,
                                   .beside_heading = {},
                                   .caption = {},
                                   .scale = scale};
        write_png(path, picture);
        const Image image = read_png(path);
        const SheetLayout layout = sheet_layout(floor_sheet(picture));
        ASSERT_GT(image.width, 4096U);
        ASSERT_GT(large.z_size * scale, (1U << 20U) / image.width);
        std::size_t cell = 0;
        std::int64_t wrong = 0;
        for (std::int64_t layer = 0; layer < large.y_size; ++layer) {
            for (std::int64_t z = 0; z < large.z_size; ++z) {
                for (std::int64_t x = 0; x < large.x_size; ++x, ++cell) {
                    const Colour expected = cells[cell] == Cell::bedrock ? bedrock_colour
                                            : cells[cell] == Cell::clear ? clear_colour
                                                                         : unknown_colour;
                    const auto [left, top] = layout.cell_pixel(0, layer, x, z);
                    // The corners of the cell's square.
                    for (const auto& [dx, dy] : {std::pair{0, 0}, {scale - 1, scale - 1}}) {
                        wrong += image.at(left + dx, top + dy) == expected ? 0 : 1;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "at scale " << scale;
    }
    std::filesystem::remove(path);
}

TEST(FloorPicture, TheColoursAreDistinct) {
    const Colour all[] = {bedrock_colour,         clear_colour,       unknown_colour,
                          faded_bedrock_colour,   faded_clear_colour, extra_bedrock_colour,
                          missing_bedrock_colour, background_colour,  ink_colour};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(all[i], all[j]) << i << " " << j;
        }
    }
}

TEST(FloorPicture, RefusesWhatItCannotDraw) {
    const std::string path = temporary_path("quorrin_picture_refused.png");
    const std::vector<bool> short_candidate(reference.size() - 1);
    const std::vector<Cell> too_few = cells_of("#.?");
    const FloorPicture good{.box = box,
                            .reference = reference,
                            .marked = nullptr,
                            .beside = nullptr,
                            .beside_heading = {},
                            .caption = {},
                            .scale = 1};
    FloorPicture picture = good;
    picture.reference = too_few;
    EXPECT_THROW(write_png(path, picture), std::invalid_argument);
    picture = good;
    picture.marked = &short_candidate;
    EXPECT_THROW(write_png(path, picture), std::invalid_argument);
    picture = good;
    picture.beside = &short_candidate;
    EXPECT_THROW(write_png(path, picture), std::invalid_argument);
    picture = good;
    picture.scale = 0;
    EXPECT_THROW(write_png(path, picture), std::invalid_argument);
    // 3 cells across 2 layers and a gap, scaled past the widest picture.
    picture.scale = 200'000;
    EXPECT_THROW(write_png(path, picture), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FloorPicture, SizesCountPanelsAndGaps) {
    const CellBox square{.x = 0, .y = -60, .z = 0, .x_size = 256, .y_size = 1, .z_size = 256};
    EXPECT_EQ(picture_size(square, 1).width, 256);
    EXPECT_EQ(picture_size(square, 2).height, 512);
    // Two panels and a gap between them, and between layers.
    EXPECT_GT(picture_size(square, 1, 2).width, 512);
    CellBox layers = square;
    layers.y_size = 4;
    EXPECT_GT(picture_size(layers, 1).width, 1024);
    EXPECT_THROW(picture_size(square, 4000), std::invalid_argument);
    // One panel fits where two would not.
    CellBox wide = square;
    wide.x_size = 8000;
    wide.z_size = 5;
    EXPECT_NO_THROW(picture_size(wide, 64, 1));
    EXPECT_THROW(picture_size(wide, 64, 2), std::invalid_argument);
}

// The limits hold the whole picture: floors, margins, caption and legend.
// At the boundary, a sheet one row of cells taller than the tallest that
// fits is refused, naming its whole size, though its floors alone fit; and
// so is one whose floors are as wide as a picture may be.
TEST(FloorPicture, TheLimitsHoldTheWholePicture) {
    const FloorPicture words{.box = {},
                             .reference = {},
                             .marked = nullptr,
                             .beside = nullptr,
                             .beside_heading = "candidate 7",
                             .caption = {"A floor of one layer.", "Marked where it disagrees."},
                             .scale = 4};
    const FloorCounts counts{.unknown = 12, .extra = 1234, .missing = 56789};
    const struct {
        const char* what;
        std::function<Sheet(const CellBox&)> sheet;
        int panels;
    } kinds[] = {
        {"plain",
         [&](const CellBox& cells) {
             FloorPicture picture = words;
             picture.box = cells;
             return floor_sheet_outline(picture, false, false, {});
         },
         1},
        {"marked, with a candidate beside",
         [&](const CellBox& cells) {
             FloorPicture picture = words;
             picture.box = cells;
             return floor_sheet_outline(picture, true, true, counts);
         },
         2},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const auto box_of = [](std::int32_t z_size) {
            return CellBox{.x = 0, .y = -60, .z = 0, .x_size = 2048, .y_size = 1, .z_size = z_size};
        };
        const auto fits = [&](std::int32_t z_size) {
            try {
                static_cast<void>(sheet_layout(kind.sheet(box_of(z_size))));
                return true;
            } catch (const std::invalid_argument&) {
                return false;
            }
        };
        // The tallest box whose floors alone fit, then the tallest whose
        // whole picture does.
        const auto tallest_where = [](std::int32_t low, std::int32_t high, const auto& holds) {
            while (high - low > 1) {
                const std::int32_t middle = low + (high - low) / 2;
                (holds(middle) ? low : high) = middle;
            }
            return low;
        };
        const std::int32_t floors_fit = tallest_where(1, 8193, [&](std::int32_t z_size) {
            try {
                static_cast<void>(picture_size(box_of(z_size), 4, kind.panels));
                return true;
            } catch (const std::invalid_argument&) {
                return false;
            }
        });
        ASSERT_TRUE(fits(1));
        ASSERT_FALSE(fits(floors_fit));
        const std::int32_t fitting = tallest_where(1, floors_fit, fits);
        const PictureSize largest = sheet_layout(kind.sheet(box_of(fitting))).size;
        EXPECT_LE(largest.width * largest.height, max_picture_pixels);
        try {
            static_cast<void>(sheet_layout(kind.sheet(box_of(fitting + 1))));
            ADD_FAILURE() << "laid out a picture larger than the limit";
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            PictureSize named;
            char times = 0;
            std::istringstream(what.substr(what.find("would be ") + 9)) >> named.width >> times >>
                named.height;
            EXPECT_GT(named.width * named.height, max_picture_pixels) << what;
            EXPECT_EQ(named.height, largest.height + 4) << what;
            EXPECT_NE(what.find("; at most 268435456 pixels in all are allowed"), std::string::npos)
                << what;
        }
    }
    // Floors 1,000,000 pixels wide fit alone; with the margins beside them
    // the picture is too wide.
    const CellBox wide{.x = 0, .y = -60, .z = 0, .x_size = 1'000'000, .y_size = 1, .z_size = 2};
    FloorPicture picture = words;
    picture.box = wide;
    picture.scale = 1;
    EXPECT_NO_THROW(picture_size(wide, 1));
    try {
        static_cast<void>(sheet_layout(floor_sheet_outline(picture, false, false, {})));
        ADD_FAILURE() << "laid out a picture wider than the limit";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("; at most 1000000 are allowed each way"),
                  std::string::npos)
            << error.what();
    }
}

TEST(FloorPicture, ReportsAFileItCannotWrite) {
    const FloorPicture picture{.box = box,
                               .reference = reference,
                               .marked = nullptr,
                               .beside = nullptr,
                               .beside_heading = {},
                               .caption = {},
                               .scale = 1};
    const std::string missing_directory = temporary_path("quorrin-no-such-directory/floor.png");
    try {
        write_png(missing_directory, picture);
        ADD_FAILURE() << "wrote " << missing_directory;
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(missing_directory), std::string::npos) << what;
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
    // A file that opens but takes no bytes.
    if (std::filesystem::exists("/dev/full")) {
        try {
            write_png("/dev/full", picture);
            ADD_FAILURE() << "wrote /dev/full";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace quorrin
