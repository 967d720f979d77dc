#include "canvas.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quorrin {
namespace {

// The face of all text: the system's sans-serif.
constexpr const char* face = "sans-serif";

// The pixels a band holds at most (4 MiB of them), and the widest piece of
// a band that cairo draws on at once: cairo takes no surface wider than
// 32,767 pixels.
constexpr std::int64_t band_pixels = std::int64_t{1} << 20U;
constexpr std::int64_t tile_width = 4096;

double channel(std::uint8_t value) { return value / 255.0; }

void set_colour(cairo_t* cairo, const Colour& colour) {
    cairo_set_source_rgb(cairo, channel(colour[0]), channel(colour[1]), channel(colour[2]));
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

void check(cairo_t* cairo) {
    if (const cairo_status_t status = cairo_status(cairo); status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cairo could not draw: ") +
                                 cairo_status_to_string(status));
    }
}

// A cairo context on a surface of one pixel, for measuring text.
Cairo measuring_context() {
    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Cairo cairo(cairo_create(surface.get()));
    check(cairo.get());
    return cairo;
}

// The rows of a picture, made a band at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    RowSource() = default;
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;
    // Row `y` as 4 bytes a pixel, red, green and blue in the order that
    // write_rows sets up and one filler byte. Rows are asked for in order.
    virtual const std::uint8_t* row(std::int64_t y) = 0;
};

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

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;

    PngWriter() = default;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter() {
        if (png != nullptr) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        }
    }
};

// Writes the rows of `source` to `file`; false, with `failure` filled in,
// when libpng fails. libpng reports failures by a long jump back here: the
// only objects of this frame are libpng's own structures, which `writer`
// made before the jump point, and the rows live in `source`. An exception
// from `source` passes through.
bool write_rows(std::FILE* file, RowSource& source, std::uint32_t width, std::uint32_t height,
                PngFailure& failure) {
    PngWriter writer;
    writer.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (writer.png != nullptr) {
        writer.info = png_create_info_struct(writer.png);
    }
    if (writer.info == nullptr) {
        failure.message = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(writer.png)) != 0) {
        return false;
    }
    png_init_io(writer.png, file);
    png_set_IHDR(writer.png, writer.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Rows unfiltered and deflated at level 3: a picture of flat colours
    // compresses about as well as with libpng's adaptive filters at its
    // default level 6, and is written two to three times as fast (see the
    // pictures section of docs/performance.md).
    png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(writer.png, 3);
    png_write_info(writer.png, writer.info);
    // The canvas's pixels are 32-bit words 0xffRRGGBB: in memory B, G, R, A
    // on a little-endian machine and A, R, G, B on a big-endian one.
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(writer.png);
        png_set_filler(writer.png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(writer.png, 0, PNG_FILLER_BEFORE);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(writer.png, source.row(y));
    }
    png_write_end(writer.png, nullptr);
    return true;
}

}  // namespace

void release_fonts() {
    // cairo first: it holds fontconfig's patterns.
    cairo_debug_reset_static_data();
    FcFini();
}

std::uint32_t pixel_of(const Colour& colour) {
    return 0xff000000U | std::uint32_t{colour[0]} << 16U | std::uint32_t{colour[1]} << 8U |
           colour[2];
}

Lettering::Lettering(double size) : size_(size) {
    const Cairo cairo = measuring_context();
    select(cairo.get());
    cairo_font_extents_t extents{};
    cairo_font_extents(cairo.get(), &extents);
    check(cairo.get());
    ascent_ = extents.ascent;
    descent_ = extents.descent;
}

double Lettering::width(std::string_view text) const {
    const Cairo cairo = measuring_context();
    select(cairo.get());
    const std::string terminated(text);
    cairo_text_extents_t extents{};
    cairo_text_extents(cairo.get(), terminated.c_str(), &extents);
    check(cairo.get());
    return extents.x_advance;
}

std::int64_t Lettering::line() const {
    return static_cast<std::int64_t>(std::ceil(ascent_ + descent_));
}

void Lettering::select(cairo_t* cairo) const {
    cairo_select_font_face(cairo, face, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, size_);
}

Canvas::Canvas(std::int64_t width, std::int64_t height, const Colour& background)
    : width_(width), height_(height), background_(pixel_of(background)) {
    if (width < 1 || height < 1 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
        throw std::invalid_argument("a canvas of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels cannot be written");
    }
}

void Canvas::fill(const PixelBox& region, std::int64_t rows_alike, RowFill fill) {
    regions_.push_back({region, std::max<std::int64_t>(rows_alike, 1), std::move(fill)});
}

void Canvas::draw(const PixelBox& bounds, Drawing drawing) {
    marks_.push_back({bounds, std::move(drawing)});
}

void Canvas::rectangle(const PixelBox& box, const Colour& colour) {
    draw(box, [box, colour](cairo_t* cairo) {
        set_colour(cairo, colour);
        cairo_rectangle(cairo, static_cast<double>(box.left), static_cast<double>(box.top),
                        static_cast<double>(box.width), static_cast<double>(box.height));
        cairo_fill(cairo);
    });
}

void Canvas::outline(const PixelBox& box, const Colour& colour) {
    draw(box, [box, colour](cairo_t* cairo) {
        set_colour(cairo, colour);
        cairo_set_line_width(cairo, 1.0);
        // A line of width 1 along pixel centres covers whole pixels.
        cairo_rectangle(cairo, static_cast<double>(box.left) + 0.5,
                        static_cast<double>(box.top) + 0.5, static_cast<double>(box.width) - 1.0,
                        static_cast<double>(box.height) - 1.0);
        cairo_stroke(cairo);
    });
}

void Canvas::text(const Lettering& lettering, double x, double baseline, std::string text,
                  Anchor anchor, const Colour& colour) {
    const double width = lettering.width(text);
    const double left = anchor == Anchor::left     ? x
                        : anchor == Anchor::centre ? x - width / 2
                                                   : x - width;
    // A pixel of margin each way for letters that reach past their advance.
    const PixelBox bounds{
        .left = static_cast<std::int64_t>(std::floor(left)) - 2,
        .top = static_cast<std::int64_t>(std::floor(baseline - lettering.ascent())) - 2,
        .width = static_cast<std::int64_t>(std::ceil(width)) + 4,
        .height =
            static_cast<std::int64_t>(std::ceil(lettering.ascent() + lettering.descent())) + 4};
    draw(bounds, [lettering, left, baseline, text = std::move(text), colour](cairo_t* cairo) {
        lettering.select(cairo);
        set_colour(cairo, colour);
        cairo_move_to(cairo, left, baseline);
        cairo_show_text(cairo, text.c_str());
    });
}

void Canvas::gradient(const PixelBox& box, std::vector<Colour> colours) {
    draw(box, [box, colours = std::move(colours)](cairo_t* cairo) {
        cairo_pattern_t* pattern = cairo_pattern_create_linear(
            static_cast<double>(box.left), 0.0, static_cast<double>(box.right()), 0.0);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const double at = colours.size() == 1 ? 0.0
                                                  : static_cast<double>(i) /
                                                        static_cast<double>(colours.size() - 1);
            cairo_pattern_add_color_stop_rgb(pattern, at, channel(colours[i][0]),
                                             channel(colours[i][1]), channel(colours[i][2]));
        }
        cairo_set_source(cairo, pattern);
        cairo_pattern_destroy(pattern);
        cairo_rectangle(cairo, static_cast<double>(box.left), static_cast<double>(box.top),
                        static_cast<double>(box.width), static_cast<double>(box.height));
        cairo_fill(cairo);
    });
}

// The picture's rows, made a band of rows at a time: the background, then
// the regions, then the drawings that reach into the band, on pieces of the
// band at most tile_width wide.
class Canvas::Bands : public RowSource {
public:
    Bands(const Canvas& canvas, const RowProgress& progress)
        : canvas_(canvas),
          progress_(progress),
          band_rows_(std::clamp<std::int64_t>(band_pixels / canvas.width_, 1, 256)),
          pixels_(static_cast<std::size_t>(band_rows_ * canvas.width_)),
          alike_(canvas.regions_.size()),
          last_alike_(canvas.regions_.size(), -1) {
        for (std::size_t i = 0; i < canvas.regions_.size(); ++i) {
            alike_[i].resize(static_cast<std::size_t>(canvas.regions_[i].box.width));
        }
        for (std::size_t i = 0; i < canvas.marks_.size(); ++i) {
            by_top_.push_back(i);
            tallest_ = std::max(tallest_, canvas.marks_[i].bounds.height);
        }
        std::ranges::sort(by_top_, {}, [&](std::size_t i) { return canvas.marks_[i].bounds.top; });
    }

    const std::uint8_t* row(std::int64_t y) override {
        if (y >= band_top_ + band_rows_ || y == 0) {
            if (y > 0 && progress_) {
                progress_(y, canvas_.height_);
            }
            make_band(y);
        }
        const std::uint32_t* start = pixels_.data() + (y - band_top_) * canvas_.width_;
        return reinterpret_cast<const std::uint8_t*>(start);
    }

private:
    void make_band(std::int64_t top) {
        band_top_ = top;
        const std::int64_t rows = std::min(band_rows_, canvas_.height_ - top);
        std::ranges::fill(pixels_, canvas_.background_);
        for (std::size_t i = 0; i < canvas_.regions_.size(); ++i) {
            fill_region(i, rows);
        }
        draw_marks(rows);
    }

    void fill_region(std::size_t index, std::int64_t rows) {
        const Region& region = canvas_.regions_[index];
        const std::int64_t first = std::max(band_top_, region.box.top);
        const std::int64_t end = std::min(band_top_ + rows, region.box.bottom());
        std::vector<std::uint32_t>& alike = alike_[index];
        for (std::int64_t y = first; y < end; ++y) {
            const std::int64_t row = y - region.box.top;
            if (row / region.rows_alike != last_alike_[index]) {
                region.fill(row, alike);
                last_alike_[index] = row / region.rows_alike;
            }
            std::ranges::copy(alike,
                              pixels_.begin() + (y - band_top_) * canvas_.width_ + region.box.left);
        }
    }

    void draw_marks(std::int64_t rows) {
        const std::int64_t bottom = band_top_ + rows;
        const auto first =
            std::ranges::lower_bound(by_top_, band_top_ - tallest_, {},
                                     [&](std::size_t i) { return canvas_.marks_[i].bounds.top; });
        std::vector<const Mark*> in_band;
        for (auto at = first; at != by_top_.end(); ++at) {
            const Mark& mark = canvas_.marks_[*at];
            if (mark.bounds.top >= bottom) {
                break;
            }
            if (mark.bounds.bottom() > band_top_) {
                in_band.push_back(&mark);
            }
        }
        // Drawn in the order asked for, as they overlap: a swatch's outline
        // over its colour, whatever rows either begins at.
        std::ranges::sort(in_band);
        for (std::int64_t left = 0; left < canvas_.width_ && !in_band.empty(); left += tile_width) {
            const std::int64_t width = std::min(tile_width, canvas_.width_ - left);
            std::vector<const Mark*> in_tile;
            for (const Mark* mark : in_band) {
                if (mark->bounds.left < left + width && mark->bounds.right() > left) {
                    in_tile.push_back(mark);
                }
            }
            if (!in_tile.empty()) {
                draw_tile(in_tile, left, width, rows);
            }
        }
    }

    // Draws `marks` on the piece of the band from `left`, `width` pixels wide.
    void draw_tile(const std::vector<const Mark*>& marks, std::int64_t left, std::int64_t width,
                   std::int64_t rows) {
        auto* data = reinterpret_cast<unsigned char*>(pixels_.data() + left);
        const Surface surface(cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(rows),
            static_cast<int>(canvas_.width_ * 4)));
        const Cairo cairo(cairo_create(surface.get()));
        check(cairo.get());
        cairo_translate(cairo.get(), static_cast<double>(-left), static_cast<double>(-band_top_));
        for (const Mark* mark : marks) {
            cairo_save(cairo.get());
            mark->drawing(cairo.get());
            cairo_restore(cairo.get());
        }
        check(cairo.get());
        cairo_surface_flush(surface.get());
    }

    const Canvas& canvas_;
    const RowProgress& progress_;
    std::int64_t band_rows_;
    std::int64_t band_top_ = 0;
    std::vector<std::uint32_t> pixels_;
    // Each region's last row filled, and which group of alike rows it is.
    std::vector<std::vector<std::uint32_t>> alike_;
    std::vector<std::int64_t> last_alike_;
    std::vector<std::size_t> by_top_;  // the marks, by their top rows
    std::int64_t tallest_ = 0;
};

void Canvas::write_png(OutputFile& file, const RowProgress& progress) const {
    Bands bands(*this, progress);
    PngFailure failure;
    errno = 0;
    if (!write_rows(file.stream(), bands, static_cast<std::uint32_t>(width_),
                    static_cast<std::uint32_t>(height_), failure)) {
        file.fail(failure.error_number, failure.message);
    }
    if (progress) {
        progress(height_, height_);
    }
}

}  // namespace quorrin
