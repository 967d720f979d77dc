// The heat map: its counts against every reported candidate's floor decided
// cell by cell by the floor library's generator, and its picture read back.
#include "heat_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "png_image.hpp"
#include "quorrin/search.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

using testing::expect_swatches;
using testing::Image;
using testing::read_png;
using testing::temporary_path;

// For each cell of the box, how many of the `matches` get it wrong: the
// plain path, one generator call a cell.
std::vector<std::uint64_t> plain_counts(const Request& request, const std::vector<Match>& matches) {
    const std::vector<Cell> reference = reference_cells(request);
    const CellBox& box = request.box;
    std::vector<std::uint64_t> wrong(reference.size());
    for (const Match& match : matches) {
        const auto generator =
            vossel::OverworldBedrock::from_state(candidate_state(request.groups, match.candidate));
        std::size_t cell = 0;
        for (std::int32_t y = box.y; y < box.y + box.y_size; ++y) {
            for (std::int32_t z = box.z; z < box.z + box.z_size; ++z) {
                for (std::int32_t x = box.x; x < box.x + box.x_size; ++x, ++cell) {
                    if (reference[cell] != Cell::unknown &&
                        generator.is_bedrock(x, y, z) != (reference[cell] == Cell::bedrock)) {
                        ++wrong[cell];
                    }
                }
            }
        }
    }
    return wrong;
}

std::vector<Match> matches_of(const Request& request) {
    std::vector<Match> matches;
    search(request, [&](const Match& match) { matches.push_back(match); });
    return matches;
}

// An observed floor: world 11's over `box` with every seventh cell unknown
// and every thirteenth flipped.
Request observed_question(const CellBox& box) {
    Request request{.reference = WorldSeed(11),
                    .box = box,
                    .groups = standard_groups(4),
                    .threshold = MismatchesAtMost(1'000'000)};
    std::vector<Cell> cells = reference_cells(request);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i % 7 == 3) {
            cells[i] = Cell::unknown;
        } else if (i % 13 == 5) {
            cells[i] = cells[i] == Cell::bedrock ? Cell::clear : Cell::bedrock;
        }
    }
    request.reference = ObservedFloor{cells};
    return request;
}

// Questions of a few hundred candidates on small boxes: negative
// coordinates, layers where every cell is decided by y alone, an observed
// floor with unknown cells, and a box large enough to be counted on several
// threads in batches that the matches do not fill evenly.
TEST(MismatchMap, CountsWhatTheGeneratorDecidesCellByCell) {
    struct Case {
        const char* what;
        Request request;
        unsigned threads;
    };
    Request layers{.reference = WorldSeed(694201337),
                   .box = {.x = -9, .y = -65, .z = -4, .x_size = 11, .y_size = 7, .z_size = 6},
                   .groups = standard_groups(3),
                   .threshold = SimilarityAbove(0.6)};
    Request wide = standard_question();
    wide.box = {.x = -150, .y = -61, .z = 20, .x_size = 210, .y_size = 2, .z_size = 90};
    wide.groups = standard_groups(3);
    wide.threshold = SimilarityAbove(0.5);
    const Case cases[] = {
        {"seven layers", layers, 1},
        {"seven layers on three threads", layers, 3},
        {"observed",
         observed_question({.x = -20, .y = -62, .z = -20, .x_size = 17, .y_size = 3, .z_size = 9}),
         2},
        {"wide", wide, 1},
        {"wide on three threads", wide, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Match> matches = matches_of(c.request);
        ASSERT_GT(matches.size(), 10U);
        MismatchMap map(c.request, c.threads);
        for (const Match& match : matches) {
            map.add(match.candidate);
        }
        map.finish();
        EXPECT_EQ(map.candidates(), matches.size());
        const std::vector<std::uint64_t> expected = plain_counts(c.request, matches);
        EXPECT_TRUE(std::ranges::equal(map.wrong(), expected));
        // Some cells are wrong for some candidates and not for others.
        EXPECT_TRUE(std::ranges::any_of(
            expected, [&](std::uint64_t n) { return n > 0 && n < matches.size(); }));
    }
}

TEST(MismatchMap, ColoursAlongTheScale) {
    struct Case {
        std::uint64_t wrong;
        std::uint64_t candidates;
        Colour colour;
    };
    const Colour yellow = heat_colours[0];
    const Colour orange = heat_colours[1];
    const Case cases[] = {
        {0, 5, never_wrong_colour},
        {0, 0, never_wrong_colour},
        {1, 1, heat_colours[4]},
        {2, 4, heat_colours[2]},
        {3, 4, heat_colours[3]},
        {1, 1'000'000'000, yellow},
        // A share of 1/8 lies halfway from yellow to orange; channels round
        // half away from zero: (0xe0 + 0x9c) / 2 = 0xbe, (0x60 + 0x3a) / 2 = 0x4d.
        {1, 8, {0xfc, 0xbe, 0x4d}},
    };
    EXPECT_EQ(orange, (Colour{0xf8, 0x9c, 0x3a}));
    for (const Case& c : cases) {
        EXPECT_EQ(heat_colour(c.wrong, c.candidates), c.colour) << c.wrong << " / " << c.candidates;
    }
}

// The picture: every cell in the colour of its count, unknown cells apart.
TEST(HeatMap, EveryCellInTheColourOfItsShare) {
    const Request request =
        observed_question({.x = 3, .y = -61, .z = -7, .x_size = 19, .y_size = 2, .z_size = 11});
    const std::vector<Match> matches = matches_of(request);
    const std::vector<std::uint64_t> expected = plain_counts(request, matches);
    const std::vector<Cell> reference = reference_cells(request);
    MismatchMap map(request, 1);
    for (const Match& match : matches) {
        map.add(match.candidate);
    }
    map.finish();
    const std::string path = temporary_path("quorrin_heat_map_test.png");
    for (const int scale : {1, 4}) {
        const Sheet sheet = heat_map_sheet(map, {"A heat map."}, scale);
        {
            OutputFile file(path);
            write_sheet(file, sheet);
            file.complete();
        }
        const Image image = read_png(path);
        const SheetLayout layout = sheet_layout(sheet);
        ASSERT_EQ(image.width, layout.size.width);
        ASSERT_EQ(image.height, layout.size.height);
        std::size_t cell = 0;
        std::int64_t unknown = 0;
        for (std::int64_t layer = 0; layer < request.box.y_size; ++layer) {
            for (std::int64_t z = 0; z < request.box.z_size; ++z) {
                for (std::int64_t x = 0; x < request.box.x_size; ++x, ++cell) {
                    const Colour colour = reference[cell] == Cell::unknown
                                              ? unknown_colour
                                              : heat_colour(expected[cell], matches.size());
                    unknown += reference[cell] == Cell::unknown ? 1 : 0;
                    const auto [left, top] = layout.cell_pixel(0, layer, x, z);
                    EXPECT_EQ(image.at(left, top), colour) << "cell " << cell;
                    EXPECT_EQ(image.at(left + scale - 1, top + scale - 1), colour)
                        << "cell " << cell;
                }
            }
        }
        ASSERT_GT(unknown, 0);
        // The legend: the swatches and the scale's ends.
        const PixelBox floors{.left = layout.cells_left,
                              .top = layout.cells_top,
                              .width = layout.size.width,
                              .height = std::int64_t{request.box.z_size} * scale};
        for (const Colour& colour : {unknown_colour, never_wrong_colour}) {
            EXPECT_GE(image.count_outside(floors, colour), 64);
        }
        expect_swatches(image, sheet, layout);
    }
    std::filesystem::remove(path);
}

TEST(HeatMap, NoCandidateReported) {
    Request request = standard_question();
    request.box.x_size = 16;
    request.box.z_size = 16;
    request.groups = standard_groups(2);
    request.threshold = MismatchesAtMost(0);
    ASSERT_TRUE(matches_of(request).empty());
    MismatchMap map(request, 2);
    map.finish();
    EXPECT_EQ(map.candidates(), 0U);
    const Sheet sheet = heat_map_sheet(map, {}, 1);
    EXPECT_FALSE(sheet.colour_scale);
    const std::string path = temporary_path("quorrin_heat_map_empty.png");
    {
        OutputFile file(path);
        write_sheet(file, sheet);
        file.complete();
    }
    const Image image = read_png(path);
    const SheetLayout layout = sheet_layout(sheet);
    for (std::int64_t z = 0; z < 16; ++z) {
        for (std::int64_t x = 0; x < 16; ++x) {
            const auto [left, top] = layout.cell_pixel(0, 0, x, z);
            EXPECT_EQ(image.at(left, top), never_wrong_colour);
        }
    }
    expect_swatches(image, sheet, layout);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorrin
