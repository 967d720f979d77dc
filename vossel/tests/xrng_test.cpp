/*
 * Checks the 128-bit generator from its single step up to seeding and per-cell mixing, then the
 * bit helpers and the cell hash it relies on. Most tests set the high and low words directly, make
 * one call and compare the output or the whole state. Where a method is defined by raw draws, a
 * copy of the state supplies the expected values, since drawing advances the object it is called
 * on.
 */
#include "vossel/overworld/xrng/xrng.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "vossel/detail/wrapping.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/xrng/detail/bits.hpp"

namespace vossel {
namespace {

// The zero state is a fixed point: sums, rotations and exclusive-ors of zeros stay zero.
TEST(Xrng, ZeroStateDrawsZeroForever) {
    Xrng xrng;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(xrng.next_long(), 0U);
        EXPECT_EQ(xrng, Xrng{});
    }
}

TEST(Xrng, OneStepFromLowOne) {
    // Worked by hand from the step: result = rotl(0 + 1, 17) + 1, t = 1.
    Xrng xrng{.high = 0, .low = 1};
    EXPECT_EQ(xrng.next_long(), (std::uint64_t{1} << 17U) + 1);
    // With t = 1, high becomes rotl(t, 28), and low becomes rotl(1, 49) ^ t ^ (t << 21), whose
    // three bits do not overlap, so a sum describes it as well.
    EXPECT_EQ(xrng.high, std::uint64_t{1} << 28U);
    EXPECT_EQ(xrng.low, (std::uint64_t{1} << 49U) + (std::uint64_t{1} << 21U) + 1);
}

TEST(Xrng, NextTakesTheTopBitsOfOneStep) {
    const Xrng start{.high = 0x0123456789abcdefU, .low = 0xfedcba9876543210U};
    for (const unsigned width : {1U, 24U, 63U, 64U}) {
        const auto bits = static_cast<std::uint8_t>(width);
        Xrng full = start;
        Xrng top = start;
        // A width of 64 shifts by 0 and keeps the whole output. The int in the message prints a
        // number where a uint8_t would print a character.
        EXPECT_EQ(top.next(bits), full.next_long() >> (64U - bits)) << "bits " << int{bits};
        // The state moves by one full step whatever the width, so narrow draws use up as much of
        // the sequence as wide ones.
        EXPECT_EQ(top, full);
    }
}

TEST(Xrng, LargestFloatIsBelowOne) {
    // rotl(high, 17) has its top 24 bits set and low = 0, so the output is it.
    Xrng xrng{.high = std::rotr(~std::uint64_t{0} << 40U, 17), .low = 0};
    const float value = xrng.next_float();
    // 2^24 - 1 fits a float exactly, so the largest draw is not rounded up to 1.
    EXPECT_EQ(value, 16777215.0F / 16777216.0F);
    EXPECT_LT(value, 1.0F);
}

TEST(Xrng, CopiesDrawTheSameSequenceIndependently) {
    Xrng original;
    original.create_xrng_seed(42);
    Xrng copy = original;
    const std::uint64_t first = copy.next_long();
    // Moves the copy a second step ahead; the original must still give its own first output.
    copy.next_long();
    EXPECT_EQ(original.next_long(), first);
}

TEST(Xrng, SeedingIgnoresThePreviousState) {
    Xrng from_zero;
    from_zero.create_xrng_seed(694201337);
    Xrng from_other{.high = 0xdeadbeefU, .low = 0x12345U};
    from_other.create_xrng_seed(694201337);
    EXPECT_EQ(from_zero, from_other);
    EXPECT_NE(from_zero, Xrng{});
}

TEST(Xrng, DeriverTakesTwoDrawsFirstIntoLow) {
    Xrng xrng{.high = 3, .low = 5};
    // Copied before the call, because create_random_deriver replaces the state that both draws
    // come from.
    Xrng draws = xrng;
    const std::uint64_t first = draws.next_long();
    const std::uint64_t second = draws.next_long();
    xrng.create_random_deriver();
    EXPECT_EQ(xrng, (Xrng{.high = second, .low = first}));
}

TEST(Xrng, RandomStringIsItsOwnInverse) {
    Xrng xrng;
    xrng.create_random_string();
    // Starting from zero leaves exactly the two words that the call mixes in, and a second call
    // cancels them.
    EXPECT_EQ(xrng, (Xrng{.high = 0xc4dc7cf90e1b3b94U, .low = 0xbbf7928b7bf1d285U}));
    xrng.create_random_string();
    EXPECT_EQ(xrng, Xrng{});
}

TEST(Xrng, CreateRandomMixesTheCellIntoLowOnly) {
    const Xrng start{.high = 7, .low = 9};
    Xrng origin = start;
    // The hash of (0, 0, 0) is 0, so mixing it in changes nothing.
    origin.create_random(0, 0, 0);
    EXPECT_EQ(origin, start);
    Xrng cell = start;
    cell.create_random(3, -60, -5);
    EXPECT_EQ(cell.high, start.high);
    EXPECT_EQ(cell.low, start.low ^ static_cast<std::uint64_t>(hash_code(3, -60, -5)));
}

TEST(SplitMix, KnownValues) {
    EXPECT_EQ(detail::split_mix_64_int(0), 0U);
    // The first output of the SplitMix64 generator seeded with 0 is the mix of
    // the golden-ratio constant, a value published with the generator.
    EXPECT_EQ(detail::split_mix_64_int(0x9e3779b97f4a7c15U), 0xe220a8397b1dcdafU);
}

TEST(Rotl64, RotatesThroughTheTop) {
    // Bit 63 wraps round to bit 16 and bit 0 moves to bit 17: 0x10000 + 0x20000 = 0x30000.
    EXPECT_EQ(detail::rotl64(0x8000000000000001U, 17), 0x30000U);
    EXPECT_EQ(detail::rotl64(1, 49), std::uint64_t{1} << 49U);
}

TEST(HashCode, KnownValues) {
    struct Case {
        std::int32_t x, y, z;
        std::int64_t expected;
    };
    // (0, +-1, 0): the products give 42317861 +- 11, both 645 after the shift.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 1, 0, 645},
        {0, -1, 0, 645},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hash_code(c.x, c.y, c.z), c.expected) << c.x << ',' << c.y << ',' << c.z;
    }
}

// The same steps with every product formed at 64 bits.
std::int64_t hash_code_all_64_bit(std::int64_t x, std::int64_t y, std::int64_t z) {
    using detail::wrapping_add;
    using detail::wrapping_mul;
    // Negative coordinates are sign-extended before the cast, so the unsigned products match
    // signed ones modulo 2^64.
    const auto i = wrapping_mul(static_cast<std::uint64_t>(x), 3129871U) ^
                   wrapping_mul(static_cast<std::uint64_t>(z), 116129781U) ^
                   static_cast<std::uint64_t>(y);
    // The sum is made signed before the shift, so the shift copies the sign bit down.
    return static_cast<std::int64_t>(
               wrapping_add(wrapping_mul(wrapping_mul(i, i), 42317861U), wrapping_mul(i, 11U))) >>
           16;
}

TEST(HashCode, XProductWrapsAt32BitsFrom687) {
    // 686 * 3129871 = 2147091506 still fits a signed 32-bit integer, while 687 * 3129871 =
    // 2150221377 does not. With z = 5 the z product fits as well, so x alone can cause a
    // difference.
    for (const std::int32_t x : {0, 1, -1, 686, -686}) {
        EXPECT_EQ(hash_code(x, -60, 5), hash_code_all_64_bit(x, -60, 5)) << x;
    }
    for (const std::int32_t x : {687, -687, 100000}) {
        EXPECT_NE(hash_code(x, -60, 5), hash_code_all_64_bit(x, -60, 5)) << x;
    }
}

}  // namespace
}  // namespace vossel
