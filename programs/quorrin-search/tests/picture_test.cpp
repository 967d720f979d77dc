// Pictures: written with libpng and read back here pixel by pixel.
#include "picture.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace quorrin {
namespace {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGB

    Colour at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

Image read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    Image read{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, read.pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    return read;
}

std::vector<Cell> cells_of(std::string_view pattern) {
    std::vector<Cell> cells;
    for (const char c : pattern) {
        cells.push_back(c == '#' ? Cell::bedrock : c == '.' ? Cell::clear : Cell::unknown);
    }
    return cells;
}

std::string temporary_path(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) / name).string();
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

Colour colour_of(char c) {
    switch (c) {
        case '#':
            return bedrock_colour;
        case '.':
            return clear_colour;
        case '?':
            return unknown_colour;
        case 'X':
            return disagreement_colour;
        default:
            return gap_colour;
    }
}

// Every pixel of the picture at `path` against rows of cells, '|' for a gap.
void expect_picture(const std::string& path, const std::vector<std::string>& rows, int scale) {
    const Image image = read_png(path);
    const auto cell_side = static_cast<std::uint32_t>(scale);
    ASSERT_EQ(image.width, rows[0].size() * cell_side);
    ASSERT_EQ(image.height, rows.size() * cell_side);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            EXPECT_EQ(image.at(x, y), colour_of(rows[y / cell_side][x / cell_side]))
                << "pixel (" << x << ", " << y << ") at scale " << scale;
        }
    }
}

TEST(WritePng, LayersSideBySideWithDisagreementsMarked) {
    const std::string path = temporary_path("quorrin_picture_test.png");
    for (const int scale : {1, 3}) {
        write_png(path, box, reference, &candidate, scale);
        expect_picture(path, {"#X?|?##", ".#.|..X"}, scale);
        write_png(path, box, reference, nullptr, scale);
        expect_picture(path, {"#.?|?##", ".#.|..#"}, scale);
    }
    std::filesystem::remove(path);
}

TEST(WritePng, TheColoursAreDistinct) {
    const Colour colours[] = {bedrock_colour, clear_colour, unknown_colour, disagreement_colour,
                              gap_colour};
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(colours[i], colours[j]) << i << " " << j;
        }
    }
}

TEST(WritePng, RefusesWhatItCannotDraw) {
    const std::string path = temporary_path("quorrin_picture_refused.png");
    const std::vector<bool> short_candidate(reference.size() - 1);
    EXPECT_THROW(write_png(path, box, cells_of("#.?"), nullptr), std::invalid_argument);
    EXPECT_THROW(write_png(path, box, reference, &short_candidate), std::invalid_argument);
    EXPECT_THROW(write_png(path, box, reference, nullptr, 0), std::invalid_argument);
    // 3 cells across 2 layers and a gap, scaled past the widest picture.
    EXPECT_THROW(write_png(path, box, reference, nullptr, 200'000), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WritePng, ReportsAFileItCannotWrite) {
    const std::string missing_directory = temporary_path("quorrin-no-such-directory/floor.png");
    try {
        write_png(missing_directory, box, reference);
        ADD_FAILURE() << "wrote " << missing_directory;
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(missing_directory), std::string::npos) << what;
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
    // A file that opens but takes no bytes.
    if (std::filesystem::exists("/dev/full")) {
        try {
            write_png("/dev/full", box, reference);
            ADD_FAILURE() << "wrote /dev/full";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace quorrin
