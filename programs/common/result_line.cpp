#include "result_line.hpp"

#include <array>
#include <charconv>

namespace quorrin {
namespace {

// The shortest decimal that reads back to the same double, in plain notation.
void append_similarity(std::string& out, double similarity) {
    // A similarity takes a few dozen characters at most (it is 0 or at least
    // 2^-24); any other double, up to 1077 (the smallest subnormal).
    std::array<char, 48> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init): written first
    auto written = std::to_chars(digits.data(), digits.data() + digits.size(), similarity,
                                 std::chars_format::fixed);
    if (written.ec == std::errc{}) {
        out.append(digits.data(), written.ptr);
        return;
    }
    std::array<char, 1100> long_digits;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    written = std::to_chars(long_digits.data(), long_digits.data() + long_digits.size(), similarity,
                            std::chars_format::fixed);
    out.append(long_digits.data(), written.ptr);
}

void append_number(std::string& out, std::uint64_t value) {
    std::array<char, 20> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init): written first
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
