// quorrin: which candidate generator states, with only three 10-bit groups of
// their 128 bits set, reproduce more than 99.3 % of the bedrock floor of world
// 694201337 over a 256 x 256 square of layer -60.
#include "main/run.hpp"
#include "process.hpp"

int main() {
    quorrin::start_process();
    constexpr std::int32_t check_size = 256;
    constexpr unsigned bruteforce_bit_count = 10;
    quorrin::run_search(quorrin::Request{
        .reference = quorrin::WorldSeed{694201337},
        .box = {.x = 0, .y = -60, .z = 0, .x_size = check_size, .y_size = 1, .z_size = check_size},
        .groups = quorrin::standard_groups(bruteforce_bit_count),
        .threshold = quorrin::SimilarityAbove{0.993},
    });
    return 0;
}
