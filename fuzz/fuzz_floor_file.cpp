// Floor files from arbitrary bytes: read_floor_file never crashes or hangs
// and refuses only with a FloorFileError at a place inside the text (or just
// past its end); whatever it accepts, write_floor_file writes so that reading
// gives the same floor back and writing that again gives the same text.
//
// Every input is read twice: as it is, and with an origin given, which must
// then place the box whatever the file's own origin line says. Each time it is
// also read as a stream of pieces of a few sizes, which must give the same
// floor or the same refusal.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "quorrin/floor_file.hpp"

namespace {

using namespace quorrin;
using fuzz::require;

// The `number`-th line of `text` (from 1), without its '\n'.
std::string_view line_of(std::string_view text, std::size_t number) {
    for (std::size_t i = 1; i < number; ++i) {
        text.remove_prefix(text.find('\n') + 1);
    }
    return text.substr(0, text.find('\n'));
}

void check_refusal(std::string_view text, const FloorFileError& error) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(error.line() >= 1 && error.column() >= 1, "a refusal names a line and a column");
    require(error.line() <= lines, "a refusal names a line of the text");
    require(error.column() <= line_of(text, error.line()).size() + 1,
            "a refusal names a column of its line, or just past its end");
    const std::string where = "line " + std::to_string(error.line()) + ", column " +
                              std::to_string(error.column()) + ": ";
    require(std::string_view(error.what()).starts_with(where), "a refusal's message says where");
}

// What reading `text` in pieces of `piece` bytes gives: the floor, or the
// place of the refusal.
struct Reading {
    std::optional<FloorFile> floor;
    std::size_t line = 0;
    std::size_t column = 0;
};

Reading read_in_pieces(std::string_view text, std::optional<std::array<std::int32_t, 2>> origin,
                       std::size_t piece) {
    try {
        FloorFileReader reader(origin);
        for (std::size_t at = 0; at < text.size(); at += piece) {
            reader.add(text.substr(at, piece));
        }
        return {reader.finish()};
    } catch (const FloorFileError& error) {
        return {std::nullopt, error.line(), error.column()};
    }
}

void check(std::string_view text, std::optional<std::array<std::int32_t, 2>> origin) {
    FloorFile floor;
    bool read = false;
    try {
        floor = read_floor_file(text, origin);
        read = true;
    } catch (const FloorFileError& error) {
        check_refusal(text, error);
        for (const std::size_t piece : {1U, 3U, 64U}) {
            const Reading reading = read_in_pieces(text, origin, piece);
            require(
                !reading.floor && reading.line == error.line() && reading.column == error.column(),
                "a text read in pieces is refused where it is refused whole");
        }
    }
    if (!read) {
        return;
    }
    for (const std::size_t piece : {1U, 3U, 64U}) {
        const Reading reading = read_in_pieces(text, origin, piece);
        require(
            reading.floor && reading.floor->box == floor.box && reading.floor->cells == floor.cells,
            "a text read in pieces gives the floor it gives whole");
    }
    require(std::ssize(floor.cells) == cell_count(floor.box) && !floor.cells.empty(),
            "a floor read has one cell per cell of its box");
    require(!origin || (floor.box.x == (*origin)[0] && floor.box.z == (*origin)[1]),
            "a given origin places the box");
    const std::string written = write_floor_file(floor.box, floor.cells);
    const FloorFile again = read_floor_file(written);
    require(again.box == floor.box && again.cells == floor.cells,
            "reading a written floor gives it back");
    require(write_floor_file(again.box, again.cells) == written,
            "writing a floor read back gives the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, std::nullopt);
    check(text, std::array<std::int32_t, 2>{-1000, 2147483000});
    return 0;
}
