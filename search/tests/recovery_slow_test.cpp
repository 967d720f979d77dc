// Recoveries of planted worlds on patches the size of those people observe:
// seconds each in the optimised build, minutes in the checked ones; labelled
// slow.
#include <gtest/gtest.h>

#include <string>

#include "recovery_support.hpp"

namespace quorrin {
namespace {

using testing::PlantedCase;

class PlantedWorldSlow : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedWorldSlow, TrueStateInAClassAndEveryClassCountsTrue) {
    testing::expect_recovered(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, PlantedWorldSlow,
    ::testing::Values(
        PlantedCase{"square_64_clean", 61, {0, -60, 0, 64, 1, 64}, 0.0, 0.0, true},
        PlantedCase{
            "four_layers_64_misread_unknown", 62, {-640, -63, 640, 64, 4, 64}, 0.03, 0.1, true},
        PlantedCase{
            "four_layers_64_at_most_misread", 63, {0, -63, 0, 64, 4, 64}, 0.01, 0.1, false}),
    [](const ::testing::TestParamInfo<PlantedCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
}  // namespace quorrin
