// Uses the installed library through its umbrella header only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vossel/vossel.hpp>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "vossel consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    const std::uint64_t seed = 694201337;
    const vossel::OverworldBedrock generator(seed);

    // One 16 x 16 layer between the solid floor and the open layers: a mix of
    // bedrock and not, each cell the generator's own answer.
    const vossel::FloorPattern layer = vossel::generate_range(generator, 0, -60, 0, 16, -59, 16);
    if (layer.size() != 256) {
        return fail("a 16 x 1 x 16 box gave a pattern not of 256 cells");
    }
    std::size_t bedrock = 0;
    for (std::int32_t z = 0; z < 16; ++z) {
        for (std::int32_t x = 0; x < 16; ++x) {
            const bool cell = layer[static_cast<std::size_t>(z * 16 + x)];
            if (cell != generator.is_bedrock(x, -60, z)) {
                return fail("the pattern disagrees with the generator's own cell");
            }
            bedrock += cell ? 1U : 0U;
        }
    }
    if (bedrock == 0 || bedrock == layer.size()) {
        return fail("layer -60 is uniform; its cells are meant to be drawn");
    }

    // The bottom layer is solid bedrock everywhere.
    const vossel::FloorPattern floor = vossel::generate_range(generator, -3, -64, -3, 5, -63, 5);
    if (floor.size() != 64) {
        return fail("an 8 x 1 x 8 box gave a pattern not of 64 cells");
    }
    for (const bool cell : floor) {
        if (!cell) {
            return fail("a cell of layer -64 is not bedrock");
        }
    }

    std::printf("seed %llu: %zu of 256 cells of layer -60 are bedrock, layer -64 solid\n",
                static_cast<unsigned long long>(seed), bedrock);
    return 0;
}
