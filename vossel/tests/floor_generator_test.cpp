/*
 * Checks the path from a layer's height to a yes or no for each cell, and from there to a flat
 * pattern for a box. Interpolation gives a float density, the density becomes an integer cutoff on
 * 24-bit draws, is_bedrock compares a cell's draw with that cutoff, and generate_range collects
 * the answers. Tests that need an exact draw plant it with generator_drawing and query the same
 * cell. The tests share no state, so their order does not matter.
 */
#include "vossel/floor_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "draw_fixture.hpp"
#include "vossel/detail/interpolation.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace vossel {
namespace {

using testing::generator_drawing;

TEST(Interpolation, RoundsEachStepToFloat) {
    // 1 - 0.8F: the progress 4/5 rounds up in float, so the density of layer
    // -60 is 0.19999999F and not 0.2F.
    EXPECT_EQ(detail::lerp_from_progress(-60.0F, -64.0F, -59.0F, 1.0F, 0.0F), 0.19999999F);
    EXPECT_NE(bedrock_density(-60), 0.2F);
    // The fraction comes first, then the two ends: 2 + 0.5 * (4 - 2) = 3.
    EXPECT_EQ(detail::lerp(0.5F, 2.0F, 4.0F), 3.0F);
    // A range of zero width gets no special case: (1 - 2) / 0 is infinite, and (2 - 2) / 0 in the
    // next check is NaN.
    EXPECT_TRUE(std::isinf(detail::get_lerp_progress(1.0F, 2.0F, 2.0F)));
    EXPECT_TRUE(std::isnan(detail::get_lerp_progress(2.0F, 2.0F, 2.0F)));
}

// Layers from -64 down are bedrock and layers from -59 up are not, whatever the seed or the cell;
// the draw matters in layers -63 to -60.
TEST(OverworldBedrock, LayersAtAndBeyondTheEndsAreFixed) {
    struct Case {
        std::int32_t y;
        bool bedrock;
    };
    const Case cases[] = {{-100, true}, {-64, true}, {-59, false}, {0, false}};
    for (const std::uint64_t seed : {0ULL, 1ULL, 694201337ULL, ~0ULL}) {
        const OverworldBedrock generator(seed);
        for (const Case& c : cases) {
            for (std::int32_t x = -40; x <= 40; x += 8) {
                for (std::int32_t z = -1000; z <= 1000; z += 250) {
                    ASSERT_EQ(generator.is_bedrock(x, c.y, z), c.bedrock)
                        << "seed " << seed << " cell " << x << ',' << c.y << ',' << z;
                }
            }
        }
    }
}

TEST(OverworldBedrock, DrawEqualToTheDensityIsNotBedrock) {
    // 0.19999999F is 3355443 / 2^24; the double 0.2 would let this draw count.
    const std::uint32_t density_draw = 3355443;
    // Guards the premise of the next two checks: this draw, scaled to a float, is the density
    // itself, so a strict less-than refuses it and accepts the draw one lower.
    ASSERT_EQ(static_cast<float>(density_draw) / 16777216.0F, bedrock_density(-60));
    // The generator is built for the same cell that is queried. A cell with another hash would
    // leave a nonzero low word, and the planted draw would be lost.
    EXPECT_FALSE(generator_drawing(density_draw, 3, -60, 7).is_bedrock(3, -60, 7));
    EXPECT_TRUE(generator_drawing(density_draw - 1, 3, -60, 7).is_bedrock(3, -60, 7));
}

TEST(OverworldBedrock, DrawCutoffsOfEachLayer) {
    // ceil(bedrock_density(y) * 2^24) in strict single precision; the
    // comparison below recomputes them from the floats in this build.
    struct Case {
        std::int32_t y;
        // How many of the 2^24 possible draws give bedrock: those from 0 to cutoff - 1.
        std::uint32_t cutoff;
    };
    // The largest draw is 2^24 - 1, so a cutoff of 2^24 accepts every draw and 0 accepts none. For
    // layer -63, 1 - 0.2F is 13421772.75 / 2^24, which rounds to the float 13421773 / 2^24.
    constexpr Case cases[] = {
        {INT32_MIN, 1U << 24U}, {-65, 1U << 24U}, {-64, 1U << 24U},
        {-63, 13421773},        {-62, 10066330},  {-61, 6710886},
        {-60, 3355443},         {-59, 0},         {-58, 0},
        {INT32_MAX, 0},
    };
    static_assert(bedrock_draw_cutoff(-60) == 3355443, "worked out while compiling");
    for (const Case& c : cases) {
        EXPECT_EQ(bedrock_draw_cutoff(c.y), c.cutoff) << "layer " << c.y;
    }
}

TEST(OverworldBedrock, DrawCutoffAgreesWithTheFloatComparison) {
    // is_bedrock decides on integers; next_float() < bedrock_density(y),
    // computed here in strict single precision, is what it must equal.
    constexpr std::int64_t draw_max = (std::int64_t{1} << 24U) - 1;
    // Two layers past each end are included, so the fixed answers pass through the same check as
    // the random ones.
    for (std::int32_t y = -66; y <= -57; ++y) {
        // Signed and 64 bits wide, so cutoff - 1 is -1 for a cutoff of 0 and does not wrap to a
        // huge draw. Layer -60 tries 0, 3355442, 3355443, 3355444 and 16777215.
        const std::int64_t cutoff = bedrock_draw_cutoff(y);
        for (const std::int64_t draw :
             {std::int64_t{0}, cutoff - 1, cutoff, cutoff + 1, draw_max}) {
            if (draw < 0 || draw > draw_max) {
                continue;  // cutoff 0 or 2^24: no such draw
            }
            const auto draw24 = static_cast<std::uint32_t>(draw);
            // Nothing is rounded here: a draw below 2^24 fits a float's significand, and dividing
            // by a power of two changes only the exponent.
            const bool by_float = static_cast<float>(draw24) / 16777216.0F < bedrock_density(y);
            EXPECT_EQ(generator_drawing(draw24, -5, y, 9).is_bedrock(-5, y, 9), by_float)
                << "layer " << y << " draw " << draw;
            // Tests the cutoff alone, while the check before it goes through the generator, so a
            // failure shows which of the two disagrees.
            EXPECT_EQ(draw < cutoff, by_float) << "layer " << y << " draw " << draw;
        }
    }
}

TEST(DrawCutoff, RoundsFractionsAsFloatDivisionDoes) {
    // Numerators and denominators below 2^24 are exact floats, so their
    // float quotient is the one correctly rounded value.
    for (std::uint64_t denominator = 2; denominator <= 400; ++denominator) {
        for (std::uint64_t numerator = 1; numerator < denominator; ++numerator) {
            const detail::draw_cutoff::Fraction rounded =
                detail::draw_cutoff::round_to_float(numerator, denominator);
            const float quotient = static_cast<float>(numerator) / static_cast<float>(denominator);
            // A rounded fraction has the value significand * 2^-scale. The scale becomes an int
            // before the minus sign, because negating an unsigned value would wrap.
            ASSERT_EQ(std::ldexp(static_cast<float>(rounded.significand),
                                 -static_cast<int>(rounded.scale)),
                      quotient)
                << numerator << " / " << denominator;
        }
    }
    // Halfway cases go to the even significand: 1/2 + 2^-25 down to 1/2,
    // 1/2 + 3 * 2^-25 up to 1/2 + 2^-23.
    const std::uint64_t two_25 = std::uint64_t{1} << 25U;
    // This fraction is (2^23 + 1/2) / 2^24, midway between the significands 2^23 and 2^23 + 1.
    const auto down = detail::draw_cutoff::round_to_float((two_25 >> 1U) + 1, two_25);
    EXPECT_EQ(down.significand, 1U << 23U);
    EXPECT_EQ(down.scale, 24U);
    // Here it is (2^23 + 3/2) / 2^24, midway between 2^23 + 1 and 2^23 + 2, so the even choice is
    // the upper one.
    const auto up = detail::draw_cutoff::round_to_float((two_25 >> 1U) + 3, two_25);
    EXPECT_EQ(up.significand, (1U << 23U) + 2);
    EXPECT_EQ(up.scale, 24U);
}

TEST(OverworldBedrock, AnswersDependOnlyOnTheCell) {
    const OverworldBedrock generator(694201337);
    const OverworldBedrock twin(694201337);
    const bool first = generator.is_bedrock(12, -61, 34);
    // These queries would change the later answer if is_bedrock advanced a state kept in the
    // generator.
    for (std::int32_t x = 0; x < 50; ++x) {
        (void)generator.is_bedrock(x, -62, -x);
    }
    EXPECT_EQ(generator.is_bedrock(12, -61, 34), first);
    EXPECT_EQ(twin.is_bedrock(12, -61, 34), first);
}

// Records the cells it is asked about, in order.
struct RecordingGenerator {
    explicit RecordingGenerator(std::uint64_t /*seed*/) {}
    bool is_bedrock(std::int32_t x, std::int32_t y, std::int32_t z) const {
        cells.emplace_back(x, y, z);
        // A checkerboard in x and z that ignores y, so the expected pattern can be written by
        // hand.
        return (x + z) % 2 == 0;
    }
    // Mutable because is_bedrock is const yet has to append to the list.
    mutable std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> cells;
};
static_assert(FloorGenerator<RecordingGenerator>);
static_assert(FloorGenerator<OverworldBedrock>);

TEST(GenerateRange, YOutermostThenZThenX) {
    const RecordingGenerator generator(0);
    // The maxima are exclusive: 2 by 1 by 3 gives six cells. With a single layer this fixes the
    // order of z and x; the place of y shows in the next test.
    const FloorPattern pattern = generate_range(generator, 0, -60, 0, 2, -59, 3);
    using Cell = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    const std::vector<Cell> expected{{0, -60, 0}, {1, -60, 0}, {0, -60, 1},
                                     {1, -60, 1}, {0, -60, 2}, {1, -60, 2}};
    EXPECT_EQ(generator.cells, expected);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(pattern, (FloorPattern{true, false, false, true, true, false}));
}

TEST(GenerateRange, BoxIndexFormulaOverSeveralLayers) {
    const OverworldBedrock generator(7);
    const FloorPattern pattern = generate_range(generator, -3, -63, 5, 4, -60, 9);
    // Has to hold before the loops, which index up to (2 * 4 + 3) * 7 + 6 = 83.
    ASSERT_EQ(pattern.size(), 7U * 3U * 4U);
    for (std::int32_t y = -63; y < -60; ++y) {
        for (std::int32_t z = 5; z < 9; ++z) {
            for (std::int32_t x = -3; x < 4; ++x) {
                // Steps are 1 for x, 7 for z and 7 * 4 = 28 for y. Cell (-3, -62, 6) lands at (1 *
                // 4 + 1) * 7 + 0 = 35.
                const int index = ((y + 63) * 4 + (z - 5)) * 7 + (x + 3);
                ASSERT_EQ(pattern[static_cast<std::size_t>(index)], generator.is_bedrock(x, y, z));
            }
        }
    }
}

TEST(GenerateRange, EmptyBoxes) {
    const OverworldBedrock generator(1);
    struct Box {
        std::int32_t x_min, y_min, z_min, x_max, y_max, z_max;
    };
    // In the last box x_max - x_min does not fit 32 bits, so emptiness has to be decided without
    // that subtraction.
    const Box boxes[] = {
        {4, -60, 0, 4, -59, 3},  // x_min == x_max
        {0, -59, 0, 2, -60, 3},  // y_max below y_min
        {0, -60, 3, 2, -59, 0},  // z reversed
        {INT32_MAX, -60, 0, INT32_MIN, -59, 1},
    };
    for (const Box& b : boxes) {
        EXPECT_TRUE(generate_range(generator, b.x_min, b.y_min, b.z_min, b.x_max, b.y_max, b.z_max)
                        .empty());
    }
}

TEST(GenerateRange, BoxAtTheEndsOfTheCoordinateRange) {
    // The loops stop at the maximum without stepping past it.
    const OverworldBedrock generator(1);
    // Two x values, one layer and one z value give two cells. Stepping an int32 past INT32_MAX
    // would be signed overflow, which is undefined.
    EXPECT_EQ(
        generate_range(generator, INT32_MAX - 2, -64, INT32_MAX - 1, INT32_MAX, -63, INT32_MAX)
            .size(),
        2U);
}

TEST(GenerateRange, SameSeedSamePattern) {
    const FloorPattern first = generate_range(OverworldBedrock(99), 0, -62, 0, 16, -59, 16);
    const FloorPattern second = generate_range(OverworldBedrock(99), 0, -62, 0, 16, -59, 16);
    EXPECT_EQ(first, second);
    // The box spans layers -62 to -60, where the draw decides, so another seed can show; fixed
    // layers alone would compare equal.
    EXPECT_NE(first, generate_range(OverworldBedrock(100), 0, -62, 0, 16, -59, 16));
}

}  // namespace
}  // namespace vossel
