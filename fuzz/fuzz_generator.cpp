// The readable floor generator against itself: a box's pattern against its
// cells one by one, each cell against the bound's draw rule, and the layers
// that are wholly bedrock or wholly clear.
//
// Input layout (missing bytes read as zero):
//   seed                         8 bytes
//   layer choice                 1
//   x, y, z minimum              3 x 4
//   x, y, z extent               3 x 1 (-2..8; not positive gives an empty box)
#include <cstddef>
#include <cstdint>
#include <limits>

#include "cell_decision.hpp"
#include "fuzz_input.hpp"
#include "vossel/floor_generator.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace {

// A box side: its minimum and extent, moved so that minimum + extent fits.
struct Side {
    std::int32_t min;
    std::int32_t extent;

    [[nodiscard]] std::int32_t max() const { return min + extent; }
    [[nodiscard]] std::int64_t cells() const { return extent > 0 ? extent : 0; }
};

Side side_of(std::int32_t min, std::uint8_t extent_byte) {
    const std::int32_t extent = static_cast<std::int32_t>(extent_byte % 11U) - 2;
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    if (extent > 0 && min > top - extent) {
        min = top - extent;
    }
    if (extent < 0 && min < bottom - extent) {
        min = bottom - extent;
    }
    return {min, extent};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorrin::fuzz::ByteReader reader(data, size);

    const vossel::OverworldBedrock generator(reader.word());
    const vossel::Xrng state = generator.xr;

    const std::uint8_t layer_choice = reader.byte();
    const auto x_min = static_cast<std::int32_t>(reader.u32());
    auto y_min = static_cast<std::int32_t>(reader.u32());
    const auto z_min = static_cast<std::int32_t>(reader.u32());
    std::uint8_t extents[3];
    for (std::uint8_t& extent : extents) {
        extent = reader.byte();
    }
    switch (layer_choice % 4U) {
        case 0:  // anywhere
            break;
        case 1:  // about the floor: -67..-58
            y_min = -67 + static_cast<std::int32_t>(static_cast<std::uint32_t>(y_min) % 10U);
            break;
        default:  // the searched layer alone
            y_min = -60;
            extents[1] = 3;  // an extent of 1
            break;
    }
    const Side x = side_of(x_min, extents[0]);
    const Side y = side_of(y_min, extents[1]);
    const Side z = side_of(z_min, extents[2]);

    const vossel::FloorPattern pattern =
        vossel::generate_range(generator, x.min, y.min, z.min, x.max(), y.max(), z.max());
    const std::int64_t cell_count = x.cells() * y.cells() * z.cells();
    quorrin::fuzz::require(static_cast<std::int64_t>(pattern.size()) == cell_count,
                           "generate_range gives one value per cell of the box");

    for (std::int64_t yi = 0; yi < y.cells(); ++yi) {
        for (std::int64_t zi = 0; zi < z.cells(); ++zi) {
            for (std::int64_t xi = 0; xi < x.cells(); ++xi) {
                const auto cx = static_cast<std::int32_t>(x.min + xi);
                const auto cy = static_cast<std::int32_t>(y.min + yi);
                const auto cz = static_cast<std::int32_t>(z.min + zi);
                const bool bedrock = generator.is_bedrock(cx, cy, cz);
                const auto index = static_cast<std::size_t>(
                    ((cy - std::int64_t{y.min}) * z.extent + (cz - std::int64_t{z.min})) *
                        x.extent +
                    (cx - std::int64_t{x.min}));
                quorrin::fuzz::require(pattern[index] == bedrock,
                                       "generate_range differs from is_bedrock at a cell");

                // The search's draw rule, for the searched layer and every other.
                const auto hash = static_cast<std::uint64_t>(vossel::hash_code(cx, cy, cz));
                quorrin::fuzz::require(
                    quorrin::draw_is_bedrock(state, hash, vossel::bedrock_draw_cutoff(cy)) ==
                        bedrock,
                    "is_bedrock differs from the draw against the layer's cutoff");

                if (cy <= -64) {
                    quorrin::fuzz::require(bedrock, "a cell at or below y = -64 is not bedrock");
                }
                if (cy >= -59) {
                    quorrin::fuzz::require(!bedrock, "a cell at or above y = -59 is bedrock");
                }
            }
        }
    }
    return 0;
}
