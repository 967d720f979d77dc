#include "picture.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

#include "progress_line.hpp"

namespace quorrin {
namespace {

// The size of text: larger with the scale, so that it keeps its share of a
// large picture, and never below what reads well on a screen at scale 1.
double text_size(int scale) { return std::clamp(4.0 * scale, 12.0, 40.0); }

// Pixels between the layers of a panel: a cell, or at least half a letter.
std::int64_t layer_gap(int scale) {
    return std::max<std::int64_t>(scale, std::llround(text_size(scale) / 2));
}

std::int64_t panel_gap(int scale) { return std::llround(text_size(scale) * 2); }

std::int64_t panel_width(const CellBox& box, int scale) {
    return std::int64_t{box.x_size} * box.y_size * scale + (box.y_size - 1) * layer_gap(scale);
}

std::int64_t whole(double pixels) { return static_cast<std::int64_t>(std::ceil(pixels)); }

// Throws std::invalid_argument, naming `size` as the size of the picture's
// `what` ("" for the whole picture), unless it is within the limits.
void check_picture_size(const PictureSize& size, const std::string& what) {
    const std::string pixels = "the picture" + what + " would be " + std::to_string(size.width) +
                               " x " + std::to_string(size.height) + " pixels";
    if (size.width > max_picture_side || size.height > max_picture_side) {
        throw std::invalid_argument(pixels + "; at most " + std::to_string(max_picture_side) +
                                    " are allowed each way");
    }
    // Both sides are at most 10^6, so their product fits.
    if (size.width * size.height > max_picture_pixels) {
        throw std::invalid_argument(pixels + "; at most " + std::to_string(max_picture_pixels) +
                                    " pixels in all are allowed");
    }
}

// The coordinates marked along an axis of `cells` cells from `first`, each
// `scale` pixels: the multiples of the smallest step of 1, 2 or 5 times a
// power of ten whose marks stand at least `spacing` pixels apart; the first
// cell alone when no multiple falls in the axis.
std::vector<std::int64_t> ticks(std::int64_t first, std::int64_t cells, std::int64_t scale,
                                double spacing) {
    std::int64_t step = 1;
    for (std::int64_t power = 1;; power *= 10) {
        const std::int64_t steps[] = {power, 2 * power, 5 * power};
        const auto* wide = std::ranges::find_if(
            steps, [&](std::int64_t s) { return static_cast<double>(s * scale) >= spacing; });
        if (wide != std::end(steps)) {
            step = *wide;
            break;
        }
    }
    std::vector<std::int64_t> marked;
    const std::int64_t offset = ((-first) % step + step) % step;
    for (std::int64_t value = first + offset; value < first + cells; value += step) {
        marked.push_back(value);
    }
    if (marked.empty()) {
        marked.push_back(first);
    }
    return marked;
}

// Everything on a sheet but its floors: texts, ticks, swatches and the
// colour scale, placed; and the layout of the floors.
struct Plan {
    struct Text {
        double x;
        double baseline;
        std::string text;
        Anchor anchor;
    };
    struct Box {
        PixelBox box;
        Colour colour;
    };

    SheetLayout layout;
    Lettering lettering;
    std::vector<Text> texts;
    std::vector<Box> boxes;
    std::vector<PixelBox> outlines;
    std::optional<PixelBox> scale_bar;
};

// The texts of an axis that fit: each centred on its cell but kept within
// [low, high), none closer to the one before than half a letter.
struct AxisLabels {
    std::vector<std::pair<std::int64_t, std::string>> cells;  // cell index, text
    double widest = 0;
};

AxisLabels axis_labels(const Lettering& lettering, std::int64_t first, std::int64_t cells,
                       std::int64_t scale, double spacing) {
    AxisLabels labels;
    for (const std::int64_t value : ticks(first, cells, scale, spacing)) {
        std::string text = std::to_string(value);
        labels.widest = std::max(labels.widest, lettering.width(text));
        labels.cells.emplace_back(value - first, std::move(text));
    }
    return labels;
}

// The lengths a sheet is laid out with, in pixels, from the size of its text
// and its scale.
struct Spacing {
    double size = 0;               // of the text
    std::int64_t line = 0;         // a line of text
    std::int64_t pad = 0;          // the margin round everything
    std::int64_t space = 0;        // between a text and what it names
    std::int64_t tick = 0;         // a tick's length
    std::int64_t layer_width = 0;  // a layer's cells across
    std::int64_t swatch = 0;       // a legend square's side
    std::int64_t bar_width = 0;    // the colour scale's width
};

Spacing spacing_of(const Lettering& lettering, const CellBox& box, int scale) {
    const double size = lettering.size();
    return {.size = size,
            .line = lettering.line(),
            .pad = std::llround(size * 0.75),
            .space = std::llround(size * 0.3),
            .tick = std::llround(size * 0.4),
            .layer_width = std::int64_t{box.x_size} * scale,
            .swatch = whole(size),
            .bar_width = std::max<std::int64_t>(whole(size * 16), 200)};
}

// Where the floors stand: right of the z labels, below the headings and the
// layers' y. The picture's size is left for the legend to set.
SheetLayout floors_layout(const Sheet& sheet, const Lettering& lettering, const Spacing& spacing,
                          const AxisLabels& z_labels) {
    const bool headings = std::ranges::any_of(
        sheet.panels, [](const SheetPanel& panel) { return !panel.heading.empty(); });
    SheetLayout layout;
    layout.scale = sheet.scale;
    layout.layer_step = spacing.layer_width + layer_gap(sheet.scale);
    layout.panel_step = panel_width(sheet.box, sheet.scale) + panel_gap(sheet.scale);
    layout.cells_left = spacing.pad +
                        std::max(whole(z_labels.widest), whole(lettering.width("z"))) +
                        spacing.space + spacing.tick + 1;
    layout.cells_top =
        spacing.pad + (headings ? spacing.line + spacing.space : 0) + spacing.line + spacing.space;
    return layout;
}

// What stands above the floors: headings and each layer's y, and the z axis's
// name, right-aligned at `label_right`.
void place_titles(Plan& plan, const Sheet& sheet, const Spacing& spacing,
                  std::int64_t label_right) {
    const CellBox& box = sheet.box;
    const Lettering& lettering = plan.lettering;
    const SheetLayout& layout = plan.layout;
    const double title_baseline =
        static_cast<double>(layout.cells_top - spacing.space) - lettering.descent();
    const double heading_baseline =
        title_baseline - static_cast<double>(spacing.line + spacing.space);
    for (std::int64_t panel = 0; panel < std::ssize(sheet.panels); ++panel) {
        const std::int64_t left = layout.cell_pixel(panel, 0, 0, 0)[0];
        const std::string& heading = sheet.panels[static_cast<std::size_t>(panel)].heading;
        if (!heading.empty() &&
            lettering.width(heading) <= static_cast<double>(panel_width(box, sheet.scale))) {
            plan.texts.push_back(
                {static_cast<double>(left), heading_baseline, heading, Anchor::left});
        }
        for (std::int64_t layer = 0; layer < box.y_size; ++layer) {
            const std::int64_t y = std::int64_t{box.y} + layer;
            const double centre = static_cast<double>(left + layer * layout.layer_step) +
                                  static_cast<double>(spacing.layer_width) / 2;
            for (const std::string& title : {"y " + std::to_string(y), std::to_string(y)}) {
                if (lettering.width(title) <= static_cast<double>(spacing.layer_width)) {
                    plan.texts.push_back({centre, title_baseline, title, Anchor::centre});
                    break;
                }
            }
        }
    }
    plan.texts.push_back({static_cast<double>(label_right), title_baseline, "z", Anchor::right});
}

// z: a tick and the coordinate at the left of the first panel, the
// coordinates right-aligned at `label_right`.
void place_z_labels(Plan& plan, const Spacing& spacing, const AxisLabels& z_labels,
                    std::int64_t label_right) {
    const Lettering& lettering = plan.lettering;
    const SheetLayout& layout = plan.layout;
    for (const auto& [cell, text] : z_labels.cells) {
        const std::int64_t centre = layout.cells_top + cell * layout.scale + layout.scale / 2;
        plan.boxes.push_back({{.left = layout.cells_left - 1 - spacing.tick,
                               .top = centre,
                               .width = spacing.tick,
                               .height = 1},
                              ink_colour});
        const double baseline =
            static_cast<double>(centre) + (lettering.ascent() - lettering.descent()) / 2;
        plan.texts.push_back({static_cast<double>(label_right), baseline, text, Anchor::right});
    }
}

// x: a tick and the coordinate under every layer, each within its layer,
// below the floors' last row of pixels (`cells_bottom`), and the x axis's
// name right-aligned at `label_right`.
void place_x_labels(Plan& plan, const Sheet& sheet, const Spacing& spacing,
                    const AxisLabels& x_labels, std::int64_t cells_bottom,
                    std::int64_t label_right) {
    const Lettering& lettering = plan.lettering;
    const SheetLayout& layout = plan.layout;
    const std::int64_t scale = layout.scale;
    const std::int64_t layer_width = spacing.layer_width;
    const double x_baseline =
        static_cast<double>(cells_bottom + 1 + spacing.tick) + lettering.ascent();
    plan.texts.push_back({static_cast<double>(label_right), x_baseline, "x", Anchor::right});
    for (std::int64_t panel = 0; panel < std::ssize(sheet.panels); ++panel) {
        for (std::int64_t layer = 0; layer < sheet.box.y_size; ++layer) {
            const std::int64_t left = layout.cell_pixel(panel, layer, 0, 0)[0];
            double last_right = -1e300;
            for (const auto& [cell, text] : x_labels.cells) {
                const std::int64_t centre = left + cell * scale + scale / 2;
                const double width = lettering.width(text);
                if (width > static_cast<double>(layer_width)) {
                    continue;
                }
                const double text_left =
                    std::clamp(static_cast<double>(centre) - width / 2, static_cast<double>(left),
                               static_cast<double>(left + layer_width) - width);
                if (text_left < last_right + spacing.size / 2) {
                    continue;
                }
                last_right = text_left + width;
                plan.boxes.push_back(
                    {{.left = centre, .top = cells_bottom + 1, .width = 1, .height = spacing.tick},
                     ink_colour});
                plan.texts.push_back({text_left, x_baseline, text, Anchor::left});
            }
        }
    }
}

// The width of a legend entry: its square, a space and its words.
std::int64_t swatch_width(const Lettering& lettering, const Spacing& spacing, const Swatch& entry) {
    return spacing.swatch + spacing.space + whole(lettering.width(entry.words));
}

// The width of the whole picture: the floors' or, where wider, the
// caption's, a legend entry's or the colour scale's, with the margins.
std::int64_t sheet_width(const Sheet& sheet, const Lettering& lettering, const Spacing& spacing,
                         std::int64_t floors_right) {
    std::int64_t widest = floors_right;
    for (const std::string& text : sheet.caption) {
        widest = std::max(widest, spacing.pad + whole(lettering.width(text)));
    }
    for (const Swatch& entry : sheet.swatches) {
        widest = std::max(widest, spacing.pad + swatch_width(lettering, spacing, entry));
    }
    if (sheet.colour_scale) {
        widest = std::max(widest, spacing.pad + spacing.bar_width + whole(spacing.size * 2));
    }
    return widest + spacing.pad;
}

// The caption's lines from `top` down; returns the top of what follows.
std::int64_t place_caption(Plan& plan, const Sheet& sheet, const Spacing& spacing,
                           std::int64_t top) {
    for (const std::string& text : sheet.caption) {
        plan.texts.push_back({static_cast<double>(spacing.pad),
                              static_cast<double>(top) + plan.lettering.ascent(), text,
                              Anchor::left});
        top += spacing.line;
    }
    if (!sheet.caption.empty()) {
        top += spacing.space;
    }
    return top;
}

// The legend's swatches in rows as wide as the picture, from `top` down;
// returns the top of what follows.
std::int64_t place_swatches(Plan& plan, const Sheet& sheet, const Spacing& spacing,
                            std::int64_t top) {
    const Lettering& lettering = plan.lettering;
    SheetLayout& layout = plan.layout;
    std::int64_t left = spacing.pad;
    const std::int64_t row_height = spacing.line + spacing.space;
    for (const Swatch& entry : sheet.swatches) {
        if (left > spacing.pad &&
            left + swatch_width(lettering, spacing, entry) > layout.size.width - spacing.pad) {
            left = spacing.pad;
            top += row_height;
        }
        const PixelBox square{.left = left,
                              .top = top + (spacing.line - spacing.swatch) / 2,
                              .width = spacing.swatch,
                              .height = spacing.swatch};
        plan.boxes.push_back({square, entry.colour});
        plan.outlines.push_back(square);
        layout.swatches.push_back(square);
        plan.texts.push_back({static_cast<double>(left + spacing.swatch + spacing.space),
                              static_cast<double>(top) + lettering.ascent(), entry.words,
                              Anchor::left});
        left += swatch_width(lettering, spacing, entry) + whole(spacing.size);
    }
    if (!sheet.swatches.empty()) {
        top += row_height;
    }
    return top;
}

// The colour scale, where the sheet has one, from `top` down: its bar and
// its ticks; returns the top of what follows.
std::int64_t place_colour_scale(Plan& plan, const Sheet& sheet, const Spacing& spacing,
                                std::int64_t top) {
    if (!sheet.colour_scale) {
        return top;
    }
    const PixelBox bar{.left = spacing.pad + whole(spacing.size),
                       .top = top,
                       .width = spacing.bar_width,
                       .height = spacing.swatch};
    plan.scale_bar = bar;
    plan.outlines.push_back(bar);
    const std::vector<std::string>& labels = sheet.colour_scale->ticks;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const double at = labels.size() == 1
                              ? 0.0
                              : static_cast<double>(i) / static_cast<double>(labels.size() - 1);
        const auto x = static_cast<std::int64_t>(std::round(
            static_cast<double>(bar.left) + at * static_cast<double>(spacing.bar_width - 1)));
        plan.boxes.push_back(
            {{.left = x, .top = bar.bottom(), .width = 1, .height = spacing.tick}, ink_colour});
        plan.texts.push_back(
            {static_cast<double>(x),
             static_cast<double>(bar.bottom() + spacing.tick) + plan.lettering.ascent(), labels[i],
             Anchor::centre});
    }
    return bar.bottom() + spacing.tick + spacing.line;
}

Plan plan_sheet(const Sheet& sheet) {
    const CellBox& box = sheet.box;
    const int scale = sheet.scale;
    const PictureSize floors = picture_size(box, scale, static_cast<int>(sheet.panels.size()));
    Plan plan{.layout = {},
              .lettering = Lettering(text_size(scale)),
              .texts = {},
              .boxes = {},
              .outlines = {},
              .scale_bar = {}};
    const Lettering& lettering = plan.lettering;
    const Spacing spacing = spacing_of(lettering, box, scale);

    // z along the left edge; x under every layer.
    const AxisLabels z_labels =
        axis_labels(lettering, box.z, box.z_size, scale, static_cast<double>(spacing.line) * 1.5);
    const double x_spacing =
        std::max(lettering.width(std::to_string(box.x)),
                 lettering.width(std::to_string(std::int64_t{box.x} + box.x_size - 1))) +
        spacing.size;
    const AxisLabels x_labels = axis_labels(lettering, box.x, box.x_size, scale, x_spacing);

    plan.layout = floors_layout(sheet, lettering, spacing, z_labels);
    const std::int64_t cells_bottom = plan.layout.cells_top + floors.height;
    // Ticks stand a pixel off the floors, and their texts a space further.
    const std::int64_t label_right = plan.layout.cells_left - 1 - spacing.tick - spacing.space;
    place_titles(plan, sheet, spacing, label_right);
    place_z_labels(plan, spacing, z_labels, label_right);
    place_x_labels(plan, sheet, spacing, x_labels, cells_bottom, label_right);

    // The caption and the legend below the floors: swatches in rows as wide
    // as the picture, then the colour scale.
    plan.layout.size.width =
        sheet_width(sheet, lettering, spacing, plan.layout.cells_left + floors.width);
    std::int64_t top = cells_bottom + 1 + spacing.tick + spacing.line + spacing.pad;
    top = place_caption(plan, sheet, spacing, top);
    top = place_swatches(plan, sheet, spacing, top);
    top = place_colour_scale(plan, sheet, spacing, top);
    plan.layout.size.height = top + spacing.pad;
    check_picture_size(plan.layout.size, "");
    return plan;
}

// Fills a pixel row of a panel: every layer's cells of one row of the box,
// and the gaps between layers.
void fill_panel_row(const CellBox& box, const SheetLayout& layout, const SheetPanel& panel,
                    std::int64_t row, std::span<std::uint32_t> pixels) {
    const std::int64_t z = row / layout.scale;
    const std::uint32_t background = pixel_of(background_colour);
    std::ranges::fill(pixels, background);
    for (std::int64_t layer = 0; layer < box.y_size; ++layer) {
        const auto first = static_cast<std::size_t>((layer * box.z_size + z) * box.x_size);
        auto pixel = pixels.begin() + layer * layout.layer_step;
        for (std::size_t x = 0; x < static_cast<std::size_t>(box.x_size); ++x) {
            pixel = std::fill_n(pixel, layout.scale, pixel_of(panel.colour(first + x)));
        }
    }
}

// The cells the legend of `picture` counts.
FloorCounts floor_counts(const FloorPicture& picture) {
    FloorCounts counts;
    for (std::size_t cell = 0; cell < picture.reference.size(); ++cell) {
        const Cell known = picture.reference[cell];
        counts.unknown += known == Cell::unknown ? 1U : 0U;
        if (picture.marked != nullptr && known != Cell::unknown &&
            (*picture.marked)[cell] != (known == Cell::bedrock)) {
            (known == Cell::bedrock ? counts.missing : counts.extra) += 1U;
        }
    }
    return counts;
}

}  // namespace

PictureSize picture_size(const CellBox& box, int scale, int panels) {
    if (cell_count(box) == 0) {
        throw std::invalid_argument("a picture needs a box with positive extents");
    }
    if (scale < 1) {
        throw std::invalid_argument("the picture's scale is " + std::to_string(scale) +
                                    "; it must be at least 1");
    }
    // Each extent is below 2^31 and the scale far below, so no product here
    // overflows before it is compared.
    const std::int64_t layers_across = std::int64_t{box.x_size} * box.y_size;
    const PictureSize size{
        .width = panels * (layers_across * scale + (box.y_size - 1) * layer_gap(scale)) +
                 (panels - 1) * panel_gap(scale),
        .height = std::int64_t{box.z_size} * scale};
    check_picture_size(size, "'s floors alone");
    return size;
}

SheetLayout sheet_layout(const Sheet& sheet) { return plan_sheet(sheet).layout; }

void write_sheet(OutputFile& file, const Sheet& sheet, const RowProgress& progress) {
    const Plan plan = plan_sheet(sheet);
    const SheetLayout& layout = plan.layout;
    Canvas canvas(layout.size.width, layout.size.height, background_colour);
    const PixelBox floors{.left = 0,
                          .top = layout.cells_top,
                          .width = panel_width(sheet.box, sheet.scale),
                          .height = std::int64_t{sheet.box.z_size} * sheet.scale};
    for (std::size_t index = 0; index < sheet.panels.size(); ++index) {
        PixelBox region = floors;
        region.left = layout.cell_pixel(static_cast<std::int64_t>(index), 0, 0, 0)[0];
        const SheetPanel& panel = sheet.panels[index];
        canvas.fill(region, sheet.scale,
                    [&sheet, &layout, &panel](std::int64_t row, std::span<std::uint32_t> pixels) {
                        fill_panel_row(sheet.box, layout, panel, row, pixels);
                    });
    }
    for (const Plan::Box& box : plan.boxes) {
        canvas.rectangle(box.box, box.colour);
    }
    if (plan.scale_bar) {
        canvas.gradient(*plan.scale_bar, sheet.colour_scale->colours);
    }
    for (const PixelBox& box : plan.outlines) {
        canvas.outline(box, ink_colour);
    }
    for (const Plan::Text& text : plan.texts) {
        canvas.text(plan.lettering, text.x, text.baseline, text.text, text.anchor, ink_colour);
    }
    canvas.write_png(file, progress);
}

Sheet floor_sheet(const FloorPicture& picture) {
    const CellBox& box = picture.box;
    const std::int64_t cells = cell_count(box);
    if (std::ssize(picture.reference) != cells) {
        throw std::invalid_argument("the floor has " + std::to_string(picture.reference.size()) +
                                    " cells; its box holds " + std::to_string(cells));
    }
    for (const std::vector<bool>* floor : {picture.marked, picture.beside}) {
        if (floor != nullptr && std::ssize(*floor) != cells) {
            throw std::invalid_argument("the candidate's floor has " +
                                        std::to_string(floor->size()) + " cells; its box holds " +
                                        std::to_string(cells));
        }
    }

    Sheet sheet = floor_sheet_outline(picture, picture.marked != nullptr, picture.beside != nullptr,
                                      floor_counts(picture));
    const std::span<const Cell> reference = picture.reference;
    const std::vector<bool>* marked = picture.marked;
    sheet.panels.front().colour = [reference, marked](std::size_t cell) {
        const Cell known = reference[cell];
        if (known == Cell::unknown) {
            return unknown_colour;
        }
        const bool bedrock = known == Cell::bedrock;
        if (marked == nullptr) {
            return bedrock ? bedrock_colour : clear_colour;
        }
        if ((*marked)[cell] == bedrock) {
            return bedrock ? faded_bedrock_colour : faded_clear_colour;
        }
        return bedrock ? missing_bedrock_colour : extra_bedrock_colour;
    };
    if (const std::vector<bool>* beside = picture.beside) {
        sheet.panels.back().colour = [beside](std::size_t cell) {
            return (*beside)[cell] ? bedrock_colour : clear_colour;
        };
    }
    return sheet;
}

Sheet floor_sheet_outline(const FloorPicture& picture, bool marked, bool beside,
                          const FloorCounts& counts) {
    Sheet sheet{.box = picture.box,
                .scale = picture.scale,
                .panels = {},
                .caption = picture.caption,
                .swatches = {},
                .colour_scale = {}};
    const auto nothing = [](std::size_t /*cell*/) {
        return background_colour;
    };
    sheet.panels.push_back({beside ? "reference" : "", nothing});
    if (beside) {
        sheet.panels.push_back({picture.beside_heading, nothing});
    }
    if (marked) {
        sheet.swatches = {
            {extra_bedrock_colour, "candidate bedrock, reference clear: " + grouped(counts.extra)},
            {missing_bedrock_colour,
             "candidate clear, reference bedrock: " + grouped(counts.missing)},
            {faded_bedrock_colour, "both bedrock"},
            {faded_clear_colour, "both clear"},
        };
    }
    if (!marked || beside) {
        sheet.swatches.push_back({bedrock_colour, "bedrock"});
        sheet.swatches.push_back({clear_colour, "clear"});
    }
    if (counts.unknown > 0) {
        sheet.swatches.push_back({unknown_colour, "unknown: " + grouped(counts.unknown)});
    }
    return sheet;
}

std::string reference_words(const Request& request) {
    if (const auto* seed = std::get_if<WorldSeed>(&request.reference)) {
        return "The floor of world " + std::to_string(seed->value) + ".";
    }
    return "An observed floor.";
}

std::string candidate_words(const Request& request, std::uint64_t candidate) {
    const vossel::Xrng state = candidate_state(request.groups, candidate);
    return "candidate " + std::to_string(candidate) + " (high:" + std::to_string(state.high) +
           " low:" + std::to_string(state.low) + ")";
}

FloorPicture floor_picture_of(const Request& request, std::optional<std::uint64_t> mark,
                              std::optional<std::uint64_t> beside, int scale) {
    FloorPicture picture{.box = request.box,
                         .reference = {},
                         .marked = nullptr,
                         .beside = nullptr,
                         .beside_heading = {},
                         .caption = {reference_words(request)},
                         .scale = scale};
    if (mark) {
        picture.caption.push_back("Marked where " + candidate_words(request, *mark) +
                                  " disagrees.");
    }
    if (beside) {
        picture.beside_heading = "candidate " + std::to_string(*beside);
        picture.caption.push_back("On the right, the floor of " +
                                  candidate_words(request, *beside) + ".");
    }
    return picture;
}

void write_png(OutputFile& file, const FloorPicture& picture, const RowProgress& progress) {
    write_sheet(file, floor_sheet(picture), progress);
}

void write_png(const std::string& path, const FloorPicture& picture) {
    const Sheet sheet = floor_sheet(picture);
    static_cast<void>(sheet_layout(sheet));
    OutputFile file(path);
    write_sheet(file, sheet);
    file.complete();
}

}  // namespace quorrin
