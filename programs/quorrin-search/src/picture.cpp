#include "picture.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quorrin {
namespace {

// What the picture shows, and the pixels of one of its rows.
struct Picture {
    const CellBox& box;
    std::span<const Cell> reference;
    const std::vector<bool>* candidate;
    std::size_t scale;
    std::vector<std::uint8_t> row;  // three bytes per pixel
};

void put(std::uint8_t*& pixel, const Colour& colour, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (const std::uint8_t channel : colour) {
            *pixel++ = channel;
        }
    }
}

Colour colour_of(const Picture& picture, std::size_t cell) {
    const Cell reference = picture.reference[cell];
    if (reference == Cell::unknown) {
        return unknown_colour;
    }
    const bool bedrock = reference == Cell::bedrock;
    if (picture.candidate != nullptr && (*picture.candidate)[cell] != bedrock) {
        return disagreement_colour;
    }
    return bedrock ? bedrock_colour : clear_colour;
}

// Fills the picture's row with the cells of row z of every layer.
void fill_row(Picture& picture, std::size_t z) {
    const auto x_size = static_cast<std::size_t>(picture.box.x_size);
    const auto layers = static_cast<std::size_t>(picture.box.y_size);
    const auto z_size = static_cast<std::size_t>(picture.box.z_size);
    std::uint8_t* pixel = picture.row.data();
    for (std::size_t layer = 0; layer < layers; ++layer) {
        if (layer > 0) {
            put(pixel, gap_colour, picture.scale);
        }
        const std::size_t first = (layer * z_size + z) * x_size;
        for (std::size_t x = 0; x < x_size; ++x) {
            put(pixel, colour_of(picture, first + x), picture.scale);
        }
    }
}

// What went wrong inside libpng: its message and errno at that moment.
struct PngFailure {
    std::string message;
    int error_number = 0;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->error_number = errno;
    try {
        failure->message = message;
    } catch (...) {  // no exception may cross libpng; the message is only a courtesy
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// Writes the picture to `file`; false, with `failure` filled in, when libpng
// fails. libpng reports failures by a long jump back here, so nothing in this
// frame needs destroying on that path but libpng's own structures.
bool write_rows(std::FILE* file, Picture& picture, std::uint32_t width, std::uint32_t height,
                PngFailure& failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        failure.message = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        failure.message = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The pixel rows of one cell row are the same.
        if (y % picture.scale == 0) {
            fill_row(picture, y / picture.scale);
        }
        png_write_row(png, picture.row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

PictureSize picture_size(const CellBox& box, int scale) {
    if (cell_count(box) == 0) {
        throw std::invalid_argument("a picture needs a box with positive extents");
    }
    if (scale < 1) {
        throw std::invalid_argument("the picture's scale is " + std::to_string(scale) +
                                    "; it must be at least 1");
    }
    const std::int64_t cells_across = std::int64_t{box.x_size} * box.y_size + box.y_size - 1;
    const PictureSize size{.width = cells_across * scale,
                           .height = std::int64_t{box.z_size} * scale};
    const std::string pixels =
        std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
    if (size.width > max_picture_side || size.height > max_picture_side) {
        throw std::invalid_argument("the picture would be " + pixels + "; at most " +
                                    std::to_string(max_picture_side) + " are allowed each way");
    }
    // Both sides are at most 10^6, so their product fits.
    if (size.width * size.height > max_picture_pixels) {
        throw std::invalid_argument("the picture would be " + pixels + "; at most " +
                                    std::to_string(max_picture_pixels) +
                                    " pixels in all are allowed");
    }
    return size;
}

void write_png(OutputFile& file, const CellBox& box, std::span<const Cell> reference,
               const std::vector<bool>* candidate, int scale) {
    const auto [width, height] = picture_size(box, scale);
    if (std::ssize(reference) != cell_count(box)) {
        throw std::invalid_argument("the floor has " + std::to_string(reference.size()) +
                                    " cells; its box holds " + std::to_string(cell_count(box)));
    }
    if (candidate != nullptr && std::ssize(*candidate) != cell_count(box)) {
        throw std::invalid_argument("the candidate's floor has " +
                                    std::to_string(candidate->size()) + " cells; its box holds " +
                                    std::to_string(cell_count(box)));
    }

    Picture picture{box, reference, candidate, static_cast<std::size_t>(scale),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3)};
    PngFailure failure;
    errno = 0;
    if (!write_rows(file.stream(), picture, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height), failure)) {
        file.fail(failure.error_number, failure.message);
    }
}

void write_png(const std::string& path, const CellBox& box, std::span<const Cell> reference,
               const std::vector<bool>* candidate, int scale) {
    static_cast<void>(picture_size(box, scale));
    OutputFile file(path);
    write_png(file, box, reference, candidate, scale);
    file.complete();
}

}  // namespace quorrin
