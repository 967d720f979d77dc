// quorrin: which candidate generator states, with only three 10-bit groups of
// their 128 bits set, reproduce more than 99.3 % of the bedrock floor of world
// 694201337 over a 256 x 256 square of layer -60.
#include "main/process.hpp"
#include "main/run.hpp"

int main() {
    quorrin::start_process();
    quorrin::run_search(quorrin::SearchConfig{
        .check_size = 256,
        .bruteforce_bit_count = 10,
        .reference_seed = 694201337,
        .threshold = 0.993,
    });
    return 0;
}
