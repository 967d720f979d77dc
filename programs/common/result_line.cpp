#include "result_line.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "vossel/detail/wrapping.hpp"

namespace quorrin {
namespace {

// A line put together on the stack and appended to its string in one piece
// (lines are written by the hundred thousand).
class LineBuilder {
public:
    explicit LineBuilder(std::string& out) : out_(out) {}
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;
    ~LineBuilder() { flush(); }

    // Text of at most a few dozen characters.
    LineBuilder& text(std::string_view text) {
        make_room(text.size());
        end_ = std::copy(text.begin(), text.end(), end_);
        return *this;
    }

    LineBuilder& number(std::uint64_t value) {
        make_room(max_digits);
        end_ = std::to_chars(end_, limit(), value).ptr;
        return *this;
    }

    // The shortest decimal that reads back to the same double, in plain
    // notation. A similarity takes a few dozen characters at most (it is 0 or
    // at least 2^-24); any other double up to 1077 (the smallest subnormal).
    LineBuilder& shortest(double value) {
        make_room(short_decimal);
        RememberedDecimal& remembered = remembered_decimal(value);
        if (remembered.bits == std::bit_cast<std::uint64_t>(value) && remembered.size != 0) {
            end_ = std::copy_n(remembered.text.begin(), remembered.size, end_);
            return *this;
        }
        const auto written = std::to_chars(end_, limit(), value, std::chars_format::fixed);
        if (written.ec == std::errc{}) {
            const auto size = static_cast<std::size_t>(written.ptr - end_);
            if (size <= remembered.text.size()) {
                remembered.bits = std::bit_cast<std::uint64_t>(value);
                remembered.size = static_cast<std::uint8_t>(size);
                std::copy_n(end_, size, remembered.text.begin());
            }
            end_ = written.ptr;
            return *this;
        }
        flush();
        std::array<char, 1100> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        const auto long_written = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                                std::chars_format::fixed);
        out_.append(digits.data(), long_written.ptr);
        return *this;
    }

private:
    // The shortest decimal of a double, remembered by each thread for the
    // values it wrote lately: an answer repeats a few thousand similarities
    // (one per count of mismatches) over up to millions of lines, and looking
    // one up costs a small part of working it out again.
    struct RememberedDecimal {
        std::uint64_t bits = 0;
        std::uint8_t size = 0;  // 0: nothing remembered
        std::array<char, 23> text{};
    };
    static RememberedDecimal& remembered_decimal(double value) {
        constexpr unsigned slot_bits = 10;
        thread_local std::array<RememberedDecimal, std::size_t{1} << slot_bits> remembered;
        const std::uint64_t mixed =
            vossel::detail::wrapping_mul(std::bit_cast<std::uint64_t>(value), 0x9E3779B97F4A7C15U);
        return remembered[mixed >> (64U - slot_bits)];
    }

    static constexpr std::size_t max_digits = 20;
    static constexpr std::size_t short_decimal = 48;

    [[nodiscard]] char* limit() { return line_.data() + line_.size(); }
    void make_room(std::size_t size) {
        if (static_cast<std::size_t>(limit() - end_) < size) {
            flush();
        }
    }
    void flush() {
        out_.append(line_.data(), end_);
        end_ = line_.data();
    }

    std::string& out_;
    std::array<char, 256> line_;  // NOLINT(cppcoreguidelines-pro-type-member-init): written first
    char* end_ = line_.data();
};

}  // namespace

void append_result_line(std::string& out, const Match& match) {
    LineBuilder(out)
        .shortest(match.similarity)
        .text(" high:")
        .number(match.state.high)
        .text(" low:")
        .number(match.state.low)
        .text("\n");
}

std::string format_result_line(const Match& match) {
    std::string line;
    append_result_line(line, match);
    return line;
}

void append_json_line(std::string& out, const Match& match) {
    LineBuilder(out)
        .text(R"({"candidate":)")
        .number(match.counter)
        .text(R"(,"high":)")
        .number(match.state.high)
        .text(R"(,"low":)")
        .number(match.state.low)
        .text(R"(,"mismatches":)")
        .number(static_cast<std::uint64_t>(match.mismatches))
        .text(R"(,"similarity":)")
        .shortest(match.similarity)
        .text("}\n");
}

}  // namespace quorrin
