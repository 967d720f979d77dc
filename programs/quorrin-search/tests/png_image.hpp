#pragma once

// Pictures read back with libpng for the tests, pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture.hpp"

namespace quorrin::testing {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGB

    Colour at(std::int64_t x, std::int64_t y) const {
        const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // The pixels of `colour` outside `box`.
    std::int64_t count_outside(const PixelBox& box, const Colour& colour) const {
        std::int64_t count = 0;
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                const bool inside =
                    x >= box.left && x < box.right() && y >= box.top && y < box.bottom();
                count += !inside && at(x, y) == colour ? 1 : 0;
            }
        }
        return count;
    }
};

inline Image read_png(const std::string& path) {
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

// Every swatch of `sheet`'s legend in `image`, where `layout` places it: its
// colour inside an outline of one pixel in ink, so that even the lightest
// stands out from the background.
inline void expect_swatches(const Image& image, const Sheet& sheet, const SheetLayout& layout) {
    ASSERT_EQ(layout.swatches.size(), sheet.swatches.size());
    for (std::size_t i = 0; i < sheet.swatches.size(); ++i) {
        const PixelBox& box = layout.swatches[i];
        ASSERT_GE(box.width, 3);
        ASSERT_GE(box.height, 3);
        std::int64_t outline_wrong = 0;
        std::int64_t inside_wrong = 0;
        for (std::int64_t y = box.top; y < box.bottom(); ++y) {
            for (std::int64_t x = box.left; x < box.right(); ++x) {
                const bool edge =
                    x == box.left || x == box.right() - 1 || y == box.top || y == box.bottom() - 1;
                (edge ? outline_wrong : inside_wrong) +=
                    image.at(x, y) == (edge ? ink_colour : sheet.swatches[i].colour) ? 0 : 1;
            }
        }
        EXPECT_EQ(outline_wrong, 0) << "the outline of '" << sheet.swatches[i].words << "'";
        EXPECT_EQ(inside_wrong, 0) << "the colour of '" << sheet.swatches[i].words << "'";
    }
}

// Frees the fonts of the test process once every test has run.
class ReleaseFonts : public ::testing::Environment {
public:
    void TearDown() override { release_fonts(); }
};
inline ::testing::Environment* const release_fonts_at_the_end =
    ::testing::AddGlobalTestEnvironment(new ReleaseFonts);

inline std::string temporary_path(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / name).string();
}

}  // namespace quorrin::testing
