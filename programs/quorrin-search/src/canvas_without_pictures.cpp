// The canvas of a quorrin-search built without pictures (QUORRIN_PICTURES
// off, where libpng and cairo are not to be had, as in a cross build): the
// command line refuses --picture and --heat-map before any work, so nothing
// here draws; what would draw says that this build cannot.
#include <stdexcept>

#include "canvas.hpp"

namespace quorrin {
namespace {

[[noreturn]] void no_pictures() {
    throw std::logic_error("this quorrin-search is built without pictures (libpng and cairo)");
}

}  // namespace

void release_fonts() {}

std::uint32_t pixel_of(const Colour& colour) {
    return 0xff000000U | std::uint32_t{colour[0]} << 16U | std::uint32_t{colour[1]} << 8U |
           colour[2];
}

Lettering::Lettering(double size) : size_(size) { no_pictures(); }
double Lettering::width(std::string_view /*text*/) const { no_pictures(); }
std::int64_t Lettering::line() const { no_pictures(); }
void Lettering::select(cairo_t* /*cairo*/) const { no_pictures(); }

// The canvas's interface takes what it keeps by value; nothing is kept here.
// NOLINTBEGIN(performance-unnecessary-value-param)
Canvas::Canvas(std::int64_t width, std::int64_t height, const Colour& background)
    : width_(width), height_(height), background_(pixel_of(background)) {
    no_pictures();
}
void Canvas::fill(const PixelBox& /*region*/, std::int64_t /*rows_alike*/, RowFill /*fill*/) {
    no_pictures();
}
void Canvas::draw(const PixelBox& /*bounds*/, Drawing /*drawing*/) { no_pictures(); }
void Canvas::rectangle(const PixelBox& /*box*/, const Colour& /*colour*/) { no_pictures(); }
void Canvas::outline(const PixelBox& /*box*/, const Colour& /*colour*/) { no_pictures(); }
void Canvas::text(const Lettering& /*lettering*/, double /*x*/, double /*baseline*/,
                  std::string /*text*/, Anchor /*anchor*/, const Colour& /*colour*/) {
    no_pictures();
}
void Canvas::gradient(const PixelBox& /*box*/, std::vector<Colour> /*colours*/) { no_pictures(); }
// NOLINTEND(performance-unnecessary-value-param)

void Canvas::write_png(OutputFile& /*file*/, const RowProgress& /*progress*/) const {
    no_pictures();
}

}  // namespace quorrin
