// Uses the installed library through its umbrella header only. Built by the
// package test under several sets of compiler flags of its own (fast-math,
// contraction into fused multiply-adds, the host's instruction set): what a
// cell is must not depend on them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vossel/vossel.hpp>

namespace {

int fail(const char* what, std::int32_t x, std::int32_t y, std::int32_t z) {
    std::fprintf(stderr, "vossel consumer: %s (cell %d,%d,%d)\n", what, x, y, z);
    return 1;
}

// A generator whose draw at cell (x, y, z) has exactly `draw` as its top 24
// bits: with low = hash_code(x, y, z) the cell's low word is 0, and its first
// output is then rotl(high, 17).
vossel::OverworldBedrock generator_drawing(std::uint32_t draw, std::int32_t x, std::int32_t y,
                                           std::int32_t z) {
    vossel::Xrng state{};
    state.low = static_cast<std::uint64_t>(vossel::hash_code(x, y, z));
    state.high = std::rotr(std::uint64_t{draw} << 40U, 17);
    return vossel::OverworldBedrock::from_state(state);
}

// Each layer's draw cutoff, from the library's single-precision density
// ceil(density * 2^24): a draw below it is bedrock, a draw at it is not.
int check_cutoffs() {
    struct Layer {
        std::int32_t y;
        std::uint32_t cutoff;
    };
    const Layer layers[] = {
        {-65, 1U << 24U}, {-64, 1U << 24U}, {-63, 13421773}, {-62, 10066330},
        {-61, 6710886},   {-60, 3355443},   {-59, 0},        {-58, 0},
    };
    const std::int32_t x = 11;
    const std::int32_t z = -7;
    for (const Layer& layer : layers) {
        if (vossel::bedrock_draw_cutoff(layer.y) != layer.cutoff) {
            return fail("the layer's draw cutoff is not the library's", x, layer.y, z);
        }
        if (layer.cutoff > 0 &&
            !generator_drawing(layer.cutoff - 1, x, layer.y, z).is_bedrock(x, layer.y, z)) {
            return fail("the draw just below the layer's cutoff is not bedrock", x, layer.y, z);
        }
        if (layer.cutoff < (1U << 24U) &&
            generator_drawing(layer.cutoff, x, layer.y, z).is_bedrock(x, layer.y, z)) {
            return fail("the draw at the layer's cutoff is bedrock", x, layer.y, z);
        }
    }
    return 0;
}

// Cells of world 694201337 whose draw lies just below the cutoff of layer
// -60: bedrock, though a density computed under fast-math says otherwise.
int check_cells_near_the_cutoff(const vossel::OverworldBedrock& generator) {
    struct Cell {
        std::int32_t x, y, z;
    };
    const Cell cells[] = {{2147, -60, 66},   {2902, -60, 324},  {2267, -60, 2256},
                          {4118, -60, 3026}, {5419, -60, 3416}, {487, -60, 5607}};
    for (const Cell& c : cells) {
        if (!generator.is_bedrock(c.x, c.y, c.z)) {
            return fail("is_bedrock: a bedrock cell is not", c.x, c.y, c.z);
        }
        const vossel::FloorPattern one =
            vossel::generate_range(generator, c.x, c.y, c.z, c.x + 1, c.y + 1, c.z + 1);
        if (one.size() != 1 || !one[0]) {
            return fail("generate_range: a bedrock cell is not", c.x, c.y, c.z);
        }
    }
    return 0;
}

// generate_range agrees with is_bedrock on every layer from the solid floor
// to the open layers; the drawn layers are mixed, -64 solid, -59 open.
int check_layers(const vossel::OverworldBedrock& generator) {
    const std::int32_t y_min = -65;
    const std::int32_t y_max = -58;
    const vossel::FloorPattern box = vossel::generate_range(generator, 0, y_min, 0, 16, y_max, 16);
    if (box.size() != 16U * 16U * static_cast<std::size_t>(y_max - y_min)) {
        return fail("a 16 x 7 x 16 box gave a pattern of another size", 0, y_min, 0);
    }
    std::size_t index = 0;
    for (std::int32_t y = y_min; y < y_max; ++y) {
        std::size_t bedrock = 0;
        for (std::int32_t z = 0; z < 16; ++z) {
            for (std::int32_t x = 0; x < 16; ++x) {
                const bool cell = box[index++];
                if (cell != generator.is_bedrock(x, y, z)) {
                    return fail("the pattern disagrees with the generator's own cell", x, y, z);
                }
                bedrock += cell ? 1U : 0U;
            }
        }
        const bool solid = y <= -64;
        const bool open = y >= -59;
        if ((solid && bedrock != 256) || (open && bedrock != 0) ||
            (!solid && !open && (bedrock == 0 || bedrock == 256))) {
            return fail("a layer is not as solid, open or mixed as it should be", 0, y, 0);
        }
    }
    return 0;
}

}  // namespace

int main() {
    const std::uint64_t seed = 694201337;
    const vossel::OverworldBedrock generator(seed);
    // Every check runs, so that a failure shows all that is wrong.
    const int failed =
        check_cutoffs() + check_cells_near_the_cutoff(generator) + check_layers(generator);
    if (failed != 0) {
        return 1;
    }
    std::printf(
        "seed %llu: draw cutoffs, cells near the cutoff and layers -65 to -59 as expected\n",
        static_cast<unsigned long long>(seed));
    return 0;
}
