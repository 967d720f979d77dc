#include "result_line.hpp"

#include <array>
#include <charconv>

namespace quorrin {

std::string format_result_line(const Match& match) {
    // A double in plain notation needs at most 1077 characters (the smallest
    // subnormal), far more than any similarity in [0, 1] takes.
    std::array<char, 1100> similarity{};
    const auto written = std::to_chars(similarity.data(), similarity.data() + similarity.size(),
                                       match.similarity, std::chars_format::fixed);
    std::string line(similarity.data(), written.ptr);
    line += " high:";
    line += std::to_string(match.state.high);
    line += " low:";
    line += std::to_string(match.state.low);
    line += '\n';
    return line;
}

}  // namespace quorrin
