#include "result_line.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorrin {
namespace {

// The two decimal digits of every number below 100.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

void write_pair(char* out, std::uint32_t value) {
    std::memcpy(out, &digit_pairs[2 * std::size_t{value}], 2);
}

// The eight decimal digits of `value` (below 10^8), leading zeros included.
char* write_eight_digits(char* out, std::uint32_t value) {
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
    write_pair(out, high / 100);
    write_pair(out + 2, high % 100);
    write_pair(out + 4, low / 100);
    write_pair(out + 6, low % 100);
    return out + 8;
}

// `value` (below 10^8) in decimal, without leading zeros.
char* write_short_decimal(char* out, std::uint32_t value) {
    unsigned digits = 1;
    for (std::uint32_t power = 10; digits < 8 && value >= power; power *= 10) {
        ++digits;
    }
    char* const end = out + digits;
    char* next = end;
    for (; value >= 100; value /= 100) {
        next -= 2;
        write_pair(next, value % 100);
    }
    if (value >= 10) {
        write_pair(next - 2, value);
    } else {
        next[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// `value` in decimal, as std::to_chars writes it. Cut into groups of eight
// digits, a number of twenty digits takes three short chains of divisions in
// place of one of ten: lines carry two such numbers, by the hundred thousand.
char* write_decimal(char* out, std::uint64_t value) {
    constexpr std::uint64_t eight_digits = 100'000'000;
    if (value < eight_digits) {
        return write_short_decimal(out, static_cast<std::uint32_t>(value));
    }
    const std::uint64_t upper = value / eight_digits;
    const auto lowest = static_cast<std::uint32_t>(value % eight_digits);
    if (upper < eight_digits) {
        out = write_short_decimal(out, static_cast<std::uint32_t>(upper));
    } else {
        out = write_short_decimal(out, static_cast<std::uint32_t>(upper / eight_digits));
        out = write_eight_digits(out, static_cast<std::uint32_t>(upper % eight_digits));
    }
    return write_eight_digits(out, lowest);
}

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
        end_ = write_decimal(end_, value);
        return *this;
    }

    // The shortest decimal that reads back to the same double, in plain
    // notation. A similarity takes a few dozen characters at most (it is 0 or
    // at least 2^-24); any other double up to 1077 (the smallest subnormal).
    LineBuilder& shortest(double value) {
        make_room(short_decimal);
        RememberedDecimal& remembered = remembered_decimal(value);
        if (remembered.bits == std::bit_cast<std::uint64_t>(value) && remembered.size != 0) {
            // The whole text, a copy of fixed size, then only its length
            // counts.
            std::memcpy(end_, remembered.text.data(), remembered.text.size());
            end_ += remembered.size;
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
        std::array<char, 24> text{};
    };
    static RememberedDecimal& remembered_decimal(double value) {
        constexpr unsigned slot_bits = 10;
        thread_local std::array<RememberedDecimal, std::size_t{1} << slot_bits> remembered;
        // Multiplicative hashing of the double's two halves folded into one
        // 32-bit word: the slot is the top bits of the product's low half,
        // and a product of two 32-bit words never wraps 64 bits.
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const std::uint64_t folded = (bits ^ (bits >> 32U)) & 0xFFFFFFFFU;
        const std::uint64_t product = folded * 0x9E3779B9U;
        return remembered[(product >> (32U - slot_bits)) & ((1U << slot_bits) - 1U)];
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
        out_.append(line_.data(), static_cast<std::size_t>(end_ - line_.data()));
        end_ = line_.data();
    }

    std::string& out_;
    std::array<char, 256> line_;  // NOLINT(cppcoreguidelines-pro-type-member-init): written first
    char* end_ = line_.data();
};

}  // namespace

void append_similarity(std::string& out, double similarity) {
    LineBuilder(out).shortest(similarity);
}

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
        .number(match.candidate)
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

void append_table_row(std::string& out, const Match& match, std::int64_t known_cells) {
    LineBuilder(out)
        .number(match.candidate)
        .text("\t")
        .number(static_cast<std::uint64_t>(match.mismatches))
        .text("\t")
        .number(static_cast<std::uint64_t>(known_cells))
        .text("\t")
        .shortest(match.similarity)
        .text("\t")
        .number(match.state.high)
        .text("\t")
        .number(match.state.low)
        .text("\n");
}

}  // namespace quorrin
