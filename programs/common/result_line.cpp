#include "result_line.hpp"

#include <array>
#include <charconv>

namespace quorrin {
namespace {

// The shortest decimal that reads back to the same double, in plain notation.
void append_similarity(std::string& out, double similarity) {
    // A double in plain notation needs at most 1077 characters (the smallest
    // subnormal), far more than any similarity in [0, 1] takes.
    std::array<char, 1100> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), similarity,
                                       std::chars_format::fixed);
    out.append(digits.data(), written.ptr);
}

void append_number(std::string& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), written.ptr);
}

}  // namespace

void append_result_line(std::string& out, const Match& match) {
    append_similarity(out, match.similarity);
    out += " high:";
    append_number(out, match.state.high);
    out += " low:";
    append_number(out, match.state.low);
    out += '\n';
}

std::string format_result_line(const Match& match) {
    std::string line;
    append_result_line(line, match);
    return line;
}

void append_json_line(std::string& out, const Match& match) {
    out += R"({"candidate":)";
    append_number(out, match.counter);
    out += R"(,"high":)";
    append_number(out, match.state.high);
    out += R"(,"low":)";
    append_number(out, match.state.low);
    out += R"(,"mismatches":)";
    append_number(out, static_cast<std::uint64_t>(match.mismatches));
    out += R"(,"similarity":)";
    append_similarity(out, match.similarity);
    out += "}\n";
}

}  // namespace quorrin
